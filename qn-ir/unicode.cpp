/*
 * Implements UTF-8 code point decoding, Unicode white space and alphanumeric tests, trims and
 * locale-free case mapping on top of ICU. decode wraps U8_NEXT and is what the trims and the
 * property tests step through; the case mappers share one lazily opened ICU case map and retry
 * once with the exact size when the first output buffer is too small.
 */
#include "qn-ir/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

namespace qn_ir::unicode {

namespace {

// One shared, immutable case map: ICU's UTF-8 mapping functions take it by const pointer,
// so threads may use it at once.
const UCaseMap* case_map() {
  // Opened once on first use; the empty locale ID selects the root locale, and if opening fails
  // the map is null and map_case returns the text unchanged.
  static UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return ucasemap_open("", 0, &err);
  }();
  return map;
}

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper fn) {
  if (text.empty()) return {};
  const UCaseMap* map = case_map();
  if (!map) return std::string(text);
  // The first guess is one and a half times the input plus 8 bytes, e.g. 23 for 10 bytes; on
  // overflow ICU reports the exact length needed and the call is repeated with a buffer of that
  // size.
  std::string out(text.size() + text.size() / 2 + 8, '\0');
  auto len = static_cast<int32_t>(text.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(), len, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    err = U_ZERO_ERROR;
    n = fn(map, out.data(), n, text.data(), len, &err);
  }
  // The not-terminated warning only means the output filled the buffer with no room for a NUL,
  // which std::string does not need; any real failure returns the input as it was.
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

Decoded decode(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto n = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, n, c);
  // U8_NEXT gives a negative code point for an ill-formed sequence; the length is then reported as
  // 1 whatever U8_NEXT skipped.
  if (c < 0) return {-1, 1};
  return {c, static_cast<std::size_t>(pos) - i};
}

// Negative values, which decode gives for bad bytes, are never white space.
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

// Scans backwards one code point at a time; a sequence that does not decode to exactly the bytes
// up to e, being ill-formed or cut short, counts as non-space and stops the trim. For "a\xC2\xA0",
// s steps back from 2 to 1, decodes U+00A0 with length 2, and e becomes 1.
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

std::string upper_case(std::string_view text) { return map_case(text, &ucasemap_utf8ToUpper); }
std::string lower_case(std::string_view text) { return map_case(text, &ucasemap_utf8ToLower); }

}  // namespace qn_ir::unicode
