/*
 * Wraps the web view's content in an overlay and keeps a hidden panel over it with a title, a text
 * and two buttons. show() copies a WindowNotice into the panel and reveals it. A committed load or
 * a button click hides the panel, and a click then runs that button's callback. Each widget is
 * held through a sunk reference, and the destructor removes every handler bound to this object.
 */
#include "window_notice.hpp"

#include <utility>

namespace shell::gtk {
namespace {

// Sinks the floating reference so the GObjectPtr adopting it owns a real one, and the widget
// outlives any container it is packed into.
GtkWidget* owned(GtkWidget* widget) {
    return GTK_WIDGET(g_object_ref_sink(widget));
}

}  // namespace

WindowNoticeView::WindowNoticeView(WebKitWebView* view, GtkWidget* content)
    : view_(GObjectPtr<WebKitWebView>::retain(view)),
      overlay_(GObjectPtr<GtkOverlay>::adopt(GTK_OVERLAY(g_object_ref_sink(gtk_overlay_new())))),
      panel_(GObjectPtr<GtkWidget>::adopt(owned(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12)))),
      title_(GObjectPtr<GtkWidget>::adopt(owned(gtk_label_new(nullptr)))),
      text_(GObjectPtr<GtkWidget>::adopt(owned(gtk_label_new(nullptr)))),
      retry_(GObjectPtr<GtkWidget>::adopt(owned(gtk_button_new()))),
      home_(GObjectPtr<GtkWidget>::adopt(owned(gtk_button_new()))) {
    GtkOverlay* overlay = overlay_.get();
    // The content becomes the overlay's main child; the panel is layered on top of it.
    gtk_container_add(GTK_CONTAINER(overlay), content);

    // The whole area, opaque in the theme's window colour: the engine draws nothing there now.
    GtkWidget* panel = panel_.get();
    gtk_style_context_add_class(gtk_widget_get_style_context(panel), "background");
    gtk_widget_set_halign(panel, GTK_ALIGN_FILL);
    gtk_widget_set_valign(panel, GTK_ALIGN_FILL);
    // Not held separately: the panel owns the column once it is packed.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(column, TRUE);
    gtk_widget_set_margin_start(column, 24);
    gtk_widget_set_margin_end(column, 24);
    PangoAttrList* heading = pango_attr_list_new();
    pango_attr_list_insert(heading, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(heading, pango_attr_scale_new(1.4));
    gtk_label_set_attributes(GTK_LABEL(title_.get()), heading);
    pango_attr_list_unref(heading);
    for (GtkWidget* label : {title_.get(), text_.get()}) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
    }
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(retry_.get()), "suggested-action");
    for (GtkWidget* button : {retry_.get(), home_.get()}) {
        gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
        // Both buttons share one handler, which tells them apart by comparing the sender with
        // retry_.
        g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), this);
    }
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), column, TRUE, TRUE, 0);
    // Shows the panel's children now, then sets no_show_all so a show_all on an ancestor cannot
    // reveal the panel; show() later has only to show the panel itself.
    gtk_widget_show_all(panel);
    gtk_widget_set_no_show_all(panel, TRUE);
    gtk_widget_hide(panel);
    gtk_overlay_add_overlay(overlay, panel);
    gtk_widget_show(GTK_WIDGET(overlay));

    // Connected with this as data, so the destructor can remove it by data.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

// The handlers carry a raw this, so a signal arriving after destruction would reach a freed
// object.
WindowNoticeView::~WindowNoticeView() {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(retry_.get(), this);
    g_signal_handlers_disconnect_by_data(home_.get(), this);
}

void WindowNoticeView::show(WindowNotice notice) {
    // Kept for on_clicked; a second show() replaces the earlier notice and its callbacks.
    notice_ = std::move(notice);
    gtk_label_set_text(GTK_LABEL(title_.get()), notice_.title.c_str());
    gtk_label_set_text(GTK_LABEL(text_.get()), notice_.text.c_str());
    gtk_button_set_label(GTK_BUTTON(retry_.get()), notice_.retry_label.c_str());
    gtk_button_set_label(GTK_BUTTON(home_.get()), notice_.home_label.c_str());
    gtk_widget_show(panel_.get());
    // Keyboard focus goes to the retry button, which is styled as the suggested action.
    gtk_widget_grab_focus(retry_.get());
}

void WindowNoticeView::hide() {
    gtk_widget_hide(panel_.get());
}

void WindowNoticeView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WindowNoticeView*>(data);
    // Only a commit means a new document now fills the view; started, redirected and finished
    // events leave the notice up.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    // Read before hiding, so focus moves back to the view only when a notice was actually covering
    // it.
    const bool shown = gtk_widget_get_visible(self->panel_.get());
    self->hide();
    if (shown)
        gtk_widget_grab_focus(GTK_WIDGET(view));
}

void WindowNoticeView::on_clicked(GtkButton* button, gpointer data) {
    auto* self = static_cast<WindowNoticeView*>(data);
    // A click on a hidden panel does nothing.
    if (!gtk_widget_get_visible(self->panel_.get()))
        return;
    self->hide();
    // Taken out first: the choice may show a new notice.
    const WindowNotice chosen = std::exchange(self->notice_, {});
    // For example, a click on home picks chosen.home; a choice left as an empty std::function is
    // skipped below.
    const auto& action = GTK_WIDGET(button) == self->retry_.get() ? chosen.retry : chosen.home;
    if (action)
        action();
}

}  // namespace shell::gtk
