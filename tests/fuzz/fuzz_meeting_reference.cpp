// Fuzzes zoq::parse_meeting_reference. Invariant: anything accepted is the meeting
// address "https://" + service_host + "/meeting/" + code + "?client=desktop&join=1" of a valid
// meeting code, and a service URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "meeting_reference.hpp"
#include "service_url.hpp"
#include "url/url.hpp"

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Requires 3 to 128 characters: the first an ASCII letter or digit, the rest letters, digits, '-'
// or '_'. For example, "ab" fails on length, "-abc" fails on its first character, and "a_b-c"
// passes.
bool valid_code(std::string_view code) {
    if (code.size() < 3 || code.size() > 128 || !is_alnum(code[0]))
        return false;
    for (char c : code)
        if (!is_alnum(c) && c != '-' && c != '_')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Only accepted inputs are checked; a rejected input counts as a pass.
    auto address = zoq::parse_meeting_reference(input);
    if (!address)
        return 0;
    const url::Url& u = *address;
    require(u.scheme() == "https");
    require(u.has_host() && u.hostname() == zoq::service_host);
    require(!u.has_port() && u.username().empty() && !u.has_password());
    require(zoq::is_service_url(u));
    constexpr std::string_view prefix = "/meeting/";
    require(u.path().starts_with(prefix));
    // The code is everything after "/meeting/", so a further slash or a percent-escape in the path
    // fails here.
    require(valid_code(u.path().substr(prefix.size())));
    require(u.query() == std::string_view("client=desktop&join=1"));
    require(!u.fragment().has_value());
    // Building the whole href from its parts ties the serialized form to the checked path and
    // fixed query, leaving no room for a port, userinfo or fragment.
    require(u.href() == "https://" + std::string(zoq::service_host) + std::string(u.path()) +
                            "?client=desktop&join=1");
    // The result is stable: it parses to itself.
    auto again = url::parse(u.href());
    require(again && again->href() == u.href());
    return 0;
}
