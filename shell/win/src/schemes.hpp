#pragma once

// The local origin (packed pages) in its http form, http(s)://app.localhost, answered from the
// engine's web-resource requests, and the retired http bridge host, http(s)://bridge.localhost,
// answered with nothing, so that no request to either ever reaches the network.

#include "com.hpp"
#include "shell/error.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <string>

namespace shell::win {

class DocumentRequests;
class WinBackend;

// With a load policy, every other request of the page passes it too: one it refuses is answered
// here and never sent. Document requests, which may be top-level pages, are placed by
// `documents` (the window's; none once it is gone: they are refused).
Result<void> serve_local_resources(WinBackend& backend, ICoreWebView2* web_view,
                                   NavigationPolicy load_policy,
                                   std::weak_ptr<DocumentRequests> documents,
                                   EventRegistrationToken* token);

}  // namespace shell::win
