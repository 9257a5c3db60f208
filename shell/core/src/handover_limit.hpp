#pragma once

// How often a page may have an address handed to the system browser. A sign-in needs one
// hand-over per attempt of the user's; a page that loops through an address the guard hands over
// (by script or by redirects) must not open the user's browser again and again.

#include <chrono>
#include <cstddef>
#include <deque>

namespace shell::detail {

class HandoverLimit {
  public:
    using Clock = std::chrono::steady_clock;
    // At most one hand-over in any five seconds, and three in any minute.
    static constexpr Clock::duration min_interval = std::chrono::seconds(5);
    static constexpr Clock::duration window = std::chrono::minutes(1);
    static constexpr std::size_t per_window = 3;

    // Whether a hand-over at `now` may go ahead; one that may counts against the next ones.
    // Main thread only.
    bool admit(Clock::time_point now);

  private:
    std::deque<Clock::time_point> admitted_;  // the admitted ones of the last window, oldest first
};

}  // namespace shell::detail
