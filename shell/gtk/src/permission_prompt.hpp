#pragma once

// What the in-window permission prompt says. Pure, without GTK, so that it is tested on its own.

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell::gtk {

// The kinds one media request of the engine asks for: the screen (with or without its sound) is
// one thing to the user; otherwise camera, microphone or both. Nothing means a request of no
// known device.
std::vector<PermissionKind> media_request_kinds(bool audio, bool video, bool display);

// One sentence naming the host and what it wants, e.g. "meet.zoq.uz kamera va mikrofoningizdan
// foydalanishga ruxsat so‘ramoqda.", then, for what is remembered, which answer is kept.
std::string permission_prompt_text(std::string_view host, const std::vector<PermissionKind>& kinds);

inline constexpr const char* kept_allow_note =
    "Ruxsat eslab qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi.";
inline constexpr const char* prompt_allow_label = "_Ruxsat berish";
inline constexpr const char* prompt_deny_label = "Rad _etish";

}  // namespace shell::gtk
