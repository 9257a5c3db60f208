/*
 * Maps key presses and the mouse's side buttons on a window to reload, stop, history, find and
 * print on its web view. A key's standard modifiers are looked up with it in a fixed table; if
 * nothing matches and Ctrl or Alt is held, the same physical key is translated on the first layout
 * and looked up again. The handlers sit on the window's key signals and the view's button signals
 * with this object as their data, which is how the destructor finds and disconnects them. A taken
 * key's hardware code is remembered so that its release is swallowed too.
 */
#include "browser_keys.hpp"

#include <optional>
#include <utility>

namespace shell::gtk {
namespace {

enum class Action {
    reload,
    reload_from_network,
    stop,
    back,
    forward,
    find,
    find_next,
    find_previous,
    print,
};

constexpr guint none = 0;
constexpr guint ctrl = GDK_CONTROL_MASK;
constexpr guint shift = GDK_SHIFT_MASK;
constexpr guint alt = GDK_MOD1_MASK;

// The keyval is lower case because bound_action lowers the incoming one before comparing, so
// Shift+R arrives as R and still finds the r rows.
struct Binding {
    guint keyval;  // lower case
    guint modifiers;
    Action action;
};

// Modifier sets are compared whole, not as subsets, so Ctrl+Shift+R finds only its own row and
// never plain Ctrl+R's; the first matching row wins.
constexpr Binding bindings[] = {
    {GDK_KEY_F5, none, Action::reload},
    {GDK_KEY_r, ctrl, Action::reload},
    {GDK_KEY_Reload, none, Action::reload},
    {GDK_KEY_Refresh, none, Action::reload},
    {GDK_KEY_F5, ctrl, Action::reload_from_network},
    {GDK_KEY_F5, shift, Action::reload_from_network},
    {GDK_KEY_r, ctrl | shift, Action::reload_from_network},
    {GDK_KEY_Escape, none, Action::stop},
    {GDK_KEY_Stop, none, Action::stop},
    {GDK_KEY_Left, alt, Action::back},
    {GDK_KEY_KP_Left, alt, Action::back},
    {GDK_KEY_Back, none, Action::back},
    {GDK_KEY_Right, alt, Action::forward},
    {GDK_KEY_KP_Right, alt, Action::forward},
    {GDK_KEY_Forward, none, Action::forward},
    {GDK_KEY_f, ctrl, Action::find},
    // With no address bar to search from, the keyboard's Search key searches the page.
    {GDK_KEY_Search, none, Action::find},
    {GDK_KEY_F3, none, Action::find_next},
    {GDK_KEY_g, ctrl, Action::find_next},
    {GDK_KEY_F3, shift, Action::find_previous},
    {GDK_KEY_g, ctrl | shift, Action::find_previous},
    {GDK_KEY_p, ctrl, Action::print},
};

std::optional<Action> bound_action(guint keyval, guint modifiers) {
    keyval = gdk_keyval_to_lower(keyval);
    for (const Binding& binding : bindings) {
        if (binding.keyval == keyval && binding.modifiers == modifiers)
            return binding.action;
    }
    return std::nullopt;
}

std::optional<Action> action_of(const GdkEventKey* event) {
    // The default mask drops lock keys and mouse-button bits, so Caps Lock or Num Lock being on
    // does not stop a match.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (auto action = bound_action(event->keyval, modifiers))
        return action;
    // Only Ctrl and Alt shortcuts fall back to the first layout; plain and Shift-only keys follow
    // the active layout, so typed text is never taken.
    if (!(modifiers & (ctrl | alt)))
        return std::nullopt;
    // With another layout active (Cyrillic, say), Ctrl+R is still the key that carries R on the
    // first layout, as in browsers.
    guint first_layout_keyval = 0;
    // Group 0 is the first layout; if the translation fails or gives the same keyval, there is
    // nothing new to look up.
    if (!gdk_keymap_translate_keyboard_state(
            gdk_keymap_get_for_display(event->window ? gdk_window_get_display(event->window)
                                                     : gdk_display_get_default()),
            event->hardware_keycode, static_cast<GdkModifierType>(event->state), 0,
            &first_layout_keyval, nullptr, nullptr, nullptr) ||
        first_layout_keyval == event->keyval) {
        return std::nullopt;
    }
    return bound_action(first_layout_keyval, modifiers);
}

}  // namespace

BrowserKeys::BrowserKeys(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                         std::function<void()> stopping)
    : window_(GObjectPtr<GtkWindow>::retain(window)),
      view_(GObjectPtr<WebKitWebView>::retain(view)),
      find_bar_(view, overlay),
      print_dialog_(window, view),
      stopping_(std::move(stopping)) {
    // On the window, so that they come before the page and before any field that has the focus.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
    // Needed alongside the press handler: it is what consumes the releases recorded in
    // taken_keys_.
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
}

// Every handler connected in the constructor has `this` as its data, so these two calls remove
// them all; otherwise a later signal would reach a destroyed object.
BrowserKeys::~BrowserKeys() {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    g_signal_handlers_disconnect_by_data(view_.get(), this);
}

gboolean BrowserKeys::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<BrowserKeys*>(data);
    // A key the window does not act on is passed on (FALSE) and its code is not recorded, so its
    // release reaches the page as well.
    if (!self->act(event))
        return FALSE;
    // Its release is the window's too: the page sees none of a key the window took.
    self->taken_keys_.insert(event->hardware_keycode);
    return TRUE;
}

gboolean BrowserKeys::on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<BrowserKeys*>(data);
    // Only a release whose press was taken is swallowed; erase returns 1 for those and 0 for any
    // other key.
    return self->taken_keys_.erase(event->hardware_keycode) > 0 ? TRUE : FALSE;
}

bool BrowserKeys::act(const GdkEventKey* event) {
    const std::optional<Action> action = action_of(event);
    if (!action)
        return false;
    WebKitWebView* view = view_.get();
    switch (*action) {
        case Action::reload:
            webkit_web_view_reload(view);
            return true;
        case Action::reload_from_network:
            webkit_web_view_reload_bypass_cache(view);
            return true;
        case Action::stop:
            // Esc closes the find bar when it has the keyboard; with nothing loading it is the
            // page's.
            if (find_bar_.has_focus()) {
                find_bar_.close();
                return true;
            }
            // Returning false here hands Esc to the page when the find bar is not focused and
            // nothing is loading.
            if (!webkit_web_view_is_loading(view))
                return false;
            stopping_();
            webkit_web_view_stop_loading(view);
            return true;
        case Action::back:
            // True even with no history to go to, so Alt+Left is still kept from the page.
            if (webkit_web_view_can_go_back(view))
                webkit_web_view_go_back(view);
            return true;
        case Action::forward:
            if (webkit_web_view_can_go_forward(view))
                webkit_web_view_go_forward(view);
            return true;
        case Action::find:
            find_bar_.open();
            return true;
        case Action::find_next:
            find_bar_.next();
            return true;
        case Action::find_previous:
            find_bar_.previous();
            return true;
        case Action::print:
            print_dialog_.open();
            return true;
    }
    // Reached only for a value outside the enum; every listed action returns above.
    return false;
}

gboolean BrowserKeys::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    // The mouse's back and forward buttons; the release is taken too, so the page sees neither.
    constexpr guint back_button = 8;
    constexpr guint forward_button = 9;
    if (event->button != back_button && event->button != forward_button)
        return FALSE;
    // Releases and multi-click events of these two buttons are swallowed without acting; only the
    // single press navigates.
    if (event->type != GDK_BUTTON_PRESS)
        return TRUE;
    WebKitWebView* view = static_cast<BrowserKeys*>(data)->view_.get();
    if (event->button == back_button && webkit_web_view_can_go_back(view))
        webkit_web_view_go_back(view);
    if (event->button == forward_button && webkit_web_view_can_go_forward(view))
        webkit_web_view_go_forward(view);
    return TRUE;
}

}  // namespace shell::gtk
