// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal.hpp"

namespace url::detail {

namespace {

using Kind = ParseError::Kind;
// Marks the end of input. Bytes are widened through unsigned char to 0–255, so -1 can never equal
// a real byte such as 0xFF.
constexpr int kEof = -1;

// Bytes that end a run that a state can consume at once (see run_end in basic_parse).
constexpr EncodeSet kNone{};
// Authority runs stop at '@', which splits off the userinfo, and at the bytes that end the
// authority. The special variant adds '\\', which special schemes treat like '/'.
constexpr EncodeSet kAuthorityStops = make_set(kNone, "@/?#");
constexpr EncodeSet kAuthorityStopsSpecial = make_set(kNone, "@/?#\\");
// Host runs also stop at ':', '[' and ']', so the host state sees each bracket on its own and can
// tell whether a ':' lies inside an IPv6 literal. '\\' stops the run for every scheme; for a
// non-special one the host state then appends it as an ordinary byte.
constexpr EncodeSet kHostStops = make_set(kNone, ":/?#[]\\");
// The opaque path also stops at ' ', because a space must look ahead to choose between "%20" and a
// literal space.
constexpr EncodeSet kOpaquePathStops = make_set(kNone, "?# ");
constexpr EncodeSet kQueryStops = make_set(kNone, "#");
constexpr EncodeSet kPathStops = make_set(kNone, "/?#");
constexpr EncodeSet kPathStopsSpecial = make_set(kNone, "/\\?#");
// Under a state override '?' and '#' are ordinary path bytes, so only the segment separators stop
// a run.
constexpr EncodeSet kPathStopsOverride = make_set(kNone, "/");
constexpr EncodeSet kPathStopsSpecialOverride = make_set(kNone, "/\\");

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    // Accepts both "C:" and "C|". The normalized form below accepts only "C:".
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    // For example "C:/x", "c|?q" and "C:" start with a drive letter, while "C:x" and "CC:" do not.
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) {
    // "%2e" and "%2E" count because the path state tests its buffer after percent-encoding, where
    // an encoded dot keeps its three-byte form.
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
    // Consumes one dot at index i, either a literal '.' or a three-byte "%2e"/"%2E", and moves i
    // past it. The bound test requires all three bytes to be present.
    auto dot_at = [&](std::size_t& i) {
        if (i < s.size() && s[i] == '.') {
            i += 1;
            return true;
        }
        if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] | 0x20) == 'e') {
            i += 3;
            return true;
        }
        return false;
    };
    std::size_t i = 0;
    // Matches exactly two dots and nothing more. "..", ".%2e", "%2E." and "%2e%2e" match; "..."
    // fails the final length test, and "." fails on the second dot.
    return dot_at(i) && dot_at(i) && i == s.size();
}

// The first segment of a serialised list path ("/seg/..." -> "seg").
std::string_view first_segment(std::string_view path) {
    // Expects a list path, which starts with '/' when not empty. "/C:/x" gives "C:", "/a" gives
    // "a", and "" gives "".
    if (path.empty())
        return {};
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(Record& url) {
    // 1. (The path is not opaque.)
    // 2. A file URL's lone normalized Windows drive letter stays.
    if (url.scheme == "file" && !url.path.empty() && url.path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(first_segment(url.path)))
        return;
    // 3. Remove the last segment, if any.
    std::size_t last = url.path.rfind('/');
    // Works on the serialised path: "/a/b" becomes "/a", "/a" becomes "" (the empty list), and ""
    // stays "" because rfind finds nothing. The drive letter guard above keeps only a one-segment
    // path such as "/C:"; "/C:/x" still shortens to "/C:".
    if (last != std::string::npos)
        url.path.resize(last);
}

// The preprocessing of https://url.spec.whatwg.org/#concept-basic-url-parser, steps 1-3:
// strip leading and trailing C0 control or space (only without a state override), then remove
// every ASCII tab or newline. Copies only when there is a tab or newline to remove. Also reports
// whether any byte is non-ASCII, so that the UTF-8 check can be skipped for ASCII input.
std::string_view preprocess(std::string_view input, bool strip, std::string& storage,
                            bool& non_ascii) {
    // Every byte up to 0x20 counts as C0 control or space. DEL (0x7F) and non-ASCII bytes are
    // never stripped.
    if (strip) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
    }
    // One pass over the bytes; only control bytes and non-ASCII need a closer look.
    bool has_tab_or_newline = false;
    non_ascii = false;
    for (char ch : input) {
        const auto b = static_cast<unsigned char>(ch);
        // A byte from 0x0E to 0x7F can be neither tab (0x09), LF (0x0A), CR (0x0D) nor non-ASCII,
        // so one range test skips it.
        if (b > 0x0D && b < 0x80)
            continue;
        has_tab_or_newline |= (b == '\t' || b == '\n' || b == '\r');
        non_ascii |= b >= 0x80;
    }
    // Without a tab or newline, the returned view points into the caller's input, and `storage` is
    // left untouched.
    if (!has_tab_or_newline)
        return input;
    // The copy is returned as a view into `storage`, so the caller must keep `storage` alive for
    // as long as it uses the result.
    storage.clear();
    storage.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            storage += c;
    return storage;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-basic-url-parser
//
// Departure: the state machine walks UTF-8 bytes instead of code points. Every code point that
// the states test for is ASCII, and every non-ASCII byte falls into the "otherwise" branch of
// the state it is in, where the bytes of one code point are appended (or percent-encoded) one
// after the other, so the result is the same. Ill-formed UTF-8 is first replaced by U+FFFD.
std::optional<Kind> basic_parse(std::string_view raw, const Record* base, Record& url,
                                State state_override) {
    // has_override switches to the override behaviour throughout: no stripping, no start-over
    // without a scheme, and early successful returns that leave the rest of the record as it was.
    const bool has_override = state_override != State::none;
    // 1-3. Strip and remove tab/newline.
    std::string cleaned;
    bool non_ascii = false;
    // `cleaned` owns the bytes when tab or newline removal made a copy, so it must outlive
    // `input`.
    std::string_view input = preprocess(raw, !has_override, cleaned, non_ascii);
    std::optional<std::string> repaired;
    // repair_utf8 runs only when some byte is non-ASCII, and `input` switches to the repaired copy
    // only when one was returned. `repaired` then owns those bytes for the rest of the parse.
    if (non_ascii && (repaired = repair_utf8(input)))
        input = *repaired;

    // 4. The state.
    State state = has_override ? state_override : State::scheme_start;
    // 6. (The encoding is always UTF-8.) 7-9.
    std::string buffer;
    // at_sign_seen makes a later '@' prepend "%40" to the userinfo buffer. password_token_seen
    // keeps the first ':' as the username/password split across every later '@'. inside_brackets
    // stops a ':' within "[...]" from starting the port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Signed so the pointer can sit at -1 when a state rewinds before the first byte, as the
    // start-over from the scheme state does.
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t pointer = 0;  // 10.

    auto remaining_starts_with = [&](char c) {
        // Looks at the byte after the current one without moving the pointer. It is false at or
        // past the last byte.
        return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == c;
    };
    auto rest = [&]() { return input.substr(static_cast<std::size_t>(pointer)); };
    // The end of the run of bytes from the pointer on that contain none of `stops`; the states
    // that only append such bytes consume a whole run at once (same result, fewer steps).
    auto run_end = [&](const EncodeSet& stops) {
        // Returns an index into `input`, or input.size() when no stop byte follows. Callers set
        // the pointer to end - 1, so the loop's increment lands on the stop byte or on EOF.
        std::size_t j = static_cast<std::size_t>(pointer);
        while (j < input.size() && !stops.contains(static_cast<unsigned char>(input[j])))
            ++j;
        return j;
    };
    // Whether url's scheme is special, kept up to date wherever the scheme changes.
    bool special = url.is_special();
    // Scheme changes in this function go through here, so `special` keeps matching url.scheme.
    auto set_scheme = [&](std::string_view scheme) {
        url.scheme = scheme;
        special = url.is_special();
    };

    // 11. Run the state machine; after each step, stop at EOF or advance the pointer.
    for (;; ++pointer) {
        // c is the current byte, or kEof once the pointer reaches the end of the input.
        const int c = pointer < size
                          ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)])
                          : kEof;
        // A state that wants the next state to see the same byte decrements the pointer, and the
        // loop's increment cancels that out. A state that consumes an extra byte increments it.
        switch (state) {
            // https://url.spec.whatwg.org/#scheme-start-state
            case State::scheme_start:
                if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
                    // Scheme bytes are lowercased as they are buffered, so "HTTP:" yields "http".
                    buffer += to_lower(static_cast<char>(c));  // 1.
                    state = State::scheme;
                } else if (!has_override) {
                    state = State::no_scheme;  // 2.
                    // Rewinds so the no-scheme state sees the same byte.
                    --pointer;
                } else {
                    return Kind::invalid_scheme;  // 3.
                }
                break;

            // https://url.spec.whatwg.org/#scheme-state
            case State::scheme:
                if (c != kEof &&
                    (is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer += to_lower(static_cast<char>(c));  // 1.
                } else if (c == ':') {                         // 2.
                    if (has_override) {                        // 2.1.
                        // Under an override, the scheme may change only between two special or two
                        // non-special schemes. It may not become "file" while the URL has
                        // credentials or a port, nor leave "file" while the host is empty. Each
                        // refusal returns success and leaves the record untouched.
                        const bool buffer_special = is_special_scheme(buffer);
                        if (special != buffer_special)
                            return std::nullopt;
                        if ((url.includes_credentials() || url.port) && buffer == "file")
                            return std::nullopt;
                        if (url.scheme == "file" && url.host && url.host->empty())
                            return std::nullopt;
                    }
                    set_scheme(buffer);  // 2.2.
                    if (has_override) {  // 2.3.
                        if (url.port && url.port == default_port(url.scheme))
                            url.port.reset();
                        return std::nullopt;
                    }
                    buffer.clear();  // 2.4.
                    // "file" is tested first, so a "file:" scheme goes to the file state whatever
                    // the base is.
                    if (url.scheme == "file") {
                        state = State::file;  // 2.5.
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;  // 2.6.
                    } else if (special) {
                        state = State::special_authority_slashes;  // 2.7.
                    } else if (remaining_starts_with('/')) {
                        state = State::path_or_authority;  // 2.8.
                        ++pointer;
                    } else {
                        // Anything else after a non-special scheme, such as "mailto:x", is an
                        // opaque path, which starts empty.
                        url.opaque_path = true;  // 2.9.
                        url.path.clear();
                        state = State::opaque_path;
                    }
                } else if (!has_override) {  // 3. Start over without a scheme.
                    buffer.clear();
                    state = State::no_scheme;
                    // Set to -1 so the loop's increment restarts at the first byte. For example,
                    // "a/b" with a base fails at '/' while still in the scheme and is reparsed
                    // from 'a' as a relative reference.
                    pointer = -1;
                } else {
                    return Kind::invalid_scheme;  // 4.
                }
                break;

            // https://url.spec.whatwg.org/#no-scheme-state
            case State::no_scheme:
                // Without a base, or with an opaque-path base, only a lone fragment can be
                // resolved. "#x" against "mailto:a" keeps "mailto:a" and sets the fragment to "x".
                if (!base || (base->opaque_path && c != '#')) {
                    return Kind::missing_scheme_non_relative;  // 1.
                } else if (base->opaque_path && c == '#') {    // 2.
                    set_scheme(base->scheme);
                    url.path = base->path;
                    url.opaque_path = true;
                    url.query = base->query;
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;  // 3.
                    --pointer;
                } else {
                    state = State::file;  // 4.
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-relative-or-authority-state
            case State::special_relative_or_authority:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::special_authority_ignore_slashes;  // 1.
                    // Skips the second '/'; the loop's increment then moves past it.
                    ++pointer;
                } else {
                    state = State::relative;  // 2.
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#path-or-authority-state
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#relative-state
            case State::relative:
                // base is non-null here, because the no-scheme and special-relative-or-authority
                // states come here only when there is a base.
                set_scheme(base->scheme);  // 1-2.
                if (c == '/') {
                    state = State::relative_slash;  // 3.
                } else if (special && c == '\\') {
                    state = State::relative_slash;  // 4.
                } else {                            // 5.
                    // Everything but the fragment is copied from the base, and the current byte
                    // decides what is replaced. "?q" replaces the query, "#f" keeps the query and
                    // adds a fragment, and EOF keeps both. Any other byte drops the query and the
                    // base's last segment, so "c" against path "/a/b" gives "/a/c".
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query.emplace();  // 5.1.
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();  // 5.2.
                        state = State::fragment;
                    } else if (c != kEof) {  // 5.3.
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            // https://url.spec.whatwg.org/#relative-slash-state
            case State::relative_slash:
                // One slash is already consumed, so a second '/' (or '\\' for special schemes)
                // means an authority follows.
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;  // 1.
                } else if (c == '/') {
                    state = State::authority;  // 2.
                } else {                       // 3.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-slashes-state
            case State::special_authority_slashes:
                if (c == '/' && remaining_starts_with('/')) {
                    state = State::special_authority_ignore_slashes;  // 1.
                    ++pointer;
                } else {
                    state = State::special_authority_ignore_slashes;  // 2.
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;  // 1.
                    --pointer;
                }  // 2. Otherwise skip the slash.
                break;

            // https://url.spec.whatwg.org/#authority-state
            case State::authority:
                if (c == '@') {  // 1.
                    if (at_sign_seen)
                        buffer.insert(0, "%40");  // 1.1.
                    at_sign_seen = true;          // 1.2.
                    // Bytes are encoded one at a time. Only the first ':' across all '@' splits
                    // the userinfo, so "u:p:q@h" gives username "u" and password "p%3Aq".
                    for (char b : buffer) {       // 1.3.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? url.password : url.username,
                                              std::string_view(&b, 1), userinfo_set);
                    }
                    buffer.clear();  // 1.4.
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {  // 2.
                    if (at_sign_seen && buffer.empty())
                        return Kind::host_missing;
                    // Rewinds over the buffered text and the current byte. After the loop's
                    // increment, the host state starts at the first byte after the last '@', or
                    // after the slashes when there was no '@'.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {  // 3.
                    // Copies the run up to the next stop byte and leaves the pointer just before
                    // that byte.
                    const std::size_t end =
                        run_end(special ? kAuthorityStopsSpecial : kAuthorityStops);
                    buffer.append(input.substr(static_cast<std::size_t>(pointer),
                                               end - static_cast<std::size_t>(pointer)));
                    pointer = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#host-state
            case State::host:
            case State::hostname:
                if (has_override && url.scheme == "file") {
                    // A file URL under an override hands the same byte to the file-host state,
                    // which applies the localhost rule.
                    --pointer;  // 1.
                    state = State::file_host;
                } else if (c == ':' && !inside_brackets) {  // 2.
                    if (buffer.empty())
                        return Kind::host_missing;
                    // The hostname setter takes no port: a ':' voids the whole value.
                    if (state_override == State::hostname)
                        return Kind::invalid_port;
                    std::string host;
                    // A non-special host is parsed as an opaque host. On failure the error kind is
                    // returned as is and url.host keeps its old value.
                    if (auto err = parse_host(buffer, !special, host))
                        return err;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {  // 3.
                    // Rewinds so the path-start state sees the delimiter.
                    --pointer;
                    if (special && buffer.empty())
                        return Kind::host_missing;
                    // Under an override, an empty host is refused (returning success) when
                    // credentials or a port would be left without a host.
                    if (has_override && buffer.empty() && (url.includes_credentials() || url.port))
                        return std::nullopt;
                    std::string host;
                    if (auto err = parse_host(buffer, !special, host))
                        return err;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::path_start;
                    if (has_override)
                        return std::nullopt;
                } else {  // 4.
                    if (c == '[')
                        inside_brackets = true;
                    if (c == ']')
                        inside_brackets = false;
                    // The current byte is added even when it is itself a stop byte such as '[' or
                    // '\\'. The run that follows is then copied in one step.
                    buffer += static_cast<char>(c);
                    ++pointer;
                    const std::size_t end = run_end(kHostStops);
                    buffer.append(input.substr(static_cast<std::size_t>(pointer),
                                               end - static_cast<std::size_t>(pointer)));
                    pointer = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#port-state
            case State::port:
                if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
                    buffer += static_cast<char>(c);  // 1.
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\') || has_override) {  // 2.
                    // Under an override any non-digit ends the port, so "8080x" sets 8080. A
                    // non-digit with no digit before it is an error.
                    if (!buffer.empty()) {                            // 2.1.
                        // The value is checked after each digit, so it never exceeds 655359 and
                        // cannot wrap. Leading zeros vanish: "0080" gives 80.
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535)
                                return Kind::invalid_port;
                        }
                        if (default_port(url.scheme) == port)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                        if (has_override)
                            return std::nullopt;
                    }
                    // Reaching this line under an override means no digit came first.
                    if (has_override)
                        return Kind::invalid_port;  // 2.2.
                    // With an empty buffer the port is left unchanged.
                    state = State::path_start;      // 2.3.
                    --pointer;
                } else {
                    return Kind::invalid_port;  // 3.
                }
                break;

            // https://url.spec.whatwg.org/#file-state
            case State::file:
                set_scheme("file");  // 1.
                // The file state starts the URL with an empty, non-null host; the file-host state
                // may replace it later.
                url.host.emplace();  // 2.
                if (c == '/' || c == '\\') {
                    state = State::file_slash;                // 3.
                } else if (base && base->scheme == "file") {  // 4.
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query.emplace();
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_windows_drive_letter(rest()))
                            shorten_path(url);
                        else
                            url.path.clear();
                        state = State::path;
                        --pointer;
                    }
                } else {
                    // Without a file base the path state sees the byte, so "file:x" gives the path
                    // "/x".
                    state = State::path;  // 5.
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#file-slash-state
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;  // 1.
                } else {                       // 2.
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest()) && !base->opaque_path &&
                            is_normalized_windows_drive_letter(first_segment(base->path))) {
                            url.path += '/';
                            url.path += first_segment(base->path);
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            // https://url.spec.whatwg.org/#file-host-state
            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {  // 1.
                    --pointer;
                    if (!has_override && is_windows_drive_letter(buffer)) {
                        state = State::path;      // 1.1. The buffer is kept for the path state.
                    } else if (buffer.empty()) {  // 1.2.
                        url.host.emplace();
                        if (has_override)
                            return std::nullopt;
                        state = State::path_start;
                    } else {  // 1.3.
                        std::string host;
                        if (auto err = parse_host(buffer, !special, host))
                            return err;
                        if (host == "localhost")
                            host.clear();
                        url.host = std::move(host);
                        if (has_override)
                            return std::nullopt;
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    // File hosts are buffered one byte at a time, without the run shortcut.
                    buffer += static_cast<char>(c);  // 2.
                }
                break;

            // https://url.spec.whatwg.org/#path-start-state
            case State::path_start:
                // For special URLs, one leading '/' or '\\' is consumed here and the path state
                // begins the first segment. Any other byte is re-fed to the path state.
                if (special) {  // 1.
                    state = State::path;
                    if (c != '/' && c != '\\')
                        --pointer;
                } else if (!has_override && c == '?') {  // 2.
                    url.query.emplace();
                    state = State::query;
                } else if (!has_override && c == '#') {  // 3.
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != kEof) {  // 4.
                    state = State::path;
                    if (c != '/')
                        --pointer;
                } else if (has_override && !url.host) {  // 5.
                    url.path += '/';
                }
                break;

            // https://url.spec.whatwg.org/#path-state
            case State::path:
                if (c == kEof || c == '/' || (special && c == '\\') ||
                    (!has_override && (c == '?' || c == '#'))) {  // 1.
                    // For special schemes '\\' separates segments just as '/' does.
                    const bool slash = c == '/' || (special && c == '\\');
                    // ".." drops the last segment, and when it ends the path an empty segment
                    // follows. "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
                    if (is_double_dot(buffer)) {  // 1.2.
                        shorten_path(url);
                        if (!slash)
                            url.path += '/';
                    } else if (is_single_dot(buffer) && !slash) {  // 1.3.
                        url.path += '/';
                    } else if (!is_single_dot(buffer)) {  // 1.4.
                        // The first segment of a file path is normalized: "C|" becomes "C:".
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path += '/';
                        url.path += buffer;
                    }
                    buffer.clear();  // 1.5.
                    if (c == '?') {  // 1.6.
                        url.query.emplace();
                        state = State::query;
                    }
                    if (c == '#') {  // 1.7.
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {  // 2. ('%' stays; the parser only reports a validation error.)
                    // Under an override '?' and '#' belong to the path, so only separators stop
                    // the run.
                    const EncodeSet& stops =
                        has_override ? (special ? kPathStopsSpecialOverride : kPathStopsOverride)
                                     : (special ? kPathStopsSpecial : kPathStops);
                    const std::size_t end = run_end(stops);
                    // The run is encoded before the dot tests see the buffer. '.' and '%' are not
                    // in path_set, so a typed "%2e" reaches those tests unchanged.
                    percent_encode_append(buffer,
                                          input.substr(static_cast<std::size_t>(pointer),
                                                       end - static_cast<std::size_t>(pointer)),
                                          path_set);
                    pointer = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case State::opaque_path:
                if (c == '?') {
                    url.query.emplace();  // 1.
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();  // 2.
                    state = State::fragment;
                } else if (c == ' ') {  // 3. A space before '?' or '#' is encoded.
                    if (remaining_starts_with('?') || remaining_starts_with('#'))
                        url.path += "%20";
                    else
                        url.path += ' ';
                } else if (c != kEof) {  // 4.
                    // The run stops at '?', '#' and ' ', which each need their own handling. Other
                    // bytes are copied, with C0 controls, DEL and non-ASCII bytes percent-encoded.
                    const std::size_t end = run_end(kOpaquePathStops);
                    percent_encode_append(url.path,
                                          input.substr(static_cast<std::size_t>(pointer),
                                                       end - static_cast<std::size_t>(pointer)),
                                          c0_control_set);
                    pointer = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#query-state
            // Departure: bytes go straight into the query instead of through a buffer; with
            // UTF-8 as the only encoding, encoding the buffer at the end gives the same text.
            case State::query:
                // Under an override '#' belongs to the query.
                if ((!has_override && c == '#') || c == kEof) {  // 2.
                    if (c == '#') {
                        url.fragment.emplace();
                        state = State::fragment;
                    }
                } else {  // 3.
                    // The query state can be entered directly under an override, where the query
                    // may still be null. It is created here before appending.
                    if (!url.query)
                        url.query.emplace();
                    // Under an override the whole rest of the input, '#' included, forms one run.
                    const std::size_t end = has_override ? input.size() : run_end(kQueryStops);
                    // Special schemes also encode '\'' in the query.
                    percent_encode_append(*url.query,
                                          input.substr(static_cast<std::size_t>(pointer),
                                                       end - static_cast<std::size_t>(pointer)),
                                          special ? special_query_set : query_set);
                    pointer = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#fragment-state
            case State::fragment:
                if (c != kEof) {  // The rest of the input, in one go.
                    // The whole rest of the input is encoded in one call. Setting the pointer to
                    // the last byte lets the next step see EOF and end the loop.
                    percent_encode_append(*url.fragment, rest(), fragment_set);
                    pointer = size - 1;
                }
                break;

            case State::none:
                return Kind::invalid_scheme;  // unreachable
        }
        // Checked before the increment, so the step at EOF runs and then ends the loop. If that
        // step rewound the pointer, the next state receives EOF as well.
        if (pointer >= size)
            break;
    }
    // 12.
    return std::nullopt;
}

}  // namespace url::detail
