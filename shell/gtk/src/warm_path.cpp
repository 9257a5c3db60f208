#include "warm_path.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "gobject.hpp"

namespace shell::gtk {
namespace {

// The shell's own script world: the start page's scripts cannot see or touch what runs there, and
// the page's security policy (whose connect-src need not name the host) governs the page's own
// world only.
constexpr const char* warm_world = "shell-warm-path";

// HEAD of the site root: no body either way. No cookies or credentials, no referrer, never from
// the cache (a cached answer would warm nothing). A request of this mode must follow redirects
// (the engine refuses it with any other redirect mode). Its outcome (offline, an error status,
// the opaque answer) is ignored.
std::string warm_script(const std::string& address) {
    return "fetch(" + nlohmann::json(address).dump() +
           ", {method: \"HEAD\", mode: \"no-cors\", credentials: \"omit\", cache: \"no-store\", "
           "referrerPolicy: \"no-referrer\"}).catch(function () {});\n"
           "undefined;";
}

// The UI process needs the TLS backend for the certificate of the first secure page it shows;
// loaded then, it costs that page's first paint several milliseconds on the main thread.
void load_tls_backend_once() {
    static bool started = false;
    if (std::exchange(started, true))
        return;
    auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_run_in_thread(
        task.get(), [](GTask*, gpointer, gpointer, GCancellable*) { g_tls_backend_get_default(); });
}

}  // namespace

WarmPath::WarmPath(std::string start_address, std::string address)
    : start_address_(std::move(start_address)),
      script_(address.empty() ? std::string() : warm_script(address)) {}

void WarmPath::load_changed(WebKitWebView* view, WebKitLoadEvent event) {
    if (script_.empty())
        return;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            loading_ = true;  // the user is on the way to another page: nothing to warm for
            return;
        case WEBKIT_LOAD_COMMITTED:
            // A new document: a load of the start page is a new showing of it, any other page
            // ends the showing.
            start_page_loaded_ = false;
            warmed_ = false;
            return;
        case WEBKIT_LOAD_FINISHED: {
            loading_ = false;
            const char* uri = webkit_web_view_get_uri(view);
            start_page_loaded_ = uri && start_address_ == uri;
            warm_if_due(view);
            return;
        }
        case WEBKIT_LOAD_REDIRECTED:
            return;
    }
}

void WarmPath::visibility_changed(WebKitWebView* view, bool visible) {
    if (script_.empty() || visible == visible_)
        return;
    visible_ = visible;
    if (!visible) {
        warmed_ = false;  // shown again later: warmed again then
        return;
    }
    warm_if_due(view);
}

void WarmPath::warm_if_due(WebKitWebView* view) {
    if (!visible_ || !start_page_loaded_ || loading_ || warmed_)
        return;
    warmed_ = true;
    webkit_web_view_evaluate_javascript(view, script_.c_str(), static_cast<gssize>(script_.size()),
                                        warm_world, nullptr, nullptr, nullptr, nullptr);
    load_tls_backend_once();
}

}  // namespace shell::gtk
