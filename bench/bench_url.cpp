// URL parser throughput: every input of urltestdata.json, and typical meeting links and codes.
// Run: build/bench/bench_url [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/unit/url/json_loader.hpp"
#include "url/url.hpp"

namespace {

struct Case {
    std::string input;
    std::optional<url::Url> base;
};

const std::vector<Case>& wpt_cases() {
    static const std::vector<Case> cases = [] {
        std::ifstream in(std::string(ZOQ_URL_CONFORMANCE_DIR) + "/urltestdata.json");
        std::stringstream ss;
        ss << in.rdbuf();
        std::vector<Case> out;
        for (const auto& c : nlohmann::json::parse(ss.str())) {
            if (!c.is_object())
                continue;
            Case k{c["input"].get<std::string>(), std::nullopt};
            if (c["base"].is_string()) {
                auto b = url::parse(c["base"].get<std::string>());
                if (b)
                    k.base = std::move(*b);
            }
            out.push_back(std::move(k));
        }
        return out;
    }();
    return cases;
}

// All 891 inputs of urltestdata.json (with their bases); items = parses.
void BM_UrlTestData(benchmark::State& state) {
    const auto& cases = wpt_cases();
    for (auto _ : state) {
        for (const Case& c : cases) {
            auto r = url::parse(c.input, c.base ? &*c.base : nullptr);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}
BENCHMARK(BM_UrlTestData);

// The non-ASCII hosts of IdnaTestV2.json (the ones that take the IDNA path), each parsed as
// "https://" + input + "/x"; items = parses, successful or not.
void BM_IdnaHosts(benchmark::State& state) {
    static const std::vector<std::string> inputs = [] {
        std::vector<std::string> out;
        for (const auto& c : url_test::load_conformance("IdnaTestV2.json")) {
            if (!c.is_object())
                continue;
            const std::string input = c["input"].get<std::string>();
            bool ascii = true;
            for (char ch : input)
                ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
            if (!ascii)
                out.push_back("https://" + input + "/x");
        }
        return out;
    }();
    for (auto _ : state) {
        for (const std::string& input : inputs) {
            auto r = url::parse(input);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}
BENCHMARK(BM_IdnaHosts);

// One international host per iteration: a short German one, and a long Japanese one.
void BM_IdnaHost(benchmark::State& state) {
    static const char* const inputs[] = {
        "https://b\xC3\xBC"
        "cher.de/",
        "https://\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x89\xE3\x83"
        "\xA1\xE3\x82\xA4\xE3\x83\xB3.\xE4\xBE\x8B\xE3\x81\x88.jp/",
    };
    const std::string_view input = inputs[state.range(0)];
    for (auto _ : state) {
        auto r = url::parse(input);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdnaHost)->DenseRange(0, 1);

const char* const kMeetingInputs[] = {
    "https://meet.zoq.uz/meeting/987-654-321?client=desktop&join=1",
    "https://meet.zoq.uz/meeting/team_sync",
    "zoqmeet://meeting/987654321",
    "HTTPS://Meet.Zoq.Uz:443/meeting/AbC-9///?lang=uz#top",
    "987-654-321",  // a bare code: fails fast (no scheme, no base)
};

// One meeting link or code per iteration; time per iteration is ns per link.
void BM_MeetingLink(benchmark::State& state) {
    const std::string_view input = kMeetingInputs[state.range(0)];
    state.SetLabel(std::string(input));
    for (auto _ : state) {
        auto r = url::parse(input);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeetingLink)->DenseRange(0, 4);

// Build the meeting address the way parse_meeting_reference does and read its components.
void BM_BuildMeetingAddress(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = "https://meet.zoq.uz/meeting/";
        text += "987-654-321";
        text += "?client=desktop&join=1";
        auto r = url::parse(text);
        benchmark::DoNotOptimize(r->hostname());
        benchmark::DoNotOptimize(r->query());
    }
}
BENCHMARK(BM_BuildMeetingAddress);

void BM_FormUrlencodedParse(benchmark::State& state) {
    for (auto _ : state) {
        auto pairs =
            url::form_urlencoded_parse("client=desktop&join=1&lang=uz&next=%2Fmeeting%2Fx");
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_FormUrlencodedParse);

}  // namespace

BENCHMARK_MAIN();
