#pragma once

// qn_path: the table-valued function through which generated SQL runs a native path search.
//
//   SELECT ... FROM qn_path(start, path, mode, max_hops, view) AS x WHERE x."end" = ...
//
// Columns "start", "end", "hops", "path_json"; an equality constraint on "end" reaches the body
// as a sixth argument and restricts the search to paths ending there (SQLite still applies the
// comparison). A statement that never reads "path_json" gets NULL there: the body learns it
// from a seventh argument, 0, and then neither builds nor writes the paths. Every error made here is an Sqlite error with result code 1 whose message is
// "qn_path: " + the argument's name + ": " + the reason.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "qn-core/exec.h"
#include "qn-exec/native.h"
#include "qn-exec/path/engine.h"

namespace qn_exec::path::vtab {

using qn_core::Result;

// The native operator of the path kind: registers qn_path on each connection and owns the one
// path engine, which every connection's registration shares.
class PathOperator final : public native::NativeOperator {
 public:
  explicit PathOperator(std::shared_ptr<engine::PathEngine> engine) : engine_(std::move(engine)) {}

  static constexpr std::uint8_t kPathKind = 0;
  std::uint8_t kind() const { return kPathKind; }
  std::string_view tvf_name() const { return "qn_path"; }
  // Registers qn_path on the connection of `registry`; the registration holds the engine.
  [[nodiscard]] Result<void> register_table(qn_core::exec::HostRegistry& registry) const;
  std::shared_ptr<engine::PathEngine> engine() const { return engine_; }

 private:
  std::shared_ptr<engine::PathEngine> engine_;
};

// The body of qn_path: checks the arguments (start, path, mode, max_hops, view[, end[, reads
// path_json]]), runs
// the search on `exec` and returns one row per path, in the engine's order.
[[nodiscard]] Result<qn_core::exec::TableRows> call(const engine::PathEngine& engine, qn_core::Executor& exec,
                                                    std::span<const qn_core::SqlValue> args);

// A Parse error of `path_text` becomes "qn_path: path: " + its message (+ " at offset " + the
// byte offset when it has a position); every other error passes through unchanged.
qn_core::Error parse_err(qn_core::Error e, std::string_view path_text);

}  // namespace qn_exec::path::vtab
