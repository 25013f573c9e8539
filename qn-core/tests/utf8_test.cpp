/*
 * Checks the UTF-8 helpers: decode returns a sequence's byte length and code point, or 0 for
 * malformed input. valid must agree with decode, and append must turn each well-formed code point
 * back into the same bytes.
 */
#include "qn-core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qn_core::utf8 {
namespace {

TEST(Utf8, DecodesWellFormedAndRefusesTheRest) {
  const struct {
    std::string bytes;
    std::size_t len;
    char32_t cp;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\x80", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},              // stray continuation
      {"\xC3\x41", 0, 0},          // no continuation
      {"\xF8\x80\x80\x80\x80", 0, 0},
  };
  // A zero length marks malformed input; only well-formed cases check the code point and the round
  // trip through append.
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode(c.bytes, 0, cp), c.len) << c.bytes;
    EXPECT_EQ(valid(c.bytes), c.len != 0) << c.bytes;
    if (c.len) {
      EXPECT_EQ(cp, c.cp) << c.bytes;
      std::string out;
      append(out, c.cp);
      EXPECT_EQ(out, c.bytes);
    }
  }
}

// Bad bytes placed after long ASCII runs must still be caught, whether the sequence is cut short
// or is a surrogate.
TEST(Utf8, ValidLooksPastLongAsciiRuns) {
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("plain ascii text, longer than a word \xC3\xA9"));
  EXPECT_FALSE(valid("plain ascii text, longer than a word \xC3"));
  EXPECT_FALSE(valid("0123456789abcdef\xED\xA0\x80"));
}

}  // namespace
}  // namespace qn_core::utf8
