/*
 * A GTK window with one WebKit web view, serving the core as a BackendWindow. The constructor is
 * private, so callers get one only through create(), which builds the widgets from a WindowSpec.
 * Toolkit and engine signals reach static handlers that recover the window from their user-data
 * argument, so every such connection needs the window alive. The navigation and frame policies
 * come from the spec and are applied through judge() and frame_may_load().
 */
#pragma once

// One native window holding one web view, and the engine hooks that apply the window's
// policies: navigation rule, new windows, close requests.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "browser_keys.hpp"
#include "gobject.hpp"
#include "load_progress.hpp"
#include "page_load.hpp"
#include "permissions.hpp"
#include "shell/backend.hpp"
#include "warm_path.hpp"
#include "window_notice.hpp"

namespace shell::gtk {

class GtkBackend;

class GtkShellWindow final : public BackendWindow {
  public:
    // This is the only way to get a window, since the constructor is private; failure comes back
    // as the Result's Error.
    static Result<std::unique_ptr<BackendWindow>> create(GtkBackend& backend,
                                                         const WindowSpec& spec);
    ~GtkShellWindow() override;

    Result<void> navigate(const std::string& href) override;
    Result<void> unminimize() override;
    Result<void> show() override;
    Result<void> set_focus() override;
    Result<void> hide() override;
    Result<void> close() override;
    void emit_to_page(const std::string& event, const nlohmann::json& payload) override;
    void show_notice(WindowNotice notice) override;

  private:
    GtkShellWindow(GtkBackend& backend, const WindowSpec& spec);
    void build(const WindowSpec& spec);
    Result<void> require_alive() const;
    void present();
    void disconnect();

    // Engine and toolkit signals.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_map_changed(GtkWidget*, GdkEvent*, gpointer self);
    // For WebKit's decide-policy signal, TRUE means this handler has decided, so the engine does
    // not apply its default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    // WebKit's create signal expects a new web view for the requested window, or NULL to refuse
    // it.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    // Returning TRUE from load-failed stops the engine's own error page.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
    static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static void on_zoom_changed(GObject*, GParamSpec*, gpointer self);
    // Returning TRUE tells WebKit the message was handled.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    // A command call from a top document of the local origin (the web extension's message).
    void on_bridge_call(WebKitUserMessage* message);

    NavigationDecision judge(const char* address) const;
    bool frame_may_load(const char* address) const;

    // A reference, so the backend must outlive every window it creates.
    GtkBackend& backend_;
    std::string label_;
    // Both stay nullptr unless the spec sets them, which per WindowSpec allows every navigation
    // and every frame load.
    NavigationPolicy policy_ = nullptr;
    NavigationPolicy frame_policy_ = nullptr;
    bool zoom_hotkeys_ = false;
    GObjectPtr<GtkWindow> window_;
    GObjectPtr<WebKitWebView> view_;
    // Members are destroyed in reverse order of declaration, so these helpers go before view_ and
    // window_.
    std::unique_ptr<LoadProgress> load_progress_;
    std::unique_ptr<BrowserKeys> browser_keys_;  // only where the window's keys are on
    std::unique_ptr<WindowNoticeView> notice_;
    bool destroyed_ = false;
    PageLoad page_load_;
    bool new_window_approved_ = false;
    WindowPermissions permissions_;
    WarmPath warm_path_;
};

}  // namespace shell::gtk
