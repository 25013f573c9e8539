/*
 * Checks the byte keys that order query values: each key starts with a class byte, so keys compare
 * by class first and then by the value's bytes. value_key builds a key from a value, sort_key
 * builds one from a stored term's id and its lexical, number and language columns, and vkey builds
 * one from a SQL cell read under a type hint; the tests require the three to agree. It also checks
 * typed_class, value_class and effective_bool on well- and ill-formed literals, and date_order,
 * which compares dates with and without a zone and may leave the answer open.
 */
#include "qn-exec/udf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qn-core/codec.h"

namespace qn_exec::udf {
namespace {

using qn_core::ObjectId;
using qn_core::Tag;
using qn_core::Value;
using qn_core::exec::SqlValue;
namespace v = qn_core::value;

Value dec(std::string_view text) { return v::Decimal{std::string(text)}; }
Value date(std::string_view text) { return Value::literal(text, std::string(v::kXsdDate), std::nullopt); }
Value dbl(double x) { return v::Double{x}; }
constexpr double kInf = std::numeric_limits<double>::infinity();

// The key of a value as the stored term would give it.
std::optional<Key> stored_key(const Value& value) {
  // Inline values carry everything in the id, so sort_key gets no columns; other values pass their
  // spec's columns instead.
  auto e = qn_core::codec::encode(value);
  if (e.is_inline()) return sort_key(e.inline_id(), std::nullopt, std::nullopt, std::nullopt);
  const auto& spec = e.spec();
  // The last column is the language, and the datatype of a typed literal.
  std::optional<std::string_view> lang;
  if (spec.lang) lang = *spec.lang;
  if (spec.tag == Tag::TYPED && spec.dt) lang = *spec.dt;
  // For the literal tags sort_key takes the key from the columns alone, so the payload 1 plays no
  // part there.
  return sort_key(ObjectId::make(spec.tag, 1), spec.lex, spec.num, lang);
}

TEST(ValueKey, ExactLayouts) {
  // Integer 5 gives class 5, then the double 5.0 (0x4014...) with its top bit set because it is
  // positive, then 5 with its top bit flipped, 17 bytes in all.
  EXPECT_EQ(value_key(Value::integer(5)),
            (Key{5, 0xC0, 0x14, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(value_key(v::Node{7}), (Key{1, 1, 0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(value_key(v::BNode{7}), (Key{1, 2, 0, 0, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(value_key(Value::boolean(true)), (Key{6, 1}));
  EXPECT_EQ(value_key(Value::lang_str("ab", "en")), (Key{10, 'a', 'b', 0, 'e', 'n'}));
  // Flipping the top bit of -1 gives 0x7FFF...FF, below the 0x80... of zero and up, so signed
  // values order bytewise.
  EXPECT_EQ(value_key(v::Date{-1}), (Key{8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(value_key(Value::iri("u")), (Key{2, 'u'}));
  // A typed literal that is not a number keys as class 11 plus its lexical form, and the datatype
  // is left out.
  EXPECT_EQ(value_key(Value::typed("x", "urn:dt")), (Key{11, 'x'}));
  EXPECT_EQ(value_key(v::Tx{3}), (Key{4, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(value_key(v::Stmt{qn_core::Eid::from_number(3)}), (Key{3, 0, 0, 0, 0, 0, 0, 0, 3}));
}

TEST(ValueKey, NumbersOfEqualValueAreEqualAcrossKinds) {
  // Integer 2 keys as num_key(2, 2.0), and the double 2.0 floors to the same integer part in
  // double_key, so the bytes match.
  EXPECT_EQ(value_key(Value::integer(2)), value_key(dbl(2.0)));
  EXPECT_EQ(value_key(Value::integer(2)), value_key(dec("2.0")));
  EXPECT_EQ(value_key(Value::integer(-3)), value_key(dec("-3.00")));
  // -0.0 is rewritten to 0.0 before its bits are taken.
  EXPECT_EQ(value_key(dbl(0.0)), value_key(dbl(-0.0)));
  EXPECT_EQ(value_key(dbl(0.5)), value_key(dec("0.5")));
  // The double bytes come before the integer part, so 2.0 < 2.5 decides first.
  EXPECT_LT(value_key(Value::integer(2)), value_key(dbl(2.5)));
}

TEST(ValueKey, NumbersOrderByValue) {
  // 2^53 + 1 rounds to the double 2^53, so its double bytes equal those of the entry before it,
  // and only the integer part puts it after; NaN keys with all-ones double bytes and sorts last.
  const Value ascending[] = {
      dbl(-kInf), dbl(-1e300), Value::integer(std::numeric_limits<std::int64_t>::min() >> 5),
      Value::integer(-2), dec("-1.5"), dbl(-0.25), Value::integer(0), dec("0.001"), Value::integer(1),
      dbl(1.5), Value::integer(2), dbl(9007199254740992.0), Value::integer(9007199254740993),
      dbl(1e300), dbl(kInf), dbl(std::nan("")),
  };
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_LT(value_key(ascending[i - 1]), value_key(ascending[i]))
        << ascending[i - 1].debug() << " < " << ascending[i].debug();
  // A stored double without a number sorts after NaN, and after every other number.
  auto none = sort_key(ObjectId::make(Tag::DOUBLE, 4), "NaN", std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  // NaN keys as 5, eight 0xFF and eight zero bytes (kMinInt flipped), while the missing number
  // keys as 5 and sixteen 0xFF.
  EXPECT_LT(value_key(dbl(std::nan(""))), *none);
  // Class 5 against class 6, so it still sorts below every boolean.
  EXPECT_LT(*none, value_key(Value::boolean(false)));
}

TEST(ValueKey, ClassesAndWithinClassOrder) {
  // Class bytes decide first (node 1, IRI 2, number 5), so the largest blank node sorts before the
  // empty IRI.
  EXPECT_LT(value_key(v::BNode{~std::uint64_t{0} >> 4}), value_key(Value::iri("")));
  EXPECT_LT(value_key(Value::iri("\xff")), value_key(Value::integer(std::numeric_limits<std::int64_t>::min() >> 5)));
  // The sub-kind byte after the node class, 1 for nodes and 2 for blank nodes, is compared before
  // the number.
  EXPECT_LT(value_key(v::Node{9}), value_key(v::BNode{1}));
  // Dates and date-times: before the epoch sorts first; the zone plays no part.
  EXPECT_LT(value_key(v::DateTime{-1, std::nullopt}), value_key(v::DateTime{0, std::nullopt}));
  // A date-time keys only its milliseconds, so the offset is dropped.
  EXPECT_EQ(value_key(v::DateTime{1000, 60}), value_key(v::DateTime{1000, -300}));
  EXPECT_EQ(value_key(v::DateTime{1000, 0}), value_key(v::DateTime{1000, std::nullopt}));
  EXPECT_LT(value_key(v::Date{-5}), value_key(v::Date{3}));
  // Strings bytewise; language strings by lexical form, then language.
  EXPECT_LT(value_key(Value::str("ab")), value_key(Value::str("b")));
  // A zero byte separates lexical form and language, and 0 sorts below 'c', so the shorter form
  // comes first whatever the language.
  EXPECT_LT(value_key(Value::lang_str("ab", "zz")), value_key(Value::lang_str("abc", "aa")));
  EXPECT_LT(value_key(Value::lang_str("ab", "de")), value_key(Value::lang_str("ab", "en")));
  EXPECT_EQ(value_key(Value::typed("x", "urn:a")), value_key(Value::typed("x", "urn:b")));
}

// Every stored form, including inline ids, literal columns, big integers, ill-formed numbers and
// zoned or unparseable dates, must key as value_key does, or stored and computed values would
// compare apart.
TEST(SortKey, AgreesWithValueKey) {
  const Value values[] = {
      Value::integer(-7), Value::integer(1LL << 40), Value::boolean(true), Value::boolean(false),
      v::DateTime{-86400001, 120}, v::DateTime{1709294400000, std::nullopt}, v::Date{-3},
      Value::str("short"), Value::str("a longer string"), Value::lang_str("chat", "fr"),
      Value::typed("x", "urn:dt"), dbl(2.5), dbl(-0.0), dec("12.50"), Value::iri("urn:a"),
      v::Node{12}, v::BNode{3}, v::Tx{8}, v::Stmt{qn_core::Eid::from_number(9)},
      Value::big_integer("1152921504606846976"), Value::big_integer("-10000000000000000000"),
      Value::typed("12x", std::string(v::kXsdInteger)), date("2024-01-31+05:30"), date("2024-01-31-14:00"),
      date("abc"),
  };
  for (const auto& value : values) {
    auto k = stored_key(value);
    ASSERT_TRUE(k) << value.debug();
    EXPECT_EQ(*k, value_key(value)) << value.debug();
  }
}

// Integers beyond the inline range are stored as typed xsd:integer literals, yet order and
// compare as numbers among the inline ones; an ill-formed numeric literal stays text.
TEST(ValueKey, LargeTypedIntegersAreNumbers) {
  Value two59 = Value::integer(v::kInlineIntMax);
  Value two60 = Value::big_integer("1152921504606846976");
  Value two60_plus = Value::big_integer("1152921504606846977");
  Value e19 = Value::big_integer("10000000000000000000");
  Value e20 = Value::big_integer("100000000000000000000");
  // Beyond the inline range the value becomes a typed literal and takes the typed-number path of
  // value_key.
  ASSERT_TRUE(two60.is<v::Typed>());
  EXPECT_LT(value_key(two59), value_key(two60));
  EXPECT_LT(value_key(two60), value_key(two60_plus));  // one double, two integer parts
  EXPECT_LT(value_key(two60_plus), value_key(e19));
  EXPECT_LT(value_key(e19), value_key(e20));
  EXPECT_LT(value_key(Value::big_integer("-100000000000000000000")), value_key(Value::integer(v::kInlineIntMin)));
  // 2^60 fits in 64 bits and is exact as a double, so its integer part and double bytes match the
  // double's own key.
  EXPECT_EQ(value_key(two60), value_key(dbl(1152921504606846976.0)));
  EXPECT_LT(value_key(e20), value_key(Value::typed("1", "urn:dt")));  // numbers before typed text
  // 12x is no number, so it falls to typed text: class 11 and its lexical form.
  EXPECT_EQ(value_key(Value::typed("12x", std::string(v::kXsdInteger))), (Key{11, '1', '2', 'x'}));
}

TEST(SortKey, MissingColumns) {
  // Literal tags without a lexical column have no key, even when the language column is given.
  EXPECT_FALSE(sort_key(ObjectId::make(Tag::IRI, 1), std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(sort_key(ObjectId::make(Tag::STR, 1), std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(sort_key(ObjectId::make(Tag::LANG_STR, 1), std::nullopt, std::nullopt, "en"));
  // A missing language column keys as the empty language.
  EXPECT_EQ(sort_key(ObjectId::make(Tag::LANG_STR, 1), "a", std::nullopt, std::nullopt), (Key{10, 'a', 0}));
  // With both columns given there is still no key, because the id alone decides whether sort_key
  // has a case for it.
  EXPECT_FALSE(sort_key(ObjectId(15), "x", 1.0, std::nullopt));
  // A short string whose length field is out of range does not decode.
  EXPECT_FALSE(sort_key(ObjectId((15u << 4) | 9), std::nullopt, std::nullopt, std::nullopt));
}

TEST(Vkey, ByHint) {
  // Hint 6 reads an integer as a boolean, with any nonzero value true; a real is refused.
  EXPECT_EQ(vkey(SqlValue::integer(7), 6), (Key{6, 1}));
  EXPECT_EQ(vkey(SqlValue::integer(0), 6), (Key{6, 0}));
  EXPECT_FALSE(vkey(SqlValue::real(1.0), 6));
  // Hint 5 parses text as a number: -1.5e1 is -15.0, which floors to -15 and so equals the
  // integer's key.
  EXPECT_EQ(vkey(SqlValue::text("12"), 5), value_key(Value::integer(12)));
  EXPECT_EQ(vkey(SqlValue::text("-1.5e1"), 5), value_key(Value::integer(-15)));
  EXPECT_EQ(vkey(SqlValue::text("INFINITY"), 5), value_key(dbl(kInf)));
  EXPECT_EQ(vkey(SqlValue::text("-inf"), 5), value_key(dbl(-kInf)));
  EXPECT_EQ(vkey(SqlValue::text("NaN"), 5), value_key(dbl(std::nan(""))));
  // Out-of-range texts saturate to infinity or underflow to zero instead of failing.
  EXPECT_EQ(vkey(SqlValue::text("1e400"), 5), value_key(dbl(kInf)));
  EXPECT_EQ(vkey(SqlValue::text("1e-400"), 5), value_key(dbl(0.0)));
  // Surrounding spaces, hex, bare signs or exponents, NaN with a payload and digit separators are
  // all rejected.
  for (auto bad : {" 12", "12 ", "0x10", "", "+", "1e", "e5", "nan(1)", "1_0"})
    EXPECT_FALSE(vkey(SqlValue::text(bad), 5)) << bad;
  // Hint 0 keys numbers as numbers, so the real 2.0 equals the integer 2, but text stays a plain
  // string and is not parsed.
  EXPECT_EQ(vkey(SqlValue::integer(3), 0), value_key(Value::integer(3)));
  EXPECT_EQ(vkey(SqlValue::real(2.0), 0), value_key(Value::integer(2)));
  EXPECT_EQ(vkey(SqlValue::text("12"), 0), value_key(Value::str("12")));
  // Hint 2 keys text as an IRI and hint 9 as a plain string, and neither accepts a cell that is
  // not text.
  EXPECT_EQ(vkey(SqlValue::text("urn:a"), 2), value_key(Value::iri("urn:a")));
  EXPECT_EQ(vkey(SqlValue::text("s"), 9), value_key(Value::str("s")));
  EXPECT_FALSE(vkey(SqlValue::integer(1), 9));
  // Null, a blob that is no boolean key, and an unsupported hint give no key.
  EXPECT_FALSE(vkey(SqlValue::null(), 0));
  EXPECT_FALSE(vkey(SqlValue::blob({1}), 0));
  EXPECT_FALSE(vkey(SqlValue::text("x"), 7));
}

TEST(ValueKey, ZonedDatesOrderByTheirStart) {
  // 2024-02-01+14:00 starts at 01-31T10:00Z, before 2024-01-31-14:00 (01-31T14:00Z).
  const char* ascending[] = {"2024-01-30+01:00", "2024-01-31Z", "2024-01-31-05:00", "2024-02-01+14:00",
                             "2024-01-31-14:00", "2024-02-01+09:59"};
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_LT(value_key(date(ascending[i - 1])), value_key(date(ascending[i]))) << ascending[i];
  // The same start in two zones, and after every other literal.
  EXPECT_EQ(value_key(date("2024-01-31+12:00")), value_key(date("2024-01-30-12:00")));
  // Class 12, day 19753 (0x4D29) with its top bit flipped, then minute 0 in two bytes.
  EXPECT_EQ(value_key(date("2024-01-31Z")), (Key{12, 0x80, 0, 0, 0, 0, 0, 0x4D, 0x29, 0, 0}));
  // Typed text is class 11 and zoned dates are class 12, so even the earliest zoned date sorts
  // after it.
  EXPECT_LT(value_key(Value::typed("\xff", "urn:dt")), value_key(date("-9999-01-01Z")));
}

TEST(TypedClass, IllTypedLiteralsHaveNone) {
  // An xsd literal that does not parse has no class, while an unknown datatype or an XSD datatype
  // outside the six read stays Typed; a zone past 14:00, a day not in its month or an unpadded
  // month fails the date parse.
  const std::tuple<const char*, std::string_view, std::optional<ValueClass>> cases[] = {
      {"12", v::kXsdInteger, ValueClass::Number},
      {"1152921504606846976", v::kXsdInteger, ValueClass::Number},
      {"abc", v::kXsdInteger, std::nullopt},
      {"1.0", v::kXsdInteger, std::nullopt},
      {"1e3", v::kXsdDecimal, std::nullopt},
      {"one", v::kXsdDouble, std::nullopt},
      {"maybe", v::kXsdBoolean, std::nullopt},
      {"2024-01-31Z", v::kXsdDate, ValueClass::ZonedDate},
      {"2024-01-31+14:00", v::kXsdDate, ValueClass::ZonedDate},
      {"2024-01-31+14:01", v::kXsdDate, std::nullopt},
      {"2024-02-30Z", v::kXsdDate, std::nullopt},
      {"2024-1-31Z", v::kXsdDate, std::nullopt},
      {"abc", v::kXsdDate, std::nullopt},
      {"2024-01-31T24:00:01Z", v::kXsdDateTime, std::nullopt},
      {"abc", "urn:dt", ValueClass::Typed},
      {"abc", "http://www.w3.org/2001/XMLSchema#int", ValueClass::Typed},
  };
  for (const auto& [lex, datatype, want] : cases) EXPECT_EQ(typed_class(lex, datatype), want) << lex << " " << datatype;
}

TEST(DateOrder, FourteenHoursDecide) {
  // 2024-01-30 starts between 01-29T10:00Z and 01-30T14:00Z; op 2 <, 3 <=, 4 >, 5 >=.
  const Key day = value_key(v::Date{19752});
  // A start equal to an end of the span decides only the non-strict operator: -14:00 starts at the
  // upper end and +14:00 at the lower, while +01:00 starts inside and leaves every operator open.
  const std::tuple<const char*, std::int64_t, std::optional<bool>> cases[] = {
      {"2024-01-31Z", 4, true},         {"2024-01-31Z", 2, false},       {"2024-01-30+01:00", 4, std::nullopt},
      {"2024-01-30+01:00", 2, std::nullopt}, {"2024-01-30-14:00", 5, true}, {"2024-01-30-14:00", 4, std::nullopt},
      {"2024-01-30+14:00", 3, true},    {"2024-01-30+14:00", 2, std::nullopt}, {"2024-01-29-09:59", 2, true},
      {"2024-01-29Z", 5, false},
  };
  for (const auto& [zoned, op, want] : cases) {
    EXPECT_EQ(date_order(value_key(date(zoned)), day, op), want) << zoned << " op " << op;
    // The other way round the operator mirrors: 2 and 4, 3 and 5.
    EXPECT_EQ(date_order(day, value_key(date(zoned)), op % 2 == 0 ? 6 - op : 8 - op), want) << zoned << " mirrored";
  }
  // Keys of one class are refused, which leaves a date against a date to the plain key order.
  EXPECT_FALSE(date_order(day, day, 2));
  // A key that is neither a date nor a zoned date gives no answer.
  EXPECT_FALSE(date_order(value_key(date("2024-01-31Z")), value_key(Value::str("x")), 2));
}

TEST(NumKey, EndsOfTheIntegerPartStayApart) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto big = [](const char* text) { return value_key(Value::big_integer(text)); };
  // 2^63 - 1 and 2^63 share a double, and the integer part saturates at 2^63 - 1.
  EXPECT_LT(value_key(Value::integer(kMax)), big("9223372036854775808"));
  EXPECT_EQ(big("9223372036854775808"), double_key(9223372036854775808.0));
  EXPECT_EQ(big("9223372036854775809"), big("9223372036854775808"));  // past 64 bits, the double decides
  // Below the range the key gets no extra byte, while kMin itself gets one, so -2^63 - 1 sorts
  // first although both share a double.
  EXPECT_LT(big("-9223372036854775809"), value_key(Value::integer(kMin)));
  // The double -2^63 floors to exactly kMin, so it takes the same extra byte.
  EXPECT_EQ(value_key(Value::integer(kMin)), double_key(-9223372036854775808.0));
  EXPECT_LT(double_key(-kInf), big("-100000000000000000000"));
  EXPECT_LT(double_key(1e19), double_key(kInf));
  // double_key takes the floor, so -1.5 has integer part -2.
  EXPECT_EQ(double_key(-1.5), num_key(-2, -1.5));
  // NaN keys with the Below reach, which adds no byte: 1 + 8 + 8.
  EXPECT_EQ(double_key(std::nan("")).size(), 17u);
}

TEST(ValueClass, OneAnswerForEveryValue) {
  // Ill-typed xsd literals have no class yet are false, a date has no truth value, an IRI in the
  // node form classes as Node after canonicalising, and a boolean "1" reads as true.
  const std::tuple<Value, std::optional<ValueClass>, std::optional<bool>> cases[] = {
      {Value::iri("urn:x:a"), ValueClass::Iri, std::nullopt},
      {Value::iri("urn:quarnel:node:1"), ValueClass::Node, std::nullopt},
      {Value::integer(0), ValueClass::Number, false},
      {Value::big_integer("99999999999999999999"), ValueClass::Number, true},
      {dec("0.0"), ValueClass::Number, false},
      {dec("-0.5"), ValueClass::Number, true},
      {dbl(std::nan("")), ValueClass::Number, false},
      {Value::boolean(true), ValueClass::Bool, true},
      {Value::str(""), ValueClass::Str, false},
      {Value::lang_str("a", "en"), ValueClass::LangStr, true},
      {date("2024-01-31"), ValueClass::Date, std::nullopt},
      {date("2024-01-31+14:00"), ValueClass::ZonedDate, std::nullopt},
      {date("x"), std::nullopt, std::nullopt},
      {Value::typed("yes", std::string(v::kXsdBoolean)), std::nullopt, false},
      {Value::typed("abc", std::string(v::kXsdInteger)), std::nullopt, false},
      {Value::typed("1.0", std::string(v::kXsdInteger)), std::nullopt, false},
      {Value::typed("1", std::string(v::kXsdBoolean)), ValueClass::Bool, true},
      {Value::typed("7", "http://www.w3.org/2001/XMLSchema#long"), ValueClass::Typed, std::nullopt},
      {Value::typed("x", "urn:dt"), ValueClass::Typed, std::nullopt},
  };
  for (const auto& [value, klass, truth] : cases) {
    EXPECT_EQ(value_class(value), klass) << value.lexical();
    EXPECT_EQ(effective_bool(value), truth) << value.lexical();
  }
}

}  // namespace
}  // namespace qn_exec::udf
