#pragma once

// The types that cross from planning to running, and the two steps of executing a prepared
// query: `plan` (planner, then SQL generator) and `run` (plan, run the statement, decode).

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-core/fn_ref.h"
#include "qn-exec/decode.h"
#include "qn-exec/plan/analyze.h"
#include "qn-exec/plan/bind.h"
#include "qn-exec/plan/tree.h"
#include "qn-exec/result.h"
#include "qn-ir/op.h"
#include "qn-ir/var.h"

namespace qn_exec {
class QueryEngine;
}

namespace qn_exec::exec {

using qn_core::Executor;
using qn_core::Result;
using qn_ir::Var;

// A checked and bound query, ready to run any number of times on any connection.
struct Prepared {
  // The bound query: the binder's tree, the input's three option flags.
  qn_ir::IrQuery query;
  // The output variables of the input query; every result row has one cell per entry.
  std::vector<Var> vars;
};

// What one run of a prepared query does.
struct Body {
  // Matches nothing: no statement, no rows.
  struct Empty {};
  // A constant table answered without SQL: `rows` are in the order of `table_vars`; the
  // result takes only the variables of `result_vars` from it.
  struct Constant {
    std::vector<Var> table_vars;
    std::vector<std::vector<std::optional<plan::Cell>>> rows;
    std::vector<Var> result_vars;
  };
  // One SELECT with its numbered parameters and one domain per output variable.
  struct Sql {
    std::string sql;
    qn_core::Params params;
    std::vector<plan::analyze::Dom> doms;
  };
  std::variant<Empty, Constant, Sql> node;
};

struct Planned {
  Body body;
  // Identifiers the planner invented for constants missing from the dictionary, with their
  // values, ascending; the decoder resolves them without a lookup.
  decode::Synthetic synthetic;
};

// Plans the prepared query on `exec` (the connection of the caller's current transaction) and
// chooses its body. Planning and generation errors come back unchanged.
[[nodiscard]] Result<Planned> plan(const QueryEngine& engine, Executor& exec, const Prepared& prepared);

// Takes the decoded rows of `run_each` one at a time, while the statement steps: one cell per
// output variable, in their order. The cells are the sink's to move from; the span is valid
// only during the call. An error the sink returns stops the statement and comes back from
// `run_each` unchanged.
using RowSink = qn_core::FnRef<Result<void>(std::span<std::optional<result::ResultValue>>)>;

// Plans, runs and decodes, handing each row to `sink` as it is decoded, so that no result is
// held. `in_write_tx`: `exec` is the connection of an open write transaction, so decoded terms
// stay out of the shared cache. On error the rows handed over so far are all the sink got.
[[nodiscard]] Result<void> run_each(const QueryEngine& engine, Executor& exec, bool in_write_tx,
                                    const Prepared& prepared, RowSink sink);

// `run_each` collected into one result. No partial result on error.
[[nodiscard]] Result<result::QueryResult> run(const QueryEngine& engine, Executor& exec, bool in_write_tx,
                                              const Prepared& prepared);

// Prepares `query` with `params` (QueryEngine::prepare) and runs it as `run_each` does. Over a
// connection that keeps memos of its content, the prepared query and its plan are kept for
// that content by the query and the parameter values, so that a run with the same values
// does neither again. Errors are those of `prepare`, then those of `run_each`.
[[nodiscard]] Result<void> query_each(const QueryEngine& engine, Executor& exec, bool in_write_tx,
                                      const qn_ir::IrQuery& query, const plan::bind::ParamMap& params, RowSink sink);

// `query_each` collected into one result. No partial result on error.
[[nodiscard]] Result<result::QueryResult> query(const QueryEngine& engine, Executor& exec, bool in_write_tx,
                                                const qn_ir::IrQuery& query, const plan::bind::ParamMap& params);

}  // namespace qn_exec::exec
