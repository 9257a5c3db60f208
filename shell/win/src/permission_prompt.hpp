#pragma once

// The window's own permission prompt: a small dialog naming the host and what it wants, with
// the same words as on every platform.

#include <windows.h>

#include <string>

namespace shell::win {

// The dialog's title; tests find the prompt by it.
inline constexpr wchar_t permission_prompt_title[] = L"Ruxsat so\u2018rovi";

// Asks in a modal dialog owned by `owner`: true when the user allowed. The dialog runs its own
// message loop, so the engine's requests are answered while it is open; `dialog` holds the
// dialog's handle while it is open, for close_permission_prompt.
bool ask_permission(HWND owner, const std::string& text, HWND* dialog);

// Ends an open prompt as refused (the page that asked is gone).
void close_permission_prompt(HWND dialog);

}  // namespace shell::win
