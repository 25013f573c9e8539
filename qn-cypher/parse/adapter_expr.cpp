/*
 * Converts the parser's expression tree into the query AST, with one out-of-line function per
 * expression form and `convert_expr` choosing among them by tag. Every child expression goes back
 * through `boxed` and `convert_expr`, so conversion is a depth-first recursion that stops at the
 * first error and passes it up. Forms the AST cannot express are refused with an "unsupported"
 * error, and malformed input gets a syntax error. The shared `Ctx` supplies the statement text for
 * the label `&` check, and lets nested `EXISTS` bodies and pattern parts be converted by the
 * adapter's query and pattern functions. Integer and float literal text is parsed and
 * range-checked here.
 */
#include "qn-cypher/parse/adapter_expr.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qn_cypher::parse::adapter_expr {
namespace {

using adapter::Ctx;
using adapter::name_of;
using syntax::ExprTag;
using span::Span;

// Builds the error for a form the grammar accepts but this conversion does not handle, anchored at
// `span` so the report points at the offending text.
std::unexpected<CypherError> refuse(std::string message, Span span) {
  return std::unexpected(CypherError::unsupported(std::move(message), span));
}
// Builds the error for malformed input, as opposed to input that is well formed but unsupported.
std::unexpected<CypherError> syntax_error(std::string message, Span span) {
  return std::unexpected(CypherError::syntax(std::move(message), span));
}

ast::Expr make(ast::ExprKind kind, Span span) { return ast::Expr{std::move(kind), span}; }

// True only for a binary node with one of the six comparison operators; `convert_binary` uses it
// to spot comparison chains.
bool is_comparison(const syntax::Expr& e) {
  if (e.tag != ExprTag::Binary) return false;
  using B = syntax::BinaryOp;
  return e.binop == B::Eq || e.binop == B::Ne || e.binop == B::Lt || e.binop == B::Le ||
         e.binop == B::Gt || e.binop == B::Ge;
}

// Maps operators by their numeric value, so it relies on `syntax::BinaryOp` and `ast::BinOp`
// listing the same operators in the same order; `Concat` is refused before any call reaches here.
ast::BinOp bin_op(syntax::BinaryOp op) { return static_cast<ast::BinOp>(static_cast<int>(op)); }

// Matches a one-part name against `count` ignoring ASCII case, so `COUNT` and `Count` match, while
// a two-part name such as `x.count` does not.
bool is_count(const std::vector<syntax::Ident>& parts) {
  if (parts.size() != 1) return false;
  const std::string& s = parts.front().text;
  if (s.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "count"[i]) return false;
  }
  return true;
}

// An absent child becomes an empty optional rather than an error; CASE subject and ELSE, slice
// bounds and comprehension parts use this.
[[gnu::noinline]] error::Result<std::optional<ast::Box<ast::Expr>>> optional_boxed(Ctx& ctx, const syntax::ExprPtr& e) {
  if (!e) return std::optional<ast::Box<ast::Expr>>{};
  QN_TRY_ASSIGN(auto x, boxed(ctx, *e));
  return std::optional<ast::Box<ast::Expr>>{std::move(x)};
}

// Converts the items in order, so argument and element order is preserved.
[[gnu::noinline]] error::Result<std::vector<ast::Expr>> convert_list(Ctx& ctx, const std::vector<syntax::ExprPtr>& items) {
  std::vector<ast::Expr> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    QN_TRY_ASSIGN(auto x, convert_expr(ctx, *item));
    out.push_back(std::move(x));
  }
  return out;
}

// `a < b < c`, parsed as `(a < b) < c`: becomes `a < b AND b < c`, `b` converted twice.
[[gnu::noinline]] error::Result<ast::Expr> convert_chain(Ctx& ctx, const syntax::Expr& e) {
  // `left` is the whole left comparison, not just its first operand; for `a < b < c < d`, parsed
  // as `((a < b) < c) < d`, it converts recursively to `a < b AND b < c`, and the result is `(a <
  // b AND b < c) AND c < d`.
  QN_TRY_ASSIGN(auto left, boxed(ctx, *e.a));
  // The middle operand is the right side of the left comparison, so it appears in both halves of
  // the conjunction.
  QN_TRY_ASSIGN(auto middle, boxed(ctx, *e.a->b));
  QN_TRY_ASSIGN(auto right, boxed(ctx, *e.b));
  ast::Expr second = make(ast::ExprKind::Binary{bin_op(e.binop), std::move(middle), std::move(right)}, e.span);
  return make(ast::ExprKind::Binary{ast::BinOp::And, std::move(left), ast::Box<ast::Expr>(std::move(second))},
              e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_binary(Ctx& ctx, const syntax::Expr& e) {
  if (e.binop == syntax::BinaryOp::Concat) return refuse("the `||` concatenation operator", e.op_span);
  // Only a comparison whose direct left child is also a comparison is chained; `(a < b) = c` is
  // not, because its left child has the `Paren` tag.
  if (is_comparison(e) && is_comparison(*e.a)) return convert_chain(ctx, e);
  QN_TRY_ASSIGN(auto l, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto r, boxed(ctx, *e.b));
  return make(ast::ExprKind::Binary{bin_op(e.binop), std::move(l), std::move(r)}, e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_unary(Ctx& ctx, const syntax::Expr& e) {
  // A minus in front of an integer literal is folded into the literal, so the most negative 64-bit
  // value can be written even though its magnitude alone does not fit.
  if (e.unop == syntax::UnaryOp::Minus && e.a->tag == ExprTag::Integer) {
    QN_TRY_ASSIGN(auto v, int_lit(e.a->text, e.a->radix, true, e.span));
    return make(ast::ExprKind::Literal{ast::Lit{v}}, e.span);
  }
  QN_TRY_ASSIGN(auto operand, boxed(ctx, *e.a));
  // Any unary operator other than plus and minus becomes NOT.
  const ast::UnOp op = e.unop == syntax::UnaryOp::Plus    ? ast::UnOp::Plus
                       : e.unop == syntax::UnaryOp::Minus ? ast::UnOp::Neg
                                                          : ast::UnOp::Not;
  return make(ast::ExprKind::Unary{op, std::move(operand)}, e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_call(Ctx& ctx, const syntax::Expr& e) {
  // `count(*)` in any letter case becomes its own node instead of an ordinary call.
  if (is_count(e.name_parts) && e.args.size() == 1 && e.args.front()->tag == ExprTag::Star)
    return make(ast::ExprKind::CountStar{}, e.span);
  ast::ExprKind::FunctionCall call;
  // Joins the name parts with dots, so parts `a`, `b`, `f` give the name `a.b.f`.
  for (std::size_t i = 0; i < e.name_parts.size(); ++i) {
    if (i) call.name += '.';
    call.name += e.name_parts[i].text;
  }
  QN_TRY_ASSIGN(call.args, convert_list(ctx, e.args));
  call.distinct = e.flag;
  return make(std::move(call), e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_case(Ctx& ctx, const syntax::Expr& e) {
  ast::ExprKind::Case c;
  for (const auto& alt : e.alternatives) {
    // A WHEN with no value is malformed, while one with several comma-separated values is refused
    // as unsupported.
    if (alt.whens.empty()) return syntax_error("empty WHEN", alt.span);
    if (alt.whens.size() > 1) return refuse("CASE WHEN with several values", alt.span);
    QN_TRY_ASSIGN(auto when, convert_expr(ctx, *alt.whens.front()));
    QN_TRY_ASSIGN(auto then, convert_expr(ctx, *alt.then));
    c.alternatives.push_back(ast::expr::CaseAlt{std::move(when), std::move(then)});
  }
  // An absent `e.a` leaves the CASE without a subject, and an absent `e.b` leaves it without ELSE.
  QN_TRY_ASSIGN(c.subject, optional_boxed(ctx, e.a));
  QN_TRY_ASSIGN(c.else_, optional_boxed(ctx, e.b));
  return make(std::move(c), e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_map_projection(Ctx& ctx, const syntax::Expr& e) {
  using K = syntax::MapProjItem::Kind;
  ast::ExprKind::MapProjection mp;
  // Items keep their written order; only `Literal` items carry an expression that needs
  // converting.
  for (const auto& item : e.map_items) {
    switch (item.kind) {
      case K::Property:
        mp.items.emplace_back(std::in_place_type<ast::MapProjItem::Property>, name_of(item.name));
        break;
      case K::AllProperties:
        mp.items.emplace_back(std::in_place_type<ast::MapProjItem::AllProperties>);
        break;
      case K::Variable:
        mp.items.emplace_back(std::in_place_type<ast::MapProjItem::Variable>, name_of(item.name));
        break;
      case K::Literal: {
        QN_TRY_ASSIGN(auto v, convert_expr(ctx, *item.value));
        mp.items.emplace_back(std::in_place_type<ast::MapProjItem::Literal>, name_of(item.name), std::move(v));
        break;
      }
    }
  }
  // The base expression is converted after the items, so an error in an item is reported before
  // one in the base.
  QN_TRY_ASSIGN(mp.base, boxed(ctx, *e.a));
  return make(std::move(mp), e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_label_test(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto operand, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto labels, label_names(ctx, *e.label));
  ast::Expr test = make(ast::ExprKind::HasLabels{std::move(operand), std::move(labels)}, e.span);
  // A set flag means the test is negated, which is expressed by wrapping it in NOT.
  if (!e.flag) return test;
  return make(ast::ExprKind::Unary{ast::UnOp::Not, ast::Box<ast::Expr>(std::move(test))}, e.span);
}

// Handles leaf forms, none of which needs the context; a bare `*` that reaches here outside
// `count(*)` also becomes a count-star node.
[[gnu::noinline]] error::Result<ast::Expr> convert_literalish(const syntax::Expr& e) {
  switch (e.tag) {
    case ExprTag::Null: return make(ast::ExprKind::Literal{ast::Lit{ast::Lit::Null{}}}, e.span);
    case ExprTag::Bool: return make(ast::ExprKind::Literal{ast::Lit{e.flag}}, e.span);
    case ExprTag::String: return make(ast::ExprKind::Literal{ast::Lit{e.text}}, e.span);
    case ExprTag::Integer: {
      QN_TRY_ASSIGN(auto v, int_lit(e.text, e.radix, false, e.span));
      return make(ast::ExprKind::Literal{ast::Lit{v}}, e.span);
    }
    case ExprTag::Float: {
      QN_TRY_ASSIGN(auto v, float_lit(e.text, e.span));
      return make(ast::ExprKind::Literal{ast::Lit{v}}, e.span);
    }
    case ExprTag::Variable: return make(ast::ExprKind::Variable{e.ident.text}, e.span);
    case ExprTag::Parameter: return make(ast::ExprKind::Parameter{e.text}, e.span);
    default: return make(ast::ExprKind::CountStar{}, e.span);  // ExprTag::Star
  }
}

[[gnu::noinline]] error::Result<ast::Expr> convert_list_literal(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto items, convert_list(ctx, e.args));
  return make(ast::ExprKind::List{std::move(items)}, e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_map(Ctx& ctx, const syntax::Expr& e) {
  ast::ExprKind::Map m;
  for (const auto& entry : e.entries) {
    QN_TRY_ASSIGN(auto v, convert_expr(ctx, *entry.value));
    m.entries.push_back(ast::expr::MapEntry{name_of(entry.key), std::move(v)});
  }
  return make(std::move(m), e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_is_null(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto operand, boxed(ctx, *e.a));
  return make(ast::ExprKind::IsNull{std::move(operand), e.flag}, e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_property(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto base, boxed(ctx, *e.a));
  return make(ast::ExprKind::Property{std::move(base), name_of(e.ident)}, e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_index(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto base, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto index, boxed(ctx, *e.b));
  return make(ast::ExprKind::Index{std::move(base), std::move(index)}, e.span);
}

// Either bound may be missing; `xs[1..]` gives a slice with a start and no end.
[[gnu::noinline]] error::Result<ast::Expr> convert_slice(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto base, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto from, optional_boxed(ctx, e.b));
  QN_TRY_ASSIGN(auto to, optional_boxed(ctx, e.c));
  return make(ast::ExprKind::Slice{std::move(base), std::move(from), std::move(to)}, e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_list_comprehension(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto list, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto where, optional_boxed(ctx, e.b));
  QN_TRY_ASSIGN(auto mapping, optional_boxed(ctx, e.c));
  return make(ast::ExprKind::ListComprehension{name_of(e.ident), std::move(list), std::move(where),
                                               std::move(mapping)},
              e.span);
}

// The quantifier word in `e.text` is passed through as written, together with the bound variable,
// the list and the predicate.
[[gnu::noinline]] error::Result<ast::Expr> convert_quantifier(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto list, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto pred, boxed(ctx, *e.b));
  return make(ast::ExprKind::Quantifier{e.text, name_of(e.ident), std::move(list), std::move(pred)}, e.span);
}

// Two names are kept: the first is paired with the initial value and the second with the list.
[[gnu::noinline]] error::Result<ast::Expr> convert_reduce(Ctx& ctx, const syntax::Expr& e) {
  QN_TRY_ASSIGN(auto init, boxed(ctx, *e.a));
  QN_TRY_ASSIGN(auto list, boxed(ctx, *e.b));
  QN_TRY_ASSIGN(auto body, boxed(ctx, *e.c));
  return make(ast::ExprKind::Reduce{name_of(e.ident), std::move(init), name_of(e.ident2), std::move(list),
                                    std::move(body)},
              e.span);
}

[[gnu::noinline]] error::Result<ast::Expr> convert_exists(Ctx& ctx, const syntax::Expr& e) {
  // The subquery is converted with the same context, so its time selections and match modes are
  // found in the same prepass record, and their use is tracked there too.
  QN_TRY_ASSIGN(auto q, adapter::convert_query(ctx, *e.query));
  ast::ExistsBody body{ast::ExistsBody::Query{std::move(q)}};
  return make(ast::ExprKind::Exists{ast::Box<ast::ExistsBody>(std::move(body))}, e.span);
}

// A pattern used as a predicate becomes an existence test over its pattern parts, the same node
// kind as an `EXISTS { }` subquery.
[[gnu::noinline]] error::Result<ast::Expr> convert_pattern_predicate(Ctx& ctx, const syntax::Expr& e) {
  ast::ExistsBody::Patterns pats;
  for (const auto& part : e.parts) {
    QN_TRY_ASSIGN(auto p, adapter::convert_part(ctx, part));
    pats.parts.push_back(std::move(p));
  }
  ast::ExistsBody body{std::move(pats)};
  return make(ast::ExprKind::Exists{ast::Box<ast::ExistsBody>(std::move(body))}, e.span);
}

}  // namespace

// Converts and moves the result into a box; every child expression is converted through here, so
// the recursion depth follows the tree's depth.
error::Result<ast::Box<ast::Expr>> boxed(Ctx& ctx, const syntax::Expr& e) {
  auto x = convert_expr(ctx, e);
  if (!x) return std::unexpected(std::move(x).error());
  return ast::Box<ast::Expr>(std::move(*x));
}

// Each form has its own out-of-line function, so a deep expression costs one small frame
// of this dispatcher plus the frame of the form being converted at each level.
error::Result<ast::Expr> convert_expr(Ctx& ctx, const syntax::Expr& e) {
  // The switch has no default branch, so a tag outside the listed cases falls through to the
  // syntax error below.
  switch (e.tag) {
    case ExprTag::Null:
    case ExprTag::Bool:
    case ExprTag::Integer:
    case ExprTag::Float:
    case ExprTag::String:
    case ExprTag::Variable:
    case ExprTag::Parameter:
    case ExprTag::Star:
      return convert_literalish(e);
    case ExprTag::Paren:
      // Parentheses are dropped: the grouping is already fixed by the shape of the tree.
      return convert_expr(ctx, *e.a);
    case ExprTag::List:
      return convert_list_literal(ctx, e);
    case ExprTag::Map:
      return convert_map(ctx, e);
    case ExprTag::MapProjection:
      return convert_map_projection(ctx, e);
    case ExprTag::Unary:
      return convert_unary(ctx, e);
    case ExprTag::Binary:
      return convert_binary(ctx, e);
    case ExprTag::IsNull:
      return convert_is_null(ctx, e);
    case ExprTag::LabelTest:
      return convert_label_test(ctx, e);
    case ExprTag::TypeTest:
      return refuse("IS :: type predicate", e.span);
    case ExprTag::Property:
      return convert_property(ctx, e);
    case ExprTag::Index:
      return convert_index(ctx, e);
    case ExprTag::Slice:
      return convert_slice(ctx, e);
    case ExprTag::FunctionCall:
      return convert_call(ctx, e);
    case ExprTag::Case:
      return convert_case(ctx, e);
    case ExprTag::ListComprehension:
      return convert_list_comprehension(ctx, e);
    case ExprTag::PatternComprehension:
      return refuse("pattern comprehension", e.span);
    case ExprTag::Quantifier:
      return convert_quantifier(ctx, e);
    case ExprTag::Reduce:
      return convert_reduce(ctx, e);
    case ExprTag::ExistsSubquery:
      return convert_exists(ctx, e);
    case ExprTag::CountSubquery:
      return refuse("COUNT { } subquery", e.span);
    case ExprTag::CollectSubquery:
      return refuse("COLLECT { } subquery", e.span);
    case ExprTag::PatternPredicate:
      return convert_pattern_predicate(ctx, e);
  }
  return syntax_error("invalid expression", e.span);
}

// Parses an integer literal in the given radix, failing on bad digits or a value outside the
// signed 64-bit range; `negate` lets the magnitude be one larger than the positive maximum.
error::Result<std::int64_t> int_lit(std::string_view text, syntax::IntRadix radix, bool negate, Span span) {
  std::string digits;
  for (char c : text)
    if (c != '_') digits.push_back(c);
  unsigned base = 10;
  std::string_view d = digits;
  if (radix == syntax::IntRadix::Hex) {
    base = 16;
    // A hex literal is taken to carry a two-character prefix; `min` keeps `substr` in range for
    // shorter text, which then fails as empty.
    d = d.substr(std::min<std::size_t>(2, d.size()));
  } else if (radix == syntax::IntRadix::Octal) {
    base = 8;
    // Only a `0o` or `0O` prefix is removed; a literal such as `017` keeps its leading zero, which
    // is a valid octal digit.
    if (d.size() >= 2 && d[0] == '0' && (d[1] == 'o' || d[1] == 'O')) d = d.substr(2);
  }
  if (d.empty()) return syntax_error("invalid integer literal", span);
  // The value is built in 128 bits, so overflow of 64 bits can be detected before narrowing.
  __extension__ typedef unsigned __int128 U;
  constexpr U kMax128 = (U(1) << 127) - 1;  // the signed 128-bit maximum
  U v = 0;
  for (char c : d) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return syntax_error("invalid integer literal", span);
    if (digit >= base) return syntax_error("invalid integer literal", span);
    // Rejects any step where `v * base + digit` would exceed the signed 128-bit maximum; in base
    // 10 with digit 7, `v` may be at most `(kMax128 - 7) / 10`.
    if (v > (kMax128 - digit) / base) return syntax_error("invalid integer literal", span);
    v = v * base + digit;
  }
  constexpr U kMax64 = static_cast<U>(INT64_MAX);
  if (negate) {
    if (v > kMax64 + 1) return syntax_error("integer literal is too large", span);
    // A magnitude of exactly 2^63 is returned directly as the minimum, because negating it as a
    // 64-bit value would overflow.
    if (v == kMax64 + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(v);
  }
  if (v > kMax64) return syntax_error("integer literal is too large", span);
  return static_cast<std::int64_t>(v);
}

error::Result<double> float_lit(std::string_view text, Span span) {
  std::string s;
  for (char c : text)
    if (c != '_') s.push_back(c);
  while (!s.empty() && (s.back() == 'f' || s.back() == 'F' || s.back() == 'd' || s.back() == 'D')) s.pop_back();
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed and must not be empty; an out-of-range result is let through
  // to be resolved below.
  if (r.ptr != s.data() + s.size() || s.empty() ||
      (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
    return syntax_error("invalid float", span);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range either way: overflow is an error, underflow reads as the nearest value.
    v = std::strtod(s.c_str(), nullptr);
  }
  // Infinity can only come from overflow here, since the parsed text is numeric.
  if (std::isinf(v)) return syntax_error("floating point overflow", span);
  return v;
}

// Flattens a label expression into a list of names, failing for any form other than names joined
// by colons, with or without parentheses.
error::Result<std::vector<ast::Name>> label_names(Ctx& ctx, const syntax::LabelExpr& e) {
  using K = syntax::LabelExpr::Kind;
  // Checks the trimmed source text of the span, so an `&` anywhere inside refuses the whole
  // expression; the check is repeated at each recursion level.
  if (ctx.text(e.span.start, e.span.end).find('&') != std::string::npos)
    return refuse("label expression with `&`", e.span);
  switch (e.kind) {
    case K::Paren:
      // A parenthesised expression is taken to hold its content as its first item.
      return label_names(ctx, e.items.front());
    case K::Name:
      return std::vector<ast::Name>{name_of(e.name)};
    // Colon-joined labels are flattened in order, so `:A:B` gives `[A, B]`.
    case K::Colon: {
      std::vector<ast::Name> names;
      for (const auto& item : e.items) {
        QN_TRY_ASSIGN(auto sub, label_names(ctx, item));
        for (auto& n : sub) names.push_back(std::move(n));
      }
      return names;
    }
    // Any other kind of label expression is refused as a whole.
    default:
      return refuse("label expression", e.span);
  }
}

}  // namespace qn_cypher::parse::adapter_expr
