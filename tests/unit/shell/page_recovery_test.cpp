// What a window shows, and how the shell recovers a window whose page cannot be shown.

#include <algorithm>
#include <functional>

#include "harness.hpp"
#include "internal.hpp"

namespace {

using namespace std::chrono_literals;
using shell_test::Harness;

const std::string launcher = "app://localhost/index.html";
const std::string meeting = "https://meet.zoq.uz/meeting/123-456-789?join=1";
const std::string meeting_in_query = "https%3A%2F%2Fmeet.zoq.uz%2Fmeeting%2F123-456-789%3Fjoin%3D1";

std::string error_page(std::string_view reason, std::string_view address_in_query) {
    return "app://localhost/error.html?reason=" + std::string(reason) +
           "&address=" + std::string(address_in_query);
}

struct Recovery : ::testing::Test {
    Harness harness;
    std::optional<shell::Window> window;

    void SetUp() override {
        open(shell::PageRecovery{.error_page = "error.html",
                                 .crash_notice = {.title = "Crashed",
                                                  .text = "It keeps crashing.",
                                                  .retry_label = "Again",
                                                  .home_label = "Home"}});
    }

    void open(std::optional<shell::PageRecovery> recovery) {
        harness.build(harness.builder());
        auto builder =
            shell::WindowBuilder::from_config(*harness.app, harness.app->context().windows.front());
        ASSERT_TRUE(builder.has_value());
        if (recovery)
            builder->page_recovery(*recovery);
        auto built = builder->build();
        ASSERT_TRUE(built.has_value()) << built.error().message();
        window = *built;
        harness.fake->hold_loads("main", true);
    }

    std::string shown() const {
        auto address = window->url();
        return address ? std::string(address->href()) : "error: " + address.error().message();
    }

    void go(const std::string& href) {
        auto target = url::parse(href);
        ASSERT_TRUE(target.has_value());
        ASSERT_TRUE(window->navigate(*target).has_value());
    }

    // The navigations the shell asked for since the log was last cleared.
    std::vector<std::string> navigations() const {
        std::vector<std::string> found;
        for (const auto& line : harness.fake->log()) {
            if (line.starts_with("navigate main "))
                found.push_back(line.substr(std::string_view("navigate main ").size()));
        }
        return found;
    }
};

TEST_F(Recovery, TheWindowShowsTheCommittedPageNotTheTargetOfALoad) {
    EXPECT_EQ(shown(), launcher);  // before anything has committed: the start address
    go(meeting);
    EXPECT_EQ(harness.fake->held_load("main"), meeting);
    EXPECT_EQ(shown(), launcher);
    harness.fake->commit_load("main");
    EXPECT_EQ(shown(), meeting);
    // A change of address within the shown document (fragment, history API).
    harness.fake->set_current_url("main", meeting + "#chat");
    EXPECT_EQ(shown(), meeting + "#chat");
}

TEST_F(Recovery, AFailedLoadLeadsToTheErrorPageWithTheReasonAndTheAddress) {
    const std::vector<std::pair<shell::LoadFailure, std::string>> cases{
        {shell::LoadFailure::unreachable, "unreachable"},
        {shell::LoadFailure::certificate, "certificate"},
        {shell::LoadFailure::server_error, "server"},
        {shell::LoadFailure::other, "other"},
    };
    for (const auto& [reason, name] : cases) {
        SCOPED_TRACE(name);
        harness.fake->set_current_url("main", launcher);
        go(meeting);
        harness.fake->clear_log();
        harness.fake->fail_load("main", reason);
        EXPECT_EQ(navigations(), (std::vector<std::string>{error_page(name, meeting_in_query)}));
        EXPECT_EQ(shown(), launcher);  // until the error page commits
        harness.fake->commit_load("main");
        EXPECT_EQ(shown(), error_page(name, meeting_in_query));
    }
}

TEST_F(Recovery, ARefusedOrSupersededLoadKeepsThePageShown) {
    go(meeting);
    harness.fake->clear_log();
    harness.fake->fail_load("main", shell::LoadFailure::refused);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    EXPECT_EQ(shown(), launcher);
}

TEST_F(Recovery, AnErrorStatusWithNothingToShowCountsAsAFailureOfTheCommittedPage) {
    go(meeting);
    harness.fake->commit_load("main");
    harness.fake->clear_log();
    harness.fake->fail_committed_page("main", shell::LoadFailure::server_error);
    EXPECT_EQ(navigations(), (std::vector<std::string>{error_page("server", meeting_in_query)}));
}

TEST_F(Recovery, ALoadThatNeverCommitsEndsOnTheErrorPageAfterTheTimeLimit) {
    go(meeting);
    harness.fake->clear_log();
    harness.fake->advance_clock(29999ms);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    harness.fake->advance_clock(1ms);
    EXPECT_EQ(navigations(), (std::vector<std::string>{error_page("timeout", meeting_in_query)}));
    harness.fake->commit_load("main");
    // The error page is local: its own load is timed too, but it commits.
    harness.fake->clear_log();
    harness.fake->advance_clock(60s);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
}

TEST_F(Recovery, OnlyTheLoadStillUnderWayTimesOut) {
    go(meeting);
    harness.fake->advance_clock(20s);
    harness.fake->commit_load("main");
    // A later load gets the whole limit from its own start.
    go("https://meet.zoq.uz/dashboard");
    harness.fake->advance_clock(20s);
    harness.fake->clear_log();
    harness.fake->advance_clock(9s);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    harness.fake->commit_load("main");
    harness.fake->advance_clock(60s);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    EXPECT_EQ(shown(), "https://meet.zoq.uz/dashboard");
}

TEST_F(Recovery, ACrashReloadsWhatWasShownAndRepeatedCrashesEndOnTheErrorPage) {
    go(meeting);
    harness.fake->commit_load("main");
    go("https://meet.zoq.uz/dashboard");  // under way when the web process dies: not shown yet
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    harness.fake->commit_load("main");
    harness.fake->crash_web_process("main");
    harness.fake->commit_load("main");
    EXPECT_EQ(navigations(), (std::vector<std::string>{meeting, meeting}));
    // The third crash within the minute: no more reloading, the error page says what happened.
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    EXPECT_EQ(navigations(), (std::vector<std::string>{error_page("crashed", meeting_in_query)}));
    harness.fake->commit_load("main");
    // Should even the error page crash, the window says so itself instead of loading it again.
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    ASSERT_TRUE(harness.fake->notice("main"));
    EXPECT_EQ(harness.fake->notice("main")->title, "Crashed");
}

// However often the page (or the error page) goes down, and whatever the user picks, the window
// always ends on a page or on its own notice, never on nothing.
TEST_F(Recovery, ACrashLoopNeverLeavesTheWindowEmpty) {
    go(meeting);
    harness.fake->commit_load("main");
    for (int crash = 0; crash < 3; ++crash) {
        harness.fake->crash_web_process("main");
        harness.fake->commit_load("main");
    }
    const std::string crashed_page = error_page("crashed", meeting_in_query);
    EXPECT_EQ(shown(), crashed_page);

    // The user's retry: the page crashes again before it commits, and the error page comes back.
    go(meeting);
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    EXPECT_EQ(navigations(), std::vector<std::string>{crashed_page});
    harness.fake->commit_load("main");

    // Retried, committed and crashed while shown: still the error page, about the same page.
    go(meeting);
    harness.fake->commit_load("main");
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    EXPECT_EQ(navigations(), std::vector<std::string>{crashed_page});

    // The error page itself goes down while it loads: the window's notice, whose choices load
    // the failed page or the start page.
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    ASSERT_TRUE(harness.fake->choose_notice("main", true));
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
    harness.fake->crash_web_process("main");  // the retry crashes too: the error page again
    harness.fake->commit_load("main");
    harness.fake->crash_web_process("main");
    ASSERT_TRUE(harness.fake->notice("main"));
    harness.fake->clear_log();
    ASSERT_TRUE(harness.fake->choose_notice("main", false));
    EXPECT_EQ(navigations(), std::vector<std::string>{launcher});
    EXPECT_FALSE(harness.fake->notice("main"));

    // A later navigation of the application's (a link) that crashes too ends on the error page.
    harness.fake->commit_load("main");
    go("https://meet.zoq.uz/desktop/connect");
    harness.fake->clear_log();
    harness.fake->crash_web_process("main");
    EXPECT_EQ(navigations(), std::vector<std::string>{
                                 error_page("crashed", "app%3A%2F%2Flocalhost%2Findex.html")});
}

TEST_F(Recovery, TheErrorPageNeverReplacesItself) {
    harness.fake->set_current_url("main", launcher);
    go(error_page("unreachable", meeting_in_query));
    harness.fake->clear_log();
    harness.fake->fail_load("main", shell::LoadFailure::other);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
}

// The error page of an unreachable network: shown, with the window's log cleared.
struct NetworkRetry : Recovery {
    void SetUp() override {
        Recovery::SetUp();
        go(meeting);
        fail_again();
    }

    // The page tried again could not be reached either: the error page is shown again.
    void fail_again() {
        harness.fake->fail_load("main", shell::LoadFailure::unreachable);
        harness.fake->commit_load("main");
        ASSERT_EQ(shown(), error_page("unreachable", meeting_in_query));
        harness.fake->clear_log();
    }

    // Seconds from the error page to each retry of the back-off, the page failing every time.
    std::vector<long> retry_times(int count) {
        std::vector<long> times;
        long elapsed = 0;
        while (static_cast<int>(times.size()) < count && elapsed < 3600) {
            harness.fake->advance_clock(1s);
            ++elapsed;
            if (!navigations().empty()) {
                EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
                times.push_back(elapsed);
                fail_again();
                elapsed = 0;
            }
        }
        return times;
    }
};

TEST_F(NetworkRetry, TheUnreachablePageIsTriedAgainAtASlowBackOff) {
    EXPECT_EQ(retry_times(7), (std::vector<long>{5, 10, 20, 40, 60, 60, 60}));
}

TEST_F(NetworkRetry, TheNetworkComingBackTriesThePageAtOnce) {
    harness.fake->report_network(false);
    harness.fake->advance_clock(2s);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    harness.fake->report_network(true);
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
    harness.fake->commit_load("main");
    EXPECT_EQ(shown(), meeting);
    // Once the page is back nothing more is tried, whatever the network does.
    harness.fake->clear_log();
    harness.fake->report_network(false);
    harness.fake->report_network(true);
    harness.fake->advance_clock(10min);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
}

TEST_F(NetworkRetry, WhileTheSystemSaysTheNetworkIsDownTheBackOffTriesNothing) {
    harness.fake->report_network(false);
    harness.fake->advance_clock(5s + 10s + 20s);
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    // The steps went on meanwhile: the network's return is taken at once, and a failure then
    // waits for the next, longer step.
    harness.fake->report_network(true);
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
    fail_again();
    harness.fake->advance_clock(59s);  // the longest step
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    harness.fake->advance_clock(1s);
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
}

TEST_F(NetworkRetry, AFlappingNetworkGetsOneRetryPerStep) {
    harness.fake->report_network(true);  // the first report: a network, where the page failed
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
    fail_again();
    for (int flap = 0; flap < 1000; ++flap) {
        harness.fake->report_network(false);
        harness.fake->report_network(true);
    }
    EXPECT_EQ(navigations(), std::vector<std::string>{});
    harness.fake->advance_clock(10s);  // the next step of the back-off
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
    fail_again();
    harness.fake->report_network(false);
    harness.fake->report_network(true);
    EXPECT_EQ(navigations(), std::vector<std::string>{meeting});
}

TEST_F(NetworkRetry, AServiceThatAnswersIsNeverAskedAgainUnbidden) {
    // The retry reaches a service that answers with an error: its own page (a body), or nothing
    // to show (the "server" error page), or no answer in time.
    const std::vector<std::pair<std::string, std::function<void()>>> answers{
        {"an error page of its own", [this] { harness.fake->commit_load("main"); }},
        {"an error without a body",
         [this] {
             harness.fake->fail_load("main", shell::LoadFailure::server_error);
             harness.fake->commit_load("main");
         }},
        {"no answer in time",
         [this] {
             harness.fake->advance_clock(30s);
             harness.fake->commit_load("main");
         }},
        {"a certificate it cannot prove",
         [this] {
             harness.fake->fail_load("main", shell::LoadFailure::certificate);
             harness.fake->commit_load("main");
         }},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        go(meeting);
        fail_again();
        harness.fake->report_network(false);
        harness.fake->report_network(true);
        ASSERT_EQ(navigations(), std::vector<std::string>{meeting});
        answer();
        harness.fake->clear_log();
        harness.fake->report_network(false);
        harness.fake->report_network(true);
        harness.fake->advance_clock(10min);
        EXPECT_EQ(navigations(), std::vector<std::string>{});
    }
}

TEST_F(NetworkRetry, NothingIsTriedOnceTheUserHasMovedOn) {
    const std::vector<std::pair<std::string, std::function<void()>>> moves{
        {"back to the launcher",
         [this] {
             go(launcher);
             harness.fake->commit_load("main");
         }},
        {"on to another page, still loading", [this] { go("https://meet.zoq.uz/dashboard"); }},
    };
    for (const auto& [name, move] : moves) {
        SCOPED_TRACE(name);
        harness.fake->set_current_url("main", launcher);
        go(meeting);
        fail_again();
        move();
        harness.fake->clear_log();
        harness.fake->report_network(false);
        harness.fake->report_network(true);
        harness.fake->advance_clock(25s);  // two steps, within the other load's time limit
        EXPECT_EQ(navigations(), std::vector<std::string>{});
        harness.fake->commit_load("main");
    }
}

TEST(RecoveryOff, AWindowWithoutRecoveryIsLeftAsTheEngineLeavesIt) {
    Harness harness;
    harness.build(harness.builder());
    shell::Window window = harness.open_window("main");
    harness.fake->hold_loads("main", true);
    ASSERT_TRUE(window.navigate(*url::parse(meeting)).has_value());
    harness.fake->clear_log();
    harness.fake->fail_load("main", shell::LoadFailure::unreachable);
    harness.fake->advance_clock(120s);
    harness.fake->crash_web_process("main");
    EXPECT_EQ(harness.fake->log(),
              (std::vector<std::string>{"fail main " + meeting, "crash main"}));
    EXPECT_EQ(window.url()->href(), launcher);
}

TEST(CrashCounter, CountsOnlyTheCrashesWithinTheWindow) {
    using Clock = shell::detail::CrashCounter::Clock;
    shell::detail::CrashCounter counter;
    const auto start = Clock::time_point{} + 1h;
    EXPECT_EQ(counter.record(start, 60s), 1);
    EXPECT_EQ(counter.record(start + 30s, 60s), 2);
    EXPECT_EQ(counter.record(start + 59s, 60s), 3);
    EXPECT_EQ(counter.record(start + 61s, 60s), 3);  // the first has fallen out
    EXPECT_EQ(counter.record(start + 10min, 60s), 1);
}

}  // namespace
