/*
 * Checks compositing_for and is_software_renderer against GL_RENDERER strings. CPU rasterisers,
 * including ones seen through a translation layer or in other letter case, must choose software
 * compositing, and real or virtual GPUs must choose accelerated. Both functions must agree on
 * every case. A missing or empty renderer falls back to software.
 */
#include "compositing_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace shell::gtk {
namespace {

// One renderer string with the compositing mode it must produce.
struct RendererCase {
    std::string_view renderer;
    Compositing expected;
};

// GL_RENDERER strings as drivers report them.
constexpr RendererCase renderer_cases[] = {
    // Rasterisers that run on the CPU, also behind another layer or in other letter case.
    {"llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::software},
    {"LLVMPIPE (LLVM 11.0.1, 128 bits)", Compositing::software},
    {"softpipe", Compositing::software},
    {"Software Rasterizer", Compositing::software},
    {"Mesa DRI swrast", Compositing::software},
    {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))", Compositing::software},
    {"zink (lavapipe)", Compositing::software},
    {"Google SwiftShader", Compositing::software},
    {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)",
     Compositing::software},
    {"D3D12 (Microsoft Basic Render Driver)", Compositing::software},
    {"GDI Generic", Compositing::software},
    // GPUs, native, virtual or translated; "LLVM" alone names a shader compiler, not llvmpipe.
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::accelerated},
    {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
     Compositing::accelerated},
    {"NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::accelerated},
    {"zink Vulkan 1.3(NVIDIA GeForce RTX 3060 (NVIDIA_PROPRIETARY))", Compositing::accelerated},
    {"virgl (AMD Radeon Graphics (renoir, LLVM 15.0.7, DRM 3.54))", Compositing::accelerated},
    {"SVGA3D; build: RELEASE; LLVM;", Compositing::accelerated},
    {"D3D12 (NVIDIA GeForce RTX 3080)", Compositing::accelerated},
    {"Mali-G52 r1p0", Compositing::accelerated},
    {"Apple M1 (G13G B1)", Compositing::accelerated},
};

TEST(CompositingPolicy, FollowsTheRenderer) {
    for (const auto& [renderer, expected] : renderer_cases) {
        // The second check keeps is_software_renderer consistent with compositing_for on every
        // string.
        EXPECT_EQ(compositing_for(renderer), expected) << renderer;
        EXPECT_EQ(is_software_renderer(renderer), expected == Compositing::software) << renderer;
    }
}

TEST(CompositingPolicy, WithoutAGlRendererStaysInSoftware) {
    // Both the missing value and an empty string are treated as software.
    EXPECT_EQ(compositing_for(std::nullopt), Compositing::software);
    EXPECT_EQ(compositing_for(std::string_view()), Compositing::software);
}

}  // namespace
}  // namespace shell::gtk
