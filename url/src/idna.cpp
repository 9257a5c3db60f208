// UTS #46 (https://www.unicode.org/reports/tr46/) ToASCII as the URL Standard calls it, with
// NFC (UAX #15), the Bidi rule (RFC 5893 section 2), ContextJ (RFC 5892 appendix A) and
// Punycode (RFC 3492). The Unicode data comes from unicode_tables.inc.
#include "idna.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "unicode_tables.inc"

namespace url::detail {

namespace {

using unicode::BidiClass;
using unicode::IdnaStatus;
using unicode::JoiningType;

// --- Table lookups ----------------------------------------------------------------------------
template <class T, std::size_t Top, std::size_t Middle, std::size_t Data>
constexpr T lookup(const std::uint16_t (&top)[Top], const std::uint16_t (&middle)[Middle],
                   const T (&data)[Data], unsigned high, unsigned low, char32_t cp) {
    const std::size_t m = (std::size_t{top[cp >> high]} << (high - low)) |
                          ((cp >> low) & ((std::size_t{1} << (high - low)) - 1));
    return data[(std::size_t{middle[m]} << low) | (cp & ((std::size_t{1} << low) - 1))];
}

struct IdnaEntry {
    IdnaStatus status;
    std::u32string_view mapping;  // for IdnaStatus::mapped
};

IdnaEntry idna_entry(char32_t cp) {
    if (cp > 0x10FFFF)
        return {IdnaStatus::disallowed, {}};
    const std::uint16_t v = lookup(unicode::idna_top, unicode::idna_middle, unicode::idna_data,
                                   unicode::idna_high_shift, unicode::idna_low_shift, cp);
    const auto status = static_cast<IdnaStatus>(v >> 13);
    if (status != IdnaStatus::mapped)
        return {status, {}};
    const std::size_t index = v & 0x1FFF;
    const std::size_t begin = unicode::idna_mapping_offsets[index];
    const std::size_t end = unicode::idna_mapping_offsets[index + 1];
    return {status, std::u32string_view(unicode::idna_mapping_pool + begin, end - begin)};
}

// Beyond U+10FFFF: a starter that neither decomposes nor composes, of Bidi class L.
std::uint32_t properties(char32_t cp) {
    if (cp > 0x10FFFF)
        return 0;
    return lookup(unicode::property_top, unicode::property_middle, unicode::property_data,
                  unicode::property_high_shift, unicode::property_low_shift, cp);
}
unsigned combining_class(char32_t cp) {
    return properties(cp) & 0xFF;
}
BidiClass bidi_class(char32_t cp) {
    return static_cast<BidiClass>((properties(cp) >> 8) & 0x1F);
}
JoiningType joining_type(char32_t cp) {
    return static_cast<JoiningType>((properties(cp) >> 13) & 0x7);
}
bool is_mark(char32_t cp) {
    return (properties(cp) >> 16) & 1;
}
bool has_decomposition(std::uint32_t props) {
    return (props >> 17) & 1;
}

// --- UTF-8 ------------------------------------------------------------------------------------
// Ill-formed sequences become U+FFFD (disallowed, so the domain then fails).
std::u32string decode_utf8(std::string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        int need = 0;
        char32_t cp = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            lower = b == 0xE0 ? 0xA0 : 0x80;
            upper = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            lower = b == 0xF0 ? 0x90 : 0x80;
            upper = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (int k = 0; k < need; ++k) {
            if (i >= in.size())
                ok = false;
            const auto c = ok ? static_cast<unsigned char>(in[i]) : 0;
            if (!ok || c < lower || c > upper) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            lower = 0x80;
            upper = 0xBF;
            ++i;
        }
        out += ok ? cp : U'\uFFFD';
    }
    return out;
}

// --- Normalization ----------------------------------------------------------------------------
constexpr char32_t hangul_s = 0xAC00, hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr char32_t hangul_l_count = 19, hangul_v_count = 21, hangul_t_count = 28;
constexpr char32_t hangul_n = hangul_v_count * hangul_t_count;
constexpr char32_t hangul_s_count = hangul_l_count * hangul_n;

void decompose(char32_t cp, std::u32string& out) {
    if (cp >= hangul_s && cp < hangul_s + hangul_s_count) {
        const char32_t s = cp - hangul_s;
        out += static_cast<char32_t>(hangul_l + s / hangul_n);
        out += static_cast<char32_t>(hangul_v + (s % hangul_n) / hangul_t_count);
        if (s % hangul_t_count != 0)
            out += static_cast<char32_t>(hangul_t + s % hangul_t_count);
        return;
    }
    if (!has_decomposition(properties(cp))) {
        out += cp;
        return;
    }
    const auto* end = std::end(unicode::decomposed);
    const auto* it = std::lower_bound(std::begin(unicode::decomposed), end, cp);
    const std::size_t offset =
        unicode::decomposition_offsets[static_cast<std::size_t>(it - unicode::decomposed)];
    const std::size_t length = unicode::decomposition_pool[offset];
    out.append(unicode::decomposition_pool + offset + 1, length);
}

// The primary composite of `first` and `second`, or 0.
char32_t compose(char32_t first, char32_t second) {
    if (first >= hangul_l && first < hangul_l + hangul_l_count && second >= hangul_v &&
        second < hangul_v + hangul_v_count)
        return hangul_s +
               ((first - hangul_l) * hangul_v_count + (second - hangul_v)) * hangul_t_count;
    if (first >= hangul_s && first < hangul_s + hangul_s_count &&
        (first - hangul_s) % hangul_t_count == 0 && second > hangul_t &&
        second < hangul_t + hangul_t_count)
        return first + (second - hangul_t);
    const auto* end = std::end(unicode::compositions);
    const auto* it = std::lower_bound(
        std::begin(unicode::compositions), end, first,
        [](const unicode::Composition& c, char32_t value) { return c.first < value; });
    for (; it != end && it->first == first; ++it)
        if (it->second == second)
            return it->composite;
    return 0;
}

}  // namespace

std::u32string to_nfc(std::u32string_view input) {
    // Canonical decomposition.
    std::u32string d;
    d.reserve(input.size());
    for (char32_t cp : input)
        decompose(cp, d);
    // Canonical ordering: a stable sort of each run of non-starters by combining class.
    for (std::size_t i = 0; i < d.size();) {
        if (combining_class(d[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < d.size() && combining_class(d[j]) != 0)
            ++j;
        if (j - i > 1)
            std::stable_sort(
                d.begin() + static_cast<std::ptrdiff_t>(i),
                d.begin() + static_cast<std::ptrdiff_t>(j),
                [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
        i = j;
    }
    // Canonical composition: each character joins the last starter unless something between
    // them blocks it (a starter, or a character of the same or a higher class).
    std::u32string out;
    out.reserve(d.size());
    std::size_t starter = std::u32string::npos;
    unsigned last_class = 0;
    for (char32_t cp : d) {
        const unsigned cc = combining_class(cp);
        if (starter != std::u32string::npos) {
            const bool adjacent = out.size() == starter + 1;
            if (adjacent || (last_class != 0 && last_class < cc)) {
                if (char32_t composite = compose(out[starter], cp)) {
                    out[starter] = composite;
                    continue;
                }
            }
        }
        if (cc == 0)
            starter = out.size();
        last_class = cc;
        out += cp;
    }
    return out;
}

// --- Punycode (RFC 3492 section 6) --------------------------------------------------------------
namespace {

constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 128;
constexpr std::uint32_t max_int = 0x7FFFFFFF;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

char encode_digit(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::uint32_t decode_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0') + 26;
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z')
        return static_cast<std::uint32_t>(c - 'A');
    return base;
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
}

// Marks on the positions 0..size-1 (a Fenwick tree): how many lie before a position, and where
// the k-th one is, each in O(log size). Keeps Punycode at O(n log n) for labels of any length,
// where the textbook loops are quadratic.
class PositionCounts {
  public:
    explicit PositionCounts(std::size_t size) : tree_(size + 1, 0) {}
    void add(std::size_t position, int amount) {
        for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1))
            tree_[i] += amount;
    }
    // Marked positions in [0, end).
    std::uint64_t before(std::size_t end) const {
        std::int64_t sum = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1))
            sum += tree_[i];
        return static_cast<std::uint64_t>(sum);
    }
    // The position of the k-th (0-based) marked position; k must be below the number marked.
    std::size_t find(std::size_t k) const {
        std::size_t position = 0;
        std::size_t step = 1;
        while (step * 2 < tree_.size())
            step *= 2;
        auto left = static_cast<std::int64_t>(k);
        for (; step > 0; step /= 2) {
            const std::size_t next = position + step;
            if (next < tree_.size() && tree_[next] <= left) {
                position = next;
                left -= tree_[next];
            }
        }
        return position;
    }

  private:
    std::vector<std::int64_t> tree_;
};

}  // namespace

// RFC 3492 section 6.3. The textbook loop visits the whole input once per distinct code point;
// here each occurrence is visited once, in (code point, position) order, and "how many smaller
// code points lie between two occurrences" comes from PositionCounts.
bool punycode_encode(std::u32string_view input, std::string& out) {
    if (input.size() >= max_int)
        return false;
    std::uint64_t handled = 0;
    std::vector<std::pair<char32_t, std::size_t>> pending;  // non-basic (code point, position)
    PositionCounts smaller(input.size());                   // positions of handled code points
    for (std::size_t p = 0; p < input.size(); ++p) {
        if (input[p] < 0x80) {
            out += static_cast<char>(input[p]);
            smaller.add(p, 1);
            ++handled;
        } else {
            pending.emplace_back(input[p], p);
        }
    }
    const std::uint64_t basic = handled;
    if (basic > 0)
        out += '-';
    std::sort(pending.begin(), pending.end());
    std::uint64_t n = initial_n, delta = 0;
    std::uint32_t bias = initial_bias;
    std::size_t last = 0;  // position after the previous occurrence in this round
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const auto [m, position] = pending[k];
        const bool first_of_round = k == 0 || pending[k - 1].first != m;
        if (first_of_round) {
            // End of the previous round: the smaller code points after its last occurrence,
            // plus one for moving on to the next code point.
            if (k > 0) {
                delta += smaller.before(input.size()) - smaller.before(last) + 1;
                for (std::size_t j = k; j-- > 0 && pending[j].first == pending[k - 1].first;)
                    smaller.add(pending[j].second, 1);
                ++n;
            }
            if (delta > max_int || m - n > (max_int - delta) / (handled + 1))
                return false;
            delta += (m - n) * (handled + 1);
            n = m;
            last = 0;
        }
        delta += smaller.before(position) - smaller.before(last);
        if (delta > max_int)
            return false;
        auto q = static_cast<std::uint32_t>(delta);
        for (std::uint32_t digit_weight = base;; digit_weight += base) {
            const std::uint32_t t = threshold(digit_weight, bias);
            if (q < t)
                break;
            out += encode_digit(t + (q - t) % (base - t));
            q = (q - t) / (base - t);
        }
        out += encode_digit(q);
        bias = adapt(static_cast<std::uint32_t>(delta), static_cast<std::uint32_t>(handled + 1),
                     handled == basic);
        delta = 0;
        ++handled;
        last = position + 1;
    }
    return true;
}

// RFC 3492 section 6.2. Each insertion's index is into the output as it is at that time; the
// final positions come from replaying the insertions backwards, each taking the index-th
// position that no later insertion took.
bool punycode_decode(std::string_view input, std::u32string& out) {
    out.clear();
    // The basic code points are those before the last delimiter.
    const std::size_t delimiter = input.rfind('-');
    const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
    for (std::size_t j = 0; j < basic; ++j)
        if (static_cast<unsigned char>(input[j]) >= 0x80)
            return false;
    struct Insertion {
        char32_t code_point;
        std::uint32_t index;
    };
    std::vector<Insertion> insertions;
    std::uint32_t n = initial_n, i = 0, bias = initial_bias;
    std::size_t in = basic > 0 ? basic + 1 : 0;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size())
                return false;
            const std::uint32_t digit = decode_digit(input[in++]);
            if (digit >= base)
                return false;
            if (digit > (max_int - i) / w)
                return false;
            i += digit * w;
            const std::uint32_t t = threshold(k, bias);
            if (digit < t)
                break;
            if (w > max_int / (base - t))
                return false;
            w *= base - t;
        }
        const std::size_t length = basic + insertions.size() + 1;
        if (length > max_int)
            return false;
        const auto count = static_cast<std::uint32_t>(length);
        bias = adapt(i - old_i, count, old_i == 0);
        if (i / count > max_int - n)
            return false;
        n += i / count;
        i %= count;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return false;
        insertions.push_back({static_cast<char32_t>(n), i});
        ++i;
    }
    const std::size_t total = basic + insertions.size();
    out.assign(total, 0);
    std::vector<bool> taken(total, false);
    PositionCounts free_positions(total);
    for (std::size_t p = 0; p < total; ++p)
        free_positions.add(p, 1);
    for (std::size_t k = insertions.size(); k-- > 0;) {
        const std::size_t position = free_positions.find(insertions[k].index);
        out[position] = insertions[k].code_point;
        taken[position] = true;
        free_positions.add(position, -1);
    }
    // The basic code points fill the positions left, in order.
    std::size_t next = 0;
    for (std::size_t p = 0; p < total; ++p)
        if (!taken[p])
            out[p] = static_cast<unsigned char>(input[next++]);
    return true;
}

// --- UTS #46 ----------------------------------------------------------------------------------
namespace {

bool is_ascii(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// RFC 5892 appendix A.1 and A.2 (CheckJoiners).
bool joiners_ok(std::u32string_view label) {
    constexpr unsigned virama = 9;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t cp = label[i];
        if (cp != 0x200C && cp != 0x200D)
            continue;
        if (i > 0 && combining_class(label[i - 1]) == virama)
            continue;
        if (cp == 0x200D)
            return false;
        // ZERO WIDTH NON-JOINER between a left- or dual-joining and a right- or dual-joining
        // character, with transparent ones skipped on either side.
        std::size_t before = i;
        while (before > 0 && joining_type(label[before - 1]) == JoiningType::T)
            --before;
        if (before == 0)
            return false;
        const JoiningType left = joining_type(label[before - 1]);
        if (left != JoiningType::L && left != JoiningType::D)
            return false;
        std::size_t after = i + 1;
        while (after < label.size() && joining_type(label[after]) == JoiningType::T)
            ++after;
        if (after == label.size())
            return false;
        const JoiningType right = joining_type(label[after]);
        if (right != JoiningType::R && right != JoiningType::D)
            return false;
    }
    return true;
}

// RFC 5893 section 2, for a label of a Bidi domain name.
bool bidi_rule_ok(std::u32string_view label) {
    using enum BidiClass;
    if (label.empty())
        return true;
    const BidiClass first = bidi_class(label.front());
    if (first != L && first != R && first != AL)
        return false;  // 1.
    const bool rtl = first != L;
    bool has_en = false, has_an = false;
    for (char32_t cp : label) {
        const BidiClass b = bidi_class(cp);
        has_en |= b == EN;
        has_an |= b == AN;
        const bool allowed = rtl ? (b == R || b == AL || b == AN || b == EN || b == ES || b == CS ||
                                    b == ET || b == ON || b == BN || b == NSM)  // 2.
                                 : (b == L || b == EN || b == ES || b == CS || b == ET || b == ON ||
                                    b == BN || b == NSM);  // 5.
        if (!allowed)
            return false;
    }
    if (rtl && has_en && has_an)
        return false;  // 4.
    // 3. and 6.: the last character that is not NSM.
    std::size_t end = label.size();
    while (end > 0 && bidi_class(label[end - 1]) == NSM)
        --end;
    if (end == 0)
        return false;
    const BidiClass last = bidi_class(label[end - 1]);
    return rtl ? (last == R || last == AL || last == EN || last == AN) : (last == L || last == EN);
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && label[0] == U'x' && label[1] == U'n' && label[2] == U'-' &&
           label[3] == U'-';
}

// UTS #46 section 4.1 with the URL Standard's flags, except CheckBidi (which needs the whole
// domain). `check_nfc` is for labels that came from Punycode; the others are NFC already.
bool label_valid(std::u32string_view label, bool check_nfc) {
    if (check_nfc && to_nfc(label) != label)
        return false;  // 1.
    if (starts_with_ace_prefix(label))
        return false;  // 4. (CheckHyphens false)
    if (!label.empty() && is_mark(label.front()))
        return false;  // 6.
    for (char32_t cp : label) {
        if (cp == U'.')
            return false;  // 5.
        const IdnaStatus status = idna_entry(cp).status;
        if (status != IdnaStatus::valid && status != IdnaStatus::deviation)
            return false;  // 7.
    }
    return joiners_ok(label);  // 8.
}

}  // namespace

bool idna_to_ascii(std::string_view domain, std::string& out) {
    // Processing 1. Map (non-transitional: deviations stay).
    const std::u32string input = decode_utf8(domain);
    std::u32string mapped;
    mapped.reserve(input.size());
    for (char32_t cp : input) {
        const IdnaEntry entry = idna_entry(cp);
        if (entry.status == IdnaStatus::mapped)
            mapped += entry.mapping;
        else if (entry.status != IdnaStatus::ignored)
            mapped += cp;  // valid, deviation, and disallowed (which validation rejects)
    }
    // 2. Normalize.
    const std::u32string normalized = to_nfc(mapped);
    // 3. Break into labels; 4. Convert/Validate.
    std::vector<std::u32string> labels;
    std::u32string_view rest = normalized;
    while (true) {
        const std::size_t dot = rest.find(U'.');
        std::u32string label(rest.substr(0, dot));
        if (starts_with_ace_prefix(label)) {
            std::u32string decoded;
            std::string ascii;
            if (!is_ascii(label))
                return false;
            for (std::size_t i = 4; i < label.size(); ++i)
                ascii += static_cast<char>(label[i]);
            if (!punycode_decode(ascii, decoded) || decoded.empty() || is_ascii(decoded))
                return false;
            if (!label_valid(decoded, true))
                return false;
            label = std::move(decoded);
        } else if (!label_valid(label, false)) {
            return false;
        }
        labels.push_back(std::move(label));
        if (dot == std::u32string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // CheckBidi: a Bidi domain name holds an R, AL or AN character anywhere.
    bool bidi_domain = false;
    for (const auto& label : labels)
        for (char32_t cp : label) {
            const BidiClass b = bidi_class(cp);
            bidi_domain |= b == BidiClass::R || b == BidiClass::AL || b == BidiClass::AN;
        }
    if (bidi_domain)
        for (const auto& label : labels)
            if (!bidi_rule_ok(label))
                return false;
    // ToASCII 3: Punycode for each label with non-ASCII characters, then join with dots.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0)
            out += '.';
        if (is_ascii(labels[i])) {
            for (char32_t c : labels[i])
                out += static_cast<char>(c);
        } else {
            out += "xn--";
            if (!punycode_encode(labels[i], out))
                return false;
        }
    }
    return true;
}

}  // namespace url::detail
