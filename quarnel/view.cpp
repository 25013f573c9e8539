/*
 * Implements the view's reads: each operation wraps its call in a lambda and hands it to exec,
 * which picks the executor from the source, so the same body runs against committed state or the
 * open write transaction. TxAccess guards the writer's executor against nested use. Query methods
 * fetch the source's engine first and, outside a begun read, prepare before taking a connection;
 * path methods also need the engine's path engine and fail with Unsupported without it.
 */
#include "quarnel/view.h"

#include "qn-core/read.h"
#include "qn-exec/path/engine.h"

namespace quarnel::view {

using qn_core::Executor;
using qn_core::ObjectId;
using qn_core::Result;

Result<void> TxAccess::run(qn_core::FnRef<Result<void>(Executor&)> body) {
  // A body that starts another access on this writer gets Reentrant here instead of sharing the
  // executor mid-operation; the flag is cleared once body returns, on success or error, so the
  // next access can run.
  if (in_use_) return qn_core::fail(qn_core::error::Reentrant{});
  in_use_ = true;
  auto r = body(*exec_);
  in_use_ = false;
  return r;
}

Result<qn_core::Value> View::decode(ObjectId id) const {
  if (const auto* c = std::get_if<Committed>(&source)) {
    qn_core::TermReader& reader = c->db->term_reader();
    // Committed ids decode through the handle's shared term reader, on whichever executor exec
    // picks.
    return exec<qn_core::Value>([&](Executor& e) { return reader.decode(e, id, true); });
  }
  // Terms of an open transaction may still be rolled back: they never enter a shared cache.
  return exec<qn_core::Value>([&](Executor& e) {
    qn_core::TermReader reader(1);
    return reader.decode(e, id, false);
  });
}

Result<std::optional<ObjectId>> View::encode(const qn_core::Value& v) const {
  return exec<std::optional<ObjectId>>([&](Executor& e) { return qn_core::TermReader::encode(e, v); });
}

Result<std::vector<qn_core::report::Triple>> View::triples(std::optional<ObjectId> s, std::optional<ObjectId> p,
                                                           std::optional<ObjectId> o) const {
  return exec<std::vector<qn_core::report::Triple>>(
      [&](Executor& e) { return qn_core::read::triples(e, time, s, p, o); });
}

Result<std::vector<ObjectId>> View::values(ObjectId s, ObjectId key) const {
  return exec<std::vector<ObjectId>>([&](Executor& e) { return qn_core::read::values(e, time, s, key); });
}

Result<std::vector<ObjectId>> View::graphs() const {
  return exec<std::vector<ObjectId>>([&](Executor& e) { return qn_core::read::graphs(e, time); });
}

Result<std::vector<qn_core::Eid>> View::graph_members(ObjectId graph) const {
  return exec<std::vector<qn_core::Eid>>([&](Executor& e) { return qn_core::read::graph_members(e, time, graph); });
}

Result<std::vector<qn_core::Event>> View::events_since(std::int64_t t) const {
  return exec<std::vector<qn_core::Event>>([&](Executor& e) { return qn_core::read::events_since(e, t); });
}

Result<std::shared_ptr<qn_exec::QueryEngine>> View::engine() const {
  std::shared_ptr<qn_exec::QueryEngine> engine;
  // Over committed state the engine is the handle's; over an open transaction, it is the one
  // OpenTx carries; either may be null, which gives Unsupported below.
  if (const auto* c = std::get_if<Committed>(&source))
    engine = c->db->engine();
  else
    engine = std::get<OpenTx>(source).engine;
  if (!engine) return qn_core::fail(qn_core::error::Unsupported{"queries on a database opened without the query engine"});
  return engine;
}

namespace {

// Whether the view shares a read transaction that has begun already (inside `one_read`). There
// the engine prepares a query on the connection, where it finds the queries it has prepared
// and planned for the content being read; elsewhere a query is prepared before any connection
// is used, so that a preparation error never waits for one.
bool in_begun_read(const View& v) {
  const auto* c = std::get_if<Committed>(&v.source);
  return c && c->snapshot;
}

}  // namespace

Result<qn_exec::result::QueryResult> View::execute_ir(const qn_ir::IrQuery& query, const Params& params) const {
  QN_TRY_ASSIGN(auto engine, this->engine());
  // Passed to the engine as its in-write-transaction flag; true only for an OpenTx source.
  const bool in_write_tx = over_open_tx();
  // Inside one_read the connection is already held, so run prepares and executes in one step on
  // it.
  if (in_begun_read(*this))
    return exec<qn_exec::result::QueryResult>([&](Executor& e) { return engine->run(e, in_write_tx, query, params); });
  // Elsewhere a preparation error returns before exec opens any access.
  QN_TRY_ASSIGN(auto prepared, engine->prepare(query, params));
  return exec<qn_exec::result::QueryResult>([&](Executor& e) { return engine->execute(e, in_write_tx, prepared); });
}

Result<void> View::each_ir(const qn_ir::IrQuery& query, const Params& params, qn_exec::exec::RowSink sink) const {
  QN_TRY_ASSIGN(auto engine, this->engine());
  const bool in_write_tx = over_open_tx();
  // Stays empty inside a begun read, which selects run_each below.
  std::optional<qn_exec::exec::Prepared> prepared;
  if (!in_begun_read(*this)) {
    QN_TRY_ASSIGN(prepared, engine->prepare(query, params));
  }
  // exec needs a value type to hold, so monostate carries success; it is dropped again below to
  // give Result<void>.
  auto ran = exec<std::monostate>([&](Executor& e) -> Result<std::monostate> {
    if (prepared)
      QN_TRY(engine->execute_each(e, in_write_tx, *prepared, sink));
    else
      QN_TRY(engine->run_each(e, in_write_tx, query, params, sink));
    return std::monostate{};
  });
  if (!ran) return std::unexpected(std::move(ran).error());
  return {};
}

Result<std::vector<qn_exec::path::row::PathRow>> View::path(ObjectId start, const std::string& text,
                                                            qn_ir::PathMode mode, std::uint32_t max_hops) const {
  // Engine errors, such as Unsupported without a query engine, pass through before the path engine
  // is checked.
  auto engine = this->engine();
  if (!engine) return std::unexpected(std::move(engine).error());
  std::shared_ptr<qn_exec::path::engine::PathEngine> paths = (*engine)->path_engine();
  if (!paths) return qn_core::fail(qn_core::error::Unsupported{"View::path without the path engine"});
  qn_exec::path::engine::PathRequest request{time, std::nullopt, max_hops, text, start, mode};
  return exec<std::vector<qn_exec::path::row::PathRow>>([&](Executor& e) { return paths->eval(e, request); });
}

Result<void> View::check_path(const std::string& text) const {
  auto engine = this->engine();
  if (!engine) return std::unexpected(std::move(engine).error());
  std::shared_ptr<qn_exec::path::engine::PathEngine> paths = (*engine)->path_engine();
  if (!paths) return qn_core::fail(qn_core::error::Unsupported{"View::path without the path engine"});
  // Parsing runs inside an access because the Lazy resolver is handed the executor along with the
  // path engine's vocabulary loader; the bool only marks success.
  auto parsed = exec<bool>([&](Executor& e) -> Result<bool> {
    qn_exec::path::engine::Lazy lazy(e, paths->vocab_loader());
    auto expr = qn_exec::path::syntax::parse(text, lazy);
    if (!expr) return std::unexpected(std::move(expr).error());
    return true;
  });
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return {};
}

}  // namespace quarnel::view
