#pragma once

// The store-side pieces the write callbacks of the Cypher write clauses share. Each runs
// inside one callback against the open store transaction and passes store errors through.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qn-core/engine/tx.h"
#include "qn-core/value.h"

namespace qn_cypher::exec::write {

// Statements to assert on one subject: (predicate IRI, value), in assertion order.
using StmtList = std::vector<std::pair<std::string, qn_core::Value>>;

// The identifier of a term, interned when new; a statement is its own identifier.
[[nodiscard]] qn_core::Result<qn_core::ObjectId> intern(qn_core::engine::Tx& tx, const qn_core::Value& v);
// The identifier of a term without adding it; none for a term the dictionary does not hold.
[[nodiscard]] qn_core::Result<std::optional<qn_core::ObjectId>> look_up(qn_core::engine::Tx& tx,
                                                                       const qn_core::Value& v);
// Asserts (subject, predicate, value) for each pair in order, without valid time or
// confirmation, so an equal live statement is reused; stops at the first store error.
[[nodiscard]] qn_core::Result<void> assert_all(qn_core::engine::Tx& tx, qn_core::ObjectId subject,
                                               const StmtList& stmts);
// The error of a broken runner contract ("runs once", "ran"): only a faulty runner causes it.
qn_core::Error internal(std::string text);

}  // namespace qn_cypher::exec::write
