#include "qn-cypher/ast.h"

namespace qn_cypher::ast {

const char* bin_op_name(BinOp op) {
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
