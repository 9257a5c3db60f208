/*
 * Runs work on the UI thread through a hidden message-only window. post queues a task under the
 * mutex and posts run_tasks_message, and the window procedure drains the queue. post_after queues
 * a task that, once on the UI thread, starts a one-shot timer whose WM_TIMER runs the stored work.
 * Nothing runs before start_running. post_quit becomes PostQuitMessage on the UI thread.
 */
#include "main_thread.hpp"

#include <algorithm>

namespace shell::win {
namespace {

constexpr wchar_t window_class[] = L"ShellMainThreadTasks";
constexpr UINT run_tasks_message = WM_APP + 1;
constexpr UINT quit_message = WM_APP + 2;

}  // namespace

MainThread::MainThread() : thread_id_(GetCurrentThreadId()) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = window_class;
    RegisterClassExW(&type);
    // A message-only window: it receives posted messages and never shows.
    window_.reset(CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  type.hInstance, nullptr));
    // Messages sent during creation find no pointer yet and go to DefWindowProcW.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void MainThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    PostMessageW(window_.get(), run_tasks_message, 0, 0);
}

void MainThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // Clamped to what SetTimer takes: e.g. 0 ms becomes USER_TIMER_MINIMUM, and 5000 ms stays
    // 5000.
    const auto milliseconds = static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(
        USER_TIMER_MINIMUM, std::min<std::chrono::milliseconds::rep>(delay.count(), 0x7FFFFFFF)));
    post([this, milliseconds, task = std::move(task)]() mutable {
        // Ids are taken on the UI thread, so next_timer_ and timed_ need no lock.
        const UINT_PTR id = next_timer_++;
        timed_.emplace(id, std::move(task));
        SetTimer(window_.get(), id, milliseconds, nullptr);
    });
}

void MainThread::run_timed(UINT_PTR id) {
    // Killed first because a timer repeats, and each task must run once.
    KillTimer(window_.get(), id);
    auto found = timed_.find(id);
    if (found == timed_.end())
        return;
    std::function<void()> task = std::move(found->second);
    timed_.erase(found);
    try {
        task();
    } catch (...) {
    }
}

void MainThread::start_running() {
    running_ = true;
    PostMessageW(window_.get(), run_tasks_message, 0, 0);
}

void MainThread::post_quit(int code) {
    PostMessageW(window_.get(), quit_message, static_cast<WPARAM>(code), 0);
}

void MainThread::run_pending() {
    // Before start_running the queue only fills; the message posted there drains it.
    if (!running_)
        return;
    for (;;) {
        std::function<void()> task;
        {
            // The lock is dropped while a task runs, so the task may post; what it posts runs in
            // this same pass.
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Nothing may unwind through the window procedure.
        try {
            task();
        } catch (...) {
        }
    }
}

LRESULT CALLBACK MainThread::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    auto* self = reinterpret_cast<MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == run_tasks_message) {
        self->run_pending();
        return 0;
    }
    if (self && message == WM_TIMER) {
        self->run_timed(static_cast<UINT_PTR>(wparam));
        return 0;
    }
    // Handled even without self; PostQuitMessage here puts WM_QUIT on the UI thread, whichever
    // thread posted.
    if (message == quit_message) {
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace shell::win
