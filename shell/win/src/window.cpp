/*
 * Creates a top-level Win32 window, hosts one WebView2 controller in it, and connects the engine's
 * events and the window's messages to the shell core reached through backend_.host(). create runs
 * three steps in order: the native window, the web view, then the first navigation. The web view
 * is created synchronously by waiting for its completion handler, with one retry from a fresh
 * environment. Event handlers reach the object only through a weak pointer to self_, so events
 * raised after destruction do nothing. Window messages find the object through GWLP_USERDATA,
 * which WM_NCCREATE fills and WM_DESTROY clears. After the engine's browser process exits, the
 * next navigate builds a new web view.
 */
#include "window.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "application.hpp"
#include "context_menu.hpp"
#include "downloads.hpp"
#include "engine.hpp"
#include "full_screen.hpp"
#include "schemes.hpp"
#include "text.hpp"
#include "url/url.hpp"

namespace shell::win {
namespace {

constexpr wchar_t window_class[] = L"ShellWebViewWindow";
constexpr WORD application_icon_id = 32512;
// 96 DPI is 100 % scaling in Windows, so logical and physical pixels match at that DPI.
constexpr UINT logical_dpi = 96;
// Creating a web view starts a renderer; far longer than this means the engine hangs.
constexpr unsigned long web_view_timeout_ms = 60'000;
// The engine repeats its unresponsive report every few seconds while a page stays hung; a pause
// longer than this means the page recovered in between.
constexpr unsigned long long unresponsive_gap_ms = 15'000;
// How long a page stays unresponsive before it is loaded again.
constexpr unsigned long long hung_page_ms = 30'000;

int to_pixels(double logical, UINT dpi) {
    // Rounds to the nearest pixel: 800 logical pixels at 144 DPI give 800 × 144 / 96 = 1200.
    return static_cast<int>(std::lround(logical * dpi / logical_dpi));
}

DWORD window_style(const WindowConfig& config) {
    // A borderless window ignores the resize, maximise and minimise flags.
    if (!config.decorations)
        return WS_POPUP | WS_CLIPCHILDREN;
    // WS_CLIPCHILDREN keeps the frame's background painting off the web view's child window.
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // A fixed-size window also loses its maximise box, because maximising would resize it.
    if (!config.resizable)
        style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!config.maximizable)
        style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!config.minimizable)
        style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    return style;
}

DWORD window_extended_style(const WindowConfig& config) {
    DWORD style = 0;
    if (config.always_on_top)
        style |= WS_EX_TOPMOST;
    // A tool window has no taskbar button, which is how skip_taskbar is met.
    if (config.skip_taskbar)
        style |= WS_EX_TOOLWINDOW;
    return style;
}

// The outer size of a window whose client area is `width` x `height` logical pixels.
SIZE outer_size(HWND window, double width, double height) {
    // The size is computed with the window's own DPI and current styles, so it has to be called
    // after the window exists; FALSE means there is no menu bar to add.
    const UINT dpi = GetDpiForWindow(window);
    RECT rect{0, 0, to_pixels(width, dpi), to_pixels(height, dpi)};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void register_window_class(WNDPROC procedure) {
    // Only the first call's procedure is registered; later calls reuse the class. A failed
    // registration surfaces as a failed CreateWindowExW.
    static const bool registered = [procedure] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.style = CS_HREDRAW | CS_VREDRAW;
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(application_icon_id));
        type.hIconSm = LoadIconW(type.hInstance, MAKEINTRESOURCEW(application_icon_id));
        type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        type.lpszClassName = window_class;
        return RegisterClassExW(&type) != 0;
    }();
    (void)registered;
}

}  // namespace

// In a frame, window.top differs from window, so the script runs only in the top document. The
// newlines keep a trailing line comment in the script from swallowing the closing brace.
std::wstring top_frame_only(const std::string& script) {
    return to_utf16("if (window.top === window) {\n" + script + "\n}\n");
}

// self_ holds a pointer to this object; handlers keep only weak copies of it, so resetting it in
// the destructor cuts them off at once.
WinShellWindow::WinShellWindow(WinBackend& backend, const WindowSpec& spec)
    : backend_(backend),
      spec_(spec),
      config_(spec.config),
      policy_(spec.navigation_policy),
      frame_policy_(spec.frame_load_policy),
      start_address_(spec.start_address),
      permissions_(backend, spec.permission_host),
      self_(std::make_shared<WinShellWindow*>(this)) {}

Result<std::unique_ptr<BackendWindow>> WinShellWindow::create(WinBackend& backend,
                                                              const WindowSpec& spec) {
    // Owned from the start, so a failing step destroys the half-built window through the
    // destructor.
    std::unique_ptr<WinShellWindow> window(new WinShellWindow(backend, spec));
    if (auto created = window->create_native_window(); !created)
        return std::unexpected(created.error());
    if (auto view = window->create_web_view(); !view)
        return std::unexpected(view.error());
    if (auto first = window->navigate(window->start_address_); !first)
        return std::unexpected(first.error());
    return window;
}

// Passing this as the creation parameter lets window_procedure bind the object during WM_NCCREATE,
// before CreateWindowExW returns.
Result<void> WinShellWindow::create_native_window() {
    register_window_class(window_procedure);
    const std::wstring title = to_utf16(config_.title);
    window_ = CreateWindowExW(window_extended_style(config_), window_class, title.c_str(),
                              window_style(config_), CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_)
        return fail("cannot create window `" + config_.label +
                    "`: " + system_error_text(GetLastError()));

    // The permission handling learns the window handle as soon as it exists.
    permissions_.attach(window_);
    // The client area in logical pixels of the window's monitor, centred in its work area.
    const SIZE size = outer_size(window_, config_.width, config_.height);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // MONITOR_DEFAULTTOPRIMARY falls back to the primary monitor if the window touches none, so
    // the work area is always filled in.
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int x = area.left + ((area.right - area.left) - size.cx) / 2;
    const int y = area.top + ((area.bottom - area.top) - size.cy) / 2;
    SetWindowPos(window_, nullptr, config_.center ? x : area.left, config_.center ? y : area.top,
                 size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    if (config_.visible) {
        ShowWindow(window_, config_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        UpdateWindow(window_);
        // Focus is taken only for a window that was actually shown.
        if (config_.focus)
            SetForegroundWindow(window_);
    }
    return {};
}

Result<void> WinShellWindow::create_web_view() {
    // Shared between this frame and the completion handler, so an answer that comes after the wait
    // has given up still writes into a live object.
    struct Outcome {
        bool answered = false;
        HRESULT result = E_PENDING;
        ComPtr<ICoreWebView2Controller> controller;
    };
    std::shared_ptr<Outcome> outcome;
    // A failed creation is tried once more from a new environment (same profile folder): a
    // runtime updated meanwhile may have removed the version the old one used.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reached only after a first attempt, so outcome still holds that attempt's failing result
        // for the message.
        if (attempt > 0) {
            std::fprintf(
                stderr, "shell: %s; trying once more\n",
                hresult_text("creating the web view of `" + config_.label + "`", outcome->result)
                    .c_str());
            if (auto restarted = backend_.restart_engine(backend_.environment()); !restarted)
                return restarted;
        }
        outcome = std::make_shared<Outcome>();
        auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [outcome](HRESULT result, ICoreWebView2Controller* controller) {
                outcome->answered = true;
                outcome->result = result;
                outcome->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
                return S_OK;
            });
        // If the engine refuses to even start the creation, that failure is returned at once
        // without a retry.
        const HRESULT started =
            backend_.environment()->CreateCoreWebView2Controller(window_, handler.get());
        if (FAILED(started))
            return fail(hresult_text("creating the web view of `" + config_.label + "`", started));
        if (!pump_messages_until([&] { return outcome->answered; }, web_view_timeout_ms))
            return fail("the web view of `" + config_.label + "` was not created in time");
        // Messages run while waiting, so the user may have closed the window; WM_DESTROY set
        // destroyed_.
        if (destroyed_)
            return fail("window `" + config_.label + "` was closed while it was being created");
        // A success without a controller is treated as a failure, so both the retry test and the
        // error below see it as one.
        if (SUCCEEDED(outcome->result) && !outcome->controller)
            outcome->result = E_FAIL;
        // A second attempt happens only when worth_retrying accepts the failure code; a success or
        // any other code leaves the loop.
        if (SUCCEEDED(outcome->result) || !worth_retrying(outcome->result))
            break;
    }
    if (FAILED(outcome->result))
        return fail(
            hresult_text("creating the web view of `" + config_.label + "`", outcome->result));
    controller_ = outcome->controller;
    if (FAILED(controller_->get_CoreWebView2(web_view_.put())) || !web_view_)
        return fail("the web view of `" + config_.label + "` has no content");
    return configure_web_view();
}

// Applies the window's settings, then registers every event handler and saves each token for
// drop_web_view. Any registration that fails fails the whole window. Optional interfaces are used
// only when the installed runtime offers them, and are skipped without error otherwise.
Result<void> WinShellWindow::configure_web_view() {
    const WindowSpec& spec = spec_;
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(web_view_->get_Settings(settings.put())) || !settings)
        return fail("the web view of `" + config_.label + "` has no settings");
#ifdef NDEBUG
    // Release builds default to no developer tools and debug builds to having them;
    // config_.devtools overrides either.
    const bool developer_tools_default = false;
#else
    const bool developer_tools_default = true;
#endif
    settings->put_IsScriptEnabled(TRUE);
    settings->put_AreDevToolsEnabled(config_.devtools.value_or(developer_tools_default));
    // Covers the zoom keys and Ctrl+wheel.
    settings->put_IsZoomControlEnabled(config_.zoom_hotkeys_enabled ? TRUE : FALSE);
    if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(config_.browser_accelerator_keys);
    }
    if (auto settings4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4))
        settings4->put_IsGeneralAutofillEnabled(TRUE);
    if (auto controller4 =
            controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
        controller4->put_AllowExternalDrop(config_.drag_drop_enabled ? TRUE : FALSE);
    }

    // A window without one of its handlers would load pages its rules never see: it fails to
    // start instead.
    const auto registered = [this](HRESULT result, const char* what) -> Result<void> {
        if (FAILED(result))
            return fail(hresult_text(
                "watching " + std::string(what) + " of `" + config_.label + "`", result));
        return {};
    };
    // Each handler locks this weak pointer: after the destructor has reset self_, the lock fails
    // and the handler returns S_OK without touching the object.
    std::weak_ptr<WinShellWindow*> weak = self_;
    auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            return self ? (*self)->on_navigation_starting(args) : S_OK;
        });
    if (auto added =
            registered(web_view_->add_NavigationStarting(navigation.get(), &navigation_token_),
                       "the navigation guard");
        !added)
        return added;
    // Frames raise an event of their own; their rule never hands anything to the browser.
    if (frame_policy_) {
        auto frame_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                auto self = weak.lock();
                return self ? (*self)->on_frame_navigation_starting(args) : S_OK;
            });
        if (auto added = registered(web_view_->add_FrameNavigationStarting(
                                        frame_navigation.get(), &frame_navigation_token_),
                                    "the frame guard");
            !added)
            return added;
    }
    auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            auto self = weak.lock();
            return self ? (*self)->on_new_window_requested(args) : S_OK;
        });
    if (auto added =
            registered(web_view_->add_NewWindowRequested(new_window.get(), &new_window_token_),
                       "new window requests");
        !added)
        return added;
    // Which address is shown, and when a load ended (page_load.cpp).
    auto source_changed = make_handler<ICoreWebView2SourceChangedEventHandler>(
        IID_ICoreWebView2SourceChangedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
            auto self = weak.lock();
            return self ? (*self)->on_source_changed() : S_OK;
        });
    if (auto added = registered(web_view_->add_SourceChanged(source_changed.get(), &source_token_),
                                "the shown address");
        !added)
        return added;
    auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            auto self = weak.lock();
            return self ? (*self)->on_navigation_completed(args) : S_OK;
        });
    if (auto added =
            registered(web_view_->add_NavigationCompleted(completed.get(), &completed_token_),
                       "the ends of loads");
        !added)
        return added;
    auto process_failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            auto self = weak.lock();
            return self ? (*self)->on_process_failed(args) : S_OK;
        });
    if (auto added =
            registered(web_view_->add_ProcessFailed(process_failed.get(), &process_failed_token_),
                       "engine process failures");
        !added)
        return added;
    // The command bridge: the engine sets the sender's address, the core checks it.
    settings->put_IsWebMessageEnabled(TRUE);
    auto web_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto self = weak.lock();
            return self ? (*self)->on_web_message(args) : S_OK;
        });
    if (auto added =
            registered(web_view_->add_WebMessageReceived(web_message.get(), &web_message_token_),
                       "page commands");
        !added)
        return added;
    // Without a handler the engine would prompt for every page; the core's rule refuses first
    // (permissions.cpp).
    auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            auto self = weak.lock();
            return self ? (*self)->on_permission_requested(args) : S_OK;
        });
    if (auto added =
            registered(web_view_->add_PermissionRequested(permission.get(), &permission_token_),
                       "permission requests");
        !added)
        return added;
    // Screen capture is no permission kind of the engine: it has an event of its own.
    if (auto view27 = web_view_.query<ICoreWebView2_27>(IID_ICoreWebView2_27)) {
        auto capture = make_handler<ICoreWebView2ScreenCaptureStartingEventHandler>(
            IID_ICoreWebView2ScreenCaptureStartingEventHandler,
            [weak](ICoreWebView2*, ICoreWebView2ScreenCaptureStartingEventArgs* args) {
                auto self = weak.lock();
                return self ? (*self)->on_screen_capture_starting(args) : S_OK;
            });
        if (auto added =
                registered(view27->add_ScreenCaptureStarting(capture.get(), &screen_capture_token_),
                           "screen capture requests");
            !added) {
            return added;
        }
    } else {
        std::fprintf(stderr, "shell: this WebView2 Runtime shares the screen without asking\n");
    }
    auto full_screen = make_handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
        IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
        [weak](ICoreWebView2*, IUnknown*) {
            auto self = weak.lock();
            if (self)
                (*self)->on_full_screen_changed();
            return S_OK;
        });
    if (auto added = registered(
            web_view_->add_ContainsFullScreenElementChanged(full_screen.get(), &full_screen_token_),
            "full screen");
        !added) {
        return added;
    }
    if (frame_policy_) {
        // Built only with a frame policy and handed to the local-resource handling below, which
        // receives null otherwise.
        document_requests_ =
            std::make_shared<DocumentRequests>(policy_, frame_policy_, backend_.engine_abilities());
    }
    if (auto served = serve_local_resources(backend_, web_view_.get(), frame_policy_,
                                            document_requests_, &resource_token_);
        !served) {
        return served;
    }
    if (auto refused = refuse_downloads(web_view_.get(), &download_token_,
                                        [weak](const std::string& address) {
                                            if (auto self = weak.lock())
                                                (*self)->on_download_starting(address);
                                        });
        !refused) {
        return refused;
    }
    if (auto limited = limit_context_menu(web_view_.get(), &context_menu_token_); !limited)
        return limited;

    // Added before create issues the first navigation, so no page of this window runs without the
    // scripts.
    if (auto added = add_page_scripts(spec); !added)
        return added;

    // The view takes the whole client area before it is made visible.
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    load_progress_.attach(window_);
    if (config_.visible && config_.focus)
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return {};
}

Result<void> WinShellWindow::add_page_scripts(const WindowSpec& spec) {
    // A script applies only once the engine has answered its completion handler: the first
    // navigation waits for every answer, or a fast first page would run without them.
    struct Pending {
        // Counts scripts whose completion handler has not yet answered; failure keeps the last
        // failing result.
        int waiting = 0;
        HRESULT failure = S_OK;
    };
    auto pending = std::make_shared<Pending>();
    // A missing initialization script becomes a null entry, and null or empty scripts are skipped.
    // If both are skipped, nothing is awaited.
    for (const std::string* script :
         {&spec.page_api_script,
          spec.initialization_script ? &*spec.initialization_script : nullptr}) {
        if (!script || script->empty())
            continue;
        auto completed =
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [pending](HRESULT result, LPCWSTR) {
                    --pending->waiting;
                    if (FAILED(result))
                        pending->failure = result;
                    return S_OK;
                });
        // Counted before the call, so the count stays correct even if the answer arrives during
        // it. With both scripts present it reaches 2, and the wait ends when both answers have
        // brought it back to 0.
        ++pending->waiting;
        const HRESULT added = web_view_->AddScriptToExecuteOnDocumentCreated(
            top_frame_only(*script).c_str(), completed.get());
        if (FAILED(added))
            return fail(hresult_text("adding the page start-up script", added));
    }
    if (!pump_messages_until([&] { return pending->waiting <= 0; }, web_view_timeout_ms))
        return fail("the page start-up scripts of `" + config_.label + "` were not added in time");
    if (FAILED(pending->failure))
        return fail(hresult_text("adding the page start-up script", pending->failure));
    return {};
}

// Removes every handler the view holds, using the same tokens configure_web_view saved; handlers
// on optional interfaces are removed through the same interface queries.
void WinShellWindow::drop_web_view() {
    if (web_view_) {
        web_view_->remove_NavigationStarting(navigation_token_);
        web_view_->remove_FrameNavigationStarting(frame_navigation_token_);
        if (auto view = web_view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4))
            view->remove_DownloadStarting(download_token_);
        if (auto view = web_view_.query<ICoreWebView2_11>(IID_ICoreWebView2_11))
            view->remove_ContextMenuRequested(context_menu_token_);
        web_view_->remove_NewWindowRequested(new_window_token_);
        web_view_->remove_SourceChanged(source_token_);
        web_view_->remove_NavigationCompleted(completed_token_);
        web_view_->remove_ProcessFailed(process_failed_token_);
        web_view_->remove_WebMessageReceived(web_message_token_);
        web_view_->remove_PermissionRequested(permission_token_);
        if (auto view = web_view_.query<ICoreWebView2_27>(IID_ICoreWebView2_27))
            view->remove_ScreenCaptureStarting(screen_capture_token_);
        web_view_->remove_ContainsFullScreenElementChanged(full_screen_token_);
        web_view_->remove_WebResourceRequested(resource_token_);
    }
    // What it still holds is refused while the engine that asked is there to hear it.
    document_requests_.reset();
    // Closing the controller ends the view in the engine; the pointers are released afterwards.
    if (controller_)
        controller_->Close();
    web_view_.reset();
    controller_.reset();
}

// Replaces a web view whose browser process ended: drops the old view, restarts the engine and
// builds and configures a new one.
Result<void> WinShellWindow::recreate_web_view() {
    // The handlers of the lost view may still be called: they hold only a weak reference.
    ICoreWebView2Environment* lost = backend_.environment();
    drop_web_view();
    if (auto restarted = backend_.restart_engine(lost); !restarted)
        return restarted;
    if (auto created = create_web_view(); !created)
        return created;
    // Cleared only on success, so after a failure the next navigate tries again.
    web_view_lost_ = false;
    return {};
}

WinShellWindow::~WinShellWindow() {
    // First, so no engine callback reaches this object while it is torn down.
    self_.reset();
    drop_web_view();
    if (!destroyed_ && window_) {
        destroyed_ = true;
        // Cleared before DestroyWindow, so WM_DESTROY no longer reaches handle_message and the
        // host is not told of the destruction from inside this destructor.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

// Both a destroyed window and a missing view count as gone.
Result<void> WinShellWindow::require_alive() const {
    if (destroyed_ || !web_view_)
        return fail("window `" + config_.label + "` no longer exists");
    return {};
}

HRESULT WinShellWindow::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    // An unreadable kind is ignored rather than guessed.
    if (FAILED(args->get_ProcessFailedKind(&kind)))
        return S_OK;
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The engine closed this web view; it must be made anew.
            std::fprintf(stderr, "shell: the web engine ended; starting it again\n");
            web_view_lost_ = true;
            unresponsive_since_ms_ = 0;
            // Later, outside this event: the view whose event this is gets dropped.
            backend_.post_to_main([weak = std::weak_ptr<WinShellWindow*>(self_)] {
                if (auto self = weak.lock())
                    (*self)->backend_.host().web_process_terminated((*self)->config_.label);
            });
            return S_OK;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            unresponsive_since_ms_ = 0;
            // Requests still pending belong to the dead renderer, so they are refused.
            permissions_.refuse_all();
            backend_.host().web_process_terminated(config_.label);
            return S_OK;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
            // A busy meeting page may stall for a while and recover: it is never reloaded under
            // the user at the first report. Reported without a pause for a long time, the page
            // is hung, and loading it again is what the user would do.
            const unsigned long long now = GetTickCount64();
            // A new episode starts on the first report, or when more than 15 s passed since the
            // last one. Reports at 100 000, 105 000, …, 130 000 ms keep the start at 100 000. The
            // one at 130 000 reaches the 30 000 ms limit and asks for a reload, while a report at
            // 120 000 after one at 100 000 starts over.
            if (unresponsive_since_ms_ == 0 || now - unresponsive_last_ms_ > unresponsive_gap_ms)
                unresponsive_since_ms_ = now;
            unresponsive_last_ms_ = now;
            if (now - unresponsive_since_ms_ < hung_page_ms)
                return S_OK;
            std::fprintf(stderr, "shell: the page stayed unresponsive; loading it again\n");
            // Reset so that later reports from the reloaded page start a new episode.
            unresponsive_since_ms_ = 0;
            backend_.host().web_process_terminated(config_.label);
            return S_OK;
        }
        default:
            // A frame's own process leaves the page shown; GPU, utility and sandbox helper
            // processes are started again by the engine itself.
            return S_OK;
    }
}

HRESULT WinShellWindow::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoTaskString text;
    // Only string messages are read; anything else is dropped.
    if (FAILED(args->TryGetWebMessageAsString(text.put())))
        return S_OK;  // no bridge call: those are text
    auto message = parse_bridge_message(to_utf8(text.get()));
    if (!message)
        return S_OK;
    CoTaskString source;
    args->get_Source(source.put());
    RawInvoke call;
    call.window_label = config_.label;
    // The engine's own record of the sending document; a page cannot choose it.
    call.origin = sender_origin(to_utf8(source.get()));
    call.command = std::move(message->command);
    call.body = std::move(message->body);
    std::weak_ptr<WinShellWindow*> weak = self_;
    const std::uint64_t call_id = message->call_id;
    // Copied before call is moved into invoke, for the later origin check.
    const std::optional<std::string> caller = call.origin;
    // The core calls this exactly once, on the UI thread.
    backend_.host().invoke(std::move(call),
                           [weak, call_id, caller](bool ok, std::string json_or_error) {
                               if (auto self = weak.lock())
                                   (*self)->answer_call(caller, call_id, ok, json_or_error);
                           });
    return S_OK;
}

void WinShellWindow::answer_call(const std::optional<std::string>& caller_origin,
                                 std::uint64_t call_id, bool ok, const std::string& json_or_error) {
    // The answer is dropped if the window or its view is gone by the time the core replies.
    if (destroyed_ || !web_view_)
        return;
    // Answers go to the top document; one of another origin than the caller's never sees them.
    CoTaskString source;
    // If the top document has navigated to another origin while the command ran, the answer is
    // dropped; a caller without an origin is never answered.
    if (FAILED(web_view_->get_Source(source.put())) || !caller_origin ||
        sender_origin(to_utf8(source.get())) != caller_origin) {
        return;
    }
    const HRESULT posted = web_view_->PostWebMessageAsJson(
        to_utf16(bridge_message_answer(call_id, ok, json_or_error)).c_str());
    // E_ACCESSDENIED while web messages are off; the caller then waits in vain, so say why.
    if (FAILED(posted))
        std::fprintf(stderr, "shell: %s\n",
                     hresult_text("answering a page command", posted).c_str());
}

// The decision gets the top document's address, whichever frame asked, and its result is returned
// to the engine.
HRESULT WinShellWindow::on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    CoTaskString top;
    web_view_->get_Source(top.put());
    return permissions_.requested(args, to_utf8(top.get()));
}

void WinShellWindow::on_full_screen_changed() {
    BOOL contains = FALSE;
    if (destroyed_ || !web_view_ || FAILED(web_view_->get_ContainsFullScreenElement(&contains)))
        return;
    // Follows the engine's current state rather than toggling, so a repeated event does no harm.
    if (contains)
        full_screen_.enter(window_);
    else
        full_screen_.leave(window_);
}

HRESULT WinShellWindow::on_screen_capture_starting(
    ICoreWebView2ScreenCaptureStartingEventArgs* args) {
    CoTaskString top;
    web_view_->get_Source(top.put());
    return permissions_.screen_capture_starting(args, to_utf8(top.get()));
}

Result<void> WinShellWindow::navigate(const std::string& href) {
    // Any notice shown in the window is hidden before each navigation.
    notice_.hide();
    // After the engine's browser process ended, the next page the shell asks for (the core's
    // crash rule bounds how often) gets a new engine and web view.
    if (web_view_lost_ && !destroyed_) {
        if (auto recreated = recreate_web_view(); !recreated)
            return recreated;
    }
    if (auto alive = require_alive(); !alive)
        return alive;
    // Navigate only starts the load; its result says whether the engine accepted the address, not
    // whether the page loaded.
    const HRESULT result = web_view_->Navigate(to_utf16(href).c_str());
    if (FAILED(result))
        return fail(hresult_text("navigating to `" + href + "`", result));
    return {};
}

void WinShellWindow::bring_to_front() {
    // Succeeds when this process may take the foreground: it has it, the user just acted on it
    // (the tray), or a second start allowed it (AllowSetForegroundWindow).
    SetForegroundWindow(window_);
}

Result<void> WinShellWindow::unminimize() {
    if (auto alive = require_alive(); !alive)
        return alive;
    // A window that is not minimised is left as it is.
    if (IsIconic(window_))
        ShowWindow(window_, SW_RESTORE);
    return {};
}

Result<void> WinShellWindow::show() {
    if (auto alive = require_alive(); !alive)
        return alive;
    // A minimised window is restored; otherwise it is shown in its current state.
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    bring_to_front();
    return {};
}

Result<void> WinShellWindow::set_focus() {
    if (auto alive = require_alive(); !alive)
        return alive;
    // The window is brought forward and takes Win32 focus first, then focus is moved into the web
    // view.
    bring_to_front();
    SetFocus(window_);
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return {};
}

Result<void> WinShellWindow::hide() {
    if (auto alive = require_alive(); !alive)
        return alive;
    ShowWindow(window_, SW_HIDE);
    return {};
}

Result<void> WinShellWindow::close() {
    if (auto alive = require_alive(); !alive)
        return alive;
    // WM_DESTROY reports the window gone; this object may not outlive that report.
    DestroyWindow(window_);
    return {};
}

void WinShellWindow::emit_to_page(const std::string& event, const nlohmann::json& payload) {
    if (destroyed_ || !web_view_)
        return;
    // Fire-and-forget: there is no completion handler and the result is ignored, so a gone view or
    // a failing script drops the event without an error.
    web_view_->ExecuteScript(to_utf16(page_event_script(event, payload)).c_str(), nullptr);
}

void WinShellWindow::fit_web_view() {
    if (!controller_)
        return;
    RECT client{};
    GetClientRect(window_, &client);
    // The controller takes bounds in physical pixels, which GetClientRect gives.
    controller_->put_Bounds(client);
}

HRESULT WinShellWindow::on_frame_navigation_starting(
    ICoreWebView2NavigationStartingEventArgs* args) {
    CoTaskString uri;
    // An address that cannot be read is cancelled.
    if (FAILED(args->get_Uri(uri.put())))
        return args->put_Cancel(TRUE);
    const std::string address = to_utf8(uri.get());
    auto parsed = url::parse(address);
    // An address that does not parse is refused just like one the frame policy rejects.
    const bool allowed =
        parsed && frame_policy_(*parsed, backend_.engine_abilities()) == NavigationDecision::allow;
    if (!allowed)
        args->put_Cancel(TRUE);
    // The outcome is passed on whether it was allowed or refused.
    tell_document_requests(address, allowed);
    return S_OK;
}

HRESULT WinShellWindow::on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    CoTaskString uri;
    args->get_Uri(uri.put());
    NewWindowFeatures features;
    features.opener_label = config_.label;
    ComPtr<ICoreWebView2WindowFeatures> requested;
    if (SUCCEEDED(args->get_WindowFeatures(requested.put())) && requested) {
        BOOL has_position = FALSE;
        BOOL has_size = FALSE;
        UINT32 value = 0;
        // Position and size are copied only when the page gave them, and each value only when its
        // getter succeeds.
        if (SUCCEEDED(requested->get_HasPosition(&has_position)) && has_position) {
            if (SUCCEEDED(requested->get_Left(&value)))
                features.x = value;
            if (SUCCEEDED(requested->get_Top(&value)))
                features.y = value;
        }
        if (SUCCEEDED(requested->get_HasSize(&has_size)) && has_size) {
            if (SUCCEEDED(requested->get_Width(&value)))
                features.width = value;
            if (SUCCEEDED(requested->get_Height(&value)))
                features.height = value;
        }
    }
    // The core hears of it (its handler may act on the address), but the shell opens no second
    // web view: left unhandled, the engine would open a popup of its own. Handled without a
    // new web view, nothing opens; the page's window.open still gets a window object.
    (void)backend_.host().new_window_requested(config_.label, to_utf8(uri.get()), features);
    return args->put_Handled(TRUE);
}

LRESULT CALLBACK WinShellWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<WinShellWindow*>(creation->lpCreateParams);
        // Set here, so the messages handled during CreateWindowExW already see a valid handle.
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Messages sent before WM_NCCREATE, or after WM_DESTROY cleared the pointer, go to the default
    // procedure.
    auto* self = reinterpret_cast<WinShellWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT WinShellWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_GETMINMAXINFO: {
            // The monitor's whole size, whatever the window's limits.
            if (full_screen_.active())
                return DefWindowProcW(window_, message, wparam, lparam);
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            // An unset minimum dimension counts as 0, so only the frame's size limits that axis.
            if (config_.min_width || config_.min_height) {
                const SIZE minimum = outer_size(window_, config_.min_width.value_or(0),
                                                config_.min_height.value_or(0));
                limits->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
            }
            if (config_.max_width || config_.max_height) {
                // An unset maximum dimension becomes 1e5 logical pixels, which leaves that axis
                // effectively unlimited.
                const SIZE maximum = outer_size(window_, config_.max_width.value_or(1e5),
                                                config_.max_height.value_or(1e5));
                limits->ptMaxTrackSize = POINT{maximum.cx, maximum.cy};
            }
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // Takes the rectangle that Windows suggests for the new DPI; the WM_SIZE that follows
            // refits the web view.
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            // The controller is still null while the window is being created, before the web view
            // exists.
            if (controller_) {
                // A minimised web view stops rendering.
                controller_->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
                fit_web_view();
                load_progress_.fit();
            }
            return 0;
        case WM_MOVE:
            if (controller_)
                controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SETFOCUS:
            if (controller_)
                controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_ACTIVATE:
            backend_.host().window_focus_changed(config_.label, LOWORD(wparam) != WA_INACTIVE);
            // Passed on, so default activation still restores keyboard focus, which arrives as
            // WM_SETFOCUS.
            return DefWindowProcW(window_, message, wparam, lparam);
        case WM_CLOSE:
            // A true answer from the host keeps the window; false destroys it. DefWindowProcW is
            // not called, because it would destroy the window regardless.
            if (!backend_.host().close_requested(config_.label))
                DestroyWindow(window_);
            return 0;
        case WM_DESTROY: {
            // Stops any creation wait in progress and makes later calls report the window gone.
            destroyed_ = true;
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            if (controller_)
                controller_->Close();
            // Copied to locals because the host may delete this object during the report.
            const std::string label = config_.label;
            AppHost& host = backend_.host();
            // Last: the host may drop this window object while handling the report.
            host.window_destroyed(label);
            return 0;
        }
        default:
            return DefWindowProcW(window_, message, wparam, lparam);
    }
}

}  // namespace shell::win
