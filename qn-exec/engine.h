#pragma once

// The query engine: the entry of the query runtime. One engine serves every connection and
// thread of a database. A query passes through it in two calls: `prepare` checks and binds an
// intermediate-representation query without touching a connection; `execute` plans it,
// compiles it into at most one SELECT, runs that on the caller's connection and decodes the
// cells. A plan that matches nothing, or a constant table, is answered without SQL. Over a
// connection that keeps memos of the content it reads, the plan of a query is kept for the
// next run of the same bound query on the same content (qn_exec::cache).
//
// Thread rule: `prepare` and `execute` run concurrently on any threads. The registry and the
// two settings never change after construction; the term cache, the front-end memos and the
// run hook each have a mutex of their own. The caller's scope serialises use of a connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-exec/decode.h"
#include "qn-exec/exec.h"
#include "qn-exec/native.h"
#include "qn-exec/plan/bind.h"
#include "qn-exec/result.h"
#include "qn-ir/op.h"

namespace qn_exec {

class QueryEngine {
 public:
  using RunHook = std::function<void()>;

  // `count_setting` and `flag_setting` are kept as configuration; no statement, parameter,
  // domain or result depends on them. The term cache holds max(term_cache_capacity, 1)
  // entries. Never fails.
  QueryEngine(std::uint64_t count_setting, bool flag_setting, native::OperatorRegistry registry,
              std::size_t term_cache_capacity);
  // The same, with the registry first.
  QueryEngine(native::OperatorRegistry registry, std::uint64_t count_setting, bool flag_setting,
              std::size_t term_cache_capacity)
      : QueryEngine(count_setting, flag_setting, std::move(registry), term_cache_capacity) {}

  QueryEngine(const QueryEngine&) = delete;
  QueryEngine& operator=(const QueryEngine&) = delete;

  // Validates the query, binds its parameters (looked up by exact name), checks its path
  // patterns against the registry and computes its output variables, in this order; uses no
  // connection. InvalidQuery from validation and binding, Unsupported from the path check.
  [[nodiscard]] qn_core::Result<exec::Prepared> prepare(const qn_ir::IrQuery& query,
                                                        const plan::bind::ParamMap& params) const;
  // Runs a prepared query on `exec`; see exec::run.
  [[nodiscard]] qn_core::Result<result::QueryResult> execute(qn_core::Executor& exec, bool in_write_tx,
                                                             const exec::Prepared& prepared) const;
  // The same, each decoded row handed to `sink` as the statement steps; see exec::run_each.
  [[nodiscard]] qn_core::Result<void> execute_each(qn_core::Executor& exec, bool in_write_tx,
                                                   const exec::Prepared& prepared, exec::RowSink sink) const;
  // `prepare`, then `execute`, in one call on the connection of `exec`: over a connection that
  // keeps memos of its content, a query run again with the same parameter values is neither
  // prepared nor planned again; see exec::query.
  [[nodiscard]] qn_core::Result<result::QueryResult> run(qn_core::Executor& exec, bool in_write_tx,
                                                         const qn_ir::IrQuery& query,
                                                         const plan::bind::ParamMap& params) const;
  // The same, each decoded row handed to `sink`; see exec::query_each.
  [[nodiscard]] qn_core::Result<void> run_each(qn_core::Executor& exec, bool in_write_tx, const qn_ir::IrQuery& query,
                                               const plan::bind::ParamMap& params, exec::RowSink sink) const;
  // Installs the SQL functions and the operators' table functions on the connection of
  // `exec`; once per connection, before any query runs on it.
  [[nodiscard]] qn_core::Result<void> install(qn_core::Executor& exec) const;
  // The path engine of the first operator of the path kind, or null.
  std::shared_ptr<path::engine::PathEngine> path_engine() const;

  // Called before every statement that runs SQL (never for an empty plan or a constant table).
  // Set only by tests and tools; the hook may itself use the engine.
  void set_run_hook(RunHook hook);
  void run_hook() const;

  // The object of type T kept for the engine's life, default-made on first use: where the
  // query languages above the engine keep what they compiled. One per type, shared by every
  // thread, so T guards its own state.
  template <class T>
  T& front_end_memo() const {
    std::lock_guard lock(memo_mu_);
    std::shared_ptr<void>& slot = memos_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  const native::OperatorRegistry& registry() const { return registry_; }
  std::uint64_t count_setting() const { return count_setting_; }
  bool flag_setting() const { return flag_setting_; }
  decode::TermCache& terms() const { return terms_; }

 private:
  native::OperatorRegistry registry_;
  std::uint64_t count_setting_;
  bool flag_setting_;
  mutable decode::TermCache terms_;
  mutable std::mutex memo_mu_;
  mutable std::unordered_map<std::type_index, std::shared_ptr<void>> memos_;
  mutable std::mutex hook_mu_;
  std::shared_ptr<const RunHook> hook_;
};

}  // namespace qn_exec
