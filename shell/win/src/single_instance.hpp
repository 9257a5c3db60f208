#pragma once

// One running instance per user session: a named mutex says whether one runs, and a second start
// hands its arguments and working folder to it in one WM_COPYDATA message, waiting at most a
// second (also when the running instance is hung), then ends with status 0.
//
// The running instance's window is message-only, of the class "<identifier>.single-instance".
// WM_CLOSE sent to it asks the program to quit as its tray menu's Quit does: the installer and the
// uninstaller find it by that class and use it to end a running program before replacing files.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handles.hpp"
#include "shell/error.hpp"

namespace shell::win {

struct Handover {
    std::vector<std::string> args;  // program path first, as UTF-8
    std::string working_directory;
};

// Limits on what a hand-over may carry; a larger argument list is reduced to the program path.
inline constexpr std::size_t max_handover_args = 256;
inline constexpr std::size_t max_handover_bytes = 1024 * 1024;

class SingleInstance {
  public:
    // Called on the UI thread, inside the message that carried the hand-over.
    using Receiver = std::function<void(Handover)>;
    // Called on the UI thread when another program asks this one to quit.
    using QuitRequest = std::function<void()>;

    // In the first instance: returns the registration, which receives hand-overs for as long as
    // it lives. In a second start: hands over and ends the process with status 0.
    static Result<std::unique_ptr<SingleInstance>> start(const std::string& identifier,
                                                         Receiver receiver);
    void on_quit_request(QuitRequest quit) { quit_ = std::move(quit); }
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

  private:
    SingleInstance() = default;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

    KernelHandle mutex_;
    WindowHandle window_;
    Receiver receiver_;
    QuitRequest quit_;
};

// The hand-over message's payload: the working folder, then each argument, every one followed by
// a NUL (UTF-16). Exposed for the decoder's own checks.
std::wstring encode_handover(const std::wstring& working_directory,
                             const std::vector<std::wstring>& args);
std::optional<Handover> decode_handover(const void* data, std::size_t bytes);

}  // namespace shell::win
