#include "context_menu.hpp"

#include <algorithm>
#include <array>

namespace shell::gtk {
namespace {

// Kept by stock action; anything else (opening or downloading links, images and media, frames in
// new windows, the inspector, and entries a later engine adds) is dropped. None of the kept ones
// makes a request of its own; the page's back, forward and reload below are ordinary navigations
// that the navigation rule judges.
constexpr std::array kept_actions = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
    WEBKIT_CONTEXT_MENU_ACTION_BOLD,
    WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
    WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
    WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
    WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP,
    WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE,
    WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
};

// A page's own menu (not a field's) leads with these, as a browser's does; the engine offers each
// only when it can be done (back with a page to go back to, reload while nothing loads). Stopping
// is Esc's: a stop from here would not reach the window's account of the load under way.
constexpr std::array page_actions = {
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
};

bool is_kept(WebKitContextMenuItem* item, bool editable) {
    if (webkit_context_menu_item_is_separator(item))
        return true;
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (!editable && std::ranges::find(page_actions, action) != page_actions.end())
        return true;
    return std::ranges::find(kept_actions, action) != kept_actions.end();
}

// Removes the dropped items, then separators left at either end or next to each other.
// Returns the number of items left.
guint trim(WebKitContextMenu* menu, bool editable) {
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (!is_kept(item, editable)) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
            if (trim(submenu, editable) == 0)
                webkit_context_menu_remove(menu, item);
        }
    }
    bool previous_was_separator = true;  // a separator at the start goes too
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        const bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && previous_was_separator) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_was_separator = separator;
        ++i;
    }
    if (const guint count = webkit_context_menu_get_n_items(menu); count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (webkit_context_menu_item_is_separator(last))
            webkit_context_menu_remove(menu, last);
    }
    return webkit_context_menu_get_n_items(menu);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
    const bool editable = hit && webkit_hit_test_result_context_is_editable(hit);
    // TRUE keeps an empty menu from showing at all.
    return trim(menu, editable) == 0 ? TRUE : FALSE;
}

}  // namespace

void trim_context_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace shell::gtk
