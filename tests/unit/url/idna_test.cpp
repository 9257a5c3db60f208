// IDNA pieces that the conformance data reaches only through whole hosts: Punycode (RFC 3492's
// samples, malformed input, the overflow limit, labels of any length), NFC against the Unicode
// normalization conformance data, and the Bidi and joiner rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "idna.hpp"
#include "test_support.hpp"
#include "url/url.hpp"

namespace {

using url::detail::punycode_decode;
using url::detail::punycode_encode;
using url::detail::to_nfc;
using url_test::parse_exact;

// The hostname of "http://" + host + "/", or "failure".
std::string hostname_of(std::string_view host) {
    auto u = parse_exact("http://" + std::string(host) + "/");
    return u ? std::string(u->hostname()) : std::string("failure");
}

// A label that needs Punycode has no length limit (VerifyDnsLength is off): 500 emoji and an
// "a" make a 1001 UTF-16 code unit label. Punycode: "a-", then the first emoji's delta "iv3s",
// then one "a" (delta 0) for each of the 499 others.
TEST(Idna, LongLabelIsNotRejected) {
    std::string input = "http:";
    for (int i = 0; i < 500; ++i)
        input += "\xF0\x9F\x98\x80";  // U+1F600
    input += "a";
    auto u = parse_exact(input);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->href(), "http://xn--a-iv3s" + std::string(499, 'a') + "/");
    url_test::check_invariants(*u);
}

// RFC 3492 section 7.1 samples (the ASCII-only one is not a label IDNA would encode, but
// Punycode handles it).
TEST(Punycode, RfcSamplesRoundTrip) {
    struct Sample {
        std::u32string text;
        std::string encoded;
    };
    const std::vector<Sample> samples = {
        {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
         U"\u0628\u064A\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
        {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        {U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
        {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        {U"-> $1.00 <-", "-> $1.00 <--"},
        {U"\U0001F600", "e28h"},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.encoded);
        std::string encoded;
        ASSERT_TRUE(punycode_encode(s.text, encoded));
        EXPECT_EQ(encoded, s.encoded);
        std::u32string decoded;
        ASSERT_TRUE(punycode_decode(s.encoded, decoded));
        EXPECT_EQ(decoded, s.text);
    }
}

TEST(Punycode, MalformedInputFails) {
    const char* const bad[] = {
        "-",           // a delimiter with nothing before it is a digit, and not a valid one
        "a-b",         // the integer ends in the middle
        "ab--c",       // likewise
        "xy",          // likewise
        "a-5",         // likewise
        "zzzzzzzzz",   // decodes past U+10FFFF
        "99999999",    // overflows 31 bits
        "a-\xC3\xA9",  // a non-basic input character
        "\xC3\xA9-a",  // likewise, before the delimiter
    };
    for (const char* input : bad) {
        std::u32string decoded;
        EXPECT_FALSE(punycode_decode(input, decoded)) << input;
    }
    // And some that decode, odd as they are.
    const std::pair<std::string, std::u32string> good[] = {
        {"a-", U"a"},
        {"a--", U"a-"},
        {"aa", U"\u0080\u0080"},
        {"a-9999a", U"a\U00039C1A"},
    };
    for (const auto& [input, want] : good) {
        std::u32string decoded;
        EXPECT_TRUE(punycode_decode(input, decoded)) << input;
        EXPECT_EQ(decoded, want) << input;
    }
}

// Deltas are limited to 2^31 - 1 as in the URL Standard's reference implementation: with
// 10661 basic code points before it, U+3134A's first delta no longer fits.
TEST(Punycode, OverflowLimit) {
    const std::string last = "\xF0\xB1\x8D\x8A";  // U+3134A
    EXPECT_EQ(hostname_of(std::string(10660, 'a') + last),
              "xn--" + std::string(10660, 'a') + "-n143046o");
    EXPECT_EQ(hostname_of(std::string(10661, 'a') + last), "failure");
}

// A long label of many distinct code points: the textbook Punycode loops take time quadratic in
// its length (over a minute for this one in the sanitizer build); ours must stay fast and
// round-trip exactly.
TEST(Punycode, HugeLabelRoundTrips) {
    std::u32string label;
    std::string encoded;
    for (int round = 0; round < 16; ++round) {
        for (char32_t cp = 0x4E00; cp <= 0x9FFF; ++cp) {  // three UTF-8 bytes each
            label += cp;
            encoded += static_cast<char>(0xE0 | (cp >> 12));
            encoded += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            encoded += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    label += U"zoq";
    encoded += "zoq";
    const auto start = std::chrono::steady_clock::now();
    const std::string host = hostname_of(encoded);
    ASSERT_TRUE(host.starts_with("xn--zoq-")) << host.substr(0, 40);
    std::u32string decoded;
    ASSERT_TRUE(punycode_decode(std::string_view(host).substr(4), decoded));
    EXPECT_EQ(decoded, label);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::printf("[ idna ] %zu code point label parsed and decoded in %.2f s\n", label.size(),
                seconds.count());
    EXPECT_LT(seconds.count(), 20.0);
}

// Bidi rule (RFC 5893 section 2) and ContextJ (RFC 5892 appendix A). IdnaTestV2.json leaves out
// the Bidi cases; these were checked against the reference implementation's IDNA library.
TEST(Idna, BidiAndJoinerRules) {
    const std::pair<const char*, const char*> cases[] = {
        // An RTL label: Hebrew letters, with digits (EN) after.
        {"\u05D0\u05D1", "xn--4dbc"},
        {"\u05D0\u05D1"
         "1",
         "xn--1-zhcd"},
        {"\u05D0.a", "xn--4db.a"},
        // 1. The first character must be L, R or AL, once the domain holds RTL text.
        {"1\u05D0", "failure"},
        {"1a.\u05D0", "failure"},
        {"\u0300\u05D0", "failure"},  // (and a mark cannot start a label anyway)
        // 2./5. No L in an RTL label, no R in an LTR one.
        {"\u05D0a", "failure"},
        {"a\u05D0", "failure"},
        // 3. An RTL label ends in R, AL, EN or AN, with NSM after it.
        {"\u05D0\u05B4", "xn--cdb9c"},
        {"\u05D0-", "failure"},
        // 4. EN and AN do not mix in an RTL label.
        {"\u0628\u0660\u0661", "xn--ngb6id"},
        {"\u0628\u0660"
         "1",
         "failure"},
        // 6. An LTR label ends in L or EN, in a domain with RTL text.
        {"a-.\u05D0", "failure"},
        {"a-.b", "a-.b"},          // no RTL text: not a Bidi domain name
        {"a\u0660.b", "failure"},  // AN makes it a Bidi domain name, and AN is not allowed in LTR
        // ZERO WIDTH JOINER only after a virama; NON-JOINER there, or between joining letters.
        {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},
        {"a\u200Db", "failure"},
        {"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},
        {"\u0628\u200C\u0644", "xn--ngb0d921i"},
        {"\u0628\u064B\u200C\u064B\u0644", "xn--ngb0duaa8704a"},  // transparent marks skipped
        {"\u0627\u200C\u0644", "failure"},                        // ALEF joins on the right only
        {"\u200C", "failure"},
    };
    for (const auto& [input, want] : cases)
        EXPECT_EQ(hostname_of(input), want) << input;
}

// --- NFC against NormalizationTest.txt --------------------------------------------------------
std::u32string sequence(const nlohmann::json& hex) {
    std::u32string out;
    for (const auto& h : hex)
        out += static_cast<char32_t>(std::stoul(h.get<std::string>(), nullptr, 16));
    return out;
}

// c2 == NFC(c1) == NFC(c2) == NFC(c3), c4 == NFC(c4) == NFC(c5) for every line, and every code
// point that part 1 does not list is its own NFC. (UCD 16.0.0's file: Unicode 17.0 added no
// characters with decompositions, and its new marks are checked through the tables' ordering.)
TEST(Nfc, NormalizationConformance) {
    std::ifstream in(ZOQ_UCD_DIR "/NormalizationTest.json");
    ASSERT_TRUE(in) << "missing " ZOQ_UCD_DIR "/NormalizationTest.json (run scripts/install-deps)";
    std::stringstream text;
    text << in.rdbuf();
    const auto data = nlohmann::json::parse(text.str())["NormalizationTest"];
    std::set<char32_t> part1;
    std::string part;
    int lines = 0;
    for (const auto& row : data) {
        const std::string first = row["sourceSequence"][0].get<std::string>();
        if (first.starts_with("@")) {
            part = first;
            continue;
        }
        const std::u32string c1 = sequence(row["sourceSequence"]);
        const std::u32string c2 = sequence(row["NFCSequence"]);
        const std::u32string c3 = sequence(row["NFDSequence"]);
        const std::u32string c4 = sequence(row["NFKCSequence"]);
        const std::u32string c5 = sequence(row["NFKDSequence"]);
        if (part == "@Part1")
            part1.insert(c1[0]);
        ++lines;
        SCOPED_TRACE(row["sourceSequence"].dump());
        ASSERT_EQ(to_nfc(c1), c2);
        ASSERT_EQ(to_nfc(c2), c2);
        ASSERT_EQ(to_nfc(c3), c2);
        ASSERT_EQ(to_nfc(c4), c4);
        ASSERT_EQ(to_nfc(c5), c4);
    }
    EXPECT_GT(lines, 19000);
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || part1.contains(cp))
            continue;
        const std::u32string one(1, cp);
        ASSERT_EQ(to_nfc(one), one) << std::hex << static_cast<unsigned>(cp);
    }
}

// Marks that Unicode 17.0 added (U+1AE6 class 220, U+1ACF class 230) reorder and let marks
// through to a starter as ICU 78 (Unicode 17.0) does.
TEST(Nfc, OrdersMarksAddedInUnicode17) {
    EXPECT_EQ(to_nfc(U"a\u1ACF\u0316"), U"a\u0316\u1ACF");
    EXPECT_EQ(to_nfc(U"a\u0301\u1AE6"), U"\u00E1\u1AE6");
    EXPECT_EQ(to_nfc(U"a\u1AE6\u0300"), U"\u00E0\u1AE6");
}

}  // namespace
