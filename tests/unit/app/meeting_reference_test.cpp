/*
 * Checks parse_meeting_reference, which accepts a typed meeting code or a service meeting link and
 * produces the full meeting address, and trim_white_space. Every reference case runs through
 * expect_cases. It parses an exact-size heap copy of the input and then checks either a rejection
 * or the whole href, the fixed query and the missing fragment. A brute-force test compares
 * trimming with the generated White_Space ranges for every Unicode scalar value.
 */
#include "meeting_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "service_url.hpp"
#include "unicode_white_space.inc"

namespace zoq {
namespace {

const std::string host(service_host);
const std::string link = "https://" + host + "/meeting/";

// Expected href for an accepted code, such as "abc" giving link + "abc?client=desktop&join=1".
std::string meeting_address(std::string_view code) {
    return link + std::string(code) + "?client=desktop&join=1";
}

struct ReferenceCase {
    std::string input;
    // Expected code after parsing.
    std::optional<std::string> code;  // nullopt: rejected
};

void expect_cases(const std::vector<ReferenceCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input: \"" << c.input << "\"");
        // An exact-size heap copy, so an overread shows under the sanitizers.
        auto copy = std::make_unique<char[]>(c.input.size());
        std::copy(c.input.begin(), c.input.end(), copy.get());
        // The view has no terminator past its end, so the parser must stop at the given size.
        const auto result = parse_meeting_reference(std::string_view(copy.get(), c.input.size()));
        if (!c.code) {
            // gtest evaluates the streamed href only when the expectation fails, that is, only
            // when result holds a value.
            EXPECT_FALSE(result.has_value()) << result->href();
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->href(), meeting_address(*c.code));
        // Every accepted reference must also pass the service-origin check.
        EXPECT_TRUE(is_service_url(*result));
        EXPECT_EQ(result->query(), "client=desktop&join=1");
        EXPECT_FALSE(result->fragment().has_value());
    }
}

// Nine digits are regrouped 3-3-3, so "987654321" becomes "987-654-321", while eight or ten digits
// stay as typed. Codes of 3 to 128 characters pass ("abc" and 128 'a' pass; "ab" and 129 'a'
// fail). A code may not start with '-' or '_'. Surrounding White_Space is trimmed, but inner
// space, other punctuation, an embedded NUL and non-ASCII letters are refused.
TEST(ParseMeetingReference, TypedCodes) {
    expect_cases({
        {"987654321", "987-654-321"},
        {"  \t987654321\r\n ", "987-654-321"},
        {"\xC2\xA0"
         "987654321"
         "\xE3\x80\x80",
         "987-654-321"},  // no-break and ideographic space
        {"987-654-321", "987-654-321"},
        {"98765432", "98765432"},
        {"9876543210", "9876543210"},
        {"team_sync", "team_sync"},
        {"AbC-9", "AbC-9"},
        {"abc-_", "abc-_"},
        {"abc", "abc"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), std::nullopt},
        {"ab", std::nullopt},
        {"", std::nullopt},
        {" \t\n\xE2\x80\xA8", std::nullopt},
        {"-abc", std::nullopt},
        {"_abc", std::nullopt},
        {"abc def", std::nullopt},
        {"abc.def", std::nullopt},
        {"abc/def", std::nullopt},
        {"abc%20def", std::nullopt},
        {"\xD0\xB2\xD1\x81\xD1\x82\xD1\x80\xD0\xB5\xD1\x87\xD0\xB0", std::nullopt},  // Cyrillic
        {"987 654 321", std::nullopt},
        {"abc\xE2\x80\x8B", std::nullopt},  // zero-width space is not White_Space
        {std::string("abc\0", 4), std::nullopt},
        {"\xFF\xFE"
         "abc",
         std::nullopt},  // invalid UTF-8
        {host + "/meeting/abc", std::nullopt},
    });
}

// A link must be https on the exact host, with at most the default port and no user info. Its path
// must be /meeting/ plus one code, with trailing slashes dropped. A query key spelled exactly
// "host", even when percent-encoded, rejects the link, while "Host" as a key or "host" as a value
// does not.
TEST(ParseMeetingReference, Links) {
    const std::string http_link = "http://" + host + "/meeting/";
    expect_cases({
        {link + "team_sync", "team_sync"},
        {"  " + link + "team_sync\n", "team_sync"},
        {link + "987654321", "987654321"},  // a code from a link is never regrouped
        {link + "abc///", "abc"},
        {link + "team_sync?lang=uz#top", "team_sync"},
        {link + "team_sync?Host=x", "team_sync"},
        {link + "team_sync?x=host", "team_sync"},
        {"https://" + host + ":443/meeting/abc", "abc"},
        {"HTTPS://" + host + "/meeting/abc", "abc"},
        {link + "team_sync?host=evil.test", std::nullopt},
        {link + "team_sync?a=1&%68ost=evil.test", std::nullopt},
        {link + "team_sync?ho%73t", std::nullopt},
        {link + "abc/def", std::nullopt},
        {link, std::nullopt},
        {link + "ab", std::nullopt},
        {link + "%41bc", std::nullopt},  // escapes are not decoded
        {"https://" + host + "/meetings/abc", std::nullopt},
        {"https://" + host + "/Meeting/abc", std::nullopt},
        {"https://" + host + "/abc", std::nullopt},
        {http_link + "abc", std::nullopt},
        {"https://other.test/meeting/abc", std::nullopt},
        {"https://sub." + host + "/meeting/abc", std::nullopt},
        {"https://" + host + ":8443/meeting/abc", std::nullopt},
        {"https://user@" + host + "/meeting/abc", std::nullopt},
        {"https://:pw@" + host + "/meeting/abc", std::nullopt},
        {"zoqmeet://meeting/987654321", std::nullopt},
    });
}

// Encodes one code point as UTF-8. For example, U+00A0 gives 0xC0 | (0xA0 >> 6) = 0xC2, then 0x80
// | (0xA0 & 0x3F) = 0xA0. It does no range check, so the caller keeps surrogates out.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Against the White_Space property of the Unicode data that the URL library's tables come from
// (unicode_white_space.inc is generated by tools/idna/generate.mjs).
TEST(TrimWhiteSpace, MatchesUnicodeWhiteSpaceForEveryCodePoint) {
    // Surrogates are skipped because they have no valid UTF-8 encoding.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        const std::string encoded = utf8(cp);
        // The same character on both sides of "x" exercises leading and trailing trimming at once;
        // a White_Space code point must leave exactly "x".
        const std::string text = encoded + "x" + encoded;
        const std::string_view trimmed = trim_white_space(text);
        const bool white = std::ranges::any_of(unicode_data::white_space_ranges, [&](auto range) {
            return range.first <= cp && cp <= range.second;
        });
        // ASSERT stops at the first mismatch instead of reporting up to a million failures.
        ASSERT_EQ(trimmed == "x", white) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
        if (!white) {
            // A code point outside White_Space must leave the text untouched, not merely differ
            // from "x".
            ASSERT_EQ(trimmed, text) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
        }
    }
}

TEST(TrimWhiteSpace, NeverCutsACharacter) {
    // U+2000 is White_Space; U+2100 (E2 84 80) shares its lead byte and is not.
    EXPECT_EQ(trim_white_space("\xE2\x84\x80 a \xE2\x80\x80"), "\xE2\x84\x80 a");
    // A lone continuation byte that looks like the tail of U+00A0 stays.
    EXPECT_EQ(trim_white_space("\xA0"
                               "abc"),
              "\xA0"
              "abc");
    // A truncated multi-byte sequence is left in place rather than read as part of a space.
    EXPECT_EQ(trim_white_space("\xE2\x80"), "\xE2\x80");
}

TEST(ParseMeetingReference, HugeInputIsRejected) {
    // A 10 MiB input is far beyond the 128-character limit, tried both bare and as a link path.
    const std::string huge(10 * 1024 * 1024, '7');
    EXPECT_FALSE(parse_meeting_reference(huge).has_value());
    EXPECT_FALSE(parse_meeting_reference(link + huge).has_value());
}

}  // namespace
}  // namespace zoq
