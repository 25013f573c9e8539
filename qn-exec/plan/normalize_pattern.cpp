// Planning of triple patterns, constants and time views: the planner's contact with stored
// data. A constant the dictionary does not hold, a constant of the wrong kind for its position
// and a view under which nothing is visible are answers ("cannot match"), never errors.

#include "qn-core/codec.h"
#include "qn-core/term.h"
#include "qn-core/value.h"
#include "qn-core/vocab.h"
#include "qn-exec/plan/normalize.h"

namespace qn_exec::plan::normalize {

namespace op = qn_ir::op;
namespace vw = qn_ir::view;
using qn_core::fail;
using qn_core::Tag;
using qn_core::error::InvalidQuery;

namespace {

constexpr std::string_view kInstantSql = "SELECT coalesce(max(t), 0) FROM tx WHERE instant <= ?1";
constexpr std::string_view kMultiSql = "SELECT 1 FROM pred_multi WHERE p = ?1";
constexpr std::string_view kVolatileKeySql = "SELECT 1 FROM volatile WHERE key = ?1 LIMIT 1";
constexpr std::string_view kValueEndSql = "SELECT 1 FROM pred_value_end WHERE p = ?1";

// Subjects are IRIs, nodes, blank nodes, statements or transactions (tags below 5);
// predicates are IRIs; objects may be anything.
bool tag_fits(Tag tag, Position pos) {
  switch (pos) {
    case Position::Subject: return static_cast<std::uint8_t>(tag) < 5;
    case Position::Predicate: return tag == Tag::IRI;
    case Position::Object: return true;
  }
  return false;
}

bool value_fits(const Value& v, Position pos) {
  switch (pos) {
    case Position::Subject:
      return v.is<qn_core::value::Iri>() || v.is<qn_core::value::Node>() ||
             v.is<qn_core::value::BNode>() || v.is<qn_core::value::Stmt>() ||
             v.is<qn_core::value::Tx>();
    case Position::Predicate: return v.is<qn_core::value::Iri>();
    case Position::Object: return true;
  }
  return false;
}

// An identifier can match at a position when its tag is readable (not the reserved 15) and
// fits the position.
std::optional<PTerm> id_term(ObjectId id, Position pos) {
  auto tag = id.tag();
  if (!tag || !tag_fits(*tag, pos)) return std::nullopt;
  return PTerm::id(id);
}

ResolvedView resolved(const vw::View& v, std::optional<std::uint64_t> as_of) {
  if (as_of) return ResolvedView::at(*as_of, v.valid_at);
  if (v.is_history()) return ResolvedView::history(v.valid_at);
  return ResolvedView::now(v.valid_at);
}

}  // namespace

Result<std::optional<ResolvedView>> Planner::view(const vw::View& v) {
  if (auto hit = views_.find(v); hit != views_.end()) return hit->second;
  std::optional<ResolvedView> out;
  if (const vw::AsOf* as_of = v.as_of()) {
    std::uint64_t tx = 0;
    if (const auto* instant = std::get_if<vw::AsOfInstant>(as_of)) {
      if (auto hit = reads_->instants.find(instant->ms); hit != reads_->instants.end()) {
        tx = hit->second;
      } else {
        qn_core::Params params;
        params.push(qn_core::SqlValue::integer(instant->ms));
        QN_TRY_ASSIGN(std::optional<std::int64_t> last, exec_.query_i64(kInstantSql, params));
        if (last && *last > 0) tx = static_cast<std::uint64_t>(*last);
        reads_->instants.emplace(instant->ms, tx);
      }
    } else {
      tx = std::get<vw::AsOfTx>(*as_of).tx;
    }
    if (tx > 0) out = resolved(v, tx);
  } else {
    out = resolved(v, std::nullopt);
  }
  views_.emplace(v, out);
  return out;
}

Result<Encoding> Planner::encode(const Value& v) {
  std::string key;
  qn_core::value::append_identity(key, v);
  if (auto hit = reads_->encodings.find(key); hit != reads_->encodings.end()) return hit->second;
  QN_TRY_ASSIGN(std::optional<ObjectId> id, qn_core::term::TermReader::encode(exec_, v));
  Encoding enc{id, v.canonical()};
  reads_->encodings.emplace(std::move(key), enc);
  return enc;
}

ObjectId Planner::synthetic_id(const Value& canonical) {
  std::string key = canonical.debug();
  if (auto hit = synthetic_index_.find(key); hit != synthetic_index_.end())
    return synthetic_[hit->second].first;
  qn_core::codec::Encoded enc = qn_core::codec::encode(canonical);
  if (enc.is_inline()) return enc.inline_id();
  const std::uint64_t n = synthetic_.size();
  ObjectId id(kSyntheticBase + n * 16 + static_cast<std::uint64_t>(enc.spec().tag));
  synthetic_index_.emplace(std::move(key), synthetic_.size());
  synthetic_.emplace_back(id, canonical);
  return id;
}

namespace {

// Whether `sql` finds a row for `key`, read once per key and content.
Result<bool> probe(Executor& exec, std::unordered_map<ObjectId, bool>& memo, std::string_view sql, ObjectId key) {
  if (auto hit = memo.find(key); hit != memo.end()) return hit->second;
  qn_core::Params params;
  params.push(qn_core::SqlValue::integer(key.as_i64()));
  QN_TRY_ASSIGN(std::optional<std::int64_t> row, exec.query_i64(sql, params));
  memo.emplace(key, row.has_value());
  return row.has_value();
}

}  // namespace

Result<bool> Planner::is_multi(ObjectId pred) { return probe(exec_, reads_->multi, kMultiSql, pred); }

// The table has no index on its keys, so the answer costs a scan where entries exist; it is
// read once per key and content, while a pattern over an entry-less key would scan the table
// on every run of every query.
Result<bool> Planner::has_volatile(ObjectId key) { return probe(exec_, reads_->volatile_keys, kVolatileKeySql, key); }

Result<bool> Planner::has_value_end(ObjectId pred) { return probe(exec_, reads_->value_ends, kValueEndSql, pred); }

Result<std::optional<PTerm>> Planner::pterm(const qn_ir::TermOrVar& t, Position pos) {
  if (const qn_ir::Var* v = t.as_var()) return PTerm::var(*v);
  if (const ObjectId* id = t.as_id()) return id_term(*id, pos);
  if (const Value* c = t.as_const()) {
    // Judged on the value first, so a literal subject costs no dictionary lookup.
    if (!value_fits(c->canonical(), pos)) return std::optional<PTerm>();
    QN_TRY_ASSIGN(Encoding enc, encode(*c));
    if (!enc.id) return std::optional<PTerm>();
    return id_term(*enc.id, pos);
  }
  return unbound_parameter(t.as_param()->name);
}

Result<std::optional<Node>> Planner::triple(const op::TriplePattern& p) {
  if (const Value* c = p.predicate.as_const()) {
    if (const auto* iri = c->as<qn_core::value::Iri>()) {
      if (auto kind = virtual_pred::from_iri(iri->iri)) return virtual_triple(p, *kind);
    }
  }
  QN_TRY_ASSIGN(std::optional<ResolvedView> rv, view(p.view));
  if (!rv) return std::optional<Node>();
  QN_TRY_ASSIGN(std::optional<PTerm> s, pterm(p.subject, Position::Subject));
  if (!s) return std::optional<Node>();
  QN_TRY_ASSIGN(std::optional<PTerm> pr, pterm(p.predicate, Position::Predicate));
  if (!pr) return std::optional<Node>();
  QN_TRY_ASSIGN(std::optional<PTerm> o, pterm(p.object, Position::Object));
  if (!o) return std::optional<Node>();

  // Without an entry of its key the volatile side adds nothing, and the stored side alone is
  // the same rows (never deduplicated, as that side is not).
  const bool volatile_side = p.volatile_ && p.view.is_now() && !p.view.valid_at && !p.eid && !pr->is_var();
  if (volatile_side) {
    QN_TRY_ASSIGN(bool entries, has_volatile(pr->as_id()));
    if (entries) return Node(Node::Volatile{std::move(*s), std::move(*o), pr->as_id()});
  }

  bool dedup = false;
  if (!statement_rows_ && !p.eid && !distinct_over_patterns_ && !volatile_side) {
    if (pr->is_var()) {
      dedup = true;
    } else {
      QN_TRY_ASSIGN(dedup, is_multi(pr->as_id()));
    }
  }
  bool class_test = false;
  if (const Value* c = p.predicate.as_const(); c && !o->is_var()) {
    const auto* iri = c->as<qn_core::value::Iri>();
    class_test = iri && iri->iri == qn_core::vocab::kRdfType;
  }
  return Node(Node::Triple{std::move(*rv), std::move(*s), std::move(*pr), std::move(*o),
                           p.iso_group, p.eid, dedup, class_test});
}

Result<std::optional<Node>> Planner::virtual_triple(const op::TriplePattern& p,
                                                    virtual_pred::VirtualPred kind) {
  QN_TRY_ASSIGN(std::optional<ResolvedView> rv, view(p.view));
  if (!rv) return std::optional<Node>();

  // The subject stands for the statement itself.
  std::optional<PTerm> s;
  if (const qn_ir::Var* v = p.subject.as_var()) {
    s = PTerm::var(*v);
  } else if (const Value* c = p.subject.as_const()) {
    Value canon = c->canonical();
    if (const auto* stmt = canon.as<qn_core::value::Stmt>()) s = PTerm::id(stmt->eid.id());
  } else if (const ObjectId* id = p.subject.as_id()) {
    if (id->has_tag(Tag::STMT)) s = PTerm::id(*id);
  } else {
    return unbound_parameter(p.subject.as_param()->name);
  }
  if (!s) return std::optional<Node>();

  // A constant object becomes the raw value of the column it is compared with.
  std::variant<qn_ir::Var, std::int64_t> o{std::in_place_index<1>, 0};
  std::optional<ObjectId> oid;
  if (const qn_ir::Var* v = p.object.as_var()) {
    o = *v;
  } else if (const Value* c = p.object.as_const()) {
    QN_TRY_ASSIGN(Encoding enc, encode(*c));
    if (!enc.id) return std::optional<Node>();
    oid = enc.id;
  } else if (const ObjectId* id = p.object.as_id()) {
    oid = *id;
  } else {
    return unbound_parameter(p.object.as_param()->name);
  }
  if (oid) {
    std::optional<std::int64_t> column = virtual_pred::object_column_value(kind, *oid);
    if (!column) return std::optional<Node>();
    o = *column;
  }
  return Node(Node::VirtualPattern{std::move(*rv), std::move(*s), std::move(o), kind});
}

}  // namespace qn_exec::plan::normalize
