// Percent-encoding, UTF-8 repair and application/x-www-form-urlencoded.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "url/url.hpp"

namespace url {
namespace detail {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
}  // namespace

// https://url.spec.whatwg.org/#string-utf-8-percent-encode
// Departure: works byte by byte. Every set contains all bytes >= 0x7F, so each byte of a
// multi-byte sequence is encoded, exactly as encoding the code point's UTF-8 bytes would be.
void percent_encode_append(std::string& out, std::string_view input, const EncodeSet& set) {
    std::size_t i = 0;
    const std::size_t n = input.size();
    while (i < n) {
        // Copy the run of bytes that stay as they are in one go.
        std::size_t j = i;
        while (j < n && !set.contains(static_cast<unsigned char>(input[j])))
            ++j;
        out.append(input.data() + i, j - i);
        if (j == n)
            break;
        auto b = static_cast<unsigned char>(input[j]);
        const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
        out.append(escaped, 3);
        i = j + 1;
    }
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// https://encoding.spec.whatwg.org/#utf-8-decoder, re-encoded: each maximal ill-formed
// subsequence becomes one U+FFFD; a byte that breaks a sequence is looked at again.
std::optional<std::string> repair_utf8(std::string_view in) {
    std::string out;
    bool repaired = false;
    std::size_t i = 0;
    const std::size_t n = in.size();
    std::size_t copied = 0;  // in[copied, i) is well-formed and not yet copied
    auto flush = [&](std::size_t upto) {
        if (!repaired)
            out.reserve(in.size() + 8);
        out.append(in.substr(copied, upto - copied));
    };
    while (i < n) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lower = 0xA0;
            if (b == 0xED)
                upper = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lower = 0x90;
            if (b == 0xF4)
                upper = 0x8F;
        }
        std::size_t j = i + 1;
        bool ok = need > 0;
        for (int k = 0; ok && k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            auto c = static_cast<unsigned char>(in[j]);
            if (c < (k == 0 ? lower : 0x80) || c > (k == 0 ? upper : 0xBF)) {
                ok = false;
                break;
            }
        }
        if (ok) {
            i = j;
            continue;
        }
        flush(i);
        repaired = true;
        out += kReplacement;
        i = (need == 0) ? i + 1 : j;  // j stops at the offending byte, which is read again
        copied = i;
    }
    if (!repaired)
        return std::nullopt;
    flush(n);
    return out;
}

}  // namespace detail

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        // 1. A '%' followed by two ASCII hex digits is one byte; any other byte is itself.
        if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex(input[i + 1]) &&
            detail::is_ascii_hex(input[i + 2])) {
            out += static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                     detail::hex_value(input[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {
// The name and value steps of https://url.spec.whatwg.org/#concept-urlencoded-parser:
// '+' becomes a space, then percent-decode, then UTF-8 decode without BOM (lossy).
std::string form_decode(std::string_view s) {
    std::string plus;
    if (s.find('+') != std::string_view::npos) {
        plus.assign(s);
        for (char& c : plus)
            if (c == '+')
                c = ' ';
        s = plus;
    }
    std::string bytes = percent_decode(s);
    if (auto fixed = detail::repair_utf8(bytes))
        return std::move(*fixed);
    return bytes;
}
}  // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-parser
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    // 1. Split on '&'. 3. For each sequence:
    while (!input.empty()) {
        std::size_t amp = input.find('&');
        std::string_view bytes = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
        // 3.1. Skip empty sequences.
        if (bytes.empty())
            continue;
        // 3.2-3.3. Name before the first '=', value after it (or empty).
        std::size_t eq = bytes.find('=');
        std::string_view name = bytes.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : bytes.substr(eq + 1);
        // 3.4-3.6.
        output.emplace_back(form_decode(name), form_decode(value));
    }
    return output;
}

namespace {
// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer via the percent-encode set;
// space becomes '+' (the "spaceAsPlus" flag).
void form_encode_append(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == ' ')
            out += '+';
        else
            detail::percent_encode_append(out, std::string_view(&c, 1), detail::form_set);
    }
}
}  // namespace

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
// Departure: input strings are UTF-8 already; ill-formed UTF-8 is first repaired to U+FFFD, as
// a scalar value string could not hold it.
std::string form_urlencoded_serialize(std::span<const std::pair<std::string, std::string>> pairs) {
    std::string output;
    for (const auto& [name, value] : pairs) {
        if (!output.empty())
            output += '&';
        auto n = detail::repair_utf8(name);
        form_encode_append(output, n ? std::string_view(*n) : std::string_view(name));
        output += '=';
        auto v = detail::repair_utf8(value);
        form_encode_append(output, v ? std::string_view(*v) : std::string_view(value));
    }
    return output;
}

}  // namespace url
