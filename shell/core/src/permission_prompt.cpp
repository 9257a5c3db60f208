/*
 * Builds the one-sentence permission request shown to the user: the host, one phrase picked from
 * the kinds asked for, and, when the answer could be remembered, the kept-answer note.
 */
#include "shell/permission_prompt.hpp"

#include <algorithm>

#include "shell/permission_store.hpp"

namespace shell {

std::string permission_prompt_text(std::string_view host,
                                   const std::vector<PermissionKind>& kinds) {
    const auto has = [&](PermissionKind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    std::string_view wanted;
    // Checks run in priority order: screen capture outranks everything, and camera plus microphone
    // is tested before either alone, so {microphone, camera} gets the combined phrase; empty or
    // other kinds take the generic phrase.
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
    if (!has(PermissionKind::screen_capture) &&
        std::any_of(kinds.begin(), kinds.end(), PermissionStore::remembers)) {
        // Reached only when some kind has a name in the store's table, so an empty list never gets
        // the note.
        text += " ";
        text += prompt_kept_note;
    }
    return text;
}

}  // namespace shell
