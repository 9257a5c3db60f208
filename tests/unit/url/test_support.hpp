// Helpers shared by the URL tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "rebuild_href.hpp"
#include "url/url.hpp"

namespace url_test {

// Parses a copy of `input` in a heap block of exactly input.size() bytes, with no terminator,
// so that AddressSanitizer reports any read past the end.
inline url::expected<url::Url, url::ParseError> parse_exact(std::string_view input,
                                                            const url::Url* base = nullptr) {
    std::unique_ptr<char[]> copy(new char[input.size()]);
    if (!input.empty())
        std::memcpy(copy.get(), input.data(), input.size());
    return url::parse(std::string_view(copy.get(), input.size()), base);
}

// The URL's components agree with each other and with href(), and href() parses to itself.
inline void check_invariants(const url::Url& u) {
    const std::string href(u.href());
    auto again = parse_exact(href);
    ASSERT_TRUE(again.has_value()) << "href does not parse again: " << href;
    EXPECT_EQ(again->href(), href) << "href is not stable under re-parsing";

    EXPECT_EQ(url_test::rebuild_href(u), href) << "components do not add up to href";

    EXPECT_EQ(std::string(u.protocol()), std::string(u.scheme()) + ":");
    EXPECT_EQ(u.path(), u.pathname());
    EXPECT_EQ(u.has_port(), !u.port().empty());
    if (u.has_port()) {
        EXPECT_EQ(u.port(), std::to_string(*u.port_number()));
        EXPECT_EQ(u.host(), std::string(u.hostname()) + ":" + std::string(u.port()));
    } else {
        EXPECT_EQ(u.host(), u.hostname());
    }
    if (!u.has_host()) {
        EXPECT_TRUE(u.hostname().empty());
        EXPECT_TRUE(u.username().empty());
        EXPECT_FALSE(u.has_password());
        EXPECT_FALSE(u.has_port());
    }
    auto q = u.query();
    EXPECT_EQ(u.search(), (q && !q->empty()) ? "?" + std::string(*q) : std::string());
    auto f = u.fragment();
    EXPECT_EQ(u.hash(), (f && !f->empty()) ? "#" + std::string(*f) : std::string());
}

}  // namespace url_test
