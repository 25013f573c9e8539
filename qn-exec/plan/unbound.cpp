/*
 * Returns the variables the scope does not bind, in input order, with repeats kept.
 */
#include "qn-exec/plan/unbound.h"

namespace qn_exec::plan {

std::vector<qn_ir::Var> unbound_vars(const std::vector<qn_ir::Var>& vars,
                                     const qn_ir::validate::Scope& scope) {
  std::vector<qn_ir::Var> out;
  for (const auto& v : vars)
    if (!scope.binds(v)) out.push_back(v);
  return out;
}

}  // namespace qn_exec::plan
