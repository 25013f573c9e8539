#pragma once

// Reserved vocabulary that the front ends and validation must recognise.

#include <string_view>

namespace qn_ir::vocab {

// True exactly for the eight virtual predicate IRIs (the parts of a statement: subject,
// predicate, object, txAdded, txRetracted, validFrom, validTo, retractKind), compared byte
// for byte.
bool is_virtual(std::string_view iri);

}  // namespace qn_ir::vocab
