/*
 * Walks the engine's feature list once for the "PeerConnection" identifier and turns on the WebRTC
 * setting only when that feature is listed; on other builds the setting is left as it is.
 */
#include "webrtc.hpp"

#include <string_view>

#include "gobject.hpp"

namespace shell::gtk {

bool engine_has_webrtc() {
    using FeatureList = GPtr<WebKitFeatureList, webkit_feature_list_unref>;
    // A function-local static, so the feature list is read on the first call only and later calls
    // return the stored answer.
    static const bool has_webrtc = [] {
        FeatureList features(webkit_settings_get_all_features());
        for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
            const char* identifier =
                webkit_feature_get_identifier(webkit_feature_list_get(features.get(), i));
            if (identifier && std::string_view(identifier) == "PeerConnection")
                return true;
        }
        return false;
    }();
    return has_webrtc;
}

void enable_webrtc(WebKitSettings* settings) {
    if (engine_has_webrtc())
        webkit_settings_set_enable_webrtc(settings, TRUE);
}

}  // namespace shell::gtk
