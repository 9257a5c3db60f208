/*
 * Checks the asset packer in two ways. First, the linked fixture::make_context must carry the
 * fixture manifest's identity, windows, policy and permissions, and a brotli copy of each site
 * file that decompresses to the bytes on disk. Its script hashes must match SHA-256 values
 * computed by OpenSSL outside the packer. Second, the packer binary is run on temporary copies of
 * the fixture, to show that one changed byte changes a script hash and that broken manifests fail
 * with a reason and leave no output file.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <shell/context.hpp>

namespace fixture {
shell::Context make_context();
}

namespace {

namespace fs = std::filesystem;
// Supplied by the build as a macro.
const fs::path fixture_dir = FIXTURE_DIR;

// Reads the whole file as bytes.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates any earlier content, so a rewrite is never mixed with old bytes.
void write(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs a shell command and returns its standard output, or an empty string if popen fails; pclose
// is the deleter, so the child is waited for.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

// The hash source computed by OpenSSL and base64(1), independently of the packer.
std::string independent_hash_of_file(const fs::path& path) {
    // base64 -w0 turns off line wrapping, so the digest stays on one line. The result takes the
    // CSP hash-source form 'sha256-<base64>'.
    std::string digest = run("openssl dgst -sha256 -binary '" + path.string() + "' | base64 -w0");
    return "'sha256-" + digest + "'";
}

struct TempDir {
    fs::path path;
    // mkdtemp replaces the XXXXXX in place and creates the directory; the destructor removes the
    // whole tree.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zoq-pack-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Writes the text to a temporary file so it is hashed by the same external commands as real files.
std::string independent_hash_of_text(const std::string& text) {
    TempDir dir;
    write(dir.path / "text", text);
    return independent_hash_of_file(dir.path / "text");
}

// The buffer is one byte larger than expected, so an output that is too long does not fit and the
// decoder reports failure. With an expected size of 10 the buffer holds 11, and a 12-byte output
// yields "<corrupt>". A shorter output is cut to its real size and then fails the comparison.
std::string unbrotli(std::span<const std::uint8_t> packed, std::size_t expected_size) {
    std::string out(expected_size + 1, '\0');  // one spare byte: a longer result would fail
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(packed.size(), packed.data(), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
        return "<corrupt>";
    }
    out.resize(size);
    return out;
}

TEST(PackedContext, CarriesIdentityWindowsPolicyAndPermissions) {
    const shell::Context context = fixture::make_context();
    EXPECT_EQ(context.product_name, "Fixture App");
    EXPECT_EQ(context.version, "1.2.3");
    EXPECT_EQ(context.identifier, "org.example.fixture");
    EXPECT_EQ(context.icon_name, "org.example.fixture");
    EXPECT_EQ(context.package_name, "fixture-app");
    EXPECT_EQ(context.package_authors, std::vector<std::string>{"Someone"});

    ASSERT_EQ(context.windows.size(), 2u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Fixture \"quoted\" \u2018title\u2019");  // quotes and UTF-8 survive
    EXPECT_EQ(main.width, 640.0);
    EXPECT_EQ(main.min_width, 320.0);
    EXPECT_FALSE(main.min_height.has_value());
    // The main window is declared but not created at start.
    EXPECT_FALSE(main.create);
    EXPECT_EQ(main.additional_browser_args, "--flag");
    EXPECT_EQ(context.windows[1].label, "aux");
    EXPECT_EQ(context.windows[1].width, 300.0);

    EXPECT_EQ(context.content_security_policy,
              "default-src 'self'; connect-src bridge://localhost http://bridge.localhost; "
              "script-src 'self'; "
              "object-src 'none'");
    EXPECT_TRUE(context.with_global_api);
    EXPECT_FALSE(context.freeze_prototype);
    ASSERT_EQ(context.permission_sets.size(), 1u);
    const auto& set = context.permission_sets[0];
    EXPECT_EQ(set.identifier, "local-home");
    EXPECT_EQ(set.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(set.local);
    EXPECT_TRUE(set.remote_urls.empty());
    EXPECT_EQ(set.permissions,
              (std::vector<std::string>{"deep-link:allow-get-current", "core:event:allow-listen"}));
    EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"zoqmeet"});
}

TEST(PackedContext, PacksEveryFileUnderItsKeyAndEachRoundTrips) {
    const shell::Context context = fixture::make_context();
    std::set<std::string> on_disk;
    // A file at site/docs/index.html becomes the key "/docs/index.html", always with forward
    // slashes.
    for (const auto& entry : fs::recursive_directory_iterator(fixture_dir / "site")) {
        if (!entry.is_regular_file())
            continue;
        const std::string key =
            "/" + fs::relative(entry.path(), fixture_dir / "site").generic_string();
        on_disk.insert(key);
        auto found = context.assets.find(key);
        ASSERT_NE(found, context.assets.end()) << key;
        const std::string original = read(entry.path());
        EXPECT_EQ(unbrotli(found->second.brotli, original.size()), original) << key;
    }
    std::set<std::string> packed;
    for (const auto& [key, file] : context.assets)
        packed.insert(key);
    // Comparing the two sets also catches packed keys that have no file on disk.
    EXPECT_EQ(packed, on_disk);
    EXPECT_TRUE(packed.contains("/docs/index.html"));
}

TEST(PackedContext, ScriptHashesMatchAnIndependentSha256) {
    const shell::Context context = fixture::make_context();
    // Only app.js is listed, so site-wide script hashes come from that file alone.
    EXPECT_EQ(context.script_hashes,
              std::vector<std::string>{independent_hash_of_file(fixture_dir / "site" / "app.js")});
}

TEST(PackedContext, HashesTheInlineScriptsOfEachHtmlFile) {
    const shell::Context context = fixture::make_context();
    // The scripts with a src attribute and the one inside a comment are not inline scripts; the
    // empty one hashes to the well-known SHA-256 of nothing.
    const std::vector<std::string> expected{
        independent_hash_of_text("console.log(\"first\");"),
        independent_hash_of_text("\n  export const answer = 42;\n"),
        "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='",
    };
    // The hashes must appear in document order.
    EXPECT_EQ(context.assets.at("/inline.html").inline_script_hashes, expected);
    EXPECT_TRUE(context.assets.at("/index.html").inline_script_hashes.empty());
    EXPECT_TRUE(context.assets.at("/app.js").inline_script_hashes.empty());
}

// Runs the packer binary on a copy of the fixture; returns its exit status and error output.
struct PackRun {
    int status = -1;
    std::string errors;
    // Stays empty when the packer wrote no output file.
    std::string generated;
};

PackRun pack(const fs::path& manifest, const fs::path& output) {
    // The packer's stderr is sent to a sibling ".err" file, so it is captured whether the run
    // succeeds or fails.
    const fs::path errors = output.string() + ".err";
    const std::string command = std::string(ZOQ_PACK_PATH) + " --manifest '" + manifest.string() +
                                "' --namespace gen --function make --output '" + output.string() +
                                "' 2>'" + errors.string() + "'";
    PackRun result;
    // Only zero counts as success; any nonzero wait status is taken as failure.
    result.status = std::system(command.c_str());
    result.errors = read(errors);
    if (fs::exists(output))
        result.generated = read(output);
    return result;
}

std::string script_hashes_line(const std::string& generated) {
    std::smatch match;
    std::regex line("context\\.script_hashes = \\{([^}]*)\\};");
    return std::regex_search(generated, match, line) ? match[1].str() : "<none>";
}

TEST(Packer, ChangingOneByteOfAScriptChangesItsHash) {
    TempDir dir;
    fs::copy(fixture_dir, dir.path / "app", fs::copy_options::recursive);
    const fs::path manifest = dir.path / "app" / "manifest.json";
    const fs::path script = dir.path / "app" / "site" / "app.js";

    const PackRun first = pack(manifest, dir.path / "first.cpp");
    ASSERT_EQ(first.status, 0) << first.errors;
    std::string content = read(script);
    // Flips the lowest bit of the third byte from the end, for example 'a' (0x61) to '`' (0x60);
    // the script must be at least three bytes long.
    content[content.size() - 3] = static_cast<char>(content[content.size() - 3] ^ 1);
    write(script, content);
    const PackRun second = pack(manifest, dir.path / "second.cpp");
    ASSERT_EQ(second.status, 0) << second.errors;

    const std::string before = script_hashes_line(first.generated);
    const std::string after = script_hashes_line(second.generated);
    EXPECT_NE(before, after);
    // With one script, the braces hold exactly one quoted hash, the one OpenSSL computes for the
    // changed file.
    EXPECT_EQ(after, "\"" + independent_hash_of_file(script) + "\"");
}

TEST(Packer, RefusesBrokenManifestsWithAReason) {
    struct Case {
        const char* name;
        std::string manifest;
        const char* reason;
    };
    // Shared ending that names the copied site folder and closes the manifest object.
    const std::string tail = R"("build": {"frontendDist": "site"}})";
    const std::vector<Case> cases{
        {"malformed JSON", "{\"productName\": ", "parse error"},
        {"no identifier", R"({"productName": "A", "version": "1", )" + tail,
         "missing `identifier`"},
        {"unknown window property",
         R"({"productName": "A", "version": "1", "identifier": "a.b", "app": {"windows": [{"label": "main", "colour": 1}]}, )" +
             tail,
         "unknown window property `colour`"},
        {"window width not a number",
         R"({"productName": "A", "version": "1", "identifier": "a.b", "app": {"windows": [{"label": "main", "width": "wide"}]}, )" +
             tail,
         "`width` must be a number"},
        {"missing page folder",
         R"({"productName": "A", "version": "1", "identifier": "a.b", "build": {"frontendDist": "nowhere"}})",
         "no folder"},
        {"policy of the wrong type",
         R"({"productName": "A", "version": "1", "identifier": "a.b", "app": {"security": {"csp": 7}}, )" +
             tail,
         "app.security.csp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A fresh site copy for each case, so only the manifest differs and the reason can be
        // traced to it.
        fs::copy(fixture_dir / "site", dir.path / "site", fs::copy_options::recursive);
        write(dir.path / "manifest.json", c.manifest);
        const PackRun result = pack(dir.path / "manifest.json", dir.path / "out.cpp");
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        // A refused manifest must not leave a partial generated file behind.
        EXPECT_FALSE(fs::exists(dir.path / "out.cpp"));
    }
}

}  // namespace
