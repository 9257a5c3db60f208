// Remembered permission answers: one small JSON file in the profile,
//   {"origins": {"https://host": {"camera": "allow", "microphone": "deny", ...}}}
// read once at start and replaced whole after each answer.

#include <shell/permission_store.hpp>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

constexpr std::pair<PermissionKind, std::string_view> kind_names[] = {
    {PermissionKind::camera, "camera"},
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::notifications, "notifications"},
};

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
    std::ifstream in(store.file_, std::ios::binary);
    if (!in)
        return store;
    std::ostringstream text;
    text << in.rdbuf();
    // No exceptions: a file that is not JSON, or not of this shape, simply holds no answers.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object() || !json.contains("origins") || !json["origins"].is_object())
        return store;
    for (const auto& [origin, kinds] : json["origins"].items()) {
        if (!kinds.is_object())
            continue;
        for (const auto& [name, value] : kinds.items()) {
            const auto kind = kind_named(name);
            if (!kind || !value.is_string())
                continue;
            const auto& answer = value.get_ref<const std::string&>();
            if (answer == "allow" || answer == "deny")
                store.answers_[origin][*kind] = answer == "allow";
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
    kinds[kind] = allowed;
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
        for (const auto& [kind, allowed] : kinds)
            origins[origin][std::string(name_of(kind))] = allowed ? "allow" : "deny";
    }
    const std::string text = nlohmann::json{{"origins", origins}}.dump(2) + "\n";

    // Written beside the file and renamed over it, so that a crash or a full disk in the middle
    // leaves the previous answers readable.
    std::filesystem::path temporary = file_;
    temporary += ".new";
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const bool created = out.is_open();
        if (created)
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            const int code = errno ? errno : EIO;
            if (created)
                std::filesystem::remove(temporary, error);
            return fail("cannot write " + temporary.string() + ": " +
                        std::generic_category().message(code));
        }
    }
    std::filesystem::rename(temporary, file_, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail("cannot replace " + file_.string() + ": " + error.message());
    }
    return {};
}

}  // namespace shell
