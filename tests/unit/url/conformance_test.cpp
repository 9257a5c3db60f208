// Runs the WPT URL conformance data (../shared/conformance/url/) against url::parse and the
// setters. A case listed in expected_failures.txt must fail; if it passes, the run fails too,
// so the list stays honest. Each parse runs on an exact-size heap copy of its input, so the
// sanitizer build catches any read past the end, and every parsed URL is checked for internal
// consistency.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "json_loader.hpp"
#include "test_support.hpp"
#include "url/url.hpp"

namespace {

using nlohmann::json;
using url_test::parse_exact;

// --- Expected failures ----------------------------------------------------------------------
// One entry per line: "<file> <case id as JSON> -- <reason>"; '#' starts a comment line.
class ExpectedFailures {
  public:
    explicit ExpectedFailures(std::string file) : file_(std::move(file)) {
        std::ifstream in(ZOQ_URL_EXPECTED_FAILURES);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::size_t space = line.find(' ');
            std::size_t sep = line.rfind(" -- ");
            if (space == std::string::npos || sep == std::string::npos || sep < space) {
                ADD_FAILURE() << "malformed expected-failures line: " << line;
                continue;
            }
            if (line.substr(0, space) != file_)
                continue;
            // Normalise the id through the JSON reader so that spelling does not matter.
            std::string id =
                json::parse(line.substr(space + 1, sep - space - 1)).dump(-1, ' ', true);
            entries_[id] = line.substr(sep + 4);
        }
    }

    // Records the outcome of one case; returns false when it is reported as a test failure.
    void record(const std::string& id, const std::string& diff) {
        auto it = entries_.find(id);
        if (it != entries_.end()) {
            seen_.insert(id);
            if (diff.empty()) {
                ADD_FAILURE() << file_ << " " << id << ": unexpected pass; remove it from "
                              << "expected_failures.txt (listed because: " << it->second << ")";
                ++failed_;
            } else {
                ++expected_failures_;
            }
            return;
        }
        if (diff.empty()) {
            ++passed_;
        } else {
            ADD_FAILURE() << file_ << " " << id << ":" << diff;
            ++failed_;
        }
    }

    void skip() { ++skipped_; }

    // Every entry for this file must name a case that exists; prints the tally.
    void finish() {
        for (const auto& [id, reason] : entries_)
            if (!seen_.contains(id))
                ADD_FAILURE() << file_ << " " << id << ": listed in expected_failures.txt but "
                              << "no such case ran";
        std::printf(
            "[ url conformance ] %s: %d passed, %d expected failures, %d failed, "
            "%d skipped\n",
            file_.c_str(), passed_, expected_failures_, failed_, skipped_);
        ::testing::Test::RecordProperty("passed", passed_);
        ::testing::Test::RecordProperty("expected_failures", expected_failures_);
    }

  private:
    std::string file_;
    std::map<std::string, std::string> entries_;
    std::set<std::string> seen_;
    int passed_ = 0, expected_failures_ = 0, failed_ = 0, skipped_ = 0;
};

std::string id_of(const json& j) {
    return j.dump(-1, ' ', true);
}

std::string getter(const url::Url& u, std::string_view name) {
    if (name == "href")
        return std::string(u.href());
    if (name == "protocol")
        return std::string(u.protocol());
    if (name == "username")
        return std::string(u.username());
    if (name == "password")
        return std::string(u.password());
    if (name == "host")
        return std::string(u.host());
    if (name == "hostname")
        return std::string(u.hostname());
    if (name == "port")
        return std::string(u.port());
    if (name == "pathname")
        return std::string(u.pathname());
    if (name == "search")
        return std::string(u.search());
    if (name == "hash")
        return std::string(u.hash());
    if (name == "origin")
        return u.origin();
    if (name == "searchParams") {
        auto pairs = url::form_urlencoded_parse(u.query().value_or(""));
        return url::form_urlencoded_serialize(pairs);
    }
    ADD_FAILURE() << "unknown getter " << name;
    return {};
}

// Compares every getter that `expected` names; returns a description of the differences.
std::string compare(const url::Url& u, const json& expected) {
    static constexpr const char* kNames[] = {"href",   "protocol", "username", "password",
                                             "host",   "hostname", "port",     "pathname",
                                             "search", "hash",     "origin",   "searchParams"};
    std::string diff;
    for (const char* name : kNames) {
        if (!expected.contains(name))
            continue;
        std::string want = expected[name].get<std::string>();
        std::string got = getter(u, name);
        if (got != want)
            diff += std::string("\n  ") + name + ": got " + json(got).dump(-1, ' ', true) +
                    ", want " + json(want).dump(-1, ' ', true);
    }
    return diff;
}

void apply_setter(url::Url& u, std::string_view attr, std::string_view given) {
    // The value, too, lives in an exact-size heap block.
    std::unique_ptr<char[]> copy(new char[given.size()]);
    if (!given.empty())
        std::memcpy(copy.get(), given.data(), given.size());
    const std::string_view value(copy.get(), given.size());
    if (attr == "href")
        u.set_href(value);
    else if (attr == "protocol")
        u.set_protocol(value);
    else if (attr == "username")
        u.set_username(value);
    else if (attr == "password")
        u.set_password(value);
    else if (attr == "host")
        u.set_host(value);
    else if (attr == "hostname")
        u.set_hostname(value);
    else if (attr == "port")
        u.set_port(value);
    else if (attr == "pathname")
        u.set_pathname(value);
    else if (attr == "search")
        u.set_search(value);
    else if (attr == "hash")
        u.set_hash(value);
    else
        ADD_FAILURE() << "unknown setter " << attr;
}

// urltestdata.json and urltestdata-javascript-only.json.
void run_urltestdata(const char* file) {
    SCOPED_TRACE(file);
    const json data = url_test::load_conformance(file);
    ExpectedFailures xf(file);
    int cases = 0;
    for (const json& c : data) {
        if (!c.is_object())
            continue;  // comments and section headings
        ++cases;
        const std::string input = c["input"].get<std::string>();
        const json base_json = c.value("base", json());
        const std::string id = id_of(json::array({c["input"], base_json}));
        SCOPED_TRACE(id);
        std::optional<url::Url> base;
        if (!base_json.is_null()) {
            auto b = parse_exact(base_json.get<std::string>());
            if (!b) {
                ADD_FAILURE() << "base does not parse: " << base_json;
                continue;
            }
            base = std::move(*b);
            url_test::check_invariants(*base);
        }
        auto result = parse_exact(input, base ? &*base : nullptr);
        std::string diff;
        if (c.value("failure", false)) {
            if (result)
                diff = "\n  parsed, want failure: href " + std::string(result->href());
            // WPT: the input must not parse as a base URL (new URL("about:blank", input)).
            else if (parse_exact(input))
                diff = "\n  parses without a base, want failure";
        } else if (!result) {
            diff = "\n  failed (" + result.error().message() + "), want href " +
                   c["href"].get<std::string>();
        } else {
            diff = compare(*result, c);
            url_test::check_invariants(*result);
        }
        xf.record(id, diff);
    }
    xf.finish();
    std::printf("[ url conformance ] %s: %d cases\n", file, cases);
}

TEST(UrlConformance, UrlTestData) {
    run_urltestdata("urltestdata.json");
}

// The one case has lone surrogates; read as UTF-8 they are U+FFFD, as JavaScript's URL reads them.
TEST(UrlConformance, UrlTestDataJavascriptOnly) {
    run_urltestdata("urltestdata-javascript-only.json");
}

// Each case again with a tab inserted at every position: the parser removes ASCII tab and
// newline anywhere, so the outcome must not change (WebKit's URL tests do the same).
TEST(UrlConformance, UrlTestDataWithTabs) {
    const json data = url_test::load_conformance("urltestdata.json");
    int runs = 0;
    for (const json& c : data) {
        if (!c.is_object())
            continue;
        const std::string input = c["input"].get<std::string>();
        const json base_json = c.value("base", json());
        SCOPED_TRACE(id_of(json::array({c["input"], base_json})));
        std::optional<url::Url> base;
        if (!base_json.is_null())
            base = *url::parse(base_json.get<std::string>());
        const auto plain = url::parse(input, base ? &*base : nullptr);
        for (std::size_t i = 0; i <= input.size(); ++i) {
            std::string tabbed = input;
            tabbed.insert(i, 1, '\t');
            auto result = parse_exact(tabbed, base ? &*base : nullptr);
            ++runs;
            ASSERT_EQ(result.has_value(), plain.has_value()) << "tab at " << i;
            if (plain) {
                ASSERT_EQ(result->href(), plain->href()) << "tab at " << i;
            }
        }
    }
    std::printf("[ url conformance ] urltestdata.json with a tab at every position: %d parses\n",
                runs);
}

TEST(UrlConformance, Setters) {
    const json data = url_test::load_conformance("setters_tests.json");
    ExpectedFailures xf("setters_tests.json");
    for (const auto& [attr, cases] : data.items()) {
        if (attr == "comment")
            continue;
        for (const json& c : cases) {
            const std::string id = id_of(json::array({attr, c["href"], c["new_value"]}));
            SCOPED_TRACE(id);
            auto parsed = parse_exact(c["href"].get<std::string>());
            if (!parsed) {
                xf.record(id, "\n  href does not parse");
                continue;
            }
            url::Url u = std::move(*parsed);
            apply_setter(u, attr, c["new_value"].get<std::string>());
            url_test::check_invariants(u);
            xf.record(id, compare(u, c["expected"]));
        }
    }
    xf.finish();
}

// WPT's toascii.window.js: parse "https://" + input + "/x", then set host and hostname of
// "https://x/x" to input.
TEST(UrlConformance, ToAscii) {
    const json data = url_test::load_conformance("toascii.json");
    ExpectedFailures xf("toascii.json");
    for (const json& c : data) {
        if (!c.is_object())
            continue;
        const std::string input = c["input"].get<std::string>();
        const std::string id = id_of(c["input"]);
        SCOPED_TRACE(id);
        const bool fails = c["output"].is_null();
        const std::string output = fails ? std::string() : c["output"].get<std::string>();
        std::string diff;
        auto result = parse_exact("https://" + input + "/x");
        if (fails && result) {
            diff += "\n  parsed, want failure: href " + std::string(result->href());
        } else if (!fails && !result) {
            diff += "\n  failed (" + result.error().message() + "), want host " + output;
        } else if (!fails) {
            diff += compare(*result, json{{"host", output},
                                          {"hostname", output},
                                          {"pathname", "/x"},
                                          {"href", "https://" + output + "/x"}});
            url_test::check_invariants(*result);
        }
        for (const char* attr : {"host", "hostname"}) {
            url::Url u = *parse_exact("https://x/x");
            apply_setter(u, attr, input);
            url_test::check_invariants(u);
            std::string d = compare(u, json{{attr, fails ? std::string("x") : output}});
            if (!d.empty())
                diff += std::string("\n  setter ") + attr + ":" + d;
        }
        xf.record(id, diff);
    }
    xf.finish();
}

// WPT's IdnaTestV2.window.js: "https://" + input + "/x" parses to host output, or fails.
void run_idna_file(const char* file) {
    const json data = url_test::load_conformance(file);
    ExpectedFailures xf(file);
    for (const json& c : data) {
        if (!c.is_object())
            continue;
        const std::string input = c["input"].get<std::string>();
        if (input.empty()) {  // cannot go through the URL parser (see the data's README)
            xf.skip();
            continue;
        }
        const std::string id = id_of(c["input"]);
        SCOPED_TRACE(id);
        auto result = parse_exact("https://" + input + "/x");
        std::string diff;
        if (c["output"].is_null()) {
            if (result)
                diff = "\n  parsed, want failure: href " + std::string(result->href());
        } else if (!result) {
            diff = "\n  failed (" + result.error().message() + "), want host " +
                   c["output"].get<std::string>();
        } else {
            const std::string output = c["output"].get<std::string>();
            diff = compare(*result, json{{"host", output},
                                         {"hostname", output},
                                         {"pathname", "/x"},
                                         {"href", "https://" + output + "/x"}});
            url_test::check_invariants(*result);
        }
        xf.record(id, diff);
    }
    xf.finish();
}

TEST(UrlConformance, IdnaTestV2) {
    run_idna_file("IdnaTestV2.json");
}
TEST(UrlConformance, IdnaTestV2Removed) {
    run_idna_file("IdnaTestV2-removed.json");
}

// WPT's percent-encoding.window.js, UTF-8 only: the query and the fragment of
// "https://doesnotmatter.invalid/?" + input + "#" + input.
TEST(UrlConformance, PercentEncoding) {
    const json data = url_test::load_conformance("percent-encoding.json");
    ExpectedFailures xf("percent-encoding.json");
    int skipped = 0;
    for (const json& c : data) {
        if (!c.is_object())
            continue;
        const std::string input = c["input"].get<std::string>();
        for (const auto& [encoding, output] : c["output"].items()) {
            // This parser is UTF-8 only (the standard's URL API always encodes queries as
            // UTF-8; other encodings apply to HTML documents in legacy encodings).
            if (encoding != "utf-8") {
                ++skipped;
                xf.skip();
                continue;
            }
            const std::string id = id_of(c["input"]);
            SCOPED_TRACE(id);
            auto u = parse_exact("https://doesnotmatter.invalid/?" + input + "#" + input);
            if (!u) {
                xf.record(id, "\n  does not parse");
                continue;
            }
            url_test::check_invariants(*u);
            const std::string out = output.get<std::string>();
            xf.record(id, compare(*u, json{{"search", "?" + out}, {"hash", "#" + out}}));
        }
    }
    xf.finish();
    std::printf(
        "[ url conformance ] percent-encoding.json: %d non-UTF-8 expectations skipped "
        "(UTF-8-only parser)\n",
        skipped);
}

}  // namespace
