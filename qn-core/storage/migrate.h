#pragma once

// Upgrades of the file format. Format version 1 is the only one so far, so the store opens
// with no steps; a file of any other version is refused.

#include <cstdint>
#include <functional>
#include <span>

#include "qn-core/error.h"
#include "qn-core/exec.h"

namespace qn_core::storage::migrate {

// One step of the upgrade path: run on the writer inside the opening transaction, it turns a
// file of version `from` into one of version `from` + 1.
struct Migration {
  std::int64_t from = 0;
  std::function<Result<void>(Executor&)> run;
};

// Brings a file of version `stored` to `target` by the consecutive steps from `stored` on,
// then records `target` in `meta`. Fails with FormatVersion (stored, target) when `stored` is
// above `target` or the steps do not reach it; a failing step's error comes back unchanged.
// Nothing is written when `stored` equals `target`.
[[nodiscard]] Result<void> run_migrations(Executor& exec, std::int64_t stored, std::int64_t target,
                                          std::span<const Migration> steps);

}  // namespace qn_core::storage::migrate
