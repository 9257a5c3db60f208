#pragma once

// What the main web view may load. Kept apart from the rest of the window code because it is a
// pure function of the address: the shell may run it inside the web engine's own process.

#include <shell/shell.hpp>
#include <url/url.hpp>

namespace zoq {

// The local origin (any of its three forms) and service URLs load; the service's authorize page
// goes to the system browser instead, and so does a meeting page when the engine cannot hold a
// call; everything else is refused silently.
shell::NavigationDecision guard_navigation(const url::Url& target,
                                           const shell::EngineAbilities& engine);

// What a page may load other than as the window's top-level document (frames, and any request of
// the page): everything but the authorize page, which is never shown inside the window.
shell::NavigationDecision guard_frame_load(const url::Url& target,
                                           const shell::EngineAbilities& engine);

}  // namespace zoq
