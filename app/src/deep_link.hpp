#pragma once

// Links of the app's own scheme, "zoqmeet": open a meeting, start the sign-in, bring the window
// up, or complete the sign-in hand-back from the system browser.

#include <shell/shell.hpp>
#include <url/url.hpp>

namespace zoq {

inline constexpr std::string_view deep_link_scheme = "zoqmeet";

// Routes one link. A link that does not fit is dropped without a trace.
void route_deep_link(const shell::App& app, const url::Url& link);

}  // namespace zoq
