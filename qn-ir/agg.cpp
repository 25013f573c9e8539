/*
 * Names aggregate functions by their kind's position in a fixed table, and builds Agg values bound
 * to the variable `name`; count_star gives no argument expression.
 */
#include "qn-ir/agg.h"

#include <array>

namespace qn_ir::agg {

std::string_view AggFunc::name() const {
  static constexpr std::array<std::string_view, 8> kNames = {
      "count", "sum", "avg", "min", "max", "sample", "group_concat", "collect"};
  return kNames[static_cast<std::size_t>(kind)];
}

Agg Agg::count_star(std::string_view name) {
  return Agg{std::nullopt, AggFunc::count(), Var(name), false};
}

Agg Agg::make(std::string_view name, AggFunc func, Expr arg) {
  return Agg{std::move(arg), std::move(func), Var(name), false};
}

}  // namespace qn_ir::agg
