#pragma once

// What the engine's store tests share: a runner over one open store transaction, whose reads
// see its writes and whose write callbacks it counts, and a one-call compile-and-run.

#include <string_view>

#include "qn-core/engine/tx.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/program.h"
#include "qn-cypher/tests/ir_rows.h"
#include "qn-exec/engine.h"

namespace qn_cypher::testing {

class TxRunner final : public runner::Runner {
 public:
  TxRunner(qn_core::engine::Tx& tx, qn_exec::QueryEngine& engine) : tx_(tx), engine_(engine) {}
  int writes = 0;          // write callbacks asked for
  int runs = 1;            // a faulty runner calls a callback this many times (or never)
  bool read_only = false;  // refuses every callback, as a read-only view does

  qn_core::Result<runner::Rows> run_ir(const qn_ir::IrQuery& query, const runner::IrParams&) override {
    return run_ir_on(engine_, tx_.executor(), true, query);
  }
  std::int64_t now_ms() override { return 1000; }
  qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value& v) override {
    auto id = tx_.lookup(v);
    if (!id) return std::unexpected(std::move(id).error());
    if (!*id) return std::optional<std::int64_t>();
    return (*id)->as_i64();
  }
  qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(const qn_core::Value&) override {
    return std::vector<std::pair<std::string, qn_core::Value>>{};
  }
  std::uint32_t path_max_hops() override { return 15; }
  qn_core::Result<void> with_tx(const runner::TxBody& body) override {
    if (read_only) return qn_core::fail(qn_core::error::Unsupported{"a write on a read-only view"});
    ++writes;
    for (int i = 0; i < runs; ++i)
      if (auto r = body(tx_); !r) return r;
    return {};
  }

 private:
  qn_core::engine::Tx& tx_;
  qn_exec::QueryEngine& engine_;
};

// Compiles `text` (writes allowed unless `writable` is false) and runs it through `r`.
inline error::Result<value::CypherResult> run_text(runner::Runner& r, std::string_view text,
                                                  const value::CypherParams& params = {}, bool writable = true) {
  auto program = program::compile(text, params, {qn_ir::view::View::now(), qn_core::mapping::Vocab(), writable});
  if (!program) return std::unexpected(std::move(program).error());
  return exec::run(*program, params, r);
}

}  // namespace qn_cypher::testing
