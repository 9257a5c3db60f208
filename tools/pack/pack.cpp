// zoq_pack: turns the application manifest and its page folder into one C++ source that defines a
// function returning the shell's Context: identity, windows, security policy, permission sets,
// deep-link schemes and every page file Brotli-compressed, with the CSP hash sources of its
// scripts. Nothing of it is read from disk when the application runs.
//
//   zoq_pack --manifest app/manifest.json --namespace zoq::generated --function make_context
//            --output context.cpp [--depfile context.d]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

template <class T = void>
using Result = std::expected<T, std::string>;

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::unexpected("cannot read " + path.string());
    return content.str();
}

// --- Hashing ------------------------------------------------------------------------------------

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

// A CSP hash source: 'sha256-' + Base64 (standard alphabet, padded) of the SHA-256 digest.
std::string csp_hash_source(std::string_view bytes) {
    std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &length);
    std::unique_ptr<gchar, GFreeDeleter> encoded(g_base64_encode(digest, length));
    return "'sha256-" + std::string(encoded.get()) + "'";
}

// --- Inline scripts -----------------------------------------------------------------------------

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty() || text.size() < needle.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < needle.size() && same; ++j)
            same = lower(text[i + j]) == needle[j];
        if (same)
            return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The texts of the inline scripts of an HTML document: the content between a <script> start tag
// that has no src attribute and the next </script>. Comments are skipped; attribute values in
// quotes may hold '>'.
std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t tag = html.find('<', at);
        if (tag == std::string_view::npos)
            break;
        if (html.substr(tag, 4) == "<!--") {
            const std::size_t end = html.find("-->", tag + 4);
            if (end == std::string_view::npos)
                break;
            at = end + 3;
            continue;
        }
        if (find_ci(html.substr(tag, 7), "<script", 0) != 0 ||
            (tag + 7 < html.size() && !is_space(html[tag + 7]) && html[tag + 7] != '>' &&
             html[tag + 7] != '/')) {
            at = tag + 1;
            continue;
        }
        // Attributes up to the end of the start tag.
        std::size_t i = tag + 7;
        bool has_src = false;
        while (i < html.size() && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t name_begin = i;
            while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
                   html[i] != '/')
                ++i;
            std::string name(html.substr(name_begin, i - name_begin));
            std::transform(name.begin(), name.end(), name.begin(), lower);
            if (name == "src")
                has_src = true;
            while (i < html.size() && is_space(html[i]))
                ++i;
            if (i < html.size() && html[i] == '=') {
                ++i;
                while (i < html.size() && is_space(html[i]))
                    ++i;
                if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                    const char quote = html[i];
                    const std::size_t close = html.find(quote, i + 1);
                    i = close == std::string_view::npos ? html.size() : close + 1;
                } else {
                    while (i < html.size() && !is_space(html[i]) && html[i] != '>')
                        ++i;
                }
            }
        }
        if (i >= html.size())
            break;
        const std::size_t content_begin = i + 1;
        const std::size_t content_end = find_ci(html, "</script", content_begin);
        if (content_end == std::string_view::npos)
            break;
        if (!has_src)
            scripts.emplace_back(html.substr(content_begin, content_end - content_begin));
        at = content_end + 8;
    }
    return scripts;
}

// --- Brotli
// ---------------------------------------------------------------------------------------

Result<std::string> compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty())
        out.resize(16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

// --- C++ output
// -----------------------------------------------------------------------------------

// A C++ string literal; octal escapes (always three digits) cannot run into the next character.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string string_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + literal(items[i]);
    return out + "}";
}

std::string number(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    std::string text = out.str();
    if (text.find_first_of(".eE") == std::string::npos && text.find("inf") == std::string::npos)
        text += ".0";
    return text;
}

// --- Manifest
// -------------------------------------------------------------------------------------

struct Reader {
    std::string where;
    const json& value;

    Result<std::string> string(const char* key, bool required = true,
                               std::string fallback = {}) const {
        auto found = value.find(key);
        if (found == value.end()) {
            if (required)
                return std::unexpected(where + ": missing `" + key + "`");
            return fallback;
        }
        if (!found->is_string())
            return std::unexpected(where + ": `" + key + "` must be a string");
        return found->get<std::string>();
    }
    Result<std::vector<std::string>> strings(const char* key) const {
        std::vector<std::string> out;
        auto found = value.find(key);
        if (found == value.end())
            return out;
        if (!found->is_array())
            return std::unexpected(where + ": `" + key + "` must be an array of strings");
        for (const auto& item : *found) {
            if (!item.is_string())
                return std::unexpected(where + ": `" + key + "` must be an array of strings");
            out.push_back(item.get<std::string>());
        }
        return out;
    }
};

struct WindowField {
    const char* key;
    const char* member;
    enum Kind { text, boolean, real, optional_real, optional_text, optional_boolean } kind;
};

constexpr WindowField window_fields[] = {
    {"label", "label", WindowField::text},
    {"url", "url", WindowField::text},
    {"title", "title", WindowField::text},
    {"width", "width", WindowField::real},
    {"height", "height", WindowField::real},
    {"minWidth", "min_width", WindowField::optional_real},
    {"minHeight", "min_height", WindowField::optional_real},
    {"maxWidth", "max_width", WindowField::optional_real},
    {"maxHeight", "max_height", WindowField::optional_real},
    {"center", "center", WindowField::boolean},
    {"create", "create", WindowField::boolean},
    {"visible", "visible", WindowField::boolean},
    {"focus", "focus", WindowField::boolean},
    {"focusable", "focusable", WindowField::boolean},
    {"resizable", "resizable", WindowField::boolean},
    {"maximizable", "maximizable", WindowField::boolean},
    {"minimizable", "minimizable", WindowField::boolean},
    {"closable", "closable", WindowField::boolean},
    {"decorations", "decorations", WindowField::boolean},
    {"shadow", "shadow", WindowField::boolean},
    {"fullscreen", "fullscreen", WindowField::boolean},
    {"maximized", "maximized", WindowField::boolean},
    {"transparent", "transparent", WindowField::boolean},
    {"alwaysOnTop", "always_on_top", WindowField::boolean},
    {"alwaysOnBottom", "always_on_bottom", WindowField::boolean},
    {"visibleOnAllWorkspaces", "visible_on_all_workspaces", WindowField::boolean},
    {"skipTaskbar", "skip_taskbar", WindowField::boolean},
    {"contentProtected", "content_protected", WindowField::boolean},
    {"incognito", "incognito", WindowField::boolean},
    {"useHttpsScheme", "use_https_scheme", WindowField::boolean},
    {"userAgent", "user_agent", WindowField::optional_text},
    {"additionalBrowserArgs", "additional_browser_args", WindowField::optional_text},
    {"devtools", "devtools", WindowField::optional_boolean},
    {"dragDropEnabled", "drag_drop_enabled", WindowField::boolean},
    {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", WindowField::boolean},
    {"browserExtensionsEnabled", "browser_extensions_enabled", WindowField::boolean},
    {"browserAcceleratorKeys", "browser_accelerator_keys", WindowField::boolean},
    {"autoplayWithoutGesture", "autoplay_without_gesture", WindowField::boolean},
};

Result<std::string> window_code(const json& window, std::size_t index) {
    const std::string where = "app.windows[" + std::to_string(index) + "]";
    if (!window.is_object())
        return std::unexpected(where + " must be an object");
    for (const auto& [key, value] : window.items()) {
        const bool known = std::any_of(std::begin(window_fields), std::end(window_fields),
                                       [&](const WindowField& field) { return key == field.key; });
        if (!known)
            return std::unexpected(where + ": unknown window property `" + key + "`");
    }
    if (!window.contains("label"))
        return std::unexpected(where + ": missing `label`");
    std::string code = "    {\n        shell::WindowConfig window;\n";
    for (const auto& field : window_fields) {
        auto found = window.find(field.key);
        if (found == window.end())
            continue;
        const std::string target = std::string("        window.") + field.member + " = ";
        const std::string bad = where + ": `" + field.key + "` must be ";
        switch (field.kind) {
            case WindowField::text:
            case WindowField::optional_text:
                if (!found->is_string())
                    return std::unexpected(bad + "a string");
                code += target + literal(found->get<std::string>()) + ";\n";
                break;
            case WindowField::boolean:
            case WindowField::optional_boolean:
                if (!found->is_boolean())
                    return std::unexpected(bad + "true or false");
                code += target + (found->get<bool>() ? "true" : "false") + ";\n";
                break;
            case WindowField::real:
            case WindowField::optional_real:
                if (!found->is_number())
                    return std::unexpected(bad + "a number");
                code += target + number(found->get<double>()) + ";\n";
                break;
        }
    }
    code += "        context.windows.push_back(std::move(window));\n    }\n";
    return code;
}

struct Options {
    fs::path manifest, output, depfile;
    std::string name_space, function;
};

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc)
            return std::unexpected("missing value after " + std::string(flag));
        const std::string value = argv[++i];
        if (flag == "--manifest")
            options.manifest = value;
        else if (flag == "--output")
            options.output = value;
        else if (flag == "--depfile")
            options.depfile = value;
        else if (flag == "--namespace")
            options.name_space = value;
        else if (flag == "--function")
            options.function = value;
        else
            return std::unexpected("unknown option " + std::string(flag));
    }
    if (options.manifest.empty() || options.output.empty() || options.name_space.empty() ||
        options.function.empty()) {
        return std::unexpected(
            "usage: zoq_pack --manifest FILE --namespace NS --function NAME --output FILE "
            "[--depfile FILE]");
    }
    return options;
}

Result<void> write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            return std::unexpected("cannot write " + temporary.string());
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        return std::unexpected("cannot write " + path.string() + ": " + error.message());
    return {};
}

Result<void> pack(const Options& options) {
    auto manifest_text = read_file(options.manifest);
    if (!manifest_text)
        return std::unexpected(manifest_text.error());
    json manifest;
    try {
        manifest = json::parse(*manifest_text);
    } catch (const json::exception& error) {
        return std::unexpected(options.manifest.string() + ": " + error.what());
    }
    if (!manifest.is_object())
        return std::unexpected(options.manifest.string() + ": expected a JSON object");
    const fs::path base = fs::absolute(options.manifest).parent_path();
    const json empty = json::object();
    const auto object_at = [&](const json& parent, const char* key) -> const json& {
        auto found = parent.find(key);
        return (found != parent.end() && found->is_object()) ? *found : empty;
    };

    Reader top{"manifest", manifest};
    auto product = top.string("productName");
    auto version = top.string("version");
    auto identifier = top.string("identifier");
    if (!product)
        return std::unexpected(product.error());
    if (!version)
        return std::unexpected(version.error());
    if (!identifier)
        return std::unexpected(identifier.error());
    Reader package{"package", object_at(manifest, "package")};
    auto package_name = package.string("name", false);
    auto package_description = package.string("description", false);
    auto authors = package.strings("authors");
    if (!package_name)
        return std::unexpected(package_name.error());
    if (!package_description)
        return std::unexpected(package_description.error());
    if (!authors)
        return std::unexpected(authors.error());

    const json& app = object_at(manifest, "app");
    const json& security = object_at(app, "security");

    std::string csp;
    if (auto found = security.find("csp"); found != security.end() && !found->is_null()) {
        if (found->is_string()) {
            csp = found->get<std::string>();
        } else if (found->is_array()) {
            for (const auto& directive : *found) {
                if (!directive.is_string())
                    return std::unexpected("app.security.csp: directives must be strings");
                if (!csp.empty())
                    csp += "; ";
                csp += directive.get<std::string>();
            }
        } else {
            return std::unexpected("app.security.csp must be a string or an array of directives");
        }
    }
    const auto flag = [](const json& parent, const char* key, bool fallback) -> Result<bool> {
        auto found = parent.find(key);
        if (found == parent.end())
            return fallback;
        if (!found->is_boolean())
            return std::unexpected(std::string("`") + key + "` must be true or false");
        return found->get<bool>();
    };
    auto freeze = flag(security, "freezePrototype", false);
    auto global_api = flag(app, "withGlobalShell", true);
    if (!freeze)
        return std::unexpected(freeze.error());
    if (!global_api)
        return std::unexpected(global_api.error());

    // Windows.
    std::string windows_code;
    if (auto found = app.find("windows"); found != app.end()) {
        if (!found->is_array())
            return std::unexpected("app.windows must be an array");
        for (std::size_t i = 0; i < found->size(); ++i) {
            auto code = window_code((*found)[i], i);
            if (!code)
                return std::unexpected(code.error());
            windows_code += *code;
        }
    }

    // Permission sets.
    std::string sets_code;
    if (auto found = security.find("capabilities"); found != security.end()) {
        if (!found->is_array())
            return std::unexpected("app.security.capabilities must be an array");
        for (std::size_t i = 0; i < found->size(); ++i) {
            const json& set = (*found)[i];
            Reader reader{"app.security.capabilities[" + std::to_string(i) + "]", set};
            if (!set.is_object())
                return std::unexpected(reader.where + " must be an object");
            auto id = reader.string("identifier");
            auto description = reader.string("description", false);
            auto windows = reader.strings("windows");
            auto webviews = reader.strings("webviews");
            auto platforms = reader.strings("platforms");
            auto permissions = reader.strings("permissions");
            Reader remote{reader.where + ".remote", object_at(set, "remote")};
            auto remote_urls = remote.strings("urls");
            auto local = flag(set, "local", true);
            for (const auto* failed : {&id, &description}) {
                if (!*failed)
                    return std::unexpected(failed->error());
            }
            for (const auto* failed :
                 {&windows, &webviews, &platforms, &permissions, &remote_urls}) {
                if (!*failed)
                    return std::unexpected(failed->error());
            }
            if (!local)
                return std::unexpected(reader.where + ": " + local.error());
            sets_code += "    context.permission_sets.push_back(shell::PermissionSet{" +
                         literal(*id) + ", " + literal(*description) + ", " +
                         string_list(*windows) + ", " + string_list(*webviews) + ", " +
                         (*local ? "true" : "false") + ", " + string_list(*remote_urls) + ", " +
                         string_list(*platforms) + ", " + string_list(*permissions) + "});\n";
        }
    }

    // Deep-link schemes.
    Reader desktop{"plugins.deep-link.desktop",
                   object_at(object_at(object_at(manifest, "plugins"), "deep-link"), "desktop")};
    auto schemes = desktop.strings("schemes");
    if (!schemes)
        return std::unexpected(schemes.error());

    // Icons must exist: packaging and the platform resources take them from here.
    Reader bundle{"bundle", object_at(manifest, "bundle")};
    auto icons = bundle.strings("icon");
    if (!icons)
        return std::unexpected(icons.error());
    for (const auto& icon : *icons) {
        if (!fs::is_regular_file(base / icon))
            return std::unexpected("bundle.icon: no file " + (base / icon).string());
    }

    // Page files.
    Reader build{"build", object_at(manifest, "build")};
    auto dist = build.string("frontendDist");
    if (!dist)
        return std::unexpected(dist.error());
    const fs::path folder = (base / *dist).lexically_normal();
    if (!fs::is_directory(folder))
        return std::unexpected("build.frontendDist: no folder " + folder.string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    std::string arrays_code, assets_code;
    std::vector<std::string> script_hashes;
    std::vector<fs::path> inputs{options.manifest};
    for (std::size_t index = 0; index < files.size(); ++index) {
        const fs::path& file = files[index];
        inputs.push_back(file);
        auto bytes = read_file(file);
        if (!bytes)
            return std::unexpected(bytes.error());
        const std::string key = "/" + fs::relative(file, folder).generic_string();
        std::string extension = file.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), lower);

        std::vector<std::string> inline_hashes;
        if (extension == ".js" || extension == ".mjs")
            script_hashes.push_back(csp_hash_source(*bytes));
        if (extension == ".html" || extension == ".htm") {
            for (const auto& script : inline_scripts(*bytes))
                inline_hashes.push_back(csp_hash_source(script));
        }
        auto packed = compress(*bytes);
        if (!packed)
            return std::unexpected(packed.error() + " for " + file.string());

        const std::string name = "file_" + std::to_string(index);
        arrays_code += "// " + key + " (" + std::to_string(bytes->size()) + " bytes)\n";
        arrays_code += "static constexpr std::uint8_t " + name + "[] = {";
        for (std::size_t i = 0; i < packed->size(); ++i) {
            if (i % 20 == 0)
                arrays_code += "\n   ";
            arrays_code += " " + std::to_string(static_cast<unsigned char>((*packed)[i])) + ",";
        }
        arrays_code += "\n};\n";
        assets_code += "    context.assets.emplace(" + literal(key) +
                       ", shell::PackedFile{std::span<const std::uint8_t>(" + name + "), " +
                       string_list(inline_hashes) + "});\n";
    }

    std::string out;
    out += "// Generated by zoq_pack from " + options.manifest.filename().string() +
           ". Do not edit.\n";
    out +=
        "#include <cstdint>\n#include <span>\n#include <utility>\n\n#include "
        "<shell/context.hpp>\n\n";
    out += "namespace " + options.name_space + " {\n\nnamespace {\n\n" + arrays_code +
           "\n}  // namespace\n\n";
    out += "shell::Context " + options.function + "() {\n    shell::Context context;\n";
    out += "    context.product_name = " + literal(*product) + ";\n";
    out += "    context.version = " + literal(*version) + ";\n";
    out += "    context.identifier = " + literal(*identifier) + ";\n";
    out += "    context.package_name = " + literal(*package_name) + ";\n";
    out += "    context.package_description = " + literal(*package_description) + ";\n";
    out += "    context.package_authors = " + string_list(*authors) + ";\n";
    out += windows_code;
    out += "    context.content_security_policy = " + literal(csp) + ";\n";
    out += std::string("    context.freeze_prototype = ") + (*freeze ? "true" : "false") + ";\n";
    out += std::string("    context.with_global_api = ") + (*global_api ? "true" : "false") + ";\n";
    out += sets_code;
    out += "    context.deep_link_schemes = " + string_list(*schemes) + ";\n";
    out += assets_code;
    out += "    context.script_hashes = " + string_list(script_hashes) + ";\n";
    out += "    context.icon_name = " + literal(*identifier) + ";\n";
    out += "    return context;\n}\n\n}  // namespace " + options.name_space + "\n";

    if (auto written = write_file(options.output, out); !written)
        return written;
    if (!options.depfile.empty()) {
        std::string deps = options.output.string() + ":";
        for (const auto& input : inputs)
            deps += " \\\n  " + fs::absolute(input).string();
        if (auto written = write_file(options.depfile, deps + "\n"); !written)
            return written;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto options = parse_options(argc, argv);
        if (!options) {
            std::cerr << "zoq_pack: " << options.error() << "\n";
            return 2;
        }
        if (auto packed = pack(*options); !packed) {
            std::cerr << "zoq_pack: " << packed.error() << "\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "zoq_pack: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
