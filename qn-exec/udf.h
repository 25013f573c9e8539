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
//                        then the floor of the value, saturated, as flipped i64; a number with
//                        no usable double is sixteen 0xFF bytes, after every number
//   6  boolean           0 or 1
//   7  dateTime          epoch milliseconds (UTC) as flipped i64; the zone is not part of it
//   8  date              days since 1970-01-01 as flipped i64
//   9  string            UTF-8 text
//   10 lang string       lexical form, a 0 byte, the language tag
//   11 other literal     lexical form; the datatype is not part of it
//
// The integer half orders integers that round to the same double, and makes an integer and a
// double or decimal of the same value give equal keys.

#include <cstdint>
#include <optional>
#include <string_view>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/value.h"

namespace qn_exec::udf {

using Key = qn_core::exec::Blob;

// Value classes: the first byte of every key.
enum class ValueClass : std::uint8_t {
  Node = 1, Iri = 2, Stmt = 3, Tx = 4, Number = 5, Bool = 6, DateTime = 7, Date = 8, Str = 9,
  LangStr = 10, Typed = 11,
};

// The key of a value (canonicalised first). Never fails.
Key value_key(const qn_core::Value& v);
// The key of a stored term from its identifier and the columns of its term row; none when the
// row lacks what the tag needs, or for the reserved tag 15.
std::optional<Key> sort_key(qn_core::ObjectId id, std::optional<std::string_view> lex,
                            std::optional<double> num, std::optional<std::string_view> lang);
// The key of a value computed in SQL under a class hint (0 any, 5 number, 6 boolean, 2 IRI,
// 9 string); none for NULL, blobs and kinds the hint does not take.
std::optional<Key> vkey(const qn_core::exec::SqlValue& v, std::int64_t hint);
// The 17-byte number key of integer part i and double x.
Key num_key(std::int64_t i, double x);
// The number key of a double: its floor, saturated, is the integer part.
Key double_key(double x);
// The class byte followed by the bytes.
Key str_key(std::uint8_t cls, std::string_view bytes);

// Text as a number under hint 5: an optional sign, then digits with an optional fraction and
// exponent, or inf, infinity or nan in any letter case; no surrounding white space.
std::optional<double> parse_number(std::string_view text);

}  // namespace qn_exec::udf
