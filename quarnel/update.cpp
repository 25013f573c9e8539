#include "quarnel/update.h"

#include "qn-sparql/update/run.h"

namespace quarnel::sparql {

using qn_core::Result;
using qn_sparql::results::Solutions;

namespace {
constexpr std::uint64_t kUpdateCascadeLimit = 10000;
}  // namespace

Result<Solutions> to_solutions(qn_exec::result::QueryResult result) {
  Solutions out;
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

Result<Solutions> where(const qn_exec::QueryEngine& engine, qn_core::engine::Tx& tx, const qn_ir::IrQuery& query) {
  QN_TRY_ASSIGN(auto prepared, engine.prepare(query, {}));
  QN_TRY_ASSIGN(auto result, engine.execute(tx.executor(), true, prepared));
  return to_solutions(std::move(result));
}

Result<qn_core::report::TxReport> run_update(db::Db& db, const qn_sparql::update::UpdatePlan& plan) {
  std::shared_ptr<qn_exec::QueryEngine> engine = db.engine();
  if (!engine) return qn_core::fail(qn_core::error::Unsupported{"queries on a database opened without the query engine"});
  auto where_fn = [&](qn_core::engine::Tx& tx, const qn_ir::IrQuery& q) { return where(*engine, tx, q); };
  return db.transact(kUpdateCascadeLimit, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
    return qn_sparql::update::run::run(plan, tx, where_fn);
  });
}

}  // namespace quarnel::sparql
