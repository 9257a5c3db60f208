#pragma once

// An in-process backend for unit tests. The test thread is the main thread: tasks posted to the
// main thread wait in a queue until the test pumps it (pump(), run_until()). Every request the
// core makes is recorded, in order, as a readable line in log(), e.g. "navigate main https://x/",
// "show main", "open-browser https://x/", "exit 0". Events are driven by the test through the
// methods below, which call the core exactly as a platform backend would.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"

namespace shell::fake {

class Backend final : public shell::Backend {
  public:
    Backend();
    ~Backend() override;

    // --- What the test arranges before or while the application runs.
    void set_process_arguments(std::vector<std::string> args);
    void set_default_window_icon(std::optional<Image> icon);  // nullopt: no icon
    void fail_tray_creation(std::string error);               // create_tray fails with it
    // Whether a tray host shows the icon `id` (before or after it is made); shown by default.
    void set_tray_shown(const std::string& id, bool shown);
    void fail_browser(std::string error);  // open_in_browser fails with it
    void fail_window_operations(const std::string& label, std::string error);
    void fail_prepare(std::string error);
    // What the engine says it can do; by default an engine that holds calls.
    void set_engine_abilities(EngineAbilities abilities);
    // The page commits `href` (as a page navigating by itself, or moving within itself, would).
    void set_current_url(const std::string& label, std::string href);
    void set_endpoints(Endpoints endpoints);
    // Runs inside create_tray, as events a platform delivers while it waits for a tray host.
    void during_tray_creation(std::function<void()> events);

    // --- Events the test drives (call on the test thread).
    // The event loop starts: runs the setup step once.
    Result<void> start();
    // The user asks to close the window; returns true when the close was prevented, otherwise
    // the window is destroyed as the platform would.
    bool request_close(const std::string& label);
    void set_focused(const std::string& label, bool focused);
    // A top-level navigation the page starts: runs the window's navigation policy and, if the
    // policy allows it, loads the address. Returns the decision.
    NavigationDecision page_navigates(const std::string& label, const std::string& href);
    // Allowed loads commit at once unless held; a held load waits for commit_load or fail_load.
    void hold_loads(const std::string& label, bool hold);
    std::optional<std::string> held_load(const std::string& label) const;
    void commit_load(const std::string& label);
    void fail_load(const std::string& label, LoadFailure reason);
    // The committed page has nothing to show after all (an error status with an empty body).
    void fail_committed_page(const std::string& label, LoadFailure reason);
    void crash_web_process(const std::string& label);
    // The user picks a choice of the notice the window shows (see notice()); false if none.
    bool choose_notice(const std::string& label, bool retry);
    // Lets `elapsed` pass on the fake clock, running the timers that fall due (main thread).
    void advance_clock(std::chrono::milliseconds elapsed);
    // The system reports whether the network is usable (main thread).
    void report_network(bool available);
    bool request_new_window(const std::string& label, const std::string& target,
                            NewWindowFeatures features = {});
    Response serve(std::string_view path);
    // A bridge call from the page in `label` with the engine's Origin header. The answer, once
    // given, is in the returned slot (pump to let answers from worker threads arrive).
    struct Answer {
        bool ready = false;
        bool ok = false;
        std::string json;
    };
    std::shared_ptr<Answer> invoke(const std::string& label, std::optional<std::string> origin,
                                   const std::string& command, std::string body);
    // invoke() and wait (pumping) until the answer arrives; nullopt on time-out.
    std::optional<Answer> call(const std::string& label, std::optional<std::string> origin,
                               const std::string& command, std::string body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void second_start(std::vector<std::string> args, std::string cwd = "/");
    void open_urls(std::vector<std::string> urls);
    void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event);
    void choose_menu_item(const std::string& tray_id, const std::string& item_id);

    // --- Main-thread queue.
    std::size_t pump();  // runs queued tasks (including those they post); returns how many
    // Pumps until `done` holds or the time-out passes; returns done().
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // --- What happened.
    std::vector<std::string> log() const;
    void clear_log();
    bool has_window(const std::string& label) const;
    std::optional<std::string> current_url(const std::string& label) const;
    std::optional<WindowSpec> window_spec(const std::string& label) const;
    std::vector<std::pair<std::string, nlohmann::json>> page_events(const std::string& label) const;
    // The notice the window shows in place of its page; gone once a document commits.
    std::optional<WindowNotice> notice(const std::string& label) const;
    std::optional<TrayIconBuilder::Spec> tray_spec(const std::string& id) const;
    bool exit_requested() const;
    std::optional<int> exit_code() const;
    AppHost* host() const { return host_; }

    // --- shell::Backend
    Result<void> start_single_instance(AppHost& host) override;
    std::vector<std::string> process_arguments() override;
    Result<void> prepare(AppHost& host) override;
    int run(AppHost& host) override;
    void exit(int code) override;
    bool on_main_thread() const override;
    void post_to_main(std::function<void()> task) override;
    void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    Endpoints endpoints() const override;
    Result<std::unique_ptr<BackendWindow>> create_window(const WindowSpec& spec) override;
    Result<std::unique_ptr<BackendTray>> create_tray(const TrayIconBuilder::Spec& spec) override;
    Result<void> check_menu(const Menu& menu) override;
    std::optional<Image> default_window_icon() override;
    EngineAbilities engine_abilities() const override;
    Result<void> open_in_browser(std::string_view address) override;

  private:
    class Window;
    friend class Window;
    class Tray;
    struct WindowState {
        WindowSpec spec;
        std::string current_url;
        std::optional<std::string> failure;
        std::vector<std::pair<std::string, nlohmann::json>> page_events;
        bool alive = true;
        bool hold_loads = false;
        std::optional<std::string> held_load;
        std::optional<WindowNotice> notice;
    };

    void record(std::string line);
    void destroy_window(const std::string& label);

    const std::thread::id main_thread_;
    AppHost* host_ = nullptr;
    bool started_ = false;

    mutable std::mutex mutex_;  // guards everything below (workers may log or post)
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::string> log_;
    std::vector<std::string> process_arguments_{"zoq-meet"};
    std::optional<Image> icon_;
    std::optional<std::string> tray_failure_, browser_failure_, prepare_failure_;
    std::map<std::string, std::string> pending_failures_;
    std::map<std::string, std::shared_ptr<WindowState>> windows_;
    std::map<std::string, TrayIconBuilder::Spec> trays_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> tray_shown_;
    std::optional<int> exit_code_;
    Endpoints endpoints_{"app://localhost", "bridge://localhost"};
    EngineAbilities engine_abilities_{.holds_calls = true};
    std::function<void()> during_tray_creation_;
    std::chrono::milliseconds clock_{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
};

}  // namespace shell::fake
