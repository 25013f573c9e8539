/*
 * Recognises the eight reserved virtual predicate IRIs by scanning a fixed table and comparing
 * whole strings exactly.
 */
#include "qn-ir/vocab.h"

#include <array>

namespace qn_ir::vocab {

bool is_virtual(std::string_view iri) {
  static constexpr std::array<std::string_view, 8> kVirtual = {
      "urn:quarnel:sys:subject",   "urn:quarnel:sys:predicate",  "urn:quarnel:sys:object",
      "urn:quarnel:qn:txAdded",    "urn:quarnel:qn:txRetracted", "urn:quarnel:qn:validFrom",
      "urn:quarnel:qn:validTo",    "urn:quarnel:qn:retractKind"};
  for (auto v : kVirtual)
    if (v == iri) return true;
  return false;
}

}  // namespace qn_ir::vocab
