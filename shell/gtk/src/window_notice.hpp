#pragma once

// A message the window shows itself in place of its page (see shell::WindowNotice): a title, a
// text and two buttons over the web view, for when the engine cannot show even the window's own
// error page. It goes away with either choice and when the view commits a document.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gobject.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class WindowNoticeView {
  public:
    // Holds `content` (the view, or what holds it) with the message over it; widget() is what
    // the window holds instead.
    WindowNoticeView(WebKitWebView* view, GtkWidget* content);
    ~WindowNoticeView();
    WindowNoticeView(const WindowNoticeView&) = delete;
    WindowNoticeView& operator=(const WindowNoticeView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(overlay_.get()); }
    void show(WindowNotice notice);

  private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_clicked(GtkButton* button, gpointer self);
    void hide();

    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GtkOverlay> overlay_;
    GObjectPtr<GtkWidget> panel_;
    GObjectPtr<GtkWidget> title_;
    GObjectPtr<GtkWidget> text_;
    GObjectPtr<GtkWidget> retry_;
    GObjectPtr<GtkWidget> home_;
    WindowNotice notice_;
};

}  // namespace shell::gtk
