#include "json_loader.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace url_test {

namespace {
int hex4(std::string_view s, std::size_t i) {
    if (i + 4 > s.size())
        return -1;
    int v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        char c = s[k];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}
}  // namespace

std::string replace_lone_surrogates(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!in_string) {
            if (c == '"')
                in_string = true;
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        if (s[i + 1] != 'u') {  // a two-character escape: copy both
            out += c;
            out += s[++i];
            continue;
        }
        int unit = hex4(s, i + 2);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' &&
            s[i + 7] == 'u') {
            int low = hex4(s, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {  // a proper pair: keep it
                out.append(s.substr(i, 12));
                i += 11;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\uFFFD";
        } else {
            out.append(s.substr(i, 6));
        }
        i += 5;
    }
    return out;
}

nlohmann::json load_conformance(std::string_view name) {
    std::string path = std::string(ZOQ_URL_CONFORMANCE_DIR) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

}  // namespace url_test
