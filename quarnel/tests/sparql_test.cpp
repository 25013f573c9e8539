// SPARQL through the facade: the conversion of the engine's rows into solutions.

#include "quarnel/sparql.h"

#include <gtest/gtest.h>

namespace {

using qn_core::Value;
using qn_exec::result::QueryResult;
using qn_exec::result::ResultValue;

TEST(ToSolutions, CopiesNamesAndCellsKeepingUnboundOnes) {
  QueryResult r;
  r.vars = {qn_ir::Var("a"), qn_ir::Var("b")};
  r.rows.push_back({ResultValue(Value::integer(1)), std::nullopt});
  r.rows.push_back({std::nullopt, ResultValue(Value::str("x"))});
  auto s = quarnel::sparql::to_solutions(std::move(r));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vars, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(s->rows.size(), 2u);
  EXPECT_EQ(s->rows[0][0], Value::integer(1));
  EXPECT_FALSE(s->rows[0][1]);
  EXPECT_FALSE(s->rows[1][0]);
  EXPECT_EQ(s->rows[1][1], Value::str("x"));
}

TEST(ToSolutions, RefusesListCells) {
  QueryResult r;
  r.vars = {qn_ir::Var("a")};
  r.rows.push_back({ResultValue::list({ResultValue(Value::integer(1))})});
  auto s = quarnel::sparql::to_solutions(std::move(r));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unsupported: a list value in a SPARQL result");
}

}  // namespace
