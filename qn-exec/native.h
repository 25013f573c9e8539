#pragma once

// Native operators: parts of the query runtime that generated SQL reaches through a
// table-valued function. The path operator (kind 0) answers path patterns; other kinds are
// free. A database builds its registry once, before the query engine, and moves it into the
// engine; it never changes afterwards.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/exec.h"

namespace qn_exec::path::engine {
class PathEngine;
}

namespace qn_exec::native {

// The kind of the operator that answers path patterns.
inline constexpr std::uint8_t kPathKind = 0;

// One native operator, shared between threads: every operation may run on several threads at
// once, so an implementation guards any state of its own.
class NativeOperator {
 public:
  virtual ~NativeOperator() = default;
  virtual std::uint8_t kind() const = 0;
  // The SQL name of the operator's table-valued function.
  virtual std::string_view tvf_name() const = 0;
  // Registers the table-valued function on the connection of `registry`.
  [[nodiscard]] virtual qn_core::Result<void> register_table(qn_core::exec::HostRegistry& registry) const = 0;
  // The path engine; only an operator of the path kind has one.
  virtual std::shared_ptr<path::engine::PathEngine> engine() const = 0;
};

// The operators of one database, in order; no two share a kind.
class OperatorRegistry {
 public:
  // Removes every operator of the same kind, then appends `op`. Never fails.
  void add(std::shared_ptr<NativeOperator> op);

  const std::vector<std::shared_ptr<NativeOperator>>& operators() const { return ops_; }
  // The kind of every operator, in order.
  std::vector<std::uint8_t> kinds() const;
  // The first operator of `kind`, or null.
  std::shared_ptr<NativeOperator> find(std::uint8_t kind) const;

 private:
  std::vector<std::shared_ptr<NativeOperator>> ops_;
};

}  // namespace qn_exec::native
