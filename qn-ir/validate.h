#pragma once

// Validation of operator trees and the scopes of operators.
//
// validate() rejects the first malformed construct with InvalidQuery; the query engine runs it
// before anything else touches a query. scope() lists the variables an operator binds, in
// order of first binding, with the subset that may be unbound in some row; it is computed on
// demand and never cached.

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "qn-core/error.h"
#include "qn-ir/op.h"

namespace qn_ir::validate {

struct Scope {
  std::vector<Var> vars;  // each once, in order of first binding
  std::set<Var> maybe;    // those of vars that may be unbound in some row

  // Appends unless a variable of the same name is there.
  void push(const Var& v);
  // Whether vars holds a variable of that name (linear search).
  bool binds(const Var& v) const;
  bool is_maybe(const Var& v) const { return maybe.contains(v); }
};

// Success, or InvalidQuery with the first violation's message.
[[nodiscard]] qn_core::Result<void> validate(const op::Op& root);
Scope scope(const op::Op& op);
// validate() and the root's scope in one walk.
[[nodiscard]] qn_core::Result<Scope> checked_scope(const op::Op& root);
// The variables of the operator's scope.
std::vector<Var> output_vars(const op::Op& op);

// The steps of validate(), exposed for the binder.
[[nodiscard]] qn_core::Result<void> check_op(const op::Op& op);
[[nodiscard]] qn_core::Result<void> check_expr(const Expr& e);
// A skip or limit term under its name ("skip" or "limit"): a non-negative integer constant or
// a parameter passes.
[[nodiscard]] qn_core::Result<void> check_count(const TermOrVar& t, std::string_view name);

}  // namespace qn_ir::validate
