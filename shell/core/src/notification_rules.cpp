/*
 * Provides two notification rules. NotificationLimit::admit() is a token bucket earning one token
 * per whole `interval`, up to `burst`. notification_text() makes text valid UTF-8 through
 * sequence_length(), writing U+FFFD for each byte that starts no well-formed sequence, then cuts
 * it to a byte limit with "…".
 */
#include <shell/notification_rules.hpp>

#include <algorithm>
#include <cstdint>

namespace shell {
namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";     // …
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // These narrowed second-byte ranges exclude overlong forms, UTF-16 surrogates and code
        // points above U+10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

}  // namespace

bool NotificationLimit::admit(Clock::time_point now) {
    if (!started_) {
        started_ = true;
        refilled_ = now;
    }
    // One more for every whole interval since the last refill, up to the burst.
    const auto earned = (now - refilled_) / interval;
    if (earned > 0) {
        available_ = static_cast<int>(std::min<decltype(earned)>(burst, available_ + earned));
        // Partial intervals carry over; e.g. 2.5 intervals earn 2 and advance refilled_ by 2. A
        // full bucket resets refilled_ to now, so time spent full banks nothing.
        refilled_ = available_ == burst ? now : refilled_ + earned * interval;
    }
    if (available_ == 0)
        return false;
    --available_;
    return true;
}

std::string notification_text(std::string_view text, std::size_t max_bytes) {
    const std::size_t room = max_bytes >= ellipsis.size() ? max_bytes - ellipsis.size() : 0;
    std::string clean;
    std::size_t cut = 0;  // the longest run of whole characters that leaves room for "…"
    // Example: max_bytes 5, "abcdefg": room is 2, the loop stops at "abcdef", and cut is 2, giving
    // "ab…". When max_bytes is below 3, text that does not fit becomes "".
    while (!text.empty() && clean.size() <= max_bytes) {
        const std::size_t length = sequence_length(text);
        clean.append(length ? text.substr(0, length) : replacement);
        text.remove_prefix(length ? length : 1);
        if (clean.size() <= room)
            cut = clean.size();
    }
    if (text.empty() && clean.size() <= max_bytes)
        return clean;
    clean.resize(cut);
    if (max_bytes >= ellipsis.size())
        clean.append(ellipsis);
    return clean;
}

}  // namespace shell
