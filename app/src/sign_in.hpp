#pragma once

// Which sign-in hand-backs ("zoqmeet://auth/callback?...") the app takes. Any program or web page
// can open a zoqmeet link, so a hand-back alone proves nothing: it is taken only for a sign-in
// that this instance handed to the system browser (the authorize page), once per hand-over, and
// only for a while. Opening the connect page anew through a link forgets earlier hand-overs, so a
// link sender cannot open the connect page and then hand back a code of its own.

#include <chrono>
#include <mutex>
#include <optional>

#include <shell/shell.hpp>
#include <url/url.hpp>

namespace zoq {

class SignInHandovers {
  public:
    using Clock = std::chrono::steady_clock;
    // Long enough for a sign-in with a second factor; an abandoned one does not stay open.
    static constexpr Clock::duration lifetime = std::chrono::minutes(10);

    // The authorize page went to the system browser.
    void handed_over(Clock::time_point now);
    // The connect page is being opened anew: earlier hand-overs no longer count.
    void forget();
    // A hand-back arrived: true, once, when a hand-over is pending and not older than lifetime.
    bool take(Clock::time_point now);

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> pending_;
};

// The main window's browser hand-over handler: records hand-overs of the authorize page.
void note_browser_handover(const shell::Window& window, const url::Url& target);

}  // namespace zoq
