#include "schemes.hpp"

#include <shlwapi.h>

#include <optional>

#include "application.hpp"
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

// Reads the request body, at most one byte more than the core accepts (so that it can tell the
// caller that the body was too large).
std::string read_body(ICoreWebView2WebResourceRequest* request) {
    ComPtr<IStream> stream;
    if (FAILED(request->get_Content(stream.put())) || !stream)
        return {};
    std::string body;
    const std::size_t limit = max_invoke_body_bytes + 1;
    char chunk[16384];
    while (body.size() < limit) {
        const ULONG wanted = static_cast<ULONG>(std::min(sizeof chunk, limit - body.size()));
        ULONG got = 0;
        const HRESULT result = stream->Read(chunk, wanted, &got);
        if (FAILED(result) || got == 0)
            break;
        body.append(chunk, got);
        if (result == S_FALSE)
            break;
    }
    return body;
}

std::optional<std::string> request_header(ICoreWebView2WebResourceRequest* request,
                                          const wchar_t* name) {
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    if (FAILED(request->get_Headers(headers.put())) || !headers)
        return std::nullopt;
    BOOL present = FALSE;
    if (FAILED(headers->Contains(name, &present)) || !present)
        return std::nullopt;
    CoTaskString value;
    if (FAILED(headers->GetHeader(name, value.put())))
        return std::nullopt;
    return to_utf8(value.get());
}

// A CORS preflight: the page may send its POST with a JSON body; the origin is checked when the
// call itself arrives, before anything runs.
Response preflight_response(const std::optional<std::string>& origin) {
    Response response;
    response.status = 204;
    if (origin)
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    response.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HRESULT serve_bridge(WinBackend& backend, const std::string& window_label, const url::Url& address,
                     ICoreWebView2WebResourceRequest* request,
                     ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2Environment* environment = backend.environment();
    // Set by the engine from the calling document; a page cannot choose it.
    const std::optional<std::string> origin = request_header(request, L"Origin");
    CoTaskString method_text;
    request->get_Method(method_text.put());
    const std::string method = to_utf8(method_text.get());
    if (method == "OPTIONS")
        return respond(environment, args, preflight_response(origin));
    if (method != "POST") {
        return respond(environment, args,
                       bridge_response(false, "the bridge accepts POST calls only", origin));
    }

    RawInvoke call;
    call.window_label = window_label;
    call.origin = origin;
    call.command = std::string(address.pathname());
    call.body = read_body(request);

    // The answer may come later; the engine waits for the deferral.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral)
        return E_FAIL;
    auto pending = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
    auto engine = ComPtr<ICoreWebView2Environment>::retain(environment);
    // The core calls this exactly once, on the UI thread.
    backend.host().invoke(
        std::move(call), [pending, deferral, engine, origin](bool ok, std::string json) {
            respond(engine.get(), pending.get(), bridge_response(ok, json, origin));
            deferral->Complete();
        });
    return S_OK;
}

HRESULT on_resource_requested(WinBackend& backend, const std::string& window_label,
                              NavigationPolicy load_policy,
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
    if (host == bridge_http_host)
        return serve_bridge(backend, window_label, *address, request.get(), args);
    if (load_policy) {
        if (load_policy(*address, backend.engine_abilities()) == NavigationDecision::allow)
            return S_OK;  // no answer: the engine sends the request itself
        return respond(backend.environment(), args, Response{403, "text/plain", {}, "refused"});
    }
    // Matched by a filter but none of ours: still never sent to the network.
    return respond(backend.environment(), args, not_found);
}

}  // namespace

Result<void> serve_local_resources(WinBackend& backend, ICoreWebView2* web_view,
                                   const std::string& window_label, NavigationPolicy load_policy,
                                   EventRegistrationToken* token) {
    // Both schemes of both hosts: whatever a page asks for there, the answer is ours.
    for (const std::string_view host : {local_http_host, bridge_http_host}) {
        for (const std::string_view scheme : {"http://", "https://"}) {
            const std::wstring filter = to_utf16(std::string(scheme) + std::string(host) + "/*");
            const HRESULT added = web_view->AddWebResourceRequestedFilter(
                filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            if (FAILED(added))
                return fail(hresult_text("intercepting requests to " + std::string(host), added));
        }
    }
    if (load_policy) {
        const HRESULT added =
            web_view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(added))
            return fail(hresult_text("watching the page's requests", added));
    }
    auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [&backend, window_label, load_policy](ICoreWebView2*,
                                              ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(backend, window_label, load_policy, args);
        });
    const HRESULT added = web_view->add_WebResourceRequested(handler.get(), token);
    if (FAILED(added))
        return fail(hresult_text("serving the local pages", added));
    return {};
}

}  // namespace shell::win
