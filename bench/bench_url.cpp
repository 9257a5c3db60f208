// URL parser throughput: every input of urltestdata.json, and typical meeting links and codes.
// Run: build/bench/bench_url [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
