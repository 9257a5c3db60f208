#pragma once

#include <string_view>

#include <url/url.hpp>

namespace shell {

// The origin under which the shell serves the packed pages. On Linux it is the custom scheme
// below. A Windows engine serves it as http(s)://app.localhost instead.
inline constexpr std::string_view local_scheme = "app";
inline constexpr std::string_view local_scheme_host = "localhost";
inline constexpr std::string_view local_http_host = "app.localhost";
inline constexpr std::string_view local_origin = "app://localhost";

// Whether this platform's engine serves the local origin in its http(s) form. Where it does not,
// app.localhost is plain loopback: any program listening there could answer, so an address on it
// must never count as ours.
#if defined(_WIN32)
inline constexpr bool local_http_form_served = true;
#else
inline constexpr bool local_http_form_served = false;
#endif

// An address on the local origin, in a form this platform serves. Compared by scheme and host: the
// URL Standard gives a custom scheme an opaque origin, while the engine treats the registered local
// scheme as a tuple origin.
inline bool is_local_address(const url::Url& address) {
    const std::string_view scheme = address.scheme();
    if (scheme == local_scheme) {
        return address.hostname() == local_scheme_host;
    }
    return local_http_form_served && (scheme == "http" || scheme == "https") &&
           address.hostname() == local_http_host;
}

// Endpoints of the page-to-native command bridge. A policy may name both; the header a platform
// sends names only the one its backend serves (Backend::endpoints).
inline constexpr std::string_view bridge_origin = "bridge://localhost";
inline constexpr std::string_view bridge_http_origin = "http://bridge.localhost";
inline constexpr std::string_view bridge_http_host = "bridge.localhost";

}  // namespace shell
