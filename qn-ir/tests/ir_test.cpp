/*
 * Unit tests for the IR building blocks: variable naming, term debug text, operator and expression
 * builders, whole-tree copy and equality, variable collection, child listing, view hashing,
 * virtual vocabulary checks and path helpers. The tests build small trees with the triple helper
 * and check the exact node shapes the builders promise.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "qn-ir/op.h"
#include "qn-ir/vocab.h"

namespace qn_ir {
namespace {

using qn_core::Value;
using op::TriplePattern;

// Every position holds a variable, so tests can build patterns without any constants.
Op triple(std::string_view s, std::string_view p, std::string_view o) {
  return TriplePattern::make(TermOrVar::var(s), TermOrVar::var(p), TermOrVar::var(o));
}

TEST(Var, NewDropsOneSigil) {
  EXPECT_EQ(Var("?x"), Var("x"));
  EXPECT_EQ(Var("$x"), Var("x"));
  EXPECT_EQ(Var("?").name(), "");
  EXPECT_EQ(Var("??x").name(), "?x");
  EXPECT_EQ(Var("??x").display(), "??x");
  EXPECT_LT(Var("a"), Var("b"));
}

TEST(Var, CopiesShareTheName) {
  Var a("name");
  Var b = a;
  // Compares the data pointers, so a copy must share the name's storage, not merely hold equal
  // text.
  EXPECT_EQ(a.name().data(), b.name().data());
}

TEST(TermOrVar, DebugForms) {
  EXPECT_EQ(TermOrVar::var("?n").debug(), "Var(?n)");
  EXPECT_EQ(TermOrVar::param("lim").debug(), "Param(\"lim\")");
  EXPECT_EQ(TermOrVar(Value::integer(5)).debug(), "Const(Int(5))");
  EXPECT_EQ(TermOrVar(qn_core::ObjectId::make(qn_core::Tag::IRI, 12)).debug(), "Id(IRI:12)");
}

TEST(Builders, BuildExactlyTheNodeNamed) {
  // Duplicates in the name list survive: {"a", "a"} gives two Var("a") entries.
  auto p = Op::project(triple("a", "b", "c"), {"a", "a"});
  ASSERT_TRUE(p.is<op::Project>());
  EXPECT_EQ(p.as<op::Project>()->vars, (std::vector<Var>{Var("a"), Var("a")}));
  EXPECT_FALSE(p.as<op::Project>()->distinct);
  EXPECT_TRUE(Op::project_distinct(triple("a", "b", "c"), {"a"}).as<op::Project>()->distinct);

  // A skip of std::nullopt stays absent, while a limit of 10 becomes the integer constant 10.
  auto ol = Op::order_limit(triple("a", "b", "c"), {}, std::nullopt, 10);
  const auto* o = ol.as<op::OrderLimit>();
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->keys.empty());
  EXPECT_FALSE(o->skip.has_value());
  ASSERT_TRUE(o->limit.has_value());
  EXPECT_EQ(*o->limit, TermOrVar(Value::integer(10)));

  // not_ applies no double-negation rule, so two nested Not nodes remain.
  auto twice = Expr::not_(Expr::not_(Expr::var("x")));
  ASSERT_TRUE(twice.is<Expr::Not>());
  EXPECT_TRUE(twice.as<Expr::Not>()->operand->is<Expr::Not>());

  // The second with_eid replaces the first, and its "?" sigil is dropped.
  auto tp = TriplePattern::make(TermOrVar::var("s"), TermOrVar::var("p"), TermOrVar::var("o"))
                .with_eid("e1")
                .with_eid("?e2");
  EXPECT_EQ(tp.eid, Var("e2"));
}

TEST(Builders, CloneAndCompareWholeTrees) {
  Op a = Op::filter(triple("s", "p", "o"),
                    Expr::exists(Op::extend(triple("s", "q", "x"), "y", Expr::constant(Value::integer(1)))));
  // Copying an Op copies the whole tree, so changing b's filter condition leaves a as it was and
  // the two compare unequal.
  Op b = a;
  EXPECT_EQ(a, b);
  auto* f = std::get_if<op::Filter>(&b.node);
  f->cond = Expr::not_exists(triple("s", "q", "x"));
  EXPECT_NE(a, b);
}

TEST(Expr, VarsInOrderOfFirstUse) {
  std::vector<Var> out;
  // a + b = a reads a, b, a; the repeated a is kept once, giving [a, b].
  Expr::eq(Expr(Expr::Arith{expr::ArithOp::Add, Expr::var("a"), Expr::var("b")}), Expr::var("a"))
      .vars(out);
  EXPECT_EQ(out, (std::vector<Var>{Var("a"), Var("b")}));

  out.clear();
  // The variable inside EXISTS is skipped, so only z is collected.
  Expr(Expr::And{{Expr::exists(triple("x", "p", "y")), Expr::var("z")}}).vars(out);
  EXPECT_EQ(out, (std::vector<Var>{Var("z")}));

  // With out already holding z, z is not appended again and w goes after it.
  out = {Var("z")};
  Expr(Expr::Call{expr::Func::Concat, {Expr::var("z"), Expr::var("w")}}).vars(out);
  EXPECT_EQ(out, (std::vector<Var>{Var("z"), Var("w")}));
}

TEST(Op, ChildrenInWalkingOrder) {
  Op l = triple("a", "b", "c");
  Op r = triple("d", "e", "f");
  Op lj = Op::left_join(l, r, std::nullopt);
  auto kids = lj.children();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(*kids[0], l);
  EXPECT_EQ(*kids[1], r);
  EXPECT_TRUE(l.children().empty());
  // The sub-operator of an EXISTS is no child.
  EXPECT_EQ(Op::filter(l, Expr::exists(r)).children().size(), 1u);
  // Join keeps repeated members, giving one child per entry.
  Op j = op::Join{{l, r, l}, {}};
  EXPECT_EQ(j.children().size(), 3u);
}

TEST(View, HashAndEquality) {
  std::unordered_set<view::View> set;
  set.insert(view::View::now());
  set.insert(view::View::now(5));
  set.insert(view::View::as_of_tx(5));
  set.insert(view::View::as_of_instant(5));
  set.insert(view::View::history());
  // This now() equals the first one and is not added again, which leaves five entries.
  set.insert(view::View::now());
  EXPECT_EQ(set.size(), 5u);
  // as_of_tx and as_of_instant with the same number are different views.
  EXPECT_NE(view::View::as_of_tx(5), view::View::as_of_instant(5));
}

TEST(Vocab, IsVirtualIsExact) {
  EXPECT_TRUE(vocab::is_virtual("urn:quarnel:sys:subject"));
  EXPECT_TRUE(vocab::is_virtual("urn:quarnel:qn:retractKind"));
  // is_virtual matches exactly: a change of case or a trailing space fails.
  EXPECT_FALSE(vocab::is_virtual("urn:quarnel:sys:Subject"));
  EXPECT_FALSE(vocab::is_virtual("urn:quarnel:sys:subject "));
  EXPECT_FALSE(vocab::is_virtual("urn:quarnel:sys:anyRelationship"));
}

TEST(Path, InverseIsOneLevel) {
  auto a = PathExpr::iri("urn:a");
  // The inverse of an Inverse unwraps back to the original expression.
  EXPECT_EQ(PathExpr::inverse_of(a).inverse(), a);
  auto s = PathExpr::seq({a, a});
  // A Seq is wrapped whole; its items are not inverted or reversed.
  EXPECT_EQ(s.inverse(), PathExpr::inverse_of(s));
}

TEST(Path, ModeFromStr) {
  EXPECT_EQ(path::mode_from_str("  reach\t"), PathMode::Reach);
  EXPECT_EQ(path::mode_from_str("Any_Shortest"), PathMode::AnyShortest);
  // A no-break space and an em space are trimmed as well, since trimming covers Unicode white
  // space.
  EXPECT_EQ(path::mode_from_str("\u00a0ALL_SHORTEST\u2003"), PathMode::AllShortest);
  // An unknown name gives the message with the untrimmed input, leading space kept.
  EXPECT_EQ(path::mode_from_str(" shortest").error(), "unsupported path mode ` shortest`");
  EXPECT_EQ(path::mode_name(PathMode::Trail), "TRAIL");
}

}  // namespace
}  // namespace qn_ir
