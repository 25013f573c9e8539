#include "qn-exec/sqlgen/expr.h"

#include "qn-exec/udf.h"

namespace qn_exec::sqlgen::expr {

using plan::analyze::NativeKind;
namespace v = qn_core::value;

bool compatible(NativeKind kind, const qn_core::Value& c) {
  if (c.is<v::Int>() || c.is<v::Double>() || c.is<v::Decimal>())
    return kind == NativeKind::Int || kind == NativeKind::Double || kind == NativeKind::Any;
  if (c.is<v::Str>()) return kind == NativeKind::Str || kind == NativeKind::Any;
  if (c.is<v::Bool>()) return kind == NativeKind::Bool;
  if (c.is<v::Iri>()) return kind == NativeKind::Iri;
  return kind == NativeKind::Any;
}

std::optional<qn_core::exec::SqlValue> native(const qn_core::Value& c) {
  using qn_core::exec::SqlValue;
  if (const auto* i = c.as<v::Iri>()) return SqlValue::text(i->iri);
  if (const auto* s = c.as<v::Str>()) return SqlValue::text(s->s);
  if (const auto* n = c.as<v::Int>()) return SqlValue::integer(n->v);
  if (const auto* b = c.as<v::Bool>()) return SqlValue::integer(b->v ? 1 : 0);
  if (const auto* d = c.as<v::Double>()) return SqlValue::real(d->v);
  if (const auto* d = c.as<v::Decimal>()) {
    auto x = qn_core::value::parse_number(d->text);
    if (!x) return std::nullopt;
    return SqlValue::real(*x);
  }
  return std::nullopt;
}

}  // namespace qn_exec::sqlgen::expr
