#pragma once

// Routing of path patterns. The native path engine walks a path from one endpoint, so a path
// pattern can only run when its start or its end is known before the search: a constant, or a
// variable bound by another operator (a pattern, a VALUES table, ...) or by another path
// pattern that can itself run. This module decides that on the intermediate representation
// alone, before any SQL exists: `precheck` refuses a query whose paths cannot run, and the
// planner uses `bound_before` and `orient` to pick the end a path is walked from.
// Nothing here changes the tree it reads.

#include <concepts>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qn-core/error.h"
#include "qn-ir/op.h"

namespace qn_exec::plan::route {

using qn_core::Result;
using qn_ir::Var;
using qn_ir::op::Op;
using qn_ir::op::PathPattern;

// An ordered set of variables without repeats, compared by name.
class VarSet {
 public:
  // Adds `v` unless a variable of the same name is there; returns whether it was added.
  bool insert(const Var& v);
  bool contains(const Var& v) const { return names_.contains(v.name()); }
  // In order of insertion.
  const std::vector<Var>& vars() const { return vars_; }
  std::size_t size() const { return vars_.size(); }

 private:
  std::vector<Var> vars_;
  std::unordered_set<std::string_view> names_;  // views into the names held by `vars_`
};

// The path patterns of a query, borrowed from its tree, in the order `paths` finds them.
using PathList = std::vector<const PathPattern*>;

// The kind a native operator reports for the path engine.
inline constexpr std::uint8_t kPathOperatorKind = 0;

// Refuses a query whose path patterns cannot run: `Unsupported` when it has path patterns and
// no operator of the path kind is registered, or when a path pattern has no endpoint that is
// a constant or bound elsewhere (the first such pattern in `paths` order). `operator_kinds`
// lists the kind of every registered native operator, in registration order.
[[nodiscard]] Result<void> precheck(const Op& root, std::span<const std::uint8_t> operator_kinds);

// The same over the registered native operators themselves (pointer-likes with `kind()`), in
// registration order; they are asked for their kind until one reports the path kind.
template <class Operators>
  requires requires(const Operators& ops) {
    { (*std::begin(ops))->kind() } -> std::convertible_to<std::uint8_t>;
  }
[[nodiscard]] Result<void> precheck(const Op& root, const Operators& operators) {
  std::vector<std::uint8_t> kinds;
  for (const auto& o : operators) {
    kinds.push_back(o->kind());
    if (kinds.back() == kPathOperatorKind) break;
  }
  return precheck(root, std::span<const std::uint8_t>(kinds));
}

// Appends every path pattern of the tree to `out`, depth first: the operator itself, then its
// children, then the operators nested in its own expressions. Borrowed: valid while `op` is.
void paths(const Op& op, PathList& out);

// The operators of the EXISTS expressions held directly in the operator's own expressions
// (the list of Unnest, the conditions of LeftJoin and Filter, the expression of Extend, the
// sort keys of OrderLimit); borrowed.
std::vector<const Op*> nested_ops(const Op& op);

// Appends the operators of the EXISTS expressions of an expression tree; an EXISTS operator
// is not searched further here.
void expr_ops(const qn_ir::Expr& e, std::vector<const Op*>& out);

// Adds the variables bound by every operator of the tree that is not a path pattern,
// children and nested operators included.
void bound_by_non_paths(const Op& op, VarSet& out);

// The variables known before `pattern` runs: `bound` plus the endpoints and path variables of
// every other path pattern of `paths` that can run, repeated until nothing is added. Entries
// equal to `pattern` in every field are skipped.
VarSet bound_before(const VarSet& bound, const PathList& paths, const PathPattern& pattern);

// Whether to walk the pattern from its end (true) or its start (false); `Unsupported` when
// neither endpoint is a constant or in `known`.
[[nodiscard]] Result<bool> orient(const PathPattern& pattern, const VarSet& known);

}  // namespace qn_exec::plan::route
