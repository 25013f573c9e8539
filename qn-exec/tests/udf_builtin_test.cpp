// The built-in SQL functions on a real connection, each over a table of inputs including NULL
// and arguments of the wrong kind.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <limits>

#include "qn-core/codec.h"
#include "qn-exec/sqlgen/expr.h"
#include "qn-exec/tests/udf_fixture.h"
#include "qn-exec/udf.h"
#include "qn-exec/udf_fn.h"
#include "qn-exec/udf_regex.h"

namespace qn_exec::testing {
namespace {

using qn_core::Value;
namespace v = qn_core::value;

// The separator byte 1 followed by the dayTimeDuration datatype. This is the tail qn_lit puts on a
// typed literal, as BoxedLiterals shows, and every non-NULL qn_timezone result below ends with it.
constexpr const char* kDuration = "\x01" "http://www.w3.org/2001/XMLSchema#dayTimeDuration";

// The codec's inline identifier for a value, as a signed 64-bit number; used here for dates and
// date-times.
std::int64_t raw_id(const Value& val) { return qn_core::codec::encode(val).inline_id().as_i64(); }
// The same identifier in decimal, ready to splice into SQL text.
std::string id_of(const Value& val) { return std::to_string(raw_id(val)); }

// The identifier of the dateTime `text` stored with zone offset `tz`.
std::string dt(std::string_view text, std::optional<std::int16_t> tz) {
  auto parsed = v::parse_datetime(text);
  EXPECT_TRUE(parsed) << text;
  // A parse failure is reported, but the test goes on with 0 ms, so only the cases that use the
  // bad string fail.
  return id_of(v::DateTime{parsed ? parsed->ms : 0, tz});
}

using Builtin = SqlFunctions;

TEST_F(Builtin, LanguageRangesAndUriEncoding) {
  // qn_langmatches ignores case, and a shorter range must end at a hyphen boundary. 'de' matches
  // 'de-CH' and 'DE' but not 'dex', and a range longer than the tag fails. '*' matches any
  // non-empty tag, and a non-text or NULL argument gives NULL. qn_encode_uri keeps letters, digits
  // and ~-._ and percent-encodes every other UTF-8 byte, '/' and '?' included, so 'é' becomes
  // %C3%A9.
  const Case cases[] = {
      {"qn_langmatches('de-CH', 'de')", integer(1)},
      {"qn_langmatches('DE', 'de')", integer(1)},
      {"qn_langmatches('de', 'DE-ch')", integer(0)},
      {"qn_langmatches('dex', 'de')", integer(0)},
      {"qn_langmatches('en', '*')", integer(1)},
      {"qn_langmatches('', '*')", integer(0)},
      {"qn_langmatches(5, 'de')", null()},
      {"qn_langmatches('de', NULL)", null()},
      {"qn_encode_uri('a b')", text("a%20b")},
      {"qn_encode_uri('\u00e9')", text("%C3%A9")},
      {"qn_encode_uri('~-._Az09/?')", text("~-._Az09%2F%3F")},
      {"qn_encode_uri(5)", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST_F(Builtin, Replace) {
  // Replacements take $n, ${n}, ${name} and $name. With one group, '$10' reads as $1 then '0'.
  // '$0' is the whole match, and a missing or unmatched group gives empty text. '$$' is a dollar
  // sign and a backslash stays as is. A '$' with nothing valid after it, or a pattern that fails
  // to compile, gives NULL. Flags '' or NULL mean none and 'i' ignores case. Under 'x' the
  // pattern's space is ignored, so 'ab' finds nothing in 'a b'. For 'b*' on 'abc', the match 'b'
  // and the empty match before 'c' each add '-', giving '-a--c-'.
  const Case cases[] = {
      {"qn_replace('abc', 'b', 'X', '')", text("aXc")},
      {"qn_replace('aaa', 'a', 'b', NULL)", text("bbb")},
      {"qn_replace('abc', 'x', 'y', '')", text("abc")},
      {"qn_replace('ABC', 'b', 'x', 'i')", text("AxC")},
      {"qn_replace('abc', '(b)', '[$1]', '')", text("a[b]c")},
      {"qn_replace('abc', '(b)', '[${1}]', '')", text("a[b]c")},
      {"qn_replace('abc', '(?<m>b)', '${m}$m', '')", text("abbc")},
      {"qn_replace('abc', '(b)', '$10', '')", text("ab0c")},
      {"qn_replace('abc', 'b', '$0$0', '')", text("abbc")},
      {"qn_replace('abc', 'b', '$9', '')", text("ac")},
      {"qn_replace('abc', '(x)?b', '<$1>', '')", text("a<>c")},
      {"qn_replace('abc', 'b', '$$', '')", text("a$c")},
      {"qn_replace('abc', 'b', '\\1', '')", text("a\\1c")},
      {"qn_replace('abc', 'b', '$z', '')", null()},
      {"qn_replace('abc', 'b', '${1', '')", null()},
      {"qn_replace('abc', 'b', 'x$', '')", null()},
      // empty matches advance by one character
      {"qn_replace('abc', '', '-', '')", text("-a-b-c-")},
      {"qn_replace('abc', 'b*', '-', '')", text("-a--c-")},
      {"qn_replace('\u00e9a', '', '-', '')", text("-\u00e9-a-")},
      {"qn_replace('', 'x*', '-', '')", text("-")},
      {"qn_replace('abc', '(', 'x', '')", null()},
      {"qn_replace(NULL, 'b', 'x', '')", null()},
      {"qn_replace('abc', 'b', 5, '')", null()},
      {"qn_replace('a b', 'a b', '-', 'x')", text("a b")},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST(RegexReplace, ResultPastTheLimitIsNone) {
  // An empty pattern matches before each character and at the end, so "abc" becomes "--a--b--c--",
  // which is 11 bytes. The length limit may be reached but not passed: 10 gives none and 11 gives
  // the text.
  auto re = udf::compile_regex("", "");
  ASSERT_TRUE(re);
  EXPECT_EQ(udf::regex_replace(*re, "abc", "--", 10), std::nullopt);
  EXPECT_EQ(udf::regex_replace(*re, "abc", "--", 11), std::optional<std::string>("--a--b--c--"));
}

TEST_F(Builtin, SubstringAndRounding) {
  // qn_substr counts characters from 1 and rounds its start. Start 0 with length 2 covers only
  // position 1, giving 'h'; start 1.5 rounds to 2, giving 'el'. A NULL or non-number length takes
  // the rest, and a start past the end gives ''. A non-number start or non-text input gives NULL.
  // qn_round takes halves upward, -2.5 to -2.0 and 2.5 to 3.0. Rounding keeps integers as
  // integers, and so do qn_ceil and qn_floor. Text gives NULL.
  const Case cases[] = {
      {"qn_substr('hello', 0, 2)", text("h")},
      {"qn_substr('hello', 1.5, 2)", text("el")},
      {"qn_substr('hello', 2, NULL)", text("ello")},
      {"qn_substr('hello', 2, 'x')", text("ello")},
      {"qn_substr('h\u00e9llo', 2, 2)", text("\u00e9l")},
      {"qn_substr('hello', 9, 2)", text("")},
      {"qn_substr('hello', 'x', 1)", null()},
      {"qn_substr(5, 1, 1)", null()},
      {"qn_round(-2.5)", real(-2.0)},
      {"qn_round(2.5)", real(3.0)},
      {"qn_round(7)", integer(7)},
      {"qn_round('7')", null()},
      {"qn_ceil(1.2)", real(2.0)},
      {"qn_ceil(-1)", integer(-1)},
      {"qn_floor(-1.2)", real(-2.0)},
      {"qn_floor(NULL)", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;

  // SQLite turns a NaN into NULL before a function sees it, so the body is called directly.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The entry is taken by position, and the name check right after guards against testing the
  // wrong function.
  auto substr = udf_fn::functions()[3];
  ASSERT_EQ(substr.name, "qn_substr");
  const SqlValue nan_start[] = {text("hello"), real(nan), integer(2)};
  const SqlValue nan_length[] = {text("hello"), integer(1), real(nan)};
  // A NaN start or length yields empty text, not NULL.
  EXPECT_EQ((*substr.func)(nan_start), text(""));
  EXPECT_EQ((*substr.func)(nan_length), text(""));
}

TEST_F(Builtin, ArithmeticKeepsInfinitiesAndNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN travels as the NaN cell, which the generator writes as this literal; the text "NaN"
  // is a string, no number.
  const std::string nan = sqlgen::expr::kNanSql;
  const SqlValue nan_cell = udf::nan_cell();
  // The third qn_arith argument picks add, subtract, multiply or divide for 1 to 4 in these cases.
  // An integer result past 64 bits comes back as a double. Integer division by zero gives NULL,
  // while a real zero gives an infinity or, for 0/0, the NaN cell, which equals the NaN literal.
  // 1e308 + 1e308 is inf, and inf - inf is NaN. Text, even 'NaN', is no number, though qn_cast to
  // 2 reads 'NaN' as the NaN cell. -1 times 0.0 keeps its sign.
  const Case cases[] = {
      {"qn_arith(2, 3, 1)", integer(5)},
      {"qn_arith(9223372036854775807, 1, 1)", real(9223372036854775808.0)},  // past 64 bits: a double
      {"qn_arith(-9223372036854775807, 2, 2)", real(-9223372036854775809.0)},
      {"qn_arith(4294967296, 4294967296, 3)", real(18446744073709551616.0)},
      {"qn_arith(1, 2, 4)", real(0.5)},
      {"qn_arith(1, 0, 4)", null()},  // integers: no answer
      {"qn_arith(1.0, 0, 4)", real(inf)},
      {"qn_arith(-1, 0.0, 4)", real(-inf)},
      {"qn_arith(0.0, 0, 4)", nan_cell},
      {"qn_arith(0.0, 0, 4) = " + nan, integer(1)},
      {"qn_arith(1e308, 1e308, 1)", real(inf)},
      {"qn_arith(1e308 * 10, 1e308 * 10, 2)", nan_cell},
      {"qn_arith(" + nan + ", 1, 1)", nan_cell},
      {"qn_arith('NaN', 1, 1)", null()},
      {"qn_round(" + nan + ")", nan_cell},
      {"qn_round('NaN')", null()},
      {"qn_cast('NaN', 2)", nan_cell},
      {"qn_arith('nan', 1, 1)", null()},
      {"qn_arith('1', 1, 1)", null()},
      {"qn_arith(1, NULL, 1)", null()},
      {"qn_arith(-1, 0.0, 3)", real(-0.0)},
      {"qn_typed_num('9223372036854775807', 9.2e18)", integer(9223372036854775807)},
      {"qn_typed_num('9223372036854775808', 9.2e18)", real(9.2e18)},
      {"qn_typed_num('5', NULL)", null()},
      // the exact integer: past 64 bits the canonical text, which no integer cell equals
      {"qn_typed_int('9223372036854775807', 9.2e18)", integer(9223372036854775807)},
      {"qn_typed_int('-9223372036854775808', -9.2e18)", integer(std::numeric_limits<std::int64_t>::min())},
      {"qn_typed_int('-9223372036854775809', -9.2e18)", text("-9223372036854775809")},
      {"qn_typed_int('5', NULL)", null()},
      {"qn_typed_int('2.5E0', 2.5)", null()},
  };
  // qn_typed_num takes the lexical form's integer when it fits in 64 bits and the given double
  // otherwise, with NULL when the double is NULL. qn_typed_int needs an integer lexical form; past
  // 64 bits it gives the canonical text, and a double form gives NULL.
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
  // The number column holds no negative zero: the lexical form gives the sign.
  for (const auto& [expr, negative] : {std::pair{"qn_typed_num('-0.0E0', 0.0)", true}, {"qn_typed_num('0.0E0', 0.0)", false},
                                       {"qn_typed_num('-0', 0.0)", false}}) {
    // Either cell kind is accepted. '-0.0E0' must come back as a real with its sign bit set, while
    // '0.0E0' and '-0' must not be negative in whatever kind they return.
    const SqlValue got = eval(expr);
    const double* x = got.as_real();
    const std::int64_t* i = got.as_integer();
    ASSERT_TRUE(x || i) << expr;
    EXPECT_EQ(x && std::signbit(*x), negative) << expr;
  }
  // A sum stays exact while it fits, then is a double; NaN makes it NaN; no number, 0, also
  // for the mean.
  const Case sums[] = {
      {"(SELECT qn_sum(column1) FROM (VALUES (9223372036854775806), (1)))", integer(9223372036854775807)},
      {"(SELECT qn_sum(column1) FROM (VALUES (9223372036854775807), (1), (-1)))", real(9223372036854775807.0)},
      {"(SELECT qn_sum(column1) FROM (VALUES (1), (2.5), ('x')))", real(3.5)},
      {"(SELECT qn_sum(column1) FROM (VALUES (1), (" + nan + ")))", nan_cell},
      {"(SELECT qn_sum(column1) FROM (VALUES (1), ('NaN')))", integer(1)},
      {"(SELECT qn_avg(column1) FROM (VALUES (1), (" + nan + ")))", nan_cell},
      {"(SELECT qn_avg(column1) FROM (VALUES (1), ('NaN')))", real(1)},
      {"(SELECT qn_sum(column1) FROM (VALUES (NULL), ('x')))", integer(0)},
      {"(SELECT qn_sum(column1) FROM (VALUES (1)) WHERE 0)", integer(0)},
      {"(SELECT qn_avg(column1) FROM (VALUES (1), (2), ('x')))", real(1.5)},
      {"(SELECT qn_avg(column1) FROM (VALUES (NULL), ('x')))", integer(0)},
      {"(SELECT qn_avg(column1) FROM (VALUES (1)) WHERE 0)", integer(0)},
  };
  // 9223372036854775806 + 1 still fits. The maximum plus 1 overflows into a double, and
  // subtracting 1 from 2^63 as a double leaves 2^63. 'x' and the text 'NaN' are skipped and not
  // counted, so the mean of 1, 2 and 'x' is 1.5, while the NaN cell makes both sum and mean NaN.
  for (const auto& c : sums) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// A computed cell's string and datatype are those of the term the result decoder makes of it
// under the cell's native kind (0 integer, 1 double, 2 string, 3 boolean, 4 IRI, 6 any).
TEST_F(Builtin, ComputedTermsLexicalFormAndDatatype) {
  const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
  // The cell qn_vkey makes of 1 with argument 6; the cases read it back as true with datatype
  // xsd:boolean.
  const std::string boolean_key = "(SELECT qn_vkey(1, 6))";
  const std::string nan = sqlgen::expr::kNanSql;
  // qn_vlex writes doubles in exponent form. A real stays a double under any hint, so 2.5 gives
  // 2.5E0 even under 0, while integer 2 gives 2.0E0 under 1 but '2' under 0. Infinities print as
  // INF and -INF, and negative zero keeps its sign. The NaN cell and the text 'NaN' both print
  // NaN, but qn_vdatatype calls the first a double under every hint and the second a string. An
  // IRI under 4 and NULL have no datatype. The two NaNs also get different classes and keys.
  const Case cases[] = {
      {"qn_vlex(2.5, 1)", text("2.5E0")},
      {"qn_vlex(2.5, 6)", text("2.5E0")},
      {"qn_vlex(2.5, 0)", text("2.5E0")},
      {"qn_vlex(2, 1)", text("2.0E0")},
      {"qn_vlex(2, 0)", text("2")},
      {"qn_vlex(-9223372036854775808, 6)", text("-9223372036854775808")},
      {"qn_vlex(1e21, 1)", text("1.0E21")},
      {"qn_vlex(1e300 * 1e300, 1)", text("INF")},
      {"qn_vlex(-1e300 * 1e300, 6)", text("-INF")},
      {"qn_vlex(-0.0, 1)", text("-0.0E0")},
      {"qn_vlex(" + nan + ", 1)", text("NaN")},
      {"qn_vlex(" + nan + ", 6)", text("NaN")},
      {"qn_vlex('NaN', 6)", text("NaN")},
      {"qn_vlex('NaN', 2)", text("NaN")},
      {"qn_vlex('x', 6)", text("x")},
      {"qn_vlex(" + boolean_key + ", 6)", text("true")},
      {"qn_vlex(1, 3)", text("true")},
      {"qn_vlex(NULL, 1)", null()},
      {"qn_vlex(1.5, NULL)", null()},
      {"qn_vdatatype(2, 0)", text(xsd + "integer")},
      {"qn_vdatatype(2.5, 0)", text(xsd + "double")},
      {"qn_vdatatype(2, 1)", text(xsd + "double")},
      {"qn_vdatatype(" + nan + ", 1)", text(xsd + "double")},
      {"qn_vdatatype(" + nan + ", 6)", text(xsd + "double")},
      {"qn_vdatatype(" + nan + ", 0)", text(xsd + "double")},
      {"qn_vdatatype('NaN', 6)", text(xsd + "string")},
      {"qn_vdatatype('NaN', 2)", text(xsd + "string")},
      // Its class and key under the hint of a value of any kind: a number, NaN's own key.
      {"qn_vkind(" + nan + ", 0)", integer(5)},
      {"qn_vkind('NaN', 0)", integer(9)},
      {"qn_vkey(" + nan + ", 0)", blob(udf::double_key(std::nan("")))},
      {"qn_vkey(" + nan + ", 5)", blob(udf::double_key(std::nan("")))},
      {"qn_vkey('NaN', 0)", blob(udf::str_key(9, "NaN"))},
      {"qn_vdatatype('x', 6)", text(xsd + "string")},
      {"qn_vdatatype(" + boolean_key + ", 6)", text(xsd + "boolean")},
      {"qn_vdatatype(0, 3)", text(xsd + "boolean")},
      {"qn_vdatatype('http://e/a', 4)", null()},
      {"qn_vdatatype(NULL, 6)", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST_F(Builtin, TextFunctionsSeePastNul) {
  // Five characters with a NUL in the middle, built in SQL so that the functions receive the full
  // length.
  const std::string nul = "('nul' || char(0) || 'z')";
  // qn_strlen counts characters, so the two-byte 'é' plus 'a' is 2. Searches and results run
  // across the NUL. An empty suffix ends 'abc'. qn_strbefore gives '' both with no match and with
  // an empty needle, while qn_strafter gives the whole text for an empty needle and '' with no
  // match. NULL, or a number where text is expected, gives NULL.
  const Case cases[] = {
      {"qn_strlen(" + nul + ")", integer(5)},
      {"qn_strlen('\xc3\xa9" "a')", integer(2)},
      {"qn_contains(" + nul + ", char(0))", integer(1)},
      {"qn_contains(" + nul + ", 'y')", integer(0)},
      {"qn_strstarts(" + nul + ", 'nul' || char(0))", integer(1)},
      {"qn_strends(" + nul + ", char(0) || 'z')", integer(1)},
      {"qn_strends('abc', '')", integer(1)},
      {"qn_strbefore(" + nul + ", 'z')", text(std::string("nul\0", 4))},
      {"qn_strbefore('abc', 'x')", text("")},
      {"qn_strbefore('abc', '')", text("")},
      {"qn_strafter(" + nul + ", 'l')", text(std::string("\0z", 2))},
      {"qn_strafter('abc', '')", text("abc")},
      {"qn_strafter('abc', 'x')", text("")},
      {"qn_strafter(NULL, 'x')", null()},
      {"qn_contains(1, '1')", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST_F(Builtin, DateTimeFields) {
  std::string east = dt("2020-01-01T23:30:00Z", 120);  // 01:30 on the 2nd at +02:00
  std::string frac = dt("2020-01-01T00:00:05.250Z", 0);
  std::string far = dt("10000-06-07T08:09:10Z", 0);  // a year of five digits
  // A date, not a date-time: every field and zone function below gives NULL for it.
  std::string date = id_of(v::Date{0});
  // Field codes here are 0 year, 1 month, 2 day, 3 hour, 4 minute and 5 second, each read in the
  // stored zone's local time. Code 9 gives the seconds with their fraction as a real. A negative
  // and a five-digit year both come through, and a field given as text gives NULL. qn_tz gives 'Z'
  // for offset 0, ±hh:mm otherwise, and '' with no zone. qn_timezone gives a dayTimeDuration such
  // as -PT5H or PT5H30M, or NULL with no zone.
  const Case cases[] = {
      {"qn_dt(" + east + ", 0)", integer(2020)},
      {"qn_dt(" + east + ", 1)", integer(1)},
      {"qn_dt(" + east + ", 2)", integer(2)},
      {"qn_dt(" + east + ", 3)", integer(1)},
      {"qn_dt(" + east + ", 4)", integer(30)},
      {"qn_dt(" + east + ", 5)", integer(0)},
      {"qn_dt(" + frac + ", 9)", real(5.25)},
      {"qn_dt(" + dt("-0044-03-15T12:00:00Z", std::nullopt) + ", 0)", integer(-44)},
      {"qn_dt(" + far + ", 0)", integer(10000)},
      {"qn_dt(" + far + ", 1)", integer(6)},
      {"qn_dt(" + far + ", 2)", integer(7)},
      {"qn_dt(" + far + ", 3)", integer(8)},
      {"qn_dt(" + far + ", 4)", integer(9)},
      {"qn_dt(" + far + ", 5)", integer(10)},
      {"qn_dt(" + date + ", 0)", null()},
      {"qn_dt(" + east + ", '0')", null()},
      {"qn_dt(NULL, 0)", null()},
      {"qn_tz(" + dt("2020-01-01T00:00:00Z", 0) + ")", text("Z")},
      {"qn_tz(" + dt("2020-01-01T00:00:00Z", -300) + ")", text("-05:00")},
      {"qn_tz(" + dt("2020-01-01T00:00:00Z", 330) + ")", text("+05:30")},
      {"qn_tz(" + dt("2020-01-01T00:00:00Z", std::nullopt) + ")", text("")},
      {"qn_tz(" + date + ")", null()},
      {"qn_tz('x')", null()},
      {"qn_timezone(" + dt("2020-01-01T00:00:00Z", 0) + ")", text(std::string("PT0S") + kDuration)},
      {"qn_timezone(" + dt("2020-01-01T00:00:00Z", -300) + ")", text(std::string("-PT5H") + kDuration)},
      {"qn_timezone(" + dt("2020-01-01T00:00:00Z", 330) + ")", text(std::string("PT5H30M") + kDuration)},
      {"qn_timezone(" + dt("2020-01-01T00:00:00Z", -30) + ")", text(std::string("-PT30M") + kDuration)},
      {"qn_timezone(" + dt("2020-01-01T00:00:00Z", std::nullopt) + ")", null()},
      {"qn_timezone(" + date + ")", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST_F(Builtin, Casts) {
  // The second argument picks the target: 1 integer, 2 double, 3 boolean, 4 date, 5 date-time and
  // 6 decimal in these cases, while 7 gives NULL. Integer casts trim spaces, accept a sign and
  // exponents, truncate toward zero ('-0.5' to 0) and read 'true' as 1; 'INF' and '1e19' give
  // NULL. Boolean casts give 0 for zero and NaN, 1 for other numbers and 'true'. A date-time keeps
  // its offset in minutes, so '2020-03-04+14:00' is local midnight, 2020-03-03T10:00Z with offset
  // 840. Non-text input gives NULL.
  const Case cases[] = {
      {"qn_cast(' 42 ', 1)", integer(42)},
      {"qn_cast('+7', 1)", integer(7)},
      {"qn_cast('2.9', 1)", integer(2)},
      {"qn_cast('-2.9', 1)", integer(-2)},
      {"qn_cast('-0.5', 1)", integer(0)},
      {"qn_cast('1e3', 1)", integer(1000)},
      {"qn_cast('true', 1)", integer(1)},
      {"qn_cast('INF', 1)", null()},
      {"qn_cast('1e19', 1)", null()},
      {"qn_cast('576460752303423487', 1)", integer(576460752303423487)},
      {"qn_cast('576460752303423488', 1)", integer(576460752303423488)},
      {"qn_cast('9223372036854775807', 1)", integer(9223372036854775807)},
      {"qn_cast('-9223372036854775808', 1)", integer(std::numeric_limits<std::int64_t>::min())},
      {"qn_cast('-9223372036854775808.9', 1)", integer(std::numeric_limits<std::int64_t>::min())},
      {"qn_cast('seven', 1)", null()},
      {"qn_cast('2.5', 2)", real(2.5)},
      {"qn_cast('INF', 2)", real(std::numeric_limits<double>::infinity())},
      {"qn_cast('INF', 6)", null()},
      {"qn_cast('NaN', 6)", null()},
      {"qn_cast('0.0', 3)", integer(0)},
      {"qn_cast('2', 3)", integer(1)},
      {"qn_cast('NaN', 3)", integer(0)},
      {"qn_cast('true', 3)", integer(1)},
      {"qn_cast('word', 3)", null()},
      {"qn_cast('2020-03-04', 5)", integer(raw_id(v::DateTime{*v::parse_date("2020-03-04") * 86400000, std::nullopt}))},
      {"qn_cast('2020-03-04T10:00:00+01:00', 5)",
       integer(raw_id(v::DateTime{v::parse_datetime("2020-03-04T09:00:00Z")->ms, 60}))},
      {"qn_cast('2020-03-04+14:00', 5)", integer(raw_id(v::DateTime{v::parse_datetime("2020-03-03T10:00:00Z")->ms, 840}))},
      {"qn_cast('99999-01-01T00:00:00Z', 5)", null()},
      {"qn_cast('nope', 4)", null()},
      {"qn_cast('2020-02-30', 4)", null()},
      {"qn_cast(5, 1)", null()},
      {"qn_cast('1', '1')", null()},
      {"qn_cast('1', 7)", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// A cast whose term no integer, double or identifier holds gives the cell STRDT gives for the
// term's text: an integer of any size, a decimal, a date with its zone.
TEST_F(Builtin, CastsAreTheTermsStrdtMakes) {
  // Holds a cast and the lexical form and xsd datatype name that its result must equal.
  struct Named {
    std::string cast;
    std::string lex;
    std::string datatype;
  };
  const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
  // Leading zeros and spaces are dropped. Decimals lose trailing zeros or gain '.0', so '1.5E-7'
  // becomes '0.00000015' and 'true' becomes '1.0'. A date with +00:00 gets Z, and a date-time cast
  // to a date keeps its local date and zone.
  const Named cases[] = {
      {"qn_cast('9223372036854775808', 1)", "9223372036854775808", "integer"},
      {"qn_cast(' -0099999999999999999999 ', 1)", "-99999999999999999999", "integer"},
      {"qn_cast('-9223372036854775809', 1)", "-9223372036854775809", "integer"},
      {"qn_cast('-9223372036854776000', 1)", "-9223372036854776000", "integer"},
      {"qn_cast('-9223372036854775809.9', 1)", "-9223372036854775809", "integer"},
      {"qn_cast('576460752303423488', 1)", "576460752303423488", "integer"},
      {"qn_cast('1.50', 6)", "1.5", "decimal"},
      {"qn_cast('-7', 6)", "-7.0", "decimal"},
      {"qn_cast('1e3', 6)", "1000.0", "decimal"},
      {"qn_cast('1.5E-7', 6)", "0.00000015", "decimal"},
      {"qn_cast('true', 6)", "1.0", "decimal"},
      {"qn_cast('2020-03-04', 4)", "2020-03-04", "date"},
      {"qn_cast('2020-03-04+00:00', 4)", "2020-03-04Z", "date"},
      {"qn_cast('2020-03-04+14:00', 4)", "2020-03-04+14:00", "date"},
      {"qn_cast('2020-03-04T23:00:00-05:00', 4)", "2020-03-04-05:00", "date"},
      {"qn_cast('2020-03-04T23:00:00', 4)", "2020-03-04", "date"},
  };
  for (const auto& c : cases) {
    // The expected cell is the boxed literal of lex and datatype, made a cell by qn_mixed with
    // argument 3 and passed through qn_mixed_canon with NULL dictionary columns.
    const std::string made = "qn_mixed_canon(qn_mixed(qn_lit('" + c.lex + "', '" + xsd + c.datatype + "', 0), 3), NULL, NULL, NULL)";
    // a decimal, never inline, is the boxed literal of its cell
    const SqlValue want = eval(c.datatype == "decimal" ? "qn_mixed_part(" + made + ")" : made);
    // A NULL expected cell would let a NULL cast pass the comparison below, so it is ruled out
    // first.
    EXPECT_FALSE(want.is_null()) << made;
    EXPECT_EQ(eval(c.cast), want) << c.cast;
  }
}

TEST_F(Builtin, BoxedLiterals) {
  // qn_lit joins the lexical form to a tag or datatype with byte 1. Third argument 1 means a
  // language tag, lowercased behind '@'; 0 or NULL means a datatype. Text with no separator reads
  // as a plain xsd:string without language, and the last separator splits. Empty, spaced or
  // hyphen-ended tags, an empty datatype, a datatype holding the separator, and a non-text tag
  // give NULL. qn_lit_int reads only xsd:integer, returning canonical text past 64 bits.
  // qn_lit_ebv gives false for ill-typed booleans and zero, true for tagged strings. Keys ignore
  // tag case.
  const Case cases[] = {
      {"qn_lit('chat', 'FR', 1)", text("chat\x01@fr")},
      {"qn_lit('5', 'urn:my:dt', 0)", text("5\x01urn:my:dt")},
      {"qn_lit('5', 'urn:my:dt', NULL)", text("5\x01urn:my:dt")},
      {"qn_lit('a', 5, 1)", null()},
      {"qn_lit_lex(qn_lit('chat', 'FR', 1))", text("chat")},
      {"qn_lit_lang(qn_lit('chat', 'FR', 1))", text("fr")},
      {"qn_lit_dt(qn_lit('chat', 'FR', 1))", text("http://www.w3.org/1999/02/22-rdf-syntax-ns#langString")},
      {"qn_lit_dt('plain')", text("http://www.w3.org/2001/XMLSchema#string")},
      {"qn_lit_lang('plain')", text("")},
      {"qn_lit_lex('plain')", text("plain")},
      {"qn_lit_dt('x' || char(1))", text("")},
      // The last separator separates: a lexical form may hold one itself.
      {"qn_lit_dt('x' || char(1) || 'a' || char(1) || 'b')", text("b")},
      {"qn_lit_lex(qn_lit('a' || char(1) || '@en', 'urn:my:dt', 0))", text("a\x01@en")},
      {"qn_lit_lang(qn_lit('a' || char(1) || 'b', 'en', 1))", text("en")},
      {"qn_lit('abc', '', 1)", null()},
      {"qn_lit('abc', 'e n', 1)", null()},
      {"qn_lit('abc', 'en-', 1)", null()},
      {"qn_lit('abc', '', 0)", null()},
      {"qn_lit('abc', 'urn:a' || char(1), 0)", null()},
      {"qn_lit_lex(5)", null()},
      {"qn_lit_dt(NULL)", null()},
      // a boxed literal is read as the term it is: a number where it denotes one
      {"qn_lit_num(qn_lit('1.50', 'http://www.w3.org/2001/XMLSchema#decimal', 0))", real(1.5)},
      {"qn_lit_num(qn_lit('07', 'http://www.w3.org/2001/XMLSchema#int', 0))", null()},  // no number, as stored
      {"qn_lit_num(qn_lit('x', 'http://www.w3.org/2001/XMLSchema#int', 0))", null()},
      {"qn_lit_num(qn_lit('1', 'en', 1))", null()},
      {"qn_lit_num(qn_lit('NaN', 'http://www.w3.org/2001/XMLSchema#double', 0)) = qn_arith(0.0, 0.0, 4)", integer(1)},
      {"qn_lit_int(qn_lit('+09223372036854775808', 'http://www.w3.org/2001/XMLSchema#integer', 0))",
       text("9223372036854775808")},
      {"qn_lit_int(qn_lit('-07', 'http://www.w3.org/2001/XMLSchema#integer', 0))", integer(-7)},
      {"qn_lit_int(qn_lit('7', 'http://www.w3.org/2001/XMLSchema#long', 0))", null()},
      {"qn_lit_int(qn_lit('1.0', 'http://www.w3.org/2001/XMLSchema#integer', 0))", null()},
      // an ill-typed literal has no class; its truth value is false where it is a boolean or number
      {"qn_vkind(qn_lit('x', 'http://www.w3.org/2001/XMLSchema#date', 0), 10)", null()},
      {"qn_vkind(qn_lit('x', 'urn:dt', 0), 10)", integer(11)},
      {"qn_lit_ebv(qn_lit('yes', 'http://www.w3.org/2001/XMLSchema#boolean', 0))", integer(0)},
      {"qn_lit_ebv(qn_lit('-0.0', 'http://www.w3.org/2001/XMLSchema#decimal', 0))", integer(0)},
      {"qn_lit_ebv(qn_lit('2', 'http://www.w3.org/2001/XMLSchema#integer', 0))", integer(1)},
      {"qn_lit_ebv(qn_lit('a', 'en', 1))", integer(1)},
      {"qn_lit_ebv(qn_lit('x', 'http://www.w3.org/2001/XMLSchema#date', 0))", null()},
      {"qn_lit_ebv(qn_lit('5', 'http://www.w3.org/2001/XMLSchema#long', 0))", null()},
      {"qn_vkind(qn_lit('1.5', 'http://www.w3.org/2001/XMLSchema#decimal', 0), 10)", integer(5)},
      {"qn_vkey(qn_lit('1.50', 'http://www.w3.org/2001/XMLSchema#decimal', 0), 10) = qn_vkey(1.5, 5)", integer(1)},
      {"qn_vkey(qn_lit('a', 'EN', 1), 10) = qn_vkey(qn_lit('a', 'en', 1), 10)", integer(1)},
      {"qn_vkey(qn_lit('a', 'en', 1), 10) = qn_vkey('a', 9)", integer(0)},
      // an IRI's text that names a node is the node
      {"qn_iri_id('urn:quarnel:node:7')", integer(7 * 16 + 1)},
      {"qn_iri_id('urn:quarnel:bnode:2') & 15", integer(2)},
      {"qn_iri_id('urn:quarnel:node:07')", null()},
      {"qn_iri_id('urn:x:a')", null()},
      {"qn_vkind('urn:quarnel:node:7', 2)", integer(1)},
      {"qn_vkind('urn:x:a', 2)", integer(2)},
  };
  // qn_iri_id reads the node IRI form as its identifier, here 7 shifted left 4 with 1 in the low
  // four bits, while the blank-node form has 2 there. Leading zeros and other IRIs give NULL, and
  // qn_vkind under 2 tells the node form (1) from other IRIs (2).
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// A term held as a stored term (its identifier, and its dictionary row where it has one) and the
// same term computed give one cell and one identity key; terms that are equal values stay apart.
TEST_F(Builtin, MixedCanonOneCellPerTerm) {
  using qn_core::Tag;
  const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
  // A term as the store yields it: its identifier plus the dictionary's lex, datatype and language
  // columns, NULL where a column has no value.
  struct Stored {
    std::int64_t id;
    SqlValue lex, dt, lang;
  };
  // Makes a dictionary-backed identifier with the given tag and number 3.
  auto row = [](Tag tag, std::string lex, std::optional<std::string> dt = {}, std::optional<std::string> lang = {}) {
    return Stored{qn_core::ObjectId::make(tag, 3).as_i64(), SqlValue::text(std::move(lex)),
                  dt ? SqlValue::text(*dt) : SqlValue::null(), lang ? SqlValue::text(*lang) : SqlValue::null()};
  };
  // Uses the codec's inline identifier, with every dictionary column NULL.
  auto inline_term = [](const Value& val) {
    return Stored{qn_core::codec::encode(val).inline_id().as_i64(), SqlValue::null(), SqlValue::null(), SqlValue::null()};
  };
  struct Case {
    const char* name;
    Stored stored;
    std::string computed;  // SQL of the computed Mixed cell
  };
  // The computed side writes each term as SQL would produce it: a plain literal for strings and
  // numbers, qn_mixed with 2 for an IRI, and qn_mixed with 3 for a boxed literal.
  const Case cases[] = {
      {"short string", inline_term(Value::str("x")), "'x'"},
      {"long string", row(Tag::STR, "a longer string"), "'a longer string'"},
      {"double", row(Tag::DOUBLE, "2.0E0", xsd + "double"), "2.0"},
      {"negative zero", row(Tag::DOUBLE, "-0.0E0", xsd + "double"), "-0.0"},
      {"IRI", row(Tag::IRI, "urn:quarnel:v:z"), "qn_mixed('urn:quarnel:v:z', 2)"},
      {"node by its IRI", inline_term(Value(v::Node{7})), "qn_mixed('urn:quarnel:node:7', 2)"},
      {"language-tagged string", row(Tag::LANG_STR, "x", {}, "en"), "qn_mixed('x' || char(1) || '@en', 3)"},
      {"typed literal", row(Tag::TYPED, "a", "urn:my:dt"), "qn_mixed('a' || char(1) || 'urn:my:dt', 3)"},
      {"integer past the inline range", row(Tag::TYPED, "576460752303423488", xsd + "integer"), "576460752303423488"},
      {"date", inline_term(Value(v::Date{19753})), "qn_mixed('2024-01-31' || char(1) || '" + xsd + "date', 3)"},
  };
  for (const auto& c : cases) {
    // ?1 to ?4 bind identifier, lex, datatype and language, in the argument order qn_mixed_canon
    // takes on the stored side.
    const Params p({SqlValue::integer(c.stored.id), c.stored.lex, c.stored.dt, c.stored.lang});
    const std::string stored = "qn_mixed_canon(qn_mixed(?1, 1), ?2, ?3, ?4)";
    const std::string computed = "qn_mixed_canon(" + c.computed + ", NULL, NULL, NULL)";
    EXPECT_EQ(eval(stored, p), eval(computed)) << c.name;
    // Equal cells are not the whole check: the identity keys must match as well.
    EXPECT_EQ(eval("qn_term_key(" + stored + ", 0)", p), eval("qn_term_key(" + computed + ", 0)")) << c.name;
  }
  // Each pair is equal or close as a value but is a different term: integer and double 2, positive
  // and negative zero, text and number, plain and tagged string, string and IRI. Each must keep
  // its own key.
  const std::pair<std::string, std::string> apart[] = {
      {"2", "2.0"}, {"0.0", "-0.0"}, {"'2'", "2"}, {"'x'", "qn_mixed('x' || char(1) || '@en', 3)"},
      {"'urn:quarnel:v:z'", "qn_mixed('urn:quarnel:v:z', 2)"},
  };
  for (const auto& [a, b] : apart) {
    // Canonicalises with no dictionary columns, then takes the identity key with argument 0, as in
    // the loop above.
    auto key = [&](const std::string& x) { return eval("qn_term_key(qn_mixed_canon(" + x + ", NULL, NULL, NULL), 0)"); };
    EXPECT_NE(key(a), key(b)) << a << " / " << b;
  }
  // A real's key begins with a byte no Mixed cell (0xFF) and no boolean's key begins with.
  EXPECT_EQ(eval("hex(qn_term_key(-2.0, 0))"), SqlValue::text("FEC000000000000000"));
}

TEST(UnboxedValue, ValueOfEachShape) {
  // A well-typed xsd:integer becomes an integer, '@' marks a language, and text without a
  // separator is a plain string. An unknown datatype, or an integer that does not parse, stays a
  // typed literal.
  EXPECT_EQ(udf_fn::unboxed_value("5\x01http://www.w3.org/2001/XMLSchema#integer"), Value::integer(5));
  EXPECT_EQ(udf_fn::unboxed_value("chat\x01@fr"), Value::lang_str("chat", "fr"));
  EXPECT_EQ(udf_fn::unboxed_value("plain"), Value::str("plain"));
  EXPECT_EQ(udf_fn::unboxed_value("x\x01urn:my:dt"), Value::typed("x", "urn:my:dt"));
  EXPECT_EQ(udf_fn::unboxed_value("x\x01http://www.w3.org/2001/XMLSchema#integer"),
            Value::typed("x", "http://www.w3.org/2001/XMLSchema#integer"));
}

}  // namespace
}  // namespace qn_exec::testing
