#pragma once

// Reading values out of values: the pure parts of property access, indexing and slicing.
// Entity properties, map projections and the deleted-entity guard are methods of `Exec`.

#include <optional>
#include <string_view>

#include "qn-cypher/error.h"
#include "qn-cypher/value.h"

namespace qn_cypher::exec {

// A component of a Date, DateTime or LocalDateTime ("year" .. "millisecond", "epochMillis",
// "epochSeconds", "offset", "timezone"); Null for other keys, for components the kind lacks
// and for dates outside the calendar's range.
value::Val temporal_component(const value::Val& v, std::string_view key);
// `v[from..to]`; an absent bound is the list's start or end.
[[nodiscard]] error::Result<value::Val> slice(const value::Val& v, const std::optional<value::Val>& from,
                                             const std::optional<value::Val>& to);

}  // namespace qn_cypher::exec
