#pragma once

// Addresses of the meeting service: the one remote party the launcher knows.

#include <string>
#include <string_view>

#include <url/url.hpp>

#include "build_config.hpp"

namespace zoq {

inline constexpr std::string_view meeting_path_prefix = "/meeting/";
inline constexpr std::string_view connect_path = "/desktop/connect";
inline constexpr std::string_view authorize_path = "/desktop/authorize";

// https, the service host exactly, no port, no user name, no password. Path, query and fragment
// do not matter.
bool is_service_url(const url::Url& address);

// "https://" + service_host + "/desktop/" + page, parsed. Only ever called with fixed page names,
// so a parse failure is an internal fault and stops the program.
url::Url desktop_url(std::string_view page);

// The account dashboard, as text; callers parse it where they use it.
std::string dashboard_address();

// True when the address's path starts with "/meeting/": the window shows a meeting.
bool shows_meeting(const url::Url& address);

}  // namespace zoq
