#include "qn-core/shown.h"

#include <gtest/gtest.h>

namespace qn_core::shown {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Characters are code points: a cut never splits one, and a byte that is no UTF-8 counts as
// one. The escapes of a quoted text do not count: the text is cut before it is quoted.
TEST(Shown, CutsLongTextsByCharacters) {
  EXPECT_EQ(between(repeat("é", 100)), "`" + repeat("é", 100) + "`");
  EXPECT_EQ(between(repeat("é", 101)), "`" + repeat("é", 100) + "\u2026` (101 characters)");
  EXPECT_EQ(between(std::string(100, 'a') + "\xFF\xFE", "'", "'"),
            "'" + std::string(100, 'a') + "\u2026' (102 characters)");
  EXPECT_EQ(shown::quoted(std::string(150, '"')), "\"" + repeat("\\\"", 100) + "\u2026\" (150 characters)");
  EXPECT_EQ(shown::quoted(repeat("\"", 100)), "\"" + repeat("\\\"", 100) + "\"");
}

}  // namespace
}  // namespace qn_core::shown
