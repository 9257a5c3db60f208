/*
 * Turns an engine media request's device flags into permission kinds, camera before microphone; a
 * screen request overrides both.
 */
#include "permission_prompt.hpp"

namespace shell::gtk {

std::vector<PermissionKind> media_request_kinds(bool audio, bool video, bool display) {
    if (display)
        return {PermissionKind::screen_capture};
    std::vector<PermissionKind> kinds;
    if (video)
        kinds.push_back(PermissionKind::camera);
    if (audio)
        kinds.push_back(PermissionKind::microphone);
    return kinds;
}

}  // namespace shell::gtk
