/*
 * Asks the machine's GL driver, through EGL, for its renderer name and turns it into the process's
 * compositing policy, once. query_gl_renderer opens a display, makes a 1x1 pbuffer with a GL ES 2
 * context, reads GL_RENDERER and tears everything down again. decide runs that query, returns the
 * freed memory to the system and hands the name to compositing_for. probe holds the one shared
 * future, so start_compositing_probe merely starts it, and later calls to machine_compositing or
 * apply_compositing wait on that same result.
 */
#include "compositing.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <malloc.h>

#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>

namespace shell::gtk {
namespace {

// Splits the list on spaces and compares whole names, so "EGL_X" does not match inside
// "EGL_X_ext"; a null list counts as empty and gives false.
bool has_extension(const char* extensions, std::string_view name) {
    for (std::string_view rest = extensions ? extensions : ""; !rest.empty();) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == name)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Deleter for an initialized display: it terminates the display and then releases this thread's
// EGL state, on every return after eglInitialize succeeds.
struct DisplayTerminator {
    void operator()(std::remove_pointer_t<EGLDisplay>* display) const {
        eglTerminate(display);
        eglReleaseThread();
    }
};
using InitializedDisplay = std::unique_ptr<std::remove_pointer_t<EGLDisplay>, DisplayTerminator>;

// Mesa's surfaceless platform needs no window system and picks the GPU that any other platform
// would; other vendors get their default display.
EGLDisplay default_display() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display =
            eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY)
            return display;
    }
    return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

std::optional<std::string> query_gl_renderer() {
    EGLDisplay raw = default_display();
    // The display is wrapped only after initialization succeeds, so a failed eglInitialize is
    // never followed by eglTerminate.
    if (raw == EGL_NO_DISPLAY || !eglInitialize(raw, nullptr, nullptr))
        return std::nullopt;
    InitializedDisplay display(raw);
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return std::nullopt;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(raw, config_attributes, &config, 1, &configs) || configs < 1)
        return std::nullopt;
    const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(raw, config, surface_attributes);
    EGLContext context = eglCreateContext(raw, config, EGL_NO_CONTEXT, context_attributes);
    std::optional<std::string> renderer;
    if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT &&
        eglMakeCurrent(raw, surface, surface, context)) {
        // A null name leaves renderer empty, which compositing_for treats as software.
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            renderer = std::string(name, std::strlen(name));
        eglMakeCurrent(raw, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    // The context and surface are destroyed here, before `display` goes out of scope at the return
    // and terminates the display.
    if (context != EGL_NO_CONTEXT)
        eglDestroyContext(raw, context);
    if (surface != EGL_NO_SURFACE)
        eglDestroySurface(raw, surface);
    return renderer;
}

namespace {

Compositing decide() {
    const std::optional<std::string> renderer = query_gl_renderer();
    // The driver's context was freed into this thread's own malloc arena, which would otherwise
    // keep those megabytes for the life of the process.
    malloc_trim(0);
    return compositing_for(renderer ? std::optional<std::string_view>(*renderer) : std::nullopt);
}

const std::shared_future<Compositing>& probe() {
    // Deferred as well: where no thread can be made, the query runs when the answer is needed.
    static const std::shared_future<Compositing> decided =
        std::async(std::launch::async | std::launch::deferred, decide).share();
    return decided;
}

}  // namespace

void start_compositing_probe() {
    (void)probe();
}

Compositing machine_compositing() {
    // Blocks until the probe finishes, or runs decide on this thread if it was deferred.
    return probe().get();
}

void apply_compositing(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(
        settings, machine_compositing() == Compositing::accelerated
                      ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell::gtk
