/*
 * Checks how a byte offset becomes a line, a column counted in characters and a clamped offset,
 * and how each kind of Cypher error turns into a core error with its code name and message.
 */
#include "qn-cypher/error.h"

#include <gtest/gtest.h>

namespace qn_cypher::error {
namespace {

TEST(CypherError, CoreSpanCountsLinesAndCharacters) {
  struct Case {
    std::string text;
    std::uint64_t offset;
    CorePosition expected;
  };
  const Case cases[] = {
      {"MATCH (n)", 0, {1, 1, 0}},
      {"MATCH (n)\nRETURN x", 17, {2, 8, 17}},
      {"\u00e9\u20ac x", 6, {1, 4, 6}},          // two- and three-byte characters count once each
      {"a\r\nb", 3, {2, 1, 3}},                  // only the line feed separates lines
      {"a\rb", 2, {1, 3, 2}},
      {"abc", 99, {1, 4, 3}},                    // past the end: the end
      {"\u00e9x", 1, {1, 1, 1}},                 // inside a character: 1:1
      {"", 0, {1, 1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(core_span(c.text, c.offset), c.expected) << c.text << " @" << c.offset;
}

TEST(CypherError, IntoCore) {
  const std::string text = "MATCH (n)\nRETURN x";
  auto syntax = CypherError::syntax("unknown variable `x`", Span{17, 18});
  const qn_core::Error parse = std::move(syntax).into_core(text);
  EXPECT_EQ(parse.code_name(), "Parse");
  EXPECT_EQ(parse.message(), "Cypher parse error at 2:8: unknown variable `x`");

  const qn_core::Error unsupported = CypherError::unsupported("FOREACH", Span{0, 7}).into_core(text);
  EXPECT_EQ(unsupported.code_name(), "Unsupported");
  EXPECT_EQ(unsupported.message(), "unsupported: FOREACH");

  const qn_core::Error eval = CypherError::eval("division by zero").into_core(text);
  EXPECT_EQ(eval.code_name(), "Eval");
  EXPECT_EQ(eval.message(), "Cypher evaluation error: division by zero");

  // A wrapped core error keeps its own message and code name.
  CypherError core = qn_core::Error{qn_core::error::Reentrant{}};
  EXPECT_EQ(core.message(), "re-entrant write on the same database");
  EXPECT_EQ(std::move(core).into_core(text).code_name(), "Reentrant");
}

}  // namespace
}  // namespace qn_cypher::error
