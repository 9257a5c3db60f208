#pragma once

// The UI thread's task queue: tasks posted from any thread run on the UI thread's message loop,
// later, never inside the call that posts them.

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "handles.hpp"
#include "shell/error.hpp"

namespace shell::win {

class MainThread {
  public:
    // Created on the UI thread, whose messages run the tasks.
    MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool is_current() const { return GetCurrentThreadId() == thread_id_; }
    void post(std::function<void()> task);
    // Runs `task` on the UI thread once `delay` has passed (any thread).
    void post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Tasks wait until the event loop runs; from here on they run as their messages arrive.
    void start_running();
    // Ends the event loop with `code` (any thread).
    void post_quit(int code);

  private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    void run_pending();
    void run_timed(UINT_PTR id);

    DWORD thread_id_;
    WindowHandle window_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::map<UINT_PTR, std::function<void()>> timed_;  // UI thread only, by timer id
    UINT_PTR next_timer_ = 1;                          // UI thread only
    bool running_ = false;                             // UI thread only
};

}  // namespace shell::win
