// SPARQL through the facade: the conversion of the engine's rows into solutions.

#include "quarnel/sparql.h"

#include <gtest/gtest.h>

#include "qn-sqlite/tests/temp_dir.h"
#include "quarnel/view.h"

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

// Without the query engine a query is refused after its text was checked; the store's own
// reads still work on such a handle.
TEST(ViewSparql, NeedsTheQueryEngine) {
  qn_sqlite::testing::TempDir dir;
  quarnel::db::OpenOptions o;
  o.query_engine = false;
  auto db = quarnel::db::Db::open(dir.file("a.qdb"), std::move(o));
  ASSERT_TRUE(db) << db.error().message();
  quarnel::view::View view{qn_core::view::TimeView::now(), quarnel::view::Committed{*db}};
  auto r = view.sparql("ASK { ?s ?p ?o }");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: queries on a database opened without the query engine");
  auto bad = view.sparql("ASK { ?s ?p ");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<qn_core::error::Parse>());
}

}  // namespace
