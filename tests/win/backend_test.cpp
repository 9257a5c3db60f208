// The Windows backend's pure pieces, as Windows code under Wine: the second start's hand-over
// payload (any size, any encoding), the text conversions at the platform's edge, and how document
// requests are placed by the navigations' decisions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application.hpp"
#include "document_requests.hpp"
#include "single_instance.hpp"
#include "text.hpp"
#include "window.hpp"

namespace shell::win {
namespace {

std::optional<Handover> decode(const std::wstring& payload) {
    return decode_handover(payload.data(), payload.size() * sizeof(wchar_t));
}

TEST(Handover, RoundTripKeepsEveryArgumentAndTheFolder) {
    const std::vector<std::wstring> args{L"C:\\Program Files\\ZOQ Meet\\zoq-meet.exe",
                                         L"zoqmeet://meeting/987654321", L"", L"\u00e9 \U0001F600"};
    const auto handover = decode(encode_handover(L"C:\\Users\\\u00f6", args));
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->working_directory, "C:\\Users\\\xC3\xB6");
    EXPECT_EQ(handover->args, (std::vector<std::string>{"C:\\Program Files\\ZOQ Meet\\zoq-meet.exe",
                                                        "zoqmeet://meeting/987654321", "",
                                                        "\xC3\xA9 \xF0\x9F\x98\x80"}));
}

TEST(Handover, MalformedPayloadsAreRefused) {
    const std::wstring valid = encode_handover(L"C:\\", {L"a.exe"});
    EXPECT_FALSE(decode_handover(nullptr, 0));
    EXPECT_FALSE(decode_handover(valid.data(), 0));
    // An odd number of bytes is no UTF-16 text.
    EXPECT_FALSE(decode_handover(valid.data(), valid.size() * sizeof(wchar_t) - 1));
    // Without its final NUL the last field may have been cut.
    EXPECT_FALSE(decode_handover(valid.data(), (valid.size() - 1) * sizeof(wchar_t)));
    const std::wstring oversized(max_handover_bytes / sizeof(wchar_t) + 1, L'a');
    EXPECT_FALSE(decode(oversized));
}

TEST(Handover, TooManyArgumentsAreReducedToTheProgram) {
    std::vector<std::wstring> args{L"zoq-meet.exe"};
    for (int i = 0; i < 300; ++i)
        args.push_back(L"zoqmeet://open");
    const auto handover = decode(encode_handover(L"C:\\", args));
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->args, std::vector<std::string>{"zoq-meet.exe"});
}

TEST(Handover, UnpairedSurrogatesBecomeReplacementCharacters) {
    std::wstring payload = L"C:\\";
    payload.push_back(L'\0');
    payload += L"x.exe";
    payload.push_back(L'\0');
    payload.push_back(static_cast<wchar_t>(0xD800));
    payload += L"zoqmeet://open";
    payload.push_back(L'\0');
    const auto handover = decode(payload);
    ASSERT_TRUE(handover);
    ASSERT_EQ(handover->args.size(), 2u);
    EXPECT_EQ(handover->args[1], "\xEF\xBF\xBDzoqmeet://open");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(to_utf16("a\xFF"
                       "b"),
              std::wstring(L"a\uFFFDb"));
    EXPECT_EQ(to_utf8(to_utf16("Ko\xCA\xBBrsatish")), "Ko\xCA\xBBrsatish");
    EXPECT_EQ(to_utf8(L""), "");
    EXPECT_EQ(to_utf16(""), L"");
}

TEST(Text, ErrorTextsNameTheCode) {
    EXPECT_NE(hresult_text("loading", static_cast<long>(0x80070002)).find("0x80070002"),
              std::string::npos);
}

TEST(Browser, OnlyWebAddressesAreHandedToTheShell) {
    // The shell's default handler would also start programs and open files.
    WinBackend backend;
    for (const char* address : {"file:///C:/windows/notepad.exe", "C:\\windows\\notepad.exe",
                                "zoqmeet://open", "javascript:alert(1)", "not an address", ""}) {
        const auto opened = backend.open_in_browser(address);
        ASSERT_FALSE(opened) << address;
        EXPECT_NE(opened.error().message().find("not an http(s) address"), std::string::npos);
    }
}

TEST(PageScripts, RunInTheTopFrameOnly) {
    EXPECT_EQ(top_frame_only("a();"), L"if (window.top === window) {\na();\n}\n");
}

// Rules of the meeting kind: the service loads at the top, its sign-in page nowhere, any other
// site only in a frame.
NavigationDecision top_rule(const url::Url& target, const EngineAbilities&) {
    const bool service = target.hostname() == "service.test" && target.pathname() != "/sign-in";
    return service ? NavigationDecision::allow : NavigationDecision::deny;
}
NavigationDecision frame_rule(const url::Url& target, const EngineAbilities&) {
    return target.pathname() == "/sign-in" ? NavigationDecision::deny : NavigationDecision::allow;
}

using Verdict = DocumentRequests::Verdict;
using Clock = DocumentRequests::Clock;
constexpr auto window = DocumentRequests::decision_window;
const Clock::time_point t0{};

url::Url address(const std::string& text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

struct Documents {
    // Before `requests`, which answers what it still holds when it goes.
    std::vector<std::pair<std::string, Verdict>> answers;  // in the order they came
    DocumentRequests requests{top_rule, frame_rule, {}};

    // A request as the backend places it: answered now, or held until answered.
    Verdict request(const std::string& text, Clock::time_point now = t0) {
        const Verdict verdict = requests.arrived(address(text), now);
        if (verdict == Verdict::held)
            requests.hold(address(text), now,
                          [this, text](Verdict answer) { answers.emplace_back(text, answer); });
        return verdict;
    }
    void decided(const std::string& text, bool allowed, Clock::time_point now = t0) {
        requests.decided(address(text), allowed, now);
    }
};

const std::string foreign = "https://foreign.test/embed?a=1";

TEST(DocumentRequests, AddressesBothRulesJudgeAlikeAreAnsweredByThem) {
    Documents documents;
    EXPECT_EQ(documents.request("https://service.test/meeting/1"), Verdict::send);
    EXPECT_EQ(documents.request("https://service.test/sign-in?x=1"), Verdict::refuse);
    // Nor does a navigation's decision change that.
    documents.decided("https://service.test/sign-in?x=1", true);
    EXPECT_EQ(documents.request("https://service.test/sign-in?x=1"), Verdict::refuse);
    EXPECT_EQ(documents.requests.held(), 0u);
    EXPECT_EQ(documents.requests.decisions(), 0u);
}

TEST(DocumentRequests, ARefusedTopLevelNavigationsDocumentIsRefusedBeforeOrAfter) {
    Documents documents;
    // Before NavigationStarting has been answered: held, then refused by its decision.
    EXPECT_EQ(documents.request(foreign), Verdict::held);
    EXPECT_TRUE(documents.answers.empty());
    documents.decided(foreign + "#part", false);  // requests carry no fragment, navigations may
    EXPECT_EQ(documents.answers, (decltype(documents.answers){{foreign, Verdict::refuse}}));
    EXPECT_EQ(documents.requests.held(), 0u);
    // After it: refused at once, and again for as long as the decision is kept.
    EXPECT_EQ(documents.request(foreign, t0 + window / 2), Verdict::refuse);
    EXPECT_EQ(documents.request(foreign, t0 + window / 2), Verdict::refuse);
    // Past it, a request no navigation claims waits.
    EXPECT_EQ(documents.request(foreign, t0 + window), Verdict::held);
}

TEST(DocumentRequests, AnAllowedFrameNavigationSendsOneDocumentBeforeOrAfter) {
    Documents documents;
    EXPECT_EQ(documents.request(foreign), Verdict::held);
    documents.decided(foreign, true);
    EXPECT_EQ(documents.answers, (decltype(documents.answers){{foreign, Verdict::send}}));
    documents.decided(foreign, true);
    EXPECT_EQ(documents.request(foreign), Verdict::send);
    // That allowance is spent: another request of the address is not covered by it.
    EXPECT_EQ(documents.request(foreign), Verdict::held);
    // Another address's decision places nothing of this one.
    documents.decided("https://other.test/", false);
    EXPECT_EQ(documents.requests.held(), 1u);
}

TEST(DocumentRequests, ARefusalWinsOverAnAllowanceOfTheSameAddress) {
    Documents documents;
    // Two requests wait: a refused top-level page's and an allowed frame's, which look alike.
    EXPECT_EQ(documents.request(foreign), Verdict::held);
    EXPECT_EQ(documents.request(foreign), Verdict::held);
    documents.decided(foreign, false);
    documents.decided(foreign, true);
    EXPECT_EQ(documents.answers, (decltype(documents.answers){{foreign, Verdict::refuse},
                                                              {foreign, Verdict::refuse}}));
    // Kept allowance and refusal: the request could be either's.
    EXPECT_EQ(documents.request(foreign), Verdict::refuse);
}

TEST(DocumentRequests, WhatNoNavigationClaimsIsRefusedOnceTheWindowPasses) {
    Documents documents;
    EXPECT_EQ(documents.request(foreign), Verdict::held);
    EXPECT_EQ(documents.request("https://other.test/", t0 + window / 2), Verdict::held);
    // One timer at a time, for the oldest.
    EXPECT_EQ(documents.requests.arm(), t0 + window);
    EXPECT_EQ(documents.requests.arm(), std::nullopt);
    documents.requests.expire(t0 + window - std::chrono::milliseconds(1));
    EXPECT_TRUE(documents.answers.empty());
    documents.requests.expire(t0 + window);
    EXPECT_EQ(documents.answers, (decltype(documents.answers){{foreign, Verdict::refuse}}));
    EXPECT_EQ(documents.requests.arm(), t0 + window / 2 + window);
    documents.requests.expire(t0 + 2 * window);
    EXPECT_EQ(documents.requests.held(), 0u);
    EXPECT_EQ(documents.requests.arm(), std::nullopt);
}

TEST(DocumentRequests, AFloodStaysWithinTheBounds) {
    Documents documents;
    const auto nth = [](std::size_t i) { return "https://site" + std::to_string(i) + ".test/"; };
    for (std::size_t i = 0; i < DocumentRequests::max_entries; ++i)
        ASSERT_EQ(documents.request(nth(i)), Verdict::held) << i;
    // Past the bound, refused at once rather than held.
    EXPECT_EQ(documents.request(nth(1000)), Verdict::refuse);
    EXPECT_EQ(documents.requests.held(), DocumentRequests::max_entries);
    for (std::size_t i = 0; i < 10 * DocumentRequests::max_entries; ++i)
        documents.decided(nth(2000 + i), i % 2 == 0);
    EXPECT_EQ(documents.requests.decisions(), DocumentRequests::max_entries);
    // Long addresses count by their bytes, and one past the budget is neither held nor kept.
    Documents long_ones;
    const std::string path(DocumentRequests::max_address_bytes / 4, 'p');
    for (int i = 0; i < 8; ++i)
        long_ones.decided(nth(i) + path, false);
    EXPECT_EQ(long_ones.requests.decisions(), 3u);
    const std::string huge = foreign + std::string(DocumentRequests::max_address_bytes, 'q');
    EXPECT_EQ(long_ones.request(huge), Verdict::refuse);
    long_ones.decided(huge, true);
    EXPECT_EQ(long_ones.request(huge), Verdict::refuse);
}

TEST(DocumentRequests, AnAnswerMayPlaceAnotherRequest) {
    // An answered request lets the engine go on, which may bring the next request at once.
    DocumentRequests requests{top_rule, frame_rule, {}};
    const auto later = t0 + window / 2;
    bool followed = false;
    requests.hold(address(foreign), t0, [&](Verdict) {
        ASSERT_EQ(requests.arrived(address(foreign), later), Verdict::refuse);
        ASSERT_EQ(requests.arrived(address("https://next.test/"), later), Verdict::held);
        requests.hold(address("https://next.test/"), later, [](Verdict) {});
        followed = true;
    });
    EXPECT_EQ(requests.arm(), t0 + window);
    requests.decided(address(foreign), false, later);
    EXPECT_TRUE(followed);
    EXPECT_EQ(requests.held(), 1u);
    // The timer armed for the first one still comes; the second one then wants its own.
    requests.expire(t0 + window);
    EXPECT_EQ(requests.held(), 1u);
    EXPECT_EQ(requests.arm(), later + window);
}

TEST(DocumentRequests, WhatIsHeldIsRefusedWhenTheWebViewGoes) {
    std::vector<Verdict> answers;
    {
        DocumentRequests requests{top_rule, frame_rule, {}};
        requests.hold(address(foreign), t0, [&](Verdict answer) { answers.push_back(answer); });
    }
    EXPECT_EQ(answers, std::vector<Verdict>{Verdict::refuse});
}

}  // namespace
}  // namespace shell::win
