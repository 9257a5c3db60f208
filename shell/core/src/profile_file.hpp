#pragma once

// Small files the shell keeps in the user's profile. Anything else on the machine may have put
// something in their place (a link, a FIFO, a device, a huge file), so they are read only when
// they are regular files of a bounded size, and written only through a file of our own.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.hpp"

namespace shell::detail {

// The whole text of `file` when it is a regular file (not a link to one) of at most `max_bytes`;
// nothing otherwise, without ever blocking on it or reading more than `max_bytes` + 1 bytes.
std::optional<std::string> read_profile_file(const std::filesystem::path& file,
                                             std::size_t max_bytes);

// Replaces `file` with `text`: written to a new file of the folder made exclusively (readable
// by the user only), flushed to disk, renamed over `file`, and the folder flushed after. A link
// planted at any name beside it is never followed. A reader sees the old file or the new one.
Result<void> replace_profile_file(const std::filesystem::path& file, std::string_view text);

}  // namespace shell::detail
