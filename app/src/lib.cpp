#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>

#include "deep_link.hpp"
#include "main_window.hpp"
#include "open_meet.hpp"
#include "service_url.hpp"
#include "sign_in.hpp"
#include "tray.hpp"

namespace zoq {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// One line where the platform reports start-up failures, then an immediate abnormal end: no
// unwinding, no clean-up.
[[noreturn]] void fatal(std::string_view message) {
    shell::fatal(message);
}

struct ContextJob {
    std::optional<shell::Context> context;
    std::string failure;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    try {
        job->context = make_context();
    } catch (const std::exception& error) {
        job->failure = error.what();
    }
    return nullptr;
}

// The context holds the whole packed page; building it gets a thread with a generous stack of its
// own, so the main thread's stack never has to be sized for it.
shell::Context build_context_on_own_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, context_stack_size);
    ContextJob job;
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attributes, build_context, &job);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    }
    pthread_setname_np(thread, "zoq-context");
    pthread_join(thread, nullptr);
    if (!job.context) {
        fatal(job.failure);
    }
    return *std::move(job.context);
}

}  // namespace

void register_app(shell::Builder& builder) {
    builder.single_instance(on_second_instance)
        .deep_link()
        .manage<TrayAvailable>(false)
        .manage<SignInHandovers>()
        .setup(setup_app)
        .on_window_event(handle_close_request)
        .invoke_handler(handle_command);
}

void run() {
    shell::Builder builder;
    register_app(builder);
    shell::Context context = build_context_on_own_thread();
    auto app = builder.build(std::move(context));
    if (!app) {
        fatal("ZOQ Meet ishga tushmadi: " + app.error().message());
    }
    std::exit(app->run());
}

shell::Result<void> setup_app(const shell::App& app) {
    const auto& windows = app.context().windows;
    if (windows.empty()) {
        return shell::fail("the manifest defines no window");
    }
    auto builder = shell::WindowBuilder::from_config(app, windows.front());
    if (!builder) {
        return std::unexpected(builder.error());
    }
    builder->initialization_script(page_startup_script())
        .on_new_window(refuse_new_window)
        .on_navigation(guard_navigation)
        .on_frame_load(guard_frame_load)
        .on_browser_handover(note_browser_handover)
        .browser_address(browser_address_of)
        .page_recovery(main_window_recovery())
        .permission_requests_from(std::string(service_host))
        .warm_connection_to(std::string(service_host));
    if (auto window = builder->build(); !window) {
        return std::unexpected(window.error());
    }

    app.deep_link().on_open_url(
        [app](const std::vector<url::Url>& urls) { on_opened_urls(app, urls); });

    auto start_urls = app.deep_link().get_current();
    if (!start_urls) {
        return std::unexpected(start_urls.error());
    }
    // A start by a link is routed only now, after the main window exists.
    for (const url::Url& link : start_urls->value_or(std::vector<url::Url>{})) {
        route_deep_link(app, link);
    }

    app.state<TrayAvailable>().value.exchange(build_tray(app), std::memory_order_seq_cst);
    return {};
}

void on_second_instance(const shell::App& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
    // The links of the second start were already routed by the deep-link facility.
    show_main_window(app);
}

void on_opened_urls(const shell::App& app, const std::vector<url::Url>& urls) {
    for (const url::Url& link : urls) {
        route_deep_link(app, link);
    }
}

}  // namespace zoq
