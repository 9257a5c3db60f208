// Focused tests for what the conformance data covers thinly: huge and malformed input, the raw
// component accessors, setters, and application/x-www-form-urlencoded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "url/url.hpp"

namespace {

using url_test::check_invariants;
using url_test::parse_exact;

url::Url must_parse(std::string_view input, const url::Url* base = nullptr) {
    auto u = parse_exact(input, base);
    EXPECT_TRUE(u.has_value()) << input;
    if (!u)
        return *url::parse("invalid:");
    check_invariants(*u);
    return std::move(*u);
}

TEST(UrlParse, MeetingLinkComponents) {
    url::Url u = must_parse("HTTPS://Meet.ZOQ.uz:443/meeting/987-654-321?client=desktop&join=1#x");
    EXPECT_EQ(u.href(), "https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1#x");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_TRUE(u.has_host());
    EXPECT_EQ(u.hostname(), "meet.zoq.uz");
    EXPECT_FALSE(u.has_port());
    EXPECT_FALSE(u.port_number().has_value());
    EXPECT_EQ(u.path(), "/meeting/987-654-321");
    EXPECT_EQ(u.query(), "client=desktop&join=1");
    EXPECT_EQ(u.fragment(), "x");
    EXPECT_EQ(u.origin(), "https://meet.zoq.uz");
    EXPECT_FALSE(u.has_opaque_path());
    EXPECT_FALSE(u.has_credentials());
}

TEST(UrlParse, QueryAndFragmentNullVersusEmpty) {
    url::Url none = must_parse("https://a/");
    EXPECT_FALSE(none.query().has_value());
    EXPECT_FALSE(none.fragment().has_value());
    url::Url bare = must_parse("https://a/?#");
    ASSERT_TRUE(bare.query().has_value());
    EXPECT_EQ(*bare.query(), "");
    EXPECT_EQ(bare.search(), "");
    ASSERT_TRUE(bare.fragment().has_value());
    EXPECT_EQ(bare.hash(), "");
    EXPECT_EQ(bare.href(), "https://a/?#");
}

TEST(UrlParse, PortsAndCredentials) {
    url::Url u = must_parse("https://user:pa%20ss@h:8443/");
    EXPECT_EQ(u.port_number(), 8443);
    EXPECT_EQ(u.port(), "8443");
    EXPECT_EQ(u.username(), "user");
    EXPECT_EQ(u.password(), "pa%20ss");
    EXPECT_TRUE(u.has_password());
    url::Url only_password = must_parse("https://:secret@h/");
    EXPECT_TRUE(only_password.username().empty());
    EXPECT_TRUE(only_password.has_password());
    EXPECT_TRUE(only_password.has_credentials());
    EXPECT_FALSE(parse_exact("https://h:65536/"));
    EXPECT_FALSE(parse_exact("https://h:99999999999999999999999/"));
}

TEST(UrlParse, ErrorsHaveReadableMessages) {
    auto r = parse_exact("no scheme here");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid URL: relative URL without a base");
    auto p = parse_exact("http://h:70000/");
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), "Invalid URL: invalid port");
}

TEST(UrlParse, HugeInputReturnsQuickly) {
    const auto start = std::chrono::steady_clock::now();
    std::string big = "https://meet.zoq.uz/";
    big.append(10 * 1024 * 1024, 'a');
    url::Url u = must_parse(big);
    EXPECT_EQ(u.path().size(), 10u * 1024 * 1024 + 1);

    std::string dots = "https://h/";  // many ".." segments: shortening must stay linear
    for (int i = 0; i < 1'000'000; ++i)
        dots += "a/../";
    EXPECT_EQ(must_parse(dots).path(), "/");

    std::string host = "https://";
    host.append(10 * 1024 * 1024, 'b');
    auto h = parse_exact(host + "/");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->hostname().size(), 10u * 1024 * 1024);

    std::string escapes(10 * 1024 * 1024 / 3, '\0');  // every byte becomes %00
    auto e = parse_exact("a:" + escapes + "x");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->path().size(), escapes.size() * 3 + 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(60));  // generous: a sanitizer build is slow
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
    // A lone continuation byte, a truncated sequence, an overlong form, a surrogate.
    url::Url u = must_parse(std::string("https://h/\x80|\xE2\x82|\xC0\xAF|\xED\xA0\x80"));
    EXPECT_EQ(u.path(), "/%EF%BF%BD|%EF%BF%BD|%EF%BF%BD%EF%BF%BD|%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    // In a domain, U+FFFD is not allowed.
    EXPECT_FALSE(parse_exact("https://\xFF.com/"));
    EXPECT_FALSE(parse_exact("https://%FF.com/"));
    // A truncated sequence at the very end of the input.
    EXPECT_EQ(must_parse(std::string("a:b\xF0\x9F")).path(), "b%EF%BF%BD");
}

TEST(UrlParse, NulsAndControls) {
    const std::string in("\0\x01 https://h/a\0b?c\0#d\0 \x1f", 22);
    url::Url u = must_parse(in);
    EXPECT_EQ(u.href(), "https://h/a%00b?c%00#d");  // trailing NUL, space, U+001F stripped
    EXPECT_FALSE(parse_exact(std::string("https://h\0st/", 13)));
    EXPECT_EQ(must_parse("ht\ttp://h\n/p\r").href(), "http://h/p");
    EXPECT_FALSE(parse_exact(""));
    EXPECT_FALSE(parse_exact(std::string(1, '\0')));
}

TEST(UrlParse, RelativeAgainstBase) {
    url::Url base = must_parse("https://meet.zoq.uz/desktop/connect?x=1#f");
    EXPECT_EQ(must_parse("../meeting/abc", &base).href(), "https://meet.zoq.uz/meeting/abc");
    EXPECT_EQ(must_parse("?y", &base).href(), "https://meet.zoq.uz/desktop/connect?y");
    EXPECT_EQ(must_parse("#g", &base).href(), "https://meet.zoq.uz/desktop/connect?x=1#g");
    EXPECT_EQ(must_parse("//other/", &base).href(), "https://other/");
    url::Url opaque = must_parse("mailto:a@b");
    EXPECT_FALSE(parse_exact("x", &opaque));
    EXPECT_EQ(must_parse("#z", &opaque).href(), "mailto:a@b#z");
}

TEST(UrlSetters, SearchAndHash) {
    url::Url u = must_parse("https://meet.zoq.uz/meeting/abc?lang=uz#top");
    u.set_search("client=desktop&join=1");
    EXPECT_EQ(u.href(), "https://meet.zoq.uz/meeting/abc?client=desktop&join=1#top");
    u.set_search("?a b'");
    EXPECT_EQ(u.search(), "?a%20b%27");
    u.set_search("");
    EXPECT_FALSE(u.query().has_value());
    u.set_hash("#a b");
    EXPECT_EQ(u.hash(), "#a%20b");
    u.set_hash("");
    EXPECT_FALSE(u.fragment().has_value());
    EXPECT_EQ(u.href(), "https://meet.zoq.uz/meeting/abc");
    check_invariants(u);
}

TEST(UrlSetters, RawQueryAndFragment) {
    url::Url u = must_parse("https://meet.zoq.uz/desktop/finish");
    u.set_fragment("code=1&state=?x");
    EXPECT_EQ(u.href(), "https://meet.zoq.uz/desktop/finish#code=1&state=?x");
    u.set_fragment("#keep");  // no leading '#' is removed by the raw setter
    EXPECT_EQ(u.fragment(), "#keep");
    u.set_query("");
    EXPECT_EQ(u.href(), "https://meet.zoq.uz/desktop/finish?##keep");
    u.set_query(std::nullopt);
    u.set_fragment(std::nullopt);
    EXPECT_EQ(u.href(), "https://meet.zoq.uz/desktop/finish");
    check_invariants(u);
}

TEST(UrlSetters, OtherComponents) {
    url::Url u = must_parse("https://meet.zoq.uz/a");
    u.set_port("443");
    EXPECT_FALSE(u.has_port());
    u.set_port("8443x");
    EXPECT_EQ(u.port_number(), 8443);
    u.set_port("");
    EXPECT_FALSE(u.has_port());
    u.set_username("us er");
    u.set_password("p@ss");
    EXPECT_EQ(u.href(), "https://us%20er:p%40ss@meet.zoq.uz/a");
    u.set_hostname("EXAMPLE.com");
    u.set_pathname("/b c");
    u.set_protocol("http");
    EXPECT_EQ(u.href(), "http://us%20er:p%40ss@example.com/b%20c");
    u.set_protocol("mailto");  // special to non-special is refused
    EXPECT_EQ(u.scheme(), "http");
    u.set_host("[::1]:81");
    EXPECT_EQ(u.host(), "[::1]:81");
    EXPECT_FALSE(u.set_href("not a url"));
    EXPECT_EQ(u.hostname(), "[::1]");
    EXPECT_TRUE(u.set_href("zoqmeet://meeting/987654321"));
    EXPECT_EQ(u.hostname(), "meeting");
    EXPECT_EQ(u.path(), "/987654321");
    check_invariants(u);
}

TEST(UrlHosts, NumericAndInternational) {
    EXPECT_EQ(must_parse("http://0x7f.1/").hostname(), "127.0.0.1");
    EXPECT_EQ(must_parse("http://4294967295/").hostname(), "255.255.255.255");
    EXPECT_FALSE(parse_exact("http://4294967296/"));
    EXPECT_EQ(must_parse("http://[0:0:0:0:0:ffff:1.2.3.4]/").hostname(), "[::ffff:102:304]");
    EXPECT_EQ(must_parse("https://bücher.de/").hostname(), "xn--bcher-kva.de");
    EXPECT_EQ(must_parse("https://XN--A.example/").hostname(), "xn--a.example");
    EXPECT_EQ(must_parse("zoqmeet://Meeting/x").hostname(), "Meeting");  // opaque host
    EXPECT_FALSE(parse_exact("https://exa mple/"));
}

TEST(FormUrlencoded, ParseAndSerialize) {
    auto pairs = url::form_urlencoded_parse("a=1&&b=x+y%2B&c&=v&host=%68ost&%FF=%E2%82");
    std::vector<std::pair<std::string, std::string>> want = {
        {"a", "1"}, {"b", "x y+"},    {"c", ""},
        {"", "v"},  {"host", "host"}, {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}};
    EXPECT_EQ(pairs, want);
    EXPECT_EQ(url::form_urlencoded_serialize(pairs),
              "a=1&b=x+y%2B&c=&=v&host=host&%EF%BF%BD=%EF%BF%BD");
    std::vector<std::pair<std::string, std::string>> next = {
        {"next", "/meeting/123-456-789?join=1"}};
    EXPECT_EQ(url::form_urlencoded_serialize(next), "next=%2Fmeeting%2F123-456-789%3Fjoin%3D1");
    // Round trip of every byte value (as well-formed UTF-8).
    std::string all;
    for (int c = 1; c < 0x80; ++c)
        all += static_cast<char>(c);
    all += "é€😀";
    std::vector<std::pair<std::string, std::string>> round = {{all, all}, {"", ""}};
    EXPECT_EQ(url::form_urlencoded_parse(url::form_urlencoded_serialize(round)), round);
    EXPECT_TRUE(url::form_urlencoded_parse("").empty());
}

}  // namespace

#if defined(__cpp_lib_expected)
#include <expected>
#include <type_traits>
// With a standard library that has std::expected, url::parse returns exactly that type.
static_assert(std::is_same_v<decltype(url::parse("")), std::expected<url::Url, url::ParseError>>);
#endif
