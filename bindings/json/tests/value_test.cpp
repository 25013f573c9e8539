/*
 * Checks the JSON binding's conversions between store values and JSON in both directions, and the
 * parser they rest on. Values go out through value_to_json or, as text, through append_value, and
 * the two must agree byte for byte. They come in through value_from_json, time_from_json,
 * eid_from_json and params_from_json, each tested on good input and on the exact error text of bad
 * input. The parser tests cover integers kept as written past 64 bits, the nesting limit, and
 * refusals that name line, column and what was expected.
 */
#include "bindings/json/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quarnel_json::value {
namespace {

using qn_core::Value;
namespace v = qn_core::value;

// Parses a text the test knows to be valid; dereferencing an error result of std::expected is
// undefined, so it is only used on good JSON.
Json J(std::string_view text) { return *parse_json(text); }

std::string message(const ArgError& e) { return e.message(); }

TEST(JsonValue, ToJsonForms) {
  // Every integer up to 2^53 (9007199254740992) is exact in a double, so it and its negative stay
  // bare numbers, while 2^53+1 is written as {"$int": text}. A whole double such as 2.0 becomes an
  // xsd:double literal with lexical 2.0E0, infinity has the lexical INF, and date day 0 is
  // 1970-01-01.
  const std::pair<Value, std::string_view> cases[] = {
      {Value::integer(9007199254740992), "9007199254740992"},
      {Value::integer(9007199254740993), R"({"$int":"9007199254740993"})"},
      {Value::integer(-9007199254740992), "-9007199254740992"},
      {Value(v::Double{0.5}), "0.5"},
      {Value(v::Double{2.0}), R"({"datatype":"http://www.w3.org/2001/XMLSchema#double","lex":"2.0E0"})"},
      {Value(v::Double{HUGE_VAL}), R"({"datatype":"http://www.w3.org/2001/XMLSchema#double","lex":"INF"})"},
      {Value(v::Stmt{qn_core::Eid::from_number(7)}), R"({"stmt":7})"},
      {Value(v::Node{3}), R"({"node":3})"},
      {Value::lang_str("chat", "fr"), R"({"lang":"fr","lex":"chat"})"},
      {Value(v::Date{0}), R"({"datatype":"http://www.w3.org/2001/XMLSchema#date","lex":"1970-01-01"})"},
      {Value::literal("1970-01-01+01:00", v::kXsdDate, std::nullopt),
       R"({"datatype":"http://www.w3.org/2001/XMLSchema#date","lex":"1970-01-01+01:00"})"},
      {Value::str("x"), R"("x")"},
      {Value::boolean(true), "true"},
  };
  // The value's debug form labels a failing case.
  for (const auto& [val, text] : cases) EXPECT_EQ(write_json(value_to_json(val)), text) << val.debug();
}

// Answers are written as text directly: every value must come out byte for byte as the tree
// writer gives it, escapes and replaced bytes included.
TEST(JsonValue, TextFormIsTheTreeForm) {
  // The strings cover each kind of escape: quote and backslash in an IRI, tab, newline, low
  // control bytes and DEL. They also hold valid two- and four-byte UTF-8, stray 0xff 0xfe bytes, a
  // three-byte sequence cut short, an overlong encoding and an encoded surrogate. The numbers
  // cover int64 min and values past 2^53, and 1152921504606846975 is 2^60-1.
  const Value cases[] = {
      Value::iri("http://ex.org/a"),
      Value::iri("http://ex.org/\"q\"\\"),
      Value::str(""),
      Value::str("plain"),
      Value::str("tab\tnew\nline\x01\x1f\x7f"),
      Value::str("caf\xc3\xa9 \xf0\x9f\x98\x80"),
      Value::str("bad \xff\xfe end"),
      Value::str("cut \xe2\x82"),
      Value::str("overlong \xc0\xaf surrogate \xed\xa0\x80"),
      Value::integer(0),
      Value::integer(-9007199254740992),
      Value::integer(9007199254740993),
      Value::integer(std::numeric_limits<std::int64_t>::min()),
      Value(v::Double{0.1}),
      Value(v::Double{-1e-300}),
      Value(v::Double{3.0}),
      Value::boolean(false),
      Value(v::Node{0}),
      Value(v::BNode{1152921504606846975}),
      Value(v::Stmt{qn_core::Eid::from_number(12)}),
      Value(v::Tx{4}),
      Value::lang_str("chat\n", "fr"),
      Value(v::Date{-1}),
  };
  for (const auto& val : cases) {
    // Both sides start with "[", so append_value is checked appending onto text already in the
    // buffer, as it does inside an answer list, and not onto an empty string.
    std::string text = "[";
    append_value(text, val);
    EXPECT_EQ(text, "[" + write_json(value_to_json(val))) << val.debug();
  }
}

TEST(JsonValue, FromJson) {
  // 9223372036854775808 is 2^63, one past the int64 maximum, so it and the larger or more negative
  // numbers become xsd:integer literals holding their digits, while 9223372036854775807 still
  // fits. An exponent (1e20) or a fraction (1.0) makes a double. Language tags are lowered, EN to
  // en. 2024-01-31 is day 19753 counted from 1970-01-01, and the zone -00:00 is read as Z.
  const std::pair<std::string_view, Value> cases[] = {
      // An integer is the one written, however long: the nearest double would be another.
      {"9223372036854775808", Value::typed("9223372036854775808", v::kXsdInteger)},
      {"18446744073709551617", Value::typed("18446744073709551617", v::kXsdInteger)},
      {"-9223372036854775809", Value::typed("-9223372036854775809", v::kXsdInteger)},
      {"9223372036854775807", Value::integer(9223372036854775807)},
      {"1e20", Value(v::Double{1e20})},
      {"1.0", Value(v::Double{1.0})},
      {R"({"lex":"x"})", Value::str("x")},
      {R"({"stmt":7})", Value(v::Stmt{qn_core::Eid(qn_core::ObjectId(115))})},
      {R"({"$int":"12"})", Value::integer(12)},
      {R"({"lex":"5","datatype":"http://www.w3.org/2001/XMLSchema#integer"})", Value::integer(5)},
      {R"({"lex":"a","lang":"EN"})", Value::lang_str("a", "en")},
      {R"({"lex":"2024-01-31","datatype":"http://www.w3.org/2001/XMLSchema#date"})", Value(v::Date{19753})},
      {R"({"lex":"2024-01-31-00:00","datatype":"http://www.w3.org/2001/XMLSchema#date"})",
       Value::typed("2024-01-31Z", v::kXsdDate)},
  };
  for (const auto& [text, want] : cases) {
    auto got = value_from_json(J(text));
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Too long for a 64-bit float too, the integer written is the term `$int` gives.
  for (const std::string& digits : {"9" + std::string(308, '9'), "1" + std::string(399, '0'), "-" + std::string(500, '7')}) {
    const Value want = Value::typed(digits, v::kXsdInteger);
    EXPECT_EQ(*value_from_json(J(digits)), want) << digits;
    EXPECT_EQ(*value_from_json(J(R"({"$int":")" + digits + "\"}")), want) << digits;
  }
  // The first refusals name the whole JSON given. 1152921504606846976 is 2^60, and a node number
  // that large is no term.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"{}", "{} is not a term"},
      {"null", "null is not a term"},
      {"[1]", "[1] is not a term"},
      {R"({"node":1152921504606846976})", R"({"node":1152921504606846976} is not a term)"},
      {R"({"lnag":"fr"})", R"({"lnag":"fr"} is not a term)"},
      // A member the form does not take, or a second form, is named with the member holding the term.
      {R"({"lex":"chat","lnag":"fr"})", R"(unknown member "lnag" of a term in "o")"},
      {R"({"iri":"urn:x:a","x":1})", R"(unknown member "x" of a term in "o")"},
      {R"({"node":3,"datatype":"urn:x:t"})", R"(unknown member "datatype" of a term in "o")"},
      {R"({"iri":5,"node":3})", R"(a term in "o" holds two forms, "iri" and "node")"},
      {R"({"lex":"5","$int":"5"})", R"(a term in "o" holds two forms, "$int" and "lex")"},
      {R"({"iri":"urn:x:c","ref":"r"})", R"(a term in "o" holds two forms, "iri" and "ref")"},
      {R"({"ref":"r","lnag":"fr"})", R"(unknown member "lnag" of a term in "o")"},
      // A reference names a statement of the same transaction, which no read knows.
      {R"({"ref":"r"})", R"({"ref":"r"} is not a term)"},
      // A member of another kind is no absent one: the literal would be another.
      {R"({"lex":"5","datatype":{"iri":"urn:x:t"}})", R"(member "datatype" of a term in "o" must be a string)"},
      {R"({"lex":"5","datatype":5})", R"(member "datatype" of a term in "o" must be a string)"},
      {R"({"lex":"chat","lang":["fr"]})", R"(member "lang" of a term in "o" must be a string)"},
      {R"({"lex":"chat","lang":null})", R"(member "lang" of a term in "o" must be a string)"},
  };
  // The readers return errors without a place, and at("o") names the member that held the term.
  // Whole-term refusals such as "{} is not a term" carry no place text, as their messages show.
  for (const auto& [text, msg] : errors) EXPECT_EQ(message(value_from_json(J(text)).error().at("o")), msg) << text;
}

TEST(JsonValue, Times) {
  // Times are integers of milliseconds: null gives no time, a date is its midnight (1970-01-02 is
  // 86400000), and a date-time with Z is exact (one second is 1000).
  EXPECT_EQ(*time_from_json(J("-1")), -1);
  EXPECT_EQ(*time_from_json(J("null")), std::nullopt);
  EXPECT_EQ(*time_from_json(J(R"("1970-01-02")")), 86400000);
  EXPECT_EQ(*time_from_json(J(R"("1970-01-01T00:00:01Z")")), 1000);
  // A fraction, 2^63 and a number below int64 min are all refused with the same wording, since
  // none is an int64 count of milliseconds.
  EXPECT_EQ(message(time_from_json(J("1.5")).error()), "time 1.5 is not an integer of milliseconds");
  EXPECT_EQ(message(time_from_json(J("9223372036854775808")).error()),
            "time 9223372036854775808 is not an integer of milliseconds");
  EXPECT_EQ(message(time_from_json(J("-99999999999999999999")).error()),
            "time -99999999999999999999 is not an integer of milliseconds");
  EXPECT_EQ(message(time_from_json(J("true")).error()), "true is not a time");
  EXPECT_EQ(message(time_from_json(J(R"("soon")")).error()), R"(time "soon" is not a date or date-time)");
}

TEST(JsonValue, StatementIds) {
  // refs maps the name "a" to statement 9, as an earlier operation's "as" would.
  References refs{{"a", qn_core::Eid::from_number(9)}};
  // A bare number and the {"stmt": n} form name the same statement.
  EXPECT_EQ(*eid_from_json(J("7"), refs), *eid_from_json(J(R"({"stmt":7})"), refs));
  EXPECT_EQ(eid_from_json(J(R"({"ref":"a"})"), refs)->number(), 9u);
  EXPECT_EQ(message(eid_from_json(J(R"({"ref":"b"})"), refs).error()), R"(no earlier operation is named "b")");
  EXPECT_EQ(message(eid_from_json(J("-1"), refs).error()), "-1 is not a statement id");
  // -1, 2^60+1 and a number past 64 bits are out of the statement-id range. A string or another
  // term form is refused in the same words.
  EXPECT_EQ(message(eid_from_json(J("1152921504606846977"), refs).error()), "1152921504606846977 is not a statement id");
  EXPECT_EQ(message(eid_from_json(J("99999999999999999999"), refs).error()), "99999999999999999999 is not a statement id");
  EXPECT_EQ(message(eid_from_json(J(R"("7")"), refs).error()), R"("7" is not a statement id)");
  EXPECT_EQ(message(eid_from_json(J(R"({"node":1})"), refs).error()), R"({"node":1} is not a statement id)");
  // One form and nothing beside it, named with the member that holds the id.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"stmt":1,"node":1})", R"(unknown member "node" of a statement id in "eid")"},
      {R"({"stmt":1,"ref":"a"})", R"(a statement id in "eid" holds two forms, "ref" and "stmt")"},
      {R"({"ref":"a","lnag":"fr"})", R"(unknown member "lnag" of a statement id in "eid")"},
  };
  for (const auto& [text, msg] : errors) EXPECT_EQ(message(eid_from_json(J(text), refs).error().at("eid")), msg) << text;
}

TEST(JsonValue, CypherParameters) {
  using qn_cypher::value::CypherValue;
  constexpr std::string_view kDate = R"("datatype":"http://www.w3.org/2001/XMLSchema#date")";
  // "n" gives $int a text, so it becomes an int64. "m" gives $int a number and has an extra
  // member. "d" is an xsd:date literal, day 19723 counted from 1970-01-01, that is 2024-01-01.
  auto params = params_from_json(J(std::string(R"({"n":{"$int":"5"},"m":{"$int":5,"x":1},"d":{"lex":"2024-01-01",)") +
                                   std::string(kDate) + "}}"));
  ASSERT_TRUE(params) << params.error().message();
  ASSERT_NE(params->at("n").as<std::int64_t>(), nullptr);
  EXPECT_EQ(*params->at("n").as<std::int64_t>(), 5);
  ASSERT_NE(params->at("d").as<qn_cypher::value::CypherDate>(), nullptr);
  EXPECT_EQ(params->at("d").as<qn_cypher::value::CypherDate>()->days, 19723);
  // "$int" holding no text makes no typed value: the object is a map, as any other.
  EXPECT_EQ(params->at("m").kind(), CypherValue::Kind::Map);
  // A typed value takes nothing beside its form, wherever it stands in the parameter.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"n":{"$int":"5","x":1}})", R"(unknown member "x" of a typed value in parameter "n")"},
      {R"({"d":{"lex":"2024-01-01","lang":"en",)" + std::string(kDate) + "}}",
       R"(unknown member "lang" of a typed value in parameter "d")"},
      {R"({"d":[1,{"lex":"2024-01-01","x":1,)" + std::string(kDate) + "}]}",
       R"(unknown member "x" of a typed value in parameter "d")"},
      {R"({"d":{"m":{"$int":"5","lex":"2024-01-01",)" + std::string(kDate) + "}}}",
       R"(a typed value in parameter "d" holds two forms, "$int" and "lex")"},
      // Cypher computes in 64 bits: an integer beyond them, a float in its place, would be another.
      {R"({"n":9223372036854775808})", "9223372036854775808 does not fit a 64-bit integer"},
      {R"({"n":[1,-18446744073709551617]})", "-18446744073709551617 does not fit a 64-bit integer"},
      {R"({"n":)" + std::string(400, '9') + "}", std::string(100, '9') + "\u2026 (400 characters) does not fit a 64-bit integer"},
      // A text of `$int` that is no integer is not one, as every other reader says; one that is
      // an integer past 64 bits does not fit.
      {R"({"n":{"$int":"12x"}})", R"("12x" is not an integer)"},
      {R"({"n":{"$int":""}})", R"("" is not an integer)"},
      {R"({"n":{"$int":"-"}})", R"("-" is not an integer)"},
      {R"({"n":{"$int":" 1"}})", R"(" 1" is not an integer)"},
      {R"({"n":{"$int":"1.0"}})", R"("1.0" is not an integer)"},
      {R"({"n":[{"$int":"99999999999999999999x"}]})", R"("99999999999999999999x" is not an integer)"},
      {R"({"n":{"$int":"9223372036854775808"}})", R"("9223372036854775808" does not fit a 64-bit integer)"},
      {R"({"n":{"$int":"-9223372036854775809"}})", R"("-9223372036854775809" does not fit a 64-bit integer)"},
      {R"({"n":{"$int":"+000099999999999999999999"}})", R"("+000099999999999999999999" does not fit a 64-bit integer)"},
  };
  // Typed values are checked at any depth, inside lists and maps, and the error names the
  // top-level parameter. A long number is shown by its first 100 characters, an ellipsis and its
  // full length: 400 nines print as 100 nines and "… (400 characters)". $int text may carry a plus
  // sign and leading zeros, but no space, fraction, other character or empty digits.
  for (const auto& [text, msg] : errors) EXPECT_EQ(message(params_from_json(J(text)).error()), msg) << text;
  // The int64 bounds themselves fit, and the leading zeros of +0009223372036854775807 do not count
  // against the width.
  auto edge = params_from_json(J(R"({"lo":{"$int":"-9223372036854775808"},"hi":{"$int":"+0009223372036854775807"}})"));
  ASSERT_TRUE(edge) << edge.error().message();
  EXPECT_EQ(*edge->at("lo").as<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*edge->at("hi").as<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
}

TEST(JsonValue, ArgErrorCrossesTheStoreAsCustom) {
  // An ArgError made into a core error travels as error::Custom, keeps its message and still holds
  // the ArgError object. The binding can therefore tell it apart after the store hands it back.
  qn_core::Error e = ArgError("bad").into_core();
  ASSERT_TRUE(e.is<qn_core::error::Custom>());
  EXPECT_EQ(e.message(), "bad");
  EXPECT_NE(dynamic_cast<const ArgError*>(e.as<qn_core::error::Custom>()->error.get()), nullptr);
}

// The texts of the integers of `j` written past 64 bits, in the order met.
void collect_written(const Json& j, std::vector<std::string>& out) {
  // Visits a node before its children, so the integers come out in the order they are written; a
  // string's digits are not an integer.
  if (auto w = written_integer(j)) out.emplace_back(*w);
  if (j.is_array() || j.is_object())
    for (const auto& el : j) collect_written(el, out);
}

// An integer too long for a 64-bit float stands in the tree as written, as a shorter one past
// 64 bits does, wherever it stands and whatever stands beside it; a longer number with a
// fraction or an exponent is still refused, as no float holds it.
TEST(Json, IntegersTooLongForAFloatAreKeptAsWritten) {
  // long1 is 400 characters (a 1 and 399 zeros) and long2 is 310 (a minus and 309 nines), both
  // beyond any double.
  const std::string long1 = "1" + std::string(399, '0'), long2 = "-" + std::string(309, '9');
  const std::string two64 = "18446744073709551616";  // 2^64, also written as itself beside them
  // Digits inside a string are not collected, and a number with a fraction is no integer however
  // long its digits run. A byte-order mark before a top-level number is skipped, and a minus sign
  // stays part of the written text.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {long1, {long1}},
      {"[" + long1 + "," + long2 + "]", {long1, long2}},
      {"[" + two64 + ", " + long1 + ",\n" + two64 + "," + long2 + "]", {two64, long1, two64, long2}},
      {R"({"b":)" + long2 + R"(,"a":")" + two64 + long1 + R"(","c":[)" + two64 + "]}", {long2, two64}},
      {"\xEF\xBB\xBF" + long1, {long1}},
      // Long runs of digits that are no integer of their own: kept as they are.
      {"[0." + long1 + "," + "1" + std::string(20, '0') + "]", {"1" + std::string(20, '0')}},
      {R"([")" + long1 + R"(", -)" + two64 + "]", {"-" + two64}},
  };
  for (const auto& [text, want] : cases) {
    auto j = parse_json(text);
    ASSERT_TRUE(j) << text << "\n" << j.error();
    std::vector<std::string> got;
    collect_written(*j, got);
    EXPECT_EQ(got, want) << text;
  }
  // The list read apart from its object takes each integer in its place too.
  const std::string ops = "{\"x\":" + long1 + ",\"ops\":[" + two64 + ",[" + long2 + "]," + long1 + "],\"y\":" + two64 + "}";
  // parse_outline reads the object apart from its "ops" list, and its other members still keep
  // long integers as written.
  auto outline = parse_outline(ops, "ops");
  ASSERT_TRUE(outline) << outline.error();
  EXPECT_EQ(written_integer(outline->value["x"]), long1);
  EXPECT_EQ(written_integer(outline->value["y"]), two64);
  std::vector<std::string> elements;
  // each_element walks the "ops" elements of the same text one at a time, handing each parsed
  // element to the callback. It reports Whole when it reaches the end of the list.
  ASSERT_EQ(each_element(ops, "ops", 0, [&](Json&& el) {
              collect_written(el, elements);
              return true;
            }),
            ElementsRead::Whole);
  EXPECT_EQ(elements, (std::vector<std::string>{two64, long2, long1}));

  // A number with a fraction or an exponent must fit a double, so it is refused. The reported
  // length counts the whole token: "-", 400 digits and ".5" make 403. The shown text is cut to 100
  // characters and an ellipsis.
  const std::pair<std::string, std::string> refused[] = {
      {"[1e400]", "at line 1, column 2: the number 1e400 is too large for a 64-bit float"},
      {"[-" + long1 + ".5]", "at line 1, column 2: the number -" + long1.substr(0, 99) + "\u2026 (403 characters) is too large for a 64-bit float"},
      {"[" + long1 + "e0]", "at line 1, column 2: the number " + long1.substr(0, 100) + "\u2026 (402 characters) is too large for a 64-bit float"},
      // Not JSON for its own reasons, whatever its length.
      {"[0" + long1 + "]", "at line 1, column 3: expected `,` or `]`, found `" + long1.substr(0, 100) + "\u2026` (400 characters)"},
      {"[" + long1 + " " + long1 + "]", "at line 1, column 403: expected `,` or `]`, found `" + long1.substr(0, 100) + "\u2026` (400 characters)"},
      {"[" + long1 + "x]", "at line 1, column 402: expected `,` or `]`, found `x`"},
  };
  // A leading zero ends the number at "0", so the 400 digits after it are an unexpected token at
  // column 3. After a 400-digit number and a space, the second number starts at column 403, and an
  // x straight after the digits stands at column 402.
  for (const auto& [text, message] : refused) {
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(Json, DeepNestingIsRefusedBeforeParsing) {
  // 100000 open brackets are refused by the depth check alone, and 256 levels are still accepted.
  // Brackets inside a string do not count, and an unclosed "{" or blank text is still refused by
  // the parser itself.
  std::string deep(100000, '[');
  auto r = parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nesting deeper than 256 levels");
  EXPECT_TRUE(parse_json(std::string(256, '[') + std::string(256, ']')));
  EXPECT_TRUE(parse_json(R"(" [[[[ ")"));
  EXPECT_FALSE(parse_json("{"));
  EXPECT_FALSE(parse_json(" "));
}

// Every text the library refuses is described in the writer's words, never in the library's:
// texts made by changing one character of a valid one at a time.
TEST(Json, EveryRefusalSaysWhereAndWhat) {
  // The valid text holds each kind of token: escapes and a surrogate pair in a string, a negative
  // number with fraction and exponent, the three literals, and nesting.
  const std::string valid =
      R"({"ops": [{"op": "assert", "s": {"iri": "urn:a"}, "o": -1.5e+3, "t": [true, false, null, 0, "\u00e9\ud83d\ude00\n"]}]})";
  ASSERT_TRUE(parse_json(valid));
  const std::string_view pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "-", ".", "e", "0", "1", "t", "n", " ",
                                     "\n", std::string_view("\0", 1), "\x01", "\xff", "\xc3\xa9", "u", "ud800"};
  // A fixed seed keeps the 20000 changed texts the same on every run. Each gets one to three edits
  // (1 + k % 3), a deletion, insertion or replacement, with pieces chosen to break syntax,
  // including NUL, a byte that is not UTF-8 and a lone surrogate escape.
  std::mt19937 random(7);
  int refused = 0;
  for (int k = 0; k < 20000; ++k) {
    std::string text = valid;
    for (int changes = 1 + k % 3; changes > 0; --changes) {
      const std::size_t at = random() % text.size();
      const std::string_view piece = pieces[random() % std::size(pieces)];
      switch (random() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, piece); break;
        default: text.replace(at, 1, piece); break;
      }
    }
    auto r = parse_json(text);
    if (r) continue;
    ++refused;
    EXPECT_TRUE(r.error().starts_with("at line ")) << text << "\n" << r.error();
  }
  // Some edits leave valid JSON, such as a space added between tokens. Requiring more than half of
  // the texts to be refused keeps the check above exercised widely.
  EXPECT_GT(refused, 10000);
}

TEST(Json, RefusalsNameLineColumnAndWhatWasExpected) {
  // Columns count characters, not bytes: in ["éé" 1] each é is two bytes, yet the 1 stands at
  // column 7, where bytes would give 9. The escape, byte and control-character errors point at the
  // offending character, column 3 just after the opening [".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{te", "at line 1, column 2: expected a member name in double quotes or `}`, found `te`"},
      {"{\"a\": 1,\n \"b\" 2}", "at line 2, column 6: expected `:` after the member name, found `2`"},
      {"[\"\u00e9\u00e9\" 1]", "at line 1, column 7: expected `,` or `]`, found `1`"},
      {"", "at line 1, column 1: expected a value, found the end of the text"},
      {"[1.]", "at line 1, column 4: expected a digit after `.`, found `]`"},
      {"[1e+]", "at line 1, column 5: expected a digit in the exponent, found `]`"},
      {"[\"\\u12\"]", "at line 1, column 3: `\\u` takes four hex digits"},
      {"[\"\\udc00\"]", "at line 1, column 3: `\\udc00` is the second half of a surrogate pair, without the first"},
      {"[\"\xff\"]", "at line 1, column 3: a string holds a byte that is not UTF-8"},
      {"[\"\t\"]", "at line 1, column 3: a string holds the control character U+0009: write it as \\t"},
      {"[\"\x01\"]", "at line 1, column 3: a string holds the control character U+0001: write it as \\u0001"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

}  // namespace
}  // namespace quarnel_json::value
