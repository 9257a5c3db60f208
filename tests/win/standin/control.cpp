#include "control.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <deque>
#include <mutex>
#include <thread>

namespace standin {
namespace {

constexpr UINT request_message = WM_APP + 7;
constexpr wchar_t window_class[] = L"StandInEngineControl";

std::mutex send_mutex;
SOCKET connection = INVALID_SOCKET;
HWND control_window = nullptr;
std::function<void(const Json&)> request_handler;
std::mutex queue_mutex;
std::deque<Json> queue;

LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != request_message)
        return DefWindowProcW(window, message, wparam, lparam);
    for (;;) {
        Json request;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty())
                return 0;
            request = std::move(queue.front());
            queue.pop_front();
        }
        request_handler(request);
    }
}

void read_requests(SOCKET socket) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const int got = recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return;
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            Json request = Json::parse(line, nullptr, false);
            if (request.is_discarded())
                continue;
            {
                std::lock_guard lock(queue_mutex);
                queue.push_back(std::move(request));
            }
            PostMessageW(control_window, request_message, 0, 0);
        }
    }
}

}  // namespace

void connect_control(std::function<void(const Json&)> handle) {
    if (control_window)
        return;
    request_handler = std::move(handle);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = control_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = window_class;
    RegisterClassExW(&type);
    control_window = CreateWindowExW(0, window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     type.hInstance, nullptr);

    const char* address = std::getenv("ZOQ_WIN_STANDIN_CONTROL");
    if (!address)
        return;
    std::string text(address);
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &target.sin_addr);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        closesocket(socket);
        return;
    }
    connection = socket;
    std::thread(read_requests, socket).detach();
}

void send_line(const Json& message) {
    const std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard lock(send_mutex);
    if (connection == INVALID_SOCKET)
        return;
    std::size_t sent = 0;
    while (sent < line.size()) {
        const int n = send(connection, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string to_utf8(const wchar_t* text) {
    if (!text || !*text)
        return {};
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring to_utf16(const std::string& text) {
    if (text.empty())
        return {};
    const int needed =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed);
    return out;
}

std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace standin
