#pragma once

// Uniqueness on the D-Bus session bus: the running instance owns the application identifier as
// a bus name (requested with do-not-queue, so there is never a queue of would-be owners) and
// exports one method under it. A second start finds the name taken and hands over its arguments,
// working directory and activation token with that method, waiting at most a second whatever
// the running instance does, then ends with status 0.
//
// Only GLib and GIO are used here: the launcher runs this before the rest of the program (the
// toolkit, the web engine) is loaded, and the backend runs it again in the first instance, where
// the name is then already its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gobject.hpp"
#include "shell/error.hpp"

#include <gio/gio.h>

namespace shell::gtk {

struct Handover {
    std::vector<std::string> args;  // program path first; bytes as the second start got them
    std::string working_directory;
    std::string activation_token;  // DESKTOP_STARTUP_ID (X11) or XDG_ACTIVATION_TOKEN (Wayland)
};

// Limits on what a hand-over may carry; a larger argument list is reduced to the program path.
inline constexpr std::size_t max_handover_args = 256;
inline constexpr std::size_t max_handover_bytes = 1024 * 1024;
// How long a second start waits for the running instance, all attempts together.
inline constexpr std::chrono::milliseconds handover_time_limit{1000};

enum class InstanceRole { first, second };

// The session bus shared by everything in the process (GIO keeps one connection per process, so
// a name owned by the launcher stays owned when the backend asks again). An error means the
// session has no bus to speak of.
Result<GObjectPtr<GDBusConnection>> session_bus();

// Asks the bus for the name without queueing: `first` when this process owns it (now or
// already), `second` when another process does.
Result<InstanceRole> claim_instance_name(GDBusConnection* connection,
                                         const std::string& identifier);

// Sends the hand-over to the owner of the name. Retries while the owner is still starting (its
// method is not exported yet) and gives up once handover_time_limit has passed.
Result<void> hand_over(GDBusConnection* connection, const std::string& identifier,
                       const std::vector<std::string>& args, const std::string& activation_token);

// A second start's last step: the hand-over, a line on stderr if it was not delivered, status 0.
[[noreturn]] void hand_over_and_exit(GDBusConnection* connection, const std::string& identifier,
                                     const std::vector<std::string>& args,
                                     const std::string& activation_token);

class SingleInstance {
  public:
    using Receiver = std::function<void(Handover)>;

    // In the first instance: returns the registration, which receives hand-overs on the main
    // thread for as long as it lives. In a second start: hands over and ends the process. Without
    // a session bus there is nothing to be unique on: the registration is inactive, and a line on
    // stderr says so.
    static Result<std::unique_ptr<SingleInstance>> start(const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         const std::string& activation_token,
                                                         Receiver receiver);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance() = default;
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, GDBusMethodInvocation*, gpointer);

    GObjectPtr<GDBusConnection> connection_;
    guint registration_id_ = 0;
    Receiver receiver_;
};

// The activation token this process was started with ("" if none), taken out of the environment:
// it lets this start, and only this start, take the focus, so no process spawned later may
// inherit it. XDG_ACTIVATION_TOKEN (Wayland) wins over DESKTOP_STARTUP_ID (X11, and what GLib
// passes on Wayland as well); a token that is not UTF-8 is dropped.
std::string take_activation_token_from_environment();

// The function, exported by the program module, through which the launcher passes the first
// start's token to the backend (the environment no longer holds it): void(const char* token).
inline constexpr const char* start_token_receiver = "shell_gtk_receive_start_token";

}  // namespace shell::gtk
