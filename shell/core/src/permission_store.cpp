// Remembered permission answers: one small JSON file in the profile,
//   {"origins": {"https://host": {"camera": "allow", "notifications": "allow", ...}}}
// read once at start and replaced whole after each answer. Only allows are kept there: a refusal
// holds for the run, so that a user who refused once is asked again after a restart.

#include <shell/permission_store.hpp>

#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "profile_file.hpp"

namespace shell {
namespace {

// A few answers for a few origins take a few hundred bytes; anything near this is not ours.
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

constexpr std::pair<PermissionKind, std::string_view> kind_names[] = {
    {PermissionKind::camera, "camera"},
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::notifications, "notifications"},
};

// The file's shape nests three levels deep. Deeper text is not ours, and would only make the
// parser build (and then drop) one value per bracket.
constexpr int max_depth = 8;

bool nests_at_most(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<PermissionKind> kind_named(std::string_view name) {
    for (const auto& [kind, kind_name] : kind_names) {
        if (kind_name == name)
            return kind;
    }
    return std::nullopt;
}

std::string_view name_of(PermissionKind kind) {
    for (const auto& [known, name] : kind_names) {
        if (known == kind)
            return name;
    }
    return {};
}

}  // namespace

bool PermissionStore::remembers(PermissionKind kind) {
    return !name_of(kind).empty();
}

PermissionStore PermissionStore::open(std::filesystem::path file) {
    PermissionStore store;
    store.file_ = std::move(file);
    const auto text = detail::read_profile_file(store.file_, max_file_bytes);
    if (!text || !nests_at_most(*text, max_depth))
        return store;
    // No exceptions: a file that is not JSON, or not of this shape, simply holds no answers.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("origins") || !json["origins"].is_object())
        return store;
    for (const auto& [origin, kinds] : json["origins"].items()) {
        if (!kinds.is_object())
            continue;
        for (const auto& [name, value] : kinds.items()) {
            const auto kind = kind_named(name);
            if (!kind || !value.is_string())
                continue;
            // Files of earlier versions also hold refusals, which nothing in the program could
            // undo: they no longer count, and are dropped at the next write.
            if (value.get_ref<const std::string&>() == "allow")
                store.answers_[origin][*kind] = true;
        }
    }
    return store;
}

RememberedAnswer PermissionStore::answer(std::string_view origin, PermissionKind kind) const {
    const auto found = answers_.find(origin);
    if (found == answers_.end())
        return RememberedAnswer::undecided;
    const auto answer = found->second.find(kind);
    if (answer == found->second.end())
        return RememberedAnswer::undecided;
    return answer->second ? RememberedAnswer::allowed : RememberedAnswer::denied;
}

RememberedAnswer PermissionStore::answer(std::string_view origin,
                                         std::span<const PermissionKind> kinds) const {
    if (kinds.empty())
        return RememberedAnswer::undecided;
    bool all_allowed = true;
    for (const PermissionKind kind : kinds) {
        const auto remembered = answer(origin, kind);
        if (remembered == RememberedAnswer::denied)
            return RememberedAnswer::denied;
        all_allowed = all_allowed && remembered == RememberedAnswer::allowed;
    }
    return all_allowed ? RememberedAnswer::allowed : RememberedAnswer::undecided;
}

Result<void> PermissionStore::remember(std::string_view origin, PermissionKind kind, bool allowed) {
    if (!remembers(kind) || origin.empty())
        return {};
    auto& kinds = answers_[std::string(origin)];
    const auto previous = kinds.find(kind);
    if (previous != kinds.end() && previous->second == allowed)
        return {};
    const bool was_kept = previous != kinds.end() && previous->second;
    kinds[kind] = allowed;
    // A refusal is kept for the run only; the file changes when an allow comes or goes.
    if (!allowed && !was_kept)
        return {};
    return save();
}

std::vector<std::string> PermissionStore::origins(PermissionKind kind,
                                                  RememberedAnswer wanted) const {
    std::vector<std::string> found;
    for (const auto& [origin, kinds] : answers_) {
        if (answer(origin, kind) == wanted)
            found.push_back(origin);
    }
    return found;
}

Result<void> PermissionStore::save() const {
    if (file_.empty())
        return {};
    nlohmann::json origins = nlohmann::json::object();
    for (const auto& [origin, kinds] : answers_) {
        for (const auto& [kind, allowed] : kinds) {
            if (allowed)
                origins[origin][std::string(name_of(kind))] = "allow";
        }
    }
    const std::string text = nlohmann::json{{"origins", origins}}.dump(2) + "\n";
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    return detail::replace_profile_file(file_, text);
}

}  // namespace shell
