/*
 * Tests the built-in Cypher functions through call_value. It takes a lower-case name, an argument
 * list, a call environment and the call's span, and returns an error, a value, or nothing when the
 * function is left to the statement. Each case names a call and its expected value or error. check
 * runs one case, builds a readable label from its arguments and compares the outcome, and
 * check_all runs a list of cases under one environment. The environment supplies the statement
 * time, which timestamp and the argument-less temporal constructors read, and a counter that rand
 * combines with that time.
 */
#include "qn-cypher/exec/funcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace qn_cypher::exec::funcs {
namespace {

using value::ValList;
using value::ValMap;

// One-letter builders for each value kind keep the case tables short: D takes days, DT takes
// milliseconds and an offset in minutes, and LDT takes milliseconds.
Val N() { return Val::null(); }
Val B(bool b) { return Val::boolean(b); }
Val I(std::int64_t n) { return Val::integer(n); }
Val F(double x) { return Val::flt(x); }
Val S(std::string s) { return Val::str(std::move(s)); }
Val L(ValList items) { return Val::list(std::move(items)); }
Val M(ValMap entries) { return Val::map(std::move(entries)); }
Val D(std::int64_t days) { return Val::date(days); }
Val DT(std::int64_t ms, std::int16_t offset) { return Val::datetime(ms, offset); }
Val LDT(std::int64_t ms) { return Val::local_datetime(ms); }

// The int64 bounds, used to probe overflow at the edges of substring, range, abs and the integer
// parsers.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// An expected failure: its message, and whether it is an unsupported feature (else an
// evaluation error).
struct Err {
  std::string message;
  bool unsupported = false;
};
using Expect = std::variant<Val, Err>;

// One call: the function name, its arguments, and either the value it must return or the failure
// it must raise.
struct Case {
  std::string name;
  ValList args;
  Expect expect;
};

// Prefixes the display text with the kind name so that values of different kinds can be told apart
// in failure messages.
std::string show(const Val& v) {
  return std::string(kind_name(v)) + " " + v.to_display();
}

// Calls with a copy of the arguments and the fixed span 3..9. An expected value must come back,
// and an empty result counts as a failure. An expected error must match both message and kind, and
// an unsupported error must also carry the call's span.
void check(const Case& c, const CallEnv& env = {}) {
  ValList args = c.args;
  auto r = call_value(env, c.name, args, Span{3, 9});
  std::string label = c.name + "(";
  for (const auto& a : c.args) label += show(a) + ", ";
  label += ")";
  if (const auto* want = std::get_if<Val>(&c.expect)) {
    ASSERT_TRUE(r) << label << ": " << r.error().message();
    ASSERT_TRUE(r->has_value()) << label << ": left to the statement";
    EXPECT_EQ(**r, *want) << label << ": got " << show(**r) << ", want " << show(*want);
    return;
  }
  const auto& err = std::get<Err>(c.expect);
  ASSERT_FALSE(r) << label << ": got " << (r->has_value() ? show(**r) : "nothing");
  EXPECT_EQ(r.error().message(), err.message) << label;
  if (err.unsupported) {
    ASSERT_TRUE(std::holds_alternative<CypherError::Unsupported>(r.error())) << label;
    EXPECT_EQ(r.error().span(), (Span{3, 9})) << label;
  } else {
    EXPECT_TRUE(std::holds_alternative<CypherError::Eval>(r.error())) << label;
  }
}

void check_all(std::initializer_list<Case> cases, const CallEnv& env = {}) {
  for (const auto& c : cases) check(c, env);
}

TEST(Funcs, NullRuleArityAndDispatch) {
  // Null arguments make null-propagating functions return null before the argument count is
  // checked, so keys with three arguments is still null; coalesce, nullif and exists handle null
  // themselves. nullif compares by value, so 1 and 1.0 count as equal. Names with no
  // implementation report an unsupported function at the call's span.
  check_all({
      {"size", {N()}, N()},
      {"substring", {S("abc"), N()}, N()},
      {"left", {N(), I(2)}, N()},
      {"atan2", {I(1), N()}, N()},
      {"keys", {N(), I(1), I(2)}, N()},  // the null rule comes before the count
      {"tointeger", {N()}, N()},
      {"size", {}, Err{"size() takes 1..1 arguments, got 0"}},
      {"tostring", {I(1), I(2)}, Err{"tostring() takes 1..1 arguments, got 2"}},
      {"tointeger", {S("1"), I(2)}, I(1)},  // reads its first argument only
      {"tointeger", {}, Err{"tointeger() takes 1..1 arguments, got 0"}},
      {"sqrt", {}, Err{"sqrt() takes 1..1 arguments, got 0"}},
      {"toupper", {I(1)}, Err{"toupper() is not defined for Integer"}},
      {"exists", {N()}, B(false)},
      {"exists", {I(0)}, B(true)},
      {"exists", {}, Err{"exists() takes 1..1 arguments, got 0"}},
      {"isempty", {S("")}, B(true)},
      {"isempty", {L({})}, B(true)},
      {"isempty", {M({})}, B(true)},
      {"isempty", {S("a")}, B(false)},
      {"isempty", {N()}, N()},
      {"isempty", {I(0)}, Err{"isempty() is not defined for Integer"}},
      {"coalesce", {}, N()},
      {"coalesce", {N(), N()}, N()},
      {"coalesce", {N(), I(2), I(3)}, I(2)},
      {"nullif", {I(1), I(1)}, N()},
      {"nullif", {I(1), F(1.0)}, N()},
      {"nullif", {I(1), I(2)}, I(1)},
      {"nullif", {I(1), N()}, I(1)},
      {"nullif", {N(), I(1)}, N()},
      {"nullif", {I(1)}, Err{"nullif() takes 2..2 arguments, got 1"}},
      {"e", {}, F(2.718281828459045)},
      {"pi", {I(1)}, F(3.141592653589793)},
      {"randomuuid", {}, Err{"function `randomuuid`", true}},
      {"date.statement", {}, Err{"function `date.statement`", true}},
      {"datetime.fromepochmillis", {I(0)}, Err{"function `datetime.fromepochmillis`", true}},
  });
}

TEST(Funcs, EntityFunctionsAreLeftToTheStatement) {
  // Entity functions given a plain map return an empty result, which leaves them to the statement,
  // and null_propagates marks them as null-in, null-out.
  for (const char* name : {"id", "elementid", "labels", "type", "startnode", "endnode", "keys", "properties"}) {
    ValList args{M({})};
    auto r = call_value({}, name, args, {});
    ASSERT_TRUE(r) << name;
    EXPECT_FALSE(r->has_value()) << name;
    EXPECT_TRUE(null_propagates(name)) << name;
  }
  // Functions that treat null or missing arguments in their own way, such as date() with no
  // arguments reading the statement time, do not propagate null.
  EXPECT_FALSE(null_propagates("coalesce"));
  EXPECT_FALSE(null_propagates("date"));
  EXPECT_FALSE(null_propagates("nullif"));
  EXPECT_TRUE(null_propagates("isnan"));
}

TEST(Funcs, StringsCountCharacters) {
  // Lengths and positions count code points, not bytes, so the four-byte emoji is one character.
  // Case mapping can change the length. substring clamps a start plus length that would overflow.
  // split with an empty separator yields each character, and replace with an empty search string
  // inserts the replacement around every character. trim also removes no-break and ideographic
  // spaces.
  check_all({
      {"toupper", {S("abc")}, S("ABC")},
      {"toupper", {S("stra\u00dfe")}, S("STRASSE")},  // one character becomes two
      {"tolower", {S("\u0391\u03a3")}, S("\u03b1\u03c2")},  // a final capital sigma becomes the final form
      {"tolower", {S("\u0130")}, S("i\u0307")},
      {"size", {S("h\u00e9llo")}, I(5)},
      {"size", {S("e\u0301")}, I(2)},  // a combining mark is a character of its own
      {"char_length", {S("\U0001F600x")}, I(2)},
      {"size", {L({I(1), N()})}, I(2)},
      {"size", {I(1)}, Err{"size() is not defined for Integer"}},
      {"reverse", {S("abc")}, S("cba")},
      {"reverse", {S("a\u00e9\U0001F600")}, S("\U0001F600\u00e9a")},
      {"reverse", {L({I(1), I(2)})}, L({I(2), I(1)})},
      {"reverse", {}, N()},
      {"substring", {S("hello"), I(1), I(3)}, S("ell")},
      {"substring", {S("hello"), I(10)}, S("")},
      {"substring", {S("h\u00e9llo"), I(1), I(2)}, S("\u00e9l")},
      {"substring", {S("abc"), I(1), I(kMax)}, S("bc")},  // start + length would overflow
      {"substring", {S("abc"), I(kMax), I(kMax)}, S("")},
      {"substring", {S("hello"), I(-1)}, Err{"substring() start must not be negative"}},
      {"substring", {S("hello"), I(0), I(-1)}, Err{"substring() length must not be negative"}},
      {"substring", {I(1), I(0)}, Err{"substring() takes a String as its first argument, not Integer"}},
      {"substring", {S("a"), F(0.0)}, Err{"substring() takes an Integer as its second argument, not Float"}},
      {"substring", {S("a")}, Err{"substring() takes 2..3 arguments, got 1"}},
      {"left", {S("hello"), I(10)}, S("hello")},
      {"left", {S("h\u00e9llo"), I(2)}, S("h\u00e9")},
      {"right", {S("hello"), I(2)}, S("lo")},
      {"right", {S("h\u00e9llo"), I(4)}, S("\u00e9llo")},
      {"right", {S("abc"), I(kMax)}, S("abc")},
      {"left", {S("hello"), I(-1)}, Err{"left() length must not be negative"}},
      {"right", {S("hello"), I(-1)}, Err{"right() length must not be negative"}},
      {"split", {S("a,b,,c"), S(",")}, L({S("a"), S("b"), S(""), S("c")})},
      {"split", {S(",a"), S(",")}, L({S(""), S("a")})},
      {"split", {S("abc"), S("")}, L({S("a"), S("b"), S("c")})},
      {"split", {S("\u00e9\u00e8"), S("")}, L({S("\u00e9"), S("\u00e8")})},
      {"split", {S(""), S("")}, L({})},
      {"split", {S("abc"), S("x")}, L({S("abc")})},
      {"split", {S("abc"), I(1)}, Err{"split() takes a String as its second argument, not Integer"}},
      {"replace", {S("aaa"), S("aa"), S("b")}, S("ba")},
      {"replace", {S("ab"), S(""), S("-")}, S("-a-b-")},
      {"replace", {S("\u00e9"), S(""), S("-")}, S("-\u00e9-")},
      {"replace", {S("a"), S("a"), I(1)}, Err{"replace() takes a String as its third argument, not Integer"}},
      {"trim", {S("\u00a0 x y\u3000\n")}, S("x y")},
      {"ltrim", {S("  x  ")}, S("x  ")},
      {"rtrim", {S("  x  ")}, S("  x")},
      {"trim", {S("   ")}, S("")},
  });
}

TEST(Funcs, Conversions) {
  // Text converts to an integer by parsing a number and truncating toward zero, so "-3.99" gives
  // -3 and "1e3" gives 1000. Values past the int64 range, hex and empty text give null. A type the
  // function does not accept raises an error, while the ornull forms return null instead.
  // toboolean reads text case-insensitively but rejects surrounding space, and treats a nonzero
  // integer as true.
  check_all({
      {"tostring", {I(-3)}, S("-3")},
      {"tostring", {F(1.0)}, S("1.0")},
      {"tostring", {B(true)}, S("true")},
      {"tostring", {D(19782)}, S("2024-02-29")},
      {"tostring", {S("x")}, S("x")},
      {"tostring", {L({I(1)})}, Err{"tostring() is not defined for List"}},
      {"tostringornull", {L({I(1)})}, N()},
      {"tointeger", {S(" 12 ")}, I(12)},
      {"tointeger", {S("12.9")}, I(12)},
      {"tointeger", {S("-3.99")}, I(-3)},
      {"tointeger", {S("1e3")}, I(1000)},
      {"tointeger", {S("9223372036854775807")}, I(kMax)},
      {"tointeger", {S("-9223372036854775808")}, I(kMin)},
      {"tointeger", {S("9223372036854775808")}, N()},
      {"tointeger", {S("9.3e18")}, N()},
      {"tointeger", {S("0x10")}, N()},
      {"tointeger", {S("+")}, N()},
      {"tointeger", {S("")}, N()},
      {"tointeger", {B(true)}, I(1)},
      {"tointeger", {F(-2.7)}, I(-2)},
      {"tointeger", {F(9.3e18)}, N()},
      {"tointeger", {F(kNaN)}, N()},
      {"tointeger", {L({I(1)})}, Err{"tointeger() is not defined for List"}},
      {"tointegerornull", {L({I(1)})}, N()},
      {"tofloat", {S("1e3")}, F(1000.0)},
      {"tofloat", {S(" .5 ")}, F(0.5)},
      {"tofloat", {S("-Infinity")}, F(-kInf)},
      {"tofloat", {S("1e999")}, F(kInf)},
      {"tofloat", {S("1 000")}, N()},
      {"tofloat", {S("abc")}, N()},
      {"tofloat", {I(3)}, F(3.0)},
      {"tofloat", {B(true)}, Err{"tofloat() is not defined for Boolean"}},
      {"tofloatornull", {B(true)}, N()},
      {"toboolean", {S("TRUE")}, B(true)},
      {"toboolean", {S("False")}, B(false)},
      {"toboolean", {S(" true")}, N()},
      {"toboolean", {I(0)}, B(false)},
      {"toboolean", {I(-2)}, B(true)},
      {"toboolean", {F(1.0)}, Err{"toboolean() is not defined for Float"}},
      {"tobooleanornull", {F(1.0)}, N()},
  });
  // NaN is checked with std::isnan instead of through an expected value.
  ValList args{S("nan")};
  auto r = call_value({}, "tofloat", args, {});
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(std::isnan((*r)->as_float()));
}

TEST(Funcs, Numbers) {
  // round moves halves away from zero, so -2.5 becomes -3.0. With a precision p, a scale of 10^p
  // that overflows leaves the value unchanged, one that underflows to zero gives a zero with the
  // value's sign, and infinity stays infinite. abs of the smallest integer has no positive
  // counterpart and fails as an overflow; sign of NaN is 0.
  check_all({
      {"abs", {I(-5)}, I(5)},
      {"abs", {F(-0.0)}, F(0.0)},
      {"abs", {I(kMin)}, Err{"integer overflow"}},
      {"abs", {S("1")}, Err{"abs() is not defined for String"}},
      {"sign", {F(-0.5)}, I(-1)},
      {"sign", {F(kNaN)}, I(0)},
      {"sign", {I(7)}, I(1)},
      {"ceil", {I(1)}, F(1.0)},
      {"floor", {F(-0.5)}, F(-1.0)},
      {"sqrt", {I(4)}, F(2.0)},
      {"log", {I(0)}, F(-kInf)},
      {"haversin", {I(0)}, F(0.0)},
      {"degrees", {I(1)}, F(57.29577951308232)},
      {"atan2", {I(0), I(1)}, F(0.0)},
      {"atan2", {S("y"), B(true)}, Err{"atan2() takes a number as its first argument, not String"}},
      {"atan2", {I(1), B(true)}, Err{"atan2() takes a number as its second argument, not Boolean"}},
      {"isnan", {I(1)}, B(false)},
      {"isnan", {F(kNaN)}, B(true)},
      {"round", {F(2.5)}, F(3.0)},
      {"round", {F(-2.5)}, F(-3.0)},
      {"round", {F(3.14159), I(2)}, F(3.14)},
      {"round", {F(3.14159), F(2.0)}, F(3.0)},  // a Float precision counts as 0
      {"round", {F(1250.0), I(-2)}, F(1300.0)},
      {"round", {F(1.5), I(400)}, F(1.5)},  // 10^400 is infinite: the value keeps its digits
      {"round", {F(123.0), I(-400)}, F(0.0)},  // 10^-400 is zero: nothing is left
      {"round", {F(-123.0), I(-400)}, F(-0.0)},
      {"round", {F(kInf), I(-400)}, F(kInf)},
      {"round", {F(2.5), I(std::int64_t{1} << 32)}, F(3.0)},  // the low 32 bits: precision 0
  });
  // NaN with a precision whose scale is infinite stays NaN.
  ValList args{F(kNaN), I(400)};
  auto r = call_value({}, "round", args, {});
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(std::isnan((*r)->as_float()));
}

TEST(Funcs, Range) {
  // A step that points away from the end gives an empty list, and a null in any argument gives
  // null. Stepping past the end does not overflow: starting at kMax - 1 with a step of 5 yields
  // only kMax - 1. At most 50000000 elements are allowed, so even the full int64 span fails.
  check_all({
      {"range", {I(1), I(3)}, L({I(1), I(2), I(3)})},
      {"range", {I(3), I(1)}, L({})},
      {"range", {I(10), I(0), I(-3)}, L({I(10), I(7), I(4), I(1)})},
      {"range", {I(kMax - 1), I(kMax), I(5)}, L({I(kMax - 1)})},
      {"range", {I(kMin), I(kMin + 1), I(-1)}, L({})},
      {"range", {I(kMin + 1), I(kMin), I(-3)}, L({I(kMin + 1)})},
      {"range", {I(0), I(1), I(0)}, Err{"range() step must not be zero"}},
      {"range", {I(1), S("a")}, Err{"range() takes an Integer as its second argument, not String"}},
      {"range", {I(1), N()}, N()},
      {"range", {I(1), I(2), N()}, N()},
      {"range", {I(1), I(2), F(1.0)}, Err{"range() takes an Integer as its third argument, not Float"}},
      {"range", {I(1)}, Err{"range() takes 2..3 arguments, got 1"}},
      {"range", {I(1), I(50000001)}, Err{"range() of more than 50000000 elements"}},
      {"range", {I(0), I(100000000), I(2)}, Err{"range() of more than 50000000 elements"}},  // 50000001 elements
      {"range", {I(kMin), I(kMax)}, Err{"range() of more than 50000000 elements"}},
      {"range", {I(kMax), I(kMin), I(-1)}, Err{"range() of more than 50000000 elements"}},
  });
}

TEST(Funcs, RandAndTimestampReadTheStatement) {
  // A fixed time and counter make rand reproducible: two calls with the same environment give the
  // same value in [0, 1).
  const CallEnv env{1714557600000, 3};
  ValList none;
  auto a = call_value(env, "rand", none, {});
  auto b = call_value(env, "rand", none, {});
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(**a, **b);
  double x = (*a)->as_float();
  EXPECT_GE(x, 0.0);
  EXPECT_LT(x, 1.0);
  // The counter enters below the 11 bits that are shifted out: only a move past them shows.
  auto c = call_value(CallEnv{env.now, 3 + 2048}, "rand", none, {});
  EXPECT_NE(**c, **a);
  // Wrapping arithmetic: the all-ones pattern shifted right by 11 bits is the largest result.
  auto edge = call_value(CallEnv{-1, 0}, "rand", none, {});
  // 0x1.0p-53 is 2^-53, which scales the 53 bits left after the shift into [0, 1).
  EXPECT_EQ(**edge, F(static_cast<double>((std::uint64_t{0} - 6364136223846793005ULL) >> 11) * 0x1.0p-53));
  // timestamp returns the environment's time unchanged.
  check({"timestamp", {}, I(env.now)}, env);
}

// 2024-05-01T10:00:00Z
constexpr std::int64_t kMay1At10 = 1714557600000;
// Milliseconds in an hour.
constexpr std::int64_t kHour = 3600000;

TEST(Funcs, TemporalFromTextsAndValues) {
  // date of a datetime takes the local day: the first datetime case is 01:30 UTC on day 19845, but
  // at -02:00 it is 23:30 on day 19844. One millisecond before the epoch falls on day -1, rounding
  // down. Text without an offset is read as UTC; datetime keeps a written offset, while
  // localdatetime keeps only the wall-clock time.
  check_all({
      {"date", {S("2024-02-29")}, D(19782)},
      {"date", {S("2023-02-29")}, Err{"invalid date '2023-02-29'"}},
      {"date", {S("x"), I(1)}, Err{"invalid date 'x'"}},
      {"date", {N()}, N()},
      {"date", {DT(kMay1At10 + 15 * kHour + 30 * 60000, -120)}, D(19844)},  // 2024-05-01T23:30-02:00
      {"date", {DT(-1, 0)}, D(-1)},
      {"date", {LDT(-1)}, D(-1)},
      {"date", {M({})}, Err{"date() is not defined for Map"}},
      {"date", {I(1)}, Err{"date() is not defined for Integer"}},
      {"datetime", {S("2024-05-01T10:00:00")}, DT(kMay1At10, 0)},
      {"datetime", {S("2024-05-01T10:00:00+02:00")}, DT(kMay1At10 - 2 * kHour, 120)},
      {"localdatetime", {S("2024-05-01T10:00:00+02:00")}, LDT(kMay1At10)},
      {"localdatetime", {S("2024-05-01T10:00:00")}, LDT(kMay1At10)},
      {"datetime", {S("2024-13-01T00:00:00Z")}, Err{"invalid datetime '2024-13-01T00:00:00Z'"}},
      {"localdatetime", {S("noon")}, Err{"invalid localdatetime 'noon'"}},
      {"datetime", {D(19844)}, DT(19844 * 86400000LL, 0)},
      {"localdatetime", {D(19844)}, LDT(19844 * 86400000LL)},
      {"datetime", {LDT(kMay1At10)}, DT(kMay1At10, 0)},
      {"localdatetime", {DT(kMay1At10, 120)}, LDT(kMay1At10 + 2 * kHour)},
      {"datetime", {DT(kMay1At10, 120)}, DT(kMay1At10, 120)},
      {"datetime", {N()}, N()},
      {"datetime", {M({})}, Err{"datetime() with a map argument", true}},
      {"localdatetime", {M({})}, Err{"localdatetime() with a map argument", true}},
      {"datetime", {I(1)}, Err{"datetime() is not defined for Integer"}},
  });
}

TEST(Funcs, TemporalOutOfRangeIsAnErrorNotAWrappedInstant) {
  constexpr std::int64_t kFarDay = std::int64_t{1} << 58;  // a date the store holds; its midnight does not fit
  // 2^58 days times 86400000 ms exceeds int64, so converting that date fails instead of wrapping.
  // For kMax at +840 minutes the result is day 106751991167, the last day whose midnight still
  // fits, as the final case shows.
  check_all({
      {"datetime", {D(kFarDay)}, Err{"datetime() date is out of range"}},
      {"localdatetime", {D(-kFarDay)}, Err{"localdatetime() date is out of range"}},
      {"localdatetime", {DT(kMax, 60)}, Err{"localdatetime() datetime is out of range"}},
      {"date", {DT(kMax, 840)}, D(106751991167)},  // computed from the day, without a sum that overflows
      {"date", {DT(kMin, -840)}, D(-106751991168)},
      {"datetime", {D(106751991167)}, DT(106751991167 * 86400000LL, 0)},
  });
}

TEST(Funcs, TemporalFromTheStatementTime) {
  // A statement time of -1 ms lands on day -1 for all three constructors, and the datetime gets a
  // zero offset.
  check_all({{"date", {}, D(-1)}, {"datetime", {}, DT(-1, 0)}, {"localdatetime", {}, LDT(-1)}}, CallEnv{-1, 0});
  check_all({{"date", {}, D(19844)}, {"datetime", {}, DT(kMay1At10, 0)}}, CallEnv{kMay1At10, 0});
}

TEST(Funcs, ZonesAndDaylightSaving) {
  // 2024-10-27T00:30Z
  constexpr std::int64_t kOct27At0030 = 1729989000000;
  // A bracketed zone name supplies the offset in force at that local time, here 120 or 60 minutes
  // depending on the season. An offset written before the bracket wins, and with one present an
  // unknown zone is accepted. Without an offset, unknown, wrongly cased, path-like or unclosed
  // zone names are refused, as is a local time skipped when clocks go forward. localdatetime
  // ignores the zone.
  check_all({
      {"datetime", {S("2024-05-01T10:00:00[Europe/Berlin]")}, DT(kMay1At10 - 2 * kHour, 120)},
      {"datetime", {S("2024-01-15T10:00:00[Europe/Berlin]")}, DT(1705309200000, 60)},
      {"datetime", {S("2024-05-01T10:00:00[America/New_York]")}, DT(kMay1At10 + 4 * kHour, -240)},
      {"datetime", {S("2024-05-01T10:00:00[Asia/Kolkata]")}, DT(kMay1At10 - 5 * kHour - 30 * 60000, 330)},
      {"datetime", {S("2024-05-01T10:00:00Z[Europe/Berlin]")}, DT(kMay1At10, 0)},  // the head's own offset wins
      {"datetime", {S("2024-05-01T10:00:00+01:00[Not/AZone]")}, DT(kMay1At10 - kHour, 60)},
      {"datetime", {S("2024-10-27T02:30:00[Europe/Berlin]")}, DT(kOct27At0030, 120)},  // twice: the first
      {"datetime", {S("2024-03-31T02:30:00[Europe/Berlin]")},
       Err{"invalid datetime '2024-03-31T02:30:00[Europe/Berlin]'"}},  // in the gap
      {"datetime", {S("2024-05-01T10:00:00[Not/AZone]")}, Err{"invalid datetime '2024-05-01T10:00:00[Not/AZone]'"}},
      {"datetime", {S("2024-05-01T10:00:00[europe/berlin]")},
       Err{"invalid datetime '2024-05-01T10:00:00[europe/berlin]'"}},
      {"datetime", {S("2024-05-01T10:00:00[../../../etc/localtime]")},
       Err{"invalid datetime '2024-05-01T10:00:00[../../../etc/localtime]'"}},
      {"datetime", {S("2024-05-01T10:00:00[/usr/share/zoneinfo/UTC]")},
       Err{"invalid datetime '2024-05-01T10:00:00[/usr/share/zoneinfo/UTC]'"}},
      {"datetime", {S("2024-05-01T10:00:00[Europe/Berlin")},
       Err{"invalid datetime '2024-05-01T10:00:00[Europe/Berlin'"}},
      {"localdatetime", {S("2024-05-01T10:00:00[Not/AZone]")}, LDT(kMay1At10)},
      {"localdatetime", {S("2024-05-01T10:00:00+02:00[Europe/Paris]")}, LDT(kMay1At10)},
  });
  // The display writes a zero offset as Z and writes a zone's offset as numbers, without the zone
  // name.
  auto dt = parse_datetime_text("2024-05-01T10:00:00[UTC]", false);
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->to_display(), "2024-05-01T10:00:00.000Z");
  auto berlin = parse_datetime_text("2024-05-01T10:00:00[Europe/Berlin]", false);
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->to_display(), "2024-05-01T10:00:00.000+02:00");
}

TEST(Funcs, ParseIntText) {
  // parse_int_text returns no value instead of an error. It trims Unicode spaces, accepts a
  // leading plus only before digits, truncates decimals and exponents toward zero, and rejects
  // infinity, NaN, hex and anything past the int64 range.
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"42", 42}, {" -7 ", -7}, {"3.99", 3}, {"-3.99", -3}, {"1e3", 1000}, {"+5", 5},
      {"9223372036854775807", kMax}, {"9.3e18", std::nullopt}, {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"0x10", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"\u20037\u2003", 7},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_int_text(text), want) << text;
}

}  // namespace
}  // namespace qn_cypher::exec::funcs
