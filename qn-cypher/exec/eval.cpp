// The expression evaluator: one function per expression kind, dispatched from `eval_g`.
// Evaluation is strictly left to right and the first error ends it. Bindings made by
// comprehensions, quantifiers and `reduce` live in a copy of the row and never reach the
// caller's row.

#include <string>

#include "qn-core/interrupt.h"
#include "qn-core/shown.h"
#include "qn-cypher/funcs.h"
#include "qn-cypher/exec/access.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"
#include "qn-cypher/exec/expr_scan.h"

namespace qn_cypher::exec {
namespace {

using ast::Expr;
using ast::ExprKind;
using value::Tri;
using Kind = Val::Kind;

// Evaluates `expr` into a local named after the line and returns its error from the enclosing
// function. Otherwise it moves the value into `lhs`, which may be a new declaration or an existing
// variable. Two uses on one line would clash.
#define QN_EVAL(lhs, expr)                                              \
  auto QN_CONCAT_(ev_, __LINE__) = (expr);                              \
  if (!QN_CONCAT_(ev_, __LINE__))                                       \
    return std::unexpected(std::move(QN_CONCAT_(ev_, __LINE__)).error()); \
  lhs = std::move(*QN_CONCAT_(ev_, __LINE__))

Val literal_val(const ast::Lit& lit) {
  struct Visit {
    Val operator()(const ast::Lit::Null&) const { return Val::null(); }
    Val operator()(bool b) const { return Val::boolean(b); }
    Val operator()(std::int64_t i) const { return Val::integer(i); }
    Val operator()(double d) const { return Val::flt(d); }
    Val operator()(const std::string& s) const { return Val::str(s); }
  };
  return std::visit(Visit{}, lit.value);
}

// `v` unless it is a value past the bounds of a value.
Result<Val> checked(Result<Val> v) {
  if (!v) return v;
  // Every value an expression builds passes here, one level deeper at most than values that
  // passed before, so no value ever gets more than a level past the bound.
  if (v->depth() > value::kMaxDepth) return std::unexpected(CypherError::eval("value nests too deeply"));
  // Texts over kMaxTextBytes and lists over kMaxListItems are errors; map sizes are not measured
  // here.
  if ((v->kind() == Kind::String && v->as_str().size() > value::kMaxTextBytes) ||
      (v->kind() == Kind::List && v->as_list().size() > value::kMaxListItems))
    return std::unexpected(too_long(*v));
  return v;
}

// The evaluation of one expression kind per member; `x` is the state, `row` and `group` the
// arguments of `eval_g`, `e` the whole expression (for its span).
struct Eval {
  Exec& x;
  const Row& row;
  const Group* group;
  const Expr& e;

  // Evaluates in another row (the inner row of a comprehension, quantifier or reduce) while
  // keeping the same group.
  Result<Val> sub(const Expr& child, const Row& r) const { return x.eval_g(child, r, group); }
  Result<Val> sub(const Expr& child) const { return x.eval_g(child, row, group); }

  Result<Val> operator()(const ExprKind::Literal& l) const { return literal_val(l.lit); }

  // An unbound variable is a syntax error at the whole expression's span.
  Result<Val> operator()(const ExprKind::Variable& v) const {
    auto it = row.find(v.name);
    if (it == row.end())
      return std::unexpected(
          CypherError::syntax("variable " + qn_core::shown::between(v.name) + " is not defined", e.span));
    return it->second;
  }

  // A missing parameter is an Eval error with no span.
  Result<Val> operator()(const ExprKind::Parameter& p) const {
    auto it = x.params.find(p.name);
    if (it == x.params.end())
      return std::unexpected(CypherError::eval("missing parameter " + qn_core::shown::between(p.name, "$", "")));
    return it->second;
  }

  // count(*) is the group's row count, or group_count when that is set; outside a grouping
  // projection it is an error.
  Result<Val> operator()(const ExprKind::CountStar&) const {
    if (!group) return std::unexpected(CypherError::eval("aggregate outside a grouping projection"));
    if (x.group_count) return Val::integer(*x.group_count);
    return Val::integer(static_cast<std::int64_t>(group->size()));
  }

  Result<Val> operator()(const ExprKind::List& l) const {
    value::ValList out;
    out.reserve(l.elements.size());
    for (const Expr& el : l.elements) {
      QN_EVAL(Val v, sub(el));
      out.push_back(std::move(v));
    }
    return Val::list(std::move(out));
  }

  // Duplicate keys keep the last value: {a: 1, a: 2} is {a: 2}.
  Result<Val> operator()(const ExprKind::Map& m) const {
    value::ValMap out;
    for (const auto& entry : m.entries) {
      QN_EVAL(Val v, sub(entry.value));
      out.insert_or_assign(entry.key.text, std::move(v));
    }
    return Val::map(std::move(out));
  }

  Result<Val> operator()(const ExprKind::MapProjection& m) const {
    return x.map_projection(*m.base, m.items, row, group);
  }

  Result<Val> operator()(const ExprKind::Unary& u) const {
    QN_EVAL(Val v, sub(*u.operand));
    return unary(u.op, v);
  }

  Result<Val> operator()(const ExprKind::Binary& b) const { return x.binary(b.op, *b.left, *b.right, row, group); }

  Result<Val> operator()(const ExprKind::IsNull& n) const {
    QN_EVAL(Val v, sub(*n.operand));
    // IS NULL and IS NOT NULL share one rule, and `negated` flips the answer.
    return Val::boolean(v.is_null() != n.negated);
  }

  Result<Val> operator()(const ExprKind::Property& p) const {
    QN_EVAL(Val base, sub(*p.base));
    return x.prop_access(base, p.key);
  }

  Result<Val> operator()(const ExprKind::Index& i) const {
    QN_EVAL(Val base, sub(*i.base));
    QN_EVAL(Val idx, sub(*i.index));
    return x.index(base, idx);
  }

  Result<Val> operator()(const ExprKind::Slice& s) const {
    QN_EVAL(Val base, sub(*s.base));
    std::optional<Val> from, to;
    if (s.from) {
      QN_EVAL(from, sub(**s.from));
    }
    if (s.to) {
      QN_EVAL(to, sub(**s.to));
    }
    return slice(base, from, to);
  }

  // Aggregates receive the unevaluated arguments, because they evaluate them once per row of the
  // group. Scalar functions get their arguments evaluated here, left to right.
  Result<Val> operator()(const ExprKind::FunctionCall& f) const {
    if (qn_cypher::funcs::is_aggregate(f.name)) {
      if (!group) return std::unexpected(CypherError::syntax("aggregate function used outside a projection", e.span));
      return x.aggregate(f.name, f.distinct, f.args, *group);
    }
    std::vector<Val> args;
    args.reserve(f.args.size());
    for (const Expr& a : f.args) {
      QN_EVAL(Val v, sub(a));
      args.push_back(std::move(v));
    }
    return x.call(f.name, std::move(args), e.span);
  }

  Result<Val> operator()(const ExprKind::Case& c) const {
    std::optional<Val> subject;
    if (c.subject) {
      QN_EVAL(subject, sub(**c.subject));
    }
    for (const auto& alt : c.alternatives) {
      QN_EVAL(Val w, sub(alt.when));
      // With a subject, an alternative hits only when equality is True, so a Null subject matches
      // nothing. Without one, only a boolean true hits; Null and non-booleans fall through.
      bool hit = subject ? value::eq3(*subject, w) == Tri::True : (w.kind() == Kind::Bool && w.as_bool());
      if (hit) return sub(alt.then);
    }
    if (c.else_) return sub(**c.else_);
    return Val::null();
  }

  Result<Val> operator()(const ExprKind::ListComprehension& c) const {
    QN_EVAL(Val list, sub(*c.list));
    // A Null list gives Null; any other non-list is a type error.
    if (list.is_null()) return Val::null();
    if (list.kind() != Kind::List) return std::unexpected(type_err("list comprehension", list));
    value::ValList out;
    // Copied once, not per element: each element overwrites the binding in the same copy.
    Row inner = row;
    for (const Val& el : list.as_list()) {
      // Polled once per element so that evaluation over a long list can be interrupted.
      if (qn_core::interrupt::poll()) return std::unexpected(CypherError(qn_core::interrupt::interrupted()));
      inner.insert_or_assign(c.variable.text, el);
      if (c.where) {
        QN_EVAL(Val keep, sub(**c.where, inner));
        // Only a boolean true keeps the element; Null and other values drop it.
        if (keep.kind() != Kind::Bool || !keep.as_bool()) continue;
      }
      if (c.mapping) {
        QN_EVAL(Val mapped, sub(**c.mapping, inner));
        out.push_back(std::move(mapped));
      } else {
        out.push_back(el);
      }
    }
    return Val::list(std::move(out));
  }

  Result<Val> operator()(const ExprKind::Quantifier& q) const {
    QN_EVAL(Val list, sub(*q.list));
    if (list.is_null()) return Val::null();
    if (list.kind() != Kind::List) return std::unexpected(type_err("quantifier", list));
    // Counts of True, False and Null predicate results, which decide every quantifier below.
    std::size_t t = 0, f = 0, n = 0;
    Row inner = row;
    for (const Val& el : list.as_list()) {
      if (qn_core::interrupt::poll()) return std::unexpected(CypherError(qn_core::interrupt::interrupted()));
      inner.insert_or_assign(q.variable.text, el);
      QN_EVAL(Val p, sub(*q.predicate, inner));
      QN_EVAL(Tri r, tri(p, "quantifier predicate"));
      (r == Tri::True ? t : r == Tri::False ? f : n) += 1;
    }
    // all: any false gives false, else any Null gives Null, else true, so an empty list is true.
    // any and none mirror this on true, so an empty list gives false for any and true for none.
    if (q.quantifier == "all") return f > 0 ? Val::boolean(false) : n == 0 ? Val::boolean(true) : Val::null();
    if (q.quantifier == "any") return t > 0 ? Val::boolean(true) : n == 0 ? Val::boolean(false) : Val::null();
    if (q.quantifier == "none") return t > 0 ? Val::boolean(false) : n == 0 ? Val::boolean(true) : Val::null();
    // Any other quantifier acts as single. Two trues give false even with Nulls present; otherwise
    // a Null leaves it Null, so [true, null] is Null. Exactly one true gives true.
    if (t >= 2) return Val::boolean(false);
    if (n > 0) return Val::null();
    return Val::boolean(t == 1);
  }

  Result<Val> operator()(const ExprKind::Reduce& r) const {
    // The initial value is evaluated before the list, and a Null list still gives Null after that.
    QN_EVAL(Val acc, sub(*r.init));
    QN_EVAL(Val list, sub(*r.list));
    if (list.is_null()) return Val::null();
    if (list.kind() != Kind::List) return std::unexpected(type_err("reduce", list));
    Row inner = row;
    // `acc + e1 + e2 ...` where no `e` reads `acc`: the accumulator is handed to the
    // additions, which grow it in place, instead of being copied out of the row for every
    // element; building a text or a list in a loop so costs what it appends.
    std::vector<const Expr*> appended;
    // Walks down the left operands: `(acc + a) + b` yields [a, b], since each right operand is put
    // in front. The walk counts only if it ends at the accumulator variable itself; otherwise
    // `appended` is cleared.
    for (const Expr* at = &*r.expr;;) {
      const auto* b = std::get_if<ExprKind::Binary>(&at->kind);
      if (!b || b->op != ast::BinOp::Add) {
        const auto* v = std::get_if<ExprKind::Variable>(&at->kind);
        if (!v || v->name != r.accumulator.text) appended.clear();
        break;
      }
      // In the fast path the accumulator's binding holds Null, so a part that may read it would
      // see the wrong value; the general path is used instead.
      if (expr_scan::may_read(*b->right, r.accumulator.text)) {
        appended.clear();
        break;
      }
      appended.insert(appended.begin(), &*b->right);
      at = &*b->left;
    }
    for (const Val& el : list.as_list()) {
      if (qn_core::interrupt::poll()) return std::unexpected(CypherError(qn_core::interrupt::interrupted()));
      if (!appended.empty()) {
        // The binding is set to Null so the row holds no copy while `add` grows acc in place.
        inner.insert_or_assign(r.accumulator.text, Val::null());
        inner.insert_or_assign(r.variable.text, el);
        for (const Expr* tail : appended) {
          QN_EVAL(Val more, sub(*tail, inner));
          // Each sum passes through `checked`, as a result of eval_g would, so the size limits
          // still apply to the growing value.
          QN_EVAL(acc, checked(add(std::move(acc), more)));
        }
        continue;
      }
      // General path: the accumulator moves into the row, and the whole expression computes the
      // next value from it.
      inner.insert_or_assign(r.accumulator.text, std::move(acc));
      inner.insert_or_assign(r.variable.text, el);
      QN_EVAL(acc, sub(*r.expr, inner));
    }
    return acc;
  }

  Result<Val> operator()(const ExprKind::Exists& ex) const {
    if (const auto* q = std::get_if<ast::ExistsBody::Query>(&*ex.body)) {
      // A subquery runs over the current row alone, and EXISTS is true when it yields any row.
      QN_EVAL(QueryOut out, x.run_query(q->query, std::vector<Row>{row}));
      return Val::boolean(!out.rows.empty());
    }
    const auto& pat = std::get<ast::ExistsBody::Patterns>(*ex.body);
    const ast::Expr* where = pat.where ? &*pat.where : nullptr;
    // Patterns are matched from the current row with their WHERE, in different-relationships mode,
    // and EXISTS is true if any match is found.
    const expr_scan::Use use = expr_scan::use_of(pat.parts, where, nullptr);
    QN_EVAL(std::vector<Row> found, x.exec_match(std::vector<Row>{row}, pat.parts, where, false,
                                                  ast::MatchMode::DifferentRelationships, nullptr, &use));
    return Val::boolean(!found.empty());
  }

  Result<Val> operator()(const ExprKind::HasLabels& h) const {
    QN_EVAL(Val v, sub(*h.operand));
    // A Null operand gives Null; kinds other than node and relationship are a type error.
    if (v.is_null()) return Val::null();
    if (v.kind() != Kind::Node && v.kind() != Kind::Rel) return std::unexpected(type_err("label predicate", v));
    QN_EVAL(bool all, x.has_labels(v, h.labels));
    return Val::boolean(all);
  }
};

}  // namespace

// Each result, nested ones included, passes through `checked`, so limits are enforced at every
// level.
Result<Val> Exec::eval_g(const Expr& e, const Row& row, const Group* group) {
  return checked(std::visit(Eval{*this, row, group, e}, e.kind));
}

namespace {

bool is_comparison(ast::BinOp op) {
  return op == ast::BinOp::Eq || op == ast::BinOp::Ne || op == ast::BinOp::Lt || op == ast::BinOp::Le ||
         op == ast::BinOp::Gt || op == ast::BinOp::Ge;
}

// `x.validFrom` or `x.validTo`: on a relationship or statement, a bound of its valid time.
const ExprKind::Property* valid_bound_access(const Expr& e) {
  // Only the key is checked here; `binary` decides later from the base's kind whether it is really
  // a bound.
  const auto* p = std::get_if<ExprKind::Property>(&e.kind);
  return p && (p->key.text == "validFrom" || p->key.text == "validTo") ? p : nullptr;
}

// A date as midnight UTC and a local datetime as its wall-clock time in UTC: the instants a
// relationship's map `{validFrom: ...}` compares them as.
Val as_instant(Val v) {
  // Both kinds convert with offset 0, so date 1 becomes 86400000 ms UTC. A date whose milliseconds
  // would overflow, and any other kind, is returned unchanged.
  constexpr std::int64_t kDayMs = 86400000;
  std::int64_t ms = 0;
  if (v.kind() == Kind::Date) {
    if (__builtin_mul_overflow(v.as_date(), kDayMs, &ms)) return v;
    return Val::datetime(ms, 0);
  }
  if (v.kind() == Kind::LocalDateTime) return Val::datetime(v.as_local_datetime(), 0);
  return v;
}

}  // namespace

Result<Val> Exec::binary(ast::BinOp op, const Expr& left, const Expr& right, const Row& row, const Group* group) {
  // The other side is converted only when the base is a relationship or a Stmt node, so a plain
  // node property named validFrom compares unchanged. Sides are still evaluated left, then right.
  if (is_comparison(op) && (valid_bound_access(left) || valid_bound_access(right))) {
    // A valid-time bound compares with a date or a local datetime as the pattern map does.
    bool bound_side[2] = {false, false};
    Val side[2];
    const Expr* exprs[2] = {&left, &right};
    for (int i = 0; i < 2; ++i) {
      if (const auto* p = valid_bound_access(*exprs[i])) {
        QN_EVAL(Val base, eval_g(*p->base, row, group));
        bound_side[i] = base.kind() == Kind::Rel ||
                        (base.kind() == Kind::Node && base.as_node().is<qn_core::value::Stmt>());
        QN_EVAL(side[i], prop_access(base, p->key));
      } else {
        QN_EVAL(side[i], eval_g(*exprs[i], row, group));
      }
    }
    if (bound_side[0]) side[1] = as_instant(std::move(side[1]));
    if (bound_side[1]) side[0] = as_instant(std::move(side[0]));
    return apply_binary(op, side[0], side[1]);
  }
  QN_EVAL(Val a, eval_g(left, row, group));
  // There is no short circuit: `false AND x` still evaluates x, and an error from x surfaces.
  if (op == ast::BinOp::Or || op == ast::BinOp::Xor || op == ast::BinOp::And) {
    QN_EVAL(Tri ta, tri(a, "boolean operator"));
    QN_EVAL(Val b, eval_g(right, row, group));
    QN_EVAL(Tri tb, tri(b, "boolean operator"));
    return tri_val(combine_bool(op, ta, tb));
  }
  QN_EVAL(Val b, eval_g(right, row, group));
  return apply_binary(op, a, b);
}

}  // namespace qn_cypher::exec
