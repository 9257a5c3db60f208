/*
 * Checks how the shell serves the packed site: which file a request path resolves to, the content
 * type and nosniff header, and the Content-Security-Policy of HTML pages, with script hashes and
 * the allowed bridge endpoint. The `Served` fixture builds the harness from the fixture site, and
 * `fixture_file` reads the expected bodies from disk. Other tests build a context by hand, with
 * brotli-compressed assets, for cases the fixture folder lacks. `policy_for_bridge` is also tested
 * alone on policy strings.
 */
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "internal.hpp"

namespace {

using shell_test::Harness;
namespace fs = std::filesystem;

// Keys start with `/`. `substr(1)` drops it, because joining an absolute path with `/` would
// replace the fixture folder instead of going under it.
std::string fixture_file(const std::string& key) {
    std::ifstream in(fs::path(FIXTURE_SITE) / key.substr(1), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns the first header named exactly `name`, or `<absent>`, so a missing header shows up
// plainly in the comparison.
std::string header(const shell::Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name)
            return value;
    }
    return "<absent>";
}

struct Served : ::testing::Test {
    Harness harness;
    void SetUp() override { harness.build(harness.builder()); }
};

// Each path resolves to the first file that exists: the path itself, the path plus `.html`, or
// `index.html` under it. Anything else gets the launcher page. Matching is case-sensitive, and
// percent-escapes are decoded first, so `%79` and `%2F` reach real files. A file used as a folder
// and a path with `..` both get the launcher page.
TEST_F(Served, LooksUpThePathThenHtmlThenIndexThenTheLauncherPage) {
    struct Case {
        std::string path, file;
    };
    const std::vector<Case> cases{
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/about", "/about.html"},
        {"/about.html", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/style.css", "/style.css"},
        {"/nothing/here", "/index.html"},
        {"/style.css/extra", "/index.html"},
        {"/STYLE.CSS", "/index.html"},
        {"/st%79le.css", "/style.css"},
        {"/docs%2F", "/docs/index.html"},
        {"/../manifest.json", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto response = harness.fake->serve(c.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, fixture_file(c.file));
    }
}

// An unknown extension such as `.bin` gets application/octet-stream. Every response carries
// nosniff so the engine keeps the declared type.
TEST_F(Served, ContentTypeFollowsTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html"},
        {"/app.js", "text/javascript"},
        {"/style.css", "text/css"},
        {"/data.json", "application/json"},
        {"/dot.svg", "image/svg+xml"},
        {"/notes.txt", "text/plain"},
        {"/blob.bin", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        const auto response = harness.fake->serve(path);
        EXPECT_EQ(response.content_type, type);
        EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
    }
}

// The context must hold exactly one script-file hash. HTML pages get it after 'self' in
// script-src, and a page with inline scripts adds its own hashes after it.
TEST_F(Served, HtmlCarriesThePolicyWithTheScriptHashesAddedToScriptSrc) {
    const auto& context = harness.app->context();
    ASSERT_EQ(context.script_hashes.size(), 1u);
    const std::string script_hash = context.script_hashes[0];

    EXPECT_EQ(header(harness.fake->serve("/index.html"), "Content-Security-Policy"),
              "default-src 'self'; connect-src bridge://localhost; "
              "script-src 'self' " +
                  script_hash + "; object-src 'none'");

    // A page with inline scripts also gets its own hashes, after those of the script files.
    std::string inline_sources;
    for (const auto& hash : context.assets.at("/inline.html").inline_script_hashes)
        inline_sources += " " + hash;
    // Without inline hashes, the second policy check would repeat the first and prove nothing.
    ASSERT_FALSE(inline_sources.empty());
    EXPECT_EQ(header(harness.fake->serve("/inline.html"), "Content-Security-Policy"),
              "default-src 'self'; connect-src bridge://localhost; "
              "script-src 'self' " +
                  script_hash + inline_sources + "; object-src 'none'");

    // Other files carry no policy.
    EXPECT_EQ(header(harness.fake->serve("/app.js"), "Content-Security-Policy"), "<absent>");
}

// The endpoints are the app and bridge addresses the fake reports as served. Only the bridge
// actually in use stays in connect-src, and with the web-message transport and an empty bridge,
// connect-src becomes 'none'.
TEST_F(Served, ThePolicyNamesExactlyTheBridgeThisPlatformServes) {
    // The manifest names the bridge in both forms; each backend serves one of them, and an
    // endpoint nobody serves (on Linux http://bridge.localhost is plain loopback) must not be
    // reachable from the pages.
    const std::string script_hash = harness.app->context().script_hashes.at(0);
    harness.fake->set_endpoints({"http://app.localhost", "http://bridge.localhost"});
    EXPECT_EQ(header(harness.fake->serve("/index.html"), "Content-Security-Policy"),
              "default-src 'self'; connect-src http://bridge.localhost; script-src 'self' " +
                  script_hash + "; object-src 'none'");
    // Calls on the engine's message channel need no connection at all.
    harness.fake->set_endpoints({"http://app.localhost", "", shell::BridgeTransport::web_message});
    EXPECT_EQ(header(harness.fake->serve("/index.html"), "Content-Security-Policy"),
              "default-src 'self'; connect-src 'none'; script-src 'self' " + script_hash +
                  "; object-src 'none'");
}

// Only the given bridge is kept; other bridge forms are dropped, while non-bridge sources are
// kept. Spacing around sources and directives is normalized. A connect-src left empty becomes
// 'none', a policy without connect-src is unchanged, and an empty bridge drops every bridge form.
TEST(BridgePolicy, KeepsTheOwnEndpointAndEverySourceThatIsNoBridge) {
    struct Case {
        std::string policy, bridge, expected;
    };
    const std::vector<Case> cases{
        {"connect-src bridge://localhost http://bridge.localhost", "bridge://localhost",
         "connect-src bridge://localhost"},
        {"connect-src bridge://localhost http://bridge.localhost", "http://bridge.localhost",
         "connect-src http://bridge.localhost"},
        {"default-src 'self'; connect-src  'self' http://bridge.localhost https://x.test ;img-src "
         "data:",
         "bridge://localhost",
         "default-src 'self'; connect-src 'self' https://x.test; img-src data:"},
        {"default-src 'self'", "bridge://localhost", "default-src 'self'"},
        {"connect-src http://bridge.localhost", "bridge://localhost", "connect-src 'none'"},
        // A bridge that is no endpoint (the engine's message channel): no bridge is named.
        {"connect-src bridge://localhost http://bridge.localhost", "", "connect-src 'none'"},
        {"default-src 'self'; connect-src 'self' bridge://localhost", "",
         "default-src 'self'; connect-src 'self'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy + " / " + c.bridge);
        EXPECT_EQ(shell::detail::policy_for_bridge(c.policy, c.bridge), c.expected);
    }
}

// Contexts made in the test, for what the fixture folder cannot show.
std::vector<std::uint8_t> brotli(const std::string& bytes, int quality = 5) {
    // The encoder's worst-case size plus a margin. `size` goes in as the capacity and comes back
    // as the compressed length, to which the vector is then cut.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// With no script-src directive, one is appended, built from default-src's sources followed by the
// hashes.
TEST(ServedPolicy, WithoutScriptSrcTheHashesExtendTheDefaultSources) {
    Harness harness;
    const auto page = brotli("<p>x</p>");
    shell::Context context = fixture::make_context();
    context.content_security_policy = "default-src 'self' data:; img-src 'self'";
    context.script_hashes = {"'sha256-AAAA'"};
    context.assets = {{"/index.html", shell::PackedFile{page, {}}}};
    harness.build(harness.builder(), context);
    EXPECT_EQ(header(harness.fake->serve("/"), "Content-Security-Policy"),
              "default-src 'self' data:; img-src 'self'; script-src 'self' data: 'sha256-AAAA'");
}

// An asset that fails to decompress, or inflates past the size cap, is answered with status 500
// and a short body instead of a crash or the data.
TEST(ServedPolicy, BrokenOrInflatingFilesFailWithoutCrashing) {
    Harness harness;
    const std::vector<std::uint8_t> garbage{0x1b, 0xff, 0xff, 0x00, 0x42, 0x42};
    const auto bomb =
        brotli(std::string(80 * 1024 * 1024, '\0'), 1);  // a few KB that inflate past the cap
    const auto page = brotli("<p>page</p>");
    const auto truncated =
        std::vector<std::uint8_t>(page.begin(), page.begin() + static_cast<long>(page.size() / 2));
    shell::Context context = fixture::make_context();
    context.assets = {
        {"/garbage.js", shell::PackedFile{garbage, {}}},
        {"/bomb.txt", shell::PackedFile{bomb, {}}},
        {"/truncated.html", shell::PackedFile{truncated, {}}},
    };
    harness.build(harness.builder(), context);
    for (const char* path : {"/garbage.js", "/bomb.txt", "/truncated.html"}) {
        SCOPED_TRACE(path);
        const auto response = harness.fake->serve(path);
        EXPECT_EQ(response.status, 500);
        EXPECT_LT(response.body.size(), 200u);
    }
    // Without a launcher page an unknown path has nothing to fall back on.
    EXPECT_EQ(harness.fake->serve("/missing").status, 404);
}

}  // namespace
