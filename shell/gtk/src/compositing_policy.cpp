#include "compositing_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell::gtk {
namespace {

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return !std::ranges::search(text, word, {}, lower, lower).empty();
}

// Names as they appear in GL_RENDERER strings, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)",
// "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))", "D3D12 (Microsoft Basic Render Driver)",
// "Google SwiftShader", "Software Rasterizer".
constexpr std::array software_renderers = {
    std::string_view("llvmpipe"),
    std::string_view("softpipe"),
    std::string_view("swrast"),
    std::string_view("software rasterizer"),
    std::string_view("lavapipe"),
    std::string_view("swiftshader"),
    std::string_view("basic render driver"),
    std::string_view("gdi generic"),
};

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
    return std::ranges::any_of(software_renderers, [&](std::string_view name) {
        return contains_ignoring_case(gl_renderer, name);
    });
}

Compositing compositing_for(std::optional<std::string_view> gl_renderer) {
    // Without GL, or with GL on the CPU, compositing only adds copies: the CPU paints the layers
    // and then paints them again into the window, with the rasteriser's buffers on top.
    if (!gl_renderer || gl_renderer->empty() || is_software_renderer(*gl_renderer))
        return Compositing::software;
    return Compositing::accelerated;
}

}  // namespace shell::gtk
