#pragma once

// Views: every read of the facade runs through one. A view is a time view (what to read)
// plus a source (where to read it): committed state through the database handle, or the
// uncommitted state of the open write transaction of `with`. The view holds no connection and
// no lock: each operation opens, uses and releases its own access, so over committed state
// every operation is one read transaction of its own, unless the operations run inside
// `one_read`, which gives them one transaction and so one snapshot.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/event.h"
#include "qn-core/fn_ref.h"
#include "qn-core/report.h"
#include "qn-core/term.h"
#include "qn-core/view.h"
#include "qn-exec/engine.h"
#include "qn-exec/path/row.h"
#include "qn-sparql/env.h"
#include "qn-sparql/lower/lowerer.h"
#include "qn-cypher/result.h"
#include "quarnel/db.h"
#include "quarnel/sparql.h"

namespace quarnel::view {

// The access of a view to the connection of an open write transaction. `run` fails with
// Reentrant when an access is already running, so an operation started from inside another
// one's callback is refused instead of disturbing it.
class WriterAccess {
 public:
  virtual ~WriterAccess() = default;
  [[nodiscard]] virtual qn_core::Result<void> run(qn_core::FnRef<qn_core::Result<void>(qn_core::Executor&)> body) = 0;
};

// The one WriterAccess: the executor of an open store transaction and an in-use flag. Lives
// only while that transaction is open, on the thread that holds it.
class TxAccess final : public WriterAccess {
 public:
  explicit TxAccess(qn_core::Executor& exec) : exec_(&exec) {}
  [[nodiscard]] qn_core::Result<void> run(qn_core::FnRef<qn_core::Result<void>(qn_core::Executor&)> body) override;

 private:
  qn_core::Executor* exec_;
  bool in_use_ = false;
};

struct Committed {
  std::shared_ptr<db::Db> db;
  // Set inside `View::one_read`: the connection whose read transaction every access of the
  // view then shares. Borrowed for that call only.
  qn_core::Executor* snapshot = nullptr;
};
struct OpenTx {
  std::shared_ptr<WriterAccess> access;
  std::shared_ptr<qn_exec::QueryEngine> engine;
};

using Params = qn_exec::plan::bind::ParamMap;

class View {
 public:
  qn_core::view::TimeView time;
  std::variant<Committed, OpenTx> source;

  // Runs `body` on the executor the source chooses and returns its result.
  template <class T, class F>
  [[nodiscard]] qn_core::Result<T> exec(F&& body) const {
    if (const auto* c = std::get_if<Committed>(&source)) {
      if (c->snapshot) return body(*c->snapshot);
      return c->db->read_committed<T>(std::forward<F>(body));
    }
    const auto& tx = std::get<OpenTx>(source);
    std::optional<T> out;
    auto ran = tx.access->run([&](qn_core::Executor& e) -> qn_core::Result<void> {
      auto r = body(e);
      if (!r) return std::unexpected(std::move(r).error());
      out.emplace(std::move(*r));
      return {};
    });
    if (!ran) return std::unexpected(std::move(ran).error());
    return std::move(*out);
  }

  // Runs `body` with a view whose accesses all read one state: over committed state they
  // share one read transaction on one borrowed connection (or on the writer, without a
  // pool), which is also cheaper than a transaction per access; over an open transaction the
  // view is passed on as it is.
  template <class T, class F>
  [[nodiscard]] qn_core::Result<T> one_read(F&& body) const {
    const auto* c = std::get_if<Committed>(&source);
    if (!c || c->snapshot) return body(*this);
    return c->db->read_committed<T>([&](qn_core::Executor& e) -> qn_core::Result<T> {
      const View pinned{time, Committed{c->db, &e}};
      return body(pinned);
    });
  }

  [[nodiscard]] qn_core::Result<qn_core::Value> decode(qn_core::ObjectId id) const;
  [[nodiscard]] qn_core::Result<std::optional<qn_core::ObjectId>> encode(const qn_core::Value& v) const;
  [[nodiscard]] qn_core::Result<std::vector<qn_core::report::Triple>> triples(std::optional<qn_core::ObjectId> s,
                                                                            std::optional<qn_core::ObjectId> p,
                                                                            std::optional<qn_core::ObjectId> o) const;
  [[nodiscard]] qn_core::Result<std::vector<qn_core::ObjectId>> values(qn_core::ObjectId s, qn_core::ObjectId key) const;
  [[nodiscard]] qn_core::Result<std::vector<qn_core::ObjectId>> graphs() const;
  [[nodiscard]] qn_core::Result<std::vector<qn_core::Eid>> graph_members(qn_core::ObjectId graph) const;
  [[nodiscard]] qn_core::Result<std::vector<qn_core::Event>> events_since(std::int64_t t) const;
  [[nodiscard]] qn_core::Result<qn_exec::result::QueryResult> execute_ir(const qn_ir::IrQuery& query,
                                                                        const Params& params) const;
  // As `execute_ir`, each decoded row handed to `sink` as the statement steps, none held.
  [[nodiscard]] qn_core::Result<void> each_ir(const qn_ir::IrQuery& query, const Params& params,
                                              qn_exec::exec::RowSink sink) const;
  [[nodiscard]] qn_core::Result<std::vector<qn_exec::path::row::PathRow>> path(qn_core::ObjectId start,
                                                                              const std::string& text,
                                                                              qn_ir::PathMode mode,
                                                                              std::uint32_t max_hops) const;
  // Parses a path text as `path` would, without searching: its Parse error, or nothing.
  [[nodiscard]] qn_core::Result<void> check_path(const std::string& text) const;
  // Runs one SPARQL request through this view (defined in sparql.cpp). A query is executed
  // with no parameters and answered by its form; every error of preparing, running or
  // instantiating it is returned unchanged. An update's error is shown to `on_failure` in its
  // transaction before the rollback.
  [[nodiscard]] qn_core::Result<sparql::SparqlResult> sparql(std::string_view text,
                                                             sparql::FailureHook on_failure = sparql::kNoFailureHook) const;
  // One read-only Cypher statement under this view's time scope (defined in quarnel/cypher.cpp).
  [[nodiscard]] qn_core::Result<qn_cypher::value::CypherResult> cypher(
      std::string_view text, const qn_cypher::value::CypherParams& params) const;

 private:
  // The engine of the source: the handle's, or the one the open transaction's view holds.
  [[nodiscard]] qn_core::Result<std::shared_ptr<qn_exec::QueryEngine>> engine() const;
  bool over_open_tx() const { return std::holds_alternative<OpenTx>(source); }
  // The request environment: the view's time, the vocabulary settings read through this
  // view, the clock (the handle's, or the wall clock inside `with`).
  [[nodiscard]] qn_core::Result<qn_sparql::env::Env> sparql_env() const;
  [[nodiscard]] qn_core::Result<sparql::SparqlResult> run_query(const qn_sparql::lower::QueryPlan& plan) const;
};

}  // namespace quarnel::view
