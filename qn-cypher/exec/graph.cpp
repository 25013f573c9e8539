// Entity reads of the property graph: predicate flags, labels, statement parts, the
// per-statement time properties and property reads.
//
// Every read is one IR query through the statement's runner, with all three query flags set
// and no parameters: constants travel inside the operators. Cells of an unexpected kind are
// skipped, never an error, so a damaged or foreign statement cannot fail a read.

#include <algorithm>
#include <span>

#include "qn-core/vocab.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/rows.h"
#include "qn-ir/vocab.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_ir::Expr;
using qn_ir::IrQuery;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::op::TriplePattern;
using qn_ir::view::View;

}  // namespace

// Runs one operator tree as a query with all three flags set and an empty parameter list. A runner
// failure becomes a CypherError, so each caller propagates any failure with a single check.
Result<runner::Rows> run(runner::Runner& r, Op root) {
  auto rows = r.run_ir(IrQuery{std::move(root), true, true, true}, {});
  if (!rows) return std::unexpected(CypherError(std::move(rows).error()));
  return std::move(*rows);
}

// Looks for the column by name first. The fallback index counts only when no column has that name,
// and only if it lies inside the row width. Example: columns {"x","y"}, name "o", fallback 0 gives
// 0; with no columns the same call gives nullopt, and callers then skip the whole result.
std::optional<std::size_t> column(const runner::Rows& rows, std::string_view name,
                                  std::optional<std::size_t> fallback) {
  for (std::size_t i = 0; i < rows.columns.size(); ++i)
    if (rows.columns[i] == name) return i;
  if (fallback && *fallback < rows.columns.size()) return fallback;
  return std::nullopt;
}

// Gives null both for an index past the row's end and for an unbound cell, so callers treat a
// short row and an unbound value alike.
const cv::Value* cell(const std::vector<std::optional<cv::Value>>& row, std::size_t i) {
  return i < row.size() && row[i] ? &*row[i] : nullptr;
}

// A statement entity is addressed by its object id, so patterns over it match the statement's own
// row. Any other value goes into the pattern as a constant.
TermOrVar subject_of(const cv::Value& entity) {
  if (const auto* s = entity.as<cv::Stmt>()) return TermOrVar::id(s->eid.id());
  return TermOrVar::constant(entity);
}

// Compares by the values' key encoding rather than by equality, against every entry already held,
// so the work grows quadratically with list length. The first occurrence keeps its place, which
// preserves statement order.
void push_unique(std::vector<Val>& list, Val v) {
  std::string key;
  value::write_key(v, key);
  for (const auto& have : list) {
    std::string k;
    value::write_key(have, k);
    if (k == key) return;
  }
  list.push_back(std::move(v));
}

namespace {

// Sorts on the statement column "e" with no limit or offset. The flag read relies on this to see
// rows in ascending statement order.
Op by_eid(Op input) { return Op::order_limit(std::move(input), {qn_ir::agg::Key{Expr::var("e"), false}}, {}, {}); }

// Keeps only rows whose "o" is a literal. It is used where a predicate is not flagged as a
// property, so IRI objects of such predicates never count as property values.
Op literal_only(Op input) {
  return Op::filter(std::move(input), qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var("o")}});
}

// Volatile entries are consulted only under this view: now, with no valid-at instant. Other views
// see stored statements alone.
bool is_current(const View& view) { return view.is_now() && !view.valid_at; }

// The runtime values of the "o" column (the first column when none has that name), in row
// order, without repeats.
std::vector<Val> object_values(const runner::Rows& rows) {
  std::vector<Val> out;
  auto col = column(rows, "o", 0);
  if (!col) return out;
  for (const auto& row : rows.rows)
    if (const auto* v = cell(row, *col)) push_unique(out, Val::from_literal(*v));
  return out;
}

// One batched property read: the nodes of `batch` as a VALUES table joined to the statements
// of `iri`, each node's values appended to `found` under its lexical form in statement order,
// as a single read gives them. With `vol`, the nodes' volatile entries stand in for missing
// stored values.
Result<void> read_batch(runner::Runner& r, const View& view, const std::string& iri, bool literals_only,
                        std::span<const cv::Value* const> batch, bool vol,
                        std::unordered_map<std::string, std::vector<Val>>& found) {
  qn_ir::op::Values values;
  values.vars.emplace_back("s");
  // One VALUES row per node, bound to "s", so the join restricts the pattern to the batch's nodes.
  for (const auto* n : batch) values.rows.push_back({TermOrVar::constant(*n)});
  TriplePattern t =
      pattern::triple_at(view, TermOrVar::var("s"), TermOrVar::constant(cv::Value::iri(iri)), TermOrVar::var("o"));
  // The volatile form carries no statement variable. Its rows therefore have no "e" column and all
  // get sort key 0 below.
  if (vol) t.volatile_ = true;
  else t = std::move(t).with_eid("e");
  Op q = qn_ir::op::Join{{Op(std::move(values)), Op(std::move(t))}, {}};
  if (literals_only) q = literal_only(std::move(q));
  // Volatile rows are made distinct on (s, o) because no statement id tells their repeats apart.
  // Stored rows keep "e" for the ordering that follows.
  q = vol ? Op::project_distinct(std::move(q), {"s", "o"}) : Op::project(std::move(q), {"s", "o", "e"});
  auto rows = run(r, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  auto sc = column(*rows, "s");
  auto oc = column(*rows, "o");
  auto ec = column(*rows, "e");
  // Without an "s" or "o" column the read succeeds with nothing added. The caller then caches
  // empty lists for the batch.
  if (!sc || !oc) return {};
  // Sorting the statement numbers here spares the SQL a sort key per row.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(rows->rows.size());
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    const auto* e = ec ? cell(rows->rows[i], *ec) : nullptr;
    const auto* stmt = e ? e->as<cv::Stmt>() : nullptr;
    // Rows without a statement cell get key 0. The row index is the pair's second part, so ties
    // keep query order. Example: (7,0), (3,1), (0,2) sort to rows 2, 1, 0.
    order.emplace_back(stmt ? stmt->eid.number() : 0, i);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [_, i] : order) {
    const auto* s = cell(rows->rows[i], *sc);
    const auto* o = cell(rows->rows[i], *oc);
    // Values are grouped under the lexical form of "s", the key that prefetch_props looks nodes up
    // by afterwards.
    if (s && o) push_unique(found[s->lexical()], Val::from_literal(*o));
  }
  return {};
}

// The values of `iri` that the volatile entries of `entity` give where no statement does, under
// the current view.
Result<std::vector<Val>> volatile_values(runner::Runner& r, const View& view, const cv::Value& entity,
                                         const std::string& iri, bool literals_only) {
  // Reads a single entity's volatile entries for the key. The distinct projection plus
  // object_values' key check leave each value once.
  TriplePattern t = pattern::triple_at(view, subject_of(entity), TermOrVar::constant(cv::Value::iri(iri)),
                                       TermOrVar::var("o"));
  t.volatile_ = true;
  Op q = std::move(t);
  if (literals_only) q = literal_only(std::move(q));
  auto rows = run(r, Op::project_distinct(std::move(q), {"o"}));
  if (!rows) return std::unexpected(std::move(rows).error());
  return object_values(*rows);
}

}  // namespace

// Every pattern in these reads is built here, so the view is stamped the same way on each.
TriplePattern pattern::triple_at(const View& view, TermOrVar s, TermOrVar p, TermOrVar o) {
  TriplePattern t = TriplePattern::make(std::move(s), std::move(p), std::move(o));
  t.view = view;
  return t;
}

// An exact, case-sensitive match on four names. On statements it both hides stored values of these
// names and routes reads to virtual_prop.
bool is_temporal_name(std::string_view name) {
  return name == "txAdded" || name == "txRetracted" || name == "validFrom" || name == "validTo";
}

// Mixes the entity, IRI and view hashes by multiplying by 31. PropKeyRef holds views of strings,
// so a cache probe builds no PropKey.
std::size_t PropKeyHash::operator()(const PropKeyRef& k) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(k.entity);
  h = h * 31 + std::hash<std::string_view>{}(k.iri);
  return h * 31 + k.view.hash();
}

namespace {

// The flags of each view, kept by the connection for the statements after this one while the
// stored content is unchanged.
struct FlagMemo {
  // Flags computed under each view, so a repeated view is not read again.
  std::unordered_map<View, Flags> by_view;
};

}  // namespace

// A two-level cache: the executor's flag_cache first, then the connection's memo when the runner
// offers content memos; a memo hit is copied into flag_cache. On a miss, every kIsEdge statement
// visible in the view is read.
Result<Flags> Exec::flags(const View& view) {
  if (auto it = flag_cache.find(view); it != flag_cache.end()) return it->second;
  FlagMemo* memo = nullptr;
  if (qn_core::exec::ContentMemos* memos = runner->content_memos()) {
    memo = &memos->get<FlagMemo>();
    if (auto it = memo->by_view.find(view); it != memo->by_view.end()) {
      flag_cache.insert_or_assign(view, it->second);
      return it->second;
    }
  }
  TriplePattern t = pattern::triple_at(view, TermOrVar::var("p"), TermOrVar::constant(cv::Value::iri(qn_core::vocab::kIsEdge)),
                            TermOrVar::var("v"))
                        .with_eid("e");
  auto rows = run(*runner, by_eid(std::move(t)));
  if (!rows) return std::unexpected(std::move(rows).error());
  Flags out;
  auto pc = column(*rows, "p");
  auto vc = column(*rows, "v");
  if (pc && vc) {
    for (const auto& row : rows->rows) {
      const auto* p = cell(row, *pc);
      const auto* v = cell(row, *vc);
      if (!p || !v) continue;
      const auto* iri = p->as<cv::Iri>();
      const auto* flag = v->as<cv::Bool>();
      // Rows whose predicate is not an IRI or whose flag is not a boolean are ignored.
      if (!iri || !flag) continue;
      // Rows come by ascending statement: the latest visible flag decides.
      out.rels.erase(iri->iri);
      out.props.erase(iri->iri);
      (flag->v ? out.rels : out.props).insert(iri->iri);
    }
  }
  // The result is stored in both caches even when it is empty, so a graph without flags is read
  // once per view.
  flag_cache.insert_or_assign(view, out);
  if (memo) memo->by_view.insert_or_assign(view, out);
  return out;
}

// Three cases. A predicate flagged a relationship is never a property. A predicate that is
// rdf:type or unflagged is a property only when the object's variant index lies past the entity
// kinds. Any other predicate flagged a property is one whatever its object. Example: an unflagged
// predicate is a property with a string object, but not with an IRI object.
bool Exec::is_property(const Flags& f, std::string_view pred, std::size_t object_kind) {
  const std::string key(pred);
  if (f.rels.contains(key)) return false;
  // A type statement with an IRI object is a label whatever the flags; with a literal object
  // it is a property like any other, so every reader of properties sees what `n.k` reads.
  if (key == qn_core::vocab::kRdfType || !f.props.contains(key)) return object_kind > kLastEntityKind;
  return true;
}

Result<std::vector<std::string>> Exec::labels_of(const cv::Value& entity, const View& view) {
  // The key has the same shape as a property key, with rdf:type as its IRI, but lives in
  // label_cache.
  PropKey key{entity.lexical(), std::string(qn_core::vocab::kRdfType), view};
  if (auto it = label_cache.find(key); it != label_cache.end()) return it->second;
  Op q = Op::project_distinct(
      pattern::triple_at(view, subject_of(entity), TermOrVar::constant(cv::Value::iri(qn_core::vocab::kRdfType)),
              TermOrVar::var("o")),
      {"o"});
  auto rows = run(*runner, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  std::vector<std::string> out;
  for (const auto& row : rows->rows) {
    const auto* v = cell(row, 0);
    const auto* iri = v ? v->as<cv::Iri>() : nullptr;
    // Objects that are not IRIs, and system IRIs, are no labels.
    if (!iri || iri->iri.starts_with(qn_core::vocab::kSys)) continue;
    out.push_back(vocab.render(iri->iri));
  }
  // Names are made unique after rendering, so two IRIs that render alike appear once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // "Statement" is inserted after sorting, so it always comes first. It is cached with the rest.
  if (entity.is<cv::Stmt>()) out.insert(out.begin(), "Statement");
  label_cache.insert_or_assign(std::move(key), out);
  return out;
}

// Runs one query per schema flag and stops at the first flag with any row. Nothing is cached. An
// empty flag list gives false.
Result<bool> Exec::has_schema_flag(const cv::Value& entity, const View& view) {
  for (std::string_view flag : kSchemaFlags) {
    Op q = Op::project(
        pattern::triple_at(view, subject_of(entity), TermOrVar::constant(cv::Value::iri(flag)), TermOrVar::var("o")),
        {"o"});
    auto rows = run(*runner, std::move(q));
    if (!rows) return std::unexpected(std::move(rows).error());
    if (!rows->rows.empty()) return true;
  }
  return false;
}

Result<bool> Exec::has_labels(const Val& v, const std::vector<ast::Name>& labels) {
  const bool rel = v.kind() == Val::Kind::Rel;
  // A relationship is read as its statement, so its labels include "Statement".
  const cv::Value entity = rel ? cv::Value(cv::Stmt{qn_core::Eid(v.as_rel())}) : v.as_node();
  const View view = top_view();
  auto have = labels_of(entity, view);
  if (!have) return std::unexpected(std::move(have).error());
  // Every label is checked, so a label that fails to resolve is reported even after one that
  // is missing.
  bool all = true;
  for (const ast::Name& label : labels) {
    bool found = false;
    // "Statement" is matched against the label that labels_of adds to statements, with no name
    // resolution.
    if (label.text == "Statement") {
      found = std::find(have->begin(), have->end(), label.text) != have->end();
    } else if (label.text == "Predicate" && !rel) {
      auto flagged = has_schema_flag(entity, view);
      if (!flagged) return std::unexpected(std::move(flagged).error());
      found = *flagged;
    } else {
      auto iri = resolve_name(label);
      if (!iri) return std::unexpected(std::move(iri).error());
      // Labels are compared in rendered form, the form labels_of stores.
      found = std::find(have->begin(), have->end(), vocab.render(*iri)) != have->end();
    }
    all = all && found;
  }
  return all;
}

Result<std::optional<StmtParts>> Exec::stmt_parts(std::uint64_t id) {
  // An id with kPartBit set names a part of a statement. The statement is decoded from the id, its
  // whole parts are read recursively, and the two selector bits choose the part: 0 subject, 1
  // object, 2 or 3 predicate. The statement itself becomes the part's start.
  if (id & kPartBit) {
    const auto stmt = qn_core::Eid::from_number((id >> 4) & kPartPayloadMask);
    auto whole = stmt_parts(stmt.id().bits());
    // An error or a missing whole is passed through as it is.
    if (!whole || !*whole) return whole;
    const cv::Value self = cv::Stmt{stmt};
    switch ((id >> kPartShift) & 3) {
      case 0: return StmtParts{"urn:quarnel:sys:subject", self, (*whole)->start};
      case 1: return StmtParts{"urn:quarnel:sys:object", self, (*whole)->end};
      default: return StmtParts{"urn:quarnel:sys:predicate", self, cv::Value::iri((*whole)->type)};
    }
  }
  // The parts are virtual predicates read from the statement's own row, so a retracted
  // statement comes apart too; hence the history view whatever the statement reads under.
  const TermOrVar self = TermOrVar::id(qn_core::ObjectId(id));
  auto part = [&](std::string_view pred, std::string_view var) -> Op {
    return pattern::triple_at(View::history(), self, TermOrVar::constant(cv::Value::iri(pred)), TermOrVar::var(var));
  };
  // The three parts are joined on one subject, so a statement missing any part gives no row.
  Op q = Op::project(qn_ir::op::Join{{part("urn:quarnel:sys:subject", "s"), part("urn:quarnel:sys:predicate", "p"),
                                      part("urn:quarnel:sys:object", "o")},
                                     {}},
                     {"s", "p", "o"});
  auto rows = run(*runner, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  if (rows->rows.empty()) return std::nullopt;
  const auto& row = rows->rows.front();
  const auto* s = cell(row, 0);
  const auto* p = cell(row, 1);
  const auto* o = cell(row, 2);
  // A row with a missing cell or a predicate that is not an IRI reads as no statement.
  if (!s || !p || !o || !p->is<cv::Iri>()) return std::nullopt;
  return StmtParts{p->as<cv::Iri>()->iri, *s, *o};
}

// Reads objects for many statements in one query. An empty id list returns an empty map without a
// query.
Result<std::unordered_map<std::uint64_t, cv::Value>> Exec::stmt_objects(std::span<const qn_core::ObjectId> ids) {
  std::unordered_map<std::uint64_t, cv::Value> out;
  if (ids.empty()) return out;
  qn_ir::op::Values values{{qn_ir::var::Var("st")}, {}};
  for (const qn_core::ObjectId id : ids) values.rows.push_back({TermOrVar::id(id)});
  // Under the history view for the reason `stmt_parts` gives.
  Op q = Op::project(qn_ir::op::Join{{Op(std::move(values)),
                                      pattern::triple_at(View::history(), TermOrVar::var("st"),
                                                         TermOrVar::constant(cv::Value::iri("urn:quarnel:sys:object")),
                                                         TermOrVar::var("o"))},
                                     {}},
                     {"st", "o"});
  auto rows = run(*runner, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  for (const auto& row : rows->rows) {
    const auto* st = cell(row, 0);
    const auto* o = cell(row, 1);
    // Entries are keyed by the id's bits. Cells that are not statements are skipped, and for a
    // repeated statement the last row wins.
    if (st && o && st->is<cv::Stmt>()) out.insert_or_assign(st->as<cv::Stmt>()->eid.id().bits(), *o);
  }
  return out;
}

Result<std::string> Exec::resolve_name(const ast::Name& name) const {
  auto iri = vocab.resolve_text(name.text, name.quoted);
  // Vocabulary failures become syntax errors at the name's span.
  if (!iri) return std::unexpected(CypherError::syntax(std::move(iri).error(), name.span));
  return std::move(*iri);
}

// Only the first row counts. The value is converted by IRI: a transaction becomes an integer for
// txAdded and txRetracted, a code becomes a retraction kind, and a datetime is produced for
// validFrom and validTo. Anything else goes through from_entity.
Result<Val> Exec::virtual_prop(runner::Runner& r, qn_core::ObjectId stmt, std::string_view iri, const View& view) {
  Op q = Op::project(
      pattern::triple_at(view, TermOrVar::id(stmt), TermOrVar::constant(cv::Value::iri(iri)), TermOrVar::var("o")), {"o"});
  auto rows = run(r, std::move(q));
  if (!rows) return std::unexpected(std::move(rows).error());
  if (rows->rows.empty()) return Val::null();
  const auto* v = cell(rows->rows.front(), 0);
  if (!v) return Val::null();
  if (const auto* tx = v->as<cv::Tx>(); tx && (iri == kTxAdded || iri == kTxRetracted))
    return Val::integer(static_cast<std::int64_t>(tx->n));
  if (const auto* code = v->as<cv::Int>(); code && iri == kRetractKind) {
    static constexpr std::string_view kKinds[] = {"explicit", "cascade", "supersede", "cardinality"};
    // Example: code 2 reads "supersede". Any code outside 0 to 3 reads as null.
    if (code->v < 0 || code->v > 3) return Val::null();
    return Val::str(std::string(kKinds[code->v]));
  }
  if (const auto* dt = v->as<cv::DateTime>(); dt && (iri == kValidFrom || iri == kValidTo))
    return Val::datetime(dt->ms, 0);
  return Val::from_entity(*v);
}

Result<value::ValMap> Exec::node_props(const cv::Value& entity, const View& view) {
  auto f = flags(view);
  if (!f) return std::unexpected(std::move(f).error());
  // Every predicate and object of the subject is read with its statement id, and by_eid orders the
  // rows.
  TriplePattern t = pattern::triple_at(view, subject_of(entity), TermOrVar::var("p"), TermOrVar::var("o")).with_eid("e");
  auto rows = run(*runner, by_eid(Op::project(std::move(t), {"p", "o", "e"})));
  if (!rows) return std::unexpected(std::move(rows).error());
  const bool is_stmt = entity.is<cv::Stmt>();
  std::map<std::string, std::vector<Val>, std::less<>> lists;
  for (const auto& row : rows->rows) {
    const auto* p = cell(row, 0);
    const auto* o = cell(row, 1);
    const auto* iri = p ? p->as<cv::Iri>() : nullptr;
    if (!iri || !o) continue;
    const std::string& pred = iri->iri;
    if (pred.starts_with(qn_core::vocab::kSys)) continue;
    if (pred.starts_with(qn_core::vocab::kQn) && qn_ir::vocab::is_virtual(pred)) continue;
    // The object's variant index serves as the object kind for is_property.
    if (!is_property(*f, pred, o->index())) continue;
    std::string name = vocab.render(pred);
    // On a relationship these names read the statement's own times, never a stored value.
    if (is_stmt && is_temporal_name(name)) continue;
    push_unique(lists[std::move(name)], Val::from_literal(*o));
  }
  // Only for non-statements under the current view. A volatile entry fills a name only when no
  // stored value exists, so stored values always win.
  if (is_current(view) && !is_stmt) {
    auto entries = runner->volatile_of(entity);
    if (!entries) return std::unexpected(CypherError(std::move(entries).error()));
    for (const auto& [key, v] : *entries) {
      std::string name = vocab.render(key);
      if (!lists.contains(name)) lists[std::move(name)].push_back(Val::from_literal(v));
    }
  }
  value::ValMap out;
  for (auto& [name, list] : lists)
    out.insert_or_assign(name, list.size() == 1 ? std::move(list.front()) : Val::list(std::move(list)));
  return out;
}

Result<std::vector<Val>> Exec::prop_values(const Val& entity, const std::string& iri, const View& view) {
  auto list = cached_prop_values(entity, iri, view);
  if (!list) return std::unexpected(std::move(list).error());
  // Copies the cached list out for callers that need their own vector.
  return **list;
}

Result<const std::vector<Val>*> Exec::cached_prop_values(const Val& entity, const std::string& iri,
                                                         const View& view) {
  const cv::Value stored =
      entity.kind() == Val::Kind::Rel ? cv::Value(cv::Stmt{qn_core::Eid(entity.as_rel())}) : entity.as_node();
  std::string lex = stored.lexical();
  // Probes with the borrowing key first; the owned key is built only on a miss.
  if (auto it = prop_cache.find(PropKeyRef{lex, iri, view}); it != prop_cache.end()) return &it->second;
  PropKey key{std::move(lex), iri, view};
  auto f = flags(view);
  if (!f) return std::unexpected(std::move(f).error());
  // A predicate flagged a relationship caches an empty list, so it never reads as a property.
  if (f->rels.contains(iri)) return &prop_cache.try_emplace(std::move(key)).first->second;
  // Unflagged predicates read only literal objects, matching is_property.
  const bool literals_only = !f->props.contains(iri);
  // For an entity in a peer set, one batch is prefetched and the answer taken from the cache. If
  // the batch did not cache this entity, the single read below runs.
  if (auto peer = peers.find(key.entity); peer != peers.end()) {
    auto read = prefetch_props(peer->second, iri, view, literals_only);
    if (!read) return std::unexpected(std::move(read).error());
    if (auto it = prop_cache.find(key); it != prop_cache.end()) return &it->second;
  }
  const TermOrVar pred = TermOrVar::constant(cv::Value::iri(iri));
  Op stored_q = pattern::triple_at(view, subject_of(stored), pred, TermOrVar::var("o")).with_eid("e");
  if (literals_only) stored_q = literal_only(std::move(stored_q));
  auto rows = run(*runner, by_eid(Op::project(std::move(stored_q), {"o", "e"})));
  if (!rows) return std::unexpected(std::move(rows).error());
  std::vector<Val> out = object_values(*rows);
  // Volatile entries are read only when no stored value exists under the current view.
  if (out.empty() && is_current(view)) {
    auto vol = volatile_values(*runner, view, stored, iri, literals_only);
    if (!vol) return std::unexpected(std::move(vol).error());
    out = std::move(*vol);
  }
  return &prop_cache.insert_or_assign(std::move(key), std::move(out)).first->second;
}

Result<void> Exec::prefetch_props(const PeerRef& peer, const std::string& iri, const View& view,
                                   bool literals_only) {
  // One batch per miss: rows are mostly read in order, so the nodes after this one are the next
  // to be asked for, and a statement that reads only a few of many rows reads one batch, not all.
  constexpr std::size_t kBatch = 256;
  const auto& nodes = *peer.nodes;
  std::vector<const cv::Value*> todo;
  // The window spans at most 4 × 256 = 1024 nodes from peer.at and yields at most 256 nodes.
  // Example: at 100 of 3000 nodes, indices 100 to 1123 are scanned, stopping once 256 are picked.
  const std::size_t end = std::min(nodes.size(), peer.at + 4 * kBatch);  // bounds the look-ahead
  for (std::size_t i = peer.at; i < end && todo.size() < kBatch; ++i)
    if (!nodes[i].is<cv::Stmt>() && (i == peer.at || !prop_cache.contains(PropKey{nodes[i].lexical(), iri, view})))
      todo.push_back(&nodes[i]);
  if (todo.empty()) return {};
  std::unordered_map<std::string, std::vector<Val>> found;
  // The stored read goes first; volatile entries only fill nodes it left empty.
  auto stored = read_batch(*runner, view, iri, literals_only, todo, false, found);
  if (!stored) return stored;
  if (is_current(view)) {
    std::vector<const cv::Value*> missing;
    for (const auto* n : todo)
      if (!found.contains(n->lexical())) missing.push_back(n);
    // A few nodes without a stored value read their volatile entries one by one, each through
    // the index; joined to a table of nodes, the volatile read reads every statement of the key.
    constexpr std::size_t kFewMissing = 16;
    if (missing.size() > kFewMissing) {
      auto vol = read_batch(*runner, view, iri, literals_only, missing, true, found);
      if (!vol) return vol;
    } else {
      for (const auto* n : missing) {
        auto vol = volatile_values(*runner, view, *n, iri, literals_only);
        if (!vol) return std::unexpected(std::move(vol).error());
        if (!vol->empty()) found.insert_or_assign(n->lexical(), std::move(*vol));
      }
    }
  }
  for (const auto* n : todo) {
    std::string lex = n->lexical();
    auto it = found.find(lex);
    // Every picked node is cached, with an empty list when nothing was found, so later reads of
    // these nodes run no query.
    prop_cache.insert_or_assign(PropKey{std::move(lex), iri, view},
                                it == found.end() ? std::vector<Val>{} : std::move(it->second));
  }
  return {};
}

}  // namespace qn_cypher::exec

namespace qn_cypher::exec {

Result<Val> Exec::entity_prop(const Val& v, const ast::Name& key) {
  const View view = top_view();
  // A value is a statement when it is a relationship or a node holding a statement.
  const bool is_stmt = v.kind() == Val::Kind::Rel || v.as_node().is<qn_core::value::Stmt>();
  const qn_core::ObjectId stmt = v.kind() == Val::Kind::Rel ? v.as_rel()
                                 : is_stmt ? v.as_node().as<qn_core::value::Stmt>()->eid.id()
                                           : qn_core::ObjectId();
  if (is_stmt && is_temporal_name(key.text))
    return virtual_prop(*runner, stmt, std::string(qn_core::vocab::kQn) + key.text, view);
  // The quoted flag prefixes the cache key, so quoted and unquoted keys of the same text resolve
  // separately.
  std::string name = (key.quoted ? "1" : "0") + key.text;
  auto known = key_iris.find(name);
  if (known == key_iris.end()) {
    auto iri = resolve_name(key);
    if (!iri) return std::unexpected(std::move(iri).error());
    known = key_iris.emplace(std::move(name), std::move(*iri)).first;
  }
  const std::string& iri = known->second;
  // Only a statement has parts and times; SPARQL's `?n sys:subject ?x` finds no row for others.
  if (qn_ir::vocab::is_virtual(iri)) return is_stmt ? virtual_prop(*runner, stmt, iri, view) : Val::null();
  auto list = cached_prop_values(v, iri, view);
  if (!list) return std::unexpected(std::move(list).error());
  const std::vector<Val>& values = **list;
  // No value reads null, one reads bare, several read as a list.
  if (values.empty()) return Val::null();
  if (values.size() == 1) return values.front();
  return Val::list(values);
}

}  // namespace qn_cypher::exec

namespace qn_cypher::exec {
namespace {

// Every property value of a map as a result value.
Result<value::CypherMap> materialize_props(Exec& e, const value::ValMap& props) {
  value::CypherMap out;
  for (const auto& [k, v] : props) {
    auto c = e.materialize(v);
    if (!c) return std::unexpected(std::move(c).error());
    out.emplace(k, std::move(*c));
  }
  return out;
}

}  // namespace

// Anything but a node is an evaluation error. Labels and properties are read under the top view,
// and the node's lexical form is its identity.
Result<value::NodeValue> Exec::node_value(const Val& v) {
  if (v.kind() != Val::Kind::Node) return std::unexpected(CypherError::eval("not a node"));
  const View view = top_view();
  auto labels = labels_of(v.as_node(), view);
  if (!labels) return std::unexpected(std::move(labels).error());
  auto props = node_props(v.as_node(), view);
  if (!props) return std::unexpected(std::move(props).error());
  auto out = materialize_props(*this, *props);
  if (!out) return std::unexpected(std::move(out).error());
  return value::NodeValue{v.as_node().lexical(), std::move(*labels), v.as_node(), std::move(*out)};
}

// A statement without parts is an evaluation error. Properties come from node_props on the
// statement, which hides the temporal names.
Result<value::RelValue> Exec::rel_value(qn_core::ObjectId id) {
  const View view = top_view();
  auto parts = stmt_parts(id.bits());
  if (!parts) return std::unexpected(std::move(parts).error());
  if (!*parts) return std::unexpected(CypherError::eval("relationship statement not found"));
  const qn_core::value::Value stmt = qn_core::value::Stmt{qn_core::Eid(id)};
  auto props = node_props(stmt, view);
  if (!props) return std::unexpected(std::move(props).error());
  auto out = materialize_props(*this, *props);
  if (!out) return std::unexpected(std::move(out).error());
  return value::RelValue{stmt.lexical(), vocab.render((*parts)->type), (*parts)->start.lexical(),
                         (*parts)->end.lexical(), std::move(*out), id.as_i64()};
}

// A relationship gives a relationship value, and any other non-path kind goes to node_value, which
// refuses non-nodes. Path elements are split into relationships and nodes, each keeping its order.
Result<value::CypherValue> Exec::materialize_entity(const Val& v) {
  if (v.kind() == Val::Kind::Rel) {
    auto r = rel_value(v.as_rel());
    if (!r) return std::unexpected(std::move(r).error());
    return value::CypherValue(qn_core::Box<value::RelValue>(std::move(*r)));
  }
  if (v.kind() != Val::Kind::Path) {
    auto n = node_value(v);
    if (!n) return std::unexpected(std::move(n).error());
    return value::CypherValue(qn_core::Box<value::NodeValue>(std::move(*n)));
  }
  value::PathValue path;
  for (const auto& el : v.as_path()) {
    if (el.kind() == Val::Kind::Rel) {
      auto r = rel_value(el.as_rel());
      if (!r) return std::unexpected(std::move(r).error());
      path.relationships.push_back(std::move(*r));
    } else {
      auto n = node_value(el);
      if (!n) return std::unexpected(std::move(n).error());
      path.nodes.push_back(std::move(*n));
    }
  }
  return value::CypherValue(qn_core::Box<value::PathValue>(std::move(path)));
}

}  // namespace qn_cypher::exec
