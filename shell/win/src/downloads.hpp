#pragma once

// Web views save no downloads: each one a page starts is cancelled before anything is written.

#include <string>

#include "com.hpp"
#include "shell/error.hpp"

namespace shell::win {

Result<void> refuse_downloads(ICoreWebView2* web_view, EventRegistrationToken* token);

}  // namespace shell::win
