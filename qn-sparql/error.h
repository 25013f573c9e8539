#pragma once

// Errors of the SPARQL component that more than one lowering step raises.

#include <string_view>

#include "qn-core/error.h"

namespace qn_sparql::error {

// A time IRI named by GRAPH: Parse (SPARQL, no position) pointing the user at SERVICE.
qn_core::Error time_iri_in_graph(std::string_view iri);

// Unsupported with `text`: the user sees "unsupported: " followed by it.
inline qn_core::Error unsupported(std::string_view text) {
  return qn_core::error::Unsupported{std::string(text)};
}

}  // namespace qn_sparql::error
