#pragma once

// The dataset clauses of a query (FROM, FROM NAMED) and of an update (USING), read as two
// things: the graphs they name, and the time they select. An IRI under "urn:quarnel:qn:" is a
// time IRI: it picks a transaction-time view or a valid-time instant instead of a graph:
//
//   urn:quarnel:qn:history             every version
//   urn:quarnel:qn:asOf/<digits>       as of that transaction number
//   urn:quarnel:qn:asOf/<dateTime>     as of that instant (a date: its midnight UTC)
//   urn:quarnel:qn:validAt/<dateTime>  valid at that instant (a date: its midnight UTC)

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/value.h"
#include "qn-ir/view.h"
#include "qn-sparql/syntax/algebra.h"

namespace qn_sparql::dataset {

inline constexpr std::string_view kTimeNs = "urn:quarnel:qn:";

// Whether a value can name a graph: an IRI, a node or a blank node. A statement, a
// transaction or a literal cannot.
[[nodiscard]] bool is_graph_name(const qn_core::Value& v);
// The graph value an IRI names: its canonical value, which must be an IRI, a node or a blank
// node; anything else fails with InvalidGraphName.
[[nodiscard]] qn_core::Result<qn_core::Value> graph_name(std::string_view iri);

struct GraphDataset {
  std::vector<qn_core::Value> default_graphs;  // FROM, in order, no duplicates, no time IRIs
  std::optional<std::vector<qn_core::Value>> named_graphs;  // FROM NAMED; absent when none named

  // An empty dataset without clauses; a FROM of a non-graph value fails with InvalidGraphName.
  [[nodiscard]] static qn_core::Result<GraphDataset> from_dataset(const std::optional<syntax::QueryDataset>& ds);
};

struct TimeIri {
  struct Tx {
    qn_ir::view::TxView selector;
    friend bool operator==(const Tx&, const Tx&) = default;
  };
  struct ValidAt {
    std::int64_t ms;
    friend bool operator==(const ValidAt&, const ValidAt&) = default;
  };
  std::variant<Tx, ValidAt> node;
  friend bool operator==(const TimeIri&, const TimeIri&) = default;
};

// None for an IRI outside the time namespace; a malformed time IRI fails with Parse (SPARQL,
// no position) "invalid time IRI <...>: not a valid time IRI".
[[nodiscard]] qn_core::Result<std::optional<TimeIri>> parse_time_iri(std::string_view iri);

// The parts of the time view that FROM time IRIs set; an absent part falls back to the Env's.
struct ViewScope {
  std::optional<qn_ir::view::TxView> tx;
  std::optional<std::int64_t> valid_at;

  // Two FROM time IRIs that disagree fail with Unsupported "conflicting time selectors";
  // FROM NAMED time IRIs are checked for form only.
  [[nodiscard]] static qn_core::Result<ViewScope> from_dataset(const std::optional<syntax::QueryDataset>& ds);

  // The view a pattern is read under: each part from the scope when set, else from `base`.
  qn_ir::view::View effective(const qn_ir::view::View& base) const;

  friend bool operator==(const ViewScope&, const ViewScope&) = default;
};

}  // namespace qn_sparql::dataset
