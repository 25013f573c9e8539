// Expressions: the algebra's expressions into IR expressions. Constants stay values and
// built-in functions stay calls; the SQL generator decides how each is evaluated.

#include <array>

#include "qn-core/shown.h"
#include "qn-sparql/error.h"
#include "qn-sparql/lower/lowerer.h"
#include "qn-sparql/terms.h"

namespace qn_sparql::lower {

using qn_ir::Expr;
using qn_ir::expr::ArithOp;
using qn_ir::expr::CmpOp;
using qn_ir::expr::Func;
using syntax::BuiltIn;
using K = syntax::Expression::Kind;

namespace {

// Built-ins with their IR function; those without one are refused by name (NOW is a constant).
struct BuiltinEntry {
  BuiltIn builtin;
  std::optional<Func> func;
};
constexpr std::array kBuiltins = {
    BuiltinEntry{BuiltIn::Str, Func::Str},           BuiltinEntry{BuiltIn::Lang, Func::Lang},
    BuiltinEntry{BuiltIn::LangMatches, Func::LangMatches}, BuiltinEntry{BuiltIn::Datatype, Func::Datatype},
    BuiltinEntry{BuiltIn::Iri, Func::Iri},           BuiltinEntry{BuiltIn::Uri, Func::Iri},
    BuiltinEntry{BuiltIn::Abs, Func::Abs},           BuiltinEntry{BuiltIn::Ceil, Func::Ceil},
    BuiltinEntry{BuiltIn::Floor, Func::Floor},       BuiltinEntry{BuiltIn::Round, Func::Round},
    BuiltinEntry{BuiltIn::Concat, Func::Concat},     BuiltinEntry{BuiltIn::Substr, Func::Substr},
    BuiltinEntry{BuiltIn::StrLen, Func::Strlen},     BuiltinEntry{BuiltIn::Replace, Func::Replace},
    BuiltinEntry{BuiltIn::UCase, Func::Ucase},       BuiltinEntry{BuiltIn::LCase, Func::Lcase},
    BuiltinEntry{BuiltIn::EncodeForUri, Func::EncodeForUri}, BuiltinEntry{BuiltIn::Contains, Func::Contains},
    BuiltinEntry{BuiltIn::StrStarts, Func::StrStarts}, BuiltinEntry{BuiltIn::StrEnds, Func::StrEnds},
    BuiltinEntry{BuiltIn::StrBefore, Func::StrBefore}, BuiltinEntry{BuiltIn::StrAfter, Func::StrAfter},
    BuiltinEntry{BuiltIn::Year, Func::Year},         BuiltinEntry{BuiltIn::Month, Func::Month},
    BuiltinEntry{BuiltIn::Day, Func::Day},           BuiltinEntry{BuiltIn::Hours, Func::Hours},
    BuiltinEntry{BuiltIn::Minutes, Func::Minutes},   BuiltinEntry{BuiltIn::Seconds, Func::Seconds},
    BuiltinEntry{BuiltIn::Timezone, Func::Timezone}, BuiltinEntry{BuiltIn::Tz, Func::Tz},
    BuiltinEntry{BuiltIn::StrLang, Func::StrLang},   BuiltinEntry{BuiltIn::StrDt, Func::StrDt},
    BuiltinEntry{BuiltIn::IsIri, Func::IsIri},       BuiltinEntry{BuiltIn::IsUri, Func::IsIri},
    BuiltinEntry{BuiltIn::IsBlank, Func::IsBlank},   BuiltinEntry{BuiltIn::IsLiteral, Func::IsLiteral},
    BuiltinEntry{BuiltIn::IsNumeric, Func::IsNumeric}, BuiltinEntry{BuiltIn::Regex, Func::Regex},
};

// Scans the table in order and returns the first matching entry's func. A built-in absent from the
// table gets nothing, and call then refuses it by its name. NOW is not listed, so call handles it
// before this lookup.
std::optional<Func> builtin_func(BuiltIn b) {
  for (const auto& e : kBuiltins)
    if (e.builtin == b) return e.func;
  return std::nullopt;
}

// One XSD constructor: the local name after the XSD namespace and the IR cast function it lowers
// to. For example, `integer` stands for the full IRI of xsd:integer.
struct CastEntry {
  std::string_view local;
  Func func;
};
// Only these seven local names count as casts. cast_of compares them exactly, so `datetime` in
// lower case matches nothing.
constexpr std::array kCasts = {
    CastEntry{"string", Func::XsdString},   CastEntry{"integer", Func::XsdInteger},
    CastEntry{"decimal", Func::XsdDecimal}, CastEntry{"double", Func::XsdDouble},
    CastEntry{"boolean", Func::XsdBoolean}, CastEntry{"date", Func::XsdDate},
    CastEntry{"dateTime", Func::XsdDateTime},
};

// Only the five comparison kinds listed here map to an IR comparison. Every other kind yields
// nothing, which sends expr on to its switch.
std::optional<CmpOp> cmp_of(K k) {
  switch (k) {
    case K::Equal: return CmpOp::Eq;
    case K::Less: return CmpOp::Lt;
    case K::LessOrEqual: return CmpOp::Le;
    case K::Greater: return CmpOp::Gt;
    case K::GreaterOrEqual: return CmpOp::Ge;
    default: return std::nullopt;
  }
}

// Maps the four binary arithmetic kinds to IR operators. Unary plus and minus are not listed here;
// expr handles them in its switch.
std::optional<ArithOp> arith_of(K k) {
  switch (k) {
    case K::Add: return ArithOp::Add;
    case K::Subtract: return ArithOp::Sub;
    case K::Multiply: return ArithOp::Mul;
    case K::Divide: return ArithOp::Div;
    default: return std::nullopt;
  }
}

}  // namespace

// Requires the XSD namespace as a prefix, strips it and looks the rest up in kCasts. An IRI
// outside the namespace, or one whose local part is not listed, yields no function.
std::optional<Func> expr::cast_of(std::string_view iri) {
  if (!iri.starts_with(syntax::kXsdNs)) return std::nullopt;
  const std::string_view local = iri.substr(syntax::kXsdNs.size());
  for (const auto& c : kCasts)
    if (c.local == local) return c.func;
  return std::nullopt;
}

// Splices only one level: the children of an And pushed into a conjunction are moved in as they
// are. Because expr builds every And and Or through this function, those children are already
// flat. For example, pushing And{a, b} into [c] for a conjunction gives [c, a, b], while pushing
// Or{a, b} gives [c, Or{a, b}].
void expr::push_flat(bool and_, Expr e, std::vector<Expr>& items) {
  std::vector<Expr>* inner = nullptr;
  if (and_) {
    if (auto* a = std::get_if<Expr::And>(&e.node)) inner = &a->items;
  } else if (auto* o = std::get_if<Expr::Or>(&e.node)) {
    inner = &o->items;
  }
  if (!inner) {
    items.push_back(std::move(e));
    return;
  }
  // The emptied node `e` is discarded, and only its children remain in `items`.
  for (auto& x : *inner) items.push_back(std::move(x));
}

// The parser nests operator chains to the left, as written: `1 - 2 - 3` is (1 - 2) - 3 and
// `4 - (2 - 1)` keeps its parentheses. Regrouping a right-nested operand would change what the
// user wrote (and the value of a subtraction or division), so the node is built as given,
// whatever the re-association hints say.
Expr Lowerer::arith(ArithOp op, Expr lhs, Expr rhs) { return Expr::Arith{op, std::move(lhs), std::move(rhs)}; }

// Lowers recursively: each operand is lowered before its parent node is built. Comparison and
// arithmetic kinds are recognised through cmp_of and arith_of first, and every other kind goes to
// the switch.
Result<Expr> Lowerer::expr(const syntax::Expression& e, const dataset::ViewScope& scope) {
  // Indexes are not checked here, so each case relies on the parser giving its kind the expected
  // number of arguments.
  auto arg = [&](std::size_t i) { return expr(e.args[i], scope); };
  if (auto op = cmp_of(e.kind)) {
    QN_TRY_ASSIGN(Expr l, arg(0));
    QN_TRY_ASSIGN(Expr r, arg(1));
    return Expr::cmp(*op, std::move(l), std::move(r));
  }
  if (auto op = arith_of(e.kind)) {
    QN_TRY_ASSIGN(Expr l, arg(0));
    QN_TRY_ASSIGN(Expr r, arg(1));
    return arith(*op, std::move(l), std::move(r));
  }
  switch (e.kind) {
    case K::NamedNode:
      return Expr::constant(terms::named_node(e.iri.iri));
    case K::Literal: {
      QN_TRY_ASSIGN(auto v, terms::literal(e.literal));
      return Expr::constant(std::move(v));
    }
    case K::Variable:
      // var applies grouping renames, so a variable that an aggregate output replaced refers to
      // that output.
      return Expr(Expr::Var{var(e.variable.name)});
    case K::Or:
    case K::And: {
      const bool and_ = e.kind == K::And;
      std::vector<Expr> items;
      for (std::size_t i = 0; i < e.args.size(); ++i) {
        QN_TRY_ASSIGN(Expr x, arg(i));
        // Chains of the same operator merge into one node: `a && (b && c)` lowers to And{a, b, c}.
        // An Or nested under an And stays a single item.
        expr::push_flat(and_, std::move(x), items);
      }
      if (and_) return Expr(Expr::And{std::move(items)});
      return Expr(Expr::Or{std::move(items)});
    }
    case K::SameTerm: {
      QN_TRY_ASSIGN(Expr l, arg(0));
      QN_TRY_ASSIGN(Expr r, arg(1));
      return Expr(Expr::SameTerm{std::move(l), std::move(r)});
    }
    case K::In: {
      QN_TRY_ASSIGN(Expr needle, arg(0));
      std::vector<Expr> list;
      // Argument 0 is the value tested and arguments 1 onward form the list. `x IN ()` gives an In
      // node with an empty list.
      for (std::size_t i = 1; i < e.args.size(); ++i) {
        QN_TRY_ASSIGN(Expr x, arg(i));
        list.push_back(std::move(x));
      }
      // The node starts out not negated; NOT IN sets the flag in the Not case.
      return Expr(Expr::In{std::move(needle), std::move(list), false});
    }
    case K::UnaryPlus:
      // Unary plus adds no node and returns the operand as lowered.
      return arg(0);
    case K::UnaryMinus: {
      QN_TRY_ASSIGN(Expr x, arg(0));
      return Expr(Expr::Neg{std::move(x)});
    }
    case K::Not: {
      const auto& inner = e.args[0];
      // NOT IN and NOT EXISTS become the negated form of their own node rather than a Not wrapped
      // around it. Both get_if checks run, and only the one matching the lowered node applies.
      if (inner.kind == K::In || inner.kind == K::Exists) {
        QN_TRY_ASSIGN(Expr x, expr(inner, scope));
        if (auto* in = std::get_if<Expr::In>(&x.node)) in->negated = true;
        if (auto* ex = std::get_if<Expr::Exists>(&x.node)) ex->negated = true;
        return x;
      }
      QN_TRY_ASSIGN(Expr x, arg(0));
      return Expr::not_(std::move(x));
    }
    case K::Exists: {
      // Only whether some solution exists matters, so the inner pattern is lowered with set
      // semantics on. The guard restores the previous flag when the lambda returns, before any
      // error is looked at.
      auto inner = [&] {
        SetSemantics exists(*this, true);
        return pattern(**e.pattern, scope);
      }();
      QN_TRY_ASSIGN(qn_ir::Op op, std::move(inner));
      Expr x = Expr::exists(std::move(op));
      std::get<Expr::Exists>(x.node).substitute = true;
      return x;
    }
    case K::Bound:
      return Expr(Expr::Bound{var(e.variable.name)});
    case K::If: {
      QN_TRY_ASSIGN(Expr c, arg(0));
      QN_TRY_ASSIGN(Expr t, arg(1));
      QN_TRY_ASSIGN(Expr o, arg(2));
      return Expr(Expr::If{std::move(c), std::move(t), std::move(o)});
    }
    case K::Coalesce: {
      std::vector<Expr> items;
      for (std::size_t i = 0; i < e.args.size(); ++i) {
        QN_TRY_ASSIGN(Expr x, arg(i));
        items.push_back(std::move(x));
      }
      // With no arguments, the result is a freshly allocated variable that no pattern of the query
      // binds.
      if (items.empty()) return Expr(Expr::Var{vars.fresh('u')});
      // A single argument is returned as itself, without a Coalesce node.
      if (items.size() == 1) return std::move(items.front());
      return Expr(Expr::Coalesce{std::move(items)});
    }
    case K::FunctionCall:
      return call(e, scope);
    default:
      break;
  }
  // Any kind that none of the branches above handles ends here as an invalid query.
  return std::unexpected(qn_core::Error(qn_core::error::InvalidQuery{"unexpected expression"}));
}

// Arguments are lowered first, left to right, so an error in an argument is reported before
// support for the function itself is checked.
Result<Expr> Lowerer::call(const syntax::Expression& e, const dataset::ViewScope& scope) {
  std::vector<Expr> args;
  for (const auto& a : e.args) {
    QN_TRY_ASSIGN(Expr x, expr(a, scope));
    args.push_back(std::move(x));
  }
  if (!e.builtin) {
    // A call by IRI lowers only when the IRI names an XSD cast; any other function IRI is refused
    // as unsupported.
    auto func = expr::cast_of(e.iri.iri);
    if (!func) return std::unexpected(error::unsupported(qn_core::shown::between(e.iri.iri, "", "")));
    return Expr(Expr::Call{*func, std::move(args)});
  }
  // NOW becomes one constant taken from the Env's clock, so every NOW in a query gives the same
  // value.
  if (*e.builtin == BuiltIn::Now)
    return Expr::constant(qn_core::value::DateTime{env.now_ms, std::int16_t{0}});
  auto func = builtin_func(*e.builtin);
  if (!func) return std::unexpected(error::unsupported(syntax::builtin_name(*e.builtin)));
  // A relative text resolves against the query's base, which rides along as a second argument.
  if (*func == Func::Iri && !e.iri.iri.empty()) args.push_back(Expr::constant(qn_core::Value::str(e.iri.iri)));
  return Expr(Expr::Call{*func, std::move(args)});
}

}  // namespace qn_sparql::lower
