// The engine's profile folders, checked before the engine gets them: an engine that meets a folder
// it cannot create or write in fails in ways of its own (a crash, a window that stays empty).

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "internal.hpp"

namespace shell {

Result<void> prepare_profile_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(folder.string() + ": " + error.message());
    if (!std::filesystem::is_directory(folder, error))
        return fail(folder.string() + ": not a folder");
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
