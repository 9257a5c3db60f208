// Internal pieces of the URL parser, shared by the source files of url/.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace url::detail {

// --- Code point classes (https://infra.spec.whatwg.org/#code-points), on bytes --------------
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex(char c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(char c) {
    return is_ascii_digit(c) ? c - '0' : ((c | 0x20) - 'a' + 10);
}

// --- Percent-encode sets (https://url.spec.whatwg.org/#percent-encoded-bytes) -----------------
// Each set is a 256-bit table indexed by byte; every byte >= 0x7F is in every set, which makes
// byte-wise encoding of UTF-8 equal to the standard's code-point-wise "UTF-8 percent-encode".
struct EncodeSet {
    std::array<std::uint64_t, 4> bits{};
    constexpr bool contains(unsigned char b) const { return (bits[b >> 6] >> (b & 63)) & 1u; }
};

constexpr EncodeSet make_set(const EncodeSet& base, std::string_view extra) {
    EncodeSet s = base;
    for (char c : extra) {
        auto b = static_cast<unsigned char>(c);
        s.bits[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    return s;
}

constexpr EncodeSet make_c0_control_set() {
    EncodeSet s;
    for (unsigned b = 0; b < 256; ++b)
        if (b < 0x20 || b > 0x7E)
            s.bits[b >> 6] |= std::uint64_t{1} << (b & 63);
    return s;
}

// https://url.spec.whatwg.org/#c0-control-percent-encode-set
inline constexpr EncodeSet c0_control_set = make_c0_control_set();
// https://url.spec.whatwg.org/#fragment-percent-encode-set
inline constexpr EncodeSet fragment_set = make_set(c0_control_set, " \"<>`");
// https://url.spec.whatwg.org/#query-percent-encode-set
inline constexpr EncodeSet query_set = make_set(c0_control_set, " \"#<>");
// https://url.spec.whatwg.org/#special-query-percent-encode-set
inline constexpr EncodeSet special_query_set = make_set(query_set, "'");
// https://url.spec.whatwg.org/#path-percent-encode-set
inline constexpr EncodeSet path_set = make_set(query_set, "?^`{}");
// https://url.spec.whatwg.org/#userinfo-percent-encode-set
inline constexpr EncodeSet userinfo_set = make_set(path_set, "/:;=@[\\]|");
// https://url.spec.whatwg.org/#component-percent-encode-set
inline constexpr EncodeSet component_set = make_set(userinfo_set, "$%&+,");
// https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set
inline constexpr EncodeSet form_set = make_set(component_set, "!'()~");

// Appends `input` to `out`, percent-encoding every byte in `set`.
void percent_encode_append(std::string& out, std::string_view input, const EncodeSet& set);

// Replaces every ill-formed UTF-8 subsequence with U+FFFD the way the Encoding Standard's UTF-8
// decoder does. Returns nullopt when the input is already well-formed (the common case).
std::optional<std::string> repair_utf8(std::string_view input);
bool is_ascii(std::string_view s);

// --- The URL record (https://url.spec.whatwg.org/#concept-url) ------------------------------
// Departure: the path is kept serialised rather than as a list of segments. A list path
// ["a", "b"] is "/a/b", the empty list is "", [""] is "/". An opaque path is kept as is.
// The host is kept serialised too; the parser only ever needs its text.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // https://url.spec.whatwg.org/#include-credentials
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    // https://url.spec.whatwg.org/#cannot-have-a-username-password-port
    bool cannot_have_username_password_port() const {
        return !host || host->empty() || scheme == "file";
    }
    bool is_special() const;

    static Record from(const Url& u);
    Url serialize() const;  // https://url.spec.whatwg.org/#concept-url-serializer
};

// https://url.spec.whatwg.org/#is-special, and the special scheme's default port (0 = none).
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class State : std::uint8_t {
    none,
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// https://url.spec.whatwg.org/#concept-basic-url-parser
// With state_override == State::none, `url` must be a fresh record. Returns the failure kind, or
// nullopt on success (including the standard's plain "return" under a state override).
std::optional<ParseError::Kind> basic_parse(std::string_view input, const Record* base, Record& url,
                                            State state_override);

// https://url.spec.whatwg.org/#concept-host-parser: appends the serialised host to `out`.
std::optional<ParseError::Kind> parse_host(std::string_view input, bool is_opaque,
                                           std::string& out);

}  // namespace url::detail
