/*
 * Checks the value layer end to end: how literal text with an XSD datatype or a language tag
 * becomes an inline variant or stays a typed literal, the date, date-time and double grammars and
 * their canonical printing, the lenient number reading, canonical's idempotence, the three text
 * renderings, and the identity bytes. Most tests are tables of input and expected result run in
 * one loop, with the input echoed on failure.
 */
#include "qn-core/value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qn_core {
namespace {

using namespace value;

// Builds a literal with a datatype and no language tag, the shape most cases below need.
Value lit(std::string_view lex, std::string_view dt) { return Value::literal(lex, dt, std::nullopt); }

// Each pair is (what literal produced, what it should equal): a valid in-range lexical form
// becomes its inline variant, and anything invalid, out of range or zoned stays Typed with the
// datatype kept.
TEST(Value, LiteralsOfKnownDatatypes) {
  // 2024-02-29 is day 19782 counted from 1970-01-01. 2023-02-29 is no date, so it stays Typed as
  // written. A zoned date stays Typed with its zone rewritten, so +00:00 and -00:00 both print as
  // Z. A five-digit year with a leading zero and a +14:01 zone are both rejected and kept
  // verbatim. 2^59 and -(2^59+1) fall outside the inline integer range, so they stay Typed in
  // canonical form. A language tag wins over any datatype and is lowercased.
  const std::pair<Value, Value> cases[] = {
      {lit("2024-02-29", kXsdDate), Date{19782}},
      {lit("2023-02-29", kXsdDate), Value::typed("2023-02-29", kXsdDate)},
      {lit("2024-02-29Z", kXsdDate), Value::typed("2024-02-29Z", kXsdDate)},
      {lit("2024-02-29+00:00", kXsdDate), Value::typed("2024-02-29Z", kXsdDate)},
      {lit("2024-02-29-00:00", kXsdDate), Value::typed("2024-02-29Z", kXsdDate)},
      {lit("2024-02-29+14:00", kXsdDate), Value::typed("2024-02-29+14:00", kXsdDate)},
      {lit("-0044-03-15-05:30", kXsdDate), Value::typed("-0044-03-15-05:30", kXsdDate)},
      {lit("02024-02-29Z", kXsdDate), Value::typed("02024-02-29Z", kXsdDate)},
      {lit("2024-02-29+14:01", kXsdDate), Value::typed("2024-02-29+14:01", kXsdDate)},
      {lit("10", kXsdInteger), Value::integer(10)},
      {lit("+010", kXsdInteger), Value::integer(10)},
      {lit("-0", kXsdInteger), Value::integer(0)},
      {lit("576460752303423488", kXsdInteger), Value::typed("576460752303423488", kXsdInteger)},
      {lit("-000576460752303423489", kXsdInteger), Value::typed("-576460752303423489", kXsdInteger)},
      {lit("1.0", kXsdInteger), Value::typed("1.0", kXsdInteger)},
      {lit("TRUE", kXsdBoolean), Value::typed("TRUE", kXsdBoolean)},
      {lit("1", kXsdBoolean), Value::boolean(true)},
      {lit("0", kXsdBoolean), Value::boolean(false)},
      {lit("1e3", kXsdDecimal), Value::typed("1e3", kXsdDecimal)},
      {lit("+.50", kXsdDecimal), Decimal{"0.5"}},
      {lit("007", kXsdDecimal), Decimal{"7.0"}},
      {lit("-0.0", kXsdDecimal), Decimal{"0.0"}},
      {lit("5.", kXsdDecimal), Decimal{"5.0"}},
      {lit("1e400", kXsdDouble), Double{HUGE_VAL}},
      {lit("-1e-400", kXsdDouble), Double{-0.0}},
      {lit("x", kXsdString), Value::str("x")},
      {Value::literal("x", std::nullopt, std::nullopt), Value::str("x")},
      {Value::literal("x", kXsdInteger, "EN-gb"), Value::lang_str("x", "en-gb")},
      {lit("1", "http://www.w3.org/2001/XMLSchema#int"), Value::typed("1", "http://www.w3.org/2001/XMLSchema#int")},
  };
  // The failure message prints both sides with debug, which tells variants apart where display
  // would not.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want) << want.debug() << " got " << got.debug();
  // An overflowing double prints as INF, not as a huge exponent.
  EXPECT_EQ(lit("1e400", kXsdDouble).lexical(), "INF");
}

// The year has at least four digits, no leading zero once it is longer than four, and at most
// sixteen. Year 0 and -4 are leap years and -1 is not. Any text after the day must be a valid
// zone, so a trailing space fails.
TEST(Value, DateForms) {
  const std::pair<std::string_view, bool> cases[] = {
      {"1900-02-29", false}, {"2000-02-29", true}, {"0000-02-29", true}, {"-0004-02-29", true},
      {"-0001-02-29", false}, {"01000-01-01", false}, {"10000-01-01", true}, {"999-01-01", false},
      {"2024-04-31", false}, {"2024-13-01", false}, {"2024-1-01", false}, {"2024-01-01 ", false},
      {"2024-01-01+00:60", false}, {"2024-01-01-00:00", true}, {"", false}, {"-", false},
      {"123456789012345678901234567890-01-01", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(parse_date(text).has_value(), ok) << text;
  // Days count from 1970-01-01, so the day before is -1.
  EXPECT_EQ(parse_date("1970-01-01"), 0);
  EXPECT_EQ(parse_date("1969-12-31"), -1);
  EXPECT_EQ(format_date(0), "1970-01-01");
  // Years below 1000 and negative years come back zero-padded to four digits. A five-digit year
  // prints unpadded.
  EXPECT_EQ(format_date(*parse_date("0005-03-01")), "0005-03-01");
  EXPECT_EQ(format_date(*parse_date("-0044-03-15")), "-0044-03-15");
  EXPECT_EQ(format_date(*parse_date("12345-01-01")), "12345-01-01");
}

// 24:00:00 is accepted only with zero minutes, seconds and fraction, and it means midnight of the
// next day. A lowercase z, a bare point, a missing seconds field and a plain date all fail. A
// sixteen-digit negative year overflows the millisecond count and fails.
TEST(Value, DateTimeForms) {
  auto ms = [](std::string_view t) { return parse_datetime(t); };
  EXPECT_EQ(ms("2024-01-01T24:00:00")->ms, ms("2024-01-02T00:00:00")->ms);
  EXPECT_EQ(ms("2024-01-01T24:00:00.000")->ms, ms("2024-01-02T00:00:00")->ms);
  for (auto bad : {"2024-01-01T24:00:01", "2024-01-01T23:60:00", "2024-01-01T00:00:00.", "2024-01-01T24:00:00.1",
                   "2024-01-01T00:00:60", "2024-01-01T00:00", "2024-01-01", "2024-01-01T00:00:00z",
                   "-9999999999999999-01-01T00:00:00"})
    EXPECT_FALSE(ms(bad)) << bad;
  // Fraction digits past the third are cut, not rounded, so .1239 gives 123 ms.
  auto frac = ms("2024-01-01T00:00:00.1239Z");
  EXPECT_EQ(frac->ms % 1000, 123);
  EXPECT_EQ(format_datetime(frac->ms, frac->tz), "2024-01-01T00:00:00.123Z");
  EXPECT_EQ(ms("1970-01-01T00:00:00Z")->ms, 0);
  // ms is UTC: local midnight at -05:00 is five hours after UTC midnight.
  EXPECT_EQ(ms("1970-01-01T00:00:00-05:00")->ms, 5 * 3600000);
  EXPECT_EQ(format_datetime(0, 0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_datetime(0, -300), "1969-12-31T19:00:00.000-05:00");
  // A negative count floors into the previous day: -1 ms is 23:59:59.999 on 1969-12-31.
  EXPECT_EQ(format_datetime(-1, std::nullopt), "1969-12-31T23:59:59.999");
  // Only the 19-character form has no zone. Both +00:00 and -00:00 come back as Z.
  for (auto text : {"2024-05-06T07:08:09", "2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09-00:00"}) {
    auto p = ms(text);
    EXPECT_EQ(Value(DateTime{p->ms, p->tz}).lexical().ends_with('Z'), std::string_view(text).size() > 19) << text;
  }
  // Beyond the inline range the text stays a Typed literal.
  EXPECT_EQ(lit("10889-08-02T05:31:50.656", kXsdDateTime), Value::typed("10889-08-02T05:31:50.656", kXsdDateTime));
  // The two texts are one millisecond apart on either side of the inline date-time limit.
  EXPECT_TRUE(lit("10889-08-02T05:31:50.655", kXsdDateTime).is<DateTime>());
}

// The strict double grammar: INF, +INF, -INF and NaN only in that exact case, and an optional
// point with at least one digit somewhere. The exponent needs digits, and there is no surrounding
// space.
TEST(Value, DoubleForms) {
  const std::pair<std::string_view, std::optional<double>> parsed[] = {
      {"INF", HUGE_VAL}, {"+INF", HUGE_VAL}, {"-INF", -HUGE_VAL}, {"1", 1.0}, {"+1.5e2", 150.0},
      {".5", 0.5}, {"5.", 5.0}, {"1E-2", 0.01}, {"inf", std::nullopt}, {"Infinity", std::nullopt},
      {"-NaN", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}, {".", std::nullopt},
      {" 1", std::nullopt}, {"1.2.3", std::nullopt}, {"", std::nullopt}};
  for (auto [text, want] : parsed) EXPECT_EQ(parse_double(text), want) << text;
  EXPECT_TRUE(std::isnan(*parse_double("NaN")));

  // Canonical doubles are the shortest round-trip mantissa with at least one fraction digit, an
  // uppercase E and an exponent with no plus sign or leading zeros. The sign of -0.0 is kept.
  const std::pair<double, std::string_view> printed[] = {
      {1, "1.0E0"}, {150, "1.5E2"}, {0.1, "1.0E-1"}, {-0.0025, "-2.5E-3"}, {0, "0.0E0"},
      {-0.0, "-0.0E0"}, {1e300, "1.0E300"}, {123456789, "1.23456789E8"}, {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"}, {std::nan(""), "NaN"}};
  for (auto [x, text] : printed) EXPECT_EQ(canonical_double(x), text) << x;
}

// The lenient reading of casts: any letter case for the special values, no lexical checks
// beyond the decimal form, and out-of-range forms saturating rather than failing.
TEST(Value, LenientNumbers) {
  // 1e999 saturates to infinity and 1e-999 to zero. 0.000e999 is zero, because it has no
  // significant digit to overflow. A doubled sign, hexadecimal and a lone sign all fail.
  const std::pair<std::string_view, std::optional<double>> parsed[] = {
      {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"+1.5e2", 150.0}, {"5.", 5.0}, {".5", 0.5},
      {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0.0}, {"0.000e999", 0.0},
      {"--1", std::nullopt}, {"1e", std::nullopt}, {" 1", std::nullopt}, {"0x10", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}};
  for (auto [text, want] : parsed) EXPECT_EQ(parse_number(text), want) << text;
  EXPECT_TRUE(std::isnan(*parse_number("-nAn")));
}

// A text holding T is read as a date-time, otherwise as a date taken at UTC midnight. Either way
// the result is milliseconds since the epoch.
TEST(Value, Instants) {
  const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
      {"1970-01-02", 86400000}, {"1969-12-31", -86400000}, {"1970-01-01T00:00:01Z", 1000},
      {"1970-01-01T01:00:00+01:00", 0}, {"1970-01-01T00:00:00", 0}, {"1970-13-01", std::nullopt},
      {"1970-01-01T", std::nullopt}, {"yesterday", std::nullopt}, {"", std::nullopt}};
  for (auto [text, want] : cases) EXPECT_EQ(parse_instant(text), want) << text;
}

// canonical re-parses Typed values, so a valid integer text becomes Int. A node IRI of the store's
// own scheme becomes Node. Tags are lowercased, and inline values out of their range or with an
// invalid text fall back to Typed.
TEST(Value, CanonicalIsIdempotentAndMergesEqualValues) {
  EXPECT_EQ(Value::typed("5", kXsdInteger).canonical(), Value::integer(5));
  EXPECT_EQ(Value::iri("urn:quarnel:node:7").canonical(), Value(Node{7}));
  EXPECT_EQ(Value::lang_str("x", "EN-GB").canonical(), Value::lang_str("x", "en-gb"));
  EXPECT_EQ(Value(Decimal{"1e3"}).canonical(), Value::typed("1e3", kXsdDecimal));
  EXPECT_EQ(Value(Date{1LL << 59}).canonical().as<Typed>()->datatype, kXsdDate);
  // A zone of 841 minutes is beyond the largest accepted offset, so the date-time falls back to a
  // Typed literal written with that zone.
  EXPECT_EQ(Value(DateTime{0, 841}).canonical(), Value::typed("1970-01-01T14:01:00.000+14:01", kXsdDateTime));
  const Value values[] = {Value::integer(1LL << 60), Value(DateTime{1LL << 50, 5}), Value(Decimal{"-00.10"}),
                          Value::typed("x", "urn:t"), Value::typed("2024-01-31+00:00", kXsdDate), Value::lang_str("a", "Zz"), Value::iri("urn:quarnel:tx:3")};
  // Applying canonical twice must equal applying it once, including for values that fall back to
  // Typed.
  for (const auto& v : values) EXPECT_EQ(v.canonical().canonical(), v.canonical()) << v.debug();
}

TEST(Value, LexicalAndDisplay) {
  // Store-internal references print as their IRI, and display wraps IRIs in angle brackets.
  EXPECT_EQ(Value(Stmt{Eid::from_number(5)}).lexical(), "urn:quarnel:stmt:5");
  EXPECT_EQ(Value(BNode{2}).display(), "<urn:quarnel:bnode:2>");
  EXPECT_EQ(Value::str("a\"b\\c\n\t\r").display(), R"("a\"b\\c\n\t\r")");
  // NUL has its own escape, and other control characters print as a hexadecimal code point.
  EXPECT_EQ(Value::str(std::string("\0\x01", 2)).display(), R"("\0\u{1}")");
  // A combining mark is escaped so it cannot merge with the quote or the letter before it.
  // Printable non-ASCII letters stay as raw UTF-8.
  EXPECT_EQ(Value::str("e\u0301").display(), R"("e\u{301}")");
  EXPECT_EQ(Value::str("\u00e9\u65e5").display(), "\"\u00e9\u65e5\"");
  EXPECT_EQ(Value::lang_str("chat", "fr").display(), "\"chat\"@fr");
  EXPECT_EQ(Value::integer(5).display(), "\"5\"^^<http://www.w3.org/2001/XMLSchema#integer>");
  EXPECT_EQ(Value::typed("x", "urn:t").display(), "\"x\"^^<urn:t>");
}

// debug names the variant and quotes every text, so two different values never print the same way.
TEST(Value, DebugFormIsInjective) {
  EXPECT_EQ(Value::integer(5).debug(), "Int(5)");
  EXPECT_EQ(Value::str("5").debug(), "Str(\"5\")");
  EXPECT_EQ(Value(Decimal{"5.0"}).debug(), "Decimal(\"5.0\")");
  EXPECT_NE(Value(Double{0.0}).debug(), Value(Double{-0.0}).debug());
  // The embedded quote is escaped, so a text cannot forge the separator between the two fields.
  EXPECT_NE(Value::lang_str("a\", \"b", "c").debug(), Value::lang_str("a", "b\", \"c").debug());
}

// append_identity writes one key per value, and keys for several values can be concatenated
// without ambiguity.
TEST(Value, IdentityBytesOfValuesInARowReadOneWay) {
  auto bytes = [](std::initializer_list<Value> values) {
    std::string out;
    for (const Value& v : values) append_identity(out, v);
    return out;
  };
  // Texts carry their lengths, so where one value ends and the next begins is never in doubt.
  EXPECT_NE(bytes({Value::str("ab"), Value::str("c")}), bytes({Value::str("a"), Value::str("bc")}));
  EXPECT_NE(bytes({Value::lang_str("a", "bc")}), bytes({Value::lang_str("ab", "c")}));
  // The same number in two variants, and a zone present or not, are different values.
  EXPECT_NE(bytes({Value::integer(1)}), bytes({Value(Double{1.0})}));
  // A DateTime without a zone and one at offset zero are the same instant but different values.
  EXPECT_NE(bytes({Value(DateTime{0, std::nullopt})}), bytes({Value(DateTime{0, std::int16_t{0}})}));
  // Doubles by their bits: the two zeros differ, NaN is itself.
  EXPECT_NE(bytes({Value(Double{0.0})}), bytes({Value(Double{-0.0})}));
  // Both NaNs here come from the same call, so their bits match.
  EXPECT_EQ(bytes({Value(Double{std::nan("")})}), bytes({Value(Double{std::nan("")})}));
}

}  // namespace
}  // namespace qn_core
