/*
 * Turns a prepared query into one of three bodies and runs it. `plan` sends the normalizer's tree
 * either to an in-memory constant table or to the SQL generator. `run_planned` answers a constant
 * table directly, or steps a SELECT and decodes each cell into one reused row that the sink
 * receives. `run_each` and `run` reuse a plan kept in the connection's content memos under the
 * prepared query's key. `query_each` and `query` instead keep the prepared query and its plan
 * together under a key of query and parameters. Only successes go into the memos.
 */
#include "qn-exec/exec.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "qn-exec/cache.h"
#include "qn-exec/engine.h"
#include "qn-exec/plan/normalize.h"
#include "qn-exec/sqlgen/mod.h"

namespace qn_exec::exec {

namespace {

using plan::Cell;
using plan::Node;
using qn_core::Value;
using result::ResultRow;
using result::ResultValue;

// Decodes one constant-table cell. An Id word goes through the decoder's term lookup as an object
// id, an Int word becomes an integer and EmptyList an empty list. An absent cell, or any other
// kind, gives no value, which the sink sees as an empty cell.
Result<std::optional<ResultValue>> constant_cell(decode::Decoder& decoder, Executor& exec,
                                                 const std::optional<Cell>& cell) {
  if (!cell) return std::nullopt;
  switch (cell->kind) {
    case Cell::Kind::Id: {
      QN_TRY_ASSIGN(Value v, decoder.term(exec, qn_core::ObjectId::from_i64(cell->word)));
      return ResultValue(std::move(v));
    }
    case Cell::Kind::Int: return ResultValue(Value::integer(cell->word));
    case Cell::Kind::EmptyList: return ResultValue::list({});
  }
  return std::nullopt;
}

// For each output variable, its column in the table, or none when the result does not take it
// from there.
std::vector<std::optional<std::size_t>> constant_columns(const Body::Constant& c, const std::vector<Var>& outputs) {
  std::vector<std::optional<std::size_t>> out;
  out.reserve(outputs.size());
  // Example: table_vars [x, y], result_vars [y] and outputs [y, z] give [1, none]; an output that
  // is in the table but not in result_vars also gets none.
  for (const Var& v : outputs) {
    std::optional<std::size_t> col;
    if (std::find(c.result_vars.begin(), c.result_vars.end(), v) != c.result_vars.end()) {
      auto it = std::find(c.table_vars.begin(), c.table_vars.end(), v);
      if (it != c.table_vars.end()) col = static_cast<std::size_t>(it - c.table_vars.begin());
    }
    out.push_back(col);
  }
  return out;
}

// Hands the sink one row per table row, with one cell per output in order. A column index past the
// end of a short table row yields an empty cell. The first error, from decoding or from the sink,
// ends the run with no further rows.
Result<void> run_constant(const Body::Constant& c, decode::Decoder& decoder, Executor& exec,
                          const std::vector<Var>& outputs, RowSink sink) {
  auto columns = constant_columns(c, outputs);
  // Reused across rows: cleared, refilled, then lent to the sink, which may move from its cells.
  ResultRow row;
  for (const auto& table_row : c.rows) {
    row.clear();
    for (const auto& col : columns) {
      if (!col || *col >= table_row.size()) {
        row.emplace_back();
        continue;
      }
      QN_TRY_ASSIGN(auto cell, constant_cell(decoder, exec, table_row[*col]));
      row.push_back(std::move(cell));
    }
    QN_TRY(sink(row));
  }
  return {};
}

// SQLite refuses, while preparing, statements beyond its compiled limits. Such a query is valid
// but too large to answer as one statement, which the user hears as a refusal in words rather
// than as the library's message.
qn_core::Error named_limit(qn_core::Error e) {
  const auto* s = e.as<qn_core::error::Sqlite>();
  if (!s) return e;
  static constexpr std::pair<std::string_view, std::string_view> kLimits[] = {
      {"at most 64 tables in a join", "a query that joins more than 64 tables (SQLite's limit)"},
      {"too many FROM clause terms", "a query with more than 200 tables in one FROM clause (SQLite's limit)"},
      {"Expression tree is too large", "an expression nested more than 1000 levels deep (SQLite's limit)"},
      {"Recursion limit", "a query nested more deeply than SQLite's parser allows (SQLite's limit)"},
      {"too many terms in compound SELECT", "a union of more than 500 parts (SQLite's limit)"},
      {"too many columns in result set", "a query of more than 2000 columns (SQLite's limit)"},
      {"too many columns on", "a query of more than 2000 columns (SQLite's limit)"},
      {"variable number must be between", "a query with more than 32766 parameters (SQLite's limit)"},
      {"too many SQL variables", "a query with more than 32766 parameters (SQLite's limit)"},
      {"nested too deep", "a query of subqueries nested more than 1000 levels deep (SQLite's limit)"},
      {"too many references to", "a query that reads one table more than 65535 times (SQLite's limit)"},
      {"too many terms in ORDER BY clause",
       "an ORDER BY of more than 2000 sort terms, each key taking one to four (SQLite's limit)"},
  };
  // Needles match by substring in table order, so the first one found picks the words. Errors that
  // are not SQLite errors, and SQLite messages that match none, come back unchanged.
  for (const auto& [needle, words] : kLimits)
    if (s->message.find(needle) != std::string::npos) return qn_core::error::Unsupported{std::string(words)};
  return e;
}

Result<void> run_sql(const Body::Sql& s, decode::Decoder& decoder, Executor& exec, RowSink sink) {
  // One row buffer for the whole run: cells are assigned in place, so a row of terms seen
  // lately and numbers costs no allocation.
  ResultRow row;
  auto ran = exec.query(s.sql, s.params, [&](qn_core::exec::Row cells) -> Result<void> {
    // Cells past the last domain are dropped, and a row with fewer cells than domains is
    // shortened, so the sink sees min(cells, domains) cells.
    std::size_t n = std::min(cells.size(), s.doms.size());
    row.resize(n);
    for (std::size_t i = 0; i < n; ++i) QN_TRY(decoder.cell_into(exec, cells[i], s.doms[i], row[i]));
    return sink(row);
  });
  // Every failure of the statement passes through named_limit; an error the sink returned is not a
  // SQLite error, so it comes back as it was.
  if (!ran) return std::unexpected(named_limit(std::move(ran).error()));
  return {};
}

}  // namespace

Result<Planned> plan(const QueryEngine& engine, Executor& exec, const Prepared& prepared) {
  (void)engine;  // its operators and settings shape no statement
  plan::normalize::Planner planner(exec, prepared.query);
  QN_TRY_ASSIGN(Node root, planner.plan(prepared.query.root));
  // The synthetic identifiers are taken before the body is chosen, so constant bodies carry them
  // too and their Id cells decode through them.
  Planned out{Body{Body::Empty{}}, planner.take_synthetic()};
  // A tree that matches nothing keeps the Empty body and needs no SQL.
  if (root.is<Node::Empty>()) return out;
  if (const auto* values = root.as<Node::Values>()) {
    out.body.node = Body::Constant{values->values.vars, values->values.rows, prepared.vars};
    return out;
  }
  // Only a non-distinct projection over a table is answered in memory: run_constant keeps every
  // row, so a distinct projection falls through to the SQL generator.
  if (const auto* project = root.as<Node::Project>(); project && !project->distinct) {
    if (const auto* values = project->input->as<Node::Values>()) {
      out.body.node = Body::Constant{values->values.vars, values->values.rows, project->vars};
      return out;
    }
  }
  const auto& q = prepared.query;
  sqlgen::Gen gen(sqlgen::GenFlags{q.distinct_rels, q.strict_joins, q.statement_rows, q.cypher_order});
  // The generator sees the planner's synthetic identifiers before it generates; its parameters are
  // taken only after `root` has built the statement.
  gen.set_synthetic(out.synthetic);
  QN_TRY_ASSIGN(sqlgen::Statement st, gen.root(root, prepared.vars));
  out.body.node = Body::Sql{std::move(st.sql), gen.take_params(), std::move(st.doms)};
  return out;
}

namespace {

// The plan of `prepared` for the content `exec` reads: the one made earlier for this content
// where the connection keeps memos of it, a new one otherwise. Errors are not kept, so a query
// that fails to plan fails the same way each time.
Result<std::shared_ptr<const Planned>> plan_for(const QueryEngine& engine, Executor& exec, const Prepared& prepared) {
  qn_core::exec::ContentMemos* memos = exec.content_memos();
  if (!memos) {
    QN_TRY_ASSIGN(Planned planned, plan(engine, exec, prepared));
    return std::make_shared<const Planned>(std::move(planned));
  }
  std::string key = cache::key_of(prepared);
  auto& plans = memos->get<cache::PlanMemo>().plans;
  // A hit hands back the shared, immutable plan itself, so the memo and every caller hold the same
  // object.
  if (const auto* hit = plans.get(key)) return *hit;
  QN_TRY_ASSIGN(Planned planned, plan(engine, exec, prepared));
  auto shared = std::make_shared<const Planned>(std::move(planned));
  plans.put(std::move(key), shared);
  return shared;
}

Result<void> run_planned(const QueryEngine& engine, Executor& exec, bool in_write_tx, const Planned& planned,
                         const std::vector<Var>& vars, RowSink sink) {
  // A fresh decoder is made for each run over the engine's term cache and the plan's synthetic
  // identifiers; `in_write_tx` keeps terms decoded inside a write transaction out of the shared
  // cache.
  decode::Decoder decoder(engine.terms(), planned.synthetic, in_write_tx);
  if (const auto* c = std::get_if<Body::Constant>(&planned.body.node)) return run_constant(*c, decoder, exec, vars, sink);
  if (const auto* s = std::get_if<Body::Sql>(&planned.body.node)) {
    // The hook runs only here, just before a statement is stepped; it is never called for constant
    // or empty bodies.
    engine.run_hook();
    return run_sql(*s, decoder, exec, sink);
  }
  // An Empty body ends here as a success, with no statement, no hook call and no rows.
  return {};
}

// A sink that collects the rows into `out`.
auto collect(result::QueryResult& out) {
  // The cells are moved out of the span into a new result row, as RowSink allows; the runner
  // reuses the span's row for the next one.
  return [&out](std::span<std::optional<ResultValue>> row) -> Result<void> {
    out.rows.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    return {};
  };
}

// `query` prepared and planned for the content `exec` reads; kept as plan_for keeps plans.
Result<cache::Ready> ready(const QueryEngine& engine, Executor& exec, const qn_ir::IrQuery& query,
                           const plan::bind::ParamMap& params) {
  qn_core::exec::ContentMemos* memos = exec.content_memos();
  std::string key;
  // Without memos no key is built, and nothing is looked up or kept. With memos, the key covers
  // the query and the parameter values, and a hit skips both prepare and plan.
  if (memos) {
    key = cache::key_of(query, params);
    if (const auto* hit = memos->get<cache::ReadyMemo>().queries.get(key)) return *hit;
  }
  QN_TRY_ASSIGN(Prepared prepared, engine.prepare(query, params));
  QN_TRY_ASSIGN(Planned planned, plan(engine, exec, prepared));
  cache::Ready out{std::make_shared<const Prepared>(std::move(prepared)),
                   std::make_shared<const Planned>(std::move(planned))};
  // Kept only after both steps succeed, so a failing query is prepared again on its next run.
  if (memos) memos->get<cache::ReadyMemo>().queries.put(std::move(key), out);
  return out;
}

}  // namespace

Result<void> run_each(const QueryEngine& engine, Executor& exec, bool in_write_tx, const Prepared& prepared,
                      RowSink sink) {
  QN_TRY_ASSIGN(std::shared_ptr<const Planned> planned, plan_for(engine, exec, prepared));
  return run_planned(engine, exec, in_write_tx, *planned, prepared.vars, sink);
}

Result<result::QueryResult> run(const QueryEngine& engine, Executor& exec, bool in_write_tx, const Prepared& prepared) {
  // The columns are set before any row arrives; on error `out` is dropped, so the caller never
  // sees partial rows.
  result::QueryResult out{prepared.vars, {}};
  QN_TRY(run_each(engine, exec, in_write_tx, prepared, collect(out)));
  return out;
}

Result<void> query_each(const QueryEngine& engine, Executor& exec, bool in_write_tx, const qn_ir::IrQuery& query,
                        const plan::bind::ParamMap& params, RowSink sink) {
  QN_TRY_ASSIGN(cache::Ready r, ready(engine, exec, query, params));
  // The output variables come from the kept prepared query, so a memo hit can shape rows without
  // preparing again.
  return run_planned(engine, exec, in_write_tx, *r.planned, r.prepared->vars, sink);
}

Result<result::QueryResult> query(const QueryEngine& engine, Executor& exec, bool in_write_tx,
                                  const qn_ir::IrQuery& query, const plan::bind::ParamMap& params) {
  QN_TRY_ASSIGN(cache::Ready r, ready(engine, exec, query, params));
  result::QueryResult out{r.prepared->vars, {}};
  QN_TRY(run_planned(engine, exec, in_write_tx, *r.planned, r.prepared->vars, collect(out)));
  return out;
}

}  // namespace qn_exec::exec
