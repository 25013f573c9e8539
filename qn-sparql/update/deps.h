#pragma once

// Graph names as the dataset clauses read them.

#include <optional>
#include <string>
#include <string_view>

#include "qn-core/error.h"
#include "qn-core/value.h"
#include "qn-sparql/syntax/term.h"

namespace qn_sparql::update::detail {

// An IRI as a graph name: an IRI, node or blank node, else InvalidGraphName.
[[nodiscard]] qn_core::Result<qn_core::Value> graph_name(std::string_view iri);
// The error for a time IRI used as a graph name.
qn_core::Error time_iri_in_graph(std::string_view iri);

}  // namespace qn_sparql::update::detail
