/*
 * Makes one process the owner of an application identifier on the session bus and lets later
 * starts pass their command line to it. SingleInstance::start exports the Open method under the
 * identifier's object path, then requests the name. The owner keeps the registration and gets each
 * hand-over through its receiver, while a second start calls hand_over_and_exit and never returns.
 * hand_over packs the arguments, current directory, token and a deadline on the monotonic clock,
 * and retries Open while the owner holds the name but has not exported the method yet. Both ends
 * cut argument lists to the same limits with limited.
 */
#include "single_instance.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace shell::gtk {
namespace {

constexpr const char* interface_name = "uz.zoq.Shell.SecondInstance";

// The bus daemon's RequestName flag and answers (D-Bus specification).
constexpr guint32 name_flag_do_not_queue = 4;
// Only these three answers are looked at; any other answer ends claim_instance_name with an error.
constexpr guint32 name_reply_primary_owner = 1;
constexpr guint32 name_reply_exists = 3;
constexpr guint32 name_reply_already_owner = 4;

// Pause between attempts while the running instance is still starting.
constexpr gint64 retry_pause_us = 20'000;

// `give_up_at` is the second start's deadline on the system's monotonic clock: a hand-over that
// reaches a running instance later than that (it was stopped or busy) is dropped, because the
// second start has already ended and reported it lost.
constexpr const char* introspection_xml =
    "<node>"
    "  <interface name='uz.zoq.Shell.SecondInstance'>"
    "    <method name='Open'>"
    "      <arg type='aay' name='arguments' direction='in'/>"
    "      <arg type='ay' name='working_directory' direction='in'/>"
    "      <arg type='s' name='activation_token' direction='in'/>"
    "      <arg type='x' name='give_up_at' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// The object path GApplication would use for the identifier: '/' + id, '.' -> '/', '-' -> '_'.
std::string object_path_for(const std::string& identifier) {
    // For example "a.b-c" becomes "/a/b_c"; in start the identifier has already passed
    // g_application_id_is_valid.
    std::string path = "/" + identifier;
    std::ranges::replace(path, '.', '/');
    std::ranges::replace(path, '-', '_');
    return path;
}

// Builds a floating 'ay' with byte-sized elements, consumed by the builder or g_variant_new it is
// passed to.
GVariant* bytes_variant(std::string_view bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string bytes_of(GVariant* value) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(value, &size, 1);
    // With no bytes the data pointer may be null, so an empty string is built instead of reading
    // from it.
    return size ? std::string(static_cast<const char*>(data), size) : std::string();
}

bool within_limits(const std::vector<std::string>& args) {
    // Both limits must hold: at most 256 arguments and at most 1 MiB of argument bytes in total,
    // terminators not counted.
    if (args.size() > max_handover_args)
        return false;
    std::size_t total = 0;
    for (const auto& arg : args)
        total += arg.size();
    return total <= max_handover_bytes;
}

std::vector<std::string> limited(std::vector<std::string> args) {
    if (within_limits(args))
        return args;
    // Too much to hand over: the running instance is still brought up, without the arguments.
    std::vector<std::string> program;
    // For example 300 arguments hand over only the program path; if that path alone exceeds the
    // byte limit, the list is empty.
    if (!args.empty() && args.front().size() <= max_handover_bytes)
        program.push_back(args.front());
    return program;
}

// The owner holds the name but has not exported its method yet: it is still starting.
bool owner_not_ready(const GErrorHolder& error) {
    // Any other error, a timeout included, ends the hand-over without a retry.
    return error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

GVariantPtr handover_parameters(const std::vector<std::string>& args, const std::string& token,
                                gint64 give_up_at) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
    for (const auto& arg : limited(args))
        g_variant_builder_add_value(&list, bytes_variant(arg));

    GCharsPtr cwd(g_get_current_dir());
    // The floating values from the builder and bytes_variant are taken by g_variant_new, and
    // ref_sink makes the tuple owned, so the same parameters can be sent on every retry. A missing
    // current directory is sent as empty bytes.
    return GVariantPtr(g_variant_ref_sink(g_variant_new("(@aay@aysx)", g_variant_builder_end(&list),
                                                        bytes_variant(cwd ? cwd.get() : ""),
                                                        token.c_str(), give_up_at)));
}

}  // namespace

std::string take_activation_token_from_environment() {
    std::string token;
    // Both variables are removed whichever one is used; the first non-empty one in this order
    // wins.
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = g_getenv(variable);
        if (token.empty() && value && *value)
            token = value;
        g_unsetenv(variable);
    }
    // The token travels as a D-Bus string ('s'), which must be valid UTF-8.
    if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr))
        token.clear();
    return token;
}

Result<GObjectPtr<GDBusConnection>> session_bus() {
    GErrorHolder error;
    auto connection = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection)
        return fail(error.message());
    return connection;
}

Result<InstanceRole> claim_instance_name(GDBusConnection* connection,
                                         const std::string& identifier) {
    GErrorHolder error;
    // This bus call is bounded by the same one-second limit as the hand-over.
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", identifier.c_str(), name_flag_do_not_queue),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(handover_time_limit.count()), nullptr, error.out()));
    if (!reply)
        return fail(error.to_error("cannot own the bus name `" + identifier + "`").message());
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    switch (answer) {
        case name_reply_primary_owner:
        case name_reply_already_owner:
            return InstanceRole::first;
        case name_reply_exists:
            return InstanceRole::second;
        default:
            return fail("cannot own the bus name `" + identifier + "`: the bus answered " +
                        std::to_string(answer));
    }
}

Result<void> hand_over(GDBusConnection* connection, const std::string& identifier,
                       const std::vector<std::string>& args, const std::string& activation_token) {
    // One deadline covers all attempts, and it is also sent to the owner so the owner can drop a
    // late call.
    const gint64 give_up_at =
        g_get_monotonic_time() +
        std::chrono::duration_cast<std::chrono::microseconds>(handover_time_limit).count();
    const GVariantPtr parameters = handover_parameters(args, activation_token, give_up_at);
    const std::string path = object_path_for(identifier);
    for (;;) {
        const gint64 remaining_us = give_up_at - g_get_monotonic_time();
        if (remaining_us <= 0)
            return fail("the running instance did not answer in time");
        GErrorHolder error;
        // The timeout is the time left, rounded up to whole milliseconds: 1500 us left gives 2 ms,
        // so a positive remainder never becomes a zero timeout. NO_AUTO_START keeps the bus from
        // launching a service for the name.
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection, identifier.c_str(), path.c_str(), interface_name, "Open", parameters.get(),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>((remaining_us + 999) / 1000),
            nullptr, error.out()));
        if (reply)
            return {};
        if (!owner_not_ready(error))
            return fail(error.message());
        // Waits 20 ms, or less when the deadline is nearer, then tries again; the check at the top
        // of the loop ends it once time is up.
        g_usleep(static_cast<gulong>(
            std::min(retry_pause_us, std::max<gint64>(give_up_at - g_get_monotonic_time(), 0))));
    }
}

void hand_over_and_exit(GDBusConnection* connection, const std::string& identifier,
                        const std::vector<std::string>& args, const std::string& activation_token) {
    // Best effort: whatever the running instance does, this start ends normally within the bound.
    if (auto delivered = hand_over(connection, identifier, args, activation_token); !delivered) {
        std::fprintf(stderr,
                     "single instance: the hand-over to the running instance was lost: %s\n",
                     delivered.error().message().c_str());
    }
    // _exit skips stdio flushing, atexit handlers and destructors, so pending output is flushed by
    // hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(const std::string& identifier,
                                                              const std::vector<std::string>& args,
                                                              const std::string& activation_token,
                                                              Receiver receiver) {
    if (!g_application_id_is_valid(identifier.c_str())) {
        return fail("invalid application identifier `" + identifier + "`");
    }
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->receiver_ = std::move(receiver);

    auto bus = session_bus();
    if (!bus) {
        // Nothing to be unique on: a launcher that opens is worth more here than one that cannot
        // start. Every start is then a first start of its own.
        std::fprintf(stderr, "single instance: off, no session bus: %s\n",
                     bus.error().message().c_str());
        std::fflush(stderr);
        // Returned without a connection or registration; the destructor then has nothing to
        // unregister, and the receiver is never called.
        return self;
    }
    self->connection_ = std::move(*bus);

    // Exported before the name is requested, so a second start never finds the name without
    // the method behind it (unless the launcher took the name first; second starts wait for it).
    GErrorHolder error;
    GErrorHolder parse_error;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, parse_error.out());
    if (!node)
        return fail(parse_error.to_error("single-instance interface").message());
    // Static so it outlives the registration; only method calls are handled, no properties.
    static const GDBusInterfaceVTable vtable = {
        &SingleInstance::on_method_call, nullptr, nullptr, {}};
    // The registration points at self, which the returned unique_ptr owns; the destructor
    // unregisters it before the object goes.
    self->registration_id_ = g_dbus_connection_register_object(
        self->connection_.get(), object_path_for(identifier).c_str(), node->interfaces[0], &vtable,
        self.get(), nullptr, error.out());
    g_dbus_node_info_unref(node);
    if (self->registration_id_ == 0) {
        return fail(error.to_error("cannot export the single-instance interface").message());
    }

    auto role = claim_instance_name(self->connection_.get(), identifier);
    if (!role)
        return std::unexpected(role.error());
    // hand_over_and_exit does not return, so only the first instance reaches the return below.
    if (*role == InstanceRole::second)
        hand_over_and_exit(self->connection_.get(), identifier, args, activation_token);
    return self;
}

SingleInstance::~SingleInstance() {
    if (registration_id_ && connection_) {
        g_dbus_connection_unregister_object(connection_.get(), registration_id_);
    }
}

void SingleInstance::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    if (g_strcmp0(method, "Open") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method");
        return;
    }
    GVariantPtr list(g_variant_get_child_value(parameters, 0));
    GVariantPtr cwd(g_variant_get_child_value(parameters, 1));
    GVariantPtr token(g_variant_get_child_value(parameters, 2));
    GVariantPtr give_up_at(g_variant_get_child_value(parameters, 3));

    // Answered at once: the second start must not wait for whatever the handover triggers.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Both processes read the same system-wide monotonic clock, so the sender's deadline compares
    // directly.
    if (g_variant_get_int64(give_up_at.get()) < g_get_monotonic_time())
        return;

    Handover handover;
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr arg(g_variant_get_child_value(list.get(), i));
        handover.args.push_back(bytes_of(arg.get()));
    }
    // The limits are applied again here, since the sender is another process.
    handover.args = limited(std::move(handover.args));
    handover.working_directory = bytes_of(cwd.get());
    handover.activation_token = g_variant_get_string(token.get(), nullptr);

    // receiver_ may be empty, in which case hand-overs are answered and dropped.
    if (self->receiver_)
        self->receiver_(std::move(handover));
}

}  // namespace shell::gtk
