/*
 * Exercises the database handle: how it numbers handles, builds its reader pool and sets each
 * reader's page cache, refuses re-entrant writes on the same handle while other handles proceed,
 * numbers concurrent transactions without gaps, and refuses a nested operation on an open
 * transaction's view. Helpers open a handle with a given reader count, write one statement with a
 * fixed subject and predicate, and count committed rows through read_committed.
 */
#include "quarnel/db.h"

#include <gtest/gtest.h>

#include <thread>

#include "qn-sqlite/tests/temp_dir.h"
#include "quarnel/view.h"

namespace quarnel::db {
namespace {

using qn_core::Executor;
using qn_core::Result;
using qn_core::engine::Tx;

const qn_core::Value kP = qn_core::Value::iri("urn:x:p");

// A failed open is recorded through EXPECT_TRUE with its error message, and null is returned in
// place of the handle.
std::shared_ptr<Db> open_db(const std::string& path, std::uint64_t readers) {
  OpenOptions o;
  o.readers = readers;
  auto db = Db::open(path, std::move(o));
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

// Writes one statement with object o and passes only the success or the error of assert_with
// upward.
Result<void> assert_one(Tx& tx, std::int64_t o) {
  auto w = tx.assert_with(qn_core::Value::iri("urn:x:s"), kP, qn_core::Value::integer(o));
  if (!w) return std::unexpected(std::move(w).error());
  return {};
}

// Counts every row of the triple table through read_committed; 999 on failure is a value no test
// expects, so a failed read shows up as a mismatch.
std::size_t count_committed(Db& db) {
  auto n = db.read_committed<std::size_t>([](Executor& e) -> Result<std::size_t> {
    auto v = e.query_i64("SELECT count(*) FROM triple", {});
    if (!v) return std::unexpected(std::move(v).error());
    return std::size_t(v->value_or(0));
  });
  return n ? *n : 999;
}

// The foreign file makes an open fail between two successful ones, and b's id being exactly a's
// plus one shows that the failed open took no id.
TEST(Db, IdsAreTakenOnlyBySuccessfulOpens) {
  qn_sqlite::testing::TempDir dir;
  auto a = open_db(dir.file("a.qdb"), 0);
  {
    std::FILE* f = std::fopen(dir.file("foreign").c_str(), "w");
    std::fputs("not a database at all, not even close to one", f);
    std::fclose(f);
  }
  EXPECT_FALSE(Db::open(dir.file("foreign"), OpenOptions{}));
  auto b = open_db(dir.file("b.qdb"), 0);
  EXPECT_EQ(b->id(), a->id() + 1);
}

TEST(Db, ReaderPoolAndItsCount) {
  qn_sqlite::testing::TempDir dir;
  EXPECT_EQ(open_db(dir.file("a.qdb"), 3)->reader_count(), 3u);
  EXPECT_EQ(open_db(dir.file("b.qdb"), 0)->reader_count(), 0u);
  // A memory database has no file to share with readers: everything runs on the writer.
  EXPECT_EQ(open_db(":memory:", 4)->reader_count(), 0u);
}

TEST(Db, ReadersGetTheConfiguredPageCache) {
  qn_sqlite::testing::TempDir dir;
  // The size in KiB, as SQLite reports a size given in KiB; 0 keeps SQLite's default.
  const std::pair<std::uint64_t, std::int64_t> cases[] = {{12345, -12345}, {0, -2000}};
  for (auto [kib, expected] : cases) {
    OpenOptions o;
    o.readers = 2;
    o.reader_cache_kib = kib;
    auto db = Db::open(dir.file("c" + std::to_string(kib) + ".qdb"), std::move(o));
    ASSERT_TRUE(db);
    auto size = (*db)->read_committed<std::int64_t>([](Executor& e) -> Result<std::int64_t> {
      auto v = e.query_i64("PRAGMA cache_size", {});
      if (!v) return std::unexpected(std::move(v).error());
      return v->value_or(0);
    });
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, expected) << kib;
  }
}

TEST(Db, ReentrantWritesAreRefusedAtOnce) {
  qn_sqlite::testing::TempDir dir;
  auto db = open_db(dir.file("a.qdb"), 2);
  auto other = open_db(dir.file("b.qdb"), 0);
  std::string inner_error;
  // Inside the write, a second transact and optimize on the same handle fail at once, a write on
  // another handle commits, and a committed read sees zero rows because the outer write has not
  // committed yet.
  auto report = db->transact(10000, false, [&](Tx& tx) -> Result<void> {
    auto again = db->transact(10000, false, [](Tx&) -> Result<void> { return {}; });
    inner_error = again ? "" : again.error().message();
    EXPECT_EQ(db->optimize().error().code_name(), "Reentrant");
    EXPECT_TRUE(other->transact(10000, false, [](Tx& t) { return assert_one(t, 1); }));  // another handle proceeds
    // With a pool, a committed read from inside the write sees the last committed state.
    EXPECT_EQ(count_committed(*db), 0u);
    return assert_one(tx, 1);
  });
  ASSERT_TRUE(report);
  EXPECT_EQ(inner_error, "re-entrant write on the same database");
  // Other's row is in a different file, so only the outer write's statement is counted here.
  EXPECT_EQ(count_committed(*db), 1u);
  // A later write succeeds, so the refusal left the handle free for the next write.
  EXPECT_TRUE(db->transact(10000, false, [](Tx& tx) { return assert_one(tx, 2); }));
}

TEST(Db, WithoutAPoolACommittedReadInsideAWriteIsReentrant) {
  qn_sqlite::testing::TempDir dir;
  auto db = open_db(dir.file("a.qdb"), 0);
  std::string error;
  ASSERT_TRUE(db->transact(10000, false, [&](Tx& tx) -> Result<void> {
    // Without readers there is no connection for this read besides the writer this transaction
    // holds, so it is refused as Reentrant.
    auto n = db->read_committed<int>([](Executor&) -> Result<int> { return 1; });
    error = n ? "" : n.error().code_name();
    return assert_one(tx, 1);
  }));
  EXPECT_EQ(error, "Reentrant");
}

TEST(Db, ConcurrentTransactionsGetConsecutiveNumbers) {
  qn_sqlite::testing::TempDir dir;
  auto db = open_db(dir.file("a.qdb"), 2);
  std::vector<std::int64_t> numbers;
  std::mutex mu;
  std::vector<std::thread> threads;
  // Four threads each commit ten statements, forty transactions in all.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        auto r = db->transact(10000, false, [&](Tx& tx) { return assert_one(tx, i * 100 + k); });
        std::lock_guard lock(mu);
        // A failed transaction records -1, which breaks the check below.
        numbers.push_back(r ? r->t : -1);
      }
    });
  for (auto& t : threads) t.join();
  std::sort(numbers.begin(), numbers.end());
  // Sorted, the transaction numbers must be exactly 1 through 40, with no gaps and no duplicates.
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], std::int64_t(i + 1));
}

TEST(View, AnOperationInsideAnotherOnTheOpenTransactionIsReentrant) {
  qn_sqlite::testing::TempDir dir;
  auto db = open_db(dir.file("a.qdb"), 0);
  // The write function runs first, then the read function gets the executor of that same open
  // transaction, so the view over OpenTx sees the uncommitted statement.
  auto out = db->with<std::string>([](Tx& tx) { return assert_one(tx, 5); },
                                   [&](Executor& exec) -> Result<std::string> {
                                     auto access = std::make_shared<view::TxAccess>(exec);
                                     view::View v{qn_core::view::TimeView::now(), view::OpenTx{access, db->engine()}};
                                     auto rows = v.triples(std::nullopt, std::nullopt, std::nullopt);
                                     EXPECT_EQ(rows->size(), 1u);  // the uncommitted statement
                                     // A view operation started inside another view operation on
                                     // that transaction is refused with Reentrant instead of being
                                     // run.
                                     auto nested = v.exec<int>([&](Executor&) -> Result<int> {
                                       auto inner = v.graphs();
                                       if (!inner) return std::unexpected(std::move(inner).error());
                                       return 0;
                                     });
                                     return std::string(nested ? "" : nested.error().code_name());
                                   });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Reentrant");
  // The test expects nothing committed once with returns.
  EXPECT_EQ(count_committed(*db), 0u);
}

}  // namespace
}  // namespace quarnel::db
