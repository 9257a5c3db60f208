/*
 * Builds and runs one shell window: a GTK toplevel holding a single web view whose settings,
 * injected scripts and autoplay policy come from the window's config. build() connects GTK and
 * engine signals to static handlers that receive this object as user data. Those handlers forward
 * to page-load tracking, start-page warming, the navigation and frame rules, and the host, which
 * is addressed by the window's label. destroyed_ records that the toplevel is gone: public
 * operations check it first and return an error, and both the destructor and the destroy handler
 * test it, so the backend hears of the view's end once.
 */
#include "window.hpp"

#include <cmath>
#include <string_view>

#include "activation.hpp"
#include "application.hpp"
#include "compositing.hpp"
#include "context_menu.hpp"
#include "extension_protocol.hpp"
#include "url/url.hpp"
#include "webrtc.hpp"

namespace shell::gtk {
namespace {

// Searched for as a substring anywhere in additional_browser_args, so it counts wherever it sits
// among other arguments.
constexpr std::string_view autoplay_argument = "--autoplay-policy=no-user-gesture-required";

// Rounds to the nearest integer, with halves going away from zero: 799.5 gives 800 and 799.4 gives
// 799.
int to_pixels(double logical) {
    return static_cast<int>(std::lround(logical));
}

// Read by both the user-gesture setting in make_settings and the autoplay website policy in build,
// so the two always agree.
bool allows_autoplay_without_gesture(const WindowConfig& config) {
    if (config.autoplay_without_gesture)
        return true;
    // The browser-argument form of the same setting, as other engines take it.
    return config.additional_browser_args &&
           config.additional_browser_args->find(autoplay_argument) != std::string::npos;
}

// Features that contact a host before the navigation to it has been judged: a click on a link
// preconnects to its host from the web process, ahead of the request the guard would refuse; and
// the page's own hints (<link rel=dns-prefetch/preconnect>) resolve or connect to any host it
// names.
constexpr std::string_view speculative_connection_features[] = {"LinkPreconnect",
                                                                "LinkDNSPrefetch"};

// Features are switched through their WebKitFeature objects, so each listed name is matched
// against the engine's full list. A name this build does not list is never matched and has no
// effect, and entries with no identifier are skipped.
void disable_speculative_connections(WebKitSettings* settings) {
    using FeatureList = GPtr<WebKitFeatureList, webkit_feature_list_unref>;
    FeatureList features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        const char* identifier = webkit_feature_get_identifier(feature);
        for (std::string_view wanted : speculative_connection_features) {
            if (identifier && wanted == identifier)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
}

// Returns a new settings object owned by the caller. Developer extras follow config.devtools when
// it is given; otherwise they are on in builds without NDEBUG and off in builds with it. Scripts
// may run but may not open windows unprompted. Speculative connections are switched off before
// WebRTC and compositing are applied.
GObjectPtr<WebKitSettings> make_settings(const WindowConfig& config) {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
#ifdef NDEBUG
    const bool developer_extras_default = false;
#else
    const bool developer_extras_default = true;
#endif
    webkit_settings_set_enable_developer_extras(settings.get(),
                                                config.devtools.value_or(developer_extras_default));
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // A gesture is required unless autoplay without one is allowed by either form of the setting.
    webkit_settings_set_media_playback_requires_user_gesture(
        settings.get(), !allows_autoplay_without_gesture(config));
    if (config.user_agent)
        webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());
    disable_speculative_connections(settings.get());
    enable_webrtc(settings.get());
    apply_compositing(settings.get());
    return settings;
}

// Each script is injected into the top frame only, at document start, so it is in place before the
// page's own scripts run on every top-level load. Empty sources are skipped. The page API script
// is added before the optional initialization script.
GObjectPtr<WebKitUserContentManager> make_content_manager(const WindowSpec& spec) {
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    const auto add = [&](const std::string& source) {
        if (source.empty())
            return;
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        // Only the local reference is dropped here; once the script has been added, the manager
        // keeps its own reference.
        webkit_user_script_unref(script);
    };
    add(spec.page_api_script);
    if (spec.initialization_script)
        add(*spec.initialization_script);
    return manager;
}

}  // namespace

// page_load_ receives a callback into judge(), so load tracking applies the same navigation rule
// as the response backstop. window_ and view_ stay empty until build() runs, and create() calls it
// immediately after construction.
GtkShellWindow::GtkShellWindow(GtkBackend& backend, const WindowSpec& spec)
    : backend_(backend),
      label_(spec.config.label),
      policy_(spec.navigation_policy),
      frame_policy_(spec.frame_load_policy),
      zoom_hotkeys_(spec.config.zoom_hotkeys_enabled),
      page_load_(backend, spec.config.label,
                 [this](const char* address) { return judge(address); }),
      permissions_(backend.permissions(), spec),
      warm_path_(spec.start_address, spec.warm_up_address) {}

// As shown, this always succeeds: build() reports no failure, and the finished window is returned
// as a BackendWindow.
Result<std::unique_ptr<BackendWindow>> GtkShellWindow::create(GtkBackend& backend,
                                                              const WindowSpec& spec) {
    std::unique_ptr<GtkShellWindow> window(new GtkShellWindow(backend, spec));
    window->build(spec);
    return window;
}

void GtkShellWindow::build(const WindowSpec& spec) {
    const WindowConfig& config = spec.config;
    auto settings = make_settings(config);
    auto content = make_content_manager(spec);
    // Autoplay is fully allowed when autoplay without a gesture is allowed. Otherwise media may
    // start on its own only while muted.
    auto policies =
        GObjectPtr<WebKitWebsitePolicies>::adopt(webkit_website_policies_new_with_policies(
            "autoplay",
            allows_autoplay_without_gesture(config) ? WEBKIT_AUTOPLAY_ALLOW
                                                    : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
            nullptr));
    // Several of these properties must be set when the view is constructed, so all of them go
    // through g_object_new. The backend is then told about the view and whether a navigation rule
    // guards it.
    view_ = GObjectPtr<WebKitWebView>::adopt_floating(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(), "settings", settings.get(),
        "user-content-manager", content.get(), "website-policies", policies.get(), nullptr)));
    backend_.view_created(view_.get(), label_, policy_ != nullptr);

    window_ =
        GObjectPtr<GtkWindow>::adopt_floating(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, to_pixels(config.width), to_pixels(config.height));
    GdkGeometry geometry{};
    int hints = 0;
    // Hints are sent only when at least one limit is given. A missing side of a given pair falls
    // back to 0 for the minimum and to G_MAXSHORT (32767) for the maximum. For example, min_width
    // 400 with no min_height gives a minimum of 400 by 0, so only the width is bounded.
    if (config.min_width || config.min_height) {
        geometry.min_width = to_pixels(config.min_width.value_or(0));
        geometry.min_height = to_pixels(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = to_pixels(config.max_width.value_or(G_MAXSHORT));
        geometry.max_height = to_pixels(config.max_height.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_focus_on_map(window, config.focus);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    // Each of these flags acts only when it is set; a false value leaves the window in its default
    // state.
    if (config.visible_on_all_workspaces)
        gtk_window_stick(window);
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    // The progress bar lies over the page, the window's own notice over both; the permission
    // prompt sits above all.
    load_progress_ = std::make_unique<LoadProgress>(view_.get());
    // Browser keys are placed in the progress overlay. Their callback reports a stop to page_load_
    // through stopping().
    if (config.browser_accelerator_keys) {
        browser_keys_ = std::make_unique<BrowserKeys>(window, view_.get(),
                                                      GTK_OVERLAY(load_progress_->widget()),
                                                      [this] { page_load_.stopping(); });
    }
    // Each layer takes the previous layer's widget. The notice wraps the progress overlay, and
    // permissions_.attach wraps the notice and returns the outermost widget, which the toplevel
    // holds.
    notice_ = std::make_unique<WindowNoticeView>(view_.get(), load_progress_->widget());
    gtk_container_add(GTK_CONTAINER(window),
                      permissions_.attach(view_.get(), window, notice_->widget()));

    // Every handler receives this as user data, which is why disconnect() removes them by that
    // data before the object goes away.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    // Map and unmap share one handler, which tells them apart by event type.
    g_signal_connect(window, "map-event", G_CALLBACK(on_map_changed), this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_map_changed), this);
    WebKitWebView* view = view_.get();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    trim_context_menu(view);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    // page_load_ hears of an address before the view starts loading it; navigate() keeps the same
    // order.
    page_load_.requested(spec.start_address);
    webkit_web_view_load_uri(view, spec.start_address.c_str());
    // The view is shown and focused in every case. The toplevel appears now only if config.visible
    // is set; otherwise show() or set_focus() presents it later.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    if (config.visible)
        present();
}

// When the toplevel still exists, the handlers are removed before gtk_widget_destroy. on_destroy
// therefore does not run: the backend is told here, and the host's window_destroyed is not called
// from this path.
GtkShellWindow::~GtkShellWindow() {
    disconnect();
    if (!destroyed_ && window_) {
        destroyed_ = true;
        backend_.view_destroyed(view_.get());
        gtk_widget_destroy(GTK_WIDGET(window_.get()));
    }
}

// Can run twice, from on_destroy and then from the destructor; the second call finds no handlers
// left to remove.
void GtkShellWindow::disconnect() {
    if (window_)
        g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (view_)
        g_signal_handlers_disconnect_by_data(view_.get(), this);
}

// Every public operation below starts here, so a call made after the toplevel's destruction
// returns this error naming the label.
Result<void> GtkShellWindow::require_alive() const {
    if (destroyed_)
        return fail("window `" + label_ + "` no longer exists");
    return {};
}

// Without a rule every address is allowed. With a rule, a null or unparsable address is denied
// before the rule sees it, and the rule also receives the engine's abilities.
NavigationDecision GtkShellWindow::judge(const char* address) const {
    if (!policy_)
        return NavigationDecision::allow;
    if (!address)
        return NavigationDecision::deny;
    auto parsed = url::parse(address);
    if (!parsed)
        return NavigationDecision::deny;
    return policy_(*parsed, backend_.engine_abilities());
}

// Lenient where judge() is strict: with no frame rule, or no address, the frame loads. An
// unparsable address is refused, and only allow lets a frame load, so deny_and_open_in_browser
// refuses it without opening anything.
bool GtkShellWindow::frame_may_load(const char* address) const {
    if (!frame_policy_ || !address)
        return true;
    auto parsed = url::parse(address);
    return parsed &&
           frame_policy_(*parsed, backend_.engine_abilities()) == NavigationDecision::allow;
}

// After destruction the notice is dropped rather than shown.
void GtkShellWindow::show_notice(WindowNotice notice) {
    if (!destroyed_)
        notice_->show(std::move(notice));
}

// Only starts the load; no rule is applied here, because navigation is judged later by the
// extension and the response backstop.
Result<void> GtkShellWindow::navigate(const std::string& href) {
    if (auto alive = require_alive(); !alive)
        return alive;
    page_load_.requested(href);
    webkit_web_view_load_uri(view_.get(), href.c_str());
    return {};
}

// Does not check destroyed_ itself; build() calls it before destruction can happen, and the public
// callers check first.
void GtkShellWindow::present() {
    present_window(window_.get(), backend_.take_activation_token());
}

Result<void> GtkShellWindow::unminimize() {
    if (auto alive = require_alive(); !alive)
        return alive;
    gtk_window_deiconify(window_.get());
    return {};
}

Result<void> GtkShellWindow::show() {
    if (auto alive = require_alive(); !alive)
        return alive;
    present();
    return {};
}

// The window is presented first and the view then takes keyboard focus.
Result<void> GtkShellWindow::set_focus() {
    if (auto alive = require_alive(); !alive)
        return alive;
    present();
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
    return {};
}

Result<void> GtkShellWindow::hide() {
    if (auto alive = require_alive(); !alive)
        return alive;
    gtk_widget_hide(GTK_WIDGET(window_.get()));
    return {};
}

// on_destroy runs during this call and sets destroyed_, so any later call fails in require_alive.
Result<void> GtkShellWindow::close() {
    if (auto alive = require_alive(); !alive)
        return alive;
    // The destroy handler reports the window gone; this object may not outlive that report.
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
    return {};
}

// Evaluated in the page's own script world (no world name), unlike the warm-up request. No result
// or error is collected.
void GtkShellWindow::emit_to_page(const std::string& event, const nlohmann::json& payload) {
    if (destroyed_)
        return;
    const std::string script = page_event_script(event, payload);
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// TRUE stops the default handler and keeps the window open, so a true answer from close_requested
// vetoes the close.
gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    return self->backend_.host().close_requested(self->label_) ? TRUE : FALSE;
}

// Runs at most once. It marks the window destroyed, removes its handlers, and reports the view's
// end before the host hears of it.
void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->destroyed_)
        return;
    self->destroyed_ = true;
    self->disconnect();
    self->backend_.view_destroyed(self->view_.get());
    // Label and host are copied to locals so that the final call reads nothing through self.
    const std::string label = self->label_;
    AppHost& host = self->backend_.host();
    // Last: the host may drop this window object while handling the report.
    host.window_destroyed(label);
}

// FALSE lets GTK's own focus handling run as well; the focus-out handler below does the same.
gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->backend_.host().window_focus_changed(self->label_, true);
    return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->backend_.host().window_focus_changed(self->label_, false);
    return FALSE;
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    switch (type) {
        // The host decides on the new window. The verdict is stored so that the "create" signal
        // following an approved request does not ask the host a second time. Returning TRUE marks
        // the decision as made here.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* target =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            NewWindowFeatures features;
            features.opener_label = self->label_;
            const bool allowed = self->backend_.host().new_window_requested(
                self->label_, target ? target : "", features);
            self->new_window_approved_ = allowed;
            if (allowed) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // A backstop behind the web process extension: by now the request has been sent,
            // but a refused top-level document, or a frame document the frame rule refuses,
            // still never shows.
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const char* uri = webkit_uri_request_get_uri(
                webkit_response_policy_decision_get_request(response_decision));
            // Every response other than the top-level document, subresources included, is judged
            // by the frame rule alone. FALSE leaves the engine's default handling in place.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
                if (self->frame_may_load(uri))
                    return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // With no navigation rule there is nothing to enforce at this stage.
            if (!self->policy_)
                return FALSE;
            const NavigationDecision verdict = self->judge(uri);
            if (verdict == NavigationDecision::allow)
                return FALSE;
            webkit_policy_decision_ignore(decision);
            // A refused top-level response is ignored in either case. Only
            // deny_and_open_in_browser also hands the address to the host; a plain deny simply
            // drops it.
            if (verdict == NavigationDecision::deny_and_open_in_browser) {
                self->backend_.host().open_refused_navigation(self->label_, uri);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        default:
            // Nothing here tells the top frame from a subframe; the extension decides.
            return FALSE;
    }
}

// After an approved new-window decision, the stored flag is consumed and cleared, so the host is
// asked once per request. Without that flag, the host is asked here. Either way no view is
// returned.
GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                     gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (std::exchange(self->new_window_approved_, false))
        return nullptr;
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NewWindowFeatures features;
    features.opener_label = self->label_;
    self->backend_.host().new_window_requested(self->label_, target ? target : "", features);
    // The shell opens no second web view: returning no view refuses the window.
    return nullptr;
}

// page_load_ sees each event before warm_path_.
void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->page_load_.load_changed(view, event);
    self->warm_path_.load_changed(view, event);
}

// A map event counts as visible and an unmap event as hidden. FALSE lets other handlers see the
// event.
gboolean GtkShellWindow::on_map_changed(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->warm_path_.visibility_changed(self->view_.get(), event->type == GDK_MAP);
    return FALSE;
}

// TRUE from page_load_ marks the failure as handled, which keeps the engine's own error page from
// showing.
gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer data) {
    return static_cast<GtkShellWindow*>(data)->page_load_.load_failed(failing_uri, error) ? TRUE
                                                                                          : FALSE;
}

void GtkShellWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->page_load_.uri_changed(self->view_.get());
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
    static_cast<GtkShellWindow*>(data)->page_load_.web_process_terminated(reason);
}

// With zoom shortcuts on, any zoom level is kept. Resetting to 1.0 raises notify::zoom-level
// again, and the inequality test makes that second call do nothing.
void GtkShellWindow::on_zoom_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->zoom_hotkeys_)
        return;
    // Page zoom is the user's only through shortcuts (keys, Ctrl+wheel); with them off the page
    // stays at its natural size whatever input the engine maps to zoom.
    if (webkit_web_view_get_zoom_level(self->view_.get()) != 1.0) {
        webkit_web_view_set_zoom_level(self->view_.get(), 1.0);
    }
}

// Only two message names are claimed; any other returns FALSE so other handlers may take it. An
// open-in-browser message whose parameters are not a single string is consumed without effect.
gboolean GtkShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                         gpointer data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, protocol::bridge_call_message) == 0) {
        self->on_bridge_call(message);
        return TRUE;
    }
    if (g_strcmp0(name, protocol::open_in_browser_message) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        return TRUE;
    const char* address = g_variant_get_string(parameters, nullptr);
    // The web process only reports; the rule is applied again here before anything opens.
    if (self->judge(address) == NavigationDecision::deny_and_open_in_browser) {
        self->backend_.host().open_refused_navigation(self->label_, address);
    }
    return TRUE;
}

namespace {

void reply_to_call(WebKitUserMessage* call, const std::string& answer) {
    webkit_user_message_send_reply(call,
                                   webkit_user_message_new(protocol::bridge_call_message,
                                                           g_variant_new_string(answer.c_str())));
}

}  // namespace

// Expects a (document, text) pair. Malformed, oversized or unparsable calls get an immediate
// failure answer with id 0; a parsed call is answered only when the host's callback runs.
void GtkShellWindow::on_bridge_call(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)")))
        return reply_to_call(message, bridge_message_answer(0, false, "not a bridge call"));
    const char* document = nullptr;
    const char* text = nullptr;
    gsize text_size = 0;
    // "&s" borrows the document string from the parameters. The text is read through its own child
    // value so that its length is known and the size cap can be checked before parsing; text_value
    // keeps that string alive.
    g_variant_get_child(parameters, 0, "&s", &document);
    GVariantPtr text_value(g_variant_get_child_value(parameters, 1));
    text = g_variant_get_string(text_value.get(), &text_size);
    // The extension never sends more; anything larger is not read at all.
    auto call = text_size <= protocol::bridge_message_cap
                    ? parse_bridge_message(std::string_view(text, text_size))
                    : std::nullopt;
    if (!call)
        return reply_to_call(message, bridge_message_answer(0, false, "not a bridge call"));

    RawInvoke request;
    request.window_label = label_;
    // The calling document's address as the web process's engine has it, and the one this view
    // shows as the UI process knows it: a call counts as coming from an origin only when both
    // agree (while a navigation is under way they may not, and the call then carries none).
    const auto caller = sender_origin(document);
    // The origin is set only when sender_origin gives the same value for the caller and for the
    // address shown. If the view has moved elsewhere mid-navigation, or either side gives nothing,
    // request.origin stays unset.
    const char* shown = webkit_web_view_get_uri(view_.get());
    if (caller && shown && sender_origin(shown) == caller)
        request.origin = caller;
    request.command = std::move(call->command);
    request.body = std::move(call->body);
    // The reply goes back to the calling document alone, through the engine; the extension drops
    // it if that document has gone meanwhile.
    auto pending = GObjectPtr<WebKitUserMessage>::retain(message);
    const std::uint64_t call_id = call->call_id;
    backend_.host().invoke(std::move(request), [pending, call_id](bool ok, std::string json) {
        reply_to_call(pending.get(), bridge_message_answer(call_id, ok, json));
    });
}

}  // namespace shell::gtk
