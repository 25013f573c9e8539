#pragma once

// The storage engine of one open database: it owns the writer connection and the term
// dictionary and runs everything that changes the file. A write is one call of `transact`
// with a body; the body works through the Tx it is handed, and the store commits or rolls
// back around it. Transaction numbers stay consecutive over committed transactions, and no
// identifier that was committed, or handed out by a dry or speculative run, is handed out
// again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qn-core/clock.h"
#include "qn-core/engine/tx.h"
#include "qn-core/exec.h"
#include "qn-core/fn_ref.h"
#include "qn-core/storage/stats.h"
#include "qn-core/term.h"

namespace qn_core::engine {

struct StoreOptions {
  std::shared_ptr<const Clock> clock = clock::system_clock();
  std::size_t term_cache_capacity = 16384;
  std::uint64_t optimize_every = 1000;
  std::chrono::milliseconds busy_timeout{5000};
};

using TxBody = FnRef<Result<void>(Tx&)>;
using ExecBody = FnRef<Result<void>(Executor&)>;

// Owned by the database facade, which keeps it behind its writer mutex: no lock here, and a
// body must not call back into the same store.
class Store {
 public:
  // Opens (or creates) the database file and builds the store.
  [[nodiscard]] static Result<std::unique_ptr<Store>> open(exec::Host& host, std::string_view path,
                                                           StoreOptions options);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs `body` in one write transaction and returns its report. Any failure (the body's, or
  // of an operation the body carried on after, or of the commit) leaves the file as it was
  // and the next transaction gets the same number and identifiers. With `dry_run` the
  // transaction is rolled back after the report is built, keeping only the advanced
  // identifier counters.
  [[nodiscard]] Result<TxReport> transact(std::uint64_t cascade_limit, bool dry_run, TxBody body);

  // Runs `apply` on a Tx and then `read` on that transaction's connection, sees the
  // uncommitted writes, then rolls everything back but the identifier counters. Returns the
  // value of `read` (which must not refer to the connection's state once it returns).
  template <class F>
  auto run_speculative(std::uint64_t cascade_limit, TxBody apply, F&& read)
      -> std::invoke_result_t<F&, Executor&> {
    using R = std::invoke_result_t<F&, Executor&>;
    return capture<R>([&](ExecBody inner) { return run_speculative_exec(cascade_limit, apply, inner); }, read);
  }

  // Runs `body` with the writer inside a deferred read transaction.
  template <class F>
  auto read(F&& body) -> std::invoke_result_t<F&, Executor&> {
    using R = std::invoke_result_t<F&, Executor&>;
    return capture<R>([&](ExecBody inner) { return read_exec(inner); }, body);
  }

  // "ANALYZE" now, then tells the other connections to reload the statistics. Returns the
  // failure of "ANALYZE"; does not restart the count of commits between refreshes.
  [[nodiscard]] Result<void> optimize();

  // The writer connection; the facade installs its SQL functions on it.
  Executor& writer() { return *writer_; }
  const exec::Capabilities& capabilities() const { return capabilities_; }
  const std::string& path() const { return path_; }
  const storage::stats::Stats& stats() const { return stats_; }

 private:
  Result<void> run_speculative_exec(std::uint64_t cascade_limit, TxBody apply, ExecBody read);
  Result<void> read_exec(ExecBody body);
  Store(std::string path, std::unique_ptr<Executor> writer, StoreOptions options);

  // The frame of dry and speculative runs: savepoint "spec", the body, rollback to it, and
  // only the advanced identifier counters kept.
  Result<void> run_in_savepoint(std::uint64_t cascade_limit, FnRef<Result<void>(Tx&)> body);
  // Raises the stored identifier counters to at least `captured`, when the closing steps of a
  // dry or speculative run failed.
  Result<void> burn_after_failure(const storage::Counters& captured);

  // Calls `run` with an ExecBody that stores the value of `f` and returns it.
  template <class R, class Run, class F>
  static R capture(Run&& run, F& f) {
    using T = typename R::value_type;
    if constexpr (std::is_void_v<T>) {
      return run(ExecBody([&](Executor& e) -> Result<void> { return f(e); }));
    } else {
      std::optional<T> out;
      auto r = run(ExecBody([&](Executor& e) -> Result<void> {
        auto v = f(e);
        if (!v) return std::unexpected(std::move(v).error());
        out.emplace(std::move(*v));
        return {};
      }));
      if (!r) return std::unexpected(std::move(r).error());
      return std::move(*out);
    }
  }

  std::string path_;
  std::unique_ptr<Executor> writer_;
  TermDict dict_;
  std::shared_ptr<const Clock> clock_;
  storage::stats::Stats stats_;
  exec::Capabilities capabilities_;
};

}  // namespace qn_core::engine
