// The checks of the engine's folders, on real folders of a scratch directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <shell/backend.hpp>

namespace {

namespace fs = std::filesystem;

// Each test works in its own scratch root, named from the random seed and the test's name, and
// cleared before and after.
struct Folders : ::testing::Test {
    fs::path root;
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("profile-folder-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    // Makes a plain file at `path`, used where the code under test expects a folder.
    void file(const fs::path& path) { std::ofstream(path) << "not a folder\n"; }
};

// The folder and its missing parents are created, and nothing is left inside. A second call on the
// existing folder also succeeds.
TEST_F(Folders, AProfileFolderIsCreatedAndLeftWithoutTheProbe) {
    const fs::path profile = root / "data" / "app.id";
    ASSERT_TRUE(shell::prepare_profile_folder(profile).has_value());
    EXPECT_TRUE(fs::is_directory(profile));
    EXPECT_TRUE(fs::is_empty(profile));
    ASSERT_TRUE(shell::prepare_profile_folder(profile).has_value());  // again, as it exists
}

#if !defined(_WIN32)
// The profile holds the service's session: only the user may read it, also one left with wider
// modes by an earlier version. What a link inside points to is not the profile's to change.
TEST_F(Folders, AProfileIsTheUsersAlone) {
    // The new profile gets mode 0700. After the folder is widened to 0755 and a file inside to
    // 0644, a second call narrows them back to 0700 and 0600. The target of a link inside keeps
    // its 0604.
    const fs::path profile = root / "app.id";
    const auto user_only = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_TRUE(shell::prepare_profile_folder(profile).has_value());
    EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);

    fs::permissions(profile, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    file(profile / "cookies.sqlite");
    fs::permissions(profile / "cookies.sqlite",
                    user_only | fs::perms::group_read | fs::perms::others_read);
    file(root / "elsewhere");
    fs::permissions(root / "elsewhere", user_only | fs::perms::others_read);
    fs::create_symlink(root / "elsewhere", profile / "link");

    ASSERT_TRUE(shell::prepare_profile_folder(profile).has_value());
    EXPECT_EQ(fs::status(profile).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(profile / "cookies.sqlite").permissions(), user_only);
    EXPECT_EQ(fs::status(root / "elsewhere").permissions(), user_only | fs::perms::others_read);
}
#endif

// A file at the profile path, or at one of its parents, makes the call fail. The message starts
// with the profile path followed by a colon and a space.
TEST_F(Folders, AFileWhereAProfileFolderBelongsIsReported) {
    file(root / "app.id");
    file(root / "base");
    for (const fs::path& profile : {root / "app.id", root / "base" / "app.id"}) {
        SCOPED_TRACE(profile.string());
        auto prepared = shell::prepare_profile_folder(profile);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_TRUE(prepared.error().message().starts_with(profile.string() + ": "));
    }
}

// A missing folder and an existing one both pass. Only a file at the path fails, with exactly
// `<path>: not a folder`.
TEST_F(Folders, AnEngineFolderMayBeAbsentButNotAFile) {
    EXPECT_TRUE(shell::check_engine_folder(root / "absent").has_value());
    EXPECT_TRUE(shell::check_engine_folder(root).has_value());
    file(root / "cache");
    auto checked = shell::check_engine_folder(root / "cache");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message(), (root / "cache").string() + ": not a folder");
}

}  // namespace
