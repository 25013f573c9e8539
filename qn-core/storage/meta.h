#pragma once

// The counters kept in the `meta` table. Only the transaction machinery changes them, and
// only through `Counters::store`; `format_version` is not among them (see migrate.h).

#include <cstdint>

#include "qn-core/error.h"
#include "qn-core/exec.h"

namespace qn_core::storage {

// The seven counters of `meta` besides format_version, in their load, compare and store
// order. Payloads of identifiers are handed out from the `next_*` counters.
struct Counters {
  std::int64_t next_term = 1;
  std::int64_t next_node = 1;
  std::int64_t next_bnode = 1;
  std::int64_t next_stmt = 1;
  std::int64_t last_t = 0;
  std::int64_t last_instant = 0;
  std::int64_t multi_version = 0;

  // Reads every counter. Fails with InvalidTerm at Value, "meta table is missing counters",
  // when any of the seven keys has no row; a value that is not an integer reads as 0.
  [[nodiscard]] static Result<Counters> load(Executor& exec);

  // Writes each counter of `next` that differs from `old`, in counter order; unchanged
  // counters issue no statement. Stops at and returns the first failure.
  [[nodiscard]] static Result<void> store(const Counters& next, const Counters& old, Executor& exec);

  friend bool operator==(const Counters&, const Counters&) = default;
};

}  // namespace qn_core::storage
