/*
 * Exercises the transaction write path through the engine fixture. assert_with reuses a matching
 * statement whose valid time overlaps, while create always writes a new row; a duplicate puts the
 * predicate in pred_multi and changes the multi_version meta value. Each test commits closures
 * over Tx and then reads tables, reports or error messages, and refused yields the error of a
 * closure that must fail. Further tests cover valid-time bounds, the cardinality and unique flags,
 * upsert, confirmations, retraction cascades, retract_matching and the refusal of bad terms.
 */
#include <gtest/gtest.h>

#include "qn-core/engine/tx.h"
#include "qn-core/tests/engine_fixture.h"

namespace qn_core::testing {
namespace {

using engine::AssertOpts;
using engine::Tx;
using engine::TxReport;
using engine::ValidTime;

// Shared terms; kCard and kUnique are sys: predicates that the tests assert on kP to flag it.
const Value kA = Value::iri("http://ex.org/a");
const Value kB = Value::iri("http://ex.org/b");
const Value kP = Value::iri("http://ex.org/p");
const Value kCard = Value::iri("urn:quarnel:sys:cardinality");
const Value kUnique = Value::iri("urn:quarnel:sys:unique");

// Asserting the same triple twice in one transaction returns the same eid, flagged as reused the
// second time.
TEST_F(EngineTest, AssertReusesAndCreateDuplicates) {
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto first, tx.assert_with(kA, kP, Value::integer(1)));
    QN_TRY_ASSIGN(auto again, tx.assert_with(kA, kP, Value::integer(1)));
    EXPECT_EQ(first, (engine::Written{false, E(1)}));
    EXPECT_EQ(again, (engine::Written{true, E(1)}));
    return {};
  });
  // One row and multi_version still 0: a reuse does not count as a duplicate.
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 1);
  EXPECT_EQ(meta("multi_version"), 0);
  // create ignores the existing row, so two more copies are written and the table holds 3 rows,
  // yet kP is listed only once in pred_multi.
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.create(kA, kP, Value::integer(1)));
    QN_TRY(tx.create(kA, kP, Value::integer(1)));
    return {};
  });
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM pred_multi"), 1);
  EXPECT_EQ(meta("multi_version"), 1);  // raised once, the first time only
}

// Terms, nodes and statements made by the running transaction: reuse and duplicate tracking
// must see that transaction's own rows.
TEST_F(EngineTest, ReuseAndDuplicatesAmongTermsOfTheSameTransaction) {
  // These terms are new, so the first assertion must also store them inside this same transaction.
  const Value fresh_s = I("http://ex.org/fresh-s");
  const Value fresh_p = I("http://ex.org/fresh-p");
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto first, tx.assert_with(fresh_s, fresh_p, Value::integer(7)));
    QN_TRY_ASSIGN(auto again, tx.assert_with(fresh_s, fresh_p, Value::integer(7)));
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(again, (engine::Written{true, first.eid}));
    // A different object makes a different statement, so nothing is reused.
    QN_TRY_ASSIGN(auto other, tx.assert_with(fresh_s, fresh_p, Value::integer(8)));
    EXPECT_FALSE(other.reused);
    // Reuse must also find rows whose subject is a node made in this transaction, or the statement
    // just written.
    ObjectId node = tx.new_node();
    QN_TRY_ASSIGN(auto on_node, tx.assert_with(node, kP, kB));
    QN_TRY_ASSIGN(auto on_node_again, tx.assert_with(node, kP, kB));
    EXPECT_EQ(on_node_again, (engine::Written{true, on_node.eid}));
    QN_TRY_ASSIGN(auto about, tx.assert_with(first.eid.id(), kP, kB));
    QN_TRY_ASSIGN(auto about_again, tx.assert_with(first.eid.id(), kP, kB));
    EXPECT_EQ(about_again, (engine::Written{true, about.eid}));
    return {};
  });
  // Four rows: the 7 and 8 statements, the one on the node, and the one about the first statement.
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 4);
  EXPECT_EQ(meta("multi_version"), 0);
  // Duplicates here come from a node made in this transaction and from a row already committed.
  // Both predicates enter pred_multi, and multi_version then reads 2.
  commit([&](Tx& tx) -> Result<void> {
    ObjectId node = tx.new_node();
    const Value fresh_q = I("http://ex.org/fresh-q");
    QN_TRY(tx.create(node, fresh_q, Value::integer(1)));
    QN_TRY(tx.create(node, fresh_q, Value::integer(1)));
    QN_TRY(tx.create(fresh_s, fresh_p, Value::integer(7)));  // a duplicate of a committed row
    return {};
  });
  EXPECT_EQ(count("SELECT count(*) FROM pred_multi"), 2);
  EXPECT_EQ(meta("multi_version"), 2);
}

// Rows a transaction wrote are held back and inserted together later; reuse and the twin
// check must see them, stored or held, when every term the statement names is stored already.
TEST_F(EngineTest, ReuseAndTwinsAmongHeldAndStoredRows) {
  // first and second are the valid times of two assertions of one triple; reused says whether the
  // second must return the first's eid.
  struct Case {
    const char* name;
    bool stored_first;  // the first statement committed before the second, or held beside it
    ValidTime first, second;
    bool reused;
  };
  // [0, 10) and [10, 20) only touch, so they are apart, while default ValidTime values overlap
  // each other.
  const Case cases[] = {
      {"held, overlapping", false, {}, {}, true},
      {"held, apart", false, {0, 10}, {10, 20}, false},
      {"stored, overlapping", true, {0, 10}, {5, 20}, true},
      {"stored, apart", true, {0, 10}, {20, 30}, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A fresh predicate for each case keeps each case's rows and pred_multi entries apart.
    const Value p = I("http://ex.org/p" + std::to_string(i++));
    commit([&](Tx& tx) -> Result<void> { return discard(tx.assert_with(kB, p, kA)); });  // stores the terms
    std::optional<Eid> first;
    // second asserts the same triple again. It runs inside the first commit when the rows are
    // held, or in its own commit once they are stored.
    auto second = [&](Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(auto w, tx.assert_with(kA, p, kB, {c.second}));
      EXPECT_EQ(w.reused, c.reused) << c.name;
      if (c.reused) {
        EXPECT_EQ(w.eid, first) << c.name;
      }
      return {};
    };
    commit([&](Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(auto w, tx.assert_with(kA, p, kB, {c.first}));
      first = w.eid;
      return c.stored_first ? Result<void>{} : second(tx);
    });
    if (c.stored_first) commit(second);
    // p_id is a subquery that yields p's term id by reading the predicate of the first statement's
    // row.
    const std::string p_id = "(SELECT p FROM triple WHERE o = (SELECT o FROM triple WHERE eid = " +
                             std::to_string(first->id().as_i64()) + ") AND eid = " +
                             std::to_string(first->id().as_i64()) + ")";
    // The reverse triple, plus either one shared row or two separate rows.
    EXPECT_EQ(count("SELECT count(*) FROM triple WHERE p = " + p_id), c.reused ? 2 : 3) << c.name;
    // Two rows with the same positions put the predicate on the list.
    EXPECT_EQ(count("SELECT count(*) FROM pred_multi WHERE p = " + p_id), c.reused ? 0 : 1) << c.name;
  }
}

// Rows reach the file after their operation returned; a row the file refuses (here the
// statement counter was put behind the stored rows) is still the transaction's error, before
// any error that came after it, in committed, dry and speculative runs alike.
TEST_F(EngineTest, ARefusedHeldRowFailsBeforeALaterError) {
  // One stored statement. lag then sets next_stmt back to 1, so the next write takes a number that
  // is already used, and the store refuses its held row.
  commit([&](Tx& tx) -> Result<void> { return discard(tx.assert_with(kA, kP, kB)); });
  auto lag = [&] {
    ASSERT_TRUE(store().writer().execute("UPDATE meta SET value = 1 WHERE key = 'next_stmt'", Params()));
  };
  // With fail_after, a second error follows the assertion that already returned; the refused held
  // row must still be the error reported.
  auto later = [&](Tx& tx, bool fail_after) -> Result<void> {
    QN_TRY(tx.assert_with(kB, kP, Value::integer(2)));  // takes statement number 1 again
    if (fail_after) return fail(error::InvalidQuery{"a later operation"});
    return {};
  };
  for (bool fail_after : {true, false}) {
    lag();
    // The committed, dry and speculative runs must all report the same message, and lag is applied
    // before each of them.
    Error committed = refused([&](Tx& tx) { return later(tx, fail_after); });
    EXPECT_NE(committed.message().find("eids are never reused"), std::string::npos) << committed.message();
    lag();
    // The dry run must fail with exactly the committed run's message.
    auto dry = store().transact(10000, true, [&](Tx& tx) { return later(tx, fail_after); });
    ASSERT_FALSE(dry);
    EXPECT_EQ(dry.error().message(), committed.message());
    lag();
    // The read callback fails too, yet the held row's refusal must still come first.
    auto spec = store().run_speculative(10000, [&](Tx& tx) { return later(tx, fail_after); },
                                        [](Executor&) -> Result<void> { return fail(error::InvalidQuery{"read"}); });
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message(), committed.message());
  }
  // Only the first statement remains, because every run failed.
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 1);
}

// A caller may name any node or blank-node number, one past the counters included: a later
// transaction must still see the rows an earlier one wrote about it.
TEST_F(EngineTest, CallerNumbersAreReusedAcrossTransactions) {
  // A blank node and a node number that the caller names instead of getting them from new_node.
  const ObjectId named[] = {ObjectId::make(Tag::BNODE, 1), ObjectId::make(Tag::NODE, 999)};
  for (ObjectId s : named) {
    Eid first;
    // The first pass writes the row; the second must find it in the committed data and return the
    // same eid.
    for (bool reused : {false, true}) {
      commit([&](Tx& tx) -> Result<void> {
        QN_TRY_ASSIGN(auto w, tx.assert_with(s, kP, Value::integer(1)));
        EXPECT_EQ(w.reused, reused) << s.text();
        if (reused) {
          EXPECT_EQ(w.eid, first) << s.text();
        }
        first = w.eid;
        return {};
      });
    }
  }
  // One row per named subject.
  EXPECT_EQ(count("SELECT count(*) FROM triple"), 2);

  const ObjectId node = ObjectId::make(Tag::NODE, 777);
  // Two creates in separate transactions on a caller-named node still list kB as a duplicated
  // predicate.
  for (int i = 0; i < 2; ++i) commit([&](Tx& tx) { return discard(tx.create(node, kB, Value::integer(1))); });
  EXPECT_EQ(count("SELECT count(*) FROM pred_multi"), 1);

  const ObjectId graph = ObjectId::make(Tag::NODE, 888);
  // create_graph on the same node twice reuses the first graph statement, so one row has that node
  // as subject.
  for (bool reused : {false, true}) {
    commit([&](Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(auto w, tx.create_graph(graph));
      EXPECT_EQ(w.reused, reused);
      return {};
    });
  }
  EXPECT_EQ(count("SELECT count(*) FROM triple WHERE s = " + std::to_string(graph.as_i64())), 1);
}

TEST_F(EngineTest, ReuseNeedsOverlappingValidTime) {
  // The stored statement is valid over [0, 10). Each case asserts the same triple in a dry run, so
  // no case changes what the next one sees.
  commit([&](Tx& tx) -> Result<void> { return discard(tx.assert_with(kA, kP, kB, {ValidTime{0, 10}})); });
  struct Case { ValidTime valid; bool reused; };
  // Intervals are half-open: [10, 20) and [-5, 0) only touch [0, 10). A missing bound is open, so
  // (..., 1), [9, ...) and a fully open interval all overlap it.
  const Case cases[] = {{{5, 20}, true}, {{10, 20}, false}, {{-5, 0}, false}, {{std::nullopt, 1}, true},
                        {{9, std::nullopt}, true}, {{}, true}};
  for (const auto& c : cases) {
    auto r = store().transact(10000, true, [&](Tx& tx) -> Result<void> {
      QN_TRY_ASSIGN(auto w, tx.assert_with(kA, kP, kB, {c.valid}));
      // -99 only marks a missing bound in the failure text.
      EXPECT_EQ(w.reused, c.reused) << c.valid.from.value_or(-99) << ".." << c.valid.to.value_or(-99);
      return {};
    });
    EXPECT_TRUE(r);
  }
}

TEST_F(EngineTest, ValidTimeBoundsAreCheckedOnEveryWritePath) {
  // Valid times must lie in [-2^48, 2^48); too_big and too_small are the first values outside each
  // end.
  const std::int64_t too_big = std::int64_t{1} << 48;
  const std::int64_t too_small = -(std::int64_t{1} << 48) - 1;
  Eid e;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto w, tx.assert_with(kA, kP, kB));
    e = w.eid;
    // The extremes of the range are stored as they are.
    QN_TRY(tx.create(kA, kP, Value::integer(2), ValidTime{-(std::int64_t{1} << 48), too_big - 1}));
    return {};
  });
  struct Case { const char* what; std::function<Result<void>(Tx&)> op; std::string message; };
  // An empty interval is refused as well. An absent bound is printed as the int64 minimum or
  // maximum, so the message shows the interval with its open ends filled in.
  const Case cases[] = {
      {"empty", [&](Tx& tx) { return discard(tx.assert_with(kA, kP, kB, {ValidTime{5, 5}})); },
       "invalid valid-time interval [5, 5)"},
      {"assert", [&](Tx& tx) { return discard(tx.assert_with(kA, kP, kB, {ValidTime{0, too_big}})); },
       "invalid valid-time interval [0, 281474976710656)"},
      {"create", [&](Tx& tx) { return discard(tx.create(kA, kP, kB, ValidTime{too_small, std::nullopt})); },
       "invalid valid-time interval [-281474976710657, 9223372036854775807)"},
      {"graph", [&](Tx& tx) { return discard(tx.add_to_graph(e, kB, ValidTime{std::nullopt, too_big})); },
       "invalid valid-time interval [-9223372036854775808, 281474976710656)"},
      {"supersede", [&](Tx& tx) { return discard(tx.supersede(e, report::Patch{std::nullopt, std::nullopt, too_big})); },
       "invalid valid-time interval [-9223372036854775808, 281474976710656)"},
  };
  // Every write path, whether assert, create, add_to_graph or supersede, gives the same
  // InvalidInterval code.
  for (const auto& c : cases) {
    Error err = refused(c.op);
    EXPECT_EQ(err.code(), error::Code::InvalidInterval) << c.what;
    EXPECT_EQ(err.message(), c.message) << c.what;
  }
}

// With kP at cardinality one, a new value retracts the same subject's live values whose valid time
// overlaps it, and statements about them go with them.
TEST_F(EngineTest, CardinalityOneRetractsOverlappingValues) {
  Eid early, late, dep;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kP, kCard, Value::iri("urn:quarnel:sys:one")));
    QN_TRY_ASSIGN(auto w1, tx.assert_with(kA, kP, Value::integer(1), {ValidTime{0, 10}}));
    QN_TRY_ASSIGN(auto w2, tx.assert_with(kA, kP, Value::integer(2), {ValidTime{10, 20}}));
    early = w1.eid;
    late = w2.eid;
    QN_TRY_ASSIGN(dep, tx.create(late.id(), Value::iri("http://ex.org/note"), Value::str("x")));
    return {};
  });
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    // [15, 30) overlaps late's [10, 20) but not early's [0, 10).
    return discard(tx.assert_with(kA, kP, Value::integer(3), {ValidTime{15, 30}}));
  });
  // early stays live, while late and dep, the statement about late, both show the same retracted
  // state.
  EXPECT_EQ(state(early), "live");
  EXPECT_EQ(state(late), "3");
  EXPECT_EQ(state(dep), "3");
  // Both are reported as Cardinality retractions, with late listed first.
  EXPECT_EQ(r.retracted, (std::vector<std::pair<Eid, RetractKind>>{{late, RetractKind::Cardinality},
                                                                   {dep, RetractKind::Cardinality}}));
  // A new flag value replaces the old one, whatever its valid time.
  TxReport f = commit([&](Tx& tx) -> Result<void> {
    return discard(tx.assert_with(kP, kCard, Value::iri("urn:quarnel:sys:many")));
  });
  // The old flag statement, the first statement of this test, is the one retracted.
  ASSERT_EQ(f.retracted.size(), 1u);
  EXPECT_EQ(f.retracted[0], (std::pair<Eid, RetractKind>{E(1), RetractKind::Cardinality}));
}

// With kP marked unique, a value may belong to only one subject, whatever the valid times.
TEST_F(EngineTest, UniqueRefusesASecondSubject) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kP, kUnique, Value::boolean(true)));
    QN_TRY(tx.assert_with(kA, kP, Value::integer(7), {ValidTime{0, 10}}));
    QN_TRY(tx.assert_with(kA, kP, Value::integer(7), {ValidTime{20, 30}}));  // same subject again: fine
    return {};
  });
  // kB takes the value 7 at a time apart from kA's, and is still refused.
  Error e = refused([&](Tx& tx) { return discard(tx.assert_with(kB, kP, Value::integer(7), {ValidTime{50, 60}})); });
  ASSERT_EQ(e.code(), error::Code::UniqueViolation);
  const auto* u = e.as<error::UniqueViolation>();
  EXPECT_EQ(u->value, ObjectId(0x75));
  EXPECT_EQ(u->subject.tag_bits(), 0);
  // The violation names the subject that already holds the value, which is the subject of
  // statement 2.
  EXPECT_EQ(spo(E(2))[0], u->subject);
}

// upsert needs a predicate marked unique and refuses a non-IRI predicate. In a transaction that
// marks kP unique, it makes a node the first time and returns the same node after that.
TEST_F(EngineTest, UpsertFindsOrMakesTheNode) {
  Error e = refused([&](Tx& tx) { return discard(tx.upsert(kP, Value::integer(1))); });
  EXPECT_EQ(e.code(), error::Code::NotUniquePredicate);
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.upsert(Value::integer(3), Value::integer(1))); }).message(),
            "invalid term in Predicate position: predicate must be an IRI");
  ObjectId made;
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kP, kUnique, Value::boolean(true)));
    QN_TRY_ASSIGN(made, tx.upsert(kP, Value::str("key")));
    QN_TRY_ASSIGN(ObjectId again, tx.upsert(kP, Value::str("key")));
    EXPECT_EQ(again, made);
    return {};
  });
  EXPECT_TRUE(made.has_tag(Tag::NODE));
  EXPECT_EQ(r.asserted.size(), 2u);  // the flag and one statement
  // A later transaction finds the committed node instead of making a new one.
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(ObjectId found, tx.upsert(kP, Value::str("key")));
    EXPECT_EQ(found, made);
    return {};
  });
}

// Confirming one statement twice in a transaction yields a single confirmation, while a new
// transaction makes a new one.
TEST_F(EngineTest, ConfirmationsAreReusedWithinATransaction) {
  Eid e, c1;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto w, tx.assert_with(kA, kP, kB));
    e = w.eid;
    QN_TRY_ASSIGN(c1, tx.confirm(e));
    QN_TRY_ASSIGN(Eid c2, tx.confirm(e));
    EXPECT_EQ(c1, c2);
    // An assertion that reuses the statement confirms it when asked to.
    QN_TRY_ASSIGN(auto again, tx.assert_with(kA, kP, kB, AssertOpts{{}, true}));
    EXPECT_TRUE(again.reused);
    return {};
  });
  // The confirmation's subject is the confirmed statement, and its object identifies the
  // transaction.
  EXPECT_EQ(spo(c1)[0], e.id());
  EXPECT_EQ(spo(c1)[2], ObjectId(0x14));  // transaction 1
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(Eid c3, tx.confirm(e));
    EXPECT_NE(c3, c1);
    QN_TRY(tx.retract(e));
    return {};
  });
  // Once the statement is retracted, confirming it names the retracting transaction; a statement
  // number that was never made gets its own message.
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.confirm(e)); }).message(),
            "statement 1 was retracted by transaction 2 at 1970-01-01T00:16:40.001Z");
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.confirm(E(99))); }).message(), "statement 99 does not exist");
  Eid gone;
  // Retracting and then confirming inside one transaction is refused with a message that names no
  // transaction.
  const Error earlier = refused([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto w, tx.assert_with(kB, kP, kA));
    gone = w.eid;
    QN_TRY(tx.retract(gone));
    return discard(tx.confirm(gone));
  });
  EXPECT_EQ(earlier.message(), "statement " + std::to_string(gone.number()) + " was retracted earlier in this transaction");
}

// Retracting a statement also retracts its confirmation and its graph membership as Cascade. A
// second retract in the same transaction returns false and adds nothing to the report.
TEST_F(EngineTest, RetractTakesConfirmationsAndMemberships) {
  Eid e, c, m;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto w, tx.assert_with(kA, kP, kB));
    e = w.eid;
    QN_TRY_ASSIGN(c, tx.confirm(e));
    QN_TRY_ASSIGN(auto added, tx.add_to_graph(e, Value::iri("http://ex.org/g")));
    // add_to_graph returns a pair whose first member is the eid of the membership.
    m = added.first;
    return {};
  });
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(bool was, tx.retract(e));
    EXPECT_TRUE(was);
    QN_TRY_ASSIGN(bool again, tx.retract(e));
    EXPECT_FALSE(again);
    return {};
  });
  EXPECT_EQ(r.retracted, (std::vector<std::pair<Eid, RetractKind>>{{e, RetractKind::Explicit}, {c, RetractKind::Cascade}}));
  EXPECT_EQ(r.memberships_retracted, (std::vector<std::pair<Eid, RetractKind>>{{m, RetractKind::Cascade}}));
}

// With only an object given, retract_matching takes the statements with that object, in eid order.
// With no pattern at all, it takes every statement still live.
TEST_F(EngineTest, RetractMatching) {
  commit([&](Tx& tx) -> Result<void> {
    for (int i = 0; i < 3; ++i) QN_TRY(tx.create(kA, kP, Value::integer(i)));
    QN_TRY(tx.create(kB, kP, Value::integer(0)));
    return {};
  });
  std::vector<Eid> by_object;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(by_object, tx.retract_matching(std::nullopt, std::nullopt, ObjectId(0x05)));
    return {};
  });
  EXPECT_EQ(by_object, (std::vector<Eid>{E(1), E(4)}));
  std::vector<Eid> all;
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(all, tx.retract_matching(std::nullopt, std::nullopt, std::nullopt));
    return {};
  });
  EXPECT_EQ(all, (std::vector<Eid>{E(2), E(3)}));
  // A SEALED subject is refused, just as create refuses it below.
  EXPECT_EQ(refused([&](Tx& tx) { return discard(tx.retract_matching(ObjectId(0x1F), std::nullopt, std::nullopt)); })
                .message(),
            "unsupported: SEALED (M6)");
}

TEST_F(EngineTest, WritePathRefusals) {
  // With only statement 1 and transaction 1 in place, statement 2 and transaction 3 do not exist,
  // and 0 exists for neither.
  commit([&](Tx& tx) -> Result<void> { return discard(tx.create(kA, kP, kB)); });  // statement 1, transaction 1
  struct Case { const char* what; std::function<Result<void>(Tx&)> op; std::string message; };
  const Case cases[] = {
      {"literal subject", [&](Tx& tx) { return discard(tx.create(Value::integer(1), kP, kB)); },
       "invalid term in Subject position: a literal cannot be a subject: INT:1"},
      {"node predicate", [&](Tx& tx) { return discard(tx.create(kA, ObjectId(0x11), kB)); },
       "invalid term in Predicate position: a predicate must be an IRI, not NODE:1"},
      {"unknown term", [&](Tx& tx) { return discard(tx.create(kA, kP, ObjectId(0x7770))); },
       "invalid term in Object position: unknown term id IRI:1911"},
      {"sealed", [&](Tx& tx) { return discard(tx.create(kA, kP, ObjectId(0x2F))); }, "unsupported: SEALED (M6)"},
      {"membership", [&](Tx& tx) { return discard(tx.create(E(1).id(), Value::iri("urn:quarnel:sys:inGraph"), kB)); },
       "reserved namespace: urn:quarnel:sys:inGraph"},
      {"author on an IRI", [&](Tx& tx) { return discard(tx.create(kA, Value::iri("urn:quarnel:sys:author"), kB)); },
       "reserved namespace: urn:quarnel:sys:author"},
      {"statement not made", [&](Tx& tx) { return discard(tx.create(kA, kP, E(2).id())); }, "statement 2 does not exist"},
      {"statement 0", [&](Tx& tx) { return discard(tx.create(kA, kP, E(0).id())); }, "statement 0 does not exist"},
      {"statement 0 as subject", [&](Tx& tx) { return discard(tx.create(E(0).id(), kP, kB)); },
       "statement 0 does not exist"},
      {"transaction not made", [&](Tx& tx) { return discard(tx.create(ObjectId::make(Tag::TX, 3), kP, kB)); },
       "transaction 3 does not exist"},
      {"transaction 0", [&](Tx& tx) { return discard(tx.create(kA, kP, ObjectId::make(Tag::TX, 0))); },
       "transaction 0 does not exist"},
  };
  // Each refusal names the position of the term and the cause.
  for (const auto& c : cases) EXPECT_EQ(refused(c.op).message(), c.message) << c.what;
  // Whoever builds the literal, the write path holds its datatype and language to what a
  // query could write back.
  const std::pair<Value, std::string_view> literals[] = {
      {Value::literal("1", "urn:a b", std::nullopt), "a literal's datatype must be an absolute IRI (it holds a space): TYPED:"},
      {Value::literal("1", "dt", std::nullopt), "a literal's datatype must be an absolute IRI (it does not start with"},
      {Value::literal("x", std::nullopt, "en us"), "a language tag must be letters, then groups of `-` and letters or"},
      {Value::literal("x", std::nullopt, ""), "a language tag must be letters"},
  };
  // Only the start of each message is compared.
  for (const auto& [lit, text] : literals) {
    std::string message = refused([&](Tx& tx) { return discard(tx.create(kA, kP, lit)); }).message();
    EXPECT_TRUE(message.starts_with("invalid term in Object position: " + std::string(text))) << message;
  }
  // An absolute datatype IRI and a tag such as de-CH-1996 are accepted.
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.create(kA, kP, Value::literal("1", "urn:dt", std::nullopt)));
    return discard(tx.create(kA, kP, Value::literal("x", std::nullopt, "de-CH-1996")));
  });
  // sys:author is accepted on a transaction subject, although it is refused above on an IRI.
  commit([&](Tx& tx) -> Result<void> {
    return discard(tx.create(ObjectId::make(Tag::TX, 1), Value::iri("urn:quarnel:sys:author"), Value::str("me")));
  });
  // Naming the statement a write would take is refused before the write takes a number.
  refused([&](Tx& tx) -> Result<void> {
    Eid next = E(static_cast<std::uint64_t>(tx.counters_at_begin().next_stmt));
    auto self = tx.create(kA, kP, next.id());
    EXPECT_EQ(self ? std::string() : self.error().message(), "statement " + std::to_string(next.number()) + " does not exist");
    // This create still receives next, so the refused call took no number.
    QN_TRY_ASSIGN(Eid after, tx.create(kA, kP, kB));
    EXPECT_EQ(after, next);
    return {};
  });
}

}  // namespace
}  // namespace qn_core::testing
