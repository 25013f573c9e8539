#pragma once

// Opening a database file: create the schema in a file without objects of its own, or
// recognise our format and check its version; refuse anything else without writing to it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-core/storage/migrate.h"

namespace qn_core::storage {

// Opens the writer connection of `path` through `host`, in one immediate transaction creates
// the schema and the `meta` rows (a file without objects of its own) or checks the stored
// format version against `target` (running `steps`), commits, switches to write-ahead logging
// and refreshes planner statistics. Returns the writer, owned by the caller.
// Fails with ForeignFile (path) for a file holding objects of its own but no `meta` table or
// no format_version row, with FormatVersion (stored, target) for another version, or with the
// error of the failing step; the connection is closed and the opening transaction rolled
// back, so a refused file is left as it was.
[[nodiscard]] Result<std::unique_ptr<Executor>> open_with(exec::Host& host, std::string_view path,
                                                          std::chrono::milliseconds busy_timeout,
                                                          std::span<const migrate::Migration> steps,
                                                          std::int64_t target);

// The pragmas every connection needs; the facade runs it on each reader it opens.
[[nodiscard]] Result<void> configure_reader(Executor& exec);

}  // namespace qn_core::storage
