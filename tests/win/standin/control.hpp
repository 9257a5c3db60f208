#pragma once

// The stand-in engine's line to the test: one TCP connection to the loopback address the test
// gives in ZOQ_WIN_STANDIN_CONTROL ("127.0.0.1:PORT"). Reports and answers go out as JSON lines;
// the test's requests come in as JSON lines and are carried out on the engine's UI thread.

#include <windows.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::json;

// Connects (once per process) and starts reading; `handle` runs on the thread that called this,
// through its message queue.
void connect_control(std::function<void(const Json& request)> handle);
// Sends one line to the test; a no-op without a connection.
void send_line(const Json& message);
inline void report(const std::string& event, Json fields = Json::object()) {
    fields["event"] = event;
    send_line(fields);
}

std::string to_utf8(const wchar_t* text);
std::wstring to_utf16(const std::string& text);
std::string base64(const std::string& bytes);

}  // namespace standin
