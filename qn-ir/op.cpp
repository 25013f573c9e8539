/*
 * Gives the operator builders their bodies and lists an operator's direct children. Each builder
 * wraps its arguments into exactly one node without checking them. TriplePattern's in_graph and
 * with_eid have an rvalue form that edits the pattern and moves it out, and a const form that
 * copies first and then calls the rvalue form. children visits the variant and returns pointers
 * into this operator's own members.
 */
#include "qn-ir/op.h"

namespace qn_ir::op {

TriplePattern TriplePattern::make(TermOrVar s, TermOrVar p, TermOrVar o) {
  // Positional initialization in field order: view, graph, iso_group, subject, predicate, object,
  // eid, volatile_; it must change whenever the struct's fields are reordered.
  return TriplePattern{view::View{}, GraphSel{}, std::nullopt, std::move(s), std::move(p),
                       std::move(o), std::nullopt, false};
}

TriplePattern TriplePattern::in_graph(GraphSel g) && {
  graph = std::move(g);
  return std::move(*this);
}
// Copies first and then delegates to the && overload, so the object it is called on is left
// unchanged.
TriplePattern TriplePattern::in_graph(GraphSel g) const& { return TriplePattern(*this).in_graph(std::move(g)); }

TriplePattern TriplePattern::with_eid(std::string_view name) && {
  eid = var::Var(name);
  return std::move(*this);
}
TriplePattern TriplePattern::with_eid(std::string_view name) const& { return TriplePattern(*this).with_eid(name); }

Op Op::filter(Op input, Expr cond) { return Filter{std::move(input), std::move(cond)}; }

Op Op::extend(Op input, std::string_view name, Expr expr) {
  return Extend{std::move(input), var::Var(name), std::move(expr)};
}

namespace {
// Each name goes through Var's constructor, which drops one leading sigil, so "?x" and "x" give
// the same variable.
std::vector<var::Var> vars_of(const std::vector<std::string_view>& names) {
  std::vector<var::Var> out;
  out.reserve(names.size());
  for (auto n : names) out.emplace_back(n);
  return out;
}
}  // namespace

Op Op::project(Op input, const std::vector<std::string_view>& names) {
  return Project{std::move(input), vars_of(names), false};
}

Op Op::project_distinct(Op input, const std::vector<std::string_view>& names) {
  return Project{std::move(input), vars_of(names), true};
}

Op Op::order_limit(Op input, std::vector<agg::Key> keys, std::optional<std::int64_t> skip,
                   std::optional<std::int64_t> limit) {
  OrderLimit ol{std::move(input), std::move(keys), std::nullopt, std::nullopt};
  // For example, skip 5 becomes a TermOrVar holding Value::integer(5); std::nullopt leaves skip
  // absent rather than zero.
  if (skip) ol.skip = TermOrVar(qn_core::Value::integer(*skip));
  if (limit) ol.limit = TermOrVar(qn_core::Value::integer(*limit));
  return ol;
}

Op Op::left_join(Op left, Op right, std::optional<Expr> cond) {
  return LeftJoin{std::move(left), std::move(right), std::move(cond)};
}

std::vector<const Op*> Op::children() const {
  std::vector<const Op*> out;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Join> || std::is_same_v<T, Union>) {
          for (const auto& m : n.ops) out.push_back(&m);
        } else if constexpr (std::is_same_v<T, LeftJoin>) {
          out.push_back(&*n.left);
          out.push_back(&*n.right);
        } else if constexpr (requires { n.input; }) {
          out.push_back(&*n.input);
        }
      },
      node);
  return out;
}

}  // namespace qn_ir::op
