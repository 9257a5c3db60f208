/*
 * Tests the open_meet command that pages call on the main window. A table of page, action, value
 * and engine-ability rows checks each answer and the platform requests it causes. Single tests
 * then cover malformed arguments, calls from another window, browser failure, window failure and a
 * command of another name. Every call goes through fake->call from the local origin. Success
 * answers are JSON text, while refusals and failures come back with ok false and plain text.
 */
#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "open_meet.hpp"

namespace zoq::testing {
namespace {

// A row that names holds_calls must also name answer. Failing rows without calls pass "" there,
// which is never compared because only successes check the answer.
struct CommandCase {
    std::string name;
    std::string showing;                 // what the main window shows when the page calls
    std::string body;                    // JSON arguments
    std::optional<std::string> failure;  // nullopt: resolves with `answer`
    std::vector<std::string> requests;   // what the command asked of the platform
    std::string answer = "null";         // null: the window goes; "browser": the system browser
    bool holds_calls = true;             // whether the engine can hold a call
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class OpenMeet : public AppTest, public ::testing::WithParamInterface<CommandCase> {};

// nlohmann builds and escapes the arguments, so args("join", "987654321") dumps to
// {"action":"join","value":"987654321"}.
std::string args(std::string_view action, std::string_view value) {
    return nlohmann::json{{"action", action}, {"value", value}}.dump();
}

TEST_P(OpenMeet, AnswersAndActsAsExpected) {
    const CommandCase& c = GetParam();
    // Abilities are set before start, so the app built by start sees them.
    fake->set_engine_abilities({.holds_calls = c.holds_calls});
    start();
    showing(c.showing);
    fake->clear_log();
    auto answer = fake->call("main", local_origin, "open_meet", c.body);
    ASSERT_TRUE(answer.has_value()) << "no answer";
    if (c.failure) {
        EXPECT_FALSE(answer->ok);
        // A failure's text is compared as it stands, with no JSON quoting around it.
        EXPECT_EQ(answer->json, *c.failure);  // an error answer is the text itself
    } else {
        EXPECT_TRUE(answer->ok) << answer->json;
        EXPECT_EQ(answer->json, c.answer);
    }
    // Requests are compared in both branches, so a failing row also proves the command asked for
    // nothing.
    EXPECT_EQ(requests(), c.requests);
}

const std::string connect = service + "/desktop/connect";

// Row examples: join with 987654321 navigates to the 987-654-321 meeting. A service meeting link
// is rebuilt from its code alone, dropping its query and fragment. Account ignores its value. An
// empty browser value goes to connect, while a value of three spaces counts as not empty and is
// rejected. Without calls, join opens the browser and answers with the meeting as understood. A
// page other than the launcher refuses every action, an unknown one included, so the page check
// comes before the action check.
INSTANTIATE_TEST_SUITE_P(
    Actions, OpenMeet,
    ::testing::Values(
        CommandCase{"join_code",
                    launcher,
                    args("join", "987654321"),
                    std::nullopt,
                    {"navigate main " + meeting("987-654-321")}},
        CommandCase{"join_link_is_rebuilt",
                    launcher,
                    args("join", service + "/meeting/team_sync?lang=uz#x"),
                    std::nullopt,
                    {"navigate main " + meeting("team_sync")}},
        CommandCase{"join_empty",
                    launcher,
                    args("join", ""),
                    "Uchrashuv kodi yoki Meet havolasini tekshiring.",
                    {}},
        CommandCase{"join_other_host",
                    launcher,
                    args("join", "https://evil.test/meeting/abc"),
                    "Uchrashuv kodi yoki Meet havolasini tekshiring.",
                    {}},
        CommandCase{"account_ignores_value",
                    launcher,
                    args("account", "anything at all"),
                    std::nullopt,
                    {"navigate main " + service + "/dashboard"}},
        CommandCase{"browser_empty_goes_to_connect",
                    launcher,
                    args("browser", ""),
                    std::nullopt,
                    {"navigate main " + connect}},
        CommandCase{"browser_spaces_are_not_empty",
                    launcher,
                    args("browser", "   "),
                    "Uchrashuv kodini tekshiring.",
                    {}},
        CommandCase{"browser_code_opens_the_browser",
                    launcher,
                    args("browser", "987654321"),
                    std::nullopt,
                    {"open-browser " + service + "/meeting/987-654-321?join=1"},
                    "\"browser\""},
        // An engine that cannot hold a call: a join goes where "continue in the browser" goes,
        // in the same address form; everything else is as before.
        CommandCase{"join_without_calls_opens_the_browser",
                    launcher,
                    args("join", service + "/meeting/team_sync?lang=uz#x"),
                    std::nullopt,
                    {"open-browser " + service + "/meeting/team_sync?join=1"},
                    R"({"meeting":"team_sync","opened":"browser"})",
                    false},
        CommandCase{"join_code_without_calls_names_the_code_as_understood",
                    launcher,
                    args("join", "987654321"),
                    std::nullopt,
                    {"open-browser " + service + "/meeting/987-654-321?join=1"},
                    R"({"meeting":"987-654-321","opened":"browser"})",
                    false},
        CommandCase{"browser_code_without_calls_is_as_before",
                    launcher,
                    args("browser", "987654321"),
                    std::nullopt,
                    {"open-browser " + service + "/meeting/987-654-321?join=1"},
                    "\"browser\"",
                    false},
        CommandCase{"join_without_calls_rejected_text",
                    launcher,
                    args("join", "a.b"),
                    "Uchrashuv kodi yoki Meet havolasini tekshiring.",
                    {},
                    "",
                    false},
        CommandCase{"join_without_calls_refused_on_a_service_page",
                    service + "/dashboard",
                    args("join", "987654321"),
                    "Ruxsat berilmagan",
                    {},
                    "",
                    false},
        CommandCase{"account_without_calls_stays_in_the_window",
                    launcher,
                    args("account", ""),
                    std::nullopt,
                    {"navigate main " + service + "/dashboard"},
                    "null",
                    false},
        CommandCase{"browser_empty_without_calls_goes_to_connect",
                    launcher,
                    args("browser", ""),
                    std::nullopt,
                    {"navigate main " + connect},
                    "null",
                    false},
        CommandCase{
            "unknown_action", launcher, args("Join", "987654321"), "Noma\u2019lum amal", {}},
        CommandCase{"empty_action", launcher, args("", ""), "Noma\u2019lum amal", {}},
        CommandCase{"refused_on_a_meeting",
                    meeting("abc"),
                    args("join", "987654321"),
                    "Ruxsat berilmagan",
                    {}},
        CommandCase{
            "refused_on_the_connect_page", connect, args("browser", ""), "Ruxsat berilmagan", {}},
        CommandCase{"refused_on_a_service_page_even_unknown_action",
                    service + "/dashboard",
                    args("nope", ""),
                    "Ruxsat berilmagan",
                    {}}),
    [](const auto& param_info) { return param_info.param.name; });

// Decoding errors come from the shell, in its own words; the body never runs.
TEST_F(AppTest, DecodingErrorsAreTheShellsOwnText) {
    // Malformed arguments are a missing value, a non-string action, an array and truncated JSON.
    // Each gets a shell error that names the command and asks for nothing.
    start();
    for (const std::string body :
         {R"({"action":"join"})", R"({"action":1,"value":""})", "[]", "{"}) {
        fake->clear_log();
        auto answer = fake->call("main", local_origin, "open_meet", body);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok) << body;
        EXPECT_NE(answer->json.find("open_meet"), std::string::npos) << answer->json;
        EXPECT_EQ(requests(), std::vector<std::string>{}) << body;
    }
}

// A second window built from the main window's configuration under another label is refused for a
// known action and an unknown one alike. So the caller is checked before the action.
TEST_F(AppTest, OnlyTheMainWindowMayCall) {
    start();
    shell::WindowConfig other = app->context().windows.front();
    other.label = "other";
    auto builder = shell::WindowBuilder::from_config(*app, other);
    ASSERT_TRUE(builder.has_value());
    ASSERT_TRUE(builder->build().has_value());
    fake->clear_log();
    for (const std::string action : {"join", "nope"}) {
        auto answer = fake->call("other", local_origin, "open_meet", args(action, "987654321"));
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->json, "Ruxsat berilmagan");
    }
    EXPECT_EQ(requests(), std::vector<std::string>{});
}

TEST_F(AppTest, BrowserFailureIsReported) {
    // Without calls both browser and join send a code to the browser, so a refusing browser gives
    // the same failure text for each.
    fake->set_engine_abilities({.holds_calls = false});
    start();
    fake->fail_browser("no handler for https");
    for (const std::string action : {"browser", "join"}) {
        auto answer = fake->call("main", local_origin, "open_meet", args(action, "team_sync"));
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok) << action;
        EXPECT_EQ(answer->json, "Brauzer ochilmadi.") << action;
    }
}

TEST_F(AppTest, NavigationErrorTextIsPassedOn) {
    start();
    // With every window operation failing, reading the current address is the first failure, so
    // the shell's own text is the answer.
    fake->fail_window_operations("main", "the web view is gone");
    auto answer = fake->call("main", local_origin, "open_meet", args("join", "987654321"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    // Reading the address fails first, with the shell's text.
    EXPECT_EQ(answer->json, "the web view is gone");
}

// A command whose name only resembles open_meet is not handled by it: the call fails and the last
// log line is no navigation.
TEST_F(AppTest, OtherCommandsAreLeftToTheShell) {
    start();
    auto answer = fake->call("main", local_origin, "open_meeting", args("join", "987654321"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(fake->log().back().rfind("navigate", 0), std::string::npos);
}

}  // namespace
}  // namespace zoq::testing
