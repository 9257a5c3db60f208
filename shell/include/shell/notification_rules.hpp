#pragma once

// What a page's notifications may be on any desktop: a page that loops over `new Notification`
// must not flood the user's notification service, and what it writes is plain text of a sane
// length. For backends; applications never include this header.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Per page: a small burst at once, then one a second; what comes faster is dropped.
class NotificationLimit {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int burst = 5;
    static constexpr Clock::duration interval = std::chrono::seconds(1);

    // Whether a notification at `now` may be shown; one that may counts against the next ones.
    bool admit(Clock::time_point now);

  private:
    int available_ = burst;
    Clock::time_point refilled_{};
    bool started_ = false;
};

inline constexpr std::size_t max_notification_title_bytes = 200;
inline constexpr std::size_t max_notification_body_bytes = 1000;

// `text` cut to at most `max_bytes` bytes of UTF-8 on a character boundary, with "…" where it was
// cut (within the bound); bytes that are not UTF-8 become U+FFFD. Still plain text: a backend
// whose desktop reads markup escapes it.
std::string notification_text(std::string_view text, std::size_t max_bytes);

}  // namespace shell
