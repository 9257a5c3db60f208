// The web process extension: it applies the application's navigation rule to every top-level
// document request of a guarded page, and its frame rule to every other request of the page,
// before the request leaves the web process.
//
// WebKitGTK offers no UI-side hook that both comes before the request is sent and tells the top
// frame from a subframe, so the decision is made here, in WebKitWebPage::send-request. A refused
// request is rewritten to an address of the UI's blocking scheme (the UI answers it with an error),
// which makes the load fail without anything reaching the network.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "../src/extension_protocol.hpp"
#include "policy_binding.hpp"
#include "url/url.hpp"

namespace shell::gtk::extension {
namespace {

struct ExtensionState {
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

void refuse(WebKitURIRequest* request) {
    const std::string blocked = std::string(protocol::blocked_scheme) + "://refused/";
    webkit_uri_request_set_uri(request, blocked.c_str());
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
    if (state().unguarded_pages.contains(webkit_web_page_get_id(page)))
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!is_top_frame_document(page, request, redirected_response)) {
        // Frames and the page's other requests: only what the frame rule refuses is stopped (a
        // frame never opens the system browser); everything else loads as it would anywhere.
        const NavigationPolicy frame_policy = state().frame_policy;
        if (frame_policy && uri && decide(frame_policy, uri) != NavigationDecision::allow)
            refuse(request);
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

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace
}  // namespace shell::gtk::extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
    using namespace shell::gtk;
    auto& state = extension::state();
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
}
