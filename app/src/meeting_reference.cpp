#include "meeting_reference.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "service_url.hpp"

namespace zoq {
namespace {

// Every code point with the Unicode White_Space property, UTF-8 encoded. All of them lie in the
// BMP, and a whole encoded sequence can only match at a character boundary, so removing matches
// never cuts a multi-byte character.
constexpr std::array<std::string_view, 25> white_space = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t leading_white_space(std::string_view text) {
    for (std::string_view ws : white_space) {
        if (text.starts_with(ws)) {
            return ws.size();
        }
    }
    return 0;
}

std::size_t trailing_white_space(std::string_view text) {
    for (std::string_view ws : white_space) {
        if (text.ends_with(ws)) {
            return ws.size();
        }
    }
    return 0;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The code from a meeting link's path, or nothing when the link is not a meeting on the service.
std::optional<std::string_view> code_from_link(const url::Url& link) {
    if (!is_service_url(link)) {
        return std::nullopt;
    }
    // A link that names a host in its query could redirect the service elsewhere.
    for (const auto& [name, value] : url::form_urlencoded_parse(link.query().value_or(""))) {
        if (name == "host") {
            return std::nullopt;
        }
    }
    std::string_view path = link.pathname();  // percent-escapes stay as they are
    if (!path.starts_with(meeting_path_prefix)) {
        return std::nullopt;
    }
    std::string_view code = path.substr(meeting_path_prefix.size());
    while (code.ends_with('/')) {
        code.remove_suffix(1);
    }
    return code;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = leading_white_space(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_white_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

bool is_meeting_code(std::string_view candidate) {
    if (candidate.size() < 3 || candidate.size() > 128 || !is_ascii_alnum(candidate.front())) {
        return false;
    }
    for (char c : candidate) {
        if (!is_ascii_alnum(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::optional<url::Url> parse_meeting_reference(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);

    std::string_view candidate;
    bool typed = false;
    // Only the parsed link is read below; candidate views into it or into the caller's text.
    std::optional<url::Url> link;
    if (auto parsed = url::parse(trimmed)) {
        link = *std::move(parsed);
        auto code = code_from_link(*link);
        if (!code) {
            return std::nullopt;
        }
        candidate = *code;
    } else {
        candidate = trimmed;
        typed = true;
    }

    if (!is_meeting_code(candidate)) {
        return std::nullopt;
    }

    std::string address = "https://";
    address.append(service_host).append(meeting_path_prefix);
    const bool bare_nine_digits = typed && candidate.size() == 9 &&
                                  std::all_of(candidate.begin(), candidate.end(), is_ascii_digit);
    if (bare_nine_digits) {
        address.append(candidate.substr(0, 3))
            .append("-")
            .append(candidate.substr(3, 3))
            .append("-")
            .append(candidate.substr(6, 3));
    } else {
        address.append(candidate);
    }
    address.append("?client=desktop&join=1");

    auto meeting = url::parse(address);
    if (!meeting) {
        return std::nullopt;
    }
    return *std::move(meeting);
}

}  // namespace zoq
