// The serialisation of a URL put together from its raw components, for checking that the
// components and href() agree. Shared by the unit tests and the fuzzers.
#pragma once

#include <string>

#include "url/url.hpp"

namespace url_test {

// https://url.spec.whatwg.org/#concept-url-serializer, from the accessors.
inline std::string rebuild_href(const url::Url& u) {
    std::string rebuilt(u.scheme());
    rebuilt += ':';
    if (u.has_host()) {
        rebuilt += "//";
        if (u.has_credentials()) {
            rebuilt += u.username();
            if (u.has_password())
                rebuilt += ':' + std::string(u.password());
            rebuilt += '@';
        }
        rebuilt += u.hostname();
        if (u.has_port())
            rebuilt += ':' + std::to_string(*u.port_number());
    } else if (!u.has_opaque_path() && u.path().starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += u.path();
    if (auto q = u.query())
        rebuilt += '?' + std::string(*q);
    if (auto f = u.fragment())
        rebuilt += '#' + std::string(*f);
    return rebuilt;
}

}  // namespace url_test
