// The write side of statements: the one write path, row insertion and retraction, reuse,
// uniqueness and cardinality one, and the operations callers use.

#include <fmt/format.h>

#include "qn-core/engine/reserved.h"
#include "qn-core/codec.h"
#include "qn-core/engine/tx.h"
#include "qn-core/mapping.h"
#include "qn-core/vocab.h"

namespace qn_core::engine {
namespace {

using error::TermPosition;

SqlValue bound(const std::optional<std::int64_t>& b) { return b ? SqlValue::integer(*b) : SqlValue::null(); }
SqlValue id_param(ObjectId id) { return SqlValue::integer(id.as_i64()); }

// A cell that holds a statement identifier; anything else is passed over.
std::optional<Eid> stmt_cell(const SqlValue& v) {
  const auto* i = v.as_integer();
  if (!i) return std::nullopt;
  ObjectId id = ObjectId::from_i64(*i);
  if (!id.has_tag(Tag::STMT)) return std::nullopt;
  return Eid(id);
}

Tag tag_of(ObjectId id) { return static_cast<Tag>(id.tag_bits()); }

bool is_literal_tag(Tag t) { return static_cast<int>(t) >= static_cast<int>(Tag::INT); }

// Why a literal could not be written back in a query, or none: its datatype must be an
// absolute IRI and its language a well-formed tag, as the query languages demand of theirs.
std::optional<std::string> literal_fault(const value::Value& v) {
  if (const auto* t = std::get_if<value::Typed>(&v.variant())) {
    if (auto fault = mapping::iri_fault(t->datatype))
      return "a literal's datatype must be an absolute IRI (" + *fault + "): ";
  } else if (const auto* l = std::get_if<value::LangStr>(&v.variant())) {
    if (!value::valid_lang_tag(l->lang))
      return std::string(value::kLangTagRule) + ": ";
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> Tx::predicate_text(ObjectId p) {
  QN_TRY_ASSIGN(auto text, dict_->iri(direct(), p));
  return text.value_or(std::string());
}

Result<std::optional<ObjectId>> Tx::in_graph_id() {
  if (in_graph_) return in_graph_;
  QN_TRY_ASSIGN(auto found, dict_->lookup_value(direct(), value::Value::iri(vocab::kInGraph)));
  if (found) in_graph_ = found;
  return found;
}

// Only identifiers this transaction handed out from the running counters count: nothing
// committed can name them. A caller may give any node, blank-node or statement number, one
// past the counters included, so a number alone never proves the identifier new.
bool Tx::made_here(ObjectId id) const {
  if (id.tag_bits() == 15) return false;
  auto n = static_cast<std::int64_t>(id.payload());
  auto handed_out = [n](std::int64_t begin, std::int64_t running) { return n >= begin && n < running; };
  Tag tag = tag_of(id);
  if (id::is_term_tag(tag)) return handed_out(begin_.next_term, dict_->next_term());
  switch (tag) {
    case Tag::NODE: return handed_out(begin_.next_node, next_node_) && !named_nodes_.contains(n);
    case Tag::BNODE: return handed_out(begin_.next_bnode, next_bnode_) && !named_bnodes_.contains(n);
    case Tag::STMT: return handed_out(begin_.next_stmt, next_stmt_);
    default: return false;
  }
}

Result<void> Tx::note_named(ObjectId id, error::TermPosition pos) {
  if (id.tag_bits() == 15) return {};
  std::int64_t* running = nullptr;
  std::set<std::int64_t>* named = nullptr;
  switch (tag_of(id)) {
    case Tag::NODE: running = &next_node_, named = &named_nodes_; break;
    case Tag::BNODE: running = &next_bnode_, named = &named_bnodes_; break;
    default: return {};
  }
  auto n = static_cast<std::int64_t>(id.payload());
  if (n < *running) return {};
  // The counter must be able to move past it.
  if (id.payload() > codec::kLastCountedNumber)
    return fail(error::InvalidTerm{pos, codec::counted_number_too_large(tag_of(id) == Tag::NODE, id.payload())});
  named->insert(n);
  return {};
}

bool Tx::surely_absent(ObjectId s, ObjectId p, ObjectId o) const {
  return (made_here(s) || made_here(p) || made_here(o)) && !inserted_spo_.contains(Spo{s, p, o});
}

Result<void> Tx::check_external(ObjectId s, std::string_view iri, ObjectId o) {
  QN_TRY(reserved::check_predicate(iri, tag_of(s)));
  if (iri != vocab::kRdfType || !o.has_tag(Tag::IRI)) return {};
  QN_TRY_ASSIGN(auto cls, iri_of(o));  // a class is one of few terms, decoded from the cache
  if (cls == vocab::kGraph) QN_TRY(check_graph_target(s));
  return {};
}

Result<Written> Tx::write(ObjectId s, ObjectId p, ObjectId o, ValidTime valid, bool reuse, bool internal) {
  return track([&]() -> Result<Written> {
    QN_TRY(check_positions(s, p, o));
    QN_TRY_ASSIGN(std::string iri, predicate_text(p));
    if (!internal) QN_TRY(check_external(s, iri, o));
    QN_TRY(check_valid_time(valid));
    auto flag = schema::flag_from_iri(iri);
    if (flag) {
      QN_TRY(validate_flag(*flag, p, s, o));
      QN_TRY(validate_schema_change(*flag, s, o));
    } else {
      QN_TRY(check_value_type(p, o));
    }
    std::optional<bool> twin;
    if (reuse && !surely_absent(s, p, o)) {
      QN_TRY_ASSIGN(Overlap found, overlapping(s, p, o, valid));
      if (found.live) return Written{true, *found.live};
      twin = found.any;
    }
    // Nothing below inserts a row before this statement's own: retractions only close rows.
    QN_TRY(unique_and_cardinality(s, p, o, valid, flag.has_value()));
    Eid eid = take_eid();  // consumed even when the statement is refused below
    if (s == eid.id() || o == eid.id()) return fail(error::SelfReference{eid});
    QN_TRY(insert_known(eid, s, p, o, valid, twin));
    return Written{false, eid};
  }());
}

Result<void> Tx::insert_row(Eid eid, ObjectId s, ObjectId p, ObjectId o, ValidTime valid) {
  return insert_known(eid, s, p, o, valid, std::nullopt);
}

Result<void> Tx::insert_known(Eid eid, ObjectId s, ObjectId p, ObjectId o, ValidTime valid, std::optional<bool> twin) {
  return track([&]() -> Result<void> {
    QN_TRY(note_named(s, error::TermPosition::Subject));
    QN_TRY(note_named(p, error::TermPosition::Predicate));
    QN_TRY(note_named(o, error::TermPosition::Object));
    bool first_of_kind = surely_absent(s, p, o);
    bool held_twin = !first_of_kind && rows_->holds(s, p, o);
    QN_TRY(rows_->add(NewRow{eid, s, p, o, t_, valid.from, valid.to}));
    asserted_.push_back(eid);
    inserted_spo_.insert(Spo{s, p, o});
    // The planner eliminates duplicates only for predicates listed here, so a predicate enters
    // the list the first time two statements share subject, predicate and object.
    if (!first_of_kind && !multi_preds_.contains(p)) {
      bool dup = twin.value_or(held_twin);
      if (!dup && !twin) {
        // Any twin is stored (or was held and has been written since) with the rows that
        // are not held.
        QN_TRY_ASSIGN(auto stored, direct().query_i64("SELECT eid FROM triple WHERE s = ?1 AND p = ?2 AND o = ?3 AND eid <> ?4 LIMIT 1",
                                                      Params({id_param(s), id_param(p), id_param(o), id_param(eid.id())})));
        dup = stored.has_value();
      }
      if (dup) {
        multi_preds_.insert(p);
        QN_TRY_ASSIGN(auto added, exec_->execute(
                                      "INSERT INTO pred_multi(p) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM pred_multi WHERE p = ?1)",
                                      Params({id_param(p)})));
        if (added > 0) ++multi_version_;
      }
    }
    QN_TRY_ASSIGN(std::string iri, predicate_text(p));
    if (schema::flag_from_iri(iri)) schema_cache_.clear();
    return {};
  }());
}

Result<bool> Tx::retract_row(Eid eid, RetractKind kind) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(auto changed, exec_->execute("UPDATE triple SET t_ret = ?1, ret_kind = ?2 WHERE eid = ?3 AND t_ret IS NULL",
                                               Params({SqlValue::integer(t_), SqlValue::integer(static_cast<std::int64_t>(kind)),
                                                       id_param(eid.id())})));
    if (changed == 0) return false;
    QN_TRY_ASSIGN(auto in_graph, in_graph_id());
    bool membership = false;
    if (in_graph) {
      QN_TRY_ASSIGN(auto p, exec_->query_i64("SELECT p FROM triple WHERE eid = ?1", Params({id_param(eid.id())})));
      membership = p && *p == in_graph->as_i64();
    }
    (membership ? memberships_retracted_ : retracted_).emplace_back(eid, kind);
    schema_cache_.clear();
    return true;
  }());
}

Result<std::optional<Eid>> Tx::find_overlapping(ObjectId s, ObjectId p, ObjectId o, ValidTime valid) {
  return track([&]() -> Result<std::optional<Eid>> {
    QN_TRY_ASSIGN(Overlap found, overlapping(s, p, o, valid));
    return found.live;
  }());
}

Result<Tx::Overlap> Tx::overlapping(ObjectId s, ObjectId p, ObjectId o, ValidTime valid) {
  return track([&]() -> Result<Overlap> {
    // Held rows are live (a retraction writes them first) and not in the table yet.
    std::optional<Eid> found;
    auto overlaps = [&](const std::optional<std::int64_t>& from, const std::optional<std::int64_t>& to) {
      return (!from || !valid.to || *from < *valid.to) && (!valid.from || !to || *valid.from < *to);
    };
    rows_->each_with(s, p, o, [&](const NewRow& r) {
      if (overlaps(r.v_from, r.v_to) && (!found || r.eid < *found)) found = r.eid;
    });
    // min() rather than ORDER BY ... LIMIT 1, which builds a temporary table for each call;
    // the count spares a new statement's insert a second look for a twin.
    QN_TRY_ASSIGN(auto row, direct().first_row(
                                "SELECT min(eid) FILTER (WHERE t_ret IS NULL "
                                "AND (v_from IS NULL OR ?5 IS NULL OR v_from < ?5) "
                                "AND (?4 IS NULL OR v_to IS NULL OR ?4 < v_to)), count(*) "
                                "FROM triple WHERE s = ?1 AND p = ?2 AND o = ?3",
                                Params({id_param(s), id_param(p), id_param(o), bound(valid.from), bound(valid.to)})));
    std::optional<Eid> stored;
    bool any = rows_->holds(s, p, o);
    if (row && row->size() == 2) {
      stored = stmt_cell((*row)[0]);
      const auto* n = (*row)[1].as_integer();
      any = any || (n && *n > 0);
    }
    if (stored && (!found || *stored < *found)) found = stored;
    return Overlap{found, any};
  }());
}

Result<void> Tx::unique_and_cardinality(ObjectId s, ObjectId p, ObjectId o, ValidTime valid, bool is_flag) {
  return track([&]() -> Result<void> {
    if (is_flag) {
      // A new flag value replaces every other live value of the flag, whatever the valid times.
      valid = ValidTime{};
    } else {
      QN_TRY_ASSIGN(PredSchema flags, schema(p));
      if (flags.unique) {
        QN_TRY_ASSIGN(auto holder, exec_->query_i64(
                                       "SELECT s FROM triple WHERE p = ?1 AND o = ?2 AND t_ret IS NULL AND s <> ?3 LIMIT 1",
                                       Params({id_param(p), id_param(o), id_param(s)})));
        if (holder) return fail(error::UniqueViolation{p, o, ObjectId::from_i64(*holder)});
      }
      if (!flags.cardinality_one) return {};
    }
    std::vector<Eid> replaced;
    QN_TRY(exec_->query("SELECT eid FROM triple WHERE s = ?1 AND p = ?2 AND o <> ?3 AND t_ret IS NULL "
                        "AND (v_from IS NULL OR ?5 IS NULL OR v_from < ?5) "
                        "AND (?4 IS NULL OR v_to IS NULL OR ?4 < v_to) ORDER BY eid",
                        Params({id_param(s), id_param(p), id_param(o), bound(valid.from), bound(valid.to)}),
                        [&](exec::Row row) -> Result<void> {
                          if (auto eid = stmt_cell(row[0])) replaced.push_back(*eid);
                          return {};
                        }));
    for (Eid eid : replaced) QN_TRY(retract_root(eid, RetractKind::Cardinality));
    return {};
  }());
}

Result<std::optional<bool>> Tx::live(Eid eid) {
  return track([&]() -> Result<std::optional<bool>> {
    QN_TRY_ASSIGN(auto row, exec_->first_row("SELECT t_ret FROM triple WHERE eid = ?1", Params({id_param(eid.id())})));
    if (!row || row->empty()) return std::optional<bool>();
    return std::optional<bool>((*row)[0].is_null());
  }());
}

Error Tx::not_live(Eid eid) {
  return retracted("SELECT t.t_ret, x.instant FROM triple AS t LEFT JOIN tx AS x ON x.t = t.t_ret WHERE t.eid = ?1",
                   eid.id(), error::NotLive{eid});
}

Result<bool> Tx::node_live(ObjectId node) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(auto row, exec_->first_row("SELECT EXISTS (SELECT 1 FROM triple WHERE s = ?1 AND t_ret IS NULL) "
                                             "OR EXISTS (SELECT 1 FROM triple WHERE o = ?1 AND t_ret IS NULL)",
                                             Params({id_param(node)})));
    const auto* any = row && !row->empty() ? (*row)[0].as_integer() : nullptr;
    return any && *any != 0;
  }());
}

Error Tx::node_not_live(ObjectId node, std::string element_id) {
  // The node went with the last statement naming it; none ever named it when there is none.
  return retracted("SELECT g.t, x.instant FROM (SELECT max(t_ret) AS t FROM (SELECT t_ret FROM triple WHERE s = ?1 "
                   "UNION ALL SELECT t_ret FROM triple WHERE o = ?1)) AS g LEFT JOIN tx AS x ON x.t = g.t",
                   node, error::NotLive{Eid(), std::nullopt, std::nullopt, std::nullopt, std::move(element_id)});
}

Result<bool> Tx::retracted_since_naming(RetractionMark mark, ObjectId node) {
  return track([&]() -> Result<bool> {
    // Each retraction is indexed once, when first asked about, so that a statement asking of
    // many nodes pays for its retractions once and not for each node.
    for (; indexed_.statements < retracted_.size(); ++indexed_.statements)
      retraction_at_[retracted_[indexed_.statements].first] = {false, indexed_.statements};
    for (; indexed_.memberships < memberships_retracted_.size(); ++indexed_.memberships)
      retraction_at_[memberships_retracted_[indexed_.memberships].first] = {true, indexed_.memberships};
    bool named = false;
    // The node's own rows are few; those this transaction retracted may be many, so the
    // retraction time is kept from choosing the index.
    QN_TRY(exec_->query("SELECT eid FROM triple WHERE s = ?1 AND +t_ret = ?2 "
                        "UNION ALL SELECT eid FROM triple WHERE o = ?1 AND +t_ret = ?2",
                        Params({id_param(node), SqlValue::integer(t_)}), [&](exec::Row row) -> Result<void> {
                          auto eid = stmt_cell(row[0]);
                          auto at = eid ? retraction_at_.find(*eid) : retraction_at_.end();
                          if (at == retraction_at_.end()) return {};
                          const auto [membership, i] = at->second;
                          if (i >= (membership ? mark.memberships : mark.statements)) named = true;
                          return {};
                        }));
    return named;
  }());
}

Error Tx::retracted(std::string_view sql, ObjectId id, error::NotLive what) {
  auto row = exec_->first_row(sql, Params({id_param(id)}));
  if (!row) return std::move(row).error();
  if (!*row || (*row)->size() < 2) return what;
  const auto* by = (**row)[0].as_integer();
  const auto* at = (**row)[1].as_integer();
  if (by) what.retracted_by = *by;
  // Retracted by this transaction, whose time is not written yet.
  if (at && !(by && *by == t_)) what.retracted_at = *at;
  return what;
}

Result<void> Tx::check_positions(ObjectId s, ObjectId p, ObjectId o) {
  return track([&]() -> Result<void> {
    for (ObjectId id : {s, p, o})
      if (id.tag_bits() == 15) return fail(error::Unsupported{"SEALED (M6)"});
    if (is_literal_tag(tag_of(s)))
      return fail(error::InvalidTerm{TermPosition::Subject, "a literal cannot be a subject: ", s});
    if (tag_of(p) != Tag::IRI)
      return fail(error::InvalidTerm{TermPosition::Predicate, "a predicate must be an IRI, not ", p});
    QN_TRY(check_known(s, TermPosition::Subject));
    QN_TRY(check_known(p, TermPosition::Predicate));
    QN_TRY(check_known(o, TermPosition::Object));
    // Only writes are held to this: a file that stored such a literal earlier still reads.
    if (tag_of(o) == Tag::TYPED || tag_of(o) == Tag::LANG_STR) {
      QN_TRY_ASSIGN(value::Value lit, dict_->decode(direct(), o));
      if (auto fault = literal_fault(lit)) return fail(error::InvalidTerm{TermPosition::Object, std::move(*fault), o});
    }
    return {};
  }());
}

Result<void> Tx::check_known(ObjectId id, error::TermPosition pos) {
  return track([&]() -> Result<void> {
    if (id.tag_bits() == 15) return fail(error::Unsupported{"SEALED (M6)"});
    Tag tag = tag_of(id);
    // Whatever later got a number not yet given out would inherit what is said about it now.
    // The running counter covers statements of this transaction, of dry runs and of `with`.
    // Numbers start at 1: statement 0 was never handed out.
    if (tag == Tag::STMT && (id.payload() < 1 || id.payload() >= static_cast<std::uint64_t>(next_stmt_)))
      return fail(error::NotLive{Eid(id)});
    if (tag == Tag::TX && (id.payload() < 1 || id.payload() > static_cast<std::uint64_t>(t_)))
      return fail(error::NotLive::transaction(static_cast<std::int64_t>(id.payload())));
    // "urn:quarnel:node:0" is a plain IRI, so node 0 could never be named again.
    if ((tag == Tag::NODE || tag == Tag::BNODE) && id.payload() == 0)
      return fail(error::InvalidTerm{pos, codec::counted_number_zero(tag == Tag::NODE)});
    if (!id::is_term_tag(tag)) return {};
    QN_TRY_ASSIGN(auto term, dict_->term(direct(), static_cast<std::int64_t>(id.payload())));
    if (!term || term->tag != tag) return fail(error::InvalidTerm{pos, "unknown term id " + id.text()});
    return {};
  }());
}

Result<Written> Tx::assert_with(IntoObject s, IntoObject p, IntoObject o, AssertOpts opts) {
  return track([&]() -> Result<Written> {
    QN_TRY_ASSIGN(ObjectId si, s.into_object(*this));
    QN_TRY_ASSIGN(ObjectId pi, p.into_object(*this));
    QN_TRY_ASSIGN(ObjectId oi, o.into_object(*this));
    QN_TRY_ASSIGN(Written w, write(si, pi, oi, opts.valid, true, false));
    if (w.reused) {
      existing_.push_back(w.eid);
      if (opts.confirm) QN_TRY(confirm(w.eid));
    }
    return w;
  }());
}

Result<Eid> Tx::create(IntoObject s, IntoObject p, IntoObject o, ValidTime valid) {
  return track([&]() -> Result<Eid> {
    QN_TRY_ASSIGN(ObjectId si, s.into_object(*this));
    QN_TRY_ASSIGN(ObjectId pi, p.into_object(*this));
    QN_TRY_ASSIGN(ObjectId oi, o.into_object(*this));
    QN_TRY_ASSIGN(Written w, write(si, pi, oi, valid, false, false));
    return w.eid;
  }());
}

Result<ObjectId> Tx::upsert(IntoObject p, IntoObject o) {
  return track([&]() -> Result<ObjectId> {
    QN_TRY_ASSIGN(ObjectId pi, p.into_object(*this));
    QN_TRY_ASSIGN(ObjectId oi, o.into_object(*this));
    if (tag_of(pi) != Tag::IRI) return fail(error::InvalidTerm{TermPosition::Predicate, "predicate must be an IRI"});
    QN_TRY(check_known(pi, TermPosition::Predicate));
    QN_TRY_ASSIGN(PredSchema flags, schema(pi));
    if (!flags.unique) return fail(error::NotUniquePredicate{pi});
    QN_TRY_ASSIGN(auto holder, exec_->query_i64("SELECT s FROM triple WHERE p = ?1 AND o = ?2 AND t_ret IS NULL ORDER BY eid LIMIT 1",
                                                Params({id_param(pi), id_param(oi)})));
    if (holder) return ObjectId::from_i64(*holder);
    ObjectId node = new_node();
    QN_TRY(assert_with(node, pi, oi));
    return node;
  }());
}

Result<Eid> Tx::confirm(Eid eid) {
  return track([&]() -> Result<Eid> {
    QN_TRY_ASSIGN(auto is_live, live(eid));
    if (!is_live || !*is_live) return fail(not_live(eid));
    QN_TRY_ASSIGN(ObjectId by, sys(vocab::kConfirmedBy));
    ObjectId me = ObjectId::make(Tag::TX, static_cast<std::uint64_t>(t_));
    QN_TRY_ASSIGN(Written w, write(eid.id(), by, me, ValidTime{}, true, true));
    return w.eid;
  }());
}

Result<bool> Tx::retract(Eid eid) { return track(retract_root(eid, RetractKind::Explicit)); }

Result<std::vector<Eid>> Tx::retract_matching(std::optional<ObjectId> s, std::optional<ObjectId> p,
                                              std::optional<ObjectId> o) {
  return track([&]() -> Result<std::vector<Eid>> {
    std::string sql = "SELECT eid FROM triple WHERE t_ret IS NULL";
    Params params;
    const std::pair<const char*, const std::optional<ObjectId>*> positions[] = {{"s", &s}, {"p", &p}, {"o", &o}};
    for (auto [column, term] : positions) {
      if (!*term) continue;
      if ((*term)->tag_bits() == 15) return fail(error::Unsupported{"SEALED (M6)"});
      sql += fmt::format(" AND {} = {}", column, params.push(id_param(**term)));
    }
    sql += " ORDER BY eid";
    std::vector<Eid> out;
    QN_TRY(exec_->query(sql, params, [&](exec::Row row) -> Result<void> {
      if (auto eid = stmt_cell(row[0])) out.push_back(*eid);
      return {};
    }));
    for (Eid e : out) QN_TRY(retract_root(e, RetractKind::Explicit));
    return out;
  }());
}

}  // namespace qn_core::engine
