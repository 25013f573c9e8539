// Grouping with its aggregates, and the solution modifiers of a SELECT (or sub-SELECT):
// OFFSET/LIMIT, DISTINCT/REDUCED, the projection and ORDER BY. HAVING, SELECT expressions and
// BIND over a Group read the aggregates' outputs through `renames`.

#include <algorithm>
#include <limits>

#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"

namespace qn_sparql::lower {

using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::Var;
using qn_ir::agg::Agg;
using qn_ir::agg::AggFunc;

namespace {

// Maps the aggregate kinds that have an IR function. Custom gives none, which group turns into
// Unsupported.
std::optional<AggFunc> agg_func(const syntax::Aggregate& a) {
  using K = syntax::Aggregate::Kind;
  switch (a.kind) {
    case K::Count: return AggFunc::count();
    case K::Sum: return AggFunc::sum();
    case K::Avg: return AggFunc::avg();
    case K::Min: return AggFunc::min();
    case K::Max: return AggFunc::max();
    case K::Sample: return AggFunc::sample();
    case K::GroupConcat: return AggFunc::group_concat(a.separator ? *a.separator : " ");
    case K::Custom: break;
  }
  return std::nullopt;
}

}  // namespace

Result<Op> Lowerer::group(const syntax::Group& g, const dataset::ViewScope& scope) {
  // Aggregates count duplicates, except those over distinct values or that pick one value.
  using K = syntax::Aggregate::Kind;
  // set_only holds when every aggregate has an argument and ignores duplicates, so COUNT(*) or a
  // plain SUM makes it false. With no aggregates at all, all_of yields true.
  const bool set_only = std::all_of(g.aggregates.begin(), g.aggregates.end(), [](const auto& a) {
    return a.second.expr && (a.second.distinct || a.second.kind == K::Min || a.second.kind == K::Max ||
                             a.second.kind == K::Sample);
  });
  // The SetSemantics guard lives only inside this lambda. It therefore covers lowering the inner
  // pattern, not the aggregate arguments lowered below.
  auto inner = [&] {
    SetSemantics counted(*this, set_only);
    return pattern(*g.inner, scope);
  }();
  QN_TRY_ASSIGN(Op op, std::move(inner));
  std::vector<Var> keys;
  for (const auto& v : g.variables) keys.push_back(var(v.name));
  std::vector<Agg> aggs;
  for (const auto& [v, a] : g.aggregates) {
    // Each output gets a fresh variable, recorded under its SPARQL name. insert_or_assign lets a
    // later aggregate of the same name replace the earlier entry.
    Var out = vars.fresh('a');
    renames.insert_or_assign(v.name, out);
    // No argument means COUNT(*); COUNT(DISTINCT *) is refused.
    if (!a.expr) {
      if (a.distinct) return std::unexpected(error::unsupported("COUNT(DISTINCT *)"));
      aggs.push_back(Agg::count_star(out.name()));
      continue;
    }
    auto func = agg_func(a);
    if (!func) return std::unexpected(error::unsupported("custom aggregate"));
    QN_TRY_ASSIGN(Expr arg, expr(*a.expr, scope));
    Agg agg = Agg::make(out.name(), std::move(*func), std::move(arg));
    agg.distinct = a.distinct;
    aggs.push_back(std::move(agg));
  }
  return qn_ir::op::Aggregate{std::move(op), std::move(keys), std::move(aggs)};
}

Result<Op> Lowerer::modifiers(const syntax::GraphPattern& p, const dataset::ViewScope& scope) {
  using namespace syntax;
  const GraphPattern* cur = &p;
  // The wrappers are peeled in the fixed order Slice, Distinct or Reduced, Project, OrderBy. Each
  // is optional, and a missing layer does not stop the next one from being checked. Reduced is
  // unwrapped and otherwise ignored.
  std::uint64_t start = 0;
  std::optional<std::uint64_t> length;
  bool distinct = false;
  const std::vector<Variable>* projection = nullptr;
  const std::vector<OrderCondition>* order = nullptr;
  if (const auto* s = std::get_if<Slice>(&cur->node)) {
    start = s->start;
    length = s->length;
    cur = &*s->inner;
  }
  if (const auto* d = std::get_if<Distinct>(&cur->node)) {
    distinct = true;
    cur = &*d->inner;
  } else if (const auto* r = std::get_if<Reduced>(&cur->node)) {
    cur = &*r->inner;
  }
  if (const auto* pr = std::get_if<Project>(&cur->node)) {
    projection = &pr->variables;
    cur = &*pr->inner;
  }
  if (const auto* o = std::get_if<OrderBy>(&cur->node)) {
    order = &o->conditions;
    cur = &*o->inner;
  }
  // If no wrapper was recognised, the pattern is not a modifier chain, and it is reported as an
  // invalid query.
  if (cur == &p) return std::unexpected(qn_core::Error(qn_core::error::InvalidQuery{"unexpected solution modifier"}));

  // DISTINCT makes duplicates vanish before any slice; a slice without it counts them.
  auto inner = [&] {
    // Set semantics hold inside under DISTINCT, or when the caller already asked for them and
    // there is no OFFSET or LIMIT. For example, LIMIT 10 without DISTINCT counts duplicates, so
    // the inner rows must keep them.
    SetSemantics rows(*this, distinct || (set_semantics && start == 0 && !length));
    return pattern(*cur, scope);
  }();
  QN_TRY_ASSIGN(Op op, std::move(inner));
  std::vector<qn_ir::agg::Key> keys;
  if (order) {
    for (const auto& c : *order) {
      QN_TRY_ASSIGN(Expr e, expr(c.expr, scope));
      keys.push_back(qn_ir::agg::Key{std::move(e), c.descending});
    }
  }
  std::vector<std::string_view> names;
  if (projection)
    for (const auto& v : *projection) names.push_back(v.name);

  // Ordering is needed for ORDER BY keys or for any slice; OFFSET 0 is treated as no offset.
  const bool needs_order = !keys.empty() || start != 0 || length;
  auto order_limit = [&](Op input) {
    // Counts above the int64 range are clamped to its maximum, so OFFSET 2^63 becomes 2^63-1.
    auto as_i64 = [](std::uint64_t n) {
      return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
    };
    return Op::order_limit(std::move(input), std::move(keys), start != 0 ? std::optional(as_i64(start)) : std::nullopt,
                           length ? std::optional(as_i64(*length)) : std::nullopt);
  };
  // Without DISTINCT, the sort and slice run before the projection, so keys may still read
  // variables that are then dropped.
  if (!distinct) {
    if (needs_order) op = order_limit(std::move(op));
    if (projection) op = Op::project(std::move(op), names);
    return op;
  }
  if (!projection) return std::unexpected(error::unsupported("DISTINCT without projection"));
  bool hidden_keys = false;  // a key reads an invented variable the projection drops
  for (const auto& k : keys) {
    std::vector<Var> read;
    k.expr.vars(read);
    for (const auto& v : read) {
      const bool projected = std::find(names.begin(), names.end(), v.name()) != names.end();
      // Names starting with ~ are invented by lowering and may be hidden. Under DISTINCT, a user
      // variable in a key must be projected.
      if (!projected && !v.name().starts_with("~"))
        return std::unexpected(error::unsupported("ORDER BY non-projected variable with DISTINCT"));
      hidden_keys = hidden_keys || !projected;
    }
  }
  // When every key reads projected values, duplicates are removed first, and the distinct rows are
  // then sorted and sliced.
  if (!hidden_keys) {
    op = Op::project_distinct(std::move(op), names);
    if (needs_order) op = order_limit(std::move(op));
    return op;
  }
  // The sort reads values the projection removes, so duplicates go first: of the solutions
  // with equal projected values the one that sorts first stays, and keeps its keys.
  std::vector<Var> partition;
  for (const auto name : names) partition.emplace_back(name);
  Var first = vars.fresh('r');
  // For example, take two rows projecting ?x=1 with hidden ascending keys 5 and 3. The row with
  // key 3 gets number 1 and survives; the filter removes the other.
  op = qn_ir::op::RowNumber{std::move(op), std::move(partition), keys, first};
  op = Op::filter(std::move(op), Expr::eq(Expr::Var{first}, Expr::constant(qn_core::Value::integer(1))));
  op = order_limit(std::move(op));
  return Op::project(std::move(op), names);
}

}  // namespace qn_sparql::lower
