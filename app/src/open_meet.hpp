#pragma once

// The one command the launcher page can call: join a meeting, open the account dashboard, or
// continue in the system browser. It trusts nothing from the page: it checks the caller, reads the
// meeting text itself and builds every address itself.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <shell/shell.hpp>

namespace zoq {

inline constexpr std::string_view not_allowed_text = "Ruxsat berilmagan";
inline constexpr std::string_view check_meeting_or_link_text =
    "Uchrashuv kodi yoki Meet havolasini tekshiring.";
inline constexpr std::string_view check_meeting_code_text = "Uchrashuv kodini tekshiring.";
inline constexpr std::string_view browser_failed_text = "Brauzer ochilmadi.";
inline constexpr std::string_view unknown_action_text = "Noma\u2019lum amal";

// Where a successful command took the user.
struct Opened {
    bool in_browser = false;
    // The meeting code of a join that went to the browser because the engine cannot hold the
    // call, for the page to name; empty otherwise.
    std::string joined_in_browser;
};

// The body of the command; runs on a worker thread. Success or one failure text for the page.
// A join goes to the system browser instead of the window when the engine cannot hold a call.
std::expected<Opened, std::string> open_meet(const shell::Window& window, std::string_view action,
                                             std::string_view value);

// The meeting of a code or meeting link as the system browser gets it: the meeting address with
// the query "join=1" alone (the browser is no desktop client); nothing for a rejected text.
std::optional<url::Url> browser_meeting_address(std::string_view text);

// What the system browser gets for an address the main window hands over: a meeting page in the
// form above, any other address as it is.
url::Url browser_address_of(const url::Url& target);

// The code of a meeting address (its path after "/meeting/").
std::string_view meeting_code_of(const url::Url& meeting);

// The launcher page (`launcher`, as the window shows it) asked to show the line for a meeting
// that went to the browser (`meeting`: its code), or for a browser that did not start, when it
// was not the page that asked (a link opened elsewhere). The page reads the notice from its query.
inline constexpr std::string_view meeting_in_browser_notice = "meeting-in-browser";
inline constexpr std::string_view browser_failed_notice = "browser-failed";
url::Url launcher_notice_address(const url::Url& launcher, std::string_view notice,
                                 std::string_view meeting = {});

// The application's command handler: takes "open_meet" calls and runs them on the shell's
// asynchronous runtime; leaves every other command to the shell.
bool handle_command(shell::Invoke& call);

}  // namespace zoq
