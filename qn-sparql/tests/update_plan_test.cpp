// Planning of update requests: what is refused, how WHERE patterns project, and graph names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qn-ir/validate.h"
#include "qn-sparql/lib.h"

namespace qn_sparql::update {
namespace {

using qn_ir::view::View;

// Preparation errors return early through QN_TRY_ASSIGN, so callers see the planner's own message;
// a prepared request that is not an update is flagged with its text.
Result<UpdatePlan> plan(std::string_view text, env::Env env = env::Env::make(View::now())) {
  QN_TRY_ASSIGN(SparqlPlan p, prepare(text, env));
  EXPECT_TRUE(p.as_update()) << text;
  return *p.as_update();
}

// Collapses a plan to one comparable string: "ok" on success, otherwise the error message.
std::string outcome(std::string_view text, env::Env env = env::Env::make(View::now())) {
  auto r = plan(text, std::move(env));
  return r ? "ok" : r.error().message();
}

// Four non-current settings: an as-of-transaction view, the history view, a now view with an
// argument, and a current view inside a write scope. Even the empty request is refused with the
// same message as a real INSERT DATA.
TEST(UpdatePlan, OnlyTheCurrentStateIsWritten) {
  env::Env in_with = env::Env::make(View::now());
  in_with.in_write_scope = true;
  const env::Env envs[] = {env::Env::make(View::as_of_tx(3)), env::Env::make(View::history()),
                           env::Env::make(View::now(1000)), in_with};
  for (const auto& e : envs) {
    EXPECT_EQ(outcome("", e), "unsupported: update on a non-current view");
    EXPECT_EQ(outcome("INSERT DATA { <x:a> <x:b> 1 }", e), "unsupported: update on a non-current view");
  }
}

// Each pair is request text and expected outcome. The last three rows must plan, covering a quoted
// semicolon and template variables the WHERE leaves unbound.
TEST(UpdatePlan, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"load <x:y>", "unsupported: LOAD"},
      {"INSERT DATA { <x:a> <x:b> 1 } ; COPY DEFAULT TO <x:g>", "unsupported: COPY"},
      {"INSERT DATA { <x:a> <x:b> 1 } ; ADD <x:g> TO <x:h>", "unsupported: ADD"},
      {"PREFIX ex: <x:> MOVE DEFAULT TO ex:g", "unsupported: MOVE"},
      {"CLEAR SILENT ALL", "unsupported: CLEAR ALL"},
      {"DROP DEFAULT", "unsupported: DROP DEFAULT"},
      {"CREATE GRAPH <urn:quarnel:stmt:4>", "invalid graph name: <urn:quarnel:stmt:4>"},
      {"CLEAR GRAPH <urn:quarnel:qn:history>",
       "Sparql parse error: time IRI <urn:quarnel:qn:history> is not allowed in GRAPH; use SERVICE "
       "<urn:quarnel:qn:history> { \u2026 }"},
      {"DELETE { GRAPH ?g { ?s ?p ?o } } WHERE { ?s ?p ?o }",
       "Sparql parse error: graph variable ?g in a template is not bound by the WHERE pattern"},
      {"INSERT { GRAPH ?h { ?s ?p ?o } } WHERE { GRAPH ?g { ?s ?p ?o } }",
       "Sparql parse error: graph variable ?h in a template is not bound by the WHERE pattern"},
      {"INSERT { ?s <x:p> 1 } USING <urn:quarnel:qn:asOf/1> USING <urn:quarnel:qn:history> WHERE { ?s ?p ?o }",
       "unsupported: conflicting time selectors"},
      // Planned: a semicolon inside a string starts no operation; template variables the
      // WHERE does not bind are skipped per solution, not refused.
      {"INSERT DATA { <x:a> <x:b> 'a;LOAD' }", "ok"},
      {"DELETE { GRAPH ?g { ?s ?p ?o } } WHERE { GRAPH ?g { ?s ?p ?o } }", "ok"},
      {"INSERT { ?x ?p ?y } WHERE { ?a ?b ?c }", "ok"},
  };
  // The text is streamed on mismatch so the failing row can be identified.
  for (const auto& [text, message] : cases) EXPECT_EQ(outcome(text), message) << text;
}

// Reads the variables in scope at the root of the planned WHERE query. Blank nodes are not
// projected: in the first case _:b is absent, leaving s and o. With no user variable at all, the
// single "~row" variable is the whole projection.
TEST(UpdatePlan, WhereProjectsUserVariablesOrOneRowMarker) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"DELETE { ?s <x:p> ?o } WHERE { ?s <x:p> ?o . ?s <x:q> _:b }", {"s", "o"}},
      {"INSERT { <x:a> <x:b> 1 } WHERE { <x:a> <x:b> <x:c> }", {"~row"}},
      {"INSERT { <x:a> <x:b> 1 } WHERE { _:a <x:b> _:c }", {"~row"}},
      {"DELETE WHERE { ?s <x:p> ?o }", {"s", "o"}},
  };
  for (const auto& [text, vars] : cases) {
    auto p = plan(text);
    ASSERT_TRUE(p) << text << ": " << p.error().message();
    // at(0) and std::get throw if the plan has no operation or its first one is not a Modify.
    // DELETE WHERE is expected to plan as a Modify too.
    const auto& m = std::get<UpdateOp::Modify>(p->ops.at(0).op);
    std::vector<std::string> names;
    for (const auto& v : qn_ir::validate::scope(m.where_query->root).vars) names.emplace_back(v.name());
    EXPECT_EQ(names, vars) << text;
  }
}

TEST(UpdatePlan, GraphTargetsAndNames) {
  // Four operations, planned in request order.
  auto p = plan("CLEAR NAMED ; DROP SILENT GRAPH <urn:quarnel:node:5> ; CREATE GRAPH <x:g> ; DROP NAMED");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->ops.size(), 4u);
  const auto& clear = std::get<UpdateOp::Clear>(p->ops[0].op);
  EXPECT_TRUE(!clear.graph && !clear.drop && !clear.silent);
  const auto& drop = std::get<UpdateOp::Clear>(p->ops[1].op);
  // The node IRI's number becomes a Node value, here 5, rather than an IRI value.
  EXPECT_EQ(drop.graph, Value(qn_core::value::Node{5}));
  EXPECT_TRUE(drop.drop && drop.silent);
  EXPECT_EQ(std::get<UpdateOp::Create>(p->ops[2].op).graph, Value::iri("x:g"));
  // DROP NAMED plans as a Clear with drop set and no graph.
  EXPECT_TRUE(std::get<UpdateOp::Clear>(p->ops[3].op).drop);
}

}  // namespace
}  // namespace qn_sparql::update
