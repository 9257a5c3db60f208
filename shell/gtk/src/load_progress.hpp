#pragma once

// A thin bar over the top of the web view while a top-level page loads, as browsers show. Drawn by
// the toolkit, not by the page: once a navigation starts the engine stops painting the page being
// left, so progress that page draws itself freezes or never shows.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gobject.hpp"

namespace shell::gtk {

class LoadProgress {
  public:
    // Follows `view`'s loads; widget() holds the view with the bar above it.
    explicit LoadProgress(WebKitWebView* view);
    ~LoadProgress();
    LoadProgress(const LoadProgress&) = delete;
    LoadProgress& operator=(const LoadProgress&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(overlay_.get()); }

  private:
    static void on_loading_changed(GObject*, GParamSpec*, gpointer self);
    static void on_progress_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
    static gboolean on_tick(gpointer self);
    void update();
    void stop_ticking();

    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GtkOverlay> overlay_;
    GObjectPtr<GtkWidget> bar_;
    guint tick_ = 0;
    // The engine's estimate stays put while a server takes its time to answer; the bar then
    // creeps on towards `creep_limit`, slower and slower, so that it keeps moving.
    double creep_ = 0.0;
    double shown_ = 0.0;
};

}  // namespace shell::gtk
