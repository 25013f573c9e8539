// Schema flags inside a write transaction: reading a predicate's flags, checking flag
// statements and the values a flagged predicate receives.

#include <algorithm>

#include "qn-core/engine/tx.h"
#include "qn-core/vocab.h"

namespace qn_core::engine {
namespace {

SqlValue id_param(ObjectId id) { return SqlValue::integer(id.as_i64()); }
// An absent flag predicate binds 0 in its place, so the IN list always has four entries.
SqlValue opt_param(const std::optional<ObjectId>& id) { return SqlValue::integer(id ? id->as_i64() : 0); }
// Casts the raw tag bits without checking that they name a tag.
Tag tag_of(ObjectId id) { return static_cast<Tag>(id.tag_bits()); }

// Appends the statement identifiers found among the first n cells of the row.
void collect_stmts(const std::vector<SqlValue>& row, std::size_t n, std::vector<Eid>& out) {
  for (std::size_t i = 0; i < n && i < row.size(); ++i) {
    const auto* v = row[i].as_integer();
    if (v && ObjectId::from_i64(*v).has_tag(Tag::STMT)) out.emplace_back(ObjectId::from_i64(*v));
  }
}

}  // namespace

// Results are cached per predicate in schema_cache_; a later call returns the cached entry without
// querying.
Result<PredSchema> Tx::schema(ObjectId p) {
  return track([&]() -> Result<PredSchema> {
    if (auto it = schema_cache_.find(p); it != schema_cache_.end()) return it->second;
    std::optional<ObjectId> flags[4];
    const std::string_view iris[4] = {vocab::kCardinality, vocab::kUnique, vocab::kValueType, vocab::kIsEdge};
    bool any = false;
    // The flag predicates are only looked up, never created. If none exists, no flag statement can
    // exist, and the query is skipped.
    for (int i = 0; i < 4; ++i) {
      QN_TRY_ASSIGN(flags[i], sys_lookup(iris[i]));
      any = any || flags[i].has_value();
    }
    PredSchema out;
    if (any) {
      QN_TRY_ASSIGN(auto one, sys_lookup(vocab::kOne));
      // Ordering by eid lets a later statement for the same flag overwrite an earlier one in the
      // loop.
      QN_TRY_ASSIGN(auto rows, exec_->rows("SELECT p, o FROM triple WHERE s = ?1 AND t_ret IS NULL AND p IN (?2, ?3, ?4, ?5) ORDER BY eid",
                                           Params({id_param(p), opt_param(flags[0]), opt_param(flags[1]),
                                                   opt_param(flags[2]), opt_param(flags[3])})));
      for (const auto& row : rows) {
        const auto* pc = row[0].as_integer();
        const auto* oc = row[1].as_integer();
        if (!pc || !oc) continue;
        ObjectId fp = ObjectId::from_i64(*pc);
        ObjectId fo = ObjectId::from_i64(*oc);
        // Cardinality is one only when the object is the sys one identifier. If that IRI was never
        // stored, the result is false.
        if (fp == flags[0]) out.cardinality_one = one && fo == *one;
        else if (fp == flags[1]) out.unique = fo == schema::kTrue;
        else if (fp == flags[2]) out.value_type = fo;
        else if (fp == flags[3]) out.is_edge = fo == schema::kTrue;
      }
    }
    schema_cache_.emplace(p, out);
    return out;
  }());
}

Result<void> Tx::validate_flag(Flag flag, ObjectId p, ObjectId s, ObjectId o) {
  return track([&]() -> Result<void> {
    // Flags are declared only on IRI predicates outside the sys namespace.
    if (tag_of(s) != Tag::IRI)
      return fail(error::InvalidTerm{error::TermPosition::Subject, "schema flags need an IRI subject"});
    QN_TRY_ASSIGN(auto subject, iri_of(s));
    // A subject with no IRI text is treated as empty text.
    std::string text = subject.value_or(std::string());
    if (text.starts_with(vocab::kSys)) return fail(error::ReservedNamespace{text});
    Tag expected = Tag::IRI;
    bool ok = false;
    switch (flag) {
      case Flag::Cardinality: {
        QN_TRY_ASSIGN(auto value, iri_of(o));
        ok = value && (*value == vocab::kOne || *value == vocab::kMany);
        break;
      }
      case Flag::ValueType: {
        QN_TRY_ASSIGN(auto value, iri_of(o));
        // Any IRI outside sys is accepted as a datatype; a sys IRI must name a tag.
        ok = value && (!value->starts_with(vocab::kSys) || vocab::tag_from_iri(*value).has_value());
        break;
      }
      case Flag::Unique:
      case Flag::IsEdge:
        expected = Tag::BOOL;
        ok = o.has_tag(Tag::BOOL);
        break;
    }
    if (ok) return {};
    // The error names the expected type by the sys IRI of the expected tag.
    QN_TRY_ASSIGN(ObjectId type, sys(vocab::tag_iri(expected)));
    return fail(error::ValueTypeMismatch{p, type, tag_of(o), o});
  }());
}

// Collects the live statements of predicate s that the new flag value would break, and fails
// listing them all.
Result<void> Tx::validate_schema_change(Flag flag, ObjectId s, ObjectId o) {
  return track([&]() -> Result<void> {
    std::vector<Eid> conflicts;
    switch (flag) {
      case Flag::Unique: {
        // Setting unique to false can never conflict.
        if (o != schema::kTrue) return {};
        // Finds statements whose object value is shared by more than one subject.
        QN_TRY_ASSIGN(auto rows, exec_->rows("SELECT eid FROM triple WHERE p = ?1 AND t_ret IS NULL AND o IN "
                                             "(SELECT o FROM triple WHERE p = ?1 AND t_ret IS NULL GROUP BY o "
                                             "HAVING COUNT(DISTINCT s) > 1)",
                                             Params({id_param(s)})));
        for (const auto& row : rows) collect_stmts(row, 1, conflicts);
        break;
      }
      case Flag::ValueType: {
        QN_TRY_ASSIGN(auto rows, exec_->rows("SELECT eid, o FROM triple WHERE p = ?1 AND t_ret IS NULL", Params({id_param(s)})));
        for (const auto& row : rows) {
          const auto* obj = row[1].as_integer();
          if (!obj) continue;
          QN_TRY_ASSIGN(bool match, matches_value_type(o, ObjectId::from_i64(*obj)));
          if (!match) collect_stmts(row, 1, conflicts);
        }
        break;
      }
      case Flag::Cardinality: {
        QN_TRY_ASSIGN(auto value, iri_of(o));
        // Only cardinality one restricts existing data.
        if (value != vocab::kOne) return {};
        // Pairs statements with the same subject, different objects and overlapping valid time,
        // where a NULL bound is open. [0,10) and [10,20) do not overlap, because 10 < 10 is false.
        QN_TRY_ASSIGN(auto rows, exec_->rows(
                                     "SELECT a.eid, b.eid FROM triple a JOIN triple b ON b.p = a.p AND b.s = a.s AND "
                                     "b.o <> a.o AND b.t_ret IS NULL AND (a.v_from IS NULL OR b.v_to IS NULL OR "
                                     "a.v_from < b.v_to) AND (b.v_from IS NULL OR a.v_to IS NULL OR b.v_from < a.v_to) "
                                     "WHERE a.p = ?1 AND a.t_ret IS NULL",
                                     Params({id_param(s)})));
        for (const auto& row : rows) collect_stmts(row, 2, conflicts);
        break;
      }
      case Flag::IsEdge:
        return {};
    }
    if (conflicts.empty()) return {};
    // Sorting and removing duplicates is needed because each conflicting pair reports both eids,
    // often more than once.
    std::sort(conflicts.begin(), conflicts.end());
    conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());
    // The flag is named as "sys:" plus the part of its IRI after the sys namespace.
    std::string flag_name = "sys:" + std::string(flag_iri(flag).substr(vocab::kSys.size()));
    return fail(error::SchemaConflict{std::move(conflicts), std::move(flag_name), s});
  }());
}

Result<void> Tx::check_value_type(ObjectId p, ObjectId o) {
  return track([&]() -> Result<void> {
    QN_TRY_ASSIGN(PredSchema flags, schema(p));
    if (!flags.value_type) return {};
    QN_TRY_ASSIGN(bool ok, matches_value_type(*flags.value_type, o));
    if (!ok) return fail(error::ValueTypeMismatch{p, *flags.value_type, tag_of(o), o});
    return {};
  }());
}

// A value type with no IRI text matches nothing, and tag 15 never matches. A sys tag IRI demands
// exactly that tag. Any other IRI accepts its datatype tags, or a TYPED term whose datatype id
// equals vt.
Result<bool> Tx::matches_value_type(ObjectId vt, ObjectId o) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(auto iri, iri_of(vt));
    if (!iri) return false;
    if (o.tag_bits() == 15) return false;
    if (auto tag = vocab::tag_from_iri(*iri)) return o.has_tag(*tag);
    auto tags = schema::datatype_tags(*iri);
    if (std::find(tags.begin(), tags.end(), tag_of(o)) != tags.end()) return true;
    if (o.has_tag(Tag::TYPED)) {
      // A TYPED identifier's payload is the row id of its term.
      QN_TRY_ASSIGN(auto term, dict_->term(direct(), static_cast<std::int64_t>(o.payload())));
      return term && term->dt == vt.as_i64();
    }
    return false;
  }());
}

}  // namespace qn_core::engine
