/*
 * Tests that validate() reports the first violation with its exact message, in a fixed order over
 * the tree, and that scope() lists bound variables in first-binding order with the right subset
 * marked maybe. The helpers build patterns of variables, inline Values rows and a predicate the
 * validator treats as virtual; message() turns a verdict into "<valid>" or the InvalidQuery text.
 */
#include "qn-ir/validate.h"

#include <gtest/gtest.h>

namespace qn_ir {
namespace {

using qn_core::Value;
using op::GraphSel;
using op::TriplePattern;
using validate::scope;
using validate::validate;

// Returns the pattern already converted to an Op, for use as an operator's input; tp below keeps
// the TriplePattern type so in_graph and with_eid can be chained on it.
Op triple(std::string_view s, std::string_view p, std::string_view o) {
  return TriplePattern::make(TermOrVar::var(s), TermOrVar::var(p), TermOrVar::var(o));
}

TriplePattern tp(std::string_view s, std::string_view p, std::string_view o) {
  return TriplePattern::make(TermOrVar::var(s), TermOrVar::var(p), TermOrVar::var(o));
}

// The cases below expect this constant predicate to be accepted by vocab::is_virtual, so graph
// selection and eids on it are rejected.
TriplePattern virtual_pattern() {
  return TriplePattern::make(TermOrVar::var("s"), TermOrVar(Value::iri("urn:quarnel:sys:subject")),
                             TermOrVar::var("o"));
}

// A failure of any kind other than InvalidQuery is recorded as a test failure before its text is
// read.
std::string message(const Op& op) {
  auto r = validate(op);
  if (r) return "<valid>";
  EXPECT_TRUE(r.error().is<qn_core::error::InvalidQuery>()) << r.error().message();
  return r.error().as<qn_core::error::InvalidQuery>()->text;
}

// Lets a Values row be written inline; a std::nullopt cell stands for a cell that leaves its
// variable unbound.
std::vector<std::optional<TermOrVar>> row(std::initializer_list<std::optional<TermOrVar>> cells) {
  return cells;
}

// Several cases pin the order of checks: a graph set is checked before the virtual predicate, row
// lengths before repeated Values variables, and duplicate grouping variables are never reported,
// so the missing sum argument is.
TEST(Validate, ReportsTheFirstViolationWithItsMessage) {
  auto i = [](std::int64_t v) { return TermOrVar(Value::integer(v)); };
  // Each pair holds an operator tree and the message expected from message(), "<valid>" where no
  // violation is expected.
  const std::pair<Op, std::string> cases[] = {
      {virtual_pattern().in_graph(GraphSel::Set{}), "a graph set must name at least one graph"},
      {tp("s", "p", "o").in_graph(GraphSel::Set{{TermOrVar(Value::iri("urn:g")), TermOrVar::var("g")}}),
       "a graph set holds constants and parameters only"},
      {tp("s", "p", "o").in_graph(GraphSel::Set{{TermOrVar(qn_core::ObjectId(16))}}),
       "a graph set holds constants and parameters only"},
      {virtual_pattern().in_graph(GraphSel::Var{Var("g")}),
       "virtual predicate <urn:quarnel:sys:subject> cannot be selected by graph"},
      {virtual_pattern().with_eid("e"), "virtual predicate <urn:quarnel:sys:subject> cannot bind an eid (?e)"},
      {op::Values{{Var("x"), Var("y")}, {row({i(1), i(2)}), row({i(1)})}},
       "Values row 1 has 1 cells for 2 variables"},
      {op::Values{{Var("x")}, {row({TermOrVar::var("z")})}}, "Values cell cannot be a variable (?z)"},
      {op::Values{{Var("x"), Var("x")}, {row({i(1), i(2)})}}, "Values repeats variable ?x"},
      {op::Values{{Var("x"), Var("x")}, {row({i(1)})}}, "Values row 0 has 1 cells for 2 variables"},
      {Op::extend(triple("x", "p", "o"), "x", Expr::constant(Value::integer(1))),
       "Extend binds ?x which its input already binds"},
      {op::Unnest{triple("x", "p", "o"), Expr::var("o"), Var("o")}, "Unnest rebinds ?o"},
      {op::RowNumber{triple("x", "p", "o"), {}, {}, Var("p")}, "RowNumber rebinds ?p"},
      {op::Aggregate{triple("s", "p", "o"), {Var("g")}, {Agg::make("g", AggFunc::sum(), Expr::var("o"))}},
       "aggregate output ?g collides with a grouping or aggregate variable"},
      {op::Aggregate{triple("s", "p", "o"), {}, {Agg::count_star("n"), Agg::count_star("n")}},
       "aggregate output ?n collides with a grouping or aggregate variable"},
      {op::Aggregate{triple("s", "p", "o"), {Var("g"), Var("g")}, {Agg{std::nullopt, AggFunc::sum(), Var("n"), false}}},
       "sum needs an argument"},
      {op::Aggregate{triple("s", "p", "o"), {}, {Agg{std::nullopt, AggFunc::group_concat(","), Var("n"), false}}},
       "group_concat needs an argument"},
      {op::Aggregate{triple("s", "p", "o"), {}, {Agg::count_star("n")}}, "<valid>"},
      {Op::order_limit(triple("s", "p", "o"), {}, -1, std::nullopt), "negative skip -1"},
      {Op::order_limit(triple("s", "p", "o"), {}, std::nullopt, -3), "negative limit -3"},
      {op::OrderLimit{triple("s", "p", "o"), {}, std::nullopt, TermOrVar(Value::str("x"))},
       "limit must be a non-negative integer, got Const(Str(\"x\"))"},
      {op::OrderLimit{triple("s", "p", "o"), {}, TermOrVar::var("n"), std::nullopt},
       "skip must be a non-negative integer, got Var(?n)"},
      {op::OrderLimit{triple("s", "p", "o"), {}, std::nullopt, TermOrVar::param("n")}, "<valid>"},
      {Op::filter(triple("s", "p", "o"),
                  Expr(expr::Lookup{view::View::now(), TermOrVar::var("k"), Expr::var("s"), false, false})),
       "lookup predicate ?k must be a constant"},
      // Not violations: projections of unbound or repeated variables, calls of any arity,
      // empty joins and unions.
      {Op::project(op::Join{}, {"a", "a", "b"}), "<valid>"},
      {Op::filter(op::Union{}, Expr(Expr::Call{expr::Func::Str, {}})), "<valid>"},
  };
  // Every case is checked even after one fails, so one run reports all mismatches.
  for (const auto& [op, want] : cases) EXPECT_EQ(message(op), want);
}

// The filter's own condition, which holds an Exists, is checked before the filter's input, so the
// ?y violation inside the Exists wins over the ?x one below.
TEST(Validate, ExistsInsideAConditionComesBeforeTheInput) {
  Op bad_input = Op::extend(triple("x", "p", "o"), "x", Expr::var("o"));
  Op bad_exists = Op::extend(triple("y", "p", "o"), "y", Expr::var("o"));
  Op f = Op::filter(bad_input, Expr::exists(bad_exists));
  EXPECT_EQ(message(f), "Extend binds ?y which its input already binds");
  // Children are walked in order: the left side first.
  Op lj = Op::left_join(op::Values{{Var("a"), Var("a")}, {}}, bad_input, std::nullopt);
  // The left input's repeated ?a is reported although the right input also holds a violation.
  EXPECT_EQ(message(lj), "Values repeats variable ?a");
  // An operator is checked before its input, whose scope its own check reads.
  EXPECT_EQ(message(Op::extend(bad_input, "o", Expr::var("p"))), "Extend binds ?o which its input already binds");
  // The scope that comes with the verdict is the one `scope` gives.
  Op ok = Op::left_join(triple("s", "p", "o"), Op::extend(triple("o", "q", "v"), "w", Expr::var("v")), std::nullopt);
  // checked_scope must give the same vars and maybe set as a separate scope() call on the same
  // valid tree.
  auto checked = validate::checked_scope(ok);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->vars, scope(ok).vars);
  EXPECT_EQ(checked->maybe, scope(ok).maybe);
  // An invalid tree gives an error instead of a scope.
  EXPECT_FALSE(validate::checked_scope(lj));
}

// ?p is shared, so it is bound once; ?y is bound on both sides and stays certain, while ?q and ?z
// appear only on the optional right side and become maybe.
TEST(Scope, LeftJoinAndUnionMarkMaybe) {
  auto s = scope(Op::left_join(op::Join{{triple("x", "p", "y")}, {}}, triple("y", "q", "z"), std::nullopt));
  EXPECT_EQ(s.vars, (std::vector<Var>{Var("x"), Var("p"), Var("y"), Var("q"), Var("z")}));
  EXPECT_EQ(s.maybe, (std::set<Var>{Var("q"), Var("z")}));

  // ?y is bound by both branches and stays certain; ?x and ?z are each missing from one branch, so
  // they are maybe.
  auto u = scope(op::Union{{op::Values{{Var("x"), Var("y")}, {}}, op::Values{{Var("y"), Var("z")}, {}}}});
  EXPECT_EQ(u.vars, (std::vector<Var>{Var("x"), Var("y"), Var("z")}));
  EXPECT_EQ(u.maybe, (std::set<Var>{Var("x"), Var("z")}));
}

// ?x is maybe in maybe_x, but the triple binds it in every row, so the join makes it certain; when
// no other member binds ?x it stays maybe.
TEST(Scope, JoinKeepsMaybeOnlyWhenEveryBinderMayLeaveItUnbound) {
  Op maybe_x = Op::left_join(triple("a", "b", "c"), op::Values{{Var("x")}, {}}, std::nullopt);
  auto s = scope(op::Join{{maybe_x, triple("x", "p", "o")}, {}});
  EXPECT_FALSE(s.is_maybe(Var("x")));
  auto t = scope(op::Join{{maybe_x, triple("a", "p", "o")}, {}});
  EXPECT_TRUE(t.is_maybe(Var("x")));
}

// Column b is maybe because a row leaves it unbound; an extended variable is certain only for a
// constant, a parameter or an input variable that is certain.
TEST(Scope, ValuesExtendAggregateProject) {
  auto i = [](std::int64_t v) { return TermOrVar(Value::integer(v)); };
  auto v = scope(op::Values{{Var("a"), Var("b")}, {row({i(1), std::nullopt})}});
  EXPECT_EQ(v.maybe, (std::set<Var>{Var("b")}));

  Op with_maybe = Op::left_join(triple("s", "p", "o"), triple("o", "q", "m"), std::nullopt);
  EXPECT_FALSE(scope(Op::extend(with_maybe, "v", Expr::constant(Value::integer(1)))).is_maybe(Var("v")));
  EXPECT_FALSE(scope(Op::extend(with_maybe, "v", Expr::param("p"))).is_maybe(Var("v")));
  EXPECT_FALSE(scope(Op::extend(with_maybe, "v", Expr::var("s"))).is_maybe(Var("v")));
  EXPECT_TRUE(scope(Op::extend(with_maybe, "v", Expr::var("m"))).is_maybe(Var("v")));
  EXPECT_TRUE(scope(Op::extend(with_maybe, "v", Expr::var("nowhere"))).is_maybe(Var("v")));

  // Grouping by ?s keeps it certain, ?m was maybe and ?zz is unbound, so both are maybe; count and
  // collect outputs are certain, max is maybe.
  auto a = scope(op::Aggregate{with_maybe, {Var("s"), Var("m"), Var("zz")},
                               {Agg::count_star("n"), Agg::make("c", AggFunc::collect(), Expr::var("o")),
                                Agg::make("x", AggFunc::max(), Expr::var("o"))}});
  EXPECT_EQ(a.vars, (std::vector<Var>{Var("s"), Var("m"), Var("zz"), Var("n"), Var("c"), Var("x")}));
  EXPECT_EQ(a.maybe, (std::set<Var>{Var("m"), Var("zz"), Var("x")}));

  // ?q comes from the optional right side and ?nowhere is never bound, so both are maybe; the
  // order is the projection's, not the input's.
  auto p = scope(Op::project(with_maybe, {"q", "s", "nowhere"}));
  EXPECT_EQ(p.vars, (std::vector<Var>{Var("q"), Var("s"), Var("nowhere")}));
  EXPECT_EQ(p.maybe, (std::set<Var>{Var("q"), Var("nowhere")}));
  EXPECT_EQ(validate::output_vars(Op::project(with_maybe, {"q", "s"})), (std::vector<Var>{Var("q"), Var("s")}));
}

// A repeated ?s is bound once, then the eid, then the graph variable; a constant path end binds
// nothing, and RowNumber appends its variable last.
TEST(Scope, PatternsBindTheirVariablesInPositionOrder) {
  auto t = TriplePattern::make(TermOrVar::var("s"), TermOrVar(Value::iri("urn:p")), TermOrVar::var("s"))
                .with_eid("e")
                .in_graph(GraphSel::Var{Var("g")});
  auto s = scope(t);
  EXPECT_EQ(s.vars, (std::vector<Var>{Var("s"), Var("e"), Var("g")}));
  EXPECT_TRUE(s.maybe.empty());
  op::PathPattern pp{view::View::now(), std::nullopt, TermOrVar::var("a"), TermOrVar(Value::iri("urn:b")),
                     PathExpr::iri("urn:p"), Var("path"), PathMode::Reach};
  EXPECT_EQ(scope(pp).vars, (std::vector<Var>{Var("a"), Var("path")}));
  auto rn = scope(op::RowNumber{Op(t), {}, {}, Var("rn")});
  EXPECT_EQ(rn.vars.back(), Var("rn"));
}

}  // namespace
}  // namespace qn_ir
