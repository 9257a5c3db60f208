// IDNA for the host parser: UTS #46 processing with the URL Standard's flags, Unicode
// normalization form C and Punycode, on tables generated from the Unicode data
// (tools/idna/generate.mjs writes unicode_tables.inc).
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

// UTS #46 ToASCII with Transitional_Processing, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength false, CheckBidi and CheckJoiners true (and IgnoreInvalidPunycode false).
// `domain` is UTF-8; an ill-formed sequence counts as U+FFFD. Appends the result to `out` and
// returns true, or returns false (leaving `out` in an unspecified state past its old size) when
// any error was recorded.
bool idna_to_ascii(std::string_view domain, std::string& out);

// RFC 3492 Punycode, without the "xn--" prefix. With 31-bit arithmetic: a value that would
// exceed 2^31 - 1 fails, as in the URL Standard's reference implementation.
bool punycode_encode(std::u32string_view input, std::string& out);
// Fails on a non-basic input character, a bad digit, overflow, or a result that is not a
// Unicode scalar value.
bool punycode_decode(std::string_view input, std::u32string& out);

// Unicode Normalization Form C of a sequence of Unicode scalar values.
std::u32string to_nfc(std::u32string_view input);

}  // namespace url::detail
