#pragma once

// Page notifications on the desktop: each one a page shows goes to the session's notification
// service (org.freedesktop.Notifications) with the page's title and text and the application's
// icon. Clicking it raises the window of the page and tells the page. Without a notification
// service the page's notification is simply not shown; nothing else changes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "gobject.hpp"

namespace shell::gtk {

class DesktopNotifications {
  public:
    DesktopNotifications(std::string app_name, std::string icon_name);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Shows the notifications of this view's pages from now on.
    void watch(WebKitWebView* view);
    // The view is going away: its notifications are withdrawn from the desktop.
    void forget(WebKitWebView* view);

  private:
    struct Shown {
        GObjectPtr<WebKitNotification> notification;
        WebKitWebView* view = nullptr;
        std::uint32_t desktop_id = 0;  // 0 until the service has answered
        bool withdrawn = false;        // closed by the page before the service answered
    };

    static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer self);
    static void on_page_closed(WebKitNotification* notification, gpointer self);
    static void on_notified(GObject* source, GAsyncResult* result, gpointer call);
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* signal, GVariant* parameters,
                          gpointer self);

    GDBusConnection* bus();
    void show(WebKitWebView* view, WebKitNotification* notification);
    void withdraw(std::uint32_t desktop_id);
    void clicked(std::uint32_t desktop_id);
    void closed_on_desktop(std::uint32_t desktop_id);
    std::map<std::uint64_t, Shown>::iterator find_desktop(std::uint32_t desktop_id);

    std::string app_name_;
    std::string icon_name_;
    GObjectPtr<GDBusConnection> bus_;
    bool bus_tried_ = false;
    guint subscription_ = 0;
    GObjectPtr<GCancellable> cancellable_;
    std::uint64_t next_key_ = 1;
    std::map<std::uint64_t, Shown> shown_;
};

}  // namespace shell::gtk
