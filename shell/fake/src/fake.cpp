/*
 * Implements the in-process test backend, recording each request as a log line and driving the
 * core through its host. Windows and trays handed to the core share their state objects with the
 * backend's maps, so the test can change or inspect them through either side. One mutex guards
 * that shared state, and calls into the host are made only after it is released, because the core
 * may call straight back into the backend. Posted tasks wait in a queue drained by pump(),
 * run_until() or run(), while delayed tasks wait on a fake clock that only advance_clock() moves.
 * host_ is set by start_single_instance(), prepare() or run(), and until then most driven events
 * do nothing.
 */
#include "shell/fake.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace shell::fake {

namespace {

// The separator goes only between parts once some text exists, so {"a","b"} with "," gives "a,b",
// and a leading empty part adds no separator: {"","b"} gives "b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

}  // namespace

// Shares its WindowState with the backend's map; after destroy_window() erases the map entry this
// handle still holds the state, whose alive flag then makes every operation fail.
class Backend::Window final : public BackendWindow {
  public:
    // The core owns the backend for longer than any of its windows.
    Window(Backend& backend, std::string label, std::shared_ptr<WindowState> state)
        : backend_(&backend), label_(std::move(label)), state_(std::move(state)) {}

    // The decision from page_navigates() is dropped: a refused programmatic load still returns
    // success, leaving "navigate main x" followed by "refuse main x" in the log.
    Result<void> navigate(const std::string& href) override {
        Backend* backend = backend_;
        // A failing operation returns before the navigation guard runs, so a destroyed or failing
        // window never logs a load.
        if (auto failed = operation("navigate " + label_ + " " + href); !failed)
            return failed;
        // A programmatic load passes the navigation guard like any other top-level navigation.
        backend->page_navigates(label_, href);
        return {};
    }
    Result<void> unminimize() override { return operation("unminimize " + label_); }
    Result<void> show() override { return operation("show " + label_); }
    Result<void> set_focus() override { return operation("focus " + label_); }
    Result<void> hide() override { return operation("hide " + label_); }
    // The window is destroyed, and the host told, only when the operation succeeds; a failing
    // close leaves the window in place.
    Result<void> close() override {
        if (auto failed = operation("close " + label_); !failed)
            return failed;
        backend_->destroy_window(label_);
        return {};
    }

    // Neither the thread nor the alive flag is checked here, so events still land in the state
    // after destruction, but page_events() then finds no window and returns nothing.
    void emit_to_page(const std::string& event, const nlohmann::json& payload) override {
        Backend* backend = backend_;
        backend->record("emit " + label_ + " " + event + " " + payload.dump());
        std::lock_guard lock(backend->mutex_);
        state_->page_events.emplace_back(event, payload);
    }

    // The notice stays until a document commits (set_current_url) or the test picks a choice
    // (choose_notice).
    void show_notice(WindowNotice notice) override {
        Backend* backend = backend_;
        backend->record("notice " + label_ + " " + notice.title);
        std::lock_guard lock(backend->mutex_);
        state_->notice = std::move(notice);
    }

  private:
    // The line is logged before the checks, so failed attempts still show in the log; destruction
    // is reported ahead of a failure set by fail_window_operations().
    Result<void> operation(std::string line) {
        Backend* backend = backend_;
        if (!backend->on_main_thread()) {
            std::fprintf(stderr, "fake backend: `%s` called off the main thread\n", line.c_str());
            std::abort();
        }
        backend->record(line);
        std::lock_guard lock(backend->mutex_);
        if (!state_->alive)
            return fail("window `" + label_ + "` was destroyed");
        if (state_->failure)
            return fail(*state_->failure);
        return {};
    }

    Backend* backend_;
    std::string label_;
    std::shared_ptr<WindowState> state_;
};

// The flag is the same object as the tray_shown_ entry, so set_tray_shown() after creation changes
// what shown() reports.
class Backend::Tray final : public BackendTray {
  public:
    explicit Tray(std::shared_ptr<std::atomic<bool>> shown) : shown_(std::move(shown)) {}
    bool shown() const override { return shown_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> shown_;
};

// The constructing thread becomes the main thread for every later on_main_thread() check; the
// default icon is a 2 by 2 image of 16 bytes of 0xFF, four per pixel.
Backend::Backend() : main_thread_(std::this_thread::get_id()) {
    icon_ = Image{2, 2, std::vector<std::uint8_t>(16, 0xFF)};
}

Backend::~Backend() = default;

// std::mutex is not recursive, so code already holding mutex_ pushes to log_ directly instead of
// calling this.
void Backend::record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
}

// --- Arrangements ---------------------------------------------------------------------------

void Backend::set_process_arguments(std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    process_arguments_ = std::move(args);
}

void Backend::set_default_window_icon(std::optional<Image> icon) {
    std::lock_guard lock(mutex_);
    icon_ = std::move(icon);
}

void Backend::fail_tray_creation(std::string error) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(error);
}

// The flag is made here if the tray does not exist yet, and create_tray() then reuses it instead
// of its shown-by-default flag.
void Backend::set_tray_shown(const std::string& id, bool shown) {
    std::lock_guard lock(mutex_);
    auto& flag = tray_shown_[id];
    if (!flag)
        flag = std::make_shared<std::atomic<bool>>(shown);
    flag->store(shown);
}

void Backend::fail_browser(std::string error) {
    std::lock_guard lock(mutex_);
    browser_failure_ = std::move(error);
}

void Backend::set_engine_abilities(EngineAbilities abilities) {
    std::lock_guard lock(mutex_);
    engine_abilities_ = abilities;
}

EngineAbilities Backend::engine_abilities() const {
    std::lock_guard lock(mutex_);
    return engine_abilities_;
}

void Backend::fail_prepare(std::string error) {
    std::lock_guard lock(mutex_);
    prepare_failure_ = std::move(error);
}

// The failure applies to a live window and is also kept for the label; the pending entry is never
// removed, so a later window with that label starts failing too.
void Backend::fail_window_operations(const std::string& label, std::string error) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) {
        found->second->failure = error;
    }
    pending_failures_[label] = std::move(error);
}

// Committing clears any notice; an unknown label does nothing and the host is not told.
void Backend::set_current_url(const std::string& label, std::string href) {
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end())
            return;
        found->second->current_url = href;
        found->second->notice.reset();
    }
    // Called after the lock is released so the core can call back into the backend without
    // blocking on mutex_.
    if (host_)
        host_->load_committed(label, href);
}

// The notice is taken out before its choice runs, so a second call returns false, and the choice
// runs unlocked so it may navigate or post.
bool Backend::choose_notice(const std::string& label, bool retry) {
    std::optional<WindowNotice> notice;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end() || !found->second->notice)
            return false;
        notice = std::exchange(found->second->notice, std::nullopt);
    }
    record(std::string("choose ") + label + (retry ? " retry" : " home"));
    const auto& chosen = retry ? notice->retry : notice->home;
    // An empty choice still logs the pick and returns true.
    if (chosen)
        chosen();
    return true;
}

std::optional<WindowNotice> Backend::notice(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end())
        return std::nullopt;
    return found->second->notice;
}

void Backend::set_endpoints(Endpoints endpoints) {
    std::lock_guard lock(mutex_);
    endpoints_ = std::move(endpoints);
}

void Backend::during_tray_creation(std::function<void()> events) {
    std::lock_guard lock(mutex_);
    during_tray_creation_ = std::move(events);
}

void Backend::hold_loads(const std::string& label, bool hold) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end())
        found->second->hold_loads = hold;
}

std::optional<std::string> Backend::held_load(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? std::nullopt : found->second->held_load;
}

// Without a held load nothing happens; a held one commits through set_current_url(), which clears
// the notice and reports load_committed.
void Backend::commit_load(const std::string& label) {
    std::optional<std::string> href;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end())
            return;
        href = std::exchange(found->second->held_load, std::nullopt);
    }
    if (href)
        set_current_url(label, *href);
}

// A "fail <label> " line is logged even with no held load, but the host hears of a failure only
// when a load was held.
void Backend::fail_load(const std::string& label, LoadFailure reason) {
    std::optional<std::string> href;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end())
            return;
        href = std::exchange(found->second->held_load, std::nullopt);
        log_.push_back("fail " + label + " " + href.value_or(""));
    }
    if (href && host_)
        host_->load_failed(label, *href, reason);
}

// Uses the committed address and logs nothing; a missing window or host makes it a no-op.
void Backend::fail_committed_page(const std::string& label, LoadFailure reason) {
    auto href = current_url(label);
    if (href && host_)
        host_->load_failed(label, *href, reason);
}

void Backend::crash_web_process(const std::string& label) {
    record("crash " + label);
    if (host_)
        host_->web_process_terminated(label);
}

void Backend::report_network(bool available) {
    if (host_)
        host_->network_changed(available);
}

// Timers run in due order, each followed by a pump, with the clock set to the timer's due time
// first so tasks it schedules count from there. From 0, advancing 100 with a timer at 30 that
// schedules another at delay 50 runs that one at 80; at delay 80 it would wait at 110. Equal due
// times run in insertion order.
void Backend::advance_clock(std::chrono::milliseconds elapsed) {
    std::chrono::milliseconds until;
    {
        std::lock_guard lock(mutex_);
        until = clock_ + elapsed;
    }
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first > until) {
                clock_ = until;
                return;
            }
            clock_ = timers_.begin()->first;
            task = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
        }
        task();
        pump();
    }
}

// --- Driven events --------------------------------------------------------------------------

Result<void> Backend::start() {
    // start() needs host_ set by start_single_instance(), prepare() or run(), and runs the setup
    // step at most once; run() skips it when the test already called it.
    if (!host_)
        return fail("the application was not built");
    if (started_)
        return fail("the event loop already started");
    started_ = true;
    return host_->loop_started();
}

// An unknown window, or no host, returns false without asking the core.
bool Backend::request_close(const std::string& label) {
    if (!host_ || !has_window(label))
        return false;
    if (host_->close_requested(label))
        return true;
    destroy_window(label);
    return false;
}

// alive is cleared before erasing so handles the core still holds fail their operations; a second
// call for the same label finds nothing and the host is not told twice.
void Backend::destroy_window(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end())
            return;
        found->second->alive = false;
        windows_.erase(found);
        log_.push_back("destroy " + label);
    }
    if (host_)
        host_->window_destroyed(label);
}

void Backend::set_focused(const std::string& label, bool focused) {
    if (host_)
        host_->window_focus_changed(label, focused);
}

// An unknown window is refused without a log line; without a policy every address is allowed, and
// with one an address that does not parse is refused.
NavigationDecision Backend::page_navigates(const std::string& label, const std::string& href) {
    NavigationPolicy policy = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end())
            return NavigationDecision::deny;
        policy = found->second->spec.navigation_policy;
    }
    NavigationDecision decision = NavigationDecision::allow;
    if (policy) {
        auto parsed = url::parse(href);
        decision = parsed ? policy(*parsed, engine_abilities()) : NavigationDecision::deny;
    }
    switch (decision) {
        case NavigationDecision::allow: {
            // The load is logged and load_started reported before any commit, so the core always
            // sees start before commit; a new held load replaces an earlier held address.
            bool hold = false;
            {
                std::lock_guard lock(mutex_);
                log_.push_back("load " + label + " " + href);
                if (auto found = windows_.find(label); found != windows_.end()) {
                    hold = found->second->hold_loads;
                    if (hold)
                        found->second->held_load = href;
                }
            }
            if (host_)
                host_->load_started(label, href);
            if (!hold)
                set_current_url(label, href);
            break;
        }
        case NavigationDecision::deny:
            record("refuse " + label + " " + href);
            break;
        case NavigationDecision::deny_and_open_in_browser:
            record("refuse " + label + " " + href);
            if (host_)
                host_->open_refused_navigation(label, href);
            break;
    }
    return decision;
}

// A window without a new-window handler, or no host, returns false and logs nothing, matching the
// platform's silent refusal.
bool Backend::request_new_window(const std::string& label, const std::string& target,
                                 NewWindowFeatures features) {
    if (!host_)
        return false;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        // Without a handler the platform refuses every new window by itself.
        if (found == windows_.end() || !found->second->spec.has_new_window_handler)
            return false;
    }
    const bool allowed = host_->new_window_requested(label, target, features);
    record(std::string(allowed ? "allow" : "deny") + "-new-window " + label + " " + target);
    return allowed;
}

Response Backend::serve(std::string_view path) {
    if (!host_)
        return Response{500, "text/plain", {}, "the application was not built"};
    return host_->serve_local(path);
}

// The slot is shared with the answer callback; a host that answers synchronously leaves it ready
// on return, and an answer off the main thread or a second answer aborts the process.
std::shared_ptr<Backend::Answer> Backend::invoke(const std::string& label,
                                                 std::optional<std::string> origin,
                                                 const std::string& command, std::string body) {
    auto answer = std::make_shared<Answer>();
    if (!host_) {
        *answer = Answer{true, false, "the application was not built"};
        return answer;
    }
    RawInvoke request{label, std::move(origin), command, std::move(body)};
    host_->invoke(std::move(request), [this, answer](bool ok, std::string json) {
        if (!on_main_thread()) {
            std::fputs("fake backend: a bridge answer arrived off the main thread\n", stderr);
            std::abort();
        }
        if (answer->ready) {
            std::fputs("fake backend: a bridge call was answered twice\n", stderr);
            std::abort();
        }
        *answer = Answer{true, ok, std::move(json)};
    });
    return answer;
}

std::optional<Backend::Answer> Backend::call(const std::string& label,
                                             std::optional<std::string> origin,
                                             const std::string& command, std::string body,
                                             std::chrono::milliseconds timeout) {
    auto answer = invoke(label, std::move(origin), command, std::move(body));
    // Pumping lets answers posted from worker threads arrive; a time-out returns nullopt while the
    // slot may still be filled later.
    if (!run_until([&] { return answer->ready; }, timeout))
        return std::nullopt;
    return *answer;
}

void Backend::second_start(std::vector<std::string> args, std::string cwd) {
    if (host_)
        host_->second_instance(args, cwd);
}

void Backend::open_urls(std::vector<std::string> urls) {
    if (host_)
        host_->urls_opened(urls);
}

void Backend::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
    if (host_)
        host_->tray_icon_event(tray_id, event);
}

void Backend::choose_menu_item(const std::string& tray_id, const std::string& item_id) {
    if (host_)
        host_->tray_menu_event(tray_id, item_id);
}

// --- Main-thread queue ----------------------------------------------------------------------

std::size_t Backend::pump() {
    // Each task runs unlocked, and the queue is re-read after it, so tasks it posts run in the
    // same call; a task that reposts itself on every run keeps this from returning.
    std::size_t count = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return count;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        ++count;
    }
}

// The deadline is measured on the real steady clock, not the fake one, and fake timers never run
// here.
bool Backend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Wake for posted tasks, and now and then for conditions other threads change directly.
        std::unique_lock lock(mutex_);
        // The 5 ms bound lets conditions changed by other threads without posting be seen again
        // soon.
        posted_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !queue_.empty(); });
    }
}

// --- Observations ---------------------------------------------------------------------------

std::vector<std::string> Backend::log() const {
    // A copy, so the caller can read it while workers keep appending.
    std::lock_guard lock(mutex_);
    return log_;
}

void Backend::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

bool Backend::has_window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

std::optional<std::string> Backend::current_url(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end())
        return std::nullopt;
    return found->second->current_url;
}

std::optional<WindowSpec> Backend::window_spec(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end())
        return std::nullopt;
    return found->second->spec;
}

std::vector<std::pair<std::string, nlohmann::json>> Backend::page_events(
    const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end())
        return {};
    return found->second->page_events;
}

std::optional<TrayIconBuilder::Spec> Backend::tray_spec(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = trays_.find(id);
    if (found == trays_.end())
        return std::nullopt;
    return found->second;
}

bool Backend::exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_code_.has_value();
}

std::optional<int> Backend::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// --- shell::Backend -------------------------------------------------------------------------

Result<void> Backend::start_single_instance(AppHost& host) {
    // Only records the host; no other instance is ever detected.
    host_ = &host;
    record("register single-instance");
    return {};
}

std::vector<std::string> Backend::process_arguments() {
    std::lock_guard lock(mutex_);
    log_.push_back("read process-arguments");
    return process_arguments_;
}

// "prepare" is logged even when the arranged failure is returned.
Result<void> Backend::prepare(AppHost& host) {
    host_ = &host;
    record("prepare");
    std::lock_guard lock(mutex_);
    if (prepare_failure_)
        return fail(*prepare_failure_);
    return {};
}

// A setup failure prints to standard error, logs "setup-failed" and returns 1 without running the
// loop.
int Backend::run(AppHost& host) {
    host_ = &host;
    if (!started_) {
        if (auto setup = start(); !setup) {
            std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message().c_str());
            record("setup-failed " + setup.error().message());
            return 1;
        }
    }
    // The queue is drained before exit_code_ is checked, so tasks posted before exit() still run;
    // fake timers never fire in this loop.
    for (;;) {
        pump();
        std::unique_lock lock(mutex_);
        if (exit_code_)
            return *exit_code_;
        posted_.wait(lock, [this] { return !queue_.empty() || exit_code_.has_value(); });
    }
}

// Every call is logged but the first code wins: exit(0) then exit(2) logs both lines and run()
// returns 0.
void Backend::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        log_.push_back("exit " + std::to_string(code));
        if (!exit_code_)
            exit_code_ = code;
    }
    posted_.notify_all();
}

bool Backend::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

// The due time counts from the fake clock and no waiter is woken; the task runs only through
// advance_clock().
void Backend::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    timers_.emplace(clock_ + delay, std::move(task));
}

Backend::Endpoints Backend::endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}

// Notifying after unlocking lets run() and run_until() wake to a free mutex.
void Backend::post_to_main(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    posted_.notify_all();
}

// The start address counts as committed without any load events; a duplicate label fails, and
// failures arranged earlier for the label apply from the start.
Result<std::unique_ptr<BackendWindow>> Backend::create_window(const WindowSpec& spec) {
    const std::string& label = spec.config.label;
    auto state = std::make_shared<WindowState>();
    state->spec = spec;
    state->current_url = spec.start_address;
    {
        std::lock_guard lock(mutex_);
        if (windows_.contains(label))
            return fail("the fake already has a window `" + label + "`");
        if (auto failure = pending_failures_.find(label); failure != pending_failures_.end()) {
            state->failure = failure->second;
        }
        windows_[label] = state;
        log_.push_back("create-window " + label);
    }
    return std::unique_ptr<BackendWindow>(std::make_unique<Window>(*this, label, std::move(state)));
}

// The arranged events are taken once and run unlocked before the failure check, so they run even
// when creation fails, while the arranged failure itself is kept for every later attempt.
Result<std::unique_ptr<BackendTray>> Backend::create_tray(const TrayIconBuilder::Spec& spec) {
    std::function<void()> events;
    {
        std::lock_guard lock(mutex_);
        events = std::exchange(during_tray_creation_, nullptr);
    }
    if (events)
        events();
    std::lock_guard lock(mutex_);
    if (tray_failure_)
        return fail(*tray_failure_);
    // Creating an id again replaces its spec but keeps its shown flag, which is true unless
    // set_tray_shown() said otherwise.
    trays_[spec.id] = spec;
    log_.push_back("create-tray " + spec.id);
    auto& shown = tray_shown_[spec.id];
    if (!shown)
        shown = std::make_shared<std::atomic<bool>>(true);
    return std::unique_ptr<BackendTray>(std::make_unique<Tray>(shown));
}

// Never rejects a menu; only the ids of menu.items() are logged, comma-joined.
Result<void> Backend::check_menu(const Menu& menu) {
    std::vector<std::string> ids;
    for (const auto& item : menu.items())
        ids.push_back(item.id());
    record("check-menu " + joined(ids, ","));
    return {};
}

std::optional<Image> Backend::default_window_icon() {
    std::lock_guard lock(mutex_);
    return icon_;
}

// The address is logged before the arranged failure is returned, so refused opens still show.
Result<void> Backend::open_in_browser(std::string_view address) {
    std::lock_guard lock(mutex_);
    log_.push_back("open-browser " + std::string(address));
    if (browser_failure_)
        return fail(*browser_failure_);
    return {};
}

}  // namespace shell::fake

namespace shell {

// Tests see a fatal failure as the process's abnormal end, its message on standard error.
void fatal(std::string_view message) {
    // The precision bounds the output to the view's size, so the message needs no terminating
    // null; flushing first keeps it from being lost by abort().
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace shell
