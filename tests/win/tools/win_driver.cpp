// Reports the top-level windows of the Wine session as JSON, for the tests: class, title,
// visibility, client and window rectangles, and the texts of message boxes. Runs in the same Wine
// prefix as the program under test; changes nothing.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed,
                        nullptr, nullptr);
    return out;
}

std::string quoted(const std::wstring& text) {
    std::string out = "\"";
    for (unsigned char c : utf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Never sends a message: a window of a busy or hung process must not hold the inspector up.
std::wstring window_text(HWND window) {
    wchar_t buffer[1024] = {};
    InternalGetWindowText(window, buffer, 1024);
    return buffer;
}

std::wstring class_of(HWND window) {
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

BOOL CALLBACK collect_static(HWND child, LPARAM out) {
    if (class_of(child) == L"Static") {
        auto& texts = *reinterpret_cast<std::string*>(out);
        const std::wstring text = window_text(child);
        if (!text.empty())
            texts += (texts.empty() ? "" : ",") + quoted(text);
    }
    return TRUE;
}

bool first = true;

BOOL CALLBACK describe(HWND window, LPARAM) {
    const std::wstring type = class_of(window);
    RECT client{}, frame{};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    std::string texts;
    if (type == L"#32770")
        EnumChildWindows(window, collect_static, reinterpret_cast<LPARAM>(&texts));
    std::printf(
        "%s{\"hwnd\":%llu,\"pid\":%lu,\"class\":%s,\"title\":%s,\"visible\":%s,\"iconic\":%s,"
        "\"foreground\":%s,\"client\":[%ld,%ld],\"frame\":[%ld,%ld,%ld,%ld],\"texts\":[%s]}\n",
        first ? "" : ",", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)),
        process, quoted(type).c_str(), quoted(window_text(window)).c_str(),
        IsWindowVisible(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
        GetForegroundWindow() == window ? "true" : "false", client.right - client.left,
        client.bottom - client.top, frame.left, frame.top, frame.right, frame.bottom,
        texts.c_str());
    first = false;
    return TRUE;
}

}  // namespace

int main() {
    std::printf("[");
    EnumWindows(describe, 0);
    std::printf("]\n");
    return 0;
}
