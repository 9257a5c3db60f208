/*
 * Checks how register_app wires the application into the shell builder and what start-up then
 * does. It covers the order of registrations, the main window being built before the tray, which
 * start and second-start arguments are routed to a meeting, and how a missing icon, a failing tray
 * or an empty window list are handled. Most checks compare positions in the ordered log from
 * `fake`, so they test order as well as presence.
 */
#include <algorithm>

#include "app_fixture.hpp"
#include "lib.hpp"
#include "main_window_policy.hpp"

namespace zoq::testing {
namespace {

using Wiring = AppTest;

// Index of the first exact match, or -1 when absent; for the log {"a", "b"} and "b" it gives 1.
// Because -1 sorts below any real index, the ASSERT_GE guards come before the EXPECT_LT
// comparisons that rely on a line existing.
std::ptrdiff_t position(const std::vector<std::string>& log, const std::string& line) {
    auto found = std::find(log.begin(), log.end(), line);
    return found == log.end() ? -1 : found - log.begin();
}

// True when any window was navigated anywhere, whatever the target.
bool navigated(const std::vector<std::string>& log) {
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& line) { return line.starts_with("navigate "); });
}

TEST_F(Wiring, SixRegistrationsInOrder) {
    shell::Builder builder(fake);
    register_app(builder);
    // The list is compared whole, so both the order and the repeated "state" entry count.
    EXPECT_EQ(builder.registrations(),
              (std::vector<std::string>{"single-instance", "deep-link", "state", "state", "setup",
                                        "window-event-handler", "invoke-handler"}));
}

TEST_F(Wiring, StartBuildsTheWindowThenTheTray) {
    start();
    const auto log = fake->log();
    ASSERT_GE(position(log, "create-window main"), 0);
    EXPECT_LT(position(log, "create-window main"), position(log, "create-tray zoq-meet-tray"));
    EXPECT_TRUE(app->state<TrayAvailable>().value.load());
    EXPECT_EQ(fake->current_url("main"), launcher);
    const auto spec = fake->window_spec("main");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->config.width, 940.0);
    EXPECT_EQ(spec->config.height, 620.0);
    EXPECT_TRUE(spec->initialization_script.has_value());
    // The policies are compared by function address, so the window must hold exactly these
    // functions and not wrappers around them.
    EXPECT_EQ(spec->navigation_policy, &guard_navigation);
    EXPECT_EQ(spec->frame_load_policy, &guard_frame_load);
    EXPECT_EQ(spec->permission_host, service_host);
    EXPECT_EQ(spec->warm_up_address, "https://" + std::string(service_host) + "/");
    // A plain start loads the launcher as the window's first address, with no navigate line in the
    // log.
    EXPECT_FALSE(navigated(log));
}

TEST_F(Wiring, StartLinkIsRoutedAfterTheWindowExists) {
    start({"zoq-meet", "zoqmeet://meeting/987654321"});
    const auto log = fake->log();
    const auto created = position(log, "create-window main");
    const auto routed = position(log, "navigate main " + meeting("987-654-321"));
    ASSERT_GE(created, 0);
    ASSERT_GE(routed, 0);
    EXPECT_LT(created, routed);
    // The start link is routed after the window exists but before the tray is created.
    EXPECT_LT(routed, position(log, "create-tray zoq-meet-tray"));
}

struct ArgumentsCase {
    std::string name;
    std::vector<std::string> args;
};

// Lets the parameterised test name a case by its label in failure messages, instead of dumping its
// fields.
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << c.name;
}

class StartArguments : public AppTest, public ::testing::WithParamInterface<ArgumentsCase> {};

// No case has an app link as the only argument after the program name, so none may be routed, yet
// the window is still made.
TEST_P(StartArguments, RouteNothingUnlessTheOnlyArgumentIsAnAppLink) {
    start(GetParam().args);
    EXPECT_FALSE(navigated(fake->log()));
    EXPECT_TRUE(fake->has_window("main"));
}

// The lambda turns each case label into the test-name suffix, so the labels must stay valid
// test-name characters such as letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Wiring, StartArguments,
    ::testing::Values(
        ArgumentsCase{"service_address", {"zoq-meet", service + "/meeting/abc"}},
        ArgumentsCase{"bare_meeting_code", {"zoq-meet", "987654321"}},
        ArgumentsCase{"app_link_then_option", {"zoq-meet", "zoqmeet://meeting/987654321", "--x"}},
        ArgumentsCase{"option_then_app_link", {"zoq-meet", "--x", "zoqmeet://meeting/987654321"}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(Wiring, NoIconMeansNoTray) {
    start({"zoq-meet"}, /*with_icon=*/false);
    EXPECT_LT(position(fake->log(), "create-tray zoq-meet-tray"), 0);
    EXPECT_FALSE(app->state<TrayAvailable>().value.load());
}

TEST_F(Wiring, TrayFailureIsReportedOnceAndStartGoesOn) {
    // The fault is armed before start(), so it hits the tray build inside start-up.
    fake->fail_tray_creation("no system tray is available");
    ::testing::internal::CaptureStderr();
    start();
    // The captured stderr is compared whole, so a second report or any other output fails the
    // test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZOQ Meet: tray unavailable: no system tray is available\n");
    EXPECT_FALSE(app->state<TrayAvailable>().value.load());
    EXPECT_TRUE(fake->has_window("main"));
}

TEST_F(Wiring, SecondStartRoutesItsLinkThenShowsTheWindow) {
    start();
    const auto log = log_after_clear([&] {
        fake->second_start({"zoq-meet", "zoqmeet://meeting/987654321"});
    });
    // The expected log is the navigation to the regrouped code followed by the `shown` sequence
    // twice.
    EXPECT_EQ(log, then(then({"navigate main " + meeting("987-654-321")}, shown), shown));
}

TEST_F(Wiring, SecondStartWithoutASingleLinkOnlyShowsTheWindow) {
    start();
    // The cases are no argument, a link followed by an extra argument, text that is not a URL,
    // another scheme, and 100000 bytes that are not valid UTF-8. Each one yields only `shown`.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"zoq-meet"},
             {"zoq-meet", "zoqmeet://meeting/987654321", "extra"},
             {"zoq-meet", "not a url"},
             {"zoq-meet", "mailto:someone@example.org"},
             {"zoq-meet", std::string(100000, '\xFF')},
         }) {
        EXPECT_EQ(log_after_clear([&] { fake->second_start(args); }), shown);
    }
}

TEST_F(Wiring, OpenedUrlsAreRoutedInOrder) {
    start();
    const auto log = log_after_clear([&] {
        fake->open_urls({"zoqmeet://open", "zoqmeet://meeting/987654321"});
    });
    // A link with no meeting path yields only `shown`; the meeting link then adds its navigation
    // and another `shown`, in the order the links were given.
    EXPECT_EQ(log, then(then(shown, {"navigate main " + meeting("987-654-321")}), shown));
}

TEST_F(Wiring, SetupFailsWithoutAWindowDefinition) {
    fake->set_default_window_icon(small_icon());
    shell::Builder builder(fake);
    register_app(builder);
    shell::Context context = make_context();
    // The icon is set and the builder builds, so only the start step sees the empty window list.
    // The failure therefore comes from setup, and no main window is left behind.
    context.windows.clear();
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built.has_value());
    app.emplace(*built);
    auto started = fake->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(fake->has_window("main"));
}

}  // namespace
}  // namespace zoq::testing
