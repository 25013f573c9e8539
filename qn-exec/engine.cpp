/*
 * QueryEngine owns the operator registry, two settings and the term cache shared by the database's
 * decoders. `prepare` checks and binds a query into an exec::Prepared. The execute and run entry
 * points forward to the exec functions and pass the engine itself: execute and execute_each take a
 * Prepared, while run and run_each take an unbound query with its parameters. The run hook is kept
 * as a shared pointer under a mutex, so it can be replaced while other threads run.
 */
#include "qn-exec/engine.h"

#include "qn-exec/host.h"
#include "qn-exec/path/engine.h"
#include "qn-exec/plan/route.h"
#include "qn-ir/validate.h"

namespace qn_exec {

QueryEngine::QueryEngine(std::uint64_t count_setting, bool flag_setting, native::OperatorRegistry registry,
                         std::size_t term_cache_capacity)
    : registry_(std::move(registry)),
      count_setting_(count_setting),
      flag_setting_(flag_setting),
      terms_(term_cache_capacity) {}

qn_core::Result<exec::Prepared> QueryEngine::prepare(const qn_ir::IrQuery& query,
                                                     const plan::bind::ParamMap& params) const {
  // The scope is checked on the unbound tree. Binding then replaces parameters, and the precheck
  // tests the bound tree against the registered operator kinds.
  QN_TRY_ASSIGN(qn_ir::validate::Scope scope, qn_ir::validate::checked_scope(query.root));
  plan::bind::Binder binder(params);
  QN_TRY_ASSIGN(qn_ir::Op bound, binder.op(query.root));
  auto kinds = registry_.kinds();
  QN_TRY(plan::route::precheck(bound, kinds));
  // Only the root is replaced by the bound tree; the query's other fields are copied unchanged,
  // and the output variables come from the scope check.
  exec::Prepared out{qn_ir::IrQuery{std::move(bound), query.distinct_rels, query.strict_joins, query.statement_rows,
                                     query.cypher_order},
                     std::move(scope.vars)};
  return out;
}

qn_core::Result<result::QueryResult> QueryEngine::execute(qn_core::Executor& exec, bool in_write_tx,
                                                          const exec::Prepared& prepared) const {
  return exec::run(*this, exec, in_write_tx, prepared);
}

qn_core::Result<void> QueryEngine::execute_each(qn_core::Executor& exec, bool in_write_tx,
                                                const exec::Prepared& prepared, exec::RowSink sink) const {
  return exec::run_each(*this, exec, in_write_tx, prepared, sink);
}

qn_core::Result<result::QueryResult> QueryEngine::run(qn_core::Executor& exec, bool in_write_tx,
                                                      const qn_ir::IrQuery& query,
                                                      const plan::bind::ParamMap& params) const {
  return exec::query(*this, exec, in_write_tx, query, params);
}

qn_core::Result<void> QueryEngine::run_each(qn_core::Executor& exec, bool in_write_tx, const qn_ir::IrQuery& query,
                                            const plan::bind::ParamMap& params, exec::RowSink sink) const {
  return exec::query_each(*this, exec, in_write_tx, query, params, sink);
}

qn_core::Result<void> QueryEngine::install(qn_core::Executor& exec) const { return host::install(exec, registry_); }

std::shared_ptr<path::engine::PathEngine> QueryEngine::path_engine() const {
  // The result is none when the registry has no path-kind operator.
  auto op = registry_.find(native::kPathKind);
  return op ? op->engine() : nullptr;
}

void QueryEngine::set_run_hook(RunHook hook) {
  // An empty hook is stored as null so run_hook does nothing. The shared pointer is built before
  // taking the lock.
  auto shared = hook ? std::make_shared<const RunHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hook_mu_);
  hook_ = std::move(shared);
}

void QueryEngine::run_hook() const {
  std::shared_ptr<const RunHook> hook;
  {
    std::lock_guard lock(hook_mu_);
    // The pointer is copied under the lock and the hook is called after unlocking. Even if
    // set_run_hook replaces it meanwhile, the copy keeps the hook alive for the call.
    hook = hook_;
  }
  if (hook) (*hook)();
}

}  // namespace qn_exec
