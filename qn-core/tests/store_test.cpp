/*
 * Exercises the engine's transaction store through the EngineTest fixture: commit numbering and
 * instants, rollback of failing bodies, fresh-identifier allocation, dry and speculative runs,
 * report contents, read transactions and statistics refreshes. A second group opens the store
 * through FaultyHost. Its writers fail a set number of commit calls and count queries containing a
 * watched substring, so FailingCommitTest can reach the paths where closing a transaction goes
 * wrong. Tests judge the file's state through the fixture's count and meta helpers, comparing SQL
 * row counts and stored counters before and after each call.
 */
#include "qn-core/engine/store.h"

#include <gtest/gtest.h>

#include "qn-core/codec.h"
#include "qn-core/tests/engine_fixture.h"

namespace qn_core::testing {
namespace {

using engine::Tx;
using engine::TxReport;

const Value kP = Value::iri("http://ex.org/p");
// Long enough to need a term row instead of an inline id, so writing it moves the term counter; kP
// is the predicate most tests share.
const Value kLong = Value::str("a string too long to inline");

// A body that writes nothing, for tests where only the transaction's own bookkeeping matters.
const auto nothing = [](Tx&) -> Result<void> { return {}; };

TEST_F(EngineTest, TransactionNumbersRiseWithStrictlyRisingInstants) {
  clock_->now = 5000;
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  for (std::int64_t now : {5000, 5000, 4000, 9000}) {  // same millisecond twice, then backwards
    clock_->now = now;
    TxReport r = commit(nothing);
    got.emplace_back(r.t, r.instant);
  }
  // Worked trace: the repeated 5000 becomes 5001 and the backwards 4000 becomes 5002, each one
  // past the previous instant, so instants strictly rise; 9000 is already past 5002 and is kept as
  // given.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 5000}, {2, 5001}, {3, 5002}, {4, 9000}}));
  // The meta table records the last transaction number and instant once all four commits are done.
  EXPECT_EQ(meta("last_t"), 4);
  EXPECT_EQ(meta("last_instant"), 9000);
}

TEST_F(EngineTest, FailingBodyLeavesTheFileAsItWas) {
  // The first commit stores three terms (subject, predicate, long string) and one statement,
  // setting the baseline every later number is measured from.
  TxReport first = commit([&](Tx& tx) -> Result<void> { return discard(tx.assert_with(I("http://ex.org/a"), kP, kLong)); });
  // Captures the row counts and every allocation counter, so the failed transaction can be shown
  // to change none of them.
  auto snapshot = [&] {
    return std::vector<std::int64_t>{count("SELECT count(*) FROM triple"), count("SELECT count(*) FROM term"),
                                     count("SELECT count(*) FROM tx"), meta("next_stmt"), meta("next_term"),
                                     meta("next_node"), meta("last_t")};
  };
  auto before = snapshot();
  Eid failed_eid;
  ObjectId failed_term, failed_node;
  // This body takes a fresh node, a statement id and a new term before returning its own error, so
  // each of those allocations must be undone with it.
  Error e = refused([&](Tx& tx) -> Result<void> {
    failed_node = tx.new_node();
    QN_TRY_ASSIGN(auto w, tx.assert_with(failed_node, kP, Value::str("another long string here")));
    failed_eid = w.eid;
    QN_TRY_ASSIGN(failed_term, tx.sys("http://ex.org/new"));
    return fail(error::InvalidQuery{"body gave up"});
  });
  EXPECT_EQ(e.message(), "invalid query: body gave up");
  // Equal snapshots mean the triple, term and tx rows and all counters were rolled back together.
  EXPECT_EQ(snapshot(), before);

  // The next transaction is handed exactly the numbers the failed one had taken: t one past the
  // first commit, and the same node, statement eid and term id.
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

// A caller may name a node or blank node at or past the counters; fresh ones must
// never take those numbers, within the transaction or after it.
TEST_F(EngineTest, FreshIdentifiersSkipNumbersCallersNamed) {
  // Both named numbers lie ahead of this empty store's counters, which start at 1.
  const Value named_node = value::Node{3}, named_bnode = value::BNode{2};
  std::vector<ObjectId> fresh;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(discard(tx.assert_with(named_node, kP, named_bnode)));
    // Worked trace: the three fresh nodes take 1 and 2, skip the named 3 and take 4; the two blank
    // nodes take 1, skip the named 2 and take 3.
    for (int i = 0; i < 3; ++i) fresh.push_back(tx.new_node());
    fresh.push_back(tx.new_bnode());
    fresh.push_back(tx.new_bnode());
    // The statement already named node 3 and blank node 2: a repeat is reused, not doubled.
    QN_TRY_ASSIGN(auto again, tx.assert_with(named_node, kP, named_bnode));
    EXPECT_TRUE(again.reused);
    return {};
  });
  auto nodes = [](std::vector<std::uint64_t> ns, Tag tag) {
    std::vector<ObjectId> out;
    for (auto n : ns) out.push_back(ObjectId::make(tag, n));
    return out;
  };
  std::vector<ObjectId> want = nodes({1, 2, 4}, Tag::NODE);
  for (auto b : nodes({1, 3}, Tag::BNODE)) want.push_back(b);
  EXPECT_EQ(fresh, want);
  // Each counter ends one past the highest number used, named or fresh: node 4 leaves 5, blank
  // node 3 leaves 4.
  EXPECT_EQ(meta("next_node"), 5);
  EXPECT_EQ(meta("next_bnode"), 4);

  // A later transaction starts past every named number.
  commit([&](Tx& tx) -> Result<void> {
    // Naming node 40 lifts the counter to 41 once committed, yet a fresh node inside this same
    // transaction still gets 5, since 5 itself was never named.
    QN_TRY(discard(tx.assert_with(Value(value::Node{40}), kP, kLong)));
    EXPECT_EQ(tx.new_node(), ObjectId::make(Tag::NODE, 5));
    return {};
  });
  EXPECT_EQ(meta("next_node"), 41);

  // The test expects a node number of 2^60 - 1 to be refused as an invalid term instead of moving
  // the counter.
  Error e = refused([&](Tx& tx) -> Result<void> {
    return discard(tx.assert_with(Value(value::Node{(std::uint64_t{1} << 60) - 1}), kP, kLong));
  });
  EXPECT_EQ(e.code_name(), "InvalidTerm");
}

TEST_F(EngineTest, AnOperationErrorIsFatalEvenWhenTheBodyCarriesOn) {
  // Under cardinality one the write retracts the old value before it finds that the node it
  // names is past what the counter can reach: committing then would lose the old value.
  Eid old;
  commit([&](Tx& tx) -> Result<void> {
    // Makes kP a cardinality-one predicate, so each later write of subject a under kP replaces the
    // earlier value.
    QN_TRY(tx.assert_with(kP, I("urn:quarnel:sys:cardinality"), I("urn:quarnel:sys:one")));
    QN_TRY_ASSIGN(auto w, tx.assert_with(I("http://ex.org/a"), kP, Value::integer(1)));
    old = w.eid;
    return {};
  });
  // The body sees the write fail and still returns success; the transaction is refused anyway, and
  // the earlier statement stays live.
  Error e = refused([&](Tx& tx) -> Result<void> {
    auto r = tx.assert_with(I("http://ex.org/a"), kP, ObjectId::make(Tag::NODE, codec::kLastCountedNumber + 1));
    EXPECT_FALSE(r);
    return {};  // ignores the failure
  });
  EXPECT_EQ(e.code(), error::Code::InvalidTerm);
  EXPECT_EQ(state(old), "live");
}

TEST_F(EngineTest, DryRunReportsWithoutKeepingAnythingButIdentifiers) {
  commit(nothing);
  auto triples = count("SELECT count(*) FROM triple");
  auto terms = count("SELECT count(*) FROM term");
  // The second argument set to true makes this a dry run, going by the expectations that follow.
  auto dry = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, kLong));
    return {};
  });
  ASSERT_TRUE(dry) << dry.error().message();
  // The report gives the t it would have had and statement e1, yet no triple, term or tx row is
  // kept and last_t stays at 1.
  EXPECT_EQ(dry->t, 2);
  ASSERT_EQ(dry->asserted.size(), 1u);
  EXPECT_EQ(dry->asserted[0], E(1));
  EXPECT_EQ(count("SELECT count(*) FROM triple"), triples);
  EXPECT_EQ(count("SELECT count(*) FROM term"), terms);
  EXPECT_EQ(count("SELECT count(*) FROM tx"), 1);
  EXPECT_EQ(meta("last_t"), 1);
  // The statement and term counters stay advanced past the ids the dry run used.
  EXPECT_EQ(meta("next_stmt"), 2);
  EXPECT_EQ(meta("next_term"), 4);  // the subject, the predicate and the string

  // The real commit gets t 2 again because the dry run kept no transaction number, but its
  // statement is e2 because e1 was burned.
  TxReport real = commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, kLong));
    return {};
  });
  EXPECT_EQ(real.t, 2);
  EXPECT_EQ(real.asserted, std::vector<Eid>{E(2)});
}

TEST_F(EngineTest, FailedDryRunStillBurnsItsIdentifiers) {
  auto dry = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
    // One fresh node and one created statement move next_node and next_stmt from 1 to 2, and those
    // increases survive the failed dry run while last_t stays 0.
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
  // The apply body's uncommitted triple is visible to the read body on the same executor, which
  // counts one row; afterwards the triple is gone but next_stmt stays advanced.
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

  // When the apply body fails, its error is returned and the read body must not run.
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
  // Two identical asserts in one transaction list e1 once, under asserted.
  EXPECT_EQ(r.asserted, std::vector<Eid>{E(1)});
  EXPECT_TRUE(r.existing.empty());
  r = commit([&](Tx& tx) -> Result<void> {
    for (int i = 0; i < 2; ++i) QN_TRY(tx.assert_with(I("http://ex.org/a"), kP, Value::integer(1)));
    return {};
  });
  // In a later transaction the statement already exists, so it is listed once under existing and
  // not under asserted.
  EXPECT_TRUE(r.asserted.empty());
  EXPECT_EQ(r.existing, std::vector<Eid>{E(1)});
}

TEST_F(EngineTest, ReadRollsBackAFailingBody) {
  // read runs the body in a read transaction and returns its value; this test expects the meta
  // table of a fresh store to hold eight rows.
  auto v = store().read([](Executor& exec) -> Result<std::int64_t> {
    QN_TRY_ASSIGN(auto n, exec.query_i64("SELECT count(*) FROM meta", Params()));
    return n.value_or(0);
  });
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 8);
  // A failing read body's error comes back unchanged, and the next read checks that it left no
  // transaction open.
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
  // Two counted commits of the three-commit interval have passed, so no refresh has run yet.
  EXPECT_EQ(store().stats().since_refresh(), 2u);
  EXPECT_EQ(version(), v0);
  commit(nothing);
  // The third commit reaches the interval: the counter resets to zero and a refresh ran.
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

// A refresh after commits samples each index (its cost does not grow with the file) and so
// leaves no STAT4 samples; the explicit analysis is complete and the bound holds again after.
TEST_F(EngineTest, RefreshesAfterCommitsAreBoundedTheExplicitAnalysisIsNot) {
  engine::StoreOptions options;
  options.optimize_every = 3;
  reopen(options);
  // sqlite_stat4 holds the samples a complete ANALYZE keeps, and analysis_limit bounds how many
  // rows ANALYZE reads in each index.
  auto stat4 = [&] { return count("SELECT count(*) FROM sqlite_stat4 WHERE tbl = 'triple'"); };
  auto limit = [&] { return count("PRAGMA analysis_limit"); };
  commit([&](Tx& tx) -> Result<void> {
    for (int i = 0; i < 3; ++i) QN_TRY(tx.create(I("http://ex.org/a"), kP, Value::integer(i)));
    return {};
  });
  EXPECT_GT(count("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'triple'"), 0);
  // The refresh triggered by the commit leaves stat1 rows for triple but no stat4 samples, and a
  // nonzero analysis limit stays set.
  EXPECT_EQ(stat4(), 0);
  EXPECT_GT(limit(), 0);
  // optimize runs the complete analysis, which writes stat4 samples, and leaves analysis_limit at
  // 1000 afterwards.
  ASSERT_TRUE(store().optimize());
  EXPECT_GT(stat4(), 0);
  EXPECT_EQ(limit(), 1000);
}

}  // namespace
}  // namespace qn_core::testing

namespace qn_core::testing {
namespace {

using engine::Tx;

// Counts the queries whose text contains `watch`.
struct QueryWatch {
  std::string watch = "\x01";
  int seen = 0;
};

// A writer whose next `commit` calls fail, to reach the paths where closing a transaction goes
// wrong; everything else goes to SQLite.
class FaultyExec final : public Executor {
 public:
  // The counters are shared with the FaultyHost that made this writer, so a test can change them
  // through the host after the store is open.
  FaultyExec(std::unique_ptr<Executor> inner, std::shared_ptr<int> failing_commits, std::shared_ptr<QueryWatch> watch)
      : inner_(std::move(inner)), failing_(std::move(failing_commits)), watch_(std::move(watch)) {}
  exec::Capabilities capabilities() const override { return inner_->capabilities(); }
  Result<std::uint64_t> execute(std::string_view sql, const Params& p) override { return inner_->execute(sql, p); }
  Result<void> query(std::string_view sql, const Params& p, exec::RowFn f) override {
    // Only query calls are counted; execute and execute_batch pass straight through without being
    // checked against the watch.
    if (sql.find(watch_->watch) != std::string_view::npos) ++watch_->seen;
    return inner_->query(sql, p, f);
  }
  Result<void> execute_batch(std::string_view sql) override { return inner_->execute_batch(sql); }
  Result<void> begin_immediate() override { return inner_->begin_immediate(); }
  Result<void> begin_read() override { return inner_->begin_read(); }
  Result<void> commit() override {
    // While the shared count is positive, each commit uses one up and returns an SQLite disk I/O
    // error without calling the inner commit.
    if (*failing_ > 0) {
      --*failing_;
      return fail(error::Sqlite{"disk I/O error", 10, 10});
    }
    return inner_->commit();
  }
  Result<void> rollback() override { return inner_->rollback(); }
  Result<void> savepoint(std::string_view n) override { return inner_->savepoint(n); }
  Result<void> rollback_to(std::string_view n) override { return inner_->rollback_to(n); }
  Result<void> release(std::string_view n) override { return inner_->release(n); }
  exec::HostRegistry* registry() override { return inner_->registry(); }

 private:
  std::unique_ptr<Executor> inner_;
  std::shared_ptr<int> failing_;
  std::shared_ptr<QueryWatch> watch_;
};

// Hands out FaultyExec writers over a real SQLite host; readers come straight from the inner host,
// so reads are never failed or counted.
class FaultyHost final : public exec::Host {
 public:
  std::shared_ptr<int> failing_commits = std::make_shared<int>(0);
  std::shared_ptr<QueryWatch> watch = std::make_shared<QueryWatch>();
  exec::Capabilities capabilities() const override { return inner_.capabilities(); }
  Result<std::unique_ptr<Executor>> open_writer(std::string_view path, std::chrono::milliseconds t) override {
    QN_TRY_ASSIGN(auto w, inner_.open_writer(path, t));
    return std::unique_ptr<Executor>(new FaultyExec(std::move(w), failing_commits, watch));
  }
  Result<std::unique_ptr<Executor>> open_reader(std::string_view path, std::chrono::milliseconds t) override {
    return inner_.open_reader(path, t);
  }

 private:
  qn_sqlite::SqliteHost inner_;
};

class FailingCommitTest : public EngineTest {
 protected:
  // Opens the store through faulty_ instead of the fixture's usual host, in a fresh temporary
  // directory, with the fixture's clock.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qn-engine-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    engine::StoreOptions options;
    options.clock = clock_;
    auto s = engine::Store::open(faulty_, (dir_ / "test.qdb").string(), options);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }
  FaultyHost faulty_;
};

const Value kSubject = Value::iri("http://ex.org/subject");
const Value kPred = Value::iri("http://ex.org/pred");

TEST_F(FailingCommitTest, AFailedCommitKeepsNothingAndDropsPendingTerms) {
  *faulty_.failing_commits = 1;
  // The only commit call in this transaction is the failing one, so the transaction cannot close.
  auto r = store().transact(10000, false, [&](Tx& tx) { return discard(tx.assert_with(kSubject, kPred, kSubject)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sqlite: disk I/O error (code 10)");
  // Nothing from the transaction remains: no triple, no term row, and last_t is still 0.
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM term"), 0);
  EXPECT_EQ(meta("last_t"), 0);
  // The same terms are written again, under the same numbers, by the next transaction.
  engine::TxReport next = commit([&](Tx& tx) { return discard(tx.assert_with(kSubject, kPred, kSubject)); });
  EXPECT_EQ(next.t, 1);
  EXPECT_EQ(next.asserted, std::vector<Eid>{E(1)});
  // Only two term rows are needed, since kSubject is both the subject and the object.
  EXPECT_EQ(count("SELECT count(*) FROM term"), 2);
}

TEST_F(FailingCommitTest, AFailedDryRunCloseStillBurnsIdentifiers) {
  // In both cases the closing commit fails; in the second the body fails first, and its error is
  // the one reported.
  const std::pair<bool, std::string_view> cases[] = {{false, "sqlite: disk I/O error (code 10)"}, {true, "invalid query: body"}};
  std::int64_t next_stmt = 1;
  std::int64_t next_term = 1;
  for (auto [body_fails, message] : cases) {
    *faulty_.failing_commits = 1;  // the closing commit fails; the burning one goes through
    auto r = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
      QN_TRY(tx.create(kSubject, kPred, Value::integer(1)));
      if (body_fails) return fail(error::InvalidQuery{"body"});
      return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
    // The statement counter gains one each round even though no triple is ever kept.
    EXPECT_EQ(meta("next_stmt"), ++next_stmt);
    EXPECT_EQ(meta("next_term"), next_term += 2);  // the two IRIs, interned again each time
    EXPECT_EQ(meta("last_t"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM triple"), 0);
  }
}

TEST_F(FailingCommitTest, FlagsAreReadOnlyOncePredicatesHaveFlags) {
  // Counts queries containing the SQL fragment that reads predicate flags.
  faulty_.watch->watch = "AND p IN (";
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kSubject, kPred, Value::integer(1)));
    QN_TRY(tx.assert_with(kSubject, kPred, Value::integer(2)));
    return {};
  });
  EXPECT_EQ(faulty_.watch->seen, 0);  // no flag IRI was ever interned
  commit([&](Tx& tx) -> Result<void> {
    // Setting isEdge on kPred interns a flag IRI, after which the two writes on kPred need its
    // flags read.
    QN_TRY(tx.assert_with(kPred, Value::iri("urn:quarnel:sys:isEdge"), Value::boolean(true)));
    QN_TRY(tx.assert_with(kSubject, kPred, Value::integer(3)));
    QN_TRY(tx.assert_with(kSubject, kPred, Value::integer(4)));
    return {};
  });
  EXPECT_EQ(faulty_.watch->seen, 1);  // once, then from the transaction's cache
}

TEST_F(EngineTest, ExtensionSlotGivesItsObjectOnlyAsItsOwnType) {
  commit([&](Tx& tx) -> Result<void> {
    auto obj = std::make_shared<int>(7);
    // The slot keeps the object and hands it back only when asked for as int.
    tx.set_extension(obj);
    EXPECT_EQ(tx.extension<int>(), obj);
    EXPECT_EQ(tx.extension<std::string>(), nullptr);
    // Setting a new object replaces the old one in the slot.
    tx.set_extension(std::make_shared<std::string>("x"));
    EXPECT_EQ(obj.use_count(), 1);  // the slot released it
    EXPECT_EQ(*tx.extension<std::string>(), "x");
    return {};
  });
}

}  // namespace
}  // namespace qn_core::testing
