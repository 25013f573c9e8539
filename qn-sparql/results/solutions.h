#pragma once

// The solution sequence of a SPARQL query, as the facade builds it from the engine's rows.

#include <optional>
#include <string>
#include <vector>

#include "qn-core/value.h"

namespace qn_sparql::results {

// `rows[i][j]` is the value of `vars[j]` in solution i; an absent cell is unbound.
struct Solutions {
  std::vector<std::string> vars;  // without "?"
  std::vector<std::vector<std::optional<qn_core::Value>>> rows;
};

}  // namespace qn_sparql::results
