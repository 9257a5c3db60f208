#include "page_load.hpp"

#include <string_view>
#include <utility>

#include "application.hpp"
#include "extension_protocol.hpp"

namespace shell::gtk {
namespace {

bool starts_with(const char* text, std::string_view prefix) {
    return text && std::string_view(text).starts_with(prefix);
}

bool is_network_address(const char* uri) {
    return starts_with(uri, "https:") || starts_with(uri, "http:");
}

bool is_cancelled(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

LoadFailure failure_of(const GError* error) {
    if (!error)
        return LoadFailure::other;
    if (error->domain == G_TLS_ERROR)
        return LoadFailure::certificate;
    if (is_cancelled(error))
        return LoadFailure::refused;  // superseded by another load, or stopped
    if (error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
        error->domain == WEBKIT_NETWORK_ERROR) {
        return LoadFailure::unreachable;
    }
    return LoadFailure::other;
}

}  // namespace

PageLoad::PageLoad(GtkBackend& backend, std::string label, Judge judge)
    : backend_(backend), label_(std::move(label)), judge_(std::move(judge)) {}

PageLoad::~PageLoad() {
    if (pending_check_)
        g_cancellable_cancel(pending_check_.get());
}

void PageLoad::requested(const std::string& href) {
    // The view takes the target as its address at once; from here on that is a load under way.
    provisional_ = true;
    requested_ = href;
    reported_target_ = href;
    backend_.host().load_started(label_, href);
}

void PageLoad::load_changed(WebKitWebView* view, WebKitLoadEvent event) {
    switch (event) {
        case WEBKIT_LOAD_STARTED: {
            if (pending_check_)
                g_cancellable_cancel(pending_check_.get());
            committed_this_load_ = false;
            redirected_off_network_ = false;
            provisional_ = true;
            // A load the page started shows its target only with the next change of address.
            reported_target_ = requested_.value_or("");
            backend_.host().load_started(label_, reported_target_);
            return;
        }
        case WEBKIT_LOAD_REDIRECTED: {
            const char* uri = webkit_web_view_get_uri(view);
            if (!is_network_address(uri))
                redirected_off_network_ = true;
            reported_target_ = uri ? uri : "";
            backend_.host().load_started(label_, reported_target_);
            return;
        }
        case WEBKIT_LOAD_COMMITTED:
            provisional_ = false;
            requested_.reset();
            committed(webkit_web_view_get_uri(view));
            return;
        case WEBKIT_LOAD_FINISHED: {
            // An address that changed within the document while it was still loading; once the
            // shell has asked for another page, the view's address is that page's instead.
            const char* uri = webkit_web_view_get_uri(view);
            if (committed_this_load_ && !provisional_ && uri && committed_uri_ != uri &&
                judge_(uri) == NavigationDecision::allow) {
                committed_uri_ = uri;
                backend_.host().load_committed(label_, uri);
            }
            if (committed_this_load_ && !provisional_)
                check_error_status(view);
            return;
        }
    }
}

void PageLoad::committed(const char* uri) {
    if (judge_(uri) != NavigationDecision::allow) {
        // Documents that come without a request (about:blank) never reach the web process
        // extension, so by now the page shown before is gone. Loading it again would repeat
        // whatever led here, so the core shows why the window has nothing of its own to show.
        backend_.host().load_failed(label_, committed_uri_.value_or(""), LoadFailure::other);
        return;
    }
    committed_this_load_ = true;
    committed_uri_ = uri;
    backend_.host().load_committed(label_, uri);
}

bool PageLoad::load_failed(const char* failing_uri, GError* error) {
    provisional_ = false;
    requested_.reset();
    const std::string target = failing_uri ? failing_uri : "";
    // The engine's policy errors (a refused response, a download, a type it does not show) end
    // a load the engine itself declined; the page shown before is still there.
    const bool refused = starts_with(failing_uri, protocol::blocked_scheme) ||
                         judge_(failing_uri) != NavigationDecision::allow ||
                         redirected_off_network_ || (error && error->domain == WEBKIT_POLICY_ERROR);
    // A load that another navigation interrupted (the page's own script, as a login redirect
    // does while the page still loads) is no failure: the newer load goes on.
    const bool superseded = !refused && is_cancelled(error);
    if (refused && committed_this_load_) {
        // The engine refuses a redirect to data: or about:blank only after it has committed the
        // redirecting response's empty document, and no hook sees the redirect before that: the
        // page shown before is gone. Reloading it could meet the same redirect again, so this
        // ends like a failed load of the redirecting address.
        backend_.host().load_failed(label_, committed_uri_.value_or(target), LoadFailure::other);
        return true;
    }
    const LoadFailure reason = refused || superseded ? LoadFailure::refused : failure_of(error);
    backend_.host().load_failed(label_, target, reason);
    // The core decides what the window shows instead; the engine's own error page never shows.
    return true;
}

void PageLoad::uri_changed(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !*uri)
        return;  // a view whose web process has ended, or one that shows nothing yet
    if (provisional_) {
        if (reported_target_ != uri) {
            reported_target_ = uri;
            backend_.host().load_started(label_, reported_target_);
        }
        return;
    }
    // Same-document navigations (fragment, history API) change the address without a load.
    if (webkit_web_view_is_loading(view) || committed_uri_ == uri ||
        judge_(uri) != NavigationDecision::allow) {
        return;
    }
    committed_uri_ = uri;
    backend_.host().load_committed(label_, uri);
}

void PageLoad::web_process_terminated(WebKitWebProcessTerminationReason reason) {
    provisional_ = false;
    requested_.reset();
    if (pending_check_)
        g_cancellable_cancel(pending_check_.get());
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    backend_.host().web_process_terminated(label_);
}

void PageLoad::stopping() {
    if (!provisional_)
        return;
    provisional_ = false;
    requested_.reset();
    // By the address the core knows the load by: for a page's own navigation the engine names
    // another one in its failure report than it showed while the load started.
    backend_.host().load_failed(label_, reported_target_, LoadFailure::refused);
}

void PageLoad::check_error_status(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    if (!response || webkit_uri_response_get_status_code(response) < 400)
        return;
    // An error status with a body is a page the service chose to show; one without leaves a blank
    // window, which counts as a failed load.
    pending_check_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    webkit_web_resource_get_data(resource, pending_check_.get(), &PageLoad::on_main_resource_data,
                                 this);
}

void PageLoad::on_main_resource_data(GObject* source, GAsyncResult* result, gpointer data) {
    auto* resource = WEBKIT_WEB_RESOURCE(source);
    gsize length = 0;
    GErrorHolder error;
    GCharsPtr bytes(reinterpret_cast<gchar*>(
        webkit_web_resource_get_data_finish(resource, result, &length, error.out())));
    if (error)
        return;  // cancelled: another load began, or the view is gone (then `data` is too)
    auto* self = static_cast<PageLoad*>(data);
    const char* uri = webkit_web_resource_get_uri(resource);
    // Even an empty body comes with the terminating NUL the engine adds.
    const bool empty = length == 0 || (length == 1 && bytes && bytes.get()[0] == '\0');
    if (!empty || !uri || self->committed_uri_ != uri)
        return;
    self->backend_.host().load_failed(self->label_, uri, LoadFailure::server_error);
}

}  // namespace shell::gtk
