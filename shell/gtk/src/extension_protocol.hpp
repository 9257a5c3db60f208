#pragma once

// What the UI process and the web process extension agree on. Both sides include this header;
// the extension is built separately (a loadable module) and links nothing of the UI.

#include <string_view>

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

// File name (without directory) of the extension module the UI looks for.
inline constexpr std::string_view module_file_name = "libshell-web-extension.so";

}  // namespace shell::gtk::protocol
