#pragma once

// The few pieces of the query side that updates use: the solution table of a WHERE query, the
// conversion of parser terms into values, and graph names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/value.h"
#include "qn-sparql/syntax/term.h"

namespace qn_sparql::update::detail {

// Variable names (no "?") and rows of optional values, one cell per variable.
struct Solutions {
  std::vector<std::string> vars;
  std::vector<std::vector<std::optional<qn_core::Value>>> rows;
};

// An IRI to its canonical value (node, blank-node, statement and transaction IRIs become those).
qn_core::Value named_node(std::string_view iri);
// A parser literal to its value; a directional language-tagged string is unsupported.
[[nodiscard]] qn_core::Result<qn_core::Value> literal(const syntax::Literal& lit);
// An IRI as a graph name: an IRI, node or blank node, else InvalidGraphName.
[[nodiscard]] qn_core::Result<qn_core::Value> graph_name(std::string_view iri);
// The error for a time IRI used as a graph name.
qn_core::Error time_iri_in_graph(std::string_view iri);

}  // namespace qn_sparql::update::detail
