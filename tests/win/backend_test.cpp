// The Windows backend's pure pieces, as Windows code under Wine: the second start's hand-over
// payload (any size, any encoding) and the text conversions at the platform's edge.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application.hpp"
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

}  // namespace
}  // namespace shell::win
