/*
 * Puts one notification-area icon on screen through Shell_NotifyIconW, owned by a hidden top-level
 * window that each tray object creates for itself. The shell sends mouse activity on the icon to
 * that window as tray_callback_message; the window procedure passes it to on_icon_message, which
 * reports each event to the host and, on a right release (or a left release if so configured),
 * opens a popup menu built from the items copied at construction. A TaskbarCreated broadcast makes
 * the window add the icon again. create_tray_icon validates the image, builds the object and calls
 * add; the destructor removes the icon.
 */
#include "tray.hpp"

#include <shellapi.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"
#include "handles.hpp"
#include "text.hpp"

namespace shell::win {
namespace {

// Registered once per process by the first add; each tray window is created with this class.
constexpr wchar_t window_class[] = L"ShellTrayWindow";
// Private message the shell posts to the tray window for mouse activity on the icon; its lparam
// carries the mouse message.
constexpr UINT tray_callback_message = WM_APP + 20;
// Each tray object has a window of its own, so the same icon id is enough to tell the shell which
// icon is meant.
constexpr UINT icon_number = 1;

// Menu texts are shown literally: '&' would otherwise mark a mnemonic.
std::wstring menu_text(const std::string& text) {
    std::wstring escaped;
    // Each '&' is doubled, so "Save & quit" becomes "Save && quit" and is drawn with a single
    // ampersand.
    for (wchar_t c : to_utf16(text)) {
        escaped.push_back(c);
        if (c == L'&')
            escaped.push_back(L'&');
    }
    return escaped;
}

// Owns the icon handle, the hidden window and the shell registration of one tray icon. The icon is
// registered only between a successful add and destruction, which added_ tracks.
class NotifyIconTray final : public BackendTray {
  public:
    NotifyIconTray(WinBackend& backend, const TrayIconBuilder::Spec& spec)
        : backend_(backend), id_(spec.id), menu_on_left_click_(spec.show_menu_on_left_click) {
        if (spec.icon)
            icon_.reset(icon_from_image(*spec.icon));
        if (spec.tooltip)
            tooltip_ = to_utf16(*spec.tooltip);
        if (spec.menu) {
            // The menu is copied into Win32 text once, so the items shown never change after
            // construction.
            for (const MenuItem& item : spec.menu->items())
                items_.push_back(Item{item.id(), menu_text(item.text()), item.enabled()});
        }
    }

    // Runs before the members are destroyed, so window_ still holds the window the shell knows the
    // icon by when it is removed.
    ~NotifyIconTray() override {
        if (added_) {
            NOTIFYICONDATAW data = notify_data();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
    }
    NotifyIconTray(const NotifyIconTray&) = delete;
    NotifyIconTray& operator=(const NotifyIconTray&) = delete;

    // Explorer's notification area shows every icon it holds; it is re-added after a restart.
    bool shown() const override { return added_; }

    Result<void> add() {
        // The lambda runs only once per process; if registration fails, CreateWindowExW below
        // fails and add reports that instead.
        static const bool registered = [] {
            WNDCLASSEXW type{};
            type.cbSize = sizeof type;
            type.lpfnWndProc = window_procedure;
            type.hInstance = GetModuleHandleW(nullptr);
            type.lpszClassName = window_class;
            return RegisterClassExW(&type) != 0;
        }();
        (void)registered;
        // RegisterWindowMessageW returns the same id for the same name in every process, which is
        // how the broadcast from the restarted shell is recognised.
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        // A top-level window that is never shown: message-only windows miss the TaskbarCreated
        // broadcast.
        window_.reset(CreateWindowExW(0, window_class, tooltip_.c_str(), WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), this));
        if (!window_)
            return fail("cannot create the tray window: " + system_error_text(GetLastError()));
        NOTIFYICONDATAW data = notify_data();
        if (!Shell_NotifyIconW(NIM_ADD, &data))
            return fail("the taskbar refused the tray icon");
        // Set only after the shell accepted the icon, so the destructor deletes only what was
        // added and the TaskbarCreated re-add happens only for an icon that was shown.
        added_ = true;
        return {};
    }

  private:
    struct Item {
        std::string id;
        std::wstring text;
        bool enabled;
    };

    // Rebuilt on every use from the current members, so add, the re-add after a shell restart and
    // the removal all describe the same icon.
    NOTIFYICONDATAW notify_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_.get();
        data.uID = icon_number;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = tray_callback_message;
        data.hIcon = icon_.get();
        // szTip keeps one slot for the terminator, which the zeroed struct already holds; a
        // 200-character tooltip is cut to 127 characters in the 128-slot field.
        const std::size_t length = std::min(tooltip_.size(), std::size(data.szTip) - 1);
        std::memcpy(data.szTip, tooltip_.data(), length * sizeof(wchar_t));
        return data;
    }

    void report(TrayIconEvent::Kind kind, MouseButton button, MouseButtonState state) {
        TrayIconEvent event;
        event.kind = kind;
        event.button = button;
        event.button_state = state;
        backend_.host().tray_icon_event(id_, event);
    }

    // Menu commands are numbered index + 1, because TrackPopupMenuEx with TPM_RETURNCMD returns 0
    // when nothing was chosen.
    void show_menu() {
        if (items_.empty())
            return;
        MenuHandle menu(CreatePopupMenu());
        if (!menu)
            return;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            AppendMenuW(menu.get(), MF_STRING | (items_[i].enabled ? MF_ENABLED : MF_GRAYED), i + 1,
                        items_[i].text.c_str());
        }
        POINT cursor{};
        GetCursorPos(&cursor);
        // The menu closes when the user clicks elsewhere only if its owner is in front.
        SetForegroundWindow(window_.get());
        const auto chosen = static_cast<std::size_t>(
            TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x,
                             cursor.y, window_.get(), nullptr));
        // Posting an empty message to the owner after the menu returns is the usual way to let a
        // tray menu close properly when it is opened the next time.
        PostMessageW(window_.get(), WM_NULL, 0, 0);
        // With three items, a return of 2 selects items_[1]; 0 or any out-of-range value reports
        // nothing.
        if (chosen >= 1 && chosen <= items_.size())
            backend_.host().tray_menu_event(id_, items_[chosen - 1].id);
    }

    void on_icon_message(UINT mouse_message) {
        using Kind = TrayIconEvent::Kind;
        switch (mouse_message) {
            case WM_LBUTTONDOWN:
                return report(Kind::click, MouseButton::left, MouseButtonState::down);
            case WM_LBUTTONUP:
                // The release is reported before any menu opens, because show_menu blocks until
                // the menu closes.
                report(Kind::click, MouseButton::left, MouseButtonState::up);
                if (menu_on_left_click_)
                    show_menu();
                return;
            case WM_LBUTTONDBLCLK:
                return report(Kind::double_click, MouseButton::left, MouseButtonState::down);
            case WM_RBUTTONDOWN:
                return report(Kind::click, MouseButton::right, MouseButtonState::down);
            case WM_RBUTTONUP:
                // Reported before the menu opens.
                report(Kind::click, MouseButton::right, MouseButtonState::up);
                return show_menu();
            case WM_RBUTTONDBLCLK:
                return report(Kind::double_click, MouseButton::right, MouseButtonState::down);
            case WM_MBUTTONDOWN:
                return report(Kind::click, MouseButton::middle, MouseButtonState::down);
            case WM_MBUTTONUP:
                return report(Kind::click, MouseButton::middle, MouseButtonState::up);
            case WM_MBUTTONDBLCLK:
                return report(Kind::double_click, MouseButton::middle, MouseButtonState::down);
            case WM_MOUSEMOVE:
                return report(Kind::move, MouseButton::left, MouseButtonState::up);
            default:
                return;
        }
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        // Stores the object pointer passed to CreateWindowExW. Messages that arrive before
        // WM_NCCREATE see a null pointer and go to DefWindowProcW.
        if (message == WM_NCCREATE) {
            auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* self = reinterpret_cast<NotifyIconTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Only icon_number is ever registered, so the wparam check just confirms the message comes
        // from this window's icon.
        if (self && message == tray_callback_message && wparam == icon_number) {
            self->on_icon_message(static_cast<UINT>(lparam));
            return 0;
        }
        if (self && self->added_ && message == self->taskbar_created_) {
            // The shell restarted: its icons are gone until added again.
            NOTIFYICONDATAW data = self->notify_data();
            Shell_NotifyIconW(NIM_ADD, &data);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    WinBackend& backend_;
    std::string id_;
    bool menu_on_left_click_;
    IconHandle icon_;
    std::wstring tooltip_;
    std::vector<Item> items_;
    WindowHandle window_;
    UINT taskbar_created_ = 0;
    bool added_ = false;
};

}  // namespace

// Copies an RGBA image into a new 32-bit top-down DIB whose masks put blue in the lowest byte. A
// red pixel (255, 0, 0, 255) is therefore stored as bytes 0, 0, 255, 255. The DIB and an empty
// monochrome mask are then made into an icon.
HICON icon_from_image(const Image& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    ScreenDc screen;
    BitmapHandle color(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color || !bits)
        return nullptr;
    auto* pixels = static_cast<std::uint8_t*>(bits);
    // The i + 3 bound keeps a trailing partial pixel from being read; create_tray_icon has already
    // required exactly width × height × 4 bytes.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        pixels[i] = image.rgba[i + 2];
        pixels[i + 1] = image.rgba[i + 1];
        pixels[i + 2] = image.rgba[i];
        pixels[i + 3] = image.rgba[i + 3];
    }
    // The alpha channel decides; the mask is only there because an icon needs one.
    BitmapHandle mask(CreateBitmap(image.width, image.height, 1, 1, nullptr));
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color.get();
    info.hbmMask = mask.get();
    // CreateIconIndirect copies both bitmaps, so the handles can free them when this function
    // returns.
    return CreateIconIndirect(&info);
}

Result<std::unique_ptr<BackendTray>> create_tray_icon(WinBackend& backend,
                                                      const TrayIconBuilder::Spec& spec) {
    // The sizes are widened before multiplying, so large dimensions cannot overflow int. A 16×16
    // icon needs exactly 1024 bytes, and any other count is refused.
    if (spec.icon &&
        (spec.icon->width <= 0 || spec.icon->height <= 0 ||
         spec.icon->rgba.size() != static_cast<std::size_t>(spec.icon->width) *
                                       static_cast<std::size_t>(spec.icon->height) * 4)) {
        return fail("the tray icon image is malformed");
    }
    auto tray = std::make_unique<NotifyIconTray>(backend, spec);
    // On failure the object is destroyed here; added_ is still false, so its destructor removes no
    // icon.
    if (auto added = tray->add(); !added)
        return std::unexpected(added.error());
    return std::unique_ptr<BackendTray>(std::move(tray));
}

}  // namespace shell::win
