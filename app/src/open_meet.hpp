#pragma once

// The one command the launcher page can call: join a meeting, open the account dashboard, or
// continue in the system browser. It trusts nothing from the page: it checks the caller, reads the
// meeting text itself and builds every address itself.

#include <expected>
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

// The body of the command; runs on a worker thread. Success or one failure text for the page.
std::expected<void, std::string> open_meet(const shell::Window& window, std::string_view action,
                                           std::string_view value);

// The application's command handler: takes "open_meet" calls and runs them on the shell's
// asynchronous runtime; leaves every other command to the shell.
bool handle_command(shell::Invoke& call);

}  // namespace zoq
