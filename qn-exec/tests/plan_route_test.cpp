/*
 * Tests the checks that run before a query is planned. route::precheck fails a query with a path
 * pattern unless some operator reports the path kind. It also fails unless each path has an
 * endpoint bound by a constant or by something other than a path. The operator check runs first.
 * route::orient picks the walking direction from the variables already known, route::paths
 * collects path patterns, including those inside EXISTS, and route::bound_by_non_paths gathers the
 * variables bound by every other operator. Operators are passed either as raw kind bytes or as
 * objects with a kind() method.
 */
#include "qn-exec/plan/route.h"

#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace qn_exec::plan::testing {
namespace {

using qn_ir::PathExpr;

// Kind bytes as precheck takes them: 0 is the kind that can run paths in these tests, and 3 and 7
// cannot.
constexpr std::uint8_t kPathKind[] = {0};
constexpr std::uint8_t kOtherKinds[] = {3, 7};

const std::string kNoOperator =
    "unsupported: path patterns: no path operator registered (qn_path, add-path-engine M3)";
const std::string kNoEndpoint =
    "unsupported: path pattern with no bound endpoint (a recursive path needs a bound start or end)";

PathExpr knows() { return PathExpr::iri("urn:x:knows"); }

// Returns ok on success, or else the error message, so cases compare against plain text.
std::string precheck_text(const Op& root, std::span<const std::uint8_t> kinds) {
  auto r = route::precheck(root, kinds);
  return r ? "ok" : r.error().message();
}

TEST(PlanRoute, QueryWithoutPathsPassesWithoutOperator) {
  Op root = join({tp(v("s"), iri("urn:x:p"), v("o"))});
  // With no path pattern, no operator is needed.
  EXPECT_EQ(precheck_text(root, {}), "ok");
}

TEST(PlanRoute, PathsNeedAnOperatorOfThePathKind) {
  Op root = path_pattern(iri("urn:x:a"), v("x"), knows());
  EXPECT_EQ(precheck_text(root, {}), kNoOperator);
  EXPECT_EQ(precheck_text(root, kOtherKinds), kNoOperator);
  EXPECT_EQ(precheck_text(root, kPathKind), "ok");
  // The operator check comes before the endpoint check.
  Op unbound = path_pattern(v("x"), v("y"), knows());
  EXPECT_EQ(precheck_text(unbound, {}), kNoOperator);
}

TEST(PlanRoute, AsksRegisteredOperatorsForTheirKind) {
  // Counts calls to kind(), to show which operators precheck asked.
  struct Operator {
    std::uint8_t k;
    mutable int asked = 0;
    std::uint8_t kind() const {
      ++asked;
      return k;
    }
  };
  auto other = std::make_shared<Operator>(Operator{5});
  auto path = std::make_shared<Operator>(Operator{0});
  auto after = std::make_shared<Operator>(Operator{0});
  Op root = path_pattern(iri("urn:x:a"), v("x"), knows());
  EXPECT_TRUE(route::precheck(root, std::vector{other, path, after}));
  // precheck stops at the first operator of the path kind, so the one after it is never asked.
  EXPECT_EQ(after->asked, 0);
  auto r = route::precheck(root, std::vector{other});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoOperator);
}

TEST(PlanRoute, OrientsFromTheKnownEnd) {
  route::VarSet none;
  route::VarSet y;
  y.insert(Var("y"));
  struct Case {
    const char* name;
    op::PathPattern pattern;
    const route::VarSet& known;
    bool reversed;
  };
  // orient returns true when the path is walked from its end: a constant or identifier start goes
  // forward, a constant end or a known end variable reverses, and a known start stays forward even
  // with a constant end.
  const Case cases[] = {
      {"constant to variable", path_pattern(iri("urn:x:a"), v("x"), knows()), none, false},
      {"variable to constant", path_pattern(v("x"), iri("urn:x:a"), knows()), none, true},
      {"identifier start", path_pattern(TermOrVar(ObjectId::make(Tag::NODE, 3)), v("x"), knows()), none, false},
      {"known end variable", path_pattern(v("x"), v("y"), knows()), y, true},
      {"known start wins", path_pattern(v("y"), iri("urn:x:a"), knows()), y, false},
  };
  for (const auto& c : cases) {
    auto r = route::orient(c.pattern, c.known);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.reversed) << c.name;
  }
  // Neither x nor z is known, so orient fails with the endpoint error.
  auto r = route::orient(path_pattern(v("x"), v("z"), knows()), y);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoEndpoint);
}

TEST(PlanRoute, ChainedPathsPassInEitherOrder) {
  Op first = path_pattern(iri("urn:x:a"), v("m"), knows());
  Op second = path_pattern(v("m"), v("z"), knows());
  // The first path's constant start gives it a bound endpoint, and its m then binds the second
  // path's start, in either order of the join members.
  EXPECT_EQ(precheck_text(join({first, second}), kPathKind), "ok");
  EXPECT_EQ(precheck_text(join({second, first}), kPathKind), "ok");
}

TEST(PlanRoute, PathsBindingOnlyEachOtherAreRefused) {
  Op a = path_pattern(v("x"), v("y"), knows());
  Op b = path_pattern(v("y"), v("x"), knows());
  // Each path could bind the other's start only if the other were already walked, so neither
  // counts as bound.
  EXPECT_EQ(precheck_text(join({a, b}), kPathKind), kNoEndpoint);
  // An exact duplicate of the pattern does not bind it either.
  EXPECT_EQ(precheck_text(join({a, a}), kPathKind), kNoEndpoint);
}

TEST(PlanRoute, EndpointBoundByAPatternOrInsideExistsCounts) {
  Op path = path_pattern(v("x"), v("y"), knows());
  // x is bound by the triple pattern.
  EXPECT_EQ(precheck_text(join({tp(v("x"), iri("urn:x:p"), v("o")), path}), kPathKind), "ok");

  // y is bound by a pattern inside the filter's EXISTS, which counts too.
  Op exists = Op::filter(path, Expr::exists(tp(v("s"), iri("urn:x:p"), v("y"))));
  EXPECT_EQ(precheck_text(exists, kPathKind), "ok");
}

TEST(PlanRoute, PathInsideExistsIsFound) {
  Op inner = path_pattern(v("x"), v("y"), knows());
  Op root = Op::filter(tp(v("s"), iri("urn:x:p"), v("o")), Expr::exists(inner));
  route::PathList list;
  // The search goes into the filter's EXISTS expression.
  route::paths(root, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(*list[0], std::get<op::PathPattern>(inner.node));
  // The outer pattern binds only s and o, so the path inside has no bound endpoint.
  EXPECT_EQ(precheck_text(root, kPathKind), kNoEndpoint);
}

TEST(PlanRoute, BoundByNonPathsCoversEveryBindingOperator) {
  Op values = op::Values{vars({"a"}), {{TermOrVar(Value::integer(1))}}};
  Op unnest = op::Unnest{values, Expr::var("list"), Var("u")};
  Op ext = Op::extend(unnest, "e", Expr::constant(Value::integer(2)));
  Op agg = op::Aggregate{ext, vars({"g"}), {qn_ir::Agg::count_star("n")}};
  Op rn = op::RowNumber{agg, {}, {}, Var("r")};
  Op root = join({rn, tp(v("s"), v("p"), v("o")).as<op::TriplePattern>()->with_eid("st"),
                  path_pattern(iri("urn:x:a"), v("pathend"), knows())});
  route::VarSet set;
  route::bound_by_non_paths(root, set);
  // The set lists r, n, e, u and a from the nested chain, then s, p, o and st from the triple
  // pattern; the group key g and the path's pathend are absent.
  EXPECT_EQ(set.vars(), vars({"r", "n", "e", "u", "a", "s", "p", "o", "st"}));
}

}  // namespace
}  // namespace qn_exec::plan::testing
