// An engine that cannot hold a call: every way into a meeting ends in the user's browser, in the
// launcher's "continue in the browser" address form, and the window keeps its page.

#include "app_fixture.hpp"
#include "deep_link.hpp"

namespace zoq::testing {
namespace {

const std::string browser_meeting = service + "/meeting/987-654-321?join=1";
const std::string dashboard = service + "/dashboard";

class WithoutCalls : public AppTest {
  protected:
    void SetUp() override { fake->set_engine_abilities({.holds_calls = false}); }

    std::vector<std::string> route(const std::string& link) {
        auto parsed = url::parse(link);
        EXPECT_TRUE(parsed.has_value()) << link;
        return log_after_clear([&] { route_deep_link(*app, *parsed); });
    }
};

TEST_F(WithoutCalls, MeetingLinkOpensTheBrowserAndTheLauncherSaysSo) {
    start();
    EXPECT_EQ(route("zoqmeet://meeting/987654321"),
              then(shown, {"open-browser " + browser_meeting,
                           "navigate main " + launcher +
                               "?notice=meeting-in-browser&meeting=987-654-321"}));
    // The same link over a service page: that page stays, with nothing to say on it.
    showing(dashboard);
    EXPECT_EQ(route("zoqmeet://meeting//" + service + "/meeting/987-654-321?client=desktop"),
              then(shown, {"open-browser " + browser_meeting}));
    EXPECT_EQ(fake->current_url("main"), dashboard);
}

TEST_F(WithoutCalls, MeetingLinkTheBrowserDoesNotTakeIsToldOnTheLauncher) {
    start();
    fake->fail_browser("no handler for https");
    EXPECT_EQ(route("zoqmeet://meeting/987654321"),
              then(shown, {"open-browser " + browser_meeting,
                           "navigate main " + launcher + "?notice=browser-failed"}));
}

TEST_F(WithoutCalls, OtherRoutesAreAsBefore) {
    start();
    EXPECT_EQ(route("zoqmeet://meeting/a.b"), std::vector<std::string>{});
    EXPECT_EQ(route("zoqmeet://signin/987654321"),
              then({"navigate main " + service +
                    "/desktop/connect?next=%2Fmeeting%2F987-654-321%3Fjoin%3D1"},
                   shown));
}

TEST_F(WithoutCalls, MeetingLinkAtStartGoesToTheBrowser) {
    start({"zoq-meet", "zoqmeet://meeting/987654321"});
    const auto log = fake->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "open-browser " + browser_meeting), log.end());
    for (const auto& line : log) {
        EXPECT_FALSE(line.starts_with("navigate main https://")) << line;
    }
}

TEST_F(WithoutCalls, ServicePageNavigatingToAMeetingHandsItToTheBrowser) {
    start();
    showing(dashboard);
    fake->clear_log();
    EXPECT_EQ(fake->page_navigates("main", service + "/meeting/987-654-321?client=desktop&join=1"),
              shell::NavigationDecision::deny_and_open_in_browser);
    fake->pump();
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "refuse main " + meeting("987-654-321"),
                              "open-browser " + browser_meeting,
                          }));
    EXPECT_EQ(fake->current_url("main"), dashboard);
    // Any other service page still loads in the window.
    EXPECT_EQ(fake->page_navigates("main", service + "/desktop/connect"),
              shell::NavigationDecision::allow);
}

// What pages start on their own is bounded; what the user asks for never is, not even right
// after a page used up the bound.
TEST_F(WithoutCalls, TheHandOverBoundDropsOnlyWhatPagesStart) {
    start();
    showing(dashboard);
    for (int i = 0; i < 3; ++i) {
        fake->page_navigates("main", service + "/meeting/abc" + std::to_string(i));
    }
    fake->pump();
    auto opened = [&] {
        int count = 0;
        for (const auto& line : fake->log()) {
            count += line.starts_with("open-browser ") ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(opened(), 1);  // the page's first one; its next two came too soon
    for (int i = 0; i < 3; ++i) {
        const auto routed = route("zoqmeet://meeting/987654321");
        EXPECT_NE(std::find(routed.begin(), routed.end(), "open-browser " + browser_meeting),
                  routed.end());
    }
    showing(launcher);
    fake->clear_log();
    for (int i = 0; i < 3; ++i) {
        auto answer = fake->call("main", local_origin, "open_meet",
                                 R"({"action":"join","value":"987654321"})");
        ASSERT_TRUE(answer.has_value());
        EXPECT_TRUE(answer->ok) << answer->json;
    }
    EXPECT_EQ(opened(), 3);
}

}  // namespace
}  // namespace zoq::testing
