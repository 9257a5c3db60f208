#pragma once

// The core's shared state: the application (which is also the backend's AppHost), its windows,
// trays, deep-link facility and asynchronous runtime. Not part of the public interface.

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "handover_limit.hpp"
#include "shell/backend.hpp"
#include "shell/shell.hpp"

namespace shell::detail {

// A small pool of worker threads running spawned tasks in order of arrival.
class Runtime {
  public:
    explicit Runtime(std::size_t worker_count);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::move_only_function<void()> task);
    // Lets running tasks finish, drops queued ones and joins the workers.
    void stop();

  private:
    // Shared with the workers, so that a worker that ends up releasing the last handle of the
    // application (and so destroying this runtime) can finish safely on its own.
    struct State {
        std::mutex mutex;
        // A plain condition variable and flag rather than stop tokens: MinGW-w64's
        // condition_variable_any with a stop token can miss the wake-up and hang the join.
        std::condition_variable ready;
        std::deque<std::move_only_function<void()>> queue;
        bool stopped = false;
    };
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> workers_;
};

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
};

struct TrayCore {
    std::string id;
    std::weak_ptr<AppCore> app;
};

struct ResponderCore {
    std::mutex mutex;
    bool answered = false;
    std::function<void(bool ok, std::string json)> respond;

    // The first answer wins; later ones are ignored.
    void answer(bool ok, std::string json);
};

// Counts the crashes of one window's web process within a sliding time window.
class CrashCounter {
  public:
    using Clock = std::chrono::steady_clock;
    // Records a crash at `now`; returns how many crashes fall within `window` up to it.
    int record(Clock::time_point now, std::chrono::milliseconds window);

  private:
    std::deque<Clock::time_point> crashes_;
};

// An error page shown because the network was unreachable tries its page again by itself: when
// the system reports the network back, and at a slow back-off while it stays down.
struct NetworkRetry {
    std::string address;              // the page that could not be reached
    int attempts = 0;                 // steps of the back-off taken so far
    std::uint64_t serial = 0;         // tells the due step from one a later retry replaced
    bool network_back_taken = false;  // the network came back within the current step
};

// What a window shows and the load under way, kept from the backend's reports (main thread).
struct PageState {
    std::string home;                    // the window's start address
    std::string shown;                   // the committed document's address
    std::string failed;                  // what the error page was last shown for
    std::optional<std::string> loading;  // the target of the load under way
    std::uint64_t load_serial = 0;       // tells a load's time-out from a later load's
    std::optional<PageRecovery> recovery;
    CrashCounter crashes;
    std::optional<NetworkRetry> network_retry;
};

// What happens to a navigation the window's policy hands to the system browser.
struct BrowserHandover {
    BrowserHandoverHandler handler;                    // told once the browser took it
    std::function<url::Url(const url::Url&)> address;  // what the browser gets; none: the target
};

struct WindowEntry {
    std::unique_ptr<BackendWindow> native;
    NewWindowHandler new_window_handler;
    BrowserHandover browser_handover;
    std::set<std::string, std::less<>> listened_events;
    std::shared_ptr<WindowCore> handle;
    PageState page;
};

struct TrayEntry {
    std::unique_ptr<BackendTray> native;
    MenuEventHandler menu_handler;
    TrayIconEventHandler icon_handler;
    std::shared_ptr<TrayCore> handle;
};

// The start-URL rule of the deep-link facility: exactly one argument after the program path, an
// absolute URL whose scheme is one of `schemes`.
std::optional<url::Url> deep_link_from_arguments(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes);

// Whether a serialised origin is the local origin, in a form this platform serves.
bool is_local_origin(std::string_view origin);

std::string make_page_api_script(const Context& context, const Backend::Endpoints& endpoints);

// The policy for pages served by a backend whose bridge is `bridge_endpoint`: connect-src keeps
// that endpoint and drops the shell's other bridge endpoints, which this platform does not serve
// ("" when the bridge is no endpoint at all: every one is dropped). A connect-src left with no
// source says 'none'.
std::string policy_for_bridge(std::string_view policy, std::string_view bridge_endpoint);

// A page of the application: an absolute URL as it is, a path under the local origin.
std::string local_address(std::string_view local_origin, std::string_view page);
// The first address of a window.
std::string start_address(const WindowConfig& config, std::string_view local_origin);

struct AppCore final : AppHost, std::enable_shared_from_this<AppCore> {
    AppCore(std::shared_ptr<Backend> backend, Context context);
    ~AppCore() override;

    // --- AppHost
    const Context& context() const override { return context_; }
    Result<void> loop_started() override;
    void second_instance(const std::vector<std::string>& args, const std::string& cwd) override;
    bool close_requested(const std::string& window_label) override;
    void window_destroyed(const std::string& window_label) override;
    void window_focus_changed(const std::string& window_label, bool focused) override;
    bool new_window_requested(const std::string& window_label, const std::string& target,
                              const NewWindowFeatures& features) override;
    void open_refused_navigation(const std::string& window_label,
                                 const std::string& target) override;
    Response serve_local(std::string_view path) override;
    void invoke(RawInvoke request, std::function<void(bool ok, std::string json)> respond) override;
    void tray_menu_event(const std::string& tray_id, const std::string& item_id) override;
    void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) override;
    void urls_opened(const std::vector<std::string>& urls) override;
    void load_started(const std::string& window_label, const std::string& target) override;
    void load_committed(const std::string& window_label, const std::string& address) override;
    void load_failed(const std::string& window_label, const std::string& target,
                     LoadFailure reason) override;
    void web_process_terminated(const std::string& window_label) override;
    void network_changed(bool available) override;

    // The handlers behind the AppHost entry points above, which contain what they throw.
    void second_instance_unguarded(const std::vector<std::string>& args, const std::string& cwd);
    void urls_opened_unguarded(const std::vector<std::string>& texts);
    bool close_requested_unguarded(const std::string& window_label);
    void window_destroyed_unguarded(const std::string& window_label);
    void window_focus_changed_unguarded(const std::string& window_label, bool focused);
    bool new_window_requested_unguarded(const std::string& window_label, const std::string& target,
                                        const NewWindowFeatures& features);
    void open_refused_navigation_unguarded(const std::string& window_label,
                                           const std::string& target);
    void report_dropped_handovers();
    void tray_menu_event_unguarded(const std::string& tray_id, const std::string& item_id);
    void tray_icon_event_unguarded(const std::string& tray_id, const TrayIconEvent& event);

    // Events that run application handlers wait while the setup step runs (a backend may keep
    // its loop turning inside it, e.g. while a tray host answers), so that handlers see what
    // the setup step has set up. Returns true when `event` was kept for later.
    bool defer_during_setup(std::function<void()> event);

    // Page recovery (main thread).
    void show_error_page(const std::string& window_label, LoadFailure reason,
                         const std::string& failed_address);
    void load_timed_out(const std::string& window_label, std::uint64_t load_serial);
    std::string error_page_address(const PageRecovery& recovery, std::string_view reason,
                                   const std::string& failed) const;
    bool is_error_page(const PageState& page, const std::string& address) const;
    // The retry of an error page shown for an unreachable network (main thread).
    void follow_error_page(const std::string& window_label, LoadFailure reason,
                           const std::string& failed_address);
    void schedule_network_retry(const std::string& window_label);
    void retry_unreachable(const std::string& window_label, std::optional<std::uint64_t> serial);
    bool shows_unreachable_page(const PageState& page) const;
    std::optional<bool> network_available;   // as the backend last reported it (main thread)
    std::uint64_t network_retry_serial = 0;  // under windows_mutex
    WindowNotice crash_notice(const std::string& window_label, const PageRecovery& recovery);
    void notice_chosen(const std::string& window_label, bool retry);

    // --- Main-thread dispatch. Runs `task` on the main thread and returns its result; from
    // another thread it waits until the main thread has carried it out.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> task) {
        if (backend->on_main_thread())
            return task();
        if (stopping.load())
            return fail("the application is ending");
        auto promise = std::make_shared<std::promise<Result<T>>>();
        std::future<Result<T>> answer = promise->get_future();
        // Only the posted task owns the promise: if the loop drops it unrun, the future reports
        // a broken promise instead of waiting forever.
        backend->post_to_main([promise = std::move(promise), task = std::move(task)]() mutable {
            promise->set_value(task());
        });
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (stopping.load())
                return fail("the application is ending");
        }
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return fail("the event loop ended before it carried out the request");
        }
    }

    // Main thread only: the native window of a label, or nullptr.
    BackendWindow* native_window(std::string_view label);
    std::shared_ptr<WindowCore> window_handle(std::string_view label) const;
    Result<Window> register_window(WindowSpec spec, NewWindowHandler new_window_handler,
                                   BrowserHandover browser_handover,
                                   std::optional<PageRecovery> recovery);

    void announce_urls(const std::vector<url::Url>& urls);
    // Delivers a page-side event to every window whose local page listens to it (main thread).
    void emit_to_pages(const std::string& event, const nlohmann::json& payload);

    // Called on the main thread: answers with ok/json through `respond`.
    void dispatch_core_command(const std::string& command, const std::string& label,
                               const nlohmann::json& args, ResponderCore& responder);

    // Ends the runtime and drops every handler, window and tray (breaks handle cycles).
    void shutdown();

    App app() { return App(shared_from_this()); }

    Context context_;
    std::shared_ptr<Backend> backend;

    bool single_instance_registered = false;
    SecondInstanceHandler second_instance_handler;
    bool deep_link_registered = false;
    SetupHandler setup_handler;
    WindowEventHandler window_event_handler;
    InvokeHandler invoke_handler;
    std::unordered_map<std::type_index, std::any> states;

    mutable std::mutex windows_mutex;  // guards the map; only the main thread changes it
    std::map<std::string, WindowEntry, std::less<>> windows;

    mutable std::mutex deep_link_mutex;
    std::vector<url::Url> start_urls;
    std::vector<std::function<void(const std::vector<url::Url>&)>> url_listeners;

    std::vector<TrayEntry> trays;  // main thread only
    HandoverLimit handover_limit;  // main thread only
    DropReport handover_drops;     // main thread only
    Runtime runtime{3};
    std::atomic<bool> stopping{false};
    bool loop_was_started = false;
    bool setting_up = false;                        // main thread only
    std::deque<std::function<void()>> after_setup;  // main thread only
};

}  // namespace shell::detail
