// Fuzzes url::parse, the setters and the form-urlencoded parser. Invariants: whatever parses
// has an href that parses again to the same href, and components that add up to that href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../unit/url/rebuild_href.hpp"
#include "url/url.hpp"

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

void check(const url::Url& u) {
    auto again = url::parse(u.href());
    require(again.has_value());
    require(again->href() == u.href());

    require(url_test::rebuild_href(u) == u.href());
    require(u.protocol().size() == u.scheme().size() + 1);
    (void)u.origin();
}

const url::Url& base(int i) {
    static const url::Url bases[] = {
        *url::parse("https://user:pw@meet.zoq.uz:8443/a/b/c?q=1#f"),
        *url::parse("file:///C:/dir/file"),
        *url::parse("zoqmeet://meeting/987654321"),
        *url::parse("mailto:someone@example.com"),
    };
    return bases[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input's length picks one base URL and one setter, so each run stays cheap.
    if (auto u = url::parse(input))
        check(*u);
    const url::Url& b = base(static_cast<int>(size % 4));
    if (auto u = url::parse(input, &b))
        check(*u);

    // Every setter on a few shapes of URL must keep the invariants.
    {
        url::Url u = b;
        switch ((size / 4) % 11) {
            case 0:
                u.set_protocol(input);
                break;
            case 1:
                u.set_username(input);
                break;
            case 2:
                u.set_password(input);
                break;
            case 3:
                u.set_host(input);
                break;
            case 4:
                u.set_hostname(input);
                break;
            case 5:
                u.set_port(input);
                break;
            case 6:
                u.set_pathname(input);
                break;
            case 7:
                u.set_search(input);
                break;
            case 8:
                u.set_hash(input);
                break;
            case 9:
                u.set_query(input);
                break;
            default:
                u.set_fragment(input);
                break;
        }
        check(u);
    }

    // application/x-www-form-urlencoded: serialising what was parsed parses back to the same.
    auto pairs = url::form_urlencoded_parse(input);
    require(url::form_urlencoded_parse(url::form_urlencoded_serialize(pairs)) == pairs);
    return 0;
}
