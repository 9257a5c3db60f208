/*
 * Shows the web view's page notifications on the desktop through the freedesktop.org notification
 * service on the session bus. show() records each one in shown_ under a local key before its
 * Notify call returns; on_notified then stores the service's id, or withdraws the notification if
 * the page closed it meanwhile. The bus's ActionInvoked and NotificationClosed signals find the
 * entry by that id, to pass a click to the page or end it. A page's close withdraws the
 * notification, a tagged one only after an idle turn in closing_, so that a successor with the
 * same tag can replace it.
 */
#include "notifications.hpp"

#include <memory>
#include <string>
#include <utility>

namespace shell::gtk {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";
// Timeout for both the Notify and the CloseNotification calls.
constexpr int call_timeout_ms = 10000;
// The click on the notification itself, as the freedesktop.org Desktop Notifications protocol names
// it.
constexpr const char* default_action = "default";
// The label for the default action, which some services show as a button.
constexpr const char* default_action_label = "Ochish";
// The notifications of one view the desktop still shows; older ones are withdrawn.
constexpr std::size_t kept_per_view = 16;

// Heap data for one Notify call: the object that asked and the key of its shown_ entry.
// on_notified takes ownership and deletes it, also when the call was cancelled.
struct NotifyCall {
    DesktopNotifications* self;
    std::uint64_t key;
};

}  // namespace

DesktopNotifications::DesktopNotifications(std::string app_name, std::string icon_name)
    : app_name_(std::move(app_name)),
      icon_name_(std::move(icon_name)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

// Cancelling first makes pending Notify answers stop at their cancellation check without touching
// this object. Then every notification with a desktop id, whether shown or waiting in closing_, is
// withdrawn, and the idle source and the bus subscription are removed.
DesktopNotifications::~DesktopNotifications() {
    // Answers still on their way find this object gone: they see the cancellation first.
    g_cancellable_cancel(cancellable_.get());
    for (auto& [key, shown] : shown_) {
        g_signal_handlers_disconnect_by_data(shown.notification.get(), this);
        if (shown.desktop_id)
            withdraw(shown.desktop_id);
    }
    if (closing_source_)
        g_source_remove(closing_source_);
    for (const Closing& closing : closing_)
        withdraw(closing.desktop_id);
    if (bus_ && subscription_)
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

// Connects lazily, on the first notification, and only once: a failed attempt is not retried. The
// subscription for clicks and closes is made on the same connection.
GDBusConnection* DesktopNotifications::bus() {
    if (bus_tried_)
        return bus_.get();
    bus_tried_ = true;
    // The process's shared session connection; without a session bus nothing is shown.
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus_) {
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_.get(), service_name, service_interface, nullptr, service_path, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
    return bus_.get();
}

// The handler carries this object as data, so forget() can remove it from the view.
void DesktopNotifications::watch(WebKitWebView* view) {
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show), this);
}

// For a view going away: drops its rate limit, withdraws its notifications pending in closing_ and
// all of its shown ones (keeping 0).
void DesktopNotifications::forget(WebKitWebView* view) {
    g_signal_handlers_disconnect_by_data(view, this);
    limits_.erase(view);
    std::erase_if(closing_, [&](const Closing& closing) {
        if (closing.view == view)
            withdraw(closing.desktop_id);
        return closing.view == view;
    });
    withdraw_oldest(view, 0);
}

gboolean DesktopNotifications::on_show(WebKitWebView* view, WebKitNotification* notification,
                                       gpointer self) {
    static_cast<DesktopNotifications*>(self)->show(view, notification);
    // Handled here, also when no service shows it: the engine's own fallback would only try the
    // same service again.
    return TRUE;
}

void DesktopNotifications::show(WebKitWebView* view, WebKitNotification* notification) {
    // A page in a loop of `new Notification` must not flood the desktop.
    if (!limits_[view].admit(NotificationLimit::Clock::now()))
        return;
    GDBusConnection* connection = bus();
    if (!connection)
        return;
    const char* tag = webkit_notification_get_tag(notification);
    // desktop_id 0 means the service has not answered yet.
    Shown shown{GObjectPtr<WebKitNotification>::retain(notification), view, 0, false,
                tag ? tag : ""};
    // A notification with the same tag already on the desktop hands its id over as the replaced
    // id, so the service updates it in place; 0 asks for a new one. Taken before the oldest are
    // withdrawn, so the replaced entry leaves shown_ without a CloseNotification call.
    const std::uint32_t replaces = take_replaced(view, shown.tag);
    // Makes room for this one: with 16 already shown, the oldest is withdrawn to leave 15, and the
    // new entry makes 16 again.
    withdraw_oldest(view, kept_per_view - 1);
    // Keys only grow, so shown_, an ordered map, runs from oldest to newest.
    const std::uint64_t key = next_key_++;
    shown_[key] = std::move(shown);
    g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), this);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", default_action);
    g_variant_builder_add(&actions, "s", default_action_label);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    // The page's words are text. Notification services that support markup read the body (and
    // some the title too) as a small subset of HTML, so both go out escaped.
    const auto plain = [](const char* text, std::size_t max_bytes) {
        // Cut to the byte limit first and escaped afterwards, so the escaped text sent can be
        // longer than the limit.
        const std::string cut = notification_text(text ? text : "", max_bytes);
        return GCharsPtr(g_markup_escape_text(cut.c_str(), static_cast<gssize>(cut.size())));
    };
    const GCharsPtr escaped_title = plain(title, max_notification_title_bytes);
    const GCharsPtr escaped_body = plain(body, max_notification_body_bytes);
    // An expiry of -1 leaves the timeout to the service. The key, not an iterator or a pointer,
    // goes with the call, since the entry may be gone by the time the answer comes.
    g_dbus_connection_call(
        connection, service_name, service_path, service_interface, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces, icon_name_.c_str(),
                      escaped_title.get(), escaped_body.get(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_.get(),
        on_notified, new NotifyCall{this, key});
}

// Searches closing_ first: a tagged notification the page has just closed is still on the desktop
// and is reused there. Otherwise, a shown one with the same tag and a known id is dropped from
// shown_; one still waiting for its id cannot be replaced and stays.
std::uint32_t DesktopNotifications::take_replaced(WebKitWebView* view, const std::string& tag) {
    if (tag.empty())
        return 0;
    for (auto it = closing_.begin(); it != closing_.end(); ++it) {
        if (it->view == view && it->tag == tag) {
            const std::uint32_t desktop_id = it->desktop_id;
            closing_.erase(it);
            return desktop_id;
        }
    }
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        if (it->second.view != view || it->second.tag != tag || !it->second.desktop_id)
            continue;
        const std::uint32_t desktop_id = it->second.desktop_id;
        g_signal_handlers_disconnect_by_data(it->second.notification.get(), this);
        shown_.erase(it);
        return desktop_id;
    }
    return 0;
}

// Withdraws this view's oldest entries until at most `keep` remain. Entries still waiting for an
// answer are simply dropped, and on_notified withdraws them when their answer finds no entry.
void DesktopNotifications::withdraw_oldest(WebKitWebView* view, std::size_t keep) {
    std::size_t count = 0;
    for (const auto& [key, shown] : shown_)
        count += shown.view == view ? 1 : 0;
    for (auto it = shown_.begin(); it != shown_.end() && count > keep;) {
        if (it->second.view != view) {
            ++it;
            continue;
        }
        g_signal_handlers_disconnect_by_data(it->second.notification.get(), this);
        if (it->second.desktop_id)
            withdraw(it->second.desktop_id);
        it = shown_.erase(it);
        --count;
    }
}

// Runs for every Notify call, also after cancellation, so the unique_ptr frees the call data on
// every path.
void DesktopNotifications::on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GErrorHolder error;
    GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // Cancellation is the only case in which self is not touched.
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return;  // the object that asked is gone
    DesktopNotifications* self = call->self;
    std::uint32_t desktop_id = 0;
    if (reply)
        g_variant_get(reply.get(), "(u)", &desktop_id);
    const auto found = self->shown_.find(call->key);
    // A failed call, an entry dropped meanwhile, or one the page closed before its id came: the
    // id, if any, is withdrawn and the entry removed.
    if (found == self->shown_.end() || found->second.withdrawn || !reply) {
        // No service, or the page (or its window) no longer wants it shown.
        if (desktop_id)
            self->withdraw(desktop_id);
        if (found != self->shown_.end()) {
            g_signal_handlers_disconnect_by_data(found->second.notification.get(), self);
            self->shown_.erase(found);
        }
        return;
    }
    found->second.desktop_id = desktop_id;
}

// The page closed its notification. Before its id is known it is only marked, and on_notified
// withdraws it once the service answers.
void DesktopNotifications::on_page_closed(WebKitNotification* notification, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it) {
        if (it->second.notification.get() != notification)
            continue;
        if (!it->second.desktop_id) {
            it->second.withdrawn = true;  // settled when the service answers
            return;
        }
        g_signal_handlers_disconnect_by_data(notification, self);
        if (!it->second.tag.empty()) {
            // The engine closes a tagged notification just before it shows the next one with
            // the same tag: withdrawn a moment later, unless that one replaces it first.
            self->closing_.push_back(
                Closing{it->second.view, it->second.tag, it->second.desktop_id});
            if (!self->closing_source_)
                self->closing_source_ = g_idle_add(on_closing_due, self);
        } else {
            self->withdraw(it->second.desktop_id);
        }
        self->shown_.erase(it);
        return;
    }
}

// Withdraws everything still pending one idle turn after the close. The exchange empties closing_
// before the loop, so take_replaced can no longer claim those ids.
gboolean DesktopNotifications::on_closing_due(gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    self->closing_source_ = 0;
    for (const Closing& closing : std::exchange(self->closing_, {}))
        self->withdraw(closing.desktop_id);
    return G_SOURCE_REMOVE;
}

// No reply is awaited and no callback is set, so nothing from this call reaches back into this
// object. Without a bus nothing was ever shown.
void DesktopNotifications::withdraw(std::uint32_t desktop_id) {
    if (!bus_)
        return;
    g_dbus_connection_call(bus_.get(), service_name, service_path, service_interface,
                           "CloseNotification", g_variant_new("(u)", desktop_id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr, nullptr);
}

// Linear search by the service's id; id 0 never matches, since entries not yet answered hold 0.
std::map<std::uint64_t, DesktopNotifications::Shown>::iterator DesktopNotifications::find_desktop(
    std::uint32_t desktop_id) {
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        if (desktop_id != 0 && it->second.desktop_id == desktop_id)
            return it;
    }
    return shown_.end();
}

// The subscription delivers every signal on the service's interface; only the two handled names
// with the expected parameter types are acted on. Ids of other programs' notifications find no
// entry in shown_.
void DesktopNotifications::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* signal, GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (g_strcmp0(action, default_action) == 0)
            self->clicked(id);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        self->closed_on_desktop(id);
    }
}

void DesktopNotifications::clicked(std::uint32_t desktop_id) {
    const auto found = find_desktop(desktop_id);
    if (found == shown_.end())
        return;
    // Brings the view's window forward, then passes the click to the page.
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(found->second.view));
    if (GTK_IS_WINDOW(toplevel) && gtk_widget_is_toplevel(toplevel)) {
        gtk_window_deiconify(GTK_WINDOW(toplevel));
        gtk_window_present(GTK_WINDOW(toplevel));
    }
    webkit_notification_clicked(found->second.notification.get());
}

void DesktopNotifications::closed_on_desktop(std::uint32_t desktop_id) {
    const auto found = find_desktop(desktop_id);
    if (found == shown_.end())
        return;
    // Moved out first, so the notification stays alive after its entry is erased, long enough to
    // close it.
    auto notification = std::move(found->second.notification);
    g_signal_handlers_disconnect_by_data(notification.get(), this);
    shown_.erase(found);
    // Lets the page's notification end as well (its close event), without withdrawing it again.
    webkit_notification_close(notification.get());
}

}  // namespace shell::gtk
