/*
 * Connects the Cypher front end to storage and runs one statement from text to result. `run_text`
 * compiles the statement and executes it through a runner. `TxRunner` serves a statement inside an
 * open store transaction and `ViewRunner` serves a read-only view. Both runners turn the engine's
 * decoded rows into Cypher rows and resolve identifiers and volatile entries. The view entry pins
 * one read transaction, and `Db::cypher_write` wraps `tx_cypher` in `transact` and keeps the
 * statement's result next to the transaction report.
 */
#include "quarnel/cypher.h"

#include "qn-core/clock.h"
#include "qn-core/term.h"
#include "qn-cypher/program.h"
#include "qn-exec/path/engine.h"
#include "quarnel/db.h"

namespace quarnel::cypher {
namespace {

using qn_core::Result;
using qn_core::Value;
using qn_cypher::runner::IrParams;
using qn_cypher::runner::Rows;

// Without a path engine a variable-length pattern without an upper bound takes this bound.
constexpr std::uint32_t kDefaultMaxHops = 15;

std::uint32_t max_hops_of(const std::shared_ptr<qn_exec::QueryEngine>& engine) {
  // A missing query engine and an engine without a path engine both fall back to the default
  // bound.
  if (!engine) return kDefaultMaxHops;
  auto paths = engine->path_engine();
  return paths ? paths->max_hops() : kDefaultMaxHops;
}

// Parses and runs one statement, through the statements `engine` keeps when there is an
// engine; every Cypher error leaves as the shared error.
Result<qn_cypher::value::CypherResult> run_text(const qn_exec::QueryEngine* engine, std::string_view text,
                                                const qn_cypher::program::CompileCtx& ctx, const Params& params,
                                                qn_cypher::runner::Runner& runner) {
  // With an engine, compilation goes through the `StatementCache` memo that the engine keeps;
  // without one, each call compiles from scratch.
  auto program = engine ? engine->front_end_memo<qn_cypher::program::StatementCache>().compile(text, params, ctx)
                        : qn_cypher::program::compile(text, params, ctx);
  // Compile and run errors both pass through `into_core` with the statement text, so callers see
  // one error type.
  if (!program) return std::unexpected(std::move(program).error().into_core(text));
  auto result = qn_cypher::exec::run(*program, params, runner);
  if (!result) return std::unexpected(std::move(result).error().into_core(text));
  return std::move(*result);
}

}  // namespace

qn_core::mapping::Vocab vocab_of(const qn_core::mapping::Settings& settings) {
  qn_core::mapping::Vocab base;
  // A default-constructed `Vocab` supplies the namespace only when the settings declare none; the
  // prefixes always come from the settings.
  return qn_core::mapping::Vocab(settings.namespace_iri.value_or(base.namespace_iri()), settings.prefixes);
}

qn_ir::view::View ir_view(const qn_core::view::TimeView& time) {
  struct Visit {
    std::optional<std::int64_t> valid;
    qn_ir::view::View operator()(const qn_core::view::AsOfTx& t) const {
      // The transaction number is cast to unsigned; the valid time rides along unchanged.
      return qn_ir::view::View::as_of_tx(static_cast<std::uint64_t>(t.t), valid);
    }
    qn_ir::view::View operator()(const qn_core::view::AsOfInstant& i) const {
      return qn_ir::view::View::as_of_instant(i.ms, valid);
    }
    qn_ir::view::View operator()(const qn_core::view::Now&) const { return qn_ir::view::View::now(valid); }
    qn_ir::view::View operator()(const qn_core::view::History&) const { return qn_ir::view::View::history(valid); }
  };
  // `Visit` carries `valid_at` into every alternative, so each time kind maps to the matching IR
  // view with the same valid time.
  return std::visit(Visit{time.valid_at}, time.kind);
}

namespace {

// The value of one decoded cell as the engine reads it: null when unbound; a list fails.
Result<Value*> value_of(std::optional<qn_exec::result::ResultValue>& cell) {
  // An empty optional is an unbound cell and becomes a null pointer, not an error.
  if (!cell) return nullptr;
  Value* v = cell->as_value();
  if (!v) return qn_core::fail(qn_core::error::Unsupported{"a list value in an IR result"});
  return v;
}

// One decoded row as the engine reads it, its values moved into `out`.
Result<void> cells_of(std::span<std::optional<qn_exec::result::ResultValue>> row,
                      std::vector<std::optional<Value>>& out) {
  // The resize comes first, so a buffer reused from a longer row drops its extra cells. Every
  // index is then either filled or reset.
  out.resize(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    QN_TRY_ASSIGN(Value* v, value_of(row[i]));
    // The value is moved out, which leaves the source row hollow; `rows_of` owns its result, so
    // this is allowed.
    if (v) out[i] = std::move(*v);
    else out[i].reset();
  }
  return {};
}

// A runner's sink over the engine's decoded rows: each row copied into one buffer that serves
// the whole query, its values assigned in place, so that both buffers keep their storage.
struct Forward {
  qn_cypher::runner::RowSink sink;
  std::vector<std::optional<Value>> cells;
  Result<void> operator()(std::span<std::optional<qn_exec::result::ResultValue>> row) {
    cells.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      QN_TRY_ASSIGN(const Value* v, value_of(row[i]));
      // Assigning into a cell that is already engaged reuses its storage; `emplace` runs only the
      // first time a column holds a value.
      if (!v) cells[i].reset();
      else if (cells[i]) *cells[i] = *v;
      else cells[i].emplace(*v);
    }
    // The sink sees the same buffer for every row, and the next row overwrites it, so a sink must
    // copy whatever it keeps.
    return sink(cells);
  }
};

}  // namespace

Result<Rows> rows_of(qn_exec::result::QueryResult result) {
  Rows out;
  out.columns.reserve(result.vars.size());
  for (const auto& v : result.vars) out.columns.emplace_back(v.name());
  out.rows.reserve(result.rows.size());
  // Each row gets a fresh vector that `cells_of` fills. A list cell in any row fails the whole
  // conversion.
  for (auto& row : result.rows) QN_TRY(cells_of(row, out.rows.emplace_back()));
  return out;
}

Result<std::vector<std::pair<std::string, Value>>> volatile_entries(qn_core::Executor& exec, const Value& subject) {
  std::vector<std::pair<std::string, Value>> out;
  QN_TRY_ASSIGN(auto id, qn_core::TermReader::encode(exec, subject));
  // A subject that has no object identifier has no entries, so the result is an empty list rather
  // than an error.
  if (!id) return out;
  qn_core::Params params;
  params.push(qn_core::SqlValue::integer(id->as_i64()));
  std::vector<std::pair<std::int64_t, std::int64_t>> cells;
  QN_TRY(exec.query("SELECT key, value FROM volatile WHERE s = ?1 ORDER BY key", params,
                    [&](qn_core::exec::Row row) -> Result<void> {
                      const auto* k = row[0].as_integer();
                      const auto* v = row[1].as_integer();
                      // Rows whose key or value is not an integer are dropped here.
                      if (k && v) cells.emplace_back(*k, *v);
                      return {};
                    }));
  // Decoding starts only after the query has finished, and it goes through a reader local to this
  // call.
  qn_core::TermReader reader(1);
  for (const auto& [k, v] : cells) {
    QN_TRY_ASSIGN(Value key, reader.decode(exec, qn_core::ObjectId::from_i64(k), false));
    const auto* iri = key.as<qn_core::value::Iri>();
    // Keys that decode to something other than an IRI are skipped, and their values are never
    // decoded.
    if (!iri) continue;
    QN_TRY_ASSIGN(Value value, reader.decode(exec, qn_core::ObjectId::from_i64(v), false));
    out.emplace_back(iri->iri, std::move(value));
  }
  return out;
}

// --- TxRunner ---------------------------------------------------------------------------

Result<Rows> TxRunner::run_ir(const qn_ir::IrQuery& query, const IrParams& params) {
  // The Cypher parameters are copied into the engine's binding map.
  qn_exec::plan::bind::ParamMap bound(params.begin(), params.end());
  QN_TRY_ASSIGN(auto result, engine_->run(tx_->executor(), true, query, bound));
  return rows_of(std::move(result));
}

Result<void> TxRunner::each_ir(const qn_ir::IrQuery& query, const IrParams& params, qn_cypher::runner::RowSink sink) {
  qn_exec::plan::bind::ParamMap bound(params.begin(), params.end());
  // `Forward` starts with an empty buffer and grows it on the first row. The engine calls it once
  // per row.
  Forward forward{sink, {}};
  return engine_->run_each(tx_->executor(), true, query, bound, forward);
}

Result<std::optional<std::int64_t>> TxRunner::object_id(const Value& v) {
  QN_TRY_ASSIGN(auto id, tx_->lookup(v));
  // A value that is not stored yet yields an empty optional, not an error.
  if (!id) return std::optional<std::int64_t>();
  return id->as_i64();
}

Result<std::vector<std::pair<std::string, Value>>> TxRunner::volatile_of(const Value& entity) {
  return volatile_entries(tx_->executor(), entity);
}

std::uint32_t TxRunner::path_max_hops() { return max_hops_of(engine_); }

// --- ViewRunner -------------------------------------------------------------------------

Result<Rows> ViewRunner::run_ir(const qn_ir::IrQuery& query, const IrParams& params) {
  qn_exec::plan::bind::ParamMap bound(params.begin(), params.end());
  QN_TRY_ASSIGN(auto result, view_->execute_ir(query, bound));
  return rows_of(std::move(result));
}

Result<void> ViewRunner::each_ir(const qn_ir::IrQuery& query, const IrParams& params,
                                 qn_cypher::runner::RowSink sink) {
  qn_exec::plan::bind::ParamMap bound(params.begin(), params.end());
  Forward forward{sink, {}};
  return view_->each_ir(query, bound, forward);
}

std::int64_t ViewRunner::now_ms() {
  // A committed source reads the database's own clock.
  if (const auto* c = std::get_if<view::Committed>(&view_->source)) return c->db->clock()->now_ms();
  // Over an open write transaction the statement reads the wall clock.
  return qn_core::clock::system_clock()->now_ms();
}

Result<std::optional<std::int64_t>> ViewRunner::object_id(const Value& v) {
  QN_TRY_ASSIGN(auto id, view_->encode(v));
  if (!id) return std::optional<std::int64_t>();
  return id->as_i64();
}

Result<std::vector<std::pair<std::string, Value>>> ViewRunner::volatile_of(const Value& entity) {
  using Entries = std::vector<std::pair<std::string, Value>>;
  return view_->exec<Entries>([&](qn_core::Executor& e) { return volatile_entries(e, entity); });
}

std::uint32_t ViewRunner::path_max_hops() {
  if (const auto* c = std::get_if<view::Committed>(&view_->source)) return max_hops_of(c->db->engine());
  // Any source that is not `Committed` is taken to be `OpenTx`; `std::get` throws if it is
  // neither.
  return max_hops_of(std::get<view::OpenTx>(view_->source).engine);
}

qn_core::exec::ContentMemos* ViewRunner::content_memos() {
  // Only a statement pinned to one read transaction reads one content throughout.
  const auto* c = std::get_if<view::Committed>(&view_->source);
  // A committed source without a snapshot, or an open transaction, gets no memos.
  return c && c->snapshot ? c->snapshot->content_memos() : nullptr;
}

Result<void> ViewRunner::with_tx(const qn_cypher::runner::TxBody&) {
  // Every write attempt through a view fails, whatever the body.
  return qn_core::fail(qn_core::error::Unsupported{"a write on a read-only view"});
}

// --- entries ----------------------------------------------------------------------------

Result<qn_cypher::value::CypherResult> tx_cypher(qn_core::engine::Tx& tx, std::string_view text, const Params& params) {
  // The engine comes from the transaction's extension slot.
  auto engine = tx.extension<qn_exec::QueryEngine>();
  if (!engine) return qn_core::fail(qn_core::error::Unsupported{"Cypher on a database opened without the query engine"});
  QN_TRY_ASSIGN(auto settings, qn_core::mapping::read_settings(tx.executor()));
  const qn_core::mapping::Vocab vocab = vocab_of(settings);
  // A raw pointer is taken before the `shared_ptr` moves into the runner. The runner keeps the
  // engine alive for the whole call.
  const qn_exec::QueryEngine* kept = engine.get();
  // `now_ms` returns the transaction's instant for every call within the statement.
  TxRunner runner(tx, std::move(engine), tx.instant());
  // The statement compiles against the current state. This path passes `true` where the view path
  // passes `false`.
  return run_text(kept, text, {qn_ir::view::View::now(), vocab, true}, params, runner);
}

}  // namespace quarnel::cypher

namespace quarnel::view {

qn_core::Result<qn_cypher::value::CypherResult> View::cypher(std::string_view text,
                                                             const cypher::Params& params) const {
  using qn_core::mapping::Settings;
  using Out = qn_cypher::value::CypherResult;
  // A statement issues many queries (flags, matches, property reads); one read transaction
  // keeps them all on one state while writers commit.
  return one_read<Out>([&](const View& pinned) -> qn_core::Result<Out> {
    // The settings are read through the pinned view, in the same read transaction as the
    // statement.
    QN_TRY_ASSIGN(Settings settings,
                  pinned.exec<Settings>([](qn_core::Executor& e) { return qn_core::mapping::read_settings(e); }));
    const qn_core::mapping::Vocab vocab = cypher::vocab_of(settings);
    cypher::ViewRunner runner(pinned);
    auto engine = pinned.engine();
    // A view without an engine compiles without the statement cache.
    return cypher::run_text(engine ? engine->get() : nullptr, text, {cypher::ir_view(pinned.time), vocab, false},
                            params, runner);
  });
}

}  // namespace quarnel::view

namespace quarnel::db {

qn_core::Result<std::pair<qn_cypher::value::CypherResult, qn_core::report::TxReport>> Db::cypher_write(
    std::uint64_t cascade_limit, bool dry_run, std::string_view text, const cypher::Params& params) {
  // `transact` returns only the report, so the body hands the Cypher result out through this
  // capture.
  std::optional<qn_cypher::value::CypherResult> kept;
  auto body = [&](qn_core::engine::Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto result, cypher::tx_cypher(tx, text, params));
    kept = std::move(result);
    return {};
  };
  QN_TRY_ASSIGN(auto report, transact(cascade_limit, dry_run, qn_core::engine::TxBody(body)));
  // This covers the case where `transact` succeeds but the body never stored a result.
  if (!kept) return qn_core::fail(qn_core::error::InvalidQuery{"no result"});
  return std::pair{std::move(*kept), std::move(report)};
}

}  // namespace quarnel::db
