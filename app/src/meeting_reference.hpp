#pragma once

// Turns what a user typed or pasted (a meeting code or a meeting link) into the one meeting
// address the launcher opens for it.

#include <optional>
#include <string_view>

#include <url/url.hpp>

namespace zoq {

// The meeting address "https://<service host>/meeting/<code>?client=desktop&join=1" for a valid
// meeting code or meeting link on the service; nothing for anything else. Pure; any thread.
std::optional<url::Url> parse_meeting_reference(std::string_view text);

// Unicode White_Space trimmed from both ends; only whole characters are removed.
std::string_view trim_white_space(std::string_view text);

// 3 to 128 bytes, the first an ASCII letter or digit, every one an ASCII letter, digit, '-' or '_'.
bool is_meeting_code(std::string_view candidate);

}  // namespace zoq
