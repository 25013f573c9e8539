#pragma once

// The planner's pad list: variables an operator must carry that its input does not bind.

#include <vector>

#include "qn-ir/validate.h"

namespace qn_exec::plan {

// The variables of `vars`, in order, that the scope does not bind.
std::vector<qn_ir::Var> unbound_vars(const std::vector<qn_ir::Var>& vars,
                                     const qn_ir::validate::Scope& scope);

}  // namespace qn_exec::plan
