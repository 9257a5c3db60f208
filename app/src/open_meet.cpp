/*
 * Carries out the launcher page's "open_meet" command and builds the meeting addresses that deep
 * links and browser handovers also use. handle_command decodes the action and value, then moves
 * the work to the shell's asynchronous runtime. There, open_meet checks that the caller is the
 * main window and that it is not showing a service page before it picks an address. A join either
 * navigates the window or, when the engine cannot hold calls, hands the browser form of the
 * address to the system browser. answer_of turns the resulting Opened into the page's reply.
 */
#include "open_meet.hpp"

#include <utility>
#include <vector>

#include "main_window.hpp"
#include "meeting_reference.hpp"
#include "service_url.hpp"

namespace zoq {
namespace {

std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

// A failed navigation is reduced to the shell error's message, so the page always gets a single
// text.
std::expected<Opened, std::string> navigate(const shell::Window& window, const url::Url& target) {
    if (auto done = window.navigate(target); !done) {
        return std::unexpected(done.error().message());
    }
    return Opened{};
}

std::expected<Opened, std::string> open_in_browser(const shell::Window& window,
                                                   const url::Url& meeting) {
    if (!window.app().open_in_browser(meeting.href())) {
        return failure(browser_failed_text);
    }
    // joined_in_browser is left empty here; the join branch fills it in only after the browser
    // opened.
    return Opened{.in_browser = true, .joined_in_browser = {}};
}

// What the page hears: null for the window; "browser" for a meeting the user sent to the
// browser; for a join that went there instead, which meeting, so that the page can say so.
nlohmann::json answer_of(const Opened& opened) {
    // A meeting code wins over in_browser, so a join sent to the browser answers with an object,
    // not with "browser".
    if (!opened.joined_in_browser.empty()) {
        return {{"opened", "browser"}, {"meeting", opened.joined_in_browser}};
    }
    return opened.in_browser ? nlohmann::json("browser") : nlohmann::json(nullptr);
}

}  // namespace

std::optional<url::Url> browser_meeting_address(std::string_view text) {
    auto meeting = parse_meeting_reference(text);
    if (meeting) {
        // set_search replaces the whole desktop query;
        // ".../meeting/123-456-789?client=desktop&join=1" becomes
        // ".../meeting/123-456-789?join=1".
        meeting->set_search("join=1");
    }
    return meeting;
}

url::Url browser_address_of(const url::Url& target) {
    if (is_service_url(target) && shows_meeting(target)) {
        // The full address is parsed again as a meeting link, so a meeting path whose code fails
        // the check, or whose query names a "host", falls through and is handed over unchanged.
        if (auto meeting = browser_meeting_address(target.href())) {
            return *std::move(meeting);
        }
    }
    return target;
}

std::string_view meeting_code_of(const url::Url& meeting) {
    std::string_view path = meeting.pathname();
    // A path without the prefix is returned whole rather than rejected.
    if (path.starts_with(meeting_path_prefix)) {
        path.remove_prefix(meeting_path_prefix.size());
    }
    return path;
}

url::Url launcher_notice_address(const url::Url& launcher, std::string_view notice,
                                 std::string_view meeting) {
    url::Url address = launcher;
    std::vector<std::pair<std::string, std::string>> query = {{"notice", std::string(notice)}};
    if (!meeting.empty()) {
        query.emplace_back("meeting", std::string(meeting));
    }
    // The new query replaces any the launcher address had; notice "meeting-in-browser" with
    // meeting "abc-def" gives "notice=meeting-in-browser&meeting=abc-def".
    address.set_query(url::form_urlencoded_serialize(query));
    address.set_fragment(std::nullopt);
    return address;
}

std::expected<Opened, std::string> open_meet(const shell::Window& window, std::string_view action,
                                             std::string_view value) {
    // Only the main window may run the command; other windows get the same refusal as a service
    // page.
    if (window.label() != main_window_label) {
        return failure(not_allowed_text);
    }
    auto current = window.url();
    if (!current) {
        return std::unexpected(current.error().message());
    }
    // Only the launcher page may ask; once a service page is shown the command is closed.
    if (is_service_url(*current)) {
        return failure(not_allowed_text);
    }

    if (action == "join") {
        auto meeting = parse_meeting_reference(value);
        if (!meeting) {
            return failure(check_meeting_or_link_text);
        }
        if (!window.app().engine_abilities().holds_calls) {
            // browser_meeting_address parses the same value that parse_meeting_reference just
            // accepted, so it yields a meeting here.
            auto opened = open_in_browser(window, *browser_meeting_address(value));
            if (opened) {
                // The code comes from the desktop-form address, so a typed "123456789" is named as
                // "123-456-789".
                opened->joined_in_browser = meeting_code_of(*meeting);
            }
            return opened;
        }
        return navigate(window, *meeting);
    }
    if (action == "account") {
        auto dashboard = url::parse(dashboard_address());
        if (!dashboard) {
            return std::unexpected(dashboard.error().message());
        }
        return navigate(window, *dashboard);
    }
    if (action == "browser") {
        // An empty value means continuing the sign-in on the connect page inside the window, not
        // opening the browser.
        if (value.empty()) {
            return navigate(window, desktop_url("connect"));
        }
        auto meeting = browser_meeting_address(value);
        if (!meeting) {
            return failure(check_meeting_code_text);
        }
        return open_in_browser(window, *meeting);
    }
    return failure(unknown_action_text);
}

bool handle_command(shell::Invoke& call) {
    if (call.command != "open_meet") {
        return false;
    }
    // Caller first (supplied by the shell), then action, then value; a decoding error is the
    // shell's own answer and the body does not run.
    auto action = call.string_arg("action");
    if (!action) {
        call.responder.reject(action.error().message());
        return true;
    }
    auto value = call.string_arg("value");
    if (!value) {
        call.responder.reject(value.error().message());
        return true;
    }
    const shell::App app = call.window.app();
    // The closure holds its own copies of the window, action and value, so nothing of call is used
    // after handle_command returns.
    app.spawn([window = call.window, action = *std::move(action), value = *std::move(value),
               responder = std::make_shared<shell::InvokeResponder>(std::move(call.responder))] {
        auto outcome = open_meet(window, action, value);
        if (outcome) {
            responder->resolve(answer_of(*outcome));
        } else {
            responder->reject(std::move(outcome).error());
        }
    });
    // True means the command was handled, including when its arguments were rejected.
    return true;
}

}  // namespace zoq
