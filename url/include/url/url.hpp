// A URL parser that follows the WHATWG URL Standard (https://url.spec.whatwg.org/).
//
// url::parse() runs the basic URL parser and returns a url::Url, which keeps the serialised URL
// (its href) in one string plus the offsets of its components, so every getter is a view into
// that string and costs nothing. Setters follow the JavaScript URL API's setter semantics.
// Input is UTF-8; invalid UTF-8 is read as U+FFFD, as the standard's decoder does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/expected.hpp"

namespace url {

namespace detail {
struct Record;
}

// Why a parse failed. The standard only says "failure"; the kinds name the step that failed.
class ParseError {
  public:
    enum class Kind : std::uint8_t {
        missing_scheme_non_relative,  // relative input without a usable base
        invalid_scheme,
        host_missing,
        invalid_domain,  // domain to ASCII failed, or a forbidden domain code point
        invalid_host,    // forbidden host code point in an opaque host
        invalid_ipv4,
        invalid_ipv6,
        invalid_port,
    };

    constexpr explicit ParseError(Kind kind) noexcept : kind_(kind) {}
    constexpr Kind kind() const noexcept { return kind_; }
    // "Invalid URL: " followed by the reason, e.g. "Invalid URL: port out of range".
    std::string message() const;

  private:
    Kind kind_;
};

class Url;

// https://url.spec.whatwg.org/#concept-url-parser (without blob URL entries)
expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

class Url {
  public:
    // The JavaScript URL getters (https://url.spec.whatwg.org/#urlutils-members).
    std::string_view href() const noexcept { return href_; }
    std::string_view protocol() const noexcept { return view(0, scheme_end_ + 1); }
    std::string_view username() const noexcept;
    std::string_view password() const noexcept;
    std::string_view host() const noexcept;
    std::string_view hostname() const noexcept;
    std::string_view port() const noexcept;
    std::string_view pathname() const noexcept { return view(path_begin_, path_end()); }
    std::string_view search() const noexcept;  // "?" + query, or "" when the query is null or ""
    std::string_view hash() const noexcept;    // "#" + fragment, or "" likewise
    std::string origin() const;                // serialised origin; "null" when opaque

    // Raw components, which the JavaScript getters blur.
    std::string_view scheme() const noexcept { return view(0, scheme_end_); }
    bool has_host() const noexcept { return has_host_; }
    bool has_credentials() const noexcept { return host_begin_ != username_begin(); }
    bool has_password() const noexcept { return !password().empty(); }
    bool has_port() const noexcept { return port_.has_value(); }
    std::optional<std::uint16_t> port_number() const noexcept { return port_; }
    bool has_opaque_path() const noexcept { return opaque_path_; }
    std::string_view path() const noexcept { return pathname(); }
    std::optional<std::string_view> query() const noexcept;
    std::optional<std::string_view> fragment() const noexcept;
    bool is_special() const noexcept;

    // Setters with the JavaScript URL API's semantics: a value that the standard rejects leaves
    // the URL unchanged. set_href() reports whether the value parsed (the JS setter throws).
    bool set_href(std::string_view value);
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);
    // Raw forms: nullopt removes the component; a value is used as is (no leading '?' or '#' is
    // stripped) and percent-encoded with the query / fragment percent-encode set.
    void set_query(std::optional<std::string_view> value);
    void set_fragment(std::optional<std::string_view> value);

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

  private:
    friend struct detail::Record;
    Url() = default;

    static constexpr std::uint32_t npos = 0xFFFFFFFFu;
    std::string_view view(std::uint32_t b, std::uint32_t e) const noexcept {
        return std::string_view(href_).substr(b, e - b);
    }
    std::uint32_t username_begin() const noexcept {
        return has_host_ ? scheme_end_ + 3 : host_begin_;
    }
    std::uint32_t path_end() const noexcept;

    // href_ = scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
    //         ["?" query] ["#" fragment]
    std::string href_;
    std::uint32_t scheme_end_ = 0;         // index of the ':' after the scheme
    std::uint32_t username_end_ = 0;       // end of the username
    std::uint32_t host_begin_ = 0;         // first byte of the host (after '@' if credentials)
    std::uint32_t host_end_ = 0;           // end of the host; ":" port follows if there is one
    std::uint32_t path_begin_ = 0;         // first byte of the path
    std::uint32_t query_begin_ = npos;     // index of '?', or npos
    std::uint32_t fragment_begin_ = npos;  // index of '#', or npos
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
};

// https://url.spec.whatwg.org/#concept-urlencoded-parser
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);
// https://url.spec.whatwg.org/#concept-urlencoded-serializer (UTF-8)
std::string form_urlencoded_serialize(std::span<const std::pair<std::string, std::string>> pairs);

// https://url.spec.whatwg.org/#string-percent-decode (bytes out; not UTF-8 checked)
std::string percent_decode(std::string_view input);

}  // namespace url
