#include "qn-core/storage/stats.h"

#include <fmt/format.h>

#include "qn-core/interrupt.h"

namespace qn_core::storage::stats {

// Failures are dropped throughout: statistics are an optimisation, never a reason to fail.

void Stats::after_commit(Executor& exec, std::uint64_t asserted, std::uint64_t stored) {
  // Runs inside the transaction right before its commit, which looks for an interrupt of the
  // caller next: one taken during the refresh would undo the transaction from within SQLite.
  interrupt::Shield committed;
  ++since_refresh_;
  asserted_since_ += asserted;
  if (!stored_at_refresh_) stored_at_refresh_ = stored > asserted ? stored - asserted : 0;
  const bool doubled = asserted_since_ >= interval_ && asserted_since_ >= *stored_at_refresh_;
  if (since_refresh_ < interval_ && !doubled) return;
  since_refresh_ = 0;
  asserted_since_ = 0;
  stored_at_refresh_ = stored;
  (void)exec.execute_batch("ANALYZE");
  (void)exec.execute_batch("PRAGMA optimize");
  refresh_readers(exec);
}

void refresh_readers(Executor& exec) {
  auto v = exec.query_i64("PRAGMA schema_version", Params{});
  if (!v || !*v) return;
  (void)exec.execute_batch(fmt::format("PRAGMA schema_version = {}", **v + 1));
}

void optimize_at_open(Executor& exec) {
  (void)exec.execute_batch("PRAGMA optimize=0x10002");
  auto rows = exec.query_i64("SELECT 1 FROM triple LIMIT 1", Params{});
  if (!rows || !*rows) return;
  // Any statistics of `triple` will do: the analyses after commits are bounded and leave no
  // STAT4 samples, and a file that had them would otherwise be analysed whole at every open.
  auto analysed = exec.query_i64("SELECT 1 FROM sqlite_stat1 WHERE tbl = 'triple' LIMIT 1", Params{});
  if (analysed && *analysed) return;
  (void)exec.execute_batch("ANALYZE");
}

}  // namespace qn_core::storage::stats
