#pragma once

// Page notifications on the desktop: each one a page shows goes to the session's notification
// service (org.freedesktop.Notifications) with the page's title and text and the application's
// icon. Clicking it raises the window of the page and tells the page. Without a notification
// service the page's notification is simply not shown; nothing else changes. A page gets a small
// burst and then one a second (the rest is dropped); one with the tag of an earlier one replaces
// it on the desktop; title and body are plain text, cut to a sane length.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gobject.hpp"
#include "shell/notification_rules.hpp"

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
        std::string tag;
    };

    static gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer self);
    static void on_page_closed(WebKitNotification* notification, gpointer self);
    static gboolean on_closing_due(gpointer self);
    static void on_notified(GObject* source, GAsyncResult* result, gpointer call);
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* interface, const gchar* signal, GVariant* parameters,
                          gpointer self);

    GDBusConnection* bus();
    void show(WebKitWebView* view, WebKitNotification* notification);
    void withdraw(std::uint32_t desktop_id);
    // Takes the view's earlier notification with `tag` out of this object's hands; its desktop
    // id (0: none) is for the service to replace.
    std::uint32_t take_replaced(WebKitWebView* view, const std::string& tag);
    // Withdraws the view's oldest notifications until at most `keep` are left.
    void withdraw_oldest(WebKitWebView* view, std::size_t keep);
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
    std::map<std::uint64_t, Shown> shown_;  // oldest first
    std::map<WebKitWebView*, NotificationLimit> limits_;
    // Tagged notifications the page closed, until the idle after (see on_page_closed).
    struct Closing {
        WebKitWebView* view;
        std::string tag;
        std::uint32_t desktop_id;
    };
    std::vector<Closing> closing_;
    guint closing_source_ = 0;
};

}  // namespace shell::gtk
