/*
 * Keeps variable columns in binding order, holding each variable at most once. set overwrites in
 * place or appends, and col returns a pointer into the vector or null.
 */
#include "qn-exec/sqlgen/rel.h"

namespace qn_exec::sqlgen {

void Rel::set(const qn_ir::Var& var, Col c) {
  for (auto& [v, existing] : cols)
    if (v == var) {
      existing = std::move(c);
      return;
    }
  cols.emplace_back(var, std::move(c));
}

const Col* Rel::col(const qn_ir::Var& var) const {
  for (const auto& [v, c] : cols)
    if (v == var) return &c;
  return nullptr;
}

}  // namespace qn_exec::sqlgen
