#include "permission_prompt.hpp"

#include <algorithm>

#include "shell/permission_store.hpp"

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

namespace {

bool has_remembered(const std::vector<PermissionKind>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), PermissionStore::remembers);
}

}  // namespace

std::string permission_prompt_text(std::string_view host,
                                   const std::vector<PermissionKind>& kinds) {
    const auto has = [&](PermissionKind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    std::string_view wanted;
    if (has(PermissionKind::screen_capture)) {
        wanted = "ekraningizni namoyish qilishga";
    } else if (has(PermissionKind::camera) && has(PermissionKind::microphone)) {
        wanted = "kamera va mikrofoningizdan foydalanishga";
    } else if (has(PermissionKind::camera)) {
        wanted = "kamerangizdan foydalanishga";
    } else if (has(PermissionKind::microphone)) {
        wanted = "mikrofoningizdan foydalanishga";
    } else if (has(PermissionKind::notifications)) {
        wanted = "bildirishnomalar ko‘rsatishga";
    } else {
        wanted = "qo‘shimcha imkoniyatga";
    }
    std::string text = std::string(host) + " " + std::string(wanted) + " ruxsat so‘ramoqda.";
    // Only an allow outlives the run; the screen is asked for every time.
    if (!has(PermissionKind::screen_capture) && has_remembered(kinds))
        text += std::string(" ") + kept_allow_note;
    return text;
}

}  // namespace shell::gtk
