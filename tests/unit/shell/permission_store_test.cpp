// Remembered permission answers, on real files of a scratch folder.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <shell/permission_store.hpp>

namespace {

namespace fs = std::filesystem;
using shell::PermissionKind;
using shell::PermissionStore;
using shell::RememberedAnswer;

// Two distinct origins, so the tests can show that an answer given for one never shows up for the
// other, nor for the same host on another port.
constexpr const char* service = "https://meet.zoq.uz";
constexpr const char* other = "https://other.test";

#if !defined(_WIN32)
// Makes writes past `bytes` fail (EFBIG) for its lifetime, as a full disk would.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored first because a write past RLIMIT_FSIZE raises that signal, whose default
    // action ends the process. Only with it ignored does the write fail with EFBIG, which the
    // store can report. The hard limit is copied from the current one, so only the soft limit
    // drops to `bytes`.
    explicit FileSizeLimit(rlim_t bytes) {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        const rlimit limited{bytes, previous_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is restored before the signal handler, so no write in between can pass the lowered
    // limit while SIGXFSZ would already end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    // Copying is deleted so only one object puts back the saved limit and handler; a copy would
    // restore them a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    // Soft and hard file-size limits in force before construction, put back by the destructor.
    rlimit previous_{};
    // Handler for SIGXFSZ in force before construction, put back by the destructor.
    void (*previous_signal_)(int) = nullptr;
};
#endif

// Each test gets its own scratch root, named from the run's random seed and the test's name, so
// that runs and tests share no files. `file` lies in a `profile` folder that does not exist until
// a store or `write` makes it.
struct Store : ::testing::Test {
    fs::path root;
    fs::path file;
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("permission-store-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run stopped before TearDown may have left, so each test starts from an
        // empty folder.
        fs::remove_all(root);
        fs::create_directories(root);
        // Only the path is set here. The first test's successful `remember` shows that the store
        // creates the missing folder itself.
        file = root / "profile" / "permissions.json";
    }
    void TearDown() override { fs::remove_all(root); }

    // Puts raw bytes where the store's file belongs, creating its folder first. Binary mode keeps
    // NULs and high bytes exactly as given, and the stream truncates any earlier content.
    void write(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Lists the names in the file's folder, sorted, so a test can check that a write left no
    // sibling file behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // Reads the file's bytes unchanged; if the file cannot be opened, the result is an empty
    // string.
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Only allow answers for camera, microphone and notifications survive a reopen. Answers for screen
// capture and other are accepted but not kept, and a refusal lives only in the store that heard
// it.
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
    // A refusal holds for the run only: the user is asked again.
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::undecided);
    // Notifications were allowed for `other` only, so the service gets nothing from that answer.
    EXPECT_EQ(store.answer(service, PermissionKind::notifications), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::screen_capture), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::other), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(other, PermissionKind::notifications), RememberedAnswer::allowed);
    EXPECT_EQ(store.answer(other, PermissionKind::camera), RememberedAnswer::undecided);
    // The same host with an explicit port is a different origin, so the service's camera answer
    // does not apply to it.
    EXPECT_EQ(store.answer("https://meet.zoq.uz:8443", PermissionKind::camera),
              RememberedAnswer::undecided);
    // Only the kept allow for `other` is listed. The denied lists are empty because refusals did
    // not survive the reopen.
    EXPECT_EQ(store.origins(PermissionKind::notifications, RememberedAnswer::allowed),
              std::vector<std::string>{other});
    EXPECT_TRUE(store.origins(PermissionKind::microphone, RememberedAnswer::denied).empty());
    EXPECT_TRUE(store.origins(PermissionKind::camera, RememberedAnswer::denied).empty());
}

// The refusal shows through both `answer` and `origins` in the same store, yet no file is ever
// created, and a fresh store sees nothing.
TEST_F(Store, ARefusalHoldsForTheRunAndNeverReachesTheFile) {
    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::microphone, false));
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::denied);
    EXPECT_EQ(store.origins(PermissionKind::microphone, RememberedAnswer::denied),
              std::vector<std::string>{service});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::microphone),
              RememberedAnswer::undecided);
}

// A file holding "deny" values is still read: the allow counts and the refusals load as undecided.
// Any later write, even for another origin, rewrites the whole file without them.
TEST_F(Store, RefusalsWrittenByEarlierVersionsNoLongerCount) {
    write(R"({"origins": {"https://meet.zoq.uz": {"camera": "allow", "microphone": "deny",
              "notifications": "deny"}}})");
    auto store = PermissionStore::open(file);
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::notifications), RememberedAnswer::undecided);
    // The next write drops them from the file.
    ASSERT_TRUE(store.remember(other, PermissionKind::camera, true));
    // On failure the file's text is printed, to show what was actually written.
    EXPECT_EQ(read().find("deny"), std::string::npos) << read();
}

// A request for several kinds is allowed only when each kind is allowed. One refusal refuses it
// even if the other kind is allowed. A kind never answered leaves it undecided, and so does an
// empty list of kinds.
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
        // The trace names the origin and the number of kinds, which tells apart the rows that
        // share an origin.
        SCOPED_TRACE(std::string(c.origin) + " " + std::to_string(c.kinds.size()));
        EXPECT_EQ(store.answer(c.origin, c.kinds), c.expected);
    }
}

// The second answer replaces the first in memory and also in the file. Because it is a refusal,
// nothing at all is left for a reopened store.
TEST_F(Store, ALaterAnswerReplacesTheEarlierOne) {
    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, false));
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::denied);
    // The allow is gone from the file; the refusal was for this run.
    EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::camera),
              RememberedAnswer::undecided);
}

// Empty text, broken or wrongly shaped JSON, and a cut-off write all read as no answers.
// Remembering one answer then writes a file that a fresh store reads back.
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
    // Each round's `write` truncates the file the previous round's answer produced, so no answer
    // carries over between rounds.
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        write(text);
        auto store = PermissionStore::open(file);
        EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::undecided);
        EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::undecided);
        // Remembering must succeed over a damaged file, replacing it rather than failing on it.
        ASSERT_TRUE(store.remember(service, PermissionKind::notifications, true));
        EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::notifications),
                  RememberedAnswer::allowed);
    }
}

// An unknown kind name, a value that is not a string, an origin whose value is not an object and
// an unknown top-level key are each skipped. The valid camera allow in the same file still loads.
TEST_F(Store, UnknownEntriesAreSkippedAndGoodOnesKept) {
    write(R"({"origins": {"https://meet.zoq.uz": {"camera": "allow", "geolocation": "allow",
              "microphone": 1}, "https://other.test": 7}, "later": {"field": true}})");
    const auto store = PermissionStore::open(file);
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::undecided);
    EXPECT_EQ(store.answer(service, PermissionKind::other), RememberedAnswer::undecided);
}

// A folder at the file's path cannot be read or replaced. The store starts empty, and `remember`
// returns an error yet keeps the answer for this run. The folder is left where it was.
TEST_F(Store, AnUnreadableStoreDecidesNothing) {
    fs::create_directories(file);  // a folder where the file belongs
    auto store = PermissionStore::open(file);
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::undecided);
    // Still answers for this run, and says why nothing was kept.
    EXPECT_FALSE(store.remember(service, PermissionKind::camera, true));
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_TRUE(fs::is_directory(file));
}

#if !defined(_WIN32)
// A failed write must leave the file on disk byte for byte as it was. The unsaved answer still
// holds in memory, and the failed attempt leaves no sibling file in the folder.
TEST_F(Store, AFailedWriteLeavesThePreviousFileWhole) {
    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
    const std::string before = read();
    {
        // Files may grow no larger than a few bytes: the new file cannot be written whole.
        const FileSizeLimit limit(8);
        const auto written = store.remember(service, PermissionKind::microphone, true);
        ASSERT_FALSE(written);
        // The error names the file being written, whose name is the store file's name followed by
        // a dot and more.
        EXPECT_NE(written.error().message().find("permissions.json."), std::string::npos)
            << written.error().message();
    }
    EXPECT_EQ(read(), before);
    EXPECT_EQ(store.answer(service, PermissionKind::microphone), RememberedAnswer::allowed);
    // The sibling written before the failure has been removed.
    EXPECT_EQ(names(), std::vector<std::string>{"permissions.json"});

    // Once the way is clear, the next answer writes both.
    ASSERT_TRUE(store.remember(service, PermissionKind::notifications, true));
    // The microphone answer that never reached the disk is written together with the notifications
    // answer, so the next write carries every remembered allow.
    const auto reopened = PermissionStore::open(file);
    EXPECT_EQ(reopened.answer(service, PermissionKind::camera), RememberedAnswer::allowed);
    EXPECT_EQ(reopened.answer(service, PermissionKind::microphone), RememberedAnswer::allowed);
    EXPECT_EQ(reopened.answer(service, PermissionKind::notifications), RememberedAnswer::allowed);
    // The replacement leaves nothing of itself behind, and only the user may read the file.
    EXPECT_EQ(names(), std::vector<std::string>{"permissions.json"});
    // Mode 0600: the owner may read and write, and group and others get nothing.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// What someone else may have put where the file belongs is never read as answers, never blocks
// the start and is never read whole.
TEST_F(Store, OnlyARegularFileOfBoundedSizeIsRead) {
    // A valid file whose camera allow would load. Each case plants something else at the path and
    // expects no answer, and the final check shows that the same text, padded, is still accepted.
    const std::string good = R"({"origins": {"https://meet.zoq.uz": {"camera": "allow"}}})";
    fs::create_directories(file.parent_path());
    const fs::path elsewhere = root / "elsewhere.json";
    std::ofstream(elsewhere, std::ios::binary) << good;
    // The plants are a symbolic link (even one to a valid file), a link to an endless device, a
    // FIFO that would block a plain open, text over 1 MiB, and brackets nested deep enough to
    // strain a parser.
    const struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a good file", [&] { fs::create_symlink(elsewhere, file); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"more than 1 MiB", [&] { write(good + std::string(std::size_t{1} << 20, ' ')); }},
        {"1 MiB of brackets", [&] { write(std::string((std::size_t{1} << 20) - 1, '[')); }},
        {"deep nesting",
         [&] { write(R"({"origins": {"https://meet.zoq.uz": {"camera": [[[[[[[[]]]]]]]]}}})"); }},
    };
    // `fs::remove` clears the previous plant; on a link it removes the link, not its target. The
    // five-second bound catches an open that blocks on the FIFO or a read that never ends.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        c.plant();
        const auto started = std::chrono::steady_clock::now();
        auto store = PermissionStore::open(file);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::undecided);
    }
    // Just under the bound, with padding, is still read.
    fs::remove(file);
    // The padding brings the file to exactly 1 MiB (1 << 20 = 1,048,576 bytes), and it is still
    // read. The case above, the same text plus a full 1 MiB of spaces, is refused, so the bound
    // includes 1 MiB itself.
    write(good + std::string((std::size_t{1} << 20) - good.size(), ' '));
    EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::camera),
              RememberedAnswer::allowed);
}

// Both the store file's path and the same path with `.new` added are links to `victim`. Writing
// must leave the victim's text as it was and put a regular file in the store file's place.
TEST_F(Store, ALinkPlantedBesideTheFileIsNeverWrittenThrough) {
    fs::create_directories(file.parent_path());
    const fs::path victim = root / "victim.txt";
    std::ofstream(victim, std::ios::binary) << "precious\n";
    fs::path planted = file;
    // `+=` appends to the file name itself, giving `permissions.json.new` in the same folder.
    planted += ".new";
    fs::create_symlink(victim, planted);
    fs::create_symlink(victim, file);  // and one where the file itself belongs

    auto store = PermissionStore::open(file);
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, true));
    std::ifstream in(victim, std::ios::binary);
    std::ostringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "precious\n");
    // `symlink_status` looks at the path itself, so this shows the link was replaced, not
    // followed.
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular);
    EXPECT_EQ(PermissionStore::open(file).answer(service, PermissionKind::camera),
              RememberedAnswer::allowed);
}
#endif

// A default-constructed store has no file. Remembering succeeds and the answer holds, refusal
// included, yet nothing is written anywhere under the scratch root.
TEST_F(Store, AStoreWithoutAFileKeepsAnswersInMemoryOnly) {
    PermissionStore store;
    ASSERT_TRUE(store.remember(service, PermissionKind::camera, false));
    EXPECT_EQ(store.answer(service, PermissionKind::camera), RememberedAnswer::denied);
    EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
