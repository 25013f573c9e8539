// Planning of expressions. Operands are planned left to right and the first error wins, so
// the order here decides which of several faults a caller sees. Constants get identifiers,
// EXISTS sub-queries are planned (and answered when they cannot match), lookups get their
// predicate identifier and resolved view (and are answered when they cannot find anything).

#include "qn-exec/plan/normalize.h"

#include "qn-core/iri.h"
#include "qn-core/mapping.h"

namespace qn_exec::plan::normalize {

using qn_core::fail;
using qn_core::Tag;
using qn_core::error::InvalidQuery;
using qn_ir::Expr;

namespace {

// Kinds the generator can compare by value when the dictionary does not hold them. A decimal
// is not among them: no computed value is one, so only a term can carry it as itself.
bool by_value(const Value& v) {
  return v.is<qn_core::value::Iri>() || v.is<qn_core::value::Str>() || v.is<qn_core::value::Double>();
}

// The argument `i` of a call as the constant it is, canonical; none when it is no constant.
std::optional<Value> const_arg(const std::vector<Expr>& args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  const auto* c = std::get_if<Expr::Const>(&args[i].node);
  if (!c) return std::nullopt;
  return c->value.canonical();
}

// The term that STRDT, STRLANG or IRI of constants names: what the call computes for every row,
// read as a written constant is read. None for another call, an argument that is no constant,
// and where the call has no answer (a datatype that is no absolute IRI, an ill-formed language
// tag, a relative text without a base, an argument of the wrong kind): those keep the call,
// which answers as it always has.
std::optional<Value> made_term(const Expr::Call& call) {
  if (call.func != qn_ir::expr::Func::StrDt && call.func != qn_ir::expr::Func::StrLang &&
      call.func != qn_ir::expr::Func::Iri)
    return std::nullopt;
  auto first = const_arg(call.args, 0);
  if (!first) return std::nullopt;
  if (call.func == qn_ir::expr::Func::Iri) {
    if (first->is<qn_core::value::Iri>() || first->is<qn_core::value::Node>() || first->is<qn_core::value::Stmt>() ||
        first->is<qn_core::value::Tx>())
      return first;
    const auto* text = first->as<qn_core::value::Str>();
    if (!text) return std::nullopt;
    std::optional<std::string> base;
    if (call.args.size() > 1) {
      auto b = const_arg(call.args, 1);
      if (!b) return std::nullopt;
      base = b->lexical();
    }
    auto iri = qn_core::iri::computed_iri(text->s, base);
    if (!iri) return std::nullopt;
    return Value::iri(*iri).canonical();
  }
  auto second = const_arg(call.args, 1);
  const auto* lex = first->as<qn_core::value::Str>();
  if (!lex || !second || call.args.size() != 2) return std::nullopt;
  if (call.func == qn_ir::expr::Func::StrLang) {
    const auto* tag = second->as<qn_core::value::Str>();
    if (!tag || !qn_core::value::valid_lang_tag(tag->s)) return std::nullopt;
    return Value::literal(lex->s, std::nullopt, tag->s).canonical();
  }
  const auto* dt = second->as<qn_core::value::Iri>();
  if (!dt || qn_core::mapping::iri_fault(dt->iri)) return std::nullopt;
  return Value::literal(lex->s, dt->iri, std::nullopt).canonical();
}

}  // namespace

Result<PExpr> Planner::constant(const Value& v) {
  QN_TRY_ASSIGN(Encoding enc, encode(v));
  if (!enc.id && !by_value(enc.value)) enc.id = synthetic_id(enc.value);
  return PExpr::Const{PConst{enc.id, std::move(enc.value)}};
}

Result<std::vector<PExpr>> Planner::exprs(const std::vector<Expr>& list) {
  std::vector<PExpr> out;
  out.reserve(list.size());
  for (const Expr& e : list) {
    QN_TRY_ASSIGN(PExpr p, expr(e));
    out.push_back(std::move(p));
  }
  return out;
}

Result<PExpr> Planner::lookup(const qn_ir::expr::Lookup& l) {
  QN_TRY_ASSIGN(PExpr subject, expr(*l.subject));
  std::optional<ObjectId> pred;
  if (const Value* c = l.predicate.as_const()) {
    QN_TRY_ASSIGN(Encoding enc, encode(*c));
    if (enc.id && enc.id->has_tag(Tag::IRI)) pred = enc.id;
  } else if (const ObjectId* id = l.predicate.as_id()) {
    pred = *id;
  } else {
    return fail(InvalidQuery{"invalid lookup predicate " + l.predicate.debug()});
  }
  QN_TRY_ASSIGN(std::optional<ResolvedView> rv, view(l.view));
  if (!pred || !rv) return PExpr::Null{};
  bool fallback = l.volatile_ && rv->tx == scan::ResolvedView::Tx::Now && !rv->valid_at;
  if (fallback) {
    QN_TRY_ASSIGN(fallback, has_volatile(*pred));
  }
  return PExpr::Lookup{std::move(*rv), *pred, std::move(subject), l.all, fallback};
}

Result<PExpr> Planner::expr(const Expr& e) {
  return std::visit(
      [&](const auto& n) -> Result<PExpr> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Var>) {
          return PExpr::Var{n.var};
        } else if constexpr (std::is_same_v<T, Expr::Const>) {
          return constant(n.value);
        } else if constexpr (std::is_same_v<T, Expr::Param>) {
          return unbound_parameter(n.name);
        } else if constexpr (std::is_same_v<T, Expr::Cmp>) {
          QN_TRY_ASSIGN(PExpr lhs, expr(*n.lhs));
          QN_TRY_ASSIGN(PExpr rhs, expr(*n.rhs));
          return PExpr::Cmp{n.op, std::move(lhs), std::move(rhs)};
        } else if constexpr (std::is_same_v<T, Expr::SameTerm>) {
          QN_TRY_ASSIGN(PExpr lhs, expr(*n.lhs));
          QN_TRY_ASSIGN(PExpr rhs, expr(*n.rhs));
          return PExpr::SameTerm{std::move(lhs), std::move(rhs)};
        } else if constexpr (std::is_same_v<T, Expr::And>) {
          QN_TRY_ASSIGN(std::vector<PExpr> items, exprs(n.items));
          return PExpr::And{std::move(items)};
        } else if constexpr (std::is_same_v<T, Expr::Or>) {
          QN_TRY_ASSIGN(std::vector<PExpr> items, exprs(n.items));
          return PExpr::Or{std::move(items)};
        } else if constexpr (std::is_same_v<T, Expr::Not>) {
          QN_TRY_ASSIGN(PExpr operand, expr(*n.operand));
          return PExpr::Not{std::move(operand)};
        } else if constexpr (std::is_same_v<T, Expr::Bound>) {
          return PExpr::Bound{n.var};
        } else if constexpr (std::is_same_v<T, Expr::In>) {
          QN_TRY_ASSIGN(PExpr needle, expr(*n.needle));
          QN_TRY_ASSIGN(std::vector<PExpr> list, exprs(n.list));
          return PExpr::In{std::move(needle), std::move(list), n.negated, n.same_term};
        } else if constexpr (std::is_same_v<T, Expr::Arith>) {
          QN_TRY_ASSIGN(PExpr lhs, expr(*n.lhs));
          QN_TRY_ASSIGN(PExpr rhs, expr(*n.rhs));
          return PExpr::Arith{n.op, std::move(lhs), std::move(rhs)};
        } else if constexpr (std::is_same_v<T, Expr::Neg>) {
          QN_TRY_ASSIGN(PExpr operand, expr(*n.operand));
          return PExpr::Neg{std::move(operand)};
        } else if constexpr (std::is_same_v<T, Expr::Coalesce>) {
          QN_TRY_ASSIGN(std::vector<PExpr> items, exprs(n.items));
          return PExpr::Coalesce{std::move(items)};
        } else if constexpr (std::is_same_v<T, Expr::If>) {
          QN_TRY_ASSIGN(PExpr cond, expr(*n.cond));
          QN_TRY_ASSIGN(PExpr then, expr(*n.then));
          QN_TRY_ASSIGN(PExpr otherwise, expr(*n.otherwise));
          return PExpr::If{std::move(cond), std::move(then), std::move(otherwise)};
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          // A term made of constants is the constant it names, compared and joined as one.
          if (auto made = made_term(n)) return constant(*made);
          QN_TRY_ASSIGN(std::vector<PExpr> args, exprs(n.args));
          return PExpr::Call{n.func, std::move(args)};
        } else if constexpr (std::is_same_v<T, Expr::Exists>) {
          QN_TRY_ASSIGN(Node sub, plan(*n.op));
          // Nothing to search: the answer is known and the sub-plan costs no SQL.
          if (sub.is<Node::Empty>()) return PExpr::Bool{n.negated};
          return PExpr::Exists{std::move(sub), n.negated, n.substitute};
        } else if constexpr (std::is_same_v<T, qn_ir::expr::Lookup>) {
          return lookup(n);
        } else {
          static_assert(std::is_same_v<T, Expr::List>);
          QN_TRY_ASSIGN(std::vector<PExpr> items, exprs(n.items));
          return PExpr::List{std::move(items)};
        }
      },
      e.node);
}

}  // namespace qn_exec::plan::normalize
