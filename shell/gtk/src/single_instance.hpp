#pragma once

// Uniqueness on the D-Bus session bus under the application identifier, with a bounded
// hand-over: a second start sends its arguments, working directory and activation token to the
// running instance with one method call that waits at most a second, then ends with status 0.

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

class SingleInstance {
  public:
    using Receiver = std::function<void(Handover)>;

    // In the first instance: returns the registration, which receives hand-overs on the main
    // thread for as long as it lives. In a second start: hands over and ends the process.
    static Result<std::unique_ptr<SingleInstance>> start(const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         Receiver receiver);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance() = default;
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, GDBusMethodInvocation*, gpointer);

    GObjectPtr<GApplication> application_;
    GObjectPtr<GDBusConnection> connection_;
    guint registration_id_ = 0;
    Receiver receiver_;
};

// The activation token this process was started with, if any.
std::string activation_token_from_environment();

}  // namespace shell::gtk
