#pragma once

// How often a page may have an address handed to the system browser. A sign-in needs one
// hand-over per attempt of the user's; a page that loops through an address the guard hands over
// (by script or by redirects) must not open the user's browser again and again.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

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

// The hand-overs a page keeps trying past the limit are reported as a count, in one line a burst:
// the line waits until none has come for `quiet`, and a burst that never ends is still reported
// every `longest`.
class DropReport {
  public:
    static constexpr std::chrono::milliseconds quiet = std::chrono::seconds(5);
    static constexpr int longest_in_quiets = 12;  // a minute

    // A hand-over was dropped; true when the caller must call due() after `quiet`.
    bool dropped();
    // The time is up: the line to print (empty: not yet, and the caller must call due() again
    // after `quiet`; nullopt: nothing to report any more).
    std::optional<std::string> due();

  private:
    std::size_t count_ = 0;
    std::size_t count_when_due_ = 0;
    int quiets_ = 0;
    bool pending_ = false;
};

}  // namespace shell::detail
