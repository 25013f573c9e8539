#pragma once

// Column helpers of the SQL generator: the select lists of derived tables ("c" followed by a
// position), the key columns of a distinct root ("__k" followed by a position) and "NULL" for
// a variable a relation does not bind. A variable finds its column by name; the first match
// wins.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qn-exec/sqlgen/rel.h"
#include "qn-ir/var.h"

namespace qn_exec::sqlgen::columns {

using SelectItem = std::pair<std::string, std::string>;  // SQL text, alias

// The name of the alias of position n: "c" and n.
std::string c_alias(std::size_t n);
// The name of the key variable of position n: "__k" and n.
std::string key_name(std::size_t n);

// Every column of the relation in order, aliased "c" start, "c" start+1, ...
std::vector<SelectItem> aggregate_inputs(const Rel& rel, std::size_t start);
// For each variable, its column's SQL or "NULL", aliased "c" start+i.
std::vector<SelectItem> union_select(const Rel& rel, const std::vector<qn_ir::Var>& vars,
                                     std::size_t start);
// For each variable, its column's SQL or "NULL".
std::vector<std::string> requested(const Rel& rel, const std::vector<qn_ir::Var>& vars);
// One "__k" variable per key expression, its column a copy of the expression, possibly NULL,
// of domain Native Any.
std::vector<std::pair<qn_ir::Var, Col>> key_columns(const std::vector<std::string>& exprs,
                                                    std::size_t start);
// For the i-th descending flag, the SQL of the relation's column "__k" start+i and the flag.
// Requires: key_columns added those columns with the same start.
std::vector<std::pair<std::string, bool>> ordering_terms(const Rel& rel,
                                                         const std::vector<bool>& descending,
                                                         std::size_t start);

}  // namespace qn_exec::sqlgen::columns
