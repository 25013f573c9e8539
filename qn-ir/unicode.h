#pragma once

// The few Unicode properties the IR's text forms need, over UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace qn_ir::unicode {

// The code point starting at `text[i]` and its length in bytes; an invalid sequence gives
// -1 and length 1, so a scan always advances.
struct Decoded {
  int cp;
  std::size_t len;
};
Decoded decode(std::string_view text, std::size_t i);

bool is_white_space(int cp);
// Alphabetic, or a number (decimal digit, letter number or other number).
bool is_alphanumeric(int cp);
// The text without Unicode white space at both ends.
std::string_view trim(std::string_view text);
// The text without Unicode white space at its start, at its end.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode case mapping without a locale: one character may become several ("ß" upper
// cases to "SS") and a capital sigma that ends a word lower cases to the final sigma.
std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

}  // namespace qn_ir::unicode
