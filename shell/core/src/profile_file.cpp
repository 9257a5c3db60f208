/*
 * Reads and atomically replaces small profile files, with a Windows and a POSIX implementation
 * chosen at compile time. Reading refuses anything but a regular file reached without a link, and
 * reads at most max_bytes + 1 bytes so that the extra byte reveals a file that is too large.
 * Replacing writes the text into a newly created exclusive file beside the target, flushes it, and
 * renames it over the target. On any failure the temporary is removed and the old file is left as
 * it was. The POSIX version also flushes the folder after the rename, and every error message
 * comes from describe.
 */
#include "profile_file.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace shell::detail {
namespace {

// Builds "<what> <path>: <errno text>", for example "cannot create profile.json.XXXXXX: No space
// left on device" when code is ENOSPC.
std::string describe(const std::filesystem::path& file, std::string_view what, int code) {
    return std::string(what) + " " + file.string() + ": " + std::generic_category().message(code);
}

}  // namespace

#if defined(_WIN32)

// symlink_status looks at the name itself and not at its target, so a link to a regular file is
// refused as well.
std::optional<std::string> read_profile_file(const std::filesystem::path& file,
                                             std::size_t max_bytes) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    if (error || status.type() != std::filesystem::file_type::regular)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte beyond the bound tells "exactly max_bytes" apart from "larger": with max_bytes 4
    // and a 5-byte file, gcount is 5 and the file is refused.
    std::string text(max_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    // Reaching end of file early only sets eof and fail, which is the normal case here, so only
    // bad() counts as a read error.
    if (count > max_bytes || in.bad())
        return std::nullopt;
    text.resize(count);
    return text;
}

// Up to 16 random names are tried, each opened with _O_EXCL so that an existing name is never
// reused. Any error other than EEXIST stops the loop at once.
Result<void> replace_profile_file(const std::filesystem::path& file, std::string_view text) {
    std::random_device seed;
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = file;
        // For example "profile.json.123456.new", placed in the same folder as the target so the
        // rename stays within it.
        temporary += "." + std::to_string(seed()) + ".new";
        fd = _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // errno still holds the error of the last _wopen attempt here.
    if (fd < 0)
        return fail(describe(temporary, "cannot create", errno));
    bool written = true;
    // The text is written in pieces of at most 1 MiB because _write takes an unsigned count. The
    // loop stops at the first call that writes nothing or fails.
    for (std::size_t done = 0; written && done < text.size();) {
        const int count =
            _write(fd, text.data() + done,
                   static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1U << 20)));
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // errno is captured before _commit and _close can change it. When it is 0, for example because
    // _write returned 0, EIO is reported instead.
    const int code = errno ? errno : EIO;
    written = written && _commit(fd) == 0;
    // _close is evaluated first so the descriptor is closed even when writing already failed.
    written = _close(fd) == 0 && written;
    std::error_code error;
    if (!written) {
        std::filesystem::remove(temporary, error);
        return fail(describe(temporary, "cannot write", code));
    }
    // If the rename fails, the temporary is removed and the old file stays in place untouched.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail("cannot replace " + file.string() + ": " + error.message());
    }
    return {};
}

#else

namespace {

// Owns one POSIX descriptor and closes it when it leaves scope; a negative value means there is
// nothing to close. Copying is deleted so only one owner closes it.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, for the error a close can report (a delayed write failing).
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    // Set to -1 by close() so that the destructor does not close the same number a second time.
    int fd_;
};

}  // namespace

// fstat runs on the opened descriptor, so the type and size that are checked belong to the very
// file that is then read.
std::optional<std::string> read_profile_file(const std::filesystem::path& file,
                                             std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a link is refused.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > max_bytes)
        return std::nullopt;
    // The size may change while it is read: never more than the bound plus one byte.
    std::string text(max_bytes + 1, '\0');
    std::size_t count = 0;
    // Reads until the buffer of max_bytes + 1 is full or end of file is reached, and retries a
    // read interrupted by a signal.
    while (count < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + count, text.size() - count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        count += static_cast<std::size_t>(got);
    }
    // For example, with max_bytes 10 and a file that grew from 8 to 12 bytes after fstat, the loop
    // fills 11 bytes and the file is refused.
    if (count > max_bytes)
        return std::nullopt;
    text.resize(count);
    return text;
}

Result<void> replace_profile_file(const std::filesystem::path& file, std::string_view text) {
    // mkstemp rewrites the six X characters in place, so afterwards pattern holds the name that
    // was actually created.
    std::string pattern = file.string() + ".XXXXXX";
    // mkstemp: O_CREAT | O_EXCL, mode 0600, a fresh name; a planted link is never opened.
    Descriptor fd(::mkstemp(pattern.data()));
    if (fd.get() < 0)
        return fail(describe(pattern, "cannot create", errno));
    const std::filesystem::path temporary = pattern;
    // Removes the temporary and reports the failure. The Descriptor still closes fd when the
    // function returns.
    const auto discard = [&](std::string_view what, int code) {
        ::unlink(temporary.c_str());
        return fail(describe(temporary, what, code));
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t count = ::write(fd.get(), text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A write that returns 0 for a non-empty request is reported as ENOSPC.
        if (count <= 0)
            return discard("cannot write", count < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(count);
    }
    // The contents reach the disk before the target name points to them, so a crash leaves either
    // the old text or the complete new one.
    if (::fsync(fd.get()) != 0)
        return discard("cannot write", errno);
    if (!fd.close())
        return discard("cannot write", errno);
    // errno is saved before unlink can overwrite it.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(describe(file, "cannot replace", code));
    }
    // The rename itself is only durable once the folder is flushed.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // Flushing the folder is best effort: if it cannot be opened or flushed, the replace still
    // counts as done.
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        (void)::fsync(directory.get());
    return {};
}

#endif

}  // namespace shell::detail
