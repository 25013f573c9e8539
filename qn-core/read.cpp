/*
 * Builds SQL over the `triple`, `volatile`, `tx` and `event` tables and turns the rows into
 * statements, object identifiers, graph lists and log events. Each literal goes through
 * Params::push, whose returned placeholder is written into the SQL text, and the time view adds
 * its own predicates per table alias through view::scan_predicates. match_sql serves both triples
 * and values. graph_terms looks up the fixed IRIs that graphs and graph_members depend on, and
 * each branch that needs a term is left out when that term was never stored. Cells are read
 * through int_or_zero, opt_int, opt_kind and eid_of, so an odd cell type yields 0 or absent
 * instead of an error.
 */
#include "qn-core/read.h"

#include <span>
#include <string>
#include <string_view>

#include "qn-core/term.h"
#include "qn-core/value.h"

namespace qn_core::read {
namespace {

// The IRIs that graph_terms looks up; graph membership and graph declaration are recognised only
// through their identifiers.
constexpr std::string_view kInGraph = "urn:quarnel:sys:inGraph";
constexpr std::string_view kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr std::string_view kGraphClass = "urn:quarnel:sys:Graph";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts, so a single condition yields no AND and an empty list
    // yields an empty string.
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

void add_view(std::vector<std::string>& conds, const TimeView& view, std::string_view alias, Params& params) {
  std::string c = view::scan_predicates(view, alias, params);
  // An empty predicate string is dropped, so join never writes an empty term between two ANDs.
  if (!c.empty()) conds.push_back(std::move(c));
}

// A NULL or text cell reads as 0 instead of failing the read.
std::int64_t int_or_zero(const SqlValue& v) { return v.as_integer() ? *v.as_integer() : 0; }

std::optional<std::int64_t> opt_int(const SqlValue& v) {
  if (const auto* i = v.as_integer()) return *i;
  return std::nullopt;
}

std::optional<event::RetractKind> opt_kind(const SqlValue& v) {
  // A NULL cell means no retraction kind; an integer is mapped through retract_kind_from.
  if (const auto* i = v.as_integer()) return event::retract_kind_from(*i);
  return std::nullopt;
}

// A cell that is not a statement identifier reads as the statement with payload 0.
id::Eid eid_of(const SqlValue& v) {
  const auto* i = v.as_integer();
  if (!i) return id::Eid::from_number(0);
  auto oid = id::ObjectId::from_i64(*i);
  // An integer whose tag is not STMT is treated like a non-integer cell; for example, a node
  // identifier in the eid column gives payload 0.
  return oid.has_tag(id::Tag::STMT) ? id::Eid(oid) : id::Eid::from_number(0);
}

bool is_as_of(const TimeView& view) {
  // Both as-of kinds look at a past point; every other kind keeps t_ret and ret_kind as stored.
  return std::holds_alternative<view::AsOfTx>(view.kind) || std::holds_alternative<view::AsOfInstant>(view.kind);
}

}  // namespace

namespace {

// `columns` of the statements matching the given positions under `view`, by eid.
std::string match_sql(std::string_view columns, const TimeView& view, std::optional<id::ObjectId> s,
                      std::optional<id::ObjectId> p, std::optional<id::ObjectId> o, Params& params) {
  std::vector<std::string> conds;
  // A position given as nullopt adds no condition, so with all three absent every statement the
  // view lets through matches.
  const std::pair<std::string_view, std::optional<id::ObjectId>> positions[] = {{"s", s}, {"p", p}, {"o", o}};
  for (const auto& [column, value] : positions) {
    if (!value) continue;
    std::string c = "a.";
    c.append(column).append(" = ").append(params.push(SqlValue::integer(value->as_i64())));
    conds.push_back(std::move(c));
  }
  // The view's predicates come after the position conditions and apply to the same alias "a".
  add_view(conds, view, "a", params);
  std::string sql = "SELECT ";
  sql.append(columns).append(" FROM triple a");
  // With no fixed position and no view predicate, no WHERE clause is written.
  if (!conds.empty()) sql.append(" WHERE ").append(join(conds, " AND "));
  // Ordering by eid gives the eid order that triples and values report.
  sql.append(" ORDER BY a.eid");
  return sql;
}

}  // namespace

Result<std::vector<Triple>> triples(Executor& exec, const TimeView& view, std::optional<id::ObjectId> s,
                                    std::optional<id::ObjectId> p, std::optional<id::ObjectId> o) {
  Params params;
  const std::string sql =
      match_sql("a.eid, a.s, a.p, a.o, a.t_add, a.t_ret, a.v_from, a.v_to, a.ret_kind", view, s, p, o, params);

  // A statement retracted after the view's point was live then.
  const bool as_of = is_as_of(view);
  std::vector<Triple> out;
  QN_TRY(exec.query(sql, params, [&](exec::Row row) -> Result<void> {
    // A row with fewer than nine cells is skipped, not treated as a failure.
    if (row.size() < 9) return {};
    Triple t;
    t.eid = eid_of(row[0]);
    t.s = id::ObjectId::from_i64(int_or_zero(row[1]));
    t.p = id::ObjectId::from_i64(int_or_zero(row[2]));
    t.o = id::ObjectId::from_i64(int_or_zero(row[3]));
    t.t_add = int_or_zero(row[4]);
    if (!as_of) {
      t.t_ret = opt_int(row[5]);
      t.ret_kind = opt_kind(row[8]);
    }
    // Valid-time bounds are reported under every view; only the transaction-time retraction is
    // hidden by an as-of view.
    t.v_from = opt_int(row[6]);
    t.v_to = opt_int(row[7]);
    out.push_back(t);
    return {};
  }));
  return out;
}

Result<std::vector<id::ObjectId>> values(Executor& exec, const TimeView& view, id::ObjectId s, id::ObjectId key) {
  // Only the object: every index that serves the match covers it, so no row is read.
  Params match;
  // Only subject and predicate are fixed; the object is the one column selected.
  const std::string sql = match_sql("a.o", view, s, key, std::nullopt, match);
  std::vector<id::ObjectId> out;
  QN_TRY(exec.query_ints(sql, match, [&](std::span<const std::int64_t> row) -> Result<void> {
    out.push_back(id::ObjectId::from_i64(row[0]));
    return {};
  }));
  // A statement result, or any view other than Now, ends the call here; the volatile table is
  // consulted only when the current state has no statement for (s, key).
  if (!out.empty() || !std::holds_alternative<view::Now>(view.kind)) return out;

  // Volatile entries have no history: they belong to the current state only.
  Params params;
  params.push(SqlValue::integer(s.as_i64()));
  params.push(SqlValue::integer(key.as_i64()));
  QN_TRY_ASSIGN(auto v, exec.query_i64("SELECT value FROM volatile WHERE s = ?1 AND key = ?2", params));
  // An absent result leaves `out` empty.
  if (v) out.push_back(id::ObjectId::from_i64(*v));
  return out;
}

Result<GraphTerms> graph_terms(Executor& exec) {
  GraphTerms g;
  // The first failed lookup ends the call with its error; the three lookups run in this order.
  QN_TRY_ASSIGN(g.in_graph, term::TermReader::encode(exec, Value::iri(kInGraph)));
  QN_TRY_ASSIGN(g.rdf_type, term::TermReader::encode(exec, Value::iri(kRdfType)));
  QN_TRY_ASSIGN(g.graph_class, term::TermReader::encode(exec, Value::iri(kGraphClass)));
  return g;
}

Result<std::vector<id::ObjectId>> graphs(Executor& exec, const TimeView& view) {
  QN_TRY_ASSIGN(GraphTerms terms, graph_terms(exec));
  Params params;
  std::vector<std::string> selects;
  // Without an interned inGraph no membership can exist, so this branch is left out.
  if (terms.in_graph) {
    // A graph is in use while a membership (member, sys:inGraph, graph) and its member are
    // both visible.
    std::vector<std::string> conds{"m.p = " + params.push(SqlValue::integer(terms.in_graph->as_i64()))};
    add_view(conds, view, "m", params);
    add_view(conds, view, "a", params);
    // The join reads the membership's subject as the eid of the member statement.
    selects.push_back("SELECT DISTINCT m.o AS g FROM triple m JOIN triple a ON a.eid = m.s WHERE " +
                      join(conds, " AND "));
  }
  // A declaration needs both rdf:type and sys:Graph; if either is missing, none can exist.
  if (terms.rdf_type && terms.graph_class) {
    std::vector<std::string> conds{"d.p = " + params.push(SqlValue::integer(terms.rdf_type->as_i64()))};
    conds.push_back("d.o = " + params.push(SqlValue::integer(terms.graph_class->as_i64())));
    add_view(conds, view, "d", params);
    // DISTINCT: without memberships there is no UNION to fold a graph declared twice.
    selects.push_back("SELECT DISTINCT d.s AS g FROM triple d WHERE " + join(conds, " AND "));
  }
  std::vector<id::ObjectId> out;
  // With neither branch there is nothing to query, and the result is empty without a database
  // call.
  if (selects.empty()) return out;
  // UNION removes duplicates across the branches, so graph 7, both declared and in use, appears
  // once; ORDER BY sorts the combined result.
  std::string sql = join(selects, " UNION ") + " ORDER BY g";
  QN_TRY(exec.query(sql, params, [&](exec::Row row) -> Result<void> {
    if (!row.empty()) out.push_back(id::ObjectId::from_i64(int_or_zero(row[0])));
    return {};
  }));
  return out;
}

Result<std::vector<id::Eid>> graph_members(Executor& exec, const TimeView& view, id::ObjectId graph) {
  QN_TRY_ASSIGN(GraphTerms terms, graph_terms(exec));
  std::vector<id::Eid> out;
  // Without an interned inGraph no statement can be a member of any graph.
  if (!terms.in_graph) return out;
  Params params;
  std::vector<std::string> conds{"m.p = " + params.push(SqlValue::integer(terms.in_graph->as_i64())),
                                 "m.o = " + params.push(SqlValue::integer(graph.as_i64()))};
  add_view(conds, view, "m", params);
  add_view(conds, view, "a", params);
  // DISTINCT lists a statement once even when two visible memberships place it in the same graph.
  std::string sql = "SELECT DISTINCT a.eid FROM triple m JOIN triple a ON a.eid = m.s WHERE " + join(conds, " AND ") +
                    " ORDER BY a.eid";
  QN_TRY(exec.query(sql, params, [&](exec::Row row) -> Result<void> {
    if (row.empty()) return {};
    const auto* i = row[0].as_integer();
    // A subject that is not a statement identifier is dropped, not read as eid 0.
    if (i && id::ObjectId::from_i64(*i).has_tag(id::Tag::STMT)) out.push_back(id::Eid(id::ObjectId::from_i64(*i)));
    return {};
  }));
  return out;
}

Result<std::int64_t> last_transaction(Executor& exec) {
  // coalesce turns the max of an empty tx table into 0; value_or covers a missing row.
  QN_TRY_ASSIGN(auto last, exec.query_i64("SELECT coalesce(max(t), 0) FROM tx", Params{}));
  return last.value_or(0);
}

Result<std::vector<event::Event>> events_since(Executor& exec, std::int64_t t) {
  Params params;
  params.push(SqlValue::integer(t));
  std::vector<event::Event> out;
  // Within one transaction the rows sort by the op text and then by eid.
  QN_TRY(exec.query("SELECT t, eid, op, kind FROM event WHERE t > ?1 ORDER BY t, op, eid", params,
                    [&](exec::Row row) -> Result<void> {
                      if (row.size() < 4) return {};
                      event::Event e;
                      e.t = int_or_zero(row[0]);
                      e.eid = eid_of(row[1]);
                      const auto* op = row[2].as_text();
                      // Any op other than the text "retract", including a non-text cell, reads as
                      // an assertion.
                      e.op = op && *op == "retract" ? event::EventOp::Retract : event::EventOp::Assert;
                      e.kind = opt_kind(row[3]);
                      out.push_back(e);
                      return {};
                    }));
  return out;
}

}  // namespace qn_core::read
