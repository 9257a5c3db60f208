/*
 * Starts the WebView2 engine: Engine::start loads the loader DLL from the executable's own folder,
 * finds its environment-creating function, hands it an options object built from EngineOptions,
 * and pumps this thread's messages until the completion handler reports back or a timeout passes.
 * A failure that may pass is tried once more with a fresh environment; a missing runtime and
 * ERROR_INVALID_STATE fail at once. Helpers give the executable's folder and name and the
 * per-identifier profile folder under local application data.
 */
#include "engine.hpp"

#include <cstdio>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <functional>

#include "text.hpp"

namespace shell::win {
namespace {

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

constexpr wchar_t loader_file_name[] = L"WebView2Loader.dll";
// Starting the browser process takes a few seconds on a cold machine; far longer means it hangs.
constexpr unsigned long engine_start_timeout_ms = 60'000;

// The runtime's own failure when no WebView2 Runtime is installed.
constexpr HRESULT runtime_missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Gives the engine its own CoTaskMemAlloc copy including the terminating null, which the caller of
// the getter frees; for example "ab" takes (2 + 1) * 2 = 6 bytes.
HRESULT copy_to_engine(const std::wstring& text, LPWSTR* out) {
    if (!out)
        return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    *out = copy;
    return S_OK;
}

// The options the environment is created with. The engine reads them through the options
// interfaces; the values are fixed before it is handed over.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions6,
                                 RefCounted {
  public:
    // Only the browser arguments and the extensions flag come from EngineOptions; the language,
    // target version and single sign-on getters answer fixed values and their setters return
    // E_NOTIMPL.
    explicit EnvironmentOptions(const EngineOptions& options)
        : arguments_(options.additional_browser_arguments),
          extensions_(options.browser_extensions_enabled) {}

    // Both options interfaces resolve to this one object and share its single reference count;
    // IUnknown is answered through the first base so its identity stays the same for every query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions6)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The reference for the pointer just handed out, which the caller later releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_reference(); }
    ULONG STDMETHODCALLTYPE Release() override { return release_reference(this); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_to_engine(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // A null value is stored as an empty string, so the getter always has text to copy.
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return copy_to_engine(L"", value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        // The runtime version this SDK was built for. It only tells the loader which runtimes
        // are compatible with the SDK; an older installed runtime is still used.
        return copy_to_engine(SHELL_WIN_ENGINE_TARGET_VERSION, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
        if (!value)
            return E_POINTER;
        *value = extensions_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
        extensions_ = value != FALSE;
        return S_OK;
    }

  private:
    std::wstring arguments_;
    bool extensions_;
};

}  // namespace

namespace {

// Doubles the buffer while GetModuleFileNameW fills it completely, since a length equal to the
// size means the path was cut; a 300-character path is first tried at 260, then at 520. Returns
// empty when the call fails.
std::wstring executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path;
}

}  // namespace

// Keeps the trailing separator so a file name can be appended directly; with no separator the
// result is empty.
std::wstring executable_folder() {
    const std::wstring path = executable_path();
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The folder is stripped before looking for the last dot, so a dot in a folder name never cuts the
// name; "C:\app.d\shell.exe" gives "shell".
std::wstring executable_name() {
    std::wstring path = executable_path();
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        path.erase(0, slash + 1);
    const auto dot = path.rfind(L'.');
    if (dot != std::wstring::npos)
        path.erase(dot);
    return path;
}

// The profile folder is <LocalAppData>\<identifier>; the path from SHGetKnownFolderPath is freed
// whether or not the call succeeded, and an empty result counts as failure.
Result<std::wstring> user_data_folder(const std::string& identifier) {
    PWSTR base = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
    std::wstring folder = SUCCEEDED(result) && base ? std::wstring(base) : std::wstring();
    CoTaskMemFree(base);
    if (folder.empty())
        return fail(hresult_text("finding the local application data folder", result));
    return folder + L"\\" + to_utf16(identifier);
}

bool worth_retrying(HRESULT failure) {
    // The engine's own word: options that differ from those of a running instance of the same
    // profile fail the same way every time.
    return failure != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && failure != runtime_missing;
}

// Dispatches this thread's messages, through which the engine's callbacks arrive, until `done` is
// true (returns true), the timeout passes or WM_QUIT is seen (returns false).
bool pump_messages_until(const std::function<bool()>& done, unsigned long timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Posted again so the caller's own message loop still sees the quit request and
                // ends.
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Checked after each message, since the completion handler runs during dispatch.
            if (done())
                return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Sleeps until input arrives or the deadline; MWMO_INPUTAVAILABLE also wakes for input
        // already in the queue that an earlier check saw but did not remove.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
    return true;
}

Result<std::unique_ptr<Engine>> Engine::start(const EngineOptions& options) {
    auto engine = std::unique_ptr<Engine>(new Engine());
    // The full path: the loader must be the one shipped beside the executable, never one found on
    // the search path.
    const std::wstring loader_path = executable_folder() + loader_file_name;
    // LOAD_WITH_ALTERED_SEARCH_PATH with an absolute path makes the loader's own dependencies
    // resolve from its folder first.
    engine->loader_.reset(
        LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!engine->loader_) {
        const DWORD code = GetLastError();
        return fail("the web engine loader " + to_utf8(loader_path) +
                    " cannot be loaded: " + system_error_text(code));
    }
    // Cast through void* to turn the FARPROC into the typed function pointer.
    auto create = reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void*>(
        GetProcAddress(engine->loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return fail("the web engine loader has no CreateCoreWebView2EnvironmentWithOptions");

    // Adopted, because a new RefCounted object starts with its one reference already counted.
    auto environment_options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
        static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(options)));
    // Shared with the handler: the engine may still answer after this function gave up waiting.
    struct Outcome {
        bool answered = false;
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Environment> environment;
    };
    std::shared_ptr<Outcome> outcome;
    HRESULT failure = S_OK;
    // A failure may pass (the runtime being updated, the profile folder briefly locked): the
    // documented answer is a new environment, tried once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A fresh Outcome for each attempt, so a late answer to the first attempt cannot be taken
        // for the second's.
        outcome = std::make_shared<Outcome>();
        auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [outcome](HRESULT result, ICoreWebView2Environment* created) {
                outcome->answered = true;
                outcome->result = result;
                // Retained, since the environment pointer is only lent for the duration of the
                // call.
                outcome->environment = ComPtr<ICoreWebView2Environment>::retain(created);
                return S_OK;
            });
        // A null browser folder lets the loader pick the installed runtime.
        const HRESULT started = create(nullptr, options.user_data_folder.c_str(),
                                       environment_options.get(), handler.get());
        // A failed start skips waiting; a timeout or a quit request returns at once, with no
        // retry.
        if (SUCCEEDED(started) &&
            !pump_messages_until([&] { return outcome->answered; }, engine_start_timeout_ms)) {
            return fail("the Microsoft Edge WebView2 Runtime did not start in time");
        }
        // The first failure in order wins: the start call, then the reported result, then a
        // success that delivered no environment, counted as E_FAIL.
        failure = FAILED(started)           ? started
                  : FAILED(outcome->result) ? outcome->result
                  : !outcome->environment   ? E_FAIL
                                            : S_OK;
        // At most two attempts: it stops on success, on a failure that will not pass, or after the
        // second try.
        if (SUCCEEDED(failure) || !worth_retrying(failure) || attempt > 0)
            break;
        std::fprintf(stderr, "shell: %s; trying once more\n",
                     hresult_text("starting the Microsoft Edge WebView2 Runtime", failure).c_str());
    }
    if (FAILED(failure)) {
        if (failure == runtime_missing)
            return fail("the Microsoft Edge WebView2 Runtime is not installed");
        return fail(hresult_text("starting the Microsoft Edge WebView2 Runtime", failure));
    }
    engine->environment_ = outcome->environment;
    return engine;
}

}  // namespace shell::win
