// What the permission prompt asks, from the flags of the engine's media request.

#include <gtest/gtest.h>

#include "permission_prompt.hpp"

namespace {

using shell::PermissionKind;
using shell::gtk::media_request_kinds;
using shell::gtk::permission_prompt_text;

// What is remembered says which answer is kept; the screen is asked for every time.
constexpr const char* kept =
    " Ruxsat eslab qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi.";

TEST(PermissionPrompt, NamesTheHostAndWhatTheEngineAskedFor) {
    struct Case {
        bool audio, video, display;
        std::vector<PermissionKind> kinds;
        std::string text;
    } cases[] = {
        {true,
         false,
         false,
         {PermissionKind::microphone},
         "meet.zoq.uz mikrofoningizdan foydalanishga ruxsat so‘ramoqda."
         " Ruxsat eslab qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi."},
        {false,
         true,
         false,
         {PermissionKind::camera},
         "meet.zoq.uz kamerangizdan foydalanishga ruxsat so‘ramoqda."
         " Ruxsat eslab qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi."},
        {true,
         true,
         false,
         {PermissionKind::camera, PermissionKind::microphone},
         "meet.zoq.uz kamera va mikrofoningizdan foydalanishga ruxsat so‘ramoqda."
         " Ruxsat eslab qolinadi, rad etish esa faqat ilova yopilguncha amal qiladi."},
        // The screen with its sound is still the screen to the user, and never the microphone.
        {true,
         false,
         true,
         {PermissionKind::screen_capture},
         "meet.zoq.uz ekraningizni namoyish qilishga ruxsat so‘ramoqda."},
        {false,
         false,
         true,
         {PermissionKind::screen_capture},
         "meet.zoq.uz ekraningizni namoyish qilishga ruxsat so‘ramoqda."},
        {false, false, false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.audio << c.video << c.display);
        const auto kinds = media_request_kinds(c.audio, c.video, c.display);
        EXPECT_EQ(kinds, c.kinds);
        if (!c.text.empty()) {
            EXPECT_EQ(permission_prompt_text("meet.zoq.uz", kinds), c.text);
        }
    }
    EXPECT_EQ(permission_prompt_text("meet.zoq.uz", {PermissionKind::notifications}),
              std::string("meet.zoq.uz bildirishnomalar ko‘rsatishga ruxsat so‘ramoqda.") + kept);
}

}  // namespace
