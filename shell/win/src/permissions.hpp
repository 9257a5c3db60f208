#pragma once

// A window's permission requests. The core's rule decides who may ask at all; camera and
// microphone then go to the engine's own prompt, notifications and screen capture to ours (the
// engine shows no prompt for notifications). An answer for notifications is kept in our store
// (the profile's permissions.json), never in the engine's profile: every state this window sets
// has SavesInProfile FALSE, so the engine keeps asking us.

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "com.hpp"
#include "shell/backend.hpp"

namespace shell::win {

class WinBackend;

class WindowPermissions {
  public:
    WindowPermissions(WinBackend& backend, const std::string& permission_host);
    ~WindowPermissions();
    WindowPermissions(const WindowPermissions&) = delete;
    WindowPermissions& operator=(const WindowPermissions&) = delete;

    void attach(HWND window) { window_ = window; }
    // `top`: the address of the window's top document, whose origin tells the top frame's
    // requests from those of frames of other origins.
    HRESULT requested(ICoreWebView2PermissionRequestedEventArgs* args, const std::string& top);
    HRESULT screen_capture_starting(ICoreWebView2ScreenCaptureStartingEventArgs* args,
                                    const std::string& top);
    // The page that asked is gone (another document, a crash, the window closing): whatever it
    // still waits for is refused.
    void refuse_all();

  private:
    struct Pending {
        std::string origin;
        std::string host;
        PermissionKind kind;
        std::function<void(bool)> settle;  // called exactly once
    };
    bool may_ask(const std::string& requester, const std::string& top, PermissionKind kind) const;
    void enqueue(Pending pending);
    void show_next();
    void answer_first(bool allowed);

    WinBackend& backend_;
    WindowSpec rule_;
    HWND window_ = nullptr;
    std::deque<Pending> pending_;
    bool asking_ = false;
    // Counts the times open requests were refused together: a prompt open meanwhile was closed
    // for that, not answered.
    unsigned generation_ = 0;
    std::shared_ptr<HWND> dialog_ = std::make_shared<HWND>(nullptr);
    std::shared_ptr<WindowPermissions*> self_;
};

}  // namespace shell::win
