#include "status_notifier.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application.hpp"
#include "gobject.hpp"

namespace shell::gtk {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* menu_path = "/MenuBar";

// The bus daemon answers at once; a watcher that takes longer than this is not usable.
constexpr int bus_timeout_ms = 500;
constexpr int register_timeout_ms = 1000;

constexpr std::uint32_t menu_revision = 1;  // the menu never changes once built
constexpr int menu_root_id = 0;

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
    "  <interface name='com.canonical.dbusmenu'>"
    "    <property name='Version' type='u' access='read'/>"
    "    <property name='TextDirection' type='s' access='read'/>"
    "    <property name='Status' type='s' access='read'/>"
    "    <property name='IconThemePath' type='as' access='read'/>"
    "    <method name='GetLayout'>"
    "      <arg name='parentId' type='i' direction='in'/>"
    "      <arg name='recursionDepth' type='i' direction='in'/>"
    "      <arg name='propertyNames' type='as' direction='in'/>"
    "      <arg name='revision' type='u' direction='out'/>"
    "      <arg name='layout' type='(ia{sv}av)' direction='out'/>"
    "    </method>"
    "    <method name='GetGroupProperties'>"
    "      <arg name='ids' type='ai' direction='in'/>"
    "      <arg name='propertyNames' type='as' direction='in'/>"
    "      <arg name='properties' type='a(ia{sv})' direction='out'/>"
    "    </method>"
    "    <method name='GetProperty'>"
    "      <arg name='id' type='i' direction='in'/>"
    "      <arg name='name' type='s' direction='in'/>"
    "      <arg name='value' type='v' direction='out'/>"
    "    </method>"
    "    <method name='Event'>"
    "      <arg name='id' type='i' direction='in'/>"
    "      <arg name='eventId' type='s' direction='in'/>"
    "      <arg name='data' type='v' direction='in'/>"
    "      <arg name='timestamp' type='u' direction='in'/>"
    "    </method>"
    "    <method name='EventGroup'>"
    "      <arg name='events' type='a(isvu)' direction='in'/>"
    "      <arg name='idErrors' type='ai' direction='out'/>"
    "    </method>"
    "    <method name='AboutToShow'>"
    "      <arg name='id' type='i' direction='in'/>"
    "      <arg name='needUpdate' type='b' direction='out'/>"
    "    </method>"
    "    <method name='AboutToShowGroup'>"
    "      <arg name='ids' type='ai' direction='in'/>"
    "      <arg name='updatesNeeded' type='ai' direction='out'/>"
    "      <arg name='idErrors' type='ai' direction='out'/>"
    "    </method>"
    "    <signal name='ItemsPropertiesUpdated'>"
    "      <arg name='updatedProps' type='a(ia{sv})'/>"
    "      <arg name='removedProps' type='a(ias)'/>"
    "    </signal>"
    "    <signal name='LayoutUpdated'>"
    "      <arg name='revision' type='u'/><arg name='parent' type='i'/>"
    "    </signal>"
    "    <signal name='ItemActivationRequested'>"
    "      <arg name='id' type='i'/><arg name='timestamp' type='u'/>"
    "    </signal>"
    "  </interface>"
    "</node>";

using NodeInfoPtr = GPtr<GDBusNodeInfo, g_dbus_node_info_unref>;

// One object exported on a connection, unexported when dropped.
class ExportedObject {
  public:
    ExportedObject() = default;
    ExportedObject(GDBusConnection* connection, guint id) : connection_(connection), id_(id) {}
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;
    ~ExportedObject() {
        if (id_)
            g_dbus_connection_unregister_object(connection_, id_);
    }
    ExportedObject& operator=(ExportedObject&& other) noexcept {
        std::swap(connection_, other.connection_);
        std::swap(id_, other.id_);
        return *this;
    }

  private:
    GDBusConnection* connection_ = nullptr;
    guint id_ = 0;
};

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
    NameWatch& operator=(NameWatch&& other) noexcept {
        std::swap(id_, other.id_);
        return *this;
    }

  private:
    guint id_ = 0;
};

// The tray protocol's pixmaps are ARGB32 in network byte order; the shell's images are RGBA.
std::vector<std::uint8_t> argb_of(const Image& image) {
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    return argb;
}

// dbusmenu labels mark the access key with '_'; a literal one is written twice.
std::string menu_label(std::string_view text) {
    std::string label;
    for (char c : text) {
        if (c == '_')
            label += '_';
        label += c;
    }
    return label;
}

bool wanted(GVariant* names, const char* property) {
    const gsize count = g_variant_n_children(names);
    if (count == 0)
        return true;
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr name(g_variant_get_child_value(names, i));
        if (g_strcmp0(g_variant_get_string(name.get(), nullptr), property) == 0)
            return true;
    }
    return false;
}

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
    StatusNotifierItem(GtkBackend& backend, const TrayIconBuilder::Spec& spec)
        : backend_(backend),
          id_(spec.id),
          title_(spec.tooltip.value_or(spec.id)),
          tooltip_(spec.tooltip.value_or("")),
          item_is_menu_(spec.show_menu_on_left_click && spec.menu.has_value()) {
        if (spec.icon) {
            icon_width_ = spec.icon->width;
            icon_height_ = spec.icon->height;
            icon_argb_ = argb_of(*spec.icon);
        }
        if (spec.menu) {
            for (const MenuItem& item : spec.menu->items())
                items_.push_back({item.id(), item.text(), item.enabled()});
        }
    }

    ~StatusNotifierItem() override {
        watch_ = NameWatch();
        item_object_ = ExportedObject();
        menu_object_ = ExportedObject();
        if (owns_name_) {
            g_dbus_connection_call(
                connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", bus_name_.c_str()),
                nullptr, G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, nullptr, nullptr);
        }
    }
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    Result<void> start() {
        GErrorHolder error;
        connection_ = GObjectPtr<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!connection_)
            return fail(error.to_error("cannot connect to the session bus").message());
        if (auto present = watcher_present(); !present)
            return std::unexpected(present.error());
        if (auto exported = export_objects(); !exported)
            return exported;
        take_bus_name();
        if (auto registered = register_with_watcher(); !registered)
            return registered;
        // A watcher that restarts forgets its items: register again whenever it comes back.
        watch_ = NameWatch(g_bus_watch_name_on_connection(
            connection_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, &on_watcher_appeared,
            &on_watcher_vanished, this, nullptr));
        return {};
    }

  private:
    struct Entry {
        std::string id;
        std::string text;
        bool enabled;
    };

    Result<void> watcher_present() {
        GErrorHolder error;
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", watcher_name),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, error.out()));
        if (!reply)
            return fail(error.to_error("cannot look for a StatusNotifierWatcher").message());
        gboolean has_owner = FALSE;
        g_variant_get(reply.get(), "(b)", &has_owner);
        if (!has_owner)
            return fail("no StatusNotifierWatcher on the session bus");
        return {};
    }

    Result<void> export_objects() {
        GErrorHolder error;
        NodeInfoPtr node(g_dbus_node_info_new_for_xml(introspection_xml, error.out()));
        if (!node)
            return fail(error.to_error("StatusNotifierItem interfaces").message());
        static const GDBusInterfaceVTable item_vtable = {
            &on_item_method, &on_item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {
            &on_menu_method, &on_menu_property, nullptr, {}};
        const guint item_id = g_dbus_connection_register_object(
            connection_.get(), item_path,
            g_dbus_node_info_lookup_interface(node.get(), item_interface), &item_vtable, this,
            nullptr, error.out());
        if (item_id == 0)
            return fail(error.to_error("cannot export the StatusNotifierItem").message());
        item_object_ = ExportedObject(connection_.get(), item_id);
        const guint menu_id = g_dbus_connection_register_object(
            connection_.get(), menu_path,
            g_dbus_node_info_lookup_interface(node.get(), menu_interface), &menu_vtable, this,
            nullptr, error.out());
        if (menu_id == 0)
            return fail(error.to_error("cannot export the tray menu").message());
        menu_object_ = ExportedObject(connection_.get(), menu_id);
        return {};
    }

    // The conventional well-known name; the connection's unique name serves when it is taken.
    void take_bus_name() {
        const std::string wanted_name =
            "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        constexpr guint32 do_not_queue = 4;
        constexpr guint32 primary_owner = 1;
        GErrorHolder error;
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", wanted_name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr, error.out()));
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
        PendingCall pending;
        g_dbus_connection_call(connection_.get(), watcher_name, watcher_path, watcher_name,
                               "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, register_timeout_ms, nullptr,
                               &on_call_finished, &pending);
        // The call's own time-out bounds this loop.
        while (!pending.done)
            g_main_context_iteration(nullptr, TRUE);
        if (!pending.reply)
            return fail(
                pending.error.to_error("the StatusNotifierWatcher refused the item").message());
        return {};
    }

    static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                                    gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        if (!std::exchange(self->watcher_lost_, false))
            return;  // the watcher this item registered with
        g_dbus_connection_call(
            connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
            g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            register_timeout_ms, nullptr, nullptr, nullptr);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        static_cast<StatusNotifierItem*>(data)->watcher_lost_ = true;
    }

    void report_click(MouseButton button) {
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
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (!icon_argb_.empty()) {
            g_variant_builder_add(&list, "(ii@ay)", icon_width_, icon_height_,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_argb_.data(),
                                                            icon_argb_.size(), 1));
        }
        return g_variant_builder_end(&list);
    }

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
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
            name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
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
                               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        const std::string_view name = method;
        // Answered first: the host must not wait for whatever the click leads to.
        g_dbus_method_invocation_return_value(invocation, nullptr);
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
            g_warning("tray icon event: %s", e.what());
        }
    }

    // -- com.canonical.dbusmenu --------------------------------------------------------------
    // The root is 0; the shell's menu items follow as 1, 2, ... in their order.

    bool is_item(gint32 id) const {
        return id > menu_root_id && static_cast<std::size_t>(id) <= items_.size();
    }
    bool is_node(gint32 id) const { return id == menu_root_id || is_item(id); }

    GVariant* node_properties(gint32 id, GVariant* names) const {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        if (id == menu_root_id) {
            if (wanted(names, "children-display"))
                g_variant_builder_add(&properties, "{sv}", "children-display",
                                      g_variant_new_string("submenu"));
        } else {
            const Entry& entry = items_[static_cast<std::size_t>(id) - 1];
            if (wanted(names, "type"))
                g_variant_builder_add(&properties, "{sv}", "type",
                                      g_variant_new_string("standard"));
            if (wanted(names, "label"))
                g_variant_builder_add(&properties, "{sv}", "label",
                                      g_variant_new_string(menu_label(entry.text).c_str()));
            if (wanted(names, "enabled"))
                g_variant_builder_add(&properties, "{sv}", "enabled",
                                      g_variant_new_boolean(entry.enabled));
            if (wanted(names, "visible"))
                g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&properties);
    }

    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == menu_root_id && depth != 0) {
            for (std::size_t i = 0; i < items_.size(); ++i) {
                g_variant_builder_add(&children, "v",
                                      layout(static_cast<gint32>(i + 1), depth - 1, names));
            }
        }
        return g_variant_new("(i@a{sv}@av)", id, node_properties(id, names),
                             g_variant_builder_end(&children));
    }

    // A "clicked" event on an enabled item; false for an unknown id.
    bool menu_event(gint32 id, const char* event_id) {
        if (!is_node(id))
            return false;
        if (g_strcmp0(event_id, "clicked") == 0 && is_item(id)) {
            const Entry& entry = items_[static_cast<std::size_t>(id) - 1];
            if (entry.enabled)
                backend_.host().tray_menu_event(id_, entry.id);
        }
        return true;
    }

    GVariant* ids_array(const std::vector<gint32>& ids) const {
        return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(),
                                         sizeof(gint32));
    }

    void menu_method(std::string_view method, GVariant* parameters,
                     GDBusMethodInvocation* invocation) {
        if (method == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = 0;
            GVariant* raw_names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &raw_names);
            GVariantPtr names(raw_names);
            if (!is_node(parent)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                      G_DBUS_ERROR_INVALID_ARGS, "unknown item");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", menu_revision, layout(parent, depth, names.get())));
        } else if (method == "GetGroupProperties") {
            GVariantPtr ids(g_variant_get_child_value(parameters, 0));
            GVariantPtr names(g_variant_get_child_value(parameters, 1));
            std::vector<gint32> wanted_ids;
            gsize count = 0;
            const auto* raw = static_cast<const gint32*>(
                g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
            wanted_ids.assign(raw, raw + count);
            if (wanted_ids.empty()) {
                for (gint32 id = menu_root_id; is_node(id); ++id)
                    wanted_ids.push_back(id);
            }
            GVariantBuilder result;
            g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
            for (gint32 id : wanted_ids) {
                if (is_node(id))
                    g_variant_builder_add(&result, "(i@a{sv})", id,
                                          node_properties(id, names.get()));
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
        } else if (method == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &name);
            GVariantPtr value;
            if (is_node(id)) {
                GVariantPtr names(g_variant_ref_sink(g_variant_new_strv(&name, 1)));
                GVariantPtr properties(g_variant_ref_sink(node_properties(id, names.get())));
                value = GVariantPtr(g_variant_lookup_value(properties.get(), name, nullptr));
            }
            if (!value) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                      G_DBUS_ERROR_INVALID_ARGS,
                                                      "unknown item or property");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@v)", g_variant_new_variant(value.get())));
        } else if (method == "Event") {
            gint32 id = 0;
            const gchar* event_id = nullptr;
            g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
            if (!is_node(id)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                      G_DBUS_ERROR_INVALID_ARGS, "unknown item");
                return;
            }
            // Answered before the event runs: the event may end the application.
            const std::string event(event_id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            menu_event(id, event.c_str());
        } else if (method == "EventGroup") {
            GVariantPtr events(g_variant_get_child_value(parameters, 0));
            std::vector<gint32> unknown;
            std::vector<std::pair<gint32, std::string>> accepted;
            const gsize count = g_variant_n_children(events.get());
            for (gsize i = 0; i < count; ++i) {
                gint32 id = 0;
                const gchar* event_id = nullptr;
                g_variant_get_child(events.get(), i, "(i&svu)", &id, &event_id, nullptr, nullptr);
                if (is_node(id))
                    accepted.emplace_back(id, event_id);
                else
                    unknown.push_back(id);
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai)", ids_array(unknown)));
            for (const auto& [id, event_id] : accepted)
                menu_event(id, event_id.c_str());
        } else if (method == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!is_node(id)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                      G_DBUS_ERROR_INVALID_ARGS, "unknown item");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (method == "AboutToShowGroup") {
            GVariantPtr ids(g_variant_get_child_value(parameters, 0));
            gsize count = 0;
            const auto* raw = static_cast<const gint32*>(
                g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
            std::vector<gint32> unknown;
            for (gsize i = 0; i < count; ++i) {
                if (!is_node(raw[i]))
                    unknown.push_back(raw[i]);
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", ids_array({}), ids_array(unknown)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
        }
    }

    static void on_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        try {
            static_cast<StatusNotifierItem*>(data)->menu_method(method, parameters, invocation);
        } catch (const std::exception& e) {
            g_warning("tray menu: %s", e.what());
        }
    }

    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError** error, gpointer) {
        const std::string_view property = name;
        if (property == "Version")
            return g_variant_new_uint32(3);
        if (property == "TextDirection")
            return g_variant_new_string("ltr");
        if (property == "Status")
            return g_variant_new_string("normal");
        if (property == "IconThemePath")
            return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property");
        return nullptr;
    }

    GtkBackend& backend_;
    std::string id_;
    std::string title_;
    std::string tooltip_;
    bool item_is_menu_;
    int icon_width_ = 0;
    int icon_height_ = 0;
    std::vector<std::uint8_t> icon_argb_;
    std::vector<Entry> items_;

    GObjectPtr<GDBusConnection> connection_;
    ExportedObject item_object_;
    ExportedObject menu_object_;
    std::string bus_name_;
    bool owns_name_ = false;
    NameWatch watch_;
    bool watcher_lost_ = false;
};

}  // namespace

Result<std::unique_ptr<BackendTray>> create_status_notifier_item(
    GtkBackend& backend, const TrayIconBuilder::Spec& spec) {
    auto item = std::make_unique<StatusNotifierItem>(backend, spec);
    if (auto started = item->start(); !started)
        return std::unexpected(started.error());
    return item;
}

}  // namespace shell::gtk
