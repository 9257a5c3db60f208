// Fatal start-up failures: one line on the console when there is one, and a message box, since a
// windowed program's standard error is normally seen by nobody.

#include "fatal.hpp"

#include <windows.h>

#include <mutex>

#include "engine.hpp"
#include "handles.hpp"
#include "shell/shell.hpp"
#include "text.hpp"

namespace shell {

namespace win {
namespace {

std::mutex title_mutex;
std::wstring product_name;

std::wstring message_box_title() {
    std::lock_guard lock(title_mutex);
    if (!product_name.empty())
        return product_name;
    std::wstring name = executable_name();
    return name.empty() ? L"Error" : name;
}

}  // namespace

void remember_product_name(const std::string& name) {
    std::lock_guard lock(title_mutex);
    product_name = to_utf16(name);
}

}  // namespace win

void fatal(std::string_view message) {
    const std::wstring text = win::to_utf16(message);
    // A windowed program has a console only when it was started from one with its standard error
    // redirected, or when it can attach to its parent's.
    HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    win::KernelHandle console_output;
    if ((error_output == nullptr || error_output == INVALID_HANDLE_VALUE) &&
        AttachConsole(ATTACH_PARENT_PROCESS)) {
        HANDLE opened = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (opened != INVALID_HANDLE_VALUE)
            console_output.reset(opened);
        error_output = console_output.get();
    }
    if (error_output != nullptr && error_output != INVALID_HANDLE_VALUE) {
        DWORD mode = 0;
        DWORD written = 0;
        if (GetConsoleMode(error_output, &mode)) {
            // A console shows UTF-16 text whatever its code page.
            const std::wstring line = text + L"\r\n";
            WriteConsoleW(error_output, line.data(), static_cast<DWORD>(line.size()), &written,
                          nullptr);
        } else {
            const std::string line = std::string(message) + "\n";
            WriteFile(error_output, line.data(), static_cast<DWORD>(line.size()), &written,
                      nullptr);
        }
    }
    const std::wstring title = win::message_box_title();
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    // Exit status 3, as abort() ends, without the C runtime's own report of it.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;)
        Sleep(INFINITE);
}

}  // namespace shell
