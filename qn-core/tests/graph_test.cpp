/*
 * Tests for named graphs inside a transaction: declaring a graph, adding statements to graphs as
 * membership statements, argument checks, operations on a graph with no members, and dropping a
 * graph. The report from `commit` (TxReport) keeps asserted statements, reused ones, memberships
 * and retractions in separate lists, and the tests check which list each statement lands in. The
 * last test reads namespace and prefix settings from sys statements through `mapping`.
 */
#include <gtest/gtest.h>

#include "qn-core/engine/tx.h"
#include "qn-core/mapping.h"
#include "qn-core/tests/engine_fixture.h"

namespace qn_core::testing {
namespace {

using engine::Tx;
using engine::TxReport;
using engine::ValidTime;

const Value kA = Value::iri("http://ex.org/a");
const Value kP = Value::iri("http://ex.org/p");
const Value kG = Value::iri("http://ex.org/g");

TEST_F(EngineTest, CreateGraphDeclaresOnce) {
  Eid decl;
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto first, tx.create_graph(kG));
    // A second `create_graph` in the same transaction reuses the first declaration, reporting
    // reused=true with the same eid.
    QN_TRY_ASSIGN(auto second, tx.create_graph(kG));
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(second, (engine::Written{true, first.eid}));
    QN_TRY_ASSIGN(bool declared, tx.graph_declared(kG));
    EXPECT_TRUE(declared);  // the transaction sees its own declaration
    decl = first.eid;
    return {};
  });
  EXPECT_EQ(r.asserted, std::vector<Eid>{decl});
  // The declaration appears only under `asserted`. A later transaction's `create_graph` reports it
  // under `existing` instead.
  EXPECT_TRUE(r.existing.empty());  // also asserted in this transaction
  r = commit([&](Tx& tx) { return discard(tx.create_graph(kG)); });
  EXPECT_EQ(r.existing, std::vector<Eid>{decl});
}

TEST_F(EngineTest, MembershipsAreReportedApart) {
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto w, tx.assert_with(kA, kP, Value::integer(1)));
    QN_TRY_ASSIGN(auto added, tx.add_to_graph(w.eid, kG, ValidTime{0, 10}));
    EXPECT_TRUE(added.second);
    // Adding the same statement again with a different valid time returns the first membership's
    // eid with false, not a second membership.
    QN_TRY_ASSIGN(auto again, tx.add_to_graph(w.eid, kG, ValidTime{5, 20}));
    EXPECT_EQ(again, std::pair(added.first, false));
    QN_TRY_ASSIGN(bool declared, tx.graph_declared(kG));
    QN_TRY_ASSIGN(bool has, tx.graph_has_members(kG));
    // An undeclared graph that has members is still listed by `live_graphs`.
    EXPECT_FALSE(declared);  // never declared, yet in use
    EXPECT_TRUE(has);
    QN_TRY_ASSIGN(auto graphs, tx.live_graphs());
    QN_TRY_ASSIGN(auto g, tx.lookup(kG));
    EXPECT_EQ(graphs, std::vector<ObjectId>{*g});
    return {};
  });
  // The member statement E(1) is reported as asserted, while its membership E(2) appears only in
  // `memberships`.
  EXPECT_EQ(r.asserted, std::vector<Eid>{E(1)});
  EXPECT_EQ(r.memberships, std::vector<Eid>{E(2)});
}

TEST_F(EngineTest, GraphArgumentsAndMembersAreChecked) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(kA, kP, Value::integer(1)));                                 // e1
    QN_TRY(tx.add_to_graph(E(1), kG));                                                  // e2
    QN_TRY(tx.assert_with(kP, Value::iri("urn:quarnel:sys:unique"), Value::boolean(false)));  // e3
    return {};
  });
  struct Case { const char* what; std::function<Result<void>(Tx&)> op; std::string message; };
  // Refused arguments are: a literal or a statement id as graph name, a term id that was never
  // interned, a membership or flag statement as member, and a statement that does not exist.
  const Case cases[] = {
      {"literal", [&](Tx& tx) { return discard(tx.create_graph(Value::integer(5))); }, "invalid graph name: \"5\"^^<http://www.w3.org/2001/XMLSchema#integer>"},
      {"statement", [&](Tx& tx) { return discard(tx.clear_graph(E(1).id())); }, "invalid graph name: <urn:quarnel:stmt:1>"},
      {"unknown", [&](Tx& tx) { return discard(tx.drop_graph(ObjectId(0x9990))); }, "invalid term in Object position: unknown term id IRI:2457"},
      {"membership member", [&](Tx& tx) { return discard(tx.add_to_graph(E(2), kG)); }, "reserved namespace: urn:quarnel:sys:inGraph"},
      {"flag member", [&](Tx& tx) { return discard(tx.add_to_graph(E(3), kG)); }, "reserved namespace: urn:quarnel:sys:unique"},
      {"missing member", [&](Tx& tx) { return discard(tx.add_to_graph(E(9), kG)); }, "statement 9 does not exist"},
  };
  // `refused` runs each operation expecting failure and returns its error.
  for (const auto& c : cases) EXPECT_EQ(refused(c.op).message(), c.message) << c.what;
}

// On a graph with no memberships and no declaration, every operation succeeds with an empty or
// false result instead of failing.
TEST_F(EngineTest, GraphOperationsWithoutAnyMembership) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY_ASSIGN(auto cleared, tx.clear_graph(kG));
    QN_TRY_ASSIGN(bool removed, tx.remove_from_graph(E(1), kG));
    QN_TRY_ASSIGN(auto dropped, tx.drop_graph(kG));
    QN_TRY_ASSIGN(auto graphs, tx.live_graphs());
    EXPECT_TRUE(cleared.empty());
    EXPECT_FALSE(removed);
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(graphs.empty());
    return {};
  });
}

TEST_F(EngineTest, DropRetractsMembershipsThenDeclarations) {
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.create_graph(kG));                                                             // e1
    // An explicit rdf:type sys:Graph statement is a second declaration of the same graph.
    QN_TRY(tx.create(kG, Value::iri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"),
                     Value::iri("urn:quarnel:sys:Graph")));                                  // e2
    for (int i = 0; i < 2; ++i) {
      QN_TRY_ASSIGN(auto w, tx.assert_with(kA, kP, Value::integer(i)));                     // e3, e5
      QN_TRY(tx.add_to_graph(w.eid, kG));                                                   // e4, e6
    }
    return {};
  });
  TxReport r = commit([&](Tx& tx) -> Result<void> {
    // Removing E(3) retracts its membership E(4), which leaves only E(6) for the drop.
    QN_TRY_ASSIGN(bool removed, tx.remove_from_graph(E(3), kG));
    EXPECT_TRUE(removed);
    QN_TRY_ASSIGN(auto dropped, tx.drop_graph(kG));
    // The drop returns the remaining membership E(6) first, then both declarations, E(1) and E(2).
    EXPECT_EQ(dropped, (std::vector<Eid>{E(6), E(1), E(2)}));
    QN_TRY_ASSIGN(bool declared, tx.graph_declared(kG));
    EXPECT_FALSE(declared);
    return {};
  });
  // Both the membership removed one by one and the one removed by the drop are recorded as
  // Explicit.
  EXPECT_EQ(r.memberships_retracted,
            (std::vector<std::pair<Eid, RetractKind>>{{E(4), RetractKind::Explicit}, {E(6), RetractKind::Explicit}}));
  EXPECT_EQ(r.retracted,
            (std::vector<std::pair<Eid, RetractKind>>{{E(1), RetractKind::Explicit}, {E(2), RetractKind::Explicit}}));
  EXPECT_EQ(state(E(3)), "live");  // members stay; only their memberships go
}

TEST_F(EngineTest, VocabularySettingsAreReadFromStatements) {
  auto settings = [&] {
    // A failed read is flagged by the EXPECT, and the default Settings are returned so the checks
    // below still run.
    auto s = store().read([](Executor& exec) { return mapping::read_settings(exec); });
    EXPECT_TRUE(s);
    return s ? *s : mapping::Settings{};
  };
  // With no sys statements there is no namespace.
  EXPECT_EQ(settings().namespace_iri, std::nullopt);
  const Value db = Value::iri("urn:quarnel:sys:db");
  const Value vocab = Value::iri("urn:quarnel:sys:vocab");
  const Value prefix = Value::iri("urn:quarnel:sys:prefix");
  const Value name = Value::iri("urn:quarnel:sys:prefixName");
  const Value iri = Value::iri("urn:quarnel:sys:prefixIri");
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.create(db, vocab, Value::iri("http://ex.org/first#")));
    QN_TRY(tx.create(db, vocab, Value::iri("http://ex.org/second#")));
    QN_TRY(tx.create(db, vocab, Value::str("not an IRI")));
    ObjectId good = tx.new_node(), lang = tx.new_node(), str_iri = tx.new_node();
    // Each prefix is a fresh node carrying its own name and IRI statements.
    for (ObjectId x : {good, lang, str_iri}) QN_TRY(tx.create(db, prefix, x));
    QN_TRY(tx.create(good, name, Value::str("ex")));
    QN_TRY(tx.create(good, name, Value::str("later")));
    QN_TRY(tx.create(good, iri, Value::iri("http://ex.org/ns#")));
    QN_TRY(tx.create(lang, name, Value::lang_str("fr", "fr")));
    QN_TRY(tx.create(lang, iri, Value::iri("http://ex.org/fr#")));
    QN_TRY(tx.create(str_iri, name, Value::str("s")));
    QN_TRY(tx.create(str_iri, iri, Value::str("http://ex.org/s#")));
    return {};
  });
  auto s = settings();
  EXPECT_EQ(s.namespace_iri, "http://ex.org/second#");
  // Only `good` yields a pair, under its name "ex" rather than "later". The language-tagged name
  // and the string IRI drop their prefixes entirely.
  EXPECT_EQ(s.prefixes, (std::vector<std::pair<std::string, std::string>>{{"ex", "http://ex.org/ns#"}}));
  auto v = store().read([](Executor& exec) { return mapping::Vocab::load(exec); });
  ASSERT_TRUE(v);
  // The stored namespace also drives rendering and CURIE resolution in the loaded Vocab.
  EXPECT_EQ(v->render("http://ex.org/second#Person"), "Person");
  EXPECT_EQ(*v->resolve_text("ex:thing", true), "http://ex.org/ns#thing");
}

}  // namespace
}  // namespace qn_core::testing
