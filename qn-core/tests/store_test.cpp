#include "qn-core/engine/store.h"

#include <gtest/gtest.h>

#include "qn-core/tests/engine_fixture.h"

namespace qn_core::testing {
namespace {

using engine::Tx;
using engine::TxReport;

const Value kP = Value::iri("http://ex.org/p");
const Value kLong = Value::str("a string too long to inline");

const auto nothing = [](Tx&) -> Result<void> { return {}; };

TEST_F(EngineTest, TransactionNumbersRiseWithStrictlyRisingInstants) {
  clock_->now = 5000;
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  for (std::int64_t now : {5000, 5000, 4000, 9000}) {  // same millisecond twice, then backwards
    clock_->now = now;
    TxReport r = commit(nothing);
    got.emplace_back(r.t, r.instant);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 5000}, {2, 5001}, {3, 5002}, {4, 9000}}));
  EXPECT_EQ(meta("last_t"), 4);
  EXPECT_EQ(meta("last_instant"), 9000);
}

TEST_F(EngineTest, FailingBodyLeavesTheFileAsItWas) {
  TxReport first = commit([&](Tx& tx) -> Result<void> { return discard(tx.assert_with(I("http://ex.org/a"), kP, kLong)); });
  auto snapshot = [&] {
    return std::vector<std::int64_t>{count("SELECT count(*) FROM triple"), count("SELECT count(*) FROM term"),
                                     count("SELECT count(*) FROM tx"), meta("next_stmt"), meta("next_term"),
                                     meta("next_node"), meta("last_t")};
  };
  auto before = snapshot();
  Eid failed_eid;
  ObjectId failed_term, failed_node;
  Error e = refused([&](Tx& tx) -> Result<void> {
    failed_node = tx.new_node();
    QN_TRY_ASSIGN(auto w, tx.assert_with(failed_node, kP, Value::str("another long string here")));
    failed_eid = w.eid;
    QN_TRY_ASSIGN(failed_term, tx.sys("http://ex.org/new"));
    return fail(error::InvalidQuery{"body gave up"});
  });
  EXPECT_EQ(e.message(), "invalid query: body gave up");
  EXPECT_EQ(snapshot(), before);

  TxReport next = commit([&](Tx& tx) -> Result<void> {
    EXPECT_EQ(tx.t(), first.t + 1);
    EXPECT_EQ(tx.new_node(), failed_node);
    QN_TRY_ASSIGN(auto w, tx.assert_with(failed_node, kP, Value::str("another long string here")));
    EXPECT_EQ(w.eid, failed_eid);
    QN_TRY_ASSIGN(auto term, tx.sys("http://ex.org/new"));
    EXPECT_EQ(term, failed_term);
    return {};
  });
  EXPECT_EQ(next.t, 2);
}

TEST_F(EngineTest, AnOperationErrorIsFatalEvenWhenTheBodyCarriesOn) {
  // Under cardinality one the write retracts the old value before it finds that the
  // statement would name itself: committing then would lose the old value.
  Eid old;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kP, I("urn:quarnel:sys:cardinality"), I("urn:quarnel:sys:one")));
    QN_TRY_ASSIGN(auto w, tx.assert_with(I("http://ex.org/a"), kP, Value::integer(1)));
    old = w.eid;
    return {};
  });
  Error e = refused([&](Tx& tx) -> Result<void> {
    Eid next = Eid::from_number(static_cast<std::uint64_t>(tx.counters_at_begin().next_stmt));
    auto r = tx.assert_with(I("http://ex.org/a"), kP, next.id());
    EXPECT_FALSE(r);
    return {};  // ignores the failure
  });
  EXPECT_EQ(e.code(), error::Code::SelfReference);
  EXPECT_EQ(state(old), "live");
}

TEST_F(EngineTest, DryRunReportsWithoutKeepingAnythingButIdentifiers) {
  commit(nothing);
  auto triples = count("SELECT count(*) FROM triple");
  auto terms = count("SELECT count(*) FROM term");
  auto dry = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, kLong));
    return {};
  });
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(dry->t, 2);
  ASSERT_EQ(dry->asserted.size(), 1u);
  EXPECT_EQ(dry->asserted[0], E(1));
  EXPECT_EQ(count("SELECT count(*) FROM triple"), triples);
  EXPECT_EQ(count("SELECT count(*) FROM term"), terms);
  EXPECT_EQ(count("SELECT count(*) FROM tx"), 1);
  EXPECT_EQ(meta("last_t"), 1);
  EXPECT_EQ(meta("next_stmt"), 2);
  EXPECT_EQ(meta("next_term"), 4);  // the subject, the predicate and the string

  TxReport real = commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, kLong));
    return {};
  });
  EXPECT_EQ(real.t, 2);
  EXPECT_EQ(real.asserted, std::vector<Eid>{E(2)});
}

TEST_F(EngineTest, FailedDryRunStillBurnsItsIdentifiers) {
  auto dry = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
    tx.new_node();
    QN_TRY(tx.create(I("http://ex.org/a"), kP, Value::integer(1)));
    return fail(error::InvalidQuery{"no"});
  });
  ASSERT_FALSE(dry);
  EXPECT_EQ(dry.error().message(), "invalid query: no");
  EXPECT_EQ(meta("next_stmt"), 2);
  EXPECT_EQ(meta("next_node"), 2);
  EXPECT_EQ(meta("last_t"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 0);
}

TEST_F(EngineTest, SpeculativeRunReadsItsWritesThenForgetsThem) {
  auto seen = store().run_speculative(
      10000, [&](Tx& tx) -> Result<void> { return discard(tx.create(I("http://ex.org/a"), kP, Value::integer(1))); },
      [&](Executor& exec) -> Result<std::int64_t> {
        QN_TRY_ASSIGN(auto n, exec.query_i64("SELECT count(*) FROM triple", Params()));
        return n.value_or(-1);
      });
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(*seen, 1);
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 0);
  EXPECT_EQ(meta("next_stmt"), 2);
  EXPECT_EQ(meta("last_t"), 0);

  auto failed = store().run_speculative(
      10000, [&](Tx&) -> Result<void> { return fail(error::InvalidQuery{"apply"}); },
      [&](Executor&) -> Result<int> {
        ADD_FAILURE() << "read ran after a failed apply";
        return 0;
      });
  EXPECT_EQ(failed.error().message(), "invalid query: apply");
}

TEST_F(EngineTest, ReportListsReusedStatementsOnce) {
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, Value::integer(1)));  // e1, inserted
    QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, Value::integer(1)));  // reuses e1
    return {};
  });
  EXPECT_EQ(r.asserted, std::vector<Eid>{E(1)});
  EXPECT_TRUE(r.existing.empty());
  r = commit([&](Tx& tx) -> Result<void> {
    for (int i = 0; i < 2; ++i) QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, Value::integer(1)));
    return {};
  });
  EXPECT_TRUE(r.asserted.empty());
  EXPECT_EQ(r.existing, std::vector<Eid>{E(1)});
}

TEST_F(EngineTest, ReadRollsBackAFailingBody) {
  auto v = store().read([](Executor& exec) -> Result<std::int64_t> {
    QN_TRY_ASSIGN(auto n, exec.query_i64("SELECT count(*) FROM meta", Params()));
    return n.value_or(0);
  });
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 8);
  auto bad = store().read([](Executor&) -> Result<void> { return fail(error::InvalidQuery{"read"}); });
  EXPECT_EQ(bad.error().message(), "invalid query: read");
  EXPECT_TRUE(store().read([](Executor&) -> Result<void> { return {}; }));  // no transaction left open
  EXPECT_TRUE(store().optimize());
}

TEST_F(EngineTest, StatisticsRefreshAfterEveryIntervalOfCommits) {
  engine::StoreOptions options;
  options.optimize_every = 3;
  reopen(options);
  auto version = [&] { return count("PRAGMA schema_version"); };
  auto v0 = version();
  commit(nothing);
  commit(nothing);
  ASSERT_TRUE(store().transact(10000, true, nothing));  // dry runs do not count
  EXPECT_EQ(store().stats().since_refresh(), 2u);
  EXPECT_EQ(version(), v0);
  commit(nothing);
  EXPECT_EQ(store().stats().since_refresh(), 0u);
  EXPECT_GT(version(), v0);
  // One commit asserting at least the interval refreshes at once.
  auto v1 = version();
  commit([&](Tx& tx) -> Result<void> {
    for (int i = 0; i < 3; ++i) QN_TRY(tx.create(I("http://ex.org/a"), kP, Value::integer(i)));
    return {};
  });
  EXPECT_EQ(store().stats().since_refresh(), 0u);
  EXPECT_GT(version(), v1);
}

}  // namespace
}  // namespace qn_core::testing
