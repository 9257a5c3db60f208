#pragma once

// The compositing policy of this machine's web views: the GL renderer is asked once per process
// (EGL, a pixel-sized off-screen context) and the rule of compositing_policy.hpp decides.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "compositing_policy.hpp"

namespace shell::gtk {

// GL_RENDERER of the default EGL display, or nullopt when no GL ES context can be made there.
std::optional<std::string> query_gl_renderer();

// Starts the renderer query on a thread of its own, so that loading the GL driver (tens of
// milliseconds) overlaps the toolkit's start instead of delaying the first web view.
void start_compositing_probe();

// The policy for this process's web views: the outcome of the one query, waited for if it is
// still running (and started here if it never was).
Compositing machine_compositing();

// Sets the engine's hardware-acceleration policy of `settings` from machine_compositing().
void apply_compositing(WebKitSettings* settings);

}  // namespace shell::gtk
