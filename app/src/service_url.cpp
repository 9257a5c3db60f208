/*
 * Builds and tests addresses on the meeting service's host. is_service_url checks the origin,
 * which callers pair with path tests such as shows_meeting. desktop_url and dashboard_address
 * assemble fixed pages from service_host.
 */
#include "service_url.hpp"

#include <cstdio>
#include <cstdlib>

namespace zoq {

bool is_service_url(const url::Url& address) {
    // The parser has already lower-cased the scheme and host and dropped a default port.
    return address.scheme() == "https" && address.has_host() &&
           address.hostname() == service_host && !address.has_port() &&
           address.username().empty() && !address.has_password();
}

url::Url desktop_url(std::string_view page) {
    std::string text = "https://";
    text.append(service_host).append("/desktop/").append(page);
    auto parsed = url::parse(text);
    if (!parsed) {
        std::fprintf(stderr, "ZOQ Meet: invalid service address %s: %s\n", text.c_str(),
                     parsed.error().message().c_str());
        // The message goes to stderr first, because abort ends the process without unwinding.
        std::abort();
    }
    return *std::move(parsed);
}

std::string dashboard_address() {
    std::string text = "https://";
    text.append(service_host).append("/dashboard");
    return text;
}

// Only the path is checked, so a local address with "/meeting/x" also matches; callers test the
// origin separately where it matters.
bool shows_meeting(const url::Url& address) {
    return address.pathname().starts_with(meeting_path_prefix);
}

}  // namespace zoq
