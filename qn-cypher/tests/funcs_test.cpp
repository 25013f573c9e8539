/*
 * Checks the function catalogue's name lookup. Upper-case ASCII letters fold to lower case.
 * Anything that is not an exact catalogue name, such as a prefix, an extension or a name with a
 * non-ASCII byte, is unknown. A name's aggregate flag is false whenever the name is unknown.
 */
#include "qn-cypher/funcs.h"

#include <gtest/gtest.h>

namespace qn_cypher::funcs {
namespace {

TEST(Funcs, CatalogueFoldsAsciiCaseOnly) {
  struct Case {
    std::string_view name;
    bool known;
    bool aggregate;
  };
  const Case cases[] = {
      {"count", true, true},        {"Count", true, true},       {"COUNT", true, true},
      {"counts", false, false},     {"coun", false, false},      {"", false, false},
      {"toString", true, false},    {"TOSTRINGORNULL", true, false}, {"Char_Length", true, false},
      {"DateTime.FromEpochMillis", true, false}, {"localDateTime.truncate", true, false},
      {"percentileCont", true, true}, {"percentileDisc", true, true}, {"percentile", false, false},
      {"e", true, false},           {"pi", true, false},         {"exists", true, false},
      {"isNaN", true, false},       {"stdevP", true, true},      {"collect", true, true},
      {"date", true, false},        {"date.", false, false},     {"date.truncat", false, false},
      {"\xc3\x89", false, false},   // a capital with an accent is never folded
      {"r\xc3\x89verse", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_known(c.name), c.known) << c.name;
    EXPECT_EQ(is_aggregate(c.name), c.aggregate) << c.name;
  }
  // The string_view keeps a trailing NUL byte, six bytes in all; the lookup compares that full
  // length, so the name is unknown.
  EXPECT_FALSE(is_known(std::string_view("count\0", 6)));
  // Only the ASCII letters are lowered; the two-byte UTF-8 sequence passes through unchanged.
  EXPECT_EQ(lower_ascii("DateTime.\xc3\x89X"), "datetime.\xc3\x89x");
}

}  // namespace
}  // namespace qn_cypher::funcs
