// DELETE and DETACH DELETE, and the end-of-statement check of nodes deleted without DETACH.
//
// Nothing is erased: deleting retracts the statements that make an entity up, so it stays
// readable as of earlier transactions. A node deleted without DETACH loses its labels and
// properties at once but keeps its relationships; whether any still touches it is decided
// only when the whole statement has run, so that a relationship deleted later in the same
// statement does not count. Every entity reached goes into the deleted set first, so that
// later property reads of the statement refuse it even when its retraction then fails.

#include <algorithm>

#include "qn-core/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/exec/rows.h"
#include "qn-cypher/exec/write.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using Kind = Val::Kind;
using qn_core::Eid;
using qn_core::engine::Tx;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::view::View;

constexpr std::string_view kRetractedAt = "SELECT t_ret FROM triple WHERE eid = ?1";

bool is_sys(std::string_view iri) { return iri.starts_with(qn_core::vocab::kSys); }

// The statement identifier in column `e` of a row, with the IRI of column `p`.
struct EdgeCells {
  Eid eid;
  const std::string* pred;
};
std::optional<EdgeCells> edge_cells(const std::vector<std::optional<cv::Value>>& row, std::optional<std::size_t> e,
                                    std::optional<std::size_t> p) {
  if (!e || !p) return std::nullopt;
  const auto* ev = cell(row, *e);
  const auto* pv = cell(row, *p);
  if (!ev || !pv) return std::nullopt;
  const auto* stmt = ev->as<cv::Stmt>();
  const auto* iri = pv->as<cv::Iri>();
  if (!stmt || !iri) return std::nullopt;
  return EdgeCells{stmt->eid, &iri->iri};
}

// The statements (node, p, o) of the current state, projected onto e, p, o.
Result<runner::Rows> outgoing(runner::Runner& r, const cv::Value& node) {
  auto t = pattern::triple_at(View::now(), subject_of(node), TermOrVar::var("p"), TermOrVar::var("o")).with_eid("e");
  return run(r, Op::project(std::move(t), {"e", "p", "o"}));
}

}  // namespace

Result<void> Exec::delete_rows(std::vector<Row>& rows, const ast::Clause::Delete& d) {
  for (Row& row : rows) {
    follow_row(row);
    for (const ast::Expr& target : d.targets) {
      QN_TRY_ASSIGN(Val v, eval_g(target, row, nullptr));
      QN_TRY(delete_value(v, d.detach));
    }
  }
  return {};
}

Result<void> Exec::delete_value(const Val& v, bool detach) {
  switch (v.kind()) {
    case Kind::Null: return {};
    case Kind::Rel: return delete_stmt(Eid(v.as_rel()), detach);
    case Kind::Node:
      if (const auto* s = v.as_node().as<cv::Stmt>()) return delete_stmt(s->eid, detach);
      return detach ? detach_node(v.as_node()) : delete_node(v.as_node());
    case Kind::Path:
      for (const Val& item : v.as_path()) QN_TRY(delete_value(item, detach));
      return {};
    default: return std::unexpected(CypherError::eval("cannot delete a " + std::string(kind_name(v))));
  }
}

Result<void> Exec::delete_stmt(Eid eid, bool detach) {
  // A statement meets a DELETE once per row that holds it (an undirected match finds a
  // relationship twice): the first deletes it.
  if (!write.deleted.insert(cv::Value(cv::Stmt{eid}).lexical()).second) return {};
  return retract_relationship(eid, detach);
}

Result<void> Exec::retract_relationship(Eid eid, bool detach) {
  return tx_do([eid, detach](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(bool was_live, tx.retract(eid));
    if (!was_live) {
      // Retracted by this transaction (the cascade of a node deleted before it, say) it is gone
      // as asked; retracted before, or never written, it is no relationship of the current state.
      qn_core::Params params;
      params.push(qn_core::SqlValue::integer(eid.id().as_i64()));
      QN_TRY_ASSIGN(auto t_ret, tx.executor().query_i64(kRetractedAt, params));
      if (!t_ret || *t_ret != tx.t()) return std::unexpected(tx.not_live(eid));
    }
    // Statements about the relationship (its properties among them) went with its cascade;
    // DETACH also takes those that merely point at it.
    if (detach) QN_TRY(tx.retract_matching(std::nullopt, std::nullopt, eid.id()));
    return {};
  });
}

Result<void> Exec::detach_node(const qn_core::Value& node) {
  write.deleted.insert(node.lexical());
  std::vector<Eid> gone;
  QN_TRY(tx_do([&node, &gone](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto id, write::look_up(tx, node));
    // A term the dictionary does not hold is named by no statement.
    if (!id) return {};
    QN_TRY_ASSIGN(gone, tx.retract_matching(*id, std::nullopt, std::nullopt));
    QN_TRY_ASSIGN(auto in, tx.retract_matching(std::nullopt, std::nullopt, *id));
    gone.insert(gone.end(), in.begin(), in.end());
    return {};
  }));
  // The node's relationships went with it: the statement has deleted them too.
  for (Eid eid : gone) write.deleted.insert(cv::Value(cv::Stmt{eid}).lexical());
  return {};
}

Result<void> Exec::delete_node(const qn_core::Value& node) {
  write.deleted.insert(node.lexical());
  QN_TRY_ASSIGN(Flags f, flags(View::now()));
  QN_TRY_ASSIGN(runner::Rows rows, outgoing(*runner, node));
  const auto ec = column(rows, "e");
  const auto pc = column(rows, "p");
  const auto oc = column(rows, "o");
  std::vector<Eid> own;
  for (const auto& row : rows.rows) {
    auto edge = edge_cells(row, ec, pc);
    const cv::Value* o = oc ? cell(row, *oc) : nullptr;
    if (!edge || !o || is_sys(*edge->pred)) continue;
    if (*edge->pred == qn_core::vocab::kRdfType || is_property(f, *edge->pred, o->index())) own.push_back(edge->eid);
  }
  QN_TRY(retract_all(std::move(own)));
  note_deleted(node);
  return {};
}

void Exec::note_deleted(const qn_core::Value& node) {
  if (std::find(write.pending.begin(), write.pending.end(), node) == write.pending.end())
    write.pending.push_back(node);
}

Result<void> Exec::check_pending() {
  for (const cv::Value& node : write.pending) {
    QN_TRY_ASSIGN(Flags f, flags(View::now()));
    // Anything but a label, a property or a system statement is a relationship; an unflagged
    // predicate counts when its object is an entity, and the node as object is one.
    auto is_rel = [&f](const std::string& pred) {
      return pred != qn_core::vocab::kRdfType && !is_sys(pred) && !f.props.contains(pred);
    };
    std::vector<Eid> rels;
    QN_TRY_ASSIGN(runner::Rows out, outgoing(*runner, node));
    {
      const auto ec = column(out, "e");
      const auto pc = column(out, "p");
      const auto oc = column(out, "o");
      for (const auto& row : out.rows) {
        auto edge = edge_cells(row, ec, pc);
        const cv::Value* o = oc ? cell(row, *oc) : nullptr;
        if (!edge || !o || !is_rel(*edge->pred)) continue;
        if (f.rels.contains(*edge->pred) || o->index() <= kLastEntityKind) rels.push_back(edge->eid);
      }
    }
    auto t = pattern::triple_at(View::now(), TermOrVar::var("s"), TermOrVar::var("p"), subject_of(node)).with_eid("e");
    QN_TRY_ASSIGN(runner::Rows in, run(*runner, Op::project(std::move(t), {"e", "p"})));
    const auto ec = column(in, "e");
    const auto pc = column(in, "p");
    for (const auto& row : in.rows) {
      auto edge = edge_cells(row, ec, pc);
      // A statement from the node to itself was counted as outgoing already.
      if (edge && is_rel(*edge->pred) && std::find(rels.begin(), rels.end(), edge->eid) == rels.end())
        rels.push_back(edge->eid);
    }
    if (rels.empty()) continue;
    std::sort(rels.begin(), rels.end());
    QN_TRY_ASSIGN(auto id, runner->object_id(node));
    return std::unexpected(CypherError(qn_core::error::DeleteConnectedNode{
        qn_core::ObjectId::from_i64(id.value_or(0)), static_cast<std::uint64_t>(rels.size()), node.lexical()}));
  }
  return {};
}

}  // namespace qn_cypher::exec
