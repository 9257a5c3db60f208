// Host parsing: domains (with IDNA, UTS #46), IPv4, IPv6 and opaque hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "idna.hpp"
#include "internal.hpp"

namespace url::detail {

namespace {

using Kind = ParseError::Kind;

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr bool is_forbidden_host(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr bool is_forbidden_domain(char c) {
    auto b = static_cast<unsigned char>(c);
    return is_forbidden_host(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Returns nullopt on failure; values above
// 2^32 saturate, which keeps every later comparison the same as with mathematical integers.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // 1. An empty input fails.
    if (input.empty())
        return std::nullopt;
    // 2-3. A "0x"/"0X" prefix means hexadecimal, a leading "0" octal.
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 4. Nothing left is zero.
    if (input.empty())
        return 0;
    // 5-6. Every character must be a digit of the radix.
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned d;
        if (radix == 16 && is_ascii_hex(c))
            d = static_cast<unsigned>(hex_value(c));
        else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
            d = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        value = value * radix + d;
        if (value > (std::uint64_t{1} << 40))
            value = std::uint64_t{1} << 40;  // saturate
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    // 1-2. Split on '.'; drop one trailing empty part unless it is the only one.
    if (!input.empty() && input.back() == '.') {
        if (input.size() == 1)
            return false;
        input.remove_suffix(1);
    }
    // 3. The last part.
    std::size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. All ASCII digits.
    if (!last.empty()) {
        bool digits = true;
        for (char c : last)
            digits = digits && is_ascii_digit(c);
        if (digits)
            return true;
    }
    // 5. Or a valid IPv4 number (which covers "0x" hexadecimal).
    return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // 1-2. Split on '.', dropping one trailing empty part.
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.' && input.size() > 1)
        input.remove_suffix(1);
    while (true) {
        std::size_t dot = input.find('.');
        std::string_view part = input.substr(0, dot);
        // 3. More than four parts fail.
        if (count == 4)
            return std::nullopt;
        // 5. Each part must be an IPv4 number.
        auto n = parse_ipv4_number(part);
        if (!n)
            return std::nullopt;
        numbers[count++] = *n;
        if (dot == std::string_view::npos)
            break;
        input.remove_prefix(dot + 1);
    }
    // 8. Every part but the last must be at most 255.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // 9. The last must fit into the bytes that are left.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    // 10-11. Combine.
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(std::uint32_t address, std::string& out) {
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0)
            out += '.';
    }
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};  // 1.
    int piece_index = 0;                     // 2.
    int compress = -1;                       // 3. (-1 = null)
    std::size_t p = 0;                       // 4.
    const std::size_t n = input.size();
    auto c_at = [&](std::size_t i) -> int {
        return i < n ? static_cast<unsigned char>(input[i]) : -1;
    };
    // 5. A leading "::".
    if (c_at(p) == ':') {
        if (c_at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6.
    while (c_at(p) != -1) {
        if (piece_index == 8)
            return std::nullopt;  // 6.1.
        if (c_at(p) == ':') {     // 6.2.
            if (compress != -1)
                return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;  // 6.3.
        int length = 0;
        while (length < 4 && p < n && is_ascii_hex(input[p])) {  // 6.4.
            value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
            ++p;
            ++length;
        }
        if (c_at(p) == '.') {  // 6.5. An embedded IPv4 address.
            if (length == 0)
                return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (c_at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c_at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= n || !is_ascii_digit(input[p]))
                    return std::nullopt;
                while (p < n && is_ascii_digit(input[p])) {
                    int number = input[p] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(
                    address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        } else if (c_at(p) == ':') {  // 6.6.
            ++p;
            if (c_at(p) == -1)
                return std::nullopt;
        } else if (c_at(p) != -1) {  // 6.7.
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);  // 6.8.
        ++piece_index;                                                                       // 6.9.
    }
    // 7. Move the pieces after the compression to the end.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {  // 8.
        return std::nullopt;
    }
    return address;  // 9.
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
    // 2. The first longest run of two or more zero pieces is compressed.
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    out += '[';  // The host serializer brackets IPv6 addresses.
    constexpr char hex[] = "0123456789abcdef";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        std::uint16_t piece = address[static_cast<std::size_t>(i)];
        if (ignore0 && piece == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (piece >> shift) & 0xF;
            if (d != 0 || started || shift == 0) {
                out += hex[d];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    out += ']';
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<Kind> parse_opaque_host(std::string_view input, std::string& out) {
    // 1. A forbidden host code point fails.
    for (char c : input)
        if (is_forbidden_host(c))
            return Kind::invalid_host;
    // 2-3. ('%' without two hex digits is a validation error only.) Encode with the C0 set.
    percent_encode_append(out, input, c0_control_set);
    return std::nullopt;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict = false.
// `domain` is well-formed UTF-8.
std::optional<Kind> domain_to_ascii(std::string_view domain, std::string& out) {
    std::size_t start = out.size();
    if (is_ascii(domain)) {
        // With beStrict false, an ASCII domain is only ASCII-lowercased, whatever ToASCII would
        // say about it: "xn--" labels that are not valid Punycode, or decode to a label that
        // fails validation, are kept as they are, for web compatibility.
        for (char c : domain)
            out += to_lower(c);
    } else if (!idna_to_ascii(domain, out)) {
        // 1. UTS #46 ToASCII: CheckHyphens false, CheckBidi true, CheckJoiners true,
        //    UseSTD3ASCIIRules false, Transitional_Processing false, VerifyDnsLength false.
        return Kind::invalid_domain;
    }
    // 3. An empty result fails.
    if (out.size() == start)
        return Kind::invalid_domain;
    // 4. So does a forbidden domain code point.
    for (std::size_t i = start; i < out.size(); ++i)
        if (is_forbidden_domain(out[i]))
            return Kind::invalid_domain;
    return std::nullopt;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<Kind> parse_host(std::string_view input, bool is_opaque, std::string& out) {
    // 1. "[" starts an IPv6 address, which must end with "]".
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return Kind::invalid_ipv6;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return Kind::invalid_ipv6;
        serialize_ipv6(*address, out);
        return std::nullopt;
    }
    // 2. Non-special URLs get an opaque host.
    if (is_opaque)
        return parse_opaque_host(input, out);
    // 3-4. Percent-decode, then UTF-8 decode without BOM (ill-formed bytes become U+FFFD).
    std::string decoded;
    std::string_view domain = input;
    bool has_percent = false;
    for (char c : input)
        has_percent |= c == '%';
    if (has_percent) {  // (without a '%', decoding would copy the input unchanged)
        decoded = percent_decode(input);
        if (auto fixed = repair_utf8(decoded))
            decoded = std::move(*fixed);
        domain = decoded;
    }
    // 5-6. Domain to ASCII.
    std::size_t start = out.size();
    if (auto err = domain_to_ascii(domain, out))
        return err;
    // 7. A domain that ends in a number is an IPv4 address.
    std::string_view ascii = std::string_view(out).substr(start);
    if (ends_in_a_number(ascii)) {
        auto ipv4 = parse_ipv4(ascii);
        if (!ipv4)
            return Kind::invalid_ipv4;
        out.resize(start);
        serialize_ipv4(*ipv4, out);
    }
    // 8. Otherwise the domain itself.
    return std::nullopt;
}

}  // namespace url::detail
