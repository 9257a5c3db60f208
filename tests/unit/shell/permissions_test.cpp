// Who may ask for camera, microphone, screen capture and notifications.

#include <gtest/gtest.h>

#include <shell/backend.hpp>

namespace {

using shell::PermissionDecision;
using shell::PermissionKind;

// One row of the table: the address asking, whether it is the top frame, the kind asked for, and
// the decision expected when the window's permission host is the service's host.
struct Case {
    const char* name;
    const char* requester;
    bool top_frame;
    PermissionKind kind;
    PermissionDecision expected;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// Builds a window spec in which only the permission host is set.
shell::WindowSpec spec_with_host(std::string host) {
    shell::WindowSpec spec;
    spec.permission_host = std::move(host);
    return spec;
}

class PermissionRule : public ::testing::TestWithParam<Case> {};

// The spec holds a bare host, while each requester is a full address. `decide_permission` must
// therefore parse the requester and compare its scheme, host, port and frame itself.
TEST_P(PermissionRule, DecidesByOriginFrameAndKind) {
    const Case& c = GetParam();
    const auto spec = spec_with_host("meet.zoq.uz");
    EXPECT_EQ(shell::decide_permission(spec, std::string_view(c.requester), c.top_frame, c.kind),
              c.expected);
}

constexpr auto ask = PermissionDecision::ask;
constexpr auto deny = PermissionDecision::deny;
constexpr auto camera = PermissionKind::camera;
constexpr auto microphone = PermissionKind::microphone;
constexpr auto screen = PermissionKind::screen_capture;
constexpr auto notifications = PermissionKind::notifications;
constexpr auto other = PermissionKind::other;

// A row gets `ask` only when the requester is https on the default port, written or not, and its
// host equals the permission host ignoring case. The request must also come from the top frame and
// ask for camera, microphone, screen capture or notifications. Every other row, including
// subdomains, look-alike suffixes and the launcher page, gets `deny`. The lambda names each test
// after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionRule,
    ::testing::Values(
        Case{"ServiceCamera", "https://meet.zoq.uz/meeting/123-456-789", true, camera, ask},
        Case{"ServiceMicrophone", "https://meet.zoq.uz/meeting/1", true, microphone, ask},
        Case{"ServiceScreen", "https://meet.zoq.uz/meeting/1", true, screen, ask},
        Case{"ServiceNotifications", "https://meet.zoq.uz/", true, notifications, ask},
        Case{"ServiceDefaultPortWritten", "https://meet.zoq.uz:443/x", true, camera, ask},
        Case{"ServiceHostInCapitals", "https://MEET.ZOQ.UZ/x", true, camera, ask},
        Case{"ServiceOtherKind", "https://meet.zoq.uz/meeting/1", true, other, deny},
        Case{"ServiceInAFrame", "https://meet.zoq.uz/meeting/1", false, camera, deny},
        Case{"PlainHttp", "http://meet.zoq.uz/meeting/1", true, camera, deny},
        Case{"OtherPort", "https://meet.zoq.uz:8443/meeting/1", true, microphone, deny},
        Case{"Subdomain", "https://evil.meet.zoq.uz/", true, camera, deny},
        Case{"LookAlikeSuffix", "https://meet.zoq.uz.example/", true, camera, deny},
        Case{"OtherSite", "https://example.com/", true, notifications, deny},
        Case{"LauncherPage", "app://localhost/index.html", true, camera, deny},
        Case{"LauncherPageOnWindows", "http://app.localhost/index.html", true, microphone, deny},
        Case{"AboutBlank", "about:blank", true, camera, deny},
        Case{"DataUrl", "data:text/html,hi", true, camera, deny},
        Case{"NotAnAddress", "not a url", true, camera, deny},
        Case{"Empty", "", true, notifications, deny}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A default spec has no permission host, and then every kind is refused, even for the service's
// own address.
TEST(PermissionRuleWithoutHost, RefusesEveryone) {
    const shell::WindowSpec spec;
    for (auto kind : {camera, microphone, screen, notifications, other}) {
        EXPECT_EQ(
            shell::decide_permission(spec, std::string_view("https://meet.zoq.uz/"), true, kind),
            deny);
    }
}

TEST(PermissionRuleWithoutHost, AnEmptyHostIsNotAWildcard) {
    // A URL without a host must not match an unset permission host.
    const shell::WindowSpec spec;
    // Both an https address with an empty host and a file address lack a host, and neither matches
    // the unset one.
    EXPECT_EQ(shell::decide_permission(spec, std::string_view("https:///x"), true, camera), deny);
    EXPECT_EQ(shell::decide_permission(spec, std::string_view("file:///tmp/x.html"), true, camera),
              deny);
}

}  // namespace
