/*
 * Drives the Cypher engine end to end against in-memory runners that hold no data, and checks how
 * often it calls the storage and the clock, how it batches incoming rows into VALUES tables, and
 * how it restores its view stack after a failure. Further tests cover path parameters, row
 * deduplication, name scopes, the evaluator's own error messages, subquery reuse across identical
 * imports and the refusal of unknown procedures. Each test builds a fresh runner, so its counters
 * start at zero.
 */
#include "qn-cypher/exec/mod.h"

#include <gtest/gtest.h>

#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/program.h"
#include "qn-cypher/tests/tx_runner.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using value::CypherValue;

// A runner without storage that counts what the engine asks of it; with `fail_queries` set,
// every query fails.
class CountingRunner final : public runner::Runner {
 public:
  // Counts clock reads only; path_max_hops is neither counted nor recorded.
  int now_calls = 0;
  // Counts run_ir, object_id, volatile_of and with_tx calls, so zero means the statement touched
  // no storage.
  int storage_calls = 0;
  bool fail_queries = false;

  qn_core::Result<runner::Rows> run_ir(const qn_ir::IrQuery&, const runner::IrParams&) override {
    ++storage_calls;
    // Failing before any rows are returned lets a test see whether an error from the first query
    // ends the statement.
    if (fail_queries) return qn_core::fail(qn_core::error::Unsupported{"store offline"});
    return runner::Rows{};
  }
  // The comma operator counts the call and then yields a fixed 1000 ms, so every read sees the
  // same time.
  std::int64_t now_ms() override { return ++now_calls, 1000; }
  qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value&) override {
    ++storage_calls;
    return std::nullopt;
  }
  qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(const qn_core::Value&) override {
    ++storage_calls;
    return std::vector<std::pair<std::string, qn_core::Value>>{};
  }
  std::uint32_t path_max_hops() override { return 15; }
  // Every write transaction is refused, so only read-only statements can succeed against this
  // runner.
  qn_core::Result<void> with_tx(const runner::TxBody&) override {
    ++storage_calls;
    return qn_core::fail(qn_core::error::Unsupported{"a write on a read-only view"});
  }
};

// Runs a statement text with no parameters against the given runner, through the shared test
// helper.
Result<value::CypherResult> run_text(std::string_view text, CountingRunner& r) {
  return testing::run_text(r, text, {}, false);
}

TEST(Engine, ReadsTheTimeOnceAndNoStorageWithoutPatterns) {
  CountingRunner r;
  // The first branch yields 2, 4 and 6 and the second yields 4; UNION keeps a single 4, which
  // gives three rows. Neither branch has a pattern, so storage stays untouched and both branches
  // share one clock read.
  auto out = run_text("UNWIND [1, 2, 3] AS x RETURN x * 2 AS y UNION UNWIND [4] AS x RETURN x AS y", r);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->to_json().dump(), R"({"columns":["y"],"rows":[[2],[4],[6]]})");
  EXPECT_FALSE(out->report);
  EXPECT_EQ(r.now_calls, 1);
  EXPECT_EQ(r.storage_calls, 0);
}

TEST(Engine, MatchOverNoRowsRunsNothingAndReportsNoPatternError) {
  CountingRunner r;
  // UNWIND over an empty list gives no rows, so the variable-length MATCH has nothing to extend
  // and no query reaches storage.
  auto out = run_text("UNWIND [] AS x MATCH (a)-[*]->(b) RETURN b", r);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->rows.empty());
  EXPECT_EQ(r.storage_calls, 0);
}

// The sizes of the VALUES tables of every query the engine sent.
class TableRunner final : public runner::Runner {
 public:
  std::vector<std::size_t> tables;

  // Walks the operator tree depth-first with an explicit stack and records the row count of each
  // VALUES operator whose first variable is __row.
  qn_core::Result<runner::Rows> run_ir(const qn_ir::IrQuery& q, const runner::IrParams&) override {
    std::vector<const qn_ir::Op*> todo{&q.root};
    while (!todo.empty()) {
      const qn_ir::Op* op = todo.back();
      todo.pop_back();
      if (const auto* v = op->as<qn_ir::op::Values>(); v && !v->vars.empty() && v->vars[0].name() == "__row")
        tables.push_back(v->rows.size());
      for (const qn_ir::Op* c : op->children()) todo.push_back(c);
    }
    return runner::Rows{};
  }
  std::int64_t now_ms() override { return 1000; }
  qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value&) override { return std::nullopt; }
  qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(const qn_core::Value&) override {
    return std::vector<std::pair<std::string, qn_core::Value>>{};
  }
  std::uint32_t path_max_hops() override { return 15; }
  qn_core::Result<void> with_tx(const runner::TxBody&) override {
    return qn_core::fail(qn_core::error::Unsupported{"a write on a read-only view"});
  }
};

TEST(Engine, MatchJoinsRowsInBatchesOf256) {
  TableRunner r;
  // The 600 incoming rows split into 256, 256 and 600 - 512 = 88, one query per batch; OPTIONAL
  // keeps every row, so count(*) is 600.
  auto program = program::compile("UNWIND range(1, 600) AS i OPTIONAL MATCH (n {k: i}) RETURN count(*) AS c", {},
                                  {qn_ir::view::View::now(), qn_core::mapping::Vocab(), false});
  ASSERT_TRUE(program) << program.error().message();
  auto out = run(*program, {}, r);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->to_json().dump(), R"({"columns":["c"],"rows":[[600]]})");
  // An integer also matches the equal double, but here no statement holds one (the runner
  // answers nothing): one table row per incoming row.
  EXPECT_EQ(r.tables, (std::vector<std::size_t>{256, 256, 88}));
}

TEST(Engine, ParameterPathKeepsOneMoreNodeThanRelationships) {
  value::NodeValue a{"urn:quarnel:node:1", {}, cv::Node{1}, {}};
  value::NodeValue b{"urn:quarnel:node:2", {}, cv::Node{2}, {}};
  auto rel = [](std::uint64_t n) {
    return value::RelValue{"", "R", "", "", {}, qn_core::Eid::from_number(n).id().as_i64()};
  };
  // Two nodes with three relationships: the conversion alternates node, relationship and node, and
  // drops relationships past the last node, giving the three entries a, rel 5 and b.
  const Val two_nodes = param_val(CypherValue(value::PathValue{{a, b}, {rel(5), rel(6), rel(7)}}));
  ASSERT_EQ(two_nodes.kind(), Val::Kind::Path);
  ASSERT_EQ(two_nodes.as_path().size(), 3u);
  EXPECT_TRUE(two_nodes.as_path()[1] == Val::rel(qn_core::Eid::from_number(5).id()));
  EXPECT_EQ(two_nodes.as_path()[2].kind(), Val::Kind::Node);

  // One node keeps only that node and no relationship; no nodes gives an empty path even though a
  // relationship was given.
  const Val one_node = param_val(CypherValue(value::PathValue{{a}, {rel(5)}}));
  ASSERT_EQ(one_node.as_path().size(), 1u);
  EXPECT_EQ(param_val(CypherValue(value::PathValue{{}, {rel(5)}})).as_path().size(), 0u);
}

TEST(Engine, DedupeKeepsTheFirstOfEqualKeys) {
  // The first two rows share key x as 1 and 1.0, which compare equal, so only the integer row
  // stays; both rows without x key on null, and only the first of them stays.
  std::vector<Row> rows = {{{"x", Val::integer(1)}}, {{"x", Val::flt(1.0)}}, {{"y", Val::integer(1)}}, {}};
  auto out = dedupe(std::move(rows), {"x"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].at("x") == Val::integer(1));
  EXPECT_TRUE(out[1].at("y") == Val::integer(1));  // lacks x: null, like the empty row after it
}

TEST(Engine, NamesInScope) {
  // add_name appends a name only when it is absent and keeps insertion order; sorted returns the
  // names in order and leaves the input unchanged.
  std::vector<std::string> names = {"b"};
  add_name(names, "a");
  add_name(names, "b");
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qn_cypher::exec

namespace qn_cypher::exec {
namespace {

// The evaluator's own refusals, for expressions that reach it unchecked.
TEST(Engine, EvaluatorRefusesWhatTheChecksNormallyCatch) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  const Case cases[] = {
      {"RETURN $missing", "Cypher evaluation error: missing parameter $missing"},
      {"RETURN count(*)", "Cypher evaluation error: aggregate outside a grouping projection"},
      {"RETURN sum(1)", "Cypher parse error at 1:8: aggregate function used outside a projection"},
      {"RETURN x", "Cypher parse error at 1:8: variable `x` is not defined"},
  };
  for (const auto& c : cases) {
    // Parses the whole text and evaluates the first RETURN item directly against an empty row, so
    // the semantic checks that would reject these statements never run.
    auto q = parse::adapter::parse_range(c.text, 0, c.text.size());
    ASSERT_TRUE(q) << c.text;
    const auto& ret = std::get<ast::Clause::Return>(q->singles[0].clauses[0]);
    CountingRunner r;
    Exec x(qn_core::mapping::Vocab(), qn_ir::view::View::now(), {}, r, 0);
    auto v = x.eval_g(ret.projection.items[0].expression, Row{}, nullptr);
    ASSERT_FALSE(v) << c.text;
    // into_core renders a span as line:column: offset 7, just after "RETURN ", becomes 1:8.
    // Evaluation errors carry no position, only their prefix.
    EXPECT_EQ(std::move(v).error().into_core(c.text).message(), c.message);
  }
}

}  // namespace
}  // namespace qn_cypher::exec

namespace qn_cypher::exec {
namespace {

TEST(Engine, TimeSelectionLeavesTheViewStackAsItFoundIt) {
  const std::string_view text = "USE HISTORY RETURN 1 / 0 AS x";
  auto program = program::compile(text, {}, {qn_ir::view::View::now(), qn_core::mapping::Vocab(), false});
  ASSERT_TRUE(program) << program.error().message();
  CountingRunner r;
  Exec x(qn_core::mapping::Vocab(), qn_ir::view::View::now(), {}, r, 0);
  // USE HISTORY pushes a view for the statement, and the division by zero then fails mid-query;
  // the checks below require that the stack again holds only the starting view.
  auto out = x.run_query(*program->query, std::vector<Row>(1));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "division by zero");
  ASSERT_EQ(x.views.size(), 1u);
  EXPECT_TRUE(x.views.back() == qn_ir::view::View::now());
}

}  // namespace
}  // namespace qn_cypher::exec

namespace qn_cypher::exec {
namespace {

// A body that only reads runs once per distinct imported values, told apart exactly: 1 and
// 1.0, or one instant at two offsets, are one grouping key but not one input. Each run is one
// MATCH query; the predicate flags add one query per statement.
TEST(Subquery, ReadingBodyRunsOncePerIdenticalImports) {
  struct Case {
    std::string_view list;
    int runs;
    std::string_view rows;
  };
  const Case cases[] = {
      {"[1, 1, 2]", 2, "[[1,0],[1,0],[2,0]]"},
      {"[1, 1.0, 1]", 2, "[[1,0],[1.0,0],[1,0]]"},
      {"[1, 2, 3]", 3, "[[1,0],[2,0],[3,0]]"},
      {"[0.0, -0.0]", 2, "[[0.0,0],[-0.0,0]]"},
      {"[datetime('2024-01-01T00:00:00Z'), datetime('2024-01-01T01:00:00+01:00')]", 2,
       R"([["2024-01-01T00:00:00.000Z",0],["2024-01-01T01:00:00.000+01:00",0]])"},
      {"[[1, 2], [1, 2], [1, 2.0]]", 2, "[[[1,2],0],[[1,2],0],[[1,2.0],0]]"},
  };
  for (const auto& c : cases) {
    const std::string text = "UNWIND " + std::string(c.list) +
                             " AS x CALL (x) { MATCH (n) RETURN count(n) AS k } RETURN x, k";
    CountingRunner store;
    // Storage calls are one flag query plus one MATCH per run, so for [1, 1, 2] that is 1 + 2 = 3.
    // Rows keep input order and each row's own value, and k is 0 in each row because the runner
    // returns no rows.
    auto out = run_text(text, store);
    ASSERT_TRUE(out) << c.list << ": " << out.error().message();
    EXPECT_EQ(out->to_json()["rows"].dump(), c.rows) << c.list;
    EXPECT_EQ(store.storage_calls, 1 + c.runs) << c.list;
  }
}

TEST(Subquery, BodyWithoutImportsRunsOnce) {
  CountingRunner store;
  auto out = run_text("UNWIND range(1, 5) AS x CALL { MATCH (n) RETURN n } RETURN x, n", store);
  ASSERT_TRUE(out) << out.error().message();
  // No node: every row passes once with n null.
  EXPECT_EQ(out->to_json()["rows"].dump(), "[[1,null],[2,null],[3,null],[4,null],[5,null]]");
  // Without imports the body does not depend on the row, so five rows cost one flag query and one
  // MATCH: two storage calls.
  EXPECT_EQ(store.storage_calls, 2);
}

// The checks refuse an unknown procedure before the statement runs; the engine refuses it on
// its own too, by its lower-cased name and without a span, after reading the flags.
TEST(Procedure, EngineRefusesUnknownNamesAfterReadingTheFlags) {
  auto program = program::compile("CALL db.labels()", {}, {qn_ir::view::View::now(), qn_core::mapping::Vocab(), false});
  ASSERT_TRUE(program) << program.error().message();
  // Copies the checked query and renames the call in the copy, so the compile-time checks never
  // see the unknown name and only the engine can refuse it.
  auto renamed = std::make_shared<ast::Query>(*program->query);
  std::get<ast::Clause::CallProcedure>(renamed->singles[0].clauses[0]).name = "DB.Indexes";
  program->query = std::move(renamed);

  CountingRunner store;
  auto out = run(*program, {}, store);
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<CypherError::Unsupported>(out.error()));
  EXPECT_EQ(out.error().message(), "procedure `db.indexes`");
  EXPECT_FALSE(out.error().span());
  EXPECT_EQ(store.storage_calls, 1);

  CountingRunner offline;
  offline.fail_queries = true;
  // With every query failing, the flag read fails first and its core error is returned instead of
  // the unsupported-procedure error.
  out = run(*program, {}, offline);
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<CypherError::Core>(out.error())) << out.error().message();
}

}  // namespace
}  // namespace qn_cypher::exec
