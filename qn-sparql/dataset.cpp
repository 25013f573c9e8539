/*
 * Reads a query's dataset clauses in two separate passes. GraphDataset::from_dataset collects
 * graph names and skips IRIs in the time namespace. ViewScope::from_dataset looks only at those
 * time IRIs, turning them into a transaction-time selector and a valid-time instant.
 * parse_time_iri is the shared decoder; an IRI outside the namespace yields none rather than an
 * error. effective then overlays a scope on the request's base view, one part at a time.
 */
#include "qn-sparql/dataset.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "qn-core/shown.h"
#include "qn-core/value.h"
#include "qn-sparql/error.h"

namespace qn_sparql::dataset {

namespace {

using qn_core::Value;

qn_core::Error invalid_time_iri(std::string_view iri) {
  return qn_core::error::Parse{qn_core::error::Language::Sparql, std::nullopt,
                               "invalid time IRI " + qn_core::shown::between(iri, "<", ">") + ": not a valid time IRI"};
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A linear search keeps first-occurrence order and stores a repeated graph value once.
void push_unique(std::vector<Value>& list, Value v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
}

// Two transaction-time selectors of FROM agree when they pick the same state the same way.
bool agree(const qn_ir::view::TxView& a, const qn_ir::view::TxView& b) { return a == b; }

}  // namespace

bool is_graph_name(const Value& v) {
  return v.is<qn_core::value::Iri>() || v.is<qn_core::value::Node>() || v.is<qn_core::value::BNode>();
}

qn_core::Result<Value> graph_name(std::string_view iri) {
  // The canonical form decides the kind. An IRI whose canonical value is not an IRI, node or blank
  // node is refused.
  Value v = Value::iri(iri).canonical();
  if (is_graph_name(v)) return v;
  return std::unexpected(qn_core::Error(qn_core::error::InvalidGraphName{qn_core::shown::display(v)}));
}

qn_core::Result<GraphDataset> GraphDataset::from_dataset(const std::optional<syntax::QueryDataset>& ds) {
  GraphDataset out;
  if (!ds) return out;
  for (const auto& g : ds->default_graphs) {
    if (g.iri.starts_with(kTimeNs)) continue;
    QN_TRY_ASSIGN(Value v, graph_name(g.iri));
    push_unique(out.default_graphs, std::move(v));
  }
  if (ds->named) {
    for (const auto& g : *ds->named) {
      if (g.iri.starts_with(kTimeNs)) continue;
      QN_TRY_ASSIGN(Value v, graph_name(g.iri));
      // named_graphs is created only on the first FROM NAMED entry that is not a time IRI. A FROM
      // NAMED listing only time IRIs therefore leaves it absent.
      if (!out.named_graphs) out.named_graphs.emplace();
      push_unique(*out.named_graphs, std::move(v));
    }
  }
  return out;
}

qn_core::Result<std::optional<TimeIri>> parse_time_iri(std::string_view iri) {
  if (!iri.starts_with(kTimeNs)) return std::optional<TimeIri>{};
  std::string_view rest = iri.substr(kTimeNs.size());
  if (rest == "history") return TimeIri{TimeIri::Tx{qn_ir::view::History{}}};
  if (rest.starts_with("asOf/")) {
    std::string_view value = rest.substr(5);
    // Digits alone mean a transaction number, so asOf/42 gives AsOfTx 42. from_chars still fails
    // on a digit string too large for uint64, and that case is reported as malformed.
    if (all_digits(value)) {
      std::uint64_t tx = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), tx);
      if (ec != std::errc() || end != value.data() + value.size()) return std::unexpected(invalid_time_iri(iri));
      return TimeIri{TimeIri::Tx{qn_ir::view::AsOf{qn_ir::view::AsOfTx{tx}}}};
    }
    // Anything else after asOf/ is read as an instant, so a value that is neither digits nor an
    // instant fails.
    auto ms = qn_core::value::parse_instant(value);
    if (!ms) return std::unexpected(invalid_time_iri(iri));
    return TimeIri{TimeIri::Tx{qn_ir::view::AsOf{qn_ir::view::AsOfInstant{*ms}}}};
  }
  if (rest.starts_with("validAt/")) {
    auto ms = qn_core::value::parse_instant(rest.substr(8));
    if (!ms) return std::unexpected(invalid_time_iri(iri));
    return TimeIri{TimeIri::ValidAt{*ms}};
  }
  return std::unexpected(invalid_time_iri(iri));
}

qn_core::Result<ViewScope> ViewScope::from_dataset(const std::optional<syntax::QueryDataset>& ds) {
  ViewScope out;
  if (!ds) return out;
  for (const auto& g : ds->default_graphs) {
    QN_TRY_ASSIGN(auto time, parse_time_iri(g.iri));
    if (!time) continue;
    bool conflict = false;
    if (const auto* tx = std::get_if<TimeIri::Tx>(&time->node)) {
      // The first FROM time IRI of each kind sets that part, and any later one of the same kind
      // must equal it. For example, asOf/5 followed by asOf/5 passes, but asOf/5 followed by
      // history fails. Valid-time and transaction-time IRIs never conflict with each other.
      if (!out.tx) out.tx = tx->selector;
      else conflict = !agree(*out.tx, tx->selector);
    } else {
      const auto& at = std::get<TimeIri::ValidAt>(time->node);
      if (!out.valid_at) out.valid_at = at.ms;
      else conflict = *out.valid_at != at.ms;
    }
    if (conflict) return std::unexpected(error::unsupported("conflicting time selectors"));
  }
  if (ds->named)
    for (const auto& g : *ds->named) QN_TRY(parse_time_iri(g.iri));
  return out;
}

qn_ir::view::View ViewScope::effective(const qn_ir::view::View& base) const {
  return qn_ir::view::View{tx ? *tx : base.tx, valid_at ? valid_at : base.valid_at};
}

}  // namespace qn_sparql::dataset
