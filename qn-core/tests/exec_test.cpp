/*
 * Tests for the executor helpers: placeholder numbering in Params, `query_i64`, `first_row`, a
 * callback error stopping a query, `SqlValue` debug text and `TableRows`. ReplayExec feeds fixed
 * rows through its `query`, so the operations built on top of `query` can be observed without a
 * database. Its `calls` field records how many rows reached a callback.
 */
#include "qn-core/exec.h"

#include <gtest/gtest.h>

#include "qn-core/clock.h"
#include "qn-core/tests/idle_exec.h"

namespace qn_core {
namespace {

using exec::Row;
using exec::RowFn;

// An executor whose `query` replays fixed rows, to exercise the provided operations.
class ReplayExec final : public testing::IdleTransactions {
 public:
  explicit ReplayExec(std::vector<std::vector<SqlValue>> rows) : rows_(std::move(rows)) {}
  // Counts every row handed to the callback, including a row whose callback then fails.
  int calls = 0;

  exec::Capabilities capabilities() const override { return {}; }
  Result<std::uint64_t> execute(std::string_view, const Params&) override { return 0; }
  Result<void> query(std::string_view, const Params&, RowFn on_row) override {
    for (const auto& r : rows_) {
      ++calls;
      // The first failing callback ends the loop and its error is returned unchanged, so `calls`
      // stops at the failing row.
      auto ok = on_row(Row(r));
      if (!ok) return ok;
    }
    return {};
  }
  Result<void> execute_batch(std::string_view) override { return {}; }
  exec::HostRegistry* registry() override { return nullptr; }

 private:
  std::vector<std::vector<SqlValue>> rows_;
};

TEST(Exec, ParamsNumberTheirPlaceholders) {
  Params p;
  EXPECT_EQ(p.push(SqlValue::integer(1)), "?1");
  for (int i = 2; i < 10; ++i) p.push(SqlValue::null());
  EXPECT_EQ(p.push(SqlValue::text("x")), "?10");
  EXPECT_EQ(p.size(), 10u);
}

TEST(Exec, QueryI64ReadsOnlyAnIntegerFirstCell) {
  // Only an integer first cell yields a value. A null, the text "7", the real 7, no rows at all
  // (`{}`) and one row with no cells (`{{}}`) all give nullopt rather than an error.
  const std::pair<std::vector<std::vector<SqlValue>>, std::optional<std::int64_t>> cases[] = {
      {{{SqlValue::integer(7)}}, 7},
      {{{SqlValue::null()}}, std::nullopt},
      {{{SqlValue::text("7")}}, std::nullopt},
      {{{SqlValue::real(7)}}, std::nullopt},
      {{}, std::nullopt},
      {{{}}, std::nullopt},
  };
  for (const auto& [rows, want] : cases) {
    ReplayExec e(rows);
    // Dereferencing the Result is safe here because ReplayExec's query never fails when the
    // callback succeeds.
    EXPECT_EQ(*e.query_i64("q", {}), want);
  }
}

TEST(Exec, FirstRowRunsTheQueryToItsEnd) {
  ReplayExec e({{SqlValue::integer(1)}, {SqlValue::integer(2)}, {SqlValue::integer(3)}});
  auto row = e.first_row("q", {});
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)[0], SqlValue::integer(1));
  // All three rows are consumed even though only the first is returned.
  EXPECT_EQ(e.calls, 3);
}

TEST(Exec, CallbackErrorStopsTheQuery) {
  ReplayExec e({{SqlValue::integer(1)}, {SqlValue::integer(2)}, {SqlValue::integer(3)}});
  int seen = 0;
  auto r = e.query("q", {}, [&](Row) -> Result<void> {
    // The callback fails on the second row, so `calls` is 2 and the third row is never delivered.
    if (++seen == 2) return fail(error::InvalidQuery{"stop"});
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid query: stop");
  EXPECT_EQ(e.calls, 2);
}

TEST(Exec, SqlValueDebugForms) {
  EXPECT_EQ(SqlValue::null().debug(), "Null");
  EXPECT_EQ(SqlValue::integer(-3).debug(), "Integer(-3)");
  EXPECT_EQ(SqlValue::real(1.5).debug(), "Real(1.5)");
  // Text debug form escapes the embedded quote and newline.
  EXPECT_EQ(SqlValue::text("a\"b\n").debug(), R"(Text("a\"b\n"))");
  EXPECT_EQ(SqlValue::blob({1, 2}).debug(), "Blob([1, 2])");
  EXPECT_EQ(SqlValue::int_array({1, -2}).debug(), "IntArray([1, -2])");
}

TEST(Exec, TableRowsKeepEachRowsWidthAndStartCleanOnKeptBlocks) {
  const auto t = [](const char* s) { return SqlValue::text(s); };
  {
    // These rows leave three filled cells behind; `rows[0]` reading Null at index 0 later shows
    // that `add_row` resets reused cells instead of exposing "a".
    exec::TableRows spent{{t("a"), t("b"), t("c")}, {t("d")}};
  }  // its blocks are kept for the next rows of this thread
  exec::TableRows rows;
  // `add_row(n)` returns the new row with n null cells, which can be written through directly.
  rows.add_row(2)[1] = SqlValue::integer(7);
  rows.add_row(0);
  rows.push_back({t("x"), t("y"), t("z")});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::vector<SqlValue>(rows[0].begin(), rows[0].end()), (std::vector<SqlValue>{SqlValue::null(), SqlValue::integer(7)}));
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(std::vector<SqlValue>(rows[2].begin(), rows[2].end()), (std::vector<SqlValue>{t("x"), t("y"), t("z")}));
  // Moving keeps all three rows; clearing afterwards leaves the container empty.
  exec::TableRows moved = std::move(rows);
  EXPECT_EQ(moved.size(), 3u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(Clock, SystemClockIsAfterTheEpoch) { EXPECT_GT(SystemClock().now_ms(), 1600000000000); }

}  // namespace
}  // namespace qn_core
