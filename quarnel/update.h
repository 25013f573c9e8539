#pragma once

// SPARQL updates through the database handle: a planned update runs as one write transaction
// of its own, its WHERE queries on that transaction's connection.

#include "qn-core/engine/tx.h"
#include "qn-core/report.h"
#include "qn-exec/engine.h"
#include "qn-exec/result.h"
#include "qn-ir/op.h"
#include "qn-sparql/results/solutions.h"
#include "qn-sparql/update/plan.h"
#include "quarnel/db.h"
#include "quarnel/sparql.h"

namespace quarnel::sparql {

// Evaluates one WHERE query of an update on the open transaction's connection, so it sees the
// writes of the request's earlier operations. Errors pass through unchanged.
[[nodiscard]] qn_core::Result<qn_sparql::results::Solutions> where(const qn_exec::QueryEngine& engine,
                                                                   qn_core::engine::Tx& tx,
                                                                   const qn_ir::IrQuery& query);

// Runs `plan` in one write transaction of `db` (cascade limit 10000, no dry run) and returns
// its report; any failure rolls the whole update back, after `on_failure` has seen it in the
// open transaction. Without a query engine: Unsupported "queries on a database opened without
// the query engine"; Reentrant when this thread already holds the writer.
[[nodiscard]] qn_core::Result<qn_core::report::TxReport> run_update(db::Db& db,
                                                                    const qn_sparql::update::UpdatePlan& plan,
                                                                    FailureHook on_failure = kNoFailureHook);

}  // namespace quarnel::sparql
