/*
 * Tests ReaderPool with fake connections: TxLog records each begin_read, commit and rollback as B,
 * C and R, so the tests can check which transaction steps each outcome of read produces, which
 * connection is lent first, and that one connection is never lent to two borrowers at once.
 */
#include "quarnel/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace quarnel::pool {
namespace {

using qn_core::Result;

// Records the transaction statements it is sent; `fail_commit` makes COMMIT fail.
class TxLog final : public qn_core::Executor {
 public:
  explicit TxLog(std::string name) : name(std::move(name)) {}
  std::string name;
  std::string log;
  bool fail_commit = false;

  qn_core::exec::Capabilities capabilities() const override { return {}; }
  Result<std::uint64_t> execute(std::string_view, const qn_core::Params&) override { return 0; }
  Result<void> query(std::string_view, const qn_core::Params&, qn_core::exec::RowFn) override { return {}; }
  Result<void> execute_batch(std::string_view) override { return {}; }
  Result<void> begin_immediate() override { return {}; }
  Result<void> begin_read() override { log += "B"; return {}; }
  Result<void> commit() override {
    log += "C";
    if (fail_commit) return qn_core::fail(qn_core::error::Sqlite{"busy", 5, 5});
    return {};
  }
  Result<void> rollback() override { log += "R"; return {}; }
  Result<void> savepoint(std::string_view) override { return {}; }
  Result<void> rollback_to(std::string_view) override { return {}; }
  Result<void> release(std::string_view) override { return {}; }
  qn_core::exec::HostRegistry* registry() override { return nullptr; }
};

std::unique_ptr<qn_core::Executor> reader(std::string name) { return std::make_unique<TxLog>(std::move(name)); }

// The cast holds because every pool in these tests holds only TxLog connections.
TxLog& as_log(qn_core::Executor& e) { return static_cast<TxLog&>(e); }

TEST(ReaderPool, TakesTheMostRecentlyReturnedConnection) {
  std::vector<std::unique_ptr<qn_core::Executor>> readers;
  readers.push_back(reader("first"));
  readers.push_back(reader("last"));
  ReaderPool pool(std::move(readers));
  EXPECT_EQ(pool.count(), 2u);
  auto name = pool.read<std::string>([](qn_core::Executor& e) -> Result<std::string> { return as_log(e).name; });
  // The connection pushed last is lent first.
  EXPECT_EQ(*name, "last");
}

TEST(ReaderPool, EveryOutcomeEndsTheTransactionAndReturnsTheConnection) {
  std::vector<std::unique_ptr<qn_core::Executor>> readers;
  readers.push_back(reader("only"));
  ReaderPool pool(std::move(readers));
  TxLog* log = nullptr;
  // Keeps a pointer to the only connection so later reads can set fail_commit on it and inspect
  // its log.
  auto ok = pool.read<int>([&](qn_core::Executor& e) -> Result<int> { log = &as_log(e); return 1; });
  EXPECT_EQ(*ok, 1);
  auto failed = pool.read<int>([](qn_core::Executor&) -> Result<int> {
    return qn_core::fail(qn_core::error::InvalidQuery{"no"});
  });
  EXPECT_EQ(failed.error().message(), "invalid query: no");
  log->fail_commit = true;
  auto commit_failed = pool.read<int>([](qn_core::Executor&) -> Result<int> { return 2; });
  EXPECT_EQ(commit_failed.error().code_name(), "Sqlite");
  log->fail_commit = false;
  EXPECT_THROW((void)pool.read<int>([](qn_core::Executor&) -> Result<int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // In order: a success commits (BC), an error from the callback rolls back (BR), a failing commit
  // is followed by a rollback and its error is returned (BCR), and a thrown exception rolls back
  // and propagates (BR).
  EXPECT_EQ(log->log, "BC" "BR" "BCR" "BR");
  // The connection is back in the pool even after the exception.
  EXPECT_EQ(*pool.read<int>([](qn_core::Executor&) -> Result<int> { return 3; }), 3);
}

TEST(ReaderPool, BorrowersWaitForAConnection) {
  std::vector<std::unique_ptr<qn_core::Executor>> readers;
  readers.push_back(reader("only"));
  ReaderPool pool(std::move(readers));
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto r = pool.read<int>([&](qn_core::Executor&) -> Result<int> {
          int now = ++inside;
          int seen = most.load();
          // Raises most to the largest number of callbacks seen running at once.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          --inside;
          return 0;
        });
        if (r) ++done;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 1600);
  // With one connection and eight threads making 200 reads each, all 1600 reads complete and no
  // two ever overlap.
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace quarnel::pool
