/*
 * Finds the neighbours of a frontier of nodes over one resolved letter. The frontier is filtered
 * and sorted, then sent in chunks of at most `chunk_` ids as an integer array to a statement built
 * once per shape and kept by the fetcher. Each row becomes an `Nb` in an `NbMap`, which `finish`
 * groups by source node and orders. Letters limited to relationships, or to everything but them,
 * load the predicate classification `Rv` on their first fetch. `NbBuffers` is a mutex-guarded pool
 * of released neighbour vectors, bounded by count and bytes, that is handed to each map.
 */
#include "qn-exec/path/fetch.h"

#include <algorithm>

#include "qn-core/term.h"

namespace qn_exec::path::fetch {

std::vector<Nb> NbBuffers::take() {
  std::lock_guard lock(mu_);
  // An empty pool yields an empty vector with no capacity.
  if (free_.empty()) return {};
  std::vector<Nb> b = std::move(free_.back());
  free_.pop_back();
  // The byte tally tracks only buffers held in the pool, so it drops as soon as a buffer leaves.
  bytes_ -= b.capacity() * sizeof(Nb);
  return b;
}

void NbBuffers::give(std::vector<Nb>&& buffer) {
  const std::size_t bytes = buffer.capacity() * sizeof(Nb);
  // A vector with no capacity has nothing to reuse.
  if (bytes == 0) return;
  // Cleared before the lock is taken; the capacity is kept for reuse.
  buffer.clear();
  std::lock_guard lock(mu_);
  if (free_.size() >= kKeep || bytes_ + bytes > kMaxBytes) return;  // freed as `buffer` goes
  bytes_ += bytes;
  free_.push_back(std::move(buffer));
}

std::size_t NbBuffers::held() const {
  std::lock_guard lock(mu_);
  // A count of buffers, not of bytes.
  return free_.size();
}

std::span<const Nb> NbMap::of(ObjectId node) const {
  const auto* range = index_.find(node);
  // A node with no rows gets an empty span; a returned span stays valid only while `all_` is
  // unchanged.
  if (!range) return {};
  return {all_.data() + range->first, range->second};
}

namespace {

bool key_less(const Nb& a, const Nb& b) {
  // Within a node's run, rows are ordered by statement, then hop kind, then direction; rows equal
  // on all three keep their arrival order.
  if (a.eid != b.eid) return a.eid < b.eid;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.dir < b.dir;
}

// Stable. A node's run is short as a rule, and insertion sort needs no buffer; a hub's run
// is ordered through small keys that carry their position, then gathered in one pass.
void sort_run(std::vector<Nb>::iterator first, std::vector<Nb>::iterator last) {
  // Sorting by key plus original position makes std::sort stable: two rows with equal statement,
  // kind and direction at positions 3 and 7 stay in that order.
  if (last - first > 32) {
    struct Key {
      std::int64_t eid;
      std::uint32_t at;
      std::uint8_t kind;
      std::uint8_t dir;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it)
      keys.push_back(Key{it->eid.as_i64(), static_cast<std::uint32_t>(it - first), static_cast<std::uint8_t>(it->kind),
                         static_cast<std::uint8_t>(it->dir)});
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.eid != b.eid) return a.eid < b.eid;
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.dir != b.dir) return a.dir < b.dir;
      return a.at < b.at;
    });
    std::vector<Nb> sorted;
    sorted.reserve(keys.size());
    // Gathered into a separate vector, because copying in place would overwrite rows not yet read.
    for (const Key& k : keys) sorted.push_back(first[k.at]);
    std::copy(sorted.begin(), sorted.end(), first);
    return;
  }
  // The strict comparison never moves a row past an equal one, which keeps this sort stable too.
  for (auto i = first + 1; i < last; ++i) {
    if (!key_less(*i, *(i - 1))) continue;
    Nb x = *i;
    auto j = i;
    do {
      *j = *(j - 1);
      --j;
    } while (j > first && key_less(x, *(j - 1)));
    *j = x;
  }
}

}  // namespace

void NbMap::finish() {
  // The fetch statement walks its node list in the outer loop, so each node's rows usually
  // arrive together: then only each run is ordered. A node seen in two runs sends the whole
  // buffer through one stable sort by node first, which gives the same groups and order.
  index_.clear();
  bool grouped = true;
  for (std::size_t i = 0; i < all_.size() && grouped;) {
    std::size_t j = i + 1;
    while (j < all_.size() && all_[j].from == all_[i].from) ++j;
    // try_emplace fails when this node already had an earlier run. For sources A, A, B, A, the
    // runs are A(0,2) and B(2,1), and the second A sets `grouped` to false.
    grouped = index_.try_emplace(all_[i].from, std::pair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)})
                  .second;
    // Only runs longer than one row need ordering.
    if (grouped && j - i > 1) sort_run(all_.begin() + static_cast<std::ptrdiff_t>(i), all_.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  if (grouped) return;
  // Runs ordered above are sorted again with the rest, which changes nothing in them.
  std::stable_sort(all_.begin(), all_.end(), [&](const Nb& a, const Nb& b) {
    if (a.from != b.from) return a.from < b.from;
    return key_less(a, b);
  });
  // Offsets change with the sort, so the index is rebuilt. For A, A, B, A it becomes A(0,3) and
  // B(3,1).
  index_.clear();
  for (std::size_t i = 0; i < all_.size();) {
    std::size_t j = i + 1;
    while (j < all_.size() && all_[j].from == all_[i].from) ++j;
    index_.try_emplace(all_[i].from, std::pair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)});
    i = j;
  }
}

}  // namespace qn_exec::path::fetch

namespace qn_exec::path::fetch {
namespace {

using qn_core::SqlValue;
using qn_core::Tag;

constexpr std::string_view kSysIsEdge = "urn:quarnel:sys:isEdge";
constexpr std::string_view kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
// The boolean objects that flag a predicate as a relationship or not.
const ObjectId kTrue = ObjectId::make(Tag::BOOL, 1);
const ObjectId kFalse = ObjectId::make(Tag::BOOL, 0);

bool is_entity(ObjectId id) {
  std::uint8_t t = id.tag_bits();
  // Relies on IRI, NODE, BNODE, STMT and TX being the lowest tags, in that order.
  return t <= static_cast<std::uint8_t>(Tag::TX);  // IRI, NODE, BNODE, STMT, TX
}

// What a relationship's end may be: an IRI, node, blank node or statement.
bool is_node(ObjectId id) { return id.tag_bits() <= static_cast<std::uint8_t>(Tag::STMT); }

Shape shape_of(const resolve::RLetter& l) {
  auto dir = static_cast<std::uint16_t>(l.dir);
  // Stored predicates put 2 (one predicate) or 3 (all other predicates) in the low byte and the
  // direction in the high byte. A backward Id letter gives 2 | 1 << 8 = 258.
  if (std::holds_alternative<resolve::RLetter::Id>(l.v)) return static_cast<Shape>(2 | dir << 8);
  if (std::holds_alternative<resolve::RLetter::Other>(l.v)) return static_cast<Shape>(3 | dir << 8);
  auto kind = static_cast<std::uint16_t>(std::get<resolve::RLetter::Virtual>(l.v).kind);
  // Virtual hops put the direction (0 or 1) in the low byte and the hop kind in the high byte, so
  // they never collide with the stored shapes.
  return static_cast<Shape>(dir | kind << 8);
}

// The columns (frontier node, statement, node reached, predicate) and the join condition of
// each shape.
std::pair<std::string_view, std::string_view> shape_sql(Shape shape) {
  const unsigned low = shape & 0xFF;
  const bool predicate_shape = low == 2 || low == 3;
  // The direction sits in the high byte for stored shapes and in the low byte for virtual ones.
  const bool fwd = predicate_shape ? (shape >> 8) == 0 : low == 0;
  if (predicate_shape) {
    if (fwd) return {"t.s, t.eid, t.o, t.p", "t.s = r.value"};
    return {"t.o, t.eid, t.s, t.p", "t.o = r.value"};
  }
  switch (static_cast<HopKind>(shape >> 8)) {
    case HopKind::Subject:
      // A forward virtual hop goes from a statement to its part; a backward one from the part to
      // the statement. The fourth column is always t.p, so classification sees the stored
      // predicate.
      return fwd ? std::pair{"t.eid, t.eid, t.s, t.p", "t.eid = r.value"} : std::pair{"t.s, t.eid, t.eid, t.p", "t.s = r.value"};
    case HopKind::Object:
      return fwd ? std::pair{"t.eid, t.eid, t.o, t.p", "t.eid = r.value"} : std::pair{"t.o, t.eid, t.eid, t.p", "t.o = r.value"};
    // Every remaining kind is treated as Predicate.
    default:
      return fwd ? std::pair{"t.eid, t.eid, t.p, t.p", "t.eid = r.value"} : std::pair{"t.p, t.eid, t.eid, t.p", "t.p = r.value"};
  }
}

}  // namespace

bool Rv::passes(std::int64_t p, std::int64_t s, std::int64_t o) const {
  // rdf:type, the system predicates and predicates flagged false are never relationships, whatever
  // their ends.
  if (rdf_type && p == *rdf_type) return false;
  if (sys_ids.contains(p)) return false;
  if (edge_false.contains(p)) return false;
  // A relationship joins nodes; a transaction at either end is a value, never a node, though
  // a flagged predicate makes a relationship of a literal object.
  if (!is_node(ObjectId::from_i64(s)) || ObjectId::from_i64(o).tag_bits() == static_cast<std::uint8_t>(Tag::TX))
    return false;
  // A predicate flagged true also accepts an object that is not a node, such as a literal.
  if (edge_true.contains(p)) return true;
  return is_node(ObjectId::from_i64(o));
}

Fetcher::Fetcher(qn_core::Executor& executor, scan::ResolvedView view, std::size_t chunk, NbBuffers* buffers)
    : view_(view), executor_(executor), chunk_(chunk == 0 ? 1 : chunk), buffers_(buffers) {}

const Built& Fetcher::build(Shape shape) {
  auto it = built_.find(shape);
  if (it != built_.end()) return it->second;
  Built b;
  qn_core::Params params;
  // ?1 is the frontier array, filled for each chunk in `fetch`.
  params.push(SqlValue::int_array({}));
  std::vector<std::string> conds;
  if ((shape & 0xFF) == 2) {
    // The placeholder for ?2; `fetch` overwrites it with the letter's predicate at index 1, which
    // is why it is pushed second.
    params.push(SqlValue::integer(0));
    conds.emplace_back("t.p = ?2");
  }
  auto [columns, join] = shape_sql(shape);
  conds.emplace_back(join);
  // The view's conditions push their parameters after ?1 and ?2, so those two keep their
  // positions.
  for (std::string& c : scan::view_predicates("t", view_, params)) conds.push_back(std::move(c));
  b.sql = "SELECT ";
  b.sql += columns;
  b.sql += " FROM rarray(?1) AS r CROSS JOIN triple AS t WHERE ";
  for (std::size_t i = 0; i < conds.size(); ++i) {
    if (i) b.sql += " AND ";
    b.sql += conds[i];
  }
  b.params = std::move(params.values());
  // Kept per shape for the life of the fetcher, since the view never changes.
  return built_.emplace(shape, std::move(b)).first->second;
}

Result<void> Fetcher::load_rv() {
  Rv rv;
  QN_TRY_ASSIGN(auto type_id, qn_core::TermReader::encode(executor_, qn_core::Value::iri(kRdfType)));
  // Without an rdf:type term there is nothing to exclude for it.
  if (type_id) rv.rdf_type = type_id->as_i64();

  QN_TRY_ASSIGN(auto is_edge, qn_core::TermReader::encode(executor_, qn_core::Value::iri(kSysIsEdge)));
  if (is_edge) {
    qn_core::Params params;
    std::string sql = "SELECT t.s, t.o FROM triple AS t WHERE t.p = " + params.push(SqlValue::integer(is_edge->as_i64()));
    for (const std::string& c : scan::view_predicates("t", view_, params)) sql += " AND " + c;
    // Statements are taken in eid order, and each erases the predicate's earlier flag, so the last
    // statement decides. A predicate flagged true and then false ends up only in `edge_false`; an
    // object that is neither boolean clears the flag.
    sql += " ORDER BY t.eid";
    QN_TRY(executor_.query(sql, params, [&](qn_core::exec::Row row) -> Result<void> {
      const std::int64_t* s = row[0].as_integer();
      const std::int64_t* o = row[1].as_integer();
      // Rows whose subject or object is not an integer are skipped.
      if (!s || !o) return {};
      rv.edge_true.erase(*s);
      rv.edge_false.erase(*s);
      if (*o == kTrue.as_i64()) rv.edge_true.insert(*s);
      else if (*o == kFalse.as_i64()) rv.edge_false.insert(*s);
      return {};
    }));
  }

  // The range takes every term text that starts with "urn:quarnel:sys:", because ';' is the
  // character just after ':'.
  qn_core::Params params(std::vector<SqlValue>{SqlValue::text("urn:quarnel:sys:"), SqlValue::text("urn:quarnel:sys;")});
  QN_TRY(executor_.query("SELECT id FROM term WHERE tag = 0 AND lex >= ?1 AND lex < ?2", params,
                         [&](qn_core::exec::Row row) -> Result<void> {
                           if (const std::int64_t* id = row[0].as_integer())
                             rv.sys_ids.insert(static_cast<std::int64_t>(static_cast<std::uint64_t>(*id) << 4));
                           return {};
                         }));
  rv_ = std::move(rv);
  return {};
}

Result<NbMap> Fetcher::fetch(const resolve::RLetter& letter, std::span<const ObjectId> frontier) {
  // A letter that resolved to nothing has no neighbours.
  if (std::holds_alternative<resolve::RLetter::Missing>(letter.v)) return NbMap();

  const auto* id = std::get_if<resolve::RLetter::Id>(&letter.v);
  const auto* other = std::get_if<resolve::RLetter::Other>(&letter.v);
  const auto* virt = std::get_if<resolve::RLetter::Virtual>(&letter.v);
  const bool fwd = letter.dir == Dir::Forward;

  filtered_.clear();
  for (ObjectId n : frontier) {
    std::uint8_t t = n.tag_bits();
    // Readable nodes pass under these rules: forward virtual hops start only at statements,
    // forward stored hops only at entities, and backward letters at any readable node.
    if (t == 15) continue;  // unreadable tag
    if (fwd && virt && t != static_cast<std::uint8_t>(Tag::STMT)) continue;
    if (fwd && !virt && !is_entity(n)) continue;
    filtered_.push_back(n);
  }
  if (filtered_.empty()) return NbMap();
  // In ascending order the statements walk the index forward, a page at a time, rather than
  // jumping about it; the result is a map, so the order of asking never shows.
  std::sort(filtered_.begin(), filtered_.end());

  // Only Other letters and Id letters with `rel` set need the relationship classification; `rv_`
  // is loaded once per fetcher.
  const bool classify = other || (id && id->rel);
  if (classify && !rv_) QN_TRY(load_rv());

  const Built& built = build(shape_of(letter));
  NbMap out(buffers_);
  qn_core::Params params(built.params);
  // ?2 gets the letter's predicate; only the Id shape has that condition.
  if (id) params[1] = SqlValue::integer(id->p.as_i64());
  const HopKind kind = virt ? virt->kind : HopKind::Stored;
  // Rows of virtual hops carry the virtual predicate's id in place of the stored one.
  const std::int64_t vp = virt ? row::virtual_pred_id(virt->kind) : 0;

  // Ten frontier nodes with a chunk of 4 are sent as 4, 4 and 2 ids.
  for (std::size_t at = 0; at < filtered_.size(); at += chunk_) {
    std::size_t n = std::min(chunk_, filtered_.size() - at);
    // The array inside the copied parameters is refilled in place for each chunk.
    auto& list = std::get<qn_core::exec::IntArray>(params[0].variant());
    list.clear();
    for (std::size_t i = 0; i < n; ++i) list.push_back(filtered_[at + i].as_i64());
    QN_TRY(executor_.query_ints(built.sql, params, [&](std::span<const std::int64_t> row) -> Result<void> {
      const std::int64_t from = row[0], eid = row[1], to = row[2], p = row[3];
      if (classify) {
        // `excluded` must be sorted ascending for this lookup.
        if (other && std::binary_search(other->excluded.begin(), other->excluded.end(), p)) return {};
        // Backward rows have `from` on the object side, so the ends are swapped to give `passes`
        // subject, then object.
        bool rel = fwd ? rv_->passes(p, from, to) : rv_->passes(p, to, from);
        // Other keeps only relationships; Id keeps rows whose relationship status equals its
        // `rel`.
        if (other ? !rel : rel != *id->rel) return {};
      }
      out.add(Nb{ObjectId::from_i64(from), ObjectId::from_i64(eid), ObjectId::from_i64(to), virt ? vp : p, kind,
                 letter.dir});
      return {};
    }));
  }
  // Grouping and ordering happen once, after every chunk's rows are in.
  out.finish();
  return out;
}

}  // namespace qn_exec::path::fetch
