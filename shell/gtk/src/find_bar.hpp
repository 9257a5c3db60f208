#pragma once

// Find on page: a small bar over the top right of the web view, as browsers have, driven by the
// engine's find controller. It counts the matches and shows which one is highlighted.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

#include "gobject.hpp"

namespace shell::gtk {

class FindBar {
  public:
    // Lies over `overlay`, which holds `view`.
    FindBar(WebKitWebView* view, GtkOverlay* overlay);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // Shows the bar with its field focused and its text selected, searching that text again.
    void open();
    // Hides the bar, clears the highlights and gives the keyboard back to the page.
    void close();
    // The next or the previous match; opens the bar first when it is closed.
    void next();
    void previous();
    bool is_open() const;
    // The keyboard is in the bar.
    bool has_focus() const;

  private:
    static void on_search_changed(GtkSearchEntry*, gpointer self);
    static void on_activate(GtkEntry*, gpointer self);
    static gboolean on_entry_key(GtkWidget*, GdkEventKey*, gpointer self);
    static void on_found(WebKitFindController*, guint count, gpointer self);
    static void on_not_found(WebKitFindController*, gpointer self);
    static void on_counted(WebKitFindController*, guint count, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

    void search();
    void step(int direction);
    void show_result();

    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<WebKitFindController> controller_;
    GObjectPtr<GtkWidget> bar_;
    GtkWidget* entry_ = nullptr;  // owned by bar_
    GtkWidget* count_ = nullptr;  // owned by bar_
    std::string text_;            // what the engine was last asked to find
    bool found_ = false;
    guint matches_ = 0;  // 0 until the engine has counted them
    bool capped_ = false;
    // The engine reports no position: the bar counts from the first match it was shown and
    // follows each step, in the order the engine answers them (0 a new search, +1, -1).
    guint position_ = 0;
    std::deque<int> steps_;
};

// "3 / 12" for the third of twelve; the count alone while the position is unknown or when there
// are more than `matches` (`capped`: the engine stops counting), as "1000+"; "Topilmadi" when
// nothing is found.
std::string find_result_text(bool found, guint position, guint matches, bool capped);

}  // namespace shell::gtk
