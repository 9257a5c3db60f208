#include "main_window_policy.hpp"

#include "service_url.hpp"

namespace zoq {

shell::NavigationDecision guard_navigation(const url::Url& target,
                                           const shell::EngineAbilities& engine) {
    // The local origin, in each form this platform serves it (custom scheme; http(s) where the
    // engine serves it there).
    if (shell::is_local_address(target)) {
        return shell::NavigationDecision::allow;
    }
    if (!is_service_url(target)) {
        return shell::NavigationDecision::deny;
    }
    if (target.pathname() == authorize_path) {
        // Sign-in happens in the user's own browser, never inside the launcher.
        return shell::NavigationDecision::deny_and_open_in_browser;
    }
    if (!engine.holds_calls && shows_meeting(target)) {
        // A meeting page that can never connect its call is no use in the window: the user's
        // browser can hold it.
        return shell::NavigationDecision::deny_and_open_in_browser;
    }
    return shell::NavigationDecision::allow;
}

shell::NavigationDecision guard_frame_load(const url::Url& target,
                                           const shell::EngineAbilities& /*engine*/) {
    // A sign-in inside a frame would ask for the user's credentials inside someone else's page.
    if (is_service_url(target) && target.pathname() == authorize_path) {
        return shell::NavigationDecision::deny;
    }
    return shell::NavigationDecision::allow;
}

}  // namespace zoq
