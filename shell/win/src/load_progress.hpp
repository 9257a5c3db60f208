#pragma once

// A thin bar over the top of the web view while a top-level page loads, as browsers show. Drawn
// by a window of ours above the engine's, not by the page: a page being left is not repainted
// once a navigation starts, so progress that page draws itself freezes or never shows.

#include <windows.h>

#include <cstdint>

#include "handles.hpp"

namespace shell::win {

class LoadProgress {
  public:
    LoadProgress() = default;
    LoadProgress(const LoadProgress&) = delete;
    LoadProgress& operator=(const LoadProgress&) = delete;

    // Creates the bar as the topmost child of `parent` (after the engine's own window exists).
    void attach(HWND parent);
    // A top-level navigation began or ended. WebView2 gives no estimate of the progress in
    // between, so the bar creeps on, slower and slower, until its navigation completes; a later
    // navigation's start takes the bar over, and an earlier one's end is then ignored.
    void started(std::uint64_t navigation);
    void completed(std::uint64_t navigation);
    // Follows the parent's client area.
    void fit();

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void paint();

    WindowHandle bar_;
    HWND parent_ = nullptr;
    std::uint64_t navigation_ = 0;
    bool loading_ = false;
    double shown_ = 0.0;
};

}  // namespace shell::win
