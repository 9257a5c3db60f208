#pragma once

// The page's context menu offers editing, copying and media entries only.

#include "com.hpp"
#include "shell/error.hpp"

namespace shell::win {

Result<void> limit_context_menu(ICoreWebView2* web_view, EventRegistrationToken* token);

}  // namespace shell::win
