/*
 * Builds the Parse error for a time IRI used in GRAPH; the message repeats the IRI to show the
 * SERVICE form to use instead.
 */
#include "qn-sparql/error.h"

#include <string>

namespace qn_sparql::error {

qn_core::Error time_iri_in_graph(std::string_view iri) {
  std::string msg = "time IRI <";
  msg += iri;
  msg += "> is not allowed in GRAPH; use SERVICE <";
  msg += iri;
  msg += "> { \u2026 }";
  return qn_core::error::Parse{qn_core::error::Language::Sparql, std::nullopt, std::move(msg)};
}

}  // namespace qn_sparql::error
