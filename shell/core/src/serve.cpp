// Serving the packed pages under the local origin.

#include <array>
#include <memory>

#include <brotli/decode.h>

#include "internal.hpp"

namespace shell {

namespace detail {

namespace {

// A packed file never inflates beyond this; anything larger is treated as corrupt.
constexpr std::size_t max_unpacked_bytes = 64 * 1024 * 1024;

// Lets unique_ptr destroy the decoder on every return path of decompress.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Hands the whole packed buffer to the decoder and drains the output in 64 KiB chunks until the
// decoder reports success. The limit is checked before appending, so with 10 bytes left below 64
// MiB, a full chunk fails instead of being added.
Result<std::string> decompress(std::span<const std::uint8_t> packed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return fail("cannot create a Brotli decoder");
    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::size_t available_in = packed.size();
    const std::uint8_t* next_in = packed.data();
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        // Later iterations continue with whatever input the previous call left unread.
        const auto status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        const std::size_t produced = chunk.size() - available_out;
        if (out.size() + produced > max_unpacked_bytes)
            return fail("packed file inflates beyond the limit");
        out.append(reinterpret_cast<const char*>(chunk.data()), produced);
        switch (status) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            // All input was supplied on the first call, so a request for more means the stream
            // ends early.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return fail("packed file is truncated");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return fail(std::string("packed file is corrupt: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

// Takes the text after the last dot of the last path segment: "/x.tar.gz" gives "gz", "/a.b/c"
// gives nothing because the dot lies before the slash, and "/a." gives an empty view.
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

}  // namespace

// Compares the extension case-insensitively (ASCII only) against the lowercase table, so
// "/Index.HTML" maps to text/html. No extension, or one not in the table, gives
// application/octet-stream.
std::string content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr std::array types{
        Type{"html", "text/html"},        Type{"htm", "text/html"},
        Type{"js", "text/javascript"},    Type{"mjs", "text/javascript"},
        Type{"css", "text/css"},          Type{"png", "image/png"},
        Type{"webp", "image/webp"},       Type{"svg", "image/svg+xml"},
        Type{"json", "application/json"}, Type{"ico", "image/x-icon"},
        Type{"woff2", "font/woff2"},      Type{"txt", "text/plain"},
    };
    const auto extension = extension_of(path);
    for (const auto& entry : types) {
        // Checking the length first lets the character loop index both strings without going past
        // either one.
        if (entry.extension.size() != extension.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < extension.size() && same; ++i) {
            char c = extension[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            same = c == entry.extension[i];
        }
        if (same)
            return std::string(entry.type);
    }
    return "application/octet-stream";
}

namespace {

// A policy's directives in order, each trimmed ("name source source ...").
std::vector<std::string> directives_of(std::string_view policy) {
    // The loop runs while start <= size so that the text after the last ';' is also taken. Empty
    // pieces are dropped: "a; b;" gives ["a", "b"]. Only spaces are trimmed, not tabs.
    std::vector<std::string> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        auto directive = policy.substr(start, end - start);
        while (!directive.empty() && directive.front() == ' ')
            directive.remove_prefix(1);
        while (!directive.empty() && directive.back() == ' ')
            directive.remove_suffix(1);
        if (!directive.empty())
            directives.emplace_back(directive);
        start = end + 1;
    }
    return directives;
}

std::string joined_policy(const std::vector<std::string>& directives) {
    std::string joined;
    for (const auto& directive : directives) {
        if (!joined.empty())
            joined += "; ";
        joined += directive;
    }
    return joined;
}

// Matches the name only as a whole first word: "script-src-elem x" is not "script-src", because
// the character after the name is '-' and not a space.
bool is_directive(const std::string& directive, std::string_view name) {
    return directive.size() >= name.size() && directive.compare(0, name.size(), name) == 0 &&
           (directive.size() == name.size() || directive[name.size()] == ' ');
}

}  // namespace

// A policy or hash list that is empty is returned unchanged. For example, "default-src 'self'"
// with hash h becomes "default-src 'self'; script-src 'self' h", and "script-src 'self'" becomes
// "script-src 'self' h". Every script-src directive receives the hashes.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
    if (policy.empty() || hashes.empty())
        return std::string(policy);
    std::string sources;
    for (const auto& hash : hashes)
        sources += " " + hash;

    // Keep the directives in order and append to script-src. Without a script-src the scripts
    // fall back to default-src, so the new directive starts from its sources.
    std::vector<std::string> directives = directives_of(policy);
    bool found = false;
    for (auto& directive : directives) {
        if (is_directive(directive, "script-src")) {
            directive += sources;
            found = true;
        }
    }
    if (!found) {
        std::string fallback = "script-src";
        for (const auto& directive : directives) {
            if (is_directive(directive, "default-src"))
                fallback += directive.substr(std::string_view("default-src").size());
        }
        directives.push_back(fallback + sources);
    }
    return joined_policy(directives);
}

// In each connect-src, drops any source equal to bridge_origin or bridge_http_origin unless it is
// the current bridge endpoint, and keeps the others. For example, "connect-src 'self'
// <bridge_origin>" with a different endpoint becomes "connect-src 'self'".
std::string policy_for_bridge(std::string_view policy, std::string_view bridge_endpoint) {
    std::vector<std::string> directives = directives_of(policy);
    for (auto& directive : directives) {
        if (!is_directive(directive, "connect-src"))
            continue;
        std::string kept = "connect-src";
        std::size_t start = std::string_view("connect-src").size();
        // Splits on single spaces; the empty tokens that two spaces in a row produce are skipped.
        while (start < directive.size()) {
            auto end = directive.find(' ', start);
            if (end == std::string::npos)
                end = directive.size();
            const std::string_view source(directive.data() + start, end - start);
            const bool other_bridge = source != bridge_endpoint &&
                                      (source == bridge_origin || source == bridge_http_origin);
            if (!source.empty() && !other_bridge)
                kept += " " + std::string(source);
            start = end + 1;
        }
        // An emptied directive gets 'none', so it still names a source list that allows no
        // connection.
        if (kept == "connect-src")
            kept += " 'none'";
        directive = kept;
    }
    return joined_policy(directives);
}

// Percent-decodes the path, looks up the first candidate present in the packed assets,
// decompresses it, and adds the type and security headers. Any exception becomes a plain 500
// response.
Response AppCore::serve_local(std::string_view path) {
    Response response;
    try {
        // The engine hands over the path as the URL holds it, percent-encoded.
        std::string requested = url::percent_decode(path);
        // "app.js" becomes "/app.js", and an empty path becomes "/".
        if (requested.empty() || requested.front() != '/')
            requested.insert(requested.begin(), '/');
        std::string without_slash = requested;
        // The size check keeps "/" itself from becoming empty.
        if (without_slash.size() > 1 && without_slash.back() == '/')
            without_slash.pop_back();

        // For "/docs/" the candidates are "/docs/", "/docs/.html", "/docs/index.html" and
        // "/index.html". The last one makes unknown paths fall back to the root page, so a 404
        // only happens when "/index.html" is not packed.
        const std::array candidates{requested, requested + ".html", without_slash + "/index.html",
                                    std::string("/index.html")};
        const PackedFile* file = nullptr;
        std::string key;
        for (const auto& candidate : candidates) {
            auto found = context_.assets.find(candidate);
            if (found != context_.assets.end()) {
                file = &found->second;
                // The matched key, not the request, decides the type: "/about" served from
                // "/about.html" is text/html.
                key = candidate;
                break;
            }
        }
        if (!file) {
            response.status = 404;
            response.content_type = "text/plain";
            response.body = "not found";
            return response;
        }
        auto body = decompress(file->brotli);
        if (!body) {
            response.status = 500;
            response.content_type = "text/plain";
            response.body = body.error().message();
            return response;
        }
        response.content_type = content_type_for(key);
        response.body = std::move(*body);
        response.headers.emplace_back("X-Content-Type-Options", "nosniff");
        // Only HTML gets a policy, and only when one is configured. The bridge sources are
        // filtered first, and then the app-wide hashes plus this file's inline script hashes are
        // added.
        if (response.content_type == "text/html" && !context_.content_security_policy.empty()) {
            std::vector<std::string> hashes = context_.script_hashes;
            hashes.insert(hashes.end(), file->inline_script_hashes.begin(),
                          file->inline_script_hashes.end());
            const std::string policy =
                policy_for_bridge(context_.content_security_policy, backend->endpoints().bridge);
            response.headers.emplace_back("Content-Security-Policy",
                                          policy_with_hashes(policy, hashes));
        }
    } catch (const std::exception& error) {
        // Replaces anything set so far, including headers, with a plain 500 that carries the
        // exception text.
        response = Response{500, "text/plain", {}, error.what()};
    }
    return response;
}

}  // namespace detail

}  // namespace shell
