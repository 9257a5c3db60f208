#pragma once

// The local origin (packed pages) and the command bridge in their http forms,
// http(s)://app.localhost and http(s)://bridge.localhost, answered from the engine's web-resource
// requests, so that no request to them ever reaches the network.

#include "com.hpp"
#include "shell/error.hpp"
#include "shell/shell.hpp"

#include <string>

namespace shell::win {

class WinBackend;

// With a load policy, every other request of the page passes it too: one it refuses is answered
// here and never sent.
Result<void> serve_local_resources(WinBackend& backend, ICoreWebView2* web_view,
                                   const std::string& window_label, NavigationPolicy load_policy,
                                   EventRegistrationToken* token);

}  // namespace shell::win
