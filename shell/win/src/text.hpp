#pragma once

// Conversions between the shell's UTF-8 and the UTF-16 of Windows. Invalid input (bytes that are
// no UTF-8, unpaired surrogates) becomes U+FFFD; nothing fails.

#include <string>
#include <string_view>

namespace shell::win {

std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The text of a Win32 error code, e.g. "The system cannot find the file specified." (code 2).
std::string system_error_text(unsigned long code);
// "<what> failed (0x80070002: The system cannot find the file specified.)"
std::string hresult_text(std::string_view what, long result);

}  // namespace shell::win
