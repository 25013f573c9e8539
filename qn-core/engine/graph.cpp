// Named graphs. A graph is declared by (graph, rdf:type, sys:Graph) and a statement belongs to
// it through a membership (statement, sys:inGraph, graph): both are ordinary rows, so graph
// contents have transaction and valid time like every statement.

#include "qn-core/engine/tx.h"

#include "qn-core/engine/reserved.h"
#include "qn-core/read.h"
#include "qn-core/shown.h"
#include "qn-core/view.h"
#include "qn-core/vocab.h"

namespace qn_core::engine {
namespace {

SqlValue id_param(ObjectId id) { return SqlValue::integer(id.as_i64()); }

// Only an IRI, a node or a blank node names a graph: a statement or a transaction never does.
bool can_name_graph(ObjectId id) { return id.has_tag(Tag::IRI) || id.has_tag(Tag::NODE) || id.has_tag(Tag::BNODE); }

}  // namespace

// Used only to name a graph in a message. If decoding fails, the raw identifier text is shown, so
// the transaction does not fail.
std::string Tx::render_graph(ObjectId graph) {
  // Only used to name a graph in a message: a failed decode must not fail the transaction.
  auto v = dict_->decode(direct(), graph);
  return v ? shown::display(*v) : graph.text();
}

// Shared first step of every graph operation. It resolves the argument, refuses tag 15, refuses
// identifiers that cannot name a graph, and refuses unknown identifiers.
Result<ObjectId> Tx::graph_opening(IntoObject graph) {
  QN_TRY_ASSIGN(ObjectId id, graph.into_object(*this));
  if (id.tag_bits() == 15) return fail(error::Unsupported{"SEALED (M6)"});
  if (!can_name_graph(id)) return fail(error::InvalidGraphName{render_graph(id)});
  QN_TRY(check_known(id, error::TermPosition::Object));
  return id;
}

// Only an IRI can be a reserved graph name; a node or blank node passes once it can name a graph.
Result<void> Tx::check_graph_target(ObjectId graph) {
  if (!can_name_graph(graph)) return fail(error::InvalidGraphName{render_graph(graph)});
  if (!graph.has_tag(Tag::IRI)) return {};
  QN_TRY_ASSIGN(auto iri, iri_of(graph));
  if (iri && reserved::graph_name_reserved(*iri)) return fail(error::InvalidGraphName{render_graph(graph)});
  return {};
}

// With no member, returns every live membership of the graph; with a member, only that member's.
// Both are ordered by eid.
Result<std::vector<Eid>> Tx::live_memberships(std::optional<Eid> member, ObjectId in_graph, ObjectId graph) {
  return track([&]() -> Result<std::vector<Eid>> {
    Params params({id_param(in_graph), id_param(graph)});
    std::string sql = "SELECT eid FROM triple WHERE p = ?1 AND o = ?2 AND t_ret IS NULL";
    if (member) {
      sql += " AND s = ?3";
      params.push(id_param(member->id()));
    }
    sql += " ORDER BY eid";
    std::vector<Eid> out;
    QN_TRY(exec_->query(sql, params, [&](exec::Row row) -> Result<void> {
      const auto* v = row[0].as_integer();
      if (v && ObjectId::from_i64(*v).has_tag(Tag::STMT)) out.emplace_back(ObjectId::from_i64(*v));
      return {};
    }));
    return out;
  }());
}

Result<Written> Tx::create_graph(IntoObject graph) {
  return track([&]() -> Result<Written> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    // The write refuses a reserved name, as it does for every declaration.
    QN_TRY_ASSIGN(ObjectId type, sys(vocab::kRdfType));
    QN_TRY_ASSIGN(ObjectId cls, sys(vocab::kGraph));
    QN_TRY_ASSIGN(Written w, write(g, type, cls, ValidTime{}, true, false));
    // A declaration that already existed is recorded in existing_ instead of being written again.
    if (w.reused) existing_.push_back(w.eid);
    return w;
  }());
}

Result<std::pair<Eid, bool>> Tx::add_to_graph(Eid member, IntoObject graph, ValidTime valid) {
  return track([&]() -> Result<std::pair<Eid, bool>> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    QN_TRY(check_graph_target(g));
    QN_TRY_ASSIGN(auto row, exec_->first_row("SELECT p, t_ret FROM triple WHERE eid = ?1", Params({id_param(member.id())})));
    // The member must exist and still be live.
    if (!row || row->size() < 2 || !(*row)[1].is_null()) return fail(not_live(member));
    const auto* p = (*row)[0].as_integer();
    std::string text;
    if (p) {
      QN_TRY_ASSIGN(auto iri, iri_of(ObjectId::from_i64(*p)));
      text = iri.value_or(std::string());
    }
    // Statements whose predicate lies in the sys or qn namespace, memberships among them, cannot
    // be added to a graph. A predicate with no IRI text reads as empty and passes.
    if (text.starts_with(vocab::kSys) || text.starts_with(vocab::kQn)) return fail(error::ReservedNamespace{text});
    QN_TRY_ASSIGN(ObjectId in_graph, sys(vocab::kInGraph));
    // The membership predicate's identifier is kept in in_graph_.
    in_graph_ = in_graph;
    QN_TRY_ASSIGN(Written w, write(member.id(), in_graph, g, valid, true, true));
    if (!w.reused) {
      // A membership is reported as such, not as an asserted statement.
      if (!asserted_.empty() && asserted_.back() == w.eid) asserted_.pop_back();
      memberships_.push_back(w.eid);
    }
    // The flag is true only when a new membership row was written.
    return std::pair(w.eid, !w.reused);
  }());
}

Result<bool> Tx::remove_from_graph(Eid member, IntoObject graph) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    QN_TRY_ASSIGN(auto in_graph, sys_lookup(vocab::kInGraph));
    // If the membership predicate was never stored, no membership can exist, so nothing is looked
    // up.
    if (!in_graph) return false;
    QN_TRY_ASSIGN(auto found, live_memberships(member, *in_graph, g));
    // Each membership is retracted with its cascade set, so anything that names it goes too.
    for (Eid m : found) QN_TRY(retract_root(m, RetractKind::Explicit));
    return !found.empty();
  }());
}

// Skips graph_opening, so clear_graph and drop_graph each open the graph once before calling it.
Result<std::vector<Eid>> Tx::clear_graph_id(ObjectId g) {
  QN_TRY_ASSIGN(auto in_graph, sys_lookup(vocab::kInGraph));
  if (!in_graph) return std::vector<Eid>();
  QN_TRY_ASSIGN(auto found, live_memberships(std::nullopt, *in_graph, g));
  for (Eid m : found) QN_TRY(retract_root(m, RetractKind::Explicit));
  return found;
}

Result<std::vector<Eid>> Tx::clear_graph(IntoObject graph) {
  return track([&]() -> Result<std::vector<Eid>> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    return clear_graph_id(g);
  }());
}

Result<std::vector<Eid>> Tx::drop_graph(IntoObject graph) {
  return track([&]() -> Result<std::vector<Eid>> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    // Memberships are cleared first and listed first in the result, ahead of the retracted
    // declarations.
    QN_TRY_ASSIGN(auto out, clear_graph_id(g));
    QN_TRY_ASSIGN(auto type, sys_lookup(vocab::kRdfType));
    QN_TRY_ASSIGN(auto cls, sys_lookup(vocab::kGraph));
    if (type && cls) {
      QN_TRY_ASSIGN(auto declarations, retract_matching(g, *type, *cls));
      out.insert(out.end(), declarations.begin(), declarations.end());
    }
    return out;
  }());
}

Result<bool> Tx::graph_declared(IntoObject graph) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    QN_TRY_ASSIGN(auto type, sys_lookup(vocab::kRdfType));
    QN_TRY_ASSIGN(auto cls, sys_lookup(vocab::kGraph));
    // Without both declaration identifiers stored, no declaration row can exist.
    if (!type || !cls) return false;
    QN_TRY_ASSIGN(auto found, exec_->query_i64("SELECT eid FROM triple WHERE s = ?1 AND p = ?2 AND o = ?3 AND t_ret IS NULL LIMIT 1",
                                               Params({id_param(g), id_param(*type), id_param(*cls)})));
    return found.has_value();
  }());
}

Result<bool> Tx::graph_has_members(IntoObject graph) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(ObjectId g, graph_opening(graph));
    QN_TRY_ASSIGN(auto in_graph, sys_lookup(vocab::kInGraph));
    if (!in_graph) return false;
    QN_TRY_ASSIGN(auto found, live_memberships(std::nullopt, *in_graph, g));
    return !found.empty();
  }());
}

// Lists the graphs as seen at the present instant.
Result<std::vector<ObjectId>> Tx::live_graphs() { return track(read::graphs(*exec_, TimeView::now())); }

}  // namespace qn_core::engine
