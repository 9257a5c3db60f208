#pragma once

// Web views save no downloads: each one a page starts is cancelled before anything is written.

#include <functional>
#include <string>

#include "com.hpp"
#include "shell/error.hpp"

namespace shell::win {

// `refused` hears the address of each download refused (a navigation may turn into one).
Result<void> refuse_downloads(ICoreWebView2* web_view, EventRegistrationToken* token,
                              std::function<void(const std::string& address)> refused);

}  // namespace shell::win
