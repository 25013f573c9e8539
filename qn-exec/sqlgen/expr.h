#pragma once

// How constants meet natively typed columns: whether a constant can be compared with a
// Dom::Native column of a kind, and the SQL value that stands for it there.

#include <optional>

#include "qn-core/exec.h"
#include "qn-core/value.h"
#include "qn-exec/plan/analyze.h"

namespace qn_exec::sqlgen::expr {

// The computed NaN as SQL writes it (udf::nan_cell): NaN's own value key, a blob that no
// text, number or other key equals. SQLite orders it after every number and every text.
inline constexpr char kNanSql[] = "X'05FFFFFFFFFFFFFFFF0000000000000000'";

// Numbers with Int, Double and Any; strings with Str and Any; booleans with Bool and Any; IRIs
// with Iri only; every other value with Any only; nothing with Literal.
bool compatible(plan::analyze::NativeKind kind, const qn_core::Value& constant);
// The SQL value a constant is held as in a column of `kind`: its native form, except a boolean
// among values of several kinds (Any), which is held as its comparison key since SQL has no
// boolean type to tell it from a number. None where `compatible` says no.
std::optional<qn_core::exec::SqlValue> held_as(plan::analyze::NativeKind kind, const qn_core::Value& constant);
// The native SQL value of a constant: IRIs and strings as text, integers, booleans as 0 or 1,
// doubles, decimals as their lexical form read as a double; none for every other value and for
// a decimal that does not read.
std::optional<qn_core::exec::SqlValue> native(const qn_core::Value& constant);
// The number a constant denotes: integers (also those too large for an inline integer) as
// 64-bit integers where they fit, else as doubles; doubles; decimals read as doubles. None
// for every other value.
std::optional<qn_core::exec::SqlValue> number(const qn_core::Value& constant);
// The number of a typed literal with a numeric datatype and a valid lexical form, as `number`.
std::optional<qn_core::exec::SqlValue> typed_number(std::string_view lex, std::string_view datatype);
// The exact integer of a constant that is an integer (udf_fn::exact_integer): the 64-bit
// integer, or the canonical text of one past 64 bits; none for every other value.
std::optional<qn_core::exec::SqlValue> exact_integer(const qn_core::Value& constant);
// Whether a constant is an integer at or past an end of 64 bits, whose double other integers
// share (-2^63 that of the integers just below it): `=` asks its exact integer.
bool int_edge(const qn_core::Value& constant);
// The double a comparison key orders a number by (an integer, double or decimal): keys
// compare by it first, and an inline integer compares with the number exactly as the keys do.
// None for NaN, a decimal without a usable double and every other value, whose keys sort
// after every number or are no numbers.
std::optional<double> key_double(const qn_core::Value& constant);
// Whether a constant is the number NaN (a double, or a typed literal of a numeric datatype),
// which no comparison holds for.
bool is_nan(const qn_core::Value& constant);

}  // namespace qn_exec::sqlgen::expr
