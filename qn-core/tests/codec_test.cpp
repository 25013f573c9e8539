/*
 * Checks the value codec against exact bit patterns: which values encode to an inline identifier
 * and with what layout, which become dictionary term specs with what lexical form and numeric key,
 * how inline identifiers decode back or are refused, and how skolem IRIs and tag names parse. The
 * expected numbers follow one layout: the low 4 bits hold the tag and the payload sits above them.
 * For example, an INT of 1 is (1 << 4) | 5 = 21, and an INT of -1 is -16 + 5 = -11.
 */
#include "qn-core/codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qn-core/vocab.h"

namespace qn_core {
namespace {

using namespace value;
using codec::encode;

// Marks the test failed but still returns 0 when `v` is not inline, so one wrong case does not
// stop the rest of the table.
std::int64_t inline_bits(const Value& v) {
  auto e = encode(v);
  EXPECT_TRUE(e.is_inline()) << v.debug();
  return e.is_inline() ? e.inline_id().as_i64() : 0;
}

TEST(Codec, InlineIdentifiersHaveTheStoredLayout) {
  // A DateTime also stores its offset: offset 0 is code 841 in the 11 bits above the tag and the
  // milliseconds sit from bit 15 up, so {1000, 0} is (1000 << 15) | (841 << 4) | 7 = (1000 << 15)
  // | 13463, while a missing offset is code 0. A one-byte string keeps its length 1 above the tag
  // (0x19) and its byte in the top 8 bits.
  const std::pair<Value, std::int64_t> cases[] = {
      {Value::str(""), 9},
      {Value::integer(1), 21},
      {Value::boolean(true), 22},
      {Value::boolean(false), 6},
      {Value::integer(-1), -11},
      {DateTime{0, std::nullopt}, 7},
      {DateTime{0, 0}, (841 << 4) | 7},
      {DateTime{1000, 0}, (1000LL << 15) | 13463},
      {Node{3}, 0x31},
      {BNode{3}, 0x32},
      {Tx{3}, 0x34},
      {Date{-1}, -8},
      {Stmt{Eid::from_number(5)}, 83},
      {Value::str("a"), (0x61LL << 56) | 0x19},
  };
  for (const auto& [v, bits] : cases) EXPECT_EQ(inline_bits(v), bits) << v.debug();
}

TEST(Codec, InlineRangesAndTheirBoundaries) {
  struct Case {
    Value v;
    bool is_inline;
    std::string lex;  // the term's lexical form when it is not inline
  };
  // Each pair straddles a limit: integers stay inline from -2^59 to 2^59 - 1, DateTime
  // milliseconds below 2^48, and strings up to 7 bytes of UTF-8, so three two-byte characters plus
  // one ASCII byte fit but four two-byte characters do not.
  const Case cases[] = {
      {Value::integer(576460752303423487), true, ""},
      {Value::integer(576460752303423488), false, "576460752303423488"},
      {Value::integer(-576460752303423488), true, ""},
      {Value::integer(-576460752303423489), false, "-576460752303423489"},
      {DateTime{(1LL << 48) - 1, std::nullopt}, true, ""},
      {DateTime{1LL << 48, std::nullopt}, false, "10889-08-02T05:31:50.656"},
      {DateTime{0, 840}, true, ""},
      {Value::str("seven!!"), true, ""},
      {Value::str("eight!!!"), false, "eight!!!"},
      {Value::str("\u00e9\u00e9\u00e9!"), true, ""},
      {Value::str("\u00e9\u00e9\u00e9\u00e9"), false, "\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : cases) {
    auto e = encode(c.v);
    EXPECT_EQ(e.is_inline(), c.is_inline) << c.v.debug();
    // The lexical form is compared only when both sides agree the value is a term, so `spec()` is
    // read only on a term encoding.
    if (!c.is_inline && !e.is_inline()) {
      EXPECT_EQ(e.spec().lex, c.lex) << c.v.debug();
    }
  }
  auto big = encode(Value::integer(576460752303423488));
  EXPECT_EQ(big.spec().tag, Tag::TYPED);
  EXPECT_EQ(big.spec().dt, std::string(kXsdInteger));
  // Offset 840 gives code 1681 (840 + 841) in the 11-bit field above the tag; the decode test
  // below refuses 1682.
  EXPECT_EQ((encode(DateTime{0, 840}).inline_id().bits() >> 4) & 0x7FF, 1681u);
}

TEST(Codec, TermSpecs) {
  auto d = encode(Double{150});
  EXPECT_EQ(d.spec(), (codec::TermSpec{Tag::DOUBLE, "1.5E2", std::string(kXsdDouble), {}, 150.0}));
  // NaN gets no numeric key, while negative infinity keeps its own value as the key.
  EXPECT_EQ(encode(Double{std::nan("")}).spec().num, std::nullopt);
  EXPECT_EQ(encode(Double{-HUGE_VAL}).spec().num, -HUGE_VAL);
  // Decimal lexical forms are canonicalised, -0.50 becoming -0.5 with key -0.5.
  auto dec = encode(Decimal{"-0.50"});
  EXPECT_EQ(dec.spec(), (codec::TermSpec{Tag::DECIMAL, "-0.5", std::string(kXsdDecimal), {}, -0.5}));
  // A number that does not fit inline keeps its value for ordering; an ill-formed one has none.
  EXPECT_EQ(encode(Value::big_integer("1152921504606846976")).spec(),
            (codec::TermSpec{Tag::TYPED, "1152921504606846976", std::string(kXsdInteger), {}, 1152921504606846976.0}));
  // A lexical form that is not a valid integer, or a datatype the codec does not know, still
  // yields a spec but no numeric key.
  EXPECT_EQ(encode(Value::typed("12x", kXsdInteger)).spec().num, std::nullopt);
  EXPECT_EQ(encode(Value::typed("12", "urn:t")).spec().num, std::nullopt);
  // The language tag is lower-cased in the spec, FR becoming fr, matching the lower-cased `lang`
  // of a term key.
  auto lang = encode(Value::lang_str("chat", "FR"));
  EXPECT_EQ(lang.spec(), (codec::TermSpec{Tag::LANG_STR, "chat", {}, "fr", {}}));
  auto iri = encode(Value::iri("http://x/y"));
  EXPECT_EQ(iri.spec(), (codec::TermSpec{Tag::IRI, "http://x/y", {}, {}, {}}));
  // A skolem IRI names a node, never a term row.
  EXPECT_EQ(encode(Value::iri("urn:quarnel:node:7")).inline_id().as_i64(), 0x71);
}

TEST(Codec, DecodeInlineRoundTripsAndRefusesBadPayloads) {
  const Value values[] = {Value::integer(-576460752303423488), Value::boolean(false), DateTime{-5, -300},
                          DateTime{123, std::nullopt}, Date{-719528}, Value::str("\u00e9t\u00e9"),
                          Value::str(std::string("a\0b", 3)), Node{9}, BNode{2}, Tx{1},
                          Stmt{Eid::from_number(5)}};
  // Every value must survive encode then decode_inline unchanged, including a short string with an
  // embedded NUL and negative DateTime offsets and Date payloads.
  for (const auto& v : values) {
    auto back = codec::decode_inline(encode(v).inline_id());
    ASSERT_TRUE(back) << v.debug();
    EXPECT_EQ(*back, v) << v.debug();
  }
  EXPECT_EQ(*codec::decode_inline(ObjectId(0x1D)), std::nullopt);  // a DOUBLE term: no value, no error

  // Each identifier is built by hand with a payload the encoder never writes: BOOL payload 2,
  // timezone code 1682, a SHORT_STR length of 8, a 0xFF byte that is not valid UTF-8, and tag 15,
  // which is reported as unsupported rather than invalid.
  const std::pair<ObjectId, std::string> bad[] = {
      {ObjectId((2 << 4) | 6), "invalid term in Value position: BOOL payload 2"},
      {ObjectId((1682 << 4) | 7), "invalid term in Value position: timezone code 1682 out of range"},
      {ObjectId((8 << 4) | 9), "invalid term in Value position: SHORT_STR length 8"},
      {ObjectId((0xFFULL << 56) | (1 << 4) | 9), "invalid term in Value position: SHORT_STR is not UTF-8"},
      {ObjectId(0x2F), "unsupported: SEALED (M6)"},
  };
  for (const auto& [oid, message] : bad) {
    auto r = codec::decode_inline(oid);
    ASSERT_FALSE(r) << oid.text();
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(Codec, ValueFromTerm) {
  EXPECT_EQ(*codec::value_from_term(Tag::DOUBLE, "1.5E2", std::string_view(kXsdDouble), {}), Value(Double{150}));
  // An unparsable DOUBLE lexical form decodes to NaN instead of failing, while a tag outside the
  // dictionary, such as INT, is refused.
  EXPECT_TRUE(std::isnan(codec::value_from_term(Tag::DOUBLE, "junk", {}, {})->as<Double>()->v));
  EXPECT_EQ(*codec::value_from_term(Tag::LANG_STR, "x", {}, {}), Value::lang_str("x", ""));
  EXPECT_EQ(*codec::value_from_term(Tag::TYPED, "x", std::string_view("urn:t"), {}), Value::typed("x", "urn:t"));
  auto r = codec::value_from_term(Tag::INT, "5", {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid term in Value position: tag INT is not a dictionary tag");
}

TEST(Codec, ParseSkolem) {
  // Only canonical decimal payloads parse: no empty text, zero, leading zero, sign or trailing
  // characters, and the prefix is case-sensitive. The upper bound differs by kind: node and bnode
  // stop at 1152921504606846974, while tx accepts 1152921504606846975.
  const std::pair<std::string_view, std::optional<Value>> cases[] = {
      {"urn:quarnel:node:1", Value(Node{1})},
      {"urn:quarnel:stmt:5", Value(Stmt{Eid(ObjectId(83))})},
      {"urn:quarnel:bnode:12", Value(BNode{12})},
      {"urn:quarnel:tx:1152921504606846975", Value(Tx{1152921504606846975ULL})},
      {"urn:quarnel:node:", std::nullopt},
      {"urn:quarnel:node:0", std::nullopt},
      {"urn:quarnel:node:01", std::nullopt},
      {"urn:quarnel:node:+1", std::nullopt},
      {"urn:quarnel:node:1152921504606846974", Value(Node{1152921504606846974ULL})},
      {"urn:quarnel:node:1152921504606846975", std::nullopt},
      {"urn:quarnel:bnode:1152921504606846975", std::nullopt},
      {"urn:quarnel:node:1152921504606846976", std::nullopt},
      {"urn:quarnel:node:99999999999999999999999", std::nullopt},
      {"urn:quarnel:node:1x", std::nullopt},
      {"URN:quarnel:node:1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(codec::parse_skolem(text), want) << text;
  // A statement's skolem number is its Eid number, shown as e5, not the raw identifier 83.
  EXPECT_EQ(codec::parse_skolem("urn:quarnel:stmt:5")->as<Stmt>()->eid.text(), "e5");
}

TEST(Codec, TagsAndTheirTexts) {
  // The text form prints the tag name from the low 4 bits and the payload above them, signed for
  // INT, so (-5 << 4) | 5 shows as INT:-5.
  EXPECT_EQ(ObjectId(static_cast<std::uint64_t>(-5LL << 4) | 5).text(), "INT:-5");
  EXPECT_EQ(ObjectId((12 << 4) | 0).text(), "IRI:12");
  EXPECT_EQ(ObjectId((2 << 4) | 15).text(), "SEALED:2");
  EXPECT_EQ(id::tag_try_from(16).error().message(), "invalid term in Value position: tag 16 out of range");
  // Tag 15 fails as unsupported, while 16 and above fail as an invalid term.
  EXPECT_EQ(id::tag_try_from(15).error().message(), "unsupported: SEALED (M6)");
  EXPECT_EQ(*id::tag_try_from(14), Tag::DECIMAL);
  EXPECT_EQ(vocab::tag_iri(Tag::SHORT_STR), "urn:quarnel:sys:SHORT_STR");
  EXPECT_EQ(vocab::tag_from_iri("urn:quarnel:sys:SHORT_STR"), Tag::SHORT_STR);
  // Tag IRIs match case-sensitively and need a tag name after the prefix.
  EXPECT_EQ(vocab::tag_from_iri("urn:quarnel:sys:short_str"), std::nullopt);
  EXPECT_EQ(vocab::tag_from_iri("urn:quarnel:sys:"), std::nullopt);
}

}  // namespace
}  // namespace qn_core
