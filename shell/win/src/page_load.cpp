// What a window's top-level document does, from the engine's reports: a load begins with
// NavigationStarting (where the guard decides), ends with its own NavigationCompleted (matched by
// NavigationId), and SourceChanged only says which address is shown. The engine raises no
// SourceChanged for a reload or for a navigation that ends at the address already shown, so the
// end of a load is never taken from it.

#include <chrono>
#include <cstdio>

#include "application.hpp"
#include "text.hpp"
#include "url/url.hpp"
#include "window.hpp"

namespace shell::win {
namespace {

// How long a navigation that ended as an aborted connection waits for the engine to say that it
// became a download, which it may do after reporting the navigation's end.
constexpr unsigned download_grace_ms = 1'000;

LoadFailure load_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
            return LoadFailure::refused;
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
            return LoadFailure::certificate;
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return LoadFailure::unreachable;
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return LoadFailure::timed_out;
        default:
            return LoadFailure::other;
    }
}

}  // namespace

NavigationDecision WinShellWindow::judge(const std::string& address) const {
    if (!policy_)
        return NavigationDecision::allow;
    auto parsed = url::parse(address);
    if (!parsed)
        return NavigationDecision::deny;
    return policy_(*parsed, backend_.engine_abilities());
}

void WinShellWindow::tell_document_requests(const std::string& address, bool allowed) {
    if (!document_requests_)
        return;
    if (auto parsed = url::parse(address))
        document_requests_->decided(*parsed, allowed, DocumentRequests::Clock::now());
}

HRESULT WinShellWindow::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    // Top-level navigations only: frames raise FrameNavigationStarting, which is left alone.
    CoTaskString uri;
    if (FAILED(args->get_Uri(uri.put())))
        return args->put_Cancel(TRUE);
    const std::string address = to_utf8(uri.get());
    const NavigationDecision decision = judge(address);
    tell_document_requests(address, decision == NavigationDecision::allow);
    if (decision == NavigationDecision::allow) {
        // A redirect starts again under the same id: the same load, with a new target.
        UINT64 id = 0;
        args->get_NavigationId(&id);
        if (id != loading_id_) {
            loading_became_download_ = false;
            // The page that asked for a permission is being left; what it still waits for is
            // refused. Not at the load's end: the new page may ask before its load has ended.
            permissions_.refuse_all();
        }
        loading_id_ = id;
        loading_ended_ = false;
        load_progress_.started(id);
        loading_target_ = address;
        backend_.host().load_started(config_.label, address);
        return S_OK;
    }
    // The engine may send the document's GET before this handler has answered or after it
    // cancelled: the resource filter refuses it by this decision (see document_requests.hpp).
    args->put_Cancel(TRUE);
    if (decision == NavigationDecision::deny_and_open_in_browser)
        backend_.host().open_refused_navigation(config_.label, address);
    return S_OK;
}

HRESULT WinShellWindow::on_source_changed() {
    CoTaskString source;
    if (FAILED(web_view_->get_Source(source.put())) || source.empty())
        return S_OK;
    const std::string address = to_utf8(source.get());
    if (judge(address) != NavigationDecision::allow) {
        // An engine that does not stop a cancelled about: navigation commits it anyway: undo it
        // by returning to what the window showed. A page that does it again as soon as it is
        // back would loop, so the second time the core shows the error page.
        const std::string& shown = shown_address_.empty() ? start_address_ : shown_address_;
        if (returned_to_ == shown) {
            std::fprintf(stderr, "shell: refused page committed again: %s\n", address.c_str());
            backend_.host().load_failed(config_.label, shown, LoadFailure::other);
            return S_OK;
        }
        std::fprintf(stderr, "shell: refused page committed, returning: %s\n", address.c_str());
        returned_to_ = shown;
        (void)navigate(shown);
        return S_OK;
    }
    if (returned_to_ != address)
        returned_to_.reset();
    shown_address_ = address;
    backend_.host().load_committed(config_.label, address);
    return S_OK;
}

void WinShellWindow::report_load_failure(std::uint64_t navigation_id, const std::string& target,
                                         LoadFailure reason) {
    if (navigation_id != loading_id_ || loading_became_download_)
        return;
    backend_.host().load_failed(config_.label, target, reason);
}

void WinShellWindow::on_download_starting(const std::string& address) {
    // A top-level navigation that turned into a download leaves the page as it was.
    if (!loading_target_.empty() && address == loading_target_)
        loading_became_download_ = true;
}

void WinShellWindow::report_load_end() {
    // The load ended on a page of its own. When it ended at the address already shown (a reload,
    // a redirect back) the engine said nothing else, and that address is still what is shown.
    CoTaskString source;
    if (FAILED(web_view_->get_Source(source.put())) || source.empty())
        return;
    const std::string address = to_utf8(source.get());
    // A refused address that committed anyway is handled where its address was reported.
    if (judge(address) != NavigationDecision::allow)
        return;
    shown_address_ = address;
    backend_.host().load_committed(config_.label, address);
}

HRESULT WinShellWindow::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    // Raised for every navigation, also for ones this window cancelled, for ones a later one
    // superseded and for the engine's own error page after a renderer crash: only the one under
    // way counts.
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id)))
        return S_OK;
    load_progress_.completed(id);
    if (id != loading_id_ || loading_ended_)
        return S_OK;
    BOOL success = TRUE;
    args->get_IsSuccess(&success);
    if (success) {
        loading_ended_ = true;
        report_load_end();
        return S_OK;
    }
    // The server answered (a 4xx or 5xx page): what it sent is shown, as any other page.
    if (auto with_status = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args)
                               .query<ICoreWebView2NavigationCompletedEventArgs2>(
                                   IID_ICoreWebView2NavigationCompletedEventArgs2)) {
        int status = 0;
        if (SUCCEEDED(with_status->get_HttpStatusCode(&status)) && status != 0) {
            loading_ended_ = true;
            report_load_end();
            return S_OK;
        }
    }
    if (loading_became_download_)
        return S_OK;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED) {
        // A navigation that turns into a download ends this way, and the engine may announce
        // the download only afterwards: the failure counts once that has had time to come.
        std::weak_ptr<WinShellWindow*> weak = self_;
        const std::string target = loading_target_;
        backend_.post_to_main_after(
            std::chrono::milliseconds(download_grace_ms), [weak, id, target] {
                if (auto self = weak.lock())
                    (*self)->report_load_failure(id, target, LoadFailure::unreachable);
            });
        return S_OK;
    }
    loading_ended_ = true;
    report_load_failure(id, loading_target_, load_failure(status));
    return S_OK;
}

}  // namespace shell::win
