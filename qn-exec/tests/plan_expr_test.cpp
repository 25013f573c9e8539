// Planning of expressions: constants, EXISTS, lookups and the order in which errors surface.

#include <gtest/gtest.h>

#include "plan_fixture.h"

namespace qn_exec::plan::testing {
namespace {

using qn_ir::expr::CmpOp;
using qn_ir::expr::Lookup;
using scan::ResolvedView;

// Interned in SetUp, this is the IRI the term lookup finds; other IRIs in these tests are never
// stored.
const char* kKnows = "urn:x:knows";

class PlanExpr : public ::testing::Test {
 protected:
  // kKnows is interned before anything else, so it takes row 1. The only transaction is t = 1 at
  // instant 1000, so views at earlier instants or at transaction 0 find nothing.
  void SetUp() override {
    knows = db.add_term(Value::iri(kKnows));
    db.add_tx(1, 1000);
  }
  // Plans e alone inside an empty Join query; synthetic terms are overwritten on each call, so
  // they belong to the latest plan only.
  Result<PExpr> plan(const Expr& e) {
    qn_ir::IrQuery q{op::Join{}};
    normalize::Planner planner(db, q);
    auto r = planner.expr(e);
    synthetic = planner.take_synthetic();
    return r;
  }
  static std::string error_of(const Result<PExpr>& r) { return r ? "(no error)" : r.error().message(); }

  FakeDb db;
  ObjectId knows;
  normalize::SyntheticTerms synthetic;
};

// A stored constant carries its dictionary identifier and an inline one its inline identifier.
// Never-stored IRIs, strings and doubles carry none and are compared by value, while never-stored
// decimals, language strings and typed literals carry the fixed identifiers listed.
TEST_F(PlanExpr, ConstantsGetIdentifiersOrAreComparedByValue) {
  const Value stored_long = Value::str("a string long enough to be stored");
  const ObjectId stored = db.add_term(stored_long);
  struct Case {
    const char* name;
    Value value;
    std::optional<ObjectId> id;
  };
  const Case cases[] = {
      {"stored IRI", Value::iri(kKnows), knows},
      {"stored string", stored_long, stored},
      {"inline integer", Value::integer(42), ObjectId::make(Tag::INT, 42)},
      {"never-stored IRI", Value::iri("urn:x:never"), std::nullopt},
      {"never-stored string", Value::str("never stored, long text"), std::nullopt},
      {"never-stored double", Value(qn_core::value::Double{1.5}), std::nullopt},
      // no computed value is a decimal: only a term carries one as itself
      {"never-stored decimal", Value(qn_core::value::Decimal{"1.5"}), ObjectId(0x400000000000000E)},
      {"never-stored language string", Value::lang_str("nie", "pl"), ObjectId(0x400000000000000B)},
      {"never-stored typed literal", Value::typed("x", "urn:x:type"), ObjectId(0x400000000000000C)},
  };
  for (const auto& c : cases) {
    auto r = plan(Expr::constant(c.value));
    ASSERT_TRUE(r) << c.name;
    // The expected value is canonical, so planning must canonicalize the constant too.
    EXPECT_EQ(*r, PExpr(PExpr::Const{PConst{c.id, c.value.canonical()}})) << c.name;
  }
}

// A call whose arguments are all constants folds into the term it names, with that term's
// identifier if one exists.
TEST_F(PlanExpr, TermsMadeOfConstantsAreTheConstantsTheyName) {
  using qn_ir::expr::Func;
  namespace qv = qn_core::value;
  auto c = [](Value v) { return Expr::constant(std::move(v)); };
  auto call = [](Func f, std::vector<Expr> args) { return Expr(Expr::Call{f, std::move(args)}); };
  const Value xsd_int = Value::iri(std::string(qv::kXsdInteger));
  const Value xsd_date = Value::iri(std::string(qv::kXsdDate));
  struct Case {
    const char* name;
    Expr call;
    Value value;  // the constant's canonical value
    std::optional<ObjectId> id;
  };
  const Case cases[] = {
      {"STRDT of an integer", call(Func::StrDt, {c(Value::str("30")), c(xsd_int)}), Value::integer(30),
       ObjectId::make(Tag::INT, 30)},
      {"STRDT of an ill-typed date", call(Func::StrDt, {c(Value::str("x")), c(xsd_date)}),
       Value::typed("x", std::string(qv::kXsdDate)), ObjectId(0x400000000000000C)},
      {"STRLANG, the tag lower-cased", call(Func::StrLang, {c(Value::str("a")), c(Value::str("EN-gb"))}),
       Value::lang_str("a", "en-gb"), ObjectId(0x400000000000000B)},
      {"IRI() of a node's text", call(Func::Iri, {c(Value::str("urn:quarnel:node:1"))}), Value(qv::Node{1}),
       ObjectId::make(Tag::NODE, 1)},
      {"IRI() of a stored IRI's text", call(Func::Iri, {c(Value::str(kKnows))}), Value::iri(kKnows), knows},
      {"IRI() against a base", call(Func::Iri, {c(Value::str("b")), c(Value::str("http://e.org/a/"))}),
       Value::iri("http://e.org/a/b"),
       std::nullopt},
      {"IRI() of an IRI", call(Func::Iri, {c(Value::iri("urn:x:c"))}), Value::iri("urn:x:c"), std::nullopt},
  };
  for (const auto& k : cases) {
    auto r = plan(k.call);
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(*r, PExpr(PExpr::Const{PConst{k.id, k.value.canonical()}})) << k.name;
  }
  // Calls that name no term stay calls, which answer as they always have (unbound).
  const std::pair<const char*, Expr> kept[] = {
      {"a bad language tag", call(Func::StrLang, {c(Value::str("a")), c(Value::str("not a tag"))})},
      {"a relative IRI without a base", call(Func::Iri, {c(Value::str("relative"))})},
      {"a datatype given as a string", call(Func::StrDt, {c(Value::str("x")), c(Value::str(kKnows))})},
      {"an argument read per row", call(Func::StrDt, {Expr::var("x"), c(xsd_int)})},
  };
  // Each of these names no term or reads a row variable, so planning leaves the call in place.
  for (const auto& [name, e] : kept) {
    auto r = plan(e);
    ASSERT_TRUE(r) << name;
    EXPECT_TRUE(r->is<PExpr::Call>()) << name;
  }
}

// The node IRI canonicalizes to the inline Node 5 with no lookup, and kKnows, though named twice,
// costs one term statement: the expected count is 1.
TEST_F(PlanExpr, ConstantsAreCanonicalAndLookedUpOnce) {
  auto r = plan(Expr::And{{Expr::eq(Expr::var("x"), Expr::constant(Value::iri("urn:quarnel:node:5"))),
                           Expr::eq(Expr::var("y"), Expr::constant(Value::iri(kKnows))),
                           Expr::eq(Expr::var("z"), Expr::constant(Value::iri(kKnows)))}});
  ASSERT_TRUE(r) << error_of(r);
  const auto& items = r->as<PExpr::And>()->items;
  const auto* node = items[0].as<PExpr::Cmp>()->rhs->as<PExpr::Const>();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->value.value, Value(qn_core::value::Node{5}));
  EXPECT_EQ(node->value.id, ObjectId::make(Tag::NODE, 5));
  EXPECT_EQ(db.count(kTermSql), 1u);
}

// The object literal was never stored, so the pattern can match nothing and EXISTS folds to false
// and NOT EXISTS to true at plan time; with a variable object the Exists node survives, keeping
// its negation.
TEST_F(PlanExpr, ExistsOverNothingIsAnswered) {
  Op never = tp(v("s"), iri(kKnows), lit("never stored object"));
  auto r = plan(Expr::not_exists(never));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, PExpr(PExpr::Bool{true}));
  r = plan(Expr::exists(never));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, PExpr(PExpr::Bool{false}));

  Op live = tp(v("s"), iri(kKnows), v("o"));
  r = plan(Expr::not_exists(live));
  ASSERT_TRUE(r) << error_of(r);
  const auto* ex = r->as<PExpr::Exists>();
  ASSERT_NE(ex, nullptr);
  EXPECT_TRUE(ex->negated);
  EXPECT_TRUE(ex->node->is<Node::Triple>());
}

TEST_F(PlanExpr, Lookups) {
  // Every lookup reads the subject from ?s with the same two flags; only the predicate and view
  // vary.
  auto lookup = [](TermOrVar pred, vw::View view = vw::View::now()) {
    return Expr(Lookup{view, std::move(pred), Expr::var("s"), true, false});
  };
  auto r = plan(lookup(iri(kKnows), vw::View::now(9)));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, PExpr(PExpr::Lookup{ResolvedView::now(9), knows, PExpr(PExpr::Var{Var("s")}), true, false}));

  // An explicit identifier is taken whatever its tag.
  const ObjectId node = ObjectId::make(Tag::NODE, 4);
  r = plan(lookup(TermOrVar(node)));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, PExpr(PExpr::Lookup{ResolvedView::now(), node, PExpr(PExpr::Var{Var("s")}), true, false}));

  struct Case {
    const char* name;
    Expr expr;
  };
  // Each case plans to Null: an unstored predicate, a node used as predicate, transaction 0, and
  // instant 10, for which the instant query answers 0 because the one transaction is at 1000.
  const Case nothing[] = {
      {"never-stored predicate", lookup(iri("urn:x:never"))},
      {"node predicate constant", lookup(iri("urn:quarnel:node:4"))},
      {"as of transaction 0", lookup(iri(kKnows), vw::View::as_of_tx(0))},
      {"before the first transaction", lookup(iri(kKnows), vw::View::as_of_instant(10))},
  };
  for (const auto& c : nothing) {
    auto planned = plan(c.expr);
    ASSERT_TRUE(planned) << c.name << ": " << error_of(planned);
    EXPECT_EQ(*planned, PExpr(PExpr::Null{})) << c.name;
  }
}

// A variable or parameter as the lookup predicate is rejected, and the message names which one.
TEST_F(PlanExpr, LookupPredicateMustBeConstant) {
  auto r = plan(Lookup{vw::View::now(), v("p"), Expr::var("s"), false, false});
  EXPECT_EQ(error_of(r), "invalid query: invalid lookup predicate Var(?p)");
  r = plan(Lookup{vw::View::now(), TermOrVar::param("p"), Expr::var("s"), false, false});
  EXPECT_EQ(error_of(r), "invalid query: invalid lookup predicate Param(\"p\")");
  // The subject is planned first, so its error wins.
  r = plan(Lookup{vw::View::now(), v("p"), Expr::param("subj"), false, false});
  EXPECT_EQ(error_of(r), "invalid query: unbound parameter `subj`");
}

// Errors surface in planning order: the left operand is planned before the right, and in If the
// condition and the then branch plan without error, so the unbound else parameter is reported.
TEST_F(PlanExpr, FirstErrorInPlanningOrderWins) {
  auto r = plan(Expr::cmp(CmpOp::Lt, Expr::Neg{Expr::param("left")}, Expr::param("right")));
  EXPECT_EQ(error_of(r), "invalid query: unbound parameter `left`");
  r = plan(Expr::If{Expr(Expr::Bound{Var("x")}), Expr::var("x"), Expr::param("else")});
  EXPECT_EQ(error_of(r), "invalid query: unbound parameter `else`");
}

// Operands keep their order, In keeps its flag, and the integer 1 gets its inline identifier while
// variables stay variables.
TEST_F(PlanExpr, OperandsKeepTheirOrderAndFlags) {
  Expr in = Expr::In{Expr::var("x"), {Expr::constant(Value::integer(1)), Expr::var("y")}, true};
  Expr call = Expr::Call{qn_ir::expr::Func::Regex, {Expr::var("x"), Expr::var("y")}};
  Expr arith = Expr::Arith{qn_ir::expr::ArithOp::Div, Expr::var("x"), Expr::var("y")};
  auto r = plan(Expr::Or{{in, call, Expr::Coalesce{{arith, Expr::List{{Expr::var("z")}}}}}});
  ASSERT_TRUE(r) << error_of(r);
  auto var = [](const char* n) { return PExpr(PExpr::Var{Var(n)}); };
  PExpr expected = PExpr::Or{
      {PExpr::In{var("x"), {PExpr::Const{PConst{ObjectId::make(Tag::INT, 1), Value::integer(1)}}, var("y")}, true},
       PExpr::Call{qn_ir::expr::Func::Regex, {var("x"), var("y")}},
       PExpr::Coalesce{{PExpr::Arith{qn_ir::expr::ArithOp::Div, var("x"), var("y")}, PExpr::List{{var("z")}}}}}};
  EXPECT_EQ(*r, expected);
}

}  // namespace
}  // namespace qn_exec::plan::testing
