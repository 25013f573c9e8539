#include "qn-ir/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qn_ir::unicode {

Decoded decode(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto n = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, n, c);
  if (c < 0) return {-1, 1};
  return {c, static_cast<std::size_t>(pos) - i};
}

bool is_white_space(int cp) { return cp >= 0 && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE); }

bool is_alphanumeric(int cp) {
  if (cp < 0) return false;
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    auto d = decode(text, b);
    if (!is_white_space(d.cp)) break;
    b += d.len;
  }
  return text.substr(b);
}

std::string_view trim_end(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0) {
    // Step back to the start of the last code point.
    std::size_t s = e - 1;
    while (s > 0 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    auto d = decode(text, s);
    if (d.len != e - s || !is_white_space(d.cp)) break;
    e = s;
  }
  return text.substr(0, e);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace qn_ir::unicode
