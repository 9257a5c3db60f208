// The one rule for what pages may ask of the engine (camera, microphone, screen, notifications).

#include <shell/backend.hpp>

namespace shell {

PermissionDecision decide_permission(const WindowSpec& spec, const url::Url& requester,
                                     bool top_frame, PermissionKind kind) {
    if (kind == PermissionKind::other || !top_frame || spec.permission_host.empty()) {
        return PermissionDecision::deny;
    }
    // The origin is what counts: scheme, host and port. A default port is never kept by the
    // parser, so has_port() means some other port.
    if (requester.scheme() != "https" || requester.has_port() ||
        requester.hostname() != spec.permission_host) {
        return PermissionDecision::deny;
    }
    return PermissionDecision::ask;
}

PermissionDecision decide_permission(const WindowSpec& spec, std::string_view requester,
                                     bool top_frame, PermissionKind kind) {
    auto parsed = url::parse(requester);
    if (!parsed) {
        return PermissionDecision::deny;
    }
    return decide_permission(spec, *parsed, top_frame, kind);
}

}  // namespace shell
