#include "application.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "compositing.hpp"
#include "downloads.hpp"
#include "extension_protocol.hpp"
#include "main_thread.hpp"
#include "schemes.hpp"
#include "shell/shell.hpp"
#include "tray.hpp"
#include "webrtc.hpp"
#include "window.hpp"

namespace shell::gtk {

std::shared_ptr<Backend> make_backend() {
    return std::make_shared<GtkBackend>();
}

namespace {

// What the toolkit tried to open, for the start-up error: Wayland first (WAYLAND_DISPLAY, or
// wayland-0 when it is unset), then X11 (DISPLAY), unless GDK_BACKEND narrows that down.
std::string displays_tried() {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* x11 = g_getenv("DISPLAY");
    std::string text = (wayland && *wayland)
                           ? "Wayland display " + std::string(wayland) + " (WAYLAND_DISPLAY)"
                           : std::string("Wayland display wayland-0 (WAYLAND_DISPLAY unset)");
    text += (x11 && *x11) ? ", X display " + std::string(x11) + " (DISPLAY)"
                          : std::string(", no X display (DISPLAY unset)");
    if (const char* backends = g_getenv("GDK_BACKEND"); backends && *backends)
        text += ", GDK_BACKEND=" + std::string(backends);
    return text;
}

// The first start's activation token, from the launcher; taken by the backend when it is made.
std::string& start_token() {
    static std::string token;
    return token;
}

std::string build_path(const std::string& base, const std::string& name) {
    GCharsPtr path(g_build_filename(base.c_str(), name.c_str(), nullptr));
    return path.get();
}

// The extension module sits in web-extensions beside the executable in the build tree and under
// <prefix>/lib/<package> when installed; the executable's own location decides, never the
// environment. The folder is the extension's alone: the engine loads every module in it.
std::optional<std::string> find_extension_directory(const std::string& package_name) {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    const auto directory = executable.parent_path();
    const std::filesystem::path candidates[] = {
        directory / "web-extensions",
        directory.parent_path() / "lib" / (package_name.empty() ? "shell" : package_name) /
            "web-extensions",
    };
    for (const auto& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate / protocol::module_file_name, error)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

std::optional<Image> image_from_pixbuf(GdkPixbuf* source) {
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
        return std::nullopt;
    }
    Image image;
    image.width = gdk_pixbuf_get_width(pixbuf.get());
    image.height = gdk_pixbuf_get_height(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
    image.rgba.reserve(row_bytes * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        image.rgba.insert(image.rgba.end(), row, row + row_bytes);
    }
    return image;
}

}  // namespace

void run_on_main(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void receive_start_token(const char* token) {
    start_token() = token ? token : "";
}

GtkBackend::GtkBackend() : main_thread_(std::this_thread::get_id()) {
    // Spent on the first presentation of a window, as a hand-over's token is.
    if (std::string token = std::exchange(start_token(), {}); !token.empty())
        activation_token_ = std::move(token);
}

GtkBackend::~GtkBackend() {
    if (GMainLoop* loop = loop_.exchange(nullptr))
        g_main_loop_unref(loop);
}

Result<void> GtkBackend::start_single_instance(AppHost& host) {
    host_ = &host;
    auto started = SingleInstance::start(
        host.context().identifier, process_arguments(), activation_token_.value_or(""),
        [this](Handover handover) { receive_handover(std::move(handover)); });
    if (!started)
        return std::unexpected(started.error());
    single_instance_ = std::move(*started);
    return {};
}

std::vector<std::string> GtkBackend::process_arguments() {
    // The kernel's copy of the argument vector: bytes exactly as the process was given them.
    gchar* contents = nullptr;
    gsize length = 0;
    std::vector<std::string> args;
    if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr))
        return args;
    GCharsPtr owned(contents);
    std::string_view all(contents, length);
    while (!all.empty()) {
        const auto end = all.find('\0');
        args.emplace_back(all.substr(0, end));
        if (end == std::string_view::npos)
            break;
        all.remove_prefix(end + 1);
    }
    return args;
}

void GtkBackend::receive_handover(Handover handover) {
    if (!loop_started_) {
        early_handovers_.push_back(std::move(handover));
        return;
    }
    deliver_handover(handover);
}

void GtkBackend::deliver_handover(const Handover& handover) {
    if (!handover.activation_token.empty())
        activation_token_ = handover.activation_token;
    host_->second_instance(handover.args, handover.working_directory);
}

void GtkBackend::offer_activation_token(std::string token) {
    activation_token_ = std::move(token);
}

std::optional<std::string> GtkBackend::take_activation_token() {
    return std::exchange(activation_token_, std::nullopt);
}

Result<void> GtkBackend::prepare(AppHost& host) {
    host_ = &host;
    // Everything this program and the engine's processes (which inherit it) create is the user's
    // alone: the profile holds the service's session cookies. The program saves no files for
    // the user to share.
    ::umask(S_IRWXG | S_IRWXO);
    const Context& context = host.context();
    // Named first: a start-up failure's message window carries the name.
    if (!context.product_name.empty())
        g_set_application_name(context.product_name.c_str());
    // The engine's sandbox binds paths under these folders; where they are files or full, its
    // processes never start (the window would stay empty, or the engine would abort).
    for (const char* folder : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
        if (auto usable = check_engine_folder(folder); !usable)
            return fail("the web engine cannot use " + usable.error().message());
    }
    start_compositing_probe();
    if (!display_ready_) {
        if (!gtk_init_check(nullptr, nullptr))
            return fail("cannot open display: " + displays_tried());
        display_ready_ = true;
    }
    if (!context.icon_name.empty())
        gtk_window_set_default_icon_name(context.icon_name.c_str());
    return create_web_context(context);
}

Result<void> GtkBackend::create_web_context(const Context& context) {
    const std::string data_directory = build_path(g_get_user_data_dir(), context.identifier);
    const std::string cache_directory = build_path(g_get_user_cache_dir(), context.identifier);
    auto usable = prepare_profile_folder(data_directory);
    if (usable)
        usable = prepare_profile_folder(cache_directory);
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    if (usable) {
        data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", data_directory.c_str(), "base-cache-directory",
            cache_directory.c_str(), nullptr));
    } else {
        // Better a window that works for this run than none: the engine keeps the profile in
        // memory, and nothing of the user's folders is touched.
        std::fprintf(stderr, "%s: profile unavailable, nothing is kept after this run: %s\n",
                     context.product_name.c_str(), usable.error().message().c_str());
        data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
            webkit_website_data_manager_new_ephemeral());
    }
    web_context_ = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    WebKitWebContext* context_ptr = web_context_.get();

    if (usable) {
        // Cookies outlive the run only with a storage file of their own.
        const std::string cookie_file = build_path(data_directory, "cookies.sqlite");
        webkit_cookie_manager_set_persistent_storage(
            webkit_web_context_get_cookie_manager(context_ptr), cookie_file.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    webkit_web_context_set_sandbox_enabled(context_ptr, TRUE);
    refuse_downloads(context_ptr);
    permissions_.start(context_ptr, usable ? build_path(data_directory, "permissions.json") : "",
                       context);

    extension_directory_ = find_extension_directory(context.package_name);
    if (extension_directory_) {
        webkit_web_context_set_web_extensions_directory(context_ptr, extension_directory_->c_str());
        // Each new web process learns which pages carry no navigation rule, and what the engine
        // can do (the rule may depend on it).
        g_signal_connect(
            context_ptr, "initialize-web-extensions",
            G_CALLBACK(+[](WebKitWebContext* web_context, gpointer data) {
                auto* self = static_cast<GtkBackend*>(data);
                GVariantBuilder ids;
                g_variant_builder_init(&ids, G_VARIANT_TYPE("at"));
                for (const auto& [view, entry] : self->views_) {
                    if (!entry.guarded) {
                        g_variant_builder_add(&ids, "t", webkit_web_view_get_page_id(view));
                    }
                }
                const gboolean holds_calls = self->engine_abilities().holds_calls;
                webkit_web_context_set_web_extensions_initialization_user_data(
                    web_context, g_variant_new(protocol::init_data_type, &ids, holds_calls));
            }),
            this);
    }
    register_schemes(context_ptr, *this);
    return {};
}

int GtkBackend::run(AppHost& host) {
    host_ = &host;
    if (exit_requested_)
        return exit_code_;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    run_on_main([this] {
        loop_started_ = true;
        if (auto setup = host_->loop_started(); !setup)
            fatal("Failed to setup app: " + setup.error().message());
        network_ = std::make_unique<NetworkWatch>(*host_);
        auto pending = std::exchange(early_handovers_, {});
        for (const auto& handover : pending)
            deliver_handover(handover);
    });
    if (!exit_requested_)
        g_main_loop_run(loop);
    return exit_code_;
}

void GtkBackend::exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    if (GMainLoop* loop = loop_)
        g_main_loop_quit(loop);
    // Also queued, in case the loop was about to start when the request came.
    run_on_main([this] {
        if (GMainLoop* loop = loop_)
            g_main_loop_quit(loop);
    });
}

bool GtkBackend::on_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

void GtkBackend::post_to_main(std::function<void()> task) {
    run_on_main(std::move(task));
}

void GtkBackend::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Backend::Endpoints GtkBackend::endpoints() const {
    // Page commands ride the web extension's user messages; there is no bridge address a page
    // could send a request (and a body) to.
    return Endpoints{std::string(local_origin), "", BridgeTransport::host_function};
}

std::string GtkBackend::label_of(WebKitWebView* view) const {
    const auto found = views_.find(view);
    return found == views_.end() ? std::string() : found->second.label;
}

void GtkBackend::view_created(WebKitWebView* view, std::string label, bool guarded) {
    views_[view] = ViewEntry{std::move(label), guarded};
}

void GtkBackend::view_destroyed(WebKitWebView* view) {
    if (views_.erase(view) == 0)
        return;
    if (views_.empty())
        quit_when_no_window_is_left();
}

void GtkBackend::quit_when_no_window_is_left() {
    // Checked once the current event is handled: a handler may still open another window.
    run_on_main([this] {
        if (views_.empty())
            exit(0);
    });
}

Result<std::unique_ptr<BackendWindow>> GtkBackend::create_window(const WindowSpec& spec) {
    if (!on_main_thread())
        return fail("windows are created on the main thread");
    if (!web_context_)
        return fail("the web engine is not prepared");
    if ((spec.navigation_policy || !spec.page_api_script.empty()) && !extension_directory_) {
        // Without the extension nothing would stop a refused request before it is sent, and
        // pages would have no command bridge.
        return fail("the web extension is not installed (" +
                    std::string(protocol::module_file_name) + " not found)");
    }
    return GtkShellWindow::create(*this, spec);
}

Result<std::unique_ptr<BackendTray>> GtkBackend::create_tray(const TrayIconBuilder::Spec& spec) {
    if (!display_ready_)
        return fail("no display");
    return create_tray_icon(*this, spec);
}

EngineAbilities GtkBackend::engine_abilities() const {
    return {.holds_calls = engine_has_webrtc()};
}

Result<void> GtkBackend::check_menu(const Menu& menu) {
    for (const MenuItem& item : menu.items()) {
        if (!g_utf8_validate(item.text().data(), static_cast<gssize>(item.text().size()),
                             nullptr)) {
            return fail("the text of menu item `" + item.id() + "` is not valid UTF-8");
        }
    }
    return {};
}

std::optional<Image> GtkBackend::default_window_icon() {
    if (!display_ready_ || !host_ || host_->context().icon_name.empty())
        return std::nullopt;
    GErrorHolder error;
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), host_->context().icon_name.c_str(),
                                 256, GTK_ICON_LOOKUP_FORCE_SIZE, error.out()));
    if (!pixbuf)
        return std::nullopt;
    return image_from_pixbuf(pixbuf.get());
}

Result<void> GtkBackend::open_in_browser(std::string_view address) {
    const std::string uri(address);
    GCharsPtr scheme(g_uri_parse_scheme(uri.c_str()));
    if (!scheme || !g_utf8_validate(uri.data(), static_cast<gssize>(uri.size()), nullptr)) {
        return fail("cannot open `" + uri + "` in the browser: not a valid address");
    }
    GObjectPtr<GAppLaunchContext> launch;
    if (display_ready_ && on_main_thread()) {
        launch = GObjectPtr<GAppLaunchContext>::adopt(
            G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default())));
    } else {
        launch = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    }
    GErrorHolder error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), error.out())) {
        return fail(error.to_error("cannot open `" + uri + "` in the browser").message());
    }
    return {};
}

}  // namespace shell::gtk
