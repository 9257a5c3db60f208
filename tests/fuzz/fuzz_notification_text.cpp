// Fuzzes shell::notification_text, the cut of a page's notification title and body. Invariants:
// the result fits the bound, is its own result again (well-formed UTF-8 within the bound), and a
// text that already fits unchanged stays as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <shell/notification_rules.hpp>

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the bound, small ones included.
    const std::size_t max_bytes = data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string cut = shell::notification_text(text, max_bytes);
    require(cut.size() <= max_bytes);
    require(shell::notification_text(cut, max_bytes) == cut);
    const std::string whole = shell::notification_text(text, text.size() * 3 + 3);
    require(shell::notification_text(whole, whole.size()) == whole);
    if (whole.size() <= max_bytes)
        require(cut == whole);
    return 0;
}
