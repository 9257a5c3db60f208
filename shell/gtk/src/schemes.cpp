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

void refuse_blocked(WebKitURISchemeRequest* request, gpointer) {
    finish_with_error(request, "navigation refused");
}

}  // namespace

void register_schemes(WebKitWebContext* context, GtkBackend& backend) {
    const std::string local(local_scheme);
    const std::string blocked(protocol::blocked_scheme);
    // Neither handler ever reads a request body: the web extension stops requests that carry one
    // to these schemes, since the engine would copy the body into this process first. The
    // command bridge is no scheme at all (see the extension's user messages).
    webkit_web_context_register_uri_scheme(context, local.c_str(), serve_local, &backend, nullptr);
    webkit_web_context_register_uri_scheme(context, blocked.c_str(), refuse_blocked, nullptr,
                                           nullptr);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
}

}  // namespace shell::gtk
