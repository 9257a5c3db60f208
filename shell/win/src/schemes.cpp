#include "schemes.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "application.hpp"
#include "document_requests.hpp"
#include "shell/local_origin.hpp"
#include "text.hpp"
#include "url/url.hpp"

namespace shell::win {
namespace {

std::wstring reason_phrase(int status) {
    switch (status) {
        case 200:
            return L"OK";
        case 204:
            return L"No Content";
        case 400:
            return L"Bad Request";
        case 404:
            return L"Not Found";
        case 405:
            return L"Method Not Allowed";
        default:
            return status >= 500 ? L"Internal Server Error" : L"";
    }
}

// Writes a response the core built: status, content type, headers and body.
HRESULT respond(ICoreWebView2Environment* environment,
                ICoreWebView2WebResourceRequestedEventArgs* args, const Response& response) {
    std::string headers;
    const auto add_header = [&](const std::string& name, const std::string& value) {
        // A header value never spans lines.
        if (value.find_first_of("\r\n") != std::string::npos)
            return;
        headers += name + ": " + value + "\r\n";
    };
    if (!response.content_type.empty())
        add_header("Content-Type", response.content_type);
    for (const auto& [name, value] : response.headers)
        add_header(name, value);
    auto body = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    const HRESULT created = environment->CreateWebResourceResponse(
        body.get(), response.status, reason_phrase(response.status).c_str(),
        to_utf16(headers).c_str(), answer.put());
    if (FAILED(created))
        return created;
    return args->put_Response(answer.get());
}

const Response refused{403, "text/plain", {}, "refused"};

// Arms the one timer that refuses held document requests whose wait ran out.
void watch_held(WinBackend& backend, const std::weak_ptr<DocumentRequests>& weak) {
    using Clock = DocumentRequests::Clock;
    const auto documents = weak.lock();
    if (!documents)
        return;
    const auto due = documents->arm();
    if (!due)
        return;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    backend.post_to_main_after(std::max(delay, std::chrono::milliseconds(0)), [&backend, weak] {
        if (const auto alive = weak.lock()) {
            alive->expire(Clock::now());
            watch_held(backend, weak);
        }
    });
}

// A document request, top-level or frame: see DocumentRequests. A held one waits on the engine's
// deferral, which leaves the UI thread free.
HRESULT on_document_requested(WinBackend& backend, const std::weak_ptr<DocumentRequests>& weak,
                              const url::Url& address,
                              ICoreWebView2WebResourceRequestedEventArgs* args) {
    using Verdict = DocumentRequests::Verdict;
    const auto documents = weak.lock();
    if (!documents)
        return respond(backend.environment(), args, refused);
    const auto now = DocumentRequests::Clock::now();
    const Verdict verdict = documents->arrived(address, now);
    if (verdict == Verdict::send)
        return S_OK;
    ComPtr<ICoreWebView2Deferral> deferral;
    if (verdict == Verdict::refuse || FAILED(args->GetDeferral(deferral.put())) || !deferral)
        return respond(backend.environment(), args, refused);
    documents->hold(address, now,
                    [environment = ComPtr<ICoreWebView2Environment>::retain(backend.environment()),
                     held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args),
                     deferral](Verdict answer) {
                        if (answer != Verdict::send)
                            respond(environment.get(), held.get(), refused);
                        deferral->Complete();
                    });
    watch_held(backend, weak);
    return S_OK;
}

HRESULT on_resource_requested(WinBackend& backend, NavigationPolicy load_policy,
                              const std::weak_ptr<DocumentRequests>& documents,
                              ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return E_FAIL;
    CoTaskString uri;
    request->get_Uri(uri.put());
    auto address = url::parse(to_utf8(uri.get()));
    const Response not_found{404, "text/plain", {}, "not found"};
    if (!address)
        return respond(backend.environment(), args, not_found);
    const std::string_view host = address->hostname();
    if (host == local_http_host)
        return respond(backend.environment(), args,
                       backend.host().serve_local(address->pathname()));
    // Calls take the web-message channel; this host answers nothing, and never from the network.
    if (host == bridge_http_host)
        return respond(backend.environment(), args, not_found);
    if (load_policy) {
        // A document may be a top-level page, which the navigation rule decides, not this one.
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
        if (SUCCEEDED(args->get_ResourceContext(&context)) &&
            context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)
            return on_document_requested(backend, documents, *address, args);
        if (load_policy(*address, backend.engine_abilities()) == NavigationDecision::allow)
            return S_OK;  // no answer: the engine sends the request itself
        return respond(backend.environment(), args, refused);
    }
    // Matched by a filter but none of ours: still never sent to the network.
    return respond(backend.environment(), args, not_found);
}

}  // namespace

Result<void> serve_local_resources(WinBackend& backend, ICoreWebView2* web_view,
                                   NavigationPolicy load_policy,
                                   std::weak_ptr<DocumentRequests> documents,
                                   EventRegistrationToken* token) {
    // The plain filter reaches only the main frame and frames of its origin; with request source
    // kinds, frames of other origins and workers are filtered too. An older runtime has only the
    // plain one: its cross-origin frames and workers then reach the network unchecked, though
    // never the bridge, which is no http endpoint.
    auto with_kinds =
        ComPtr<ICoreWebView2>::retain(web_view).query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    if (!with_kinds) {
        std::fprintf(stderr,
                     "shell: this WebView2 Runtime cannot filter the requests of frames of other "
                     "origins and of workers\n");
    }
    const auto add_filter = [&](const std::wstring& filter) {
        return with_kinds ? with_kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                          : web_view->AddWebResourceRequestedFilter(
                                filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    };
    // Both schemes of both hosts: whatever a page asks for there, the answer is ours.
    for (const std::string_view host : {local_http_host, bridge_http_host}) {
        for (const std::string_view scheme : {"http://", "https://"}) {
            const HRESULT added =
                add_filter(to_utf16(std::string(scheme) + std::string(host) + "/*"));
            if (FAILED(added))
                return fail(hresult_text("intercepting requests to " + std::string(host), added));
        }
    }
    if (load_policy) {
        const HRESULT added = add_filter(L"*");
        if (FAILED(added))
            return fail(hresult_text("watching the page's requests", added));
    }
    auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [&backend, load_policy, documents](ICoreWebView2*,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(backend, load_policy, documents, args);
        });
    const HRESULT added = web_view->add_WebResourceRequested(handler.get(), token);
    if (FAILED(added))
        return fail(hresult_text("serving the local pages", added));
    return {};
}

}  // namespace shell::win
