/*
 * Keeps at most one pending sign-in hand-over time behind a mutex: note_browser_handover records
 * it when the authorize page goes to the browser, forget drops it, and take uses it up.
 */
#include "sign_in.hpp"

#include <utility>

#include "service_url.hpp"

namespace zoq {

void SignInHandovers::handed_over(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    pending_ = now;
}

void SignInHandovers::forget() {
    std::lock_guard lock(mutex_);
    pending_.reset();
}

bool SignInHandovers::take(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Cleared even when too old, so a stale hand-over can never count later.
    const std::optional<Clock::time_point> pending = std::exchange(pending_, std::nullopt);
    return pending && now - *pending < lifetime;
}

void note_browser_handover(const shell::Window& window, const url::Url& target) {
    if (is_service_url(target) && target.pathname() == authorize_path) {
        window.app().state<SignInHandovers>().handed_over(SignInHandovers::Clock::now());
    }
}

}  // namespace zoq
