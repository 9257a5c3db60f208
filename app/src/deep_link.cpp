#include "deep_link.hpp"

#include <array>
#include <string>
#include <utility>

#include "main_window.hpp"
#include "meeting_reference.hpp"
#include "open_meet.hpp"
#include "service_url.hpp"
#include "sign_in.hpp"

namespace zoq {
namespace {

std::string_view without_leading_slashes(std::string_view path) {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return path;
}

void navigate_and_show(const shell::Window& window, const url::Url& target) {
    (void)window.navigate(target);  // a navigation error changes nothing: the window still comes up
    show_window(window);
}

// The engine cannot hold the call: the meeting goes to the user's browser, the window stays on
// its page, and the launcher page, if shown, says where the meeting went. The window comes up
// first, so that the browser ends up in front of it.
void open_meeting_in_browser(const shell::Window& window, const url::Url& current,
                             const url::Url& link) {
    show_window(window);
    auto meeting = browser_meeting_address(without_leading_slashes(link.pathname()));
    const bool opened = meeting && window.app().open_in_browser(meeting->href());
    if (shell::is_local_address(current) && current.pathname() == launcher_path) {
        (void)window.navigate(opened ? launcher_notice_address(current, meeting_in_browser_notice,
                                                               meeting_code_of(*meeting))
                                     : launcher_notice_address(current, browser_failed_notice));
    }
}

void route_meeting(const shell::Window& window, const url::Url& current, const url::Url& link) {
    auto meeting = parse_meeting_reference(without_leading_slashes(link.pathname()));
    if (!meeting) {
        return;
    }
    if (shows_meeting(current)) {
        show_window(window);  // never pull the user out of a meeting
        return;
    }
    if (!window.app().engine_abilities().holds_calls) {
        open_meeting_in_browser(window, current, link);
        return;
    }
    navigate_and_show(window, *meeting);
}

void route_signin(const shell::Window& window, const url::Url& current, const url::Url& link,
                  SignInHandovers& sign_in) {
    if (shows_meeting(current)) {
        show_window(window);
        return;
    }
    sign_in.forget();
    url::Url connect = desktop_url("connect");
    if (auto meeting = parse_meeting_reference(without_leading_slashes(link.pathname()))) {
        const std::array<std::pair<std::string, std::string>, 1> next = {
            {{"next", std::string(meeting->pathname()) + "?join=1"}}};
        connect.set_query(url::form_urlencoded_serialize(next));
    }
    navigate_and_show(window, connect);
}

void route_auth(const shell::Window& window, const url::Url& current, const url::Url& link,
                SignInHandovers& sign_in) {
    // The hand-back is only taken while the window waits on the connect page for it, and only
    // for a sign-in this instance handed to the browser.
    if (link.pathname() != "/callback" || !is_service_url(current) ||
        current.pathname() != connect_path || !sign_in.take(SignInHandovers::Clock::now())) {
        return;
    }
    url::Url finish = desktop_url("finish");
    if (auto query = link.query()) {
        finish.set_fragment(*query);
    }
    navigate_and_show(window, finish);
}

}  // namespace

void route_deep_link(const shell::App& app, const url::Url& link) {
    if (link.scheme() != deep_link_scheme || link.has_port() || !link.username().empty() ||
        link.has_password()) {
        return;
    }
    auto window = app.get_window(main_window_label);
    if (!window) {
        return;
    }
    auto current = window->url();
    if (!current || !link.has_host()) {
        return;
    }
    // "zoqmeet" is not a special scheme, so its host is kept as written: routes are case-sensitive.
    const std::string_view route = link.hostname();
    if (route == "meeting") {
        route_meeting(*window, *current, link);
    } else if (route == "signin") {
        route_signin(*window, *current, link, app.state<SignInHandovers>());
    } else if (route == "open") {
        show_window(*window);
    } else if (route == "auth") {
        route_auth(*window, *current, link, app.state<SignInHandovers>());
    }
}

}  // namespace zoq
