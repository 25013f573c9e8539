#pragma once

// The read primitives behind the read operations. Each runs on the executor it is given,
// inside whatever transaction the caller opened (a read transaction, or the open write
// transaction), under a time view; none of them writes. A failing query or term lookup ends
// the read with its error; cells of unexpected types never fail, they read as 0 or absent.

#include <cstdint>
#include <optional>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/event.h"
#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/report.h"
#include "qn-core/view.h"

namespace qn_core::read {

using report::Triple;

// The statements matching the given positions under `view`, by eid. Under an as-of view a
// statement retracted after the view's point is reported as it was then: live, without
// t_ret or ret_kind.
[[nodiscard]] Result<std::vector<Triple>> triples(Executor& exec, const TimeView& view,
                                                  std::optional<id::ObjectId> s, std::optional<id::ObjectId> p,
                                                  std::optional<id::ObjectId> o);

// The objects of (s, key, any) under `view`, by eid. When there is none and the view is of
// the current state, the `volatile` entry for (s, key), if any.
[[nodiscard]] Result<std::vector<id::ObjectId>> values(Executor& exec, const TimeView& view, id::ObjectId s,
                                                       id::ObjectId key);

// The named graphs under `view`, ascending and distinct: every graph with a visible member
// statement and every visible declared graph.
[[nodiscard]] Result<std::vector<id::ObjectId>> graphs(Executor& exec, const TimeView& view);

// The statements that are members of `graph` under `view`, ascending and each once.
[[nodiscard]] Result<std::vector<id::Eid>> graph_members(Executor& exec, const TimeView& view, id::ObjectId graph);

// The log after transaction `t`: by transaction, assertions before retractions, each by eid.
[[nodiscard]] Result<std::vector<event::Event>> events_since(Executor& exec, std::int64_t t);

// The number of the last transaction stored; 0 before the first.
[[nodiscard]] Result<std::int64_t> last_transaction(Executor& exec);

// The identifiers of "urn:quarnel:sys:inGraph", rdf:type and "urn:quarnel:sys:Graph"; each
// none when never interned. Writes nothing.
struct GraphTerms {
  std::optional<id::ObjectId> in_graph;
  std::optional<id::ObjectId> rdf_type;
  std::optional<id::ObjectId> graph_class;
};
[[nodiscard]] Result<GraphTerms> graph_terms(Executor& exec);

}  // namespace qn_core::read
