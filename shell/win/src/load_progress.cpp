/*
 * Draws the load bar as a disabled child window of its own. attach registers the class once and
 * creates the bar hidden. started and completed switch loading_ and the 100 ms timer, and fit
 * shows or hides the bar by loading_ and stretches it across the parent. Each tick grows shown_,
 * which paint turns into the filled share of the bar. The window finds its LoadProgress through
 * GWLP_USERDATA, which is set from the creation parameter on WM_NCCREATE.
 */
#include "load_progress.hpp"

namespace shell::win {
namespace {

constexpr wchar_t bar_class[] = L"ZoqShellLoadProgress";
constexpr int bar_height = 3;
constexpr UINT_PTR tick_timer = 1;
constexpr UINT tick_ms = 100;
constexpr double creep_limit = 0.9;
constexpr double creep_share = 0.015;  // of the distance left, per tick
constexpr COLORREF bar_colour = RGB(0x14, 0x56, 0xdd);

void register_bar_class(WNDPROC procedure) {
    // The lambda runs once per process, so the class keeps the procedure given on the first call.
    static const bool registered = [procedure] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.lpszClassName = bar_class;
        return RegisterClassExW(&type) != 0;
    }();
    (void)registered;
}

}  // namespace

void LoadProgress::attach(HWND parent) {
    parent_ = parent;
    register_bar_class(procedure);
    // Disabled: clicks fall through to the page underneath.
    bar_.reset(CreateWindowExW(0, bar_class, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_DISABLED, 0, 0, 0,
                               bar_height, parent, nullptr, GetModuleHandleW(nullptr), this));
    fit();
}

void LoadProgress::started(std::uint64_t navigation) {
    navigation_ = navigation;
    loading_ = true;
    shown_ = 0.0;
    // Without a bar the state is still updated, so the fit in a later attach shows or hides it
    // correctly. SetTimer on the same id restarts a timer already running.
    if (!bar_)
        return;
    SetTimer(bar_.get(), tick_timer, tick_ms, nullptr);
    fit();
}

void LoadProgress::completed(std::uint64_t navigation) {
    // Only the end of the navigation last started stops the bar.
    if (!loading_ || navigation != navigation_)
        return;
    loading_ = false;
    if (!bar_)
        return;
    KillTimer(bar_.get(), tick_timer);
    ShowWindow(bar_.get(), SW_HIDE);
}

void LoadProgress::fit() {
    if (!bar_ || !parent_)
        return;
    RECT client{};
    GetClientRect(parent_, &client);
    // Above the engine's window, which the controller keeps among the parent's children.
    SetWindowPos(bar_.get(), HWND_TOP, 0, 0, client.right - client.left, bar_height,
                 SWP_NOACTIVATE | (loading_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    InvalidateRect(bar_.get(), nullptr, TRUE);
}

void LoadProgress::paint() {
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(bar_.get(), &paint);
    RECT client{};
    GetClientRect(bar_.get(), &client);
    RECT done = client;
    // E.g. a 1000-pixel bar with shown_ 0.45 is blue up to 450 and white from 450 to 1000.
    done.right = client.left + static_cast<LONG>((client.right - client.left) * shown_);
    HBRUSH blue = CreateSolidBrush(bar_colour);
    FillRect(context, &done, blue);
    DeleteObject(blue);
    RECT rest = client;
    rest.left = done.right;
    FillRect(context, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EndPaint(bar_.get(), &paint);
}

LRESULT CALLBACK LoadProgress::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<LoadProgress*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_TIMER:
            // Closes 1.5% of the gap to 0.9 each tick: 0.0135 after the first, about 0.45 after 46
            // ticks (4.6 s), never reaching 0.9.
            self->shown_ += (creep_limit - self->shown_) * creep_share;
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_PAINT:
            self->paint();
            return 0;
        // Paint covers every pixel, so skipping the erase avoids a flash of the background.
        case WM_ERASEBKGND:
            return 1;
        case WM_NCHITTEST:
            // The mouse goes to the window underneath on the same thread.
            return HTTRANSPARENT;
        case WM_NCDESTROY:
            // Gone with its parent: nothing left to destroy.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            (void)self->bar_.release();
            return DefWindowProcW(window, message, wparam, lparam);
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace shell::win
