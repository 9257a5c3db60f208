/*
 * Tests the bridge between page scripts and the shell. A fixture app with a deep-link facility,
 * two windows and an application invoke handler receives calls through the fake backend. The
 * answers are checked against a permission model keyed on window label and caller origin: built-in
 * plugin commands are granted only to the local page in main, while application commands reach
 * every caller and see the real label and origin. Further tests cover input validation, event
 * delivery, the HTTP response shape, and parsing and answering messages from the web-message
 * channel.
 */
#include <mutex>

#include "harness.hpp"

namespace {

using shell_test::Harness;
using shell_test::local;
using shell_test::service;

// One record per call that reached the application handler; tests use it to show that refused
// calls never got that far.
struct Seen {
    std::string command, label, origin;
    nlohmann::json args;
};

// An application with a deep-link facility, the windows `main` and `aux`, and an application
// command `echo` that answers with its true caller, plus `open_meet` that decodes its strings.
struct Bridge : ::testing::Test {
    Harness harness;
    std::vector<Seen> seen;

    void SetUp() override {
        auto builder = harness.builder();
        builder.deep_link();
        // Returning true takes the call and false lets it fall through as an unknown command.
        // Every call that reaches the handler is recorded before dispatch.
        builder.invoke_handler([this](shell::Invoke& call) {
            seen.push_back(Seen{call.command, call.window.label(), call.origin, call.args});
            if (call.command == "echo") {
                call.responder.resolve({{"label", call.window.label()}, {"origin", call.origin}});
                return true;
            }
            if (call.command == "open_meet") {
                // string_arg fails when the key is missing or is not a string, and its error
                // message is passed straight to the page, as the bad-input cases expect.
                auto action = call.string_arg("action");
                if (!action) {
                    call.responder.reject(action.error().message());
                    return true;
                }
                auto value = call.string_arg("value");
                if (!value) {
                    call.responder.reject(value.error().message());
                    return true;
                }
                call.responder.resolve(nullptr);
                return true;
            }
            if (call.command == "silent")
                return true;  // takes the call, never answers
            return false;
        });
        harness.build(std::move(builder));
        ASSERT_TRUE(harness.fake->start().has_value());
        harness.open_window("main");
        harness.open_window("aux");
        // Clearing the log leaves only entries caused by each test's own calls, not those from
        // start and window opening.
        harness.fake->clear_log();
    }

    // Wraps the fake's call, failing the test when no answer came and returning a default answer
    // so checks can continue.
    shell::fake::Backend::Answer call(const std::string& label, std::optional<std::string> origin,
                                      const std::string& command, std::string body = "{}") {
        auto answer = harness.fake->call(label, std::move(origin), command, std::move(body));
        EXPECT_TRUE(answer.has_value()) << command << " was never answered";
        return answer.value_or(shell::fake::Backend::Answer{});
    }
};

// The local page in main may read start links and listen for the new-url event. Window commands,
// emit and unlisten are refused with a message naming the command, window and origin. Origins that
// only resemble the local one (a port added, a longer host, the null origin) count as other
// origins.
TEST_F(Bridge, LocalPageInMainMayAskForStartLinksAndListenButNothingElse) {
    struct Case {
        std::string origin, command, body;
        bool allowed;
    };
    const std::vector<Case> cases{
        {local, "plugin:deep-link|get_current", "{}", true},
        // The http(s) form is local only where the engine serves it (Windows); elsewhere it is
        // loopback, where any program could answer.
        {"http://app.localhost", "plugin:deep-link|get_current", "{}",
         shell::local_http_form_served},
        {"https://app.localhost", "plugin:event|listen", R"({"event":"deep-link://new-url"})",
         shell::local_http_form_served},
        {local, "plugin:event|listen", R"({"event":"deep-link://new-url"})", true},
        {local, "plugin:window|close", "{}", false},
        {local, "plugin:window|hide", "{}", false},
        {local, "plugin:event|emit", R"({"event":"x"})", false},
        {local, "plugin:event|unlisten", R"({"event":"deep-link://new-url"})", false},
        // Look-alikes of the local origin are other origins.
        {"app://localhost:8080", "plugin:deep-link|get_current", "{}", false},
        {"http://app.localhost.meet.zoq.uz", "plugin:deep-link|get_current", "{}", false},
        {"null", "plugin:deep-link|get_current", "{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin + " " + c.command);
        const auto answer = call("main", c.origin, c.command, c.body);
        EXPECT_EQ(answer.ok, c.allowed) << answer.json;
        if (!c.allowed) {
            EXPECT_EQ(answer.json,
                      c.command + " not allowed on window `main`, origin `" + c.origin + "`");
        }
    }
    // The refused close left main open, and the application handler saw none of these calls.
    EXPECT_TRUE(harness.fake->has_window("main"));
    EXPECT_TRUE(seen.empty());
}

// Plugin commands are refused from the service origin in main and from the local origin in aux. A
// plugin command absent from the table is reported as not found, not as refused.
TEST_F(Bridge, ServicePagesAndOtherWindowsAreGrantedNothing) {
    for (const char* command :
         {"plugin:deep-link|get_current", "plugin:event|listen", "plugin:window|close"}) {
        SCOPED_TRACE(command);
        const auto from_service =
            call("main", service, command, R"({"event":"deep-link://new-url"})");
        EXPECT_FALSE(from_service.ok);
        EXPECT_EQ(
            from_service.json,
            std::string(command) + " not allowed on window `main`, origin `https://meet.zoq.uz`");
        const auto from_aux = call("aux", local, command, R"({"event":"deep-link://new-url"})");
        EXPECT_FALSE(from_aux.ok);
        EXPECT_EQ(from_aux.json,
                  std::string(command) + " not allowed on window `aux`, origin `app://localhost`");
    }
    EXPECT_EQ(call("main", local, "plugin:tray|new").json, "command plugin:tray|new not found");
}

// echo answers with the label and origin the bridge observed, ignoring the body's claim to be main
// on the local origin. The second record confirms the handler saw main with the service origin.
TEST_F(Bridge, ApplicationCommandsAreOpenToEveryCallerAndSeeTheTrueCaller) {
    const std::vector<std::pair<std::string, std::string>> callers{
        {"main", local}, {"main", service}, {"aux", local}};
    for (const auto& [label, origin] : callers) {
        SCOPED_TRACE(label + " " + origin);
        // The page's own claims about itself change nothing.
        const auto answer =
            call(label, origin, "echo", R"({"label":"main","origin":"app://localhost"})");
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(nlohmann::json::parse(answer.json),
                  (nlohmann::json{{"label", label}, {"origin", origin}}));
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].label, "main");
    EXPECT_EQ(seen[1].origin, service);
    // The command name arrives percent-encoded from the page's request path.
    EXPECT_TRUE(call("main", local, "/ec%68o").ok);
}

// Before any link the answer is JSON null; after a second start with a link it is an array holding
// the link string.
TEST_F(Bridge, StartLinksAreAnsweredAsAnArrayOfStringsOrNull) {
    EXPECT_EQ(call("main", local, "plugin:deep-link|get_current").json, "null");
    harness.fake->second_start({"zoq-meet", "zoqmeet://meeting/123-456-789"});
    EXPECT_EQ(call("main", local, "plugin:deep-link|get_current").json,
              R"(["zoqmeet://meeting/123-456-789"])");
}

// Each bad input must yield a failed answer whose text starts with the expected prefix (rfind at 0
// is a prefix test), so detail after the prefix may vary. Cases cover bodies that are malformed,
// empty, not objects or over the cap, a missing window, an absent or empty origin, unknown or
// empty command names, wrong argument types, a handler that never answers, and bad event names.
TEST_F(Bridge, BadInputGetsAClearAnswerAndChangesNothing) {
    struct Case {
        const char* name;
        std::string label;
        std::optional<std::string> origin;
        std::string command, body, error;
    };
    // A string of max_invoke_body_bytes + 1 spaces, so the body is over the cap even before the
    // surrounding JSON is counted.
    const std::string big(shell::max_invoke_body_bytes + 1, ' ');
    const std::vector<Case> cases{
        {"malformed JSON", "main", local, "echo",
         "{\"a\":", "invalid arguments for command `echo`: "},
        {"empty body", "main", local, "echo", "", "invalid arguments for command `echo`: "},
        {"array", "main", local, "echo", "[1,2]",
         "invalid arguments for command `echo`: expected a JSON object"},
        {"string", "main", local, "echo", "\"x\"",
         "invalid arguments for command `echo`: expected a JSON object"},
        {"over the cap", "main", local, "echo", "{\"a\":\"" + big + "\"}",
         "the arguments of command `echo` are too large ("},
        {"window gone", "ghost", local, "echo", "{}", "window `ghost` no longer exists"},
        {"no origin", "main", std::nullopt, "echo", "{}",
         "command `echo` refused: the call carries no origin"},
        {"empty origin", "main", "", "echo", "{}",
         "command `echo` refused: the call carries no origin"},
        {"unknown command", "main", local, "nope", "{}", "command nope not found"},
        {"no command", "main", local, "", "{}", "the call names no command"},
        {"missing action", "main", local, "open_meet", R"({"value":""})",
         "invalid args `action` for command `open_meet`: missing required key `action`"},
        {"action not a string", "main", local, "open_meet", R"({"action":1,"value":""})",
         "invalid args `action` for command `open_meet`: expected a string"},
        {"value null", "main", local, "open_meet", R"({"action":"join","value":null})",
         "invalid args `value` for command `open_meet`: expected a string"},
        {"silent command", "main", local, "silent", "{}", "command did not answer"},
        {"listen without event", "main", local, "plugin:event|listen", "{}",
         "invalid args `event` for command `plugin:event|listen`: expected a string"},
        {"listen to a bad name", "main", local, "plugin:event|listen", R"({"event":"a b"})",
         "invalid event name `a b`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(c.label, c.origin, c.command, c.body);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json.rfind(c.error, 0), 0u) << answer.json;
    }
    // No case caused a navigation, and main still exists.
    for (const auto& line : harness.fake->log())
        EXPECT_EQ(line.rfind("navigate", 0), std::string::npos) << line;
    EXPECT_TRUE(harness.fake->has_window("main"));
}

// After listening, main's local page receives the new-url event with the link array, while aux
// never listened and receives nothing. After main's address moves to the service host, another
// second start delivers nothing more, so delivery checks the page's current origin each time.
TEST_F(Bridge, EventsReachOnlyLocalPagesThatListen) {
    ASSERT_TRUE(
        call("main", local, "plugin:event|listen", R"({"event":"deep-link://new-url"})").ok);
    harness.fake->second_start({"zoq-meet", "zoqmeet://open"});
    const auto events = harness.fake->page_events("main");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "deep-link://new-url");
    EXPECT_EQ(events[0].second, nlohmann::json::array({"zoqmeet://open"}));
    EXPECT_TRUE(harness.fake->page_events("aux").empty());

    // Once the window shows a service page, nothing more is delivered to it.
    harness.fake->set_current_url("main", "https://meet.zoq.uz/meeting/123-456-789");
    harness.fake->second_start({"zoq-meet", "zoqmeet://open"});
    EXPECT_EQ(harness.fake->page_events("main").size(), 1u);
}

// Success gives status 200 with the body unchanged and a JSON content type. Failure gives status
// 400 with the message encoded as a JSON string, quotes and non-ASCII text intact. The given
// origin is echoed in Access-Control-Allow-Origin.
TEST(BridgeResponse, CarriesTheAnswerOrTheErrorAsAJsonString) {
    const auto ok = shell::bridge_response(true, R"({"a":1})", std::string(local));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"a":1})");
    EXPECT_EQ(ok.content_type, "application/json");
    const auto refused = shell::bridge_response(false, "Noma\u2019lum \"amal\"", std::nullopt);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused.body), "Noma\u2019lum \"amal\"");
    const bool echoes_origin =
        std::any_of(ok.headers.begin(), ok.headers.end(), [](const auto& header) {
            return header.first == "Access-Control-Allow-Origin" && header.second == local;
        });
    EXPECT_TRUE(echoes_origin);
}

// A message is a call id, a space, the command, a newline, then the body. The id must be plain
// digits, the command stays percent-encoded, and the body is everything after the first newline.
// No id, a leading space, a letter or sign in the id, a sixteen-digit id, or no newline gives no
// message at all; "3 \n" gives id 3 with an empty command and body.
TEST(BridgeMessage, SplitsTheCallIdTheCommandAndTheBodyText) {
    struct Case {
        std::string text;
        std::optional<shell::BridgeMessage> expected;
    };
    const std::vector<Case> cases{
        {"7 open_meet\n{\"action\":\"join\"}",
         shell::BridgeMessage{7, "open_meet", "{\"action\":\"join\"}"}},
        // The body is never read here: a body that is no JSON, or has lines, stays as it is.
        {"12 plugin%3Aevent%7Clisten\n{not json\n}",
         shell::BridgeMessage{12, "plugin%3Aevent%7Clisten", "{not json\n}"}},
        {"3 \n", shell::BridgeMessage{3, "", ""}},
        // Without a call id the page could never be answered: no call at all.
        {"open_meet\n{}", std::nullopt},
        {" open_meet\n{}", std::nullopt},
        {"x1 open_meet\n{}", std::nullopt},
        {"-1 open_meet\n{}", std::nullopt},
        {"1234567890123456 open_meet\n{}", std::nullopt},
        {"1 open_meet", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = shell::parse_bridge_message(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->call_id, c.expected->call_id);
        EXPECT_EQ(parsed->command, c.expected->command);
        EXPECT_EQ(parsed->body, c.expected->body);
    }
}

// Answers are JSON objects with shellCall, ok and value. A JSON answer is embedded as the value,
// an empty answer becomes null, and text that does not parse, error text included, is carried as a
// string.
TEST(BridgeMessage, AnswersCarryTheValueOrTheErrorText) {
    EXPECT_EQ(nlohmann::json::parse(shell::bridge_message_answer(4, true, R"({"a":[1]})")),
              nlohmann::json({{"shellCall", 4}, {"ok", true}, {"value", {{"a", {1}}}}}));
    EXPECT_EQ(nlohmann::json::parse(shell::bridge_message_answer(5, true, "")),
              nlohmann::json({{"shellCall", 5}, {"ok", true}, {"value", nullptr}}));
    // Text that is no JSON reaches the page as a string, as from the http bridge.
    EXPECT_EQ(nlohmann::json::parse(shell::bridge_message_answer(6, true, "plain")),
              nlohmann::json({{"shellCall", 6}, {"ok", true}, {"value", "plain"}}));
    EXPECT_EQ(
        nlohmann::json::parse(shell::bridge_message_answer(7, false, "Noma\u2019lum \"amal\"")),
        nlohmann::json({{"shellCall", 7}, {"ok", false}, {"value", "Noma\u2019lum \"amal\""}}));
}

TEST(BridgeMessage, TheSenderOriginComesFromTheEngineReportedAddress) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"http://app.localhost/index.html?x#y", "http://app.localhost"},
        {"https://meet.zoq.uz/meeting/1", "https://meet.zoq.uz"},
        {"https://meet.zoq.uz:443/", "https://meet.zoq.uz"},
        {"http://app.localhost.evil.com/", "http://app.localhost.evil.com"},
        {"app://localhost/index.html", "app://localhost"},
        {"app://elsewhere/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,hi", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, origin] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(shell::sender_origin(address), origin);
    }
}

// A call the way the web-message channel delivers it reaches the core's checks unchanged: the
// origin from the sender address, the 1 MiB cap before any JSON is read.
TEST_F(Bridge, CallsFromTheMessageChannelMeetTheSameChecks) {
    // Every message uses call id 1 and the encoded get_current command; only the body varies.
    const auto message = [](const std::string& body) {
        return *shell::parse_bridge_message("1 plugin%3Adeep-link%7Cget_current\n" + body);
    };
    // The sender address is turned into an origin as the message channel does, then passed to the
    // core with the parsed command and body.
    const auto call = [&](const std::string& sender, const std::string& body) {
        const auto parsed = message(body);
        auto answer =
            harness.fake->call("main", shell::sender_origin(sender), parsed.command, parsed.body);
        EXPECT_TRUE(answer) << sender;
        return answer.value_or(shell::fake::Backend::Answer{});
    };
    // The local page is granted the start links.
    EXPECT_TRUE(call(std::string(local) + "/index.html", "{}").ok);
    // The service page is refused, a blank page has no origin at all, and a 1 MiB string inside
    // the body goes over the cap.
    EXPECT_FALSE(call("https://meet.zoq.uz/x", "{}").ok);
    const auto blank = call("about:blank", "{}");
    EXPECT_FALSE(blank.ok);
    EXPECT_NE(blank.json.find("carries no origin"), std::string::npos) << blank.json;
    const auto large = call(std::string(local) + "/index.html",
                            "{\"a\":\"" + std::string(1024 * 1024, 'x') + "\"}");
    EXPECT_FALSE(large.ok);
    EXPECT_NE(large.json.find("too large"), std::string::npos) << large.json;
}

}  // namespace
