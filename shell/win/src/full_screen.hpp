#pragma once

// A window over its whole monitor without a frame while the page holds a full-screen element
// (a video, a shared screen), and back to its place, size and state after. The engine only tells
// that the page entered or left full screen; sizing the window is the host's.

#include <windows.h>

namespace shell::win {

class FullScreen {
  public:
    bool active() const { return active_; }
    void enter(HWND window);
    void leave(HWND window);

  private:
    bool active_ = false;
    WINDOWPLACEMENT placement_{};
    LONG_PTR style_ = 0;
    LONG_PTR extended_style_ = 0;
};

}  // namespace shell::win
