#pragma once

// A message the window shows itself in place of its page (see shell::WindowNotice): a text and
// two buttons in a plain child window over the engine's, for when the engine cannot show even
// the window's own error page. Either choice, or the next navigation, takes it away.

#include <windows.h>

#include "handles.hpp"
#include "shell/backend.hpp"

namespace shell::win {

class WindowNoticeView {
  public:
    WindowNoticeView() = default;
    WindowNoticeView(const WindowNoticeView&) = delete;
    WindowNoticeView& operator=(const WindowNoticeView&) = delete;

    // Covers the client area of `parent` as it is now.
    void show(HWND parent, WindowNotice notice);
    void hide();

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void chosen(bool retry);

    WindowHandle panel_;
    WindowNotice notice_;
};

}  // namespace shell::win
