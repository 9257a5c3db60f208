// The application: builder, start-up of the facilities, the AppHost side of the backend contract
// (except the bridge and the packed pages, see invoke.cpp and serve.cpp) and the deep-link
// facility.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "internal.hpp"

namespace shell {

namespace detail {

namespace {

// The backend calls in from C callbacks: nothing thrown by an application handler may cross.
template <class F>
void contain(const char* what, F&& body) {
    // Every exception from body is printed to stderr with what and swallowed; the caller carries
    // on, so any result body would have set keeps its default.
    try {
        body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shell: %s failed: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "shell: %s failed\n", what);
    }
}

}  // namespace

std::optional<url::Url> deep_link_from_arguments(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes) {
    if (args.size() != 2)
        return std::nullopt;
    auto parsed = url::parse(args[1]);
    if (!parsed)
        return std::nullopt;
    const auto scheme = parsed->scheme();
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
        return std::nullopt;
    return std::move(*parsed);
}

// The http and https forms of local_http_host count only while local_http_form_served is set.
bool is_local_origin(std::string_view origin) {
    if (origin == local_origin)
        return true;
    return local_http_form_served && (origin == "http://" + std::string(local_http_host) ||
                                      origin == "https://" + std::string(local_http_host));
}

AppCore::AppCore(std::shared_ptr<Backend> backend_in, Context context)
    : context_(std::move(context)), backend(std::move(backend_in)) {}

// The runtime is stopped here too, for a core whose run never reached shutdown.
AppCore::~AppCore() {
    runtime.stop();
}

// Sets stopping first, stops the runtime, then releases windows, trays, listeners, handlers and
// states, so what the application registered is let go before App::run returns.
void AppCore::shutdown() {
    stopping.store(true);
    runtime.stop();
    // Windows are moved out under the lock and destroyed after it is released, so their
    // destructors never run while windows_mutex is held.
    std::map<std::string, WindowEntry, std::less<>> closing;
    {
        std::lock_guard lock(windows_mutex);
        closing.swap(windows);
    }
    closing.clear();
    trays.clear();
    {
        std::lock_guard lock(deep_link_mutex);
        url_listeners.clear();
    }
    second_instance_handler = nullptr;
    setup_handler = nullptr;
    window_event_handler = nullptr;
    invoke_handler = nullptr;
    states.clear();
}

// The setup handler runs with setting_up set, so events arriving meanwhile are queued by
// defer_during_setup; an exception it throws becomes a failure. Queued events are replayed only
// after a successful setup.
Result<void> AppCore::loop_started() {
    loop_was_started = true;
    Result<void> outcome;
    if (setup_handler) {
        setting_up = true;
        try {
            outcome = setup_handler(app());
        } catch (const std::exception& error) {
            outcome = fail(std::string("the setup step threw: ") + error.what());
        }
        setting_up = false;
    }
    // On a failed setup the queued events are never replayed; the failure goes to the caller.
    if (!outcome)
        return outcome;
    // In arrival order; an event may itself add more.
    while (!after_setup.empty()) {
        // Moved out and popped before it runs, so the front is already gone if the event pushes
        // more.
        auto event = std::move(after_setup.front());
        after_setup.pop_front();
        event();
    }
    return outcome;
}

// True when the event was queued because setup is running; callers then answer as if it was
// handled, and the event reruns through the same public method once setup is done.
bool AppCore::defer_during_setup(std::function<void()> event) {
    if (!setting_up)
        return false;
    after_setup.push_back(std::move(event));
    return true;
}

void AppCore::second_instance_unguarded(const std::vector<std::string>& args,
                                        const std::string& cwd) {
    // The deep-link facility sees the arguments first, so that its listeners have run before the
    // single-instance callback.
    if (deep_link_registered) {
        // A link replaces start_urls, so get_current reports the latest second start's link rather
        // than the first start's.
        if (auto link = deep_link_from_arguments(args, context_.deep_link_schemes)) {
            std::vector<url::Url> urls{std::move(*link)};
            {
                std::lock_guard lock(deep_link_mutex);
                start_urls = urls;
            }
            announce_urls(urls);
        }
    }
    // The handler gets the raw arguments whether or not they held a deep link.
    if (single_instance_registered && second_instance_handler) {
        second_instance_handler(app(), args, cwd);
    }
}

void AppCore::urls_opened_unguarded(const std::vector<std::string>& texts) {
    if (!deep_link_registered || texts.empty())
        return;
    std::vector<url::Url> urls;
    for (const auto& text : texts) {
        auto parsed = url::parse(text);
        if (!parsed)
            return;
        const auto& schemes = context_.deep_link_schemes;
        if (std::find(schemes.begin(), schemes.end(), parsed->scheme()) == schemes.end())
            return;
        urls.push_back(std::move(*parsed));
    }
    {
        std::lock_guard lock(deep_link_mutex);
        start_urls = urls;
    }
    announce_urls(urls);
}

void AppCore::announce_urls(const std::vector<url::Url>& urls) {
    std::vector<std::function<void(const std::vector<url::Url>&)>> listeners;
    {
        std::lock_guard lock(deep_link_mutex);
        listeners = url_listeners;  // a listener may register another one
    }
    // Listeners are called outside deep_link_mutex on the copy.
    for (const auto& listener : listeners)
        listener(urls);

    nlohmann::json payload = nlohmann::json::array();
    for (const auto& link : urls)
        payload.push_back(std::string(link.href()));
    emit_to_pages("deep-link://new-url", payload);
}

// Receivers are gathered under windows_mutex and emitted to after it is released, so emit_to_page
// never runs under that lock.
void AppCore::emit_to_pages(const std::string& event, const nlohmann::json& payload) {
    std::vector<BackendWindow*> receivers;
    {
        std::lock_guard lock(windows_mutex);
        for (auto& [label, entry] : windows) {
            // Only a page at the local origin ever got the right to listen; a window that has
            // since moved on to another page receives nothing.
            auto shown = url::parse(entry.page.shown);
            // A window needs a native object, a listen on this very event, and a shown page that
            // parses as a local address; a page whose shown text fails to parse gets nothing.
            if (entry.native && entry.listened_events.contains(event) && shown &&
                is_local_address(*shown))
                receivers.push_back(entry.native.get());
        }
    }
    for (BackendWindow* native : receivers) {
        native->emit_to_page(event, payload);
    }
}

// The handler can set prevented through the event; true keeps the window open. With no handle or
// no handler the close goes ahead.
bool AppCore::close_requested_unguarded(const std::string& window_label) {
    auto handle = window_handle(window_label);
    if (!handle || !window_event_handler)
        return false;
    bool prevented = false;
    window_event_handler(Window(handle),
                         WindowEvent(WindowEvent::Kind::close_requested, &prevented));
    return prevented;
}

// The handler is told while the window is still in windows; its entry is removed only afterwards.
void AppCore::window_destroyed_unguarded(const std::string& window_label) {
    auto handle = window_handle(window_label);
    if (!handle)
        return;
    if (window_event_handler) {
        window_event_handler(Window(handle), WindowEvent(WindowEvent::Kind::destroyed, nullptr));
    }
    std::shared_ptr<BackendWindow> native;
    bool last_window = false;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end())
            return;
        native = std::move(found->second.native);
        windows.erase(found);
        // Read under the same lock as the erase, so it reflects the map right after this window
        // left it.
        last_window = windows.empty();
    }
    // The backend may be reporting from inside one of the window's own calls: release the
    // native object once the main loop is back in control.
    backend->post_to_main([native = std::move(native)]() mutable { native.reset(); });
    // With no window left and nothing keeping it, the application ends.
    if (last_window)
        backend->exit(0);
}

// Reports focused or unfocused; nothing happens without a handle or a handler.
void AppCore::window_focus_changed_unguarded(const std::string& window_label, bool focused) {
    auto handle = window_handle(window_label);
    if (!handle || !window_event_handler)
        return;
    window_event_handler(
        Window(handle),
        WindowEvent(focused ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused, nullptr));
}

// An empty target counts as about:blank. An unparsable target, an unknown window or a window with
// no new-window handler all refuse. The handler sees the features with opener_label set to the
// requesting window, and only allow opens the window.
bool AppCore::new_window_requested_unguarded(const std::string& window_label,
                                             const std::string& target,
                                             const NewWindowFeatures& features) {
    auto parsed = url::parse(target.empty() ? std::string_view("about:blank") : target);
    if (!parsed)
        return false;
    NewWindowHandler handler;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end())
            return false;
        // Copied under the lock and called after it is released.
        handler = found->second.new_window_handler;
    }
    if (!handler)
        return false;
    NewWindowFeatures with_opener = features;
    with_opener.opener_label = window_label;
    return handler(*parsed, with_opener) == NewWindowResponse::allow;
}

// Hands a navigation the window refused to the system browser. It is not handed over from the
// error page or when the rate limit refuses. The window's address hook may rewrite the target, and
// the hand-over handler hears of the address only when the browser took it.
void AppCore::open_refused_navigation_unguarded(const std::string& window_label,
                                                const std::string& target) {
    auto parsed = url::parse(target);
    if (!parsed)
        return;
    BrowserHandover handover;
    std::shared_ptr<WindowCore> handle;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end())
            return;
        // The error page hands nothing to the browser: anyone can open it with any address in
        // its query, so where its retry leads is not the user's choice of a page to sign in on.
        const PageState& page = found->second.page;
        if (is_error_page(page, page.shown))
            return;
        // Copied under the lock so both hooks run without windows_mutex held.
        handover = found->second.browser_handover;
        handle = found->second.handle;
    }
    // On a refused hand-over nothing opens; a delayed report is scheduled only when dropped()
    // returns true.
    if (!handover_limit.admit(HandoverLimit::Clock::now())) {
        if (handover_drops.dropped())
            report_dropped_handovers();
        return;
    }
    const url::Url address = handover.address ? handover.address(*parsed) : *parsed;
    // The navigation stays refused whatever the outcome; only a taken address is reported on.
    if (!backend->open_in_browser(address.href()))
        return;
    if (handover.handler)
        handover.handler(Window(handle), address);
}

// The posted task holds only a weak pointer, so it does nothing once the core is gone. From due(),
// no line ends the check, an empty line schedules another check after DropReport::quiet, and any
// other line is printed.
void AppCore::report_dropped_handovers() {
    backend->post_to_main_after(DropReport::quiet, [weak = weak_from_this()] {
        auto app = weak.lock();
        if (!app)
            return;
        const auto line = app->handover_drops.due();
        if (line && line->empty())
            app->report_dropped_handovers();
        else if (line)
            std::fprintf(stderr, "%s\n", line->c_str());
    });
}

// Only the first tray with this id and a menu handler gets the event; unknown ids are ignored.
void AppCore::tray_menu_event_unguarded(const std::string& tray_id, const std::string& item_id) {
    for (const auto& tray : trays) {
        if (tray.handle->id == tray_id && tray.menu_handler) {
            tray.menu_handler(app(), MenuEvent{item_id});
            return;
        }
    }
}

// Same matching as for menu events: the first tray with this id and an icon handler.
void AppCore::tray_icon_event_unguarded(const std::string& tray_id, const TrayIconEvent& event) {
    for (const auto& tray : trays) {
        if (tray.handle->id == tray_id && tray.icon_handler) {
            tray.icon_handler(TrayIcon(tray.handle), event);
            return;
        }
    }
}

// During setup the call is queued with copies of its arguments and replayed through this same
// method; the lambda holds this, not a shared pointer.
void AppCore::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    if (defer_during_setup([this, args, cwd] { second_instance(args, cwd); }))
        return;
    contain("second_instance", [&] { second_instance_unguarded(args, cwd); });
}

void AppCore::urls_opened(const std::vector<std::string>& texts) {
    if (defer_during_setup([this, texts] { urls_opened(texts); }))
        return;
    contain("urls_opened", [&] { urls_opened_unguarded(texts); });
}

// During setup the answer is true, so the window stays open. The replay asks again and, unless
// prevented then, closes the native window itself if its label still has one.
bool AppCore::close_requested(const std::string& window_label) {
    // Kept open for now; decided once the setup step is done, as if the request came then.
    const bool deferred = defer_during_setup([this, window_label] {
        if (close_requested(window_label))
            return;
        if (BackendWindow* native = native_window(window_label))
            (void)native->close();
    });
    if (deferred)
        return true;
    bool answer = false;
    contain("close_requested", [&] { answer = close_requested_unguarded(window_label); });
    return answer;
}

// Never deferred during setup, so the entry is removed at once.
void AppCore::window_destroyed(const std::string& window_label) {
    contain("window_destroyed", [&] { window_destroyed_unguarded(window_label); });
}

void AppCore::window_focus_changed(const std::string& window_label, bool focused) {
    if (defer_during_setup(
            [this, window_label, focused] { window_focus_changed(window_label, focused); }))
        return;
    contain("window_focus_changed", [&] { window_focus_changed_unguarded(window_label, focused); });
}

// Never deferred; an exception leaves answer false, which refuses the new window.
bool AppCore::new_window_requested(const std::string& window_label, const std::string& target,
                                   const NewWindowFeatures& features) {
    bool answer = false;
    contain("new_window_requested",
            [&] { answer = new_window_requested_unguarded(window_label, target, features); });
    return answer;
}

void AppCore::open_refused_navigation(const std::string& window_label, const std::string& target) {
    contain("open_refused_navigation",
            [&] { open_refused_navigation_unguarded(window_label, target); });
}

void AppCore::tray_menu_event(const std::string& tray_id, const std::string& item_id) {
    if (defer_during_setup([this, tray_id, item_id] { tray_menu_event(tray_id, item_id); }))
        return;
    contain("tray_menu_event", [&] { tray_menu_event_unguarded(tray_id, item_id); });
}

void AppCore::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
    if (defer_during_setup([this, tray_id, event] { tray_icon_event(tray_id, event); }))
        return;
    contain("tray_icon_event", [&] { tray_icon_event_unguarded(tray_id, event); });
}

// Null for an unknown label or an entry whose native object was already moved out.
BackendWindow* AppCore::native_window(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.native.get();
}

std::shared_ptr<WindowCore> AppCore::window_handle(std::string_view label) const {
    std::lock_guard lock(windows_mutex);
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.handle;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// App

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

// Nullopt when no window carries the label.
std::optional<Window> App::get_window(std::string_view label) const {
    auto handle = core_->window_handle(label);
    if (!handle)
        return std::nullopt;
    return Window(std::move(handle));
}

// A type never registered with manage prints its type name and aborts the process instead of
// returning.
std::any& App::state_entry(std::type_index type) const {
    auto found = core_->states.find(type);
    if (found == core_->states.end()) {
        std::fprintf(stderr, "shell: no state of type %s was registered with Builder::manage\n",
                     type.name());
        std::abort();
    }
    return found->second;
}

void App::exit(int code) const {
    core_->backend->exit(code);
}

// Asked on the main loop through on_main; a failed call and a backend without an icon both give
// nullopt.
std::optional<Image> App::default_window_icon() const {
    auto icon =
        core_->on_main<std::optional<Image>>([core = core_]() -> Result<std::optional<Image>> {
            return core->backend->default_window_icon();
        });
    return icon ? std::move(*icon) : std::nullopt;
}

void App::spawn(std::move_only_function<void()> task) const {
    core_->runtime.spawn(std::move(task));
}

DeepLink App::deep_link() const {
    return DeepLink(core_);
}

Result<void> App::open_in_browser(std::string_view address) const {
    return core_->backend->open_in_browser(address);
}

EngineAbilities App::engine_abilities() const {
    return core_->backend->engine_abilities();
}

const Context& App::context() const {
    return core_->context_;
}

// Blocks in the backend loop, then shuts the core down before handing back the loop's exit code.
int App::run() const {
    const int code = core_->backend->run(*core_);
    core_->shutdown();
    return code;
}

// ---------------------------------------------------------------------------------------------
// DeepLink

DeepLink::DeepLink(std::shared_ptr<detail::AppCore> app) : app_(std::move(app)) {}

// Fails when the facility was not registered; otherwise gives a copy of start_urls, or nullopt
// when none arrived.
Result<std::optional<std::vector<url::Url>>> DeepLink::get_current() const {
    if (!app_->deep_link_registered)
        return fail("the deep-link facility is not registered");
    std::lock_guard lock(app_->deep_link_mutex);
    if (app_->start_urls.empty())
        return std::optional<std::vector<url::Url>>();
    return std::optional<std::vector<url::Url>>(app_->start_urls);
}

// A listener added now is called only for later batches; links already in start_urls reach it
// through get_current.
void DeepLink::on_open_url(std::function<void(const std::vector<url::Url>&)> listener) const {
    std::lock_guard lock(app_->deep_link_mutex);
    app_->url_listeners.push_back(std::move(listener));
}

// ---------------------------------------------------------------------------------------------
// Builder

struct Builder::Registrations {
    // facilities keeps every facility call in order, repeats included; build starts them in that
    // order and skips repeats.
    enum class Facility { single_instance, deep_link };
    std::vector<Facility> facilities;  // in registration order
    std::vector<std::string> order;    // every registration, in order
    SecondInstanceHandler second_instance_handler;
    SetupHandler setup_handler;
    WindowEventHandler window_event_handler;
    InvokeHandler invoke_handler;
    std::unordered_map<std::type_index, std::any> states;
};

Builder::Builder(std::shared_ptr<Backend> backend)
    : backend_(std::move(backend)), registrations_(std::make_unique<Registrations>()) {}

Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

// Empty once build has taken the registrations.
std::vector<std::string> Builder::registrations() const {
    return registrations_ ? registrations_->order : std::vector<std::string>{};
}

Builder& Builder::single_instance(SecondInstanceHandler handler) {
    registrations_->order.emplace_back("single-instance");
    registrations_->facilities.push_back(Registrations::Facility::single_instance);
    // A second call replaces the handler, while build still starts the facility only once.
    registrations_->second_instance_handler = std::move(handler);
    return *this;
}

Builder& Builder::deep_link() {
    registrations_->order.emplace_back("deep-link");
    registrations_->facilities.push_back(Registrations::Facility::deep_link);
    return *this;
}

Builder& Builder::manage_entry(std::type_index type, std::any value) {
    registrations_->order.emplace_back("state");
    // A second manage of the same type replaces the earlier value.
    registrations_->states.insert_or_assign(type, std::move(value));
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    registrations_->order.emplace_back("setup");
    registrations_->setup_handler = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    registrations_->order.emplace_back("window-event-handler");
    registrations_->window_event_handler = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    registrations_->order.emplace_back("invoke-handler");
    registrations_->invoke_handler = std::move(handler);
    return *this;
}

// Can be used once: backend_ and registrations_ are moved out, so a second call fails. Handlers
// and states go to the core, facilities start in registration order, and then the backend is
// prepared. Any failure shuts the new core down before the error is returned.
Result<App> Builder::build(Context context) {
    if (!backend_ || !registrations_)
        return fail("the application builder was already used");
    auto core = std::make_shared<detail::AppCore>(std::move(backend_), std::move(context));
    auto registrations = std::move(registrations_);
    core->second_instance_handler = std::move(registrations->second_instance_handler);
    core->setup_handler = std::move(registrations->setup_handler);
    core->window_event_handler = std::move(registrations->window_event_handler);
    core->invoke_handler = std::move(registrations->invoke_handler);
    core->states = std::move(registrations->states);

    for (auto facility : registrations->facilities) {
        switch (facility) {
            case Registrations::Facility::single_instance:
                if (core->single_instance_registered)
                    break;
                core->single_instance_registered = true;
                if (auto started = core->backend->start_single_instance(*core); !started) {
                    core->shutdown();
                    return fail("single instance: " + started.error().message());
                }
                break;
            case Registrations::Facility::deep_link:
                if (core->deep_link_registered)
                    break;
                // With no scheme listed, every link would fail the scheme check, so the facility
                // is refused here.
                if (core->context_.deep_link_schemes.empty()) {
                    core->shutdown();
                    return fail("deep link: the context names no URL scheme");
                }
                core->deep_link_registered = true;
                // A link in the process's own arguments becomes start_urls for get_current; no
                // listener hears of it.
                if (auto link = detail::deep_link_from_arguments(
                        core->backend->process_arguments(), core->context_.deep_link_schemes)) {
                    core->start_urls.push_back(std::move(*link));
                }
                break;
        }
    }
    if (auto prepared = core->backend->prepare(*core); !prepared) {
        core->shutdown();
        return std::unexpected(prepared.error());
    }
    return App(std::move(core));
}

}  // namespace shell
