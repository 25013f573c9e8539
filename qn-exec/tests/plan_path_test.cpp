// Planning of path patterns: orientation, the text walked, and endpoints the dictionary lacks.

#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace qn_exec::plan::testing {
namespace {

using qn_ir::PathExpr;
using qn_ir::PathMode;

// Added to db in SetUp; no other path IRI here is stored except alice.
const char* kKnows = "urn:x:knows";

class PlanPath : public ::testing::Test {
 protected:
  void SetUp() override {
    knows = db.add_term(Value::iri(kKnows));
    alice = db.add_term(Value::iri("urn:x:alice"));
    // Records transaction 1 so that views as of transaction 1 see data and do not plan to Empty.
    db.add_tx(1, 1000);
  }
  Result<Node> plan(Op root) { return plan_op(db, std::move(root)).node; }

  FakeDb db;
  ObjectId knows;
  ObjectId alice;
};

// Zero or more knows steps; its zero-length match lets an endpoint bind itself.
PathExpr star() { return PathExpr::zero_or_more(PathExpr::iri(kKnows)); }

TEST_F(PlanPath, ForwardFromAStoredConstant) {
  // A constant start with a variable end is walked forward from alice.
  auto p = path_pattern(iri("urn:x:alice"), v("x"), PathExpr::one_or_more(PathExpr::iri(kKnows)),
                        vw::View::as_of_tx(1, 0));
  p.max_hops = 4;
  p.path_var = Var("path");
  auto r = plan(p);
  ASSERT_TRUE(r) << error_text(r);
  // The fields are path text, view text, hop limit, mode name, start, end, path variable,
  // direction and the text for the other direction; the view as of transaction 1 with valid time 0
  // prints the epoch instant, and the tests expect direction 3 for a forward walk.
  EXPECT_EQ(*r, Node(Node::Path{"<urn:x:knows>+", "asOf/1;validAt/1970-01-01T00:00:00.000Z", 4, "REACH",
                                PTerm::id(alice), PTerm::var(Var("x")), Var("path"), 3, "^<urn:x:knows>+"}));
}

TEST_F(PlanPath, ReversedTowardsAStoredConstant) {
  // Only the end is constant, so the walk starts at alice, the text is inverted with ^ around the
  // parenthesised sequence, and direction is 4.
  auto r = plan(path_pattern(v("x"), iri("urn:x:alice"), PathExpr::seq({PathExpr::iri(kKnows), star()})));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(*r, Node(Node::Path{"^(<urn:x:knows>/<urn:x:knows>*)", "now", std::nullopt, "REACH",
                                PTerm::id(alice), PTerm::var(Var("x")), std::nullopt, 4,
                                "<urn:x:knows>/<urn:x:knows>*"}));
}

TEST_F(PlanPath, OrientationUsesVariablesBoundElsewhere) {
  // y is bound by the triple pattern, so the path is walked from its end.
  Op root = join({path_pattern(v("x"), v("y"), PathExpr::iri(kKnows)), tp(v("y"), iri(kKnows), v("z"))});
  auto r = plan(root);
  ASSERT_TRUE(r) << error_text(r);
  const auto* path = r->as<Node::Join>()->members[0].as<Node::Path>();
  ASSERT_NE(path, nullptr);
  // 4, as in the reversed case above.
  EXPECT_EQ(path->dir, 4);
  EXPECT_EQ(path->start, PTerm::var(Var("y")));
  EXPECT_EQ(path->path, "^<urn:x:knows>");

  // Alone, neither x nor y is bound, so no end can start the walk.
  auto unbound = plan(path_pattern(v("x"), v("y"), PathExpr::iri(kKnows)));
  EXPECT_EQ(error_text(unbound),
            "unsupported: path pattern with no bound endpoint (a recursive path needs a bound start or end)");
}

TEST_F(PlanPath, ModeNames) {
  // Each PathMode maps to the mode name carried by Node::Path.
  const std::pair<PathMode, const char*> modes[] = {{PathMode::Reach, "REACH"},
                                                    {PathMode::Trail, "TRAIL"},
                                                    {PathMode::AnyShortest, "ANY_SHORTEST"},
                                                    {PathMode::AllShortest, "ALL_SHORTEST"}};
  for (auto [mode, name] : modes) {
    auto p = path_pattern(iri("urn:x:alice"), v("x"), PathExpr::iri(kKnows));
    p.mode = mode;
    auto r = plan(p);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->as<Node::Path>()->mode, name);
  }
}

TEST_F(PlanPath, NothingVisibleIsEmptyWithoutLookups) {
  // As of transaction 0 nothing is visible.
  auto p = path_pattern(iri("urn:x:alice"), v("x"), PathExpr::iri(kKnows), vw::View::as_of_tx(0));
  p.path_var = Var("p");
  auto r = plan(p);
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(*r, Node(Node::Empty{vars({"x", "p"})}));
  // The empty log shows that even alice and knows were not looked up once the view was known to
  // see nothing.
  EXPECT_TRUE(db.log.empty());
}

// nobody is never stored, so it gets a synthetic identifier when a value is needed.
TEST_F(PlanPath, NeverStoredEndpoints) {
  const Value nobody = Value::iri("urn:x:nobody");
  const ObjectId synthetic(0x4000000000000000);  // the first synthetic IRI
  struct Case {
    const char* name;
    op::PathPattern pattern;
    Node expected;
  };
  auto with_var = [](op::PathPattern p) {
    p.path_var = Var("p");
    return p;
  };
  // A path that may have zero steps from nobody binds the other end to nobody itself, as one row;
  // a path variable, a step that must be taken, a stored alice opposite nobody, or two different
  // constants give Empty, two equal constants give a Join with no members, and a reserved tag
  // identifier gives Empty over x.
  const Case cases[] = {
      {"zero-length path binds the variable", path_pattern(iri("urn:x:nobody"), v("x"), star()),
       Node::Values{PValues{vars({"x"}), {{Cell::id(synthetic)}}}}},
      {"variable start", path_pattern(v("x"), iri("urn:x:nobody"), PathExpr::zero_or_one(PathExpr::iri(kKnows))),
       Node::Values{PValues{vars({"x"}), {{Cell::id(synthetic)}}}}},
      {"path variable", with_var(path_pattern(iri("urn:x:nobody"), v("x"), star())),
       Node::Empty{vars({"x", "p"})}},
      {"at least one step", path_pattern(iri("urn:x:nobody"), v("x"), PathExpr::iri(kKnows)),
       Node::Empty{vars({"x"})}},
      {"two equal constants", path_pattern(iri("urn:x:nobody"), iri("urn:x:nobody"), star()), Node::Join{}},
      {"two different constants", path_pattern(iri("urn:x:nobody"), iri("urn:x:nobody2"), star()),
       Node::Empty{}},
      {"stored opposite absent", path_pattern(iri("urn:x:alice"), iri("urn:x:nobody"), star()), Node::Empty{}},
      {"reserved tag", path_pattern(TermOrVar(ObjectId(0x1F)), v("x"), star()), Node::Empty{vars({"x"})}},
  };
  for (const auto& c : cases) {
    auto r = plan(c.pattern);
    ASSERT_TRUE(r) << c.name << ": " << error_text(r);
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST_F(PlanPath, PathWithoutCanonicalTextIsRefused) {
  // The > inside the IRI cannot be written inside the angle brackets of the path text, so the
  // pattern is refused with InvalidQuery.
  auto r = plan(path_pattern(iri("urn:x:alice"), v("x"), PathExpr::iri("urn:x:a>b")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), qn_core::error::Code::InvalidQuery);
}

TEST_F(PlanPath, UnboundParameterEndpoint) {
  // A parameter endpoint with no binding fails before any orientation.
  auto r = plan(path_pattern(TermOrVar::param("from"), v("x"), star()));
  EXPECT_EQ(error_text(r), "invalid query: unbound parameter `from`");
}

}  // namespace
}  // namespace qn_exec::plan::testing
