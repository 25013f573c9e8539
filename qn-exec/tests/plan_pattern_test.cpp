// Triple patterns, constants, synthetic identifiers and time views.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plan_fixture.h"

namespace qn_exec::plan::testing {
namespace {

using scan::ResolvedView;

// Added to db in SetUp, along with alice.
const char* kKnows = "urn:x:knows";

class PlanPattern : public ::testing::Test {
 protected:
  void SetUp() override {
    knows = db.add_term(Value::iri(kKnows));
    alice = db.add_term(Value::iri("urn:x:alice"));
    // Transactions 1 and 2 at instants 1000 and 2000; the instant cases below resolve to the last
    // transaction at or before the instant.
    db.add_tx(1, 1000);
    db.add_tx(2, 2000);
  }
  Result<Node> plan(Op root) { return plan_op(db, std::move(root)).node; }

  FakeDb db;
  ObjectId knows;
  ObjectId alice;
};

TEST_F(PlanPattern, StoredConstantsBecomeIdentifiers) {
  auto r = plan(tp(iri("urn:x:alice"), iri(kKnows), v("o")));
  ASSERT_TRUE(r) << error_text(r);
  const auto* t = r->as<Node::Triple>();
  ASSERT_NE(t, nullptr);
  // With no view given, the pattern gets the current-state view.
  EXPECT_EQ(t->view, ResolvedView::now());
  EXPECT_EQ(t->s, PTerm::id(alice));
  EXPECT_EQ(t->p, PTerm::id(knows));
  EXPECT_EQ(t->o, PTerm::var(Var("o")));
  EXPECT_FALSE(t->dedup);  // a constant predicate that pred_multi does not list
}

// A node test of an end holds in every row of a predicate that never had a value (a transaction
// or literal) at an end; other tests stay, and so does every test of one that had.
TEST_F(PlanPattern, NodeTestsOfEndsGoWhereNoValueEverStood) {
  using qn_ir::expr::Func;
  // Builds a one-argument function call on a variable.
  auto call = [](Func f, std::string_view var) { return Expr(Expr::Call{f, {Expr::var(var)}}); };
  // Lists the tests left in a planned Filter, flattening a top-level And: each one-variable call
  // as its function name and variable, anything else as other; a node that is not a Filter gives
  // an empty list.
  auto tests_of = [](const Node& n) {
    std::vector<std::string> out;
    const auto* f = n.as<Node::Filter>();
    if (!f) return out;
    const auto* all = f->cond.as<PExpr::And>();
    for (const PExpr& e : all ? all->items : std::vector<PExpr>{f->cond})
      if (const auto* c = e.as<PExpr::Call>(); c && c->args.size() == 1 && c->args[0].as<PExpr::Var>())
        out.push_back(std::string(qn_ir::expr::func_name(c->func)) + " " + c->args[0].as<PExpr::Var>()->var.display());
      else
        out.emplace_back("other");
    return out;
  };
  // True of o unless o is a transaction.
  const Expr not_tx = Expr::Or{{call(Func::IsNode, "o"), call(Func::IsLiteral, "o")}};
  const Op ends = Op::filter(tp(v("s"), iri(kKnows), v("o")),
                             Expr(Expr::And{{call(Func::IsNode, "s"), not_tx, call(Func::IsLiteral, "o"),
                                             call(Func::IsNode, "x")}}));
  // A filter whose only test is an end's node test.
  const Op subject = Op::filter(tp(v("s"), iri(kKnows), v("o")), call(Func::IsNode, "s"));
  auto r = plan(subject);
  ASSERT_TRUE(r) << error_text(r);
  // The test holds in every row, so the Filter is dropped and the bare Triple remains.
  EXPECT_TRUE(r->is<Node::Triple>()) << show(*r);
  r = plan(ends);
  ASSERT_TRUE(r) << error_text(r);
  // isNode ?s and the Or over o are dropped; isLiteral ?o stays because o can hold a node, and
  // isNode ?x stays because x is not an end of the pattern.
  EXPECT_EQ(tests_of(*r), (std::vector<std::string>{"isLiteral ?o", "isNode ?x"})) << show(*r);

  // Once knows has had a value at an end, every test stays.
  db.add_value_end(knows);
  r = plan(ends);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(tests_of(*r), (std::vector<std::string>{"isNode ?s", "other", "isLiteral ?o", "isNode ?x"})) << show(*r);
}

TEST_F(PlanPattern, NeverStoredObjectIsEmptyKeepingScope) {
  // The literal is never stored, so the pattern cannot match; with_eid adds e to the scope.
  auto tpat = tp(v("s"), v("p"), lit("never stored here")).as<op::TriplePattern>()->with_eid("e");
  auto r = plan(tpat);
  ASSERT_TRUE(r) << error_text(r);
  // Empty, and its scope keeps every variable of the pattern, e included.
  EXPECT_EQ(*r, Node(Node::Empty{vars({"s", "p", "e"})}));
}

// Each case breaks a position rule that the term's kind shows alone: a literal or integer subject,
// a node or string predicate, a reserved tag, or a statement identifier as predicate.
TEST_F(PlanPattern, PositionRulesNeedNoLookup) {
  struct Case {
    const char* name;
    Op pattern;
  };
  const Case cases[] = {
      {"literal subject", tp(lit("a literal subject"), iri(kKnows), v("o"))},
      {"integer subject", tp(TermOrVar(Value::integer(4)), iri(kKnows), v("o"))},
      {"node predicate", tp(v("s"), TermOrVar(ObjectId::make(Tag::NODE, 9)), v("o"))},
      {"string predicate", tp(v("s"), lit("urn:x:knows"), v("o"))},
      {"reserved tag", tp(v("s"), v("p"), TermOrVar(ObjectId(0x3F)))},
      {"statement predicate id", tp(v("s"), TermOrVar(ObjectId::make(Tag::STMT, 1)), v("o"))},
  };
  for (const auto& c : cases) {
    // Cleared per case so the count below covers only this pattern.
    db.log.clear();
    auto r = plan(c.pattern);
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    EXPECT_TRUE(r->is<Node::Empty>()) << c.name;
    // No dictionary query ran: the rule rejected the term before any lookup.
    EXPECT_EQ(db.count(kTermSql), 0u) << c.name;
  }
}

TEST_F(PlanPattern, SubjectKindsThatCanMatch) {
  // Nodes, blank nodes, statements and transactions are inline; IRIs are stored.
  for (auto s : {TermOrVar(Value::iri("urn:quarnel:node:3")), TermOrVar(ObjectId::make(Tag::BNODE, 2)),
                 TermOrVar(ObjectId::make(Tag::TX, 2)), TermOrVar(Value::iri("urn:x:alice"))}) {
    auto r = plan(tp(s, iri(kKnows), v("o")));
    ASSERT_TRUE(r) << s.debug();
    EXPECT_TRUE(r->is<Node::Triple>()) << s.debug();
  }
}

// history(5) keeps valid time 5; as of transaction 0 sees nothing; an instant of 1999 resolves to
// transaction 1, 2000 to transaction 2 with valid time 3, and 999 precedes every transaction.
TEST_F(PlanPattern, ViewsResolveToTransactionNumbers) {
  struct Case {
    const char* name;
    vw::View view;
    std::optional<ResolvedView> resolved;
  };
  const Case cases[] = {
      {"now", vw::View::now(), ResolvedView::now()},
      {"history with valid time", vw::View::history(5), ResolvedView::history(5)},
      {"as of tx 2", vw::View::as_of_tx(2, 7), ResolvedView::at(2, 7)},
      {"as of tx 0", vw::View::as_of_tx(0), std::nullopt},
      {"instant between", vw::View::as_of_instant(1999), ResolvedView::at(1)},
      {"instant at boundary", vw::View::as_of_instant(2000, 3), ResolvedView::at(2, 3)},
      {"instant before first", vw::View::as_of_instant(999), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = plan(tp(v("s"), v("p"), v("o"), c.view));
    ASSERT_TRUE(r) << c.name;
    if (!c.resolved) {
      // An unresolvable view makes the pattern Empty over its variables.
      EXPECT_EQ(*r, Node(Node::Empty{vars({"s", "p", "o"})})) << c.name;
      continue;
    }
    ASSERT_TRUE(r->is<Node::Triple>()) << c.name;
    EXPECT_EQ(r->as<Node::Triple>()->view, *c.resolved) << c.name;
  }
}

TEST_F(PlanPattern, EachDistinctViewIsResolvedOnce) {
  std::vector<Op> ops;
  for (int i = 0; i < 10; ++i)
    ops.push_back(tp(v("s"), iri(kKnows), v("o" + std::to_string(i)), vw::View::as_of_instant(1500)));
  ops.push_back(tp(v("s"), iri(kKnows), v("z"), vw::View::as_of_instant(1500, 1)));
  ops.push_back(tp(v("s"), iri(kKnows), v("y"), vw::View::as_of_instant(1600)));
  auto r = plan(join(std::move(ops)));
  ASSERT_TRUE(r) << error_text(r);
  // The instant is looked up once for 1500, whether or not it has a valid time, and once for 1600.
  EXPECT_EQ(db.count(kInstantSql), 2u);  // 1500 (with and without valid time) and 1600
  EXPECT_EQ(db.count(kMultiSql), 1u);
  EXPECT_EQ(db.count(kTermSql), 1u);  // the predicate IRI, once
}

TEST_F(PlanPattern, ExecutorErrorsAreReturnedAndNotCached) {
  auto pattern = tp(v("s"), iri(kKnows), v("o"), vw::View::as_of_instant(1500));
  // Makes the next db query fail with this SQLite error.
  db.fail_next(qn_core::error::Sqlite{"disk I/O error", 10, 10});
  // One planner for both calls, so a cached failure would show up on the second.
  normalize::Planner planner(db, qn_ir::IrQuery{pattern});
  auto first = planner.plan(pattern);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code(), qn_core::error::Code::Sqlite);
  auto second = planner.plan(pattern);
  ASSERT_TRUE(second) << error_text(second);
  // Two instant queries: the failed one and the retry, so the error was not cached.
  EXPECT_EQ(db.count(kInstantSql), 2u);
}

TEST_F(PlanPattern, UnboundParameterIsAnError) {
  auto r = plan(tp(v("s"), iri(kKnows), TermOrVar::param("who")));
  // A parameter with no binding is an InvalidQuery error that names it.
  EXPECT_EQ(error_text(r), "invalid query: unbound parameter `who`");
  // Positions are planned in order: a subject that cannot match stops before the parameter.
  r = plan(tp(lit("x"), iri(kKnows), TermOrVar::param("who")));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is<Node::Empty>());
}

TEST_F(PlanPattern, SyntheticIdentifiersForValuesCells) {
  const Value nan(qn_core::value::Double{std::numeric_limits<double>::quiet_NaN()});
  // The unknown IRI and NaN each appear twice, alice is stored, 7 is inline and the last row has
  // no value.
  Op values = op::Values{vars({"x"}),
                         {{TermOrVar(Value::iri("urn:x:unknown"))},
                          {TermOrVar(Value::lang_str("hallo", "de"))},
                          {TermOrVar(Value::iri("urn:x:unknown"))},
                          {TermOrVar(nan)},
                          {TermOrVar(nan)},
                          {TermOrVar(Value::iri("urn:x:alice"))},
                          {TermOrVar(Value::integer(7))},
                          {std::nullopt}}};
  auto planned = plan_op(db, values);
  ASSERT_TRUE(planned.node) << error_text(planned.node);
  auto cell = [](std::uint64_t bits) { return std::optional<Cell>(Cell::id(ObjectId(bits))); };
  // Repeats of a value reuse its synthetic identifier, NaN included; alice keeps its stored
  // identifier, 7 its inline one, and the missing cell stays unbound.
  PValues expected{vars({"x"}),
                   {{cell(0x4000000000000000)},
                    {cell(0x400000000000001B)},
                    {cell(0x4000000000000000)},
                    {cell(0x400000000000002D)},
                    {cell(0x400000000000002D)},
                    {Cell::id(alice)},
                    {Cell::id(ObjectId::make(Tag::INT, 7))},
                    {std::nullopt}}};
  EXPECT_EQ(*planned.node, Node(Node::Values{expected}));
  // Three distinct values needed synthetic identifiers: the unknown IRI, the language string and
  // NaN.
  ASSERT_EQ(planned.synthetic.size(), 3u);
  // Entries follow first appearance, so the language string is second.
  EXPECT_EQ(planned.synthetic[1].second, Value::lang_str("hallo", "de"));
}

TEST_F(PlanPattern, DedupOnlyWhereStatementsCanRepeat) {
  ObjectId multi = db.add_term(Value::iri("urn:x:tag"));
  db.add_multi(multi);
  // Plans the whole query through plan_query, looks through one Project, and returns the Triple's
  // dedup flag, or nullopt for any other shape or a failure.
  auto dedup_of = [&](Op root, bool statement_rows = false) -> std::optional<bool> {
    qn_ir::IrQuery q{std::move(root)};
    q.statement_rows = statement_rows;
    auto r = plan_query(db, q).node;
    if (!r) return std::nullopt;
    const Node* n = &*r;
    if (const auto* p = n->as<Node::Project>()) n = &*p->input;
    if (const auto* t = n->as<Node::Triple>()) return t->dedup;
    return std::nullopt;
  };
  Op var_pred = tp(v("s"), v("p"), v("o"));
  // A variable predicate can reach urn:x:tag, whose statements can repeat.
  EXPECT_EQ(dedup_of(var_pred), true);
  EXPECT_EQ(dedup_of(tp(v("s"), iri("urn:x:tag"), v("o"))), true);
  // knows is not multi-valued, so no dedup.
  EXPECT_EQ(dedup_of(tp(v("s"), iri(kKnows), v("o"))), false);
  // Rows that carry statement identifiers differ from each other, so there is no dedup.
  EXPECT_EQ(dedup_of(var_pred.as<op::TriplePattern>()->with_eid("e")), false);
  // Statement rows turn it off as well.
  EXPECT_EQ(dedup_of(var_pred, true), false);
  // The DISTINCT over the pattern takes over the removal of repeats.
  EXPECT_EQ(dedup_of(Op::project_distinct(var_pred, {"s"})), false);
  // Distinct over something other than patterns keeps dedup.
  EXPECT_EQ(dedup_of(Op::project(var_pred, {"s"})), true);
}

TEST_F(PlanPattern, VolatileOnlyUnderTheCurrentStateWithAConstantPredicate) {
  // Builds a pattern with the given predicate and view and marks it volatile.
  auto volatile_pattern = [](TermOrVar p, vw::View view) {
    auto t = op::TriplePattern::make(v("s"), std::move(p), v("o"));
    t.view = view;
    t.volatile_ = true;
    return t;
  };
  // Gives knows a volatile key with entries, which the Volatile node needs.
  db.add_volatile_key(knows);
  auto r = plan(volatile_pattern(iri(kKnows), vw::View::now()));
  ASSERT_TRUE(r) << error_text(r);
  // Under the current state with a constant predicate, the pattern becomes a Volatile node over
  // subject, object and the predicate's identifier.
  EXPECT_EQ(*r, Node(Node::Volatile{PTerm::var(Var("s")), PTerm::var(Var("o")), knows}));

  // Each breaks one condition: a history view, a valid time, a statement identifier, or a variable
  // predicate; each plans to an ordinary Triple.
  const Op ordinary[] = {volatile_pattern(iri(kKnows), vw::View::history()),
                         volatile_pattern(iri(kKnows), vw::View::now(10)),
                         volatile_pattern(iri(kKnows), vw::View::now()).with_eid("e"),
                         volatile_pattern(v("p"), vw::View::now())};
  for (const auto& o : ordinary) {
    auto planned = plan(o);
    ASSERT_TRUE(planned);
    EXPECT_TRUE(planned->is<Node::Triple>());
  }
}

TEST_F(PlanPattern, VolatileSideOnlyWhereTheKeyHasEntries) {
  // No entry has the key: the stored statements alone, never deduplicated (the volatile
  // pattern's stored side is not), even for a multi-valued predicate.
  db.add_multi(knows);
  auto pattern = op::TriplePattern::make(v("s"), iri(kKnows), v("o"));
  pattern.volatile_ = true;
  // The same pattern twice, so the key lookup is shared.
  Op both = op::Join{{pattern, pattern}, {}};
  auto r = plan(both);
  ASSERT_TRUE(r) << error_text(r);
  const auto* j = r->as<Node::Join>();
  ASSERT_NE(j, nullptr);
  // Plain stored scans with dedup off, although knows is multi-valued.
  for (const Node& m : j->members) EXPECT_EQ(m, Node(Node::Triple{ResolvedView::now(), PTerm::var(Var("s")),
                                                                  PTerm::id(knows), PTerm::var(Var("o")), {},
                                                                  {}, false, false}));
  EXPECT_EQ(db.count(kVolatileKeySql), 1u);  // once per key

  // A lookup's fall-back likewise.
  auto lookup = [&] {
    normalize::Planner planner(db, qn_ir::IrQuery{op::Join{}});
    return planner.expr(Expr(qn_ir::expr::Lookup{vw::View::now(), iri(kKnows), qn_ir::Box<Expr>(Expr::var("s")), false, true}));
  };
  auto without = lookup();
  ASSERT_TRUE(without && without->as<PExpr::Lookup>());
  EXPECT_FALSE(without->as<PExpr::Lookup>()->volatile_);
  db.add_volatile_key(knows);
  auto with = lookup();
  ASSERT_TRUE(with && with->as<PExpr::Lookup>());
  // After the key gains entries, the lookup is marked volatile.
  EXPECT_TRUE(with->as<PExpr::Lookup>()->volatile_);
}

TEST_F(PlanPattern, VirtualPredicates) {
  const char* kSubject = "urn:quarnel:sys:subject";
  const char* kTxAdded = "urn:quarnel:qn:txAdded";
  const ObjectId stmt7 = ObjectId::make(Tag::STMT, 7);

  // A statement IRI as subject resolves to the STMT identifier 7.
  auto r = plan(tp(iri("urn:quarnel:stmt:7"), iri(kSubject), v("x")));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(*r, Node(Node::VirtualPattern{ResolvedView::now(), PTerm::id(stmt7), Var("x"),
                                          virtual_pred::VirtualPred::Subject}));

  // A transaction identifier as the object of txAdded is carried as the integer 12.
  r = plan(tp(v("e"), iri(kTxAdded), TermOrVar(ObjectId::make(Tag::TX, 12)), vw::View::history()));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(*r, Node(Node::VirtualPattern{ResolvedView::history(), PTerm::var(Var("e")),
                                          std::int64_t{12}, virtual_pred::VirtualPred::TxAdded}));

  struct Case {
    const char* name;
    Op pattern;
  };
  // A node or a non-statement subject, a plain integer in place of a transaction, an object never
  // stored, or a view with nothing visible all plan to Empty.
  const Case empty[] = {
      {"node subject", tp(iri("urn:quarnel:node:7"), iri(kSubject), v("x"))},
      {"non-statement id subject", tp(TermOrVar(alice), iri(kSubject), v("x"))},
      {"integer for txAdded", tp(v("e"), iri(kTxAdded), TermOrVar(Value::integer(12)))},
      {"never-stored object", tp(v("e"), iri(kSubject), iri("urn:x:nobody"))},
      {"nothing visible", tp(v("e"), iri(kSubject), v("x"), vw::View::as_of_tx(0))},
  };
  for (const auto& c : empty) {
    auto planned = plan(c.pattern);
    ASSERT_TRUE(planned) << c.name << ": " << error_text(planned);
    EXPECT_TRUE(planned->is<Node::Empty>()) << c.name;
  }
  // A parameter subject with no binding is an error, not Empty.
  EXPECT_EQ(error_text(plan(tp(TermOrVar::param("e"), iri(kSubject), v("x")))),
            "invalid query: unbound parameter `e`");
}

}  // namespace
}  // namespace qn_exec::plan::testing
