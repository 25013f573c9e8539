/*
 * Turns values into object identifiers and back. A value the codec can place inline needs no row;
 * any other becomes a row of `term`, whose row number is the identifier's payload beside its tag,
 * with a datatype held as the identifier of its own IRI row. TermDict serves the writer: begin
 * sets the next row number, lookups search this transaction's pending maps, then the committed
 * cache, then SQL, new rows are inserted at once or held for write_held, and commit or rollback
 * afterwards moves or drops the pending maps. TermReader serves readers through a mutex-guarded
 * cache and never writes.
 */
#include "qn-core/term.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "qn-core/free_detached.h"

namespace qn_core::term {
namespace {

// Uses the same ifnull expressions as the term_key index, so a NULL datatype or language matches a
// NULL parameter, which "=" alone never does; dt 0 and NULL, and lang '' and NULL, count as one
// key.
constexpr std::string_view kFindSql =
    "SELECT id FROM term WHERE tag = ?1 AND lex = ?2 AND ifnull(dt, 0) = ifnull(?3, 0) AND ifnull(lang, '') = "
    "ifnull(?4, '')";
// The id is given rather than assigned by SQLite: it comes from next_term_, and term_no_replace
// aborts the insert when that id is already taken.
constexpr std::string_view kInsertSql =
    "INSERT INTO term(id, tag, lex, dt, lang, num) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The cell order here is what load_term indexes: 0 tag, 1 lex, 2 dt, 3 lang, 4 num.
constexpr std::string_view kRowSql = "SELECT tag, lex, dt, lang, num FROM term WHERE id = ?1";

// A smaller capacity given to TermDict is raised to this; commit compares map sizes against twice
// the capacity.
constexpr std::size_t kMinDictCapacity = 16;

std::int64_t tag_number(id::Tag tag) { return static_cast<std::int64_t>(tag); }

// The row number becomes the payload; row_of and iri read it back through payload(), so the two
// round-trip.
id::ObjectId term_id(id::Tag tag, std::int64_t row) {
  return id::ObjectId::make(tag, static_cast<std::uint64_t>(row));
}

SqlValue opt_integer(std::optional<std::int64_t> v) { return v ? SqlValue::integer(*v) : SqlValue::null(); }

Error unknown_term(id::ObjectId id) {
  return error::InvalidTerm{error::TermPosition::Value, "unknown term id " + id.text()};
}

// The cells of a row's insert, in the column order of kInsertSql.
void insert_cells(const Term& t, std::vector<SqlValue>& out) {
  out.push_back(SqlValue::integer(t.id));
  out.push_back(SqlValue::integer(tag_number(t.tag)));
  out.push_back(SqlValue::text(t.lex));
  out.push_back(opt_integer(t.dt));
  out.push_back(t.lang ? SqlValue::text(*t.lang) : SqlValue::null());
  out.push_back(t.num ? SqlValue::real(*t.num) : SqlValue::null());
}

// Datatypes are stored as IRI rows with no datatype or language, so this is the key under which a
// datatype's IRI row is found.
TermKey iri_key(std::string_view iri) { return TermKey{id::Tag::IRI, std::string(iri), std::nullopt, std::nullopt}; }

}  // namespace

// The parts are mixed one after another, each step depending on the hash so far, so the same text
// in another field gives another hash; an absent datatype or language mixes a fixed value instead
// of nothing.
std::size_t TermKeyHash::operator()(const TermKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.lex);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(static_cast<std::size_t>(k.tag));
  mix(k.dt ? std::hash<id::ObjectId>{}(*k.dt) : 0x51);
  mix(k.lang ? std::hash<std::string>{}(*k.lang) : 0x77);
  return h;
}

// The row keeps the datatype as raw bits; turning them back into an ObjectId gives the same key
// that lookups build, so a loaded row's key finds the same cache entry.
TermKey Term::key() const {
  std::optional<id::ObjectId> d;
  if (dt) d = id::ObjectId::from_i64(*dt);
  return TermKey{tag, lex, d, lang};
}

// The datatype is bound as the identifier's i64 bits, the form lookup_or_insert stores; the result
// is the row id, or none when no row has the key.
Result<std::optional<std::int64_t>> sql_lookup(Executor& exec, const TermKey& key) {
  Params params;
  params.push(SqlValue::integer(tag_number(key.tag)));
  params.push(SqlValue::text(key.lex));
  params.push(key.dt ? SqlValue::integer(key.dt->as_i64()) : SqlValue::null());
  params.push(key.lang ? SqlValue::text(*key.lang) : SqlValue::null());
  return exec.query_i64(kFindSql, params);
}

Result<std::optional<Term>> load_term(Executor& exec, std::int64_t id) {
  Params params;
  params.push(SqlValue::integer(id));
  QN_TRY_ASSIGN(auto row, exec.first_row(kRowSql, params));
  // A missing row, or one with fewer than five cells, is none, not an error.
  if (!row || row->size() < 5) return std::optional<Term>();
  const auto& cells = *row;
  std::int64_t tag_cell = cells[0].as_integer() ? *cells[0].as_integer() : 0;
  // A non-integer tag cell reads as 0; clamping first keeps the byte cast from wrapping a larger
  // value, such as 260, into a small tag, and tag_try_from's error is returned as is.
  QN_TRY_ASSIGN(id::Tag tag, id::tag_try_from(static_cast<std::uint8_t>(std::clamp<std::int64_t>(tag_cell, 0, 255))));
  Term t;
  t.tag = tag;
  t.id = id;
  if (const auto* lex = cells[1].as_text()) t.lex = *lex;
  if (const auto* dt = cells[2].as_integer()) t.dt = *dt;
  if (const auto* lang = cells[3].as_text()) t.lang = *lang;
  // A real cell is taken as is and an integer cell is converted to double; any other cell leaves
  // num empty.
  if (const auto* num = cells[4].as_real()) {
    t.num = *num;
  } else if (const auto* n = cells[4].as_integer()) {
    t.num = static_cast<double>(*n);
  }
  return std::optional<Term>(std::move(t));
}

// --- TermDict --------------------------------------------------------------------------

TermDict::TermDict(std::size_t capacity, bool hold_inserts)
    : capacity_(std::max(capacity, kMinDictCapacity)), hold_(hold_inserts) {}

// Drops whatever an unfinished transaction left pending and sets the row number to hand out next;
// the committed caches stay.
void TermDict::begin(std::int64_t next_term) {
  pending_keys_.clear();
  pending_terms_.clear();
  held_.clear();
  next_term_ = next_term;
}

// Pending entries are searched first, as they are this transaction's rows. Only rows that SQL
// finds are cached; a miss is not, so the same missing key queries SQL each time.
Result<std::optional<std::int64_t>> TermDict::lookup(Executor& exec, const TermKey& key) {
  if (auto it = pending_keys_.find(key); it != pending_keys_.end()) return std::optional(it->second);
  if (auto it = committed_keys_.find(key); it != committed_keys_.end()) return std::optional(it->second);
  QN_TRY_ASSIGN(auto row, sql_lookup(exec, key));
  // Not among this transaction's rows, so the row found is a committed one.
  if (row) committed_keys_.emplace(key, *row);
  return row;
}

// Example: with next_term_ at 7, a new key gets row 7 and next_term_ becomes 8; a second call with
// that key finds 7 in pending_keys_.
Result<std::int64_t> TermDict::lookup_or_insert(Executor& exec, id::Tag tag, std::string_view lex,
                                                std::optional<id::ObjectId> dt,
                                                std::optional<std::string_view> lang, std::optional<double> num) {
  TermKey key{tag, std::string(lex), dt, lang ? std::optional<std::string>(*lang) : std::nullopt};
  QN_TRY_ASSIGN(auto found, lookup(exec, key));
  if (found) return *found;

  std::int64_t row = next_term_;
  std::optional<std::int64_t> dt_bits;
  if (dt) dt_bits = dt->as_i64();
  Term made{tag, row, key.lex, dt_bits, key.lang, num};
  // With hold_, the row reaches the table only in write_held, which has to run before the
  // transaction commits: commit clears held_ without writing.
  if (hold_) {
    held_.push_back(row);
  } else {
    Params params;
    insert_cells(made, params.values());
    // A failed insert returns before next_term_ moves or anything is cached, so the same number is
    // handed out again.
    QN_TRY(exec.execute(kInsertSql, params));
  }

  ++next_term_;
  pending_terms_.emplace(row, std::move(made));
  pending_keys_.emplace(std::move(key), row);
  return row;
}

// Writes every held row in one insert_rows call of six cells each, taken from pending_terms_ in
// the order the rows were made; held_ is emptied whatever the result.
Result<void> TermDict::write_held(Executor& exec) {
  if (held_.empty()) return {};
  auto done = exec.insert_rows("term(id, tag, lex, dt, lang, num)", 6, held_.size(),
                               [&](std::size_t i, std::vector<SqlValue>& out) {
                                 insert_cells(pending_terms_.at(held_[i]), out);
                               });
  held_.clear();
  return done;
}

// With insert_datatype false, an unknown datatype IRI gives none, because no term can carry a
// datatype identifier that has no row.
Result<std::optional<TermKey>> TermDict::spec_key(Executor& exec, const codec::TermSpec& spec, bool insert_datatype) {
  std::optional<id::ObjectId> dt;
  if (spec.dt) {
    std::optional<std::int64_t> row;
    if (insert_datatype) {
      QN_TRY_ASSIGN(row, lookup_or_insert(exec, id::Tag::IRI, *spec.dt, std::nullopt, std::nullopt, std::nullopt));
    } else {
      QN_TRY_ASSIGN(row, lookup(exec, iri_key(*spec.dt)));
      if (!row) return std::optional<TermKey>();
    }
    dt = term_id(id::Tag::IRI, *row);
  }
  return std::optional(TermKey{spec.tag, spec.lex, dt, spec.lang});
}

// The datatype IRI is interned first because its identifier is part of the term's key; both rows
// may be new in this transaction.
Result<id::ObjectId> TermDict::intern(Executor& exec, const value::Value& v) {
  codec::Encoded enc = codec::encode(v);
  if (enc.is_inline()) return enc.inline_id();
  const codec::TermSpec& spec = enc.spec();
  // spec_key with the datatype inserted, spelled out: its key always exists here.
  std::optional<id::ObjectId> dt;
  if (spec.dt) {
    QN_TRY_ASSIGN(std::int64_t dt_row,
                  lookup_or_insert(exec, id::Tag::IRI, *spec.dt, std::nullopt, std::nullopt, std::nullopt));
    dt = term_id(id::Tag::IRI, dt_row);
  }
  std::optional<std::string_view> lang;
  if (spec.lang) lang = *spec.lang;
  QN_TRY_ASSIGN(std::int64_t row, lookup_or_insert(exec, spec.tag, spec.lex, dt, lang, spec.num));
  return term_id(spec.tag, row);
}

// Never inserts: an unknown datatype or an unknown term gives none.
Result<std::optional<id::ObjectId>> TermDict::lookup_value(Executor& exec, const value::Value& v) {
  codec::Encoded enc = codec::encode(v);
  if (enc.is_inline()) return std::optional(enc.inline_id());
  QN_TRY_ASSIGN(auto key, spec_key(exec, enc.spec(), false));
  if (!key) return std::optional<id::ObjectId>();
  QN_TRY_ASSIGN(auto row, lookup(exec, *key));
  if (!row) return std::optional<id::ObjectId>();
  return std::optional(term_id(enc.spec().tag, *row));
}

// Searches in the same order as lookup, but by id; a row loaded from SQL fills both committed
// maps, so a later lookup by its key hits the cache too.
Result<std::optional<Term>> TermDict::term(Executor& exec, std::int64_t id) {
  if (auto it = pending_terms_.find(id); it != pending_terms_.end()) return std::optional(it->second);
  if (auto it = committed_terms_.find(id); it != committed_terms_.end()) return std::optional(it->second);
  QN_TRY_ASSIGN(auto loaded, load_term(exec, id));
  if (loaded) {
    committed_keys_.insert_or_assign(loaded->key(), id);
    committed_terms_.insert_or_assign(id, *loaded);
  }
  return loaded;
}

Result<std::optional<std::string>> TermDict::iri(Executor& exec, id::ObjectId id) {
  // Gives none for an identifier without the IRI tag, for a missing row, or for a row stored under
  // another tag.
  if (!id.has_tag(id::Tag::IRI)) return std::optional<std::string>();
  QN_TRY_ASSIGN(auto t, term(exec, static_cast<std::int64_t>(id.payload())));
  if (!t || t->tag != id::Tag::IRI) return std::optional<std::string>();
  return std::optional(std::move(t->lex));
}

namespace {

std::int64_t row_of(id::ObjectId id) { return static_cast<std::int64_t>(id.payload()); }

// The row `id` names must exist and carry the identifier's tag: a STR row read through a
// DOUBLE identifier is an unknown term, not a string.
bool row_matches(const std::optional<Term>& t, id::ObjectId id) {
  return t && static_cast<std::uint8_t>(t->tag) == id.tag_bits();
}

Result<value::Value> value_of(const Term& t, const std::optional<std::string>& datatype) {
  std::optional<std::string_view> dt;
  if (datatype) dt = *datatype;
  std::optional<std::string_view> lang;
  if (t.lang) lang = *t.lang;
  return codec::value_from_term(t.tag, t.lex, dt, lang);
}

}  // namespace

// Inline identifiers decode without SQL. A datatype that does not resolve to an IRI row leaves the
// datatype empty rather than failing.
Result<value::Value> TermDict::decode(Executor& exec, id::ObjectId id) {
  QN_TRY_ASSIGN(auto inline_value, codec::decode_inline(id));
  if (inline_value) return std::move(*inline_value);
  QN_TRY_ASSIGN(std::optional<Term> t, term(exec, row_of(id)));
  if (!row_matches(t, id)) return fail(unknown_term(id));
  std::optional<std::string> datatype;
  if (t->dt) {
    QN_TRY_ASSIGN(datatype, iri(exec, id::ObjectId::from_i64(*t->dt)));
  }
  return value_of(*t, datatype);
}

void TermDict::commit() {
  held_.clear();
  // Example with capacity 16: 20 committed and 12 pending keys, 32 in all, are merged; 21 and 12
  // take the branch below.
  if (committed_keys_.size() + pending_keys_.size() <= 2 * capacity_) {
    // The entries move over as they are (no copy, no allocation). A pending row is new, and a
    // pending key was looked for in the cache before its row was made, so none is there yet;
    // what `merge` leaves behind would be a stale twin, and goes.
    committed_keys_.merge(pending_keys_);
    committed_terms_.merge(pending_terms_);
    pending_keys_.clear();
    pending_terms_.clear();
    return;
  }
  // The cache is emptied and takes this transaction's terms: the maps change hands rather than
  // their entries, and the old cache is freed on another thread. This runs after the commit,
  // and copying or freeing 100,000 entries would keep a large transaction's caller waiting.
  auto old_keys = std::exchange(committed_keys_, std::exchange(pending_keys_, KeyMap{}));
  auto old_terms = std::exchange(committed_terms_, std::exchange(pending_terms_, TermMap{}));
  // An old cache no larger than the capacity is freed here, when the locals go out of scope.
  if (old_keys.size() > capacity_) free_detached(std::pair(std::move(old_keys), std::move(old_terms)));
}

// The committed caches stay, since they hold committed rows only; next_term_ is left as it is, and
// begin sets it again.
void TermDict::rollback() {
  pending_keys_.clear();
  pending_terms_.clear();
  held_.clear();
}

// --- TermReader ------------------------------------------------------------------------

Result<std::optional<Term>> TermReader::term(Executor& exec, std::int64_t id, bool use_cache) {
  // The lock covers only the cache lookup, and a hit is copied out before the lock is released.
  if (use_cache) {
    std::lock_guard lock(mu_);
    if (const Term* hit = cache_.get(id)) return std::optional(*hit);
  }
  // No lock while SQL runs: another thread may load the same row meanwhile.
  QN_TRY_ASSIGN(auto loaded, load_term(exec, id));
  // Only rows that are found get cached; a missing id is read from SQL again next time.
  if (use_cache && loaded) {
    std::lock_guard lock(mu_);
    cache_.put(id, *loaded);
  }
  return loaded;
}

// Unlike TermDict::decode, the datatype row is read by id and its lex is taken without checking
// that the row is an IRI; a missing datatype row leaves the datatype empty.
Result<value::Value> TermReader::decode(Executor& exec, id::ObjectId id, bool use_cache) {
  QN_TRY_ASSIGN(auto inline_value, codec::decode_inline(id));
  if (inline_value) return std::move(*inline_value);
  QN_TRY_ASSIGN(std::optional<Term> t, term(exec, row_of(id), use_cache));
  if (!row_matches(t, id)) return fail(unknown_term(id));
  std::optional<std::string> datatype;
  if (t->dt) {
    QN_TRY_ASSIGN(auto dt_row, term(exec, row_of(id::ObjectId::from_i64(*t->dt)), use_cache));
    if (dt_row) datatype = std::move(dt_row->lex);
  }
  return value_of(*t, datatype);
}

// Uncached and read-only: each call asks SQL for the datatype IRI and then for the term, and gives
// none when either is unknown.
Result<std::optional<id::ObjectId>> TermReader::encode(Executor& exec, const value::Value& v) {
  codec::Encoded enc = codec::encode(v);
  if (enc.is_inline()) return std::optional(enc.inline_id());
  const codec::TermSpec& spec = enc.spec();
  std::optional<id::ObjectId> dt;
  if (spec.dt) {
    QN_TRY_ASSIGN(auto row, sql_lookup(exec, iri_key(*spec.dt)));
    if (!row) return std::optional<id::ObjectId>();
    dt = term_id(id::Tag::IRI, *row);
  }
  QN_TRY_ASSIGN(auto row, sql_lookup(exec, TermKey{spec.tag, spec.lex, dt, spec.lang}));
  if (!row) return std::optional<id::ObjectId>();
  return std::optional(term_id(spec.tag, *row));
}

}  // namespace qn_core::term
