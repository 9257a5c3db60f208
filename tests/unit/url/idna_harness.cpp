// Line-oriented front end to the library's IDNA functions, for idna_differential.mjs:
//   "A <domain>"       -> UTS #46 ToASCII of the UTF-8 domain, or "FAIL"
//   "E <hex> <hex>..." -> Punycode of the code points, or "FAIL"
//   "D <ascii>"        -> the decoded code points in hex, each followed by a space, or "FAIL"
#include <cstdio>
#include <iostream>
#include <string>

#include "idna.hpp"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.size() < 2) {
            std::cout << "FAIL\n";
            continue;
        }
        const char op = line[0];
        const std::string arg = line.substr(2);
        std::string out;
        bool ok = false;
        if (op == 'A') {
            ok = url::detail::idna_to_ascii(arg, out);
        } else if (op == 'E') {
            std::u32string text;
            for (std::size_t p = 0; p < arg.size();) {
                std::size_t end = arg.find(' ', p);
                if (end == std::string::npos)
                    end = arg.size();
                text += static_cast<char32_t>(std::stoul(arg.substr(p, end - p), nullptr, 16));
                p = end + 1;
            }
            ok = url::detail::punycode_encode(text, out);
        } else if (op == 'D') {
            std::u32string decoded;
            ok = url::detail::punycode_decode(arg, decoded);
            for (char32_t cp : decoded) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%x ", static_cast<unsigned>(cp));
                out += hex;
            }
        }
        std::cout << (ok ? out : std::string("FAIL")) << '\n';
    }
}
