/*
 * Keeps one running instance per logon session. start creates a named mutex, and if it already
 * existed, hand_over finds the first instance's message-only window by class name, sends it the
 * working folder and arguments as one NUL-separated UTF-16 WM_COPYDATA payload, and ends the
 * process. In the first instance, start registers that window and stores the SingleInstance
 * pointer in its user data. window_procedure reads that pointer to decode each hand-over for the
 * receiver, or to call the quit callback on WM_CLOSE.
 */
#include "single_instance.hpp"

#include <shellapi.h>

#include <optional>

#include "text.hpp"

namespace shell::win {
namespace {

// Marks our hand-over among WM_COPYDATA messages ("ZOQ1").
constexpr ULONG_PTR handover_tag = 0x5A4F5131;
// One deadline bounds the whole hand-over: both the search for the window and the send share it.
constexpr ULONGLONG handover_timeout_ms = 1000;

std::wstring window_class_name(const std::string& identifier) {
    return to_utf16(identifier) + L".single-instance";
}

std::wstring mutex_name(const std::string& identifier) {
    // Local\: one namespace per logon session.
    return L"Local\\" + to_utf16(identifier) + L".single-instance";
}

std::vector<std::wstring> own_arguments() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list)
        return args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(list[i]);
    LocalFree(list);
    return args;
}

std::wstring current_directory() {
    std::wstring folder(MAX_PATH, L'\0');
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    // When the buffer is too small, the call returns the size needed including the terminator. For
    // a 300-character folder, the first call returns 301, the string grows to 301, and the second
    // call returns 300.
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    }
    // On success the length excludes the NUL. A failure (0) or a folder that grew again between
    // the calls leaves the string empty.
    folder.resize(length < folder.size() ? length : 0);
    return folder;
}

// The second start: finds the running instance's window (it may still be starting), lets it take
// the foreground, sends the hand-over and ends, all within the bound.
[[noreturn]] void hand_over(const std::string& identifier) {
    const ULONGLONG deadline = GetTickCount64() + handover_timeout_ms;
    const std::wstring class_name = window_class_name(identifier);
    HWND receiver = nullptr;
    // Polls every 20 ms, because the first instance may not have created its window yet. At the
    // deadline the process ends without handing over.
    while (!(receiver = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr))) {
        if (GetTickCount64() >= deadline)
            ExitProcess(0);
        Sleep(20);
    }
    DWORD receiver_process = 0;
    GetWindowThreadProcessId(receiver, &receiver_process);
    // Lets the receiving process bring its own window to the foreground.
    AllowSetForegroundWindow(receiver_process);

    std::vector<std::wstring> args = own_arguments();
    std::wstring payload = encode_handover(current_directory(), args);
    // With 300 arguments, for example, only the program path is kept and the working folder is
    // dropped.
    if (payload.size() * sizeof(wchar_t) > max_handover_bytes || args.size() > max_handover_args) {
        args.resize(std::min<std::size_t>(args.size(), 1));
        payload = encode_handover(L"", args);
    }
    COPYDATASTRUCT message{};
    message.dwData = handover_tag;
    message.cbData = static_cast<DWORD>(payload.size() * sizeof(wchar_t));
    message.lpData = payload.data();
    const ULONGLONG now = GetTickCount64();
    // The send gets at least 1 ms even when the search used up the deadline.
    const UINT wait = now >= deadline ? 1 : static_cast<UINT>(deadline - now);
    DWORD_PTR answer = 0;
    // SMTO_ABORTIFHUNG: a running instance that stopped answering its messages is not waited on.
    SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message),
                        SMTO_ABORTIFHUNG | SMTO_BLOCK, wait, &answer);
    // The process ends whether the send was answered, timed out or failed.
    ExitProcess(0);
}

}  // namespace

std::wstring encode_handover(const std::wstring& working_directory,
                             const std::vector<std::wstring>& args) {
    // For folder D and arguments p, q the payload is D, NUL, p, NUL, q, NUL.
    std::wstring payload = working_directory;
    payload.push_back(L'\0');
    for (const auto& arg : args) {
        payload += arg;
        payload.push_back(L'\0');
    }
    return payload;
}

std::optional<Handover> decode_handover(const void* data, std::size_t bytes) {
    if (!data || bytes == 0 || bytes % sizeof(wchar_t) != 0 || bytes > max_handover_bytes)
        return std::nullopt;
    std::wstring_view text(static_cast<const wchar_t*>(data), bytes / sizeof(wchar_t));
    // Stripping the final NUL leaves the fields separated by single NULs. The last field then has
    // no NUL after it, so find returns npos and substr takes the rest. fields therefore always
    // holds at least one entry, which makes front() valid.
    if (text.back() != L'\0')
        return std::nullopt;
    text.remove_suffix(1);
    std::vector<std::string> fields;
    for (;;) {
        const auto end = text.find(L'\0');
        fields.push_back(to_utf8(text.substr(0, end)));
        if (end == std::wstring_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    Handover handover;
    handover.working_directory = std::move(fields.front());
    handover.args.assign(std::make_move_iterator(fields.begin() + 1),
                         std::make_move_iterator(fields.end()));
    // Matches the sender's reduction to the program path alone.
    if (handover.args.size() > max_handover_args)
        handover.args.resize(1);
    return handover;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(const std::string& identifier,
                                                              Receiver receiver) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->mutex_.reset(CreateMutexW(nullptr, FALSE, mutex_name(identifier).c_str()));
    if (!instance->mutex_)
        return fail("cannot create the single-instance lock: " + system_error_text(GetLastError()));
    // A valid handle together with ERROR_ALREADY_EXISTS means another process owns the name.
    // hand_over never returns.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        hand_over(identifier);

    const std::wstring class_name = window_class_name(identifier);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = class_name.c_str();
    if (!RegisterClassExW(&type))
        return fail("cannot register the single-instance window: " +
                    system_error_text(GetLastError()));
    instance->receiver_ = std::move(receiver);
    // The receiver is stored before the window exists. HWND_MESSAGE makes the window message-only,
    // which is where hand_over's FindWindowExW looks.
    instance->window_.reset(CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, type.hInstance, nullptr));
    if (!instance->window_)
        return fail("cannot create the single-instance window: " +
                    system_error_text(GetLastError()));
    // Until this runs, window_procedure sees a null self and refuses hand-overs.
    SetWindowLongPtrW(instance->window_.get(), GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(instance.get()));
    return instance;
}

LRESULT CALLBACK SingleInstance::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CLOSE) {
        // Not DefWindowProc's DestroyWindow: the program ends through its own quit.
        if (self && self->quit_)
            self->quit_();
        return 0;
    }
    if (message != WM_COPYDATA)
        return DefWindowProcW(window, message, wparam, lparam);
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // The tag keeps other WM_COPYDATA senders' data from being decoded.
    if (!self || !copy || copy->dwData != handover_tag)
        return FALSE;
    auto handover = decode_handover(copy->lpData, copy->cbData);
    if (!handover)
        return FALSE;
    // No exception from the receiver leaves the window procedure; the sender sees FALSE instead.
    try {
        self->receiver_(std::move(*handover));
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

}  // namespace shell::win
