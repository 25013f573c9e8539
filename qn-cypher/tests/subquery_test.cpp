#include <gtest/gtest.h>

#include "qn-cypher/exec/mod.h"
#include "qn-cypher/program.h"

namespace qn_cypher::exec {
namespace {

// A store without statements that counts its queries; with `fail` set, every query fails.
class EmptyStore final : public runner::Runner {
 public:
  int queries = 0;
  bool fail = false;

  qn_core::Result<runner::Rows> run_ir(const qn_ir::IrQuery&, const runner::IrParams&) override {
    ++queries;
    if (fail) return qn_core::fail(qn_core::error::Unsupported{"store offline"});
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

Result<program::CypherProgram> compile(std::string_view text) {
  return program::compile(text, {}, {qn_ir::view::View::now(), qn_core::mapping::Vocab(), false});
}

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
    auto program = compile(text);
    ASSERT_TRUE(program) << program.error().message();
    EmptyStore store;
    auto out = run(*program, {}, store);
    ASSERT_TRUE(out) << c.list << ": " << out.error().message();
    EXPECT_EQ(out->to_json()["rows"].dump(), c.rows) << c.list;
    EXPECT_EQ(store.queries, 1 + c.runs) << c.list;
  }
}

TEST(Subquery, BodyWithoutImportsRunsOnce) {
  auto program = compile("UNWIND range(1, 5) AS x CALL { MATCH (n) RETURN n } RETURN x, n");
  ASSERT_TRUE(program) << program.error().message();
  EmptyStore store;
  auto out = run(*program, {}, store);
  ASSERT_TRUE(out) << out.error().message();
  // No node: every row passes once with n null.
  EXPECT_EQ(out->to_json()["rows"].dump(), "[[1,null],[2,null],[3,null],[4,null],[5,null]]");
  EXPECT_EQ(store.queries, 2);
}

// The checks refuse an unknown procedure before the statement runs; the engine refuses it on
// its own too, by its lower-cased name and without a span, after reading the flags.
TEST(Procedure, EngineRefusesUnknownNamesAfterReadingTheFlags) {
  auto program = compile("CALL db.labels()");
  ASSERT_TRUE(program) << program.error().message();
  std::get<ast::Clause::CallProcedure>(program->query.singles[0].clauses[0]).name = "DB.Indexes";

  EmptyStore store;
  auto out = run(*program, {}, store);
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<CypherError::Unsupported>(out.error()));
  EXPECT_EQ(out.error().message(), "procedure `db.indexes`");
  EXPECT_FALSE(out.error().span());
  EXPECT_EQ(store.queries, 1);

  EmptyStore offline;
  offline.fail = true;
  out = run(*program, {}, offline);
  ASSERT_FALSE(out);
  EXPECT_TRUE(std::holds_alternative<CypherError::Core>(out.error())) << out.error().message();
}

}  // namespace
}  // namespace qn_cypher::exec
