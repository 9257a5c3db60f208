/*
 * Checks is_service_url, which must accept only the exact https service origin, and the two
 * builders of service addresses, desktop_url and dashboard_address. Each address is first run
 * through url::parse via parsed(), so the checks see the parser's normalised form.
 */
#include "service_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zoq {
namespace {

// EXPECT rather than ASSERT, because the helper returns a value; a parse failure is reported
// together with the text.
url::Url parsed(const std::string& text) {
    auto result = url::parse(text);
    EXPECT_TRUE(result.has_value()) << text;
    return *std::move(result);
}

std::string on_service(std::string_view rest) {
    return "https://" + std::string(service_host) + std::string(rest);
}

struct ServiceUrlCase {
    std::string address;
    bool expected;
};

TEST(IsServiceUrl, AcceptsTheServiceOriginOnly) {
    const std::string host(service_host);
    std::string upper_host = host;
    for (char& c : upper_host) {
        // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The default port 443 and upper-case scheme or host normalise away and still match. A
    // trailing dot on the host, another port, any user info, a subdomain or suffix, or another
    // scheme does not match.
    const ServiceUrlCase cases[] = {
        // Path, query and fragment do not matter.
        {on_service(""), true},
        {on_service("/meeting/abc?x=1#frag"), true},
        {on_service("/desktop/authorize?next=%2F"), true},
        // The parser normalises scheme and host case and drops the default port.
        {"HTTPS://" + upper_host + "/dashboard", true},
        {"https://" + host + ":443/x", true},
        // Anything else about the authority is another party.
        {"https://" + host + ":8443/x", false},
        {"http://" + host + "/meeting/abc", false},
        {"https://" + host + "./meeting/abc", false},
        {"https://sub." + host + "/", false},
        {"https://" + host + ".evil.test/", false},
        {"https://user@" + host + "/", false},
        {"https://user:pw@" + host + "/", false},
        {"https://:pw@" + host + "/", false},
        {"wss://" + host + "/", false},
        {"https://127.0.0.1/", false},
        {"about:blank", false},
        {"app://localhost/index.html", false},
        {"http://app.localhost/index.html", false},
        {"zoqmeet://meeting/987654321", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_service_url(parsed(c.address)), c.expected) << c.address;
    }
}

TEST(DesktopUrl, BuildsServicePagesWithoutQueryOrFragment) {
    // Each page becomes "/desktop/<page>" on the service origin; "connect" gives
    // on_service("/desktop/connect").
    for (std::string_view page : {"connect", "finish"}) {
        const url::Url address = desktop_url(page);
        EXPECT_TRUE(is_service_url(address));
        EXPECT_EQ(address.pathname(), "/desktop/" + std::string(page));
        EXPECT_FALSE(address.query().has_value());
        EXPECT_FALSE(address.fragment().has_value());
    }
    EXPECT_EQ(desktop_url("connect").href(), on_service("/desktop/connect"));
}

TEST(DashboardAddress, ParsesToTheServiceDashboard) {
    const url::Url dashboard = parsed(dashboard_address());
    EXPECT_TRUE(is_service_url(dashboard));
    EXPECT_EQ(dashboard.href(), on_service("/dashboard"));
}

}  // namespace
}  // namespace zoq
