#pragma once

// Real-time calls in the engine's pages. WebKitGTK builds differ: some carry WebRTC, others
// (Debian's, for one) are built without it, and then no setting brings it in.

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Whether this build of the engine has WebRTC. The engine lists the features it was built with;
// WebRTC is the feature "PeerConnection" (the `enable-webrtc` setting's own preference), which a
// build without WebRTC does not list. The setting itself cannot tell: it reads back TRUE once set,
// with or without WebRTC behind it.
bool engine_has_webrtc();

// Turns WebRTC on in `settings` where the engine has it (it is off by default).
void enable_webrtc(WebKitSettings* settings);

}  // namespace shell::gtk
