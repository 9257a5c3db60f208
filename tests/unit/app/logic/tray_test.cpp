/*
 * Checks the tray icon that start-up builds and how it reacts: its tooltip, its two-entry menu,
 * which pointer events bring the main window forward, and what each menu entry does. Each test
 * first calls start() so the tray exists. It then drives an event through `fake` and compares the
 * log that log_after_clear records for that one action against the `shown` sequence, an exit line
 * or nothing.
 */
#include "tray.hpp"
#include "app_fixture.hpp"

namespace zoq::testing {
namespace {

using Kind = shell::TrayIconEvent::Kind;
using Button = shell::MouseButton;
using State = shell::MouseButtonState;

TEST_F(AppTest, TrayIconHasTheMenuAndTooltip) {
    start();
    const auto spec = fake->tray_spec("zoq-meet-tray");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->tooltip, "ZOQ Meet");
    // A left click must not open the menu; the next test expects a left-button release to show the
    // window instead.
    EXPECT_FALSE(spec->show_menu_on_left_click);
    ASSERT_TRUE(spec->menu.has_value());
    const auto& items = spec->menu->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id(), "show");
    EXPECT_EQ(items[0].text(), "Ko\xCA\xBBrsatish");  // U+02BB, not an apostrophe
    EXPECT_EQ(items[1].id(), "quit");
    EXPECT_EQ(items[1].text(), "Chiqish");
    EXPECT_TRUE(items[0].enabled() && items[1].enabled());
    // Neither entry may carry a keyboard shortcut.
    EXPECT_FALSE(items[0].accelerator() || items[1].accelerator());
}

TEST_F(AppTest, OnlyTheLeftButtonReleaseShowsTheWindow) {
    start();
    // Only the first case shows the window. Each other case changes exactly one of kind, button or
    // state from it, so each pins a single condition of the rule.
    const std::pair<shell::TrayIconEvent, bool> cases[] = {
        {{Kind::click, Button::left, State::up}, true},
        {{Kind::click, Button::left, State::down}, false},
        {{Kind::click, Button::right, State::up}, false},
        {{Kind::click, Button::middle, State::up}, false},
        {{Kind::double_click, Button::left, State::up}, false},
        {{Kind::enter, Button::left, State::up}, false},
        {{Kind::move, Button::left, State::up}, false},
        {{Kind::leave, Button::left, State::up}, false},
    };
    for (const auto& [event, shows] : cases) {
        const auto log = log_after_clear([&] { fake->tray_icon_event("zoq-meet-tray", event); });
        // The three enum fields are streamed as integers so a failing case can be told apart in
        // the output.
        EXPECT_EQ(log, shows ? shown : std::vector<std::string>{})
            << static_cast<int>(event.kind) << "/" << static_cast<int>(event.button) << "/"
            << static_cast<int>(event.button_state);
    }
}

TEST_F(AppTest, MenuShowsOrQuits) {
    start();
    EXPECT_EQ(log_after_clear([&] { fake->choose_menu_item("zoq-meet-tray", "show"); }), shown);
    EXPECT_EQ(log_after_clear([&] { fake->choose_menu_item("zoq-meet-tray", "other"); }),
              std::vector<std::string>{});
    showing(meeting("abc"));  // quitting does not consult the close policy
    // The log holds only the exit line, so no hide or destroy step is recorded before quitting
    // from a meeting page.
    EXPECT_EQ(log_after_clear([&] { fake->choose_menu_item("zoq-meet-tray", "quit"); }),
              std::vector<std::string>{"exit 0"});
    EXPECT_EQ(fake->exit_code(), 0);
}

TEST_F(AppTest, ShownWindowComesBackAfterBeingHidden) {
    start();
    // A close on the launcher is answered true and hides the window, so the click below has to
    // bring a hidden window back.
    ASSERT_TRUE(fake->request_close("main"));
    const auto log = log_after_clear([&] {
        fake->tray_icon_event("zoq-meet-tray", {Kind::click, Button::left, State::up});
    });
    EXPECT_EQ(log, shown);
}

}  // namespace
}  // namespace zoq::testing
