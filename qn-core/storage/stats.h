#pragma once

// Upkeep of SQLite's planner statistics. Generated queries rely on STAT4 to choose among the
// live, history and valid-time indexes, so the statistics are refreshed as the data grows.
// None of this ever fails an operation: a missing statistic only makes a plan slower.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qn-core/exec.h"

namespace qn_core::storage::stats {

// The statistics state of one store; touched only by the thread that holds the store.
class Stats {
 public:
  // `optimize_every` commits between refreshes; 0 counts as 1.
  explicit Stats(std::uint64_t optimize_every) : interval_(optimize_every == 0 ? 1 : optimize_every) {}

  // Counts one transaction, about to commit, that asserted `asserted` statements, after which the
  // store has handed out `stored` statement numbers in all, and refreshes the statistics
  // ("ANALYZE", "PRAGMA optimize", then `refresh_readers`) once `interval` commits have been
  // counted, or once the statements asserted since the last refresh reach both `interval`
  // and the number the store held at that refresh (at open, for the first): the data has
  // doubled. A refresh costs about as much whatever the commit, so a load in many large
  // commits refreshes as the data grows, not at every commit. Only normal commits are
  // counted, never dry or speculative runs. Never fails. Runs inside the transaction.
  void after_commit(Executor& exec, std::uint64_t asserted, std::uint64_t stored);

  std::uint64_t interval() const { return interval_; }
  std::uint64_t since_refresh() const { return since_refresh_; }

 private:
  std::uint64_t interval_;
  std::uint64_t since_refresh_ = 0;
  std::uint64_t asserted_since_ = 0;
  std::optional<std::uint64_t> stored_at_refresh_;
};

// Raises the database's schema version by one, so that every other connection reloads the
// schema and with it the new statistics. Never fails.
void refresh_readers(Executor& exec);

// Run when the database opens: "PRAGMA optimize=0x10002", then "ANALYZE" when `triple` has
// rows but no statistics yet (a file never analysed).
// Never fails.
void optimize_at_open(Executor& exec);

}  // namespace qn_core::storage::stats
