#pragma once

// The IR queries of the engine run on a real store for the test runners: prepared by the
// query engine, executed on `exec` (inside an open transaction or on committed state) and
// handed back as the runner's rows.

#include "qn-core/exec.h"
#include "qn-cypher/runner.h"
#include "qn-exec/engine.h"

namespace qn_cypher::testing {

inline qn_core::Result<runner::Rows> run_ir_on(qn_exec::QueryEngine& engine, qn_core::Executor& exec, bool in_tx,
                                               const qn_ir::IrQuery& query) {
  auto prepared = engine.prepare(query, {});
  if (!prepared) return std::unexpected(std::move(prepared).error());
  auto result = engine.execute(exec, in_tx, *prepared);
  if (!result) return std::unexpected(std::move(result).error());
  runner::Rows out;
  for (const auto& var : result->vars) out.columns.emplace_back(var.name());
  for (const auto& row : result->rows) {
    auto& cells = out.rows.emplace_back();
    for (const auto& c : row)
      cells.push_back(c && c->as_value() ? std::optional<qn_core::Value>(*c->as_value()) : std::nullopt);
  }
  return out;
}

}  // namespace qn_cypher::testing
