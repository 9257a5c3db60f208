// The engine's profile folders, checked before the engine gets them: an engine that meets a folder
// it cannot create or write in fails in ways of its own (a crash, a window that stays empty).

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "internal.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The profile holds the service's session cookies: no one but the user may read it. A profile
// left by an earlier version with wider modes is tightened: the folder, and the files directly
// in it (what is deeper is out of reach once the folder is closed). Links are left alone: a
// mode change would reach what they point to.
void make_private(const fs::path& folder) {
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (error)
            break;
        const auto others = fs::perms::group_all | fs::perms::others_all;
        if (status.type() != fs::file_type::symlink &&
            (status.permissions() & others) != fs::perms::none)
            fs::permissions(it->path(), others, fs::perm_options::remove, error);
        error.clear();
    }
}

}  // namespace

Result<void> prepare_profile_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(folder.string() + ": " + error.message());
    if (!std::filesystem::is_directory(folder, error))
        return fail(folder.string() + ": not a folder");
    make_private(folder);
    // A full disk or a folder without write permission only shows when something is written.
    const std::filesystem::path probe = folder / ".write-check";
    std::string failure;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (out)
            out << "ok\n";
        out.close();
        if (!out)
            failure = std::generic_category().message(errno ? errno : EIO);
    }
    std::filesystem::remove(probe, error);
    if (!failure.empty())
        return fail(folder.string() + ": cannot write there: " + failure);
    return {};
}

Result<void> check_engine_folder(const std::filesystem::path& folder) {
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return {};  // created when first needed
    if (error)
        return fail(folder.string() + ": " + error.message());
    if (status.type() != std::filesystem::file_type::directory)
        return fail(folder.string() + ": not a folder");
    const auto room = std::filesystem::space(folder, error);
    if (!error && room.available == 0)
        return fail(folder.string() + ": no space left");
    return {};
}

}  // namespace shell
