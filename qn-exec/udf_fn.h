#pragma once

// The built-in functions of query expressions that SQLite cannot express itself: language
// ranges, URI encoding, regular-expression replacement, substrings by character, rounding,
// the fields and zone of a dateTime, casts from a lexical form, and the boxed literal text.
// They follow the contract of the SQL function library (udf.h): fixed arity, NULL for bad
// input, never an SQL error. They keep no state and take no lock.
//
// Boxed literal text: how SQL carries a literal it has computed.
//   lexical form U+0001 datatype IRI          a typed literal
//   lexical form U+0001 "@" language tag      a language-tagged string
//   text without U+0001                       a plain string, the whole text
// Only the last U+0001 separates, so a lexical form may hold U+0001 itself (a datatype IRI
// or a language tag never does); the part after it is a language exactly when it begins
// with "@". qn_lit boxes nothing for an empty or malformed language tag or a datatype that
// is not an absolute IRI: NULL, like every other failed computation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/value.h"
#include "qn-exec/udf.h"

namespace qn_exec::udf_fn {

using qn_core::ObjectId;
using qn_core::Value;
using qn_core::exec::SqlValue;

inline constexpr std::string_view kRdfLangString = "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString";
inline constexpr std::string_view kXsdDayTimeDuration = "http://www.w3.org/2001/XMLSchema#dayTimeDuration";
inline constexpr char kBoxSeparator = '\x01';

// Target codes of qn_cast.
enum class CastTarget : std::int64_t { Integer = 1, Double = 2, Boolean = 3, Date = 4, DateTime = 5, Decimal = 6 };

// qn_langmatches, qn_encode_uri, qn_replace, qn_substr, qn_ceil, qn_floor, qn_round, qn_dt,
// qn_tz, qn_timezone, qn_cast, qn_lit, qn_lit_lex, qn_lit_lang, qn_lit_dt, qn_typed_num,
// qn_lit_num, qn_typed_int, qn_lit_int, qn_iri_id, qn_lit_ebv, qn_arith, the Mixed cell's
// functions, qn_term_spec,
// qn_strlen, qn_contains, qn_strstarts, qn_strends, qn_strbefore, qn_strafter, qn_iri, in this
// order.
std::vector<qn_core::exec::ScalarFunction> functions();

// The body of qn_ceil, qn_floor and qn_round: a real goes through `fn`, an integer comes back
// unchanged, anything else gives NULL.
udf::ScalarBody num_fn(double (*fn)(double));

// Whether a language tag matches a language range: "*" matches every non-empty tag; otherwise,
// ignoring ASCII case, the tag equals the range or continues it with "-".
bool lang_matches(std::string_view tag, std::string_view range);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
std::string encode_for_uri(std::string_view text);

// The fields of a dateTime identifier, read from its canonical lexical form (wall-clock time
// at its stored offset, UTC without one); none for any other identifier, or a year of more
// than four digits.
struct DtFields {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
  std::int64_t hours;
  std::int64_t minutes;
  std::int64_t seconds;
  std::int64_t millis;
};
std::optional<DtFields> dt_fields(std::int64_t id);

// The zone of a dateTime identifier: none when `id` is no inline dateTime; an empty inner
// optional when it has no zone; else the offset in minutes.
std::optional<std::optional<std::int16_t>> dt_tz(std::int64_t id);
// qn_tz: "" without zone, "Z" for offset 0, else "+hh:mm" or "-hh:mm"; none when `id` is no
// dateTime.
std::optional<std::string> tz_text(std::int64_t id);
// qn_timezone: the zone as an xsd:dayTimeDuration boxed literal ("-PT5H", "PT5H30M", "PT0S");
// none without a zone.
std::optional<std::string> timezone_text(std::int64_t id);

// qn_cast of a lexical form (trimmed of Unicode white space) to a target code. Integer and date
// give the Mixed cell of the term the cast names (canonical_mixed), as STRDT of that term's text
// does: an integer of any size (its integer cell when it fits 64 bits), a date with its zone.
// Decimal gives the boxed literal text of that cell, double and boolean native numbers, dateTime
// an inline DATETIME identifier. NULL for a text that does not read, a value that does not fit,
// or an unknown code.
SqlValue cast_lexical(std::string_view text, std::int64_t target);

// The exact integer of an integer's lexical form, as `=` tells integers apart: the 64-bit
// integer where it fits, else the canonical text, for integers past 64 bits that one double
// stands for (an integer cell never equals a text); NULL for a text that is no integer form.
SqlValue exact_integer(std::string_view lex);

// The inline identifier of a value; none when it needs a term row.
std::optional<ObjectId> inline_id(const Value& v);

struct LiteralParts {
  std::string_view lex;
  std::optional<std::string_view> datatype;
  std::optional<std::string_view> lang;
};
// The parts of a boxed literal text; views into `text`.
LiteralParts unbox(std::string_view text);
// The value a boxed literal text stands for (Value::literal of its parts).
Value unboxed_value(std::string_view text);

// A cell of a column that holds a stored term or a computed value of any kind (NativeKind::Mixed)
// is what a column of NativeKind::Any holds, or a blob that holds what Any cannot: 0xFF, then 'T'
// and a term identifier's eight bytes (most significant first), 'I' and an IRI's text, or 'L' and
// a boxed literal text. No comparison key begins with 0xFF, so a boolean's key (Any's boolean) is
// never taken for one.
enum class MixedForm : std::uint8_t { Value = 0, Term = 1, Iri = 2, Literal = 3 };
inline constexpr std::size_t kMixedForms = 4;
// The form of a Mixed cell.
MixedForm mixed_form(const SqlValue& cell);
// The identifier, the IRI text or the boxed literal text a Mixed cell of that form holds; null
// for a value.
SqlValue mixed_part(const SqlValue& cell);
// The one Mixed cell of a term, whichever side computed or stored it: an integer, a double, a
// string or a boolean's key; a node, blank node, statement, transaction, date or dateTime as its
// identifier; an IRI's text; any other literal boxed in canonical form.
SqlValue canonical_mixed(const Value& v);
// The stored term a Mixed cell holds, if it holds one.
std::optional<qn_core::ObjectId> mixed_term(const SqlValue& cell);

}  // namespace qn_exec::udf_fn
