// The property graph over a real store: predicate flags, labels, statement parts, the
// per-statement times, property reads with their cache, and property constraints run as IR
// filters. The store is written with the write engine; queries run through the query engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <span>

#include "qn-core/engine/store.h"
#include "qn-core/term.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-core/vocab.h"
#include "qn-cypher/exec/fold.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/tests/ir_rows.h"
#include "qn-exec/engine.h"
#include "qn-exec/exec.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_core::Eid;
using qn_core::Result;
using qn_core::Value;
using qn_ir::TermOrVar;
using qn_ir::op::TriplePattern;
using qn_ir::view::View;

constexpr std::string_view kNs = "urn:quarnel:v:";
Value v(std::string_view local) { return Value::iri(std::string(kNs) + std::string(local)); }
Value sys(std::string_view local) { return Value::iri(std::string(qn_core::vocab::kSys) + std::string(local)); }
const Value kType = Value::iri(qn_core::vocab::kRdfType);
constexpr std::int64_t kDay = 86400000;

// A runner over the store's committed state that counts its queries; volatile entries come
// from a fixed list, as the store's volatile table would give them.
class StoreRunner final : public runner::Runner {
 public:
  StoreRunner(std::unique_ptr<qn_core::engine::Store>& store, qn_exec::QueryEngine& engine)
      : store_(store), engine_(engine) {}
  int queries = 0;
  std::vector<std::pair<std::string, Value>> volatiles;
  std::vector<qn_ir::IrQuery>* keep = nullptr;  // every query run, when set

  Result<runner::Rows> run_ir(const qn_ir::IrQuery& query, const runner::IrParams&) override {
    ++queries;
    if (keep) keep->push_back(query);
    return testing::run_ir_on(engine_, store_->writer(), false, query);
  }
  std::int64_t now_ms() override { return 0; }
  Result<std::optional<std::int64_t>> object_id(const Value&) override { return std::nullopt; }
  Result<std::vector<std::pair<std::string, Value>>> volatile_of(const Value&) override { return volatiles; }
  std::uint32_t path_max_hops() override { return 15; }
  Result<void> with_tx(const runner::TxBody&) override { return {}; }

 private:
  std::unique_ptr<qn_core::engine::Store>& store_;  // opened by the fixture after this is built
  qn_exec::QueryEngine& engine_;
};

// ann: Person and Admin, with properties of each kind; bob: Person; ann knows bob from
// 2024-01-01, and that relationship has a property of its own. Transaction 1 writes all of
// it, transaction 2 supersedes ann's name and flips `flag` from a relationship predicate to
// a property predicate.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = qn_core::engine::Store::open(qn_core::testing::host(), dir_.file("graph.qdb"), {});
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    ASSERT_TRUE(engine_.install(store_->writer()));
    auto t1 = store_->transact(1000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
      const std::pair<Value, Value> rows[] = {
          {kType, v("Person")},         {kType, v("Admin")},           {kType, v("Person")},
          {v("name"), Value::str("Ann")}, {v("age"), Value::integer(30)}, {v("score"), Value(cv::Double{2.5})},
          {v("born"), Value(cv::Date{1})}, {v("tag"), Value::str("a")},  {v("tag"), Value::str("b")},
          {v("n"), Value::integer(1)},  {v("n"), Value(cv::Double{1.0})}, {v("home"), v("place")},
          {v("link"), v("place")},      {v("flag"), Value::str("x")}};
      for (const auto& [p, o] : rows) {
        auto w = tx.assert_with(v("ann"), p, o);
        if (!w) return std::unexpected(std::move(w).error());
        if (p == v("name")) name_ = w->eid;
      }
      const std::pair<Value, Value> flags[] = {{v("link"), Value::boolean(false)},
                                               {v("flag"), Value::boolean(true)}};
      for (const auto& [p, o] : flags)
        if (auto w = tx.assert_with(p, sys("isEdge"), o); !w) return std::unexpected(std::move(w).error());
      if (auto w = tx.assert_with(v("bob"), kType, v("Person")); !w) return std::unexpected(std::move(w).error());
      auto knows = tx.assert_with(v("ann"), v("knows"), v("bob"), {{20000 * kDay, std::nullopt}});
      if (!knows) return std::unexpected(std::move(knows).error());
      knows_ = knows->eid;
      for (const auto& [p, o] : {std::pair{v("since"), Value::integer(2020)}, std::pair{v("validFrom"), Value::str("x")}})
        if (auto w = tx.assert_with(Value(cv::Stmt{knows_}), p, o); !w) return std::unexpected(std::move(w).error());
      return {};
    });
    ASSERT_TRUE(t1) << t1.error().message();
    t1_ = t1->t;
    auto t2 = store_->transact(1000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
      auto s2 = tx.supersede(name_, qn_core::report::Patch{Value::str("Anna"), std::nullopt, std::nullopt});
      if (!s2) return std::unexpected(std::move(s2).error());
      if (auto w = tx.assert_with(v("flag"), sys("isEdge"), Value::boolean(false)); !w)
        return std::unexpected(std::move(w).error());
      return {};
    });
    ASSERT_TRUE(t2) << t2.error().message();
    t2_ = t2->t;
  }

  // Bob has no stored age; the store's volatile table gives him 44.
  void add_bob_volatile_age() { add_volatile_age(v("bob"), 44); }
  void add_volatile_age(const Value& who, std::int64_t age) {
    auto id = [&](const Value& x) {
      auto r = qn_core::TermReader::encode(store_->writer(), x);
      EXPECT_TRUE(r && *r);
      return r && *r ? (*r)->as_i64() : 0;
    };
    qn_core::Params p;
    for (std::int64_t x : {id(who), id(v("age")), qn_core::ObjectId::make(qn_core::Tag::INT, age).as_i64()})
      p.push(qn_core::SqlValue::integer(x));
    ASSERT_TRUE(store_->writer().execute("INSERT INTO volatile VALUES (?1, ?2, ?3, 0)", p));
  }

  Exec exec(View view = View::now(), ValParams params = {}) {
    return Exec(qn_core::mapping::Vocab(), view, std::move(params), runner_, 0);
  }

  // The values of `var` in the rows of Filter(a Person ?n, cond) or, for a relationship,
  // Filter(?a knows ?b with statement ?r, cond).
  std::vector<std::string> matching(const std::optional<qn_ir::Expr>& cond, bool rel = false) {
    if (!cond) return {"<never>"};
    qn_ir::Op base = rel ? qn_ir::Op(TriplePattern::make(TermOrVar::var("a"), TermOrVar::constant(v("knows")),
                                                         TermOrVar::var("b"))
                                         .with_eid("r"))
                         : qn_ir::Op(TriplePattern::make(TermOrVar::var("n"), TermOrVar::constant(kType),
                                                         TermOrVar::constant(v("Person"))));
    const std::string_view var = rel ? "a" : "n";
    auto rows = runner_.run_ir(qn_ir::IrQuery{qn_ir::Op::project(qn_ir::Op::filter(std::move(base), *cond), {var}),
                                              true, true, true},
                               {});
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    if (rows)
      for (const auto& row : rows->rows) out.push_back(row[0] ? row[0]->lexical() : "-");
    std::sort(out.begin(), out.end());
    return out;
  }

  qn_core::testing::TempDir dir_;
  std::unique_ptr<qn_core::engine::Store> store_;
  qn_exec::QueryEngine engine_{100000, false, qn_exec::native::OperatorRegistry{}, 64};
  StoreRunner runner_{store_, engine_};
  Eid name_{qn_core::ObjectId()};
  Eid knows_{qn_core::ObjectId()};
  std::uint64_t t1_ = 0, t2_ = 0;
};


std::string show(const Val& x) { return x.to_display(); }

std::vector<std::string> sorted_set(const std::unordered_set<std::string>& s) {
  std::vector<std::string> out(s.begin(), s.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(GraphTest, FlagsTakeTheLatestBooleanAndAreReadOncePerView) {
  auto e = exec();
  auto now = e.flags(View::now());
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_EQ(sorted_set(now->props), (std::vector<std::string>{"urn:quarnel:v:flag", "urn:quarnel:v:link"}));
  EXPECT_TRUE(now->rels.empty());
  auto before = e.flags(View::as_of_tx(t1_));
  ASSERT_TRUE(before);
  EXPECT_EQ(sorted_set(before->rels), (std::vector<std::string>{"urn:quarnel:v:flag"}));
  const int runs = runner_.queries;
  ASSERT_TRUE(e.flags(View::now()));
  ASSERT_TRUE(e.flags(View::as_of_tx(t1_)));
  EXPECT_EQ(runner_.queries, runs);
  e.clear_caches();
  ASSERT_TRUE(e.flags(View::now()));
  EXPECT_EQ(runner_.queries, runs + 1);

  const std::tuple<std::string_view, std::size_t, bool> cases[] = {
      {"urn:quarnel:v:flag", 1, true},   // flagged property, whatever the object
      {"urn:quarnel:v:name", 9, true},   // unflagged, literal object
      {"urn:quarnel:v:name", 1, false},  // unflagged, node object
      {"urn:quarnel:v:name", 4, false},  // unflagged, transaction object
  };
  for (auto [pred, kind, want] : cases) EXPECT_EQ(Exec::is_property(*now, pred, kind), want) << pred << kind;
  EXPECT_FALSE(Exec::is_property(*before, "urn:quarnel:v:flag", 9));
}

TEST_F(GraphTest, LabelsAreRenderedSortedAndUnique) {
  auto e = exec();
  auto ann = e.labels_of(v("ann"), View::now());
  ASSERT_TRUE(ann) << ann.error().message();
  EXPECT_EQ(*ann, (std::vector<std::string>{"Admin", "Person"}));
  auto place = e.labels_of(v("place"), View::now());
  ASSERT_TRUE(place);
  EXPECT_TRUE(place->empty());
  auto stmt = e.labels_of(cv::Stmt{knows_}, View::now());
  ASSERT_TRUE(stmt);
  EXPECT_EQ(*stmt, (std::vector<std::string>{"Statement"}));
}

TEST_F(GraphTest, StatementPartsIncludingRetractedAndPartSteps) {
  auto e = exec(View::now());
  auto knows = e.stmt_parts(knows_.id().bits());
  ASSERT_TRUE(knows && *knows);
  EXPECT_EQ((*knows)->type, "urn:quarnel:v:knows");
  EXPECT_EQ((*knows)->start, v("ann"));
  EXPECT_EQ((*knows)->end, v("bob"));
  auto old_name = e.stmt_parts(name_.id().bits());  // superseded, still comes apart
  ASSERT_TRUE(old_name && *old_name);
  EXPECT_EQ((*old_name)->end, Value::str("Ann"));
  auto missing = e.stmt_parts(Eid::from_number(999999).id().bits());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const std::uint64_t to_pred = (std::uint64_t{1} << 63) | (std::uint64_t{2} << 54) | knows_.id().bits();
  auto step = e.stmt_parts(to_pred);
  ASSERT_TRUE(step && *step);
  EXPECT_EQ((*step)->type, "urn:quarnel:sys:predicate");
  EXPECT_EQ((*step)->start, Value(cv::Stmt{knows_}));
  EXPECT_EQ((*step)->end, v("knows"));
}

TEST_F(GraphTest, StatementTimes) {
  auto e = exec();
  const auto h = View::history();
  auto check = [&](Eid id, std::string_view iri, const View& view, const std::string& want) {
    auto got = e.virtual_prop(runner_, id.id(), iri, view);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(show(*got), want) << iri;
  };
  check(knows_, kTxAdded, View::now(), std::to_string(t1_));
  check(knows_, kTxRetracted, View::now(), "null");
  check(knows_, kValidFrom, View::now(), show(Val::datetime(20000 * kDay, 0)));
  check(knows_, kValidTo, View::now(), "null");
  check(name_, kTxRetracted, h, std::to_string(t2_));
  check(name_, kRetractKind, h, "supersede");
}

TEST_F(GraphTest, NodePropertiesKeepFirstOfEqualValuesAndSkipRelationships) {
  auto e = exec();
  runner_.volatiles = {{"urn:quarnel:v:mood", Value::str("calm")}, {"urn:quarnel:v:age", Value::integer(99)}};
  auto now = e.node_props(v("ann"), View::now());
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_EQ(show(Val::map(*now)),
            "{age: 30, born: 1970-01-02, flag: 'x', link: 'urn:quarnel:v:place', mood: 'calm', n: 1, "
            "name: 'Anna', score: 2.5, tag: ['a', 'b']}");
  auto then = e.node_props(v("ann"), View::as_of_tx(t1_));  // flag was a relationship, no volatiles
  ASSERT_TRUE(then);
  EXPECT_EQ(show(Val::map(*then)),
            "{age: 30, born: 1970-01-02, link: 'urn:quarnel:v:place', n: 1, name: 'Ann', score: 2.5, "
            "tag: ['a', 'b']}");
  auto rel = e.node_props(cv::Stmt{knows_}, View::now());  // a stored validFrom stays hidden
  ASSERT_TRUE(rel);
  EXPECT_EQ(show(Val::map(*rel)), "{since: 2020}");
}

TEST_F(GraphTest, PropertyAccessReadsOnceAndSeesTimesOfRelationships) {
  auto e = exec();
  auto name = [](std::string text) { return ast::Name{std::move(text), {0, 0}, false}; };
  const Val ann = Val::node(v("ann"));
  const Val knows = Val::rel(knows_.id());
  auto get = [&](const Val& x, std::string key) {
    auto r = e.prop_access(x, name(std::move(key)));
    EXPECT_TRUE(r) << r.error().message();
    return r ? show(*r) : "<error>";
  };
  EXPECT_EQ(get(ann, "name"), "Anna");
  const int runs = runner_.queries;
  EXPECT_EQ(get(ann, "name"), "Anna");
  EXPECT_EQ(runner_.queries, runs);
  EXPECT_EQ(get(ann, "tag"), "['a', 'b']");
  EXPECT_EQ(get(ann, "home"), "null");  // an unflagged predicate with a node object
  EXPECT_EQ(get(knows, "since"), "2020");
  EXPECT_EQ(get(knows, "validFrom"), show(Val::datetime(20000 * kDay, 0)));
  EXPECT_EQ(get(knows, "txAdded"), std::to_string(t1_));
  e.views.push_back(View::as_of_tx(t1_));
  EXPECT_EQ(get(ann, "name"), "Ann");
  EXPECT_EQ(get(ann, "flag"), "null");  // a relationship predicate then
}

TEST_F(GraphTest, MaterializedEntitiesCarryLabelsPropertiesAndParts) {
  auto e = exec();
  auto json = [&](const Val& x) {
    auto c = e.materialize(x);
    return c ? c->to_json().dump() : c.error().message();
  };
  const Val bob = Val::node(v("bob")), knows = Val::rel(knows_.id());
  const std::string bob_json = json(bob);
  EXPECT_EQ(json(Val::list({bob})), "[" + bob_json + "]");  // a node inside a list is read whole
  EXPECT_NE(bob_json.find("\"Person\""), std::string::npos) << bob_json;
  EXPECT_NE(bob_json.find("urn:quarnel:v:bob"), std::string::npos) << bob_json;
  const std::string rel_json = json(knows);
  EXPECT_NE(rel_json.find("\"knows\""), std::string::npos) << rel_json;
  EXPECT_NE(rel_json.find("\"since\":2020"), std::string::npos) << rel_json;
  const std::string path_json = json(Val::path({Val::node(v("ann")), knows, bob}));
  EXPECT_NE(path_json.find("\"Admin\""), std::string::npos) << path_json;
  EXPECT_NE(path_json.find("\"since\":2020"), std::string::npos) << path_json;
  EXPECT_EQ(json(Val::path({Val::node(v("ann")), knows, Val::str("x")})), "not a node");
  EXPECT_EQ(json(Val::rel(Eid::from_number(999999).id())), "relationship statement not found");
  const std::string stmt_json = json(Val::node(cv::Stmt{knows_}));
  EXPECT_NE(stmt_json.find("[\"Statement\"]"), std::string::npos) << stmt_json;
}

// Nodes one MATCH bound together read a property in one query, with the values a read of each
// alone gives: stored values in statement order, a volatile entry where nothing is stored (under
// the current view only), nothing for a node without the property.
TEST_F(GraphTest, PropertyReadsOfMatchedNodesGoTogether) {
  add_bob_volatile_age();

  const Val ann = Val::node(v("ann")), bob = Val::node(v("bob")), place = Val::node(v("place"));
  const std::pair<std::string, View> reads[] = {
      {"urn:quarnel:v:age", View::now()},  {"urn:quarnel:v:tag", View::now()},
      {"urn:quarnel:v:name", View::now()}, {"urn:quarnel:v:name", View::as_of_tx(t1_)},
      {"urn:quarnel:v:age", View::as_of_tx(t1_)}};
  for (const auto& [iri, view] : reads) {
    auto alone = exec();
    auto together = exec();
    auto peers = std::make_shared<const std::vector<Value>>(std::vector<Value>{v("ann"), v("bob"), v("place")});
    for (std::size_t i = 0; i < peers->size(); ++i) together.peers.emplace((*peers)[i].lexical(), PeerRef{peers, i});
    int batched = 0;
    std::vector<qn_ir::IrQuery> seen;
    for (const Val& n : {ann, bob, place}) {
      auto one = alone.prop_values(n, iri, view);
      const int before = runner_.queries;
      runner_.keep = &seen;
      auto all = together.prop_values(n, iri, view);
      runner_.keep = nullptr;
      ASSERT_TRUE(one && all) << iri;
      batched += runner_.queries - before;
      EXPECT_EQ(show(Val::list(*all)), show(Val::list(*one))) << iri << " " << n.to_display();
    }
    // The flags, the stored values, and the volatile entries of each node without a stored
    // value (at most two): a few such nodes are read one by one, so that the index finds each.
    EXPECT_LE(batched, 4) << iri;
    for (const auto& q : seen) {
      std::vector<const qn_ir::Op*> todo{&q.root};
      while (!todo.empty()) {
        const qn_ir::Op* op = todo.back();
        todo.pop_back();
        if (const auto* t = op->as<TriplePattern>(); t && t->volatile_) {
          EXPECT_EQ(t->subject.as_var(), nullptr) << iri;
        }
        for (const qn_ir::Op* c : op->children()) todo.push_back(c);
      }
    }
  }
  auto e = exec();
  auto peers = std::make_shared<const std::vector<Value>>(std::vector<Value>{v("ann"), v("bob")});
  for (std::size_t i = 0; i < peers->size(); ++i) e.peers.emplace((*peers)[i].lexical(), PeerRef{peers, i});
  auto bob_age = e.prop_values(bob, "urn:quarnel:v:age", View::now());
  ASSERT_TRUE(bob_age);
  EXPECT_EQ(show(Val::list(*bob_age)), "[44]");
  auto tags = e.prop_values(ann, "urn:quarnel:v:tag", View::now());
  ASSERT_TRUE(tags);
  EXPECT_EQ(show(Val::list(*tags)), "['a', 'b']");
}

TEST(PropertyValues, Candidates) {
  const std::pair<Val, std::vector<Value>> cases[] = {
      {Val::integer(3), {Value::integer(3), Value(cv::Double{3.0})}},
      {Val::integer(9007199254740993), {Value::big_integer("9007199254740993")}},
      {Val::flt(3.0), {Value(cv::Double{3.0}), Value::integer(3)}},
      {Val::flt(-0.0), {Value(cv::Double{-0.0}), Value(cv::Double{0.0}), Value::integer(0)}},
      {Val::flt(3.5), {Value(cv::Double{3.5})}},
      {Val::flt(9.0e15), {Value(cv::Double{9.0e15}), Value::integer(9000000000000000)}},
      {Val::flt(std::nan("")), {}},
      {Val::null(), {}},
      {Val::str("urn:quarnel:tx:3"), {Value::str("urn:quarnel:tx:3")}},
      {Val::node(Value::iri("urn:x")), {}},
  };
  for (const auto& [val, want] : cases) EXPECT_EQ(pattern::candidates(val).terms, want) << val.to_display();
  // a text is looked up among the stored literals, which no list can name
  EXPECT_EQ(pattern::candidates(Val::str("x")).texts, std::vector<std::string>{"x"});
}

ast::Query parse(std::string_view text) {
  auto q = parse::adapter::parse_range(text, 0, text.size());
  EXPECT_TRUE(q) << q.error().message();
  return std::move(*q);
}

const ast::Expr& node_map(const ast::Query& q, std::size_t node = 0) {
  const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
  return *m.parts[0].nodes[node].properties;
}

// The terms a value can equal as a property: every stored kind that reads as an equal number,
// nothing for what equals nothing, none where the terms cannot be listed.
TEST(PropertyValues, EqualTerms) {
  using Terms = std::optional<std::pair<std::vector<Value>, std::vector<double>>>;
  const Value tx3 = Value(cv::Tx{3});
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Val, Terms> cases[] = {
      {Val::integer(3), {{{Value::integer(3), tx3, Value(cv::Double{3.0})}, {3.0}}}},
      {Val::flt(3.0), {{{Value(cv::Double{3.0}), Value::integer(3), tx3}, {3.0}}}},
      {Val::integer(-2), {{{Value::integer(-2), Value(cv::Double{-2.0})}, {-2.0}}}},
      {Val::integer(0),
       {{{Value::integer(0), Value(cv::Tx{0}), Value(cv::Double{0.0}), Value(cv::Double{-0.0})}, {0.0}}}},
      {Val::flt(2.5), {{{Value(cv::Double{2.5})}, {2.5}}}},
      // no double holds 2^53 + 1, so no double or decimal equals it
      {Val::integer(9007199254740993), {{{Value::integer(9007199254740993), Value(cv::Tx{9007199254740993})}, {}}}},
      {Val::flt(inf), {{{Value(cv::Double{inf})}, {inf}}}},
      {Val::flt(std::nan("")), {{{}, {}}}},
      {Val::null(), {{{}, {}}}},
      {Val::boolean(true), {{{Value::boolean(true)}, {}}}},
      {Val::date(5), {{{Value(cv::Date{5})}, {}}}},
      {Val::str("urn:quarnel:node:1"), std::nullopt},  // a node reads as that text too
      {Val::list({Val::integer(1)}), std::nullopt},
      {Val::node(Value::iri("urn:x")), std::nullopt},
  };
  for (const auto& [val, want] : cases) {
    auto got = pattern::eq_terms(val);
    ASSERT_EQ(got.has_value(), want.has_value()) << val.to_display();
    if (!got) continue;
    EXPECT_EQ(got->terms, want->first) << val.to_display();
    EXPECT_EQ(got->decimals, want->second) << val.to_display();
  }
}

TEST(PropertyValues, DependsOnRow) {
  const std::pair<std::string_view, bool> cases[] = {
      {"{k: 1}", false},          {"{k: $p}", false},        {"{k: rand()}", false}, {"{k: [1, m.x]}", true},
      {"{k: m.name}", true},      {"{k: -$p + 1}", false},   {"{k: m}", true},       {"{k: [x IN [1] | x]}", true},
      {"{k: {a: {b: m}}}", true}, {"{k: toUpper('a')}", false}};
  for (auto [map, want] : cases) {
    const std::string text = "MATCH (n " + std::string(map) + ") RETURN n";
    auto q = parse(text);
    const auto& entries = std::get<ast::expr::Map>(node_map(q).kind).entries;
    EXPECT_EQ(pattern::depends_on_row(entries[0].value), want) << map;
  }
}

// The properties that the clauses after a MATCH read of the elements it binds come with the
// match query, and each is what reading it alone gives: several values in statement order, 1
// and 1.0 as one, relationship predicates and non-literal objects left out, the volatile entry
// of a missing stored value under the current view only, each view's own statements. The
// matches are those of the query without them, also when a match repeats.
TEST_F(GraphTest, PropertiesReadWithTheMatchAreThoseReadAlone) {
  add_bob_volatile_age();
  auto t3 = store_->transact(1000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
    auto w = tx.create(v("ann"), v("knows"), v("bob"));  // a second, timeless relationship to bob
    if (!w) return std::unexpected(std::move(w).error());
    return {};
  });
  ASSERT_TRUE(t3) << t3.error().message();
  const View before_knows = View::now(19999 * kDay), after_knows = View::now(20001 * kDay);
  struct Case {
    std::string_view text;
    View view;
    std::size_t rows;
  };
  const Case cases[] = {
      {"MATCH (n:Person {name: 'Anna'}) RETURN n.tag, n.n, n.home, n.link, n.flag, n.age, n.born, n.nothing",
       View::now(), 1},
      {"MATCH (n:Person {name: 'Ann'}) RETURN n.tag, n.flag, n.name", View::as_of_tx(t1_), 1},
      {"MATCH (a {name: 'Anna'})-[k:knows]->(b) RETURN b.age, k.since, k.validFrom, a.tag", View::now(), 2},
      {"MATCH (a {name: 'Anna'})-[:knows]->(b) RETURN b.age", View::now(), 2},
      {"MATCH (a {name: 'Anna'})-[k:knows]->(b) RETURN b.age, k.since", View::as_of_tx(t2_), 1},
      {"MATCH (a {name: 'Anna'})-[k:knows]->(b) RETURN k.since, a.name", before_knows, 1},
      {"MATCH (a {name: 'Anna'})-[k:knows]->(b) RETURN k.since, a.name", after_knows, 2},
      {"MATCH (n:Person) WHERE n.age = 30 RETURN n.name, n.tag", View::now(), 1},
  };
  auto render = [](const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) {
      std::string line;
      for (const auto& [k, x] : r) line += k + "=" + show(x) + " ";
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = parse(c.text);
    const auto& clauses = q.singles[0].clauses;
    const auto& m = std::get<ast::Clause::Match>(clauses[0]);
    const auto reads = fold::reads_after(m, std::span(clauses).subspan(1));
    const ast::Expr* where = m.where ? &*m.where : nullptr;
    auto plain = exec(c.view);
    auto want = plain.exec_match({Row{}}, m.parts, where, false, m.mode);
    auto e = exec(c.view);
    const int before = runner_.queries;
    auto got = e.exec_match({Row{}}, m.parts, where, false, m.mode, &reads);
    ASSERT_TRUE(want && got) << (want ? got.error().message() : want.error().message());
    EXPECT_EQ(runner_.queries - before, 2);  // the flags and the match
    EXPECT_EQ(got->size(), c.rows);
    EXPECT_EQ(render(*got), render(*want));
    for (const Row& row : *got) {
      for (const PropRead& r : reads) {
        auto alone = exec(c.view).prop_access(row.at(r.name), r.key);
        const int runs = runner_.queries;
        auto folded = e.prop_access(row.at(r.name), r.key);
        ASSERT_TRUE(alone && folded);
        EXPECT_EQ(show(*folded), show(*alone)) << r.name << "." << r.key.text;
        // Only the times of a relationship are read apart.
        if (r.key.text != "validFrom") {
          EXPECT_EQ(runner_.queries, runs) << r.name << "." << r.key.text;
        }
      }
    }
  }
}

// A numeric comparison in a MATCH's WHERE filters inside the query too; a volatile entry that
// stands in for a missing stored value must pass it, as it passes the WHERE itself.
TEST_F(GraphTest, WhereComparisonsSeeVolatileEntries) {
  add_bob_volatile_age();
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"MATCH (n:Person) WHERE n.age > 40 RETURN n", {"urn:quarnel:v:bob"}},
      {"MATCH (n:Person) WHERE 40 >= n.age RETURN n", {"urn:quarnel:v:ann"}},
      {"MATCH (n:Person) WHERE n.age = 30.0 AND n.score < 3 RETURN n", {"urn:quarnel:v:ann"}},
      {"MATCH (n:Person) WHERE n.n = 1 RETURN n", {"urn:quarnel:v:ann"}},  // 1 and 1.0 are one value
      {"MATCH (n:Person) WHERE n.tag > 0 RETURN n", {}},
  };
  for (const auto& [text, want] : cases) {
    auto q = parse(text);
    const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
    auto e = exec();
    auto rows = e.exec_match({Row{}}, m.parts, &*m.where, false, m.mode);
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> got;
    for (const auto& row : *rows) got.push_back(row.at("n").as_node().lexical());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << text;
  }
}

// A WHERE of `=` and `<>` with numbers that the match query decides keeps the rows the WHERE
// keeps in memory: a volatile entry standing in for a missing value (only under the current
// view), 1 and 1.0 as one value, two values as a list, a text, a superseded value.
TEST_F(GraphTest, WhereDecidedByTheMatchKeepsTheRowsOfTheWhere) {
  add_bob_volatile_age();
  const char* texts[] = {
      "MATCH (n:Person) WHERE n.age <> 44 RETURN n",
      "MATCH (n:Person) WHERE n.age <> 30.0 RETURN n",
      "MATCH (n:Person) WHERE n.age = 44 AND n.age <> 30 RETURN n",
      "MATCH (n:Person) WHERE n.n <> 1 RETURN n",
      "MATCH (n:Person) WHERE n.n = 1.0 AND 2 <> n.n RETURN n",
      "MATCH (n:Person) WHERE n.tag <> 1 RETURN n",
      "MATCH (n:Person) WHERE n.name <> $a RETURN n",
      "MATCH (a:Person)-[:knows]->(n) WHERE n.age <> 30 AND a.score <> 3 RETURN n",
  };
  for (const View& view : {View::now(), View::as_of_tx(t1_), View::history()}) {
    for (const char* text : texts) {
      auto q = parse(text);
      const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
      auto nodes = [&](const std::vector<pattern::Decided>* decided) {
        auto e = exec(view, {{"a", Val::integer(30)}});
        auto rows = e.exec_match({Row{}}, m.parts, &*m.where, false, m.mode, nullptr, nullptr, nullptr, nullptr, decided);
        EXPECT_TRUE(rows) << text << ": " << rows.error().message();
        std::multiset<std::string> got;
        for (const auto& row : rows ? *rows : std::vector<Row>{}) got.insert(row.at("n").as_node().lexical());
        return got;
      };
      auto e = exec(view, {{"a", Val::integer(30)}});
      auto decided = e.where_in_db({Row{}}, m.parts, *m.where);
      ASSERT_TRUE(decided && *decided) << text;
      EXPECT_EQ(nodes(&**decided), nodes(nullptr)) << text;
    }
  }
  // Left to memory: a key flagged as a property (its IRI objects are values too), a number an
  // integer and a double may both stand for, a text, equalities that only find nodes.
  const char* in_memory[] = {
      "MATCH (n:Person) WHERE n.link <> 1 RETURN n",
      "MATCH (n:Person) WHERE n.age <> 9007199254740993 RETURN n",
      "MATCH (n:Person) WHERE n.name <> 'Ann' RETURN n",
      "MATCH (n:Person) WHERE n.age = 30 RETURN n",
  };
  for (const char* text : in_memory) {
    auto q = parse(text);
    const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
    auto e = exec();
    auto decided = e.where_in_db({Row{}}, m.parts, *m.where);
    ASSERT_TRUE(decided) << text;
    EXPECT_FALSE(*decided) << text;
  }
}

// The constant predicates of the triple patterns that generate rows of `op`, outside EXISTS.
void generators(const qn_ir::Op& op, std::set<std::string>& out) {
  if (const auto* t = op.as<TriplePattern>())
    if (const auto* c = t->predicate.as_const()) out.insert(c->lexical());
  for (const auto* child : op.children()) generators(*child, out);
}

// WHERE equalities and IN lists on a node the MATCH binds start the match from the property's
// index, for known values and for values of the incoming row alike, and keep the answers of
// the WHERE: numbers of any stored kind, null, text, lists, a volatile entry, and forms that
// cannot be pushed (OR, NOT, a value of the pattern itself), which still start from the label.
TEST_F(GraphTest, WhereLookupsStartFromTheIndexAndKeepTheAnswers) {
  add_bob_volatile_age();
  auto t3 = store_->transact(1000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
    const std::pair<Value, Value> rows[] = {{kType, v("Person")},
                                            {v("weight"), Value(cv::Decimal{"5.0"})},
                                            {v("nick"), Value(cv::LangStr{"Cy", "en"})}};
    for (const auto& [p, o] : rows)
      if (auto w = tx.assert_with(v("cy"), p, o); !w) return std::unexpected(std::move(w).error());
    return {};
  });
  ASSERT_TRUE(t3) << t3.error().message();
  const std::string ann = "urn:quarnel:v:ann", bob = "urn:quarnel:v:bob", cy = "urn:quarnel:v:cy";
  const std::string age = "urn:quarnel:v:age", type(qn_core::vocab::kRdfType);
  struct Case {
    std::string_view text;
    std::vector<Row> rows;  // incoming rows; one empty row when none are given
    std::vector<std::string> want;
    std::string_view generator;  // the predicate that starts the match
  };
  const Row x30{{"x", Val::integer(30)}}, x44f{{"x", Val::flt(44.0)}}, xnull{{"x", Val::null()}},
      xstr{{"x", Val::str("30")}};
  const Case cases[] = {
      {"MATCH (n:Person) WHERE n.age = 30 RETURN n", {}, {ann}, age},
      {"MATCH (n:Person) WHERE 30.0 = n.age RETURN n", {}, {ann}, age},
      {"MATCH (n:Person) WHERE n.age = $a RETURN n", {}, {ann}, age},
      {"MATCH (n:Person) WHERE n.age IN [29, 44, null] RETURN n", {}, {bob}, age},  // bob's age is volatile
      {"MATCH (n) WHERE n.age = 44 RETURN n", {}, {bob}, age},
      {"MATCH (n:Person) WHERE n.weight = 5 AND n.age IS NULL RETURN n", {}, {cy}, "urn:quarnel:v:weight"},
      {"MATCH (n:Person) WHERE n.n = 1 RETURN n", {}, {ann}, "urn:quarnel:v:n"},  // 1 and 1.0: one value
      {"MATCH (n:Person) WHERE n.age = x RETURN n", {x30, x44f, xnull}, {ann, bob}, age},
      {"MATCH (n:Person {age: x}) RETURN n", {x30, xnull}, {ann}, age},
      {"MATCH (a:Person)-[:knows]->(b:Person) WHERE a.age = 30 RETURN b", {}, {bob}, age},
      {"MATCH (n:Person) WHERE n.nick = 'Cy' RETURN n", {}, {cy}, "urn:quarnel:v:nick"},  // by the text's literals
      {"MATCH (n:Person) WHERE n.age = x RETURN n", {x30, xstr}, {ann}, age},  // a row with text
      {"MATCH (n:Person) WHERE n.age = 30 OR n.age = 44 RETURN n", {}, {ann, bob}, type},
      {"MATCH (n:Person) WHERE NOT n.age = 30 RETURN n", {}, {bob}, type},
      {"MATCH (n:Person) WHERE n.age = n.score RETURN n", {}, {}, type},
      // ranges of numbers known now, a volatile entry among them
      {"MATCH (n:Person) WHERE n.age >= 29 AND n.age < 30.5 RETURN n", {}, {ann}, age},
      {"MATCH (n:Person) WHERE 40 < n.age RETURN n", {}, {bob}, age},
      {"MATCH (n:Person) WHERE n.age > $a AND n.age <= 30 RETURN n", {}, {}, age},
      {"MATCH (a:Person)-[:knows]->(b:Person) WHERE b.age > 40 RETURN b", {}, {bob}, age},
      {"MATCH (n:Person) WHERE n.age > 'a' RETURN n", {}, {}, type},
      {"MATCH (n:Person) WHERE n.age = 30 AND n.age > 10 RETURN n", {}, {ann}, age},
  };
  for (const auto& c : cases) {
    auto q = parse(c.text);
    const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
    auto e = exec(View::now(), {{"a", Val::integer(30)}});
    std::vector<qn_ir::IrQuery> seen;
    runner_.keep = &seen;
    auto rows = e.exec_match(c.rows.empty() ? std::vector<Row>{Row{}} : c.rows, m.parts, m.where ? &*m.where : nullptr,
                             false, m.mode);
    runner_.keep = nullptr;
    ASSERT_TRUE(rows) << c.text << ": " << rows.error().message();
    std::set<std::string> got;
    for (const auto& row : *rows) got.insert(row.at(m.parts[0].nodes.back().variable->text).as_node().lexical());
    EXPECT_EQ(got, std::set<std::string>(c.want.begin(), c.want.end())) << c.text;
    // The match is the query that projects the elements' variables; flag and property reads
    // project objects.
    auto match = std::find_if(seen.begin(), seen.end(), [](const qn_ir::IrQuery& iq) {
      const auto* p = iq.root.as<qn_ir::op::Project>();
      return p && std::any_of(p->vars.begin(), p->vars.end(),
                              [](const qn_ir::var::Var& var) { return var.name().starts_with("x"); });
    });
    if (c.want.empty() && match == seen.end()) continue;  // a value that equals nothing runs no query
    ASSERT_NE(match, seen.end()) << c.text;
    std::set<std::string> preds;
    generators(match->root, preds);
    EXPECT_TRUE(preds.contains(std::string(c.generator))) << c.text;
    if (c.generator != type) {
      EXPECT_FALSE(preds.contains(type)) << c.text;
    }
  }
}

// A lookup reads the volatile table only while some entry has its key, and finds each node
// once however many of the value's equal terms it holds: the rows, not only the nodes.
TEST_F(GraphTest, WhereLookupRowsCountEachNodeOnceAndSeeNewVolatileEntries) {
  auto count = [&](std::string_view text) -> std::size_t {
    auto q = parse(text);
    const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
    auto e = exec();
    auto rows = e.exec_match({Row{}}, m.parts, m.where ? &*m.where : nullptr, false, m.mode);
    EXPECT_TRUE(rows) << text << ": " << rows.error().message();
    return rows ? rows->size() : 0;
  };
  EXPECT_EQ(count("MATCH (n) WHERE n.n = 1 RETURN n"), 1u);  // ann holds 1 and 1.0
  EXPECT_EQ(count("MATCH (n:Person) WHERE n.age IN [30, 30.0, 44] RETURN n"), 1u);
  add_bob_volatile_age();
  EXPECT_EQ(count("MATCH (n:Person) WHERE n.age IN [30, 30.0, 44] RETURN n"), 2u);
  EXPECT_EQ(count("MATCH (n:Person) WHERE n.age = 44.0 RETURN n"), 1u);
  // Bob holds one statement twice: still one match, by the map and by the WHERE.
  auto twice = store_->transact(1000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
    for (int i = 0; i < 2; ++i)
      if (auto w = tx.create(v("bob"), v("nick"), Value::str("B")); !w) return std::unexpected(std::move(w).error());
    return {};
  });
  ASSERT_TRUE(twice) << twice.error().message();
  EXPECT_EQ(count("MATCH (n {nick: 'B'}) RETURN n"), 1u);
  EXPECT_EQ(count("MATCH (n:Person) WHERE n.nick = 'B' RETURN n"), 1u);
}

// A node without a label that a lookup finds through a stored statement of the key is a node;
// one that only a volatile entry finds must be one by its other statements: the subject of a
// system statement alone (the flagged predicate) is none.
TEST_F(GraphTest, UnlabelledLookupsKeepOnlyNodes) {
  add_bob_volatile_age();
  add_volatile_age(v("flag"), 44);
  add_volatile_age(v("ann"), 31);  // ann's stored age stands
  for (std::string_view text : {"MATCH (n) WHERE n.age = 44 RETURN n", "MATCH (n) WHERE n.age >= 30 RETURN n",
                                "MATCH (n) WHERE n.age IN [30, 44, 45] RETURN n"}) {
    auto q = parse(text);
    const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
    auto e = exec();
    auto rows = e.exec_match({Row{}}, m.parts, m.where ? &*m.where : nullptr, false, m.mode);
    ASSERT_TRUE(rows) << text << ": " << rows.error().message();
    std::multiset<std::string> got;
    for (const auto& row : *rows) got.insert(row.at("n").as_node().lexical());
    std::multiset<std::string> want{"urn:quarnel:v:bob"};
    if (text.find(">=") != std::string_view::npos || text.find("IN") != std::string_view::npos)
      want.insert("urn:quarnel:v:ann");
    EXPECT_EQ(got, want) << text;
  }
}

TEST_F(GraphTest, CollectPropsFromLiteralAndEvaluatedMaps) {
  ValParams params{{"a", Val::integer(30)},
                   {"m", Val::map({{"name", Val::str("Ann")}, {"@id", Val::str("x")}, {"rdf:label", Val::integer(1)}})},
                   {"bad", Val::integer(1)}};
  auto e = exec(View::now(), params);
  struct Case {
    std::string_view text;
    std::string_view want;  // keys and values in order, "!" when never, or the error message
  };
  const Case cases[] = {
      {"{name: 'Ann', age: $a}", "urn:quarnel:v:name=Ann urn:quarnel:v:age=30"},
      {"{name: null}", "!"},
      {"{tags: [1, 2]}", "urn:quarnel:v:tags=[1, 2]"},
      {"{tags: {a: 1}}", "!"},
      {"{`@id`: null}", "!"},
      {"{`@id`: 'urn:x', `@id`: 'urn:quarnel:node:7'}", "@id=urn:quarnel:node:7"},
      {"{`@id`: 5}", "@id must be a string"},
      {"{`@id`: other.x}", "a row-dependent @id in MATCH"},
      {"{name: other.name}", "urn:quarnel:v:name=?pv1"},
      {"{`1x:k`: 1}", "`1x:k` is neither a declared CURIE nor an absolute IRI"},
      {"$m", "urn:quarnel:v:@id=x urn:quarnel:v:name=Ann http://www.w3.org/1999/02/22-rdf-syntax-ns#label=1"},
      {"$bad", "a property map is expected"},
  };
  for (const auto& c : cases) {
    const std::string text = "MATCH (n " + std::string(c.text) + ") RETURN n";
    auto q = parse(text);
    pattern::PropList props;
    std::optional<Value> id;
    pattern::Deferred deferred;
    bool never = false;
    e.counter = 0;
    auto r = e.collect_props(node_map(q), props, id, deferred, never);
    std::string got;
    if (!r) {
      got = r.error().message();
    } else if (never) {
      got = "!";
    } else {
      if (id) got = "@id=" + id->lexical();
      for (const auto& [k, pv] : props) {
        if (!got.empty()) got += " ";
        if (const auto* var = std::get_if<pattern::PropVal::Var>(&pv.v)) got += k + "=?" + var->name;
        else got += k + "=" + show(std::get<pattern::PropVal::Value>(pv.v).val);
      }
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST_F(GraphTest, ConstraintsFilterAsExistsAndNeverMultiplyRows) {
  auto e = exec();
  auto f = e.flags(View::now());
  ASSERT_TRUE(f);
  const TermOrVar n = TermOrVar::var("n");
  auto with = [&](std::string_view key, Val x) {
    auto c = e.prop_constraint(n, std::string(kNs) + std::string(key), pattern::PropVal{pattern::PropVal::Value{x}},
                               View::now(), false, *f);
    EXPECT_TRUE(c) << c.error().message();
    return matching(c ? *c : std::nullopt);
  };
  const std::vector<std::string> ann = {"urn:quarnel:v:ann"}, none = {};
  EXPECT_EQ(with("name", Val::str("Anna")), ann);
  EXPECT_EQ(with("name", Val::str("Ann")), none);
  EXPECT_EQ(with("tag", Val::str("b")), ann);  // one row although tag has two values
  EXPECT_EQ(with("age", Val::integer(30)), ann);
  EXPECT_EQ(with("link", Val::str("x")), none);
  EXPECT_EQ(with("home", Val::str("urn:quarnel:v:place")), none);
  EXPECT_EQ(with("name", Val::node(v("x"))), (std::vector<std::string>{"<never>"}));
  // A list matches a key holding exactly its values, in any order, 1 and 1.0 alike.
  auto list = [](std::vector<Val> items) { return Val::list(std::move(items)); };
  EXPECT_EQ(with("tag", list({Val::str("b"), Val::str("a")})), ann);
  EXPECT_EQ(with("tag", list({Val::str("a")})), none);
  EXPECT_EQ(with("tag", list({Val::str("a"), Val::str("b"), Val::str("c")})), none);
  EXPECT_EQ(with("age", list({Val::flt(30.0)})), ann);
  EXPECT_EQ(with("n", list({Val::integer(1)})), ann);
  // No key reads as an empty list, whether it holds values or none.
  EXPECT_EQ(with("nothing", list({})), (std::vector<std::string>{"<never>"}));
  EXPECT_EQ(with("tag", list({})), (std::vector<std::string>{"<never>"}));
  EXPECT_EQ(with("tag", list({Val::str("a"), Val::null()})), (std::vector<std::string>{"<never>"}));
  // As of the first transaction `flag` is a relationship predicate: never.
  auto old = e.flags(View::as_of_tx(t1_));
  ASSERT_TRUE(old);
  auto c = e.prop_constraint(n, "urn:quarnel:v:flag", pattern::PropVal{pattern::PropVal::Value{Val::str("x")}},
                             View::as_of_tx(t1_), false, *old);
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c);

  auto listed = Exec::in_list(qn_ir::Expr::var("p"), {"urn:b", "urn:a"});
  ASSERT_TRUE(listed);
  const auto& in = std::get<qn_ir::expr::Expr::In>(listed->node);
  ASSERT_EQ(in.list.size(), 2u);
  EXPECT_EQ(in.list[0], qn_ir::Expr::constant(Value::iri("urn:a")));
  EXPECT_FALSE(Exec::in_list(qn_ir::Expr::var("p"), {}));
}

TEST_F(GraphTest, RelationshipMapsConstrainTheStatementTimes) {
  auto e = exec();
  auto f = e.flags(View::now());
  ASSERT_TRUE(f);
  const TermOrVar r = TermOrVar::var("r");
  auto with = [&](std::string_view key, Val x, bool rel_names = true) {
    auto c = e.prop_constraint(r, std::string(kNs) + std::string(key), pattern::PropVal{pattern::PropVal::Value{x}},
                               View::now(), rel_names, *f);
    EXPECT_TRUE(c) << c.error().message();
    return matching(c ? *c : std::nullopt, true);
  };
  const std::vector<std::string> ann = {"urn:quarnel:v:ann"}, none = {}, never = {"<never>"};
  EXPECT_EQ(with("validFrom", Val::date(20000)), ann);  // a date is midnight UTC
  EXPECT_EQ(with("validFrom", Val::datetime(20000 * kDay, 60)), ann);  // same instant, other zone
  EXPECT_EQ(with("validFrom", Val::date(20001)), none);
  EXPECT_EQ(with("txAdded", Val::integer(static_cast<std::int64_t>(t1_))), ann);
  EXPECT_EQ(with("txAdded", Val::integer(static_cast<std::int64_t>(t2_))), none);
  EXPECT_EQ(with("validTo", Val::str("x")), never);
  EXPECT_EQ(with("since", Val::integer(2020)), ann);
  // Without the statement names the key is the stored property of that name.
  EXPECT_EQ(with("validFrom", Val::str("x"), false), ann);
}

// `n`, `r` and `x` bound in a row, `expr` evaluated in it: "true", "false", "null" or the error.
std::string label_test(Exec& e, const Val& n, std::string_view expr) {
  const std::string text = "RETURN " + std::string(expr);
  auto q = parse::adapter::parse_range(text, 0, text.size());
  if (!q) return "parse: " + q.error().message();
  const auto& ret = std::get<ast::Clause::Return>(q->singles[0].clauses[0]);
  const Row row{{"n", n}, {"x", Val::null()}, {"i", Val::integer(1)}};
  auto got = e.eval_g(ret.projection.items[0].expression, row, nullptr);
  return got ? got->to_display() : got.error().message();
}

TEST_F(GraphTest, LabelPredicateOnStoredEntities) {
  // A third transaction gives ann a label the earlier views do not see.
  auto t3 = store_->transact(1000, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
    auto w = tx.assert_with(v("ann"), kType, v("Manager"));
    if (!w) return std::unexpected(std::move(w).error());
    return {};
  });
  ASSERT_TRUE(t3) << t3.error().message();
  const Val ann = Val::node(v("ann")), bob = Val::node(v("bob")), link = Val::node(v("link"));
  const Val knows = Val::rel(knows_.id()), stmt = Val::node(cv::Stmt{knows_});
  const std::tuple<Val, std::string_view, std::string_view> cases[] = {
      {ann, "n:Person", "true"},
      {ann, "n:Person:Admin:Person", "true"},
      {bob, "n:Person:Admin", "false"},
      {ann, "NOT n:Admin", "false"},
      {ann, "n IS NOT Admin", "false"},
      {ann, "n:`urn:quarnel:v:Admin`", "true"},  // an IRI names the label it renders to
      {ann, "n:Manager", "true"},
      {ann, "n:Statement", "false"},
      {stmt, "n:Statement", "true"},
      {link, "n:Predicate", "true"},  // a schema flag, not a stored label
      {ann, "n:Predicate", "false"},
      {knows, "n:Statement", "true"},
      {knows, "n:knows", "false"},  // the type is not a label
      {knows, "n:Predicate", "false"},
      {ann, "x:Person", "null"},
      {ann, "i:Person", "type mismatch: label predicate is not defined for Integer"},
      // Every label is checked: one that cannot resolve fails after one that is missing.
      {bob, "n:Admin:`1x:y`", "`1x:y` is neither a declared CURIE nor an absolute IRI"},
      {ann, "n:A|B", "parse: label expression"},
  };
  for (const auto& [entity, expr, want] : cases) {
    auto e = exec();
    EXPECT_EQ(label_test(e, entity, expr), want) << expr;
  }
  // Under an earlier view the later label is absent; each view keeps its own cached labels.
  auto e = exec();
  e.views.push_back(View::as_of_tx(t2_));
  EXPECT_EQ(label_test(e, ann, "n:Manager"), "false");
  e.views.pop_back();
  EXPECT_EQ(label_test(e, ann, "n:Manager"), "true");
  const int runs = runner_.queries;
  EXPECT_EQ(label_test(e, ann, "n:Admin"), "true");
  EXPECT_EQ(runner_.queries, runs);
}

// Lowers the pattern of "MATCH <pattern> RETURN 1" with `bound` names.
error::Result<pattern::Plan> lower(Exec& e, std::string_view pattern, std::set<std::string, std::less<>> bound = {},
                            ast::MatchMode mode = ast::MatchMode::DifferentRelationships) {
  const std::string text = "MATCH " + std::string(pattern) + " RETURN 1";
  auto q = parse::adapter::parse_range(text, 0, text.size());
  if (!q) return std::unexpected(std::move(q).error());
  const auto& m = std::get<ast::Clause::Match>(q->singles[0].clauses[0]);
  return e.lower_pattern(m.parts, bound, mode, View::now());
}

class LowerTest : public GraphTest {
 protected:
  // The rows of the lowered query as "name=value" of its named elements, sorted.
  std::vector<std::string> rows(std::string_view pattern) {
    auto e = exec();
    auto plan = lower(e, pattern);
    EXPECT_TRUE(plan) << plan.error().message();
    if (!plan) return {"<error>"};
    if (plan->never) return {"<never>"};
    std::vector<std::string_view> vars;
    for (const auto& b : plan->binds)
      if (!b.name.empty()) vars.push_back(b.var);
    qn_ir::Op root = plan->filter ? qn_ir::Op::filter(plan->op, *plan->filter) : plan->op;
    auto out = runner_.run_ir(qn_ir::IrQuery{qn_ir::Op::project(std::move(root), vars), true, true, true}, {});
    EXPECT_TRUE(out) << out.error().message();
    std::vector<std::string> lines;
    if (!out) return lines;
    for (const auto& row : out->rows) {
      std::string line;
      std::size_t i = 0;
      for (const auto& b : plan->binds) {
        if (b.name.empty()) continue;
        const auto& c = row[i++];
        if (b.rel) continue;  // statement numbers are not worth spelling out
        line += (line.empty() ? "" : " ") + b.name + "=" + (c ? c->lexical() : "-");
      }
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

TEST_F(LowerTest, FixedLengthPatternsMatchTheStoredGraph) {
  const std::string ann = "urn:quarnel:v:ann", bob = "urn:quarnel:v:bob", place = "urn:quarnel:v:place";
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"(a:Person)-[r:knows]->(b)", {"a=" + ann + " b=" + bob}},
      {"(b)<-[r:knows]-(a)", {"b=" + bob + " a=" + ann}},
      {"(a)-[r:knows]-(b)", {"a=" + ann + " b=" + bob, "a=" + bob + " b=" + ann}},
      {"(a)-[r:knows|knows]->(b)", {"a=" + ann + " b=" + bob}},
      {"(a)-[r]->(b)", {"a=" + ann + " b=" + bob, "a=" + ann + " b=" + place}},  // no labels, literals, flags
      {"(a:Admin)", {"a=" + ann}},
      {"(a:Admin|Person)", {"a=" + ann, "a=" + bob}},
      {"(a:Person:Admin)", {"a=" + ann}},
      {"(a:Person {name: 'Anna'})", {"a=" + ann}},
      {"(a:Person {name: 'Ann'})", {}},
      {"(a {`@id`: 'urn:quarnel:v:bob'})", {"a=" + bob}},
      {"(a)-[r:knows {since: 2020}]->(b)", {"a=" + ann + " b=" + bob}},
      {"(a)-[r:knows {since: 2021}]->(b)", {}},
      {"(a)-[r:`rdf:type`]->(b)", {"<never>"}},
      {"(a)-[r:flag]->(b)", {"<never>"}},  // a property predicate now
      {"(a {tags: [1, 2]})", {}},
      {"(a {tags: [1, null]})", {"<never>"}},
  };
  for (const auto& [pattern, want] : cases) EXPECT_EQ(rows(pattern), want) << pattern;
  auto all = rows("(n)");
  for (const auto& n : {ann, bob, place}) EXPECT_NE(std::find(all.begin(), all.end(), "n=" + n), all.end()) << n;
  auto stmts = rows("(s:Statement)");
  const std::string knows = "s=" + Value(cv::Stmt{knows_}).lexical();
  EXPECT_NE(std::find(stmts.begin(), stmts.end(), knows), stmts.end());
}

// A node's property of a known value starts the match from the property's index, whether the
// node stands alone or at the end of a relationship; SQLite's plan shows where it starts.
TEST_F(LowerTest, AKnownPropertyValueStartsTheMatch) {
  for (std::string_view pattern : {"(a:Person {name: 'Anna'})", "(a:Person {name: 'Anna'})-[r:knows]->(b)",
                                    "(b)<-[:knows]-(a {name: 'Anna'})-[:knows]->(c)"}) {
    auto e = exec();
    auto plan = lower(e, pattern);
    ASSERT_TRUE(plan) << plan.error().message();
    qn_ir::Op root = plan->filter ? qn_ir::Op::filter(plan->op, *plan->filter) : plan->op;
    auto prepared = engine_.prepare(qn_ir::IrQuery{qn_ir::Op::project(std::move(root), {"x1"}), true, true, true}, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    auto planned = qn_exec::exec::plan(engine_, store_->writer(), *prepared);
    ASSERT_TRUE(planned) << planned.error().message();
    const auto* body = std::get_if<qn_exec::exec::Body::Sql>(&planned->body.node);
    ASSERT_TRUE(body) << pattern;
    std::vector<std::string> steps;
    auto r = store_->writer().query("EXPLAIN QUERY PLAN " + body->sql, body->params,
                                    [&](std::span<const qn_core::SqlValue> row) -> Result<void> {
                                      if (row.size() >= 4 && row[3].as_text()) steps.emplace_back(*row[3].as_text());
                                      return {};
                                    });
    ASSERT_TRUE(r) << r.error().message();
    auto first = std::find_if(steps.begin(), steps.end(), [](const std::string& step) {
      return step.starts_with("SEARCH") || step.starts_with("SCAN");
    });
    ASSERT_NE(first, steps.end()) << pattern;
    EXPECT_NE(first->find("(p=? AND o=?)"), std::string::npos) << pattern << ": " << *first;
  }
}

TEST_F(LowerTest, VariablesBindsAndCorrelation) {
  auto e = exec();
  auto plan = lower(e, "(a)-[r:KNOWS]->(b)", {"a"});
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->binds.size(), 3u);
  EXPECT_EQ(plan->binds[0].var, "x1");
  EXPECT_FALSE(plan->binds[0].is_new);
  EXPECT_EQ(plan->binds[1].var, "x2");
  EXPECT_EQ(plan->binds[2].var, "x3");
  EXPECT_TRUE(plan->binds[2].rel);
  EXPECT_EQ(plan->correlated, (std::vector<std::pair<std::string, std::string>>{{"a", "x1"}}));

  auto path = lower(e, "p = (a:Person)-[:knows*]->(b)-[*0..2]->(c)");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_FALSE(path->never);
  EXPECT_TRUE(path->check_distinct);
  EXPECT_EQ(path->seg_vars.size(), 2u);
  ASSERT_EQ(path->paths.size(), 1u);
  EXPECT_EQ(path->paths[0].items.size(), 5u);
  const auto* joined = std::get_if<qn_ir::op::Join>(&path->op.node);
  ASSERT_TRUE(joined);
  const auto* first = std::get_if<qn_ir::op::PathPattern>(&joined->ops[0].node);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->max_hops.has_value());  // no maximum: the path engine caps the search
  EXPECT_EQ(first->mode, qn_ir::path::PathMode::Trail);

  // A label on one end only filters what a search from the other end reaches: that end gets no
  // scan of its label, whichever side it is on, but must still be an entity.
  for (const char* text : {"(a:Person {name: 'Ann'})-[:knows*1..3]->(b:Person)",
                           "(b:Person)-[:knows*1..3]->(a:Person {name: 'Ann'})", "(a:Person)-[:knows*]->(b:Person)"}) {
    auto labelled = lower(e, text);
    ASSERT_TRUE(labelled) << labelled.error().message();
    const auto* ops = std::get_if<qn_ir::op::Join>(&labelled->op.node);
    ASSERT_TRUE(ops);
    EXPECT_EQ(ops->ops.size(), 2u) << text;  // the path and one generator
    for (const auto& b : labelled->binds) {
      if (b.name == "b") {
        EXPECT_TRUE(b.entity) << text;
      }
    }
  }

  auto reversed = lower(e, "(a:Person)-[*3..2]->(b)");
  ASSERT_TRUE(reversed);
  EXPECT_TRUE(reversed->never);
  auto repeatable = lower(e, "(a)-[r:knows]->(b)-[s:knows]->(c)", {}, ast::MatchMode::RepeatableElements);
  ASSERT_TRUE(repeatable);
  auto distinct = lower(e, "(a)-[r:knows]->(b)-[s:knows]->(c)");
  ASSERT_TRUE(distinct);
  EXPECT_TRUE(distinct->filter);  // r <> s
  EXPECT_FALSE(repeatable->filter);
}

// A segment searched for its ends (REACH) instead of its trails where the statement reads the
// rows only as a set and never the segment itself; every other form keeps TRAIL.
TEST_F(LowerTest, SegmentsSearchOnlyTheirEndsWhereNothingElseIsRead) {
  const std::string k = "MATCH (a:Person)-[:knows*1..3]->(b) ";
  const std::pair<std::string, bool> cases[] = {
      {k + "RETURN count(DISTINCT b)", true},
      {k + "RETURN DISTINCT b.name ORDER BY b.name", true},
      {k + "RETURN a, min(b.age), max(b.age)", true},
      {k + "UNWIND [1, 2] AS x MATCH (c) WHERE c.age > x RETURN DISTINCT b, c", true},
      {k + "WITH DISTINCT b WHERE b.age > 1 MATCH (b)-[:knows]->(c) RETURN c", true},
      {"MATCH (a:Person)-[r:knows*1..3]->(b) RETURN count(DISTINCT b)", true},  // named, never read
      {"MATCH (a:Person)<-[:knows*..2]-(b) RETURN DISTINCT b", true},
      {"MATCH (a:Person)-[:knows*0..2]-(b) RETURN DISTINCT b", true},  // undirected from length 0
      {"MATCH (a:Person)-[:knows*1..15]->(b) RETURN DISTINCT b", true},
      // repeats or the segment itself are read
      {k + "RETURN count(*)", false},
      {k + "RETURN count(b)", false},
      {k + "RETURN collect(DISTINCT b)", false},  // the list's order follows the rows
      {k + "RETURN b", false},
      {k + "RETURN DISTINCT b LIMIT 1", false},
      {k + "RETURN DISTINCT *", false},
      {k + "WITH b, count(*) AS n RETURN DISTINCT b", false},
      {k + "UNWIND [b] AS c CREATE (c)-[:seen]->(c)", false},
      {"MATCH (a:Person)-[r:knows*1..3]->(b) RETURN DISTINCT size(r)", false},
      {"MATCH (a:Person)-[r:knows*1..3]->(b) WHERE size(r) > 1 RETURN DISTINCT b", false},
      {"MATCH (a:Person)-[r:knows*1..3]->(b) MATCH (b)-[s]->(c) WHERE s IN r RETURN DISTINCT c", false},
      {"MATCH (a:Person)-[r:knows*1..3]->(b) WITH DISTINCT b MATCH (b)-[r]->(c) RETURN DISTINCT c", true},
      {"MATCH p = (a:Person)-[:knows*1..3]->(b) RETURN DISTINCT b", false},
      // the ends of trails and of walks may differ
      {"MATCH (a:Person)-[:knows*2..3]->(b) RETURN DISTINCT b", false},
      {"MATCH (a:Person)-[:knows*1..3]-(b) RETURN DISTINCT b", false},
      {"MATCH (a:Person)-[:knows*1..3]->(b)-[:knows]->(c) RETURN DISTINCT c", false},
      // no bound within the hop limit: TRAIL fails where REACH would answer
      {"MATCH (a:Person)-[:knows*]->(b) RETURN DISTINCT b", false},
      {"MATCH (a:Person)-[:knows*1..16]->(b) RETURN DISTINCT b", false},
  };
  for (const auto& [text, reach] : cases) {
    auto q = parse(text);
    const auto& clauses = q.singles[0].clauses;
    const auto& m = std::get<ast::Clause::Match>(clauses[0]);
    const auto rest = std::span<const ast::Clause>(clauses).subspan(1);
    const ast::Expr* where = m.where ? &*m.where : nullptr;
    auto e = exec();
    auto plan = e.lower_pattern(m.parts, {}, m.mode, View::now(), nullptr, expr_scan::ends_suffice(m.parts, where, &rest));
    ASSERT_TRUE(plan) << text << ": " << plan.error().message();
    const auto& ops = std::get<qn_ir::op::Join>(plan->op.node).ops;
    const auto* path = std::get_if<qn_ir::op::PathPattern>(&ops[0].node);
    ASSERT_TRUE(path) << text;
    EXPECT_EQ(path->mode, reach ? qn_ir::path::PathMode::Reach : qn_ir::path::PathMode::Trail) << text;
    // A REACH segment has no list to read back.
    EXPECT_EQ(plan->seg_vars.empty(), reach) << text;
  }
  // A pattern predicate reads only whether a row exists.
  auto q = parse("MATCH (a:Person)-[:knows*1..2]->(b) RETURN b");
  const auto& m = std::get<ast::Clause::Match>(q.singles[0].clauses[0]);
  EXPECT_TRUE(expr_scan::ends_suffice(m.parts, nullptr, nullptr));
}

TEST_F(LowerTest, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(n:Statement|A)", "Statement/Predicate inside a label disjunction"},
      {"p = shortestPath((a:Person)-[*2..5]->(b))", "shortest-path minimum length (Cypher allows 0 or 1)"},
      {"(a:Person)-[:knows*1..3 {since: 2020}]->(b)", "property maps on variable-length relationships"},
      {"(a:`1x:y`)", "`1x:y` is neither a declared CURIE nor an absolute IRI"},
  };
  for (auto [pattern, message] : cases) {
    auto e = exec();
    auto plan = lower(e, pattern);
    ASSERT_FALSE(plan) << pattern;
    EXPECT_EQ(plan.error().message(), message) << pattern;
  }
}

}  // namespace
}  // namespace qn_cypher::exec
