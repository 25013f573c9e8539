/*
 * Looks up function names in two fixed lower-case tables, one of aggregates and one of scalars,
 * ignoring ASCII case in the name being looked up. The template listed compares a name against
 * every entry of a table, folding only A-Z in the name, so no lower-cased copy is built.
 * is_aggregate searches only the aggregate table, and is_known searches both. procedure_column
 * does build a lower-cased copy, and maps three procedure names to the one column each yields.
 */
#include "qn-cypher/funcs.h"

#include <algorithm>
#include <array>

namespace qn_cypher::funcs {
namespace {

// The array sizes must equal the number of initializers, or the remaining slots are empty views
// that never match a non-empty name.
constexpr std::array<std::string_view, 10> kAggregates = {
    "count", "sum", "avg", "min", "max", "collect", "stdev", "stdevp", "percentilecont", "percentiledisc",
};

// Some of these have no implementation in the engine: a call passes the checks and fails when
// it is evaluated, as unsupported.
constexpr std::array<std::string_view, 84> kScalars = {
    "id", "elementid", "labels", "type", "keys", "properties", "startnode", "endnode",
    "coalesce", "size", "head", "last", "tail", "range", "tostring", "tointeger",
    "tofloat", "toboolean", "tostringornull", "tointegerornull", "tofloatornull", "tobooleanornull",
    "tolower", "toupper", "trim", "ltrim", "rtrim", "substring", "replace", "split",
    "left", "right", "reverse", "abs", "ceil", "floor", "round", "sign",
    "sqrt", "exp", "log", "log10", "e", "pi", "sin", "cos",
    "tan", "cot", "asin", "acos", "atan", "atan2", "degrees", "radians",
    "haversin", "date", "datetime", "localdatetime", "timestamp", "nodes", "relationships", "length",
    "exists", "isempty", "char_length", "character_length", "rand", "randomuuid", "nullif",
    "date.truncate", "datetime.truncate", "date.statement", "datetime.statement", "date.transaction",
    "datetime.transaction", "date.realtime", "datetime.realtime", "localdatetime.statement",
    "localdatetime.transaction", "localdatetime.realtime", "datetime.fromepoch",
    "datetime.fromepochmillis", "localdatetime.truncate", "isnan",
};

// Folds only A-Z; bytes 0x80 and above pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Entries are lower case, so only the name's bytes need folding; nothing is copied.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [name](std::string_view entry) {
    // Comparing sizes first keeps std::equal from reading past the end of a shorter entry; for
    // example, "COUNTS" fails at once against "count".
    return entry.size() == name.size() &&
           std::equal(name.begin(), name.end(), entry.begin(), [](char a, char b) { return lower(a) == b; });
  });
}

}  // namespace

std::string lower_ascii(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_aggregate(std::string_view name) { return listed(kAggregates, name); }

bool is_known(std::string_view name) { return listed(kScalars, name) || listed(kAggregates, name); }

std::optional<std::string_view> procedure_column(std::string_view name) {
  // For example, "DB.Labels" becomes "db.labels" and yields "label". The returned views point at
  // string literals, so they stay valid after the local copy is gone.
  const std::string lower = lower_ascii(name);
  if (lower == "db.labels") return "label";
  if (lower == "db.relationshiptypes") return "relationshipType";
  if (lower == "db.propertykeys") return "propertyKey";
  return std::nullopt;
}

}  // namespace qn_cypher::funcs
