/*
 * Renders a TermOrVar in message form, choosing the wrapper by variant index in the order Var,
 * Const, Id, Param.
 */
#include "qn-ir/term.h"

namespace qn_ir::term {

std::string TermOrVar::debug() const {
  switch (v_.index()) {
    case 0: return "Var(" + std::get<0>(v_).display() + ")";
    case 1: return "Const(" + std::get<1>(v_).debug() + ")";
    case 2: return "Id(" + std::get<2>(v_).text() + ")";
    default: return "Param(" + qn_core::value::quote(std::get<3>(v_).name) + ")";
  }
}

}  // namespace qn_ir::term
