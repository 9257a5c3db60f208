#pragma once

// The application's own wiring on the fake backend: the real registrations, the real compiled-in
// context, and a fake platform the test drives.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <shell/fake.hpp>
#include <shell/shell.hpp>

#include "build_config.hpp"
#include "lib.hpp"

namespace zoq::testing {

inline const std::string service = "https://" + std::string(service_host);
inline const std::string launcher = "app://localhost/index.html";
inline const std::string local_origin = "app://localhost";

inline std::string meeting(std::string_view code) {
    return service + "/meeting/" + std::string(code) + "?client=desktop&join=1";
}

inline shell::Image small_icon() {
    return shell::Image{1, 1, {0, 0, 0, 255}};
}

class AppTest : public ::testing::Test {
  protected:
    std::shared_ptr<shell::fake::Backend> fake = std::make_shared<shell::fake::Backend>();
    std::optional<shell::App> app;

    // Builds and starts the application as run() does, minus the process-level parts.
    void start(std::vector<std::string> args = {"zoq-meet"}, bool with_icon = true) {
        fake->set_process_arguments(std::move(args));
        fake->set_default_window_icon(with_icon ? std::optional(small_icon()) : std::nullopt);
        shell::Builder builder(fake);
        register_app(builder);
        auto built = builder.build(make_context());
        ASSERT_TRUE(built.has_value()) << built.error().message();
        app.emplace(*built);
        auto started = fake->start();
        ASSERT_TRUE(started.has_value()) << started.error().message();
    }

    // The main window now shows `href` (as if the page had navigated there).
    void showing(const std::string& href) { fake->set_current_url("main", href); }

    // What the app asked of the platform; "load" lines are the fake engine's own doing.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        for (auto& line : fake->log()) {
            if (!line.starts_with("load ")) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::vector<std::string> log_after_clear(const std::function<void()>& action) {
        fake->clear_log();
        action();
        fake->pump();
        return requests();
    }

    void TearDown() override {
        if (app) {
            app->exit(0);
            app->run();
        }
    }
};

inline const std::vector<std::string> shown = {"unminimize main", "show main", "focus main"};

inline std::vector<std::string> then(std::vector<std::string> first,
                                     const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

}  // namespace zoq::testing
