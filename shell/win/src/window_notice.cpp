/*
 * Puts a panel child window over the whole client area of a parent window, with a centred text and
 * two buttons, and sends a button click back to the notice it shows. show drops any panel already
 * up and registers the window class on first use. It passes the view's address as the creation
 * parameter, which the procedure stores at WM_NCCREATE and reads back on BN_CLICKED to call
 * chosen. chosen empties the stored notice and takes the panel away before it runs the chosen
 * action. WinShellWindow::show_notice forwards only while its native window still exists.
 */
#include "window_notice.hpp"

#include <utility>

#include "text.hpp"
#include "window.hpp"

namespace shell::win {
namespace {

constexpr wchar_t panel_class[] = L"ZoqShellWindowNotice";
constexpr int retry_id = 1;
constexpr int home_id = 2;

// The static initializer runs once per process, so later calls reuse the first registration
// whatever procedure they pass. A failed registration is not tried again.
void register_panel_class(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        type.lpszClassName = panel_class;
        return RegisterClassExW(&type) != 0;
    }();
    (void)registered;
}

// The control id travels in the menu-handle parameter, as Win32 child windows take it. The handle
// is not kept: Win32 destroys the child along with the panel.
void child(HWND parent, const wchar_t* type, const std::string& text, DWORD style, RECT place,
           int id) {
    CreateWindowExW(0, type, to_utf16(text).c_str(), WS_CHILD | WS_VISIBLE | style, place.left,
                    place.top, place.right - place.left, place.bottom - place.top, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                    nullptr);
}

}  // namespace

void WindowNoticeView::show(HWND parent, WindowNotice notice) {
    hide();
    notice_ = std::move(notice);
    register_panel_class(procedure);
    RECT client{};
    GetClientRect(parent, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // Passing `this` lets the procedure find this view when a button is clicked.
    panel_.reset(CreateWindowExW(0, panel_class, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, width,
                                 height, parent, nullptr, GetModuleHandleW(nullptr), this));
    // If creation fails, no notice is shown, but notice_ still holds the new one.
    if (!panel_)
        return;
    // For an 800 by 600 client, column is 180 and top is 230. The text fills x 180–620 and y
    // 230–320. The buttons fill x 220–390 and 410–580 at y 330–360. Smaller clients give negative
    // coordinates, and the panel clips them.
    const int column = width / 2 - 220;
    const int top = height / 2 - 70;
    child(panel_.get(), L"STATIC", notice_.title + "\n\n" + notice_.text, SS_CENTER,
          RECT{column, top, column + 440, top + 90}, 0);
    child(panel_.get(), L"BUTTON", notice_.retry_label, BS_DEFPUSHBUTTON | WS_TABSTOP,
          RECT{column + 40, top + 100, column + 210, top + 130}, retry_id);
    child(panel_.get(), L"BUTTON", notice_.home_label, BS_PUSHBUTTON | WS_TABSTOP,
          RECT{column + 230, top + 100, column + 400, top + 130}, home_id);
    // Above the engine's window, which the controller keeps among the parent's children.
    SetWindowPos(panel_.get(), HWND_TOP, 0, 0, width, height, SWP_SHOWWINDOW);
}

void WindowNoticeView::hide() {
    panel_.reset();
}

void WindowNoticeView::chosen(bool retry) {
    // Taken out first: the choice may show a new notice, which replaces this panel.
    const WindowNotice notice = std::exchange(notice_, {});
    hide();
    // If the chosen slot holds no function, the click only takes the notice away.
    const auto& action = retry ? notice.retry : notice.home;
    if (action)
        action();
}

LRESULT CALLBACK WindowNoticeView::procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    // WM_NCCREATE is the first message to carry the creation parameter. Until it is stored,
    // GetWindowLongPtrW returns zero, and the null check below covers that.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
        auto* self = reinterpret_cast<WindowNoticeView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const int id = LOWORD(wparam);
        // Other notifications, including those from the static text with id 0, fall through to
        // default handling.
        if (self && (id == retry_id || id == home_id)) {
            self->chosen(id == retry_id);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void WinShellWindow::show_notice(WindowNotice notice) {
    // Once the native window is gone, the notice is dropped.
    if (!destroyed_ && window_)
        notice_.show(window_, std::move(notice));
}

}  // namespace shell::win
