// Remembered permission answers, on real files of a scratch folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <shell/permission_store.hpp>

namespace {

namespace fs = std::filesystem;
using shell::PermissionKind;
using shell::PermissionStore;
using shell::RememberedAnswer;

constexpr const char* service = "https://meet.zoq.uz";
constexpr const char* other = "https://other.test";

struct Store : ::testing::Test {
    fs::path root;
    fs::path file;
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("permission-store-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        file = root / "profile" / "permissions.json";
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Store, AnswersAreKeptPerOriginAndKindAcrossReopening) {
    {
        auto store = PermissionStore::open(file);
        ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
        ASSERT_TRUE(store.remember(service, PermissionKind::microphone, false));
        ASSERT_TRUE(store.remember(other, PermissionKind::notifications, true));
        // Asked every time, or never asked: nothing to keep.
        ASSERT_TRUE(store.remember(service, PermissionKind::screen_capture, true));
        ASSERT_TRUE(store.remember(service, PermissionKind::other, true));
    }
    const auto store = PermissionStore::open(file);
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::denied);
    EXPECT_EQ(store.answer(service, PermissionKind::notifications), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::screen_capture), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::other), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(other, PermissionKind::notifications), RememberedAnswer::allowed);
    EXPECT_EQ(store.answer(other, PermissionKind::camera), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer("https://meet.zoq.uz:8443", PermissionKind::camera),
              RememberedAnswer::undecided);
    EXPECT_EQ(store.origins(PermissionKind::notifications, RememberedAnswer::allowed),
              std::vector<std::string>{other});
    EXPECT_EQ(store.origins(PermissionKind::microphone, RememberedAnswer::denied),
              std::vector<std::string>{service});
    EXPECT_TRUE(store.origins(PermissionKind::camera, RememberedAnswer::denied).empty());
}

TEST_F(Store, ARequestForSeveralKindsIsSettledOnlyByAnswersForEach) {
    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
    ASSERT_TRUE(store.remember(other, PermissionKind::camera, true));
    ASSERT_TRUE(store.remember(other, PermissionKind::microphone, false));
    const PermissionKind both[] = {PermissionKind::camera, PermissionKind::microphone};
    const PermissionKind camera[] = {PermissionKind::camera};
    const PermissionKind screen[] = {PermissionKind::screen_capture};
    struct Case {
        const char* origin;
        std::span<const PermissionKind> kinds;
        RememberedAnswer expected;
    } cases[] = {
        {service, camera, RememberedAnswer::allowed},
        {service, both, RememberedAnswer::undecided},  // the microphone was never answered
        {other, both, RememberedAnswer::denied},       // one refusal refuses the request
        {other, camera, RememberedAnswer::allowed},
        {service, screen, RememberedAnswer::undecided},
        {service, {}, RememberedAnswer::undecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + std::to_string(c.kinds.size()));
        EXPECT_EQ(store.answer(c.origin, c.kinds), c.expected);
    }
}

TEST_F(Store, ALaterAnswerReplacesTheEarlierOne) {
    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, false));
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::denied);
    EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::camera),
              RememberedAnswer::denied);
}

TEST_F(Store, ADamagedFileDecidesNothingAndIsReplacedByTheNextAnswer) {
    const std::string damaged[] = {
        "",
        "{",
        "not json at all",
        std::string("\0\xff\xfe{\"origins\"", 13),
        "[]",
        R"({"origins": []})",
        R"({"origins": {"https://meet.zoq.uz": "allow"}})",
        R"({"origins": {"https://meet.zoq.uz": {"camera": true, "microphone": "yes"}}})",
        // A truncated write of a valid file.
        R"({"origins": {"https://meet.zoq.uz": {"camera": "allow")",
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        write(text);
        auto store = PermissionStore::open(file);
        EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::undecided);
        EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::undecided);
        ASSERT_TRUE(store.remember(service, PermissionKind::notifications, true));
        EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::notifications),
                  RememberedAnswer::allowed);
    }
}

TEST_F(Store, UnknownEntriesAreSkippedAndGoodOnesKept) {
    write(R"({"origins": {"https://meet.zoq.uz": {"camera": "allow", "geolocation": "allow",
              "microphone": 1}, "https://other.test": 7}, "later": {"field": true}})");
    const auto store = PermissionStore::open(file);
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::other), RememberedAnswer::undecided);
}

TEST_F(Store, AnUnreadableStoreDecidesNothing) {
    fs::create_directories(file);  // a folder where the file belongs
    auto store = PermissionStore::open(file);
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::undecided);
    // Still answers for this run, and says why nothing was kept.
    EXPECT_FALSE(store.remember(service, PermissionKind::camera, true));
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(Store, AFailedWriteLeavesThePreviousFileWhole) {
    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
    const std::string before = read();
    // Nothing can be written where the new file would go.
    fs::path blocked = file;
    blocked += ".new";
    fs::create_directories(blocked / "in-the-way");

    const auto written = store.remember(service, PermissionKind::microphone, true);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("permissions.json.new"), std::string::npos)
        << written.error().message();
    EXPECT_EQ(read(), before);
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::allowed);
    EXPECT_TRUE(fs::is_directory(blocked / "in-the-way"));

    // Once the way is clear, the next answer writes both.
    fs::remove_all(blocked);
    ASSERT_TRUE(store.remember(service, PermissionKind::notifications, false));
    const auto reopened = PermissionStore::open(file);
    EXPECT_EQ(reopened.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_EQ(reopened.answer(service, PermissionKind::microphone), RememberedAnswer::allowed);
    EXPECT_EQ(reopened.answer(service, PermissionKind::notifications), RememberedAnswer::denied);
    // The replacement leaves nothing of itself behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"permissions.json"});
}

TEST_F(Store, AStoreWithoutAFileKeepsAnswersInMemoryOnly) {
    PermissionStore store;
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, false));
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::denied);
    EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
