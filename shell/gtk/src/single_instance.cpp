#include "single_instance.hpp"

#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace shell::gtk {
namespace {

constexpr const char* interface_name = "uz.zoq.Shell.SecondInstance";
constexpr int handover_timeout_ms = 1000;

constexpr const char* introspection_xml =
    "<node>"
    "  <interface name='uz.zoq.Shell.SecondInstance'>"
    "    <method name='Open'>"
    "      <arg type='aay' name='arguments' direction='in'/>"
    "      <arg type='ay' name='working_directory' direction='in'/>"
    "      <arg type='s' name='activation_token' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// The object path GApplication uses for the identifier: '/' + id with '.' -> '/', '-' -> '_'.
std::string object_path_for(const std::string& identifier) {
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        if (c == '-')
            c = '_';
    }
    return path;
}

GVariant* bytes_variant(std::string_view bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string bytes_of(GVariant* value) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(value, &size, 1);
    return size ? std::string(static_cast<const char*>(data), size) : std::string();
}

bool within_limits(const std::vector<std::string>& args) {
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
    if (!args.empty() && args.front().size() <= max_handover_bytes)
        program.push_back(args.front());
    return program;
}

[[noreturn]] void hand_over_and_exit(GDBusConnection* connection, const std::string& identifier,
                                     const std::vector<std::string>& args) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
    for (const auto& arg : limited(args))
        g_variant_builder_add_value(&list, bytes_variant(arg));

    GCharsPtr cwd(g_get_current_dir());
    std::string token = activation_token_from_environment();
    if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr))
        token.clear();

    GVariant* parameters = g_variant_new("(@aay@ays)", g_variant_builder_end(&list),
                                         bytes_variant(cwd ? cwd.get() : ""), token.c_str());
    GErrorHolder error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, identifier.c_str(), object_path_for(identifier).c_str(), interface_name, "Open",
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, handover_timeout_ms, nullptr,
        error.out()));
    // The hand-over is best effort: a running instance that does not answer in time loses the
    // arguments, and this start ends normally all the same.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace

std::string activation_token_from_environment() {
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token)
        return token;
    if (const char* token = g_getenv("DESKTOP_STARTUP_ID"); token && *token)
        return token;
    return {};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(const std::string& identifier,
                                                              const std::vector<std::string>& args,
                                                              Receiver receiver) {
    if (!g_application_id_is_valid(identifier.c_str())) {
        return fail("invalid application identifier `" + identifier + "`");
    }
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->receiver_ = std::move(receiver);

    GErrorHolder error;
    self->connection_ = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!self->connection_)
        return fail(error.to_error("cannot connect to the session bus").message());

    // Exported before the name is requested, so a second start never finds the name without
    // the method behind it.
    GErrorHolder parse_error;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, parse_error.out());
    if (!node)
        return fail(parse_error.to_error("single-instance interface").message());
    static const GDBusInterfaceVTable vtable = {
        &SingleInstance::on_method_call, nullptr, nullptr, {}};
    self->registration_id_ = g_dbus_connection_register_object(
        self->connection_.get(), object_path_for(identifier).c_str(), node->interfaces[0], &vtable,
        self.get(), nullptr, error.out());
    g_dbus_node_info_unref(node);
    if (self->registration_id_ == 0) {
        return fail(error.to_error("cannot export the single-instance interface").message());
    }

    self->application_ = GObjectPtr<GApplication>::adopt(
        g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    // Other clients may activate the name the standard way; there is nothing to hand over then.
    g_signal_connect(self->application_.get(), "activate",
                     G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
    if (!g_application_register(self->application_.get(), nullptr, error.out())) {
        return fail(error.to_error("cannot register on the session bus").message());
    }
    if (g_application_get_is_remote(self->application_.get())) {
        hand_over_and_exit(self->connection_.get(), identifier, args);
    }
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

    Handover handover;
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr arg(g_variant_get_child_value(list.get(), i));
        handover.args.push_back(bytes_of(arg.get()));
    }
    handover.args = limited(std::move(handover.args));
    handover.working_directory = bytes_of(cwd.get());
    handover.activation_token = g_variant_get_string(token.get(), nullptr);

    // Answered at once: the second start must not wait for whatever the handover triggers.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->receiver_)
        self->receiver_(std::move(handover));
}

}  // namespace shell::gtk
