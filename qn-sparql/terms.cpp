#include "qn-sparql/terms.h"

#include "qn-sparql/error.h"

namespace qn_sparql::terms {

qn_core::Value named_node(std::string_view iri) { return qn_core::Value::iri(iri).canonical(); }

qn_core::Result<qn_core::Value> literal(const syntax::Literal& lit) {
  switch (lit.kind()) {
    case syntax::LiteralKind::Simple:
      return qn_core::Value::literal(lit.value, syntax::kXsdString, std::nullopt);
    case syntax::LiteralKind::LanguageTagged:
      return qn_core::Value::literal(lit.value, std::nullopt, lit.language);
    case syntax::LiteralKind::DirLanguageTagged:
      return std::unexpected(error::unsupported("directional language-tagged string"));
    case syntax::LiteralKind::Typed:
      break;
  }
  return qn_core::Value::literal(lit.value, lit.datatype, std::nullopt);
}

}  // namespace qn_sparql::terms
