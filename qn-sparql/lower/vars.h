#pragma once

// Invented variables of the SPARQL lowering. Their names are "~", a prefix letter and one
// per-query counter ("~b0", "~e1", ...), so they never clash with a SPARQL variable (whose
// names cannot hold "~") and their numbers are unique across prefixes.
//
//   a  the output of an aggregate       e  a triple term's statement
//   b  a blank node of a pattern        g  the graph of GRAPH ?g
//   p  the middle of a path sequence    u  an unbound COALESCE()

#include <cstdint>
#include <string>

#include "qn-ir/var.h"

namespace qn_sparql::lower::vars {

class VarAlloc {
 public:
  // A new variable "~" + prefix + number; the counter advances by one.
  qn_ir::Var fresh(char prefix) {
    std::string name = "~";
    name += prefix;
    name += std::to_string(next++);
    return qn_ir::Var(name);
  }

  std::uint32_t next = 0;
};

}  // namespace qn_sparql::lower::vars
