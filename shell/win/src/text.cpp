/*
 * Converts text between UTF-8 and the UTF-16 that Win32 calls take, and turns Win32 error codes
 * and HRESULTs into readable messages. Each conversion calls the Win32 function twice: once with
 * no buffer to learn the size, then again to fill a string of exactly that size.
 */
#include "text.hpp"

#include <windows.h>

#include <climits>
#include <cstdio>

namespace shell::win {
namespace {

// Win32 conversion calls take int lengths. A longer input is clamped to INT_MAX, so only its first
// INT_MAX units are converted.
int checked_length(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

std::wstring to_utf16(std::string_view text) {
    if (text.empty())
        return {};
    const int length = checked_length(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    // The length is given explicitly, so the output carries no terminator and the string's size is
    // exactly the converted text.
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int length = checked_length(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the cast pointer; it is released with LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    // System messages end in a line break, so "...specified.\r\n" is trimmed to "...specified.".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "error " + std::to_string(code);
    return to_utf8(text);
}

std::string hresult_text(std::string_view what, long result) {
    char code[16];
    // The bit pattern is printed unsigned, so a result of -1 gives "0xFFFFFFFF"; ten characters
    // and the terminator fit in the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(what) + " failed (" + code + ": " +
           system_error_text(static_cast<unsigned long>(result)) + ")";
}

}  // namespace shell::win
