/*
 * Builds a variable from its name with one leading sigil dropped, and writes it back with a "?"
 * prefix.
 */
#include "qn-ir/var.h"

namespace qn_ir::var {

Var::Var(std::string_view name) {
  if (!name.empty() && (name.front() == '?' || name.front() == '$')) name.remove_prefix(1);
  name_ = std::make_shared<const std::string>(name);
}

std::string Var::display() const {
  std::string out = "?";
  out += *name_;
  return out;
}

}  // namespace qn_ir::var
