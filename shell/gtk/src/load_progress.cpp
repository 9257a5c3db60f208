/*
 * Draws a thin load bar over the top of the web view, stacked with the view in an overlay that
 * widget() exposes. The view's is-loading notification shows or hides the bar and starts or stops
 * a 100 ms timer. The estimated-load-progress notification and each timer tick call update(),
 * which moves shown_ to the furthest of itself, the engine's estimate and the creep, then queues a
 * redraw. on_draw paints that fraction of the width as a blue strip with a white line beneath it.
 */
#include "load_progress.hpp"

#include <algorithm>

namespace shell::gtk {
namespace {

// The blue of the launcher's buttons, with a white edge below it: one of the two stands out on
// any page, the launcher's blue artwork included.
constexpr int fill_height = 3;
constexpr int edge_height = 1;
constexpr int bar_height = fill_height + edge_height;
// Worked creep: from 0, each tick adds 1.5% of what is left below 0.9, so the first tick gives
// 0.0135, and the creep approaches 0.9 without ever reaching it.
constexpr guint tick_ms = 100;
constexpr double creep_limit = 0.9;
constexpr double creep_share = 0.015;  // of the distance left, per tick
constexpr double bar_red = 0x14 / 255.0, bar_green = 0x56 / 255.0, bar_blue = 0xdd / 255.0;

}  // namespace

// Takes its own reference to the view and sinks both new widgets so this object keeps them. The
// view becomes the overlay's main child, and the bar lies above it, hidden and kept out of
// show_all until a load starts.
LoadProgress::LoadProgress(WebKitWebView* view)
    : view_(GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref(view)))),
      overlay_(GObjectPtr<GtkOverlay>::adopt(GTK_OVERLAY(g_object_ref_sink(gtk_overlay_new())))),
      bar_(GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new())))) {
    GtkOverlay* overlay = overlay_.get();
    GtkWidget* bar = bar_.get();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_widget_set_size_request(bar, -1, bar_height);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_overlay_add_overlay(overlay, bar);
    // Clicks and keys go to the page underneath.
    gtk_overlay_set_overlay_pass_through(overlay, bar, TRUE);
    gtk_widget_show(GTK_WIDGET(overlay));
    g_signal_connect(bar, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(on_loading_changed), this);
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(on_progress_changed),
                     this);
}

LoadProgress::~LoadProgress() {
    stop_ticking();
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(bar_.get(), this);
}

// Zero means no timer; resetting it after removal makes a second call do nothing.
void LoadProgress::stop_ticking() {
    if (tick_)
        g_source_remove(tick_);
    tick_ = 0;
}

void LoadProgress::on_loading_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<LoadProgress*>(data);
    if (webkit_web_view_is_loading(self->view_.get())) {
        // A new load starts from an empty bar; resetting shown_ here is the only way it moves
        // back, since update() never lowers it.
        self->creep_ = 0.0;
        self->shown_ = 0.0;
        // is-loading can be notified again while a load is still running; the guard keeps a single
        // timer.
        if (!self->tick_)
            self->tick_ = g_timeout_add(tick_ms, on_tick, self);
        gtk_widget_show(self->bar_.get());
    } else {
        self->stop_ticking();
        gtk_widget_hide(self->bar_.get());
    }
    self->update();
}

void LoadProgress::on_progress_changed(GObject*, GParamSpec*, gpointer data) {
    static_cast<LoadProgress*>(data)->update();
}

gboolean LoadProgress::on_tick(gpointer data) {
    auto* self = static_cast<LoadProgress*>(data);
    self->creep_ += (creep_limit - self->creep_) * creep_share;
    self->update();
    // The timer runs until loading ends, when stop_ticking removes it.
    return G_SOURCE_CONTINUE;
}

void LoadProgress::update() {
    // Never backwards within one load: the engine's estimate or the creep, whichever is further.
    const double estimate = webkit_web_view_get_estimated_load_progress(view_.get());
    // Example: shown_ 0.3, estimate 0.2 and creep 0.25 keep 0.3. The clamp keeps the fraction
    // between 0 and 1, so the strip never exceeds the widget.
    shown_ = std::clamp(std::max({shown_, estimate, creep_}), 0.0, 1.0);
    gtk_widget_queue_draw(bar_.get());
}

gboolean LoadProgress::on_draw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    const auto* self = static_cast<LoadProgress*>(data);
    // Width times the fraction, so 800 pixels at 0.25 draw a 200-pixel strip. Returning TRUE stops
    // any further draw handlers.
    const double length = gtk_widget_get_allocated_width(widget) * self->shown_;
    cairo_set_source_rgb(cairo, bar_red, bar_green, bar_blue);
    cairo_rectangle(cairo, 0, 0, length, fill_height);
    cairo_fill(cairo);
    cairo_set_source_rgb(cairo, 1.0, 1.0, 1.0);
    cairo_rectangle(cairo, 0, fill_height, length, edge_height);
    cairo_fill(cairo);
    return TRUE;
}

}  // namespace shell::gtk
