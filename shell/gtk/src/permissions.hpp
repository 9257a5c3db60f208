#pragma once

// Pages' permission requests (camera, microphone, screen capture, notifications) in a window of
// the GTK backend. The core's rule decides who may ask; a request that may ask is answered from
// the profile's remembered answers, or else put to the user in a bar over the web view, in the
// window itself. Every request is answered exactly once: one still open when its page goes away,
// the window hides or closes, or the engine's process ends, is refused.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gobject.hpp"
#include "notifications.hpp"
#include "shell/backend.hpp"
#include "shell/permission_store.hpp"

namespace shell::gtk {

// What every window of one web context shares: the remembered answers and the rule of each
// window, which also decides the engine's notification permissions when a web process starts.
class ProfilePermissions {
  public:
    // Reads the remembered answers from `file` (empty: the profile is not kept, and neither are
    // the answers) and gives the context's web processes the notification answers.
    void start(WebKitWebContext* context, const std::filesystem::path& file,
               const Context& application);
    void add_window_rule(const WindowSpec& spec);

    PermissionStore& store() { return store_; }
    DesktopNotifications* notifications() { return notifications_.get(); }

  private:
    static void on_initialize_notifications(WebKitWebContext* context, gpointer self);
    bool may_ask(const std::string& origin) const;

    PermissionStore store_;
    std::vector<WindowSpec> rules_;
    std::unique_ptr<DesktopNotifications> notifications_;
};

class WindowPermissions {
  public:
    WindowPermissions(ProfilePermissions& profile, const WindowSpec& spec);
    ~WindowPermissions();
    WindowPermissions(const WindowPermissions&) = delete;
    WindowPermissions& operator=(const WindowPermissions&) = delete;

    // Takes the view's requests (and shows its pages' notifications) from now on; returns the
    // widget that holds the prompt above `content` (the view, or what holds it), for the window
    // to hold instead.
    GtkWidget* attach(WebKitWebView* view, GtkWindow* window, GtkWidget* content);

  private:
    struct Pending {
        GObjectPtr<WebKitPermissionRequest> request;
        std::vector<PermissionKind> kinds;
        std::string origin;
        std::string host;
    };

    static gboolean on_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
    static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer self);
    static void on_window_gone(GtkWidget*, gpointer self);
    static void on_response(GtkInfoBar*, gint response, gpointer self);

    void request(WebKitPermissionRequest* request);
    WebKitPermissionState query(WebKitPermissionStateQuery* query) const;
    void answer_first(bool allowed);
    void show_next();
    void refuse_all();
    void detach();

    ProfilePermissions& profile_;
    WindowSpec rule_;  // only its permission host is used
    GObjectPtr<WebKitWebView> view_;
    GObjectPtr<GtkWidget> window_;
    GObjectPtr<GtkWidget> bar_;
    GObjectPtr<GtkWidget> label_;
    std::deque<Pending> pending_;  // the first one is on the bar
    std::string committed_;        // the address of the page the view shows
};

}  // namespace shell::gtk
