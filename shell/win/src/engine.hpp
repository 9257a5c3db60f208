#pragma once

// The WebView2 engine: its loader, WebView2Loader.dll, taken from the executable's own folder at
// run time, and the one environment (browser process, profile) that every web view shares.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "com.hpp"
#include "handles.hpp"
#include "shell/error.hpp"

namespace shell::win {

struct EngineOptions {
    std::wstring user_data_folder;
    std::wstring additional_browser_arguments;
    bool browser_extensions_enabled = false;
};

class Engine {
  public:
    // Loads the loader and creates the environment. The engine answers through the UI thread's
    // message queue, so this pumps messages until it does (bounded).
    static Result<std::unique_ptr<Engine>> start(const EngineOptions& options);

    ICoreWebView2Environment* environment() const { return environment_.get(); }

  private:
    LibraryHandle loader_;
    ComPtr<ICoreWebView2Environment> environment_;
};

// The folder of the running executable, with a trailing backslash, and its file name without
// the extension.
std::wstring executable_folder();
std::wstring executable_name();

// %LOCALAPPDATA%\<identifier>: the engine's user data folder for this application.
Result<std::wstring> user_data_folder(const std::string& identifier);

// Whether a failed creation of the environment or of a web view may pass when tried again with
// a new environment.
bool worth_retrying(HRESULT failure);

// Runs the message loop until `done()` holds or `timeout_ms` have passed; false on time-out or
// when a WM_QUIT arrives (which is posted again for the outer loop).
bool pump_messages_until(const std::function<bool()>& done, unsigned long timeout_ms);

}  // namespace shell::win
