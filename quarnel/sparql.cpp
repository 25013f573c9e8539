#include "quarnel/sparql.h"

#include <algorithm>
#include <chrono>

#include "qn-core/mapping.h"
#include "qn-sparql/construct.h"
#include "qn-sparql/lib.h"
#include "quarnel/update.h"
#include "quarnel/view.h"

namespace quarnel::sparql {

using qn_core::Result;

Result<qn_sparql::results::Solutions> to_solutions(qn_exec::result::QueryResult result) {
  qn_sparql::results::Solutions out;
  out.vars.reserve(result.vars.size());
  for (const auto& v : result.vars) out.vars.emplace_back(v.name());
  out.rows.reserve(result.rows.size());
  for (auto& row : result.rows) {
    auto& cells = out.rows.emplace_back();
    cells.reserve(row.size());
    for (auto& cell : row) {
      if (!cell) {
        cells.emplace_back();
        continue;
      }
      qn_core::Value* v = cell->as_value();
      if (!v) return qn_core::fail(qn_core::error::Unsupported{"a list value in a SPARQL result"});
      cells.emplace_back(std::move(*v));
    }
  }
  return out;
}

}  // namespace quarnel::sparql

namespace quarnel::view {
namespace {

using qn_core::Result;

// The wall clock in whole milliseconds since the epoch; 0 before it.
std::int64_t wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : ms.count();
}

qn_ir::view::View ir_view(const qn_core::view::TimeView& t) {
  namespace qv = qn_core::view;
  using IrView = qn_ir::view::View;
  if (const auto* tx = std::get_if<qv::AsOfTx>(&t.kind))
    return IrView::as_of_tx(std::uint64_t(std::max<std::int64_t>(tx->t, 0)), t.valid_at);
  if (const auto* at = std::get_if<qv::AsOfInstant>(&t.kind)) return IrView::as_of_instant(at->ms, t.valid_at);
  if (std::holds_alternative<qv::History>(t.kind)) return IrView::history(t.valid_at);
  return IrView::now(t.valid_at);
}

}  // namespace

Result<qn_sparql::env::Env> View::sparql_env() const {
  auto env = qn_sparql::env::Env::make(ir_view(time));
  // Inside `with` the settings are read on the open transaction, so declarations made earlier
  // in the same `with` count.
  auto settings =
      exec<qn_core::mapping::Settings>([](qn_core::Executor& e) { return qn_core::mapping::read_settings(e); });
  if (!settings) return std::unexpected(std::move(settings).error());
  if (over_open_tx()) {
    env.in_write_scope = true;
    env.now_ms = wall_clock_ms();
  } else {
    env.now_ms = std::get<Committed>(source).db->clock()->now_ms();
  }
  if (settings->namespace_iri) env.vocab_namespace = std::move(*settings->namespace_iri);
  env.prefixes = std::move(settings->prefixes);
  return env;
}

Result<sparql::SparqlResult> View::sparql(std::string_view text, sparql::FailureHook on_failure) const {
  // The settings and a query's rows come from one read transaction, so from one state and
  // for the price of one; an update leaves it before it writes.
  std::optional<qn_sparql::SparqlPlan> plan;
  auto answered = one_read<std::optional<sparql::SparqlResult>>(
      [&](const View& pinned) -> Result<std::optional<sparql::SparqlResult>> {
        QN_TRY_ASSIGN(auto env, pinned.sparql_env());
        QN_TRY_ASSIGN(plan, qn_sparql::prepare(text, env));
        if (plan->as_update()) return std::nullopt;
        return pinned.run_query(*plan->as_query());
      });
  if (!answered) return std::unexpected(std::move(answered).error());
  if (*answered) return std::move(**answered);
  // Planning already refuses an update under `with`; the view says so itself as well, as it
  // must never write through the speculative transaction.
  if (over_open_tx()) return qn_core::fail(qn_core::error::Unsupported{"update on a non-current view"});
  auto report = sparql::run_update(*std::get<Committed>(source).db, *plan->as_update(), on_failure);
  if (!report) return std::unexpected(std::move(report).error());
  return sparql::Update{std::move(*report)};
}

Result<sparql::SparqlResult> View::run_query(const qn_sparql::lower::QueryPlan& plan) const {
  auto rows = execute_ir(plan.query, {});
  if (!rows) return std::unexpected(std::move(rows).error());
  auto solutions = sparql::to_solutions(std::move(*rows));
  if (!solutions) return std::unexpected(std::move(solutions).error());
  using Form = qn_sparql::lower::QueryForm;
  if (plan.form.is<Form::Select>()) return sparql::Select{std::move(*solutions)};
  if (plan.form.is<Form::Ask>()) return sparql::Ask{!solutions->rows.empty()};
  auto triples = qn_sparql::construct::instantiate(plan.form.as<Form::Construct>()->triples, *solutions);
  if (!triples) return std::unexpected(std::move(triples).error());
  return sparql::Graph{std::move(*triples)};
}

}  // namespace quarnel::view
