#include "qn-cypher/exec/mod.h"

#include <gtest/gtest.h>

#include "qn-cypher/parse/adapter.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using value::CypherValue;

// A runner without storage that counts what the engine asks of it.
class CountingRunner final : public runner::Runner {
 public:
  int now_calls = 0;
  int storage_calls = 0;

  qn_core::Result<runner::Rows> run_ir(const qn_ir::IrQuery&, const runner::IrParams&) override {
    ++storage_calls;
    return runner::Rows{};
  }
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
  qn_core::Result<void> with_tx(const runner::TxBody&) override {
    ++storage_calls;
    return qn_core::fail(qn_core::error::Unsupported{"a write on a read-only view"});
  }
};

Result<value::CypherResult> run_text(std::string_view text, CountingRunner& r, const CypherParams& params = {}) {
  auto q = parse::adapter::parse_range(text, 0, text.size());
  if (!q) return std::unexpected(std::move(q).error());
  return run_query_text(*q, qn_ir::view::View::now(), qn_core::mapping::Vocab(), params, r);
}

TEST(Engine, ReadsTheTimeOnceAndNoStorageWithoutPatterns) {
  CountingRunner r;
  auto out = run_text("UNWIND [1, 2, 3] AS x RETURN x * 2 AS y UNION UNWIND [4] AS x RETURN x AS y", r);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->to_json().dump(), R"({"columns":["y"],"rows":[[2],[4],[6]]})");
  EXPECT_FALSE(out->report);
  EXPECT_EQ(r.now_calls, 1);
  EXPECT_EQ(r.storage_calls, 0);
}

TEST(Engine, MatchIsRefusedBeforeAnyStorageIsRead) {
  CountingRunner r;
  auto out = run_text("UNWIND [1] AS x MATCH (n) RETURN n", r);
  ASSERT_FALSE(out);
  EXPECT_EQ(std::move(out).error().into_core("").message(), "unsupported: MATCH");
  EXPECT_EQ(r.storage_calls, 0);
}

TEST(Engine, ParameterPathKeepsOneMoreNodeThanRelationships) {
  value::NodeValue a{"urn:quarnel:node:1", {}, cv::Node{1}, {}};
  value::NodeValue b{"urn:quarnel:node:2", {}, cv::Node{2}, {}};
  auto rel = [](std::uint64_t n) {
    return value::RelValue{"", "R", "", "", {}, qn_core::Eid::from_number(n).id().as_i64()};
  };
  const Val two_nodes = param_val(CypherValue(value::PathValue{{a, b}, {rel(5), rel(6), rel(7)}}));
  ASSERT_EQ(two_nodes.kind(), Val::Kind::Path);
  ASSERT_EQ(two_nodes.as_path().size(), 3u);
  EXPECT_TRUE(two_nodes.as_path()[1] == Val::rel(qn_core::Eid::from_number(5).id()));
  EXPECT_EQ(two_nodes.as_path()[2].kind(), Val::Kind::Node);

  const Val one_node = param_val(CypherValue(value::PathValue{{a}, {rel(5)}}));
  ASSERT_EQ(one_node.as_path().size(), 1u);
  EXPECT_EQ(param_val(CypherValue(value::PathValue{{}, {rel(5)}})).as_path().size(), 0u);
}

TEST(Engine, DedupeKeepsTheFirstOfEqualKeys) {
  std::vector<Row> rows = {{{"x", Val::integer(1)}}, {{"x", Val::flt(1.0)}}, {{"y", Val::integer(1)}}, {}};
  auto out = dedupe(std::move(rows), {"x"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].at("x") == Val::integer(1));
  EXPECT_TRUE(out[1].at("y") == Val::integer(1));  // lacks x: null, like the empty row after it
}

TEST(Engine, NamesInScope) {
  std::vector<std::string> names = {"b"};
  add_name(names, "a");
  add_name(names, "b");
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qn_cypher::exec
