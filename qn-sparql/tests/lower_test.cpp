// The shape of lowered queries where the IR itself is the contract: invented variables, triple
// terms and reifiers, property-path expansion, modifiers, the query forms, and every refusal
// with its exact text.

#include <gtest/gtest.h>

#include "qn-sparql/lib.h"

namespace qn_sparql {
namespace {

using qn_core::Value;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::PathExpr;
using qn_ir::TermOrVar;
using qn_ir::op::TriplePattern;

// Every case not given its own environment uses this one, with View::now() taking no argument. The
// time-IRI cases compare against it when no time selector applies.
const env::Env kEnv = env::Env::make(qn_ir::view::View::now());

TermOrVar v(std::string_view name) { return TermOrVar::var(name); }
TermOrVar iri(std::string_view text) { return TermOrVar(Value::iri(text)); }
// Patterns start with default view, graph and statement binding; with_eid and in_graph are chained
// on the result where a case needs them.
TriplePattern tp(TermOrVar s, TermOrVar p, TermOrVar o) { return TriplePattern::make(std::move(s), std::move(p), std::move(o)); }
Op join(std::vector<Op> ops) { return qn_ir::op::Join{std::move(ops), {}}; }

// The root of a lowered SELECT *, below its projection.
Op body(std::string_view text) {
  // On a failed prepare, the EXPECT records the message and an empty join comes back, so the case
  // fails on a visible mismatch.
  auto plan = prepare(text, kEnv);
  EXPECT_TRUE(plan) << text << ": " << plan.error().message();
  if (!plan) return join({});
  Op root = plan->as_query()->query.root;
  // Only a top-level Project is peeled off; a root of any other kind is returned whole.
  if (const auto* p = root.as<qn_ir::op::Project>()) return *p->input;
  return root;
}

// Success maps to "ok", so a case that expects a refusal but gets a plan fails with a readable
// difference.
std::string error_of(std::string_view text, const env::Env& env = kEnv) {
  auto plan = prepare(text, env);
  return plan ? "ok" : plan.error().message();
}

// The triple term's statement is bound to ~e1 through with_eid. Its pattern is placed ahead of the
// two patterns that refer to ~e1 and ~b0.
TEST(Lower, BlankNodesAndTripleTermsShareOneCounter) {
  // The blank node is met first (~b0), the triple term second (~e1); its pattern comes first.
  EXPECT_EQ(body("SELECT * { _:x <x:p> <<( <x:a> <x:b> <x:c> )>> . _:x <x:q> ?y }"),
            join({tp(iri("x:a"), iri("x:b"), iri("x:c")).with_eid("~e1"), tp(v("~b0"), iri("x:p"), v("~e1")),
                  tp(v("~b0"), iri("x:q"), v("y"))}));
}

TEST(Lower, ReifiersBindStatementsAndEscapeTheActiveGraph) {
  // The plain triple repeating the triple term is dropped; statements about the reifier are
  // matched in every graph, the reified triple only in the FROM graph.
  const TermOrVar g(Value::iri("x:g"));
  // The user's ?r itself becomes the statement binding, so no ~e variable is invented. Only the
  // reified pattern carries the GraphSel::Set for x:g; the ?r <x:source> pattern has no graph
  // selector.
  EXPECT_EQ(body("SELECT * FROM <x:g> { <x:a> <x:b> <x:c> . ?r rdf:reifies <<( <x:a> <x:b> <x:c> )>> . "
                 "?r <x:source> ?src }"),
            join({tp(iri("x:a"), iri("x:b"), iri("x:c")).with_eid("r").in_graph(qn_ir::op::GraphSel::Set{{g}}),
                  tp(v("r"), iri("x:source"), v("src"))}));
  // A statement IRI as reifier: a fresh statement variable compared by sameTerm.
  const Value stmt = Value::iri("urn:quarnel:stmt:7").canonical();
  // The statement IRI is canonicalised before the sameTerm comparison. Numbering starts at ~e0
  // because nothing was invented before it.
  EXPECT_EQ(body("SELECT * { <urn:quarnel:stmt:7> rdf:reifies <<( ?s <x:p> ?o )>> }"),
            Op::filter(tp(v("s"), iri("x:p"), v("o")).with_eid("~e0"),
                       Expr::SameTerm{Expr::var("~e0"), Expr::constant(stmt)}));
  // Anything else can name no statement: nothing matches, without error.
  EXPECT_EQ(body("SELECT * { <x:r> rdf:reifies <<( ?s <x:p> ?o )>> }"), Op(qn_ir::op::Values{}));
}

TEST(Lower, VirtualPredicatesEscapeTheActiveGraph) {
  // The set holds the one FROM graph, so rdf:type, an ordinary predicate, keeps the active graph.
  // The qn: prefix expands to urn:quarnel:qn:, whose txAdded pattern gets no selector.
  const qn_ir::op::GraphSel g = qn_ir::op::GraphSel::Set{{TermOrVar(Value::iri("x:g"))}};
  const std::string rdf_type(syntax::kRdfType);
  EXPECT_EQ(body("SELECT * FROM <x:g> { ?s rdf:type ?t . ?s qn:txAdded ?x }"),
            join({tp(v("s"), iri(rdf_type), v("t")).in_graph(g), tp(v("s"), iri("urn:quarnel:qn:txAdded"), v("x"))}));
  // GRAPH ?g: the block binds the user's variable to the invented graph variable.
  EXPECT_EQ(body("SELECT * { GRAPH ?g { ?s <x:p> ?o } }"),
            Op::extend(tp(v("s"), iri("x:p"), v("o")).in_graph(qn_ir::op::GraphSel::Var{qn_ir::Var("~g0")}), "g",
                       Expr::var("~g0")));
}

TEST(Lower, PredicatesStayIrisWhileEndsAreCanonical) {
  // Subject and object are canonicalised, but the predicate stays a plain IRI even though it has
  // the same node form.
  EXPECT_EQ(body("SELECT * { <urn:quarnel:node:3> <urn:quarnel:node:4> ?o }"),
            Op(tp(TermOrVar(Value::iri("urn:quarnel:node:3").canonical()), iri("urn:quarnel:node:4"), v("o"))));
}

TEST(Lower, PathsWithoutRepetitionAreSpeltOut) {
  // A sequence invents ~p variables from 0 and joins its steps. An inverse swaps the ends. An
  // alternative of plain steps becomes a two-branch Union. The inverse of a sequence swaps the
  // ends while keeping the step order, so ?y starts it.
  const auto cases = std::to_array<std::pair<std::string_view, Op>>({
      {"SELECT * { ?x <x:p>/<x:q> ?y }", join({tp(v("x"), iri("x:p"), v("~p0")), tp(v("~p0"), iri("x:q"), v("y"))})},
      {"SELECT * { ?x ^<x:p> ?y }", tp(v("y"), iri("x:p"), v("x"))},
      {"SELECT * { ?x <x:p>|<x:q> ?y }",
       qn_ir::op::Union{{tp(v("x"), iri("x:p"), v("y")), tp(v("x"), iri("x:q"), v("y"))}}},
      {"SELECT * { ?x ^(<x:p>/<x:q>) ?y }",
       join({tp(v("y"), iri("x:p"), v("~p0")), tp(v("~p0"), iri("x:q"), v("x"))})},
  });
  for (const auto& [text, expected] : cases) EXPECT_EQ(body(text), expected) << text;
}

TEST(Lower, RepetitionsGoToThePathEngine) {
  // Builds the PathPattern each repetition is expected to lower to: the current view, both
  // optional members unset, and Reach mode.
  auto search = [](TermOrVar s, PathExpr pe, TermOrVar o) {
    return Op(qn_ir::op::PathPattern{qn_ir::view::View::now(), std::nullopt, std::move(s), std::move(o), std::move(pe),
                                     std::nullopt, qn_ir::PathMode::Reach});
  };
  const PathExpr p = PathExpr::iri("x:p"), q = PathExpr::iri("x:q"), r = PathExpr::iri("x:r");
  // A sequence is a join and an alternative a union of their steps: only a repetition yields
  // each pair of endpoints once.
  const auto cases = std::to_array<std::pair<std::string_view, Op>>({
      {"SELECT * { ?x <x:p>* ?y }", search(v("x"), PathExpr::zero_or_more(p), v("y"))},
      {"SELECT * { ?x (<x:p>/<x:q>)+ ?y }", search(v("x"), PathExpr::one_or_more(PathExpr::seq({p, q})), v("y"))},
      {"SELECT * { ?x <x:p>/<x:q>* ?y }",
       join({tp(v("x"), iri("x:p"), v("~p0")), search(v("~p0"), PathExpr::zero_or_more(q), v("y"))})},
      {"SELECT * { ?x <x:p>?/(<x:q>/<x:r>) ?y }",
       join({search(v("x"), PathExpr::zero_or_one(p), v("~p0")),
             join({tp(v("~p0"), iri("x:q"), v("~p1")), tp(v("~p1"), iri("x:r"), v("y"))})})},
      {"SELECT * { ?x ^(<x:p>+/<x:q>) ?y }",
       join({search(v("y"), PathExpr::one_or_more(p), v("~p0")), tp(v("~p0"), iri("x:q"), v("x"))})},
      {"SELECT * { ?x <x:p>+|<x:q> ?y }",
       qn_ir::op::Union{{search(v("x"), PathExpr::one_or_more(p), v("y")), tp(v("x"), iri("x:q"), v("y"))}}},
      // Where only distinct solutions count, a path from a fixed node is one search.
      {"SELECT DISTINCT ?y { <x:a> <x:p>/<x:q>* ?y }",
       search(iri("x:a"), PathExpr::seq({p, PathExpr::zero_or_more(q)}), v("y"))},
      {"SELECT DISTINCT ?x ?y { ?x <x:r> ?z . ?x <x:p>/<x:q>* ?y }",
       join({tp(v("x"), iri("x:r"), v("z")), search(v("x"), PathExpr::seq({p, PathExpr::zero_or_more(q)}), v("y"))})},
      // Nothing beside it binds an end: each repetition starts from the steps around it.
      {"SELECT DISTINCT ?x ?y { ?x <x:p>+/<x:q> ?y }",
       join({search(v("x"), PathExpr::one_or_more(p), v("~p0")), tp(v("~p0"), iri("x:q"), v("y"))})},
  });
  // In the case with two sequences, the inner sequence stays a nested join with its own ~p1. Only
  // the zero-or-one step becomes a search, ending at ~p0.
  for (const auto& [text, expected] : cases) EXPECT_EQ(body(text), expected) << text;
}

TEST(Lower, ArithmeticKeepsTheGroupingWritten) {
  // Returns the condition of a root Filter, or constant false when the root is anything else, so a
  // changed shape shows as an unequal expression.
  auto filter_of = [](std::string_view text) {
    Op op = body(text);
    const auto* f = op.as<qn_ir::op::Filter>();
    return f ? f->cond : Expr::constant(Value::boolean(false));
  };
  auto arith = [](qn_ir::expr::ArithOp op, Expr l, Expr r) { return Expr(Expr::Arith{op, std::move(l), std::move(r)}); };
  using qn_ir::expr::ArithOp;
  const Expr a = Expr::var("a"), b = Expr::var("b"), c = Expr::var("c");
  // The unary plus leaves no node, but the parentheses still make the product the right operand of
  // Div.
  EXPECT_EQ(filter_of("SELECT * { ?s ?p ?a FILTER(?a / +(?b * ?c) > 0) }"),
            Expr::cmp(qn_ir::expr::CmpOp::Gt, arith(ArithOp::Div, a, arith(ArithOp::Mul, b, c)),
                      Expr::constant(Value::integer(0))));
  // The written parentheses make Sub right-nested here, where an unparenthesised chain would nest
  // to the left.
  EXPECT_EQ(filter_of("SELECT * { ?s ?p ?a FILTER(?a - (?b - ?c) > 0) }"),
            Expr::cmp(qn_ir::expr::CmpOp::Gt, arith(ArithOp::Sub, a, arith(ArithOp::Sub, b, c)),
                      Expr::constant(Value::integer(0))));
}

TEST(Lower, QueryForms) {
  // ASK extends each solution with ~ask bound to true. It then wraps the result in an order_limit
  // with no keys and a limit of 1 as its last argument, and projects ~ask alone.
  auto plan = prepare("ASK { ?s ?p ?o }", kEnv);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->as_query()->form.is<lower::QueryForm::Ask>());
  EXPECT_EQ(plan->as_query()->query.root,
            Op::project(Op::order_limit(Op::extend(tp(v("s"), v("p"), v("o")), "~ask", Expr::constant(Value::boolean(true))),
                                        {}, std::nullopt, 1),
                        {"~ask"}));
  // CONSTRUCT projects the user's variables only; blank nodes stay out.
  plan = prepare("CONSTRUCT { ?s <x:q> _:n } WHERE { ?s <x:p> _:b }", kEnv);
  ASSERT_TRUE(plan);
  const auto* form = plan->as_query()->form.as<lower::QueryForm::Construct>();
  ASSERT_TRUE(form);
  // The template's single triple is kept on the form, apart from the plan root.
  EXPECT_EQ(form->triples.size(), 1u);
  EXPECT_EQ(plan->as_query()->query.root, Op::project(tp(v("s"), iri("x:p"), v("~b0")), {"s"}));
}

TEST(Lower, ModifiersNestAsTheQuerySays) {
  const Op pat = tp(v("x"), iri("x:p"), v("y"));
  // Every key built here has false as its second member, matching ascending ORDER BY without DESC.
  const auto key = [](std::string_view name) { return qn_ir::agg::Key{Expr::var(name), false}; };
  // OFFSET 0 adds no node, while LIMIT 0 does. With DISTINCT, the order_limit wraps the distinct
  // projection; otherwise the projection wraps the order_limit. REDUCED lowers exactly like a
  // plain projection.
  const auto cases = std::to_array<std::pair<std::string_view, Op>>({
      {"SELECT ?x { ?x <x:p> ?y } OFFSET 0", Op::project(pat, {"x"})},
      {"SELECT ?x { ?x <x:p> ?y } LIMIT 0", Op::project(Op::order_limit(pat, {}, std::nullopt, 0), {"x"})},
      {"SELECT ?x { ?x <x:p> ?y } ORDER BY ?y", Op::project(Op::order_limit(pat, {key("y")}, std::nullopt, std::nullopt), {"x"})},
      {"SELECT DISTINCT ?x { ?x <x:p> ?y } ORDER BY ?x LIMIT 10",
       Op::order_limit(Op::project_distinct(pat, {"x"}), {key("x")}, std::nullopt, 10)},
      {"SELECT REDUCED ?x { ?x <x:p> ?y }", Op::project(pat, {"x"})},
  });
  for (const auto& [text, expected] : cases) {
    auto plan = prepare(text, kEnv);
    ASSERT_TRUE(plan) << text << ": " << plan.error().message();
    EXPECT_EQ(plan->as_query()->query.root, expected) << text;
  }
}

TEST(Lower, AggregatesReadThroughInventedOutputs) {
  // Aggregates get invented outputs in the order met: the SELECT's GROUP_CONCAT is ~a0 and
  // HAVING's COUNT(*) is ~a1. HAVING filters on ~a1 directly, and ?c is bound from ~a0 by an
  // extend above that filter.
  auto plan = prepare("SELECT ?x (GROUP_CONCAT(DISTINCT ?y; SEPARATOR=',') AS ?c) { ?x <x:p> ?y } GROUP BY ?x "
                      "HAVING (COUNT(*) > 1)",
                      kEnv);
  ASSERT_TRUE(plan) << plan.error().message();
  auto concat = qn_ir::Agg::make("~a0", qn_ir::AggFunc::group_concat(","), Expr::var("y"));
  // DISTINCT is not an argument of make and is set on the built aggregate afterwards.
  concat.distinct = true;
  Op agg = qn_ir::op::Aggregate{Op(tp(v("x"), iri("x:p"), v("y"))), {qn_ir::Var("x")},
                                {concat, qn_ir::Agg::count_star("~a1")}};
  Op having = Op::filter(agg, Expr::cmp(qn_ir::expr::CmpOp::Gt, Expr::var("~a1"), Expr::constant(Value::integer(1))));
  EXPECT_EQ(plan->as_query()->query.root, Op::project(Op::extend(having, "c", Expr::var("~a0")), {"x", "c"}));
}

TEST(Lower, RefusalsNameWhatIsRefused) {
  // Some orders are fixed here. An invalid FROM time IRI is reported before DESCRIBE is refused. A
  // custom aggregate with DISTINCT is refused by kind, while without DISTINCT it is refused by its
  // IRI. The inner x:f is named before the outer MD5. xsd:float is named by its full IRI. A
  // statement IRI in FROM is an invalid graph name. Lower-case load and a COPY after a valid
  // operation are still refused.
  const auto cases = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"DESCRIBE <x:a>", "unsupported: DESCRIBE"},
      {"DESCRIBE <x:a> FROM <urn:quarnel:qn:asOf/x>", "Sparql parse error: invalid time IRI <urn:quarnel:qn:asOf/x>: not a valid time IRI"},
      {"SELECT * { ?x !<x:p> ?y }", "unsupported: negated property sets"},
      {"SELECT * { ?x (!<x:p>)* ?y }", "unsupported: negated property sets"},
      {"SELECT * { <<( <x:a> <x:b> <x:c> )>> <x:p>* ?y }", "unsupported: property path"},
      {"SELECT * { GRAPH <x:g> { ?x <x:p>+ ?y } }", "unsupported: named graph path"},
      {"SELECT * FROM <x:g> { ?x <x:p>+ ?y }", "unsupported: named graph path"},
      {"SELECT * { ?r rdf:reifies <x:a> }", "unsupported: rdf:reifies without triple term"},
      {"SELECT * { ?s ?p <<( <x:a> <x:b> <x:c> )>> }", "unsupported: variable predicate with triple term"},
      {"SELECT * { VALUES ?x { <<( <x:a> <x:b> <x:c> )>> } }", "unsupported: triple term in VALUES"},
      {"SELECT * { SERVICE <http://example.org/sparql> { ?s ?p ?o } }", "unsupported: SERVICE"},
      {"SELECT * { SERVICE ?svc { ?s ?p ?o } }", "unsupported: SERVICE"},
      {"SELECT (COUNT(DISTINCT *) AS ?n) { ?s ?p ?o }", "unsupported: COUNT(DISTINCT *)"},
      {"SELECT (<x:agg>(DISTINCT ?o) AS ?n) { ?s ?p ?o }", "unsupported: custom aggregate"},
      {"SELECT (<x:agg>(?o) AS ?n) { ?s ?p ?o }", "unsupported: x:agg"},
      {"SELECT DISTINCT ?s { ?s ?p ?o } ORDER BY ?o", "unsupported: ORDER BY non-projected variable with DISTINCT"},
      {"SELECT * { GRAPH ?g { } }", "unsupported: GRAPH ?g without a triple pattern"},
      {"SELECT * { GRAPH ?g { ?x qn:txAdded ?t } }", "unsupported: GRAPH ?g without a triple pattern"},
      {"SELECT * { GRAPH ?g { SELECT ?x { ?x ?p ?o } } }", "unsupported: GRAPH ?g over a subquery"},
      {"SELECT * { GRAPH <urn:quarnel:qn:history> { ?s ?p ?o } }",
       "Sparql parse error: time IRI <urn:quarnel:qn:history> is not allowed in GRAPH; use SERVICE "
       "<urn:quarnel:qn:history> { \u2026 }"},
      {"SELECT * { ?s ?p ?o FILTER(MD5(?o) = '') }", "unsupported: MD5"},
      {"SELECT * { ?s ?p ?o FILTER(MD5(<x:f>(?o)) = '') }", "unsupported: x:f"},
      {"SELECT * { ?s ?p ?o FILTER(xsd:float(?o) = 1) }", "unsupported: http://www.w3.org/2001/XMLSchema#float"},
      {"SELECT * { ?s ?p ?o BIND(BNODE() AS ?b) }", "unsupported: BNODE"},
      {"SELECT * { ?s ?p ?o FILTER(isTRIPLE(?o)) }", "unsupported: isTRIPLE"},
      {"SELECT * { ?s ?p ?o FILTER(hasLANGDIR(?o)) }", "unsupported: hasLANGDIR"},
      {"SELECT * { ?s ?p \"a\"@en--ltr }", "unsupported: directional language-tagged string"},
      {"SELECT * FROM <urn:quarnel:qn:asOf/42> FROM <urn:quarnel:qn:history> { ?s ?p ?o }",
       "unsupported: conflicting time selectors"},
      {"SELECT * FROM <urn:quarnel:qn:asOf/42> FROM <urn:quarnel:qn:asOf/43> { ?s ?p ?o }",
       "unsupported: conflicting time selectors"},
      {"SELECT * FROM <urn:quarnel:qn:validFrom> { ?s ?p ?o }",
       "Sparql parse error: invalid time IRI <urn:quarnel:qn:validFrom>: not a valid time IRI"},
      {"SELECT * FROM <urn:quarnel:stmt:7> { ?s ?p ?o }", "invalid graph name: <urn:quarnel:stmt:7>"},
      {"load <x:y>", "unsupported: LOAD"},
      {"INSERT DATA { <x:a> <x:b> <x:c> } ; COPY DEFAULT TO <x:g>", "unsupported: COPY"},
      {"PREFIX ex: <x:> MOVE DEFAULT TO ex:g", "unsupported: MOVE"},
  });
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(Lower, TimeIrisSetTheViewOfEveryPattern) {
  // Follows the first child down to the leftmost TriplePattern and returns its view, so each case
  // needs a plan whose leftmost leaf is a triple pattern.
  auto view_of = [](std::string_view text, const env::Env& env) {
    auto plan = prepare(text, env);
    EXPECT_TRUE(plan) << text << ": " << plan.error().message();
    const Op* op = &plan->as_query()->query.root;
    while (!op->is<TriplePattern>()) op = op->children().front();
    return op->as<TriplePattern>()->view;
  };
  using qn_ir::view::View;
  // at5 carries View::now(5), whose argument the time selectors below either keep or replace.
  const env::Env at5 = env::Env::make(View::now(5));
  // asOf/42 keeps the environment's 5 as the second argument. Naming the same asOf IRI twice is no
  // conflict. The validAt instant is the asOf instant of that same day plus 43200000 ms, twelve
  // hours, and it fills the slot that holds 5 in at5. FROM NAMED history changes nothing. A
  // SERVICE validAt inside a FROM asOf/3 combines both into as_of_tx(3, 86400000).
  const auto cases = std::to_array<std::tuple<std::string_view, const env::Env*, View>>({
      {"SELECT * { ?s ?p ?o }", &at5, View::now(5)},
      {"SELECT * FROM <urn:quarnel:qn:asOf/42> { ?s ?p ?o }", &at5, View::as_of_tx(42, 5)},
      {"SELECT * FROM <urn:quarnel:qn:asOf/2024-01-31> FROM <urn:quarnel:qn:asOf/2024-01-31> { ?s ?p ?o }", &kEnv,
       View::as_of_instant(1706659200000)},
      {"SELECT * FROM <urn:quarnel:qn:validAt/2024-01-31T12:00:00Z> { ?s ?p ?o }", &kEnv,
       View::now(1706702400000)},
      {"SELECT * FROM NAMED <urn:quarnel:qn:history> { ?s ?p ?o }", &kEnv, View::now()},
      {"SELECT * { SERVICE <urn:quarnel:qn:history> { ?s ?p ?o } }", &at5, View::history(5)},
      {"SELECT * FROM <urn:quarnel:qn:asOf/3> { SERVICE <urn:quarnel:qn:validAt/1970-01-02> { ?s ?p ?o } }", &kEnv,
       View::as_of_tx(3, 86400000)},
  });
  for (const auto& [text, env, expected] : cases) EXPECT_EQ(view_of(text, *env), expected) << text;
}

}  // namespace
}  // namespace qn_sparql
