#include "qn-core/engine/store.h"

#include <algorithm>

#include "qn-core/interrupt.h"
#include "qn-core/storage/meta.h"
#include "qn-core/storage/open.h"

namespace qn_core::engine {
namespace {

// The statistics refreshed after commits read about this many entries of each index, so a
// refresh costs the same whatever the size of the file (a complete analysis reads every index
// whole, which made loading quadratic). SQLite writes no STAT4 samples for a bounded analysis;
// the statements here pass their values as parameters and are planned without them, so they
// do not read the samples. The analysis at open, before this is set, and the explicit one
// stay complete.
constexpr std::string_view kBoundedAnalysis = "PRAGMA analysis_limit = 1000";

}  // namespace

Store::Store(std::string path, std::unique_ptr<Executor> writer, StoreOptions options)
    : path_(std::move(path)),
      writer_(std::move(writer)),
      dict_(options.term_cache_capacity, true),
      clock_(options.clock ? std::move(options.clock) : clock::system_clock()),
      stats_(options.optimize_every),
      capabilities_(writer_->capabilities()) {}

Result<std::unique_ptr<Store>> Store::open(exec::Host& host, std::string_view path, StoreOptions options) {
  QN_TRY_ASSIGN(auto writer, storage::open_with(host, path, options.busy_timeout, {}, 1));
  (void)writer->execute_batch(kBoundedAnalysis);
  return std::unique_ptr<Store>(new Store(std::string(path), std::move(writer), std::move(options)));
}

Result<TxReport> Store::transact(std::uint64_t cascade_limit, bool dry_run, TxBody body) {
  if (dry_run) {
    std::optional<TxReport> report;
    auto run = run_in_savepoint(cascade_limit, [&](Tx& tx) -> Result<void> {
      QN_TRY(body(tx));
      report = tx.report();
      return {};
    });
    if (!run) return std::unexpected(std::move(run).error());
    return std::move(*report);
  }
  QN_TRY(writer_->begin_immediate());
  // Between the commit and the return lies only what cannot come before the commit (the
  // dictionary's cache taking the new terms), so that a caller stopped once the work stands
  // hears of it without delay: freeing the transaction's working sets and refreshing the
  // statistics take a large transaction's time again, and come first.
  auto run = [&]() -> Result<TxReport> {
    TxReport report;
    std::uint64_t stored = 0;  // statement numbers handed out, after this transaction
    {
      QN_TRY_ASSIGN(Tx tx, Tx::begin(*writer_, dict_, *clock_, cascade_limit));
      if (auto done = body(tx); !done) return fail(tx.settled(std::move(done).error()));
      QN_TRY_ASSIGN(report, tx.finish_commit());
      stored = static_cast<std::uint64_t>(std::max<std::int64_t>(tx.running_counters().next_stmt - 1, 0));
    }
    // Counted before the commit and written with it; a commit that then fails leaves the
    // count one ahead, which only moves the next refresh.
    stats_.after_commit(*writer_, report.asserted.size(), stored);
    // Polls ask the caller's check only now and then: one made in the last stretch would be
    // answered after the commit, stopping a call whose work stands.
    if (interrupt::poll_now()) return fail(interrupt::interrupted());
    QN_TRY(writer_->commit());
    return report;
  };
  auto report = run();
  if (!report) {
    (void)writer_->rollback();
    dict_.rollback();
    return report;
  }
  dict_.commit();
  return report;
}

Result<void> Store::run_speculative_exec(std::uint64_t cascade_limit, TxBody apply, ExecBody read) {
  return run_in_savepoint(cascade_limit, [&](Tx& tx) -> Result<void> {
    QN_TRY(apply(tx));
    // A read must not see the half-done work of an operation the body carried on after.
    if (tx.failure()) return fail(*tx.failure());
    QN_TRY(tx.flush());
    return read(tx.executor());
  });
}

Result<void> Store::run_in_savepoint(std::uint64_t cascade_limit, FnRef<Result<void>(Tx&)> body) {
  QN_TRY(writer_->begin_immediate());
  if (auto sp = writer_->savepoint("spec"); !sp) {
    (void)writer_->rollback();
    return sp;
  }
  Result<void> result;
  std::optional<storage::Counters> at_begin;
  std::optional<storage::Counters> captured;
  {
    auto tx = Tx::begin(*writer_, dict_, *clock_, cascade_limit);
    if (!tx) {
      result = std::unexpected(std::move(tx).error());
    } else {
      at_begin = tx->counters_at_begin();
      result = body(*tx);
      if (!result) result = fail(tx->settled(std::move(result).error()));
      else if (!tx->failure()) result = tx->flush();
      if (result && tx->failure()) result = fail(*tx->failure());
      captured = tx->running_counters();
    }
  }
  Result<void> closing = writer_->rollback_to("spec");
  if (closing) closing = writer_->release("spec");
  dict_.rollback();
  if (closing) {
    if (captured) closing = storage::Counters::store(*captured, *at_begin, *writer_);
    if (closing) closing = writer_->commit();
    if (closing) return result;
  }
  (void)writer_->rollback();
  if (captured) (void)burn_after_failure(*captured);
  if (!result) return result;
  return closing;
}

Result<void> Store::burn_after_failure(const storage::Counters& captured) {
  QN_TRY(writer_->begin_immediate());
  auto run = [&]() -> Result<void> {
    QN_TRY_ASSIGN(storage::Counters stored, storage::Counters::load(*writer_));
    storage::Counters next = stored;
    next.next_term = std::max(stored.next_term, captured.next_term);
    next.next_node = std::max(stored.next_node, captured.next_node);
    next.next_bnode = std::max(stored.next_bnode, captured.next_bnode);
    next.next_stmt = std::max(stored.next_stmt, captured.next_stmt);
    QN_TRY(storage::Counters::store(next, stored, *writer_));
    return {};
  };
  if (auto r = run(); !r) {
    (void)writer_->rollback();
    return r;
  }
  return writer_->commit();
}

Result<void> Store::read_exec(ExecBody body) {
  QN_TRY(writer_->begin_read());
  if (auto r = body(*writer_); !r) {
    (void)writer_->rollback();
    return r;
  }
  return writer_->commit();
}

Result<void> Store::optimize() {
  QN_TRY(writer_->execute_batch("PRAGMA analysis_limit = 0"));
  auto analysed = writer_->execute_batch("ANALYZE");
  (void)writer_->execute_batch(kBoundedAnalysis);
  QN_TRY(analysed);
  storage::stats::refresh_readers(*writer_);
  return {};
}

}  // namespace qn_core::engine
