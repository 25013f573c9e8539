#pragma once

// The values a Cypher statement's result is made of, and their one JSON form. Unlike the
// engine's runtime value, a result value is self-contained: a node carries its labels and
// properties, a relationship its type, end points and properties. The same values carry
// Cypher parameters from the operation API into the engine. Plain owned values: a copy is whole.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qn-core/box.h"
#include "qn-core/report.h"
#include "qn-core/value.h"

namespace qn_cypher::value {

struct NodeValue;
struct RelValue;
struct PathValue;
class CypherValue;

using CypherList = std::vector<CypherValue>;
// Sorted by key in byte order.
using CypherMap = std::map<std::string, CypherValue, std::less<>>;

struct CypherDate { std::int64_t days; };
struct CypherDateTime { std::int64_t ms; std::int16_t offset; };
struct CypherLocalDateTime { std::int64_t ms; };
// A date with a zone, which Cypher has no type for: the engine reads it as its lexical form
// and writes it back as the date it is. Only parameters carry it; results give the text.
struct CypherZonedDate { std::string lex; };

class CypherValue {
 public:
  // The order matches the kinds of the runtime value; a zoned date is a string there.
  enum class Kind : std::uint8_t {
    Null, Bool, Int, Float, String, Date, DateTime, LocalDateTime, List, Map, Node, Relationship, Path, ZonedDate
  };
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, CypherDate,
                               CypherDateTime, CypherLocalDateTime, CypherList, CypherMap,
                               qn_core::Box<NodeValue>, qn_core::Box<RelValue>, qn_core::Box<PathValue>,
                               CypherZonedDate>;

  CypherValue() = default;
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CypherValue(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from any payload

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const { return v_; }
  template <class T>
  const T* as() const { return std::get_if<T>(&v_); }

  // Numbers beyond 2^53 in magnitude as {"$int": text}; NaN and infinities as strings.
  nlohmann::json to_json() const;

 private:
  Variant v_;
};

struct NodeValue {
  std::string element_id;
  std::vector<std::string> labels;
  qn_core::Value value;  // the stored value the node is; not part of the JSON form
  CypherMap properties;
};

struct RelValue {
  std::string element_id;
  std::string type;
  std::string start;
  std::string end;
  CypherMap properties;
  std::int64_t statement = 0;  // the statement identifier; not part of the JSON form
};

// n relationships join n + 1 nodes; relationship i joins node i and node i + 1.
struct PathValue {
  std::vector<NodeValue> nodes;
  std::vector<RelValue> relationships;
};

struct CypherResult {
  std::vector<std::string> columns;
  std::vector<std::vector<CypherValue>> rows;
  std::optional<qn_core::report::TxReport> report;  // filled by the facade after a commit

  // {"columns": [...], "rows": [[...], ...]}; the report is not part of it.
  nlohmann::json to_json() const;
};

// Cypher parameters by name (without `$`), ordered by name.
using CypherParams = std::map<std::string, CypherValue, std::less<>>;

nlohmann::json node_json(const NodeValue& n);
nlohmann::json rel_json(const RelValue& r);

}  // namespace qn_cypher::value
