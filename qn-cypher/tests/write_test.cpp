// The writes of Cypher statements on a real store: the helpers every write clause shares,
// the protocol of a write callback, CREATE and DELETE. Each test runs its statements inside
// one store transaction through a runner over that transaction, and reads back what the
// transaction wrote.

#include <gtest/gtest.h>

#include <algorithm>

#include "qn-core/engine/store.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-core/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/program.h"
#include "qn-cypher/tests/tx_runner.h"
#include "qn-exec/engine.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_core::Eid;
using qn_core::Result;
using qn_core::Value;
using qn_core::engine::Tx;
using qn_ir::view::View;

using testing::TxRunner;
using testing::run_text;

// A runner for the pure helpers: no storage, and every write refused.
class NoStore final : public runner::Runner {
 public:
  Result<runner::Rows> run_ir(const qn_ir::IrQuery&, const runner::IrParams&) override { return runner::Rows{}; }
  std::int64_t now_ms() override { return 0; }
  Result<std::optional<std::int64_t>> object_id(const Value&) override { return std::nullopt; }
  Result<std::vector<std::pair<std::string, Value>>> volatile_of(const Value&) override {
    return std::vector<std::pair<std::string, Value>>{};
  }
  std::uint32_t path_max_hops() override { return 15; }
  // Every write helper reaches the store through `with_tx`, so on this runner any write fails with
  // this Unsupported error. Only helpers that never open a transaction, such as `write_terms` and
  // `label_iris`, can succeed here.
  Result<void> with_tx(const runner::TxBody&) override {
    return qn_core::fail(qn_core::error::Unsupported{"a write on a read-only view"});
  }
};

// The display text of a value, used only to name the failing case in assertion messages.
std::string text(const Val& v) { return v.to_display(); }

class WriteTest : public ::testing::Test {
 protected:
  // Each test gets its own fixture, which opens a store file in its own temporary directory. That
  // is why minted node numbers and statement numbers in the expectations below start at 1. The
  // engine is installed on the store's writer before any transaction runs.
  void SetUp() override {
    auto s = qn_core::engine::Store::open(qn_core::testing::host(), dir_.file("write.qdb"), {});
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    ASSERT_TRUE(engine_.install(store_->writer()));
  }

  // Runs `body` with a statement state over one store transaction; returns the statements
  // the transaction asserted and retracted, as "s p o" texts with the default namespace left
  // out, when the body succeeded.
  struct Written {
    std::vector<std::string> asserted;
    std::vector<std::string> retracted;
  };
  // `out` is filled inside the transaction callback after `body` returns, so it still holds the
  // report when the commit then fails and `expect_ok` is false.
  template <class Body>
  Written in_tx(Body body, bool expect_ok = true) {
    Written out;
    auto r = store_->transact(1000, false, [&](Tx& tx) -> Result<void> {
      TxRunner runner(tx, engine_);
      // The executor gets an empty vocabulary mapping and the current view, and it writes through
      // `runner`. Every test body therefore shares this one transaction.
      Exec x(qn_core::mapping::Vocab(), View::now(), {}, runner, 0);
      body(x, runner);
      auto report = tx.report();
      for (Eid e : report.asserted) out.asserted.push_back(show(tx, e));
      // Only the statement identifiers are shown; the kind of each retraction is dropped.
      for (const auto& [e, kind] : report.retracted) out.retracted.push_back(show(tx, e));
      return {};
    });
    EXPECT_EQ(r.has_value(), expect_ok) << (r ? "" : r.error().message());
    return out;
  }

  // The object is decoded back to its term, and "?" is returned when decoding fails. The longer
  // namespace is tried first, so "urn:quarnel:v:a" becomes "a" rather than "v:a", while
  // "urn:quarnel:node:1" becomes "node:1" and rdf:type becomes "a".
  static std::string term(Tx& tx, qn_core::ObjectId id) {
    auto v = tx.decode(id);
    if (!v) return "?";
    std::string out = v->lexical();
    for (std::string_view ns : {std::string_view("urn:quarnel:v:"), std::string_view("urn:quarnel:")})
      if (out.starts_with(ns)) return out.substr(ns.size());
    if (out == qn_core::vocab::kRdfType) return "a";
    return out;
  }
  // Yields "?" when the row cannot be loaded or does not exist. Otherwise it gives "eN s p o",
  // with " from <ms>" added when the statement has a valid-from time, as in "e3 node:1 r node:2
  // from 86400000".
  static std::string show(Tx& tx, Eid e) {
    auto row = Tx::load_row(tx.executor(), e);
    if (!row || !*row) return "?";
    std::string out = "e" + std::to_string(e.number()) + " " + term(tx, (*row)->s) + " " + term(tx, (*row)->p) +
                      " " + term(tx, (*row)->o);
    if ((*row)->v_from) out += " from " + std::to_string(*(*row)->v_from);
    return out;
  }

  qn_core::testing::TempDir dir_;
  std::unique_ptr<qn_core::engine::Store> store_;
  qn_exec::QueryEngine engine_{100000, false, qn_exec::native::OperatorRegistry{}, 64};
};

TEST(WriteHelpers, WriteTermsStoresEachDistinctValue) {
  NoStore r;
  Exec x(qn_core::mapping::Vocab(), View::now(), {}, r, 0);
  auto node = Val::node(Value::iri("urn:x"));
  // Each case pairs a value with either its stored terms' lexical forms joined by "|" or the error
  // message. Null and the empty list both store nothing and so expect "".
  const std::pair<Val, std::string> cases[] = {
      {Val::null(), ""},
      {Val::integer(5), "5"},
      {Val::str("a"), "a"},
      {Val::list({}), ""},
      // stored-value equality: the integer 1 and the float 1.0 are two values
      {Val::list({Val::integer(1), Val::integer(1), Val::flt(1.0), Val::integer(2)}), "1|1.0E0|2"},
      {Val::local_datetime(0), "1970-01-01T00:00:00.000"},
      {Val::map({}), "a map cannot be stored as a property value"},
      {Val::map({{"lex", Val::str("1.5")}, {"datatype", Val::str("http://www.w3.org/2001/XMLSchema#decimal")}}),
       "a map cannot be stored as a property value; of the term forms a parameter is read as a value only as "
       "{\"$int\": \"\u2026\"} or as {\"lex\": \"\u2026\", \"datatype\": \"\u2026\"} of xsd:date or xsd:dateTime"},
      {Val::map({{"iri", Val::str("urn:x")}}),
       "a map cannot be stored as a property value; of the term forms a parameter is read as a value only as "
       "{\"$int\": \"\u2026\"} or as {\"lex\": \"\u2026\", \"datatype\": \"\u2026\"} of xsd:date or xsd:dateTime"},
      {node, "a node, relationship or path cannot be stored as a property value"},
      {Val::list({Val::integer(1), Val::null()}), "a property list must not contain null, lists or maps"},
      {Val::list({Val::list({})}), "a property list must not contain null, lists or maps"},
      {Val::list({node}), "unstorable list element"},
  };
  // Collapses the outcome to one string, so one comparison covers both the success and the failure
  // cases.
  for (const auto& [v, want] : cases) {
    auto got = x.write_terms(v);
    std::string have;
    if (!got) {
      have = got.error().message();
    } else {
      for (const auto& t : *got) have += (have.empty() ? "" : "|") + t.lexical();
    }
    EXPECT_EQ(have, want) << text(v);
  }
}

TEST(WriteHelpers, LabelsResolveAndRefuseDisjunctionsAndImplicitLabels) {
  NoStore r;
  Exec x(qn_core::mapping::Vocab(), View::now(), {}, r, 0);
  // Every name carries span {3, 4}, so the loop below can check that each error points at the
  // offending name.
  auto name = [](std::string t, bool quoted = false) { return ast::Name{std::move(t), {3, 4}, quoted}; };
  // Each inner vector is one label group. A group of one name is a plain label, and a name with a
  // space is percent-encoded into the default namespace.
  auto ok = x.label_iris({{name("Person")}, {name("a b")}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (std::vector<std::string>{"urn:quarnel:v:Person", "urn:quarnel:v:a%20b"}));
  const std::pair<std::vector<std::vector<ast::Name>>, std::string> bad[] = {
      {{{name("A")}, {name("B"), name("C")}}, "a label disjunction in a write clause"},
      {{{name("Statement")}}, "the implicit label Statement in a write clause"},
      {{{name("Predicate")}}, "the implicit label Predicate in a write clause"},
      {{{name("no pe:x", true)}}, "`no pe:x` is neither a declared CURIE nor an absolute IRI"},
  };
  for (const auto& [groups, message] : bad) {
    auto got = x.label_iris(groups);
    ASSERT_FALSE(got) << message;
    EXPECT_EQ(got.error().message(), message);
    EXPECT_EQ(got.error().span(), (span::Span{3, 4})) << message;
  }
}

TEST_F(WriteTest, TxDoRunsTheCallbackExactlyOnce) {
  // `runs` sets how many times the runner invokes the callback. Zero fails with "ran" before any
  // call. Two fails with "runs once" after the first call, so `calls` ends at 1.
  for (int runs : {0, 2}) {
    in_tx([&](Exec& x, runner::Runner& r) {
      static_cast<TxRunner&>(r).runs = runs;
      // Seeds the property cache, so the last assertion can show that a failing `tx_do` empties
      // it.
      x.prop_cache.emplace(PropKey{"e", "k", View::now()}, std::vector<Val>{});
      int calls = 0;
      // The comma expression counts the call and then reports success.
      auto done = x.tx_do([&](Tx&) -> Result<void> { return ++calls, Result<void>{}; });
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), runs == 0 ? "Cypher evaluation error: ran" : "Cypher evaluation error: runs once");
      EXPECT_EQ(calls, runs == 0 ? 0 : 1);
      EXPECT_TRUE(x.prop_cache.empty()) << "the caches are emptied on failure too";
    });
  }
}

TEST_F(WriteTest, PropertyMapsEvaluateInOrderWithTheirId) {
  in_tx([&](Exec& x, runner::Runner& r) {
    auto program =
        program::compile("WITH 1 AS x CREATE ({b: 2, a: x, `@id`: 'urn:n1'})", {}, {View::now(), x.vocab, true});
    ASSERT_TRUE(program) << program.error().message();
    const auto& create = std::get<ast::Clause::Create>(program->query->singles[0].clauses[1]);
    Row row{{"x", Val::str("one")}};
    auto m = x.eval_prop_map(create.parts[0].nodes[0].properties, row);
    ASSERT_TRUE(m) << m.error().message();
    // Two entries, not three: `@id` becomes the map's id rather than an entry. The entries keep
    // their written order, `b` before `a`.
    ASSERT_EQ(m->entries.size(), 2u);
    EXPECT_EQ(m->entries[0].iri, "urn:quarnel:v:b");
    EXPECT_EQ(m->entries[1].key, "a");
    EXPECT_EQ(text(m->entries[1].value), "one");
    EXPECT_EQ(m->id, Value::iri("urn:n1"));
    // A map given by an expression: its keys in key order, each may be an IRI or `@id`.
    for (const auto& [params, want] : std::initializer_list<std::pair<value::CypherMap, std::string>>{
             {{{"m", value::CypherValue(value::CypherMap{{"urn:k", value::CypherValue(std::int64_t{1})}})}}, "urn:k"},
             {{{"m", value::CypherValue(std::int64_t{1})}}, "a property map is expected"},
             {{{"m", value::CypherValue(value::CypherMap{{"@id", value::CypherValue(std::int64_t{1})}})}},
              "@id must be a string"},
             {{{"m", value::CypherValue(value::CypherMap{{"@id", value::CypherValue()}})}}, "@id must not be null"},
         }) {
      // The parameter is given to `compile` and also set on a fresh executor below, because
      // evaluation reads parameters from the executor.
      auto p = program::compile("CREATE ($m)", params, {View::now(), x.vocab, true});
      ASSERT_TRUE(p) << p.error().message();
      const auto& c = std::get<ast::Clause::Create>(p->query->singles[0].clauses[0]);
      Exec y(x.vocab, View::now(), {}, r, 0);
      y.params.emplace("m", param_val(params.at("m")));
      auto got = y.eval_prop_map(c.parts[0].nodes[0].properties, Row{});
      // Compares the first entry's IRI when evaluation succeeds, and the error message otherwise.
      EXPECT_EQ(got ? got->entries.at(0).iri : got.error().message(), want);
    }
  });
}

TEST_F(WriteTest, MintedNodesAreFreshAndWriteNothing) {
  auto w = in_tx([&](Exec& x, runner::Runner&) {
    // Consecutive mints number 1 and 2 and assert nothing, which is why the fixture expects an
    // empty `asserted` list.
    auto a = x.mint_node();
    auto b = x.mint_node();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->lexical(), "urn:quarnel:node:1");
    EXPECT_EQ(b->lexical(), "urn:quarnel:node:2");
  });
  EXPECT_TRUE(w.asserted.empty());
}

TEST_F(WriteTest, RetractAllRetractsInOrderAndIgnoresDeadStatements) {
  auto w = in_tx([&](Exec& x, runner::Runner& r) {
    std::vector<Eid> eids;
    ASSERT_TRUE(x.tx_do([&](Tx& tx) -> Result<void> {
      for (const char* o : {"1", "2"}) {
        auto e = tx.assert_with(Value::iri("urn:quarnel:v:a"), Value::iri("urn:quarnel:v:p"), Value::str(o));
        if (!e) return std::unexpected(std::move(e).error());
        eids.push_back(e->eid);
      }
      return {};
    }));
    // Callbacks counted so far are subtracted, so only those made by `retract_all` are measured.
    const int writes = static_cast<TxRunner&>(r).writes;
    // The second copy of eids[1] names a statement that the first copy has already retracted, so
    // it is skipped. The retractions follow the list's order: e2, then e1.
    auto done = x.retract_all({eids[1], eids[0], eids[1]});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(static_cast<TxRunner&>(r).writes, writes + 1) << "one callback for the whole list";
  });
  EXPECT_EQ(w.retracted, (std::vector<std::string>{"e2 a p 2", "e1 a p 1"}));
}

TEST_F(WriteTest, CreateMakesOneCallbackPerStepInOrder) {
  auto w = in_tx([&](Exec&, runner::Runner& r) {
    // validFrom date('1970-01-02') is one day after the epoch, so the relationship statement gets
    // "from 86400000" in milliseconds. Its other property `w` is asserted on that statement,
    // stmt:3.
    auto out = run_text(r, "CREATE (a:P {k: 1})-[:r {w: 2, validFrom: date('1970-01-02')}]->(b)");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->columns.empty() && out->rows.empty());
    // mint a, its statements, mint b, b's empty callback (its part has a relationship), the
    // relationship with its property
    EXPECT_EQ(static_cast<TxRunner&>(r).writes, 5);
  });
  EXPECT_EQ(w.asserted, (std::vector<std::string>{"e1 node:1 a P", "e2 node:1 k 1", "e3 node:1 r node:2 from 86400000",
                                                  "e4 stmt:3 w 2"}));
}

// Patterns that only MERGE hands to the create branch, unchecked by the front end.
TEST_F(WriteTest, CreatesWhatMergePatternsAsk) {
  auto w = in_tx([&](Exec& x, runner::Runner&) {
    const Val a = Val::node(Value::iri("urn:quarnel:v:a"));
    const Val b = Val::node(Value::iri("urn:quarnel:v:b"));
    Row row;
    ast::RelPat either;
    either.types = {ast::Name{"A", {}, false}, ast::Name{"B", {}, false}};
    either.direction = ast::Direction::Either;
    either.variable = ast::Name{"r", {}, false};
    // The node arguments are given as b, a, and the asserted statement has b as its subject. A
    // direction of Either with two types is accepted, and the first type, A, is used.
    auto r = x.create_rel(row, either, b, a);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(row.at("r"), *r);
    // a bound relationship in node position is its statement; labels are asserted on it
    ast::NodePat np;
    np.variable = ast::Name{"r", {}, false};
    np.labels = {{ast::Name{"L", {}, false}}};
    // `r` is already bound to a relationship, so no node is minted. Its statement, stmt:1, takes
    // the label, and `r` is rebound as a node.
    auto n = x.create_node(row, np, false);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(text(*n), "urn:quarnel:stmt:1");
    EXPECT_EQ(row.at("r").kind(), Val::Kind::Node);
    // An empty type list is refused, and the error carries the pattern's span.
    ast::RelPat untyped;
    untyped.span = {7, 9};
    auto bad = x.create_rel(row, untyped, a, b);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "a created relationship needs exactly one type");
    EXPECT_EQ(bad.error().span(), (span::Span{7, 9}));
  });
  EXPECT_EQ(w.asserted, (std::vector<std::string>{"e1 b A a", "e2 stmt:1 a L"}));
}

TEST_F(WriteTest, DeletedNodesArePendingOnceAndCheckedAtTheEnd) {
  in_tx([&](Exec& x, runner::Runner& r) {
    ASSERT_TRUE(run_text(r, "CREATE (:P)-[:r]->(:P)"));
    // A fresh executor, so its pending and deleted sets start empty, apart from those of `x`.
    Exec y(x.vocab, View::now(), {}, r, 0);
    // Node 1 is the first node minted by the CREATE above. Its statements are e1 (label), e2 (the
    // second node's label) and e3 (the relationship).
    const Val n = Val::node(Value(cv::Node{1}));
    ASSERT_TRUE(y.delete_value(n, false));
    ASSERT_TRUE(y.delete_value(n, false));
    // A second delete of the same node adds no second pending entry.
    EXPECT_EQ(y.write.pending, (std::vector<Value>{Value(cv::Node{1})}));
    EXPECT_TRUE(y.write.deleted.contains("urn:quarnel:node:1"));
    auto checked = y.check_pending();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), R"(cannot delete node with elementId "urn:quarnel:node:1": it still has 1 relationship(s); DETACH DELETE deletes them with it)");
    // the relationship deleted later in the same statement no longer counts
    ASSERT_TRUE(y.delete_value(Val::rel(Eid::from_number(3).id()), false));
    EXPECT_TRUE(y.check_pending());
  });
}

}  // namespace
}  // namespace qn_cypher::exec
