// Projection checks: the columns and scope of WITH and RETURN, their ORDER BY, SKIP and LIMIT.

#include <string>
#include <utility>
#include <vector>

#include "qn-core/shown.h"
#include "qn-cypher/funcs.h"
#include "qn-cypher/sema/check.h"
#include "qn-cypher/sema/errors.h"
#include "qn-cypher/sema/shape.h"

namespace qn_cypher::sema::check {
namespace {

using ast::Expr;
using ast::ExprKind;

// Binds a column in the projection's new scope; a name may be projected once.
error::Result<void> add_column(Projected& out, Col col) {
  // Every column, star or item, goes through this test against the new scope, so a star column and
  // an item of the same name collide.
  if (out.scope.contains(col.name))
    return syntax_error("duplicate column name " + qn_core::shown::between(col.name), col.span);
  out.scope.set(col.name, col.kind);
  out.cols.push_back(std::move(col));
  return {};
}

// `check_order_expr` with the texts' canonical forms shared across the walk.
class OrderCheck {
 public:
  // Only `aggregate_allowed` is set in `flags_`; literals and parameters are checked with empty
  // `Flags` instead.
  OrderCheck(const Scope& scope, std::span<const std::string> texts, const CheckCtx& ctx, bool aggregate_allowed)
      : scope_(scope), texts_(texts), ctx_(ctx), flags_{.aggregate_allowed = aggregate_allowed} {}

  // Used when rows are DISTINCT or aggregated, so a key may only use what the projection produced.
  // A subexpression whose canonical text equals a projected item's is accepted with no further
  // check; otherwise it is taken apart and each piece must match, be a column name, or be plain.
  // Example, `RETURN a.x, count(*) ORDER BY a.x + 1`: the sum matches nothing, its left side `a.x`
  // matches the first item's text, and the literal 1 is plain.
  error::Result<void> check(const Expr& e) {
    // Each recursion level counts against `kMaxNesting` through the context's depth; the guard
    // releases it when `nest` goes out of scope on return.
    QN_TRY_ASSIGN(const Nesting nest, Nesting::enter(ctx_, e.span));
    // The first `of` call on a tree writes the whole tree once, so later calls on its
    // subexpressions are lookups.
    if (!texts_.empty()) {
      const std::string_view text = shapes_.of(e);
      for (const std::string& projected : texts_)
        if (projected == text) return {};
    }
    if (std::holds_alternative<ExprKind::Literal>(e.kind) || std::holds_alternative<ExprKind::Parameter>(e.kind))
      return plain(e, Flags{});
    if (const auto* v = std::get_if<ExprKind::Variable>(&e.kind)) {
      // When this class is used, `scope_` holds only the projection's columns, so an incoming
      // variable that was not projected is reported as undefined.
      if (!scope_.contains(v->name)) return std::unexpected(Scope::undefined(v->name, e.span));
      return {};
    }
    const auto* call = std::get_if<ExprKind::FunctionCall>(&e.kind);
    // An aggregate reaching this point did not match any projected text, since matching is tried
    // first.
    if (std::holds_alternative<ExprKind::CountStar>(e.kind) || (call && funcs::is_aggregate(call->name)))
      return syntax_error("an aggregate in ORDER BY must also appear in the projection", e.span);
    if (call) {  // not looked up in the catalogue here
      for (const Expr& arg : call->args) QN_TRY(check(arg));
      return {};
    }
    if (const auto* u = std::get_if<ExprKind::Unary>(&e.kind)) return check(*u->operand);
    if (const auto* n = std::get_if<ExprKind::IsNull>(&e.kind)) return check(*n->operand);
    if (const auto* p = std::get_if<ExprKind::Property>(&e.kind)) return check(*p->base);
    if (const auto* h = std::get_if<ExprKind::HasLabels>(&e.kind)) return check(*h->operand);
    if (const auto* b = std::get_if<ExprKind::Binary>(&e.kind)) {
      QN_TRY(check(*b->left));
      return check(*b->right);
    }
    if (const auto* i = std::get_if<ExprKind::Index>(&e.kind)) {
      QN_TRY(check(*i->base));
      return check(*i->index);
    }
    // Any other kind is handed whole to `check_expr` with `flags_`, so its parts are not matched
    // against projected texts.
    return plain(e, flags_);
  }

 private:
  // Keeps only success or failure; `check_expr`'s value is dropped.
  error::Result<void> plain(const Expr& e, Flags flags) const {
    QN_TRY(check_expr(e, scope_, ctx_, flags));
    return {};
  }

  const Scope& scope_;
  std::span<const std::string> texts_;
  const CheckCtx& ctx_;
  Flags flags_;
  // Caches texts by node address for this object's lifetime, so the views it returns stay valid
  // across one walk.
  Shapes shapes_;
};

error::Result<void> check_order_by(const ast::Projection& p, const Scope& incoming, const Projected& out,
                                   const CheckCtx& ctx, bool aggregates) {
  if (!p.distinct && !aggregates) {
    // Rows still carry every incoming variable, so sort keys may use them.
    Scope scope = incoming;
    // Column names win over incoming names of the same spelling, so an alias shadows the variable
    // it renames.
    scope.overlay(out.scope);
    for (const auto& item : p.order_by) QN_TRY(check_expr(item.expression, scope, ctx, Flags{}));
    return {};
  }
  // One text per item, in item order; star columns add no text and are matched only by name
  // through the new scope.
  std::vector<std::string> texts;
  texts.reserve(p.items.size());
  for (const auto& item : p.items) texts.push_back(shape(item.expression));
  const Scope scope = out.scope;
  OrderCheck order(scope, texts, ctx, aggregates);
  for (const auto& item : p.order_by) QN_TRY(order.check(item.expression));
  return {};
}

}  // namespace

// Items are checked against the incoming scope, not the new one, so an item cannot refer to
// another item's alias. Columns are added first so ORDER BY can see them, and `aggregates` becomes
// true when any item holds an aggregate.
error::Result<Projected> check_projection(const ast::Projection& p, const Scope& scope, const CheckCtx& ctx, bool with) {
  Projected out;
  if (p.star) {
    // RETURN * with nothing in scope is accepted when other items follow it.
    if (scope.empty() && p.items.empty()) return syntax_error("RETURN * has no variables in scope", p.span);
    for (const auto& [name, kind] : scope) QN_TRY(add_column(out, Col{name, p.span, kind}));
  }
  bool aggregates = false;
  for (const auto& item : p.items) {
    QN_TRY_ASSIGN(const bool agg, check_expr(item.expression, scope, ctx, Flags{.aggregate_allowed = true}));
    if (agg) QN_TRY(ambiguous_aggregation(item.expression));
    aggregates = aggregates || agg;
    const auto* var = std::get_if<ExprKind::Variable>(&item.expression.kind);
    // In WITH, a bare variable keeps its kind from the scope (`WITH n`, with `n` a Node, gives a
    // Node column). Any other expression must be aliased, and its column is a Value.
    if (with && !item.alias && !var) return syntax_error("an expression in WITH needs an alias", item.span);
    const auto kind = var ? scope.get(var->name) : std::nullopt;
    QN_TRY(add_column(out, Col{ast::projected_name(item, with), item.span, kind.value_or(BindingKind::Value)}));
  }
  if (!p.order_by.empty()) QN_TRY(check_order_by(p, scope, out, ctx, aggregates));
  if (p.skip) QN_TRY(check_limit(*p.skip, "SKIP", scope, ctx));
  if (p.limit) QN_TRY(check_limit(*p.limit, "LIMIT", scope, ctx));
  return out;
}

error::Result<void> check_order_expr(const ast::Expr& expr, const Scope& scope, std::span<const std::string> texts,
                                     const CheckCtx& ctx, bool aggregate_allowed) {
  return OrderCheck(scope, texts, ctx, aggregate_allowed).check(expr);
}

// An integer literal of zero or more is accepted at once. A null literal falls through to the
// later checks. Any other literal fails, e.g. `LIMIT 2.5` gives "must be an integer". `SKIP n.x`
// fails at the span of `n`.
error::Result<void> check_limit(const ast::Expr& expr, std::string_view name, const Scope& scope, const CheckCtx& ctx) {
  if (const auto* lit = std::get_if<ExprKind::Literal>(&expr.kind)) {
    const auto& v = lit->lit.value;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
      if (*i < 0) return syntax_error(std::string(name) + " must not be negative", expr.span);
      return {};
    }
    if (!std::holds_alternative<ast::Lit::Null>(v)) return syntax_error(std::string(name) + " must be an integer", expr.span);
  }
  // A span back means the expression contains a variable, and the error points at its first one.
  if (const auto var = is_const_arg(expr)) return syntax_error(std::string(name) + " must not depend on variables", *var);
  QN_TRY(check_expr(expr, scope, ctx, Flags{}));
  return {};
}

// Only unary, binary, property and function-call nodes are looked into. An explicit stack replaces
// recursion. Example, `f(a, b) + c`: `c` and then the call are pushed, the call is popped and
// pushes `b` then `a`, and `a` is popped first, so its span is returned.
std::optional<Span> is_const_arg(const ast::Expr& expr) {
  // Depth-first, left before right: the first variable as written.
  std::vector<const Expr*> todo{&expr};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (std::holds_alternative<ExprKind::Variable>(e->kind)) return e->span;
    if (const auto* u = std::get_if<ExprKind::Unary>(&e->kind)) {
      todo.push_back(&*u->operand);
    } else if (const auto* b = std::get_if<ExprKind::Binary>(&e->kind)) {
      todo.push_back(&*b->right);
      todo.push_back(&*b->left);
    } else if (const auto* p = std::get_if<ExprKind::Property>(&e->kind)) {
      todo.push_back(&*p->base);
    } else if (const auto* f = std::get_if<ExprKind::FunctionCall>(&e->kind)) {
      for (auto it = f->args.rbegin(); it != f->args.rend(); ++it) todo.push_back(&*it);
    }
  }
  return std::nullopt;
}

}  // namespace qn_cypher::sema::check
