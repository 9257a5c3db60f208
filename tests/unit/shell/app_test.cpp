/*
 * Exercises the shell application layer against a fake backend held by a test harness. Each test
 * configures a builder, builds an app through the harness, then drives the fake (starting it,
 * simulating second launches, opened URLs, page navigations, close requests, focus changes and
 * tray clicks) and checks the fake's log or what its own callbacks recorded. The tests cover the
 * order in which facilities start, start-up deep links, second-instance handling, typed app state,
 * window building and policies, tray menus and the browser opener. Fixtures build and start the
 * app in SetUp, so test bodies act on a running app.
 */
#include <atomic>

#include "harness.hpp"

namespace {

using shell_test::Harness;
using shell_test::local;

// Flattens an optional URL list into href strings so expectations can compare plain vectors. An
// empty optional and an empty list both give an empty vector, so a test that must tell them apart
// checks has_value itself, as the start-link test does.
std::vector<std::string> hrefs(const std::optional<std::vector<url::Url>>& urls) {
    std::vector<std::string> out;
    if (urls) {
        for (const auto& link : *urls)
            out.emplace_back(link.href());
    }
    return out;
}

// Two separate harnesses register the same two facilities in opposite order. The fake's log shows
// each facility's start-up step in registration order, with prepare last in both cases.
TEST(Builder, StartsTheFacilitiesInRegistrationOrderThenPrepares) {
    {
        Harness harness;
        auto builder = harness.builder();
        // The callback ignores its arguments because only its registration is observed here.
        builder.single_instance([](const shell::App&, const auto&, const auto&) {});
        builder.deep_link();
        // build consumes the builder, so it is moved in and not touched again.
        harness.build(std::move(builder));
        EXPECT_EQ(harness.fake->log(),
                  (std::vector<std::string>{"register single-instance", "read process-arguments",
                                            "prepare"}));
    }
    {
        Harness harness;
        auto builder = harness.builder();
        builder.deep_link();
        builder.single_instance([](const shell::App&, const auto&, const auto&) {});
        harness.build(std::move(builder));
        EXPECT_EQ(harness.fake->log(),
                  (std::vector<std::string>{"read process-arguments", "register single-instance",
                                            "prepare"}));
    }
}

// Builds without the harness so the fake's prepare failure arrives directly as the build result's
// error, message unchanged.
TEST(Builder, ReportsAFailedPreparation) {
    auto fake = std::make_shared<shell::fake::Backend>();
    fake->fail_prepare("cannot open display");
    shell::Builder builder(fake);
    auto built = builder.build(fixture::make_context());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message(), "cannot open display");
}

// Each case pairs process arguments with the expected start links. Only exactly one extra argument
// with the app scheme yields a link, and an upper-case scheme is accepted and returned
// lower-cased. Another scheme, plain text, a bare path, a trailing extra argument or a flag before
// the link all yield no link.
TEST(DeepLinkStart, OneArgumentWithTheAppSchemeIsTheStartLink) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases{
        {{"zoq-meet"}, {}},
        {{"zoq-meet", "zoqmeet://meeting/123-456-789"}, {"zoqmeet://meeting/123-456-789"}},
        {{"zoq-meet", "ZOQMEET://open"}, {"zoqmeet://open"}},
        {{"zoq-meet", "https://meet.zoq.uz/meeting/1"}, {}},
        {{"zoq-meet", "meeting 123"}, {}},
        {{"zoq-meet", "/meeting/1"}, {}},
        {{"zoq-meet", "zoqmeet://open", "--extra"}, {}},
        {{"zoq-meet", "--flag", "zoqmeet://open"}, {}},
    };
    for (const auto& c : cases) {
        // The printed argument list identifies the failing case inside the loop.
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A fresh harness per case, since the arguments must be set before the build reads them.
        Harness harness;
        harness.fake->set_process_arguments(c.args);
        auto builder = harness.builder();
        builder.deep_link();
        harness.build(std::move(builder));
        // get_current returns a result wrapping an optional list. The outer result succeeds
        // because the facility is registered, and the inner optional is empty exactly when no link
        // is expected.
        auto current = harness.app->deep_link().get_current();
        ASSERT_TRUE(current.has_value());
        EXPECT_EQ(current->has_value(), !c.links.empty());
        EXPECT_EQ(hrefs(*current), c.links);
    }
}

// Both the single-instance callback and the open-url listener append to order, so tests see which
// fires first and what each received. The fake is started in SetUp, so second_start and open_urls
// act on a running app.
struct SecondStart : ::testing::Test {
    Harness harness;
    std::vector<std::string> order;

    void SetUp() override {
        auto builder = harness.builder();
        builder.single_instance([this](const shell::App&, const std::vector<std::string>& args,
                                       const std::string& cwd) {
            // Records the argument count and working directory; two arguments and a home directory
            // give "second-instance 2" followed by that directory.
            order.push_back("second-instance " + std::to_string(args.size()) + " " + cwd);
        });
        builder.deep_link();
        // The listener is attached inside setup, which the start below runs, so it is in place
        // before any second start is simulated.
        builder.setup([this](const shell::App& app) -> shell::Result<void> {
            app.deep_link().on_open_url([this](const std::vector<url::Url>& urls) {
                for (const auto& link : urls)
                    order.push_back("opened " + std::string(link.href()));
            });
            return {};
        });
        harness.build(std::move(builder));
        ASSERT_TRUE(harness.fake->start().has_value());
    }
};

// A second start carrying a link first announces it to open-url listeners, then runs the
// single-instance callback, and the link becomes the current one.
TEST_F(SecondStart, AnnouncesTheLinkBeforeTheSingleInstanceCallback) {
    harness.fake->second_start({"zoq-meet", "zoqmeet://auth?code=1"}, "/home/u");
    EXPECT_EQ(order, (std::vector<std::string>{"opened zoqmeet://auth?code=1",
                                               "second-instance 2 /home/u"}));
    EXPECT_EQ(hrefs(*harness.app->deep_link().get_current()),
              std::vector<std::string>{"zoqmeet://auth?code=1"});
}

TEST_F(SecondStart, WithoutALinkOnlyTheCallbackRunsAndTheStartLinksStay) {
    // This launch installs a current link; order is then cleared so only the launches below are
    // checked.
    harness.fake->second_start({"zoq-meet", "zoqmeet://open"});
    order.clear();
    // None of these argument lists qualifies (no link, a link followed by an extra argument,
    // another scheme). So only the callback runs, reporting sizes 1, 3 and 2, and the earlier link
    // stays current.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"zoq-meet"},
                                               {"zoq-meet", "zoqmeet://x", "more"},
                                               {"zoq-meet", "https://meet.zoq.uz/"}}) {
        harness.fake->second_start(args);
    }
    // With no directory given, the callback sees "/" as the working directory.
    EXPECT_EQ(order, (std::vector<std::string>{"second-instance 1 /", "second-instance 3 /",
                                               "second-instance 2 /"}));
    EXPECT_EQ(hrefs(*harness.app->deep_link().get_current()),
              std::vector<std::string>{"zoqmeet://open"});
}

// A batch is announced only when every URL has the app scheme. The first batch gives two entries,
// while the mixed second batch is dropped whole, its app link included.
TEST_F(SecondStart, OpenedUrlsAreAnnouncedOnlyWhenAllAreAppLinks) {
    harness.fake->open_urls({"zoqmeet://a", "zoqmeet://b"});
    harness.fake->open_urls({"zoqmeet://c", "https://meet.zoq.uz/"});
    EXPECT_EQ(order, (std::vector<std::string>{"opened zoqmeet://a", "opened zoqmeet://b"}));
}

// Without deep_link registered, get_current fails with a message instead of returning an empty
// list, even though the arguments hold a valid link.
TEST(DeepLinkStart, WithoutTheFacilityThereAreNoLinks) {
    Harness harness;
    harness.fake->set_process_arguments({"zoq-meet", "zoqmeet://open"});
    harness.build(harness.builder());
    auto current = harness.app->deep_link().get_current();
    ASSERT_FALSE(current.has_value());
    EXPECT_EQ(current.error().message(), "the deep-link facility is not registered");
}

// State is keyed by type: an atomic<bool> and a string are stored side by side and each is found
// by its type. The store through state is seen by the following load, so both calls reach the same
// object.
TEST(AppState, RegisteredValuesAreFoundByType) {
    Harness harness;
    auto builder = harness.builder();
    builder.manage<std::atomic<bool>>(false);
    builder.manage<std::string>("hello");
    harness.build(std::move(builder));
    EXPECT_FALSE(harness.app->state<std::atomic<bool>>().load());
    harness.app->state<std::atomic<bool>>().store(true);
    EXPECT_TRUE(harness.app->state<std::atomic<bool>>().load());
    EXPECT_EQ(harness.app->state<std::string>(), "hello");
}

// Asking for a type that was never registered ends the process, and the death test matches the
// message pattern. The threadsafe style runs the death-test child by re-executing the test binary,
// which suits a process that may hold threads.
TEST(AppStateDeathTest, AnUnregisteredTypeEndsTheProcessWithAReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Harness harness;
            harness.build(harness.builder());
            (void)harness.app->state<int>();
        },
        "no state of type .* was registered");
}

// An error returned by the setup callback becomes the error of start, with the same message.
TEST(Setup, ItsErrorIsTheStartsError) {
    Harness harness;
    auto builder = harness.builder();
    builder.setup(
        [](const shell::App&) -> shell::Result<void> { return shell::fail("no main window"); });
    harness.build(std::move(builder));
    auto started = harness.fake->start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), "no main window");
}

// --- Windows -----------------------------------------------------------------------------------

shell::NavigationDecision guard(const url::Url& target, const shell::EngineAbilities&) {
    // Navigation policy for the window fixture, checked in order: the app scheme is allowed, then
    // any address on the authorize path goes to the browser whatever its host, then the service
    // host is allowed, and everything else is denied. Because of this order, an authorize address
    // on the service host is sent to the browser and not allowed.
    if (target.scheme() == "app")
        return shell::NavigationDecision::allow;
    if (target.pathname() == "/desktop/authorize")
        return shell::NavigationDecision::deny_and_open_in_browser;
    if (target.hostname() == "meet.zoq.uz")
        return shell::NavigationDecision::allow;
    return shell::NavigationDecision::deny;
}

// Records window events as "kind label", can veto closes through keep_open, and records new-window
// requests with their opener. SetUp starts the fake, then builds the first configured window with
// a script, the navigation guard and a new-window handler.
struct Windows : ::testing::Test {
    Harness harness;
    std::vector<std::string> events;
    bool keep_open = false;
    std::vector<std::string> new_window_targets;

    void SetUp() override {
        auto builder = harness.builder();
        builder.on_window_event([this](const shell::Window& window,
                                       const shell::WindowEvent& event) {
            // The table is indexed by the event kind's integer value, so its order must match the
            // enum's declaration order.
            static const char* names[] = {"close-requested", "destroyed", "focused", "unfocused"};
            events.push_back(std::string(names[static_cast<int>(event.kind())]) + " " +
                             window.label());
            // When keep_open is set the handler vetoes the close; the close test flips it between
            // two requests.
            if (keep_open)
                event.prevent_close();
        });
        harness.build(std::move(builder));
        ASSERT_TRUE(harness.fake->start().has_value());
        // at(0) throws if the context lists no windows; the first window's configuration is used.
        auto config = harness.app->context().windows.at(0);
        auto window = shell::WindowBuilder::from_config(*harness.app, config);
        ASSERT_TRUE(window.has_value());
        window->initialization_script("window.marker = 1;")
            .on_navigation(&guard)
            .on_new_window(
                [this](const url::Url& target, const shell::NewWindowFeatures& features) {
                    new_window_targets.push_back(std::string(target.href()) + " from " +
                                                 features.opener_label);
                    // Only targets on the allowed host may open; every other request is denied
                    // after being recorded.
                    return target.hostname() == "allowed.example" ? shell::NewWindowResponse::allow
                                                                  : shell::NewWindowResponse::deny;
                });
        ASSERT_TRUE(window->build().has_value());
    }
};

// Checks what the backend received for main: the config's title, the init script, the guard
// function's address as navigation policy, no frame-load policy, and a page API script naming
// __shell.
TEST_F(Windows, BuildHandsTheBackendTheDefinitionScriptsAndPolicies) {
    auto spec = harness.fake->window_spec("main");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->config.title, harness.app->context().windows[0].title);
    EXPECT_EQ(spec->initialization_script, "window.marker = 1;");
    EXPECT_EQ(spec->navigation_policy, &guard);
    EXPECT_EQ(spec->frame_load_policy, nullptr);
    EXPECT_TRUE(spec->has_new_window_handler);
    // The endpoint the backend serves the bridge at.
    EXPECT_NE(spec->page_api_script.find("\"" + harness.fake->endpoints().bridge + "\""),
              std::string::npos);
    EXPECT_NE(spec->page_api_script.find("__shell"), std::string::npos);

    // Building the same label a second time fails, and an unknown label finds no window.
    auto again =
        shell::WindowBuilder::from_config(*harness.app, harness.app->context().windows[0])->build();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "a window with the label `main` already exists");
    EXPECT_FALSE(harness.app->get_window("other"));
}

// Each host is passed to warm_connection_to while building the first window. Only a bare
// lower-case host name is accepted, becoming an https site root with a trailing slash, and an
// empty host warms nothing. A port, a path, user info, a query, upper case or a space make build
// fail and leave no window spec with the backend.
TEST(WarmConnection, OnlyAPlainHostNameGetsItsSiteRootWarmed) {
    const std::pair<std::string, std::string> cases[] = {
        {"meet.example", "https://meet.example/"},
        {"", ""},  // nothing to warm
        {"meet.example:8443", "error"},
        {"meet.example/path", "error"},
        {"user@meet.example", "error"},
        {"meet.example?q", "error"},
        {"MEET.example", "error"},  // the parser would change it: not the host the app named
        {"a b", "error"},
    };
    for (const auto& [host, expected] : cases) {
        // A fresh harness per case, because a label can be built only once per app.
        Harness harness;
        harness.build(harness.builder());
        ASSERT_TRUE(harness.fake->start().has_value());
        auto window =
            shell::WindowBuilder::from_config(*harness.app, harness.app->context().windows.at(0));
        ASSERT_TRUE(window.has_value());
        auto built = window->warm_connection_to(host).build();
        if (expected == "error") {
            EXPECT_FALSE(built.has_value()) << host;
            // On refusal nothing reached the backend, so no spec exists for the label.
            EXPECT_FALSE(harness.fake->window_spec("main")) << host;
            continue;
        }
        ASSERT_TRUE(built.has_value()) << host;
        EXPECT_EQ(harness.fake->window_spec("main")->warm_up_address, expected) << host;
    }
}

// request_close reports true when the close was vetoed: the window stays and no exit is requested.
// With the veto lifted, the next request removes the window and logs destroyed after
// close-requested, and closing the last window ends the app with exit code 0.
TEST_F(Windows, ClosePreventedKeepsTheWindowOtherwiseItGoesAndTheAppEnds) {
    keep_open = true;
    EXPECT_TRUE(harness.fake->request_close("main"));
    EXPECT_TRUE(harness.app->get_window("main"));
    EXPECT_FALSE(harness.fake->exit_requested());

    keep_open = false;
    EXPECT_FALSE(harness.fake->request_close("main"));
    EXPECT_FALSE(harness.app->get_window("main"));
    EXPECT_EQ(events, (std::vector<std::string>{"close-requested main", "close-requested main",
                                                "destroyed main"}));
    EXPECT_EQ(harness.fake->exit_code(), 0);  // the last window closed
}

// A handle obtained before the close is still an object, but each operation through it fails with
// the "no longer exists" message, and url yields no value.
TEST_F(Windows, OperationsOnAClosedWindowAnswerWithAnError) {
    auto window = harness.app->get_window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show().has_value());
    harness.fake->request_close("main");
    for (auto result :
         {window->show(), window->hide(), window->unminimize(), window->set_focus()}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "window `main` no longer exists");
    }
    EXPECT_FALSE(window->url().has_value());
}

TEST_F(Windows, NavigationGuardDecidesAndRefusedAuthorizeGoesToTheBrowser) {
    // The failing opener shows that the decision does not depend on the browser's outcome.
    harness.fake->fail_browser("no handler");  // the outcome is ignored either way
    EXPECT_EQ(harness.fake->page_navigates("main", "https://meet.zoq.uz/desktop/authorize?x=1#f"),
              shell::NavigationDecision::deny_and_open_in_browser);
    EXPECT_EQ(harness.fake->page_navigates("main", "https://elsewhere.example/"),
              shell::NavigationDecision::deny);
    // The log holds exactly one browser open, for the full refused address including query and
    // fragment, and the page stays on the local index.
    const auto log = harness.fake->log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "open-browser https://meet.zoq.uz/desktop/authorize?x=1#f"),
              log.end());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const auto& line) { return line.starts_with("open-browser"); }),
              1);
    EXPECT_EQ(harness.fake->current_url("main"), "app://localhost/index.html");
}

TEST_F(Windows, NewWindowRequestsGoToTheHandlerOnlyWithAnAddress) {
    // An empty target reaches the handler as about:blank and is denied. An address that does not
    // parse never reaches the handler. A target on the allowed host is accepted, and both recorded
    // targets name main as opener.
    EXPECT_FALSE(harness.fake->request_new_window("main", ""));
    EXPECT_FALSE(harness.fake->request_new_window("main", "http://[::1"));  // does not parse
    EXPECT_TRUE(harness.fake->request_new_window("main", "https://allowed.example/x"));
    EXPECT_EQ(
        new_window_targets,
        (std::vector<std::string>{"about:blank from main", "https://allowed.example/x from main"}));
}

TEST_F(Windows, FocusChangesReachTheHandler) {
    // Focus gain and loss reach the window-event handler in that order.
    harness.fake->set_focused("main", true);
    harness.fake->set_focused("main", false);
    EXPECT_EQ(events, (std::vector<std::string>{"focused main", "unfocused main"}));
}

// --- Tray --------------------------------------------------------------------------------------

TEST(Tray, MenusAreValidatedAndTheTrayGetsItsHandlers) {
    // Menu items need a non-empty id, and a menu may not hold the same id twice. The tray builder
    // hands the backend its tooltip, left-click setting and menu. Menu choices and icon events
    // reach the handlers only for this tray id.
    Harness harness;
    harness.build(harness.builder());
    const shell::App& app = *harness.app;

    EXPECT_FALSE(shell::MenuItem::create(app, "", "Text", true, std::nullopt).has_value());
    auto show = shell::MenuItem::create(app, "show", "Ko\u02bbrsatish", true, std::nullopt);
    auto quit = shell::MenuItem::create(app, "quit", "Chiqish", true, std::nullopt);
    ASSERT_TRUE(show && quit);
    // The same item twice is rejected with a message naming its id.
    auto twice = shell::Menu::with_items(app, {*show, *show});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message(), "the menu holds the item id `show` twice");
    auto menu = shell::Menu::with_items(app, {*show, *quit});
    ASSERT_TRUE(menu.has_value());

    auto icon = app.default_window_icon();
    ASSERT_TRUE(icon);
    std::vector<std::string> seen;
    auto tray = shell::TrayIconBuilder("zoq-meet-tray")
                    .icon(*icon)
                    .tooltip("ZOQ Meet")
                    .menu(*menu)
                    .show_menu_on_left_click(false)
                    .on_menu_event([&](const shell::App&, const shell::MenuEvent& event) {
                        seen.push_back(event.id);
                    })
                    .on_tray_icon_event(
                        [&](const shell::TrayIcon& icon_handle, const shell::TrayIconEvent& event) {
                            seen.push_back(icon_handle.id() + " " +
                                           std::to_string(static_cast<int>(event.kind)));
                        })
                    .build(app);
    ASSERT_TRUE(tray.has_value()) << tray.error().message();
    auto spec = harness.fake->tray_spec("zoq-meet-tray");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->tooltip, "ZOQ Meet");
    EXPECT_FALSE(spec->show_menu_on_left_click);
    EXPECT_EQ(spec->menu->items()[0].text(), "Ko\u02bbrsatish");

    harness.fake->choose_menu_item("zoq-meet-tray", "quit");
    harness.fake->tray_icon_event("zoq-meet-tray",
                                  shell::TrayIconEvent{shell::TrayIconEvent::Kind::double_click});
    // A choice on another tray id is ignored, so seen holds only the quit choice and the
    // double-click, whose kind converts to 1.
    harness.fake->choose_menu_item("another-tray", "show");
    EXPECT_EQ(seen, (std::vector<std::string>{"quit", "zoq-meet-tray 1"}));
    EXPECT_FALSE(shell::TrayIconBuilder("zoq-meet-tray").build(app).has_value());  // one per id
}

TEST(Tray, MissingIconAndFailingTrayAreReported) {
    // With no default icon and a failing tray host, the icon lookup yields nothing and building a
    // tray without an icon surfaces the backend's error text.
    Harness harness;
    harness.fake->set_default_window_icon(std::nullopt);
    harness.fake->fail_tray_creation("no tray host");
    harness.build(harness.builder());
    EXPECT_FALSE(harness.app->default_window_icon());
    auto tray = shell::TrayIconBuilder("zoq-meet-tray").build(*harness.app);
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error().message(), "no tray host");
}

// open_in_browser returns the opener's outcome: success first, then the fake's configured failure
// message. exit(0) is recorded as the fake's exit code.
TEST(Browser, OpenerOutcomeIsReturned) {
    Harness harness;
    harness.build(harness.builder());
    EXPECT_TRUE(harness.app->open_in_browser("https://meet.zoq.uz/meeting/1?join=1").has_value());
    harness.fake->fail_browser("Brauzer yo'q");
    auto failed = harness.app->open_in_browser("https://meet.zoq.uz/");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Brauzer yo'q");
    harness.app->exit(0);
    EXPECT_EQ(harness.fake->exit_code(), 0);
}

}  // namespace
