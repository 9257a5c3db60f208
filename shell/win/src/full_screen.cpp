/*
 * Takes a window frameless over its whole monitor and back again. enter saves the placement and
 * both style words before changing them, and leave writes them back, so the two calls pair on one
 * window. active_ makes a repeated call of either do nothing.
 */
#include "full_screen.hpp"

namespace shell::win {

void FullScreen::enter(HWND window) {
    if (active_)
        return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    placement_.length = sizeof placement_;
    if (!GetWindowPlacement(window, &placement_) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        // If either query fails, nothing has been changed and active_ stays false, so a later
        // leave does nothing.
        return;
    }
    style_ = GetWindowLongPtrW(window, GWL_STYLE);
    extended_style_ = GetWindowLongPtrW(window, GWL_EXSTYLE);
    active_ = true;
    SetWindowLongPtrW(window, GWL_STYLE,
                      (style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    SetWindowLongPtrW(window, GWL_EXSTYLE,
                      extended_style_ & ~static_cast<LONG_PTR>(WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE |
                                                               WS_EX_DLGMODALFRAME));
    // rcMonitor covers the whole monitor, taskbar included; e.g. a 1920×1080 monitor right of the
    // primary gives left 1920 and width 3840 − 1920 = 1920.
    const RECT& area = monitor.rcMonitor;
    // A maximised window would keep its maximised state's bounds: it is shown normally first.
    if (IsZoomed(window))
        ShowWindow(window, SW_SHOWNOACTIVATE | SW_RESTORE);
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

void FullScreen::leave(HWND window) {
    if (!active_)
        return;
    active_ = false;
    SetWindowLongPtrW(window, GWL_STYLE, style_);
    SetWindowLongPtrW(window, GWL_EXSTYLE, extended_style_);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    // Place, size and state (normal or maximised) as they were.
    SetWindowPlacement(window, &placement_);
}

}  // namespace shell::win
