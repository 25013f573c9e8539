#pragma once

// Schema flags: statements about a predicate, with one of four flag IRIs as their predicate,
// that constrain the predicate's statements in the current state.

#include <optional>
#include <string_view>
#include <vector>

#include "qn-core/id.h"

namespace qn_core::engine::schema {

enum class Flag : std::uint8_t { Cardinality = 0, Unique = 1, ValueType = 2, IsEdge = 3 };

// The flag whose IRI is exactly `iri`; none for every other text.
std::optional<Flag> flag_from_iri(std::string_view iri);
std::string_view flag_iri(Flag f);

// The flags of one predicate as its live flag statements give them; all default when none.
struct PredSchema {
  bool cardinality_one = false;
  bool unique = false;
  std::optional<id::ObjectId> value_type;
  std::optional<bool> is_edge;  // none without a live sys:isEdge statement
  friend bool operator==(const PredSchema&, const PredSchema&) = default;
};

// The tags a datatype IRI admits (xsd:string admits SHORT_STR and STR); empty for others.
std::vector<id::Tag> datatype_tags(std::string_view datatype);

// The inline identifier of the boolean true: the object of a set unique or isEdge flag.
inline constexpr id::ObjectId kTrue = id::ObjectId(0x16);

}  // namespace qn_core::engine::schema

namespace qn_core::engine {
using schema::Flag;
using schema::PredSchema;
}  // namespace qn_core::engine
