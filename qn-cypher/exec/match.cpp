// MATCH: one lowered pattern joined to every incoming row inside the database.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qn-core/codec.h"
#include "qn-core/interrupt.h"
#include "qn-core/vocab.h"
#include "qn-cypher/exec/fold.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/exec/rows.h"
#include "qn-ir/vocab.h"

namespace qn_cypher::exec {
namespace {

namespace cv = qn_core::value;
using qn_ir::Op;
using qn_ir::TermOrVar;
using qn_ir::op::TriplePattern;

// Keeps each batch's VALUES table small enough for one prepared statement.
constexpr std::size_t kBatch = 256;

bool is_entity(const cv::Value& v) { return v.index() <= 2; }

// A statement identifier cell as a relationship; none for any other value.
std::optional<Val> rel_of(const cv::Value& v) {
  if (const auto* s = v.as<cv::Stmt>()) return Val::rel(s->eid.id());
  return std::nullopt;
}

// One variable-length path cell: its nodes, its steps, and the statements among the steps.
struct Seg {
  value::ValList nodes;  // the first and last null: the pattern's nodes stand there
  value::ValList edges;
  std::vector<qn_core::ObjectId> eids;
  // The inner nodes that name no term, by position and text, each with the statement of the
  // step that reaches it: a literal, which is that statement's object.
  struct Literal {
    std::size_t at;
    std::string text;
    qn_core::ObjectId stmt;
  };
  std::vector<Literal> literals;
};

// The part a statement-part predicate steps to, as `part_step` numbers it.
std::optional<std::uint64_t> part_of(std::string_view p) {
  if (p == "urn:quarnel:sys:subject") return 0;
  if (p == "urn:quarnel:sys:object") return 1;
  if (p == "urn:quarnel:sys:predicate") return 2;
  return std::nullopt;
}

// The path text of one cell; none when it is not well formed or names an unknown term.
// The text gives a node as its lexical form alone, which tells no literal's kind: the first and
// last nodes are the pattern's own nodes, read from their typed cells, and are not read here; an
// inner node that names no term is left null in `literals`, for the caller to read from the
// statement that reaches it.
std::optional<Seg> parse_seg(const qn_core::mapping::Vocab& vocab, const std::optional<cv::Value>& cell) {
  const auto* text = cell ? cell->as<cv::Str>() : nullptr;
  if (!text) return std::nullopt;
  const auto doc = nlohmann::json::parse(text->s, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto nodes = doc.find("nodes");
  const auto edges = doc.find("edges");
  if (nodes == doc.end() || !nodes->is_array() || edges == doc.end() || !edges->is_array()) return std::nullopt;
  Seg seg;
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const auto& n = (*nodes)[i];
    if (!n.is_string()) return std::nullopt;
    if (i == 0 || i + 1 == nodes->size()) {
      seg.nodes.push_back(Val::null());
      continue;
    }
    auto v = vocab.resolve_id(n.get_ref<const std::string&>());
    if (v) {
      seg.nodes.push_back(Val::from_entity(*v));
      continue;
    }
    seg.literals.push_back({i, n.get<std::string>(), {}});
    seg.nodes.push_back(Val::null());
  }
  std::vector<qn_core::ObjectId> steps;
  for (const auto& e : *edges) {
    if (!e.is_object()) return std::nullopt;
    const auto eid = e.find("eid");
    const auto p = e.find("p");
    if (eid == e.end() || !eid->is_string() || p == e.end() || !p->is_string()) return std::nullopt;
    auto v = vocab.resolve_id(eid->get_ref<const std::string&>());
    const auto* stmt = v ? v->as<cv::Stmt>() : nullptr;
    if (!stmt) return std::nullopt;
    const qn_core::ObjectId id = stmt->eid.id();
    steps.push_back(id);
    if (auto part = part_of(p->get_ref<const std::string&>())) {
      seg.edges.push_back(Val::rel(part_step(id, *part)));
    } else {
      seg.edges.push_back(Val::rel(id));
      seg.eids.push_back(id);
    }
  }
  // Step i - 1 leads to node i. A literal is no subject, so the step that reaches it is its own
  // statement or one from that statement to its object: the statement's object either way.
  for (Seg::Literal& lit : seg.literals) {
    if (lit.at > steps.size()) return std::nullopt;
    lit.stmt = steps[lit.at - 1];
  }
  return seg;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Reads the result rows of one lowered pattern into matches as the query steps. The names a
// match binds are known once the pattern is lowered, so every match is a row of one layout,
// filled slot by slot: a result row costs one block of values and nothing per name.
class MatchReader {
 public:
  // `columns`: the query's output variables in order.
  MatchReader(const qn_core::mapping::Vocab& vocab, const pattern::Plan& plan,
              const std::vector<std::string_view>& columns)
      : vocab_(vocab), plan_(plan) {
    auto col = [&](std::string_view var) {
      auto it = std::find(columns.begin(), columns.end(), var);
      return it == columns.end() ? kNone : static_cast<std::size_t>(it - columns.begin());
    };
    auto seg_of = [&](std::string_view var) {
      auto it = std::find(plan.seg_vars.begin(), plan.seg_vars.end(), var);
      return it == plan.seg_vars.end() ? kNone : static_cast<std::size_t>(it - plan.seg_vars.begin());
    };
    std::vector<std::string> names;
    for (const pattern::Bind& b : plan.binds)
      if (b.is_new && !b.name.empty()) names.push_back(b.name);
    for (const pattern::PathBind& p : plan.paths) names.push_back(p.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) layout_ = layout_ ? layout_->with(n) : RowLayout::of(n);
    auto slot = [&](const std::string& name) { return layout_ ? *layout_->slot(name) : kNone; };

    for (const std::string& var : plan.seg_vars) seg_cols_.push_back(col(var));
    for (const pattern::Bind& b : plan.binds)
      binds_.push_back({b.seg ? seg_of(b.var) : col(b.var), b.is_new && !b.name.empty() ? slot(b.name) : kNone});
    // Only paths read the recorded values back.
    for (const pattern::PathBind& p : plan.paths) {
      Path path{slot(p.name), {}};
      for (const pattern::PItem& it : p.items) {
        Item item{it.kind, kNone, kNone, {}};
        if (it.kind == pattern::PItem::Kind::Seg) {
          item.seg = seg_of(it.var);
        } else {
          item.col = col(it.var);
          for (std::size_t i = plan.binds.size(); i-- > 0;)
            if (plan.binds[i].var == it.var) item.recorded.push_back(i);
        }
        path.items.push_back(std::move(item));
      }
      paths_.push_back(std::move(path));
    }
    for (const std::string& var : plan.stmt_vars) stmt_cols_.push_back(col(var));
    segs_.resize(plan.seg_vars.size());
    recorded_.resize(plan.paths.empty() ? 0 : plan.binds.size());
  }

  // Whether the last row read waits for the objects of `wanted()` statements: read it again
  // once they are learnt.
  bool waits() const { return waits_; }
  // The statements rows wait for, each once; learning them all is up to the caller.
  std::vector<qn_core::ObjectId> wanted() { return std::exchange(wanted_, {}); }
  // The objects of the statements `asked`, as `found` gives them; one `found` leaves out has none.
  void learn(std::span<const qn_core::ObjectId> asked, std::unordered_map<std::uint64_t, cv::Value>& found) {
    for (const qn_core::ObjectId id : asked) {
      auto it = found.find(id.bits());
      objects_.insert_or_assign(id.bits(), it == found.end() ? std::nullopt : std::optional(std::move(it->second)));
    }
  }

  // The match of one result row; none when the row is to be ignored or `waits()`.
  std::optional<Row> read(std::span<std::optional<cv::Value>> cells) {
    auto cell = [&](std::size_t c) -> const std::optional<cv::Value>* {
      return c < cells.size() ? &cells[c] : nullptr;
    };
    waits_ = false;
    for (std::size_t k = 0; k < seg_cols_.size(); ++k) {
      segs_[k].reset();
      const auto* c = cell(seg_cols_[k]);
      if (!c) continue;  // a segment nothing reads stays out of the projection
      segs_[k] = parse_seg(vocab_, *c);
      if (!segs_[k] || !read_literals(*segs_[k])) return std::nullopt;
    }
    if (waits_) return std::nullopt;
    Row match(layout_);
    rels_.clear();
    for (Val& r : recorded_) r = Val();
    const bool record = !recorded_.empty();
    for (std::size_t i = 0; i < binds_.size(); ++i) {
      const pattern::Bind& b = plan_.binds[i];
      const Slots& at = binds_[i];
      Val v;
      if (b.seg) {
        if (at.col == kNone || !segs_[at.col]) continue;
        v = Val::list(segs_[at.col]->edges);
      } else {
        const auto* c = cell(at.col);
        if (!c) continue;
        if (!c->has_value()) return std::nullopt;
        if (b.rel) {
          auto r = rel_of(**c);
          if (!r) return std::nullopt;
          if (plan_.check_distinct) rels_.push_back(r->as_rel());
          v = std::move(*r);
        } else {
          if (b.entity && !is_entity(**c)) return std::nullopt;
          v = Val::from_entity(**c);
        }
      }
      if (at.out != kNone) match.slots()[at.out] = v;
      if (record) recorded_[i] = std::move(v);
    }
    if (plan_.check_distinct) {
      for (const auto& seg : segs_)
        if (seg) rels_.insert(rels_.end(), seg->eids.begin(), seg->eids.end());
      std::sort(rels_.begin(), rels_.end());
      if (std::adjacent_find(rels_.begin(), rels_.end()) != rels_.end()) return std::nullopt;
    }
    for (const Path& p : paths_) {
      value::ValList items;
      bool after_empty = false;
      for (const Item& it : p.items) {
        if (it.kind == pattern::PItem::Kind::Seg) {
          if (it.seg == kNone || !segs_[it.seg]) return std::nullopt;
          const Seg& seg = *segs_[it.seg];
          for (std::size_t i = 0; i < seg.edges.size(); ++i) {
            items.push_back(seg.edges[i]);
            if (i + 1 < seg.edges.size() && i + 1 < seg.nodes.size()) items.push_back(seg.nodes[i + 1]);
          }
          after_empty = seg.edges.empty();
          continue;
        }
        if (it.kind == pattern::PItem::Kind::Node && std::exchange(after_empty, false)) continue;
        after_empty = false;
        const auto rec = std::find_if(it.recorded.begin(), it.recorded.end(),
                                      [&](std::size_t b) { return !recorded_[b].is_null(); });
        if (rec != it.recorded.end()) {
          items.push_back(recorded_[*rec]);
          continue;
        }
        const auto* c = cell(it.col);
        if (!c || !c->has_value()) return std::nullopt;
        if (it.kind == pattern::PItem::Kind::Rel) {
          auto r = rel_of(**c);
          if (!r) return std::nullopt;
          items.push_back(std::move(*r));
        } else {
          items.push_back(Val::from_entity(**c));
        }
      }
      match.slots()[p.out] = Val::path(std::move(items));
    }
    for (std::size_t c : stmt_cols_) {
      const auto* at = cell(c);
      if (at && !(at->has_value() && (*at)->as<cv::Stmt>())) return std::nullopt;
    }
    return match;
  }

 private:
  // Where one bind reads (its column, or its segment for a variable-length one) and the slot
  // of the match it fills.
  struct Slots {
    std::size_t col;
    std::size_t out;
  };
  struct Item {
    pattern::PItem::Kind kind;
    std::size_t col;
    std::size_t seg;
    std::vector<std::size_t> recorded;  // the binds of its variable, last first
  };
  struct Path {
    std::size_t out;
    std::vector<Item> items;
  };

  // Fills the literal nodes of a segment from the objects learnt; false when one cannot be read.
  // A statement not yet learnt makes the row wait.
  bool read_literals(Seg& seg) {
    for (const Seg::Literal& lit : seg.literals) {
      const auto found = objects_.find(lit.stmt.bits());
      if (found == objects_.end()) {
        if (waiting_.insert(lit.stmt.bits()).second) wanted_.push_back(lit.stmt);
        waits_ = true;
        continue;
      }
      if (!found->second || found->second->lexical() != lit.text) return false;
      seg.nodes[lit.at] = Val::from_entity(*found->second);
    }
    return true;
  }

  const qn_core::mapping::Vocab& vocab_;
  const pattern::Plan& plan_;
  std::shared_ptr<const RowLayout> layout_;
  std::vector<std::size_t> seg_cols_;
  std::vector<Slots> binds_;
  std::vector<Path> paths_;
  std::vector<std::size_t> stmt_cols_;
  // Per result row, kept to spare an allocation each.
  std::vector<std::optional<Seg>> segs_;
  std::vector<Val> recorded_;
  std::vector<qn_core::ObjectId> rels_;
  // The objects of the statements that reach literal nodes, by statement, across rows; none for
  // an identifier no statement has.
  std::unordered_map<std::uint64_t, std::optional<cv::Value>> objects_;
  std::vector<qn_core::ObjectId> wanted_;  // not yet handed out
  std::unordered_set<std::uint64_t> waiting_;  // ever wanted
  bool waits_ = false;
};

// Lays a match over the incoming row it joins: the merged row holds the incoming row's values
// and the match's, the match's where both bind a name. The merged layout of each incoming
// layout is worked out once, so a merge fills one block of values.
class Merger {
 public:
  explicit Merger(std::shared_ptr<const RowLayout> match) : match_(std::move(match)) {}

  // `take`: the match's values may be moved out.
  Row merge(const Row& in, Row& m, bool take) {
    if (in.empty()) return take ? std::move(m) : m;
    if (!match_) return in;
    if (in.layout() != from_) learn(in.layout());
    Row out(merged_);
    const std::span<Val> dst = out.slots();
    for (std::size_t i = 0; i < in.size(); ++i) dst[from_in_[i]] = in.slots()[i];
    for (std::size_t i = 0; i < m.size(); ++i) dst[from_match_[i]] = take ? std::move(m.slots()[i]) : m.slots()[i];
    return out;
  }

 private:
  void learn(const std::shared_ptr<const RowLayout>& in) {
    from_ = in;
    merged_ = in;
    for (const std::string& name : match_->names())
      if (!merged_->slot(name)) merged_ = merged_->with(name);
    from_in_.clear();
    from_match_.clear();
    for (const std::string& name : in->names()) from_in_.push_back(*merged_->slot(name));
    for (const std::string& name : match_->names()) from_match_.push_back(*merged_->slot(name));
  }

  std::shared_ptr<const RowLayout> match_;
  std::shared_ptr<const RowLayout> from_;
  std::shared_ptr<const RowLayout> merged_;
  std::vector<std::size_t> from_in_;
  std::vector<std::size_t> from_match_;
};

// Records, for each node variable the match bound, the distinct nodes it took, so that reading a
// property of one of them reads it for all (`prefetch_props`) instead of one query per row.
// Only the variables `wanted` names are recorded.
template <class Wanted>
void note_peers(Exec& x, const pattern::Plan& plan, const std::vector<std::vector<Row>>& buckets,
                const Wanted& wanted) {
  for (const pattern::Bind& b : plan.binds) {
    if (!b.is_new || b.rel || b.seg || b.name.empty() || !wanted(b)) continue;
    auto nodes = std::make_shared<std::vector<cv::Value>>();
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    // Copies of one node value share its stored value, so each is looked at once.
    std::unordered_set<const cv::Value*> looked;
    const cv::Value* last = nullptr;
    const RowLayout* layout = nullptr;
    std::optional<std::size_t> at;
    for (const auto& rows : buckets)
      for (const Row& row : rows) {
        if (row.layout().get() != layout || !layout) {
          layout = row.layout().get();
          at = layout ? layout->slot(b.name) : std::nullopt;
        }
        if (!at) continue;
        const Val& v = row.slots()[*at];
        if (v.kind() != Val::Kind::Node || v.as_node().is<cv::Stmt>()) continue;
        if (&v.as_node() == last || !looked.insert(&v.as_node()).second) continue;
        last = &v.as_node();
        std::string key = v.as_node().lexical();
        if (!seen.insert(key).second) continue;
        nodes->push_back(v.as_node());
        keys.push_back(std::move(key));
      }
    if (nodes->size() < 2) continue;
    std::shared_ptr<const std::vector<cv::Value>> shared = std::move(nodes);
    for (std::size_t i = 0; i < keys.size(); ++i) x.peers.insert_or_assign(std::move(keys[i]), PeerRef{shared, i});
  }
}

// The IR operator of an ordering comparison; none for any other operator.
std::optional<qn_ir::expr::CmpOp> order_op(ast::BinOp op) {
  using qn_ir::expr::CmpOp;
  switch (op) {
    case ast::BinOp::Lt: return CmpOp::Lt;
    case ast::BinOp::Le: return CmpOp::Le;
    case ast::BinOp::Gt: return CmpOp::Gt;
    case ast::BinOp::Ge: return CmpOp::Ge;
    default: return std::nullopt;
  }
}


// The number a comparison's constant side holds: an integer or a finite float literal, or a
// parameter of one; none for anything else.
std::optional<cv::Value> number_of(const Exec& x, const ast::Expr& e) {
  Val v;
  if (const auto* lit = std::get_if<ast::ExprKind::Literal>(&e.kind)) {
    if (const auto* i = std::get_if<std::int64_t>(&lit->lit.value)) return cv::Value::integer(*i);
    if (const auto* d = std::get_if<double>(&lit->lit.value)) v = Val::flt(*d);
    else return std::nullopt;
  } else if (const auto* p = std::get_if<ast::ExprKind::Parameter>(&e.kind)) {
    auto it = x.params.find(p->name);
    if (it == x.params.end()) return std::nullopt;
    v = it->second;
  } else {
    return std::nullopt;
  }
  if (v.kind() == Val::Kind::Int) return cv::Value::integer(v.as_int());
  if (v.kind() == Val::Kind::Float && std::isfinite(v.as_float())) return cv::Value(cv::Double{v.as_float()});
  return std::nullopt;
}

// The node variables the parts bind that the incoming rows do not.
std::set<std::string, std::less<>> new_nodes(const std::vector<ast::PatternPart>& parts,
                                             const std::set<std::string, std::less<>>& bound) {
  std::set<std::string, std::less<>> out, others;
  for (const auto& part : parts) {
    for (const auto& np : part.nodes)
      if (np.variable && !bound.contains(np.variable->text)) out.insert(np.variable->text);
    for (const auto& rp : part.rels)
      if (rp.variable) others.insert(rp.variable->text);
    if (part.variable) others.insert(part.variable->text);
  }
  for (const auto& name : others) out.erase(name);
  return out;
}

// Whether `e` reads nothing but parameters and the variables of `bound`, through operators,
// lists, maps, properties, indexes and functions that give one value for one argument list;
// `reads` is set when it reads a variable.
bool row_value(const ast::Expr& e, const std::set<std::string, std::less<>>& bound, bool& reads) {
  using K = ast::ExprKind;
  auto all = [&](const std::vector<ast::Expr>& items) {
    return std::all_of(items.begin(), items.end(), [&](const ast::Expr& i) { return row_value(i, bound, reads); });
  };
  return std::visit(
      [&](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Literal> || std::is_same_v<T, K::Parameter>) {
          return true;
        } else if constexpr (std::is_same_v<T, K::Variable>) {
          reads = true;
          return bound.contains(k.name);
        } else if constexpr (std::is_same_v<T, K::List>) {
          return all(k.elements);
        } else if constexpr (std::is_same_v<T, K::Map>) {
          return std::all_of(k.entries.begin(), k.entries.end(),
                             [&](const ast::expr::MapEntry& m) { return row_value(m.value, bound, reads); });
        } else if constexpr (std::is_same_v<T, K::FunctionCall>) {
          std::string name = k.name;
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
          return !k.distinct && name != "rand" && name != "randomuuid" && all(k.args);
        } else if constexpr (std::is_same_v<T, K::Unary> || std::is_same_v<T, K::IsNull>) {
          return row_value(*k.operand, bound, reads);
        } else if constexpr (std::is_same_v<T, K::Binary>) {
          return row_value(*k.left, bound, reads) && row_value(*k.right, bound, reads);
        } else if constexpr (std::is_same_v<T, K::Index>) {
          return row_value(*k.base, bound, reads) && row_value(*k.index, bound, reads);
        } else if constexpr (std::is_same_v<T, K::Property>) {
          return row_value(*k.base, bound, reads);
        } else {
          return false;
        }
      },
      static_cast<const K::variant&>(e.kind));
}

// The terms an `IN` list can equal: those of its elements; none when one cannot be listed or
// the value is no list (an error the WHERE reports).
std::optional<pattern::EqTerms> in_terms(const Val& v) {
  if (v.is_null()) return pattern::EqTerms{};
  if (v.kind() != Val::Kind::List) return std::nullopt;
  pattern::TermSet out;
  for (const Val& item : v.as_list()) {
    auto terms = pattern::eq_terms(item);
    if (!terms) return std::nullopt;
    out.add_all(std::move(*terms));
  }
  return out.take();
}

// Adds to each of `lists` the decimals, literals and zoned date-times that some statement under
// `view` holds as its object and that read as one of the list's numbers, texts or instants, and
// clears those: a value of the row joins on stored terms, and no list can name every decimal of
// a double, every literal of a text or every zone of an instant. One query per batch of
// distinct numbers, texts and instants, each found through an index.
// `objects`: identifiers count as their texts too.
Result<void> add_stored(Exec& x, const qn_ir::view::View& view, const std::vector<pattern::EqTerms*>& lists,
                        bool objects) {
  pattern::TermSet wanted;
  for (const auto* l : lists) wanted.add_all(pattern::EqTerms{{}, l->decimals, l->texts, l->instants});
  const pattern::EqTerms& all = wanted.get();
  std::unordered_map<double, std::vector<cv::Value>> numbers;
  std::unordered_map<std::string, std::vector<cv::Value>> texts;
  std::unordered_map<std::int64_t, std::vector<cv::Value>> instants;
  constexpr std::size_t kAsk = 64;
  const std::size_t count = all.decimals.size() + all.texts.size() + all.instants.size();
  for (std::size_t from = 0; from < count; from += kAsk) {
    pattern::EqTerms ask;
    for (std::size_t k = from; k < std::min(from + kAsk, count); ++k) {
      if (k < all.decimals.size()) ask.decimals.push_back(all.decimals[k]);
      else if (k < all.decimals.size() + all.texts.size()) ask.texts.push_back(all.texts[k - all.decimals.size()]);
      else ask.instants.push_back(all.instants[k - all.decimals.size() - all.texts.size()]);
    }
    const std::string o = x.fresh("o");
    Op q = Op::project_distinct(
        pattern::eq_op(view, TermOrVar::var(x.fresh("s")), TermOrVar::var(x.fresh("p")), ask, objects, false, o), {o});
    QN_TRY_ASSIGN(auto out, run(*x.runner, std::move(q)));
    for (const auto& row : out.rows) {
      const cv::Value* v = cell(row, 0);
      if (!v) continue;
      if (const auto* d = v->as<cv::Decimal>()) {
        if (auto n = qn_core::value::parse_number(d->text)) numbers[*n].push_back(*v);
        continue;
      }
      if (const auto* t = v->as<cv::DateTime>(); t && t->tz) {
        instants[t->ms].push_back(*v);
        continue;
      }
      const Val read = Val::from_literal(*v);
      if (read.kind() == Val::Kind::String) texts[read.as_str()].push_back(*v);
      if (read.kind() == Val::Kind::Float && v->is<cv::Typed>()) numbers[read.as_float()].push_back(*v);
    }
  }
  for (auto* l : lists) {
    for (double n : l->decimals)
      if (auto it = numbers.find(n); it != numbers.end())
        l->terms.insert(l->terms.end(), it->second.begin(), it->second.end());
    for (const std::string& text : l->texts)
      if (auto it = texts.find(text); it != texts.end())
        l->terms.insert(l->terms.end(), it->second.begin(), it->second.end());
    for (std::int64_t ms : l->instants)
      if (auto it = instants.find(ms); it != instants.end())
        l->terms.insert(l->terms.end(), it->second.begin(), it->second.end());
    l->decimals.clear();
    l->texts.clear();
    l->instants.clear();
  }
  return {};
}

// Whether some subject has a volatile entry for `iri` and no statement with it under the current
// view, so that the entry stands in for the property; true when the question fails.
bool volatile_stands_in(Exec& x, const std::string& iri) {
  const auto now = qn_ir::view::View::now();
  const TermOrVar pred = TermOrVar::constant(cv::Value::iri(iri));
  TriplePattern either = pattern::triple_at(now, TermOrVar::var("s"), pred, TermOrVar::var("o"));
  either.volatile_ = true;
  Op stored = pattern::triple_at(now, TermOrVar::var("s"), pred, TermOrVar::var("x"));
  Op q = Op::order_limit(Op::project(Op::filter(std::move(either), qn_ir::Expr::not_exists(std::move(stored))), {"s"}),
                         {}, std::nullopt, 1);
  auto rows = run(*x.runner, std::move(q));
  return !rows || !rows->rows.empty();
}

// The lookups of `where`: each top-level conjunct `n.key = value`, `value = n.key` or `n.key IN
// list` on a node `nodes` names, whose value reads only parameters and the incoming rows and
// evaluates without error to a value whose equal terms can be listed, for every row when it
// reads the row; and the conjuncts that compare `n.key` with a number known now by <, <=, >
// or >=, one lookup per node and key.
void find_lookups(Exec& x, const ast::Expr& where, const std::set<std::string, std::less<>>& nodes,
                  const std::set<std::string, std::less<>>& bound, const std::vector<Row>& rows, bool with_volatile,
                  std::vector<pattern::Lookup>& out) {
  const auto* bin = std::get_if<ast::ExprKind::Binary>(&where.kind);
  if (!bin) return;
  if (bin->op == ast::BinOp::And) {
    find_lookups(x, *bin->left, nodes, bound, rows, with_volatile, out);
    find_lookups(x, *bin->right, nodes, bound, rows, with_volatile, out);
    return;
  }
  const auto order = order_op(bin->op);
  if (bin->op != ast::BinOp::Eq && bin->op != ast::BinOp::In && !order) return;
  auto node_prop = [&](const ast::Expr& e) -> const ast::ExprKind::Property* {
    const auto* p = std::get_if<ast::ExprKind::Property>(&e.kind);
    const auto* v = p ? std::get_if<ast::ExprKind::Variable>(&p->base->kind) : nullptr;
    return v && nodes.contains(v->name) ? p : nullptr;
  };
  const auto* prop = node_prop(*bin->left);
  const ast::Expr* value = &*bin->right;
  bool flipped = false;
  if (!prop && bin->op != ast::BinOp::In) {
    prop = node_prop(*bin->right);
    value = &*bin->left;
    flipped = true;
  }
  if (!prop || is_temporal_name(prop->key.text)) return;
  auto iri = x.vocab.resolve_text(prop->key.text, prop->key.quoted);
  if (!iri || qn_ir::vocab::is_virtual(*iri) || iri->starts_with(qn_core::vocab::kSys)) return;
  const std::string& name = std::get<ast::ExprKind::Variable>(prop->base->kind).name;
  if (order) {
    // A range of numbers known now; the conjuncts on one key make one range.
    auto number = number_of(x, *value);
    if (!number || !pattern::num_test(*order, qn_ir::Expr::var("o"), *number)) return;
    const auto op = flipped ? qn_ir::expr::mirror(*order) : *order;
    auto same = std::find_if(out.begin(), out.end(), [&](const pattern::Lookup& lk) {
      return !lk.range.empty() && lk.name == name && lk.iri == *iri;
    });
    if (same == out.end()) {
      out.push_back(pattern::Lookup{name, std::move(*iri), {}, {}, {}, {}, {}, with_volatile});
      same = std::prev(out.end());
    }
    same->range.emplace_back(op, std::move(*number));
    same->conjuncts.push_back(&where);
    return;
  }
  bool reads = false;
  if (!row_value(*value, bound, reads)) return;
  // Beyond a few dozen terms the lookup costs more than the label scan it spares.
  constexpr std::size_t kMaxTerms = 64;
  auto terms = [&](const Row& row) -> std::optional<pattern::EqTerms> {
    auto v = x.eval_g(*value, row, nullptr);
    if (!v) return std::nullopt;  // the WHERE reports it, on the rows it reaches
    auto found = bin->op == ast::BinOp::In ? in_terms(*v) : pattern::eq_terms(*v);
    if (found && found->size() > kMaxTerms) return std::nullopt;
    return found;
  };
  pattern::Lookup lk{name, std::move(*iri), {}, {}, {}, {}, {&where}, with_volatile};
  if (!reads) {
    auto t = terms(Row{});
    if (!t) return;
    lk.terms = std::move(*t);
  } else {
    for (const Row& row : rows) {
      auto t = terms(row);
      if (!t) return;
      lk.by_row.push_back(std::move(*t));
    }
    std::vector<pattern::EqTerms*> lists;
    for (auto& t : lk.by_row) lists.push_back(&t);
    if (!add_stored(x, x.top_view(), lists, true)) return;
    lk.var = x.fresh("pv");
    // Joined to the rows' values, a property read with its volatile fallback makes SQLite read
    // every statement of the property for each batch; without entries standing in, statements
    // alone give the same nodes through the index.
    if (lk.with_volatile) lk.with_volatile = volatile_stands_in(x, lk.iri);
  }
  out.push_back(std::move(lk));
}

// Adds to the match's filter, for each top-level conjunct of `where` of the form `n.key OP
// number` (or `number OP n.key`, OP one of = < <= > >=) on a node variable this MATCH binds,
// the condition that n has a value of key that compares so. The WHERE still runs on every
// merged row: the filter only drops rows it would reject, since the comparison can hold only
// when the property is a single number that compares so, stored or, under the current view,
// a volatile entry standing in for a missing stored value. It spares reading the property of
// every row in memory.
void prefilter_where(Exec& x, pattern::Plan& plan, const ast::Expr& where, const qn_ir::view::View& view,
                     const std::vector<const ast::Expr*>& taken) {
  const auto* bin = std::get_if<ast::ExprKind::Binary>(&where.kind);
  if (!bin || std::find(taken.begin(), taken.end(), &where) != taken.end()) return;
  if (bin->op == ast::BinOp::And) {
    prefilter_where(x, plan, *bin->left, view, taken);
    prefilter_where(x, plan, *bin->right, view, taken);
    return;
  }
  auto op = bin->op == ast::BinOp::Eq ? std::optional(qn_ir::expr::CmpOp::Eq) : order_op(bin->op);
  if (!op) return;
  const auto* prop = std::get_if<ast::ExprKind::Property>(&bin->left->kind);
  const ast::Expr* other = &*bin->right;
  bool flipped = false;
  if (!prop) {
    prop = std::get_if<ast::ExprKind::Property>(&bin->right->kind);
    other = &*bin->left;
    flipped = true;
  }
  if (!prop) return;
  const auto* var = std::get_if<ast::ExprKind::Variable>(&prop->base->kind);
  auto number = number_of(x, *other);
  if (!var || !number || is_temporal_name(prop->key.text)) return;
  const pattern::Bind* bind = plan.bind_of(var->name);
  if (!bind || !bind->is_new || bind->rel || bind->seg) return;
  auto iri = x.vocab.resolve_text(prop->key.text, prop->key.quoted);
  if (!iri || qn_ir::vocab::is_virtual(*iri)) return;
  const std::string o = x.fresh("o");
  TriplePattern t = pattern::triple_at(view, TermOrVar::var(bind->var), TermOrVar::constant(cv::Value::iri(*iri)),
                                       TermOrVar::var(o));
  t.volatile_ = view.is_now() && !view.valid_at;
  auto holds = pattern::num_test(flipped ? qn_ir::expr::mirror(*op) : *op, qn_ir::Expr::var(o), *number);
  if (!holds) return;
  qn_ir::Expr test = qn_ir::Expr::exists(Op::filter(std::move(t), std::move(*holds)));
  if (!plan.filter) {
    plan.filter = std::move(test);
  } else {
    std::vector<qn_ir::Expr> both;
    both.push_back(std::move(*plan.filter));
    both.push_back(std::move(test));
    plan.filter = qn_ir::Expr(qn_ir::expr::Expr::And{std::move(both)});
  }
}

// The conjunct `n.key = number` or `n.key <> number` (either side first) on a node of
// `nodes` as the match query decides it, when it can: the number an integer or a finite float
// of magnitude below 2^53 (a constant or a parameter), the key one whose values are the
// literal objects of its statements alone (never a relationship's type nor flagged as a
// property of any object).
std::optional<pattern::Decided> decided_conjunct(Exec& x, const ast::Expr& e,
                                                 const std::set<std::string, std::less<>>& nodes, const Flags& fl) {
  const auto* bin = std::get_if<ast::ExprKind::Binary>(&e.kind);
  if (!bin || (bin->op != ast::BinOp::Eq && bin->op != ast::BinOp::Ne)) return std::nullopt;
  const auto* prop = std::get_if<ast::ExprKind::Property>(&bin->left->kind);
  const ast::Expr* other = &*bin->right;
  if (!prop) {
    prop = std::get_if<ast::ExprKind::Property>(&bin->right->kind);
    other = &*bin->left;
  }
  const auto* var = prop ? std::get_if<ast::ExprKind::Variable>(&prop->base->kind) : nullptr;
  if (!var || !nodes.contains(var->name) || is_temporal_name(prop->key.text)) return std::nullopt;
  auto number = number_of(x, *other);
  if (!number) return std::nullopt;
  constexpr double kExact = 9007199254740992.0;  // 2^53
  const double magnitude = number->is<cv::Int>() ? std::fabs(static_cast<double>(number->as<cv::Int>()->v))
                                                 : std::fabs(number->as<cv::Double>()->v);
  if (!(magnitude < kExact)) return std::nullopt;
  auto iri = x.vocab.resolve_text(prop->key.text, prop->key.quoted);
  if (!iri || qn_ir::vocab::is_virtual(*iri) || iri->starts_with(qn_core::vocab::kSys) || fl.rels.contains(*iri) ||
      fl.props.contains(*iri))
    return std::nullopt;
  auto eq = pattern::eq_terms(Val::from_literal(*number));
  if (!eq) return std::nullopt;
  return pattern::Decided{var->name, std::move(*iri), bin->op == ast::BinOp::Eq, std::move(*eq)};
}

bool decided_conjuncts(Exec& x, const ast::Expr& where, const std::set<std::string, std::less<>>& nodes,
                       const Flags& fl, std::vector<pattern::Decided>& out) {
  if (const auto* bin = std::get_if<ast::ExprKind::Binary>(&where.kind); bin && bin->op == ast::BinOp::And)
    return decided_conjuncts(x, *bin->left, nodes, fl, out) && decided_conjuncts(x, *bin->right, nodes, fl, out);
  auto d = decided_conjunct(x, where, nodes, fl);
  if (d) out.push_back(std::move(*d));
  return d.has_value();
}

// The condition on the element `var` that holds exactly where the conjunct `d` does. The
// property is null without a literal statement, a list when its statements hold values that
// differ, and the one value otherwise; so `=` holds when some statement and every statement
// holds the number, and `<>` when some statement holds another value. Under the current view
// a volatile entry counts as the one statement of an element that has none.
qn_ir::Expr decided_test(Exec& x, const pattern::Decided& d, const std::string& var, const qn_ir::view::View& view) {
  using qn_ir::expr::Expr;
  auto statements = [&](bool others) {
    const std::string o = x.fresh("o");
    std::vector<qn_ir::Expr> tests{Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var(o)}}};
    if (others) tests.push_back(Expr::not_(pattern::eq_test(d.eq, o, false)));
    TriplePattern t =
        pattern::triple_at(view, TermOrVar::var(var), TermOrVar::constant(cv::Value::iri(d.iri)), TermOrVar::var(o));
    t.volatile_ = view.is_now() && !view.valid_at;
    return Op::filter(std::move(t), Expr::And{std::move(tests)});
  };
  if (!d.equal) return Expr::exists(statements(true));
  return Expr::And{{Expr::exists(statements(false)), Expr::not_exists(statements(true))}};
}

// The operator of `op` (a member of its top join, or itself) that alone generates `var`: a
// projection onto it or a table of it; none when the variable comes from anything else.
const Op* generator_of(const Op& op, std::string_view var) {
  auto alone = [&](const Op& m) {
    const std::vector<qn_ir::var::Var>* vars = nullptr;
    if (const auto* p = m.as<qn_ir::op::Project>()) vars = &p->vars;
    if (const auto* v = m.as<qn_ir::op::Values>()) vars = &v->vars;
    return vars && vars->size() == 1 && vars->front().name() == var;
  };
  if (const auto* join = op.as<qn_ir::op::Join>()) {
    for (const Op& m : join->ops)
      if (alone(m)) return &m;
    return nullptr;
  }
  return alone(op) ? &op : nullptr;
}

// `count(DISTINCT name)` over the matches of an uncorrelated `plan`, counted by the database.
// None when the matches must be read instead: the rows would be checked in memory (an element
// that must be an entity or a statement) and the check cannot be ruled out beforehand, or some
// counted value is a literal, which counts as Cypher compares values rather than terms (1 and
// 1.0 are one value). `proj`: the variables the rows would be read for.
Result<std::optional<std::int64_t>> count_in_db(Exec& x, const pattern::Plan& plan, std::string_view name,
                                                const std::vector<std::string_view>& proj) {
  using qn_ir::expr::Expr;
  const pattern::Bind* bind = plan.bind_of(name);
  if (!bind || !bind->is_new || bind->seg || bind->entity || plan.check_distinct || !plan.paths.empty())
    return std::nullopt;
  // Every other element is read only for its check: a check that every value of its
  // generator passes cannot drop a row.
  for (std::string_view var : proj) {
    if (var == bind->var) continue;
    const Op* gen = generator_of(plan.op, var);
    if (!gen) return std::nullopt;
    const bool stmt = std::find(plan.stmt_vars.begin(), plan.stmt_vars.end(), var) != plan.stmt_vars.end();
    const bool entity = std::any_of(plan.binds.begin(), plan.binds.end(),
                                    [&](const pattern::Bind& b) { return b.var == var && b.entity; });
    QN_TRY_ASSIGN(auto values, run(*x.runner, Op::project_distinct(*gen, {var})));
    for (const auto& row : values.rows) {
      const cv::Value* v = cell(row, 0);
      if (!v || (entity && !is_entity(*v)) || (stmt && !v->is<cv::Stmt>())) return std::nullopt;
    }
  }
  const std::string n = x.fresh("n"), lit = x.fresh("k");
  Op op = plan.op;
  if (plan.filter) op = Op::filter(std::move(op), *plan.filter);
  op = Op::extend(std::move(op), lit, qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsLiteral, {Expr::var(bind->var)}});
  qn_ir::agg::Agg count = qn_ir::agg::Agg::make(n, qn_ir::AggFunc::count(), Expr::var(bind->var));
  count.distinct = true;
  op = Op::project(qn_ir::op::Aggregate{std::move(op), {qn_ir::var::Var(lit)}, {std::move(count)}}, {lit, n});
  QN_TRY_ASSIGN(auto counted, run(*x.runner, std::move(op)));
  if (counted.rows.empty()) return 0;
  const auto& row = counted.rows.front();
  const auto* is_lit = cell(row, 0) ? cell(row, 0)->as<cv::Bool>() : nullptr;
  const auto* total = cell(row, 1) ? cell(row, 1)->as<cv::Int>() : nullptr;
  if (counted.rows.size() != 1 || !is_lit || is_lit->v || !total) return std::nullopt;
  return total->v;
}

using Cells = std::vector<std::optional<TermOrVar>>;

// An incoming row of a correlated match: its index, the cells of its correlated variables and
// the candidates of each deferred value.
struct Pending {
  std::size_t row;
  std::vector<Cells> combos;
  std::vector<pattern::EqTerms> cands;
};

// The candidates (by `Value::debug`) that some statement under `view` holds as its object: an
// inline term always counts, every other one is asked for once, in batches. An integer's
// double and a float's integer are seldom stored, and a candidate no statement holds only adds
// rows to the match query that can meet nothing.
Result<std::unordered_set<std::string>> held_terms(runner::Runner& r, const qn_ir::view::View& view,
                                                   const std::vector<Pending>& pending) {
  std::unordered_set<std::string> held;
  std::vector<cv::Value> ask;
  std::unordered_set<std::string> asked;
  for (const auto& p : pending)
    for (const auto& forms : p.cands)
      for (const cv::Value& c : forms.terms) {
        std::string key = c.debug();
        if (qn_core::codec::encode(c).is_inline()) held.insert(std::move(key));
        else if (asked.insert(key).second) ask.push_back(c);
      }
  constexpr std::size_t kAsk = 4 * kBatch;
  for (std::size_t from = 0; from < ask.size(); from += kAsk) {
    qn_ir::op::Values values;
    values.vars = {qn_ir::var::Var("i"), qn_ir::var::Var("c")};
    const std::size_t to = std::min(ask.size(), from + kAsk);
    for (std::size_t k = from; k < to; ++k)
      values.rows.push_back(
          {TermOrVar::constant(cv::Value::integer(static_cast<std::int64_t>(k))), TermOrVar::constant(ask[k])});
    Op q = Op::project(Op::filter(Op(std::move(values)),
                                  qn_ir::Expr::exists(pattern::triple_at(view, TermOrVar::var("s"), TermOrVar::var("p"),
                                                                         TermOrVar::var("c")))),
                       {"i"});
    QN_TRY_ASSIGN(auto out, run(r, std::move(q)));
    for (const auto& row : out.rows) {
      const auto* n = !row.empty() && row[0] ? row[0]->as<cv::Int>() : nullptr;
      if (n && n->v >= 0 && static_cast<std::size_t>(n->v) < ask.size()) held.insert(ask[n->v].debug());
    }
  }
  return held;
}

// The ends of one shortest-path search: at most this many nodes per incoming row are matched
// first, each then searched for on its own; beyond it one search meets them all.
constexpr std::size_t kMaxEndsFirst = 64;

void conjuncts_of(const ast::Expr& e, std::vector<const ast::Expr*>& out) {
  if (const auto* bin = std::get_if<ast::ExprKind::Binary>(&e.kind); bin && bin->op == ast::BinOp::And) {
    conjuncts_of(*bin->left, out);
    conjuncts_of(*bin->right, out);
    return;
  }
  out.push_back(&e);
}

// Whether `e` reads `name` only through a property or its elementId, which a literal at the end
// of a flagged relationship never passes: an end so narrowed is a node a node pattern finds.
bool reads_as_node(const ast::Expr& e, std::string_view name) {
  using K = ast::ExprKind;
  auto all = [&](const std::vector<ast::Expr>& items) {
    return std::all_of(items.begin(), items.end(), [&](const ast::Expr& i) { return reads_as_node(i, name); });
  };
  auto is_name = [&](const ast::Expr& x) {
    const auto* v = std::get_if<K::Variable>(&x.kind);
    return v && v->name == name;
  };
  return std::visit(
      [&](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Variable>) {
          return k.name != name;
        } else if constexpr (std::is_same_v<T, K::Property>) {
          return is_name(*k.base) || reads_as_node(*k.base, name);
        } else if constexpr (std::is_same_v<T, K::FunctionCall>) {
          std::string f = k.name;
          std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::tolower(c); });
          return (f == "elementid" && k.args.size() == 1 && is_name(k.args.front())) || all(k.args);
        } else if constexpr (std::is_same_v<T, K::List>) {
          return all(k.elements);
        } else if constexpr (std::is_same_v<T, K::Map>) {
          return std::all_of(k.entries.begin(), k.entries.end(),
                             [&](const ast::expr::MapEntry& m) { return reads_as_node(m.value, name); });
        } else if constexpr (std::is_same_v<T, K::Unary> || std::is_same_v<T, K::IsNull>) {
          return reads_as_node(*k.operand, name);
        } else if constexpr (std::is_same_v<T, K::Binary>) {
          return reads_as_node(*k.left, name) && reads_as_node(*k.right, name);
        } else if constexpr (std::is_same_v<T, K::Index>) {
          return reads_as_node(*k.base, name) && reads_as_node(*k.index, name);
        } else {
          return std::is_same_v<T, K::Literal> || std::is_same_v<T, K::Parameter>;
        }
      },
      static_cast<const K::variant&>(e.kind));
}

// A shortest-path search stops at its end only where the end is bound before it runs; an end
// that only the path binds is met wherever the search goes, and a search the hop limit cuts
// fails though the end the pattern asks for lay within it. So the endpoints of shortest-path
// parts that nothing else binds, but that their labels, properties or the WHERE narrow, are
// matched first, with the WHERE's conjuncts that read them and the incoming rows alone; the
// pattern then runs on those rows with the endpoints bound, the whole WHERE checked as ever.
// Each endpoint matched first admits what the path's end may be, a statement too. None when no
// endpoint is so narrowed, when one incoming row has too many ends, when an end is a literal
// (which the rows cannot bind as a node), or when the conjuncts fail on some end: the search
// may never reach that end, where the query as written would not evaluate them at all.
Result<std::optional<std::vector<Row>>> ends_first(Exec& x, const std::vector<Row>& rows,
                                                    const std::vector<ast::PatternPart>& parts, const ast::Expr* where,
                                                    bool optional, ast::MatchMode mode,
                                                    const std::vector<PropRead>* reads, const expr_scan::Use* use) {
  if (rows.empty() || std::none_of(parts.begin(), parts.end(), [](const auto& p) { return p.shortest.has_value(); }))
    return std::nullopt;
  std::set<std::string, std::less<>> bound;
  for (const auto& [name, v] : rows.front()) bound.insert(name);
  std::map<std::string, int, std::less<>> uses;
  for (const auto& part : parts) {
    for (const auto& n : part.nodes)
      if (n.variable) ++uses[n.variable->text];
    for (const auto& r : part.rels)
      if (r.variable) ++uses[r.variable->text];
    if (part.variable) ++uses[part.variable->text];
  }
  std::vector<const ast::Expr*> conjuncts;
  if (where) conjuncts_of(*where, conjuncts);
  // Whether `e` reads `name` and otherwise nothing but the incoming rows and parameters.
  auto reads_only = [&](const ast::Expr& e, const std::set<std::string, std::less<>>& names, std::string_view name) {
    bool any = false;
    std::set<std::string, std::less<>> with = names;
    with.insert(std::string(name));
    return !row_value(e, names, any) && row_value(e, with, any) && reads_as_node(e, name);
  };
  std::vector<ast::PatternPart> pattern = parts;
  std::vector<ast::PatternPart> ends;
  std::vector<std::string> hidden;  // names given to anonymous endpoints, never seen outside
  std::set<std::string, std::less<>> end_names;
  pattern::PathEnds path_ends;  // each endpoint with the relationship that leads to it
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    ast::PatternPart& part = pattern[k];
    if (!part.shortest || part.rels.empty()) continue;
    for (const std::size_t at : {std::size_t{0}, part.nodes.size() - 1}) {
      ast::NodePat& n = part.nodes[at];
      const ast::RelPat& rel = at == 0 ? parts[k].rels.front() : parts[k].rels.back();
      if (n.variable && (bound.contains(n.variable->text) || uses[n.variable->text] > 1 ||
                         end_names.contains(n.variable->text)))
        continue;
      // A space keeps the name apart from every name a query can write.
      const std::string name = n.variable ? n.variable->text : fmt::format(" end {} {}", k, at);
      const bool narrowed = !n.labels.empty() || n.properties ||
                            std::any_of(conjuncts.begin(), conjuncts.end(),
                                        [&](const ast::Expr* c) { return reads_only(*c, bound, name); });
      if (!narrowed) continue;
      if (!n.variable) {
        n.variable = ast::Name{name, n.span, false};
        hidden.push_back(name);
      }
      end_names.insert(name);
      path_ends.emplace(name, &rel);
      ast::PatternPart alone;
      alone.nodes.push_back(n);
      alone.span = n.span;
      ends.push_back(std::move(alone));
    }
  }
  if (ends.empty()) return std::nullopt;
  // The conjuncts that read the ends and the incoming rows alone.
  std::set<std::string, std::less<>> known = bound;
  known.insert(end_names.begin(), end_names.end());
  std::optional<ast::Expr> narrow;
  for (const ast::Expr* c : conjuncts) {
    bool any = false;
    const bool own = std::any_of(end_names.begin(), end_names.end(),
                                 [&](const std::string& name) { return reads_only(*c, bound, name); });
    if (!own || !row_value(*c, known, any)) continue;
    if (!narrow) narrow = *c;
    else narrow = ast::Expr{ast::ExprKind::Binary{ast::BinOp::And, std::move(*narrow), *c}, c->span};
  }
  std::vector<std::vector<Row>> found;
  auto first = x.match_rows(rows, ends, narrow ? &*narrow : nullptr, false, mode, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &found, &path_ends);
  if (!first && std::holds_alternative<CypherError::Eval>(first.error())) return std::nullopt;
  if (!first) return std::unexpected(std::move(first).error());
  std::vector<Row> ended;
  std::vector<std::size_t> origin;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].size() > kMaxEndsFirst) return std::nullopt;
    for (Row& r : found[i]) {
      for (const std::string& name : end_names)
        if (auto v = r.find(name); v != r.end() && v->second.kind() != Val::Kind::Node) return std::nullopt;
      ended.push_back(std::move(r));
      origin.push_back(i);
    }
  }
  std::vector<std::vector<Row>> matched;
  QN_TRY(x.match_rows(std::move(ended), pattern, where, false, mode, reads, use, nullptr, nullptr, nullptr, &matched));
  std::vector<std::vector<Row>> by_row(rows.size());
  for (std::size_t j = 0; j < matched.size(); ++j)
    for (Row& r : matched[j]) {
      for (const std::string& name : hidden) r.erase(name);
      by_row[origin[j]].push_back(std::move(r));
    }
  std::vector<Row> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (by_row[i].empty() && optional) {
      Row nulls = rows[i];
      for (const auto& part : parts) {
        for (const auto& n : part.nodes)
          if (n.variable && !bound.contains(n.variable->text)) nulls.insert_or_assign(n.variable->text, Val::null());
        for (const auto& r : part.rels)
          if (r.variable && !bound.contains(r.variable->text)) nulls.insert_or_assign(r.variable->text, Val::null());
        if (part.variable) nulls.insert_or_assign(part.variable->text, Val::null());
      }
      out.push_back(std::move(nulls));
    }
    for (Row& r : by_row[i]) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<std::vector<Row>> Exec::exec_match(std::vector<Row> rows, const std::vector<ast::PatternPart>& parts,
                                          const ast::Expr* where, bool optional, ast::MatchMode mode,
                                          const std::vector<PropRead>* reads, const expr_scan::Use* use,
                                          const fold::OrderPush* push, const fold::CountPush* count,
                                          const std::vector<pattern::Decided>* decided) {
  // A window the match query cut is used only when it holds exactly the rows the projection
  // would keep of all; otherwise the match runs again in full.
  QN_TRY_ASSIGN(auto ended, ends_first(*this, rows, parts, where, optional, mode, reads, use));
  if (ended) return std::move(*ended);
  if (push && rows.size() == 1 && rows.front().empty() && !optional) {
    QN_TRY_ASSIGN(auto windowed, match_rows(rows, parts, where, optional, mode, reads, use, push, nullptr, decided));
    if (windowed) return std::move(*windowed);
  }
  auto all = match_rows(std::move(rows), parts, where, optional, mode, reads, use, nullptr, count, decided);
  if (!all) return std::unexpected(std::move(all).error());
  std::vector<Row> out;
  if (*all) out = std::move(**all);
  return out;
}

Result<std::optional<std::vector<pattern::Decided>>> Exec::where_in_db(const std::vector<Row>& rows,
                                                                      const std::vector<ast::PatternPart>& parts,
                                                                      const ast::Expr& where) {
  std::set<std::string, std::less<>> bound;
  if (!rows.empty())
    for (const auto& [name, v] : rows.front()) bound.insert(name);
  const qn_ir::view::View view = top_view();
  auto fl = flags(view);
  if (!fl) return std::unexpected(std::move(fl).error());
  std::vector<pattern::Decided> out;
  if (!decided_conjuncts(*this, where, new_nodes(parts, bound), *fl, out)) return std::nullopt;
  // Equalities alone become the lookups that find the nodes, which leaves the WHERE a row or
  // two per lookup to check when the pattern is nodes alone; deciding them too would cost the
  // match query more than it spares.
  const bool hops = std::any_of(parts.begin(), parts.end(), [](const ast::PatternPart& p) { return !p.rels.empty(); });
  if (!hops && std::all_of(out.begin(), out.end(), [](const pattern::Decided& d) { return d.equal; }))
    return std::nullopt;
  return out;
}

Result<std::optional<std::vector<Row>>> Exec::match_rows(std::vector<Row> rows,
                                                         const std::vector<ast::PatternPart>& parts,
                                                         const ast::Expr* where, bool optional, ast::MatchMode mode,
                                                         const std::vector<PropRead>* reads, const expr_scan::Use* use,
                                                         const fold::OrderPush* push, const fold::CountPush* count,
                                                         const std::vector<pattern::Decided>* decided,
                                                         std::vector<std::vector<Row>>* by_row,
                                                         const pattern::PathEnds* path_ends) {
  if (by_row) by_row->assign(rows.size(), {});
  if (rows.empty()) return std::vector<Row>{};
  const qn_ir::view::View view = top_view();
  std::set<std::string, std::less<>> bound;
  for (const auto& [name, v] : rows.front()) bound.insert(name);
  std::vector<pattern::Lookup> lookups;
  if (where) find_lookups(*this, *where, new_nodes(parts, bound), bound, rows, view.is_now() && !view.valid_at, lookups);
  // A window whose first key is a range's own key reads the range in the key's order.
  if (push && !push->keys.empty()) {
    const fold::OrderPush::Key& k = push->keys.front();
    auto iri = vocab.resolve_text(k.key.text, k.key.quoted);
    for (auto& lk : lookups)
      lk.ordered = iri && !lk.range.empty() && !lk.var && lk.name == k.name && lk.iri == *iri;
  }
  auto lowered = lower_pattern(parts, bound, mode, view, &lookups, use && use->endpoints_only, path_ends);
  if (!lowered) return std::unexpected(std::move(lowered).error());
  pattern::Plan& plan = *lowered;
  // A path, or a variable-length relationship's list, that nothing reads is never built: its
  // search then reports the ends of its rows alone, and the rows keep within the budget that
  // their paths would exceed. Its name is as good as none.
  if (use) {
    std::erase_if(plan.paths, [&](const pattern::PathBind& p) { return !use->reads(p.name); });
    for (pattern::Bind& b : plan.binds)
      if (b.seg && !b.name.empty() && !use->reads(b.name)) b.name.clear();
  }
  // A known value that equals no stored term: the WHERE holds for no match.
  std::vector<const pattern::Lookup*> row_lookups;  // supplied per row, beside the deferred values
  std::vector<const ast::Expr*> taken;              // conjuncts a lookup drives through the index
  bool used_lookup = false;
  for (const auto& lk : lookups) {
    if (!lk.var && lk.terms.empty() && lk.range.empty()) plan.never = true;
    if (lk.var && lk.used) row_lookups.push_back(&lk);
    if (lk.used) taken.insert(taken.end(), lk.conjuncts.begin(), lk.conjuncts.end());
    used_lookup = used_lookup || lk.used;
  }
  // The lookup read in its key's order: its node may come once per value in range, which only
  // the window it serves tells apart.
  const pattern::Lookup* ordered = nullptr;
  for (const auto& lk : lookups)
    if (lk.used && lk.ordered) ordered = &lk;
  // The WHERE left to check in memory: none when the match query decides all of it.
  const ast::Expr* checked = where;
  if (decided && std::all_of(decided->begin(), decided->end(),
                             [&](const pattern::Decided& d) { return plan.bind_of(d.name) != nullptr; })) {
    for (const pattern::Decided& d : *decided) {
      qn_ir::Expr test = decided_test(*this, d, plan.bind_of(d.name)->var, view);
      if (plan.filter) test = qn_ir::Expr(qn_ir::expr::Expr::And{{std::move(*plan.filter), std::move(test)}});
      plan.filter = std::move(test);
    }
    checked = nullptr;
  }
  if (checked) prefilter_where(*this, plan, *checked, view, taken);
  // The number of rows the projection after the MATCH keeps (SKIP + LIMIT) when the match query
  // may sort and cut its rows for it: a pattern of its own, whose property reads can all be
  // folded and cannot fail.
  std::optional<std::uint64_t> window_rows;
  if (push && plan.correlated.empty() && plan.deferred.empty() && row_lookups.empty() && !plan.never) {
    bool ok = std::all_of(push->bases.begin(), push->bases.end(), [&](const std::string& name) {
      const pattern::Bind* b = plan.bind_of(name);
      return b && !b->seg;
    });
    auto skip = ok && push->skip ? count_arg(*push->skip, "SKIP") : Result<std::uint64_t>(0);
    auto limit = ok ? count_arg(*push->limit, "LIMIT") : Result<std::uint64_t>(0);
    constexpr std::uint64_t kMaxWindow = std::uint64_t{1} << 40;
    if (ok && skip && limit && *skip < kMaxWindow && *limit < kMaxWindow) window_rows = *skip + *limit;
  }
  // The grouping variables' elements when the database counts the rows of each group (none:
  // all rows are one group): a pattern of its own whose rows no check in memory drops but for
  // those elements' own. Any other element that must be an entity is checked by the query.
  std::vector<std::string_view> group_vars;
  std::vector<std::string_view> entity_checks;
  bool grouped = count && !push && rows.size() == 1 && rows.front().empty() && !optional && !checked &&
                 plan.correlated.empty() && plan.deferred.empty() && row_lookups.empty() && !plan.never &&
                 plan.paths.empty() && !plan.check_distinct && plan.stmt_vars.empty();
  if (grouped) {
    for (const std::string& name : count->keys) {
      const pattern::Bind* b = plan.bind_of(name);
      grouped = grouped && b && b->is_new && !b->seg;
      if (grouped && std::find(group_vars.begin(), group_vars.end(), b->var) == group_vars.end())
        group_vars.push_back(b->var);
    }
    for (const auto& b : plan.binds) {
      const bool key = std::find(group_vars.begin(), group_vars.end(), b.var) != group_vars.end();
      // A named segment's path is read back in memory, which a malformed one would not survive.
      if (b.seg && (key || !b.name.empty())) grouped = false;
      if (b.entity && !key && std::find(entity_checks.begin(), entity_checks.end(), b.var) == entity_checks.end())
        entity_checks.push_back(b.var);
    }
  }
  std::vector<fold::Fold> folds;
  if (reads && !grouped) {
    auto planned = fold::plan(*this, plan, *reads, parts, used_lookup, view, window_rows.has_value());
    if (!planned) return std::unexpected(std::move(planned).error());
    folds = std::move(*planned);
  }
  // The lookup read in order repeats its node where no window tells its rows apart.
  if (ordered && (!window_rows || folds.empty())) return std::optional<std::vector<Row>>();

  const bool distinct = !plan.deferred.empty() || !row_lookups.empty();
  const bool correlated = !plan.correlated.empty() || distinct;
  // The matches of a pattern that does not depend on the row are the same for every incoming
  // row: held once, merged with each row at the end. Otherwise each match is merged with its
  // row as it is read, and only merged rows are held.
  const bool shared_matches = !correlated && rows.size() > 1;
  std::vector<std::vector<Row>> buckets(shared_matches ? 1 : rows.size());
  std::vector<std::int64_t> weights;  // grouped: the count of each group's row, in row order
  std::optional<Merger> merger;
  bool cut = false;  // the query was sorted and cut: every row read must pass
  if (!plan.never) {
    std::vector<std::string_view> proj;
    auto add = [&](std::string_view v) {
      if (std::find(proj.begin(), proj.end(), v) == proj.end()) proj.push_back(v);
    };
    // An anonymous element's cell is read only to check it (an enumerated node, a relationship
    // among those that must differ) or to build a path; one that serves neither stays out of
    // the projection, which spares decoding it on every row and keeps the row count.
    // A distinct query keeps every element, so that two matches that differ only in an
    // anonymous one stay two.
    // Folded properties repeat a match per combination of their values; all its elements keep
    // the matches apart when the rows are gathered back, but for a segment nothing reads: the
    // matches it alone told apart are gathered as one, counted as often as they came.
    // Rows read only as a set need only the elements something reads (and those whose cells
    // are checked), each combination of them once.
    const bool set_only = use && use->set_only;
    auto needed = [&](const pattern::Bind& b) {
      if (b.entity || ((b.rel || b.seg) && plan.check_distinct) ||
          std::find(plan.stmt_vars.begin(), plan.stmt_vars.end(), b.var) != plan.stmt_vars.end())
        return true;
      if (set_only) return !b.name.empty() && use->reads(b.name);
      return distinct || (!folds.empty() && !(b.seg && b.name.empty())) || !b.name.empty();
    };
    for (const auto& b : plan.binds)
      if (needed(b)) add(b.var);
    for (const auto& p : plan.paths)
      for (const auto& it : p.items) add(it.var);
    for (const auto& s : plan.stmt_vars) add(s);
    const std::size_t core_width = proj.size() + (correlated ? 1 : 0);  // "__row" leads when correlated
    // With every element projected, the rows of one query differ already.
    const bool collapse = set_only && std::any_of(plan.binds.begin(), plan.binds.end(), [&](const pattern::Bind& b) {
                            return std::find(proj.begin(), proj.end(), b.var) == proj.end();
                          });
    // Before the folds join, so that their reads run once per distinct match.
    const bool collapse_early =
        collapse && std::all_of(folds.begin(), folds.end(), [&](const fold::Fold& f) {
          return std::find(proj.begin(), proj.end(), f.subject) != proj.end();
        });
    for (const auto& f : folds) {
      add(f.o);
      add(f.e);
      if (f.vol) add(*f.vol);
    }
    // The count the projection after the match takes, made by the database: no match needs
    // reading, and none comes back.
    if (set_only && use->count_of && !correlated && folds.empty() && !checked) {
      QN_TRY_ASSIGN(auto n, count_in_db(*this, plan, *use->count_of, proj));
      if (n) {
        counted.emplace(*use->count_of, *n);
        return std::vector<Row>{};
      }
    }
    // With folds, a match is read from its first row and entered once per occurrence when all
    // rows have been seen: (row index, match).
    std::optional<fold::Gather> gather;
    std::vector<std::pair<std::size_t, std::optional<Row>>> gathered;
    // A sorted, cut query: its rows read, and whether a row came whose key it may misplace.
    bool windowed = false;
    std::uint64_t window_read = 0;
    bool unsure = false;

    std::vector<Cells> table;
    std::vector<Pending> pending;  // incoming rows with their candidates, before the dictionary has its say
    // Rows with a list among their deferred values, grouped by those values in the order of
    // their first rows. The display joins the grouping key to keep apart what grouping takes
    // as one but a match may not (a time's offset).
    std::vector<std::vector<std::size_t>> list_rows;
    std::unordered_map<std::string, std::size_t> list_groups;
    std::vector<Val> vals;
    if (correlated) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<Cells> combos{Cells{TermOrVar::constant(cv::Value::integer(static_cast<std::int64_t>(i)))}};
        bool ok = true;
        for (const auto& [name, var] : plan.correlated) {
          auto it = rows[i].find(name);
          if (it == rows[i].end()) { ok = false; break; }
          const Val& v = it->second;
          if (v.kind() == Val::Kind::Rel) {
            combos[0].emplace_back(TermOrVar::id(v.as_rel()));
          } else if (v.kind() == Val::Kind::Node) {
            const auto* s = v.as_node().as<cv::Stmt>();
            combos[0].emplace_back(s ? TermOrVar::id(s->eid.id()) : TermOrVar::constant(v.as_node()));
          } else {
            ok = false;
            break;
          }
        }
        if (!ok) continue;
        // A row without candidates for one value has no match, and its later values are not
        // evaluated.
        std::vector<pattern::EqTerms> cands;
        bool listed = false;
        vals.clear();
        for (const auto& [var, expr] : plan.deferred) {
          auto v = eval_g(expr, rows[i], nullptr);
          if (!v) return std::unexpected(std::move(v).error());
          vals.push_back(*v);
          // A list asks the key to hold exactly its elements, which no single term joined
          // per row can say.
          if (v->kind() == Val::Kind::List) {
            listed = true;
            cands.emplace_back();
            continue;
          }
          cands.push_back(pattern::candidates(*v));
          if (cands.back().empty()) break;
        }
        if (cands.size() < plan.deferred.size()) continue;
        if (listed) {
          std::string key;
          for (const Val& v : vals) {
            value::write_key(v, key);
            key += '\n';
            key += v.to_display();
            key += '\n';
          }
          auto [at, added] = list_groups.try_emplace(std::move(key), list_rows.size());
          if (added) list_rows.emplace_back();
          list_rows[at->second].push_back(i);
          continue;
        }
        pending.push_back(Pending{i, std::move(combos), std::move(cands)});
      }
      std::vector<pattern::EqTerms*> lists;
      for (auto& p : pending)
        for (auto& c : p.cands) lists.push_back(&c);
      QN_TRY(add_stored(*this, view, lists, false));
      auto held = held_terms(*runner, view, pending);
      if (!held) return std::unexpected(std::move(held).error());
      for (auto& [i, combos, cands] : pending) {
        for (const auto& forms : cands) {
          std::vector<Cells> next;
          for (const Cells& c : combos)
            for (const cv::Value& cand : forms.terms) {
              if (!held->contains(cand.debug())) continue;
              next.push_back(c);
              next.back().emplace_back(TermOrVar::constant(cand));
            }
          combos = std::move(next);
        }
        for (const pattern::Lookup* lk : row_lookups) {
          std::vector<Cells> next;
          for (const Cells& c : combos)
            for (const cv::Value& term : lk->by_row[i].terms) {
              next.push_back(c);
              next.back().emplace_back(TermOrVar::constant(term));
            }
          combos = std::move(next);
        }
        for (Cells& c : combos) table.push_back(std::move(c));
      }
    }

    std::optional<fold::Window> win;
    auto run_one = [&](Op op, std::vector<std::string_view> names, bool unique) -> Result<void> {
      if (plan.filter) op = Op::filter(std::move(op), *plan.filter);
      if (!folds.empty()) {
        if (collapse_early) {
          op = Op::project_distinct(std::move(op), {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(core_width)});
          unique = false;
        }
        op = fold::with_folds(std::move(op), folds, view, !ordered);
        if (!gather) gather.emplace(folds, names, core_width);
      }
      // Per key of the window: the column of its flag, its stored value and its volatile entry.
      std::vector<std::array<std::size_t, 3>> key_cols;
      if (window_rows && !correlated && !folds.empty())
        win = fold::window(*this, op, folds, plan, *push, static_cast<std::int64_t>(*window_rows + 1), view,
                           ordered ? &ordered->object : nullptr);
      if (ordered && !win) return {};
      if (win) {
        op = std::move(win->op);
        auto at = [&](std::string_view v) {
          auto it = std::find(names.begin(), names.end(), v);
          return it == names.end() ? kNone : static_cast<std::size_t>(it - names.begin());
        };
        for (std::size_t k = 0; k < win->flags.size(); ++k) {
          std::size_t flag = kNone;
          if (!win->flags[k].empty()) {
            names.push_back(win->flags[k]);
            flag = names.size() - 1;
          }
          const fold::Fold& f = *win->keys[k];
          key_cols.push_back({flag, at(f.o), f.vol ? at(*f.vol) : kNone});
        }
        windowed = true;
      }
      std::string counted_as;
      if (grouped) {
        for (std::string_view v : entity_checks)
          op = Op::filter(std::move(op), qn_ir::expr::Expr::Call{qn_ir::expr::Func::IsEntity, {qn_ir::Expr::var(std::string(v))}});
        counted_as = fresh("n");
        names = group_vars;
        names.push_back(counted_as);
        std::vector<qn_ir::var::Var> by(group_vars.begin(), group_vars.end());
        op = qn_ir::op::Aggregate{std::move(op), std::move(by), {qn_ir::agg::Agg::count_star(counted_as)}};
      }
      op = unique ? Op::project_distinct(std::move(op), names) : Op::project(std::move(op), names);
      qn_ir::IrQuery q{std::move(op), true, true, true, windowed};
      // Rows are read as the query steps: neither the query's result nor its matches are held
      // beside the rows they become, but for the few whose paths wait for a literal.
      MatchReader reader(vocab, plan, names);
      // A row whose path waits for statements, with the row it joins and its place among the
      // gathered ones, if it has one.
      struct Held {
        std::size_t at;
        std::vector<std::optional<cv::Value>> cells;
        std::size_t gathered;
      };
      std::vector<Held> held;
      auto place = [&](std::size_t at, std::span<std::optional<cv::Value>> cells, std::optional<Row> m) {
        if (!m) return;
        if (!merger) merger.emplace(m->layout());
        if (grouped) {  // the group's row once, standing for its count, which comes last
          const auto* n = cells.back() ? cells.back()->as<cv::Int>() : nullptr;
          if (!n || n->v <= 0) return;
          buckets[at].push_back(merger->merge(rows[at], *m, true));
          weights.push_back(n->v);
          return;
        }
        if (shared_matches) buckets[0].push_back(std::move(*m));
        else buckets[at].push_back(merger->merge(rows[at], *m, true));
      };
      auto read = [&](std::span<std::optional<cv::Value>> cells) -> qn_core::Result<void> {
        std::size_t at = 0;
        if (correlated) {  // "__row" is the first column
          const auto* n = !cells.empty() && cells[0] ? cells[0]->as<cv::Int>() : nullptr;
          if (!n || n->v < 0 || static_cast<std::size_t>(n->v) >= rows.size()) return {};
          at = static_cast<std::size_t>(n->v);
        }
        if (windowed) {
          ++window_read;
          auto cell = [&](std::size_t c) { return c < cells.size() && cells[c] ? &*cells[c] : nullptr; };
          for (const auto& [flag, o, vol] : key_cols) {
            const cv::Value* f = cell(flag);
            if (f && !(f->is<cv::Bool>() && !f->as<cv::Bool>()->v) && !(f->is<cv::Int>() && f->as<cv::Int>()->v == 0))
              unsure = true;
            const cv::Value* v = cell(o) ? cell(o) : cell(vol);
            if (v && !fold::settled(*v)) unsure = true;
          }
        }
        if (gather) {
          if (gather->add(cells).second) {
            gathered.emplace_back(at, reader.read(cells));
            if (reader.waits()) held.push_back({at, {cells.begin(), cells.end()}, gathered.size() - 1});
          }
          return {};
        }
        auto m = reader.read(cells);
        if (reader.waits()) {
          held.push_back({at, {cells.begin(), cells.end()}, kNone});
          return {};
        }
        place(at, cells, std::move(m));
        return {};
      };
      auto out = runner->each_ir(q, {}, read);
      if (!out) return std::unexpected(CypherError(std::move(out).error()));
      // The rows whose paths pass literals, read again once the statements reaching those are.
      const std::vector<qn_core::ObjectId> wanted = reader.wanted();
      for (std::size_t from = 0; from < wanted.size(); from += kBatch) {
        const std::span<const qn_core::ObjectId> some(wanted.data() + from, std::min(wanted.size() - from, kBatch));
        auto found = stmt_objects(some);
        if (!found) return std::unexpected(std::move(found).error());
        reader.learn(some, *found);
      }
      for (Held& h : held) {
        auto m = reader.read(h.cells);
        if (h.gathered != kNone) {
          gathered[h.gathered].second = std::move(m);
          continue;
        }
        place(h.at, h.cells, std::move(m));
      }
      return {};
    };

    if (correlated) {
      std::vector<qn_ir::var::Var> vars{qn_ir::var::Var("__row")};
      for (const auto& c : plan.correlated) vars.emplace_back(c.second);
      for (const auto& d : plan.deferred) vars.emplace_back(d.first);
      for (const auto* lk : row_lookups) vars.emplace_back(*lk->var);
      std::vector<std::string_view> names{"__row"};
      names.insert(names.end(), proj.begin(), proj.end());
      for (std::size_t from = 0; from < table.size(); from += kBatch) {
        const std::size_t to = std::min(table.size(), from + kBatch);
        qn_ir::op::Values values{vars, {std::make_move_iterator(table.begin() + static_cast<std::ptrdiff_t>(from)),
                                        std::make_move_iterator(table.begin() + static_cast<std::ptrdiff_t>(to))}};
        Op join = qn_ir::op::Join{{Op(std::move(values)), plan.op}, {}};
        auto done = run_one(std::move(join), names, distinct || collapse);
        if (!done) return std::unexpected(std::move(done).error());
      }
    } else {
      auto done = run_one(plan.op, proj, collapse);
      if (!done) return std::unexpected(std::move(done).error());
    }
    // Rows with lists are matched apart, the values of each group lowered as written values
    // are, so that a list answers as it does written in the pattern or given as a parameter.
    // The WHERE is left to the check below, beside the other rows'.
    for (const std::vector<std::size_t>& group : list_rows) {
      std::vector<Row> these;
      these.reserve(group.size());
      for (const std::size_t i : group) these.push_back(rows[i]);
      std::vector<std::vector<Row>> found;
      const Row* outer = std::exchange(props_row, &rows[group.front()]);
      auto done = match_rows(std::move(these), parts, checked ? nullptr : where, false, mode, nullptr, nullptr,
                             nullptr, nullptr, decided, &found, path_ends);
      props_row = outer;
      if (!done) return std::unexpected(std::move(done).error());
      for (std::size_t k = 0; k < group.size(); ++k) buckets[group[k]] = std::move(found[k]);
    }
    // A cut window: its last row only shows that rows were left out, and the window holds the
    // first rows of all only when no key was misplaced and each match came in one row.
    if (ordered && (!win || unsure)) return std::optional<std::vector<Row>>();
    cut = windowed && window_read > *window_rows;
    if (cut) {
      if (unsure || !gather->single_rows()) return std::optional<std::vector<Row>>();
      gather->drop_last();
      gathered.pop_back();
    }
    if (gather) {
      const std::vector<std::size_t> counts = gather->finish(*this, view);
      for (std::size_t k = 0; k < gathered.size(); ++k) {
        auto& [at, m] = gathered[k];
        if (!m) {
          if (cut) return std::optional<std::vector<Row>>();
          continue;
        }
        if (!merger) merger.emplace(m->layout());
        for (std::size_t c = 0; c < counts[k]; ++c) {
          const bool last = c + 1 == counts[k];
          if (shared_matches) buckets[0].push_back(last ? std::move(*m) : *m);
          else buckets[at].push_back(merger->merge(rows[at], *m, last));
        }
      }
    }
  }

  // Before the WHERE, whose property reads are the first to profit.
  // A node none of whose properties is read, or whose every read the match query answered
  // already, has no use for peers.
  auto peers_wanted = [&](const pattern::Bind& b) {
    if (!use) return true;
    if (!use->may_read_props(b.name)) return false;
    if (use->may_read_any_prop(b.name) || !reads) return true;
    return std::any_of(reads->begin(), reads->end(), [&](const PropRead& r) {
      if (r.name != b.name) return false;
      auto iri = vocab.resolve_text(r.key.text, r.key.quoted);
      return !iri || std::none_of(folds.begin(), folds.end(),
                                  [&](const fold::Fold& f) { return f.subject == b.var && f.iri == *iri; });
    });
  };
  note_peers(*this, plan, buckets, peers_wanted);
  auto kept = [&](const Row& r) -> Result<bool> {
    if (qn_core::interrupt::poll()) return std::unexpected(CypherError(qn_core::interrupt::interrupted()));
    if (!checked) return true;
    auto keep = eval_g(*checked, r, nullptr);
    if (!keep) return std::unexpected(std::move(keep).error());
    return keep->kind() == Val::Kind::Bool && keep->as_bool();
  };
  std::vector<Row> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t start = out.size();
    bool any = false;
    if (shared_matches) {
      for (Row& m : buckets[0]) {
        Row merged = merger->merge(rows[i], m, i + 1 == rows.size());
        QN_TRY_ASSIGN(const bool keep, kept(merged));
        if (!keep) continue;
        out.push_back(std::move(merged));
        any = true;
      }
    } else {
      // The rows that pass stay where they are, and the first bucket becomes the output as it is.
      std::vector<Row>& bucket = buckets[i];
      std::size_t n = 0;
      for (std::size_t j = 0; j < bucket.size(); ++j) {
        QN_TRY_ASSIGN(const bool keep, kept(bucket[j]));
        if (!keep) continue;
        if (n != j) bucket[n] = std::move(bucket[j]);
        ++n;
      }
      if (cut && n != bucket.size()) return std::optional<std::vector<Row>>();
      bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(n), bucket.end());
      any = n > 0;
      if (out.empty()) {
        out = std::move(bucket);
      } else {
        out.insert(out.end(), std::make_move_iterator(bucket.begin()), std::make_move_iterator(bucket.end()));
      }
      std::vector<Row>().swap(bucket);
    }
    if (!any && optional) {
      Row nulls = rows[i];
      for (const auto& b : plan.binds)
        if (b.is_new && !b.name.empty()) nulls.insert_or_assign(b.name, Val::null());
      for (const auto& p : plan.paths) nulls.insert_or_assign(p.name, Val::null());
      out.push_back(std::move(nulls));
    }
    rows[i] = Row();  // spent
    if (by_row) {
      (*by_row)[i].assign(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(start)),
                          std::make_move_iterator(out.end()));
      out.clear();
    }
  }
  if (grouped) row_weights = std::move(weights);
  return out;
}

}  // namespace qn_cypher::exec
