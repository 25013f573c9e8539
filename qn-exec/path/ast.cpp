/*
 * Decides whether a path expression matches the empty path by recursing over its node kinds.
 */
#include "qn-exec/path/ast.h"

#include <algorithm>

namespace qn_exec::path::ast {

bool nullable(const qn_ir::PathExpr& e) {
  using P = qn_ir::PathExpr;
  return std::visit(
      [](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        // A link always consumes one step. An inverse or a one-or-more is nullable exactly when
        // its operand is. The remaining kinds, zero-or-more and zero-or-one, always are.
        if constexpr (std::is_same_v<T, P::Link>) {
          return false;
        } else if constexpr (std::is_same_v<T, P::Inverse> || std::is_same_v<T, P::OneOrMore>) {
          return nullable(*n.inner);
        } else if constexpr (std::is_same_v<T, P::Seq>) {
          return std::all_of(n.items.begin(), n.items.end(), [](const P& x) { return nullable(x); });
        } else if constexpr (std::is_same_v<T, P::Alt>) {
          return std::any_of(n.items.begin(), n.items.end(), [](const P& x) { return nullable(x); });
        } else if constexpr (std::is_same_v<T, P::Repeat>) {
          return n.min == 0 || nullable(*n.inner);
        } else {
          return true;  // ZeroOrMore, ZeroOrOne
        }
      },
      e.node);
}

}  // namespace qn_exec::path::ast
