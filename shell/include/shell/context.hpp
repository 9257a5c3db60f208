#pragma once

// The compiled-in application context: manifest, permission tables and packed pages. The build-time
// packer (tools/pack) generates a function that returns one of these; nothing is read from disk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace shell {

struct WindowConfig {
    std::string label;
    std::string url;  // path under the local origin, e.g. "index.html"
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool center = false;
    bool create = true;  // whether the shell creates this window by itself at start
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    // Web view of the window.
    bool incognito = false;
    bool use_https_scheme = false;  // serve the local origin over https (Windows form)
    std::optional<std::string> user_agent;
    std::optional<std::string> additional_browser_args;
    std::optional<bool> devtools;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool browser_accelerator_keys = true;
    bool autoplay_without_gesture = false;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;                     // applies to pages at the local origin
    std::vector<std::string> remote_urls;  // remote pages granted the set (none for us)
    std::vector<std::string> platforms;    // empty: all
    std::vector<std::string> permissions;
};

struct PackedFile {
    std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
    std::vector<std::string>
        inline_script_hashes;  // CSP hash sources of inline scripts (HTML only)
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain application identifier
    std::string package_name;
    std::string package_description;
    std::vector<std::string> package_authors;

    std::vector<WindowConfig> windows;

    std::string content_security_policy;  // policy text without the script hashes
    bool freeze_prototype = false;
    bool with_global_api = true;  // expose window.__shell to pages
    std::vector<PermissionSet> permission_sets;

    std::vector<std::string> deep_link_schemes;  // desktop schemes, e.g. {"zoqmeet"}

    std::unordered_map<std::string, PackedFile> assets;  // key: "/index.html"
    std::vector<std::string> script_hashes;              // CSP hash sources of every script file

    std::string icon_name;  // the installed application icon the default window icon comes from
};

}  // namespace shell
