/*
 * Tests the plan binder. It must replace parameters everywhere in a tree, leave a parameter-free
 * tree equal, and report bad limits, skips and missing parameters with exact messages. It also
 * rewrites graph selections into membership patterns, numbering the generated variables in binding
 * order, and it must leave the input tree as it was.
 */
#include "qn-exec/plan/bind.h"

#include <gtest/gtest.h>

#include "qn-ir/validate.h"

namespace qn_exec::plan::bind {
namespace {

using qn_core::Value;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::Var;
namespace op = qn_ir::op;

op::TriplePattern tp(TermOrVar s, TermOrVar p, TermOrVar o) {
  return op::TriplePattern::make(std::move(s), std::move(p), std::move(o));
}
TermOrVar v(std::string_view name) { return TermOrVar::var(name); }
TermOrVar iri(std::string_view text) { return TermOrVar(Value::iri(text)); }

// A graph membership statement: the statement variable e stands in the kInGraph relation to the
// graph term or variable.
op::TriplePattern membership(std::string_view e, TermOrVar graph) {
  return tp(v(e), iri(kInGraph), std::move(graph));
}

// Maps success to "<bound>" so that successes and failures compare in one table of expected
// strings.
std::string error_of(const qn_core::Result<Op>& r) {
  if (r) return "<bound>";
  return r.error().message();
}

// The parameter is replaced in a pattern subject, in a VALUES row, in a filter expression and
// inside the EXISTS subtree. An unused parameter is ignored, and with no graph selection the graph
// count stays 0.
TEST(Binder, ReplacesEveryParameterByItsValue) {
  ParamMap params{{"who", Value::iri("urn:alice")}, {"unused", Value::integer(1)}};
  Op sub = tp(TermOrVar::param("who"), iri("urn:knows"), v("x"));
  // A single column with two rows; the undefined second row stays undefined.
  Op values = op::Values{{Var("a")}, {{TermOrVar::param("who")}, {std::nullopt}}};
  Op tree = Op::filter(op::Join{{tp(TermOrVar::param("who"), iri("urn:p"), v("o")), values}, {}},
                       Expr(Expr::And{{Expr::eq(Expr::var("o"), Expr::param("who")), Expr::exists(sub)}}));
  Binder b(params);
  auto bound = b.op(tree);
  ASSERT_TRUE(bound) << bound.error().message();

  Op want_sub = tp(iri("urn:alice"), iri("urn:knows"), v("x"));
  Op want_values = op::Values{{Var("a")}, {{iri("urn:alice")}, {std::nullopt}}};
  Op want = Op::filter(
      op::Join{{tp(iri("urn:alice"), iri("urn:p"), v("o")), want_values}, {}},
      Expr(Expr::And{{Expr::eq(Expr::var("o"), Expr::constant(Value::iri("urn:alice"))), Expr::exists(want_sub)}}));
  EXPECT_EQ(*bound, want);
  EXPECT_EQ(b.graph_count(), 0u);
}

// Left join, path pattern and order-limit with constant bounds all come back structurally equal.
TEST(Binder, QueryWithoutParametersBindsToAnEqualTree) {
  Op tree = Op::order_limit(
      Op::left_join(tp(v("s"), iri("urn:p"), v("o")),
                    op::PathPattern{qn_ir::view::View::now(), 3, v("o"), v("e"), qn_ir::PathExpr::iri("urn:q"),
                                    Var("path"), qn_ir::PathMode::Trail},
                    Expr::Bound{Var("o")}),
      {qn_ir::agg::Key{Expr::var("s"), true}}, 1, 2);
  ParamMap none;
  Binder b(none);
  auto bound = b.op(tree);
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, tree);
}

// Limits of 10, -1 and a string; a negative skip; and missing parameters in a limit, in a
// predicate position, in a lookup expression and in a graph set. The name "$n" is reported as it
// stands.
TEST(Binder, Failures) {
  ParamMap params{{"n", Value::integer(-1)}, {"s", Value::str("x")}, {"ten", Value::integer(10)}};
  auto limit = [](std::string_view name) {
    return Op(op::OrderLimit{tp(v("s"), v("p"), v("o")), {}, std::nullopt, TermOrVar::param(name)});
  };
  const std::pair<Op, std::string> cases[] = {
      {limit("ten"), "<bound>"},
      {limit("n"), "invalid query: negative limit -1"},
      {limit("s"), "invalid query: limit must be a non-negative integer, got Const(Str(\"x\"))"},
      {op::OrderLimit{tp(v("s"), v("p"), v("o")), {}, TermOrVar::param("n"), std::nullopt},
       "invalid query: negative skip -1"},
      {limit("missing"), "invalid query: missing parameter `missing`"},
      {tp(v("s"), TermOrVar::param("$n"), v("o")), "invalid query: missing parameter `$n`"},
      {Op::extend(tp(v("s"), v("p"), v("o")), "x",
                  Expr(qn_ir::expr::Lookup{qn_ir::view::View::now(), TermOrVar::param("nope"), Expr::var("s"), false, false})),
       "invalid query: missing parameter `nope`"},
      {tp(v("s"), v("p"), v("o")).in_graph(op::GraphSel::Set{{iri("urn:g1"), TermOrVar::param("gone")}}),
       "invalid query: missing parameter `gone`"},
  };
  for (const auto& [tree, want] : cases) {
    // A fresh binder per case, so no count or state carries over between cases.
    Binder b(params);
    EXPECT_EQ(error_of(b.op(tree)), want);
  }
}

// A graph variable gives the pattern a generated statement variable ~gsel0 and joins it with a
// membership pattern on ?g.
TEST(Binder, VariableGraphBecomesAJoinWithTheMembership) {
  ParamMap none;
  Binder b(none);
  auto bound = b.op(tp(v("s"), iri("urn:p"), v("o")).in_graph(op::GraphSel::Var{Var("g")}));
  ASSERT_TRUE(bound);
  Op want = op::Join{{tp(v("s"), iri("urn:p"), v("o")).with_eid("~gsel0"), membership("~gsel0", v("g"))}, {}};
  EXPECT_EQ(*bound, want);
}

TEST(Binder, GraphSetsOfOneAndOfSeveral) {
  ParamMap params{{"g", Value::iri("urn:g2")}};
  // The pattern already has statement variable e, so membership uses e and no ~gsel variable is
  // generated.
  auto pattern = tp(v("s"), iri("urn:p"), v("o")).with_eid("e");

  Binder one(params);
  auto single = one.op(pattern.in_graph(op::GraphSel::Set{{iri("urn:g1")}}));
  ASSERT_TRUE(single);
  // A set of one graph becomes a plain join with a constant membership.
  EXPECT_EQ(*single, Op(op::Join{{pattern, membership("e", iri("urn:g1"))}, {}}));

  Binder several(params);
  auto multi = several.op(pattern.in_graph(op::GraphSel::Set{{iri("urn:g1"), TermOrVar::param("g")}}));
  ASSERT_TRUE(multi);
  // Several graphs become an EXISTS over membership to a fresh ~gvar0, filtered by IN over the
  // graph constants. Parameter g resolves to urn:g2 inside the list.
  Expr in = Expr::In{Expr::var("~gvar0"),
                     {Expr::constant(Value::iri("urn:g1")), Expr::constant(Value::iri("urn:g2"))}, false};
  Op want = Op::filter(pattern, Expr::exists(Op::filter(membership("e", v("~gvar0")), in)));
  EXPECT_EQ(*multi, want);
  EXPECT_TRUE(qn_ir::validate::validate(want));
}

// Three graph patterns give a graph count of 3. The counter advances for every graph pattern,
// including one with its own statement variable, and the EXISTS subtree is bound after the filter
// input.
TEST(Binder, GraphPatternsAreNumberedInBindingOrder) {
  ParamMap none;
  Binder b(none);
  auto g = [](std::string_view s) { return tp(v(s), iri("urn:p"), v("o")).in_graph(op::GraphSel::Var{Var("g")}); };
  Op exists_sub = g("c");
  Op tree = Op::filter(op::Join{{g("a"), tp(v("x"), iri("urn:p"), v("y")), g("b").with_eid("e")}, {}},
                       Expr::exists(exists_sub));
  auto bound = b.op(tree);
  ASSERT_TRUE(bound);
  EXPECT_EQ(b.graph_count(), 3u);
  const auto* f = bound->as<op::Filter>();
  ASSERT_NE(f, nullptr);
  const auto* j = f->input->as<op::Join>();
  ASSERT_NE(j, nullptr);
  // a took 0, the default-graph pattern none, b keeps its own statement variable but takes 1,
  // and the pattern inside EXISTS (bound after the input) takes 2.
  EXPECT_EQ(j->ops[0], Op(op::Join{{tp(v("a"), iri("urn:p"), v("o")).with_eid("~gsel0"), membership("~gsel0", v("g"))}, {}}));
  EXPECT_EQ(j->ops[1], Op(tp(v("x"), iri("urn:p"), v("y"))));
  EXPECT_EQ(j->ops[2], Op(op::Join{{tp(v("b"), iri("urn:p"), v("o")).with_eid("e"), membership("e", v("g"))}, {}}));
  const auto* ex = f->cond.as<Expr::Exists>();
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(*ex->op, Op(op::Join{{tp(v("c"), iri("urn:p"), v("o")).with_eid("~gsel2"), membership("~gsel2", v("g"))}, {}}));
}

// Binding must work on the tree as given and return a new one; the copy shows the input is
// unmodified.
TEST(Binder, InputIsUnchanged) {
  ParamMap params{{"x", Value::integer(1)}};
  Op tree = Op::extend(tp(v("s"), v("p"), v("o")).in_graph(op::GraphSel::Var{Var("g")}), "k", Expr::param("x"));
  Op copy = tree;
  Binder b(params);
  ASSERT_TRUE(b.op(tree));
  EXPECT_EQ(tree, copy);
}

}  // namespace
}  // namespace qn_exec::plan::bind
