// What a window shows, from the backend's reports of its top-level document, and what the shell
// does when a window cannot show a page: a failed or timed-out load leads to the window's error
// page, a crashed web process is recovered by loading again what the window showed, and one that
// keeps crashing ends on the error page or, should that crash too, on a message of the window's.

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "internal.hpp"

namespace shell {

std::string_view failure_reason_name(LoadFailure reason) {
    switch (reason) {
        case LoadFailure::refused:
            return "refused";
        case LoadFailure::unreachable:
            return "unreachable";
        case LoadFailure::certificate:
            return "certificate";
        case LoadFailure::server_error:
            return "server";
        case LoadFailure::timed_out:
            return "timeout";
        case LoadFailure::other:
            break;
    }
    return "other";
}

namespace detail {

namespace {

constexpr std::string_view crashed_reason = "crashed";

void report_thrown(const char* what) {
    try {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "shell: %s failed: %s\n", what, error.what());
    } catch (...) {
        std::fprintf(stderr, "shell: %s failed\n", what);
    }
}

}  // namespace

int CrashCounter::record(Clock::time_point now, std::chrono::milliseconds window) {
    crashes_.push_back(now);
    while (now - crashes_.front() >= window)
        crashes_.pop_front();
    return static_cast<int>(crashes_.size());
}

std::string local_address(std::string_view local_origin, std::string_view page) {
    if (auto absolute = url::parse(page))
        return std::string(absolute->href());
    while (!page.empty() && page.front() == '/')
        page.remove_prefix(1);
    return std::string(local_origin) + "/" + std::string(page);
}

std::string start_address(const WindowConfig& config, std::string_view local_origin) {
    return local_address(local_origin, config.url);
}

void AppCore::load_started(const std::string& window_label, const std::string& target) {
    try {
        std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> timer;
        {
            std::lock_guard lock(windows_mutex);
            auto found = windows.find(window_label);
            if (found == windows.end())
                return;
            PageState& page = found->second.page;
            // The same load reports again as its target becomes known or is redirected; each
            // new address gets the whole time limit.
            if (page.loading != target) {
                ++page.load_serial;
                if (page.recovery)
                    timer.emplace(page.load_serial, page.recovery->load_timeout);
            }
            page.loading = target;
        }
        if (timer) {
            backend->post_to_main_after(
                timer->second, [weak = weak_from_this(), window_label, serial = timer->first] {
                    if (auto app = weak.lock())
                        app->load_timed_out(window_label, serial);
                });
        }
    } catch (...) {
        report_thrown("load_started");
    }
}

void AppCore::load_committed(const std::string& window_label, const std::string& address) {
    std::lock_guard lock(windows_mutex);
    auto found = windows.find(window_label);
    if (found == windows.end())
        return;
    PageState& page = found->second.page;
    page.shown = address;
    page.loading.reset();
    ++page.load_serial;
    if (!is_error_page(page, address))
        page.network_retry.reset();  // a page of its own: nothing left to retry
}

void AppCore::load_failed(const std::string& window_label, const std::string& target,
                          LoadFailure reason) {
    try {
        std::string failed;
        {
            std::lock_guard lock(windows_mutex);
            auto found = windows.find(window_label);
            if (found == windows.end())
                return;
            PageState& page = found->second.page;
            // A load superseded by a newer one may report its end after the newer one started.
            if (page.loading && *page.loading != target && reason == LoadFailure::refused)
                return;
            page.loading.reset();
            ++page.load_serial;
            if (reason == LoadFailure::refused || !page.recovery)
                return;
            failed = target.empty() ? page.shown : target;
        }
        show_error_page(window_label, reason, failed);
    } catch (...) {
        report_thrown("load_failed");
    }
}

void AppCore::load_timed_out(const std::string& window_label, std::uint64_t load_serial) {
    std::string failed;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end())
            return;
        PageState& page = found->second.page;
        if (page.load_serial != load_serial || !page.loading)
            return;
        failed = page.loading->empty() ? page.shown : *page.loading;
        page.loading.reset();
        ++page.load_serial;
    }
    // Loading the error page ends the load that never answered.
    show_error_page(window_label, LoadFailure::timed_out, failed);
}

void AppCore::web_process_terminated(const std::string& window_label) {
    try {
        std::string target;
        std::optional<WindowNotice> notice;
        {
            std::lock_guard lock(windows_mutex);
            auto found = windows.find(window_label);
            if (found == windows.end() || !found->second.page.recovery)
                return;
            PageState& page = found->second.page;
            // What the process had in hand: the load under way, else the page shown.
            const std::string crashed =
                page.loading && !page.loading->empty() ? *page.loading : page.shown;
            page.loading.reset();
            ++page.load_serial;
            const PageRecovery& recovery = *page.recovery;
            const int crashes =
                page.crashes.record(CrashCounter::Clock::now(), recovery.crash_window);
            if (is_error_page(page, crashed)) {
                // Not even the error page can be shown: the window says so itself, with the
                // same choices, rather than stay empty or load the error page in a loop.
                notice = crash_notice(window_label, recovery);
            } else if (crashes >= recovery.crash_limit) {
                // The page keeps taking its process down: the error page, every time from now
                // on (also after the user's retry), instead of another reload.
                if (!is_error_page(page, page.shown))
                    page.failed = page.shown;
                target = error_page_address(recovery, crashed_reason, page.failed);
            } else {
                target = page.shown.empty() ? page.home : page.shown;
            }
        }
        BackendWindow* native = native_window(window_label);
        if (!native)
            return;
        if (notice)
            native->show_notice(std::move(*notice));
        else
            (void)native->navigate(target);
    } catch (...) {
        report_thrown("web_process_terminated");
    }
}

WindowNotice AppCore::crash_notice(const std::string& window_label, const PageRecovery& recovery) {
    const auto choose = [weak = weak_from_this(), window_label](bool retry) {
        return [weak, window_label, retry] {
            if (auto app = weak.lock())
                app->notice_chosen(window_label, retry);
        };
    };
    const PageRecovery::Notice& texts = recovery.crash_notice;
    return WindowNotice{texts.title,      texts.text,   texts.retry_label,
                        texts.home_label, choose(true), choose(false)};
}

void AppCore::notice_chosen(const std::string& window_label, bool retry) {
    try {
        std::string target;
        {
            std::lock_guard lock(windows_mutex);
            auto found = windows.find(window_label);
            if (found == windows.end())
                return;
            const PageState& page = found->second.page;
            target = retry && !page.failed.empty() ? page.failed : page.home;
        }
        if (BackendWindow* native = native_window(window_label))
            (void)native->navigate(target);
    } catch (...) {
        report_thrown("notice_chosen");
    }
}

std::string AppCore::error_page_address(const PageRecovery& recovery, std::string_view reason,
                                        const std::string& failed) const {
    const std::array<std::pair<std::string, std::string>, 2> query = {{
        {"reason", std::string(reason)},
        {"address", failed},
    }};
    return local_address(backend->endpoints().local_origin, recovery.error_page) + "?" +
           url::form_urlencoded_serialize(query);
}

bool AppCore::is_error_page(const PageState& page, const std::string& address) const {
    if (!page.recovery)
        return false;
    auto parsed = url::parse(address);
    auto error_page =
        url::parse(local_address(backend->endpoints().local_origin, page.recovery->error_page));
    return parsed && error_page && parsed->scheme() == error_page->scheme() &&
           parsed->host() == error_page->host() && parsed->pathname() == error_page->pathname();
}

void AppCore::show_error_page(const std::string& window_label, LoadFailure reason,
                              const std::string& failed_address) {
    std::string target;
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end() || !found->second.page.recovery)
            return;
        PageState& page = found->second.page;
        // The error page never replaces itself: it is local and has nothing to fail on.
        if (is_error_page(page, failed_address))
            return;
        page.failed = failed_address;
        target = error_page_address(*page.recovery, failure_reason_name(reason), failed_address);
    }
    if (BackendWindow* native = native_window(window_label))
        (void)native->navigate(target);
    follow_error_page(window_label, reason, failed_address);
}

// --- The error page of an unreachable network tries its page again by itself.

namespace {

// 5 s after the error page, then twice as long each time, at most a minute apart.
constexpr std::chrono::milliseconds first_network_retry{5000};
constexpr std::chrono::milliseconds longest_network_retry{60000};
// However often the system reports the network back (a flapping link), a page is tried at most
// this often.
constexpr std::chrono::milliseconds network_retry_spacing{2000};

std::chrono::milliseconds network_retry_delay(int attempts) {
    auto delay = first_network_retry;
    for (int i = 0; i < attempts && delay < longest_network_retry; ++i)
        delay *= 2;
    return std::min(delay, longest_network_retry);
}

}  // namespace

void AppCore::follow_error_page(const std::string& window_label, LoadFailure reason,
                                const std::string& failed_address) {
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end())
            return;
        PageState& page = found->second.page;
        // Only a network that did not answer may come back; a service that answered with an
        // error, a bad certificate or no answer in time is never asked again unbidden.
        if (reason != LoadFailure::unreachable) {
            page.network_retry.reset();
            return;
        }
        if (!page.network_retry || page.network_retry->address != failed_address)
            page.network_retry = NetworkRetry{.address = failed_address};
    }
    schedule_network_retry(window_label);
}

void AppCore::schedule_network_retry(const std::string& window_label) {
    std::uint64_t serial = 0;
    std::chrono::milliseconds delay{};
    {
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(window_label);
        if (found == windows.end() || !found->second.page.network_retry)
            return;
        NetworkRetry& retry = *found->second.page.network_retry;
        retry.serial = serial = ++network_retry_serial;
        delay = network_retry_delay(retry.attempts);
    }
    backend->post_to_main_after(delay, [weak = weak_from_this(), window_label, serial] {
        if (auto app = weak.lock())
            app->retry_unreachable(window_label, serial);
    });
}

bool AppCore::shows_unreachable_page(const PageState& page) const {
    if (!page.network_retry || !is_error_page(page, page.shown))
        return false;
    auto shown = url::parse(page.shown);
    if (!shown)
        return false;
    // The error page's query names the reason and the address (whatever else it may carry).
    bool unreachable = false;
    bool same_address = false;
    for (const auto& [name, value] : url::form_urlencoded_parse(shown->query().value_or(""))) {
        if (name == "reason")
            unreachable = value == failure_reason_name(LoadFailure::unreachable);
        else if (name == "address")
            same_address = value == page.network_retry->address;
    }
    return unreachable && same_address;
}

// `serial`: the back-off timer that fell due; none when the system reported the network back.
void AppCore::retry_unreachable(const std::string& window_label,
                                std::optional<std::uint64_t> serial) {
    try {
        std::string target;
        bool later = false;
        {
            std::lock_guard lock(windows_mutex);
            auto found = windows.find(window_label);
            if (found == windows.end() || !found->second.page.network_retry)
                return;
            PageState& page = found->second.page;
            NetworkRetry& retry = *page.network_retry;
            if (serial && *serial != retry.serial)
                return;  // a later error page or retry took its place
            if (page.loading) {
                // A load under way (the user's, or a retry) decides what follows.
                if (!serial)
                    return;
                later = true;
            } else if (!shows_unreachable_page(page)) {
                page.network_retry.reset();  // the user has moved on
                return;
            } else if (!serial && retry.network_back_taken) {
                // One retry for the network coming back in each step of the back-off, however
                // often a flapping link reports it.
                return;
            } else {
                ++retry.attempts;
                retry.network_back_taken = !serial;
                // While the system says the network is down, a retry could only fail again.
                if (serial && network_available == false) {
                    later = true;
                } else {
                    retry.serial = ++network_retry_serial;  // the pending step is replaced
                    target = retry.address;
                }
            }
        }
        if (later) {
            schedule_network_retry(window_label);
            return;
        }
        if (BackendWindow* native = native_window(window_label))
            (void)native->navigate(target);
    } catch (...) {
        report_thrown("retry_unreachable");
    }
}

void AppCore::network_changed(bool available) {
    try {
        const bool back = available && network_available != true;
        network_available = available;
        if (!back)
            return;
        std::vector<std::string> waiting;
        {
            std::lock_guard lock(windows_mutex);
            for (const auto& [label, entry] : windows) {
                if (entry.page.network_retry)
                    waiting.push_back(label);
            }
        }
        for (const std::string& label : waiting)
            retry_unreachable(label, std::nullopt);
    } catch (...) {
        report_thrown("network_changed");
    }
}

}  // namespace detail

}  // namespace shell
