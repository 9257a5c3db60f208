#pragma once

// Public interface of the desktop web-view shell. Portable: no toolkit or engine type appears
// here. An application talks to the shell only through this header and the ones it includes.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>
#include <url/url.hpp>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/local_origin.hpp"

namespace shell {

class App;
class Backend;

namespace detail {
struct AppCore;
struct WindowCore;
struct ResponderCore;
struct TrayCore;
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Windows

// A web-view window: one native window holding one web view. Handles are cheap to copy; the
// window itself belongs to the shell and a handle to a closed window answers with errors.
// Every operation may be called from any thread: off the main thread it waits for the main
// thread to carry it out.
class Window {
  public:
    const std::string& label() const;
    App app() const;

    // The address of the page the web view shows: the committed document (never the target of a
    // navigation still under way), or the start address before anything has committed.
    Result<url::Url> url() const;
    Result<void> navigate(const url::Url& target) const;  // does not wait for the page to load
    Result<void> unminimize() const;
    Result<void> show() const;
    Result<void> set_focus() const;
    Result<void> hide() const;

    explicit Window(std::shared_ptr<detail::WindowCore> core);

  private:
    std::shared_ptr<detail::WindowCore> core_;
};

class WindowEvent {
  public:
    enum class Kind { close_requested, destroyed, focused, unfocused };

    Kind kind() const { return kind_; }
    // Close requests only: called before the handler returns, it keeps the window open.
    void prevent_close() const;

    WindowEvent(Kind kind, bool* close_prevented)
        : kind_(kind), close_prevented_(close_prevented) {}

  private:
    Kind kind_;
    bool* close_prevented_;
};

using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;

struct NewWindowFeatures {
    std::optional<double> x, y, width, height;
    std::string opener_label;  // label of the window whose page asked
};

enum class NewWindowResponse { allow, deny };
using NewWindowHandler =
    std::function<NewWindowResponse(const url::Url& target, const NewWindowFeatures& features)>;

// What may happen to a top-level navigation of a web view, decided before its request leaves.
enum class NavigationDecision { allow, deny, deny_and_open_in_browser };
// What the web engine can do, as the backend learnt it from the engine itself at run time.
struct EngineAbilities {
    // Real-time calls (WebRTC) work in the engine's pages. Not every build of an engine has them.
    bool holds_calls = false;
};
// A pure function of the address and of the engine's abilities: backends may run it outside the
// UI process (in the web engine's process), so it must not touch application state.
using NavigationPolicy = NavigationDecision (*)(const url::Url& target,
                                                const EngineAbilities& engine);
// Told, on the main thread, that the system browser took an address the navigation policy refused
// with deny_and_open_in_browser (`address`: what the browser got, see
// WindowBuilder::browser_address). Hand-overs are bounded (see open_refused_navigation in
// backend.hpp): a dropped one is not reported here, and neither is one the browser failed to take.
using BrowserHandoverHandler = std::function<void(const Window& window, const url::Url& address)>;

// Why a top-level load showed no page of its own.
enum class LoadFailure {
    refused,       // refused or superseded: the page shown before stays
    unreachable,   // no connection: refused, reset, no route, unknown host
    certificate,   // the server's identity could not be verified
    server_error,  // an error status with nothing to show
    timed_out,     // nothing committed within the load time limit
    other,         // any other failure the engine reports
};

// What the shell does when a window cannot show a page. A failed load and a load that takes too
// long both lead to the error page. A crashed web process is recovered by loading what the window
// showed again; the crash that reaches crash_limit within crash_window leads to the error page,
// and a further crash while it is shown is left alone, so that a broken engine cannot loop.
struct PageRecovery {
    // A path under the local origin. It is loaded with the query
    // reason=<unreachable|certificate|server|timeout|crashed|other>&address=<what failed>.
    std::string error_page;
    std::chrono::milliseconds load_timeout{30000};
    int crash_limit = 3;
    std::chrono::milliseconds crash_window{60000};
    // Shown by the window itself when the error page's own web process ends, with the error
    // page's two choices: the failed address again, or the window's start page.
    struct Notice {
        std::string title;
        std::string text;
        std::string retry_label;
        std::string home_label;
    } crash_notice{};
};

// What a page asks the engine for beyond plain browsing.
enum class PermissionKind { camera, microphone, screen_capture, notifications, other };
// ask: the request may go to the user (the backend's own prompt, or the engine's); deny: it is
// refused without asking anyone.
enum class PermissionDecision { ask, deny };

// The error page's name for a reason, as it appears in its query.
std::string_view failure_reason_name(LoadFailure reason);

class WindowBuilder {
  public:
    static Result<WindowBuilder> from_config(const App& app, const WindowConfig& config);

    // Runs at the creation of every top-level document of the web view, before the page's own
    // scripts; never in frames.
    WindowBuilder& initialization_script(std::string script);
    WindowBuilder& on_new_window(NewWindowHandler handler);
    WindowBuilder& on_navigation(NavigationPolicy policy);
    // The rule for everything else the page loads (frames, and any other request of the page):
    // deny stops the load; nothing is handed to the browser. Also a pure function of the address.
    WindowBuilder& on_frame_load(NavigationPolicy policy);
    WindowBuilder& on_browser_handover(BrowserHandoverHandler handler);
    // The address the system browser gets for a navigation the policy refused with
    // deny_and_open_in_browser; without it, the navigation's own address.
    WindowBuilder& browser_address(std::function<url::Url(const url::Url& target)> rule);
    WindowBuilder& page_recovery(PageRecovery recovery);
    // The one host whose pages may ask for camera, microphone, screen capture and notifications:
    // only its https pages on the default port, in the top frame. Without it every request of
    // the window's pages is refused.
    WindowBuilder& permission_requests_from(std::string https_host);
    // Keeps the engine's network path to https://<https_host> warm while the window shows its
    // start page, so that the first page of that host the user opens from there does not wait for
    // the engine's first secure connection. Each time the start page is shown (loaded, or the
    // window shown again with it), one request goes there: HEAD of the site root, without cookies,
    // credentials, referrer or body, whose outcome is ignored. Never on a timer, never while
    // another page is shown; nothing of it is visible. The host learns that the program was
    // opened. A host that is no plain host name (a port, a path, user data) fails build().
    WindowBuilder& warm_connection_to(std::string https_host);

    Result<Window> build();

  private:
    WindowBuilder(std::shared_ptr<detail::AppCore> app, WindowConfig config);

    std::shared_ptr<detail::AppCore> app_;
    WindowConfig config_;
    std::optional<std::string> initialization_script_;
    NewWindowHandler new_window_handler_;
    NavigationPolicy navigation_policy_ = nullptr;
    NavigationPolicy frame_load_policy_ = nullptr;
    BrowserHandoverHandler browser_handover_handler_;
    std::function<url::Url(const url::Url&)> browser_address_;
    std::optional<PageRecovery> page_recovery_;
    std::string permission_host_;
    std::string warm_host_;
};

// ---------------------------------------------------------------------------------------------
// Command bridge

// Answers one invoke call. Move-only; the first answer wins, later ones are ignored. Dropping an
// unanswered responder rejects the call. Callable from any thread.
class InvokeResponder {
  public:
    void resolve(nlohmann::json value);
    void reject(std::string message);

    explicit InvokeResponder(std::shared_ptr<detail::ResponderCore> core);
    InvokeResponder(InvokeResponder&&) noexcept = default;
    InvokeResponder& operator=(InvokeResponder&&) noexcept = default;
    ~InvokeResponder();

  private:
    std::shared_ptr<detail::ResponderCore> core_;
};

// One call of an application command from a page. The window and the page origin are supplied
// by the shell from the engine's own knowledge of the caller, never by the page.
struct Invoke {
    std::string command;
    Window window;
    std::string origin;   // serialised origin of the calling page
    nlohmann::json args;  // always a JSON object
    InvokeResponder responder;

    // Decodes a required string member of the arguments; the error text is the shell's own.
    Result<std::string> string_arg(std::string_view key) const;
};

// Returns true when the handler took the call (it then owns the responder); false lets the
// shell answer that the command does not exist.
using InvokeHandler = std::function<bool(Invoke& call)>;

// ---------------------------------------------------------------------------------------------
// Deep links

class DeepLink {
  public:
    // The URLs the application was started with (or the latest handed over), if any.
    Result<std::optional<std::vector<url::Url>>> get_current() const;
    // Called on the main thread, synchronously, whenever URLs are opened while the app runs.
    void on_open_url(std::function<void(const std::vector<url::Url>&)> listener) const;

    explicit DeepLink(std::shared_ptr<detail::AppCore> app);

  private:
    std::shared_ptr<detail::AppCore> app_;
};

// ---------------------------------------------------------------------------------------------
// Tray

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, not premultiplied
};

class MenuItem {
  public:
    static Result<MenuItem> create(const App& app, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator);
    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }
    bool enabled() const { return enabled_; }
    const std::optional<std::string>& accelerator() const { return accelerator_; }

  private:
    MenuItem() = default;
    std::string id_, text_;
    bool enabled_ = true;
    std::optional<std::string> accelerator_;
};

class Menu {
  public:
    static Result<Menu> with_items(const App& app, std::vector<MenuItem> items);
    const std::vector<MenuItem>& items() const { return items_; }

  private:
    Menu() = default;
    std::vector<MenuItem> items_;
};

struct MenuEvent {
    std::string id;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { down, up };

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    MouseButtonState button_state = MouseButtonState::up;  // clicks only
};

class TrayIcon {
  public:
    const std::string& id() const;
    App app() const;
    // Whether a tray host shows the icon now: only then can a hidden window be brought back
    // through it.
    bool shown() const;

    explicit TrayIcon(std::shared_ptr<detail::TrayCore> core);

  private:
    std::shared_ptr<detail::TrayCore> core_;
};

using MenuEventHandler = std::function<void(const App&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(const TrayIcon&, const TrayIconEvent&)>;

class TrayIconBuilder {
  public:
    explicit TrayIconBuilder(std::string id);
    TrayIconBuilder& icon(Image image);
    TrayIconBuilder& tooltip(std::string text);
    TrayIconBuilder& menu(Menu menu);
    TrayIconBuilder& show_menu_on_left_click(bool show);
    TrayIconBuilder& on_menu_event(MenuEventHandler handler);
    TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler);
    // The shell keeps the icon until the process ends.
    Result<TrayIcon> build(const App& app);

    struct Spec {
        std::string id;
        std::optional<Image> icon;
        std::optional<std::string> tooltip;
        std::optional<Menu> menu;
        bool show_menu_on_left_click = true;
        MenuEventHandler menu_handler;
        TrayIconEventHandler icon_handler;
    };

  private:
    Spec spec_;
};

// ---------------------------------------------------------------------------------------------
// The application

using SecondInstanceHandler =
    std::function<void(const App&, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupHandler = std::function<Result<void>(const App&)>;

class App {
  public:
    std::optional<Window> get_window(std::string_view label) const;
    std::optional<TrayIcon> tray_by_id(std::string_view id) const;

    // Typed state registered with Builder::manage before the build; the lookup cannot fail.
    template <class T>
    T& state() const {
        return *std::any_cast<std::shared_ptr<T>&>(state_entry(typeid(T)));
    }

    void exit(int code) const;
    std::optional<Image> default_window_icon() const;
    // Runs the task on a worker thread of the shell's asynchronous runtime. The task may own
    // move-only values, such as an InvokeResponder.
    void spawn(std::move_only_function<void()> task) const;
    DeepLink deep_link() const;
    // Starts the user's default web browser with the address; waits for the outcome. Not bounded:
    // for what the user asked for, not for what a page starts.
    Result<void> open_in_browser(std::string_view address) const;
    // What the web engine can do (asked of the engine at start-up).
    EngineAbilities engine_abilities() const;
    const Context& context() const;

    // Runs the event loop on the calling (main) thread until the application ends; returns the
    // exit code.
    int run() const;

    explicit App(std::shared_ptr<detail::AppCore> core);
    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

  private:
    std::any& state_entry(std::type_index type) const;
    std::shared_ptr<detail::AppCore> core_;
};

// The backend a plain Builder() uses; defined by the backend library the program links.
std::shared_ptr<Backend> make_default_backend();

// Reports a fatal start-up failure where the platform shows one (standard error; on Windows also
// a message box) and ends the process at once, abnormally, without unwinding or clean-up.
// Defined by the backend library the program links.
[[noreturn]] void fatal(std::string_view message);

class Builder {
  public:
    // The platform's default backend. Inline, so that the reference to make_default_backend
    // comes from the program and the backend library linked after the core supplies it.
    Builder() : Builder(make_default_backend()) {}
    explicit Builder(std::shared_ptr<Backend> backend);
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    Builder& single_instance(SecondInstanceHandler handler);
    Builder& deep_link();  // the URL schemes come from the context's deep-link configuration
    // Registers one state value, constructed in place (state may hold atomics).
    template <class T, class... Args>
    Builder& manage(Args&&... args) {
        return manage_entry(typeid(T), std::any(std::make_shared<T>(std::forward<Args>(args)...)));
    }
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(InvokeHandler handler);

    // Starts the facilities in registration order (a second start hands over and ends the
    // process here) and prepares the application for run().
    Result<App> build(Context context);

    // What has been registered so far, in order ("single-instance", "deep-link", "state",
    // "setup", "window-event-handler", "invoke-handler"); empty once built.
    std::vector<std::string> registrations() const;

  private:
    Builder& manage_entry(std::type_index type, std::any value);
    struct Registrations;
    std::shared_ptr<Backend> backend_;
    std::unique_ptr<Registrations> registrations_;
};

}  // namespace shell
