// The command bridge: decoding of bridge calls, the permission sets that guard the core's own
// commands, the core commands themselves and the hand-over of application commands.

#include <algorithm>
#include <array>
#include <exception>
#include <new>

#include "internal.hpp"

namespace shell {

namespace detail {

namespace {

// The core's page-side commands and the permission each one needs.
struct CoreCommand {
    std::string_view command;
    std::string_view permission;
};
// Lookup table for invoke(). A "plugin:" command missing from it is answered "not found" instead
// of going to the application handler. Each entry's permission is checked by permitted() before
// dispatch_core_command() runs it.
constexpr std::array core_commands{
    CoreCommand{"plugin:deep-link|get_current", "deep-link:allow-get-current"},
    CoreCommand{"plugin:event|listen", "core:event:allow-listen"},
    CoreCommand{"plugin:event|unlisten", "core:event:allow-unlisten"},
    CoreCommand{"plugin:event|emit", "core:event:allow-emit"},
    CoreCommand{"plugin:window|close", "core:window:allow-close"},
    CoreCommand{"plugin:window|show", "core:window:allow-show"},
    CoreCommand{"plugin:window|hide", "core:window:allow-hide"},
    CoreCommand{"plugin:window|set_focus", "core:window:allow-set-focus"},
    CoreCommand{"plugin:window|unminimize", "core:window:allow-unminimize"},
};

constexpr std::string_view core_prefix = "plugin:";

#if defined(_WIN32)
// Compared with each permission set's platforms list; a set with an empty list applies on every
// platform.
constexpr std::string_view this_platform = "windows";
#elif defined(__APPLE__)
constexpr std::string_view this_platform = "macOS";
#else
constexpr std::string_view this_platform = "linux";
#endif

template <class Container, class Value>
bool contains(const Container& container, const Value& value) {
    return std::find(container.begin(), container.end(), value) != container.end();
}

// A set grants its permissions only to local pages in the windows it names; remote pages are
// granted nothing.
bool permitted(const Context& context, std::string_view label, std::string_view origin,
               std::string_view permission) {
    // The origin is checked first, so a remote page is refused whatever the sets say. A set then
    // counts only if it is marked local, names this window's label, and lists either no platforms
    // or this one. The first such set holding the permission grants it, and no set can withdraw a
    // grant.
    if (!is_local_origin(origin))
        return false;
    for (const auto& set : context.permission_sets) {
        if (!set.local || !contains(set.windows, label))
            continue;
        if (!set.platforms.empty() && !contains(set.platforms, this_platform))
            continue;
        if (contains(set.permissions, permission))
            return true;
    }
    return false;
}

// Turns the command part of a bridge call into a name by dropping one leading slash and
// percent-decoding, e.g. "/plugin:event%7Clisten" becomes "plugin:event|listen". Text without '%'
// is copied without decoding.
std::string decode_command(std::string_view raw) {
    if (!raw.empty() && raw.front() == '/')
        raw.remove_prefix(1);
    if (raw.find('%') == std::string_view::npos)
        return std::string(raw);
    return url::percent_decode(raw);
}

bool valid_event_name(std::string_view name) {
    // Names are 1 to 256 bytes of ASCII letters, digits and - / : _ . only; any other byte,
    // including non-ASCII, fails.
    if (name.empty() || name.size() > 256)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_' || c == '.';
    });
}

}  // namespace

// The flag and the callback are taken under the lock, but the callback runs outside it, so an
// answer given from inside the callback cannot deadlock. Any later answer finds `answered` set and
// returns. Moving `respond` out releases what it captured after the first answer.
void ResponderCore::answer(bool ok, std::string json) {
    std::function<void(bool, std::string)> target;
    {
        std::lock_guard lock(mutex);
        if (answered)
            return;
        answered = true;
        target = std::move(respond);
        respond = nullptr;
    }
    if (target)
        target(ok, std::move(json));
}

void AppCore::invoke(RawInvoke request, std::function<void(bool ok, std::string json)> respond) {
    // While setup runs, the call is queued in after_setup and later re-entered through invoke()
    // itself. The pair sits behind a shared_ptr so the closure stays copyable, as std::function
    // requires, while the request and callback are moved rather than copied.
    if (setting_up) {
        auto held = std::make_shared<std::pair<RawInvoke, decltype(respond)>>(std::move(request),
                                                                              std::move(respond));
        after_setup.push_back(
            [this, held] { invoke(std::move(held->first), std::move(held->second)); });
        return;
    }
    // Answers reach the backend on the main thread, whichever thread gives them.
    auto responder = std::make_shared<ResponderCore>();
    // The app is held weakly, so an answer arriving after the application is gone is dropped
    // instead of keeping AppCore alive. An answer given off the main thread is posted there.
    responder->respond = [weak = weak_from_this(), respond = std::move(respond)](bool ok,
                                                                                 std::string json) {
        auto app = weak.lock();
        if (!app)
            return;
        if (app->backend->on_main_thread()) {
            respond(ok, std::move(json));
        } else {
            app->backend->post_to_main(
                [respond, ok, json = std::move(json)]() mutable { respond(ok, std::move(json)); });
        }
    };
    // Every exit goes through responder->answer, and ResponderCore keeps only the first answer.
    // The outer catches turn allocation failures and other exceptions into an error answer, so
    // they do not leave this entry point.
    try {
        const std::string command = decode_command(request.command);
        if (command.empty())
            return responder->answer(false, "the call names no command");
        // The size is checked before parsing, so an oversized body is refused without being
        // parsed.
        if (request.body.size() > max_invoke_body_bytes) {
            return responder->answer(false,
                                     "the arguments of command `" + command + "` are too large (" +
                                         std::to_string(request.body.size()) + " bytes; at most " +
                                         std::to_string(max_invoke_body_bytes) + ")");
        }
        // The window is looked up before parsing, so a call from a closed window gets a plain
        // error. The handle is kept to build the Window given to the application.
        auto handle = window_handle(request.window_label);
        if (!handle)
            return responder->answer(false,
                                     "window `" + request.window_label + "` no longer exists");
        // A missing or empty origin is refused for every command. permitted() grants core commands
        // by origin, and the application receives the origin in Invoke.
        if (!request.origin || request.origin->empty()) {
            return responder->answer(
                false, "command `" + command + "` refused: the call carries no origin");
        }
        const std::string& origin = *request.origin;

        nlohmann::json args;
        try {
            args = nlohmann::json::parse(request.body);
        } catch (const nlohmann::json::exception& error) {
            return responder->answer(
                false, "invalid arguments for command `" + command + "`: " + error.what());
        }
        // Text like "[]" or "42" parses but is refused, so the later args.find() and args.value()
        // calls always work on an object.
        if (!args.is_object()) {
            return responder->answer(
                false, "invalid arguments for command `" + command + "`: expected a JSON object");
        }

        // The "plugin:" prefix is reserved. An unknown command under it is answered "not found"
        // here and never reaches invoke_handler.
        if (command.starts_with(core_prefix)) {
            auto known =
                std::find_if(core_commands.begin(), core_commands.end(),
                             [&](const CoreCommand& entry) { return entry.command == command; });
            if (known == core_commands.end()) {
                return responder->answer(false, "command " + command + " not found");
            }
            if (!permitted(context_, request.window_label, origin, known->permission)) {
                return responder->answer(false, command + " not allowed on window `" +
                                                    request.window_label + "`, origin `" + origin +
                                                    "`");
            }
            return dispatch_core_command(command, request.window_label, args, *responder);
        }

        if (!invoke_handler)
            return responder->answer(false, "command " + command + " not found");
        // The InvokeResponder in `call` shares the responder. If nothing answered first, its
        // destructor answers "command did not answer".
        Invoke call{command, Window(handle), origin, std::move(args), InvokeResponder(responder)};
        bool handled = false;
        try {
            // False means the command is not the handler's own. A handler that returned true
            // without answering gets the destructor's failure once its responder is gone.
            handled = invoke_handler(call);
        } catch (const std::exception& error) {
            return responder->answer(false, "command " + command + " failed: " + error.what());
        }
        // If the handler already answered and still returned false, ResponderCore ignores this
        // second answer.
        if (!handled)
            responder->answer(false, "command " + command + " not found");
    } catch (const std::bad_alloc&) {
        responder->answer(false, "out of memory");
    } catch (const std::exception& error) {
        responder->answer(false, std::string("internal error: ") + error.what());
    }
}

void AppCore::dispatch_core_command(const std::string& command, const std::string& label,
                                    const nlohmann::json& args, ResponderCore& responder) {
    // Reads and validates args.event only for the event commands that need it. A missing,
    // non-string or malformed name becomes an error answer.
    auto event_name = [&]() -> Result<std::string> {
        auto found = args.find("event");
        if (found == args.end() || !found->is_string()) {
            return fail("invalid args `event` for command `" + command + "`: expected a string");
        }
        auto name = found->get<std::string>();
        if (!valid_event_name(name))
            return fail("invalid event name `" + name + "`");
        return name;
    };

    if (command == "plugin:deep-link|get_current") {
        auto current = DeepLink(shared_from_this()).get_current();
        if (!current)
            return responder.answer(false, current.error().message());
        // The answer is JSON null when get_current yields no list, and otherwise an array of
        // hrefs, which may be empty, so the page can tell the two apart.
        nlohmann::json answer = nullptr;
        if (*current) {
            answer = nlohmann::json::array();
            for (const auto& link : **current)
                answer.push_back(std::string(link.href()));
        }
        return responder.answer(true, answer.dump());
    }
    if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
        auto name = event_name();
        if (!name)
            return responder.answer(false, name.error().message());
        // Listening is recorded per window under windows_mutex. Repeating listen or unlisten is
        // harmless because the set holds each name at most once.
        std::lock_guard lock(windows_mutex);
        auto found = windows.find(label);
        if (found == windows.end())
            return responder.answer(false, "window `" + label + "` no longer exists");
        if (command == "plugin:event|listen") {
            found->second.listened_events.insert(*name);
        } else {
            found->second.listened_events.erase(*name);
        }
        return responder.answer(true, "null");
    }
    if (command == "plugin:event|emit") {
        auto name = event_name();
        if (!name)
            return responder.answer(false, name.error().message());
        // A missing payload is sent as JSON null, a default-constructed json.
        emit_to_pages(*name, args.value("payload", nlohmann::json()));
        return responder.answer(true, "null");
    }

    BackendWindow* native = native_window(label);
    if (!native)
        return responder.answer(false, "window `" + label + "` no longer exists");
    // Starts as "not found" so a core_commands entry with no branch below still gets an answer.
    // Each branch replaces it with the backend's result.
    Result<void> done = fail("command " + command + " not found");
    if (command == "plugin:window|close") {
        done = native->close();
    } else if (command == "plugin:window|show") {
        done = native->show();
    } else if (command == "plugin:window|hide") {
        done = native->hide();
    } else if (command == "plugin:window|set_focus") {
        done = native->set_focus();
    } else if (command == "plugin:window|unminimize") {
        done = native->unminimize();
    }
    if (!done)
        return responder.answer(false, done.error().message());
    responder.answer(true, "null");
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

InvokeResponder::InvokeResponder(std::shared_ptr<detail::ResponderCore> core)
    : core_(std::move(core)) {}

// A responder dropped without resolve() or reject() fails the call, so the page still gets an
// answer. After an earlier answer, ResponderCore ignores this one.
InvokeResponder::~InvokeResponder() {
    if (core_)
        core_->answer(false, "command did not answer");
}

void InvokeResponder::resolve(nlohmann::json value) {
    if (!core_)
        return;
    std::string text;
    // dump() throws on strings that are not valid UTF-8 under its default strict error handling.
    // The failure is reported to the page instead of escaping.
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception& error) {
        // Text that is not UTF-8 cannot be sent as JSON.
        core_->answer(false,
                      std::string("the command's answer is not valid JSON: ") + error.what());
        return;
    }
    core_->answer(true, std::move(text));
}

void InvokeResponder::reject(std::string message) {
    if (core_)
        core_->answer(false, std::move(message));
}

Result<std::string> Invoke::string_arg(std::string_view key) const {
    // Every message shares one prefix. For example, key "path" missing in command "open" gives
    // "invalid args `path` for command `open`: missing required key `path`".
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + command + "`: ";
    if (!args.is_object())
        return fail(prefix + "expected a JSON object of arguments");
    auto found = args.find(key);
    if (found == args.end())
        return fail(prefix + "missing required key `" + std::string(key) + "`");
    if (!found->is_string())
        return fail(prefix + "expected a string");
    return found->get<std::string>();
}

// Success bodies pass through as JSON text. An error message is encoded as a JSON string with
// invalid UTF-8 replaced rather than thrown on, so a 400 body is valid JSON. The origin header is
// echoed only when one is given.
Response bridge_response(bool ok, const std::string& json_or_error,
                         const std::optional<std::string>& origin) {
    Response response;
    response.status = ok ? 200 : 400;
    response.content_type = "application/json";
    if (ok) {
        response.body = json_or_error;
    } else {
        response.body = nlohmann::json(json_or_error)
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (origin)
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace shell

namespace shell {

// Parses "<call id> <command>\n<body>". The id is 1 to 15 decimal digits, which always fits in
// uint64; e.g. "42 greet\n{}" gives id 42, command "greet" and body "{}". Input with no newline,
// no space in the first line, a leading space or a non-digit id yields nullopt.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
    const auto line_end = text.find('\n');
    if (line_end == std::string_view::npos)
        return std::nullopt;
    const std::string_view head = text.substr(0, line_end);
    const auto space = head.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 15)
        return std::nullopt;
    BridgeMessage message;
    for (const char digit : head.substr(0, space)) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        message.call_id = message.call_id * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    message.command = std::string(head.substr(space + 1));
    message.body = std::string(text.substr(line_end + 1));
    return message;
}

std::string bridge_message_answer(std::uint64_t call_id, bool ok,
                                  const std::string& json_or_error) {
    // Builds {"shellCall": id, "ok": ..., "value": ...}. An error becomes a string value and an
    // empty success becomes null. Success text is embedded parsed when it parses, and as a string
    // otherwise.
    nlohmann::json answer{{"shellCall", call_id}, {"ok", ok}};
    if (!ok) {
        answer["value"] = json_or_error;
    } else if (json_or_error.empty()) {
        answer["value"] = nullptr;
    } else {
        // The result is JSON text already; text that is not JSON reaches the page as a string,
        // as it would from the http bridge.
        nlohmann::json value = nlohmann::json::parse(json_or_error, nullptr, false);
        answer["value"] = value.is_discarded() ? nlohmann::json(json_or_error) : std::move(value);
    }
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Derives the origin that a bridge call is checked against from the page's address. An unparsable
// address, or one whose origin serialises as "null", yields nullopt.
std::optional<std::string> sender_origin(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed)
        return std::nullopt;
    // The local scheme is a tuple origin in the engines, though the URL Standard makes every
    // custom scheme's origin opaque.
    if (parsed->scheme() == local_scheme && is_local_address(*parsed))
        return std::string(local_origin);
    std::string origin = parsed->origin();
    if (origin == "null")
        return std::nullopt;
    return origin;
}

}  // namespace shell
