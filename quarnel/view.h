#pragma once

// Views: every read of the facade runs through one. A view is a time view (what to read)
// plus a source (where to read it): committed state through the database handle, or the
// uncommitted state of the open write transaction of `with`. The view holds no connection and
// no lock: each operation opens, uses and releases its own access, so over committed state
// every operation is one read transaction of its own, and one request is not one snapshot.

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
#include "qn-cypher/result.h"
#include "quarnel/db.h"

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
    if (const auto* c = std::get_if<Committed>(&source)) return c->db->read_committed<T>(std::forward<F>(body));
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
  [[nodiscard]] qn_core::Result<std::vector<qn_exec::path::row::PathRow>> path(qn_core::ObjectId start,
                                                                              const std::string& text,
                                                                              qn_ir::PathMode mode,
                                                                              std::uint32_t max_hops) const;
  // One read-only Cypher statement under this view's time scope (defined in quarnel/cypher.cpp).
  [[nodiscard]] qn_core::Result<qn_cypher::value::CypherResult> cypher(
      std::string_view text, const qn_cypher::value::CypherParams& params) const;

 private:
  // The engine of the source: the handle's, or the one the open transaction's view holds.
  [[nodiscard]] qn_core::Result<std::shared_ptr<qn_exec::QueryEngine>> engine() const;
  bool over_open_tx() const { return std::holds_alternative<OpenTx>(source); }
};

}  // namespace quarnel::view
