// Windows: handles whose operations run on the main thread, and the window builder.

#include <cstdio>
#include <cstdlib>

#include "internal.hpp"

namespace shell {

namespace {

// The one message used whenever a handle's window or app is gone.
std::string gone(std::string_view label) {
    return "window `" + std::string(label) + "` no longer exists";
}

// Aborts when the app is destroyed, because the callers return an App or a core and have no way to
// report a failure.
std::shared_ptr<detail::AppCore> lock_app(const std::weak_ptr<detail::AppCore>& app) {
    auto core = app.lock();
    if (!core) {
        std::fputs("shell: a window or tray handle outlived its application\n", stderr);
        std::abort();
    }
    return core;
}

// Runs `operation` on the native window of `label` on the main thread.
template <class T>
Result<T> with_native(const std::shared_ptr<detail::WindowCore>& window,
                      std::function<Result<T>(BackendWindow&)> operation) {
    // The app is locked on the calling thread; then, on the main thread, the native window is
    // looked up by label again, since it may have closed in the meantime.
    auto app = window->app.lock();
    if (!app)
        return fail(gone(window->label));
    return app->on_main<T>(
        [app, label = window->label, operation = std::move(operation)]() -> Result<T> {
            BackendWindow* native = app->native_window(label);
            if (!native)
                return fail(gone(label));
            return operation(*native);
        });
}

}  // namespace

Window::Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

const std::string& Window::label() const {
    return core_->label;
}

App Window::app() const {
    return App(lock_app(core_->app));
}

// page.shown is read under windows_mutex, as register_window also writes it under that lock. The
// string is copied out so that parsing happens after the lock is released.
Result<url::Url> Window::url() const {
    auto app = core_->app.lock();
    if (!app)
        return fail(gone(core_->label));
    return app->on_main<url::Url>([app, label = core_->label]() -> Result<url::Url> {
        std::string shown;
        {
            std::lock_guard lock(app->windows_mutex);
            auto found = app->windows.find(label);
            if (found == app->windows.end())
                return fail(gone(label));
            shown = found->second.page.shown;
        }
        auto parsed = url::parse(shown);
        if (!parsed)
            return fail(parsed.error().message());
        return std::move(*parsed);
    });
}

Result<void> Window::navigate(const url::Url& target) const {
    // The address is copied into a string, so the task keeps no reference to target.
    return with_native<void>(core_, [href = std::string(target.href())](BackendWindow& native) {
        return native.navigate(href);
    });
}

Result<void> Window::unminimize() const {
    return with_native<void>(core_, [](BackendWindow& native) { return native.unminimize(); });
}

Result<void> Window::show() const {
    return with_native<void>(core_, [](BackendWindow& native) { return native.show(); });
}

Result<void> Window::set_focus() const {
    return with_native<void>(core_, [](BackendWindow& native) { return native.set_focus(); });
}

Result<void> Window::hide() const {
    return with_native<void>(core_, [](BackendWindow& native) { return native.hide(); });
}

// Takes effect only for close_requested events that carry a flag; for any other event it does
// nothing.
void WindowEvent::prevent_close() const {
    if (kind_ == Kind::close_requested && close_prevented_ != nullptr)
        *close_prevented_ = true;
}

// ---------------------------------------------------------------------------------------------
// WindowBuilder

WindowBuilder::WindowBuilder(std::shared_ptr<detail::AppCore> app, WindowConfig config)
    : app_(std::move(app)), config_(std::move(config)) {}

// Written as !(x > 0) so that, for floating-point sizes, NaN is refused along with zero and
// negative values.
Result<WindowBuilder> WindowBuilder::from_config(const App& app, const WindowConfig& config) {
    if (config.label.empty())
        return fail("a window needs a label");
    if (!(config.width > 0) || !(config.height > 0)) {
        return fail("window `" + config.label + "` has no valid size");
    }
    return WindowBuilder(app.core(), config);
}

// Like the setters below, this only stores the value; build reads them all.
WindowBuilder& WindowBuilder::initialization_script(std::string script) {
    initialization_script_ = std::move(script);
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) {
    new_window_handler_ = std::move(handler);
    return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationPolicy policy) {
    navigation_policy_ = policy;
    return *this;
}

WindowBuilder& WindowBuilder::on_frame_load(NavigationPolicy policy) {
    frame_load_policy_ = policy;
    return *this;
}

WindowBuilder& WindowBuilder::on_browser_handover(BrowserHandoverHandler handler) {
    browser_handover_handler_ = std::move(handler);
    return *this;
}

WindowBuilder& WindowBuilder::browser_address(
    std::function<url::Url(const url::Url& target)> rule) {
    browser_address_ = std::move(rule);
    return *this;
}

WindowBuilder& WindowBuilder::page_recovery(PageRecovery recovery) {
    page_recovery_ = std::move(recovery);
    return *this;
}

WindowBuilder& WindowBuilder::permission_requests_from(std::string https_host) {
    permission_host_ = std::move(https_host);
    return *this;
}

WindowBuilder& WindowBuilder::warm_connection_to(std::string https_host) {
    warm_host_ = std::move(https_host);
    return *this;
}

namespace {

// The site root of a host given by name alone; anything that would change the address's meaning
// (a port, a path, user data, a different host once parsed) is refused.
Result<std::string> warm_up_address(const std::string& host) {
    // No host means no warm-up, which is given as an empty address and not as an error.
    if (host.empty())
        return std::string();
    auto parsed = url::parse("https://" + host + "/");
    if (!parsed || parsed->hostname() != host || parsed->has_port() || parsed->pathname() != "/" ||
        parsed->has_credentials()) {
        return fail("cannot warm the connection to `" + host + "`: not a host name");
    }
    return std::string(parsed->href());
}

}  // namespace

// The warm-up host is checked and the spec assembled on the calling thread. Only the registration
// runs on the main thread, with the handlers moved into that task.
Result<Window> WindowBuilder::build() {
    auto warm_up = warm_up_address(warm_host_);
    if (!warm_up)
        return std::unexpected(warm_up.error());
    const auto endpoints = app_->backend->endpoints();
    WindowSpec spec;
    spec.config = config_;
    spec.start_address = detail::start_address(config_, endpoints.local_origin);
    spec.initialization_script = initialization_script_;
    // Only the fact that a handler exists goes into the spec; the handler itself goes to the
    // window entry.
    spec.has_new_window_handler = static_cast<bool>(new_window_handler_);
    spec.navigation_policy = navigation_policy_;
    spec.frame_load_policy = frame_load_policy_;
    spec.page_api_script = detail::make_page_api_script(app_->context_, endpoints);
    spec.permission_host = permission_host_;
    spec.warm_up_address = std::move(*warm_up);
    auto app = app_;
    auto handler = new_window_handler_;
    detail::BrowserHandover handover{browser_handover_handler_, browser_address_};
    return app->on_main<Window>([app, spec = std::move(spec), handler = std::move(handler),
                                 handover = std::move(handover),
                                 recovery = page_recovery_]() mutable {
        return app->register_window(std::move(spec), std::move(handler), std::move(handover),
                                    std::move(recovery));
    });
}

namespace detail {

// Refuses a label already in use, records the entry, asks the backend for the native window, and
// removes the entry again if creation fails.
Result<Window> AppCore::register_window(WindowSpec spec, NewWindowHandler new_window_handler,
                                        BrowserHandover browser_handover,
                                        std::optional<PageRecovery> recovery) {
    const std::string label = spec.config.label;
    {
        std::lock_guard lock(windows_mutex);
        if (windows.contains(label))
            return fail("a window with the label `" + label + "` already exists");
    }
    // Registered before the backend creates it, so that the reports of its first load find it.
    auto handle = std::make_shared<WindowCore>(WindowCore{label, weak_from_this()});
    {
        std::lock_guard lock(windows_mutex);
        WindowEntry entry;
        entry.new_window_handler = std::move(new_window_handler);
        entry.browser_handover = std::move(browser_handover);
        entry.handle = handle;
        entry.page.shown = spec.start_address;
        entry.page.home = spec.start_address;
        entry.page.recovery = std::move(recovery);
        windows.emplace(label, std::move(entry));
    }
    // Called outside windows_mutex. The entry is already present for the backend's reports, but
    // native is still empty.
    auto native = backend->create_window(spec);
    // The entry is removed both on an error and on a null window, so the label can be used again.
    if (!native || !*native) {
        std::lock_guard lock(windows_mutex);
        windows.erase(label);
    }
    if (!native)
        return std::unexpected(native.error());
    if (!*native)
        return fail("the backend created no window for `" + label + "`");
    {
        std::lock_guard lock(windows_mutex);
        // The entry is complete only once native is stored here.
        windows.at(label).native = std::move(*native);
    }
    return Window(std::move(handle));
}

}  // namespace detail

}  // namespace shell
