// Fuzzes the URL library's IDNA pieces directly. Invariants:
// - Punycode: what encodes decodes back to the same code points; what decodes re-encodes to
//   something that decodes to the same code points again.
// - NFC is idempotent.
// - UTS #46 ToASCII: a result is lowercase ASCII, every "xn--" label in it decodes, and ToASCII
//   of the result (ASCII input, so every "xn--" label is decoded and validated again) succeeds
//   and gives the result back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "idna.hpp"

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

// Three bytes per code point, folded onto the Unicode scalar values.
std::u32string code_points(std::string_view bytes) {
    std::u32string out;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        char32_t cp = (static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2])) %
                      0x110000;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp -= 0x800;
        out += cp;
    }
    return out;
}

void check_punycode(std::string_view bytes) {
    const std::u32string text = code_points(bytes);
    std::string encoded;
    if (url::detail::punycode_encode(text, encoded)) {
        std::u32string decoded;
        require(url::detail::punycode_decode(encoded, decoded));
        require(decoded == text);
    }
    std::u32string decoded;
    if (url::detail::punycode_decode(bytes, decoded)) {
        std::string again;
        require(url::detail::punycode_encode(decoded, again));
        std::u32string round;
        require(url::detail::punycode_decode(again, round));
        require(round == decoded);
    }
}

void check_nfc(std::string_view bytes) {
    const std::u32string once = url::detail::to_nfc(code_points(bytes));
    require(url::detail::to_nfc(once) == once);
}

void check_to_ascii(std::string_view domain) {
    std::string ascii;
    if (!url::detail::idna_to_ascii(domain, ascii))
        return;
    for (char c : ascii)
        require(static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'));
    for (std::size_t start = 0; start <= ascii.size();) {
        std::size_t dot = ascii.find('.', start);
        if (dot == std::string::npos)
            dot = ascii.size();
        const std::string_view label = std::string_view(ascii).substr(start, dot - start);
        if (label.starts_with("xn--")) {
            std::u32string decoded;
            require(url::detail::punycode_decode(label.substr(4), decoded));
        }
        start = dot + 1;
    }
    std::string again;
    require(url::detail::idna_to_ascii(ascii, again));
    require(again == ascii);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_punycode(input);
    check_nfc(input);
    check_to_ascii(input);
    return 0;
}
