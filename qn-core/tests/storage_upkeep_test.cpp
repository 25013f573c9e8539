// Statistics upkeep, migrations and counter writes: their contract is which statements they
// issue and which failures they swallow, so they run against a recording executor.

#include <gtest/gtest.h>

#include "qn-core/storage/meta.h"
#include "qn-core/storage/migrate.h"
#include "qn-core/storage/stats.h"
#include "qn-core/tests/recording_exec.h"

namespace qn_core::storage {
namespace {

using testing::RecordingExec;
using Rows = std::vector<std::vector<SqlValue>>;

const std::vector<std::string> kRefresh = {"batch: ANALYZE", "batch: PRAGMA optimize",
                                           "query: PRAGMA schema_version", "batch: PRAGMA schema_version = 42"};

RecordingExec schema_version_41() {
  RecordingExec exec;
  exec.answer = [](std::string_view sql) -> Result<Rows> {
    if (sql == "PRAGMA schema_version") return Rows{{SqlValue::integer(41)}};
    return Rows{};
  };
  return exec;
}

TEST(Stats, RefreshesEveryIntervalCommits) {
  RecordingExec exec = schema_version_41();
  stats::Stats s(3);
  s.after_commit(exec, 0, 0);
  s.after_commit(exec, 2, 2);
  EXPECT_TRUE(exec.log.empty());
  s.after_commit(exec, 0, 2);
  EXPECT_EQ(exec.log, kRefresh);
  EXPECT_EQ(s.since_refresh(), 0u);
}

// Large commits refresh once the statements asserted since the last refresh reach the
// interval and the number stored at that refresh (at open for the first one), so a load in
// large batches refreshes as the data doubles, not at every batch.
TEST(Stats, LargeCommitsRefreshWhenTheDataHasDoubled) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> commits;  // (asserted, stored after)
    std::vector<bool> refreshed;
  };
  const Case cases[] = {
      {"into an empty store", {{1, 1}, {1000, 1001}}, {false, true}},
      {"below the interval", {{999, 999}}, {false}},
      {"into a store of 5000", {{1000, 6000}, {1000, 7000}, {2999, 9999}, {1, 10000}}, {false, false, false, true}},
      {"batches of 1000 from empty", {{1000, 1000}, {1000, 2000}, {1000, 3000}, {1000, 4000}}, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    RecordingExec exec = schema_version_41();
    stats::Stats s(1000);
    std::vector<bool> refreshed;
    for (auto [asserted, stored] : c.commits) {
      const auto before = exec.log.size();
      s.after_commit(exec, asserted, stored);
      refreshed.push_back(exec.log.size() > before);
    }
    EXPECT_EQ(refreshed, c.refreshed) << c.name;
  }
}

TEST(Stats, IntervalZeroRefreshesEveryCommit) {
  RecordingExec exec = schema_version_41();
  stats::Stats s(0);
  EXPECT_EQ(s.interval(), 1u);
  s.after_commit(exec, 0, 0);
  EXPECT_EQ(exec.log, kRefresh);
}

TEST(Stats, FailuresDoNotStopTheNextStep) {
  RecordingExec exec = schema_version_41();
  exec.fail_prefix = "ANALYZE";
  stats::Stats s(1);
  s.after_commit(exec, 0, 0);
  EXPECT_EQ(exec.log, kRefresh);

  RecordingExec no_version;  // schema_version yields no row: nothing to raise
  stats::refresh_readers(no_version);
  EXPECT_EQ(no_version.log, std::vector<std::string>{"query: PRAGMA schema_version"});
}

TEST(Stats, OptimizeAtOpenAnalysesOnlyRowsWithoutStatistics) {
  struct Case {
    std::string_view name;
    Result<Rows> triple;
    Result<Rows> stat1;
    bool analyse;
  };
  const Rows one = {{SqlValue::integer(1)}};
  const Case cases[] = {
      {"rows, no statistics", one, Rows{}, true},
      {"rows and statistics", one, one, false},
      {"no rows", Rows{}, Rows{}, false},
      {"triple probe fails", fail(error::Sqlite{"no such table: triple", 1, 1}), Rows{}, false},
      {"statistics probe fails", one, fail(error::Sqlite{"no such table: sqlite_stat1", 1, 1}), true},
  };
  for (const auto& c : cases) {
    RecordingExec exec;
    exec.fail_prefix = "PRAGMA optimize";  // ignored as well
    exec.answer = [&](std::string_view sql) -> Result<Rows> {
      return sql.find("sqlite_stat1") != std::string_view::npos ? c.stat1 : c.triple;
    };
    stats::optimize_at_open(exec);
    ASSERT_GE(exec.log.size(), 2u) << c.name;
    EXPECT_EQ(exec.log[0], "batch: PRAGMA optimize=0x10002") << c.name;
    EXPECT_EQ(exec.log[1], "query: SELECT 1 FROM triple LIMIT 1") << c.name;
    EXPECT_EQ(exec.log.back() == "batch: ANALYZE", c.analyse) << c.name;
  }
}

TEST(Migrations, RunConsecutiveStepsThenRecordTheVersion) {
  RecordingExec exec;
  std::vector<std::int64_t> ran;
  auto step = [&](std::int64_t from) {
    return migrate::Migration{from, [&ran, from](Executor&) -> Result<void> {
                                ran.push_back(from);
                                return {};
                              }};
  };
  const std::vector<migrate::Migration> steps = {step(2), step(1), step(5)};
  ASSERT_TRUE(migrate::run_migrations(exec, 1, 3, steps));
  EXPECT_EQ(ran, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(exec.log, std::vector<std::string>{
                          "execute: UPDATE meta SET value = ?1 WHERE key = 'format_version' Integer(3)"});
}

TEST(Migrations, RefuseVersionsTheyCannotReach) {
  RecordingExec exec;
  const struct {
    std::int64_t stored;
    std::int64_t target;
  } cases[] = {{2, 1}, {0, 1}, {1, 3}};
  const std::vector<migrate::Migration> steps = {{1, nullptr}, {3, nullptr}};  // 2 -> 3 is missing
  for (auto [stored, target] : cases) {
    auto r = migrate::run_migrations(exec, stored, target, stored == 0 ? std::span<const migrate::Migration>{} : steps);
    ASSERT_FALSE(r) << stored;
    const auto* e = r.error().as<error::FormatVersion>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stored, stored);
    EXPECT_EQ(e->supported, target);
  }
  EXPECT_TRUE(migrate::run_migrations(exec, 1, 1, steps));
  EXPECT_TRUE(exec.log.empty());

  const std::vector<migrate::Migration> failing = {
      {1, [](Executor&) -> Result<void> { return fail(error::Unsupported{"boom"}); }}};
  auto r = migrate::run_migrations(exec, 1, 2, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), error::Error(error::Unsupported{"boom"}).message());
  EXPECT_TRUE(exec.log.empty());
}

TEST(Counters, StoreWritesOnlyChangedCountersInOrder) {
  RecordingExec exec;
  Counters old;
  ASSERT_TRUE(Counters::store(old, old, exec));
  EXPECT_TRUE(exec.log.empty());

  Counters next = old;
  next.multi_version = 2;
  next.next_node = 7;
  next.last_t = 1;
  ASSERT_TRUE(Counters::store(next, old, exec));
  EXPECT_EQ(exec.log, (std::vector<std::string>{
                          R"(execute: UPDATE meta SET value = ?1 WHERE key = ?2 Integer(7) Text("next_node"))",
                          R"(execute: UPDATE meta SET value = ?1 WHERE key = ?2 Integer(1) Text("last_t"))",
                          R"(execute: UPDATE meta SET value = ?1 WHERE key = ?2 Integer(2) Text("multi_version"))"}));

  exec.log.clear();
  exec.fail_prefix = "UPDATE";
  EXPECT_FALSE(Counters::store(next, old, exec));
  EXPECT_EQ(exec.log.size(), 1u);  // stops at the first failure
}

}  // namespace
}  // namespace qn_core::storage
