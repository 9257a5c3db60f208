#pragma once

// What the in-window permission prompt asks for. Pure, without GTK, so that it is tested on its
// own.

#include <string>
#include <string_view>
#include <vector>

#include "shell/permission_prompt.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// The kinds one media request of the engine asks for: the screen (with or without its sound) is
// one thing to the user; otherwise camera, microphone or both. Nothing means a request of no
// known device.
std::vector<PermissionKind> media_request_kinds(bool audio, bool video, bool display);

// The prompt's sentence is the same on every platform.
using shell::permission_prompt_text;

inline constexpr const char* prompt_allow_label = "_Ruxsat berish";
inline constexpr const char* prompt_deny_label = "Rad _etish";

}  // namespace shell::gtk
