#pragma once

#include <string_view>

namespace shell {

// The origin under which the shell serves the packed pages, in its three forms: the custom
// scheme served on Linux, and the http/https host a Windows engine would use.
inline constexpr std::string_view local_scheme = "app";
inline constexpr std::string_view local_scheme_host = "localhost";
inline constexpr std::string_view local_http_host = "app.localhost";
inline constexpr std::string_view local_origin = "app://localhost";

// Endpoints of the page-to-native command bridge (the launcher policy's connect-src names both).
inline constexpr std::string_view bridge_origin = "bridge://localhost";
inline constexpr std::string_view bridge_http_origin = "http://bridge.localhost";

}  // namespace shell
