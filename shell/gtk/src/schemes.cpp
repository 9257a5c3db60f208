#include "schemes.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "application.hpp"
#include "extension_protocol.hpp"
#include "main_thread.hpp"
#include "shell/local_origin.hpp"
#include "url/url.hpp"

namespace shell::gtk {
namespace {

constexpr std::string_view bridge_scheme = "bridge";

GQuark shell_error_quark() {
    return g_quark_from_static_string("shell-gtk-scheme-error");
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(shell_error_quark(), 0, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Writes a response the core built: status, content type, headers and body.
void finish_with_response(WebKitURISchemeRequest* request, Response response) {
    auto* body = new std::string(std::move(response.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body));
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          nullptr);
    if (!response.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once headers are given, the engine takes the type from them rather than from the call above.
    if (!response.content_type.empty()) {
        soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    }
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

std::optional<url::Url> request_url(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri)
        return std::nullopt;
    auto parsed = url::parse(uri);
    if (!parsed)
        return std::nullopt;
    return *parsed;
}

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
    auto& backend = *static_cast<GtkBackend*>(data);
    const auto address = request_url(request);
    if (!address || address->hostname() != local_scheme_host) {
        return finish_with_error(request, "no such page");
    }
    finish_with_response(request, backend.host().serve_local(address->pathname()));
}

// Reads the request body, at most one byte more than the core accepts (so it can tell the
// caller that the body was too large).
std::string read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return {};
    auto owned = GObjectPtr<GInputStream>::adopt(stream);
    std::string body;
    const std::size_t limit = max_invoke_body_bytes + 1;
    char chunk[16384];
    while (body.size() < limit) {
        const gsize wanted = std::min(sizeof chunk, limit - body.size());
        GErrorHolder error;
        const gssize got = g_input_stream_read(stream, chunk, wanted, nullptr, error.out());
        if (got <= 0)
            break;
        body.append(chunk, static_cast<std::size_t>(got));
    }
    return body;
}

void serve_bridge(WebKitURISchemeRequest* request, gpointer data) {
    auto& backend = *static_cast<GtkBackend*>(data);
    std::optional<std::string> origin;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        // Set by the engine from the calling document; a page cannot choose it.
        if (const char* value = soup_message_headers_get_one(headers, "Origin"))
            origin = value;
    }
    const auto address = request_url(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!address || address->hostname() != local_scheme_host || g_strcmp0(method, "POST") != 0) {
        return finish_with_response(
            request,
            bridge_response(false, "the bridge accepts POST calls on its own host only", origin));
    }

    RawInvoke call;
    call.window_label = backend.label_of(webkit_uri_scheme_request_get_web_view(request));
    call.origin = origin;
    call.command = std::string(address->pathname());
    call.body = read_body(request);

    // The answer may come later and from another thread; the request stays alive until then.
    auto pending = GObjectPtr<WebKitURISchemeRequest>::retain(request);
    auto answer = [pending, origin](bool ok, std::string json) {
        finish_with_response(pending.get(), bridge_response(ok, json, origin));
    };
    backend.host().invoke(std::move(call), [answer](bool ok, std::string json) {
        if (g_main_context_is_owner(g_main_context_default())) {
            answer(ok, std::move(json));
        } else {
            run_on_main(
                [answer, ok, json = std::move(json)]() mutable { answer(ok, std::move(json)); });
        }
    });
}

void refuse_blocked(WebKitURISchemeRequest* request, gpointer) {
    finish_with_error(request, "navigation refused");
}

}  // namespace

void register_schemes(WebKitWebContext* context, GtkBackend& backend) {
    const std::string local(local_scheme);
    const std::string bridge(bridge_scheme);
    const std::string blocked(protocol::blocked_scheme);
    webkit_web_context_register_uri_scheme(context, local.c_str(), serve_local, &backend, nullptr);
    webkit_web_context_register_uri_scheme(context, bridge.c_str(), serve_bridge, &backend,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, blocked.c_str(), refuse_blocked, nullptr,
                                           nullptr);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, bridge.c_str());
    // The pages call the bridge with fetch() across origins; the answer carries CORS headers.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge.c_str());
}

}  // namespace shell::gtk
