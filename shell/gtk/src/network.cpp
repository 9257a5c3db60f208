/*
 * Reports network availability from GLib's default network monitor to the host: the current state
 * once in the constructor, then through report() only when a network-changed signal flips it.
 */
#include "network.hpp"

namespace shell::gtk {

NetworkWatch::NetworkWatch(AppHost& host)
    : host_(host), monitor_(GObjectPtr<GNetworkMonitor>::retain(g_network_monitor_get_default())) {
    // With no monitor, nothing is reported and no handler is connected, so the destructor has
    // nothing to disconnect.
    if (!monitor_)
        return;
    available_ = g_network_monitor_get_network_available(monitor_.get()) != FALSE;
    handler_ = g_signal_connect(monitor_.get(), "network-changed",
                                G_CALLBACK(&NetworkWatch::on_network_changed), this);
    host_.network_changed(available_);
}

NetworkWatch::~NetworkWatch() {
    if (handler_ != 0)
        g_signal_handler_disconnect(monitor_.get(), handler_);
}

void NetworkWatch::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    static_cast<NetworkWatch*>(self)->report(available != FALSE);
}

void NetworkWatch::report(bool available) {
    // The monitor signals every change of the routes; the core hears only when the answer
    // changes.
    if (available == available_)
        return;
    available_ = available;
    host_.network_changed(available);
}

}  // namespace shell::gtk
