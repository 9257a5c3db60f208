#pragma once

// Tells the core whether the system has a usable network: once at start, then at every change.
// GLib's monitor (netlink, NetworkManager or the portal, whichever the system offers) is the same
// source the engine uses for navigator.onLine.

#include <gio/gio.h>

#include "gobject.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class NetworkWatch {
  public:
    // Main thread; `host` outlives the watch.
    explicit NetworkWatch(AppHost& host);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

  private:
    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
    void report(bool available);

    AppHost& host_;
    GObjectPtr<GNetworkMonitor> monitor_;
    gulong handler_ = 0;
    bool available_ = false;
};

}  // namespace shell::gtk
