/*
 * Checks that key_of gives equal plan-cache keys to prepared queries built the same way, and
 * different keys to queries whose answers could differ. The helpers build each query from a single
 * triple pattern with a chosen view. They wrap a root operator into exec::Prepared together with
 * its output variables and a flag. They can also put an equality filter against a constant on top.
 * The test compares the keys of every pair in a list of variants.
 */
#include "qn-exec/cache.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace qn_exec::cache {
namespace {

using qn_core::Value;
using qn_ir::Expr;
using qn_ir::IrQuery;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::Var;
namespace op = qn_ir::op;
namespace view = qn_ir::view;

Op pattern(view::View v = view::View::now()) {
  auto p = op::TriplePattern::make(TermOrVar::var("s"), TermOrVar::constant(Value::iri("urn:p")), TermOrVar::var("o"));
  p.view = v;
  return p;
}

exec::Prepared prepared(Op root, std::vector<Var> vars = {Var("s")}, bool distinct_rels = false) {
  // Only the first IrQuery flag comes from the caller; the other two are always false here. So
  // test queries differ only in root, that flag and the variables.
  return exec::Prepared{IrQuery{std::move(root), distinct_rels, false, false}, std::move(vars)};
}

exec::Prepared with_constant(Value v) {
  return prepared(Op::filter(pattern(), Expr::eq(Expr::var("o"), Expr::constant(std::move(v)))));
}

// A plan is reused only under an equal key, so every difference a planner could see must
// show in the key; a difference it cannot see (NaN against NaN) may well share one.
TEST(PlanKey, EveryDifferenceTheAnswerDependsOnChangesTheKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself under ==, yet two queries built the same way around it must still
  // share a key.
  EXPECT_EQ(key_of(with_constant(qn_core::value::Double{nan})), key_of(with_constant(qn_core::value::Double{nan})));
  EXPECT_EQ(key_of(prepared(pattern())), key_of(prepared(pattern())));

  // 0.0 and -0.0 compare equal as doubles but must key apart, as must zero typed as integer,
  // plain, language-tagged and typed string. The projections {ab,c} and {a,bc} concatenate to the
  // same text, so names need a boundary in the key.
  const std::vector<exec::Prepared> distinct = {
      with_constant(qn_core::value::Double{0.0}),
      with_constant(qn_core::value::Double{-0.0}),
      with_constant(Value::integer(0)),
      with_constant(Value::str("0")),
      with_constant(Value::lang_str("0", "en")),
      with_constant(Value::typed("0", "en")),
      prepared(pattern()),
      prepared(pattern(view::View::history())),
      prepared(pattern(view::View::as_of_tx(1))),
      prepared(pattern(view::View::as_of_instant(1))),
      prepared(pattern(view::View::now(1))),
      prepared(pattern(), {Var("s")}, true),
      prepared(pattern(), {Var("o")}),
      prepared(Op::project(pattern(), {"ab", "c"}), {}),
      prepared(Op::project(pattern(), {"a", "bc"}), {}),
      prepared(Op::project_distinct(pattern(), {"a", "bc"}), {}),
  };
  // With 16 variants this compares 120 unordered pairs once each; the streamed indices name a
  // colliding pair.
  for (std::size_t i = 0; i < distinct.size(); ++i)
    for (std::size_t j = i + 1; j < distinct.size(); ++j)
      EXPECT_NE(key_of(distinct[i]), key_of(distinct[j])) << i << " and " << j;
}

}  // namespace
}  // namespace qn_exec::cache
