#pragma once

// The reserved vocabulary: which predicates of the system namespaces a caller may write.

#include <string_view>

#include "qn-core/id.h"
#include "qn-core/result.h"

namespace qn_core::engine::reserved {

// Whether an external write may use the predicate `iri` on a subject of tag `subject`:
// memberships and the per-statement namespace are the store's own; of the system namespace only
// the settings and schema-flag predicates are open, and author, source and reason only on a
// transaction. Fails with ReservedNamespace (or Unsupported for sys:sensitive).
[[nodiscard]] Result<void> check_predicate(std::string_view iri, id::Tag subject);

// Whether the IRI lies in a namespace the store keeps for itself, so that no graph may bear it:
// the per-statement namespace holds SPARQL's time IRIs, the system namespace the store's own
// vocabulary.
bool graph_name_reserved(std::string_view iri);

}  // namespace qn_core::engine::reserved
