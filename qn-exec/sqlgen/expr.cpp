/*
 * Turns planner constants into the SQL values they take beside natively typed columns. compatible
 * gates held_as, which otherwise defers to native. number adds typed numeric literals through
 * typed_number. exact_integer and int_edge mark integers whose double cannot tell them from their
 * neighbours, so that equality also tests the exact integer.
 */
#include "qn-exec/sqlgen/expr.h"

#include <charconv>
#include <limits>

#include "qn-exec/udf.h"
#include "qn-exec/udf_fn.h"

namespace qn_exec::sqlgen::expr {

using plan::analyze::NativeKind;
namespace v = qn_core::value;

bool compatible(NativeKind kind, const qn_core::Value& c) {
  // A number of any kind meets Int and Double columns alike, because SQL compares these by value.
  if (c.is<v::Int>() || c.is<v::Double>() || c.is<v::Decimal>())
    return kind == NativeKind::Int || kind == NativeKind::Double || kind == NativeKind::Any;
  if (c.is<v::Str>()) return kind == NativeKind::Str || kind == NativeKind::Any;
  if (c.is<v::Bool>()) return kind == NativeKind::Bool || kind == NativeKind::Any;
  if (c.is<v::Iri>()) return kind == NativeKind::Iri;
  return kind == NativeKind::Any;
}

std::optional<qn_core::exec::SqlValue> native(const qn_core::Value& c) {
  using qn_core::exec::SqlValue;
  if (const auto* i = c.as<v::Iri>()) return SqlValue::text(i->iri);
  if (const auto* s = c.as<v::Str>()) return SqlValue::text(s->s);
  if (const auto* n = c.as<v::Int>()) return SqlValue::integer(n->v);
  if (const auto* b = c.as<v::Bool>()) return SqlValue::integer(b->v ? 1 : 0);
  if (const auto* d = c.as<v::Double>()) return udf::real_value(d->v);
  if (const auto* d = c.as<v::Decimal>()) {
    // A decimal is read through its lexical text; text that does not read gives no SQL value
    // rather than a wrong number.
    auto x = qn_core::value::parse_number(d->text);
    if (!x) return std::nullopt;
    return SqlValue::real(*x);
  }
  return std::nullopt;
}

std::optional<qn_core::exec::SqlValue> held_as(NativeKind kind, const qn_core::Value& c) {
  if (!compatible(kind, c)) return std::nullopt;
  // In an Any column a boolean becomes its value key blob, because 0 or 1 would be equal to the
  // numbers there.
  if (kind == NativeKind::Any && c.is<v::Bool>()) return qn_core::exec::SqlValue::blob(udf::value_key(c));
  return native(c);
}

std::optional<qn_core::exec::SqlValue> typed_number(std::string_view lex, std::string_view datatype) {
  using qn_core::exec::SqlValue;
  auto x = v::typed_number(lex, datatype);
  if (!x) return std::nullopt;
  if (datatype == v::kXsdInteger) {
    std::int64_t n = 0;
    // "123" gives the integer 123. Text past 64 bits fails here and falls back to the double from
    // v::typed_number.
    auto [ptr, ec] = std::from_chars(lex.data(), lex.data() + lex.size(), n);
    if (ec == std::errc() && ptr == lex.data() + lex.size()) return SqlValue::integer(n);
  }
  return SqlValue::real(*x);
}

std::optional<qn_core::exec::SqlValue> number(const qn_core::Value& c) {
  if (c.is<v::Int>() || c.is<v::Double>() || c.is<v::Decimal>()) return native(c);
  if (const auto* t = c.as<v::Typed>()) return typed_number(t->lex, t->datatype);
  return std::nullopt;
}

std::optional<qn_core::exec::SqlValue> exact_integer(const qn_core::Value& c) {
  if (const auto* n = c.as<v::Int>()) return qn_core::exec::SqlValue::integer(n->v);
  const auto* t = c.as<v::Typed>();
  if (!t || t->datatype != v::kXsdInteger) return std::nullopt;
  auto exact = udf_fn::exact_integer(t->lex);
  if (exact.is_null()) return std::nullopt;
  return exact;
}

bool int_edge(const qn_core::Value& c) {
  auto exact = exact_integer(c);
  if (!exact) return false;
  const auto* n = exact->as_integer();
  // An exact value held as text lies past 64 bits and counts as an edge, as do exactly the minimum
  // and maximum int64.
  return !n || *n == std::numeric_limits<std::int64_t>::min() || *n == std::numeric_limits<std::int64_t>::max();
}

}  // namespace qn_exec::sqlgen::expr
