// The writes every Cypher write clause shares, and CREATE.
//
// A write never touches SQL: it is a callback run once inside the open store transaction
// through the runner (`tx_do`), built from the store's own operations, so every Cypher write
// keeps the bitemporal history. Each run empties the statement's flag and property caches, so
// the reads that follow see the write.
//
// A created node is a term: a fresh node identifier, the `@id` of its map, or the term of a
// bound variable (a relationship there stands for its statement). A label is (node, rdf:type,
// label), a property one (entity, key, value) per distinct stored value, a relationship one
// statement whose identifier carries its properties and whose valid time holds `validFrom`
// and `validTo`.

#include <algorithm>
#include <utility>

#include "qn-core/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/exec/write.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using Kind = Val::Kind;
using qn_core::engine::Tx;

constexpr std::int64_t kDayMs = 86400000;

// The store's part of a created relationship: where it starts and ends, its type, its
// valid time and its property statements.
struct RelWrite {
  cv::Value start;
  cv::Value end;
  std::string type;
  qn_core::engine::ValidTime valid;
  write::StmtList props;
};

}  // namespace

namespace write {

qn_core::Result<qn_core::ObjectId> intern(Tx& tx, const cv::Value& v) {
  if (const auto* s = v.as<cv::Stmt>()) return s->eid.id();
  return qn_core::engine::IntoObject(v).into_object(tx);
}

qn_core::Result<std::optional<qn_core::ObjectId>> look_up(Tx& tx, const cv::Value& v) {
  if (const auto* s = v.as<cv::Stmt>()) return s->eid.id();
  return tx.lookup(v);
}

qn_core::Result<void> assert_all(Tx& tx, qn_core::ObjectId subject, const StmtList& stmts) {
  for (const auto& [pred, value] : stmts) {
    QN_TRY_ASSIGN(auto p, tx.sys(pred));
    QN_TRY_ASSIGN(auto o, intern(tx, value));
    QN_TRY(tx.assert_with(subject, p, o));
  }
  return {};
}

qn_core::Error internal(std::string text) {
  return qn_core::error::Eval{qn_core::error::Language::Cypher, std::move(text)};
}

}  // namespace write

std::optional<cv::Value> entity_term(const Val& v) {
  if (v.kind() == Kind::Node) return v.as_node();
  if (v.kind() == Kind::Rel) return cv::Value(cv::Stmt{qn_core::Eid(v.as_rel())});
  return v.to_term();
}

Result<std::optional<std::int64_t>> valid_bound(std::string_view key, const Val& v) {
  switch (v.kind()) {
    case Kind::Null: return std::optional<std::int64_t>();
    case Kind::Date: return std::optional(v.as_date() * kDayMs);
    case Kind::DateTime: return std::optional(v.as_datetime().ms);
    default:
      return std::unexpected(
          CypherError::eval(std::string(key) + " must be a date or a datetime, got " + std::string(kind_name(v))));
  }
}

Result<void> Exec::tx_do(TxFn fn) {
  // The holder is emptied by the first run: a runner calling the wrapper twice is refused
  // rather than writing the statements twice.
  std::optional<TxFn> holder(std::move(fn));
  bool ran = false;
  auto done = runner->with_tx([&](Tx& tx) -> qn_core::Result<void> {
    if (!holder) return std::unexpected(write::internal("runs once"));
    TxFn once = std::move(*holder);
    holder.reset();
    if (!write.first_write) write.first_write = tx.retraction_mark();
    auto r = once(tx);
    if (!r) return r;
    ran = true;
    return {};
  });
  clear_caches();
  if (!done) return std::unexpected(CypherError(std::move(done).error()));
  if (!ran) return std::unexpected(CypherError(write::internal("ran")));
  return {};
}

Result<qn_core::Value> Exec::mint_node() {
  cv::Value node;
  QN_TRY(tx_do([&](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(node, tx.decode(tx.new_node()));
    return {};
  }));
  return node;
}

Result<Exec::PropMap> Exec::eval_prop_map(const std::optional<ast::Expr>& map, const Row& row) {
  PropMap out;
  if (!map) return out;
  struct Raw {
    std::string key;
    bool quoted;
    span::Span span;
    Val value;
  };
  std::vector<Raw> raw;
  if (const auto* lit = std::get_if<ast::expr::Map>(&map->kind)) {
    raw.reserve(lit->entries.size());
    for (const auto& entry : lit->entries) {
      QN_TRY_ASSIGN(auto v, eval_g(entry.value, row, nullptr));
      raw.push_back(Raw{entry.key.text, entry.key.quoted, entry.key.span, std::move(v)});
    }
  } else {
    QN_TRY_ASSIGN(auto v, eval_g(*map, row, nullptr));
    if (v.kind() != Kind::Map) return std::unexpected(CypherError::eval("a property map is expected"));
    for (auto& [key, value] : v.as_map()) raw.push_back(Raw{key, true, map->span, std::move(value)});
  }
  out.entries.reserve(raw.size());
  for (Raw& r : raw) {
    if (r.key == "@id" && r.quoted) {
      if (r.value.is_null()) return std::unexpected(CypherError::eval("@id must not be null"));
      if (r.value.kind() != Kind::String) return std::unexpected(CypherError::eval("@id must be a string"));
      auto id = vocab.resolve_id(r.value.as_str());
      if (!id) return std::unexpected(CypherError::eval(std::move(id).error()));
      out.id = std::move(*id);
      continue;
    }
    auto iri = vocab.resolve_text(r.key, r.quoted);
    if (!iri) return std::unexpected(CypherError::syntax(std::move(iri).error(), r.span));
    out.entries.push_back(PropEntry{std::move(*iri), std::move(r.key), std::move(r.value)});
  }
  return out;
}

Result<std::vector<std::string>> Exec::label_iris(const std::vector<std::vector<ast::Name>>& groups) {
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (const auto& group : groups) {
    if (group.empty()) continue;
    const ast::Name& name = group.front();
    if (group.size() > 1)
      return std::unexpected(CypherError::unsupported("a label disjunction in a write clause", name.span));
    if (name.text == "Statement" || name.text == "Predicate")
      return std::unexpected(
          CypherError::unsupported("the implicit label " + name.text + " in a write clause", name.span));
    QN_TRY_ASSIGN(std::string iri, resolve_name(name));
    out.push_back(std::move(iri));
  }
  return out;
}

Result<std::vector<qn_core::Value>> Exec::write_terms(const Val& v) {
  switch (v.kind()) {
    case Kind::Null: return std::vector<cv::Value>{};
    case Kind::Map: {
      // A parameter in the JSON form of a term that is not read as a value (a decimal, a
      // language-tagged string, an IRI) arrives as a map; say which forms are read.
      const auto& m = v.as_map();
      const bool term_form = m.contains("lex") || m.contains("iri");
      return std::unexpected(CypherError::eval(
          term_form ? "a map cannot be stored as a property value; of the term forms a parameter is read as a value "
                      "only as {\"$int\": \"\u2026\"} or as {\"lex\": \"\u2026\", \"datatype\": \"\u2026\"} of xsd:date or "
                      "xsd:dateTime"
                    : "a map cannot be stored as a property value"));
    }
    case Kind::Node:
    case Kind::Rel:
    case Kind::Path:
      return std::unexpected(CypherError::eval("a node, relationship or path cannot be stored as a property value"));
    case Kind::List: {
      std::vector<cv::Value> out;
      for (const Val& el : v.as_list()) {
        if (el.is_null() || el.kind() == Kind::List || el.kind() == Kind::Map)
          return std::unexpected(CypherError::eval("a property list must not contain null, lists or maps"));
        auto term = el.to_term();
        if (!term) return std::unexpected(CypherError::eval("unstorable list element"));
        // Stored-value equality: 1 and 1.0 are two values and both stay.
        if (std::find(out.begin(), out.end(), *term) == out.end()) out.push_back(std::move(*term));
      }
      return out;
    }
    default: {
      auto term = v.to_term();
      if (!term) return std::unexpected(CypherError::eval("unstorable value"));
      return std::vector<cv::Value>{std::move(*term)};
    }
  }
}

Result<void> Exec::retract_all(std::vector<qn_core::Eid> eids) {
  return tx_do([eids = std::move(eids)](Tx& tx) -> qn_core::Result<void> {
    for (qn_core::Eid e : eids) {
      QN_TRY(tx.retract(e));
    }
    return {};
  });
}

Result<write::StmtList> Exec::stmt_list(const std::vector<std::string>& labels, const std::vector<PropEntry>& entries) {
  write::StmtList out;
  out.reserve(labels.size() + entries.size());
  for (const auto& label : labels) out.emplace_back(std::string(qn_core::vocab::kRdfType), cv::Value::iri(label));
  for (const auto& e : entries) {
    QN_TRY_ASSIGN(auto terms, write_terms(e.value));
    for (auto& t : terms) out.emplace_back(e.iri, std::move(t));
  }
  return out;
}

Result<void> Exec::create_rows(std::vector<Row>& rows, const std::vector<ast::PatternPart>& parts) {
  for (Row& row : rows) {
    follow_row(row);
    QN_TRY(create_pattern(row, parts));
  }
  return {};
}

Result<void> Exec::create_pattern(Row& row, const std::vector<ast::PatternPart>& parts) {
  std::vector<Val> nodes;
  for (const auto& part : parts) {
    nodes.clear();
    nodes.reserve(part.nodes.size());
    for (const auto& np : part.nodes) {
      QN_TRY_ASSIGN(auto node, create_node(row, np, !part.rels.empty()));
      nodes.push_back(std::move(node));
    }
    std::vector<Val> rels;
    rels.reserve(part.rels.size());
    for (std::size_t i = 0; i < part.rels.size(); ++i) {
      QN_TRY_ASSIGN(auto rel, create_rel(row, part.rels[i], nodes[i], nodes[i + 1]));
      rels.push_back(std::move(rel));
    }
    if (!part.variable) continue;
    // A lone node bound to null writes nothing; its path is null too, as no path holds a null.
    if (part.rels.empty() && nodes.front().is_null()) {
      row.insert_or_assign(part.variable->text, Val::null());
      continue;
    }
    // In written order, whatever way the arrows point.
    value::ValList items;
    items.reserve(nodes.size() + rels.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      items.push_back(nodes[i]);
      if (i < rels.size()) items.push_back(rels[i]);
    }
    row.insert_or_assign(part.variable->text, Val::path(std::move(items)));
  }
  return {};
}

Result<Val> Exec::create_node(Row& row, const ast::NodePat& np, bool part_has_rel) {
  std::optional<Val> bound;
  if (np.variable)
    if (auto it = row.find(np.variable->text); it != row.end()) bound = it->second;
  QN_TRY_ASSIGN(auto props, eval_prop_map(np.properties, row));
  QN_TRY_ASSIGN(auto labels, label_iris(np.labels));

  cv::Value term;
  if (!bound) {
    const bool minted = !props.id;
    if (minted) {
      QN_TRY_ASSIGN(auto fresh, mint_node());
      term = std::move(fresh);
    } else {
      term = std::move(*props.id);
    }
    // Named by no live statement yet, perhaps never (a bare node), it is still this
    // statement's to write to.
    if (!term.is<cv::Stmt>()) write.writable.insert(term.lexical());
    // A bare node exists only through the statements that will name it: nothing to write.
    if (minted && labels.empty() && props.entries.empty() && !part_has_rel) {
      Val node = Val::node(std::move(term));
      if (np.variable) row.insert_or_assign(np.variable->text, node);
      return node;
    }
  } else {
    QN_TRY(check_writable(*bound));
    switch (bound->kind()) {
      case Kind::Null:
        if (part_has_rel) return std::unexpected(CypherError::eval("cannot create a relationship on a null node"));
        return Val::null();
      case Kind::Node: term = bound->as_node(); break;
      case Kind::Rel: term = cv::Stmt{qn_core::Eid(bound->as_rel())}; break;
      default:
        return std::unexpected(
            CypherError::eval("variable is a " + std::string(kind_name(*bound)) + ", not a node"));
    }
  }

  QN_TRY_ASSIGN(auto stmts, stmt_list(labels, props.entries));
  QN_TRY(tx_do([&term, &stmts](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto s, write::intern(tx, term));
    // Checked also when nothing is written about it: a statement or transaction not made yet
    // is refused here as any statement naming it would be.
    if (auto known = tx.check_known(s, qn_core::error::TermPosition::Subject); !known) return known;
    return write::assert_all(tx, s, stmts);
  }));
  Val node = Val::from_entity(term);
  if (np.variable) row.insert_or_assign(np.variable->text, node);
  return node;
}

Result<Val> Exec::create_rel(Row& row, const ast::RelPat& rp, const Val& left, const Val& right) {
  const bool reversed = rp.direction == ast::Direction::Incoming;
  auto start = entity_term(reversed ? right : left);
  auto end = entity_term(reversed ? left : right);
  if (!start || !end)
    return std::unexpected(CypherError::eval("cannot create a relationship on a null or unstorable end"));
  if (rp.types.empty())
    return std::unexpected(CypherError::syntax("a created relationship needs exactly one type", rp.span));
  const ast::Name& type_name = rp.types.front();
  auto type = resolve_name(type_name);
  if (!type) return std::unexpected(std::move(type).error());
  // An `@id` names no relationship: its statement identifier is its identity.
  QN_TRY_ASSIGN(auto props, eval_prop_map(rp.properties, row));

  RelWrite w{std::move(*start), std::move(*end), std::move(*type), {}, {}};
  std::vector<PropEntry> stored;
  stored.reserve(props.entries.size());
  std::string from_text, to_text;  // the bounds as the query wrote them
  for (PropEntry& e : props.entries) {
    // A relationship's transaction times are the store's, as in SET: no property stands for them.
    if (e.key == "txAdded" || e.key == "txRetracted")
      return std::unexpected(
          CypherError::unsupported("CREATE of " + e.key + " (transaction time is read-only)", rp.span));
    if (e.key == "validFrom" || e.key == "validTo") {
      // A null leaves the bound as it is; a later date or datetime replaces an earlier one.
      QN_TRY_ASSIGN(auto ms, valid_bound(e.key, e.value));
      if (!ms) continue;
      const bool from = e.key == "validFrom";
      (from ? w.valid.from : w.valid.to) = ms;
      (from ? from_text : to_text) = e.value.to_display();
      continue;
    }
    stored.push_back(std::move(e));
  }
  // The store refuses the interval too, but knows its bounds only as instants.
  if (auto ok = qn_core::engine::check_valid_time(w.valid, from_text, to_text); !ok)
    return std::unexpected(CypherError(std::move(ok).error()));
  QN_TRY_ASSIGN(auto stmts, stmt_list({}, stored));
  w.props = std::move(stmts);

  qn_core::Eid eid;
  QN_TRY(tx_do([&w, &eid](Tx& tx) -> qn_core::Result<void> {
    QN_TRY_ASSIGN(auto s, write::intern(tx, w.start));
    QN_TRY_ASSIGN(auto p, tx.sys(w.type));
    QN_TRY_ASSIGN(auto o, write::intern(tx, w.end));
    // Always a new statement: two CREATEs of the same relationship are two relationships.
    QN_TRY_ASSIGN(eid, tx.create(s, p, o, w.valid));
    return write::assert_all(tx, eid.id(), w.props);
  }));
  Val rel = Val::rel(eid.id());
  if (rp.variable) row.insert_or_assign(rp.variable->text, rel);
  return rel;
}

}  // namespace qn_cypher::exec
