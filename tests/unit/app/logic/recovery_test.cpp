// The main window when pages fail or load slowly, and the order of start-up against events that
// arrive while the tray is being built.

#include <algorithm>

#include "app_fixture.hpp"
#include "lib.hpp"

namespace zoq::testing {
namespace {

using Recovery = AppTest;

std::ptrdiff_t position(const std::vector<std::string>& log, const std::string& line) {
    auto found = std::find(log.begin(), log.end(), line);
    return found == log.end() ? -1 : found - log.begin();
}

std::string error_page(std::string_view reason, std::string_view code) {
    return local_origin + "/error.html?reason=" + std::string(reason) + "&address=https%3A%2F%2F" +
           std::string(service_host) + "%2Fmeeting%2F" + std::string(code) +
           "%3Fclient%3Ddesktop%26join%3D1";
}

TEST_F(Recovery, EventsDuringTheTrayBuildWaitUntilTheSetupStepIsDone) {
    // A platform keeps its loop turning while a tray host answers; whatever arrives meanwhile is
    // handled as if it came after start-up, when the tray icon exists.
    std::shared_ptr<shell::fake::Backend::Answer> answer;
    bool kept_open = false;
    fake->during_tray_creation([&] {
        fake->hold_loads("main", true);  // the launcher stays shown: the join is not refused
        kept_open = fake->request_close("main");
        fake->second_start({"zoq-meet", "zoqmeet://meeting/987654321"});
        answer = fake->invoke("main", local_origin, "open_meet",
                              R"({"action":"join","value":"111-222-333"})");
        EXPECT_FALSE(answer->ready);
    });
    start();
    EXPECT_TRUE(kept_open);
    ASSERT_TRUE(fake->run_until([&] { return answer->ready; }));
    const auto log = fake->log();
    const auto tray = position(log, "create-tray zoq-meet-tray");
    ASSERT_GE(tray, 0);
    // The close request hid the window to the tray instead of ending the application...
    EXPECT_TRUE(fake->has_window("main"));
    EXPECT_GT(position(log, "hide main"), tray);
    EXPECT_EQ(position(log, "destroy main"), -1);
    // ...and the link and the bridge call were handled after it, in the order they came.
    const auto routed = position(log, "navigate main " + meeting("987-654-321"));
    EXPECT_GT(routed, tray);
    EXPECT_TRUE(answer->ok) << answer->json;
    EXPECT_EQ(answer->json, "null");
    EXPECT_GT(position(log, "navigate main " + meeting("111-222-333")), routed);
}

TEST_F(Recovery, ACloseRequestDuringASlowJoinJudgesTheLauncherStillShown) {
    start();
    fake->hold_loads("main", true);
    const auto joined =
        fake->call("main", local_origin, "open_meet", R"({"action":"join","value":"987654321"})");
    ASSERT_TRUE(joined && joined->ok);
    EXPECT_EQ(fake->held_load("main"), meeting("987-654-321"));
    EXPECT_TRUE(fake->request_close("main"));
    EXPECT_NE(position(fake->log(), "hide main"), -1);
    // Still on the launcher, a second attempt is not refused: it goes to the new address.
    const auto again =
        fake->call("main", local_origin, "open_meet", R"({"action":"join","value":"111222333"})");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->ok) << again->json;
    EXPECT_EQ(fake->held_load("main"), meeting("111-222-333"));
}

TEST_F(Recovery, AFailedMeetingShowsTheErrorPageAndCountsAsNoMeeting) {
    start();
    fake->hold_loads("main", true);
    fake->second_start({"zoq-meet", "zoqmeet://meeting/987654321"});
    fake->clear_log();
    fake->fail_load("main", shell::LoadFailure::unreachable);
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "fail main " + meeting("987-654-321"),
                              "navigate main " + error_page("unreachable", "987-654-321")}));
    fake->commit_load("main");
    // The routes keep a user in a meeting; the error page is none, so a new link is routed.
    EXPECT_EQ(log_after_clear([&] { fake->open_urls({"zoqmeet://meeting/111222333"}); }),
              then({"navigate main " + meeting("111-222-333")}, shown));
    // And closing the window on the error page hides it, as on the launcher.
    EXPECT_TRUE(fake->request_close("main"));
}

TEST_F(Recovery, ACrashedLauncherIsLoadedAgain) {
    start();
    EXPECT_EQ(log_after_clear([&] { fake->crash_web_process("main"); }),
              (std::vector<std::string>{"crash main", "navigate main " + launcher}));
}

}  // namespace
}  // namespace zoq::testing
