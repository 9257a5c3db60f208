// What a page's notifications may be: how many, how long, and only text.

#include <gtest/gtest.h>

#include <shell/notification_rules.hpp>

namespace {

using namespace std::chrono_literals;
using shell::NotificationLimit;

TEST(NotificationLimit, ABurstOfFiveThenOneASecond) {
    NotificationLimit limit;
    const NotificationLimit::Clock::time_point start = NotificationLimit::Clock::time_point{} + 1h;
    int shown = 0;
    // A loop of a thousand within a tenth of a second.
    for (int n = 0; n < 1000; ++n)
        shown += limit.admit(start + n * 100us) ? 1 : 0;
    EXPECT_EQ(shown, 5);
    // (time after the start, admitted?)
    const std::pair<std::chrono::milliseconds, bool> steps[] = {
        {999ms, false},  {1000ms, true},  {1500ms, false},  {2000ms, true},
        {2001ms, false}, {10000ms, true}, {10000ms, true},  {10000ms, true},
        {10000ms, true}, {10000ms, true}, {10000ms, false},  // a full burst again after a pause
    };
    for (const auto& [after, admitted] : steps)
        EXPECT_EQ(limit.admit(start + after), admitted) << after.count() << " ms";
}

TEST(NotificationText, IsCutOnACharacterBoundaryAndKeptAsUtf8) {
    const std::string long_latin(5000, 'a');
    std::string long_uzbek;
    for (int n = 0; n < 300; ++n)
        long_uzbek += "oʻ";  // 'o' and a two-byte letter
    const struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"Uchrashuv boshlandi", 200, "Uchrashuv boshlandi"},
        {"<b>Ali & Vali</b>", 200, "<b>Ali & Vali</b>"},  // still text: escaping is the desktop's
        {long_latin, 10, "aaaaaaa…"},
        {std::string(10, 'a'), 10, std::string(10, 'a')},  // exactly the bound: whole
        {long_uzbek, 8, "oʻo…"},                           // never half a letter
        {std::string("a\xff\xc0z"), 200, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {std::string("\xe2\x82"), 200, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a truncated sequence
        {"", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::string cut = shell::notification_text(c.text, c.max);
        EXPECT_EQ(cut, c.expected);
        EXPECT_LE(cut.size(), c.max);
    }
    EXPECT_LE(shell::notification_text(std::string(4 << 20, 'x'), 1000).size(), 1000U);
}

}  // namespace
