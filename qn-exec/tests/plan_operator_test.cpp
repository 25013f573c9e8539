// Planning of operators: empty propagation, join flattening, union pruning with padding,
// aggregation over nothing, constant tables and slices.

#include <gtest/gtest.h>

#include "plan_fixture.h"
#include "qn-core/codec.h"

namespace qn_exec::plan::testing {
namespace {

using qn_ir::AggFunc;
using qn_ir::agg::Agg;

// Both IRIs are added to db in SetUp, so patterns that use them resolve to stored identifiers; any
// other IRI in these tests is unknown to db unless a test adds it.
const char* kKnows = "urn:x:knows";
const char* kName = "urn:x:name";

class PlanOperator : public ::testing::Test {
 protected:
  void SetUp() override {
    knows = db.add_term(Value::iri(kKnows));
    name = db.add_term(Value::iri(kName));
  }
  // Keeps only the node from plan_op's result, so tests that inspect the synthetic identifiers
  // call plan_op directly.
  Result<Node> plan(Op root) { return plan_op(db, std::move(root)).node; }
  // The planned node of a pattern that can match.
  Node planned(Op pattern) {
    auto r = plan(std::move(pattern));
    // On a planning failure this records a test failure and returns an Empty node with no
    // variables, so later comparisons fail instead of dereferencing an error.
    EXPECT_TRUE(r) << error_text(r);
    return r ? *r : Node(Node::Empty{});
  }

  FakeDb db;
  ObjectId knows;
  ObjectId name;
};

// The second member's object literal is never stored, so the join is empty; bad has an unbound
// parameter that would make planning fail, so success shows planning stopped at the empty member
// while keeping the scope a and b.
TEST_F(PlanOperator, JoinWithAnEmptyMemberIsEmptyWithoutPlanningTheRest) {
  Op bad = tp(v("a"), iri(kKnows), TermOrVar::param("never"));
  auto r = plan(join({tp(v("a"), iri(kKnows), v("b")), tp(v("b"), iri(kName), lit("absent name")), bad}));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(*r, Node(Node::Empty{vars({"a", "b"})}));
}

// The subjects of one constant predicate and object are distinct already unless the predicate
// ever held a statement twice; other projections keep their DISTINCT.
TEST_F(PlanOperator, DistinctSubjectsOfAConstantStatementNeedNoDistinct) {
  // bob must be stored, or the object constant below would make every pattern over it empty
  // instead of reaching the DISTINCT decision.
  db.add_term(Value::iri("urn:x:bob"));
  // Returns the distinct flag of the planned Project; a result that is not a Project counts as a
  // test failure and returns false.
  auto distinct_of = [&](Op input, std::vector<std::string_view> onto) {
    auto r = plan(Op::project_distinct(std::move(input), onto));
    EXPECT_TRUE(r && r->as<Node::Project>()) << error_text(r);
    return r && r->as<Node::Project>() && r->as<Node::Project>()->distinct;
  };
  // Only the subject varies and predicate and object are fixed, so each subject appears once and
  // the flag is dropped.
  EXPECT_FALSE(distinct_of(tp(v("a"), iri(kKnows), iri("urn:x:bob")), {"a"}));
  // A variable object lets one subject pair with several objects, so duplicates of a are possible.
  EXPECT_TRUE(distinct_of(tp(v("a"), iri(kKnows), v("b")), {"a"}));
  EXPECT_TRUE(distinct_of(tp(v("a"), v("p"), iri("urn:x:bob")), {"a"}));
  // Binding the statement identifier keeps the DISTINCT as well.
  EXPECT_TRUE(distinct_of(tp(v("a"), iri(kKnows), iri("urn:x:bob")).as<op::TriplePattern>()->with_eid("e"), {"a"}));
  // Two union branches can each yield the same subject, so the flag stays even though each branch
  // alone would not need it.
  EXPECT_TRUE(distinct_of(op::Union{{tp(v("a"), iri(kKnows), iri("urn:x:bob")), tp(v("a"), iri(kName), lit("x"))}},
                          {"a"}));
  // Once knows is recorded as having held a statement twice, the first case keeps its DISTINCT
  // too.
  db.add_multi(knows);
  EXPECT_TRUE(distinct_of(tp(v("a"), iri(kKnows), iri("urn:x:bob")), {"a"}));
}

TEST_F(PlanOperator, JoinsFlatten) {
  Op p1 = tp(v("a"), iri(kKnows), v("b"));
  Op p2 = tp(v("b"), iri(kKnows), v("c"));
  Op p3 = tp(v("c"), iri(kName), v("n"));
  auto r = plan(join({p1, join({p2, p3})}));
  ASSERT_TRUE(r) << error_text(r);
  std::vector<Node> members{planned(p1), planned(p2), planned(p3)};
  // The nested join's members are spliced in order p1, p2, p3; the second field is the null-safe
  // variable set, empty here.
  EXPECT_EQ(*r, Node(Node::Join{members, {}}));

  // A nested join with its own null-safe variables stays one member.
  r = plan(join({p1, join({p2, p3}, vars({"c"}))}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->is<Node::Join>());
  // Two members: p1 and the nested join with null-safe c, which is not spliced.
  EXPECT_EQ(r->as<Node::Join>()->members.size(), 2u);
}

TEST_F(PlanOperator, SingleMemberJoins) {
  Op p1 = tp(v("a"), iri(kKnows), v("b"));
  // A one-member join with no null-safe variables collapses to that member.
  EXPECT_EQ(plan(join({p1})), planned(p1));
  // With null-safe variables the wrapper must stay.
  EXPECT_EQ(plan(join({p1}, vars({"a"}))), Node(Node::Join{{planned(p1)}, vars({"a"})}));
  // A join of nothing plans to a Join node with no members.
  EXPECT_EQ(plan(join({})), Node(Node::Join{}));
}

TEST_F(PlanOperator, UnionDropsEmptyBranchesAndPads) {
  Op live = tp(v("a"), iri(kKnows), v("b"));
  // c is bound by the first pattern, but the second looks for a literal never stored, so the join
  // is empty while its scope is a and c.
  Op dead = op::Join{{tp(v("a"), iri(kName), v("c")), tp(v("c"), iri(kName), lit("absent name"))}, {}};
  auto r = plan(op::Union{{dead, live}});
  ASSERT_TRUE(r) << error_text(r);
  // Only live survives; c is bound only in the dropped branch, so it is padded on to keep the
  // union's scope a, b, c.
  EXPECT_EQ(*r, Node(Node::Pad{planned(live), vars({"c"})}));

  Op live2 = tp(v("c"), iri(kName), v("a"));
  r = plan(op::Union{{live, dead, live2}});
  ASSERT_TRUE(r);
  // live binds a and b and live2 binds c and a, so the survivors already cover a, b, c and no Pad
  // is added.
  EXPECT_EQ(*r, Node(Node::Union{{planned(live), planned(live2)}}));

  r = plan(op::Union{{dead, dead}});
  ASSERT_TRUE(r);
  // With every branch empty the result is Empty over the union's scope.
  EXPECT_EQ(*r, Node(Node::Empty{vars({"a", "c"})}));
}

TEST_F(PlanOperator, OptionalOverNothingPadsTheLeftSide) {
  Op left = tp(v("a"), iri(kKnows), v("b"));
  // Empty for the same reason as dead above: its last pattern's literal is never stored.
  Op right = op::Join{{tp(v("b"), iri(kName), v("n")), tp(v("n"), iri(kName), lit("absent name"))}, {}};
  // The condition would fail to plan; it is never looked at.
  auto r = plan(Op::left_join(left, right, Expr::param("p")));
  ASSERT_TRUE(r) << error_text(r);
  // b is shared with left, so only n, bound only on the right, is padded.
  EXPECT_EQ(*r, Node(Node::Pad{planned(left), vars({"n"})}));

  // A right side that can match keeps the LeftJoin node.
  auto kept = plan(Op::left_join(left, tp(v("b"), iri(kName), v("n")), Expr::var("n")));
  ASSERT_TRUE(kept) << error_text(kept);
  EXPECT_TRUE(kept->is<Node::LeftJoin>());

  auto none = plan(Op::left_join(right, left, std::nullopt));
  ASSERT_TRUE(none);
  // An empty left side makes the whole optional empty; the scope lists the left's b and n, then a
  // from the right.
  EXPECT_EQ(*none, Node(Node::Empty{vars({"b", "n", "a"})}));
}

TEST_F(PlanOperator, AggregatesOverNothing) {
  // Empty because the object literal is never stored.
  Op dead = tp(v("a"), iri(kKnows), lit("absent name"));
  Agg count_distinct = Agg::make("cd", AggFunc::count(), Expr::var("a"));
  count_distinct.distinct = true;
  std::vector<Agg> aggs{Agg::count_star("n"), count_distinct,
                        Agg::make("s", AggFunc::sum(), Expr::var("a")),
                        Agg::make("l", AggFunc::collect(), Expr::var("a")),
                        Agg::make("g", AggFunc::group_concat(","), Expr::var("a"))};
  // With no group keys the aggregate still yields exactly one row.
  auto r = plan(op::Aggregate{dead, {}, aggs});
  ASSERT_TRUE(r) << error_text(r);
  // Over no rows the counts and the sum are integer 0, collect gives an empty list and
  // group_concat gives the inline identifier of an empty string value.
  PValues row{vars({"n", "cd", "s", "l", "g"}),
              {{Cell::integer(0), Cell::integer(0), Cell::integer(0), Cell::empty_list(),
                Cell::id(qn_core::codec::encode(Value::str("")).inline_id())}}};
  EXPECT_EQ(*r, Node(Node::Values{row}));

  auto grouped = plan(op::Aggregate{dead, vars({"a"}), {Agg::count_star("n")}});
  ASSERT_TRUE(grouped);
  // With a group key there are no groups and so no rows; the scope is the key then the aggregate's
  // name.
  EXPECT_EQ(*grouped, Node(Node::Empty{vars({"a", "n"})}));
}

TEST_F(PlanOperator, AggregatesCarryTheirFunction) {
  Op live = tp(v("a"), iri(kKnows), v("b"));
  Agg concat = Agg::make("g", AggFunc::group_concat("; "), Expr::var("b"));
  concat.distinct = true;
  auto r = plan(op::Aggregate{live, vars({"a"}), {concat, Agg::count_star("n")}});
  ASSERT_TRUE(r) << error_text(r);
  // count_star plans to count with no argument expression and no distinct flag; the group_concat
  // keeps its separator and its distinct flag.
  std::vector<PAgg> aggs{PAgg{PExpr(PExpr::Var{Var("b")}), AggFunc::group_concat("; "), Var("g"), true},
                         PAgg{std::nullopt, AggFunc::count(), Var("n"), false}};
  EXPECT_EQ(*r, Node(Node::Aggregate{planned(live), vars({"a"}), aggs}));
}

TEST_F(PlanOperator, ValuesTables) {
  auto r = plan(op::Values{vars({"x"}), {}});
  ASSERT_TRUE(r);
  // A table with no rows is Empty over its declared columns.
  EXPECT_EQ(*r, Node(Node::Empty{vars({"x"})}));

  r = plan(op::Values{vars({"x", "y"}), {{TermOrVar(knows), v("x")}}});
  // A variable in a cell is refused, and the message shows the cell.
  EXPECT_EQ(error_text(r), "invalid query: invalid Values cell Var(?x)");
  r = plan(op::Values{vars({"x"}), {{TermOrVar::param("p")}}});
  // A parameter in a cell is refused in the same way.
  EXPECT_EQ(error_text(r), "invalid query: invalid Values cell Param(\"p\")");
}

TEST_F(PlanOperator, UnnestOfConstantsIsAConstantTable) {
  Op input = tp(v("a"), iri(kKnows), v("b"));
  // kName is stored, urn:x:none is not, and 3 is an integer with an inline identifier.
  Expr list = Expr::List{{Expr::constant(Value::iri(kName)), Expr::constant(Value::iri("urn:x:none")),
                          Expr::constant(Value::integer(3))}};
  auto planned_list = plan_op(db, op::Unnest{input, list, Var("u")});
  ASSERT_TRUE(planned_list.node) << error_text(planned_list.node);
  PValues rows{vars({"u"}),
               {{Cell::id(name)}, {Cell::id(ObjectId(0x4000000000000000))}, {Cell::id(ObjectId::make(Tag::INT, 3))}}};
  // An unnest of constants becomes a join of the input with a constant table of the elements.
  EXPECT_EQ(*planned_list.node, Node(Node::Join{{planned(input), Node::Values{rows}}, {}}));
  // Only urn:x:none needed a synthetic identifier.
  ASSERT_EQ(planned_list.synthetic.size(), 1u);

  auto r = plan(op::Unnest{input, Expr::List{}, Var("u")});
  ASSERT_TRUE(r);
  // An empty list yields no rows; the scope adds u after the input's a and b.
  EXPECT_EQ(*r, Node(Node::Empty{vars({"a", "b", "u"})}));

  r = plan(op::Unnest{input, Expr::var("b"), Var("u")});
  ASSERT_TRUE(r);
  // A list that is not constant keeps an Unnest node with the planned expression.
  EXPECT_EQ(*r, Node(Node::Unnest{planned(input), PExpr::Var{Var("b")}, Var("u")}));
}

TEST_F(PlanOperator, SkipAndLimit) {
  Op input = tp(v("a"), iri(kKnows), v("b"));
  auto r = plan(Op::order_limit(input, {qn_ir::agg::Key{Expr::var("a"), true}}, std::nullopt, 5));
  ASSERT_TRUE(r) << error_text(r);
  // Each key is planned to a PKey with its flag kept, no skip is given, and the limit is 5.
  EXPECT_EQ(*r, Node(Node::Slice{planned(input), {PKey{PExpr::Var{Var("a")}, true}}, std::nullopt, 5}));

  r = plan(Op::order_limit(input, {}, 0, std::nullopt));
  ASSERT_TRUE(r);
  // A skip of zero is kept as given, not treated as absent.
  EXPECT_EQ(r->as<Node::Slice>()->skip, std::optional<std::uint64_t>(0));

  struct Case {
    std::optional<TermOrVar> skip;
    std::optional<TermOrVar> limit;
    const char* message;
  };
  // Refused: a negative integer, a string, a parameter and a variable. In the third case the
  // parameter skip is reported and the bad limit is not, so skip is checked first.
  const Case bad[] = {
      {std::nullopt, TermOrVar(Value::integer(-1)), "invalid query: invalid skip/limit Const(Int(-1))"},
      {TermOrVar(Value::str("3")), std::nullopt, "invalid query: invalid skip/limit Const(Str(\"3\"))"},
      {TermOrVar::param("n"), TermOrVar(Value::integer(-1)), "invalid query: invalid skip/limit Param(\"n\")"},
      {std::nullopt, v("n"), "invalid query: invalid skip/limit Var(?n)"},
  };
  for (const auto& c : bad) {
    auto failed = plan(op::OrderLimit{input, {}, c.skip, c.limit});
    EXPECT_EQ(error_text(failed), c.message);
  }
}

TEST_F(PlanOperator, OperatorsOverNothingAreNothing) {
  // Never matches, because the literal is never stored.
  Op dead = tp(v("a"), iri(kKnows), lit("absent name"));
  // Each carries an expression that would fail to plan: it is never reached.
  struct Case {
    const char* name;
    Op op;
    std::vector<Var> vars;
  };
  // Each expected scope is the operator's output: project keeps its own order q, a, even though
  // dead never binds q; row number and unnest add their variable. The order case's variable limit
  // would also be refused if planned.
  const Case cases[] = {
      {"filter", Op::filter(dead, Expr::param("p")), vars({"a"})},
      {"extend", Op::extend(dead, "x", Expr::param("p")), vars({"a", "x"})},
      {"project", Op::project(dead, {"q", "a"}), vars({"q", "a"})},
      {"order", op::OrderLimit{dead, {qn_ir::agg::Key{Expr::param("p"), false}}, std::nullopt, v("n")}, vars({"a"})},
      {"row number", op::RowNumber{dead, {}, {qn_ir::agg::Key{Expr::param("p"), false}}, Var("r")}, vars({"a", "r"})},
      {"unnest", op::Unnest{dead, Expr::param("p"), Var("u")}, vars({"a", "u"})},
  };
  for (const auto& c : cases) {
    auto r = plan(c.op);
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    EXPECT_EQ(*r, Node(Node::Empty{c.vars})) << c.name;
  }
}

TEST_F(PlanOperator, PlainOperatorsKeepTheirShape) {
  Op input = tp(v("a"), iri(kKnows), v("b"));
  // Over an input that can match, each operator maps to the matching Node with its expression
  // planned.
  EXPECT_EQ(plan(Op::filter(input, Expr::Bound{Var("b")})),
            Node(Node::Filter{planned(input), PExpr::Bound{Var("b")}}));
  EXPECT_EQ(plan(Op::project_distinct(input, {"b"})), Node(Node::Project{planned(input), vars({"b"}), true}));
  EXPECT_EQ(plan(op::RowNumber{input, vars({"a"}), {qn_ir::agg::Key{Expr::var("b"), false}}, Var("r")}),
            Node(Node::RowNumber{planned(input), vars({"a"}), {PKey{PExpr::Var{Var("b")}, false}}, Var("r")}));
}

}  // namespace
}  // namespace qn_exec::plan::testing
