#pragma once

// Builds an application on the fake backend with the packed fixture context.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <shell/backend.hpp>
#include <shell/fake.hpp>
#include <shell/shell.hpp>

namespace fixture {
shell::Context make_context();
}

namespace shell_test {

inline const std::string local = "app://localhost";
inline const std::string service = "https://meet.zoq.uz";

struct Harness {
    std::shared_ptr<shell::fake::Backend> fake = std::make_shared<shell::fake::Backend>();
    std::optional<shell::App> app;

    shell::Builder builder() { return shell::Builder(fake); }

    void build(shell::Builder builder, shell::Context context = fixture::make_context()) {
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built.has_value()) << built.error().message();
        app.emplace(std::move(*built));
    }

    // Creates a window from the fixture's definition with that label.
    shell::Window open_window(const std::string& label) {
        for (const auto& config : app->context().windows) {
            if (config.label != label)
                continue;
            auto builder = shell::WindowBuilder::from_config(*app, config);
            EXPECT_TRUE(builder.has_value());
            auto window = builder->build();
            EXPECT_TRUE(window.has_value()) << window.error().message();
            return *window;
        }
        ADD_FAILURE() << "no window definition " << label;
        std::abort();
    }

    // Ends the application the way the platform does, which releases every handler.
    ~Harness() {
        if (!app)
            return;
        app->exit(0);
        app->run();
    }
};

}  // namespace shell_test
