/*
 * Collects the path patterns of a query tree, the variables other operators bind, and from these
 * decides for each path which endpoint it is searched from. `paths` and `bound_by_non_paths` walk
 * both the children of each operator and the operators inside its EXISTS expressions, which
 * `nested_ops` finds through `expr_ops`. `bound_before` grows the bound set to a fixed point using
 * the other paths that can already run, and `orient` reads that set. `precheck` runs all of these
 * in that order and stops at the first failure.
 */
#include "qn-exec/plan/route.h"

#include <algorithm>

namespace qn_exec::plan::route {

namespace op = qn_ir::op;
using qn_core::fail;
using qn_core::error::Unsupported;
using qn_ir::Expr;
using qn_ir::TermOrVar;

namespace {

constexpr std::string_view kNoPathOperator =
    "path patterns: no path operator registered (qn_path, add-path-engine M3)";
constexpr std::string_view kNoBoundEndpoint =
    "path pattern with no bound endpoint (a recursive path needs a bound start or end)";

// Constants, identifiers and parameters add nothing; only a variable position binds.
void add_var(const TermOrVar& t, VarSet& out) {
  if (const Var* v = t.as_var()) out.insert(*v);
}

// A non-variable endpoint counts as known, so a path with a constant start and an unbound variable
// end can run.
bool can_run(const PathPattern& p, const VarSet& known) {
  const Var* s = p.start.as_var();
  const Var* e = p.end.as_var();
  return !s || known.contains(*s) || !e || known.contains(*e);
}

}  // namespace

// The name is read from the element stored in `vars_`, not from `v`, so the view in `names_`
// points at the set's own copy.
bool VarSet::insert(const Var& v) {
  if (names_.contains(v.name())) return false;
  vars_.push_back(v);
  names_.insert(vars_.back().name());
  return true;
}

// An EXISTS operator is appended but not entered; `paths` and `bound_by_non_paths` recurse into it
// themselves.
void expr_ops(const Expr& e, std::vector<const Op*>& out) {
  auto all = [&](const std::vector<Expr>& items) {
    for (const Expr& item : items) expr_ops(item, out);
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Cmp> || std::is_same_v<T, Expr::SameTerm> ||
                      std::is_same_v<T, Expr::Arith>) {
          expr_ops(*n.lhs, out);
          expr_ops(*n.rhs, out);
        } else if constexpr (std::is_same_v<T, Expr::Not> || std::is_same_v<T, Expr::Neg>) {
          expr_ops(*n.operand, out);
        } else if constexpr (std::is_same_v<T, Expr::In>) {
          expr_ops(*n.needle, out);
          all(n.list);
        } else if constexpr (std::is_same_v<T, Expr::If>) {
          expr_ops(*n.cond, out);
          expr_ops(*n.then, out);
          expr_ops(*n.otherwise, out);
        } else if constexpr (std::is_same_v<T, Expr::And> || std::is_same_v<T, Expr::Or> ||
                             std::is_same_v<T, Expr::Coalesce> || std::is_same_v<T, Expr::List>) {
          all(n.items);
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          all(n.args);
        } else if constexpr (std::is_same_v<T, qn_ir::expr::Lookup>) {
          expr_ops(*n.subject, out);
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          out.push_back(&*n.op);
        }
        // Var, Const, Param and Bound hold no operator.
      },
      e.node);
}

// Operator kinds not listed hold no expression searched here; their sub-operators are reached
// through `children()`.
std::vector<const Op*> nested_ops(const Op& o) {
  std::vector<const Op*> out;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, op::Unnest>) {
          expr_ops(n.list, out);
        } else if constexpr (std::is_same_v<T, op::LeftJoin>) {
          if (n.cond) expr_ops(*n.cond, out);
        } else if constexpr (std::is_same_v<T, op::Filter>) {
          expr_ops(n.cond, out);
        } else if constexpr (std::is_same_v<T, op::Extend>) {
          expr_ops(n.expr, out);
        } else if constexpr (std::is_same_v<T, op::OrderLimit>) {
          for (const auto& key : n.keys) expr_ops(key.expr, out);
        }
      },
      o.node);
  return out;
}

// Pre-order, so a pattern comes before the patterns beneath it and before those in its EXISTS
// expressions.
void paths(const Op& o, PathList& out) {
  if (const auto* p = std::get_if<op::PathPattern>(&o.node)) out.push_back(p);
  for (const Op* child : o.children()) paths(*child, out);
  for (const Op* nested : nested_ops(o)) paths(*nested, out);
}

// A variable counts as bound wherever it is bound in the tree, EXISTS operators included; path
// patterns add nothing here.
void bound_by_non_paths(const Op& o, VarSet& out) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, op::TriplePattern>) {
          add_var(n.subject, out);
          add_var(n.predicate, out);
          add_var(n.object, out);
          if (n.eid) out.insert(*n.eid);
        } else if constexpr (std::is_same_v<T, op::Values>) {
          for (const Var& v : n.vars) out.insert(v);
        } else if constexpr (std::is_same_v<T, op::Unnest> || std::is_same_v<T, op::Extend> ||
                             std::is_same_v<T, op::RowNumber>) {
          out.insert(n.var);
        } else if constexpr (std::is_same_v<T, op::Aggregate>) {
          for (const auto& agg : n.aggs) out.insert(agg.var);
        }
      },
      o.node);
  for (const Op* child : o.children()) bound_by_non_paths(*child, out);
  for (const Op* nested : nested_ops(o)) bound_by_non_paths(*nested, out);
}

// Repeats until a full pass adds nothing; each pass that continues adds at least one variable, so
// the loop ends. Example: paths A (constant to ?y) and B (?y to ?z) with nothing bound: asked for
// B, pass 1 adds ?y from A, pass 2 adds nothing, and B's start ?y is then known.
VarSet bound_before(const VarSet& bound, const PathList& list, const PathPattern& pattern) {
  VarSet known = bound;
  for (bool added = true; added;) {
    added = false;
    for (const PathPattern* other : list) {
      if (*other == pattern || !can_run(*other, known)) continue;
      if (const Var* v = other->start.as_var()) added |= known.insert(*v);
      if (const Var* v = other->end.as_var()) added |= known.insert(*v);
      if (other->path_var) added |= known.insert(*other->path_var);
    }
  }
  return known;
}

// The start wins when both are usable, so only a start that is an unknown variable sends the walk
// from the end.
Result<bool> orient(const PathPattern& p, const VarSet& known) {
  const Var* s = p.start.as_var();
  if (!s || known.contains(*s)) return false;
  const Var* e = p.end.as_var();
  if (!e || known.contains(*e)) return true;
  return fail(Unsupported{std::string(kNoBoundEndpoint)});
}

Result<void> precheck(const Op& root, std::span<const std::uint8_t> operator_kinds) {
  PathList list;
  paths(root, list);
  if (list.empty()) return {};
  // Checked before any binding work, so a query with paths fails here even if all of them could be
  // oriented.
  if (std::ranges::find(operator_kinds, kPathOperatorKind) == operator_kinds.end())
    return fail(Unsupported{std::string(kNoPathOperator)});
  VarSet bound;
  bound_by_non_paths(root, bound);
  // Each pattern gets its own known set, since `bound_before` leaves that pattern out.
  for (const PathPattern* p : list) {
    auto dir = orient(*p, bound_before(bound, list, *p));
    if (!dir) return std::unexpected(std::move(dir).error());
  }
  return {};
}

}  // namespace qn_exec::plan::route
