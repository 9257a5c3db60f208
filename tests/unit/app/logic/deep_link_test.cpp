/*
 * Drives route_deep_link through the app's real wiring on the fake backend and checks, for each
 * kind of link, the exact list of platform requests it causes; then it tests when SignInHandovers
 * lets an auth hand-back through. Table rows record one hand-over up front. The SignInHandBack
 * tests instead produce hand-overs the way the connect page does: the page navigates to the
 * authorize address and the browser takes it. A hand-over is later taken by a matching auth link,
 * cleared by a sign-in link, or lost when the browser fails.
 */
#include "deep_link.hpp"
#include "app_fixture.hpp"
#include "sign_in.hpp"

namespace zoq::testing {
namespace {

// One table row. The link is parsed and routed while the main window shows `showing`. `requests`
// is the whole expected log without load lines, and an empty list means the link is dropped.
struct LinkCase {
    std::string name;
    std::string link;
    std::string showing;
    std::vector<std::string> requests;
};

// A failing case is reported by its name rather than as a byte dump.
void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

// Every parameter gets a fresh fixture, so each row starts a new app with an empty log and no
// hand-overs left over from other rows.
class RouteDeepLink : public AppTest, public ::testing::WithParamInterface<LinkCase> {};

// Each case runs with a sign-in handed to the browser beforehand, as the "auth" route needs; the
// tests after the table cover what happens without one.
TEST_P(RouteDeepLink, DoesWhatTheRouteSays) {
    const LinkCase& c = GetParam();
    start();
    // Records a hand-over as of now, so auth rows find one well within its lifetime.
    app->state<SignInHandovers>().handed_over(SignInHandovers::Clock::now());
    showing(c.showing);
    // The assertion ends the row before routing if the link text does not parse, so *link is never
    // read from an empty optional.
    auto link = url::parse(c.link);
    ASSERT_TRUE(link.has_value()) << c.link;
    // log_after_clear clears the log, routes the link, pumps queued work so deferred requests
    // land, and returns only the non-load lines.
    EXPECT_EQ(log_after_clear([&] { route_deep_link(*app, *link); }), c.requests);
}

const std::string connect = service + "/desktop/connect";
const std::string finish = service + "/desktop/finish";
// An empty expected log: the route asked nothing of the platform.
const std::vector<std::string> nothing = {};

// Expected log of a route that loads `href`: one navigate of the main window, then unminimize,
// show and focus of the main window in that order.
std::vector<std::string> go(const std::string& href) {
    return then({"navigate main " + href}, shown);
}

// Examples: code 987654321 becomes 987-654-321 in the meeting address. The scheme matches in any
// case, but the route name does not. A port, user info or missing host drops the link. A sign-in
// with a meeting puts the percent-encoded /meeting/987-654-321?join=1 in next. An auth query moves
// to the finish page's fragment, and "?" alone gives "#". Auth is taken only on the service's
// connect page and only for the exact /callback path.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteDeepLink,
    ::testing::Values(
        LinkCase{"meeting", "zoqmeet://meeting/987654321", launcher, go(meeting("987-654-321"))},
        LinkCase{"meeting_upper_case_scheme", "ZOQMEET://meeting/987654321", launcher,
                 go(meeting("987-654-321"))},
        LinkCase{"meeting_leading_slashes", "zoqmeet://meeting//987654321", launcher,
                 go(meeting("987-654-321"))},
        LinkCase{"meeting_link_as_path", "zoqmeet://meeting/" + service + "/meeting/team_sync",
                 launcher, go(meeting("team_sync"))},
        LinkCase{"meeting_while_in_a_meeting", "zoqmeet://meeting/987654321", meeting("abc"),
                 shown},
        LinkCase{"meeting_without_code", "zoqmeet://meeting/", launcher, nothing},
        LinkCase{"meeting_rejected_code", "zoqmeet://meeting/a.b", launcher, nothing},
        LinkCase{"route_is_case_sensitive", "zoqmeet://MEETING/987654321", launcher, nothing},
        LinkCase{"port", "zoqmeet://meeting:1234/987654321", launcher, nothing},
        LinkCase{"user_name", "zoqmeet://user@meeting/987654321", launcher, nothing},
        LinkCase{"password", "zoqmeet://:pw@meeting/987654321", launcher, nothing},
        LinkCase{"no_host", "zoqmeet:meeting/987654321", launcher, nothing},
        LinkCase{"other_scheme", "https://meeting/987654321", launcher, nothing},
        LinkCase{"unknown_route", "zoqmeet://join/987654321", launcher, nothing},
        LinkCase{"signin", "zoqmeet://signin", launcher, go(connect)},
        LinkCase{"signin_with_meeting", "zoqmeet://signin/987654321", launcher,
                 go(connect + "?next=%2Fmeeting%2F987-654-321%3Fjoin%3D1")},
        LinkCase{"signin_rejected_meeting", "zoqmeet://signin/x", launcher, go(connect)},
        LinkCase{"signin_while_in_a_meeting", "zoqmeet://signin/987654321", meeting("abc"), shown},
        LinkCase{"open", "zoqmeet://open/any?thing#at-all", meeting("abc"), shown},
        LinkCase{"auth", "zoqmeet://auth/callback?code=c0de&state=s%20t", connect,
                 go(finish + "#code=c0de&state=s%20t")},
        LinkCase{"auth_connect_page_with_query", "zoqmeet://auth/callback?code=1",
                 connect + "?next=%2Fmeeting%2Fabc%3Fjoin%3D1", go(finish + "#code=1")},
        LinkCase{"auth_without_query", "zoqmeet://auth/callback", connect, go(finish)},
        LinkCase{"auth_empty_query", "zoqmeet://auth/callback?", connect, go(finish + "#")},
        LinkCase{"auth_on_launcher", "zoqmeet://auth/callback?code=1", launcher, nothing},
        LinkCase{"auth_in_a_meeting", "zoqmeet://auth/callback?code=1", meeting("abc"), nothing},
        LinkCase{"auth_on_connect_path_elsewhere", "zoqmeet://auth/callback?code=1",
                 "https://evil.test/desktop/connect", nothing},
        LinkCase{"auth_trailing_slash", "zoqmeet://auth/callback/?code=1", connect, nothing},
        LinkCase{"auth_other_path", "zoqmeet://auth/other?code=1", connect, nothing}),
    [](const auto& param_info) { return param_info.param.name; });

// When the window's current address does not parse as a URL, even the open route, which only shows
// the window, asks for nothing.
TEST_F(AppTest, LinksAreDroppedWhenTheWindowIsGoneOrUnreadable) {
    start();
    showing("not a url");
    auto open = url::parse("zoqmeet://open");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(log_after_clear([&] { route_deep_link(*app, *open); }), nothing);
}

// The sign-in hand-back is taken once per hand-over of the authorize page by this instance.
class SignInHandBack : public AppTest {
  protected:
    const std::string authorize = service + "/desktop/authorize?client=desktop";
    const std::string callback = "zoqmeet://auth/callback?code=c0de&state=s1";

    // Parses and routes `text`, returning the requests it caused, as the table test does.
    std::vector<std::string> route(const std::string& text) {
        auto link = url::parse(text);
        EXPECT_TRUE(link.has_value()) << text;
        return log_after_clear([&] { route_deep_link(*app, *link); });
    }

    // The connect page hands the authorize page to the system browser, as its script does.
    void hand_over() {
        // The connect page must be showing first, because the hand-over is a navigation from that
        // page to the authorize address.
        showing(connect);
        fake->page_navigates("main", authorize);
        // Pumping lets the queued browser opening run before the test routes a link.
        fake->pump();
    }
};

// The sign-in route itself is no hand-over, so a callback on the connect page right after it finds
// nothing to take.
TEST_F(SignInHandBack, AForgedHandBackAfterASignInLinkIsDropped) {
    start();
    EXPECT_EQ(route("zoqmeet://signin"), go(connect));
    showing(connect);
    EXPECT_EQ(route("zoqmeet://auth/callback?code=ATTACKER&state=forged"), nothing);
}

// The first callback takes the one hand-over. A second callback on the same page is dropped,
// because a hand-over is used up once taken.
TEST_F(SignInHandBack, AHandedOverSignInFinishesOnceOnly) {
    start();
    hand_over();
    EXPECT_EQ(route(callback), go(finish + "#code=c0de&state=s1"));
    showing(connect);
    EXPECT_EQ(route("zoqmeet://auth/callback?code=ATTACKER&state=forged"), nothing);
}

// A sign-in link clears a hand-over recorded before it, so the callback that follows is dropped.
TEST_F(SignInHandBack, ASignInLinkForgetsEarlierHandOvers) {
    start();
    hand_over();
    EXPECT_EQ(route("zoqmeet://signin"), go(connect));
    showing(connect);
    EXPECT_EQ(route(callback), nothing);
}

// A callback that arrives while the window is not on the connect page is dropped without using up
// the hand-over, so a later callback on the connect page still finishes.
TEST_F(SignInHandBack, AHandBackOnAnotherPageKeepsTheHandOver) {
    start();
    hand_over();
    showing(meeting("abc"));
    EXPECT_EQ(route(callback), nothing);
    showing(connect);
    EXPECT_EQ(route(callback), go(finish + "#code=c0de&state=s1"));
}

// When the browser refuses the authorize address, no hand-over is recorded, so the callback is
// dropped.
TEST_F(SignInHandBack, AHandOverTheBrowserDidNotTakeDoesNotCount) {
    start();
    fake->fail_browser("no handler");
    hand_over();
    EXPECT_EQ(route(callback), nothing);
}

// Trace with t = start: take(t) with none recorded is false; handed_over(t); take(t + lifetime -
// 1s) is true; take(t) is false because that one is used up; handed_over(t) again; take(t +
// lifetime) is false, so the lifetime bound is exclusive.
TEST(SignInHandovers, AHandOverIsTakenOnceWithinItsLifetime) {
    const SignInHandovers::Clock::time_point start{};
    SignInHandovers handovers;
    EXPECT_FALSE(handovers.take(start));
    handovers.handed_over(start);
    EXPECT_TRUE(handovers.take(start + SignInHandovers::lifetime - std::chrono::seconds(1)));
    EXPECT_FALSE(handovers.take(start));
    handovers.handed_over(start);
    EXPECT_FALSE(handovers.take(start + SignInHandovers::lifetime));
    EXPECT_FALSE(handovers.take(start));  // an expired one is gone, not kept for later
}

}  // namespace
}  // namespace zoq::testing
