#include "qn-core/storage/open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "qn-core/storage/meta.h"
#include "qn-core/tests/store_fixture.h"

namespace qn_core::storage {
namespace {

using testing::file_bytes;
using testing::open_store;
using testing::raw;
using testing::TempDir;

using Rows = std::vector<std::vector<SqlValue>>;

Rows rows_of(Executor& exec, std::string_view sql) {
  auto r = exec.rows(sql, Params{});
  EXPECT_TRUE(r) << sql << ": " << testing::message_of(r);
  return r ? *r : Rows{};
}

std::vector<std::string> own_objects(Executor& exec) {
  std::vector<std::string> names;
  for (const auto& row : rows_of(exec, "SELECT name FROM sqlite_schema WHERE name NOT GLOB 'sqlite_*' ORDER BY name"))
    names.push_back(*row[0].as_text());
  return names;
}

TEST(StorageOpen, NewFileGetsTheWholeSchemaInWalMode) {
  TempDir dir;
  const std::string path = dir.file("new.qdb");
  auto writer = open_store(path);
  ASSERT_TRUE(writer) << testing::message_of(writer);

  std::vector<std::string> want = {
      "event", "hist_osp", "hist_pos", "hist_spo", "live_osp", "live_pos", "live_spo", "log_add", "log_ret", "meta",
      "pred_multi", "pred_value_end", "term", "term_key", "term_no_delete", "term_no_replace", "term_no_update",
      "term_num", "triple", "triple_no_delete", "triple_no_replace", "triple_retract_once", "triple_value_end", "tx",
      "tx_instant", "tx_no_delete", "tx_no_replace", "tx_no_update", "valid_p", "volatile"};
  EXPECT_EQ(own_objects(**writer), want);
  EXPECT_EQ(rows_of(**writer, "SELECT key, value FROM meta ORDER BY rowid"),
            (Rows{{SqlValue::text("format_version"), SqlValue::integer(1)},
                  {SqlValue::text("next_term"), SqlValue::integer(1)},
                  {SqlValue::text("next_node"), SqlValue::integer(1)},
                  {SqlValue::text("next_bnode"), SqlValue::integer(1)},
                  {SqlValue::text("next_stmt"), SqlValue::integer(1)},
                  {SqlValue::text("last_t"), SqlValue::integer(0)},
                  {SqlValue::text("last_instant"), SqlValue::integer(0)},
                  {SqlValue::text("multi_version"), SqlValue::integer(0)}}));
  EXPECT_EQ(rows_of(**writer, "PRAGMA journal_mode"), Rows{{SqlValue::text("wal")}});
  EXPECT_EQ(rows_of(**writer, "PRAGMA recursive_triggers"), Rows{{SqlValue::integer(1)}});

  auto counters = Counters::load(**writer);
  ASSERT_TRUE(counters);
  EXPECT_EQ(*counters, Counters{});

  // Reopening recognises the file and writes neither schema nor counters.
  const Rows schema = rows_of(**writer, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  const Rows meta = rows_of(**writer, "SELECT key, value FROM meta ORDER BY rowid");
  writer->reset();
  auto again = open_store(path);
  ASSERT_TRUE(again) << testing::message_of(again);
  EXPECT_EQ(rows_of(**again, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"), schema);
  EXPECT_EQ(rows_of(**again, "SELECT key, value FROM meta ORDER BY rowid"), meta);
}

TEST(StorageOpen, AFileWithOnlySqlitesOwnObjectsIsInitialised) {
  TempDir dir;
  const std::string path = dir.file("stat.qdb");
  {
    auto exec = raw(path);
    ASSERT_TRUE(exec->execute_batch("ANALYZE"));  // creates sqlite_stat1 and nothing else
  }
  auto writer = open_store(path);
  ASSERT_TRUE(writer) << testing::message_of(writer);
  EXPECT_EQ(own_objects(**writer).size(), 30u);
}

TEST(StorageOpen, ForeignFilesAreRefusedAndLeftAsTheyWere) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"user table", "CREATE TABLE people(name TEXT)"},
      // Looks like SQLite's reserved prefix to LIKE ('_' is a wildcard, case is ignored).
      {"sqlite1", "CREATE TABLE sqlite1(x)"},
      {"SQLiteData", "CREATE TABLE SQLiteData(x)"},
      {"meta without version", "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER); "
                               "INSERT INTO meta VALUES ('next_term', 1)"},
      {"version not a number", "CREATE TABLE meta(key TEXT PRIMARY KEY, value); "
                               "INSERT INTO meta VALUES ('format_version', 'one')"},
      {"only a view", "CREATE VIEW v AS SELECT 1"},
  };
  for (const auto& [name, setup] : cases) {
    TempDir dir;
    const std::string path = dir.file("foreign.db");
    {
      auto exec = raw(path);
      ASSERT_TRUE(exec->execute_batch(setup)) << name;
    }
    const std::string before = file_bytes(path);
    auto r = open_store(path);
    ASSERT_FALSE(r) << name;
    const auto* e = r.error().as<error::ForeignFile>();
    ASSERT_NE(e, nullptr) << name << ": " << r.error().message();
    EXPECT_EQ(e->path, path);
    EXPECT_EQ(file_bytes(path), before) << name;
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << name;
  }
}

TEST(StorageOpen, AFileThatIsNoDatabaseIsRefusedUntouched) {
  TempDir dir;
  const std::string path = dir.file("notes.txt");
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 200; ++i) out << "not a database, line " << i << "\n";
  }
  const std::string before = file_bytes(path);
  auto r = open_store(path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Sqlite>()) << r.error().message();
  EXPECT_EQ(file_bytes(path), before);
}

// Openers of one new file race for the write lock; exactly one creates the schema and the
// others find it whole.
TEST(StorageOpen, ConcurrentOpenersOfANewFileAllSucceed) {
  TempDir dir;
  const std::string path = dir.file("race.qdb");
  constexpr int kOpeners = 4;
  std::vector<std::string> results(kOpeners);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kOpeners; ++i)
      threads.emplace_back([&, i] { results[i] = testing::message_of(open_store(path)); });
  }
  for (const auto& r : results) EXPECT_EQ(r, "ok");
  auto exec = raw(path);
  EXPECT_EQ(own_objects(*exec).size(), 30u);
  EXPECT_EQ(exec->query_i64("SELECT count(*) FROM meta", Params{}).value(), std::optional<std::int64_t>(8));
}

TEST(StorageOpen, OtherFormatVersionsAreRefused) {
  for (std::int64_t stored : {2, 0}) {
    TempDir dir;
    const std::string path = dir.file("v.qdb");
    {
      auto w = open_store(path);
      ASSERT_TRUE(w);
      Params p;
      p.push(SqlValue::integer(stored));
      ASSERT_TRUE((*w)->execute("UPDATE meta SET value = ?1 WHERE key = 'format_version'", p));
      ASSERT_TRUE((*w)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const std::string before = file_bytes(path);
    auto r = open_store(path);
    ASSERT_FALSE(r) << stored;
    const auto* e = r.error().as<error::FormatVersion>();
    ASSERT_NE(e, nullptr) << r.error().message();
    EXPECT_EQ(e->stored, stored);
    EXPECT_EQ(e->supported, 1);
    EXPECT_EQ(file_bytes(path), before);
  }
}

// A host whose writers fail one chosen statement, to interrupt the opening transaction.
class FailingHost final : public exec::Host {
 public:
  explicit FailingHost(std::string needle) : needle_(std::move(needle)) {}
  exec::Capabilities capabilities() const override { return testing::host().capabilities(); }
  Result<std::unique_ptr<Executor>> open_writer(std::string_view path, std::chrono::milliseconds t) override {
    QN_TRY_ASSIGN(auto inner, testing::host().open_writer(path, t));
    return std::unique_ptr<Executor>(new Failing(std::move(inner), needle_));
  }
  Result<std::unique_ptr<Executor>> open_reader(std::string_view path, std::chrono::milliseconds t) override {
    return testing::host().open_reader(path, t);
  }

 private:
  struct Failing final : public Executor {
    Failing(std::unique_ptr<Executor> e, std::string n) : inner(std::move(e)), counting(*inner), needle(std::move(n)) {}
    std::unique_ptr<Executor> inner;
    testing::CountingExec counting;
    std::string needle;
    Result<void> check(std::string_view sql, const Params& p) const {
      std::string all(sql);
      for (const auto& v : p.values()) all += " " + v.debug();
      if (all.find(needle) != std::string::npos) return fail(error::Sqlite{"injected", 1, 1});
      return {};
    }
    exec::Capabilities capabilities() const override { return inner->capabilities(); }
    Result<std::uint64_t> execute(std::string_view sql, const Params& p) override {
      QN_TRY(check(sql, p));
      return inner->execute(sql, p);
    }
    Result<void> query(std::string_view sql, const Params& p, exec::RowFn f) override { return inner->query(sql, p, f); }
    Result<void> execute_batch(std::string_view sql) override {
      QN_TRY(check(sql, Params{}));
      return inner->execute_batch(sql);
    }
    Result<void> begin_immediate() override { return inner->begin_immediate(); }
    Result<void> begin_read() override { return inner->begin_read(); }
    Result<void> commit() override { return inner->commit(); }
    Result<void> rollback() override { return inner->rollback(); }
    Result<void> savepoint(std::string_view n) override { return inner->savepoint(n); }
    Result<void> rollback_to(std::string_view n) override { return inner->rollback_to(n); }
    Result<void> release(std::string_view n) override { return inner->release(n); }
    exec::HostRegistry* registry() override { return inner->registry(); }
  };
  std::string needle_;
};

TEST(StorageOpen, AFailedCreationLeavesNoHalfSchema) {
  for (std::string_view needle : {"CREATE TRIGGER tx_no_update", "Text(\"multi_version\")"}) {
    TempDir dir;
    const std::string path = dir.file("half.qdb");
    FailingHost failing{std::string(needle)};
    auto r = storage::open_with(failing, path, std::chrono::milliseconds(5000), {}, 1);
    ASSERT_FALSE(r) << needle;
    EXPECT_EQ(r.error().message(), "sqlite: injected (code 1)");
    auto exec = raw(path);
    EXPECT_TRUE(own_objects(*exec).empty()) << needle;
  }
}

// A store at `path` holding 200 statements, then `then` run on it.
void store_with_triples(const std::string& path, std::string_view then) {
  auto w = open_store(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->execute_batch(
      "INSERT INTO tx VALUES (1, 1000);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO triple(eid, s, p, o, t_add) SELECT i * 16 + 3, i * 16 + 1, 16, i % 7, 1 FROM n;"));
  ASSERT_TRUE((*w)->execute_batch(then)) << then;
}

constexpr std::string_view kNoStatistics = "DROP TABLE IF EXISTS sqlite_stat4; DROP TABLE IF EXISTS sqlite_stat1;";

TEST(StorageOpen, StatisticsAreGatheredForAnUnanalysedTripleTable) {
  TempDir dir;
  const std::string path = dir.file("stats.qdb");
  ASSERT_NO_FATAL_FAILURE(store_with_triples(path, kNoStatistics));
  auto w = open_store(path);
  ASSERT_TRUE(w);
  auto n = (*w)->query_i64("SELECT count(*) FROM sqlite_stat4 WHERE tbl = 'triple'", Params{});
  ASSERT_TRUE(n);
  EXPECT_GT(n->value_or(0), 0);
}

// The analyses after commits are bounded and leave no STAT4 samples; a file analysed that way
// is not analysed whole again at the next open.
TEST(StorageOpen, AFileWithBoundedStatisticsIsNotAnalysedAgainAtOpen) {
  TempDir dir;
  const std::string path = dir.file("bounded.qdb");
  ASSERT_NO_FATAL_FAILURE(store_with_triples(path, "PRAGMA analysis_limit = 100; ANALYZE;"));
  auto w = open_store(path);
  ASSERT_TRUE(w);
  EXPECT_GT((*w)->query_i64("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'triple'", Params{})->value_or(0), 0);
  EXPECT_EQ((*w)->query_i64("SELECT count(*) FROM sqlite_stat4 WHERE tbl = 'triple'", Params{})->value_or(-1), 0);
}

// Opening a database of this format writes nothing it must wait for: while another connection
// holds the write lock, it neither fails for the lock nor spends the busy timeout on the
// statistics that are due (they are left for a later open or commit).
TEST(StorageOpen, OpeningWhileAnotherWriterHoldsTheLockDoesNotWait) {
  TempDir dir;
  const std::string path = dir.file("busy.qdb");
  ASSERT_NO_FATAL_FAILURE(store_with_triples(path, kNoStatistics));
  auto holder = raw(path);
  ASSERT_TRUE(holder->begin_immediate());
  const auto started = std::chrono::steady_clock::now();
  auto w = open_with(testing::host(), path, std::chrono::milliseconds(4000), {}, kFormatVersion);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ((*w)->query_i64("PRAGMA busy_timeout", Params{})->value_or(0), 4000);
  ASSERT_TRUE(holder->rollback());
}

// A file made before predicates with a value at an end were listed gets the list at its next
// open, filled from its statements (of any predicate, retracted ones too), and the trigger
// that keeps it from then on, whoever writes.
TEST(StorageOpen, AnOlderFileGetsThePredicatesWithValueEnds) {
  TempDir dir;
  const std::string path = dir.file("older.qdb");
  // Besides predicate 16, whose objects hold values: (tx 1, p 32, node 1), (node 1, p 48, tx 2)
  // retracted, (node 1, p 64, node 2).
  ASSERT_NO_FATAL_FAILURE(store_with_triples(
      path,
      "DROP TRIGGER triple_value_end; DROP TABLE pred_value_end;"
      "INSERT INTO triple(eid, s, p, o, t_add) VALUES (4003, 20, 32, 17, 1), (4035, 17, 64, 33, 1);"
      "INSERT INTO triple(eid, s, p, o, t_add, t_ret, ret_kind) VALUES (4019, 17, 48, 36, 1, 1, 0);"));
  auto w = open_store(path);
  ASSERT_TRUE(w) << testing::message_of(w);
  auto listed = [&] {
    std::vector<std::int64_t> out;
    for (const auto& row : rows_of(**w, "SELECT p FROM pred_value_end ORDER BY p")) out.push_back(*row[0].as_integer());
    return out;
  };
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{16, 32, 48}));
  // (node 1, p 80, tx 3), (node 1, p 96, node 3) and (node 1, p 112, the integer 5)
  ASSERT_TRUE((*w)->execute_batch("INSERT INTO triple(eid, s, p, o, t_add) VALUES "
                                  "(4051, 17, 80, 52, 1), (4067, 17, 96, 49, 1), (4083, 17, 112, 85, 1)"));
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{16, 32, 48, 80, 112}));
}

TEST(StorageOpen, CountersNeedEveryKey) {
  TempDir dir;
  auto w = open_store(dir.file("c.qdb"));
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->execute_batch("DELETE FROM meta WHERE key = 'last_instant'"));
  auto c = Counters::load(**w);
  ASSERT_FALSE(c);
  const auto* e = c.error().as<error::InvalidTerm>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->position, error::TermPosition::Value);
  EXPECT_EQ(e->text, "meta table is missing counters");
}

TEST(StorageOpen, ReaderConfigurationTurnsOnRecursiveTriggers) {
  TempDir dir;
  const std::string path = dir.file("r.qdb");
  auto w = open_store(path);
  ASSERT_TRUE(w);
  auto r = testing::host().open_reader(path, std::chrono::milliseconds(5000));
  ASSERT_TRUE(r) << testing::message_of(r);
  ASSERT_TRUE(configure_reader(**r));
  EXPECT_EQ(rows_of(**r, "PRAGMA recursive_triggers"), Rows{{SqlValue::integer(1)}});
}

// The invariants hold for any SQL, not only for the store's own statements.
TEST(StorageTriggers, RefuseEveryChangeButOneRetraction) {
  TempDir dir;
  auto w = open_store(dir.file("t.qdb"));
  ASSERT_TRUE(w);
  Executor& exec = **w;
  ASSERT_TRUE(exec.execute_batch(
      "INSERT INTO tx VALUES (1, 1000), (2, 2000);"
      "INSERT INTO term(id, tag, lex) VALUES (1, 0, 'urn:x');"
      "INSERT INTO triple(eid, s, p, o, t_add, v_from) VALUES (19, 17, 0, 81, 1, 5), (35, 17, 0, 97, 1, NULL);"));
  // The one allowed change, once.
  ASSERT_TRUE(exec.execute_batch("UPDATE triple SET t_ret = 2, ret_kind = 0 WHERE eid = 19"));

  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DELETE FROM triple WHERE eid = 35", "quarnel: triples are never deleted"},
      {"UPDATE triple SET t_ret = 2, ret_kind = 1 WHERE eid = 19", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET s = 33 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET o = 1, t_ret = 2 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET t_add = 2, t_ret = 2 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET v_from = 1, t_ret = 2 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET v_to = 9, t_ret = 2 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET ret_kind = 0 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"UPDATE triple SET eid = 51, t_ret = 2 WHERE eid = 35", "quarnel: only a single retraction is allowed"},
      {"INSERT INTO triple(eid, s, p, o, t_add) VALUES (35, 1, 2, 3, 1)", "quarnel: eids are never reused"},
      {"INSERT OR REPLACE INTO triple(eid, s, p, o, t_add) VALUES (35, 1, 2, 3, 1)", "quarnel: eids are never reused"},
      {"INSERT OR REPLACE INTO term(id, tag, lex) VALUES (1, 0, 'urn:y')", "quarnel: term ids are never reused"},
      {"INSERT OR REPLACE INTO tx VALUES (2, 5000)", "quarnel: transaction numbers are never reused"},
      {"DELETE FROM term", "quarnel: terms are never deleted"},
      {"UPDATE term SET lex = 'urn:z'", "quarnel: terms are immutable"},
      {"DELETE FROM tx WHERE t = 2", "quarnel: transactions are never deleted"},
      {"UPDATE tx SET instant = 3000 WHERE t = 2", "quarnel: transactions are immutable"},
  };
  const Rows before = rows_of(exec, "SELECT * FROM triple ORDER BY eid");
  for (const auto& [sql, message] : cases) {
    auto r = exec.execute_batch(sql);
    ASSERT_FALSE(r) << sql;
    const auto* e = r.error().as<error::Sqlite>();
    ASSERT_NE(e, nullptr) << sql;
    EXPECT_EQ(e->message, message) << sql;
  }
  EXPECT_EQ(rows_of(exec, "SELECT * FROM triple ORDER BY eid"), before);
  EXPECT_EQ(rows_of(exec, "SELECT t, instant FROM tx ORDER BY t"),
            (Rows{{SqlValue::integer(1), SqlValue::integer(1000)}, {SqlValue::integer(2), SqlValue::integer(2000)}}));
}

}  // namespace
}  // namespace qn_core::storage
