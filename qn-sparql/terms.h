#pragma once

// From the parser's RDF terms to stored values: the one conversion that the lowering, CONSTRUCT
// and the update runner share, so a constant in a pattern, a template and inserted data is the
// same value.

#include <string_view>

#include "qn-core/error.h"
#include "qn-core/value.h"
#include "qn-sparql/syntax/term.h"

namespace qn_sparql::terms {

// The canonical value of an IRI: the IRIs of stored nodes, blank nodes, statements and
// transactions become those values; any other IRI stays an IRI. Never fails.
qn_core::Value named_node(std::string_view iri);

// The value of a literal: known XSD datatypes become their variants, other typed literals and
// ill-formed lexical forms stay typed literals. Fails with Unsupported "directional
// language-tagged string" for a literal with a base direction.
[[nodiscard]] qn_core::Result<qn_core::Value> literal(const syntax::Literal& lit);

}  // namespace qn_sparql::terms
