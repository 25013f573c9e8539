// SET, REMOVE and MERGE: changes to entities a statement has bound, and the find-or-create of
// a pattern.
//
// Every change is a statement operation of the open store transaction, run by `tx_do`, which
// empties the statement's caches afterwards: the next read of the same statement, also the
// next item of the same clause, sees the change. Nothing is deleted: removing retracts, and a
// single value that replaces another supersedes it, so the old value stays in the history.
//
// The reads here (a key's current statements, an entity's properties for `SET n = map`) run
// under the current state without a valid-time instant, whatever view the statement started
// with: writes always apply to the current state.

#include <algorithm>

#include "qn-core/engine/tx.h"
#include "qn-core/shown.h"
#include "qn-core/vocab.h"
#include "qn-ir/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/exec/rows.h"
#include "qn-cypher/exec/write.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_core::Eid;
using qn_core::ObjectId;
using qn_core::engine::Tx;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using Kind = Val::Kind;

// The oldest live holder of a unique key; sees the transaction's own statements.
constexpr std::string_view kFindKey =
    "SELECT s FROM triple WHERE p = ?1 AND o = ?2 AND t_ret IS NULL ORDER BY eid LIMIT 1";

const cv::Stmt* stmt_of(const std::optional<cv::Value>& entity) { return entity ? entity->as<cv::Stmt>() : nullptr; }

Result<std::vector<std::string>> resolve_all(const Exec& x, const std::vector<ast::Name>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    QN_TRY_ASSIGN(std::string iri, x.resolve_name(n));
    out.push_back(std::move(iri));
  }
  return out;
}

// The value that one current statement of a key holds.
struct Current {
  Eid eid;
  cv::Value value;
};

// The `set_property` write: `values` are the new values without repeats, `current` the key's
// live statements on the entity in identifier order.
qn_core::Result<void> write_property(Tx& tx, const cv::Value& entity, const std::string& key_iri,
                                     const std::vector<cv::Value>& values, const std::vector<Current>& current,
                                     bool is_list) {
  QN_TRY_ASSIGN(ObjectId s, write::intern(tx, entity));
  QN_TRY_ASSIGN(ObjectId p, write::intern(tx, cv::Value::iri(key_iri)));
  // By term, not by value: 0.0 does not hold -0.0, which the store keeps as another term.
  auto held = [&](const cv::Value& v) {
    return std::any_of(values.begin(), values.end(), [&](const cv::Value& w) { return cv::same_term(v, w); });
  };
  if (values.empty() || is_list) {
    for (const auto& c : current)
      if (!held(c.value)) QN_TRY(tx.retract(c.eid));
    for (const auto& v : values) QN_TRY(tx.assert_with(s, p, v));
    return {};
  }
  QN_TRY_ASSIGN(ObjectId o, write::intern(tx, values.front()));
  auto is_new = [&](const Current& c) { return cv::same_term(c.value, values.front()); };
  if (current.empty() || std::any_of(current.begin(), current.end(), is_new)) {
    QN_TRY(tx.assert_with(s, p, o));
    for (const auto& c : current)
      if (!is_new(c)) QN_TRY(tx.retract(c.eid));
    return {};
  }
  QN_TRY_ASSIGN(auto schema, tx.schema(p));
  // Under cardinality one the store itself retires the other values on assertion.
  if (schema.cardinality_one) {
    QN_TRY(tx.assert_with(s, p, o));
    return {};
  }
  if (current.size() == 1) {
    // One value replaced by another is a correction of that statement: the history keeps
    // the old one as superseded.
    QN_TRY(tx.supersede(current.front().eid, qn_core::report::Patch{values.front(), std::nullopt, std::nullopt}));
    return {};
  }
  for (const auto& c : current) QN_TRY(tx.retract(c.eid));
  QN_TRY(tx.assert_with(s, p, o));
  return {};
}

}  // namespace

// --- the operations SET, REMOVE and MERGE share ------------------------------------------

Result<std::optional<Exec::SetTarget>> Exec::set_target(const Row& row, const ast::Expr& target) {
  const auto* access = std::get_if<ast::ExprKind::Property>(&target.kind);
  if (!access) return std::unexpected(CypherError::unsupported("this assignment target", target.span));
  QN_TRY_ASSIGN(Val base, eval_g(*access->base, row, nullptr));
  if (base.is_null()) return std::optional<SetTarget>();
  return SetTarget{std::move(base), access->key.text, access->key.span, access->key.quoted};
}

Result<void> Exec::set_property(const cv::Value& entity, const std::string& key_iri, const Val& v) {
  // A statement's parts are columns of its row, not statements about it: the store refuses
  // them as it refuses any write in the reserved namespaces, and a REMOVE, which writes
  // nothing when nothing is held, must be refused as well.
  if (qn_ir::vocab::is_virtual(key_iri)) return std::unexpected(CypherError(qn_core::error::ReservedNamespace{key_iri}));
  QN_TRY_ASSIGN(std::vector<cv::Value> values, write_terms(v));
  const qn_ir::view::View now = qn_ir::view::View::now();
  QN_TRY_ASSIGN(Flags f, flags(now));
  std::vector<Current> current;
  // A predicate flagged as a relationship type holds no property values to replace.
  if (!f.rels.contains(key_iri)) {
    Op q = pattern::triple_at(now, subject_of(entity), TermOrVar::constant(cv::Value::iri(key_iri)), TermOrVar::var("o"))
               .with_eid("e");
    if (!f.props.contains(key_iri))
      q = Op::filter(std::move(q), qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var("o")}});
    q = Op::order_limit(Op::project(std::move(q), {"e", "o"}), {qn_ir::agg::Key{Expr::var("e"), false}}, {}, {});
    QN_TRY_ASSIGN(runner::Rows rows, run(*runner, std::move(q)));
    const auto ec = column(rows, "e");
    const auto oc = column(rows, "o");
    if (ec && oc) {
      for (const auto& row : rows.rows) {
        const auto* e = cell(row, *ec);
        const auto* o = cell(row, *oc);
        const auto* stmt = e ? e->as<cv::Stmt>() : nullptr;
        if (stmt && o) current.push_back({stmt->eid, *o});
      }
    }
  }
  const bool is_list = v.kind() == Kind::List;
  return tx_do([&](Tx& tx) { return write_property(tx, entity, key_iri, values, current, is_list); });
}

Result<Eid> Exec::patch_valid(Eid stmt, const qn_core::report::Patch& patch) {
  Eid out = stmt;
  auto done = tx_do([&](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto row, Tx::load_row(tx.executor(), stmt));
    if (!row || !row->live) return std::unexpected(tx.not_live(stmt));
    // Bounds moved to where they are already leave the statement as it is.
    if ((!patch.v_from || *patch.v_from == row->v_from) && (!patch.v_to || *patch.v_to == row->v_to)) return {};
    QN_TRY_ASSIGN(out, tx.supersede(stmt, patch));
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  if (out != stmt) note_successor(stmt, out);
  return out;
}

void Exec::note_successor(Eid old, Eid stmt) {
  write.successor.insert_or_assign(old.id().bits(), stmt);
  ++write.moves;
  for (auto& [_, v] : params) follow(v);
}

bool Exec::follow(Val& v) const {
  if (write.successor.empty()) return false;
  auto latest = [&](qn_core::ObjectId id) -> std::optional<Eid> {
    auto it = write.successor.find(id.bits());
    if (it == write.successor.end()) return std::nullopt;
    Eid at = it->second;
    // A chain of moves ends at a statement no move replaced.
    for (auto next = write.successor.find(at.id().bits()); next != write.successor.end();
         next = write.successor.find(at.id().bits()))
      at = next->second;
    return at;
  };
  switch (v.kind()) {
    case Kind::Rel:
      if (auto to = latest(v.as_rel())) {
        v = Val::rel(to->id());
        return true;
      }
      return false;
    case Kind::Node:
      if (const auto* s = v.as_node().as<cv::Stmt>())
        if (auto to = latest(s->eid.id())) {
          v = Val::node(cv::Stmt{*to});
          return true;
        }
      return false;
    case Kind::List: {
      bool changed = false;
      for (Val& el : v.list_mut()) changed = follow(el) || changed;
      return changed;
    }
    case Kind::Map: {
      bool changed = false;
      for (auto& [_, el] : v.map_mut()) changed = follow(el) || changed;
      return changed;
    }
    case Kind::Path: {
      value::ValList items = v.as_path();
      bool changed = false;
      for (Val& el : items) changed = follow(el) || changed;
      if (changed) v = Val::path(std::move(items));
      return changed;
    }
    default: return false;
  }
}

void Exec::follow_row(Row& row) const {
  if (write.successor.empty()) return;
  for (auto& [_, v] : row) follow(v);
}

void Exec::follow_rows(std::vector<Row>& rows) const {
  if (write.successor.empty()) return;
  for (Row& row : rows) follow_row(row);
}

Result<void> Exec::check_writable(const Val& v) {
  std::optional<Eid> stmt;
  if (v.kind() == Kind::Rel) stmt = Eid(v.as_rel());
  else if (v.kind() == Kind::Node) {
    if (const auto* s = v.as_node().as<cv::Stmt>()) stmt = s->eid;
  } else {
    return {};
  }
  QN_TRY(check_not_deleted(v));
  const cv::Value* node = stmt ? nullptr : &v.as_node();
  // A transaction is never deleted; a node read from an earlier state may have been, and a
  // write to it would bring it back without the statements that made it up.
  if (node && (!write.read_past || node->is<cv::Tx>() || write.writable.contains(node->lexical()))) return {};
  // A read inside the write transaction, which sees the statement's own writes; it writes
  // nothing, so the caches stay.
  auto live = runner->with_tx([&](Tx& tx) -> qn_core::Result<void> {
    if (stmt) {
      QN_TRY_ASSIGN(auto is_live, tx.live(*stmt));
      if (!is_live || !*is_live) return std::unexpected(tx.not_live(*stmt));
      return {};
    }
    QN_TRY_ASSIGN(auto id, write::look_up(tx, *node));
    if (!id) return std::unexpected(qn_core::error::NotLive{Eid(), std::nullopt, std::nullopt, std::nullopt, node->lexical()});
    QN_TRY_ASSIGN(bool is_live, tx.node_live(*id));
    // Live when the statement began, it stays the statement's to write to after the
    // statement's own deletions left it bare.
    if (!is_live && write.first_write) {
      QN_TRY_ASSIGN(is_live, tx.retracted_since_naming(*write.first_write, *id));
    }
    if (!is_live) return std::unexpected(tx.node_not_live(*id, node->lexical()));
    return {};
  });
  if (!live) return std::unexpected(CypherError(std::move(live).error()));
  if (node) write.writable.insert(node->lexical());
  return {};
}

Result<bool> Exec::unique_flag(const std::string& iri) {
  bool unique = false;
  auto done = tx_do([&](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto id, write::look_up(tx, cv::Value::iri(iri)));
    if (!id) return {};
    QN_TRY_ASSIGN(auto schema, tx.schema(*id));
    unique = schema.unique;
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return unique;
}

Result<void> Exec::add_labels(const cv::Value& entity, const std::vector<std::string>& labels) {
  return tx_do([&](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(ObjectId s, write::intern(tx, entity));
    QN_TRY_ASSIGN(ObjectId type, write::intern(tx, cv::Value::iri(qn_core::vocab::kRdfType)));
    for (const auto& label : labels) QN_TRY(tx.assert_with(s, type, cv::Value::iri(label)));
    return {};
  });
}

Result<void> Exec::remove_labels(const cv::Value& entity, const std::vector<std::string>& labels) {
  return tx_do([&](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto s, write::look_up(tx, entity));
    QN_TRY_ASSIGN(auto type, write::look_up(tx, cv::Value::iri(qn_core::vocab::kRdfType)));
    if (!s || !type) return {};
    for (const auto& label : labels) {
      QN_TRY_ASSIGN(auto o, write::look_up(tx, cv::Value::iri(label)));
      if (o) QN_TRY(tx.retract_matching(*s, *type, *o));
    }
    return {};
  });
}

// --- SET --------------------------------------------------------------------------------

namespace {

// A statement's time name in a SET or REMOVE (`verb`), into `patch`: the transaction times are
// read-only, a valid-time bound takes `v` (null: unbounded).
Result<void> time_patch(qn_core::report::Patch& patch, std::string_view verb, const std::string& key, const Val& v,
                        span::Span span) {
  if (key == "txAdded" || key == "txRetracted")
    return std::unexpected(
        CypherError::unsupported(std::string(verb) + " of " + key + " (transaction time is read-only)", span));
  QN_TRY_ASSIGN(auto bound, valid_bound(key, v));
  (key == "validFrom" ? patch.v_from : patch.v_to) = bound;
  return {};
}

// SET or REMOVE (`verb`) of a statement's time name: a valid-time bound moves by a supersession,
// which the row follows.
Result<void> set_time(Exec& x, Row& row, std::string_view verb, const Exec::SetTarget& target, Eid stmt,
                      const Val& v) {
  qn_core::report::Patch patch;
  QN_TRY(time_patch(patch, verb, target.key, v, target.key_span));
  QN_TRY(x.patch_valid(stmt, patch));
  x.follow_row(row);
  return {};
}

Result<void> set_one(Exec& x, Row& row, const ast::SetItem::Property& item) {
  QN_TRY_ASSIGN(auto target, x.set_target(row, item.target));
  if (!target) return {};
  QN_TRY(x.check_writable(target->base));
  QN_TRY_ASSIGN(Val value, x.eval_g(item.value, row, nullptr));
  const auto entity = entity_term(target->base);
  if (!entity)
    return std::unexpected(CypherError::eval("cannot set a property on a " + std::string(kind_name(target->base))));
  if (const auto* stmt = stmt_of(entity); stmt && is_temporal_name(target->key))
    return set_time(x, row, "SET", *target, stmt->eid, value);
  QN_TRY_ASSIGN(std::string iri, x.resolve_name(ast::Name{target->key, target->key_span, target->quoted}));
  return x.set_property(*entity, iri, value);
}

// The property statements of `entity` that `SET n = map` removes: neither labels, system
// statements, relationships nor the keys the map just set.
Result<std::vector<Eid>> other_props(Exec& x, const cv::Value& entity, const std::vector<std::string>& set_keys) {
  const qn_ir::view::View now = qn_ir::view::View::now();
  QN_TRY_ASSIGN(Flags f, x.flags(now));
  Op q = Op::project(pattern::triple_at(now, subject_of(entity), TermOrVar::var("p"), TermOrVar::var("o")).with_eid("e"),
                     {"e", "p", "o"});
  QN_TRY_ASSIGN(runner::Rows rows, run(*x.runner, std::move(q)));
  std::vector<Eid> out;
  const auto ec = column(rows, "e");
  const auto pc = column(rows, "p");
  const auto oc = column(rows, "o");
  if (!ec || !pc || !oc) return out;
  for (const auto& row : rows.rows) {
    const auto* e = cell(row, *ec);
    const auto* p = cell(row, *pc);
    const auto* o = cell(row, *oc);
    const auto* stmt = e ? e->as<cv::Stmt>() : nullptr;
    const auto* iri = p ? p->as<cv::Iri>() : nullptr;
    if (!stmt || !iri || !o) continue;
    const std::string& pred = iri->iri;
    if (pred.starts_with(qn_core::vocab::kSys)) continue;
    if (std::find(set_keys.begin(), set_keys.end(), pred) != set_keys.end()) continue;
    if (Exec::is_property(f, pred, o->index())) out.push_back(stmt->eid);
  }
  return out;
}

// `SET v = map` (replace) and `SET v += map`.
Result<void> set_map(Exec& x, Row& row, const ast::Name& var, const ast::Expr& map, bool replace) {
  auto bound = row.find(var.text);
  if (bound == row.end() || bound->second.is_null()) return {};
  QN_TRY(x.check_writable(bound->second));
  QN_TRY_ASSIGN(Val value, x.eval_g(map, row, nullptr));
  if (value.is_null()) {
    if (!replace) return {};
    value = Val::map({});
  }
  if (value.kind() == Kind::Node || value.kind() == Kind::Rel)
    return std::unexpected(CypherError::unsupported("SET x = <node or relationship>", var.span));
  if (value.kind() != Kind::Map)
    return std::unexpected(CypherError::eval("SET needs a map, got " + std::string(kind_name(value))));
  auto entity = entity_term(bound->second);
  if (!entity)
    return std::unexpected(CypherError::eval("cannot set properties on a " + std::string(kind_name(bound->second))));
  // On a statement the time names are its times, as in `SET r.validFrom`: the bounds the map
  // names move together, by one supersession. Every key is read before anything is written, so
  // a refused one leaves the item unwritten.
  const auto* held = stmt_of(entity);
  const std::optional<Eid> stmt = held ? std::optional(held->eid) : std::nullopt;
  qn_core::report::Patch moved;
  std::vector<std::string> keys;
  std::vector<const Val*> values;
  for (const auto& [key, v] : value.as_map()) {
    if (stmt && is_temporal_name(key)) {
      QN_TRY(time_patch(moved, "SET", key, v, var.span));
      continue;
    }
    auto iri = x.vocab.resolve_text(key, true);
    if (!iri) return std::unexpected(CypherError::syntax(std::move(iri).error(), var.span));
    keys.push_back(std::move(*iri));
    values.push_back(&v);
  }
  if (moved.v_from || moved.v_to) {
    QN_TRY_ASSIGN(Eid now, x.patch_valid(*stmt, moved));
    // The properties moved with the statement: they are written on the one that replaced it.
    entity = cv::Value(cv::Stmt{now});
    x.follow_row(row);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) QN_TRY(x.set_property(*entity, keys[i], *values[i]));
  if (!replace) return {};
  QN_TRY_ASSIGN(auto others, other_props(x, *entity, keys));
  return x.retract_all(std::move(others));
}

Result<void> set_labels(Exec& x, Row& row, const ast::SetItem::Labels& item) {
  auto bound = row.find(item.variable.text);
  if (bound == row.end() || bound->second.is_null()) return {};
  QN_TRY(x.check_writable(bound->second));
  const auto entity = entity_term(bound->second);
  if (!entity) return std::unexpected(CypherError::eval("cannot set a label on this value"));
  QN_TRY_ASSIGN(auto iris, resolve_all(x, item.labels));
  return x.add_labels(*entity, iris);
}

}  // namespace

Result<void> Exec::apply_set(Row& row, const std::vector<ast::SetItem>& items) {
  // An earlier row, or an earlier match of a MERGE, may have moved a statement this row holds.
  follow_row(row);
  for (const ast::SetItem& item : items) {
    Result<void> done = std::visit(
        [&](const auto& it) -> Result<void> {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, ast::SetItem::Property>) return set_one(*this, row, it);
          else if constexpr (std::is_same_v<T, ast::SetItem::Replace>) return set_map(*this, row, it.variable, it.value, true);
          else if constexpr (std::is_same_v<T, ast::SetItem::Merge>) return set_map(*this, row, it.variable, it.value, false);
          else return set_labels(*this, row, it);
        },
        item);
    if (!done) return done;
  }
  return {};
}

Result<void> Exec::run_set(std::vector<Row>& rows, const ast::Clause::Set& clause) {
  for (Row& row : rows) QN_TRY(apply_set(row, clause.items));
  return {};
}

// --- REMOVE -----------------------------------------------------------------------------

namespace {

Result<void> remove_one(Exec& x, Row& row, const ast::RemoveItem::Property& item) {
  QN_TRY_ASSIGN(auto target, x.set_target(row, item.target));
  if (!target) return {};
  QN_TRY(x.check_writable(target->base));
  const auto entity = entity_term(target->base);
  if (!entity) return std::unexpected(CypherError::eval("cannot remove a property from this value"));
  if (const auto* stmt = stmt_of(entity); stmt && is_temporal_name(target->key))
    return set_time(x, row, "REMOVE", *target, stmt->eid, Val::null());
  QN_TRY_ASSIGN(std::string iri, x.resolve_name(ast::Name{target->key, target->key_span, target->quoted}));
  return x.set_property(*entity, iri, Val::null());
}

Result<void> remove_labels_item(Exec& x, Row& row, const ast::RemoveItem::Labels& item) {
  auto bound = row.find(item.variable.text);
  if (bound == row.end() || bound->second.is_null()) return {};
  QN_TRY(x.check_writable(bound->second));
  const auto entity = entity_term(bound->second);
  if (!entity) return {};
  QN_TRY_ASSIGN(auto iris, resolve_all(x, item.labels));
  return x.remove_labels(*entity, iris);
}

}  // namespace

Result<void> Exec::run_remove(std::vector<Row>& rows, const ast::Clause::Remove& clause) {
  for (Row& row : rows) {
    follow_row(row);
    for (const ast::RemoveItem& item : clause.items) {
      Result<void> done = std::visit(
          [&](const auto& it) -> Result<void> {
            if constexpr (std::is_same_v<std::decay_t<decltype(it)>, ast::RemoveItem::Property>)
              return remove_one(*this, row, it);
            else return remove_labels_item(*this, row, it);
          },
          item);
      if (!done) return done;
    }
  }
  return {};
}

// --- MERGE ------------------------------------------------------------------------------

Result<void> Exec::reject_null_props(const std::optional<ast::Expr>& map, const Row& row) {
  const auto* literal = map ? std::get_if<ast::ExprKind::Map>(&map->kind) : nullptr;
  if (!literal) return {};
  for (const auto& entry : literal->entries) {
    QN_TRY_ASSIGN(Val v, eval_g(entry.value, row, nullptr));
    if (v.is_null())
      return std::unexpected(
          CypherError::eval("MERGE property " + qn_core::shown::between(entry.key.text) + " must not be null"));
  }
  return {};
}

Result<std::pair<cv::Value, bool>> Exec::merge_unique(const std::string& key_iri, const cv::Value& key_value,
                                                      const std::vector<std::pair<std::string, cv::Value>>& stmts) {
  std::pair<cv::Value, bool> out;
  auto done = tx_do([&](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(ObjectId p, write::intern(tx, cv::Value::iri(key_iri)));
    QN_TRY_ASSIGN(ObjectId o, write::intern(tx, key_value));
    qn_core::Params params;
    params.push(qn_core::SqlValue::integer(p.as_i64()));
    params.push(qn_core::SqlValue::integer(o.as_i64()));
    QN_TRY_ASSIGN(auto found, tx.executor().query_i64(kFindKey, params));
    QN_TRY_ASSIGN(ObjectId node, tx.upsert(p, o));
    QN_TRY(tx.assert_with(node, p, o));
    QN_TRY(write::assert_all(tx, node, stmts));
    QN_TRY_ASSIGN(cv::Value value, tx.decode(node));
    out = {std::move(value), !found};
    return {};
  });
  if (!done) return std::unexpected(std::move(done).error());
  return out;
}

namespace {

// One MERGE clause over its rows. Each row is written before the next is looked at, so a
// later row finds what an earlier one created.
struct Merger {
  Exec& x;
  const ast::Clause::Merge& clause;
  std::vector<ast::PatternPart> parts;  // the pattern as `exec_match` and `create_pattern` take it
  bool row_dependent;  // an entry of a map literal reads the row
  std::vector<Row> out;

  Result<void> row(Row row) {
    const ast::PatternPart& part = clause.pattern;
    x.follow_row(row);
    // A bound element is written to when nothing matches, and named by what ON MATCH sets.
    for (const auto& np : part.nodes)
      if (np.variable)
        if (auto it = row.find(np.variable->text); it != row.end()) QN_TRY(x.check_writable(it->second));
    for (const auto& rp : part.rels)
      if (rp.variable)
        if (auto it = row.find(rp.variable->text); it != row.end()) QN_TRY(x.check_writable(it->second));
    for (const auto& np : part.nodes) QN_TRY(x.reject_null_props(np.properties, row));
    for (const auto& rp : part.rels) QN_TRY(x.reject_null_props(rp.properties, row));
    for (const auto& np : part.nodes) QN_TRY(no_transaction(np, row));
    if (!part.rels.empty()) return match_or_create(std::move(row));
    const ast::NodePat& np = part.nodes.front();
    // A bound variable names the node already: there is nothing to find by key.
    if (np.variable && row.contains(np.variable->text)) return match_or_create(std::move(row));
    QN_TRY_ASSIGN(Exec::PropMap props, x.eval_prop_map(np.properties, row));
    if (props.id) return match_or_create(std::move(row));
    for (const auto& entry : props.entries) {
      QN_TRY_ASSIGN(bool unique, x.unique_flag(entry.iri));
      if (unique) return by_key(std::move(row), np, props, entry);
    }
    return match_or_create(std::move(row));
  }

  // No pattern binds a transaction as a node, so the match step would never find a pattern
  // holding one and every run would write it again.
  Result<void> no_transaction(const ast::NodePat& np, const Row& row) {
    std::optional<cv::Value> node;
    if (auto it = np.variable ? row.find(np.variable->text) : row.end(); it != row.end()) {
      if (it->second.kind() == Kind::Node) node = it->second.as_node();
    } else {
      QN_TRY_ASSIGN(Exec::PropMap props, x.eval_prop_map(np.properties, row));
      node = std::move(props.id);
    }
    if (!node || !node->is<cv::Tx>()) return {};
    return std::unexpected(CypherError::unsupported(
        "MERGE of the transaction node " + qn_core::shown::between(node->lexical()) +
            ": no pattern binds a transaction, so MERGE would write its pattern again on every run; write CREATE, "
            "or MATCH ... CREATE",
        np.span));
  }

  Result<void> match_or_create(Row row) {
    std::vector<std::string> held;
    QN_TRY_ASSIGN(auto with_lists, lists_as_constants(row, held));
    const auto& pattern = with_lists ? *with_lists : parts;
    std::vector<Row> one{row};
    auto matched = x.exec_match(std::move(one), pattern, nullptr, false, ast::MatchMode::DifferentRelationships);
    Result<void> created;
    if (matched && matched->empty()) created = x.create_pattern(row, pattern);
    for (const auto& name : held) x.params.erase(name);
    if (!matched) return std::unexpected(std::move(matched).error());
    if (!created) return created;
    if (matched->empty()) return emit(std::move(row), clause.on_create);
    for (Row& m : *matched) QN_TRY(emit(std::move(m), clause.on_match));
    return {};
  }

  // The pattern with each list that a map literal's entry gives for this row in place of the
  // entry, as a parameter named in `held`: the match compares a row's values one at a time,
  // and a list compares as a whole. None when no entry gives a list.
  Result<std::optional<std::vector<ast::PatternPart>>> lists_as_constants(const Row& row,
                                                                          std::vector<std::string>& held) {
    std::optional<std::vector<ast::PatternPart>> out;
    if (!row_dependent) return out;
    auto visit = [&](std::optional<ast::Expr>& map) -> Result<void> {
      auto* literal = map ? std::get_if<ast::ExprKind::Map>(&map->kind) : nullptr;
      if (!literal) return {};
      for (auto& entry : literal->entries) {
        if (!pattern::depends_on_row(entry.value)) continue;
        QN_TRY_ASSIGN(Val v, x.eval_g(entry.value, row, nullptr));
        if (v.kind() != Kind::List) continue;
        std::string name = "\x01list" + std::to_string(held.size());
        x.params.insert_or_assign(name, std::move(v));
        entry.value = ast::Expr{ast::ExprKind::Parameter{name}, entry.value.span};
        held.push_back(std::move(name));
      }
      return {};
    };
    std::vector<ast::PatternPart> copy = parts;
    Result<void> done;
    for (auto& part : copy) {
      for (auto& np : part.nodes)
        if (done) done = visit(np.properties);
      for (auto& rp : part.rels)
        if (done) done = visit(rp.properties);
    }
    if (!done) {
      for (const auto& name : held) x.params.erase(name);
      return std::unexpected(std::move(done).error());
    }
    if (!held.empty()) out = std::move(copy);
    return out;
  }

  // Whether an entry of a map literal of the pattern reads the row.
  static bool reads_row(const ast::PatternPart& part) {
    auto reads = [](const std::optional<ast::Expr>& map) {
      const auto* literal = map ? std::get_if<ast::ExprKind::Map>(&map->kind) : nullptr;
      return literal && std::any_of(literal->entries.begin(), literal->entries.end(),
                                    [](const auto& e) { return pattern::depends_on_row(e.value); });
    };
    return std::any_of(part.nodes.begin(), part.nodes.end(), [&](const auto& n) { return reads(n.properties); }) ||
           std::any_of(part.rels.begin(), part.rels.end(), [&](const auto& r) { return reads(r.properties); });
  }

  // Find-or-create by a unique key inside the transaction: one lookup, no pattern query.
  Result<void> by_key(Row row, const ast::NodePat& np, const Exec::PropMap& props, const Exec::PropEntry& key) {
    QN_TRY_ASSIGN(auto key_values, x.write_terms(key.value));
    if (key_values.empty()) return std::unexpected(CypherError::eval("a unique MERGE key must not be null"));
    QN_TRY_ASSIGN(auto labels, x.label_iris(np.labels));
    QN_TRY_ASSIGN(auto stmts, x.stmt_list(labels, props.entries));
    QN_TRY_ASSIGN(auto found, x.merge_unique(key.iri, key_values.front(), stmts));
    const Val node = Val::from_entity(found.first);
    if (np.variable) row.insert_or_assign(np.variable->text, node);
    if (clause.pattern.variable) row.insert_or_assign(clause.pattern.variable->text, Val::path({node}));
    return emit(std::move(row), found.second ? clause.on_create : clause.on_match);
  }

  Result<void> emit(Row row, const std::vector<ast::SetItem>& items) {
    QN_TRY(x.apply_set(row, items));
    out.push_back(std::move(row));
    return {};
  }
};

}  // namespace

Result<void> Exec::run_merge(std::vector<Row>& rows, std::vector<std::string>& names, const ast::Clause::Merge& clause) {
  Merger m{*this, clause, {clause.pattern}, Merger::reads_row(clause.pattern), {}};
  add_pattern_names(names, m.parts);
  for (Row& row : rows) QN_TRY(m.row(std::move(row)));
  rows = std::move(m.out);
  return {};
}

}  // namespace qn_cypher::exec
