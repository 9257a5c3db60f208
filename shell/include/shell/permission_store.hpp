#pragma once

// The answers a user gave to pages' permission requests, so that the next request of the same
// origin for the same kind is answered without asking: an allow is kept in one file of the
// engine's profile, a refusal only for the run (a user who refused once is asked again after a
// restart, and could otherwise never undo it).
// For backends; applications never include this header.

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.hpp"
#include "shell/shell.hpp"

namespace shell {

enum class RememberedAnswer { undecided, allowed, denied };

class PermissionStore {
  public:
    // A store that keeps its answers in memory only (a profile that is not kept).
    PermissionStore() = default;
    // Reads `file`. A missing, unreadable or damaged file leaves every answer undecided: the
    // user is asked again, and the next answer rewrites the file whole. Only a regular file of
    // at most 1 MiB is read (never a link, FIFO or device); refusals written by earlier versions
    // are ignored.
    static PermissionStore open(std::filesystem::path file);

    // Camera, microphone and notifications are remembered; screen capture is asked every time,
    // and other kinds are never asked at all.
    static bool remembers(PermissionKind kind);

    RememberedAnswer answer(std::string_view origin, PermissionKind kind) const;
    // The answer to one request for several kinds at once (camera and microphone): allowed when
    // every kind was allowed, denied when any was denied, otherwise undecided.
    RememberedAnswer answer(std::string_view origin, std::span<const PermissionKind> kinds) const;
    // Records the answer (in memory even when writing fails; a refusal in memory only) and,
    // when the allows change, replaces the file atomically: a reader sees the old file or the
    // new one, never a part of either. Kinds that are not remembered are ignored.
    Result<void> remember(std::string_view origin, PermissionKind kind, bool allowed);
    // Every origin with that answer for `kind`, in a stable order.
    std::vector<std::string> origins(PermissionKind kind, RememberedAnswer wanted) const;

  private:
    Result<void> save() const;

    std::filesystem::path file_;  // empty: memory only
    std::map<std::string, std::map<PermissionKind, bool>, std::less<>> answers_;
};

}  // namespace shell
