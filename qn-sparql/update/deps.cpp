/*
 * Turns an IRI into a graph-name value, refusing with InvalidGraphName any IRI that converts to
 * something other than an IRI, node or blank node. Also builds the error that redirects a time IRI
 * in GRAPH to SERVICE.
 */
#include "qn-sparql/update/deps.h"

#include "qn-sparql/terms.h"

namespace qn_sparql::update::detail {

using qn_core::Value;

qn_core::Result<Value> graph_name(std::string_view iri) {
  Value v = terms::named_node(iri);
  if (v.is<qn_core::value::Iri>() || v.is<qn_core::value::Node>() || v.is<qn_core::value::BNode>()) return v;
  return qn_core::fail(qn_core::error::InvalidGraphName{v.display()});
}

qn_core::Error time_iri_in_graph(std::string_view iri) {
  std::string text = "time IRI <" + std::string(iri) + "> is not allowed in GRAPH; use SERVICE <" +
                     std::string(iri) + "> { \u2026 }";
  // The Parse error carries no source position.
  return qn_core::error::Parse{qn_core::error::Language::Sparql, std::nullopt, std::move(text)};
}

}  // namespace qn_sparql::update::detail
