// SPARQL updates through the handle: one transaction per request, WHERE queries that see the
// request's earlier writes, and nothing left behind by a failing request.

#include "quarnel/update.h"

#include <gtest/gtest.h>

#include "qn-sparql/parse.h"
#include "qn-sqlite/tests/temp_dir.h"

namespace quarnel::sparql {
namespace {

using qn_core::Result;
using qn_core::Value;
namespace up = qn_sparql::update;
namespace ir = qn_ir::op;

// The plan of `text`; its DELETE/INSERT operations run `where` as their WHERE query.
up::UpdatePlan plan_of(std::string_view text, const qn_ir::IrQuery& where) {
  auto parsed = qn_sparql::parse::parse(text, {});
  EXPECT_TRUE(parsed) << parsed.error().message();
  up::UpdatePlan plan;
  for (const auto& op : std::get<qn_sparql::syntax::Update>(*parsed).operations) {
    auto modify = [&](const qn_sparql::syntax::DeleteInsert& d) -> Result<up::UpdateOp::Modify> {
      up::UpdateOp::Modify m;
      for (const auto& q : d.delete_quads) m.deletes.push_back(*up::delete_template(q));
      for (const auto& q : d.insert_quads) m.inserts.push_back(*up::insert_template(q));
      m.where_query = where;
      return m;
    };
    auto planned = up::plan_operation(op, modify);
    EXPECT_TRUE(planned) << planned.error().message();
    plan.ops.push_back(std::move(*planned));
  }
  return plan;
}

// ?s <x:p> ?o, both projected.
qn_ir::IrQuery s_p_o() {
  auto t = ir::TriplePattern::make(qn_ir::TermOrVar::var("s"), qn_ir::TermOrVar::constant(Value::iri("x:p")),
                                   qn_ir::TermOrVar::var("o"));
  return qn_ir::IrQuery{ir::Op::project(ir::Op(std::move(t)), {"s", "o"})};
}

std::int64_t live_count(db::Db& db) {
  auto n = db.read_committed<std::int64_t>([](qn_core::Executor& e) -> Result<std::int64_t> {
    QN_TRY_ASSIGN(auto v, e.query_i64("SELECT count(*) FROM triple WHERE t_ret IS NULL", {}));
    return v.value_or(-1);
  });
  return n ? *n : -1;
}

TEST(Update, OperationsSeeEachOtherInOneTransaction) {
  qn_sqlite::testing::TempDir dir;
  auto db = *db::Db::open(dir.file("u.qdb"), {});
  // The WHERE of the second operation finds what the first inserted.
  auto r = run_update(*db, plan_of("INSERT DATA { <x:a> <x:p> 1 , 2 } ; "
                                   "DELETE { ?s <x:p> ?o } INSERT { ?s <x:q> ?o } WHERE {}",
                                   s_p_o()));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->asserted.size(), 4u);  // the x:p statements, asserted and retracted in it, and x:q
  EXPECT_EQ(r->retracted.size(), 2u);
  EXPECT_EQ(live_count(*db), 2);
  // Only x:q statements remain, so this WHERE has no solutions and inserts nothing.
  r = run_update(*db, plan_of("INSERT { <x:z> <x:r> ?o } WHERE {}", s_p_o()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->asserted.empty());
}

TEST(Update, AFailingOperationLeavesNothing) {
  qn_sqlite::testing::TempDir dir;
  auto db = *db::Db::open(dir.file("u.qdb"), {});
  auto r = run_update(*db, plan_of("INSERT DATA { <x:a> <x:p> 1 } ; CREATE GRAPH <x:g> ; CREATE GRAPH <x:g>", s_p_o()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "graph already exists: <x:g>");
  EXPECT_EQ(live_count(*db), 0);

  db::OpenOptions bare;
  bare.query_engine = false;
  auto plain = *db::Db::open(dir.file("v.qdb"), std::move(bare));
  r = run_update(*plain, plan_of("INSERT DATA { <x:a> <x:p> 1 }", s_p_o()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: queries on a database opened without the query engine");
}

}  // namespace
}  // namespace quarnel::sparql
