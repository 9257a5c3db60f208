#pragma once

// The contract between the portable core and a platform backend (gtk/, win/, fake/). Applications
// never include this header. Rules that every backend needs (permission checks, request decoding,
// packed-page lookup, the deep-link argument rule) live in the core; a backend only adapts the
// platform and reports what happened through AppHost.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace shell {

// A response the core builds for a request to the local origin; the backend writes it out.
struct Response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Security-Policy
    std::string body;
};

// A command call as it arrives at the bridge. The backend fills window_label and origin from what
// the engine knows (the calling view; the engine-set Origin header, or the sender address the
// engine reports with a message), never from the page's own data.
struct RawInvoke {
    std::string window_label;
    std::optional<std::string> origin;  // nullopt: the engine sent none
    std::string command;                // from the request path
    std::string body;                   // JSON text
};

// What the backend needs to create one window. Beyond what is listed, every backend's web views
// save no downloads (each one a page starts is cancelled before anything is written), make no
// speculative connections to hosts a page names (link-click preconnect, DNS prefetch), and offer
// a context menu with editing, copying and media entries only.
struct WindowSpec {
    WindowConfig config;
    std::string start_address;                         // the first page the web view loads
    std::optional<std::string> initialization_script;  // top frame only, document start
    bool has_new_window_handler = false;           // the core answers new-window requests (AppHost)
    NavigationPolicy navigation_policy = nullptr;  // nullptr: every navigation is allowed
    NavigationPolicy frame_load_policy = nullptr;  // nullptr: frames load what they like
    std::string page_api_script;  // window.__shell, injected at document start (top frame)
    std::string permission_host;  // see WindowBuilder::permission_requests_from; "" = nobody
    // See WindowBuilder::warm_connection_to: the address of the warm-up request (the site root,
    // serialised), sent while the window shows start_address; "" = none.
    std::string warm_up_address;
};

// The one rule for permission requests, on every backend: only a document of the window's
// permission host (https, default port), in the top frame, may ask for camera, microphone, screen
// capture or notifications; anything else, and every other kind, is refused without a prompt.
// `requester` is the address of the document that asks (only its origin counts).
PermissionDecision decide_permission(const WindowSpec& spec, const url::Url& requester,
                                     bool top_frame, PermissionKind kind);
// The same for an address as text the engine reported; an address that does not parse is refused.
PermissionDecision decide_permission(const WindowSpec& spec, std::string_view requester,
                                     bool top_frame, PermissionKind kind);

// One native window with its web view. Called on the main thread only.
// A message the window shows itself, over its web view, for when not even its error page can be
// shown. Two choices, each a button; `retry` and `home` run on the main thread.
struct WindowNotice {
    std::string title;
    std::string text;
    std::string retry_label;
    std::string home_label;
    std::function<void()> retry;
    std::function<void()> home;
};

class BackendWindow {
  public:
    virtual ~BackendWindow() = default;
    virtual Result<void> navigate(const std::string& href) = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> close() = 0;  // destroys the window (no close request)
    // Delivers a page-side event to the page (only pages that listen receive it).
    virtual void emit_to_page(const std::string& event, const nlohmann::json& payload) = 0;
    // Shows `notice` in the window in place of the page, replacing one shown before. Either
    // choice takes it away before it runs; so does the next document the view commits.
    virtual void show_notice(WindowNotice notice) = 0;
};

class BackendTray {
  public:
    virtual ~BackendTray() = default;
    // Whether a tray host shows the icon at this moment (main thread). A desktop may start or
    // restart its tray host at any time, so the answer can change while the icon lives.
    virtual bool shown() const = 0;
};

// The core's side, called by the backend on the main thread.
class AppHost {
  public:
    virtual ~AppHost() = default;

    virtual const Context& context() const = 0;
    // The event loop has started: runs the setup step. An error is fatal; the backend prints
    // "Failed to setup app: <error>" and terminates.
    virtual Result<void> loop_started() = 0;
    // A second start handed over its arguments (program path first) and working directory.
    virtual void second_instance(const std::vector<std::string>& args, const std::string& cwd) = 0;
    // Returns true when a handler prevented the close.
    virtual bool close_requested(const std::string& window_label) = 0;
    virtual void window_destroyed(const std::string& window_label) = 0;
    virtual void window_focus_changed(const std::string& window_label, bool focused) = 0;
    // A page asked for a new window; target is the requested address text ("" means
    // about:blank). Returns true only when the window may be opened.
    virtual bool new_window_requested(const std::string& window_label, const std::string& target,
                                      const NewWindowFeatures& features) = 0;
    // A navigation refused with NavigationDecision::deny_and_open_in_browser: the core hands the
    // address to the system browser and waits for the outcome. Pages drive these, so the core
    // bounds how often they happen and drops (with a line on stderr) the ones over the limit.
    virtual void open_refused_navigation(const std::string& window_label,
                                         const std::string& target) = 0;
    // A request to the local origin (path only, e.g. "/index.html").
    virtual Response serve_local(std::string_view path) = 0;
    // A bridge call. `respond` is called exactly once, on the main thread, possibly later:
    // ok == true with a JSON text, or ok == false with an error text (sent as a JSON string;
    // bridge_response() below builds the HTTP answer for either).
    virtual void invoke(RawInvoke request,
                        std::function<void(bool ok, std::string json)> respond) = 0;
    virtual void tray_menu_event(const std::string& tray_id, const std::string& item_id) = 0;
    virtual void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) = 0;
    // The platform opened URLs with the running application (not through a second start).
    // The deep-link facility announces them if every one is a URL of its schemes.
    virtual void urls_opened(const std::vector<std::string>& urls) { (void)urls; }

    // The top-level document of a window's web view. The core keeps what the window shows from
    // these reports alone: a navigation that has started shows nothing new until it commits.
    // A top-level load began, or the target of the load under way became known or was redirected
    // (same load: reported again with the new target; "" while unknown).
    virtual void load_started(const std::string& window_label, const std::string& target) = 0;
    // A document committed, or the shown document changed its own address (fragment, history API).
    virtual void load_committed(const std::string& window_label, const std::string& address) = 0;
    // The load under way ended without a page of its own (target: what it tried to load), or a
    // committed page turned out to have nothing to show (an error status with an empty body).
    virtual void load_failed(const std::string& window_label, const std::string& target,
                             LoadFailure reason) = 0;
    // The process that ran the window's pages ended unexpectedly; the view shows nothing now.
    virtual void web_process_terminated(const std::string& window_label) = 0;
    // Whether the system reports a usable network, at start and whenever that changes. A backend
    // whose platform tells nothing never calls it.
    virtual void network_changed(bool available) { (void)available; }
};

// Bridge bodies above this size are refused before they are read as JSON.
inline constexpr std::size_t max_invoke_body_bytes = 1024 * 1024;

// How pages reach the command bridge on a platform.
enum class BridgeTransport {
    // A POST to Backend::Endpoints::bridge; the caller's origin is the engine-set Origin header.
    http,
    // The engine's page-to-host message channel (one text message a call, one answer posted back
    // to the calling document); the caller's origin comes from the sender address the engine
    // reports with the message.
    web_message,
    // A function the engine's web process side hands only to top documents of the local origin
    // (window[bridge_function_name], taken and removed by the page-side script): it carries the
    // same text message as web_message to the host, together with the calling document's address
    // as the engine knows it, and calls back with the answer's JSON text (bridge_message_answer),
    // or with nothing when the call could not be delivered. Other documents have no handle at all.
    host_function,
};

// The global the web process side defines for host_function; the page-side script removes it.
inline constexpr std::string_view bridge_function_name = "__shellHostCall";

// A call as it travels on the web-message channel: "<call id> <command, percent-encoded>\n<JSON
// body>". The body stays text, so that its size is checked before any JSON is read.
struct BridgeMessage {
    std::uint64_t call_id = 0;
    std::string command;
    std::string body;
};
// nullopt for a message that is no bridge call (it carries no answerable call id).
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);
// The answer posted back to the page for a call, as JSON text: {"shellCall": id, "ok": ...,
// "value": ...}, the value being the call's JSON result or its error text.
std::string bridge_message_answer(std::uint64_t call_id, bool ok, const std::string& json_or_error);
// The serialised origin of a sender address the engine reported; nullopt when it does not parse
// or its origin is opaque, so that such a caller counts as one that carries no origin.
std::optional<std::string> sender_origin(std::string_view address);

// The HTTP answer to a bridge call: 200 with the JSON text, or 400 with the error text as a JSON
// string. `origin` (the caller's) is echoed in Access-Control-Allow-Origin so that the page may
// read the answer across the bridge's origin.
Response bridge_response(bool ok, const std::string& json_or_error,
                         const std::optional<std::string>& origin);

// Creates a folder of the engine's profile if needed and checks that files can be written in it,
// before the engine is given it.
Result<void> prepare_profile_folder(const std::filesystem::path& folder);
// Checks a folder the engine and its sandbox use beside the profile (the user's data or cache
// folder): absent, or a folder with room left.
Result<void> check_engine_folder(const std::filesystem::path& folder);

// The script a backend evaluates in a page (top frame) to deliver a page-side event to the
// listeners registered through window.__shell.listen.
std::string page_event_script(const std::string& event, const nlohmann::json& payload);

class Backend {
  public:
    virtual ~Backend() = default;

    // Starting the facilities, in the order the application registered them. A second start
    // hands `args` over to the running instance and ends the process with status 0 inside
    // start_single_instance; it returns only in the first instance.
    virtual Result<void> start_single_instance(AppHost& host) = 0;
    // The process's own arguments (program path first).
    virtual std::vector<std::string> process_arguments() = 0;
    // Everything else the backend needs before run(): display connection, engine, icon...
    virtual Result<void> prepare(AppHost& host) = 0;

    // The event loop; calls host.loop_started() once it runs. Returns the exit code.
    virtual int run(AppHost& host) = 0;
    virtual void exit(int code) = 0;  // ends the loop; run() returns code

    virtual bool on_main_thread() const = 0;
    virtual void post_to_main(std::function<void()> task) = 0;
    // Runs `task` on the main thread once `delay` has passed (never earlier, never inline).
    virtual void post_to_main_after(std::chrono::milliseconds delay,
                                    std::function<void()> task) = 0;

    // Where this backend serves the packed pages and takes bridge calls; the core builds start
    // addresses, the page-side script and the pages' security policy from them.
    struct Endpoints {
        std::string local_origin;  // e.g. "app://localhost"
        std::string bridge;        // e.g. "bridge://localhost" (http); "" with the other transports
        BridgeTransport transport = BridgeTransport::http;
    };
    virtual Endpoints endpoints() const = 0;

    virtual Result<std::unique_ptr<BackendWindow>> create_window(const WindowSpec& spec) = 0;
    virtual Result<std::unique_ptr<BackendTray>> create_tray(const TrayIconBuilder::Spec& spec) = 0;
    virtual Result<void> check_menu(const Menu& menu) = 0;  // can the platform build it?
    virtual std::optional<Image> default_window_icon() = 0;
    // What the engine can do, as the engine itself says; valid once prepare() has succeeded.
    virtual EngineAbilities engine_abilities() const = 0;
    // Blocks until the platform reports success or failure; any thread.
    virtual Result<void> open_in_browser(std::string_view address) = 0;
};

}  // namespace shell
