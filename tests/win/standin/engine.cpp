// A stand-in for the WebView2 engine, built as WebView2Loader.dll for the tests only: it speaks
// the SDK's interfaces, holds no rule of the backend's, and tells the test what the backend did.
// The test plays a page's life through it (navigations, frames, new windows, resource requests)
// and reads back what the backend decided (cancelled, handled, the responses it wrote).

#include <windows.h>

#include <shlwapi.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control.hpp"
#include "stubs.hpp"

namespace standin {

HRESULT unimplemented(const char* method) {
    report("unimplemented", {{"method", method}});
    return E_NOTIMPL;
}

namespace {

constexpr UINT run_message = WM_APP + 8;
constexpr wchar_t async_class[] = L"StandInEngineAsync";
HWND async_window = nullptr;

// Runs `task` later on the UI thread, as the engine answers through the message queue.
void later(std::function<void()> task) {
    PostMessageW(async_window, run_message, 0,
                 reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

LRESULT CALLBACK async_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != run_message)
        return DefWindowProcW(window, message, wparam, lparam);
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
}

// Runs `task` on the UI thread once `delay_ms` have passed.
void later_after(UINT delay_ms, std::function<void()> task) {
    static std::map<UINT_PTR, std::function<void()>> timed;
    static UINT_PTR next_timer = 1;
    const UINT_PTR id = next_timer++;
    timed.emplace(id, std::move(task));
    SetTimer(async_window, id, delay_ms, [](HWND window, UINT, UINT_PTR timer, DWORD) {
        KillTimer(window, timer);
        auto found = timed.find(timer);
        if (found == timed.end())
            return;
        auto run = std::move(found->second);
        timed.erase(found);
        run();
    });
}

// The test's choice of creations that fail: `variable` holds HRESULTs in hex, one for each
// creation in turn, after which creations work. Creation fails asynchronously, through the
// completion handler (IDL: "The app should retry `CreateCoreWebView2Controller` upon failure,
// unless the error code is `HRESULT_FROM_WIN32(ERROR_INVALID_STATE)`. When the app retries
// [...] it is recommended that the app restarts from creating a new WebView2 Environment.").
HRESULT next_creation_failure(const char* variable, std::size_t& made) {
    const char* listed = std::getenv(variable);
    std::vector<HRESULT> failures;
    for (const char* at = listed ? listed : ""; *at;) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(at, &end, 16);
        if (end == at)
            break;
        failures.push_back(static_cast<HRESULT>(value));
        at = end;
    }
    const std::size_t index = made++;
    return index < failures.size() ? failures[index] : S_OK;
}

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (!out)
        return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*out, text.c_str(), bytes);
    return S_OK;
}

template <class T>
HRESULT put_out(T value, T* out) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Reference counting and QueryInterface for one object answering the IIDs it lists.
template <class Stub>
class Object : public Stub {
  public:
    explicit Object(std::vector<const IID*> iids) : iids_(std::move(iids)) {}
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID* iid : iids_)
            known = known || IsEqualIID(riid, *iid);
        if (!known) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Stub*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

  private:
    std::vector<const IID*> iids_;
    std::atomic<ULONG> references_{1};
};

// A registered event handler list, as the engine keeps them.
template <class Handler>
class Handlers {
  public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token)
            return E_POINTER;
        handler->AddRef();
        token->value = ++next_;
        entries_.emplace(token->value, handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        auto found = entries_.find(token.value);
        if (found != entries_.end()) {
            found->second->Release();
            entries_.erase(found);
        }
        return S_OK;
    }
    template <class... Args>
    void raise(Args... args) {
        for (auto& [token, handler] : std::map<std::int64_t, Handler*>(entries_))
            handler->Invoke(args...);
    }
    std::size_t size() const { return entries_.size(); }

  private:
    std::int64_t next_ = 0;
    std::map<std::int64_t, Handler*> entries_;
};

class Deferral final : public Object<StubICoreWebView2Deferral> {
  public:
    explicit Deferral(std::function<void()> on_complete)
        : Object({&IID_ICoreWebView2Deferral}), on_complete_(std::move(on_complete)) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (auto done = std::exchange(on_complete_, nullptr))
            done();
        return S_OK;
    }

  private:
    std::function<void()> on_complete_;
};

class RequestHeaders final : public Object<StubICoreWebView2HttpRequestHeaders> {
  public:
    explicit RequestHeaders(std::map<std::string, std::string> headers)
        : Object({&IID_ICoreWebView2HttpRequestHeaders}), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        auto found = find(name);
        if (found == headers_.end())
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        return copy_out(to_utf16(found->second), value);
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* present) override {
        return put_out<BOOL>(find(name) != headers_.end(), present);
    }

  private:
    std::map<std::string, std::string>::const_iterator find(LPCWSTR name) const {
        const std::string wanted = to_utf8(name);
        for (auto it = headers_.begin(); it != headers_.end(); ++it) {
            if (lstrcmpiA(it->first.c_str(), wanted.c_str()) == 0)
                return it;
        }
        return headers_.end();
    }
    std::map<std::string, std::string> headers_;
};

class Request final : public Object<StubICoreWebView2WebResourceRequest> {
  public:
    Request(std::string uri, std::string method, std::map<std::string, std::string> headers,
            const std::string& body)
        : Object({&IID_ICoreWebView2WebResourceRequest}),
          uri_(std::move(uri)),
          method_(std::move(method)),
          headers_(new RequestHeaders(std::move(headers))),
          body_(body.empty() ? nullptr
                             : SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                                 static_cast<UINT>(body.size()))) {}
    ~Request() override {
        headers_->Release();
        if (body_)
            body_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return copy_out(to_utf16(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        return copy_out(to_utf16(method_), method);
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        if (!content)
            return E_POINTER;
        *content = body_;
        if (body_)
            body_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        headers_->AddRef();
        return put_out<ICoreWebView2HttpRequestHeaders*>(headers_, headers);
    }

  private:
    std::string uri_, method_;
    RequestHeaders* headers_;
    IStream* body_;
};

class ResourceResponse final : public Object<StubICoreWebView2WebResourceResponse> {
  public:
    ResourceResponse(IStream* content, int status, std::string reason, std::string headers)
        : Object({&IID_ICoreWebView2WebResourceResponse}),
          content_(content),
          status_(status),
          reason_(std::move(reason)),
          headers_(std::move(headers)) {
        if (content_)
            content_->AddRef();
    }
    ~ResourceResponse() override {
        if (content_)
            content_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        return put_out(status_, status);
    }

    // What reached the engine, for the test.
    Json describe() const {
        Json headers = Json::array();
        std::string text = headers_;
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(0, 1);
                headers.push_back(Json::array({line.substr(0, colon), value}));
            } else if (!line.empty()) {
                headers.push_back(Json::array({line, nullptr}));
            }
            start = end + 2;
        }
        std::string body;
        if (content_) {
            LARGE_INTEGER zero{};
            content_->Seek(zero, STREAM_SEEK_SET, nullptr);
            char chunk[65536];
            ULONG got = 0;
            while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0)
                body.append(chunk, got);
        }
        return {{"status", status_},
                {"reason", reason_},
                {"headers", headers},
                {"body_base64", base64(body)}};
    }

  private:
    IStream* content_;
    int status_;
    std::string reason_, headers_;
};

class ResourceRequestedArgs final : public Object<StubICoreWebView2WebResourceRequestedEventArgs> {
  public:
    ResourceRequestedArgs(Request* request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}),
          request_(request),
          context_(context) {}
    ~ResourceRequestedArgs() override {
        request_->Release();
        if (response_)
            response_->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        return put_out<ICoreWebView2WebResourceRequest*>(request_, request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        if (response_)
            response_->AddRef();
        return put_out<ICoreWebView2WebResourceResponse*>(response_, response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        if (response)
            response->AddRef();
        if (response_)
            response_->Release();
        response_ = static_cast<ResourceResponse*>(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        deferred_ = true;
        auto* made = new Deferral([this] {
            // Held until the deferral completes.
            finish();
            this->Release();
        });
        this->AddRef();
        return put_out<ICoreWebView2Deferral*>(made, deferral);
    }
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        return put_out(context_, context);
    }

    std::function<void(Json)> done;
    bool deferred_ = false;

    void finish() {
        if (auto answer = std::exchange(done, nullptr)) {
            Json result = {{"filtered", true}, {"deferred", deferred_}};
            result["response"] = response_ ? response_->describe() : Json();
            answer(result);
        }
    }

  private:
    Request* request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    ResourceResponse* response_ = nullptr;
};

class NavigationStartingArgs final : public Object<StubICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStartingArgs(std::string uri, bool user_initiated, bool redirected, UINT64 id)
        : Object({&IID_ICoreWebView2NavigationStartingEventArgs}),
          uri_(std::move(uri)),
          user_(user_initiated),
          redirected_(redirected),
          id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return copy_out(to_utf16(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return put_out<BOOL>(user_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        return put_out<BOOL>(redirected_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        return put_out<BOOL>(cancel_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return put_out(id_, id); }
    bool cancelled() const { return cancel_; }

  private:
    std::string uri_;
    bool user_, redirected_;
    UINT64 id_;
    bool cancel_ = false;
};

class SourceChangedArgs final : public Object<StubICoreWebView2SourceChangedEventArgs> {
  public:
    explicit SourceChangedArgs(bool new_document)
        : Object({&IID_ICoreWebView2SourceChangedEventArgs}), new_document_(new_document) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
        return put_out<BOOL>(new_document_, value);
    }

  private:
    bool new_document_;
};

// NavigationCompleted comes for every navigation with its id; a server's error answer has
// IsSuccess false and its HttpStatusCode (IDL: ICoreWebView2NavigationCompletedEventArgs2).
class NavigationCompletedArgs final
    : public Object<StubICoreWebView2NavigationCompletedEventArgs2> {
  public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id,
                            int http_status = 0)
        : Object({&IID_ICoreWebView2NavigationCompletedEventArgs,
                  &IID_ICoreWebView2NavigationCompletedEventArgs2}),
          success_(success),
          status_(status),
          id_(id),
          http_status_(http_status) {}
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override {
        return put_out(http_status_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        return put_out<BOOL>(success_, value);
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        return put_out(status_, value);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return put_out(id_, id); }

  private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
    int http_status_;
};

// What the page posted with chrome.webview.postMessage; Source is the sending document's address
// as the engine knows it (IDL: ICoreWebView2WebMessageReceivedEventArgs::Source).
class WebMessageArgs final : public Object<StubICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessageArgs(std::string source, Json message)
        : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs}),
          source_(std::move(source)),
          message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
        return copy_out(to_utf16(source_), value);
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
        return copy_out(to_utf16(message_.dump()), value);
    }
    // IDL: fails with E_INVALIDARG when the message is no string.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        if (!message_.is_string())
            return E_INVALIDARG;
        return copy_out(to_utf16(message_.get<std::string>()), value);
    }

  private:
    std::string source_;
    Json message_;
};

// A page's request for a permission. The state stays DEFAULT (the engine decides) unless the
// host sets it (IDL: ICoreWebView2PermissionRequestedEventArgs::State); the host may decide
// later through a deferral.
class PermissionArgs final : public Object<StubICoreWebView2PermissionRequestedEventArgs3> {
  public:
    PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind)
        : Object({&IID_ICoreWebView2PermissionRequestedEventArgs,
                  &IID_ICoreWebView2PermissionRequestedEventArgs2,
                  &IID_ICoreWebView2PermissionRequestedEventArgs3}),
          uri_(std::move(uri)),
          kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
        return copy_out(to_utf16(uri_), value);
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
        return put_out(kind_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return put_out<BOOL>(TRUE, value);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* value) override {
        return put_out(state_, value);
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state_ = value;
        host_set_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        return put_out<BOOL>(handled_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value != FALSE;
        return S_OK;
    }
    // IDL (ICoreWebView2PermissionRequestedEventArgs3): "The permission state set from the
    // `PermissionRequested` event is saved in the profile by default".
    HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override {
        return put_out<BOOL>(saves_, value);
    }
    HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
        saves_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        deferred_ = true;
        AddRef();
        auto* made = new Deferral([this] {
            finish();
            Release();
        });
        return put_out<ICoreWebView2Deferral*>(made, deferral);
    }

    // What the page gets. IDL (COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS): "Apps that would
    // like to show notifications should handle `PermissionRequested` events and no browser
    // permission prompt will be shown for notification requests": DEFAULT grants nothing there.
    Json outcome() const {
        const bool notifications = kind_ == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS;
        const std::string state = state_ == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "deny"
                                  : state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                  : notifications                                 ? "default"
                                                                                  : "prompt";
        return {{"state", state},
                {"runtime_prompt", state == "prompt"},
                {"host_set", host_set_},
                {"saves_in_profile", saves_},
                {"deferred", deferred_}};
    }
    void finish() {
        if (auto answer = std::exchange(done, nullptr))
            answer(outcome());
    }
    bool saved() const {
        return host_set_ && saves_ && state_ != COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    }
    COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

    std::function<void(Json)> done;
    bool deferred_ = false;

  private:
    std::string uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    bool host_set_ = false;
    bool handled_ = false;
    bool saves_ = true;
};

// The frame a screen capture request comes from. IDL (ICoreWebView2FrameInfo2): ParentFrameInfo
// and FrameKind are filled only for AssociatedFrameInfos, so here only Name and Source say which
// frame asked.
class FrameInfo final : public Object<StubICoreWebView2FrameInfo> {
  public:
    explicit FrameInfo(std::string source)
        : Object({&IID_ICoreWebView2FrameInfo}), source_(std::move(source)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return copy_out(L"", value); }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
        return copy_out(to_utf16(source_), value);
    }

  private:
    std::string source_;
};

// IDL (ICoreWebView2ScreenCaptureStartingEventArgs): "If canceled, the screen capture UI is not
// displayed"; otherwise the engine shows its own picker.
class ScreenCaptureArgs final : public Object<StubICoreWebView2ScreenCaptureStartingEventArgs> {
  public:
    explicit ScreenCaptureArgs(std::string frame_source)
        : Object({&IID_ICoreWebView2ScreenCaptureStartingEventArgs}),
          frame_(new FrameInfo(std::move(frame_source))) {}
    ~ScreenCaptureArgs() override { frame_->Release(); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        return put_out<BOOL>(cancel_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        return put_out<BOOL>(handled_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
        frame_->AddRef();
        return put_out<ICoreWebView2FrameInfo*>(frame_, value);
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        deferred_ = true;
        AddRef();
        auto* made = new Deferral([this] {
            finish();
            Release();
        });
        return put_out<ICoreWebView2Deferral*>(made, deferral);
    }
    void finish() {
        if (auto answer = std::exchange(done, nullptr))
            answer({{"cancelled", cancel_}, {"picker_shown", !cancel_}, {"deferred", deferred_}});
    }

    std::function<void(Json)> done;
    bool deferred_ = false;

  private:
    FrameInfo* frame_;
    bool cancel_ = false;
    bool handled_ = false;
};

class ProcessFailedArgs final : public Object<StubICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
        return put_out(kind_, value);
    }

  private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class WindowFeatures final : public Object<StubICoreWebView2WindowFeatures> {
  public:
    explicit WindowFeatures(const Json& features)
        : Object({&IID_ICoreWebView2WindowFeatures}), features_(features) {}
    HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override {
        return put_out<BOOL>(features_.contains("left"), value);
    }
    HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override {
        return put_out<BOOL>(features_.contains("width"), value);
    }
    HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override { return field("left", value); }
    HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override { return field("top", value); }
    HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override { return field("width", value); }
    HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override { return field("height", value); }

  private:
    HRESULT field(const char* name, UINT32* value) {
        return put_out<UINT32>(features_.value(name, 0u), value);
    }
    Json features_;
};

class NewWindowArgs final : public Object<StubICoreWebView2NewWindowRequestedEventArgs> {
  public:
    NewWindowArgs(std::string uri, bool user_initiated, const Json& features)
        : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}),
          uri_(std::move(uri)),
          user_(user_initiated),
          features_(features) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return copy_out(to_utf16(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window_ = window != nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        return put_out<ICoreWebView2*>(nullptr, window);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        return put_out<BOOL>(handled_, handled);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return put_out<BOOL>(user_, value);
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
        return put_out<ICoreWebView2WindowFeatures*>(new WindowFeatures(features_), features);
    }
    // Left neither Handled nor given a NewWindow, the engine opens a popup of its own (IDL:
    // ICoreWebView2NewWindowRequestedEventArgs::Handled).
    Json outcome() const {
        return {{"handled", handled_},
                {"new_window", new_window_},
                {"runtime_popup", !handled_ && !new_window_}};
    }

  private:
    std::string uri_;
    bool user_;
    Json features_;
    bool handled_ = false;
    bool new_window_ = false;
};

class Settings final : public Object<StubICoreWebView2Settings4> {
  public:
    Settings()
        : Object({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                  &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4}) {}

#define STANDIN_SETTING(Name, Default)                              \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {    \
        return put_out<BOOL>(values_.value(#Name, Default), value); \
    }                                                               \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {     \
        values_[#Name] = value != FALSE;                            \
        return S_OK;                                                \
    }
    // The engine's defaults.
    STANDIN_SETTING(IsScriptEnabled, true)
    STANDIN_SETTING(IsWebMessageEnabled, true)
    STANDIN_SETTING(AreDefaultScriptDialogsEnabled, true)
    STANDIN_SETTING(IsStatusBarEnabled, true)
    STANDIN_SETTING(AreDevToolsEnabled, true)
    STANDIN_SETTING(AreDefaultContextMenusEnabled, true)
    STANDIN_SETTING(AreHostObjectsAllowed, true)
    STANDIN_SETTING(IsZoomControlEnabled, true)
    STANDIN_SETTING(IsBuiltInErrorPageEnabled, true)
    STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, true)
    STANDIN_SETTING(IsPasswordAutosaveEnabled, false)
    STANDIN_SETTING(IsGeneralAutofillEnabled, true)
#undef STANDIN_SETTING

    // Every setting as it is now, defaults included.
    Json describe() {
        Json all = Json::object();
        const char* names[] = {"IsScriptEnabled",
                               "IsWebMessageEnabled",
                               "AreDefaultScriptDialogsEnabled",
                               "IsStatusBarEnabled",
                               "AreDevToolsEnabled",
                               "AreDefaultContextMenusEnabled",
                               "AreHostObjectsAllowed",
                               "IsZoomControlEnabled",
                               "IsBuiltInErrorPageEnabled",
                               "AreBrowserAcceleratorKeysEnabled",
                               "IsPasswordAutosaveEnabled",
                               "IsGeneralAutofillEnabled"};
        for (const char* name : names) {
            BOOL value = FALSE;
            get(name, &value);
            all[name] = value != FALSE;
        }
        return all;
    }

  private:
    void get(const std::string& name, BOOL* value) {
        if (name == "IsScriptEnabled")
            get_IsScriptEnabled(value);
        else if (name == "IsWebMessageEnabled")
            get_IsWebMessageEnabled(value);
        else if (name == "AreDefaultScriptDialogsEnabled")
            get_AreDefaultScriptDialogsEnabled(value);
        else if (name == "IsStatusBarEnabled")
            get_IsStatusBarEnabled(value);
        else if (name == "AreDevToolsEnabled")
            get_AreDevToolsEnabled(value);
        else if (name == "AreDefaultContextMenusEnabled")
            get_AreDefaultContextMenusEnabled(value);
        else if (name == "AreHostObjectsAllowed")
            get_AreHostObjectsAllowed(value);
        else if (name == "IsZoomControlEnabled")
            get_IsZoomControlEnabled(value);
        else if (name == "IsBuiltInErrorPageEnabled")
            get_IsBuiltInErrorPageEnabled(value);
        else if (name == "AreBrowserAcceleratorKeysEnabled")
            get_AreBrowserAcceleratorKeysEnabled(value);
        else if (name == "IsPasswordAutosaveEnabled")
            get_IsPasswordAutosaveEnabled(value);
        else if (name == "IsGeneralAutofillEnabled")
            get_IsGeneralAutofillEnabled(value);
    }
    Json values_ = Json::object();
};

bool glob_match(const std::string& pattern, const std::string& text) {
    // '*' stands for any run of characters, as in the engine's resource filters.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

class Environment;

class DownloadOperation final : public Object<StubICoreWebView2DownloadOperation> {
  public:
    explicit DownloadOperation(std::string uri)
        : Object({&IID_ICoreWebView2DownloadOperation}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        return copy_out(to_utf16(uri_), uri);
    }

  private:
    std::string uri_;
};

class DownloadStartingArgs final : public Object<StubICoreWebView2DownloadStartingEventArgs> {
  public:
    explicit DownloadStartingArgs(std::string uri)
        : Object({&IID_ICoreWebView2DownloadStartingEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        return put_out<ICoreWebView2DownloadOperation*>(new DownloadOperation(uri_), operation);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        return put_out<BOOL>(cancel_, cancel);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        return put_out<BOOL>(handled_, handled);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        return copy_out(L"C:\\users\\downloads\\file", path);
    }
    Json outcome() const { return {{"cancelled", cancel_}, {"handled", handled_}}; }

  private:
    std::string uri_;
    bool cancel_ = false;
    bool handled_ = false;
};

class MenuItem final : public Object<StubICoreWebView2ContextMenuItem> {
  public:
    explicit MenuItem(std::string name)
        : Object({&IID_ICoreWebView2ContextMenuItem}), name_(std::move(name)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
        return copy_out(to_utf16(name_), name);
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) override {
        return put_out(name_ == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                    : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND,
                       kind);
    }
    const std::string& name() const { return name_; }

  private:
    std::string name_;  // "-" stands for a separator
};

class MenuItems final : public Object<StubICoreWebView2ContextMenuItemCollection> {
  public:
    explicit MenuItems(const Json& names) : Object({&IID_ICoreWebView2ContextMenuItemCollection}) {
        for (const Json& name : names)
            items_.push_back(new MenuItem(name.get<std::string>()));
    }
    ~MenuItems() override {
        for (MenuItem* item : items_)
            item->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
        return put_out(static_cast<UINT32>(items_.size()), count);
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2ContextMenuItem** item) override {
        if (index >= items_.size())
            return E_INVALIDARG;
        items_[index]->AddRef();
        return put_out<ICoreWebView2ContextMenuItem*>(items_[index], item);
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= items_.size())
            return E_INVALIDARG;
        items_[index]->Release();
        items_.erase(items_.begin() + index);
        return S_OK;
    }
    Json names() const {
        Json out = Json::array();
        for (const MenuItem* item : items_)
            out.push_back(item->name());
        return out;
    }

  private:
    std::vector<MenuItem*> items_;
};

class ContextMenuArgs final : public Object<StubICoreWebView2ContextMenuRequestedEventArgs> {
  public:
    explicit ContextMenuArgs(const Json& names)
        : Object({&IID_ICoreWebView2ContextMenuRequestedEventArgs}), items_(new MenuItems(names)) {}
    ~ContextMenuArgs() override { items_->Release(); }
    HRESULT STDMETHODCALLTYPE
    get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override {
        items_->AddRef();
        return put_out<ICoreWebView2ContextMenuItemCollection*>(items_, items);
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        return put_out<BOOL>(handled_, handled);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    // With the event handled the engine shows no menu of its own.
    Json outcome() const {
        return {{"handled", handled_}, {"shown", handled_ ? Json::array() : items_->names()}};
    }

  private:
    MenuItems* items_;
    bool handled_ = false;
};

// The interfaces of the web view. The test may choose an older runtime, one without
// ICoreWebView2_22 (ZOQ_WIN_STANDIN_RUNTIME=without-22).
std::vector<const IID*> web_view_interfaces() {
    std::vector<const IID*> iids{&IID_ICoreWebView2,    &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                 &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                                 &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                                 &IID_ICoreWebView2_10, &IID_ICoreWebView2_11};
    const char* runtime = std::getenv("ZOQ_WIN_STANDIN_RUNTIME");
    if (runtime && std::string(runtime) == "without-22")
        return iids;
    for (const IID* newer : {&IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14,
                             &IID_ICoreWebView2_15, &IID_ICoreWebView2_16, &IID_ICoreWebView2_17,
                             &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
                             &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23,
                             &IID_ICoreWebView2_24, &IID_ICoreWebView2_25, &IID_ICoreWebView2_26,
                             &IID_ICoreWebView2_27})
        iids.push_back(newer);
    return iids;
}

// How long the engine takes to make an added start-up script effective.
constexpr UINT script_ready_ms = 300;

class WebView final : public Object<StubICoreWebView2_27> {
  public:
    explicit WebView(Environment& environment)
        : Object(web_view_interfaces()), environment_(environment), settings_(new Settings()) {}
    ~WebView() override { settings_->Release(); }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        settings_->AddRef();
        return put_out<ICoreWebView2Settings*>(settings_, settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        return copy_out(to_utf16(source_), uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        const std::string target = to_utf8(uri);
        if (closed_) {
            report("navigate-on-closed-view", {{"uri", target}});
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        report("navigate-called", {{"uri", target}});
        // The engine starts the navigation later, from its own loop.
        AddRef();
        later([this, target] {
            navigate(
                target, false, false, [](Json result) { report("navigation", result); }, next_how_);
            next_how_ = Json::object();
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return navigation_starting_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return navigation_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* token) override {
        return frame_navigation_starting_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return frame_navigation_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return new_window_requested_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return new_window_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                                EventRegistrationToken* token) override {
        return source_changed_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override {
        return source_changed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* token) override {
        return navigation_completed_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return navigation_completed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        return process_failed_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return process_failed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
        return download_starting_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return download_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
        ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* token) override {
        return context_menu_requested_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override {
        return context_menu_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
        return resource_requested_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return resource_requested_.remove(token);
    }
    // IDL: deprecated; reaches only the main frame and its same-origin frames.
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters_.push_back(
            {{"uri", to_utf8(uri)}, {"context", static_cast<int>(context)}, {"kinds", nullptr}});
        return S_OK;
    }
    // IDL (ICoreWebView2_22): frames of every origin (DOCUMENT) and workers, as the mask says.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE)
            return E_INVALIDARG;
        filters_.push_back({{"uri", to_utf8(uri)},
                            {"context", static_cast<int>(context)},
                            {"kinds", static_cast<std::uint32_t>(kinds)}});
        return S_OK;
    }
    // IDL: the script is ready only when the completion handler has run; documents created
    // before then do not get it.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        const std::string id = std::to_string(++scripts_added_);
        const std::string text = to_utf8(script);
        report("script-added", {{"id", id}, {"script", text}});
        if (handler)
            handler->AddRef();
        AddRef();
        later_after(script_ready_ms, [this, handler, id, text] {
            scripts_.push_back(text);
            if (handler) {
                const std::wstring wide = to_utf16(id);
                handler->Invoke(S_OK, wide.c_str());
                handler->Release();
            }
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return web_message_received_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return web_message_received_.remove(token);
    }
    // IDL: posted to the top-level document, whose page sees it as a message event.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        BOOL enabled = FALSE;
        settings_->get_IsWebMessageEnabled(&enabled);
        // IDL (IsWebMessageEnabled): "If set to false, then communication is disallowed.
        // `PostWebMessageAsJson` and `PostWebMessageAsString` fails with `E_ACCESSDENIED`".
        if (!enabled)
            return E_ACCESSDENIED;
        const Json message = Json::parse(to_utf8(json), nullptr, false);
        if (message.is_discarded())
            return E_INVALIDARG;
        report("web-message-posted", {{"message", message}, {"document", source_}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* token) override {
        return permission_requested_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return permission_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        report("execute-script", {{"script", to_utf8(script)}});
        if (handler) {
            handler->AddRef();
            later([handler] {
                handler->Invoke(S_OK, L"null");
                handler->Release();
            });
        }
        return S_OK;
    }

    // A navigation's life: NavigationStarting (or FrameNavigationStarting), then, unless it was
    // cancelled, the document's request, the commit and the document's creation.
    // `failure`, when not 0, is the WebErrorStatus the top-level load ends with instead of
    // committing.
    void complete(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id,
                  int http_status = 0) {
        auto* completed = new NavigationCompletedArgs(success, status, id, http_status);
        navigation_completed_.raise(
            static_cast<ICoreWebView2*>(this),
            static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed));
        completed->Release();
    }

    // IDL (add_SourceChanged): "It does not trigger for other types of navigations such as page
    // refreshes or `history.pushState` with the same URL as the current page." A navigation that
    // ends at the address already shown (a reload, a redirect back) changes no Source.
    void commit(const std::string& uri, bool new_document = true) {
        if (uri == source_)
            return;
        source_ = uri;
        auto* changed = new SourceChangedArgs(new_document);
        source_changed_.raise(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2SourceChangedEventArgs*>(changed));
        changed->Release();
    }

    bool starting(const std::string& uri, bool user_initiated, bool redirected, bool frame,
                  UINT64 id) {
        auto* args = new NavigationStartingArgs(uri, user_initiated, redirected, id);
        (frame ? frame_navigation_starting_ : navigation_starting_)
            .raise(static_cast<ICoreWebView2*>(this),
                   static_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
        const bool cancelled = args->cancelled();
        args->Release();
        return cancelled;
    }

    // A navigation's life: NavigationStarting (or FrameNavigationStarting), then, unless it was
    // cancelled, the document's request, the commit and the document's creation. `how` is the
    // test's choice of how a top-level load ends:
    //   fail: the WebErrorStatus it ends with instead of committing;
    //   source_first: with fail, the built-in error page commits at the failed address before
    //     NavigationCompleted (the order is not promised either way);
    //   http_status: the server answered with this error status and a page;
    //   redirect_to: the server redirects there;
    //   download: "after" or "before": the answer is a download, announced after or before
    //     NavigationCompleted.
    //   commits_anyway: a cancelled about:blank commits all the same (runtime 111's behaviour).
    // and of when the document's GET leaves, top-level or frame. IDL (NavigationStarting's
    // Cancel): "For performance reasons, `GET` HTTP requests may happen, while the host is
    // responding." That leaves the order open, so the test chooses:
    //   early_request: the GET goes through the resource filter before (Frame)NavigationStarting
    //     is raised; it is the document's request, so an allowed navigation goes on once the
    //     filter has answered it (a deferral may hold it past the event); the result's
    //     "early_document" is what the filter answered;
    //   late_request: a cancelled navigation's GET goes through the filter after the host
    //     answered, from the engine's loop once the navigation has completed; the result's
    //     "late_document" is what the filter answered.
    void navigate(const std::string& uri, bool user_initiated, bool frame,
                  std::function<void(Json)> done, const Json& how = Json::object()) {
        const UINT64 id = ++navigation_id_;
        if (!how.value("early_request", false)) {
            const bool cancelled = starting(uri, user_initiated, false, frame, id);
            return proceed(uri, user_initiated, frame, id, cancelled, nullptr, std::move(done),
                           how);
        }
        // Goes on once both the host's answer and the filter's are in, in either order.
        struct Early {
            std::optional<bool> cancelled;
            std::optional<Json> document;
            std::function<void(bool, const Json&)> go_on;
            void try_going_on() {
                if (cancelled && document) {
                    if (auto go = std::exchange(go_on, nullptr))
                        go(*cancelled, *document);
                }
            }
        };
        auto early = std::make_shared<Early>();
        early->go_on = [this, uri, user_initiated, frame, id, done, how](bool cancelled,
                                                                         const Json& document) {
            proceed(uri, user_initiated, frame, id, cancelled, &document, done, how);
        };
        request(without_fragment(uri), "GET", {}, "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                "document", [early](Json fetched) {
                    early->document = std::move(fetched);
                    early->try_going_on();
                });
        early->cancelled = starting(uri, user_initiated, false, frame, id);
        early->try_going_on();
    }

    // The rest of a navigation once its NavigationStarting has been answered; `early_document`:
    // what the filter answered to a GET that left before that, if one did.
    void proceed(const std::string& uri, bool user_initiated, bool frame, UINT64 id, bool cancelled,
                 const Json* early_document, std::function<void(Json)> done, const Json& how) {
        Json result = {{"uri", uri}, {"frame", frame}, {"cancelled", cancelled}, {"id", id}};
        if (early_document)
            result["early_document"] = *early_document;
        // IDL (NavigationStarting's Cancel): "Navigations to about schemes are cancellable,
        // unless `msWebView2CancellableAboutNavigations` feature flag is disabled." Runtime 111
        // committed a cancelled about:blank anyway (github.com/MicrosoftEdge/WebView2Feedback/
        // issues/3321); the test may still choose that.
        if (cancelled && !frame && uri == "about:blank" && how.value("commits_anyway", false)) {
            commit(uri);
            complete(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
            result["committed_anyway"] = true;
            return done(result);
        }
        if (cancelled) {
            // NavigationCompleted comes for cancelled navigations too (a maintainer's answer in
            // github.com/MicrosoftEdge/WebView2Feedback/issues/1517).
            if (!frame)
                complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
            if (how.value("late_request", false)) {
                AddRef();
                later([this, uri, result, done]() mutable {
                    request(without_fragment(uri), "GET", {}, "",
                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "document",
                            [result, done](Json fetched) mutable {
                                result["late_document"] = std::move(fetched);
                                done(result);
                            });
                    Release();
                });
                return;
            }
            return done(result);
        }
        std::string target = uri;
        if (!frame && how.contains("redirect_to")) {
            // A redirect raises NavigationStarting again, same id, IsRedirected true (IDL).
            target = how["redirect_to"].get<std::string>();
            result["redirect_cancelled"] = starting(target, user_initiated, true, false, id);
            if (result["redirect_cancelled"].get<bool>()) {
                complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
                return done(result);
            }
        }
        const int failure = how.value("fail", 0);
        if (!frame && failure != 0) {
            // The built-in error page shows at the failed address (IDL: IsBuiltInErrorPageEnabled).
            if (how.value("source_first", false))
                commit(target);
            complete(false, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(failure), id);
            result["failed"] = failure;
            result["source"] = source_;
            return done(result);
        }
        const std::string download = how.value("download", "");
        if (!frame && !download.empty()) {
            // The navigation ends as an aborted connection and the download is announced, in
            // either order (github.com/MicrosoftEdge/WebView2Feedback/issues/4417, /2163).
            if (download == "before")
                result["download"] = this->download(target);
            complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id);
            if (download == "after")
                result["download"] = this->download(target);
            return done(result);
        }
        const int http_status = how.value("http_status", 0);
        auto loaded = [this, target, frame, id, result, done, http_status](Json fetched) mutable {
            result["document"] = fetched;
            if (!frame) {
                commit(target);
                // A 4xx/5xx answer commits its page, yet IsSuccess is false and WebErrorStatus
                // often UNKNOWN (IDL: HttpStatusCode).
                complete(http_status == 0, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id,
                         http_status == 0 ? 200 : http_status);
            }
            // Every effective script runs at the creation of every document, frames included.
            result["scripts"] = scripts_;
            result["source"] = source_;
            done(result);
        };
        // A GET that left early was this document's request, unless a redirect took it elsewhere.
        if (early_document && target == uri)
            return loaded(*early_document);
        request(without_fragment(target), "GET", {}, "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                "document", std::move(loaded));
    }

    // The page loads its own document again: location.reload(), or F5 / Ctrl+R, the engine's
    // own browser keys, which it handles only while AreBrowserAcceleratorKeysEnabled is on.
    // Either is a navigation to the shown address that the page, not the host, starts.
    void reload(const std::string& by, std::function<void(Json)> done) {
        if (by == "key") {
            BOOL keys = FALSE;
            settings_->get_AreBrowserAcceleratorKeysEnabled(&keys);
            if (!keys)
                return done({{"ignored", true}});
        }
        navigate(source_, by == "key", false, std::move(done));
    }

    // A change of address within the document (a fragment, history.pushState): SourceChanged
    // with IsNewDocument FALSE and no NavigationStarting (IDL: "`SourceChanged` runs when
    // navigating to a different site or fragment navigations"; NavigationStarting is raised for
    // "the WebView main frame is requesting permission to navigate to a different URI").
    Json same_document(const std::string& uri) {
        const bool changed = uri != source_;
        commit(uri, false);
        return {{"source_changed", changed}, {"source", source_}};
    }

    // IDL (RENDER_PROCESS_EXITED): "A new render process is created automatically and
    // navigated to an error page." The IDL names neither its address nor its events: here it
    // is a navigation of the engine's own (no NavigationStarting, a new id) that leaves Source
    // as it was and ends unsuccessfully.
    void show_crash_page() {
        complete(false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, ++navigation_id_);
        report("crash-page-shown", {{"source", source_}});
    }

    // The page posts a message: raised for the top-level document only (IDL:
    // add_WebMessageReceived), with the document's address as Source.
    Json post_message(const Json& message) {
        BOOL enabled = FALSE;
        settings_->get_IsWebMessageEnabled(&enabled);
        if (!enabled)
            return {{"delivered", false}};
        auto* args = new WebMessageArgs(source_, message);
        web_message_received_.raise(static_cast<ICoreWebView2*>(this),
                                    static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
        args->Release();
        return {{"delivered", web_message_received_.size() > 0}, {"source", source_}};
    }

    // A state the host set is kept in the profile unless SavesInProfile was FALSE, and IDL:
    // "Browser heuristics can affect whether the event continues to be raised when the state is
    // saved in the profile": here a saved state answers later requests without the event.
    void permission(const std::string& uri, int kind, std::function<void(Json)> done) {
        const std::string key = origin_of(uri) + " " + std::to_string(kind);
        if (auto saved = profile_permissions_.find(key); saved != profile_permissions_.end()) {
            return done(
                {{"state", saved->second == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow" : "deny"},
                 {"from_profile", true}});
        }
        auto* args = new PermissionArgs(uri, static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind));
        args->done = [this, args, key, done](Json outcome) {
            if (args->saved())
                profile_permissions_[key] = args->state();
            done(std::move(outcome));
        };
        permission_requested_.raise(static_cast<ICoreWebView2*>(this),
                                    static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
        if (!args->deferred_)
            args->finish();
        args->Release();
    }

    // getDisplayMedia() in the frame whose document is `frame_source`.
    void screen_capture(const std::string& frame_source, std::function<void(Json)> done) {
        auto* args = new ScreenCaptureArgs(frame_source);
        args->done = std::move(done);
        screen_capture_starting_.raise(
            static_cast<ICoreWebView2*>(this),
            static_cast<ICoreWebView2ScreenCaptureStartingEventArgs*>(args));
        if (!args->deferred_)
            args->finish();
        args->Release();
    }

    // An element of the page enters or leaves full screen: IDL "An HTML element inside the
    // WebView may enter fullscreen to the size of the WebView or leave fullscreen. [...] The
    // listener of `ContainsFullScreenElementChanged` may resize the WebView in response."
    Json full_screen(bool entered) {
        const bool changed = entered != full_screen_;
        full_screen_ = entered;
        if (changed) {
            full_screen_changed_.raise(static_cast<ICoreWebView2*>(this),
                                       static_cast<IUnknown*>(nullptr));
        }
        return {{"changed", changed}};
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
        return put_out<BOOL>(full_screen_, value);
    }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* h,
        EventRegistrationToken* token) override {
        return full_screen_changed_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
        return full_screen_changed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ScreenCaptureStarting(
        ICoreWebView2ScreenCaptureStartingEventHandler* h, EventRegistrationToken* token) override {
        return screen_capture_starting_.add(h, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ScreenCaptureStarting(EventRegistrationToken token) override {
        return screen_capture_starting_.remove(token);
    }

    // What a navigation's request asks for: HTTP never carries the fragment.
    static std::string without_fragment(const std::string& uri) {
        return uri.substr(0, uri.find('#'));
    }

    static std::string origin_of(const std::string& uri) {
        const auto scheme = uri.find("://");
        if (scheme == std::string::npos)
            return uri;
        return uri.substr(0, uri.find('/', scheme + 3));
    }

    // A page's fetch as the network stack sends it. A cross-origin POST with a JSON body first
    // sends a CORS preflight through WebResourceRequested; the request the host then sees "may
    // be missing some headers that are added by network stack at a later time" (IDL:
    // ICoreWebView2WebResourceRequest), and public reports show no Origin header and a null body
    // after the preflight (github.com/MicrosoftEdge/WebView2Feedback/issues/2943). The test
    // chooses: origin_header, body_after_preflight.
    void fetch(const Json& given, std::function<void(Json)> done) {
        const std::string uri = given.value("uri", "");
        const std::string page_origin = given.value("page_origin", "");
        const std::string body = given.value("body", "");
        std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
        const bool with_origin = given.value("origin_header", true);
        const bool with_body = given.value("body_after_preflight", true);
        auto actual = [this, uri, headers, body, page_origin, with_origin, with_body,
                       done](Json preflight) mutable {
            Json result = {{"preflight", preflight}};
            const Json answer = preflight.value("response", Json());
            bool allowed = false;
            if (answer.is_object() && answer.value("status", 0) / 100 == 2) {
                for (const Json& header : answer["headers"]) {
                    if (lstrcmpiA(header[0].get<std::string>().c_str(),
                                  "Access-Control-Allow-Origin") == 0 &&
                        header[1].is_string() && (header[1] == page_origin || header[1] == "*"))
                        allowed = true;
                }
            }
            if (!allowed) {
                result["cors_failed"] = true;
                return done(result);
            }
            if (with_origin)
                headers["Origin"] = page_origin;
            request(uri, "POST", headers, with_body ? body : "",
                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, "document",
                    [result, done](Json response) mutable {
                        result["request"] = response;
                        done(result);
                    });
        };
        request(uri, "OPTIONS",
                {{"Origin", page_origin},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "content-type"}},
                "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, "document", actual);
    }

    // `source`: "document" (the main frame or a frame of its origin), "cross-origin-frame",
    // "shared-worker" or "service-worker".
    void request(const std::string& uri, const std::string& method,
                 std::map<std::string, std::string> headers, const std::string& body,
                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, const std::string& source,
                 std::function<void(Json)> done) {
        const std::uint32_t kind =
            source == "shared-worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER
            : source == "service-worker"
                ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
        bool filtered = false;
        for (const Json& filter : filters_) {
            // The deprecated filter sees the main frame and its same-origin frames only.
            const bool reaches = filter["kinds"].is_null()
                                     ? source == "document"
                                     : (filter["kinds"].get<std::uint32_t>() & kind) != 0;
            filtered = filtered || (reaches && glob_match(filter["uri"].get<std::string>(), uri));
        }
        if (!filtered)
            return done({{"filtered", false}});
        auto* args =
            new ResourceRequestedArgs(new Request(uri, method, std::move(headers), body), context);
        args->done = std::move(done);
        resource_requested_.raise(static_cast<ICoreWebView2*>(this),
                                  static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
        if (!args->deferred_)
            args->finish();
        args->Release();
    }

    // A process of the engine failed. GPU, utility and sandbox helper processes are started
    // again by the engine; "unresponsive" is raised again every few seconds while it lasts
    // (IDL: COREWEBVIEW2_PROCESS_FAILED_KIND; github.com/MicrosoftDocs/edge-developer/pull/2666).
    void process_failed(int kind) {
        auto* args = new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
        process_failed_.raise(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
        args->Release();
    }

    // A download the page starts: what the handlers decided, before anything is written.
    Json download(const std::string& uri) {
        auto* args = new DownloadStartingArgs(uri);
        download_starting_.raise(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
        Json outcome = args->outcome();
        args->Release();
        return outcome;
    }

    // A right click on the page, with the engine's own entries for what is under the pointer.
    Json context_menu(const Json& names) {
        auto* args = new ContextMenuArgs(names);
        context_menu_requested_.raise(
            static_cast<ICoreWebView2*>(this),
            static_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
        Json outcome = args->outcome();
        args->Release();
        return outcome;
    }

    void new_window(const std::string& uri, bool user_initiated, const Json& features,
                    std::function<void(Json)> done) {
        auto* args = new NewWindowArgs(uri, user_initiated, features);
        new_window_requested_.raise(static_cast<ICoreWebView2*>(this),
                                    static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
        Json outcome = args->outcome();
        args->Release();
        done(outcome);
    }

    Json describe() {
        return {{"source", source_},
                {"settings", settings_->describe()},
                {"filters", filters_},
                {"scripts", scripts_},
                {"handlers",
                 {{"navigation_starting", navigation_starting_.size()},
                  {"frame_navigation_starting", frame_navigation_starting_.size()},
                  {"new_window_requested", new_window_requested_.size()},
                  {"web_resource_requested", resource_requested_.size()},
                  {"download_starting", download_starting_.size()},
                  {"context_menu_requested", context_menu_requested_.size()},
                  {"web_message_received", web_message_received_.size()},
                  {"permission_requested", permission_requested_.size()},
                  {"screen_capture_starting", screen_capture_starting_.size()},
                  {"full_screen_changed", full_screen_changed_.size()}}},
                {"saved_permissions", profile_permissions_.size()}};
    }

  private:
    Environment& environment_;
    Settings* settings_;
    std::string source_;
    std::vector<std::string> scripts_;  // those in effect
    int scripts_added_ = 0;

  public:
    Json next_how_ = Json::object();  // how the next navigation the host starts ends
    // After the browser process exited the engine has closed the view (IDL:
    // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED): it must be created anew.
    bool closed_ = false;

  private:
    Json filters_ = Json::array();
    UINT64 navigation_id_ = 0;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested_;
    Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
    Handlers<ICoreWebView2ScreenCaptureStartingEventHandler> screen_capture_starting_;
    Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
    bool full_screen_ = false;
    // The profile's permission states, kept across runs by the real engine; here for the life
    // of the process, which is what a test of one run can see.
    std::map<std::string, COREWEBVIEW2_PERMISSION_STATE> profile_permissions_;
};

class Controller final : public Object<StubICoreWebView2Controller4> {
  public:
    Controller(Environment& environment, HWND parent)
        : Object({&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                  &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4}),
          parent_(parent),
          web_view_(new WebView(environment)) {}
    ~Controller() override { web_view_->Release(); }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        return put_out<BOOL>(visible_, visible);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        visible_ = visible != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return put_out(bounds_, bounds); }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        bounds_ = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        ++focus_moves_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!closed_)
            report("controller-closed");
        closed_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
        web_view_->AddRef();
        return put_out<ICoreWebView2*>(web_view_, web_view);
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        return put_out(parent_, parent);
    }
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
        return put_out<BOOL>(external_drop_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
        external_drop_ = value != FALSE;
        return S_OK;
    }

    WebView& web_view() { return *web_view_; }
    Json describe() {
        RECT client{};
        GetClientRect(parent_, &client);
        Json state = web_view_->describe();
        state["controller"] = {
            {"visible", visible_},
            {"closed", closed_},
            {"bounds", {bounds_.left, bounds_.top, bounds_.right, bounds_.bottom}},
            {"parent_client", {client.left, client.top, client.right, client.bottom}},
            {"focus_moves", focus_moves_},
            {"allow_external_drop", external_drop_}};
        return state;
    }

  private:
    HWND parent_;
    WebView* web_view_;
    bool visible_ = true;
    bool closed_ = false;
    bool external_drop_ = true;
    int focus_moves_ = 0;
    RECT bounds_{};
};

class Environment final : public Object<StubICoreWebView2Environment> {
  public:
    Environment() : Object({&IID_ICoreWebView2Environment}) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!handler)
            return E_POINTER;
        if (!IsWindow(parent))
            return E_INVALIDARG;
        if (lost_)
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        handler->AddRef();
        static std::size_t made = 0;
        if (const HRESULT failure =
                next_creation_failure("ZOQ_WIN_STANDIN_CONTROLLER_FAILURES", made);
            FAILED(failure)) {
            later([handler, failure] {
                report("controller-failed", {{"hresult", static_cast<std::uint32_t>(failure)}});
                handler->Invoke(failure, nullptr);
                handler->Release();
            });
            return S_OK;
        }
        later([this, parent, handler] {
            auto* controller = new Controller(*this, parent);
            controllers_.push_back(controller);
            report("controller-created", {{"parent", reinterpret_cast<std::uintptr_t>(parent)}});
            handler->Invoke(S_OK, controller);
            handler->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        return put_out<ICoreWebView2WebResourceResponse*>(
            new ResourceResponse(content, status, to_utf8(reason), to_utf8(headers)), response);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return copy_out(L"0.0.0.0 stand-in", version);
    }

    // The test's requests, on the UI thread.
    void handle(const Json& request) {
        const Json id = request.value("id", Json());
        const auto answer = [id](Json result) {
            result["reply"] = id;
            send_line(result);
        };
        if (controllers_.empty()) {
            return answer({{"error", "no web view exists"}});
        }
        Controller& controller = *controllers_.back();
        WebView& view = controller.web_view();
        const std::string op = request.value("op", "");
        if (op == "navigate" || op == "frame-navigate") {
            view.navigate(request.value("uri", ""), request.value("user", true),
                          op == "frame-navigate", answer, request);
        } else if (op == "next-host-navigation") {
            view.next_how_ = request;
            answer({{"done", true}});
        } else if (op == "complete") {
            // A navigation's end reported late, after another one began (superseded).
            view.complete(false,
                          static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(request.value("fail", 0)),
                          request.value("navigation_id", 0ull));
            answer({{"done", true}});
        } else if (op == "process-failed") {
            const int kind =
                request.value("kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                // The whole engine is gone: this environment makes no more views.
                view.closed_ = true;
                lost_ = true;
            }
            // Whether the engine's own error page comes before or after what the host does
            // in its handler is not said; the test chooses ("crash_page": "before"/"after").
            const bool crash_page = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            const bool before = request.value("crash_page", "before") == "before";
            if (crash_page && before)
                view.show_crash_page();
            view.process_failed(kind);
            if (crash_page && !before) {
                later([&view] { view.show_crash_page(); });
            }
            answer({{"done", true}});
        } else if (op == "reload") {
            view.reload(request.value("by", "script"), answer);
        } else if (op == "same-document") {
            answer(view.same_document(request.value("uri", "")));
        } else if (op == "post-message") {
            answer(view.post_message(request.value("message", Json())));
        } else if (op == "permission") {
            view.permission(request.value("uri", ""), request.value("kind", 0), answer);
        } else if (op == "screen-capture") {
            view.screen_capture(request.value("frame", ""), answer);
        } else if (op == "full-screen") {
            answer(view.full_screen(request.value("entered", true)));
        } else if (op == "fetch") {
            view.fetch(request, answer);
        } else if (op == "request") {
            std::map<std::string, std::string> headers;
            const Json given = request.value("headers", Json::object());
            for (const auto& [name, value] : given.items())
                headers[name] = value.get<std::string>();
            view.request(request.value("uri", ""), request.value("method", "GET"),
                         std::move(headers), request.value("body", ""),
                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH,
                         request.value("source", "document"), answer);
        } else if (op == "document-requests") {
            // Documents' GETs that no navigation event announces, all in one turn of the
            // engine's loop; answered once the filter has answered every one.
            const Json uris = request.value("uris", Json::array());
            auto answers = std::make_shared<Json>(Json::array());
            auto left = std::make_shared<std::size_t>(uris.size());
            for (std::size_t i = 0; i < uris.size(); ++i)
                answers->push_back(nullptr);
            if (uris.empty())
                return answer({{"answers", *answers}});
            for (std::size_t i = 0; i < uris.size(); ++i) {
                view.request(uris[i].get<std::string>(), "GET", {}, "",
                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "document",
                             [answers, left, i, answer](Json fetched) {
                                 (*answers)[i] = std::move(fetched);
                                 if (--*left == 0)
                                     answer({{"answers", *answers}});
                             });
            }
        } else if (op == "new-window") {
            view.new_window(request.value("uri", ""), request.value("user", true),
                            request.value("features", Json::object()), answer);
        } else if (op == "context-menu") {
            answer(view.context_menu(request.value("items", Json::array())));
        } else if (op == "download") {
            answer(view.download(request.value("uri", "")));
        } else if (op == "state") {
            Json state = controller.describe();
            state["environment"] = options_;
            answer(state);
        } else {
            answer({{"error", "unknown op " + op}});
        }
    }

    Json options_ = Json::object();

  private:
    bool lost_ = false;
    std::vector<Controller*> controllers_;  // kept for the process's life, as the test may ask
};

Json read_options(ICoreWebView2EnvironmentOptions* options) {
    Json read = Json::object();
    if (!options)
        return read;
    const auto text =
        [](HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*),
           ICoreWebView2EnvironmentOptions* from) -> Json {
        LPWSTR value = nullptr;
        if (FAILED((from->*getter)(&value)))
            return nullptr;
        std::string utf8 = to_utf8(value);
        CoTaskMemFree(value);
        return utf8;
    };
    read["additional_browser_arguments"] =
        text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments, options);
    read["language"] = text(&ICoreWebView2EnvironmentOptions::get_Language, options);
    read["target_compatible_browser_version"] =
        text(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, options);
    ICoreWebView2EnvironmentOptions6* options6 = nullptr;
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions6,
                                          reinterpret_cast<void**>(&options6))) &&
        options6) {
        BOOL enabled = TRUE;
        options6->get_AreBrowserExtensionsEnabled(&enabled);
        read["browser_extensions_enabled"] = enabled != FALSE;
        options6->Release();
    }
    return read;
}

}  // namespace

}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace standin;
    if (!handler)
        return E_POINTER;
    if (!async_window) {
        // Windows, timers and the control thread of this DLL live as long as the process: it
        // stays loaded even when the program lets go of an engine that failed to start.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&async_procedure), &self);
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = async_procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = async_class;
        RegisterClassExW(&type);
        async_window = CreateWindowExW(0, async_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       type.hInstance, nullptr);
    }
    // The test's requests go to the newest engine: the program starts another one after the
    // browser process exited or a creation failed.
    static Environment* current = nullptr;
    connect_control([](const Json& request) {
        if (current)
            current->handle(request);
    });
    static std::size_t made = 0;
    if (const HRESULT failure = next_creation_failure("ZOQ_WIN_STANDIN_ENVIRONMENT_FAILURES", made);
        FAILED(failure)) {
        handler->AddRef();
        later([handler, failure] {
            report("environment-failed", {{"hresult", static_cast<std::uint32_t>(failure)}});
            handler->Invoke(failure, nullptr);
            handler->Release();
        });
        return S_OK;
    }
    auto* environment = new Environment();
    environment->options_ = read_options(options);
    environment->options_["user_data_folder"] = to_utf8(user_data_folder);
    environment->options_["browser_executable_folder"] =
        browser_folder ? Json(to_utf8(browser_folder)) : Json();
    current = environment;
    report("environment-created", environment->options_);
    handler->AddRef();
    later([environment, handler] {
        handler->Invoke(S_OK, environment);
        handler->Release();
    });
    return S_OK;
}
