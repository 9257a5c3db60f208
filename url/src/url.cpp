// url::Url: the serialised URL with component offsets, its getters, setters and origin.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "internal.hpp"
#include "url/url.hpp"

namespace url {

// Each kind maps to a fixed reason behind the prefix "Invalid URL: "; the switch has no default,
// so a kind not listed leaves reason empty and the message is the prefix alone.
std::string ParseError::message() const {
    std::string_view reason;
    switch (kind_) {
        case Kind::missing_scheme_non_relative:
            reason = "relative URL without a base";
            break;
        case Kind::invalid_scheme:
            reason = "invalid scheme";
            break;
        case Kind::host_missing:
            reason = "host missing";
            break;
        case Kind::invalid_domain:
            reason = "invalid domain";
            break;
        case Kind::invalid_host:
            reason = "forbidden host code point";
            break;
        case Kind::invalid_ipv4:
            reason = "invalid IPv4 address";
            break;
        case Kind::invalid_ipv6:
            reason = "invalid IPv6 address";
            break;
        case Kind::invalid_port:
            reason = "invalid port";
            break;
    }
    return "Invalid URL: " + std::string(reason);
}

namespace detail {

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Only http/ws (80), https/wss (443) and ftp (21) have a default port; "file" and every
// non-special scheme get nullopt.
std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws")
        return 80;
    if (s == "https" || s == "wss")
        return 443;
    if (s == "ftp")
        return 21;
    return std::nullopt;
}

bool Record::is_special() const {
    return is_special_scheme(scheme);
}

// Rebuilds an editable record from the stored offsets, so a setter can change one component and
// re-serialise. Host, query and fragment are filled only when present, which keeps an absent query
// apart from an empty one.
Record Record::from(const Url& u) {
    Record r;
    r.scheme = u.scheme();
    r.username = u.username();
    r.password = u.password();
    if (u.has_host())
        r.host.emplace(u.hostname());
    r.port = u.port_number();
    r.path = u.pathname();
    r.opaque_path = u.has_opaque_path();
    if (auto q = u.query())
        r.query.emplace(*q);
    if (auto f = u.fragment())
        r.fragment.emplace(*f);
    return r;
}

// https://url.spec.whatwg.org/#concept-url-serializer, recording where each component lands.
Url Record::serialize() const {
    Url u;
    std::string& h = u.href_;
    // The extra 16 bytes cover the fixed punctuation and the port digits, which the component
    // sizes do not count.
    h.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
              path.size() + (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
    // Each offset is the length of href so far, which is where the next component starts.
    auto at = [&] { return static_cast<std::uint32_t>(h.size()); };
    // 1. The scheme and ':'.
    h += scheme;
    u.scheme_end_ = at();
    h += ':';
    // 2. The authority, when there is a host.
    if (host) {
        h += "//";
        if (includes_credentials()) {
            h += username;
            // username_end_ is taken before the ':' of a password, so password() can tell by the
            // character at this offset whether one follows.
            u.username_end_ = at();
            if (!password.empty()) {
                h += ':';
                h += password;
            }
            h += '@';
        } else {
            // With no credentials username_end_ equals host_begin_, which makes username() and
            // password() both empty.
            u.username_end_ = at();
        }
        u.host_begin_ = at();
        h += *host;
        u.host_end_ = at();
        if (port) {
            h += ':';
            char digits[8];
            auto res = std::to_chars(digits, digits + sizeof digits, *port);
            h.append(digits, res.ptr);
        }
        u.has_host_ = true;
    } else {
        // Host-less URLs collapse the authority offsets to one point, so hostname() yields an
        // empty view.
        u.username_end_ = u.host_begin_ = u.host_end_ = at();
        // 3. "/." keeps a path that starts with "//" from reading as an authority.
        if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/')
            h += "/.";
    }
    // 4. The path.
    u.path_begin_ = at();
    h += path;
    // 5-6. Query and fragment.
    if (query) {
        u.query_begin_ = at();
        h += '?';
        h += *query;
    }
    if (fragment) {
        u.fragment_begin_ = at();
        h += '#';
        h += *fragment;
    }
    // port_ is kept only as a presence flag; port() reads the digits back out of href_.
    u.port_ = port;
    u.opaque_path_ = opaque_path;
    return u;
}

}  // namespace detail

using detail::Record;
using detail::State;

expected<Url, ParseError> parse(std::string_view input, const Url* base) {
    Record record;
    std::optional<Record> base_record;
    if (base)
        base_record = Record::from(*base);
    // base_record lives in this frame, so the pointer handed to basic_parse stays valid for the
    // whole call.
    if (auto err = detail::basic_parse(input, base ? &*base_record : nullptr, record, State::none))
        return unexpected(ParseError(*err));
    return record.serialize();
}

std::string_view Url::username() const noexcept {
    // The username starts three characters after the scheme's end, skipping "://".
    return has_host_ ? view(scheme_end_ + 3, username_end_) : std::string_view{};
}

std::string_view Url::password() const noexcept {
    // No password when there are no credentials (username_end_ == host_begin_) or the username is
    // followed directly by '@'; the slice stops before that '@'. In the example above this gives
    // view(13, 15) = "pw".
    if (!has_host_ || username_end_ >= host_begin_ || href_[username_end_] != ':')
        return {};
    return view(username_end_ + 1, host_begin_ - 1);
}

std::string_view Url::host() const noexcept {
    // Unlike hostname(), this runs up to path_begin_ and so includes ":port", e.g.
    // "example.com:8080".
    return has_host_ ? view(host_begin_, path_begin_) : std::string_view{};
}

std::string_view Url::hostname() const noexcept {
    return view(host_begin_, host_end_);
}

std::string_view Url::port() const noexcept {
    // host_end_ + 1 skips the ':' before the digits, e.g. view(28, 32) = "8080".
    return port_ ? view(host_end_ + 1, path_begin_) : std::string_view{};
}

// The path ends at whichever of '?', '#' or the end of href comes first.
std::uint32_t Url::path_end() const noexcept {
    if (query_begin_ != npos)
        return query_begin_;
    if (fragment_begin_ != npos)
        return fragment_begin_;
    return static_cast<std::uint32_t>(href_.size());
}

std::optional<std::string_view> Url::query() const noexcept {
    if (query_begin_ == npos)
        return std::nullopt;
    // The query excludes its '?' and stops at '#' when there is a fragment.
    auto end = fragment_begin_ != npos ? fragment_begin_ : static_cast<std::uint32_t>(href_.size());
    return view(query_begin_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (fragment_begin_ == npos)
        return std::nullopt;
    return view(fragment_begin_ + 1, static_cast<std::uint32_t>(href_.size()));
}

// https://url.spec.whatwg.org/#dom-url-search
std::string_view Url::search() const noexcept {
    auto q = query();
    if (!q || q->empty())
        return {};
    // Keeps the leading '?': an absent query and an empty one both give "", as the standard's
    // search getter requires.
    return view(query_begin_, query_begin_ + 1 + static_cast<std::uint32_t>(q->size()));
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string_view Url::hash() const noexcept {
    auto f = fragment();
    if (!f || f->empty())
        return {};
    return view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

bool Url::is_special() const noexcept {
    return detail::is_special_scheme(scheme());
}

// https://url.spec.whatwg.org/#concept-url-origin, serialised
// (https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin).
std::string Url::origin() const {
    const std::string_view s = scheme();
    // "blob": the origin of the URL in the path, if that is an http(s) URL.
    if (s == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return "null";
    }
    // "ftp", "http", "https", "ws", "wss": a tuple origin (scheme, host, port).
    if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
        // The scheme with its ':' from protocol(), then "//", then host(), which carries ":port"
        // when one is stored.
        std::string out(protocol());
        out += "//";
        out += host();
        return out;
    }
    // "file" and everything else: an opaque origin.
    return "null";
}

// --- Setters (https://url.spec.whatwg.org/#urlutils-members) --------------------------------
// Each setter works on the URL record and re-serialises; a failure leaves *this unchanged.

namespace {
// The setters ignore the parser's result, as the standard's do: whatever the state machine
// changed before it returned (even with failure, e.g. a host set before an invalid port) stays.
void run(Url& self, Record& r, std::string_view input, State state) {
    (void)detail::basic_parse(input, nullptr, r, state);
    // *this is replaced even when parsing failed partway, so changes made before the failure take
    // effect.
    self = r.serialize();
}
}  // namespace

// https://url.spec.whatwg.org/#dom-url-href
bool Url::set_href(std::string_view value) {
    // A failed parse returns false and leaves *this untouched.
    auto parsed = parse(value);
    if (!parsed)
        return false;
    *this = std::move(*parsed);
    return true;
}

// https://url.spec.whatwg.org/#dom-url-protocol
void Url::set_protocol(std::string_view value) {
    Record r = Record::from(*this);
    std::string input(value);
    // The trailing ':' ends the scheme state, so "ftp" is parsed as "ftp:".
    input += ':';
    run(*this, r, input, State::scheme_start);
}

// https://url.spec.whatwg.org/#dom-url-username
void Url::set_username(std::string_view value) {
    Record r = Record::from(*this);
    if (r.cannot_have_username_password_port())
        return;          // 1.
    // The new value replaces the old one entirely and is percent-encoded with the userinfo set. It
    // is serialised directly, without running the state machine.
    r.username.clear();  // 2. (set the username)
    detail::percent_encode_append(r.username, value, detail::userinfo_set);
    *this = r.serialize();
}

// https://url.spec.whatwg.org/#dom-url-password
void Url::set_password(std::string_view value) {
    Record r = Record::from(*this);
    if (r.cannot_have_username_password_port())
        return;
    r.password.clear();
    detail::percent_encode_append(r.password, value, detail::userinfo_set);
    *this = r.serialize();
}

// https://url.spec.whatwg.org/#dom-url-host
void Url::set_host(std::string_view value) {
    // A URL with an opaque path has no host to set, so it returns before any record is built.
    if (opaque_path_)
        return;  // 1.
    Record r = Record::from(*this);
    run(*this, r, value, State::host);  // 2.
}

// https://url.spec.whatwg.org/#dom-url-hostname
void Url::set_hostname(std::string_view value) {
    if (opaque_path_)
        return;
    Record r = Record::from(*this);
    run(*this, r, value, State::hostname);
}

// https://url.spec.whatwg.org/#dom-url-port
void Url::set_port(std::string_view value) {
    Record r = Record::from(*this);
    if (r.cannot_have_username_password_port())
        return;           // 1.
    // An empty value removes the port. Any other value goes through the port state, whose result
    // is serialised even when the value is invalid.
    if (value.empty()) {  // 2.
        r.port.reset();
        *this = r.serialize();
        return;
    }
    run(*this, r, value, State::port);  // 3.
}

// https://url.spec.whatwg.org/#dom-url-pathname
void Url::set_pathname(std::string_view value) {
    if (opaque_path_)
        return;  // 1.
    Record r = Record::from(*this);
    // Clearing first makes the path state build a new path instead of appending to the old one.
    r.path.clear();  // 2.
    run(*this, r, value, State::path_start);
}

// https://url.spec.whatwg.org/#dom-url-search
// Note: the standard's current opaque-path parsing encodes a space before '?' or '#' as "%20",
// so removing the query no longer has to strip trailing spaces from an opaque path.
void Url::set_search(std::string_view value) {
    if (value.empty()) {  // 2. An empty value removes the query.
        set_query(std::nullopt);
        return;
    }
    // Only one leading '?' is stripped: "?" becomes "", which sets a present but empty query, so
    // href then ends in '?'.
    if (value.front() == '?')
        value.remove_prefix(1);  // 3.
    set_query(value);            // 4-5.
}

// https://url.spec.whatwg.org/#dom-url-hash
void Url::set_hash(std::string_view value) {
    if (value.empty()) {  // 1.
        set_fragment(std::nullopt);
        return;
    }
    // Only one leading '#' is stripped, in the same way as in set_search.
    if (value.front() == '#')
        value.remove_prefix(1);  // 2.
    set_fragment(value);         // 3-4.
}

void Url::set_query(std::optional<std::string_view> value) {
    Record r = Record::from(*this);
    if (!value) {
        r.query.reset();
        *this = r.serialize();
        return;
    }
    // emplace() makes the query present and empty, so the query state fills it from scratch;
    // nullopt instead removes it from href altogether.
    r.query.emplace();
    run(*this, r, *value, State::query);
}

void Url::set_fragment(std::optional<std::string_view> value) {
    Record r = Record::from(*this);
    if (!value) {
        r.fragment.reset();
        *this = r.serialize();
        return;
    }
    // As in set_query, the fragment restarts empty before the fragment state appends the value to
    // it.
    r.fragment.emplace();
    run(*this, r, *value, State::fragment);
}

}  // namespace url
