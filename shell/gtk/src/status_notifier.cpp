/*
 * Publishes a tray icon as a StatusNotifierItem on the session bus and keeps it registered with
 * whichever StatusNotifierWatcher owns the watcher name. create_status_notifier_item builds the
 * item from the spec and calls start(), which connects, exports the item object and a dbusmenu
 * menu, takes a bus name, then registers synchronously with a watcher that already runs and
 * asynchronously with any owner that appears later. Registration replies, the watcher's host
 * signals and its IsStatusNotifierHostRegistered property feed registered_with_ and
 * host_registered_, which together make shown(); after start, set_shown_state is the path by which
 * changes reach the changed callback. Host property reads, method calls and menu activations
 * become tray events on the backend's host. A shared GCancellable, cancelled first in the
 * destructor, keeps pending asynchronous replies from reaching a destroyed item.
 */
#include "status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.hpp"
#include "gobject.hpp"

namespace shell::gtk {
namespace {

// The watcher's well-known bus name doubles as its interface name in every call and in the signal
// subscription.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// Object paths where the item and its menu are exported; the Menu property hands menu_path to the
// host.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";

// The bus daemon answers at once; a watcher that takes longer than this is not usable.
constexpr int bus_timeout_ms = 500;
// Bounds both the blocking wait in register_with_watcher and the asynchronous registration with a
// watcher that appears later.
constexpr int register_timeout_ms = 1000;

// Parsed on each export_objects call; only the org.kde.StatusNotifierItem interface is looked up
// and registered, every property read goes to on_item_property and every method call to
// on_item_method.
constexpr const char* introspection_xml =
    "<node>"
    "  <interface name='org.kde.StatusNotifierItem'>"
    "    <property name='Category' type='s' access='read'/>"
    "    <property name='Id' type='s' access='read'/>"
    "    <property name='Title' type='s' access='read'/>"
    "    <property name='Status' type='s' access='read'/>"
    "    <property name='WindowId' type='i' access='read'/>"
    "    <property name='IconThemePath' type='s' access='read'/>"
    "    <property name='IconName' type='s' access='read'/>"
    "    <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "    <property name='OverlayIconName' type='s' access='read'/>"
    "    <property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "    <property name='AttentionIconName' type='s' access='read'/>"
    "    <property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "    <property name='AttentionMovieName' type='s' access='read'/>"
    "    <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "    <property name='ItemIsMenu' type='b' access='read'/>"
    "    <property name='Menu' type='o' access='read'/>"
    "    <method name='ContextMenu'>"
    "      <arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "    </method>"
    "    <method name='Activate'>"
    "      <arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "    </method>"
    "    <method name='SecondaryActivate'>"
    "      <arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "    </method>"
    "    <method name='ProvideXdgActivationToken'>"
    "      <arg name='token' type='s' direction='in'/>"
    "    </method>"
    "    <method name='Scroll'>"
    "      <arg name='delta' type='i' direction='in'/>"
    "      <arg name='orientation' type='s' direction='in'/>"
    "    </method>"
    "    <signal name='NewTitle'/>"
    "    <signal name='NewIcon'/>"
    "    <signal name='NewAttentionIcon'/>"
    "    <signal name='NewOverlayIcon'/>"
    "    <signal name='NewToolTip'/>"
    "    <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "  </interface>"
    "</node>";

using NodeInfoPtr = GPtr<GDBusNodeInfo, g_dbus_node_info_unref>;

// Something registered on a connection under an id (an exported object, a signal subscription),
// given back when dropped.
template <void (*Release)(GDBusConnection*, guint)>
class ConnectionRegistration {
  public:
    ConnectionRegistration() = default;
    ConnectionRegistration(GDBusConnection* connection, guint id)
        : connection_(connection), id_(id) {}
    ConnectionRegistration(const ConnectionRegistration&) = delete;
    ConnectionRegistration& operator=(const ConnectionRegistration&) = delete;
    // An id of 0 marks an empty registration, so default-constructed and moved-from objects
    // release nothing.
    ~ConnectionRegistration() {
        if (id_)
            Release(connection_, id_);
    }
    // Swapping leaves the previous registration in other, so it is released when that object is
    // destroyed; assigning a default-constructed temporary therefore ends the current registration
    // at once, which the item's destructor relies on.
    ConnectionRegistration& operator=(ConnectionRegistration&& other) noexcept {
        std::swap(connection_, other.connection_);
        std::swap(id_, other.id_);
        return *this;
    }

  private:
    GDBusConnection* connection_ = nullptr;
    guint id_ = 0;
};

// Adapter that drops the gboolean result of g_dbus_connection_unregister_object, since the Release
// template parameter must return void.
void unexport_object(GDBusConnection* connection, guint id) {
    g_dbus_connection_unregister_object(connection, id);
}

using ExportedObject = ConnectionRegistration<&unexport_object>;
using SignalSubscription = ConnectionRegistration<&g_dbus_connection_signal_unsubscribe>;

// A watch on a bus name, ended when dropped.
class NameWatch {
  public:
    NameWatch() = default;
    explicit NameWatch(guint id) : id_(id) {}
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    ~NameWatch() {
        if (id_)
            g_bus_unwatch_name(id_);
    }
    // Swaps like ConnectionRegistration, so the watch held before ends when the other object is
    // destroyed.
    NameWatch& operator=(NameWatch&& other) noexcept {
        std::swap(id_, other.id_);
        return *this;
    }

  private:
    guint id_ = 0;
};

// The tray protocol's pixmaps are ARGB32 in network byte order; the shell's images are RGBA.
std::vector<std::uint8_t> argb_of(const Image& image) {
    // Starts zero-filled at the same size; trailing bytes of a size that is not a multiple of 4
    // stay 0, because the loop only converts whole pixels.
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        // Alpha moves to the front: RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    return argb;
}

// dbusmenu labels mark the access key with '_'; a literal one is written twice.
std::string menu_label(std::string_view text) {
    // For "Save_As" the loop yields "Save__As", so the host shows the underscore instead of taking
    // 'A' as the access key.
    std::string label;
    for (char c : text) {
        if (c == '_')
            label += '_';
        label += c;
    }
    return label;
}

// Completion record for register_with_watcher: on_call_finished fills reply (null on failure, with
// error set) and then raises done, which ends the wait loop.
struct PendingCall {
    bool done = false;
    GVariantPtr reply;
    GErrorHolder error;
};

void on_call_finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    pending->reply = GVariantPtr(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, pending->error.out()));
    pending->done = true;
}

class StatusNotifierItem final : public BackendTray {
  public:
    // Copies what the bus will ask for out of the spec into members. The title falls back to the
    // id when there is no tooltip, and ItemIsMenu is true only when left-click-shows-menu is
    // requested and a menu exists.
    StatusNotifierItem(GtkBackend& backend, const TrayIconBuilder::Spec& spec,
                       std::function<void()> changed)
        : backend_(backend),
          changed_(std::move(changed)),
          id_(spec.id),
          title_(spec.tooltip.value_or(spec.id)),
          tooltip_(spec.tooltip.value_or("")),
          item_is_menu_(spec.show_menu_on_left_click && spec.menu.has_value()) {
        if (spec.icon) {
            icon_width_ = spec.icon->width;
            icon_height_ = spec.icon->height;
            icon_argb_ = argb_of(*spec.icon);
        }
        // Entries are heap-allocated so their addresses stay fixed for the dbusmenu signal
        // handlers connected in export_menu.
        if (spec.menu) {
            for (const MenuItem& item : spec.menu->items())
                items_.push_back(
                    std::make_unique<Entry>(Entry{this, item.id(), item.text(), item.enabled()}));
        }
    }

    ~StatusNotifierItem() override {
        // Cancelling first makes every pending asynchronous call that used cancellable_ finish
        // with G_IO_ERROR_CANCELLED, so on_registered and on_host_answer return before touching
        // this.
        g_cancellable_cancel(cancellable_.get());
        // Each assignment releases the current registration: signals and the name watch stop
        // before the object is unexported, so no further callbacks arrive with this as user data.
        host_signals_ = SignalSubscription();
        watch_ = NameWatch();
        item_object_ = ExportedObject();
        menu_server_.reset();
        // The name is released only if RequestName made this connection its primary owner; the
        // call has no callback, so nothing refers to the item afterwards.
        if (owns_name_) {
            g_dbus_connection_call(
                connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", bus_name_.c_str()),
                nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr, nullptr);
        }
    }
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Exports the item, registers it with the watcher if there is one now, and from then on
    // registers it with every watcher that appears: a tray host may start after the program,
    // and a watcher that restarts has forgotten its items.
    Result<void> start() {
        GErrorHolder error;
        // g_bus_get_sync returns the process's shared session connection; adopt takes the
        // reference it hands over.
        connection_ = GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!connection_)
            return fail(error.to_error("cannot connect to the session bus").message());
        // Objects are exported before the name is taken and before any watcher is asked, because a
        // watcher may read the item's properties as soon as it learns the name.
        if (auto exported = export_objects(); !exported)
            return exported;
        // bus_name_ must be set before any RegisterStatusNotifierItem call, since that call sends
        // it.
        take_bus_name();
        // Subscribes to every signal the watcher sends from watcher_path; on_watcher_signal keeps
        // only those from the watcher that accepted the item.
        host_signals_ = SignalSubscription(
            connection_.get(),
            g_dbus_connection_signal_subscribe(connection_.get(), nullptr, watcher_name, nullptr,
                                               watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               &on_watcher_signal, this, nullptr));
        // A failed registration here does not fail start: the item stays unregistered and waits
        // for a watcher owner to appear.
        if (auto owner = watcher_owner(); !owner.empty()) {
            // Awaited here, so that the caller knows at once whether a host has the icon; the
            // host's presence is confirmed (or not) by the question that follows.
            asked_ = owner;
            // registered_with_ and host_registered_ are set directly, not through set_shown_state,
            // so changed_ does not run during start; the caller reads shown() afterwards.
            if (register_with_watcher()) {
                registered_with_ = owner;
                host_registered_ = true;
            }
        }
        // GIO reports a name that already has an owner through on_watcher_appeared once the watch
        // starts; asked_, set above, keeps that owner from being asked a second time.
        watch_ = NameWatch(g_bus_watch_name_on_connection(
            connection_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, &on_watcher_appeared,
            &on_watcher_vanished, this, nullptr));
        // The host question is asked only after a successful registration; until it is answered,
        // host_registered_ stays true as set above.
        if (!registered_with_.empty())
            ask_whether_a_host_is_registered();
        return {};
    }

    // Registered with the watcher that runs now, and that watcher has a host to draw the icon.
    bool shown() const override { return !registered_with_.empty() && host_registered_; }

  private:
    struct Entry {
        StatusNotifierItem* owner;
        std::string id;
        std::string text;
        bool enabled;
    };

    // The unique name of the watcher's owner; "" when there is none (or the bus does not say).
    std::string watcher_owner() {
        // GetNameOwner fails when nobody owns the name, which gives a null reply and so an empty
        // string.
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", watcher_name),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr));
        if (!reply)
            return {};
        const gchar* owner = nullptr;
        // &s borrows the string from reply, so it is copied into the returned std::string before
        // reply is freed.
        g_variant_get(reply.get(), "(&s)", &owner);
        return owner ? owner : "";
    }

    Result<void> export_objects() {
        GErrorHolder error;
        NodeInfoPtr node(g_dbus_node_info_new_for_xml(introspection_xml, error.out()));
        if (!node)
            return fail(error.to_error("StatusNotifierItem interfaces").message());
        // Static because GDBus keeps using the vtable for as long as the object stays registered;
        // the nullptr is the set_property handler, every property being read-only.
        static const GDBusInterfaceVTable item_vtable = {
            &on_item_method, &on_item_property, nullptr, {}};
        const guint item_id = g_dbus_connection_register_object(
            connection_.get(), item_path,
            g_dbus_node_info_lookup_interface(node.get(), item_interface), &item_vtable, this,
            nullptr, error.out());
        // An id of 0 means registration failed, and error holds the reason.
        if (item_id == 0)
            return fail(error.to_error("cannot export the StatusNotifierItem").message());
        item_object_ = ExportedObject(connection_.get(), item_id);
        // Menu export reports no failure; it only builds the dbusmenu tree on a new server.
        export_menu();
        return {};
    }

    // The conventional well-known name; the connection's unique name serves when it is taken.
    void take_bus_name() {
        // For process id 1234 this asks for org.kde.StatusNotifierItem-1234-1.
        const std::string wanted_name =
            "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        // D-Bus RequestName codes: the flag not to wait in the queue when the name is owned, and
        // the reply meaning this connection now owns it.
        constexpr guint32 do_not_queue = 4;
        constexpr guint32 primary_owner = 1;
        GErrorHolder error;
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", wanted_name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, error.out()));
        // A failed call leaves result at 0, which is not primary_owner, so the unique name is used
        // instead.
        guint32 result = 0;
        if (reply)
            g_variant_get(reply.get(), "(u)", &result);
        owns_name_ = result == primary_owner;
        bus_name_ = owns_name_
                        ? wanted_name
                        : to_string_or_empty(g_dbus_connection_get_unique_name(connection_.get()));
    }

    // Waits for the answer while the main context runs, so that a watcher which reads the item's
    // properties before it answers is served meanwhile.
    Result<void> register_with_watcher() {
        // Lives on this stack frame; the loop below does not return until on_call_finished has
        // written it.
        PendingCall pending;
        // No cancellable is passed here, and NO_AUTO_START keeps the bus from launching a watcher
        // just for this call.
        g_dbus_connection_call(connection_.get(), watcher_name, watcher_path, watcher_name,
                               "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, register_timeout_ms, nullptr,
                               &on_call_finished, &pending);
        // The call's own time-out bounds this loop.
        while (!pending.done)
            g_main_context_iteration(nullptr, TRUE);
        // A null reply means an error reply, a time-out or no watcher; error carries the reason
        // into the message.
        if (!pending.reply)
            return fail(
                pending.error.to_error("the StatusNotifierWatcher refused the item").message());
        return {};
    }

    // Notifies only when shown() flips. Example: going from ("", false) to (":1.42", true) turns
    // shown() from false to true, so changed_ runs; a second (":1.42", true) leaves it silent.
    void set_shown_state(std::string registered_with, bool host_registered) {
        const bool was_shown = shown();
        registered_with_ = std::move(registered_with);
        host_registered_ = host_registered;
        if (was_shown != shown() && changed_)
            changed_();
    }

    // Runs for each new owner of the watcher name, including one that already owned it when the
    // watch began.
    static void on_watcher_appeared(GDBusConnection* connection, const gchar*,
                                    const gchar* name_owner, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        // The comparison skips the owner start() already asked synchronously, and also an owner
        // that refused, until a different owner appears.
        if (self->asked_ == name_owner)
            return;  // the watcher that was asked already (at start)
        self->asked_ = name_owner;
        // Owned from here by on_registered, which takes it into a unique_ptr whatever the outcome,
        // cancellation included.
        auto* request = new RegisterRequest{self, name_owner};
        g_dbus_connection_call(
            connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            register_timeout_ms, self->cancellable_.get(), &on_registered, request);
    }

    // The watcher's owner left: the item counts as neither registered nor hosted until a new owner
    // accepts it.
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->set_shown_state({}, false);
    }

    struct RegisterRequest {
        StatusNotifierItem* item;
        std::string watcher;
    };

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        // Taken first so the request is freed on every return path.
        std::unique_ptr<RegisterRequest> request(static_cast<RegisterRequest*>(data));
        GErrorHolder error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;  // the item is gone
        // asked_ still names this watcher, so on_watcher_appeared asks again only for a different
        // owner.
        if (!reply)
            return;  // refused: the next watcher to appear is asked again
        // The watcher accepted: shown() turns true now, and the host answer asked for below may
        // turn it false again.
        request->item->set_shown_state(request->watcher, true);
        request->item->ask_whether_a_host_is_registered();
    }

    // A watcher may run with no host to draw its items (a panel that has not started yet).
    void ask_whether_a_host_is_registered() {
        // Reads the watcher's IsStatusNotifierHostRegistered property; on_host_answer applies it,
        // and cancellable_ stops the answer once the item is destroyed.
        g_dbus_connection_call(
            connection_.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms,
            cancellable_.get(), &on_host_answer, this);
    }

    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
        GErrorHolder error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        auto* self = static_cast<StatusNotifierItem*>(data);
        // A watcher that does not say is taken at its word that it accepted the item for a host.
        bool host = true;
        // The property arrives boxed in (v); a missing reply or a value that is not a boolean
        // keeps the default true.
        if (reply) {
            GVariantPtr value;
            GVariant* boxed = nullptr;
            // The v conversion hands over a new reference, which value then owns.
            g_variant_get(reply.get(), "(v)", &boxed);
            value = GVariantPtr(boxed);
            if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
                host = g_variant_get_boolean(value.get());
        }
        // If the watcher vanished while the answer was on its way, registered_with_ is empty and
        // the answer is dropped.
        if (!self->registered_with_.empty())
            self->set_shown_state(self->registered_with_, host);
    }

    static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar* signal, GVariant*, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        // The subscription matches the watcher's well-known name, while sender is a unique name;
        // comparing with registered_with_ ignores signals from any watcher that has not accepted
        // the item.
        if (self->registered_with_.empty() || self->registered_with_ != sender)
            return;
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0)
            self->set_shown_state(self->registered_with_, true);
        else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0)
            self->set_shown_state(self->registered_with_, false);
    }

    void report_click(MouseButton button) {
        // The protocol's activation calls carry no press or release, so each is sent as a down
        // event followed by an up event.
        for (auto state : {MouseButtonState::down, MouseButtonState::up}) {
            TrayIconEvent event;
            event.kind = TrayIconEvent::Kind::click;
            event.button = button;
            event.button_state = state;
            backend_.host().tray_icon_event(id_, event);
        }
    }

    // -- org.kde.StatusNotifierItem ----------------------------------------------------------

    GVariant* pixmaps() const {
        // One entry of width, height and the converted ARGB bytes when there is an icon; an empty
        // array otherwise.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (!icon_argb_.empty()) {
            g_variant_builder_add(&list, "(ii@ay)", icon_width_, icon_height_,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_argb_.data(),
                                                            icon_argb_.size(), 1));
        }
        return g_variant_builder_end(&list);
    }

    // Returns nullptr for a name not handled here, which on_item_property turns into an
    // UnknownProperty error.
    GVariant* item_property(std::string_view name) const {
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(id_.c_str());
        if (name == "Title")
            return g_variant_new_string(title_.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconPixmap")
            return pixmaps();
        // The overlay and attention icons are always empty and Status is always Active.
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
            name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        // The tuple is icon name, icon pixmaps, title and description: the tooltip text goes in
        // the title slot, and the item's own pixmaps are reused as the tooltip image.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), tooltip_.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(item_is_menu_);
        if (name == "Menu")
            return g_variant_new_object_path(menu_path);
        return nullptr;
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer data) {
        // No exception may escape into the C callback, so one thrown while building a value
        // becomes a Failed error reply.
        try {
            if (GVariant* value = static_cast<StatusNotifierItem*>(data)->item_property(name))
                return value;
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
        } catch (const std::exception& e) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s", e.what());
        }
        return nullptr;
    }

    static void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        const std::string_view name = method;
        // Answered first: the host must not wait for whatever the click leads to.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Scroll and any other method get only the empty reply above.
        if (name == "ProvideXdgActivationToken") {
            // The host's token for the user's click, sent just before the Activate it belongs
            // to: the window shown next may take the focus with it.
            const gchar* token = nullptr;
            g_variant_get(parameters, "(&s)", &token);
            // A null or empty token is dropped.
            if (token && *token)
                self->backend_.offer_activation_token(token);
            return;
        }
        try {
            // Each activation is a whole click, press then release, so the application's rule
            // for the icon ("the release of the left button shows the window") applies as is.
            if (name == "Activate") {
                self->report_click(MouseButton::left);
            } else if (name == "SecondaryActivate") {
                self->report_click(MouseButton::middle);
            } else if (name == "ContextMenu") {
                // The host shows the exported menu itself; the click is only reported.
                self->report_click(MouseButton::right);
            }
        } catch (const std::exception& e) {
            // Exceptions from the host's event handler are logged and swallowed, since they cannot
            // cross back into GDBus.
            g_warning("tray icon event: %s", e.what());
        }
    }

    // -- the menu, exported by libdbusmenu-glib's server ---------------------------------------

    // The server exports the menu on the session bus once GIO hands it the connection, which
    // happens on the main context: at the latest while the watcher's answer is awaited.
    void export_menu() {
        // Builds a new server and a new tree, replacing any server held before.
        menu_server_ = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(menu_path));
        auto root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        dbusmenu_menuitem_property_set(root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const auto& entry : items_) {
            auto item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
            // Each label is escaped through menu_label, so the text appears exactly as given in
            // the spec.
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                           menu_label(entry->text).c_str());
            dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                                entry->enabled);
            // The handler's data is the Entry itself, whose address stays fixed because items_
            // holds unique_ptrs and is filled only in the constructor.
            g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(&on_menu_item_activated), entry.get());
            dbusmenu_menuitem_child_append(root.get(), item.get());
        }
        dbusmenu_server_set_root(menu_server_.get(), root.get());
    }

    static void on_menu_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
        const auto* entry = static_cast<const Entry*>(data);
        try {
            // Entries disabled in the spec report nothing, even if a host sends an activation for
            // them.
            if (entry->enabled)
                entry->owner->backend_.host().tray_menu_event(entry->owner->id_, entry->id);
        } catch (const std::exception& e) {
            g_warning("tray menu: %s", e.what());
        }
    }

    GtkBackend& backend_;
    std::function<void()> changed_;
    std::string id_;
    std::string title_;
    std::string tooltip_;
    bool item_is_menu_;
    int icon_width_ = 0;
    int icon_height_ = 0;
    std::vector<std::uint8_t> icon_argb_;
    std::vector<std::unique_ptr<Entry>> items_;  // the menu's signal handlers point at these

    GObjectPtr<GDBusConnection> connection_;
    ExportedObject item_object_;
    GObjectPtr<DbusmenuServer> menu_server_;
    std::string bus_name_;
    bool owns_name_ = false;
    // Shared by every asynchronous call whose callback uses this item, and cancelled first thing
    // in the destructor.
    GObjectPtr<GCancellable> cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    SignalSubscription host_signals_;
    NameWatch watch_;
    std::string asked_;            // unique name of the watcher last asked to take the item
    std::string registered_with_;  // unique name of the watcher that accepted the item
    // What the watcher says about its host; shown() considers it only while registered_with_ is
    // non-empty.
    bool host_registered_ = false;
};

}  // namespace

Result<std::unique_ptr<BackendTray>> create_status_notifier_item(GtkBackend& backend,
                                                                 const TrayIconBuilder::Spec& spec,
                                                                 std::function<void()> changed) {
    auto item = std::make_unique<StatusNotifierItem>(backend, spec, std::move(changed));
    // A start failure destroys item on return, and its destructor undoes whatever start had
    // already done.
    if (auto started = item->start(); !started)
        return std::unexpected(started.error());
    return item;
}

}  // namespace shell::gtk
