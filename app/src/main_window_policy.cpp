#include "main_window_policy.hpp"

#include "service_url.hpp"

namespace zoq {

shell::NavigationDecision guard_navigation(const url::Url& target) {
    const std::string_view scheme = target.scheme();
    if (scheme == shell::local_scheme && target.hostname() == shell::local_scheme_host) {
        return shell::NavigationDecision::allow;
    }
    if ((scheme == "http" || scheme == "https") && target.hostname() == shell::local_http_host) {
        return shell::NavigationDecision::allow;
    }
    if (!is_service_url(target)) {
        return shell::NavigationDecision::deny;
    }
    if (target.pathname() == authorize_path) {
        // Sign-in happens in the user's own browser, never inside the launcher.
        return shell::NavigationDecision::deny_and_open_in_browser;
    }
    return shell::NavigationDecision::allow;
}

}  // namespace zoq
