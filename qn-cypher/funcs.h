#pragma once

// The fixed catalogue of function names a Cypher statement may call, and which of them are
// aggregates. It holds names only: what a function does, its arity and its argument rules
// belong to the engine. Names compare after ASCII lower-casing; other bytes compare as they
// are, so a non-ASCII letter never matches another case of itself.

#include <optional>
#include <string>
#include <string_view>

namespace qn_cypher::funcs {

// `name` with the bytes A-Z turned into a-z; every other byte, non-ASCII text included, kept.
std::string lower_ascii(std::string_view name);

// Whether `name`, as written, names one of the ten aggregates ("count", "sum", "avg", "min",
// "max", "collect", "stdev", "stdevp", "percentilecont", "percentiledisc"). `count(*)` is its
// own expression kind and never reaches here.
bool is_aggregate(std::string_view name);

// Whether `name`, as written, is one of the 84 scalar names or one of the aggregates. A dotted
// name ("date.truncate") is one entry, matched whole.
bool is_known(std::string_view name);

// The one column that the procedure `name`, as written, yields: "label" for db.labels,
// "relationshipType" for db.relationshipTypes, "propertyKey" for db.propertyKeys; none for
// every other name, which no statement may call.
std::optional<std::string_view> procedure_column(std::string_view name);

}  // namespace qn_cypher::funcs
