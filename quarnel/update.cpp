/*
 * Runs a planned SPARQL update through the database handle: run_update fetches the handle's query
 * engine, opens one write transaction with db.transact, and lets the update runner evaluate each
 * WHERE query through where on that transaction's executor.
 */
#include "quarnel/update.h"

#include "qn-sparql/update/run.h"

namespace quarnel::sparql {

using qn_core::Result;
using qn_sparql::results::Solutions;

namespace {
constexpr std::uint64_t kUpdateCascadeLimit = 10000;
}  // namespace

Result<Solutions> where(const qn_exec::QueryEngine& engine, qn_core::engine::Tx& tx, const qn_ir::IrQuery& query) {
  QN_TRY_ASSIGN(auto prepared, engine.prepare(query, {}));
  QN_TRY_ASSIGN(auto result, engine.execute(tx.executor(), true, prepared));
  return to_solutions(std::move(result));
}

Result<qn_core::report::TxReport> run_update(db::Db& db, const qn_sparql::update::UpdatePlan& plan,
                                             FailureHook on_failure) {
  std::shared_ptr<qn_exec::QueryEngine> engine = db.engine();
  if (!engine) return qn_core::fail(qn_core::error::Unsupported{"queries on a database opened without the query engine"});
  auto where_fn = [&](qn_core::engine::Tx& tx, const qn_ir::IrQuery& q) { return where(*engine, tx, q); };
  return db.transact(kUpdateCascadeLimit, false, [&](qn_core::engine::Tx& tx) -> Result<void> {
    auto done = qn_sparql::update::run::run(plan, tx, where_fn);
    // The hook sees the error while the transaction is still open; the failure is then returned,
    // so transact rolls back.
    if (!done) on_failure(tx, done.error());
    return done;
  });
}

}  // namespace quarnel::sparql
