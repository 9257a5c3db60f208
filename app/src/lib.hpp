#pragma once

// Start-up and wiring: what is registered with the shell, in which order, and what happens when
// the event loop starts, on a second start and when links are opened.

#include <atomic>
#include <string>
#include <vector>

#include <shell/shell.hpp>
#include <url/url.hpp>

namespace zoq {

// Whether the tray icon exists; written once during setup, read by the close policy.
struct TrayAvailable {
    explicit TrayAvailable(bool initial) : value(initial) {}
    std::atomic<bool> value;
};

// The application context compiled in from the manifest and the launcher page (generated).
shell::Context make_context();

// The registrations, in order.
void register_app(shell::Builder& builder);

// The process's only work: builds and runs the application; never returns.
[[noreturn]] void run();

shell::Result<void> setup_app(const shell::App& app);
void on_second_instance(const shell::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);
void on_opened_urls(const shell::App& app, const std::vector<url::Url>& urls);

}  // namespace zoq
