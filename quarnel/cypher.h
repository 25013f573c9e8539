#pragma once

// The glue between the facade and the Cypher engine: the two runners through which the
// engine reaches storage (inside an open store transaction, or under a read-only view), the
// vocabulary a statement compiles under, and Cypher inside a store transaction.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qn-core/engine/tx.h"
#include "qn-core/exec.h"
#include "qn-core/mapping.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/result.h"
#include "qn-cypher/runner.h"
#include "qn-exec/engine.h"
#include "qn-exec/result.h"
#include "quarnel/view.h"

namespace quarnel::cypher {

using Params = qn_cypher::value::CypherParams;

// The default vocabulary with the settings' namespace (when declared) and prefixes.
qn_core::mapping::Vocab vocab_of(const qn_core::mapping::Settings& settings);

// The rows of a query result as the engine reads them, the values moved out of `result`; a list
// cell fails with Unsupported.
[[nodiscard]] qn_core::Result<qn_cypher::runner::Rows> rows_of(qn_exec::result::QueryResult result);

// The volatile entries of `subject` as (key IRI, value), ordered by key identifier. Decodes
// through a reader of its own without a cache, so uncommitted terms reach no shared cache.
// Entries whose cells are not identifiers or whose key is not an IRI are left out.
[[nodiscard]] qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_entries(
    qn_core::Executor& exec, const qn_core::Value& subject);

// A statement inside an open store transaction: reads see the transaction's own writes, and
// write callbacks receive the transaction. Borrows the transaction for one statement.
class TxRunner final : public qn_cypher::runner::Runner {
 public:
  TxRunner(qn_core::engine::Tx& tx, std::shared_ptr<qn_exec::QueryEngine> engine, std::int64_t now)
      : tx_(&tx), engine_(std::move(engine)), now_(now) {}

  qn_core::Result<qn_cypher::runner::Rows> run_ir(const qn_ir::IrQuery& query,
                                                  const qn_cypher::runner::IrParams& params) override;
  qn_core::Result<void> each_ir(const qn_ir::IrQuery& query, const qn_cypher::runner::IrParams& params,
                                qn_cypher::runner::RowSink sink) override;
  std::int64_t now_ms() override { return now_; }
  qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value& v) override;
  qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(const qn_core::Value& entity) override;
  std::uint32_t path_max_hops() override;
  qn_core::Result<void> with_tx(const qn_cypher::runner::TxBody& body) override { return body(*tx_); }

 private:
  qn_core::engine::Tx* tx_;
  std::shared_ptr<qn_exec::QueryEngine> engine_;
  std::int64_t now_;
};

// A read-only statement under a view; each access is a read of its own through the view.
class ViewRunner final : public qn_cypher::runner::Runner {
 public:
  explicit ViewRunner(const view::View& v) : view_(&v) {}

  qn_core::Result<qn_cypher::runner::Rows> run_ir(const qn_ir::IrQuery& query,
                                                  const qn_cypher::runner::IrParams& params) override;
  qn_core::Result<void> each_ir(const qn_ir::IrQuery& query, const qn_cypher::runner::IrParams& params,
                                qn_cypher::runner::RowSink sink) override;
  std::int64_t now_ms() override;
  qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value& v) override;
  qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(const qn_core::Value& entity) override;
  std::uint32_t path_max_hops() override;
  qn_core::Result<void> with_tx(const qn_cypher::runner::TxBody& body) override;
  qn_core::exec::ContentMemos* content_memos() override;

 private:
  const view::View* view_;
};

// One Cypher statement, reads and writes, inside the open store transaction `tx` under the
// current state. Unsupported when the transaction's extension slot holds no query engine.
[[nodiscard]] qn_core::Result<qn_cypher::value::CypherResult> tx_cypher(qn_core::engine::Tx& tx,
                                                                        std::string_view text,
                                                                        const Params& params);

// The time view of the engine for a view of the facade.
qn_ir::view::View ir_view(const qn_core::view::TimeView& time);

}  // namespace quarnel::cypher
