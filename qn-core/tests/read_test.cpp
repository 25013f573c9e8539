/*
 * Tests for the read queries (`triples`, `values`, `graphs`, `graph_members` and `events_since`)
 * against a store filled directly by SQL instead of the engine. `SetUp` opens a fresh store and
 * records transactions 1 to 5 at instants 1000 to 5000. `add` writes one triple row as given, and
 * `iri` interns an IRI so queries that look terms up by IRI can find it. Each test then checks
 * which statements each TimeView sees.
 */
#include "qn-core/read.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qn-core/term.h"
#include "qn-core/tests/store_fixture.h"

namespace qn_core::read {
namespace {

using testing::TempDir;
using value::Value;

// These helpers build tagged ids directly; `num` reinterprets a signed integer as the id's
// payload.
ObjectId node(std::uint64_t n) { return ObjectId::make(Tag::NODE, n); }
ObjectId num(std::int64_t n) { return ObjectId::make(Tag::INT, static_cast<std::uint64_t>(n)); }
Eid e(std::uint64_t n) { return Eid::from_number(n); }

// Fixed predicate ids that are never entered in the term table.
const ObjectId kP = ObjectId::make(Tag::IRI, 100);
const ObjectId kQ = ObjectId::make(Tag::IRI, 101);

// Mirrors the triple columns. Null `t_ret` and `ret_kind` mean live, and null valid-time bounds
// mean unbounded, which ValidTimeIsHalfOpen shows for `v_from`.
struct Row {
  std::uint64_t eid;
  ObjectId s, p, o;
  std::int64_t t_add;
  std::optional<std::int64_t> t_ret = std::nullopt;
  std::optional<std::int64_t> ret_kind = std::nullopt;
  std::optional<std::int64_t> v_from = std::nullopt;
  std::optional<std::int64_t> v_to = std::nullopt;
};

class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = testing::open_store(dir_.file("read.qdb"));
    ASSERT_TRUE(w) << testing::message_of(w);
    db_ = std::move(*w);
    ASSERT_TRUE(db_->execute_batch(
        "INSERT INTO tx VALUES (1, 1000), (2, 2000), (3, 3000), (4, 4000), (5, 5000);"));
  }

  void add(const Row& r) {
    auto opt = [](std::optional<std::int64_t> v) { return v ? SqlValue::integer(*v) : SqlValue::null(); };
    // Values bind as ?1 to ?9 in the column order of the INSERT; the eid is stored as its
    // ObjectId's integer.
    Params p(std::vector<SqlValue>{SqlValue::integer(e(r.eid).id().as_i64()), SqlValue::integer(r.s.as_i64()),
                                   SqlValue::integer(r.p.as_i64()), SqlValue::integer(r.o.as_i64()),
                                   SqlValue::integer(r.t_add), opt(r.t_ret), opt(r.ret_kind), opt(r.v_from),
                                   opt(r.v_to)});
    auto ok = db_->execute(
        "INSERT INTO triple(eid, s, p, o, t_add, t_ret, ret_kind, v_from, v_to) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        p);
    ASSERT_TRUE(ok) << testing::message_of(ok);
  }

  // Interns one IRI inside its own immediate transaction.
  ObjectId iri(std::string_view text) {
    TermDict dict(16);
    EXPECT_TRUE(db_->begin_immediate());
    auto next = db_->query_i64("SELECT coalesce(max(id), 0) + 1 FROM term", Params{});
    // Seeding the dictionary with max(id)+1 keeps new ids clear of terms already stored; `next &&
    // *next` checks both the Result and the optional row.
    dict.begin(next && *next ? **next : 1);
    auto id = dict.intern(*db_, Value::iri(text));
    EXPECT_TRUE(id);
    EXPECT_TRUE(db_->commit());
    return id ? *id : ObjectId();
  }

  // Returns the eids that `triples` finds for s and p with any object, or an empty list after a
  // flagged failure.
  std::vector<Eid> eids(const TimeView& view, std::optional<ObjectId> s, std::optional<ObjectId> p) {
    auto r = triples(*db_, view, s, p, std::nullopt);
    EXPECT_TRUE(r) << testing::message_of(r);
    std::vector<Eid> out;
    if (r)
      for (const Triple& t : *r) out.push_back(t.eid);
    return out;
  }

  TempDir dir_;
  std::unique_ptr<Executor> db_;
};

TEST_F(ReadTest, TriplesUnderEachTransactionTimeView) {
  // Per the history check below, ret_kind 0 reads back as Explicit.
  add({1, node(1), kP, num(1), 3, 5, 0});  // asserted in 3, retracted in 5
  add({2, node(1), kP, num(2), 1});
  add({3, node(2), kQ, num(3), 2});
  const std::vector<Eid> none, live = {e(2)}, both = {e(1), e(2)};
  // as_of_tx(n) shows e1, asserted in 3 and retracted in 5, only for n of 3 or 4. Instants map
  // through the tx table: 3000 is tx 3 and 5000 is tx 5, and 999 precedes tx 1, so it sees
  // nothing.
  const std::pair<TimeView, std::vector<Eid>> cases[] = {
      {TimeView::as_of_tx(2), live},           {TimeView::as_of_tx(3), both},
      {TimeView::as_of_tx(4), both},           {TimeView::as_of_tx(5), live},
      {TimeView::now(), live},                 {TimeView::history(), both},
      {TimeView::as_of_instant(999), none},    {TimeView::as_of_instant(3000), both},
      {TimeView::as_of_instant(4999), both},   {TimeView::as_of_instant(5000), live},
  };
  // The variant index of the view identifies a failing case.
  for (const auto& [view, want] : cases) EXPECT_EQ(eids(view, node(1), kP), want) << view.kind.index();

  auto history = triples(*db_, TimeView::history(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  // Under history the retracted row keeps its `t_ret` of 5 and its kind.
  EXPECT_EQ((*history)[0], (Triple{e(1), node(1), kP, num(1), 3, 5, std::nullopt, std::nullopt, RetractKind::Explicit}));
  EXPECT_EQ((*history)[2].eid, e(3));

  // As of a point before the retraction the statement is shown as it was then: live.
  auto then = triples(*db_, TimeView::as_of_tx(4), node(1), kP, num(1));
  ASSERT_TRUE(then);
  ASSERT_EQ(then->size(), 1u);
  EXPECT_EQ((*then)[0], (Triple{e(1), node(1), kP, num(1), 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // Instant 500 precedes every transaction, so no statement is visible.
  EXPECT_TRUE(eids(TimeView::as_of_instant(500), std::nullopt, std::nullopt).empty());
}

TEST_F(ReadTest, ValidTimeIsHalfOpen) {
  add({1, node(1), kP, num(1), 1, std::nullopt, std::nullopt, 100, 200});
  add({2, node(1), kP, num(2), 1, std::nullopt, std::nullopt, std::nullopt, 150});
  // `v_from` is inclusive and `v_to` exclusive: e1 is visible from 100 up to 199, and e2, having
  // no lower bound, is visible at 99 but gone at 150.
  const std::pair<std::int64_t, std::vector<Eid>> cases[] = {
      {99, {e(2)}}, {100, {e(1), e(2)}}, {149, {e(1), e(2)}}, {150, {e(1)}}, {199, {e(1)}}, {200, {}}};
  for (const auto& [at, want] : cases) {
    EXPECT_EQ(eids(TimeView::now(at), node(1), std::nullopt), want) << at;
    // Neither statement is retracted, so the current and history views agree at every instant.
    EXPECT_EQ(eids(TimeView::history(at), node(1), std::nullopt), want) << at;
  }
}

TEST_F(ReadTest, ValuesFallBackToVolatileOnlyForTheCurrentState) {
  add({1, node(1), kP, num(1), 1, 2, 0});
  add({2, node(1), kP, num(2), 1});
  add({3, node(1), kP, num(3), 2});
  // Volatile rows give node(1) the value 8 and node(3) the value 9 under kP.
  ASSERT_TRUE(db_->execute_batch(fmt::format("INSERT INTO volatile VALUES ({0}, {1}, {2}, 0), ({3}, {1}, {4}, 0)",
                                             node(1).as_i64(), kP.as_i64(), num(8).as_i64(), node(3).as_i64(),
                                             num(9).as_i64())));
  auto values_of = [&](const TimeView& view, ObjectId s) {
    auto r = values(*db_, view, s, kP);
    EXPECT_TRUE(r) << testing::message_of(r);
    return r ? *r : std::vector<ObjectId>{};
  };
  // node(1) has live triples, so its volatile 8 is not returned; e1, retracted in tx 2, is also
  // absent.
  EXPECT_EQ(values_of(TimeView::now(), node(1)), (std::vector<ObjectId>{num(2), num(3)}));
  // As of tx 1, e1 is still live and e3, added in tx 2, is not yet there.
  EXPECT_EQ(values_of(TimeView::as_of_tx(1), node(1)), (std::vector<ObjectId>{num(1), num(2)}));
  EXPECT_EQ(values_of(TimeView::now(), node(3)), std::vector<ObjectId>{num(9)});
  // node(3) has only the volatile value, which appears for current views at any valid-time point
  // but never under history or as_of_tx.
  EXPECT_EQ(values_of(TimeView::now(12345), node(3)), std::vector<ObjectId>{num(9)});
  EXPECT_TRUE(values_of(TimeView::history(), node(3)).empty());
  EXPECT_TRUE(values_of(TimeView::as_of_tx(5), node(3)).empty());
  EXPECT_TRUE(values_of(TimeView::now(), node(4)).empty());
}

TEST_F(ReadTest, GraphsWithoutTheirTermsAreEmpty) {
  testing::CountingExec counting(*db_);
  auto g = graphs(counting, TimeView::now());
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->empty());
  // CountingExec counts queries. With none of the graph terms interned, `graphs` stops after the
  // three term lookups.
  EXPECT_EQ(counting.queries, 3);  // the three term lookups, no graph query
  auto m = graph_members(*db_, TimeView::history(), ObjectId::make(Tag::IRI, 1));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
}

// Only declarations, and sys:inGraph never interned: no UNION folds a second declaration.
TEST_F(ReadTest, GraphDeclaredTwiceIsListedOnce) {
  const ObjectId type = iri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  const ObjectId graph = iri("urn:quarnel:sys:Graph");
  const ObjectId g1 = iri("urn:g1");
  add({1, g1, type, graph, 1});
  // Two live declarations of g1 in different transactions.
  add({2, g1, type, graph, 2});
  auto r = graphs(*db_, TimeView::now());
  ASSERT_TRUE(r) << testing::message_of(r);
  EXPECT_EQ(*r, std::vector<ObjectId>{g1});
}

TEST_F(ReadTest, GraphsAndTheirMembersUnderTheView) {
  const ObjectId in_graph = iri("urn:quarnel:sys:inGraph");
  const ObjectId type = iri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  const ObjectId graph = iri("urn:quarnel:sys:Graph");
  const ObjectId g1 = iri("urn:g1"), g2 = iri("urn:g2"), g3 = iri("urn:g3");
  // Memberships use a statement's id as their subject and the graph as their object.
  add({1, node(1), kP, num(1), 1, 5, 0});  // member of g2 until 5
  add({2, node(1), kP, num(2), 1});        // member of g1, twice
  add({10, e(2).id(), in_graph, g1, 1});
  add({11, e(2).id(), in_graph, g1, 2});
  add({12, e(1).id(), in_graph, g2, 1});
  add({13, g1, type, graph, 1});  // g1 both declared and used
  add({14, g3, type, graph, 3});  // declared, no members
  auto graphs_at = [&](const TimeView& view) {
    auto r = graphs(*db_, view);
    EXPECT_TRUE(r) << testing::message_of(r);
    return r ? *r : std::vector<ObjectId>{};
  };
  // g2's membership is never retracted, yet g2 drops out once its member e1 is retracted in tx 5;
  // g3 appears from its declaration alone.
  EXPECT_EQ(graphs_at(TimeView::now()), (std::vector<ObjectId>{g1, g3}));
  EXPECT_EQ(graphs_at(TimeView::as_of_tx(4)), (std::vector<ObjectId>{g1, g2, g3}));
  // g3 is declared in tx 3, so as of tx 2 it is absent.
  EXPECT_EQ(graphs_at(TimeView::as_of_tx(2)), (std::vector<ObjectId>{g1, g2}));

  auto members = [&](const TimeView& view, ObjectId g) {
    auto r = graph_members(*db_, view, g);
    EXPECT_TRUE(r) << testing::message_of(r);
    return r ? *r : std::vector<Eid>{};
  };
  // e(2) appears once despite its two membership statements.
  EXPECT_EQ(members(TimeView::now(), g1), std::vector<Eid>{e(2)});
  EXPECT_EQ(members(TimeView::as_of_tx(4), g2), std::vector<Eid>{e(1)});
  EXPECT_TRUE(members(TimeView::now(), g2).empty());
  EXPECT_TRUE(members(TimeView::now(), g3).empty());
}

TEST_F(ReadTest, EventsComeInLogOrder) {
  add({4, node(1), kP, num(4), 5});
  // ret_kind 2 and 1 are expected to read as Supersede and Cascade in the events below.
  add({1, node(1), kP, num(1), 3, 5, 2});
  add({2, node(1), kP, num(2), 1, 3, 1});
  using event::EventOp;
  // Events are ordered by transaction, with assertions before retractions within one transaction.
  const std::vector<Event> all = {
      {1, e(2), EventOp::Assert, std::nullopt},
      {3, e(1), EventOp::Assert, std::nullopt},
      {3, e(2), EventOp::Retract, RetractKind::Cascade},
      {5, e(4), EventOp::Assert, std::nullopt},  // assertions first, though e4 > e1
      {5, e(1), EventOp::Retract, RetractKind::Supersede},
  };
  auto since0 = events_since(*db_, 0);
  ASSERT_TRUE(since0) << testing::message_of(since0);
  EXPECT_EQ(*since0, all);
  auto since3 = events_since(*db_, 3);
  ASSERT_TRUE(since3);
  // `events_since(n)` returns only events of transactions after n, so from 3 the list begins at tx
  // 5, and from 5 it is empty.
  EXPECT_EQ(*since3, std::vector<Event>(all.begin() + 3, all.end()));
  auto since5 = events_since(*db_, 5);
  ASSERT_TRUE(since5);
  EXPECT_TRUE(since5->empty());
}

}  // namespace
}  // namespace qn_core::read
