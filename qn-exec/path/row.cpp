/*
 * Writes and reads path_json: append_json prints the node list, then the hop objects, with no
 * blanks; from_json splits the text at the fixed opening and separator, reads nodes by commas,
 * then picks hop objects out of the rest with a regular expression and recovers each hop's kind
 * from the virtual predicate marker.
 */
#include "qn-exec/path/row.h"

#include <re2/re2.h>

#include <charconv>

namespace qn_exec::path::row {
namespace {

constexpr std::string_view kOpen = "{\"nodes\":[";
constexpr std::string_view kSep = "],\"edges\":[";

void append_int(std::string& out, std::int64_t v) {
  // 24 bytes exceed the 20 characters of the longest signed 64-bit value, so the conversion always
  // fits and its error is not checked.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// A signed decimal 64-bit integer: optional sign, digits, nothing else.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  // std::from_chars takes no '+', so one leading '+' is dropped here; "+-5" is still refused.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Out-of-range digits or trailing text refuse the whole value, e.g. "12a".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const RE2& edge_re() {
  // Built once, on first use, and shared by every thread (RE2 matching is thread-safe).
  static const RE2* const re = new RE2(R"re(\{"eid":(-?\d+),"p":(-?\d+),"dir":"(out|in)"\})re");
  return *re;
}

}  // namespace

std::optional<std::string_view> virtual_pred_iri(std::int64_t p) {
  if (p == virtual_pred_id(HopKind::Subject)) return "urn:quarnel:sys:subject";
  if (p == virtual_pred_id(HopKind::Object)) return "urn:quarnel:sys:object";
  if (p == virtual_pred_id(HopKind::Predicate)) return "urn:quarnel:sys:predicate";
  return std::nullopt;
}

void Path::append_json(std::string& out) const {
  out += kOpen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += ',';
    append_int(out, nodes[i].as_i64());
  }
  out += kSep;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i) out += ',';
    out += "{\"eid\":";
    append_int(out, edges[i].eid.as_i64());
    out += ",\"p\":";
    append_int(out, edges[i].p);
    out += edges[i].dir == Dir::Forward ? ",\"dir\":\"out\"}" : ",\"dir\":\"in\"}";
  }
  out += "]}";
}

std::string Path::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

std::optional<Path> Path::from_json(std::string_view text) {
  if (text.size() <= 9 || !text.starts_with(kOpen)) return std::nullopt;
  std::size_t sep = text.find(kSep, kOpen.size());
  if (sep == std::string_view::npos) return std::nullopt;

  Path path;
  std::string_view nodes = text.substr(kOpen.size(), sep - kOpen.size());
  // Every comma-separated piece must parse, so an empty node list or "1,,2" refuses the whole
  // text.
  for (;;) {
    std::size_t comma = nodes.find(',');
    auto n = parse_i64(nodes.substr(0, comma));
    if (!n) return std::nullopt;
    path.nodes.push_back(ObjectId::from_i64(*n));
    if (comma == std::string_view::npos) break;
    nodes.remove_prefix(comma + 1);
  }

  re2::StringPiece rest(text.data() + sep + kSep.size(), text.size() - sep - kSep.size());
  re2::StringPiece eid, p, dir;
  // The search is unanchored: text that is no hop object is skipped, and the loop ends at the last
  // match, so trailing text is never checked.
  while (RE2::FindAndConsume(&rest, edge_re(), &eid, &p, &dir)) {
    auto e = parse_i64(std::string_view(eid.data(), eid.size()));
    auto pv = parse_i64(std::string_view(p.data(), p.size()));
    if (!e || !pv) return std::nullopt;
    HopKind kind = HopKind::Stored;
    // Any predicate other than the three markers makes a stored hop.
    if (*pv == virtual_pred_id(HopKind::Subject)) kind = HopKind::Subject;
    else if (*pv == virtual_pred_id(HopKind::Object)) kind = HopKind::Object;
    else if (*pv == virtual_pred_id(HopKind::Predicate)) kind = HopKind::Predicate;
    path.edges.push_back(Hop{ObjectId::from_i64(*e), *pv, kind, dir == "out" ? Dir::Forward : Dir::Backward});
  }
  return path;
}

}  // namespace qn_exec::path::row
