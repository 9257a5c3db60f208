#pragma once

// What the UI process and the web process extension agree on. Both sides include this header;
// the extension is built separately (a loadable module) and links nothing of the UI.

#include <cstddef>
#include <string_view>

#include "shell/backend.hpp"

namespace shell::gtk::protocol {

// Initialization user data of the extension: a GVariant of this type, the identifiers of the
// pages (web views) that no navigation rule applies to, then whether the engine holds calls
// (EngineAbilities, which the rules are given). Every other page is guarded, so a page the UI
// forgot to list, or whose identifier changed with a process swap, stays on the safe side.
inline constexpr const char* init_data_type = "(atb)";

// Scheme of the address a refused top-level request is rewritten to. The UI answers every request
// to it with an error, so the load fails without any request leaving the machine.
inline constexpr std::string_view blocked_scheme = "shell-blocked";

// Message from a page to its web view: a top-level navigation was refused with the request to
// open the address in the system browser. Parameter: the original address, a string.
inline constexpr const char* open_in_browser_message = "shell.navigation.open-in-browser";

// Message from a page to its web view: a command call of a top document of the local origin.
// Parameters "(ss)": the calling document's address as the engine has it, then the call's text
// ("<call id> <command>\n<JSON body>", its body cut to bridge_message_cap bytes at most). The
// reply is a message of the same name holding the answer's JSON text, a string.
inline constexpr const char* bridge_call_message = "shell.bridge.call";

// Longest call text that crosses to the UI process: a body one byte over the core's cap (so that
// the core still tells the caller it was too large) and room for the call id and command.
inline constexpr std::size_t bridge_message_cap = max_invoke_body_bytes + 1 + 4096;

// File name (without directory) of the extension module the UI looks for.
inline constexpr std::string_view module_file_name = "libshell-web-extension.so";

}  // namespace shell::gtk::protocol
