#include "application.hpp"

#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

#include "fatal.hpp"
#include "text.hpp"
#include "tray.hpp"
#include "url/url.hpp"
#include "window.hpp"

namespace shell::win {

std::shared_ptr<Backend> make_backend() {
    return std::make_shared<WinBackend>();
}

namespace {

// The application icon in the executable's resources (the id Windows itself uses for it).
constexpr WORD application_icon_id = 32512;

// A COM apartment for the calling thread while it lives (ShellExecute may use COM).
class ComApartment {
  public:
    ComApartment()
        : initialized_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (initialized_)
            CoUninitialize();
    }

  private:
    bool initialized_;
};

std::optional<Image> image_from_icon(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return std::nullopt;
    BitmapHandle color(info.hbmColor);
    BitmapHandle mask(info.hbmMask);
    BITMAP bitmap{};
    if (!color || !GetObjectW(color.get(), sizeof bitmap, &bitmap) || bitmap.bmWidth <= 0 ||
        bitmap.bmHeight <= 0) {
        return std::nullopt;
    }
    Image image;
    image.width = bitmap.bmWidth;
    image.height = bitmap.bmHeight;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = image.width;
    format.bmiHeader.biHeight = -image.height;  // top-down rows
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(image.width) *
                                   static_cast<std::size_t>(image.height) * 4);
    ScreenDc screen;
    if (!GetDIBits(screen.get(), color.get(), 0, static_cast<UINT>(image.height), bgra.data(),
                   &format, DIB_RGB_COLORS)) {
        return std::nullopt;
    }
    bool has_alpha = false;
    for (std::size_t i = 3; i < bgra.size() && !has_alpha; i += 4)
        has_alpha = bgra[i] != 0;
    image.rgba.resize(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        image.rgba[i] = bgra[i + 2];
        image.rgba[i + 1] = bgra[i + 1];
        image.rgba[i + 2] = bgra[i];
        // Icons without an alpha channel are opaque where their mask says so.
        image.rgba[i + 3] = has_alpha ? bgra[i + 3] : 255;
    }
    return image;
}

}  // namespace

WinBackend::WinBackend() {
    // Before any window exists: sizes are then in physical pixels of each monitor.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The engine's interfaces are single-threaded apartment objects of the UI thread.
    com_initialized_ =
        SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

WinBackend::~WinBackend() {
    engine_.reset();
    if (com_initialized_)
        CoUninitialize();
}

Result<void> WinBackend::start_single_instance(AppHost& host) {
    host_ = &host;
    remember_product_name(host.context().product_name);
    auto started = SingleInstance::start(host.context().identifier, [this](Handover handover) {
        // Routed from the loop, so that the second start is answered before anything runs.
        main_thread_.post([this, handover = std::move(handover)] {
            host_->second_instance(handover.args, handover.working_directory);
        });
    });
    if (!started)
        return std::unexpected(started.error());
    single_instance_ = std::move(*started);
    single_instance_->on_quit_request([this] { exit(0); });
    return {};
}

std::vector<std::string> WinBackend::process_arguments() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(to_utf8(list[i]));
    LocalFree(list);
    return args;
}

Result<void> WinBackend::prepare(AppHost& host) {
    host_ = &host;
    remember_product_name(host.context().product_name);
    if (engine_)
        return {};
    const Context& context = host.context();
    auto folder = user_data_folder(context.identifier);
    if (!folder)
        return std::unexpected(folder.error());
    EngineOptions options;
    options.user_data_folder = std::move(*folder);
    // Every window of the application shares the one engine, so the main window's web-view
    // options are the engine's.
    if (!context.windows.empty()) {
        const WindowConfig& config = context.windows.front();
        options.additional_browser_arguments =
            to_utf16(config.additional_browser_args.value_or(""));
        options.browser_extensions_enabled = config.browser_extensions_enabled;
    }
    // Our own answers: the engine's profile never holds a decision of ours (permissions.cpp).
    permission_store_ =
        PermissionStore::open(std::filesystem::path(options.user_data_folder) / "permissions.json");
    engine_options_ = options;
    auto engine = Engine::start(options);
    if (!engine)
        return std::unexpected(engine.error());
    engine_ = std::move(*engine);
    return {};
}

Result<void> WinBackend::restart_engine(ICoreWebView2Environment* lost) {
    // Every window of a lost engine asks; the first one starts the new engine.
    if (engine_ && engine_->environment() != lost)
        return {};
    auto engine = Engine::start(engine_options_);
    if (!engine)
        return std::unexpected(engine.error());
    engine_ = std::move(*engine);
    return {};
}

int WinBackend::run(AppHost& host) {
    host_ = &host;
    if (exit_requested_)
        return exit_code_;
    if (auto setup = host_->loop_started(); !setup)
        fatal("Failed to setup app: " + setup.error().message());
    main_thread_.start_running();
    if (exit_requested_)
        return exit_code_;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exit_code_;
}

void WinBackend::exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    main_thread_.post_quit(code);
}

bool WinBackend::on_main_thread() const {
    return main_thread_.is_current();
}

void WinBackend::post_to_main(std::function<void()> task) {
    main_thread_.post(std::move(task));
}

void WinBackend::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
    main_thread_.post_after(delay, std::move(task));
}

Backend::Endpoints WinBackend::endpoints() const {
    // The engine has no custom scheme of ours: the pages are an intercepted http host under
    // localhost. Calls ride the engine's web-message channel, whose sender address the engine
    // sets; a cross-origin POST would depend on a preflight, a body and an Origin header that the
    // engine does not promise to hand over.
    return {"http://" + std::string(local_http_host), "", BridgeTransport::web_message};
}

Result<std::unique_ptr<BackendWindow>> WinBackend::create_window(const WindowSpec& spec) {
    if (!on_main_thread())
        return fail("windows are created on the main thread");
    if (!environment())
        return fail("the web engine is not prepared");
    return WinShellWindow::create(*this, spec);
}

Result<std::unique_ptr<BackendTray>> WinBackend::create_tray(const TrayIconBuilder::Spec& spec) {
    return create_tray_icon(*this, spec);
}

Result<void> WinBackend::check_menu(const Menu& menu) {
    for (const MenuItem& item : menu.items()) {
        const std::string& text = item.text();
        if (!text.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0) == 0) {
            return fail("the text of menu item `" + item.id() + "` is not valid UTF-8");
        }
    }
    return {};
}

// WebView2 is Chromium's engine, which always carries WebRTC.
EngineAbilities WinBackend::engine_abilities() const {
    return {.holds_calls = true};
}

std::optional<Image> WinBackend::default_window_icon() {
    auto* icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(application_icon_id), IMAGE_ICON,
                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    if (!icon)
        return std::nullopt;
    IconHandle owned(icon);
    return image_from_icon(owned.get());
}

Result<void> WinBackend::open_in_browser(std::string_view address) {
    // Only web addresses: the shell's default handler would also start programs and open files.
    auto parsed = url::parse(address);
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http")) {
        return fail("cannot open `" + std::string(address) +
                    "` in the browser: not an http(s) address");
    }
    const std::wstring target = to_utf16(parsed->href());
    ComApartment apartment;
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    request.lpVerb = L"open";
    request.lpFile = target.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&request)) {
        return fail("cannot open `" + std::string(parsed->href()) +
                    "` in the browser: " + system_error_text(GetLastError()));
    }
    return {};
}

}  // namespace shell::win
