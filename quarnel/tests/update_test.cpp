// SPARQL updates through the handle: one transaction per request, WHERE queries that see the
// request's earlier writes, and nothing left behind by a failing request.

#include "quarnel/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qn-sparql/lib.h"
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

// Prepares `text` against the current state and runs it.
Result<qn_core::report::TxReport> sparql_update(db::Db& db, std::string_view text) {
  QN_TRY_ASSIGN(auto plan, qn_sparql::prepare(text, qn_sparql::env::Env::make(qn_ir::view::View::now())));
  EXPECT_TRUE(plan.as_update());
  return run_update(db, *plan.as_update());
}

// The live triples outside the graph bookkeeping as "s p o" lexical forms, sorted.
std::vector<std::string> live(db::Db& db) {
  auto rows = db.read_committed<std::vector<std::string>>([&](qn_core::Executor& e) -> Result<std::vector<std::string>> {
    QN_TRY_ASSIGN(auto all, e.rows("SELECT s, p, o FROM triple WHERE t_ret IS NULL ORDER BY eid", {}));
    std::vector<std::string> out;
    for (const auto& r : all) {
      std::string line;
      for (const auto& cell : r) {
        QN_TRY_ASSIGN(auto v, db.term_reader().decode(e, qn_core::ObjectId::from_i64(*cell.as_integer()), false));
        line += (line.empty() ? "" : " ") + v.lexical();
      }
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  });
  EXPECT_TRUE(rows) << rows.error().message();
  return rows ? *rows : std::vector<std::string>{};
}

using Lines = std::vector<std::string>;

TEST(Update, WhereFormsThroughTheLowering) {
  qn_sqlite::testing::TempDir dir;
  auto db = *db::Db::open(dir.file("u.qdb"), {});
  auto step = [&](std::string_view text) {
    auto r = sparql_update(*db, text);
    EXPECT_TRUE(r) << text << ": " << r.error().message();
  };
  step("INSERT DATA { <x:a> <x:p> 1 . <x:b> <x:p> 2 . GRAPH <x:g> { <x:a> <x:q> 3 } }");  // tx 1
  step("DELETE WHERE { <x:b> <x:p> ?o }");
  EXPECT_EQ(live(*db), (Lines{"urn:quarnel:stmt:3 urn:quarnel:sys:inGraph x:g", "x:a x:p 1", "x:a x:q 3"}));
  // WITH names the graph of the templates and of the WHERE.
  step("WITH <x:g> DELETE { ?s <x:q> ?o } INSERT { ?s <x:r> ?o } WHERE { ?s <x:q> ?o }");
  EXPECT_EQ(live(*db), (Lines{"urn:quarnel:stmt:5 urn:quarnel:sys:inGraph x:g", "x:a x:p 1", "x:a x:q 3",
                              "x:a x:r 3"}));
  // A WHERE as of transaction 1 still sees x:b; the insertion goes to the current state.
  step("INSERT { ?s <x:was> ?o } USING <urn:quarnel:qn:asOf/1> WHERE { ?s <x:p> ?o }");
  EXPECT_EQ(live(*db).size(), 6u);
  // One blank node per solution.
  step("INSERT { _:n <x:of> ?s } WHERE { ?s <x:was> ?o }");
  Lines l = live(*db);
  EXPECT_EQ(l[0].substr(0, 18), "urn:quarnel:bnode:");
  EXPECT_NE(l[0].substr(0, l[0].find(' ')), l[1].substr(0, l[1].find(' ')));
}

}  // namespace
}  // namespace quarnel::sparql
