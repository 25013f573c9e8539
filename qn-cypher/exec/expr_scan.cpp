// What an expression reads, whether it aggregates, and how the clauses after a MATCH use its
// rows: the analysis the clause loop asks before it picks a way to run a clause.

#include "qn-cypher/exec/expr_scan.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "qn-cypher/funcs.h"

namespace qn_cypher::exec::expr_scan {
namespace {

using ast::Expr;
using ast::ExprKind;

// Pushes the operands of one expression onto `todo`; `EXISTS` bodies are not operands.
struct Operands {
  // Borrowed from the caller; only pointers into the expression tree are appended, so the tree
  // must outlive the walk that drains this stack.
  std::vector<const Expr*>& todo;

  void add(const Expr& e) const { todo.push_back(&e); }
  template <class Opt>
  void add_opt(const Opt& e) const {
    // `Opt` is an optional holding something dereferenceable; an empty one adds nothing, and a
    // present one adds the expression it points to.
    if (e) todo.push_back(&**e);
  }

  void operator()(const ExprKind::CountStar&) const {}
  void operator()(const ExprKind::FunctionCall& f) const {
    for (const Expr& a : f.args) add(a);
  }
  void operator()(const ExprKind::Literal&) const {}
  void operator()(const ExprKind::Variable&) const {}
  void operator()(const ExprKind::Parameter&) const {}
  // Nothing is pushed, so no walker built on `Operands` ever descends into a subquery body;
  // callers that care treat `Exists` themselves.
  void operator()(const ExprKind::Exists&) const {}
  void operator()(const ExprKind::List& l) const {
    for (const Expr& x : l.elements) add(x);
  }
  void operator()(const ExprKind::Map& m) const {
    for (const auto& entry : m.entries) add(entry.value);
  }
  // Only literal items carry an expression of their own; variable and property items name things
  // but add no operand.
  void operator()(const ExprKind::MapProjection& m) const {
    add(*m.base);
    for (const auto& item : m.items)
      if (const auto* lit = std::get_if<ast::MapProjItem::Literal>(&item)) add(lit->value);
  }
  void operator()(const ExprKind::Unary& u) const { add(*u.operand); }
  void operator()(const ExprKind::IsNull& u) const { add(*u.operand); }
  void operator()(const ExprKind::HasLabels& u) const { add(*u.operand); }
  void operator()(const ExprKind::Binary& b) const { add(*b.left), add(*b.right); }
  void operator()(const ExprKind::Index& i) const { add(*i.base), add(*i.index); }
  void operator()(const ExprKind::Property& p) const { add(*p.base); }
  void operator()(const ExprKind::Slice& s) const { add(*s.base), add_opt(s.from), add_opt(s.to); }
  void operator()(const ExprKind::Case& c) const {
    add_opt(c.subject);
    for (const auto& alt : c.alternatives) add(alt.when), add(alt.then);
    add_opt(c.else_);
  }
  void operator()(const ExprKind::ListComprehension& c) const {
    add(*c.list), add_opt(c.where), add_opt(c.mapping);
  }
  void operator()(const ExprKind::Quantifier& q) const { add(*q.list), add(*q.predicate); }
  void operator()(const ExprKind::Reduce& r) const { add(*r.init), add(*r.list), add(*r.expr); }
};

// Whether `hit` holds for `expr` or any expression below it; walks with its own stack.
template <class Hit>
bool any_node(const Expr& expr, Hit hit) {
  // Depth-first with an explicit stack, so nesting depth costs heap, not call stack; visiting
  // order is irrelevant because the answer is a plain "any".
  std::vector<const Expr*> todo{&expr};
  const Operands push{todo};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    // The predicate is tested before the operands are pushed, so a hit stops the walk without
    // expanding the node's children.
    if (hit(*e)) return true;
    std::visit(push, e->kind);
  }
  return false;
}

}  // namespace

bool contains_agg(const ast::Expr& expr) {
  return any_node(expr, [](const Expr& e) {
    // `count(*)` has its own kind and is never a `FunctionCall`, so it is checked separately.
    if (std::holds_alternative<ExprKind::CountStar>(e.kind)) return true;
    const auto* f = std::get_if<ExprKind::FunctionCall>(&e.kind);
    return f && funcs::is_aggregate(f->name);
  });
}

bool may_read(const ast::Expr& expr, std::string_view name) {
  return any_node(expr, [name](const Expr& e) {
    if (const auto* v = std::get_if<ExprKind::Variable>(&e.kind)) return v->name == name;
    // Conservative: an `EXISTS` body is not searched, so it is assumed to read every name.
    if (std::holds_alternative<ExprKind::Exists>(e.kind)) return true;
    if (const auto* m = std::get_if<ExprKind::MapProjection>(&e.kind))
      for (const auto& item : m->items)
        if (const auto* v = std::get_if<ast::MapProjItem::Variable>(&item); v && v->variable.text == name) return true;
    return false;
  });
}

void each_node(const ast::Expr& expr, const std::function<void(const ast::Expr&)>& visit) {
  // Always answering false keeps `any_node` from stopping early, so every node reaches `visit`.
  any_node(expr, [&](const Expr& e) {
    visit(e);
    return false;
  });
}

namespace {

// The names of the variable-length relationships of `parts`, and of paths over them.
std::vector<std::string> segment_names(const std::vector<ast::PatternPart>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    bool segment = false;
    for (const auto& r : part.rels) {
      // A relationship is a segment when it has a length range or its part is a shortest path; in
      // `p = shortestPath((a)-[r]->(b))` both `r` and `p` are returned.
      if (!r.length && !part.shortest) continue;
      segment = true;
      if (r.variable) out.push_back(r.variable->text);
    }
    // A path variable is listed only when its part holds at least one segment.
    if (segment && part.variable) out.push_back(part.variable->text);
  }
  return out;
}

bool may_read_any(const ast::Expr* expr, std::span<const std::string> names) {
  if (!expr) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return may_read(*expr, n); });
}

bool same_name(std::string_view a, std::string_view b) {
  // ASCII case-insensitive compare; the cast to unsigned char keeps `tolower` defined for bytes
  // above 127. "COUNT" matches "count".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether the expression holds an aggregate whose result a repeated input row could change
// (`count(*)`, `count(x)`, `sum`, `collect`, whose list order follows the rows, ...).
bool counts_repeats(const Expr& expr) {
  return any_node(expr, [](const Expr& e) {
    if (std::holds_alternative<ExprKind::CountStar>(e.kind)) return true;
    const auto* f = std::get_if<ExprKind::FunctionCall>(&e.kind);
    if (!f || !funcs::is_aggregate(f->name)) return false;
    // Only `count(DISTINCT ...)`, `min` and `max` are exempt; `sum(DISTINCT x)` still answers true
    // here.
    return !(same_name(f->name, "count") && f->distinct) && !same_name(f->name, "min") && !same_name(f->name, "max");
  });
}

bool pattern_reads(const std::vector<ast::PatternPart>& parts, std::span<const std::string> hidden) {
  auto named = [&](const std::optional<ast::Name>& n) {
    return n && std::find(hidden.begin(), hidden.end(), n->text) != hidden.end();
  };
  for (const auto& part : parts) {
    // A later pattern that names a hidden variable joins on its value, so those rows are no longer
    // read as a set.
    if (named(part.variable)) return true;
    for (const auto& n : part.nodes)
      if (named(n.variable) || may_read_any(n.properties ? &*n.properties : nullptr, hidden)) return true;
    for (const auto& r : part.rels)
      if (named(r.variable) || may_read_any(r.properties ? &*r.properties : nullptr, hidden)) return true;
  }
  return false;
}

bool projects_set(const ast::Projection& p, const ast::Expr* where, std::span<const std::string> hidden) {
  // `*` exposes every name, and SKIP or LIMIT depend on how many rows arrive, so any of them rules
  // out set reading.
  if (p.star || p.skip || p.limit || may_read_any(where, hidden)) return false;
  bool grouped = false;
  for (const auto& item : p.items) {
    if (may_read_any(&item.expression, hidden) || counts_repeats(item.expression)) return false;
    grouped = grouped || contains_agg(item.expression);
  }
  for (const auto& s : p.order_by)
    if (may_read_any(&s.expression, hidden) || counts_repeats(s.expression)) return false;
  // Without DISTINCT or an aggregate, the projection emits one row per input row, so repeats would
  // reach the answer.
  return p.distinct || grouped;
}

bool reads_as_set(std::span<const ast::Clause> rest, std::span<const std::string> hidden) {
  for (const ast::Clause& c : rest) {
    // MATCH and UNWIND map each row on its own, so the scan moves on to the next clause once they
    // read no hidden name.
    if (const auto* m = std::get_if<ast::Clause::Match>(&c)) {
      if (pattern_reads(m->parts, hidden) || may_read_any(m->where ? &*m->where : nullptr, hidden)) return false;
    } else if (const auto* u = std::get_if<ast::Clause::Unwind>(&c)) {
      if (may_read_any(&u->list, hidden)) return false;
    } else if (const auto* w = std::get_if<ast::Clause::With>(&c)) {
      // The first projection decides; clauses after it see its output rows, not the MATCH's.
      return projects_set(w->projection, w->where ? &*w->where : nullptr, hidden);
    } else if (const auto* r = std::get_if<ast::Clause::Return>(&c)) {
      return projects_set(r->projection, nullptr, hidden);
    } else {
      // Any other clause kind (writes, procedure calls, subqueries) is refused.
      return false;
    }
  }
  // Running out of clauses before any projection answers false, so an empty `rest` differs from a
  // null one, which callers treat as existence only.
  return false;
}

// The names expressions and clauses may read, collected into a `Use`.
struct Reads {
  Use& use;

  void expr(const Expr& root) {
    std::vector<const Expr*> todo{&root};
    const Operands push{todo};
    // Once `all` is set, further names add nothing, so the walk stops.
    while (!todo.empty() && !use.all) {
      const Expr* e = todo.back();
      todo.pop_back();
      // A bare variable may be read whole, so it lands in all three sets.
      if (const auto* v = std::get_if<ExprKind::Variable>(&e->kind)) {
        use.values.insert(v->name);
        use.props.insert(v->name);
        use.whole.insert(v->name);
        continue;
      }
      // For `x.key` the base is not pushed, which keeps `x` out of `whole`: only a named key of it
      // is read.
      if (const auto* p = std::get_if<ExprKind::Property>(&e->kind))
        if (const auto* v = std::get_if<ExprKind::Variable>(&p->base->kind)) {
          use.values.insert(v->name);
          use.props.insert(v->name);
          continue;
        }
      if (std::holds_alternative<ExprKind::Exists>(e->kind)) {
        use.all = true;
        return;
      }
      // `count(n)` puts `n` in `values` only, so `may_read_props("n")` stays false unless another
      // use of `n` reads more.
      if (const auto* f = std::get_if<ExprKind::FunctionCall>(&e->kind); f && f->args.size() == 1 &&
                                                                       same_name(f->name, "count")) {
        // Counting reads whether a value is null and which values are equal, never a property.
        if (const auto* v = std::get_if<ExprKind::Variable>(&f->args[0].kind)) {
          use.values.insert(v->name);
          continue;
        }
      }
      // After the items are recorded the node still falls through to `visit`, so a variable base
      // lands in all three sets as a bare variable.
      if (const auto* m = std::get_if<ExprKind::MapProjection>(&e->kind))
        for (const auto& item : m->items)
          if (const auto* v = std::get_if<ast::MapProjItem::Variable>(&item)) {
            use.values.insert(v->variable.text);
            use.props.insert(v->variable.text);
            use.whole.insert(v->variable.text);
          }
      std::visit(push, e->kind);
    }
  }
  void opt(const std::optional<Expr>& e) {
    if (e) expr(*e);
  }
  void name(const std::optional<ast::Name>& n) {
    // A pattern name is joined by identity, so only `values` receives it.
    if (n) use.values.insert(n->text);
  }
  void projection(const ast::Projection& p) {
    // The items are still walked, but `expr` returns at once once `all` is set.
    if (p.star) use.all = true;
    for (const auto& item : p.items) expr(item.expression);
    for (const auto& s : p.order_by) expr(s.expression);
    opt(p.skip);
    opt(p.limit);
  }
  void clause(const ast::Clause& c) {
    if (const auto* m = std::get_if<ast::Clause::Match>(&c)) {
      // A name of a later pattern is joined by its value.
      for (const auto& part : m->parts) {
        name(part.variable);
        for (const auto& n : part.nodes) name(n.variable), opt(n.properties);
        for (const auto& r : part.rels) name(r.variable), opt(r.properties);
      }
      opt(m->where);
    } else if (const auto* u = std::get_if<ast::Clause::Unwind>(&c)) {
      expr(u->list);
    } else if (const auto* w = std::get_if<ast::Clause::With>(&c)) {
      projection(w->projection);
      opt(w->where);
    } else if (const auto* r = std::get_if<ast::Clause::Return>(&c)) {
      projection(r->projection);
    } else {
      // Clauses not modelled here may read any name.
      use.all = true;
    }
  }
};

// The name of `count(DISTINCT name)` when that is the one item of `p` and nothing else of it
// reads the rows.
std::optional<std::string> counted_name(const ast::Projection& p) {
  // ORDER BY, SKIP, LIMIT or a second item would read the rows beyond the distinct count.
  if (p.star || p.items.size() != 1 || !p.order_by.empty() || p.skip || p.limit) return std::nullopt;
  const auto* f = std::get_if<ExprKind::FunctionCall>(&p.items.front().expression.kind);
  if (!f || !f->distinct || f->args.size() != 1 || !same_name(f->name, "count")) return std::nullopt;
  const auto* v = std::get_if<ExprKind::Variable>(&f->args[0].kind);
  if (!v) return std::nullopt;
  return v->name;
}

}  // namespace

Use use_of(const std::vector<ast::PatternPart>& parts, const ast::Expr* where,
           const std::span<const ast::Clause>* rest) {
  Use use;
  // Computed independently of the name sets below, from the segment names alone.
  use.endpoints_only = ends_suffice(parts, where, rest);
  // `Use` defaults `all` to true; it is cleared here and set again only by a read that cannot be
  // bounded.
  use.all = false;
  Reads reads{use};
  if (where) reads.expr(*where);
  if (rest)
    for (const ast::Clause& c : *rest) reads.clause(c);
  // With `all` set, `set_only` stays false and `count_of` empty, since the name sets are
  // incomplete.
  if (use.all) return use;
  std::vector<std::string> hidden;
  std::vector<std::string> elements;  // nodes and fixed-length relationships
  auto hide = [&](const std::optional<ast::Name>& n) {
    // A name is hidden when no later expression or pattern reads its value.
    if (n && !use.values.contains(n->text)) hidden.push_back(n->text);
  };
  for (const auto& part : parts) {
    hide(part.variable);
    for (const auto& n : part.nodes) {
      hide(n.variable);
      if (n.variable) elements.push_back(n.variable->text);
    }
    for (const auto& r : part.rels) {
      hide(r.variable);
      // Variable-length and shortest-path relationships bind lists, not single elements, so they
      // are not elements.
      if (r.variable && !r.length && !part.shortest) elements.push_back(r.variable->text);
    }
  }
  // A null `rest` means only existence is read, which any set of rows answers alike.
  use.set_only = !rest || reads_as_set(*rest, hidden);
  // A WHERE would filter the rows before the count, so `count_of` is considered only without one
  // and with the first clause being RETURN or a WITH without WHERE.
  if (!where && rest && !rest->empty()) {
    const ast::Projection* p = nullptr;
    if (const auto* r = std::get_if<ast::Clause::Return>(&rest->front())) p = &r->projection;
    // A WITH carrying its own WHERE leaves `p` null, so no count is taken.
    if (const auto* w = std::get_if<ast::Clause::With>(&rest->front()); w && !w->where) p = &w->projection;
    auto name = p ? counted_name(*p) : std::nullopt;
    // A name a variable-length relationship or a path also binds holds no single element.
    if (name && std::find(elements.begin(), elements.end(), *name) != elements.end()) {
      // A name can be an element in one part yet a segment in another; such a name is still
      // refused.
      const auto segs = segment_names(parts);
      if (std::find(segs.begin(), segs.end(), *name) == segs.end()) use.count_of = std::move(name);
    }
  }
  return use;
}

bool ends_suffice(const std::vector<ast::PatternPart>& parts, const ast::Expr* where,
                  const std::span<const ast::Clause>* rest) {
  // Here `hidden` is the segment names, not the unread names `use_of` hides, so the answer is
  // whether the rows survive dropping segment detail.
  const auto hidden = segment_names(parts);
  return !may_read_any(where, hidden) && (!rest || reads_as_set(*rest, hidden));
}

}  // namespace qn_cypher::exec::expr_scan
