// Property reads folded into a MATCH query.

#include "qn-cypher/exec/fold.h"

#include <algorithm>
#include <type_traits>

#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/exec/rows.h"
#include "qn-ir/vocab.h"

namespace qn_cypher::exec::fold {
namespace {

namespace cv = qn_core::value;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::view::View;

// Each fold is a join of the match query: a few per query, and only while the query joins few
// tables of its own (SQLite joins at most 64).
constexpr std::size_t kMaxFolds = 8;
constexpr std::size_t kMaxTables = 32;

void add_read(std::vector<PropRead>& out, const std::string& name, const ast::Name& key) {
  for (const PropRead& r : out)
    if (r.name == name && r.key.text == key.text && r.key.quoted == key.quoted) return;
  out.push_back(PropRead{name, key});
}

// Every `x.key` and `x{.key}` of `e` with `x` a variable. EXISTS bodies, whose variables may be
// their own, are left out.
void expr_reads(const ast::Expr& e, std::vector<PropRead>& out) {
  using K = ast::ExprKind;
  expr_scan::each_node(e, [&](const ast::Expr& node) {
    if (const auto* p = std::get_if<K::Property>(&node.kind)) {
      if (const auto* v = std::get_if<K::Variable>(&p->base->kind)) add_read(out, v->name, p->key);
    } else if (const auto* m = std::get_if<K::MapProjection>(&node.kind)) {
      if (const auto* v = std::get_if<K::Variable>(&m->base->kind))
        for (const ast::MapProjItem& item : m->items)
          if (const auto* item_key = std::get_if<ast::MapProjItem::Property>(&item))
            add_read(out, v->name, item_key->key);
    }
  });
}

void projection_reads(const ast::Projection& p, std::vector<PropRead>& out) {
  for (const auto& item : p.items) expr_reads(item.expression, out);
  for (const auto& key : p.order_by) expr_reads(key.expression, out);
  if (p.skip) expr_reads(*p.skip, out);
  if (p.limit) expr_reads(*p.limit, out);
}

void match_reads(const ast::Clause::Match& m, std::vector<PropRead>& out) {
  if (m.where) expr_reads(*m.where, out);
  for (const auto& part : m.parts) {
    for (const auto& np : part.nodes)
      if (np.properties) expr_reads(*np.properties, out);
    for (const auto& rp : part.rels)
      if (rp.properties) expr_reads(*rp.properties, out);
  }
}

// Expressions whose evaluation cannot fail on the rows of a MATCH whose property bases are
// nodes or fixed-length relationships: a row they are not evaluated on hides no error.
bool plain_value(const ast::Expr& e, std::vector<std::string>& bases) {
  using K = ast::ExprKind;
  if (std::holds_alternative<K::Literal>(e.kind) || std::holds_alternative<K::Parameter>(e.kind) ||
      std::holds_alternative<K::Variable>(e.kind))
    return true;
  const auto* p = std::get_if<K::Property>(&e.kind);
  const auto* v = p ? std::get_if<K::Variable>(&p->base->kind) : nullptr;
  if (!v) return false;
  if (std::find(bases.begin(), bases.end(), v->name) == bases.end()) bases.push_back(v->name);
  return true;
}

bool plain_condition(const ast::Expr& e, std::vector<std::string>& bases) {
  using K = ast::ExprKind;
  using ast::BinOp;
  if (const auto* n = std::get_if<K::IsNull>(&e.kind)) return plain_value(*n->operand, bases);
  if (const auto* u = std::get_if<K::Unary>(&e.kind))
    return u->op == ast::UnOp::Not && plain_condition(*u->operand, bases);
  const auto* b = std::get_if<K::Binary>(&e.kind);
  if (!b) return false;
  switch (b->op) {
    case BinOp::And: case BinOp::Or: case BinOp::Xor:
      return plain_condition(*b->left, bases) && plain_condition(*b->right, bases);
    case BinOp::Eq: case BinOp::Ne: case BinOp::Lt: case BinOp::Le: case BinOp::Gt: case BinOp::Ge:
      return plain_value(*b->left, bases) && plain_value(*b->right, bases);
    default: return false;
  }
}

}  // namespace

std::optional<OrderPush> order_push(const ast::Clause::Match& m, std::span<const ast::Clause> rest) {
  using K = ast::ExprKind;
  if (m.optional || rest.empty()) return std::nullopt;
  const ast::Projection* p = nullptr;
  bool with = false;
  if (const auto* w = std::get_if<ast::Clause::With>(&rest.front())) {
    p = &w->projection;
    with = true;
  } else if (const auto* r = std::get_if<ast::Clause::Return>(&rest.front())) {
    p = &r->projection;
  }
  if (!p || p->distinct || !p->limit || p->order_by.empty()) return std::nullopt;
  OrderPush out;
  out.skip = p->skip ? &*p->skip : nullptr;
  out.limit = &*p->limit;
  if (m.where && !plain_condition(*m.where, out.bases)) return std::nullopt;
  for (const auto& item : p->items)
    if (expr_scan::contains_agg(item.expression) || !plain_value(item.expression, out.bases)) return std::nullopt;
  // What a column of the projection stands for when a key names it.
  auto column = [&](const std::string& name) -> const ast::ProjItem* {
    for (auto it = p->items.rbegin(); it != p->items.rend(); ++it)
      if (ast::projected_name(*it, with) == name) return &*it;
    return nullptr;
  };
  for (const ast::SortItem& s : p->order_by) {
    const ast::Expr* e = &s.expression;
    if (const auto* v = std::get_if<K::Variable>(&e->kind)) {
      const ast::ProjItem* item = column(v->name);
      if (!item) return std::nullopt;
      e = &item->expression;
    }
    const auto* prop = std::get_if<K::Property>(&e->kind);
    const auto* base = prop ? std::get_if<K::Variable>(&prop->base->kind) : nullptr;
    if (!base) return std::nullopt;
    // A column of the base's name hides the variable from the keys, unless it is the variable.
    if (const ast::ProjItem* item = column(base->name)) {
      const auto* same = std::get_if<K::Variable>(&item->expression.kind);
      if (!same || same->name != base->name) return std::nullopt;
    }
    plain_value(*e, out.bases);
    out.keys.push_back(OrderPush::Key{base->name, prop->key, s.descending});
  }
  return out;
}

std::optional<CountPush> count_push(const ast::Clause::Match& m, std::span<const ast::Clause> rest) {
  using K = ast::ExprKind;
  if (m.optional || rest.empty()) return std::nullopt;
  const ast::Projection* p = nullptr;
  bool with = false;
  if (const auto* w = std::get_if<ast::Clause::With>(&rest.front())) {
    if (w->where) return std::nullopt;
    p = &w->projection;
    with = true;
  } else if (const auto* r = std::get_if<ast::Clause::Return>(&rest.front())) {
    p = &r->projection;
  }
  if (!p || p->distinct || p->star) return std::nullopt;
  CountPush out;
  bool counts = false;
  std::vector<std::string> columns;
  for (const auto& item : p->items) {
    columns.push_back(ast::projected_name(item, with));
    if (std::holds_alternative<K::CountStar>(item.expression.kind)) {
      counts = true;
    } else if (const auto* v = std::get_if<K::Variable>(&item.expression.kind)) {
      out.keys.push_back(v->name);
    } else if (const auto* prop = std::get_if<K::Property>(&item.expression.kind)) {
      // A property of an element is one value per element: the rows of each element are
      // counted, and the projection adds up the counts of the elements with equal values.
      const auto* base = std::get_if<K::Variable>(&prop->base->kind);
      if (!base) return std::nullopt;
      out.keys.push_back(base->name);
    } else {
      return std::nullopt;
    }
  }
  if (!counts) return std::nullopt;
  for (const ast::SortItem& s : p->order_by) {
    if (std::holds_alternative<K::CountStar>(s.expression.kind)) continue;
    const auto* v = std::get_if<K::Variable>(&s.expression.kind);
    if (!v || std::find(columns.begin(), columns.end(), v->name) == columns.end()) return std::nullopt;
  }
  return out;
}

std::vector<PropRead> reads_after(const ast::Clause::Match& m, std::span<const ast::Clause> rest, bool with_where) {
  std::vector<PropRead> out;
  if (m.where && with_where) expr_reads(*m.where, out);
  for (const ast::Clause& c : rest) {
    bool writes = false;
    std::visit(
        [&](const auto& k) {
          using T = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<T, ast::Clause::Match>) {
            match_reads(k, out);
          } else if constexpr (std::is_same_v<T, ast::Clause::Unwind>) {
            expr_reads(k.list, out);
          } else if constexpr (std::is_same_v<T, ast::Clause::With>) {
            projection_reads(k.projection, out);
            if (k.where) expr_reads(*k.where, out);
          } else if constexpr (std::is_same_v<T, ast::Clause::Return>) {
            projection_reads(k.projection, out);
          } else if constexpr (std::is_same_v<T, ast::Clause::CallProcedure>) {
            for (const auto& a : k.arguments) expr_reads(a, out);
          } else if constexpr (!std::is_same_v<T, ast::Clause::CallSubquery>) {
            writes = true;  // CREATE, MERGE, SET, REMOVE, DELETE
          }
        },
        static_cast<const ast::Clause::variant&>(c));
    if (writes) break;
  }
  return out;
}

Result<std::vector<Fold>> plan(Exec& x, const pattern::Plan& plan, const std::vector<PropRead>& reads,
                               const std::vector<ast::PatternPart>& parts, bool used_lookup, const View& view,
                               bool sorted) {
  std::vector<Fold> out;
  if (reads.empty() || plan.never) return out;
  bool anchored = sorted || used_lookup || !plan.correlated.empty() || !plan.deferred.empty();
  std::size_t tables = 0;
  for (const auto& part : parts) {
    tables += part.rels.size() + part.nodes.size();
    for (const auto& np : part.nodes) anchored = anchored || np.properties.has_value();
  }
  if (!anchored) return out;
  auto fl = x.flags(view);
  if (!fl) return std::unexpected(std::move(fl).error());
  const bool current = view.is_now() && !view.valid_at;
  for (const PropRead& r : reads) {
    if (out.size() >= kMaxFolds || tables + out.size() >= kMaxTables) break;
    const pattern::Bind* bind = plan.bind_of(r.name);
    if (!bind || !bind->is_new || bind->seg) continue;
    // The per-statement times of a relationship are no stored property.
    if (bind->rel && is_temporal_name(r.key.text)) continue;
    auto iri = x.vocab.resolve_text(r.key.text, r.key.quoted);
    if (!iri || qn_ir::vocab::is_virtual(*iri) || fl->rels.contains(*iri)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Fold& f) { return f.subject == bind->var && f.iri == *iri; }))
      continue;
    Fold f{bind->var, bind->rel, *iri, x.fresh("fo"), x.fresh("fe"), std::nullopt, !fl->props.contains(*iri)};
    if (current) f.vol = x.fresh("fv");
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// The volatile entry of a fold, read only where no stored value was found: the lookup's own
// stored value wins over the entry, and it is there exactly when some current statement has the
// key, which is when the volatile read of `prop_values` finds nothing either.
Expr entry_of(const Fold& f, const View& view) {
  Expr entry = qn_ir::expr::Lookup{view, TermOrVar::constant(cv::Value::iri(f.iri)), Expr::var(f.subject), false,
                                   true};
  return qn_ir::expr::Expr::If{Expr(qn_ir::expr::Expr::Bound{qn_ir::var::Var(f.e)}), Expr::var(f.e),
                               std::move(entry)};
}

Op with_entries(Op op, const std::vector<Fold>& folds, const View& view) {
  for (const Fold& f : folds)
    if (f.vol) op = Op::extend(std::move(op), *f.vol, entry_of(f, view));
  return op;
}

// The value the projection reads of a key: the stored one, else the volatile entry that stands
// in, given as `entry`.
Expr key_value(const Fold& f, Expr entry) {
  if (f.literals_only) {
    Expr same = entry;
    entry = Expr::If{Expr::Call{qn_ir::expr::Func::IsLiteral, {std::move(same)}}, std::move(entry), Expr::var(f.o)};
  }
  return Expr::Coalesce{{Expr::var(f.o), std::move(entry)}};
}

}  // namespace

Op with_folds(Op op, const std::vector<Fold>& folds, const View& view, bool entries) {
  for (const Fold& f : folds) {
    Op stored = pattern::triple_at(view, TermOrVar::var(f.subject), TermOrVar::constant(cv::Value::iri(f.iri)),
                                   TermOrVar::var(f.o))
                    .with_eid(f.e);
    if (f.literals_only)
      stored = Op::filter(std::move(stored), qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var(f.o)}});
    op = Op::left_join(std::move(op), std::move(stored), std::nullopt);
  }
  return entries ? with_entries(std::move(op), folds, view) : op;
}

std::optional<Window> window(Exec& x, Op op, const std::vector<Fold>& folds, const pattern::Plan& plan,
                             const OrderPush& push, std::int64_t rows, const View& view, const std::string* first) {
  std::vector<std::string> flags;
  std::vector<const Fold*> key_folds;
  std::vector<qn_ir::agg::Key> keys;
  std::vector<std::pair<std::string, Expr>> above;  // computed on the rows kept only
  for (const OrderPush::Key& k : push.keys) {
    const pattern::Bind* bind = plan.bind_of(k.name);
    if (!bind || !bind->is_new || bind->seg) return std::nullopt;
    auto iri = x.vocab.resolve_text(k.key.text, k.key.quoted);
    if (!iri) return std::nullopt;
    const auto f = std::find_if(folds.begin(), folds.end(),
                                [&](const Fold& each) { return each.subject == bind->var && each.iri == *iri; });
    if (f == folds.end()) return std::nullopt;
    // Two statements of the key: the value is a list, or two statements of one value; either
    // way the row comes first and, taken, sends the match back to the unsorted query.
    const std::string flag = x.fresh("fk");
    const std::string o1 = x.fresh("o"), e1 = x.fresh("e"), o2 = x.fresh("o"), e2 = x.fresh("e");
    auto stmt = [&](const std::string& o, const std::string& e) {
      return Op(pattern::triple_at(view, TermOrVar::var(f->subject), TermOrVar::constant(cv::Value::iri(f->iri)),
                                   TermOrVar::var(o))
                    .with_eid(e));
    };
    Expr two = Expr::exists(Op::filter(qn_ir::op::Join{{stmt(o1, e1), stmt(o2, e2)}, {}},
                                       Expr::not_(Expr(Expr::SameTerm{Expr::var(e1), Expr::var(e2)}))));
    flags.push_back(flag);
    key_folds.push_back(&*f);
    if (!first) {
      op = Op::extend(std::move(op), flag, std::move(two));
      keys.push_back({Expr::var(flag), true});
      keys.push_back({Expr::var(f->o), k.descending});
      continue;
    }
    // Sorted by the range's own value first, which the property's index holds in order; a
    // match with two values of that key sends the match back to the unsorted query, so its
    // flag is read on the rows kept only. Later keys order ties, where a flagged row still
    // comes first; its match then comes in two rows, which a cut window refuses already.
    if (keys.empty()) {
      above.emplace_back(flag, std::move(two));
      keys.push_back({Expr::var(*first), k.descending});
      continue;
    }
    flags.back().clear();
    keys.push_back({std::move(two), true});
    keys.push_back({f->vol ? key_value(*f, entry_of(*f, view)) : Expr::var(f->o), k.descending});
  }
  if (first) {
    // The flag below the entries: the outermost query computes them all on the rows kept,
    // which it can only while no later one reads a subquery's result.
    op = Op::order_limit(std::move(op), std::move(keys), std::nullopt, rows);
    for (auto& [flag, two] : above) op = Op::extend(std::move(op), flag, std::move(two));
    op = with_entries(std::move(op), folds, view);
    return Window{std::move(op), std::move(flags), std::move(key_folds)};
  }
  // Bound once per row after the flags, so that neither is computed again for every use the
  // keys make of it.
  for (std::size_t i = 0; i < key_folds.size(); ++i) {
    const Fold& f = *key_folds[i];
    if (!f.vol) continue;
    const std::string value = x.fresh("kv");
    op = Op::extend(std::move(op), value, key_value(f, Expr::var(*f.vol)));
    keys[2 * i + 1].expr = Expr::var(value);
  }
  return Window{Op::order_limit(std::move(op), std::move(keys), std::nullopt, rows), std::move(flags),
                std::move(key_folds)};
}

bool settled(const qn_core::Value& v) {
  return !(v.is<cv::Node>() || v.is<cv::BNode>() || v.is<cv::Stmt>() || v.is<cv::Typed>());
}

Gather::Gather(const std::vector<Fold>& folds, const std::vector<std::string_view>& columns, std::size_t core)
    : folds_(folds), core_(core) {
  auto at = [&](std::string_view name) -> std::optional<std::size_t> {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? std::nullopt : std::optional<std::size_t>(it - columns.begin());
  };
  for (const Fold& f : folds) {
    Slot s;
    auto o = at(f.o), e = at(f.e), subject = at(f.subject);
    s.ok = o && e && subject && (!f.vol || at(*f.vol));
    if (s.ok) {
      s.col_o = *o;
      s.col_e = *e;
      s.col_subject = *subject;
      if (f.vol) s.col_vol = at(*f.vol);
    }
    slots_.push_back(s);
  }
}

std::pair<std::size_t, bool> Gather::add(std::span<const std::optional<qn_core::Value>> cells) {
  auto cell = [&](std::size_t c) -> const qn_core::Value* { return c < cells.size() && cells[c] ? &*cells[c] : nullptr; };
  std::string key;
  for (std::size_t c = 0; c < core_ && c < cells.size(); ++c) {
    if (const auto* v = cell(c)) qn_core::value::append_identity(key, *v);  // self-delimiting bytes
    key += '\x1f';
  }
  auto [it, fresh] = index_.try_emplace(std::move(key), matches_.size());
  if (fresh) {
    Match m;
    m.stored.resize(folds_.size());
    for (const Slot& s : slots_) {
      const auto* subject = s.ok ? cell(s.col_subject) : nullptr;
      const auto* vol = s.ok && s.col_vol ? cell(*s.col_vol) : nullptr;
      m.subject.push_back(subject ? std::optional<qn_core::Value>(*subject) : std::nullopt);
      m.vol.push_back(vol ? std::optional<qn_core::Value>(*vol) : std::nullopt);
    }
    matches_.push_back(std::move(m));
  }
  Match& m = matches_[it->second];
  ++m.rows;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].ok) continue;
    const auto* e = cell(slots_[i].col_e);
    const auto* o = cell(slots_[i].col_o);
    const auto* stmt = e ? e->as<cv::Stmt>() : nullptr;
    if (!stmt || !o) continue;
    const std::uint64_t n = stmt->eid.number();
    auto& list = m.stored[i];
    if (std::none_of(list.begin(), list.end(), [&](const auto& have) { return have.first == n; }))
      list.emplace_back(n, *o);
  }
  return {it->second, fresh};
}

bool Gather::single_rows() const {
  return std::all_of(matches_.begin(), matches_.end(), [](const Match& m) { return m.rows == 1; });
}

void Gather::drop_last() {
  if (matches_.empty()) return;
  const std::size_t last = matches_.size() - 1;
  std::erase_if(index_, [&](const auto& entry) { return entry.second == last; });
  matches_.pop_back();
}

std::vector<std::size_t> Gather::finish(Exec& x, const View& view) {
  std::vector<std::size_t> counts;
  counts.reserve(matches_.size());
  for (Match& m : matches_) {
    std::size_t combos = 1;
    for (const auto& list : m.stored) combos *= std::max<std::size_t>(1, list.size());
    counts.push_back(std::max<std::size_t>(1, m.rows / combos));
    for (std::size_t i = 0; i < folds_.size(); ++i) {
      const Fold& f = folds_[i];
      if (!slots_[i].ok || !m.subject[i]) continue;
      const qn_core::Value& entity = *m.subject[i];
      // A node that is a statement reads its parts and times otherwise; a relationship's cell
      // must hold its statement.
      if (entity.is<cv::Stmt>() != f.rel) continue;
      std::vector<Val> list;
      auto& stored = m.stored[i];
      if (!stored.empty()) {
        std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [_, o] : stored) push_unique(list, Val::from_literal(o));
      } else if (f.vol && m.vol[i] && (!f.literals_only || m.vol[i]->index() > kLastEntityKind)) {
        list.push_back(Val::from_literal(*m.vol[i]));
      }
      x.prop_cache.try_emplace(PropKey{entity.lexical(), f.iri, view}, std::move(list));
    }
  }
  return counts;
}

}  // namespace qn_cypher::exec::fold
