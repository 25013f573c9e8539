#include "qn-sqlite/lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "qn-core/interrupt.h"
#include "qn-sqlite/tests/temp_dir.h"

namespace qn_sqlite {
namespace {

using qn_core::Error;
using qn_core::Executor;
using qn_core::Params;
using qn_core::exec::Row;
using namespace std::chrono_literals;

using testing::TempDir;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = host.open_writer(dir.file("db"), 5s);
    ASSERT_TRUE(w) << w.error().message();
    db = std::move(*w);
  }

  Params params(std::vector<SqlValue> v) { return Params(std::move(v)); }
  void exec(std::string_view sql) { ASSERT_TRUE(db->execute_batch(sql)) << sql; }

  TempDir dir;
  SqliteHost host;
  std::unique_ptr<Executor> db;
};

const qn_core::error::Sqlite& sqlite_err(const Error& e) {
  static const qn_core::error::Sqlite none{"not a Sqlite error", 0, 0};
  const auto* s = e.as<qn_core::error::Sqlite>();
  return s != nullptr ? *s : none;
}

TEST(Capabilities, ProbeReadsExactOptionTexts) {
  const std::vector<std::string> stat4_only = {"THREADSAFE=1", "ENABLE_STAT4"};
  auto caps = capabilities_from_options(stat4_only);
  EXPECT_TRUE(caps.separate_readers && caps.functions && caps.vtab);
  EXPECT_TRUE(caps.stat4);
  EXPECT_FALSE(caps.fts5);

  const std::vector<std::string> near_misses = {"ENABLE_STAT4X", "XENABLE_FTS5", "enable_stat4"};
  caps = capabilities_from_options(near_misses);
  EXPECT_FALSE(caps.stat4 || caps.fts5);

  caps = capabilities_from_options({});
  EXPECT_EQ(caps, (Capabilities{true, true, true, false, false}));
}

TEST(Capabilities, OurLibraryHasStat4AndFts5) {
  SqliteHost host;
  EXPECT_EQ(host.capabilities(), (Capabilities{true, true, true, true, true}));
}

TEST(Capabilities, PathsWithoutSharedFile) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},
      {":memory:", false},
      {"file::memory:", false},
      {"file::memory:?cache=shared", false},
      {"file:x?mode=memory", false},
      {"file:x?cache=shared&mode=memory", false},
      {"file:x?mode=memory&mode=rw", true},
      {"file:x?mode=rwc", true},
      {"file:?mode=rwc", false},
      {"x.db", true},
      {"/tmp/a:memory:", true},
  };
  for (auto [path, shared] : cases) EXPECT_EQ(names_shared_file(path), shared) << path;
}

TEST(Capabilities, WriterOnMemoryReportsNoSeparateReaders) {
  TempDir dir;
  SqliteHost host;
  for (std::string path : {std::string(":memory:"), std::string(""), std::string("file:mem1?mode=memory"),
                           std::string("file::memory:")}) {
    auto w = host.open_writer(path, 1s);
    ASSERT_TRUE(w) << path << ": " << w.error().message();
    EXPECT_FALSE((*w)->capabilities().separate_readers) << path;
    EXPECT_TRUE((*w)->capabilities().functions) << path;
  }
  auto w = host.open_writer(dir.file("f.db"), 1s);
  ASSERT_TRUE(w);
  EXPECT_TRUE((*w)->capabilities().separate_readers);
  auto uri = host.open_writer("file:" + dir.file("g.db") + "?mode=rwc", 1s);
  ASSERT_TRUE(uri) << uri.error().message();
  EXPECT_TRUE((*uri)->capabilities().separate_readers);
}

TEST_F(SqliteTest, CellsRoundTripEveryType) {
  exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v ANY) STRICT");
  const std::vector<SqlValue> values = {
      SqlValue::null(),        SqlValue::integer(-9223372036854775807LL - 1),
      SqlValue::real(2.5),     SqlValue::text(""),
      SqlValue::text("h\xC3\xA9llo"), SqlValue::text(std::string("a\0b", 3)),
      SqlValue::blob({}),      SqlValue::blob({0, 255}),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto n = db->execute("INSERT INTO t(k, v) VALUES (?1, ?2)",
                         params({SqlValue::integer(static_cast<std::int64_t>(i)), values[i]}));
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1u);
  }
  auto rows = db->rows("SELECT v, typeof(v) FROM t ORDER BY k", {});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ((*rows)[i][0], values[i]) << values[i].debug();
  // An empty blob stays a blob and an empty text a text, neither becomes NULL.
  EXPECT_EQ((*rows)[3][1], SqlValue::text("text"));
  EXPECT_EQ((*rows)[6][1], SqlValue::text("blob"));
}

TEST_F(SqliteTest, InvalidUtf8TextArrivesWithReplacements) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"61FF62", "a\xEF\xBF\xBD" "b"},
      {"C3", "\xEF\xBF\xBD"},                           // truncated two-byte sequence
      {"E282", "\xEF\xBF\xBD"},                         // truncated three-byte prefix: one U+FFFD
      {"EDA080", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte replaced
      {"F09F9880", "\xF0\x9F\x98\x80"},                 // valid four-byte sequence kept
      {"6162636465666768696AFF6B6C6D6E6F707172", "abcdefghij\xEF\xBF\xBDklmnopqr"},  // past a word of ASCII
  };
  for (auto [hex, want] : cases) {
    auto row = db->first_row(std::string("SELECT CAST(x'") + std::string(hex) + "' AS TEXT)", {});
    ASSERT_TRUE(row && *row) << hex;
    EXPECT_EQ((**row)[0], SqlValue::text(std::string(want))) << hex;
  }
}

TEST_F(SqliteTest, ParameterCountMustMatchBeforeAnythingRuns) {
  exec("CREATE TABLE t(a, b)");
  auto few = db->execute("INSERT INTO t VALUES (?1, ?2)", params({SqlValue::integer(1)}));
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message(), "sqlite: 1 parameter value(s) given, the statement needs 2 (code 1)");
  EXPECT_EQ(sqlite_err(few.error()).primary, 1);
  auto many = db->execute("INSERT INTO t VALUES (?1, ?2)",
                          params({SqlValue::integer(1), SqlValue::integer(2), SqlValue::integer(3)}));
  ASSERT_FALSE(many);
  EXPECT_EQ(sqlite_err(many.error()).message, "3 parameter value(s) given, the statement needs 2");
  EXPECT_EQ(*db->query_i64("SELECT count(*) FROM t", {}), 0);
  // The statement stayed usable.
  EXPECT_TRUE(db->execute("INSERT INTO t VALUES (?1, ?2)", params({SqlValue::integer(1), SqlValue::null()})));
}

TEST_F(SqliteTest, SqliteFailuresKeepMessageAndExtendedCode) {
  exec("CREATE TABLE t(x UNIQUE)");
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)", {}));
  auto dup = db->execute("INSERT INTO t VALUES (1)", {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "sqlite: UNIQUE constraint failed: t.x (code 2067)");
  EXPECT_EQ(sqlite_err(dup.error()).primary, 19);

  auto syntax = db->execute("SELEKT 1", {});
  ASSERT_FALSE(syntax);
  EXPECT_EQ(sqlite_err(syntax.error()).message, "near \"SELEKT\": syntax error");
  EXPECT_EQ(sqlite_err(syntax.error()).extended, 1);

  auto batch = db->execute_batch("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "sqlite: no such table: missing (code 1)");
}

TEST_F(SqliteTest, SqlTextMustHoldExactlyOneStatement) {
  exec("CREATE TABLE t(x)");
  const std::pair<std::string, std::string> bad[] = {
      {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", "the SQL text holds more than one statement"},
      {"", "the SQL text holds no statement"},
      {"  -- nothing\n", "the SQL text holds no statement"},
      {std::string("SELECT 1\0 DROP TABLE t", 22), "the SQL text holds a NUL byte"},
  };
  for (const auto& [sql, message] : bad) {
    auto r = db->execute(sql, {});
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(sqlite_err(r.error()).message, message);
    EXPECT_EQ(sqlite_err(r.error()).extended, 1);
  }
  EXPECT_EQ(*db->query_i64("SELECT count(*) FROM t", {}), 0);
  // Trailing separators and comments are no second statement.
  EXPECT_TRUE(db->execute("INSERT INTO t VALUES (1);  -- done\n;", {}));
}

TEST_F(SqliteTest, ExecuteStepsThroughRowsAndCountsTheLastChange) {
  exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
  auto n = db->execute("UPDATE t SET x = x + 1", {});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  // A statement returning rows runs to its end; the count is still that of the last change.
  auto ret = db->execute("DELETE FROM t WHERE x > 2 RETURNING x", {});
  ASSERT_TRUE(ret) << ret.error().message();
  EXPECT_EQ(*ret, 2u);
  EXPECT_EQ(*db->query_i64("SELECT count(*) FROM t", {}), 1);
  EXPECT_EQ(*db->execute("SELECT * FROM t", {}), 2u);
}

TEST_F(SqliteTest, CallbackErrorStopsTheQueryUnchanged) {
  exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
  int seen = 0;
  auto r = db->query("SELECT x FROM t ORDER BY x", {}, [&](Row) -> qn_core::Result<void> {
    if (++seen == 2) return qn_core::fail(qn_core::error::NotLive{qn_core::id::Eid::from_number(7)});
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<qn_core::error::NotLive>());
  EXPECT_EQ(seen, 2);
  // The statement was reset: the next run starts again from the first row.
  EXPECT_EQ(*db->query_i64("SELECT x FROM t ORDER BY x", {}), 1);
}

TEST_F(SqliteTest, IntegerRowsSkipRowsWithOtherCells) {
  exec("CREATE TABLE t(k, a, b); INSERT INTO t VALUES (1, 10, 20), (2, 'x', 5), (3, 7, NULL), (4, 1.5, 2), "
       "(5, -1, 9223372036854775807), (6, X'01', 1);");
  using Got = std::vector<std::vector<std::int64_t>>;
  const Got want = {{1, 10, 20}, {5, -1, 9223372036854775807LL}};
  // The binding's direct reading and the interface's converting default agree.
  for (bool direct : {true, false}) {
    Got got;
    auto on_row = [&](std::span<const std::int64_t> row) -> qn_core::Result<void> {
      got.emplace_back(row.begin(), row.end());
      return {};
    };
    const std::string sql = "SELECT k, a, b FROM t ORDER BY k";
    auto r = direct ? db->query_ints(sql, {}, on_row) : db->Executor::query_ints(sql, {}, on_row);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(got, want) << (direct ? "direct" : "default");
  }
  // Wide rows, and an error from the callback that stops the query unchanged.
  int seen = 0;
  std::vector<std::int64_t> wide;
  auto r = db->query_ints("SELECT 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 UNION ALL SELECT 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0", {},
                          [&](std::span<const std::int64_t> row) -> qn_core::Result<void> {
                            wide.assign(row.begin(), row.end());
                            if (++seen == 1) return qn_core::fail(qn_core::error::NotLive{qn_core::id::Eid::from_number(7)});
                            return {};
                          });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<qn_core::error::NotLive>());
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(wide, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// An OPTIONAL whose side is a VALUES with a constant beside it becomes exactly this join; one
// amalgamation answered the constant as NULL on the rows that matched, so a build against one that
// does fails here rather than deep inside a query's answer.
TEST_F(SqliteTest, LeftJoinKeepsAConstantOfADerivedTableOverValues) {
  exec("CREATE TABLE t(s INTEGER); INSERT INTO t VALUES (1), (2), (4);");
  struct Case {
    const char* values;
    std::vector<std::vector<std::int64_t>> want;
  };
  const Case cases[] = {
      {"(2), (4)", {{1, -1, -1}, {2, 2, 5}, {4, 4, 5}}},
      {"(2), (2)", {{1, -1, -1}, {2, 2, 5}, {2, 2, 5}, {4, -1, -1}}},
      {"(4)", {{1, -1, -1}, {2, -1, -1}, {4, 4, 5}}},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT t.s, coalesce(q.c0, -1), coalesce(q.c1, -1) FROM t LEFT JOIN "
                                        "(SELECT column1 AS c0, 5 AS c1 FROM (VALUES ") +
                            c.values + ")) AS q ON q.c0 = t.s ORDER BY t.s";
    std::vector<std::vector<std::int64_t>> got;
    auto r = db->query_ints(sql, {}, [&](std::span<const std::int64_t> row) -> qn_core::Result<void> {
      got.emplace_back(row.begin(), row.end());
      return {};
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(got, c.want) << c.values;
  }
}

TEST_F(SqliteTest, TransactionsAndSavepoints) {
  exec("CREATE TABLE t(x)");
  ASSERT_TRUE(db->begin_immediate());
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)", {}));
  ASSERT_TRUE(db->savepoint("spec"));
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (2)", {}));
  ASSERT_TRUE(db->rollback_to("spec"));
  ASSERT_TRUE(db->release("spec"));
  // Any name is one identifier: blanks and a double quote stay inside it.
  for (std::string name : {"two words", "a\"; DROP TABLE t; --"}) {
    ASSERT_TRUE(db->savepoint(name)) << name;
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (5)", {}));
    ASSERT_TRUE(db->rollback_to(name)) << name;
    ASSERT_TRUE(db->release(name)) << name;
  }
  ASSERT_TRUE(db->commit());
  EXPECT_EQ(*db->query_i64("SELECT sum(x) FROM t", {}), 1);

  ASSERT_TRUE(db->begin_read());
  ASSERT_TRUE(db->rollback());
  auto nested = db->begin_immediate();
  ASSERT_TRUE(nested);
  auto again = db->begin_immediate();
  ASSERT_FALSE(again);
  EXPECT_EQ(sqlite_err(again.error()).message, "cannot start a transaction within a transaction");
  ASSERT_TRUE(db->rollback());
  EXPECT_FALSE(db->release("nope"));
}

TEST_F(SqliteTest, NestedQueriesOnTheSameExecutor) {
  exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
  const std::string sql = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
  std::vector<std::int64_t> outer, inner;
  auto r = db->query(sql, params({SqlValue::integer(1)}), [&](Row row) -> qn_core::Result<void> {
    outer.push_back(*row[0].as_integer());
    // The same text again while the outer statement runs: it must not be handed this one.
    auto in = db->query(sql, params({SqlValue::integer(3)}), [&](Row r2) -> qn_core::Result<void> {
      inner.push_back(*r2[0].as_integer());
      return {};
    });
    if (!in) return std::unexpected(std::move(in).error());
    // Enough other statements to evict everything the cache holds.
    for (int i = 0; i < 300; ++i) {
      auto v = db->query_i64("SELECT " + std::to_string(i), {});
      if (!v) return std::unexpected(std::move(v).error());
    }
    return {};
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(outer, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(inner, (std::vector<std::int64_t>{3, 3, 3}));
  // Both twins went back; one of them stays, and the cache keeps its bound.
  auto* sx = dynamic_cast<SqliteExec*>(db.get());
  ASSERT_NE(sx, nullptr);
  EXPECT_EQ(sx->cached_statements(), kStatementCacheCapacity);
  EXPECT_EQ(*db->query_i64(sql, params({SqlValue::integer(2)})), 2);
}

TEST_F(SqliteTest, ReadersSeeCommittedDataAndCannotWrite) {
  exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (42);");
  auto reader = host.open_reader(dir.file("db"), 1s);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(*(*reader)->query_i64("SELECT x FROM t", {}), 42);
  auto w = (*reader)->execute("INSERT INTO t VALUES (1)", {});
  ASSERT_FALSE(w);
  EXPECT_EQ(sqlite_err(w.error()).primary, 8);  // SQLITE_READONLY
}

TEST_F(SqliteTest, OpeningFailures) {
  auto missing = host.open_reader(dir.file("missing"), 1s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(sqlite_err(missing.error()).primary, 14);  // SQLITE_CANTOPEN
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

  auto nul = host.open_writer(std::string("a\0b", 3), 1s);
  ASSERT_FALSE(nul);
  EXPECT_EQ(sqlite_err(nul.error()).message, "the database path holds a NUL byte");
  EXPECT_EQ(sqlite_err(nul.error()).extended, 1);
}

// A check installed for the thread stops a long statement through the progress handler, asked
// only now and then; once it said stop, every later statement of the call stops at its first
// row. Without a check, statements run to their end.
TEST_F(SqliteTest, AnInterruptCheckStopsTheRunningCall) {
  constexpr std::string_view kLong =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT count(*) FROM n";
  int asked = 0;
  {
    qn_core::interrupt::Scope scope([](void* ctx) { return ++*static_cast<int*>(ctx) == 3; }, &asked);
    auto stopped = db->query_i64(kLong, params({SqlValue::integer(1'000'000'000)}));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(sqlite_err(stopped.error()).primary, 9);  // SQLITE_INTERRUPT
    EXPECT_EQ(sqlite_err(stopped.error()).message, "interrupted");
    EXPECT_EQ(asked, 3);
    auto after = db->query_i64("SELECT 1", {});
    ASSERT_FALSE(after);
    EXPECT_EQ(sqlite_err(after.error()).primary, 9);
    EXPECT_EQ(asked, 3);
  }
  EXPECT_EQ(*db->query_i64(kLong, params({SqlValue::integer(3'000'000)})), 3'000'000);
  EXPECT_EQ(asked, 3);
}

// A writer that finds the database locked keeps trying for its whole busy timeout, and gets
// the lock as soon as it is free within that time.
TEST_F(SqliteTest, BeginImmediateWaitsTheWholeBusyTimeout) {
  exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x)");
  ASSERT_TRUE(db->begin_immediate());
  auto other = host.open_writer(dir.file("db"), 300ms);
  ASSERT_TRUE(other);
  const auto started = std::chrono::steady_clock::now();
  auto refused = (*other)->begin_immediate();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(refused);
  EXPECT_EQ(sqlite_err(refused.error()).primary, 5);  // SQLITE_BUSY
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);

  auto patient = host.open_writer(dir.file("db"), 5s);
  ASSERT_TRUE(patient);
  std::jthread release([&] {
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(db->commit());
  });
  EXPECT_TRUE((*patient)->begin_immediate());
  release.join();
  EXPECT_TRUE((*patient)->commit());
}

// The wait for the write lock asks the caller's check between its tries (each time, not only
// every so many polls), so a stop ends it long before the busy timeout.
TEST_F(SqliteTest, AStopEndsTheWaitForTheWriteLock) {
  exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x)");
  ASSERT_TRUE(db->begin_immediate());
  auto other = host.open_writer(dir.file("db"), 60s);
  ASSERT_TRUE(other);
  int asked = 0;
  qn_core::interrupt::Scope scope([](void* ctx) { return ++*static_cast<int*>(ctx) == 3; }, &asked);
  const auto started = std::chrono::steady_clock::now();
  auto stopped = (*other)->begin_immediate();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(stopped);
  EXPECT_EQ(sqlite_err(stopped.error()).primary, 9);  // SQLITE_INTERRUPT
  EXPECT_EQ(asked, 3);
  EXPECT_LT(waited, 5s);
  ASSERT_TRUE(db->commit());
}

// Past kWalHoldBytes of log a new read holds back, so that the readers inside the log can
// finish and a write can restart it; once a write has done so (cutting the file), reads go
// on at once. A log that stays as large holds back one read of a connection only: with no
// commit coming, nothing would cut it.
TEST_F(SqliteTest, AReadHoldsBackWhileTheLogIsLarge) {
  exec("PRAGMA journal_mode = WAL; CREATE TABLE t(b BLOB)");
  const std::string wal = dir.file("db") + "-wal";
  auto old = host.open_reader(dir.file("db"), 5s);
  ASSERT_TRUE(old);
  ASSERT_TRUE((*old)->begin_read());
  ASSERT_TRUE((*old)->query_i64("SELECT count(*) FROM t", {}));  // keeps the log from restarting
  for (int i = 0; i < 36; ++i) ASSERT_TRUE(db->execute("INSERT INTO t VALUES (randomblob(1048576))", {}));
  ASSERT_GE(std::filesystem::file_size(wal), std::uintmax_t(kWalHoldBytes));

  auto reader = host.open_reader(dir.file("db"), 5s);
  ASSERT_TRUE(reader);
  auto timed_read = [&] {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE((*reader)->begin_read());
    EXPECT_EQ(*(*reader)->query_i64("SELECT count(*) FROM t", {}), 36);
    EXPECT_TRUE((*reader)->commit());
    return std::chrono::steady_clock::now() - started;
  };
  EXPECT_GE(timed_read(), std::chrono::milliseconds(kReaderHoldMs));
  EXPECT_LT(timed_read(), std::chrono::milliseconds(kReaderHoldMs));

  ASSERT_TRUE((*old)->commit());
  // The commit leaves the log as it is: the next write restarts it before it begins.
  ASSERT_TRUE(db->begin_immediate());
  EXPECT_LT(std::filesystem::file_size(wal), std::uintmax_t(kWalRestartBytes));
  ASSERT_TRUE(db->execute("DELETE FROM t", {}));
  ASSERT_TRUE(db->commit());
  EXPECT_LT(std::filesystem::file_size(wal), std::uintmax_t(kWalRestartBytes));
}

// Reads that follow each other without a gap, each of a few milliseconds, keep SQLite's own
// checkpoint from ever copying the whole log back (some reader is always on an older state),
// so the log is never rewound and grows by every commit; the writer's transactions rewind it
// before they begin once it holds kWalRestartBytes.
TEST_F(SqliteTest, CommitsKeepTheLogBoundedUnderSteadyReads) {
  exec("PRAGMA journal_mode = WAL; CREATE TABLE t(b BLOB)");
  auto reader = host.open_reader(dir.file("db"), 5s);
  ASSERT_TRUE(reader);
  std::atomic<bool> stop = false;
  std::jthread reads([&] {
    while (!stop) {
      if (!(*reader)->begin_read()) continue;
      (void)(*reader)->query_i64("SELECT count(*) FROM t", {});
      std::this_thread::sleep_for(2ms);
      (void)(*reader)->commit();
    }
  });
  const std::string wal = dir.file("db") + "-wal";
  std::uintmax_t peak = 0;
  constexpr int kCommits = 80;  // 80 MiB through the log
  for (int i = 0; i < kCommits; ++i) {
    ASSERT_TRUE(db->begin_immediate());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (randomblob(1048576))", {}));
    ASSERT_TRUE(db->commit());
    peak = std::max(peak, std::filesystem::file_size(wal));
  }
  stop = true;
  reads.join();
  EXPECT_LT(peak, std::uintmax_t(2 * kWalRestartBytes));
  EXPECT_EQ(*db->query_i64("SELECT count(*) FROM t", {}), kCommits);
}

// Copying a large transaction's log back takes about as long as writing it did: the commit
// leaves that to the next write, so its caller hears at once that the work stands.
TEST_F(SqliteTest, ALargeCommitLeavesTheLogRestartToTheNextWrite) {
  exec("PRAGMA journal_mode = WAL; CREATE TABLE t(b BLOB)");
  const std::string wal = dir.file("db") + "-wal";
  ASSERT_TRUE(db->begin_immediate());
  for (int i = 0; i < 36; ++i) ASSERT_TRUE(db->execute("INSERT INTO t VALUES (randomblob(1048576))", {}));
  ASSERT_TRUE(db->commit());
  EXPECT_GE(std::filesystem::file_size(wal), std::uintmax_t(kWalHoldBytes));
  ASSERT_TRUE(db->begin_immediate());
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(db->commit());
  EXPECT_EQ(*db->query_i64("SELECT count(*) FROM t", {}), 36);
}

}  // namespace
}  // namespace qn_sqlite
