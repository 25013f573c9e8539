/*
 * Evaluates Cypher unary and binary operators on `Val` operands, returning errors as `CypherError`
 * inside `error::Result`. `apply_binary` dispatches by operator to comparison, regex, `IN`, text
 * predicates or `arith`. `arith` and `add` try string and list concatenation first, then checked
 * integer arithmetic, then floating point. `tri`, `tri_val` and `combine_bool` carry the
 * three-valued boolean logic in which null means unknown.
 */
#include "qn-cypher/exec/ops.h"

#include <cmath>
#include <limits>

#include <re2/re2.h>

namespace qn_cypher::exec {
namespace {

using ast::BinOp;
using Kind = Val::Kind;
using value::Cmp;

constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

Val bool_val(bool b) { return Val::boolean(b); }

// A float NaN on either side makes every ordering false rather than null. Otherwise a null
// three-way result (incomparable or null operands) yields null.
Val compare(BinOp op, const Val& a, const Val& b) {
  if (a.is_number() && b.is_number()) {
    bool nan = (a.kind() == Kind::Float && std::isnan(a.as_float())) ||
               (b.kind() == Kind::Float && std::isnan(b.as_float()));
    if (nan) return bool_val(false);
  }
  Cmp c = value::cmp3(a, b);
  if (c == Cmp::Null) return Val::null();
  switch (op) {
    case BinOp::Lt: return bool_val(c == Cmp::Less);
    case BinOp::Le: return bool_val(c != Cmp::Greater);
    case BinOp::Gt: return bool_val(c == Cmp::Greater);
    // Reached for Ge: anything but Less is true, so Equal and Greater both give true, just as Le
    // accepts Less and Equal.
    default: return bool_val(c != Cmp::Less);
  }
}

// The pattern is compiled on its own and must match the whole text: wrapping it in an
// anchored group would let an unbalanced pattern such as "a)|(?:.*" escape the anchors.
error::Result<Val> regex_match(const Val& a, const Val& b) {
  // A null text gives null whatever the pattern is. A null pattern gives null only after the
  // string pair has been ruled out, so `5 =~ null` is null rather than a type error.
  if (a.is_null()) return Val::null();
  if (a.kind() == Kind::String && b.kind() == Kind::String) {
    RE2::Options options;
    options.set_log_errors(false);
    // The pattern is compiled anew on each call; a compile failure is returned as an evaluation
    // error, not logged.
    const RE2 re(b.as_str(), options);
    if (!re.ok()) return std::unexpected(CypherError::eval("invalid regular expression: " + re.error()));
    return bool_val(RE2::FullMatch(a.as_str(), re));
  }
  if (b.is_null()) return Val::null();
  return std::unexpected(type_err("=~", a, b));
}

// A true match returns at once; otherwise any unknown comparison makes the answer null. For
// example, `1 IN [null, 1]` is true, `1 IN [2, null]` is null and `1 IN []` is false.
error::Result<Val> in_list(const Val& a, const Val& b) {
  if (b.is_null()) return Val::null();
  if (b.kind() != Kind::List) return std::unexpected(type_err("IN", b));
  bool unknown = false;
  for (const Val& x : b.as_list()) {
    Tri t = value::eq3(a, x);
    if (t == Tri::True) return bool_val(true);
    if (t == Tri::Null) unknown = true;
  }
  return unknown ? Val::null() : bool_val(false);
}

// Any non-string operand, null included, yields null instead of a type error. The default branch
// is Contains, and an empty `t` is found in every string.
Val text_pred(BinOp op, const Val& a, const Val& b) {
  if (a.kind() != Kind::String || b.kind() != Kind::String) return Val::null();
  std::string_view s = a.as_str(), t = b.as_str();
  switch (op) {
    case BinOp::StartsWith: return bool_val(s.starts_with(t));
    case BinOp::EndsWith: return bool_val(s.ends_with(t));
    default: return bool_val(s.find(t) != std::string_view::npos);
  }
}

// These are the scalar kinds that concatenation renders through `to_display` when paired with a
// string.
bool is_scalar_text(const Val& v) {
  return v.kind() == Kind::Bool || v.kind() == Kind::Int || v.kind() == Kind::Float;
}

// String and list concatenation of `a` (taken over, and grown in place) and `b`; none when the
// pair is not one. A result past the bounds of a value is refused before it is built.
std::optional<error::Result<Val>> concat(Val& a, const Val& b) {
  if (a.kind() == Kind::String && (b.kind() == Kind::String || is_scalar_text(b))) {
    // `shown` is filled only for a non-string `b`, so a string `b` is viewed in place and not
    // copied.
    const std::string shown = b.kind() == Kind::String ? std::string() : b.to_display();
    const std::string_view tail = b.kind() == Kind::String ? std::string_view(b.as_str()) : shown;
    // The combined size is checked before appending, so `a` is left unchanged when the limit would
    // be passed.
    if (a.as_str().size() + tail.size() > value::kMaxTextBytes) return std::unexpected(too_long(a));
    a.append_text(tail);
    return std::move(a);
  }
  if (is_scalar_text(a) && b.kind() == Kind::String) {
    std::string head = a.to_display();
    if (head.size() + b.as_str().size() > value::kMaxTextBytes) return std::unexpected(too_long(b));
    return Val::str(head + b.as_str());
  }
  // A list `b` is spliced in and any other `b` is pushed as one item. For example, `[1] + [2, 3]`
  // gives `[1, 2, 3]` and `[1] + 2` gives `[1, 2]`.
  if (a.kind() == Kind::List) {
    const std::size_t more = b.kind() == Kind::List ? b.as_list().size() : 1;
    if (a.as_list().size() + more > value::kMaxListItems) return std::unexpected(too_long(a));
    if (b.kind() == Kind::List) a.append_items(b.as_list());
    else a.push_item(b);
    return std::move(a);
  }
  // A non-list `a` becomes the first item of a new list built from `b`.
  if (b.kind() == Kind::List) {
    if (b.as_list().size() + 1 > value::kMaxListItems) return std::unexpected(too_long(b));
    value::ValList out;
    out.reserve(b.as_list().size() + 1);
    out.push_back(std::move(a));
    out.insert(out.end(), b.as_list().begin(), b.as_list().end());
    return Val::list(std::move(out));
  }
  // Returning none lets the caller fall through to numeric arithmetic or a type error.
  return std::nullopt;
}

error::Result<Val> int_arith(BinOp op, std::int64_t x, std::int64_t y) {
  std::int64_t r = 0;
  switch (op) {
    case BinOp::Add:
      if (__builtin_add_overflow(x, y, &r)) return std::unexpected(ov());
      return Val::integer(r);
    case BinOp::Sub:
      if (__builtin_sub_overflow(x, y, &r)) return std::unexpected(ov());
      return Val::integer(r);
    case BinOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) return std::unexpected(ov());
      return Val::integer(r);
    case BinOp::Div:
      if (y == 0) return std::unexpected(CypherError::eval("division by zero"));
      // The most negative value divided by -1 is not representable, so it is reported as overflow
      // instead of being computed.
      if (x == kMinInt && y == -1) return std::unexpected(ov());
      return Val::integer(x / y);
    case BinOp::Mod:
      if (y == 0) return std::unexpected(CypherError::eval("modulo by zero"));
      if (x == kMinInt && y == -1) return std::unexpected(ov());
      return Val::integer(x % y);
    default:
      // Power on two integers always produces a float, even for `2 ^ 3`.
      return Val::flt(std::pow(static_cast<double>(x), static_cast<double>(y)));
  }
}

Val float_arith(BinOp op, double x, double y) {
  switch (op) {
    case BinOp::Add: return Val::flt(x + y);
    case BinOp::Sub: return Val::flt(x - y);
    case BinOp::Mul: return Val::flt(x * y);
    // Float division by zero is not an error here; it follows IEEE rules and gives infinity or
    // NaN.
    case BinOp::Div: return Val::flt(x / y);
    case BinOp::Mod: return Val::flt(std::fmod(x, y));
    default: return Val::flt(std::pow(x, y));
  }
}

}  // namespace

std::string_view kind_name(const Val& v) {
  static constexpr std::string_view kNames[] = {"Null", "Boolean", "Integer", "Float", "String",
                                                "Date", "DateTime", "LocalDateTime", "List", "Map",
                                                "Node", "Relationship", "Path"};
  // The table is indexed by the numeric kind, so it relies on kinds numbering from zero in exactly
  // this order.
  return kNames[static_cast<std::size_t>(v.kind())];
}

CypherError type_err(std::string_view op, const Val& a) {
  return CypherError::eval("type mismatch: " + std::string(op) + " is not defined for " + std::string(kind_name(a)));
}

CypherError type_err(std::string_view op, const Val& a, const Val& b) {
  return CypherError::eval("type mismatch: " + std::string(op) + " is not defined for " + std::string(kind_name(a)) +
                           " and " + std::string(kind_name(b)));
}

CypherError ov() { return CypherError::eval("integer overflow"); }

// The operator name is used only in the type-mismatch message raised for a non-boolean, non-null
// value.
error::Result<Tri> tri(const Val& v, std::string_view op) {
  if (v.is_null()) return Tri::Null;
  if (v.kind() == Kind::Bool) return v.as_bool() ? Tri::True : Tri::False;
  return std::unexpected(type_err(op, v));
}

Val tri_val(Tri t) { return t == Tri::Null ? Val::null() : Val::boolean(t == Tri::True); }

// For Or, true outranks null; for And, false outranks null. The default branch is exclusive or,
// which is null whenever either side is null.
Tri combine_bool(BinOp op, Tri a, Tri b) {
  switch (op) {
    case BinOp::Or:
      if (a == Tri::True || b == Tri::True) return Tri::True;
      return (a == Tri::Null || b == Tri::Null) ? Tri::Null : Tri::False;
    case BinOp::And:
      if (a == Tri::False || b == Tri::False) return Tri::False;
      return (a == Tri::Null || b == Tri::Null) ? Tri::Null : Tri::True;
    default:
      if (a == Tri::Null || b == Tri::Null) return Tri::Null;
      return a != b ? Tri::True : Tri::False;
  }
}

// Any kind other than String gets the list message.
CypherError too_long(const Val& v) {
  return CypherError::eval(v.kind() == Kind::String
                               ? "string exceeds " + std::to_string(value::kMaxTextBytes) + " bytes"
                               : "list exceeds " + std::to_string(value::kMaxListItems) + " elements");
}

// `a` is taken by value so `concat` can grow it in place without another copy.
error::Result<Val> add(Val a, const Val& b) {
  if (a.is_null() || b.is_null()) return Val::null();
  if (auto c = concat(a, b)) return std::move(*c);
  return arith(BinOp::Add, a, b);
}

error::Result<Val> arith(BinOp op, const Val& a, const Val& b) {
  if (a.is_null() || b.is_null()) return Val::null();
  // Only pairs with a string or list on either side try concatenation. If `concat` declines, as
  // for a string plus a map, control reaches the type error below.
  if (op == BinOp::Add && (a.kind() == Kind::String || a.kind() == Kind::List || b.kind() == Kind::List ||
                           b.kind() == Kind::String)) {
    // `concat` consumes its left operand, so the const `a` is copied first.
    Val owned = a;
    if (auto c = concat(owned, b)) return std::move(*c);
  }
  if (a.kind() == Kind::Int && b.kind() == Kind::Int) return int_arith(op, a.as_int(), b.as_int());
  // Mixed integer and float pairs are widened through `as_double`, so `1 + 2.5` gives the float
  // 3.5.
  if (a.is_number() && b.is_number()) return float_arith(op, a.as_double(), b.as_double());
  return std::unexpected(type_err("arithmetic", a, b));
}

error::Result<Val> apply_binary(BinOp op, const Val& a, const Val& b) {
  switch (op) {
    case BinOp::Eq: return tri_val(value::eq3(a, b));
    case BinOp::Ne: {
      Tri t = value::eq3(a, b);
      // Ne is the negation of Eq, with null kept as null.
      return t == Tri::Null ? Val::null() : Val::boolean(t == Tri::False);
    }
    case BinOp::Lt: case BinOp::Le: case BinOp::Gt: case BinOp::Ge: return compare(op, a, b);
    case BinOp::Regex: return regex_match(a, b);
    case BinOp::In: return in_list(a, b);
    case BinOp::StartsWith: case BinOp::EndsWith: case BinOp::Contains: return text_pred(op, a, b);
    default: return arith(op, a, b);
  }
}

error::Result<Val> unary(ast::UnOp op, const Val& v) {
  switch (op) {
    case ast::UnOp::Plus:
      if (v.is_null() || v.is_number()) return v;
      return std::unexpected(type_err("unary +", v));
    case ast::UnOp::Neg:
      if (v.is_null()) return v;
      if (v.kind() == Kind::Int) {
        // Negating the most negative integer would overflow, so it is refused.
        if (v.as_int() == kMinInt) return std::unexpected(ov());
        return Val::integer(-v.as_int());
      }
      if (v.kind() == Kind::Float) return Val::flt(-v.as_float());
      return std::unexpected(type_err("unary -", v));
    case ast::UnOp::Not: {
      auto t = tri(v, "NOT");
      if (!t) return std::unexpected(std::move(t).error());
      // NOT of null stays null; NOT of any non-boolean value is a type error from `tri`.
      return *t == Tri::Null ? Val::null() : Val::boolean(*t == Tri::False);
    }
  }
  // Reached only for an operator value outside the handled cases.
  return Val::null();
}

}  // namespace qn_cypher::exec
