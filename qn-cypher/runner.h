#pragma once

// The one road of the Cypher engine to storage, time and the write transaction. The facade
// implements it for an open store transaction and for a read-only view; the engine never
// touches a connection, a clock or a transaction itself.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/fn_ref.h"
#include "qn-core/result.h"
#include "qn-core/value.h"
#include "qn-ir/op.h"

namespace qn_core::engine {
class Tx;
}  // namespace qn_core::engine

namespace qn_cypher::runner {

// The answer of `run_ir`: one cell per column in each row, absent where the variable is
// unbound. The engine reads cells by position, never by looking up `columns`.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<qn_core::Value>>> rows;
};

using IrParams = std::map<std::string, qn_core::Value>;
// Takes the rows of `each_ir` one at a time while the query steps: one cell per output variable
// of the query, in their order (for a projection, its names in order), absent where unbound.
// The cells are the sink's to move from and valid only during the call. An error the sink
// returns stops the query and comes back from `each_ir` unchanged.
using RowSink = qn_core::FnRef<qn_core::Result<void>(std::span<std::optional<qn_core::Value>>)>;
using TxBody = std::function<qn_core::Result<void>(qn_core::engine::Tx&)>;

// Borrowed by one statement on one thread for the statement's duration.
class Runner {
 public:
  virtual ~Runner() = default;

  // Prepares and runs the query on the connection of the current read or write transaction
  // and returns every row. A list-valued cell fails with Unsupported.
  [[nodiscard]] virtual qn_core::Result<Rows> run_ir(const qn_ir::IrQuery& query, const IrParams& params) = 0;
  // As `run_ir`, but hands each row to `sink` as the query steps instead of collecting them,
  // so a large result is never held whole. The sink must not use the runner: the query is still
  // running. The default collects through `run_ir` first.
  [[nodiscard]] virtual qn_core::Result<void> each_ir(const qn_ir::IrQuery& query, const IrParams& params,
                                                      RowSink sink) {
    auto rows = run_ir(query, params);
    if (!rows) return std::unexpected(std::move(rows).error());
    for (auto& row : rows->rows) {
      auto done = sink(row);
      if (!done) return done;
    }
    return {};
  }
  // The statement time in milliseconds since the Unix epoch; the engine asks once.
  virtual std::int64_t now_ms() = 0;
  // The object identifier of a stored value; none when the value is not stored.
  [[nodiscard]] virtual qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value& v) = 0;
  // The volatile entries of an entity as (key IRI, value), ordered by key identifier.
  [[nodiscard]] virtual qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(
      const qn_core::Value& entity) = 0;
  // The hop bound of a variable-length pattern that states none.
  virtual std::uint32_t path_max_hops() = 0;
  // Runs `body` once against the open store transaction and returns its result. A read-only
  // runner fails with Unsupported "a write on a read-only view" without running it.
  [[nodiscard]] virtual qn_core::Result<void> with_tx(const TxBody& body) = 0;
  // Where answers that follow from the stored content alone may outlive the statement: the
  // memos of the connection the statement reads, kept only while it reads the same content
  // (qn_core::Executor::content_memos). Null where nothing may be kept, as in a write
  // transaction. Valid for the statement's duration.
  virtual qn_core::exec::ContentMemos* content_memos() { return nullptr; }
};

}  // namespace qn_cypher::runner
