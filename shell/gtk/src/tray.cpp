// GtkStatusIcon is deprecated in GTK 3 but remains the toolkit's only XEmbed tray icon.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "application.hpp"
#include "gobject.hpp"
#include "status_notifier.hpp"

namespace shell::gtk {
namespace {

// How long a tray host may take to embed a new icon (a local one needs well under 100 ms).
constexpr auto embed_timeout = std::chrono::milliseconds(400);

// Maps GDK button numbers 1, 2 and 3; any other number gives nullopt, and the handlers then return
// FALSE so the event goes on to other handlers.
std::optional<MouseButton> button_of(guint number) {
    switch (number) {
        case 1:
            return MouseButton::left;
        case 2:
            return MouseButton::middle;
        case 3:
            return MouseButton::right;
        default:
            return std::nullopt;
    }
}

// The XEmbed icon, for X11 panels that host no StatusNotifierItems.
class StatusIconTray {
  public:
    // The pixbuf, tooltip, menu and handlers are all set before the icon is made visible, so a
    // tray that embeds it at once sees it complete.
    StatusIconTray(GtkBackend& backend, const TrayIconBuilder::Spec& spec)
        : backend_(backend), id_(spec.id), menu_on_left_click_(spec.show_menu_on_left_click) {
        icon_ = GObjectPtr<GtkStatusIcon>::adopt(gtk_status_icon_new());
        if (spec.icon) {
            auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(pixbuf_from_image(*spec.icon));
            gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf.get());
        }
        if (spec.tooltip)
            gtk_status_icon_set_tooltip_text(icon_.get(), spec.tooltip->c_str());
        if (spec.menu)
            build_menu(*spec.menu);
        g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(on_button_release), this);
        gtk_status_icon_set_visible(icon_.get(), TRUE);
    }

    // Handlers are disconnected first so no event reaches a tray being torn down; the menu is
    // destroyed explicitly because its items' handlers point into bindings_.
    ~StatusIconTray() {
        g_signal_handlers_disconnect_by_data(icon_.get(), this);
        gtk_status_icon_set_visible(icon_.get(), FALSE);
        if (menu_)
            gtk_widget_destroy(GTK_WIDGET(menu_.get()));
    }
    StatusIconTray(const StatusIconTray&) = delete;
    StatusIconTray& operator=(const StatusIconTray&) = delete;

    bool embedded() const { return gtk_status_icon_is_embedded(icon_.get()); }
    void set_visible(bool visible) { gtk_status_icon_set_visible(icon_.get(), visible); }

    // Runs pending main-context work without blocking and sleeps 5 ms whenever there is none,
    // until the icon is embedded (true) or 400 ms have passed (false).
    bool wait_until_embedded() {
        const auto deadline = std::chrono::steady_clock::now() + embed_timeout;
        while (!gtk_status_icon_is_embedded(icon_.get())) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(5000);
        }
        return true;
    }

  private:
    struct ItemBinding {
        StatusIconTray* tray;
        std::string id;
    };

    void build_menu(const Menu& menu) {
        // adopt_floating takes the new menu's floating reference, so menu_ owns it.
        menu_ = GObjectPtr<GtkMenu>::adopt_floating(GTK_MENU(gtk_menu_new()));
        for (const MenuItem& item : menu.items()) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text().c_str());
            gtk_widget_set_sensitive(widget, item.enabled());
            // Each binding is on the heap so the pointer given to the activate handler stays valid
            // while bindings_ grows.
            bindings_.push_back(std::make_unique<ItemBinding>(ItemBinding{this, item.id()}));
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate),
                             bindings_.back().get());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
            gtk_widget_show(widget);
        }
    }

    void report(TrayIconEvent::Kind kind, MouseButton button, MouseButtonState state) {
        TrayIconEvent event;
        event.kind = kind;
        event.button = button;
        event.button_state = state;
        backend_.host().tray_icon_event(id_, event);
    }

    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<StatusIconTray*>(data);
        const auto button = button_of(event->button);
        if (!button)
            return FALSE;
        // GDK delivers an ordinary press before each GDK_2BUTTON_PRESS, so a double click reports
        // a click down before the double_click down; other press types are consumed without a
        // report.
        if (event->type == GDK_2BUTTON_PRESS) {
            self->report(TrayIconEvent::Kind::double_click, *button, MouseButtonState::down);
        } else if (event->type == GDK_BUTTON_PRESS) {
            self->report(TrayIconEvent::Kind::click, *button, MouseButtonState::down);
        }
        return TRUE;
    }

    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<StatusIconTray*>(data);
        const auto button = button_of(event->button);
        if (!button)
            return FALSE;
        // The event's time and button are kept for gtk_menu_popup, which ties the menu to this
        // release.
        const guint32 time = event->time;
        const guint number = event->button;
        // Reported before the menu opens, as a platform tray does.
        self->report(TrayIconEvent::Kind::click, *button, MouseButtonState::up);
        // The right button always opens the menu; the left one only when the spec asked for it.
        const bool opens_menu = *button == MouseButton::right ||
                                (*button == MouseButton::left && self->menu_on_left_click_);
        if (opens_menu && self->menu_) {
            gtk_menu_popup(self->menu_.get(), nullptr, nullptr, gtk_status_icon_position_menu,
                           self->icon_.get(), number, time);
        }
        return TRUE;
    }

    static void on_item_activate(GtkMenuItem*, gpointer data) {
        auto* binding = static_cast<ItemBinding*>(data);
        binding->tray->backend_.host().tray_menu_event(binding->tray->id_, binding->id);
    }

    GtkBackend& backend_;
    std::string id_;
    bool menu_on_left_click_;
    GObjectPtr<GtkStatusIcon> icon_;
    GObjectPtr<GtkMenu> menu_;
    std::vector<std::unique_ptr<ItemBinding>> bindings_;
};

// The icon as the session offers to show it: a StatusNotifierItem always (it waits for a watcher
// when there is none yet), and on X11 an XEmbed icon as well, visible only while no watcher has
// the item, so a panel that hosts both kinds never shows two icons.
class HostedTray final : public BackendTray {
  public:
    // Either route counts: a watcher with a host has the item, or an X11 tray has embedded the
    // XEmbed icon.
    bool shown() const override {
        return (item_ && item_->shown()) || (status_icon_ && status_icon_->embedded());
    }

    // Called through the item's changed callback: the XEmbed icon hides while the item is shown
    // and reappears when the watcher or its host goes.
    void host_changed() {
        if (status_icon_)
            status_icon_->set_visible(!(item_ && item_->shown()));
    }

    std::unique_ptr<BackendTray> item_;
    std::unique_ptr<StatusIconTray> status_icon_;
};

}  // namespace

GdkPixbuf* pixbuf_from_image(const Image& image) {
    // The pixel data is copied to the heap and owned by the GBytes, whose free function deletes
    // the copy when the last reference to the bytes is dropped.
    auto* copy = new std::vector<std::uint8_t>(image.rgba);
    GBytesPtr bytes(g_bytes_new_with_free_func(
        copy->data(), copy->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy));
    // RGBA with alpha, 8 bits per sample and rows of width * 4 bytes, matching the size check in
    // create_tray_icon.
    return gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                     image.height, image.width * 4);
}

Result<std::unique_ptr<BackendTray>> create_tray_icon(GtkBackend& backend,
                                                      const TrayIconBuilder::Spec& spec) {
    // A 16 x 16 image must carry exactly 1024 bytes; any other size, or a dimension of 0 or less,
    // is refused before anything is created.
    if (spec.icon &&
        (spec.icon->width <= 0 || spec.icon->height <= 0 ||
         spec.icon->rgba.size() != static_cast<std::size_t>(spec.icon->width) *
                                       static_cast<std::size_t>(spec.icon->height) * 4)) {
        return fail("the tray icon image is malformed");
    }
    auto tray = std::make_unique<HostedTray>();
    // The callback holds a raw pointer to tray; the item becomes a member of tray, so it cannot
    // outlive it.
    auto item =
        create_status_notifier_item(backend, spec, [tray = tray.get()] { tray->host_changed(); });
    // A failed item does not fail the tray yet; the XEmbed icon may still serve.
    if (item)
        tray->item_ = std::move(*item);
    // XEmbed needs an X display: on Wayland GtkStatusIcon can never be embedded.
    const bool x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
    // The XEmbed icon is created only on X11 and only when the item is not already shown.
    if (x11 && !tray->shown()) {
        tray->status_icon_ = std::make_unique<StatusIconTray>(backend, spec);
        // Bounded: an icon that a panel embeds later is shown from then on all the same.
        tray->status_icon_->wait_until_embedded();
    }
    // item_ is empty only when create_status_notifier_item failed, so item.error() holds its
    // reason here.
    if (!tray->item_ && !tray->status_icon_)
        return fail("no system tray is available: " + item.error().message());
    return tray;
}

}  // namespace shell::gtk
