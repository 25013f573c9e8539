// The query engine end to end: intermediate-representation queries prepared and executed over
// a database filled through the store, with their decoded rows; plans answered without SQL;
// errors of preparation; terms read inside a write transaction.

#include "qn-exec/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "qn-core/engine/store.h"
#include "qn-core/storage/open.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-exec/path/engine.h"
#include "qn-exec/path/vtab.h"

namespace qn_exec {
namespace {

using qn_core::Result;
using qn_core::Value;
using qn_core::testing::CountingExec;
using qn_core::testing::TempDir;
using qn_ir::Expr;
using qn_ir::IrQuery;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::op::TriplePattern;
using result::ResultValue;
namespace v = qn_core::value;

// End-to-end checks of QueryEngine. The fixture opens a store, installs the engine on the store's
// writer, counts every SQL run through a hook and commits eight triples about alice, bob and
// carol. Small helpers build IR queries, which are prepared with parameters and executed on the
// writer, on a transaction's executor or on separate reader connections. Rows are compared as
// display text, and sql_runs_ together with CountingExec separate plans answered from constants or
// Empty from plans that run SQL.
const std::string kEx = "http://ex/";
Value ex(std::string_view name) { return Value::iri(kEx + std::string(name)); }
TermOrVar var(std::string_view name) { return TermOrVar::var(name); }
TermOrVar c(Value val) { return TermOrVar::constant(std::move(val)); }
Op triple(TermOrVar s, TermOrVar p, TermOrVar o) { return TriplePattern::make(std::move(s), std::move(p), std::move(o)); }
Op join(std::vector<Op> ops) { return qn_ir::op::Join{std::move(ops), {}}; }
IrQuery query(Op root) { return IrQuery{std::move(root)}; }

// The text form of a result for comparisons: one line per row, cells by display text, "-" for
// an unbound cell, lists in brackets.
std::string cell_text(const std::optional<ResultValue>& cell) {
  if (!cell) return "-";
  // A cell is either a value or a list. as_value gives null for a list, so the code below reads
  // as_list instead.
  if (const auto* val = cell->as_value()) return val->display();
  std::string out = "[";
  const auto& items = *cell->as_list();
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + cell_text(items[i]);
  return out + "]";
}

std::vector<std::string> lines(const result::QueryResult& r) {
  std::vector<std::string> out;
  for (const auto& row : r.rows) {
    std::string line;
    // Cells are joined by " | ", the separator the expected strings use.
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? " | " : "") + cell_text(row[i]);
    out.push_back(line);
  }
  return out;
}

// Sorting is used where the query fixes no row order, and it is applied to both sides of a
// comparison.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

native::OperatorRegistry path_registry() {
  native::OperatorRegistry r;
  // The registry holds one path operator so that path patterns can be prepared. PreparationErrors
  // shows that an engine without it refuses them.
  r.add(std::make_shared<path::vtab::PathOperator>(std::make_shared<path::engine::PathEngine>(100000, 256, 15)));
  return r;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = qn_core::engine::Store::open(qn_core::testing::host(), dir_.file("engine.qdb"), {});
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    ASSERT_TRUE(engine_.install(store_->writer()));
    // The hook fires once for each SQL execution. Tests check that sql_runs_ stays at zero for
    // plans that need no SQL.
    engine_.set_run_hook([this] { ++sql_runs_; });
    auto filled = store_->transact(10000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
      const Value name = ex("name"), age = ex("age"), knows = ex("knows");
      struct S {
        Value s, p, o;
      };
      // Carol has a name and a score but no age. The optional join and ordering tests depend on
      // this.
      const S rows[] = {
          {ex("alice"), name, Value::str("Alice")},
          {ex("alice"), age, Value::integer(30)},
          {ex("alice"), knows, ex("bob")},
          {ex("bob"), name, Value::str("Bob")},
          {ex("bob"), age, Value::integer(25)},
          {ex("bob"), knows, ex("carol")},
          {ex("carol"), name, Value::lang_str("Carole", "fr")},
          {ex("carol"), ex("score"), Value(v::Double{2.5})},
      };
      // QN_TRY returns the first failing assert's error from the callback, and transact reports it
      // in filled.
      for (const auto& r : rows) QN_TRY(tx.assert_with(r.s, r.p, r.o));
      return {};
    });
    ASSERT_TRUE(filled) << filled.error().message();
  }

  Result<result::QueryResult> run(const IrQuery& q, const plan::bind::ParamMap& params = {}) {
    QN_TRY_ASSIGN(auto prepared, engine_.prepare(q, params));
    // false marks this as a read outside a write transaction, the same flag the write-transaction
    // test sets to true.
    return engine_.execute(store_->writer(), false, prepared);
  }

  std::vector<std::string> rows(const IrQuery& q, const plan::bind::ParamMap& params = {}) {
    auto r = run(q, params);
    EXPECT_TRUE(r) << r.error().message();
    // On failure this gives the single line <error>, so the comparison also fails after the error
    // has been logged.
    return r ? lines(*r) : std::vector<std::string>{"<error>"};
  }

  std::string error(const IrQuery& q, const plan::bind::ParamMap& params = {}) {
    auto r = run(q, params);
    return r ? "ok" : r.error().message();
  }

  TempDir dir_;
  std::unique_ptr<qn_core::engine::Store> store_;
  QueryEngine engine_{100000, false, path_registry(), 64};
  int sql_runs_ = 0;
};

TEST_F(EngineTest, PatternsAndJoins) {
  EXPECT_EQ(sorted(rows(query(triple(var("p"), c(ex("name")), var("n"))))),
            sorted({"<http://ex/alice> | \"Alice\"", "<http://ex/bob> | \"Bob\"", "<http://ex/carol> | \"Carole\"@fr"}));
  auto friends = query(Op::project(
      join({triple(var("a"), c(ex("knows")), var("b")), triple(var("b"), c(ex("name")), var("n"))}), {"a", "n"}));
  EXPECT_EQ(sorted(rows(friends)), sorted({"<http://ex/alice> | \"Bob\"", "<http://ex/bob> | \"Carole\"@fr"}));
  // Triple patterns over stored predicates go through SQL, unlike the constant plans below.
  EXPECT_GT(sql_runs_, 0);
}

TEST_F(EngineTest, OptionalJoinsFiltersAndOrdering) {
  auto ages = Op::left_join(triple(var("p"), c(ex("name")), var("n")), triple(var("p"), c(ex("age")), var("age")),
                            std::nullopt);
  auto ordered = Op::order_limit(Op::project(ages, {"n", "age"}), {qn_ir::agg::Key{Expr::var("n"), false}},
                                 std::nullopt, std::nullopt);
  // Carol has no age, so the left join leaves it unbound ("-"). The key flag false gives ascending
  // names.
  EXPECT_EQ(rows(query(ordered)), (std::vector<std::string>{
                                      "\"Alice\" | \"30\"^^<http://www.w3.org/2001/XMLSchema#integer>",
                                      "\"Bob\" | \"25\"^^<http://www.w3.org/2001/XMLSchema#integer>",
                                      "\"Carole\"@fr | -",
                                  }));
  auto older = Op::filter(triple(var("p"), c(ex("age")), var("age")),
                          Expr::cmp(qn_ir::expr::CmpOp::Gt, Expr::var("age"), Expr::constant(Value::integer(26))));
  EXPECT_EQ(rows(query(Op::project(older, {"p"}))), (std::vector<std::string>{"<http://ex/alice>"}));
  auto youngest = Op::order_limit(triple(var("p"), c(ex("age")), var("age")),
                                  {qn_ir::agg::Key{Expr::var("age"), true}}, 1, 1);
  EXPECT_EQ(rows(query(Op::project(youngest, {"p"}))), (std::vector<std::string>{"<http://ex/bob>"}));
}

TEST_F(EngineTest, Aggregates) {
  auto people = triple(var("p"), c(ex("name")), var("n"));
  // count_star over the three name triples gives 3. The max over the ages 30 and 25 gives 30. Both
  // results are typed integers.
  Op counted = qn_ir::op::Aggregate{people, {}, {qn_ir::Agg::count_star("n_people")}};
  EXPECT_EQ(rows(query(counted)), (std::vector<std::string>{"\"3\"^^<http://www.w3.org/2001/XMLSchema#integer>"}));
  Op oldest = qn_ir::op::Aggregate{triple(var("p"), c(ex("age")), var("age")), {},
                                   {qn_ir::Agg::make("top", qn_ir::AggFunc::max(), Expr::var("age"))}};
  EXPECT_EQ(rows(query(oldest)), (std::vector<std::string>{"\"30\"^^<http://www.w3.org/2001/XMLSchema#integer>"}));
}

TEST_F(EngineTest, ParametersAndRepeatedExecution) {
  auto q = query(triple(TermOrVar::param("who"), c(ex("name")), var("n")));
  // The parameter who is bound at preparation, and the prepared query then runs twice with the
  // same rows.
  auto prepared = engine_.prepare(q, {{"who", ex("bob")}});
  ASSERT_TRUE(prepared) << prepared.error().message();
  auto first = engine_.execute(store_->writer(), false, *prepared);
  auto second = engine_.execute(store_->writer(), false, *prepared);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(lines(*first), (std::vector<std::string>{"\"Bob\""}));
  EXPECT_EQ(lines(*first), lines(*second));
  // Only n is a result variable; the parameter does not become a column.
  ASSERT_EQ(first->vars.size(), 1u);
  EXPECT_EQ(first->vars[0].name(), "n");
}

TEST_F(EngineTest, EmptyPlanRunsNoSql) {
  // The predicate was never stored, so the plan is Empty. Execution returns no rows but still
  // reports both variables in pattern order, and the hook never fires.
  auto q = query(triple(var("p"), c(ex("never-stored")), var("o")));
  auto prepared = engine_.prepare(q, {});
  ASSERT_TRUE(prepared);
  CountingExec counting(store_->writer());
  auto r = engine_.execute(counting, false, *prepared);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->rows.empty());
  ASSERT_EQ(r->vars.size(), 2u);
  EXPECT_EQ(r->vars[0].name(), "p");
  EXPECT_EQ(r->vars[1].name(), "o");
  EXPECT_EQ(sql_runs_, 0);
  // the planner's dictionary lookups are its only queries
  auto planned = exec::plan(engine_, counting, *prepared);
  ASSERT_TRUE(planned);
  EXPECT_TRUE(std::holds_alternative<exec::Body::Empty>(planned->body.node));
}

TEST_F(EngineTest, ConstantTablesRunNoSql) {
  auto values = [](std::vector<std::string_view> names, std::vector<std::vector<std::optional<TermOrVar>>> rows) {
    std::vector<qn_ir::Var> vars;
    for (auto n : names) vars.emplace_back(n);
    return Op(qn_ir::op::Values{std::move(vars), std::move(rows)});
  };
  // a stored IRI, a value missing from the dictionary, an undefined cell
  auto table = values({"x", "y"}, {{c(ex("alice")), c(Value::integer(7))},
                                    {c(Value::iri("urn:not:stored")), std::nullopt}});
  CountingExec counting(store_->writer());
  auto prepared = engine_.prepare(query(table), {});
  ASSERT_TRUE(prepared);
  auto r = engine_.execute(counting, false, *prepared);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(lines(*r), (std::vector<std::string>{"<http://ex/alice> | \"7\"^^<http://www.w3.org/2001/XMLSchema#integer>",
                                                  "<urn:not:stored> | -"}));
  // The unstored IRI still appears in the output, so a constant table does not depend on the
  // dictionary holding its values.
  EXPECT_EQ(sql_runs_, 0);

  // an output variable the table does not bind is unbound in every row
  EXPECT_EQ(rows(query(Op::project(table, {"y", "z"}))),
            (std::vector<std::string>{"\"7\"^^<http://www.w3.org/2001/XMLSchema#integer> | -", "- | -"}));
  EXPECT_EQ(sql_runs_, 0);

  // three rows and no output variables: three empty rows
  auto empty_rows = values({}, {{}, {}, {}});
  auto three = run(query(empty_rows));
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_EQ(three->rows.size(), 3u);
  EXPECT_TRUE(three->vars.empty());
  EXPECT_EQ(sql_runs_, 0);

  // a DISTINCT projection over the same table goes through SQL
  EXPECT_EQ(rows(query(Op::project_distinct(table, {"x"}))),
            (std::vector<std::string>{"<http://ex/alice>", "<urn:not:stored>"}));
  // The single SQL run comes from the distinct projection; the earlier constant queries added
  // none.
  EXPECT_EQ(sql_runs_, 1);
}

TEST_F(EngineTest, PlanOfProjectionOverValues) {
  auto table = Op(qn_ir::op::Values{{qn_ir::Var("x"), qn_ir::Var("y")}, {{c(Value::integer(1)), c(Value::integer(2))}}});
  auto prepared = engine_.prepare(query(Op::project(table, {"y"})), {});
  ASSERT_TRUE(prepared);
  auto planned = exec::plan(engine_, store_->writer(), *prepared);
  ASSERT_TRUE(planned);
  // Projection over Values stays a Constant body. result_vars holds only the projected y, while
  // table_vars keeps both table columns.
  const auto* constant = std::get_if<exec::Body::Constant>(&planned->body.node);
  ASSERT_NE(constant, nullptr);
  ASSERT_EQ(constant->result_vars.size(), 1u);
  EXPECT_EQ(constant->result_vars[0].name(), "y");
  EXPECT_EQ(constant->table_vars.size(), 2u);
}

TEST_F(EngineTest, PreparationErrors) {
  auto missing = query(triple(TermOrVar::param("who"), c(ex("never-stored")), var("n")));
  EXPECT_EQ(error(missing), "invalid query: missing parameter `who`");

  // This engine has an empty registry and 0 where the fixture passes 64. Its term cache capacity
  // becomes 1 and it has no path engine.
  QueryEngine bare(100000, false, native::OperatorRegistry{}, 0);
  EXPECT_EQ(bare.terms().capacity(), 1u);
  EXPECT_EQ(bare.path_engine(), nullptr);
  EXPECT_NE(engine_.path_engine(), nullptr);
  Op path = qn_ir::op::PathPattern{qn_ir::view::View::now(), std::nullopt, c(ex("alice")), var("end"),
                                   qn_ir::path::PathExpr::one_or_more(qn_ir::path::PathExpr::iri(kEx + "knows")),
                                   std::nullopt, qn_ir::PathMode::Reach};
  // The bare engine refuses the path pattern at preparation, before any execution.
  auto refused = bare.prepare(query(path), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported: path patterns: no path operator registered (qn_path, add-path-engine M3)");
}

TEST_F(EngineTest, PathPatterns) {
  Op reach = qn_ir::op::PathPattern{qn_ir::view::View::now(), std::nullopt, c(ex("alice")), var("end"),
                                    qn_ir::path::PathExpr::one_or_more(qn_ir::path::PathExpr::iri(kEx + "knows")),
                                    std::nullopt, qn_ir::PathMode::Reach};
  // One or more knows hops from alice reach bob directly and carol through bob.
  EXPECT_EQ(sorted(rows(query(reach))), sorted({"<http://ex/bob>", "<http://ex/carol>"}));
  Op trail = qn_ir::op::PathPattern{qn_ir::view::View::now(), std::nullopt, c(ex("alice")), c(ex("carol")),
                                    qn_ir::path::PathExpr::one_or_more(qn_ir::path::PathExpr::iri(kEx + "knows")),
                                    qn_ir::Var("path"), qn_ir::PathMode::Trail};
  // With both ends fixed, Trail mode binds the path variable to the path's JSON text. The check
  // covers the node list and one forward knows edge.
  auto r = run(query(trail));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->rows.size(), 1u);
  const auto* text = r->rows[0][0]->as_value()->as<v::Str>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->s.substr(0, text->s.find("\"edges\"")),
            "{\"nodes\":[\"http://ex/alice\",\"http://ex/bob\",\"http://ex/carol\"],");
  EXPECT_NE(text->s.find("\"p\":\"http://ex/knows\",\"dir\":\"out\""), std::string::npos);
}

TEST_F(EngineTest, WriteTransactionsKeepTheirTermsApart) {
  std::size_t cached_before = engine_.terms().size();
  auto q = query(triple(var("s"), c(ex("name")), var("n")));
  auto prepared = engine_.prepare(q, {});
  ASSERT_TRUE(prepared);
  std::vector<std::string> seen;
  // Inside the write transaction the uncommitted dave triple is visible, so four names come back.
  // The engine's shared term cache keeps its size throughout.
  auto tx = store_->transact(10000, true, [&](qn_core::engine::Tx& t) -> Result<void> {
    QN_TRY(t.assert_with(ex("dave"), ex("name"), Value::str("Dave, not yet committed")));
    QN_TRY_ASSIGN(auto r, engine_.execute(t.executor(), true, *prepared));
    seen = sorted(lines(r));
    return {};
  });
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "<http://ex/dave> | \"Dave, not yet committed\""), seen.end());
  EXPECT_EQ(engine_.terms().size(), cached_before);
  // committed reads fill the shared cache
  ASSERT_TRUE(engine_.execute(store_->writer(), false, *prepared));
  EXPECT_GT(engine_.terms().size(), cached_before);
}

TEST_F(EngineTest, OneEngineServesManyConnectionsAtOnce) {
  auto q = query(Op::filter(triple(var("p"), c(ex("name")), var("n")),
                            qn_ir::Expr::Call{qn_ir::expr::Func::Regex,
                                              {qn_ir::Expr::var("n"), Expr::constant(Value::str("^c")),
                                               Expr::constant(Value::str("i"))}}));
  auto prepared = engine_.prepare(q, {});
  ASSERT_TRUE(prepared) << prepared.error().message();
  const std::vector<std::string> want = {"<http://ex/carol> | \"Carole\"@fr"};
  std::vector<std::unique_ptr<qn_core::Executor>> readers;
  // Four reader connections on the same file are each configured and get the engine installed
  // before use. The case-insensitive regex ^c matches only Carole.
  for (int i = 0; i < 4; ++i) {
    auto r = qn_core::testing::host().open_reader(dir_.file("engine.qdb"), std::chrono::milliseconds(5000));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(qn_core::storage::configure_reader(**r));
    ASSERT_TRUE(engine_.install(**r));
    readers.push_back(std::move(*r));
  }
  std::vector<int> good(readers.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // Each thread uses only readers[i] and writes only good[i], while the engine and the prepared
    // query are shared by all threads. Every one of the 25 runs per thread must give exactly
    // carol's row.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 25; ++k) {
        auto r = engine_.execute(*readers[i], false, *prepared);
        if (r && lines(*r) == want) ++good[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 25);
}

}  // namespace
}  // namespace qn_exec
