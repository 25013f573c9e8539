#pragma once

// Value keys: byte strings whose bytewise order and equality are the order and equality of
// compiled queries. SQL cannot order terms itself (an identifier's numeric order means
// nothing), so compiled SQL compares and sorts keys instead. Three producers write the same
// format, and a value gives the identical key whichever producer sees it: value_key for a value
// known while compiling, sort_key for a stored term (SQL: qn_sortkey), vkey for a value
// computed inside SQL (SQL: qn_vkey).
//
// Layout: one class byte, then the class's bytes. u64 is big-endian; a flipped i64 is the
// number XOR 2^63, big-endian, so byte order is numeric order.
//
//   1  node/blank node   sub-kind (1 node, 2 blank node), number as u64
//   2  IRI               UTF-8 text
//   3  statement         statement number as u64
//   4  transaction       transaction number as u64
//   5  number            8 bytes of the double (order-preserving; -0 as 0; NaN all 0xFF),
//                        then the floor of the value, saturated, as flipped i64, and a 0 byte
//                        for a floor above that range and for its lowest integer itself (so
//                        2^63 sorts after 2^63 - 1, and -2^63 - 1 before -2^63); a number with
//                        no usable double is sixteen 0xFF bytes, after every number
//   6  boolean           0 or 1
//   7  dateTime          epoch milliseconds (UTC) as flipped i64; the zone is not part of it
//   8  date              days since 1970-01-01 as flipped i64
//   9  string            UTF-8 text
//   10 lang string       lexical form, a 0 byte, the language tag
//   11 other literal     lexical form; the datatype is not part of it
//   12 zoned date        the instant the day starts: its day since 1970-01-01 in UTC as flipped
//                        i64, then the minute of that day as u16
//
// The integer half orders integers that round to the same double, and makes an integer and a
// double or decimal of the same value give equal keys.
//
// A literal of a datatype the system reads whose lexical form that datatype does not accept
// (an ill-typed literal, "abc"^^xsd:date) keys as another literal, so that it still sorts, but
// has no class (`typed_class`): it compares with nothing. A date with a zone and one without
// order as XSD orders them (`date_order`): not by their keys.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/value.h"

namespace qn_exec::udf {

using Key = qn_core::exec::Blob;

// Value classes: the first byte of every key.
enum class ValueClass : std::uint8_t {
  Node = 1, Iri = 2, Stmt = 3, Tx = 4, Number = 5, Bool = 6, DateTime = 7, Date = 8, Str = 9,
  LangStr = 10, Typed = 11, ZonedDate = 12,
};

// The key of a value (canonicalised first). Never fails.
Key value_key(const qn_core::Value& v);
// The key of a stored term from its identifier and the columns of its term row; none when the
// row lacks what the tag needs, or for the reserved tag 15. `lang` is the language of a
// language-tagged string and the datatype IRI of a typed literal.
std::optional<Key> sort_key(qn_core::ObjectId id, std::optional<std::string_view> lex,
                            std::optional<double> num, std::optional<std::string_view> lang);
// The class a typed literal compares in: Number where it denotes a number, ZonedDate for a
// date with a zone, none for an ill-typed literal of one of the datatypes the system reads
// (xsd:integer, xsd:decimal, xsd:double, xsd:boolean, xsd:date, xsd:dateTime) and Typed for
// the literals of every other datatype.
std::optional<ValueClass> typed_class(std::string_view lex, std::string_view datatype);
// The class a value compares in: the first byte of its key, except for a typed literal, which
// is a Number, a ZonedDate or Typed as `typed_class` says, and none where it is ill-typed. The
// one answer for a query's constants, the literals a query makes and the stored terms alike.
std::optional<ValueClass> value_class(const qn_core::Value& v);
// The effective boolean value of a literal: a boolean's own value, whether a string or a
// language-tagged string is non-empty, whether a number is neither zero nor NaN, false for an
// ill-typed boolean or number; none (an error) for every other term.
std::optional<bool> effective_bool(const qn_core::Value& v);
// The ordering `op` (2 <, 3 <=, 4 >, 5 >=, as the comparison operators are numbered) of a date
// key and a zoned-date key, either way round. A date without a zone starts at some instant
// within 14 hours of its midnight in UTC, so it is definitely before an instant 14 hours or
// more after that midnight, definitely after one 14 hours or more before it, and neither in
// between: then, and for keys of other classes, none.
std::optional<bool> date_order(const Key& a, const Key& b, std::int64_t op);
// The key of a value computed in SQL under a class hint (0 any, 5 number, 6 boolean, 2 IRI,
// 9 string); none for NULL and kinds the hint does not take. The key of NaN (`nan_cell`) and
// that of a boolean (held so beside numbers and strings, SQL having no boolean type) are
// their own keys; an IRI that names a node, blank node, statement or transaction has that
// term's key.
std::optional<Key> vkey(const qn_core::exec::SqlValue& v, std::int64_t hint);
// The boolean whose key `key` is; none for any other bytes.
std::optional<bool> bool_of_key(const Key& key);
// The number key of the integer i and its double x.
Key num_key(std::int64_t i, double x);
// The number key of a double: its floor, saturated, is the integer part.
Key double_key(double x);
// The class byte followed by the bytes.
Key str_key(std::uint8_t cls, std::string_view bytes);
// Appends x as eight bytes, most significant first.
void put_u64(Key& k, std::uint64_t x);

// A double as SQL carries it: SQLite turns a NaN into NULL, so NaN travels as its own key, a
// blob no text, number or other key can equal (SQL: kNanSql in sqlgen/expr.h). Every reader
// of a computed number (qn_vkey, qn_vkind, the result decoder, the arithmetic functions and
// aggregates) takes that blob for the double NaN.
qn_core::exec::SqlValue real_value(double x);
// The cell of a computed NaN.
qn_core::exec::SqlValue nan_cell();
// Whether a cell is the computed NaN.
bool is_nan_cell(const qn_core::exec::SqlValue& v);
// A computed number as a double: an integer, a real or the NaN cell; none for other cells.
std::optional<double> number_of(const qn_core::exec::SqlValue& v);

// --- the SQL function library ------------------------------------------------------------
//
// Generated SQL cannot see a term's lexical form, datatype, language or order, so it calls
// these functions. Every function has a fixed number of arguments and is deterministic. A body
// looks at the kinds SQLite hands it and never converts text to a number or back; a missing,
// NULL, wrongly typed or undecodable argument, or a computation without an answer, gives NULL.
// No body ever fails, so bad data never fails a statement.

using qn_core::exec::SqlValue;
using ScalarBody = std::function<std::expected<SqlValue, std::string>(std::span<const SqlValue>)>;

// A deterministic scalar function over a shared body.
qn_core::exec::ScalarFunction scalar(std::string_view name, std::int32_t n_args, ScalarBody body);

// qn_kind, qn_num, qn_str, qn_lang, qn_datatype, qn_sortkey, qn_vkind, qn_vkey, qn_ucase,
// qn_lcase, regexp, qn_regex, qn_typed_class, qn_date_order, qn_vlex, qn_vdatatype, in this
// order.
std::vector<qn_core::exec::ScalarFunction> core_functions();
// The core functions, then the built-in functions of udf_fn, in registration order.
std::vector<qn_core::exec::ScalarFunction> scalar_functions();
// qn_min_by, then qn_max_by, each over (value, key); then qn_sum and qn_avg over one number.
std::vector<qn_core::exec::AggregateFunction> aggregate_functions();

// The value class of an identifier's tag; none for the reserved tag 15.
std::optional<std::int64_t> tag_class(qn_core::ObjectId id);

// One group of qn_min_by or qn_max_by: keeps the value whose blob key is the smallest (or the
// largest); of equal keys the first row fed stays. Rows whose value is NULL or whose key is
// not a blob are skipped.
class ByKey final : public qn_core::exec::AggregateState {
 public:
  explicit ByKey(bool is_max) : is_max_(is_max) {}
  std::expected<void, std::string> step(std::span<const SqlValue> args) override;
  // The kept value with the kind it came with, or NULL; the state is left empty.
  std::expected<SqlValue, std::string> finish() override;

 private:
  Key best_key_;
  std::optional<SqlValue> best_value_;
  bool is_max_;
};

// One group of qn_sum: integers add exactly while the sum fits 64 bits, then, like any real
// among them, turn the sum into a double (SQLite's sum fails the statement on an overflow).
// Values that are not numbers are skipped; a group without numbers sums to the integer 0.
class Sum final : public qn_core::exec::AggregateState {
 public:
  std::expected<void, std::string> step(std::span<const SqlValue> args) override;
  std::expected<SqlValue, std::string> finish() override;

 private:
  std::int64_t exact_ = 0;
  double inexact_ = 0;
  bool real_ = false;
};

// One group of qn_avg: the mean of its numbers as a double, NaN when one of them is NaN (SQLite's
// avg reads the NaN cell as 0). Sums as SQLite's avg does (exactly while every number is an
// integer, then with compensated summation), so the means of other numbers are SQLite's.
// Values that are not numbers are skipped; the mean of a group without numbers is the integer
// 0, as SPARQL gives for no values.
class Avg final : public qn_core::exec::AggregateState {
 public:
  std::expected<void, std::string> step(std::span<const SqlValue> args) override;
  std::expected<SqlValue, std::string> finish() override;

 private:
  void add(double x);
  void add(std::int64_t i);
  void go_real();

  std::int64_t exact_ = 0;
  double sum_ = 0, err_ = 0;
  std::int64_t count_ = 0;
  bool real_ = false;
};

}  // namespace qn_exec::udf
