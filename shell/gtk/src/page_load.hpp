#pragma once

// Follows the top-level document of one web view and reports it to the core: loads that start,
// commit or fail, and the end of the web process. The engine moves the view's address to the
// target of a navigation as soon as it is requested, so that address is never taken as what the
// window shows; only a commit (or a change of address within the shown document) is.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "gobject.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

class PageLoad {
  public:
    using Judge = std::function<NavigationDecision(const char* address)>;

    PageLoad(GtkBackend& backend, std::string label, Judge judge);
    ~PageLoad();
    PageLoad(const PageLoad&) = delete;
    PageLoad& operator=(const PageLoad&) = delete;

    // The shell is about to load `href` itself.
    void requested(const std::string& href);
    void load_changed(WebKitWebView* view, WebKitLoadEvent event);
    // Returns true when the failure is dealt with (the engine shows no error page of its own).
    bool load_failed(const char* failing_uri, GError* error);
    void uri_changed(WebKitWebView* view);
    void web_process_terminated(WebKitWebProcessTerminationReason reason);
    // The user stops the load under way (the engine's failure report follows).
    void stopping();

  private:
    void committed(const char* uri);
    void check_error_status(WebKitWebView* view);
    static void on_main_resource_data(GObject* resource, GAsyncResult* result, gpointer self);

    GtkBackend& backend_;
    std::string label_;
    Judge judge_;
    bool provisional_ = false;              // a load has started and not yet committed
    std::optional<std::string> requested_;  // what the shell asked the view to load
    std::string reported_target_;
    bool committed_this_load_ = false;
    bool redirected_off_network_ = false;  // to a scheme that is not http(s)
    std::optional<std::string> committed_uri_;
    GObjectPtr<GCancellable> pending_check_;
};

}  // namespace shell::gtk
