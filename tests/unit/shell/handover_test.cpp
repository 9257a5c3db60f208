// Hand-overs of refused navigations to the system browser: bounded, and reported to the window's
// handler only when the browser took the address.

#include <algorithm>

#include "handover_limit.hpp"
#include "harness.hpp"

namespace {

using shell::detail::HandoverLimit;
using shell_test::Harness;
using namespace std::chrono_literals;

TEST(HandoverLimit, OneInFiveSecondsAndThreeInAMinute) {
    HandoverLimit limit;
    const HandoverLimit::Clock::time_point start{};
    // (seconds after the start, admitted?)
    const std::pair<std::chrono::milliseconds, bool> steps[] = {
        {0ms, true},      {1000ms, false}, {4999ms, false},  {5000ms, true},
        {9999ms, false},  {10000ms, true}, {15000ms, false},  // three in the minute already
        {59999ms, false}, {60000ms, true},                    // the first has left the minute
        {61000ms, false}, {65000ms, true}, {66000ms, false},
    };
    for (const auto& [after, admitted] : steps) {
        EXPECT_EQ(limit.admit(start + after), admitted) << after.count() << " ms";
    }
}

constexpr const char* authorize = "https://meet.zoq.uz/desktop/authorize?n=";

shell::NavigationDecision hand_over_authorize(const url::Url& target,
                                              const shell::EngineAbilities&) {
    return target.pathname() == "/desktop/authorize"
               ? shell::NavigationDecision::deny_and_open_in_browser
               : shell::NavigationDecision::deny;
}

struct Handover : ::testing::Test {
    Harness harness;
    std::vector<std::string> reported;

    void SetUp() override {
        harness.build(harness.builder());
        ASSERT_TRUE(harness.fake->start().has_value());
        auto window =
            shell::WindowBuilder::from_config(*harness.app, harness.app->context().windows.at(0));
        ASSERT_TRUE(window.has_value());
        window->on_navigation(&hand_over_authorize)
            .on_browser_handover([this](const shell::Window& from, const url::Url& target) {
                reported.push_back(from.label() + " " + std::string(target.href()));
            });
        ASSERT_TRUE(window->build().has_value());
    }

    long browser_opens() const {
        const auto log = harness.fake->log();
        return std::ranges::count_if(
            log, [](const std::string& line) { return line.starts_with("open-browser "); });
    }
};

TEST_F(Handover, ALoopOfRefusedNavigationsOpensTheBrowserOnce) {
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(harness.fake->page_navigates("main", authorize + std::to_string(n)),
                  shell::NavigationDecision::deny_and_open_in_browser);
    }
    EXPECT_EQ(browser_opens(), 1);
    EXPECT_EQ(reported, std::vector<std::string>{"main " + std::string(authorize) + "0"});
}

// A page looping through hand-overs is told in one line with a count, once it stops (and at
// least once a minute while it does not), not in a line a try.
TEST_F(Handover, DroppedHandOversAreReportedAsACountOnceABurstIsOver) {
    testing::internal::CaptureStderr();
    for (int n = 0; n < 300; ++n) {
        harness.fake->page_navigates("main", authorize + std::to_string(n));
        if (n % 100 == 99)
            harness.fake->advance_clock(4s);  // still coming: nothing said yet
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    harness.fake->advance_clock(30s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "shell: 299 system browser hand-over(s) dropped (too frequent)\n");

    // A flood that never stops is still reported, about once a minute.
    testing::internal::CaptureStderr();
    for (int second = 0; second < 130; ++second) {
        harness.fake->page_navigates("main", authorize + std::to_string(second));
        harness.fake->advance_clock(1s);
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::ranges::count(lines, '\n'), 2) << lines;
}

TEST(HandoverFromTheErrorPage, NothingIsHandedOverWhileTheErrorPageIsShown) {
    Harness harness;
    harness.build(harness.builder());
    ASSERT_TRUE(harness.fake->start().has_value());
    auto window =
        shell::WindowBuilder::from_config(*harness.app, harness.app->context().windows.at(0));
    ASSERT_TRUE(window.has_value());
    window->on_navigation(&hand_over_authorize)
        .page_recovery(shell::PageRecovery{.error_page = "error.html"});
    ASSERT_TRUE(window->build().has_value());
    harness.fake->set_current_url(
        "main", "app://localhost/error.html?reason=certificate&address=" + std::string(authorize));
    harness.fake->clear_log();
    // The error page's retry, sent by its query to the page the guard hands to the browser.
    harness.fake->page_navigates("main", authorize + std::string("1"));
    EXPECT_EQ(harness.fake->log(),
              std::vector<std::string>{"refuse main " + std::string(authorize) + "1"});
    // Elsewhere, hand-overs go on as before.
    harness.fake->set_current_url("main", "https://meet.zoq.uz/desktop/connect");
    harness.fake->page_navigates("main", authorize + std::string("2"));
    EXPECT_EQ(harness.fake->log().back(), "open-browser " + std::string(authorize) + "2");
}

TEST_F(Handover, AnAddressTheBrowserDidNotTakeIsNotReported) {
    harness.fake->fail_browser("no handler");
    harness.fake->page_navigates("main", authorize + std::string("0"));
    EXPECT_EQ(browser_opens(), 1);
    EXPECT_TRUE(reported.empty());
}

}  // namespace
