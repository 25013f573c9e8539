/*
 * Turns result values into their JSON form. `CypherValue::to_json` switches on the kind and
 * recurses through lists, maps, nodes, relationships and paths. Integers beyond what a double
 * holds exactly become tagged strings and non-finite floats become text, so each JSON number is an
 * exact finite value. `CypherResult::to_json` applies this cell by cell.
 */
#include "qn-cypher/result.h"

#include <cmath>

#include "qn-cypher/value.h"

namespace qn_cypher::value {
namespace {

using Json = nlohmann::json;

// The largest magnitude a double carries exactly as an integer, so JSON readers agree on it.
constexpr std::int64_t kMaxJsonInt = std::int64_t{1} << 53;

Json int_json(std::int64_t i) {
  // Example: 9007199254740992 (2^53) stays a number, and 9007199254740993 becomes {"$int":
  // "9007199254740993"}.
  if (i >= -kMaxJsonInt && i <= kMaxJsonInt) return i;
  return Json{{"$int", std::to_string(i)}};
}

Json float_json(double d) {
  // NaN and infinities have no JSON number form, so they go out as the text `fmt_float` gives.
  if (std::isfinite(d)) return d;
  return fmt_float(d);
}

Json map_json(const CypherMap& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v.to_json();
  return out;
}

Json path_json(const PathValue& p) {
  Json nodes = Json::array();
  // Nodes and relationships go out as two separate arrays, each in path order.
  for (const auto& n : p.nodes) nodes.push_back(node_json(n));
  Json rels = Json::array();
  for (const auto& r : p.relationships) rels.push_back(rel_json(r));
  return Json{{"nodes", std::move(nodes)}, {"relationships", std::move(rels)}};
}

}  // namespace

Json node_json(const NodeValue& n) {
  return Json{{"elementId", n.element_id}, {"labels", n.labels}, {"properties", map_json(n.properties)}};
}

Json rel_json(const RelValue& r) {
  return Json{{"elementId", r.element_id},
              {"endNodeElementId", r.end},
              {"properties", map_json(r.properties)},
              {"startNodeElementId", r.start},
              {"type", r.type}};
}

Json CypherValue::to_json() const {
  namespace cv = qn_core::value;
  // `kind()` is the variant's index, so each case reads the alternative at the same position in
  // `Variant`.
  switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return int_json(std::get<std::int64_t>(v_));
    case Kind::Float: return float_json(std::get<double>(v_));
    case Kind::String: return std::get<std::string>(v_);
    // Temporal values go out as text: a date from its day count, a date-time from milliseconds
    // with its offset, a local date-time with no offset.
    case Kind::Date: return cv::format_date(std::get<CypherDate>(v_).days);
    case Kind::DateTime: {
      const auto& d = std::get<CypherDateTime>(v_);
      return cv::format_datetime(d.ms, d.offset);
    }
    case Kind::LocalDateTime: return cv::format_datetime(std::get<CypherLocalDateTime>(v_).ms, std::nullopt);
    case Kind::List: {
      Json out = Json::array();
      for (const auto& v : std::get<CypherList>(v_)) out.push_back(v.to_json());
      return out;
    }
    case Kind::Map: return map_json(std::get<CypherMap>(v_));
    case Kind::Node: return node_json(*std::get<qn_core::Box<NodeValue>>(v_));
    case Kind::Relationship: return rel_json(*std::get<qn_core::Box<RelValue>>(v_));
    case Kind::Path: return path_json(*std::get<qn_core::Box<PathValue>>(v_));
    // A zoned date gives back the lexical text it carries.
    case Kind::ZonedDate: return std::get<CypherZonedDate>(v_).lex;
  }
  // Reached only by a kind outside the enumeration, since every listed case returns.
  return nullptr;
}

Json CypherResult::to_json() const {
  Json rows_json = Json::array();
  for (const auto& row : rows) {
    Json r = Json::array();
    // Each row becomes an array of its cells in their stored order.
    for (const auto& v : row) r.push_back(v.to_json());
    rows_json.push_back(std::move(r));
  }
  return Json{{"columns", columns}, {"rows", std::move(rows_json)}};
}

}  // namespace qn_cypher::value
