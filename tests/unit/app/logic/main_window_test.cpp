/*
 * Tests the main window's policies. First come the pure guard_navigation and guard_frame_load
 * decisions over tables of addresses. Then, through the app on the fake backend, it checks the
 * authorize page's trip to the browser, refused new windows, the close-to-tray rule,
 * show_main_window's order and the page startup script. Navigation rows give one decision with
 * calls and one without, and in this table only the service's /meeting/ paths differ between the
 * two. The close rule looks at whether a tray host shows the icon when the close is requested, not
 * when the app started.
 */
#include "main_window.hpp"
#include "app_fixture.hpp"

namespace zoq::testing {
namespace {

using Decision = shell::NavigationDecision;

TEST(GuardNavigation, DecidesByOriginAuthorizePathAndWhetherTheEngineHoldsCalls) {
    const std::string authorize = service + "/desktop/authorize";
    const std::string host(service_host);
    // Shorthand for the decision that keeps the window's page and hands the address to the system
    // browser.
    const auto browser = Decision::deny_and_open_in_browser;
    struct Case {
        std::string address;
        // One row holds the address and its expected decision with calls and without them.
        Decision with_calls, without_calls;
    };
    const Case cases[] = {
        {"app://localhost/index.html", Decision::allow, Decision::allow},
        {"app://localhost/anything/else?x#y", Decision::allow, Decision::allow},
        // The http(s) form of the local origin is served only by a Windows engine; here it is
        // loopback, where any program could answer.
        {"http://app.localhost/index.html",
         shell::local_http_form_served ? Decision::allow : Decision::deny,
         shell::local_http_form_served ? Decision::allow : Decision::deny},
        {"https://app.localhost:8080/x",
         shell::local_http_form_served ? Decision::allow : Decision::deny,
         shell::local_http_form_served ? Decision::allow : Decision::deny},
        {"app://otherhost/index.html", Decision::deny, Decision::deny},
        {"app://LOCALHOST/index.html", Decision::deny, Decision::deny},
        // A meeting page needs calls; without them it is the browser's.
        {service + "/meeting/abc?client=desktop&join=1", Decision::allow, browser},
        {service + "/meeting/", Decision::allow, browser},
        {service + "/meeting", Decision::allow, Decision::allow},
        {service + "/meetings/abc", Decision::allow, Decision::allow},
        {service + "/desktop/connect?next=%2Fmeeting%2Fabc", Decision::allow, Decision::allow},
        {service + "/dashboard", Decision::allow, Decision::allow},
        {authorize + "/", Decision::allow, Decision::allow},
        {authorize + "x", Decision::allow, Decision::allow},
        {authorize, browser, browser},
        {authorize + "?state=1#frag", browser, browser},
        // Off the service a meeting path is refused like any other address.
        {"http://" + host + "/meeting/abc", Decision::deny, Decision::deny},
        {"https://" + host + ":8443/meeting/abc", Decision::deny, Decision::deny},
        {"https://evil.test/meeting/abc", Decision::deny, Decision::deny},
        {"https://" + host + ":8443/", Decision::deny, Decision::deny},
        {"https://user@" + host + "/", Decision::deny, Decision::deny},
        {"https://evil.test/", Decision::deny, Decision::deny},
        {"about:blank", Decision::deny, Decision::deny},
        {"data:text/html,hi", Decision::deny, Decision::deny},
        {"blob:" + service + "/550e8400-e29b-41d4-a716-446655440000", Decision::deny,
         Decision::deny},
    };
    // Each address must parse before it is judged. The address is streamed on failure so the
    // failing row can be named.
    for (const auto& [address, with_calls, without_calls] : cases) {
        auto target = url::parse(address);
        ASSERT_TRUE(target.has_value()) << address;
        // holds_calls is the only engine ability the guard is given here, so both values are tried
        // for every address.
        EXPECT_EQ(guard_navigation(*target, {.holds_calls = true}), with_calls) << address;
        EXPECT_EQ(guard_navigation(*target, {.holds_calls = false}), without_calls) << address;
    }
}

// Frames differ from top-level navigation: only the exact authorize path on the service origin is
// denied, with any query or fragment and whether calls are held or not. A trailing slash, a
// suffix, another port or another host all load.
TEST(GuardFrameLoad, RefusesOnlyTheAuthorizePage) {
    const std::string authorize = service + "/desktop/authorize";
    const std::string host(service_host);
    const std::pair<std::string, Decision> cases[] = {
        {authorize, Decision::deny},
        {authorize + "?state=1#frag", Decision::deny},
        // Not the authorize page: frames of any other address load as before.
        {authorize + "/", Decision::allow},
        {authorize + "x", Decision::allow},
        {"https://" + host + ":8443/desktop/authorize", Decision::allow},
        {"https://other.test/desktop/authorize", Decision::allow},
        {service + "/dashboard?frame=same", Decision::allow},
        {"https://other.test/frame", Decision::allow},
        {"about:blank", Decision::allow},
        {"data:text/html,hi", Decision::allow},
    };
    for (const auto& [address, expected] : cases) {
        auto target = url::parse(address);
        ASSERT_TRUE(target.has_value()) << address;
        for (const bool holds_calls : {true, false}) {
            EXPECT_EQ(guard_frame_load(*target, {.holds_calls = holds_calls}), expected) << address;
        }
    }
}

// The page's navigation to authorize is refused and handed over. After the pump, the browser is
// asked for the whole address, query and fragment included, and the window stays on the connect
// page.
TEST_F(AppTest, AuthorizePageGoesToTheSystemBrowserWhole) {
    start();
    const std::string authorize = service + "/desktop/authorize?state=1#frag";
    showing(service + "/desktop/connect");
    fake->clear_log();
    EXPECT_EQ(fake->page_navigates("main", authorize), Decision::deny_and_open_in_browser);
    fake->pump();
    const auto log = fake->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "open-browser " + authorize), log.end());
    EXPECT_EQ(fake->current_url("main"), service + "/desktop/connect");
}

// Requests for a new window are refused for any target, the empty one included. Across all of them
// no address is handed to the browser.
TEST_F(AppTest, NewWindowsAreRefused) {
    start();
    for (const std::string& target :
         std::vector<std::string>{service + "/meeting/abc", "", "https://evil.test/"}) {
        EXPECT_FALSE(fake->request_new_window("main", target)) << target;
    }
    const auto log = fake->log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const auto& line) { return line.starts_with("open-browser"); }),
              0);
}

// One close scenario: whether the app has a window icon, what the main window shows, whether the
// close should merely hide it, and whether a tray host shows the icon.
struct CloseCase {
    std::string name;
    bool with_icon;
    std::string showing;
    bool hidden;             // true: hidden to the tray; false: really closed
    bool tray_shown = true;  // whether a tray host shows the icon
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseRequest : public AppTest, public ::testing::WithParamInterface<CloseCase> {};

// The tray state is set before start here. request_close returns true exactly when the window is
// hidden rather than closed. In that case the window still exists and "hide main" is logged.
TEST_P(CloseRequest, HidesOnlyTheLauncherWithATray) {
    const CloseCase& c = GetParam();
    fake->set_tray_shown("zoq-meet-tray", c.tray_shown);
    start({"zoq-meet"}, c.with_icon);
    showing(c.showing);
    fake->clear_log();
    EXPECT_EQ(fake->request_close("main"), c.hidden);
    EXPECT_EQ(fake->has_window("main"), c.hidden);
    const auto log = fake->log();
    EXPECT_EQ(std::find(log.begin(), log.end(), "hide main") != log.end(), c.hidden);
}

// Only the last row sets tray_shown, to false. The window hides only when there is an icon, a host
// shows it and the page is on the local origin. A meeting or the connect page closes even with a
// tray.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, CloseRequest,
    ::testing::Values(CloseCase{"launcher_with_tray", true, launcher, true},
                      CloseCase{"other_local_page_with_tray", true, "app://localhost/x", true},
                      CloseCase{"meeting_with_tray", true, meeting("abc"), false},
                      CloseCase{"connect_with_tray", true, service + "/desktop/connect", false},
                      CloseCase{"launcher_without_tray", false, launcher, false},
                      CloseCase{"launcher_with_tray_no_host_shows", true, launcher, false, false}),
    [](const auto& param_info) { return param_info.param.name; });

// The tray state is read at each close request. A host that appears after start turns closing into
// hiding, and once it goes away the next close really closes the window.
TEST_F(AppTest, CloseHidesOnceATrayHostStartsShowingTheIcon) {
    fake->set_tray_shown("zoq-meet-tray", false);
    start();
    fake->set_tray_shown("zoq-meet-tray", true);  // a panel started after the app
    EXPECT_TRUE(fake->request_close("main"));
    EXPECT_TRUE(fake->has_window("main"));
    fake->set_tray_shown("zoq-meet-tray", false);  // and went away again
    EXPECT_FALSE(fake->request_close("main"));
    EXPECT_FALSE(fake->has_window("main"));
}

TEST_F(AppTest, ShowMainWindowRestoresShowsAndFocusesInThatOrder) {
    start();
    // The expected order is unminimize, then show, then focus, all on the main window.
    EXPECT_EQ(log_after_clear([&] { show_main_window(*app); }), shown);
}

TEST_F(AppTest, ShowMainWindowWithoutAWindowDoesNothing) {
    // Without an icon the close really destroys the window. The assertion confirms that before
    // show_main_window is called on the missing window.
    start({"zoq-meet"}, /*with_icon=*/false);
    ASSERT_FALSE(fake->request_close("main"));
    EXPECT_EQ(log_after_clear([&] { show_main_window(*app); }), std::vector<std::string>{});
}

// Only substrings are checked: the origin comparison against the service address and the two flags
// the script sets.
TEST(PageStartupScript, MarksOnlyTheServiceOrigin) {
    const std::string& script = page_startup_script();
    EXPECT_NE(script.find("window.location.origin === \"" + service + "\""), std::string::npos);
    EXPECT_NE(script.find("isDesktop: true"), std::string::npos);
    EXPECT_NE(script.find("isZoqShell: true"), std::string::npos);
}

}  // namespace
}  // namespace zoq::testing
