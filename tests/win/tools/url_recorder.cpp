// Stands in for the system browser: registered as the handler of http and https in the test's
// Wine prefix, it appends each address it is started with to the file named by its first
// argument, one per line.

#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 3)
        return 2;
    HANDLE log = CreateFileW(args[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return 3;
    for (int i = 2; i < count; ++i) {
        const std::wstring arg = args[i];
        const int needed = WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()),
                                               nullptr, 0, nullptr, nullptr);
        std::string line(static_cast<std::size_t>(needed), '\0');
        WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), line.data(),
                            needed, nullptr, nullptr);
        line += '\n';
        DWORD written = 0;
        WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(log);
    LocalFree(args);
    return 0;
}
