// Expression checks: the rules of each expression kind, the aggregate position rules, and the
// grouping-key ambiguity of a projection item.

#include <string>
#include <utility>
#include <vector>

#include "qn-core/shown.h"
#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/funcs.h"
#include "qn-cypher/sema/check.h"
#include "qn-cypher/sema/errors.h"

namespace qn_cypher::sema::check {
namespace {

using ast::Expr;
using ast::ExprKind;

// Folds an operand's result into `agg`, whether the expression contains an aggregate.
error::Result<void> add(bool& agg, error::Result<bool> operand) {
  // An operand's error is passed on unchanged; otherwise its aggregate flag is OR-ed into `agg`.
  if (!operand) return std::unexpected(std::move(operand).error());
  agg = agg || *operand;
  return {};
}

// One expression's rule; each operand goes back through `check_expr`, which counts nesting.
// The result is whether the expression contains an aggregate.
class ExprRule {
 public:
  // `span_` is the span of the expression being visited, so errors raised at this level point at
  // the whole expression rather than at an operand.
  ExprRule(const Scope& scope, const CheckCtx& ctx, Flags flags, Span span)
      : scope_(scope), ctx_(ctx), flags_(flags), span_(span) {}

  error::Result<bool> operator()(const ExprKind::Literal&) const { return false; }
  error::Result<bool> operator()(const ExprKind::Variable& v) const {
    if (!scope_.contains(v.name)) return std::unexpected(Scope::undefined(v.name, span_));
    return false;
  }
  error::Result<bool> operator()(const ExprKind::Parameter& p) const {
    if (!ctx_.params.contains(p.name))
      return syntax_error("missing parameter " + qn_core::shown::between(p.name, "`$"), span_);
    return false;
  }
  // `count(*)` is an aggregate, so it obeys the same position rules as an aggregate call.
  error::Result<bool> operator()(const ExprKind::CountStar&) const {
    QN_TRY(agg_position(span_, flags_));
    return true;
  }
  error::Result<bool> operator()(const ExprKind::List& l) const {
    bool agg = false;
    for (const Expr& x : l.elements) QN_TRY(add(agg, sub(x)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Map& m) const {
    bool agg = false;
    // Only the values are checked; the keys are names that need no scope.
    for (const auto& entry : m.entries) QN_TRY(add(agg, sub(entry.value)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::MapProjection& m) const {
    bool agg = false;
    // The base is checked first; a variable item must be bound, a literal item's value is checked,
    // and any other item kind needs nothing here.
    QN_TRY(add(agg, sub(*m.base)));
    for (const auto& item : m.items) {
      if (const auto* var = std::get_if<ast::MapProjItem::Variable>(&item)) {
        if (!scope_.contains(var->variable.text))
          return std::unexpected(Scope::undefined(var->variable.text, var->variable.span));
      } else if (const auto* lit = std::get_if<ast::MapProjItem::Literal>(&item)) {
        QN_TRY(add(agg, sub(lit->value)));
      }
    }
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Unary& u) const { return sub(*u.operand); }
  error::Result<bool> operator()(const ExprKind::IsNull& u) const { return sub(*u.operand); }
  error::Result<bool> operator()(const ExprKind::HasLabels& u) const { return sub(*u.operand); }
  error::Result<bool> operator()(const ExprKind::Binary& b) const {
    bool agg = false;
    QN_TRY(add(agg, sub(*b.left)));
    QN_TRY(add(agg, sub(*b.right)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Property& p) const { return sub(*p.base); }
  error::Result<bool> operator()(const ExprKind::Index& i) const {
    bool agg = false;
    QN_TRY(add(agg, sub(*i.base)));
    QN_TRY(add(agg, sub(*i.index)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Slice& s) const {
    bool agg = false;
    QN_TRY(add(agg, sub(*s.base)));
    if (s.from) QN_TRY(add(agg, sub(**s.from)));
    if (s.to) QN_TRY(add(agg, sub(**s.to)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::FunctionCall& f) const {
    // An unknown function is refused before its arguments are checked.
    if (!funcs::is_known(f.name))
      return std::unexpected(CypherError::unsupported("function " + qn_core::shown::between(f.name), span_));
    // A scalar call checks its arguments under the caller's flags, so an aggregate inside it
    // counts wherever the call itself stands, as in `abs(count(*))` in a projection item.
    if (!funcs::is_aggregate(f.name)) {
      bool agg = false;
      for (const Expr& a : f.args) QN_TRY(add(agg, sub(a)));
      return agg;
    }
    QN_TRY(agg_position(span_, flags_));
    // The arguments are marked as inside an aggregate, so a nested aggregate fails with the
    // nesting message; the pattern permission is kept.
    const Flags inside{.aggregate_allowed = false, .inside_aggregate = true, .pattern_allowed = flags_.pattern_allowed};
    for (const Expr& a : f.args) QN_TRY(check_expr(a, scope_, ctx_, inside));
    // An aggregate call counts as one whatever its arguments hold.
    return true;
  }
  error::Result<bool> operator()(const ExprKind::Case& c) const {
    bool agg = false;
    if (c.subject) QN_TRY(add(agg, sub(**c.subject)));
    for (const auto& alt : c.alternatives) {
      QN_TRY(add(agg, sub(alt.when)));
      QN_TRY(add(agg, sub(alt.then)));
    }
    if (c.else_) QN_TRY(add(agg, sub(**c.else_)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::ListComprehension& c) const {
    // The list is checked in the outer scope under the outer flags, so an aggregate in the list
    // does count.
    QN_TRY_ASSIGN(const bool agg, sub(*c.list));
    Scope inner = scope_;
    inner.declare_value(c.variable.text);
    // Aggregates in the condition or the mapping cannot stand there and so never count.
    const Flags body{.pattern_allowed = flags_.pattern_allowed};
    if (c.where) QN_TRY(check_expr(**c.where, inner, ctx_, body));
    if (c.mapping) QN_TRY(check_expr(**c.mapping, inner, ctx_, body));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Quantifier& q) const {
    bool agg = false;
    QN_TRY(add(agg, sub(*q.list)));
    Scope inner = scope_;
    inner.declare_value(q.variable.text);
    // Unlike a list comprehension, the predicate keeps the outer flags, so an aggregate there is
    // allowed where the quantifier stands and counts.
    QN_TRY(add(agg, check_expr(*q.predicate, inner, ctx_, flags_)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Reduce& r) const {
    bool agg = false;
    QN_TRY(add(agg, sub(*r.init)));
    QN_TRY(add(agg, sub(*r.list)));
    // The accumulator and the element variable are visible only to the step expression; the
    // initial value and the list see the outer scope alone.
    Scope inner = scope_;
    inner.declare_value(r.accumulator.text);
    inner.declare_value(r.variable.text);
    QN_TRY(add(agg, check_expr(*r.expr, inner, ctx_, flags_)));
    return agg;
  }
  error::Result<bool> operator()(const ExprKind::Exists& e) const {
    if (const auto* q = std::get_if<ast::ExistsBody::Query>(&*e.body)) return exists_query(q->query);
    return exists_pattern(std::get<ast::ExistsBody::Patterns>(*e.body));
  }

 private:
  error::Result<bool> sub(const Expr& e) const { return check_expr(e, scope_, ctx_, flags_); }

  error::Result<bool> exists_query(const ast::Query& query) const {
    // A write inside EXISTS is refused before the body is checked; the body sees the current
    // scope, and aggregates in it never count outside.
    if (auto write = first_write(query))
      return std::unexpected(CypherError::unsupported(std::string(write->name) + " inside EXISTS", write->span));
    QN_TRY(check_query(query, scope_, ctx_));
    return false;
  }

  error::Result<bool> exists_pattern(const ast::ExistsBody::Patterns& p) const {
    if (!flags_.pattern_allowed) return syntax_error("a pattern expression is only allowed in a WHERE predicate", span_);
    bool has_rel = false;
    // At least one part must have a relationship, so `EXISTS { (n) }` is refused.
    for (const auto& part : p.parts) has_rel = has_rel || !part.rels.empty();
    if (!has_rel) return syntax_error("a pattern predicate needs a relationship", span_);
    for (const auto& part : p.parts) {
      // Every named node and relationship must already be bound, so a pattern predicate never
      // introduces a variable; anonymous elements pass.
      for (const auto& node : part.nodes) QN_TRY(must_be_bound(node.variable));
      for (const auto& rel : part.rels) QN_TRY(must_be_bound(rel.variable));
    }
    // Binding happens in a copy, so nothing bound by the pattern leaks into the enclosing scope.
    Scope inner = scope_;
    QN_TRY(bind_pattern(p.parts, inner, ctx_, PatternUse::Match));
    if (p.where) QN_TRY(check_expr(*p.where, inner, ctx_, Flags{.pattern_allowed = true}));
    return false;
  }

  // An anonymous element has no name and passes.
  error::Result<void> must_be_bound(const std::optional<ast::Name>& name) const {
    if (name && !scope_.contains(name->text)) return std::unexpected(Scope::undefined(name->text, name->span));
    return {};
  }

  const Scope& scope_;
  const CheckCtx& ctx_;
  Flags flags_;
  Span span_;
};

// `ambiguous_aggregation` from one level down; the item was checked already, so `depth`
// stays within the nesting limit for any tree the checks accepted.
error::Result<void> ambiguous_in(const Expr& expr, unsigned depth) {
  // The depth guard of this separate walk, which does not go through `Nesting`.
  if (depth > kMaxNesting) return std::unexpected(too_deep(expr.span));
  const Expr* e = &expr;
  // Unary operators and property access are stripped first, so `-(n.x * 2 + count(*))` is examined
  // at its `+`.
  for (;;) {
    if (const auto* u = std::get_if<ExprKind::Unary>(&e->kind)) {
      e = &*u->operand;
    } else if (const auto* p = std::get_if<ExprKind::Property>(&e->kind)) {
      e = &*p->base;
    } else {
      break;
    }
  }
  const auto* b = std::get_if<ExprKind::Binary>(&e->kind);
  // A top that is not a binary operator, such as a call or a bare aggregate, is not ambiguous at
  // this level.
  if (!b) return {};
  // A side that holds an aggregate is examined one level deeper; a side that refers to grouping
  // keys must be a bare variable or property. In `n.x * 2 + count(*)` the left side is a binary
  // operator with a variable and fails, while `n.x + count(*)` passes.
  for (const Expr* side : {&*b->left, &*b->right}) {
    if (exec::expr_scan::contains_agg(*side)) {
      QN_TRY(ambiguous_in(*side, depth + 1));
    } else if (has_free_var(*side) && !std::holds_alternative<ExprKind::Variable>(side->kind) &&
               !std::holds_alternative<ExprKind::Property>(side->kind)) {
      return syntax_error("a compound expression of grouping keys is ambiguous next to an aggregate", side->span);
    }
  }
  return {};
}

}  // namespace

error::Result<bool> check_expr(const ast::Expr& expr, const Scope& scope, const CheckCtx& ctx, Flags flags) {
  // Every operand comes back through here, so each level of the tree raises the depth once before
  // its rule is visited.
  QN_TRY_ASSIGN(const Nesting nest, Nesting::enter(ctx, expr.span));
  return std::visit(ExprRule(scope, ctx, flags, expr.span), expr.kind);
}

error::Result<void> agg_position(Span span, Flags flags) {
  // The nesting message wins even where aggregates are allowed, so `count(count(*))` in a
  // projection reports nesting.
  if (flags.inside_aggregate) return syntax_error("aggregate functions cannot be nested", span);
  if (flags.aggregate_allowed) return {};
  return syntax_error("aggregate function used in a position that does not allow it", span);
}

error::Result<void> ambiguous_aggregation(const ast::Expr& expr) { return ambiguous_in(expr, 0); }

// Walks with its own stack rather than by recursion. Only the listed kinds are looked through; a
// map, CASE, comprehension or parameter counts as having no free variable.
bool has_free_var(const ast::Expr& expr) {
  std::vector<const Expr*> todo{&expr};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (std::holds_alternative<ExprKind::Variable>(e->kind)) return true;
    if (const auto* l = std::get_if<ExprKind::List>(&e->kind)) {
      for (const Expr& x : l->elements) todo.push_back(&x);
    } else if (const auto* u = std::get_if<ExprKind::Unary>(&e->kind)) {
      todo.push_back(&*u->operand);
    } else if (const auto* n = std::get_if<ExprKind::IsNull>(&e->kind)) {
      todo.push_back(&*n->operand);
    } else if (const auto* b = std::get_if<ExprKind::Binary>(&e->kind)) {
      todo.push_back(&*b->left);
      todo.push_back(&*b->right);
    } else if (const auto* i = std::get_if<ExprKind::Index>(&e->kind)) {
      todo.push_back(&*i->base);
      todo.push_back(&*i->index);
    } else if (const auto* p = std::get_if<ExprKind::Property>(&e->kind)) {
      todo.push_back(&*p->base);
    } else if (const auto* f = std::get_if<ExprKind::FunctionCall>(&e->kind)) {
      // The arguments of an aggregate are skipped, so `count(n)` has no free variable while
      // `size(n.x)` has one.
      if (!funcs::is_aggregate(f->name))
        for (const Expr& a : f->args) todo.push_back(&a);
    }
  }
  return false;
}

}  // namespace qn_cypher::sema::check
