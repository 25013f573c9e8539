/*
 * Maps the parser's terms to stored values. named_node canonicalises an IRI, and literal picks a
 * value constructor by the literal's kind, storing a simple literal as xsd:string.
 */
#include "qn-sparql/terms.h"

#include <optional>

namespace qn_sparql::terms {

qn_core::Value named_node(std::string_view iri) { return qn_core::Value::iri(iri).canonical(); }

qn_core::Result<qn_core::Value> literal(const syntax::Literal& lit) {
  using syntax::LiteralKind;
  switch (lit.kind()) {
    case LiteralKind::Simple:
      return qn_core::Value::literal(lit.value, qn_core::value::kXsdString, std::nullopt);
    case LiteralKind::LanguageTagged:
      return qn_core::Value::literal(lit.value, std::nullopt, lit.language);
    case LiteralKind::Typed:
      return qn_core::Value::literal(lit.value, lit.datatype, std::nullopt);
    // A directional literal leaves the switch and reaches the Unsupported failure below it.
    case LiteralKind::DirLanguageTagged:
      break;
  }
  return qn_core::fail(qn_core::error::Unsupported{"directional language-tagged string"});
}

}  // namespace qn_sparql::terms
