#include "qn-core/storage/stats.h"

#include <fmt/format.h>

namespace qn_core::storage::stats {

// Failures are dropped throughout: statistics are an optimisation, never a reason to fail.

void Stats::after_commit(Executor& exec, std::uint64_t asserted) {
  ++since_refresh_;
  if (since_refresh_ < interval_ && asserted < interval_) return;
  since_refresh_ = 0;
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
  auto stat4 = exec.query_i64("SELECT 1 FROM sqlite_stat4 WHERE tbl = 'triple' LIMIT 1", Params{});
  if (stat4 && *stat4) return;
  (void)exec.execute_batch("ANALYZE");
}

}  // namespace qn_core::storage::stats
