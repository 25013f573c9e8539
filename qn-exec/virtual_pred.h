#pragma once

// Virtual predicates: the parts of a stored statement that are columns of its `triple` row
// rather than statements of their own. A pattern with one of these predicates matches the
// visible statements themselves: its subject is the statement, its object the named part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qn-core/id.h"

namespace qn_exec::virtual_pred {

// The order is the kind code.
enum class VirtualPred : std::uint8_t {
  Subject,      // urn:quarnel:sys:subject      a.s
  Predicate,    // urn:quarnel:sys:predicate    a.p
  Object,       // urn:quarnel:sys:object       a.o
  TxAdded,      // urn:quarnel:qn:txAdded       TX identifier of t_add
  TxRetracted,  // urn:quarnel:qn:txRetracted   TX identifier of t_ret
  ValidFrom,    // urn:quarnel:qn:validFrom     DATETIME identifier (UTC) of v_from
  ValidTo,      // urn:quarnel:qn:validTo       DATETIME identifier (UTC) of v_to
  RetractKind,  // urn:quarnel:qn:retractKind   INT identifier of ret_kind
};

// The kind whose IRI equals the text byte for byte, or none.
std::optional<VirtualPred> from_iri(std::string_view iri);
std::string_view iri(VirtualPred kind);
// The column of `triple` the kind reads: "s", "p", "o", "t_add", "t_ret", "v_from", "v_to",
// "ret_kind".
std::string_view column(VirtualPred kind);
// SQL giving the object as an object identifier over `alias`; NULL where the column is NULL.
std::string object_expr(VirtualPred kind, std::string_view alias);
// The raw column value a constant object must equal to match, or none when no row can match
// (a constant of the wrong kind, or the reserved tag 15).
std::optional<std::int64_t> object_column_value(VirtualPred kind, qn_core::ObjectId object);

}  // namespace qn_exec::virtual_pred
