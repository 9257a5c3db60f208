#pragma once

// Whether web views composite their layers on the GPU, decided from the machine's GL renderer.
// Pure: no GL, GTK or WebKit here, so the rule is tested on its own.

#include <optional>
#include <string_view>

namespace shell::gtk {

enum class Compositing {
    accelerated,  // layers composited with GL: smooth video and animation on a real GPU
    software,     // no compositing layers: nothing gained where GL itself runs on the CPU
};

// True for renderers that rasterise on the CPU (Mesa's llvmpipe, softpipe and swrast, lavapipe
// under zink, SwiftShader, Windows' WARP and GDI renderers, however they are wrapped).
bool is_software_renderer(std::string_view gl_renderer);

// `gl_renderer` is the GL_RENDERER string of the machine's default GL, or nullopt when no GL
// context could be made at all.
Compositing compositing_for(std::optional<std::string_view> gl_renderer);

}  // namespace shell::gtk
