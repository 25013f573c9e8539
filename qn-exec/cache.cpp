/*
 * Builds the plan-cache key of a query: a byte string meant to match only when every field that
 * shapes the plan matches. `KeyWriter` walks the IR tree recursively. Before a variant's fields it
 * writes the variant's index, and before every text, list or optional it writes a length or
 * presence byte, so neighbouring fields cannot run into each other. `put_query` writes the
 * query-level flags and then the root operator. The two `key_of` entry points each follow that
 * with one more section: the output variables, or the bound parameters.
 */
#include "qn-exec/cache.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-core/overloaded.h"

namespace qn_exec::cache {
namespace {

using qn_core::Overloaded;
using qn_ir::Expr;
using qn_ir::Op;
using qn_ir::PathExpr;
using qn_ir::TermOrVar;
using qn_ir::Var;
namespace op = qn_ir::op;
namespace agg = qn_ir::agg;
namespace view = qn_ir::view;
namespace value = qn_core::value;

// A field added to one of these records changes the plan of a query, so it must be written
// into the key too, or two queries that differ in it would share a plan. The sizes catch most
// such additions at compile time (the sizes of the 64-bit GNU library); update them after
// extending `KeyWriter`.
#if defined(__GLIBCXX__) && UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(op::TriplePattern) == 352, "a new field must be written into the plan key");
static_assert(sizeof(op::PathPattern) == 320, "a new field must be written into the plan key");
static_assert(sizeof(qn_ir::expr::Lookup) == 136, "a new field must be written into the plan key");
static_assert(sizeof(qn_ir::IrQuery) == 368, "a new field must be written into the plan key");
static_assert(sizeof(view::View) == 40, "a new field must be written into the plan key");
static_assert(sizeof(agg::Agg) == 216, "a new field must be written into the plan key");
static_assert(sizeof(op::Project) == 40, "a new field must be written into the plan key");
static_assert(sizeof(op::OrderLimit) == 208, "a new field must be written into the plan key");
static_assert(sizeof(op::RowNumber) == 72, "a new field must be written into the plan key");
static_assert(sizeof(Expr::In) == 40, "a new field must be written into the plan key");
#endif

// Writes a tree as bytes that read back unambiguously: every variant as its index, every
// text, list and optional with its length or presence first, numbers at full width. Each
// structure has its own `put`; scalars have names of their own, so that no implicit
// conversion picks the wrong writer.
class KeyWriter {
 public:
  explicit KeyWriter(std::string& out) : out_(out) {}

  // Only the low eight bits are kept. A bool gives 0 or 1, and an enum or variant index gives its
  // number.
  void byte(std::uint64_t b) { out_.push_back(static_cast<char>(b)); }
  // Fixed width, least significant byte first, whatever the host order: 258 becomes 02 01 00 00 00
  // 00 00 00.
  void u64(std::uint64_t v) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
    out_.append(bytes, 8);
  }
  // Written as its two's-complement bits, so -1 becomes eight 0xFF bytes.
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  // The length prefix keeps adjacent texts apart. "ab" then "c" writes 2 a b 1 c, while "a" then
  // "bc" writes 1 a 2 b c.
  void text(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  // An absent optional writes a single 0 byte. A present one writes 1 and then its value, so an
  // absent value and an empty present one differ.
  template <class T, class F>
  void opt(const std::optional<T>& o, F&& each) {
    byte(o.has_value());
    if (o) each(*o);
  }
  // The element count comes first. Without it, a list followed by another field could not be told
  // from a longer list.
  template <class T, class F>
  void list(const std::vector<T>& items, F&& each) {
    u64(items.size());
    for (const T& item : items) each(item);
  }
  // Returns a callable that forwards each element to the `put` overload chosen by its static type.
  // This lets `list` and `opt` take it as their per-element writer.
  auto puts() {
    return [this](const auto& x) { put(x); };
  }

  // Variables are keyed by name, so two queries differing only in a variable's name get different
  // keys.
  void put(const Var& v) { text(v.name()); }
  void put(const qn_core::ObjectId& id) { u64(id.bits()); }

  void put(const qn_core::Value& v) { value::append_identity(out_, v); }

  // The leading index separates the alternatives whose bytes look alike. A variable and a
  // parameter of the same name both write just their text.
  void put(const TermOrVar& t) {
    byte(t.variant().index());
    std::visit(Overloaded{
                   [&](const Var& v) { put(v); },
                   [&](const qn_core::Value& v) { put(v); },
                   [&](const qn_core::ObjectId& id) { put(id); },
                   [&](const qn_ir::term::Param& p) { text(p.name); },
               },
               t.variant());
  }

  // The transaction selector's index comes first. Only an as-of selector carries data, and
  // `valid_at` is appended whatever the selector.
  void put(const view::View& v) {
    byte(v.tx.index());
    std::visit(Overloaded{
                   [&](const view::Now&) {},
                   [&](const view::History&) {},
                   [&](const view::AsOf& a) {
                     // This nested index keeps a transaction number and an instant apart, since
                     // both write eight bytes.
                     byte(a.index());
                     std::visit(Overloaded{[&](const view::AsOfTx& t) { u64(t.tx); },
                                           [&](const view::AsOfInstant& i) { i64(i.ms); }},
                                a);
                   },
               },
               v.tx);
    opt(v.valid_at, [&](std::int64_t ms) { i64(ms); });
  }

  void put(const op::GraphSel& g) {
    byte(g.node.index());
    std::visit(Overloaded{
                   [&](const op::GraphSel::Default&) {},
                   [&](const op::GraphSel::Set& s) { list(s.graphs, puts()); },
                   [&](const op::GraphSel::Var& v) { put(v.var); },
               },
               g.node);
  }

  // Inverse and the three closure forms write only their inner expression. The leading index is
  // what tells `^p`, `p*`, `p+` and `p?` apart.
  void put(const PathExpr& e) {
    byte(e.node.index());
    std::visit(Overloaded{
                   [&](const PathExpr::Link& x) { put(x.value); },
                   [&](const PathExpr::Inverse& x) { put(*x.inner); },
                   [&](const PathExpr::Seq& x) { list(x.items, puts()); },
                   [&](const PathExpr::Alt& x) { list(x.items, puts()); },
                   [&](const PathExpr::ZeroOrMore& x) { put(*x.inner); },
                   [&](const PathExpr::OneOrMore& x) { put(*x.inner); },
                   [&](const PathExpr::ZeroOrOne& x) { put(*x.inner); },
                   [&](const PathExpr::Repeat& x) {
                     // For a bounded repeat, `min` goes before the presence of `max`. `{2,}`
                     // writes 2 then 0, and `{2,2}` writes 2, 1, 2.
                     put(*x.inner);
                     u64(x.min);
                     opt(x.max, [&](std::uint32_t m) { u64(m); });
                   },
               },
               e.node);
  }

  void put(const agg::Key& k) {
    put(k.expr);
    byte(k.descending);
  }

  // Each field of an aggregate is written, in a fixed order: argument, function kind, separator,
  // result variable and the distinct flag. Otherwise, for example, `count(x)` and `count(DISTINCT
  // x)` would share a plan.
  void put(const agg::Agg& a) {
    opt(a.arg, puts());
    byte(static_cast<std::uint8_t>(a.func.kind));
    text(a.func.separator);
    put(a.var);
    byte(a.distinct);
  }

  void put(const Expr& e) {
    // Every alternative writes its operands in a fixed order after the index. Operator enums go in
    // as a byte, so `a < b` and `a > b` differ.
    byte(e.node.index());
    std::visit(Overloaded{
                   [&](const Expr::Var& x) { put(x.var); },
                   [&](const Expr::Const& x) { put(x.value); },
                   [&](const Expr::Param& x) { text(x.name); },
                   [&](const Expr::Cmp& x) {
                     byte(static_cast<std::uint8_t>(x.op));
                     put(*x.lhs);
                     put(*x.rhs);
                   },
                   [&](const Expr::SameTerm& x) {
                     put(*x.lhs);
                     put(*x.rhs);
                   },
                   [&](const Expr::And& x) { list(x.items, puts()); },
                   [&](const Expr::Or& x) { list(x.items, puts()); },
                   [&](const Expr::Not& x) { put(*x.operand); },
                   [&](const Expr::Bound& x) { put(x.var); },
                   [&](const Expr::In& x) {
                     // Both flags follow the candidate list, so `IN`, `NOT IN` and the same-term
                     // form of each get distinct keys.
                     put(*x.needle);
                     list(x.list, puts());
                     byte(x.negated);
                     byte(x.same_term);
                   },
                   [&](const Expr::Arith& x) {
                     byte(static_cast<std::uint8_t>(x.op));
                     put(*x.lhs);
                     put(*x.rhs);
                   },
                   [&](const Expr::Neg& x) { put(*x.operand); },
                   [&](const Expr::Coalesce& x) { list(x.items, puts()); },
                   [&](const Expr::If& x) {
                     put(*x.cond);
                     put(*x.then);
                     put(*x.otherwise);
                   },
                   [&](const Expr::Call& x) {
                     byte(static_cast<std::uint8_t>(x.func));
                     list(x.args, puts());
                   },
                   [&](const Expr::Exists& x) {
                     put(*x.op);
                     byte(x.negated);
                     byte(x.substitute);
                   },
                   [&](const qn_ir::expr::Lookup& x) {
                     // The view and the `all` and `volatile_` flags are part of the key, so
                     // lookups that differ only in them get separate plans.
                     put(x.view);
                     put(x.predicate);
                     put(*x.subject);
                     byte(x.all);
                     byte(x.volatile_);
                   },
                   [&](const Expr::List& x) { list(x.items, puts()); },
               },
               e.node);
  }

  void put(const Op& o) {
    // Child operators are written depth-first, in place, so the key mirrors the tree's shape as
    // well as its contents.
    byte(o.node.index());
    std::visit(Overloaded{
                   [&](const op::TriplePattern& x) {
                     put(x.view);
                     put(x.graph);
                     // The isomorphism group is widened to eight bytes. Its presence byte
                     // separates "no group" from group 0.
                     opt(x.iso_group, [&](std::uint32_t g) { u64(g); });
                     put(x.subject);
                     put(x.predicate);
                     put(x.object);
                     opt(x.eid, puts());
                     byte(x.volatile_);
                   },
                   [&](const op::PathPattern& x) {
                     put(x.view);
                     opt(x.max_hops, [&](std::uint32_t h) { u64(h); });
                     put(x.start);
                     put(x.end);
                     put(x.path);
                     opt(x.path_var, puts());
                     byte(static_cast<std::uint8_t>(x.mode));
                   },
                   [&](const op::Values& x) {
                     list(x.vars, puts());
                     // Rows are a list of lists of optional cells. An unbound cell writes a single
                     // 0, so it differs from any bound value.
                     list(x.rows, [&](const auto& row) { list(row, [&](const auto& cell) { opt(cell, puts()); }); });
                   },
                   [&](const op::Unnest& x) {
                     put(*x.input);
                     put(x.list);
                     put(x.var);
                   },
                   [&](const op::Join& x) {
                     list(x.ops, puts());
                     // The null-safe variables are keyed along with the joined operators, so the
                     // same operands joined with different null handling do not share a plan.
                     list(x.null_safe, puts());
                   },
                   [&](const op::LeftJoin& x) {
                     put(*x.left);
                     put(*x.right);
                     opt(x.cond, puts());
                   },
                   [&](const op::Filter& x) {
                     put(*x.input);
                     put(x.cond);
                   },
                   [&](const op::Union& x) { list(x.ops, puts()); },
                   [&](const op::Extend& x) {
                     put(*x.input);
                     put(x.var);
                     put(x.expr);
                   },
                   [&](const op::Aggregate& x) {
                     put(*x.input);
                     list(x.group_by, puts());
                     list(x.aggs, puts());
                   },
                   [&](const op::Project& x) {
                     put(*x.input);
                     list(x.vars, puts());
                     byte(x.distinct);
                   },
                   [&](const op::OrderLimit& x) {
                     put(*x.input);
                     list(x.keys, puts());
                     opt(x.skip, puts());
                     opt(x.limit, puts());
                   },
                   [&](const op::RowNumber& x) {
                     put(*x.input);
                     list(x.partition, puts());
                     list(x.keys, puts());
                     put(x.var);
                   },
               },
               o.node);
  }

 private:
  std::string& out_;
};

// Both `key_of` forms call this first, so the four flags and the root always sit at the start of a
// key in this order.
void put_query(KeyWriter& w, const qn_ir::IrQuery& q) {
  w.byte(q.distinct_rels);
  w.byte(q.strict_joins);
  w.byte(q.statement_rows);
  w.byte(q.cypher_order);
  w.put(q.root);
}

}  // namespace

// The prepared query's output variables follow the tree. The same tree with a different variable
// list then gets a separate entry.
std::string key_of(const exec::Prepared& prepared) {
  std::string out;
  out.reserve(256);
  KeyWriter w(out);
  put_query(w, prepared.query);
  w.list(prepared.vars, w.puts());
  return out;
}

// The bound parameters follow the tree: their count, then each name with its value, in the order
// the map yields them. Unlike the prepared form, no variable list is written.
std::string key_of(const qn_ir::IrQuery& query, const plan::bind::ParamMap& params) {
  std::string out;
  out.reserve(256);
  KeyWriter w(out);
  put_query(w, query);
  w.u64(params.size());
  for (const auto& [name, value] : params) {
    w.text(name);
    w.put(value);
  }
  return out;
}

}  // namespace qn_exec::cache
