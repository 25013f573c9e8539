/*
 * Builds the one refusal message for time selectors and names operators through tables laid out in
 * enum order.
 */
#include "qn-cypher/ast.h"

namespace qn_cypher::ast {

std::string time_arg_refused(std::string_view selector, std::string_view found) {
  // Only the exact selector "VALID AT" gets the date wording; any other selector gets the
  // transaction wording.
  const std::string_view takes = selector == "VALID AT"
                                     ? "date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime"
                                     : "a transaction number, datetime('\u2026') or a parameter holding either";
  return std::string(selector) + " takes " + std::string(takes) + ", not " + std::string(found);
}

const char* bin_op_name(BinOp op) {
  // Entries follow BinOp's declaration order, so adding or reordering an operator needs the same
  // change here.
  static constexpr const char* kNames[] = {
      "Or", "Xor", "And", "Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Regex",
      "In", "StartsWith", "EndsWith", "Contains", "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
  return kNames[static_cast<std::size_t>(op)];
}

const char* un_op_name(UnOp op) {
  static constexpr const char* kNames[] = {"Plus", "Neg", "Not"};
  return kNames[static_cast<std::size_t>(op)];
}

}  // namespace qn_cypher::ast
