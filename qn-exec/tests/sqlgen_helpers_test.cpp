/*
 * Tests the generator's small pieces in isolation: which constants fit which native kinds, and how
 * a constant becomes a SQL value. It also covers the select lists and key columns drawn from a
 * relation, in-place replacement in Rel, Dom equality and the unbound-variable filter. Every input
 * is built by hand, and only plain functions and Rel are exercised, never a Gen.
 */
#include <gtest/gtest.h>

#include "qn-exec/plan/unbound.h"
#include "qn-exec/sqlgen/columns.h"
#include "qn-exec/sqlgen/expr.h"

namespace qn_exec::sqlgen {
namespace {

using qn_core::Value;
using qn_core::exec::SqlValue;
using qn_ir::Var;
namespace v = qn_core::value;

// Every constant is checked against every kind code from 0 to 6. So a code missing from `kinds`
// must be rejected, not merely the listed codes accepted.
TEST(Compatible, ConstantsAgainstNativeKinds) {
  struct Case {
    Value constant;
    std::vector<int> kinds;  // the compatible kind codes
  };
  const Case cases[] = {
      {Value::integer(1), {0, 1, 6}},         {v::Double{1.5}, {0, 1, 6}},
      {v::Decimal{"1.5"}, {0, 1, 6}},         {Value::str("s"), {2, 6}},
      {Value::iri("urn:a"), {4}},             {Value::boolean(true), {3, 6}},
      {v::Date{3}, {6}},                      {v::DateTime{0, 0}, {6}},
      {v::Node{1}, {6}},                      {Value::lang_str("a", "en"), {6}},
      {Value::typed("a", "urn:dt"), {6}},     {v::Tx{1}, {6}},
  };
  for (const auto& c : cases)
    for (int k = 0; k <= 6; ++k) {
      // true only when k appears in the case's list; the failure message names the constant and
      // the code.
      bool want = std::find(c.kinds.begin(), c.kinds.end(), k) != c.kinds.end();
      EXPECT_EQ(expr::compatible(static_cast<NativeKind>(k), c.constant), want)
          << c.constant.debug() << " kind " << k;
    }
}

// Booleans become the integers 1 and 0, and decimals are parsed to reals (12.50 gives 12.5). IRIs
// and strings become text. Values with no native form give nullopt, and so does a decimal that
// does not parse.
TEST(Native, SqlValueOfAConstant) {
  EXPECT_EQ(expr::native(Value::boolean(true)), SqlValue::integer(1));
  EXPECT_EQ(expr::native(Value::boolean(false)), SqlValue::integer(0));
  EXPECT_EQ(expr::native(v::Decimal{"12.50"}), SqlValue::real(12.5));
  EXPECT_EQ(expr::native(Value::iri("urn:a")), SqlValue::text("urn:a"));
  EXPECT_EQ(expr::native(Value::str("s")), SqlValue::text("s"));
  EXPECT_EQ(expr::native(Value::integer(-4)), SqlValue::integer(-4));
  EXPECT_EQ(expr::native(v::Double{0.25}), SqlValue::real(0.25));
  EXPECT_EQ(expr::native(Value::lang_str("a", "en")), std::nullopt);
  EXPECT_EQ(expr::native(v::Node{1}), std::nullopt);
  EXPECT_EQ(expr::native(v::Decimal{"1.2.3"}), std::nullopt);
}

// Every column is a non-nullable stored term with no statement, added through set in the listed
// order.
Rel rel_with(std::initializer_list<std::pair<const char*, const char*>> cols) {
  Rel r;
  for (auto [name, sql] : cols) r.set(Var(name), Col{std::nullopt, sql, Dom::term(), false});
  return r;
}

// union_select numbers items from the start index (c0, c1) and selects NULL for x, which r does
// not bind. aggregate_inputs lists every column of r in order, numbered from 3. requested gives
// NULL for the unbound w.
TEST(Columns, SelectListsAndKeys) {
  Rel r = rel_with({{"y", "t0.o"}, {"z", "t0.s"}});
  EXPECT_EQ(columns::union_select(r, {Var("x"), Var("y")}, 0),
            (std::vector<columns::SelectItem>{{"NULL", "c0"}, {"t0.o", "c1"}}));
  EXPECT_EQ(columns::aggregate_inputs(r, 3),
            (std::vector<columns::SelectItem>{{"t0.o", "c3"}, {"t0.s", "c4"}}));
  EXPECT_EQ(columns::requested(r, {Var("z"), Var("w")}), (std::vector<std::string>{"t0.s", "NULL"}));

  // Key columns are named __k followed by start plus position. They take the native Any domain and
  // are nullable.
  auto keys = columns::key_columns({"qn_sortkey(t0.o)", "t0.s"}, 0);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].first.name(), "__k0");
  EXPECT_EQ(keys[1].first.name(), "__k1");
  EXPECT_EQ(keys[0].second.sql, "qn_sortkey(t0.o)");
  EXPECT_EQ(keys[0].second.dom, Dom::native(NativeKind::Any));
  EXPECT_TRUE(keys[0].second.nullable);

  // With start 2 the keys are __k2 and __k3. ordering_terms pairs each one's SQL with its
  // direction from the flags, in the same order.
  for (auto& [var, col] : columns::key_columns({"a", "b"}, 2)) r.set(var, col);
  EXPECT_EQ(columns::ordering_terms(r, {true, false}, 2),
            (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", false}}));
}

// Replacing a keeps its first position and leaves the column count at two.
TEST(Rel, SetReplacesInPlace) {
  Rel r = rel_with({{"a", "1"}, {"b", "2"}});
  r.set(Var("a"), Col{std::nullopt, "3", Dom::term(), true});
  ASSERT_EQ(r.cols.size(), 2u);
  EXPECT_EQ(r.cols[0].first, Var("a"));
  EXPECT_EQ(r.cols[0].second.sql, "3");
}

// List and path domains compare by their payload as well as their tag. Lit and Literal are the
// same enumerator value.
TEST(Dom, EqualityByTagAndPayload) {
  EXPECT_EQ(Dom::list(Dom::term()), Dom::list(Dom::term()));
  EXPECT_NE(Dom::list(Dom::term()), Dom::list(Dom::native(NativeKind::Int)));
  EXPECT_NE(Dom::path(true), Dom::path(false));
  EXPECT_NE(Dom::term(), Dom::term_or_list());
  EXPECT_EQ(NativeKind::Lit, NativeKind::Literal);
}

// Only y is in scope, so x and z remain, in their input order.
TEST(UnboundVars, KeepsOrder) {
  qn_ir::validate::Scope s;
  s.push(Var("y"));
  EXPECT_EQ(plan::unbound_vars({Var("x"), Var("y"), Var("z")}, s), (std::vector<Var>{Var("x"), Var("z")}));
}

}  // namespace
}  // namespace qn_exec::sqlgen
