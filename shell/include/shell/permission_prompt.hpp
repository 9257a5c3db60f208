#pragma once

// What a backend's own permission prompt says, the same on every platform. For backends;
// applications never include this header.

#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// One sentence naming the host and what it wants, e.g. "meet.zoq.uz kamera va mikrofoningizdan
// foydalanishga ruxsat so‘ramoqda.", then, for what is remembered, which answer is kept.
std::string permission_prompt_text(std::string_view host, const std::vector<PermissionKind>& kinds);

// Said after the sentence where an allow outlives the run (never for the screen).
inline constexpr std::string_view prompt_kept_note =
    "Ruxsat eslab qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi.";

// The prompt's two answers, without a toolkit's mnemonic marks.
inline constexpr std::string_view prompt_allow_text = "Ruxsat berish";
inline constexpr std::string_view prompt_deny_text = "Rad etish";

}  // namespace shell
