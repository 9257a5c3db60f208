// The web process extension: it applies the application's navigation rule to every top-level
// document request of a guarded page, and its frame rule to every other request of the page,
// before the request leaves the web process. It also carries the command bridge: only top
// documents of the local origin get the function that sends a call to the UI process.
//
// WebKitGTK offers no UI-side hook that both comes before the request is sent and tells the top
// frame from a subframe, so the decision is made here, in WebKitWebPage::send-request. A refused
// request is rewritten to an address of the UI's blocking scheme (the UI answers it with an error),
// which makes the load fail without anything reaching the network.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "../src/extension_protocol.hpp"
#include "../src/gobject.hpp"
#include "policy_binding.hpp"
#include "shell/local_origin.hpp"
#include "url/url.hpp"

namespace shell::gtk::extension {
namespace {

struct ExtensionState {
    WebKitWebExtension* extension = nullptr;
    std::unordered_set<guint64> unguarded_pages;
    NavigationPolicy policy = nullptr;
    NavigationPolicy frame_policy = nullptr;
    EngineAbilities engine;
};

ExtensionState& state() {
    static ExtensionState instance;
    return instance;
}

bool same_uri(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Whether this request loads the top frame's document. Sec-Fetch-Dest says so directly where the
// engine sends it (requests to secure origins); otherwise the page's own address has already
// moved to the address being loaded when the top frame's request is sent, which is never the case
// for subresources and frames. On a redirect hop the page address is the one that redirected.
bool is_top_frame_document(WebKitWebPage* page, WebKitURIRequest* request,
                           WebKitURIResponse* redirected_response) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        if (const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
            return std::strcmp(dest, "document") == 0;
        }
    }
    const char* page_uri = webkit_web_page_get_uri(page);
    if (redirected_response) {
        return same_uri(webkit_uri_response_get_uri(redirected_response), page_uri);
    }
    return same_uri(webkit_uri_request_get_uri(request), page_uri);
}

NavigationDecision decide(NavigationPolicy policy, const char* address) {
    if (!address)
        return NavigationDecision::deny;
    auto parsed = url::parse(address);
    // An address the URL parser rejects cannot be judged: refuse it.
    if (!parsed)
        return NavigationDecision::deny;
    return policy(*parsed, state().engine);
}

bool is_local_document(const char* address) {
    if (!address)
        return false;
    auto parsed = url::parse(address);
    return parsed && is_local_address(*parsed);
}

// Whether an http(s) request carries a body (the engine names no method for other requests).
bool carries_body(WebKitURIRequest* request) {
    const char* method = webkit_uri_request_get_http_method(request);
    return method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0;
}

// Requests to the schemes the UI process answers itself. The engine hands such a request's body
// to the UI process whole (twice its size in memory) before any handler of ours could look at
// it, and it names no method for them here. Only local-origin pages use these schemes (for their
// own files, without a body), so a request to one of them from any other page never leaves the
// web process.
bool reaches_ui_process_from_elsewhere(WebKitWebPage* page, WebKitURIRequest* request) {
    const char* uri = webkit_uri_request_get_uri(request);
    GCharsPtr scheme(uri ? g_uri_parse_scheme(uri) : nullptr);
    if (!scheme || (local_scheme != scheme.get() && protocol::blocked_scheme != scheme.get()))
        return false;
    return !is_local_document(webkit_web_page_get_uri(page));
}

// A refused request is rewritten to the blocking scheme, which the UI answers with an error, so
// that the load fails.
void refuse(WebKitURIRequest* request) {
    const std::string blocked = std::string(protocol::blocked_scheme) + "://refused/";
    webkit_uri_request_set_uri(request, blocked.c_str());
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
    if (reaches_ui_process_from_elsewhere(page, request))
        return TRUE;  // cancels the load
    if (state().unguarded_pages.contains(webkit_web_page_get_id(page)))
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_top_frame_document(page, request, redirected_response)) {
        // Frames and the page's other requests: only what the frame rule refuses is stopped (a
        // frame never opens the system browser); everything else loads as it would anywhere.
        const NavigationPolicy frame_policy = state().frame_policy;
        if (frame_policy && uri && decide(frame_policy, uri) != NavigationDecision::allow) {
            // Rewritten, a request with a body would take it to the UI process: cancelled
            // instead. (A top document's form body has reached the UI process already, with
            // the navigation it belongs to, so those are rewritten as before.)
            if (carries_body(request))
                return TRUE;
            refuse(request);
        }
        return FALSE;
    }

    const std::string address = uri ? uri : "";
    const NavigationDecision decision = decide(state().policy, uri);
    if (decision == NavigationDecision::allow)
        return FALSE;

    refuse(request);
    if (decision == NavigationDecision::deny_and_open_in_browser) {
        WebKitUserMessage* message = webkit_user_message_new(protocol::open_in_browser_message,
                                                             g_variant_new_string(address.c_str()));
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// The command bridge.

// A call on its way to the UI process. The callback belongs to the calling document: the answer
// reaches that document alone, and nothing at all once it has been replaced.
struct PendingCall {
    GObjectPtr<JSCContext> context;
    GObjectPtr<JSCValue> callback;
};

void call_back(const PendingCall& call, const char* answer) {
    auto result = GObjectPtr<JSCValue>::adopt(
        answer ? jsc_value_function_call(call.callback.get(), G_TYPE_STRING, answer, G_TYPE_NONE)
               : jsc_value_function_call(call.callback.get(), G_TYPE_NONE));
    jsc_context_clear_exception(call.context.get());
}

void on_bridge_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GErrorHolder error;  // a call the UI process did not take: answered with nothing
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    GVariant* answer = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (answer && g_variant_is_of_type(answer, G_VARIANT_TYPE_STRING)) {
        call_back(*call, g_variant_get_string(answer, nullptr));
    } else {
        call_back(*call, nullptr);
    }
}

// window[bridge_function_name](text, callback): sends one call of the page-side script.
void host_call(JSCValue* text, JSCValue* callback, gpointer data) {
    const guint64 page_id = *static_cast<guint64*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(state().extension, page_id);
    if (!page || !jsc_value_is_function(callback))
        return;
    auto call = std::make_unique<PendingCall>();
    call->context = GObjectPtr<JSCContext>::retain(jsc_context_get_current());
    call->callback = GObjectPtr<JSCValue>::retain(callback);
    // Only local-origin documents are given the function; a call made while the page is already
    // on its way elsewhere carries nothing.
    const char* address = webkit_web_page_get_uri(page);
    if (!is_local_document(address) || !jsc_value_is_string(text))
        return call_back(*call, nullptr);
    GCharsPtr utf8(jsc_value_to_string(text));
    std::string message = utf8 ? utf8.get() : "";
    if (message.size() > protocol::bridge_message_cap) {
        // Enough of it for the core to see that the body is over its cap; no more crosses.
        std::size_t end = protocol::bridge_message_cap;
        while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
            --end;
        message.resize(end);
    }
    if (!g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr))
        return call_back(*call, nullptr);
    WebKitUserMessage* user_message = webkit_user_message_new(
        protocol::bridge_call_message, g_variant_new("(ss)", address, message.c_str()));
    webkit_web_page_send_message_to_view(page, user_message, nullptr, on_bridge_reply,
                                         call.release());
}

// Each new document of a page's top frame: the bridge function for local-origin documents only.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    // Both the frame's document and the page must be on the local origin.
    if (!webkit_frame_is_main_frame(frame) || !is_local_document(webkit_frame_get_uri(frame)) ||
        !is_local_document(webkit_web_page_get_uri(page))) {
        return;
    }
    auto context =
        GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context)
        return;
    const std::string name(bridge_function_name);
    auto function = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
        context.get(), name.c_str(), G_CALLBACK(host_call),
        new guint64(webkit_web_page_get_id(page)),
        [](gpointer id) { delete static_cast<guint64*>(id); }, G_TYPE_NONE, 2, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE));
    auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    // Configurable, so that the page-side script can take it off the window.
    jsc_value_object_define_property_data(global.get(), name.c_str(),
                                          JSC_VALUE_PROPERTY_CONFIGURABLE, function.get());
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace
}  // namespace shell::gtk::extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
    using namespace shell::gtk;
    auto& state = extension::state();
    state.extension = extension;
    state.policy = extension::bound_navigation_policy();
    state.frame_policy = extension::bound_frame_policy();
    if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data),
                                          G_VARIANT_TYPE(protocol::init_data_type))) {
        GVariantIter* ids = nullptr;
        gboolean holds_calls = FALSE;
        g_variant_get(const_cast<GVariant*>(user_data), protocol::init_data_type, &ids,
                      &holds_calls);
        state.engine.holds_calls = holds_calls;
        guint64 id = 0;
        while (g_variant_iter_next(ids, "t", &id))
            state.unguarded_pages.insert(id);
        g_variant_iter_free(ids);
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(extension::on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(extension::on_window_object_cleared), nullptr);
}
