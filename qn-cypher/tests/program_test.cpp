#include "qn-cypher/program.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qn_cypher::program {
namespace {

TEST(Compile, ProgramCopiesTheContextAndKeepsTheTree) {
  CompileCtx ctx{.view = qn_ir::view::View::as_of_tx(7, 5000),
                 .vocab = qn_core::mapping::Vocab("urn:x:", {{"ex", "urn:ex:"}}),
                 .writable = false};
  const value::CypherMap params = {{"k", std::int64_t{1}}, {"unused", value::CypherValue()}};  // extra names are fine
  auto program = compile("MATCH (n) WHERE n.k = $k RETURN n", params, ctx);
  ASSERT_TRUE(program) << program.error().message();
  ctx.writable = true;  // the program holds its own copy
  EXPECT_FALSE(program->ctx.writable);
  EXPECT_EQ(program->ctx.view, qn_ir::view::View::as_of_tx(7, 5000));
  EXPECT_EQ(program->ctx.vocab.namespace_iri(), "urn:x:");
  ASSERT_EQ(program->query.singles.size(), 1u);
  EXPECT_EQ(program->query.singles[0].clauses.size(), 2u);
}

TEST(Compile, FirstErrorWins) {
  const value::CypherMap none;
  struct Case {
    const char* text;
    bool writable;
    const char* message;
    std::uint64_t at;
  };
  const Case cases[] = {
      {"MATCH (n RETURN n", true, "expected `)`, found `RETURN`", 9},  // the parser's diagnostic
      {"MATCH (n) RETURN n.k = $k", true, "missing parameter `$k`", 23},
      {"CREATE (n) RETURN $k", false, "CREATE on a read-only view", 0},  // before the checks
      {"MATCH (n) CALL { RETURN m AS x } RETURN x", true, "variable `m` is not defined", 24},
  };
  for (const auto& c : cases) {
    auto r = compile(c.text, none, CompileCtx{.writable = c.writable});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    ASSERT_TRUE(r.error().span()) << c.text;
    EXPECT_EQ(r.error().span()->start, c.at) << c.text;
  }
}

}  // namespace
}  // namespace qn_cypher::program
