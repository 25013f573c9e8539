// Updates applied to a store on a fresh file: ground data, graph management, reification and
// DELETE/INSERT over solutions handed in by a stand-in WHERE.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qn-core/read.h"
#include "qn-core/tests/engine_fixture.h"
#include "qn-sparql/parse.h"
#include "qn-sparql/update/plan.h"
#include "qn-sparql/update/run.h"

namespace qn_sparql::update {
namespace {

using qn_core::Error;
using qn_core::ObjectId;
using qn_core::engine::Tx;
using qn_core::engine::TxReport;
namespace err = qn_core::error;

class UpdateRun : public qn_core::testing::EngineTest {
 protected:
  // Plans `text`; every DELETE/INSERT answers its WHERE with `solutions`.
  Result<UpdatePlan> plan(std::string_view text) {
    auto parsed = parse::parse(text, {});
    if (!parsed) return std::unexpected(parsed.error());
    UpdatePlan out;
    for (const auto& op : std::get<syntax::Update>(*parsed).operations) {
      auto modify = [](const syntax::DeleteInsert& d) -> Result<UpdateOp::Modify> {
        UpdateOp::Modify m;
        for (const auto& q : d.delete_quads) {
          QN_TRY_ASSIGN(auto t, delete_template(q));
          m.deletes.push_back(std::move(t));
        }
        for (const auto& q : d.insert_quads) {
          QN_TRY_ASSIGN(auto t, insert_template(q));
          m.inserts.push_back(std::move(t));
        }
        m.where_query = qn_ir::IrQuery{qn_ir::op::Values{}};
        return m;
      };
      QN_TRY_ASSIGN(auto planned, plan_operation(op, modify));
      out.ops.push_back(std::move(planned));
    }
    return out;
  }

  Result<TxReport> update(std::string_view text) {
    QN_TRY_ASSIGN(auto p, plan(text));
    return store().transact(10000, false, [&](Tx& tx) -> Result<void> {
      auto where = [&](Tx&, const qn_ir::IrQuery&) -> Result<inst::Solutions> { return solutions; };
      return run::run(p, tx, where);
    });
  }
  TxReport ok(std::string_view text) {
    auto r = update(text);
    EXPECT_TRUE(r) << text << ": " << r.error().message();
    return r ? *r : TxReport{};
  }
  std::string failure(std::string_view text) {
    auto r = update(text);
    EXPECT_FALSE(r) << text;
    return r ? "ok" : r.error().message();
  }

  std::string show(qn_core::Executor& exec, ObjectId id) {
    auto v = reader_.decode(exec, id, false);
    return v ? v->lexical() : "?";
  }
  // The live statements as "s p o" lexical forms, with their graphs as " @g", sorted.
  std::vector<std::string> live() {
    std::vector<std::string> out;
    auto r = store().read([&](qn_core::Executor& exec) -> Result<void> {
      QN_TRY_ASSIGN(auto all, qn_core::read::triples(exec, qn_core::view::TimeView{}, {}, {}, {}));
      for (const auto& t : all) {
        std::string p = show(exec, t.p);
        if (p == "urn:quarnel:sys:inGraph") continue;
        std::string line = show(exec, t.s) + " " + p + " " + show(exec, t.o);
        for (const auto& m : all) {
          if (m.s == t.eid.id() && show(exec, m.p) == "urn:quarnel:sys:inGraph") line += " @" + show(exec, m.o);
        }
        out.push_back(line);
      }
      return {};
    });
    EXPECT_TRUE(r) << r.error().message();
    std::sort(out.begin(), out.end());
    return out;
  }

  inst::Solutions solutions;
  qn_core::TermReader reader_{16};
};

using Lines = std::vector<std::string>;

TEST_F(UpdateRun, InsertDataAndDeleteData) {
  TxReport r = ok("INSERT DATA { <x:a> <x:p> 1 , 'two' . GRAPH <x:g> { <x:a> <x:q> <x:b> } }");
  EXPECT_EQ(r.asserted.size(), 3u);
  EXPECT_EQ(r.memberships.size(), 1u);
  EXPECT_EQ(live(), (Lines{"x:a x:p 1", "x:a x:p two", "x:a x:q x:b @x:g"}));

  // Never-stored terms delete nothing; a graph the dictionary lacks removes nothing.
  ok("DELETE DATA { <x:zz> <x:p> 1 . <x:a> <x:nope> 1 . <x:a> <x:p> 3 . GRAPH <x:nog> { <x:a> <x:q> <x:b> } }");
  EXPECT_EQ(live().size(), 3u);

  // In a graph only the membership goes; in the default graph the statement itself.
  ok("DELETE DATA { GRAPH <x:g> { <x:a> <x:q> <x:b> } . <x:a> <x:p> 1 }");
  EXPECT_EQ(live(), (Lines{"x:a x:p two", "x:a x:q x:b"}));
}

TEST_F(UpdateRun, BlankNodesAreFreshPerSolution) {
  // One label is one blank node within an operation, and a new one in every solution.
  solutions = {{"o"}, {{Value::integer(1)}, {Value::integer(2)}}};
  ok("INSERT { _:b <x:p> ?o . _:b <x:q> ?o } WHERE {}");
  EXPECT_EQ(live(), (Lines{"urn:quarnel:bnode:1 x:p 1", "urn:quarnel:bnode:1 x:q 1", "urn:quarnel:bnode:2 x:p 2",
                           "urn:quarnel:bnode:2 x:q 2"}));
}

TEST_F(UpdateRun, TripleTermsAndReifiers) {
  // A triple term asserts the triple it names; a blank-node reifier stands for the statement.
  ok("INSERT DATA { <x:a> <x:says> <<( <x:b> <x:p> <x:c> )>> . "
     "_:r <http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies> <<( <x:d> <x:p> <x:e> )>> . _:r <x:src> 'w' }");
  EXPECT_EQ(live(), (Lines{"urn:quarnel:stmt:1 x:src w", "x:a x:says urn:quarnel:stmt:2", "x:b x:p x:c",
                           "x:d x:p x:e"}));
}

TEST_F(UpdateRun, DeletionsOfAllSolutionsComeBeforeInsertions) {
  ok("INSERT DATA { <x:a> <x:p> 1 . <x:b> <x:p> 1 }");
  // Row by row, the second row would delete what the first inserted.
  solutions = {{"x", "y"}, {{Value::iri("x:a"), Value::iri("x:b")}, {Value::iri("x:b"), Value::iri("x:a")}}};
  ok("DELETE { ?x <x:p> 1 } INSERT { ?y <x:p> 1 } WHERE {}");
  EXPECT_EQ(live(), (Lines{"x:a x:p 1", "x:b x:p 1"}));
  solutions = {};
  TxReport r = ok("DELETE { ?x <x:p> 1 } INSERT { ?y <x:p> 2 } WHERE {}");  // no solutions: no change
  EXPECT_TRUE(r.asserted.empty() && r.retracted.empty());
}

TEST_F(UpdateRun, IllPlacedTermsSkipTheirTemplate) {
  solutions = {{"s", "p", "g"}, {{Value::str("lit"), Value::iri("x:p"), std::nullopt},
                                 {Value::iri("x:a"), Value::integer(3), std::nullopt},
                                 {Value::iri("x:a"), Value::iri("x:p"), std::nullopt}}};
  ok("INSERT { ?s ?p 1 . ?s <x:q> ?unbound . GRAPH ?g { ?s ?p 2 } } WHERE {}");
  EXPECT_EQ(live(), (Lines{"x:a x:p 1"}));

  // A graph variable holding what cannot name a graph leaves only that triple out, in a
  // deletion as in an insertion; the rows holding a graph still write.
  solutions = {{"g"},
               {{Value::str("lit")}, {Value(qn_core::value::Stmt{E(1)})}, {Value(qn_core::value::Tx{1})},
                {Value::iri("x:g")}}};
  ok("INSERT { GRAPH ?g { <x:a> <x:p> 1 } . <x:b> <x:p> 1 } WHERE {}");
  EXPECT_EQ(live(), (Lines{"x:a x:p 1 @x:g", "x:b x:p 1"}));
  ok("DELETE { GRAPH ?g { <x:a> <x:p> 1 } } WHERE {}");
  EXPECT_EQ(live(), (Lines{"x:a x:p 1", "x:b x:p 1"}));
}

TEST_F(UpdateRun, ReifiedDeletion) {
  // e1 and e2 hold one content in disjoint valid times; e3 points at e2.
  commit([&](Tx& tx) -> Result<void> {
    QN_TRY(tx.assert_with(I("x:a"), I("x:p"), I("x:b"), {{0, 10}}));
    QN_TRY(tx.assert_with(I("x:a"), I("x:p"), I("x:b"), {{20, 30}}));
    QN_TRY(tx.assert_with(I("x:c"), I("x:q"), E(2).id()));
    return {};
  });
  const std::string reifies = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies>";
  // The nested triple term stands for e1 and e2: e3's object e2 is among them.
  ok("DELETE DATA { <urn:quarnel:stmt:3> " + reifies + " <<( <x:c> <x:q> <<( <x:a> <x:p> <x:b> )>> )>> }");
  EXPECT_EQ(state(E(3)), "0");
  // The reifier names e2 only: the annotation beside it in the same graph deletes nothing else.
  ok("DELETE DATA { <urn:quarnel:stmt:2> " + reifies + " <<( <x:a> <x:p> <x:b> )>> . <x:a> <x:p> <x:b> }");
  EXPECT_EQ(state(E(1)), "live");
  EXPECT_EQ(state(E(2)), "0");

  EXPECT_EQ(failure("DELETE DATA { <urn:quarnel:stmt:1> " + reifies + " <<( <x:a> <x:p> <x:c> )>> }"),
            "unsupported: reifier that is not a statement");
  EXPECT_EQ(failure("DELETE DATA { <urn:quarnel:stmt:99> " + reifies + " <<( <x:a> <x:p> <x:b> )>> }"),
            "unsupported: reifier that is not a statement");
}

TEST_F(UpdateRun, ReificationInAGraphKeepsThePlainDeletion) {
  ok("INSERT DATA { GRAPH <x:g> { <x:a> <x:p> <x:b> } }");  // e1, its membership e2
  const std::string reifies = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies>";
  ok("DELETE DATA { GRAPH <x:g> { <urn:quarnel:stmt:1> " + reifies + " <<( <x:a> <x:p> <x:b> )>> } . "
     "<x:a> <x:p> <x:b> }");
  EXPECT_EQ(state(E(2)), "0");  // the membership, by the reification
  EXPECT_EQ(state(E(1)), "0");  // the statement, by the plain deletion in the default graph
}

TEST_F(UpdateRun, Refusals) {
  ok("INSERT DATA { <x:a> <x:p> <x:b> }");
  const std::string r = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies>";
  const std::pair<std::string, std::string> cases[] = {
      {"INSERT DATA { <x:a> " + r + " <x:b> }", "unsupported: rdf:reifies without triple term"},
      {"DELETE DATA { <x:a> " + r + " <x:b> }", "unsupported: rdf:reifies without triple term"},
      {"INSERT DATA { <x:a> " + r + " <<( <x:a> <x:p> <x:b> )>> }", "unsupported: reifier that is not a statement"},
      {"INSERT DATA { <urn:quarnel:stmt:1> " + r + " <<( <x:a> <x:p> <x:c> )>> }",
       "unsupported: reifier that is not a statement"},
      {"INSERT DATA { _:r " + r + " <<( <x:a> <x:p> <x:b> )>> . _:r " + r + " <<( <x:a> <x:p> <x:c> )>> }",
       "unsupported: reifier of more than one triple"},
      {"CREATE GRAPH <urn:quarnel:stmt:1>", "invalid graph name: <urn:quarnel:stmt:1>"},
      {"DROP DEFAULT", "unsupported: DROP DEFAULT"},
      {"CLEAR SILENT ALL", "unsupported: CLEAR ALL"},
      {"INSERT DATA { GRAPH <urn:quarnel:qn:history> { <x:a> <x:p> 1 } }",
       "Sparql parse error: time IRI <urn:quarnel:qn:history> is not allowed in GRAPH; use SERVICE "
       "<urn:quarnel:qn:history> { \u2026 }"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
  // The same reification twice is one.
  ok("INSERT DATA { <urn:quarnel:stmt:1> " + r + " <<( <x:a> <x:p> <x:b> )>> . <urn:quarnel:stmt:1> " + r +
     " <<( <x:a> <x:p> <x:b> )>> }");
  EXPECT_EQ(live(), (Lines{"x:a x:p x:b"}));
}

TEST_F(UpdateRun, GraphManagement) {
  ok("CREATE GRAPH <x:g> ; INSERT DATA { GRAPH <x:h> { <x:a> <x:p> 1 } . GRAPH <x:g> { <x:a> <x:p> 2 } }");
  EXPECT_EQ(failure("CREATE GRAPH <x:g>"), "graph already exists: <x:g>");
  ok("CREATE SILENT GRAPH <x:g>");
  EXPECT_EQ(failure("DROP GRAPH <x:none>"), "graph not found: <x:none>");
  ok("DROP SILENT GRAPH <x:none> ; CLEAR SILENT GRAPH <x:none>");
  // x:h has members but no declaration: it can be dropped.
  ok("DROP GRAPH <x:h>");
  EXPECT_EQ(live(), (Lines{"x:a x:p 1", "x:a x:p 2 @x:g", "x:g http://www.w3.org/1999/02/22-rdf-syntax-ns#type "
                                                        "urn:quarnel:sys:Graph"}));
  // CLEAR keeps the declaration, so the graph still exists afterwards; DROP NAMED removes it.
  ok("CLEAR NAMED");
  EXPECT_EQ(live().size(), 3u);
  ok("CLEAR GRAPH <x:g> ; DROP NAMED");
  EXPECT_EQ(live(), (Lines{"x:a x:p 1", "x:a x:p 2"}));
  EXPECT_EQ(failure("CLEAR GRAPH <x:g>"), "graph not found: <x:g>");
}

}  // namespace
}  // namespace qn_sparql::update
