#pragma once

// The results of a path search and path_json, the text in which a path travels through SQL.
//
// path_json is compact JSON with two members in this order:
//   {"nodes":[n0,n1,...],"edges":[{"eid":E,"p":P,"dir":"out"|"in"},...]}
// every integer in signed decimal. Readers rely on the exact opening `{"nodes":[` and on the
// separator `],"edges":[` between the two lists, so the writer never adds whitespace.
// A hop over a virtual predicate (statement to its subject, object or predicate) carries in
// "p" a marker that no stored term can have: only the top bit set plus 16 times the kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/id.h"
#include "qn-exec/path/automaton.h"

namespace qn_exec::path::row {

using automaton::Dir;
using qn_core::ObjectId;

enum class HopKind : std::uint8_t { Stored = 0, Subject = 1, Object = 2, Predicate = 3 };

// The marker carried in `p` by a virtual hop of `kind` (Subject, Object or Predicate).
constexpr std::int64_t virtual_pred_id(HopKind kind) {
  return static_cast<std::int64_t>((std::uint64_t{1} << 63) + 16 * static_cast<std::uint64_t>(kind));
}

// The IRI of a virtual predicate marker; none for every other value.
std::optional<std::string_view> virtual_pred_iri(std::int64_t p);

struct Hop {
  ObjectId eid;      // the statement walked
  std::int64_t p;    // its predicate, or a virtual predicate marker
  HopKind kind;
  Dir dir;
  friend bool operator==(const Hop&, const Hop&) = default;
};

// A path of n hops has n + 1 nodes, beginning with the start node; hop i leads from node i to
// node i + 1.
struct Path {
  std::vector<ObjectId> nodes;
  std::vector<Hop> edges;

  std::string to_json() const;
  // Appends the path_json text to `out` (one buffer serves many rows).
  void append_json(std::string& out) const;
  // None when the text is refused: a wrong opening, no separator, a node that is not a signed
  // 64-bit decimal. Hop objects in another member order or with blanks are not recognised
  // and are left out.
  static std::optional<Path> from_json(std::string_view text);

  friend bool operator==(const Path&, const Path&) = default;
};

struct PathRow {
  std::optional<Path> path;  // absent when the search mode keeps no paths
  ObjectId start;
  ObjectId end;
  std::uint64_t hops = 0;
  friend bool operator==(const PathRow&, const PathRow&) = default;
};

}  // namespace qn_exec::path::row
