// Result decoding on a real store: each column domain, term lookup through the shared cache
// and a write transaction's own terms, list texts, JSON reading and path texts.

#include "qn-exec/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qn-core/term.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-exec/path/row.h"
#include "qn-exec/udf.h"

namespace qn_exec::decode {
namespace {

using qn_core::Params;
using qn_core::Tag;
using qn_core::testing::CountingExec;
using qn_core::testing::TempDir;
using result::ResultValue;
namespace v = qn_core::value;

// Fixture for Decoder tests: it opens a store, interns five terms in a transaction and commits it,
// so later lookups read committed rows, and it keeps their ids in ids_. decoder() builds a Decoder
// over the fixture's TermCache and Synthetic map, with a write-transaction flag chosen by the
// test. decode() runs one cell through a new Decoder and turns a failure into its message, so each
// case compares a value or an error text with EXPECT_EQ. cache_ and synthetic_ outlive every
// Decoder, so tests can see whether one Decoder's lookups reached the shared cache.
class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = qn_core::testing::open_store(dir_.file("decode.qdb"));
    ASSERT_TRUE(w) << w.error().message();
    db_ = std::move(*w);
    ASSERT_TRUE(db_->begin_immediate());
    qn_core::TermDict dict(16);
    dict.begin(1);
    for (const Value& val : {Value::iri("http://ex/a"), Value::typed("x", "urn:my:dt"), Value::lang_str("chat", "fr"),
                             Value::str("a string longer than seven"), Value::iri("http://ex/p")}) {
      auto id = dict.intern(*db_, val);
      ASSERT_TRUE(id) << id.error().message();
      ids_.push_back(*id);
    }
    ASSERT_TRUE(db_->commit());
  }

  // Each call makes a new Decoder, so terms one Decoder keeps for itself never carry over to the
  // next. Only cache_ and synthetic_ are shared between them.
  Decoder decoder(bool in_write_tx = false) { return Decoder(cache_, synthetic_, in_write_tx); }

  // The decoded cell, or the error's text.
  std::variant<std::optional<ResultValue>, std::string> decode(const SqlValue& c, const Dom& dom) {
    // in_write_tx is false here, so lookups made through decode() may fill and read cache_.
    Decoder d = decoder();
    auto r = d.cell(*db_, c, dom);
    if (!r) return r.error().message();
    return *r;
  }

  TempDir dir_;
  std::unique_ptr<qn_core::Executor> db_;
  std::vector<ObjectId> ids_;  // http://ex/a, typed, lang, long string, http://ex/p
  TermCache cache_{16};
  Synthetic synthetic_;
};

using Decoded = std::variant<std::optional<ResultValue>, std::string>;
// These give the expected outcomes: some is a decoded value, none is an unbound cell and list is a
// list value. An error is expected as its message string instead.
Decoded some(Value v) { return std::optional<ResultValue>(ResultValue(std::move(v))); }
Decoded none() { return std::optional<ResultValue>(); }
Decoded list(ResultValue::List items) { return std::optional<ResultValue>(ResultValue::list(std::move(items))); }

// SQL NULL decodes to no value under each of the six domains listed, including lists, term-or-list
// and both path directions.
TEST_F(DecodeTest, NullIsNoValueUnderEveryDomain) {
  const Dom doms[] = {Dom::term(),          Dom::native(NativeKind::Int), Dom::native(NativeKind::Literal),
                      Dom::list(Dom::term()), Dom::term_or_list(),        Dom::path(true)};
  for (const Dom& d : doms) EXPECT_EQ(decode(SqlValue::null(), d), none());
}

TEST_F(DecodeTest, NativeKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct C {
    SqlValue cell;
    NativeKind kind;
    Decoded want;
  };
  // The cell's storage class often wins over the kind. An integer under Iri stays an integer, a
  // real under Str stays a double and text under Bool stays a string. Bool turns a number into its
  // truth, with NaN counting as true. Literal splits text at the 0x01 byte into a lexical form and
  // an @language part, while Any keeps the same text as a plain string. A blob beginning 6 is a
  // boolean under Any but gives no value under Str, and the unknown kind 42 still reads an
  // integer.
  const C cases[] = {
      {SqlValue::integer(3), NativeKind::Int, some(Value::integer(3))},
      {SqlValue::integer(3), NativeKind::Double, some(v::Double{3.0})},
      {SqlValue::integer(0), NativeKind::Bool, some(Value::boolean(false))},
      {SqlValue::real(0.5), NativeKind::Bool, some(Value::boolean(true))},
      {SqlValue::real(nan), NativeKind::Bool, some(Value::boolean(true))},
      {SqlValue::real(0.0), NativeKind::Bool, some(Value::boolean(false))},
      {SqlValue::text("not checked"), NativeKind::Iri, some(Value::iri("not checked"))},
      {SqlValue::integer(4), NativeKind::Iri, some(Value::integer(4))},
      {SqlValue::real(1.5), NativeKind::Str, some(v::Double{1.5})},
      {SqlValue::text("t"), NativeKind::Bool, some(Value::str("t"))},
      {SqlValue::text("chat\x01@fr"), NativeKind::Literal, some(Value::lang_str("chat", "fr"))},
      {SqlValue::text("chat\x01@fr"), NativeKind::Any, some(Value::str("chat\x01@fr"))},
      {SqlValue::blob({1}), NativeKind::Any, none()},
      {SqlValue::blob({6, 1}), NativeKind::Any, some(Value::boolean(true))},
      {SqlValue::blob({6, 0}), NativeKind::Any, some(Value::boolean(false))},
      {SqlValue::blob({6, 0}), NativeKind::Str, none()},
      {SqlValue::integer(9), static_cast<NativeKind>(42), some(Value::integer(9))},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.cell, Dom::native(c.kind)), c.want) << c.cell.debug();
}

// Ids that point to stored rows resolve through the term table, and an INT-tagged id holds its
// value inline. An id whose payload has no row fails with its tag and payload, and so does an id
// whose row was stored under another tag. The raw integer 15 is not a usable term id either.
TEST_F(DecodeTest, Terms) {
  EXPECT_EQ(decode(SqlValue::integer(ids_[0].as_i64()), Dom::term()), some(Value::iri("http://ex/a")));
  EXPECT_EQ(decode(SqlValue::integer(ids_[1].as_i64()), Dom::term()), some(Value::typed("x", "urn:my:dt")));
  EXPECT_EQ(decode(SqlValue::integer(ids_[2].as_i64()), Dom::term()), some(Value::lang_str("chat", "fr")));
  EXPECT_EQ(decode(SqlValue::integer(ObjectId::make(Tag::INT, 5).as_i64()), Dom::term_or_list()),
            some(Value::integer(5)));
  EXPECT_EQ(decode(SqlValue::integer(ObjectId::make(Tag::IRI, 99).as_i64()), Dom::term()),
            Decoded("invalid query: unknown term id IRI:99"));
  // row 1 holds an IRI: the same row under another tag is unknown too
  EXPECT_EQ(decode(SqlValue::integer(ObjectId::make(Tag::STR, ids_[0].payload()).as_i64()), Dom::term()),
            Decoded("invalid query: unknown term id STR:" + std::to_string(ids_[0].payload())));
  EXPECT_TRUE(std::holds_alternative<std::string>(decode(SqlValue::integer(15), Dom::term())));
}

// A cell of the Mixed domain: a blob tagged 0xFF 'T' holds a term identifier (most significant
// byte first), one tagged 0xFF 'I' an IRI's text; any other cell reads as under Any.
TEST_F(DecodeTest, MixedCells) {
  // Eight shifts write the id's bytes after the two tag bytes: k = 0 shifts by 56 for the top byte
  // and k = 7 shifts by 0 for the lowest.
  auto term_blob = [](ObjectId id) {
    qn_core::exec::Blob b{0xFF, 'T'};
    const auto bits = static_cast<std::uint64_t>(id.as_i64());
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>(bits >> (56 - 8 * k)));
    return SqlValue::blob(std::move(b));
  };
  struct C {
    SqlValue cell;
    Decoded want;
  };
  // A 'T' blob with an unknown id fails just as a term cell does, and an 'I' blob with nothing
  // after its tag gives the empty IRI. Untagged cells decode as under Any. A three-byte 'T' blob
  // gives no value rather than an error.
  const C cases[] = {
      {term_blob(ids_[1]), some(Value::typed("x", "urn:my:dt"))},
      {term_blob(ids_[0]), some(Value::iri("http://ex/a"))},
      {term_blob(ObjectId::make(Tag::IRI, 99)), Decoded("invalid query: unknown term id IRI:99")},
      {SqlValue::blob({0xFF, 'I', 'u', ':', 'z'}), some(Value::iri("u:z"))},
      {SqlValue::blob({0xFF, 'I'}), some(Value::iri(""))},
      {SqlValue::integer(3), some(Value::integer(3))},
      {SqlValue::real(2.0), some(v::Double{2.0})},
      {SqlValue::text("w"), some(Value::str("w"))},
      {SqlValue::blob({6, 1}), some(Value::boolean(true))},
      // a blob too short to hold an identifier is no term
      {SqlValue::blob({0xFF, 'T', 1}), none()},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.cell, Dom::native(NativeKind::Mixed)), c.want) << c.cell.debug();
}

// A computed NaN is the NaN cell (SQLite keeps no NaN real) and decodes as a NaN real would,
// Mixed cells included; the text "NaN" is a string under every kind that holds strings.
TEST_F(DecodeTest, NanCellIsTheDoubleAndTheTextAString) {
  for (NativeKind k : {NativeKind::Int, NativeKind::Double, NativeKind::Str, NativeKind::Literal, NativeKind::Any,
                       NativeKind::Mixed}) {
    // NaN never equals itself, so these kinds are checked with std::isnan and not with EXPECT_EQ.
    // Bool is tested on its own below because it gives true.
    auto got = computed(udf::nan_cell(), static_cast<std::uint8_t>(k));
    const auto* d = got ? got->as<v::Double>() : nullptr;
    EXPECT_TRUE(d && std::isnan(d->v)) << static_cast<int>(k);
  }
  EXPECT_EQ(computed(udf::nan_cell(), static_cast<std::uint8_t>(NativeKind::Bool)), Value::boolean(true));
  // Under these kinds the text "NaN" is never read as a number; it comes back as the same string.
  for (NativeKind k : {NativeKind::Int, NativeKind::Double, NativeKind::Str, NativeKind::Any, NativeKind::Mixed})
    EXPECT_EQ(computed(SqlValue::text("NaN"), static_cast<std::uint8_t>(k)), Value::str("NaN")) << static_cast<int>(k);
}

// One slot reused for cell after cell, as a query's row buffer is: every cell decodes as on its
// own, whatever the slot held before and however often a term comes back.
TEST_F(DecodeTest, OneSlotDecodesEachCellAsAlone) {
  auto id = [&](std::size_t i) { return SqlValue::integer(ids_[i].as_i64()); };
  // The sequence returns to ids_[0] three times and puts a null, an INT id and an error cell
  // between other cells. If slot kept anything from an earlier cell, a result would differ from
  // the decode of that cell alone.
  const std::pair<SqlValue, Dom> cells[] = {
      {id(0), Dom::term()},
      {id(3), Dom::term()},
      {id(0), Dom::term()},
      {SqlValue::integer(ObjectId::make(Tag::INT, 5).as_i64()), Dom::term()},
      {SqlValue::null(), Dom::term()},
      {id(2), Dom::term_or_list()},
      {SqlValue::text("[" + std::to_string(ids_[4].as_i64()) + "]"), Dom::term_or_list()},
      {SqlValue::text("plain"), Dom::native(NativeKind::Str)},
      {id(1), Dom::term()},
      {SqlValue::integer(ObjectId::make(Tag::IRI, 99).as_i64()), Dom::term()},
      {id(0), Dom::term()},
  };
  Decoder d = decoder();
  std::optional<ResultValue> slot;
  for (const auto& [cell, dom] : cells) {
    // cell_into writes the result into slot. On success the slot, which may be empty, is the value
    // compared; on failure only the message is compared.
    auto into = d.cell_into(*db_, cell, dom, slot);
    const Decoded got = into ? Decoded(slot) : Decoded(into.error().message());
    EXPECT_EQ(got, decode(cell, dom)) << cell.debug();
  }
}

TEST_F(DecodeTest, DamagedDatatypeRowsEndTheirRecursion) {
  // row 50 a TYPED literal whose datatype is row 51, a TYPED row naming itself as datatype
  ASSERT_TRUE(db_->execute("INSERT INTO term (id, tag, lex, dt) VALUES (50, 12, 'a', 828), (51, 12, 'b', 828)", {}));
  EXPECT_EQ(decode(SqlValue::integer(ObjectId::make(Tag::TYPED, 50).as_i64()), Dom::term()),
            some(Value::typed("a", "")));
}

TEST_F(DecodeTest, CellsOfTheWrongKind) {
  const std::pair<SqlValue, Dom> cases[] = {
      {SqlValue::real(1.5), Dom::term()},
      {SqlValue::integer(1), Dom::list(Dom::term())},
      {SqlValue::blob({1}), Dom::term_or_list()},
      {SqlValue::integer(1), Dom::path(false)},
  };
  // Each message names what the domain needed, followed by the cell's debug form.
  const char* want[] = {
      "invalid query: expected a term id, got Real(1.5)",
      "invalid query: expected a list, got Integer(1)",
      "invalid query: expected a term or list, got Blob([1])",
      "invalid query: expected path_json, got Integer(1)",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(decode(cases[i].first, cases[i].second), Decoded(want[i]));
}

TEST_F(DecodeTest, Lists) {
  const Dom ints = Dom::list(Dom::native(NativeKind::Int));
  EXPECT_EQ(decode(SqlValue::text("[]"), ints), list({}));
  EXPECT_EQ(decode(SqlValue::text("  [ 1 , 2.5 ]\n"), ints), list({Value::integer(1), Value(v::Double{2.5})}));
  // Items decode one by one under the element domain. A null item and a nested list under Int both
  // become unbound items rather than errors, and a text item stays a string, just as a text cell
  // does under Int.
  EXPECT_EQ(decode(SqlValue::text("[null, [1], \"s\"]"), ints), list({std::nullopt, std::nullopt, Value::str("s")}));
  std::string terms = "[" + std::to_string(ids_[0].as_i64()) + ",null]";
  EXPECT_EQ(decode(SqlValue::text(terms), Dom::term_or_list()), list({Value::iri("http://ex/a"), std::nullopt}));
  // Under a list of Int lists, the inner [1] still comes out as an unbound item.
  EXPECT_EQ(decode(SqlValue::text("[[1]]"), Dom::list(ints)), list({std::nullopt}));
  // Each of these fails with the whole text quoted: a trailing comma, trailing text, an object, a
  // bare boolean, truncated input, empty text, a lone or unpaired surrogate escape, a bad hex
  // digit, an unterminated escape, an invalid UTF-8 byte and malformed numbers.
  for (const char* bad : {"[1,]", "[1] 2", "{}", "true", "false", "[1", "", "[\"\\ud800\"]", "[\"\\ud800\\u0041\"]",
                          "[\"\\udc00\"]", "[\"\\u12g4\"]", "[\"abc\\", "[\"\xff\"]", "[1e]", "[--1]"}) {
    EXPECT_EQ(decode(SqlValue::text(bad), ints), Decoded("invalid query: bad list " + v::quote(bad))) << bad;
  }
  // Well-formed JSON that is not an array gets a different message from malformed text.
  EXPECT_EQ(decode(SqlValue::text("5"), ints), Decoded("invalid query: not a list: \"5\""));
  // Under a list of terms a string item is an error, unlike under Int, where it stayed a string.
  EXPECT_EQ(decode(SqlValue::text("[\"x\"]"), Dom::list(Dom::term())),
            Decoded("invalid query: expected a term id, got Text(\"x\")"));
}

TEST(JsonParser, NumbersAndStrings) {
  // Integers stay int64 until they overflow: 2^63, one past the int64 maximum, becomes a double. A
  // number with an exponent is always a double, and an exponent too large gives infinity. A
  // leading plus is accepted and -0 reads as integer zero.
  auto read = [](std::string_view text) { return JsonParser(text).value(); };
  EXPECT_EQ(read("-0"), Json{std::int64_t{0}});
  EXPECT_EQ(read("+5"), Json{std::int64_t{5}});
  EXPECT_EQ(read("1e3"), Json{1000.0});
  EXPECT_EQ(read("9223372036854775808"), Json{9223372036854775808.0});
  EXPECT_EQ(read("-1.5E-1"), Json{-0.15});
  EXPECT_EQ(read("1e999"), Json{std::numeric_limits<double>::infinity()});
  // The surrogate-pair escape joins into one four-byte UTF-8 character. The unknown escape \q
  // keeps its letter, and a raw tab inside a string is accepted.
  EXPECT_EQ(read("\"\\ud83d\\ude00\""), Json{std::string("\xF0\x9F\x98\x80")});
  EXPECT_EQ(read("\"a\\/b\\\"\\\\\\t\\q\""), Json{std::string("a/b\"\\\tq")});
  EXPECT_EQ(read("\"raw\ttab\""), Json{std::string("raw\ttab")});
  EXPECT_EQ(read("null"), Json{Json::Null{}});
  EXPECT_FALSE(read("nul"));
  EXPECT_FALSE(read("1.2.3"));
  std::string deep(100, '[');
  // The text is balanced, yet nesting 100 arrays deep fails, so the parser refuses depth at or
  // below that.
  EXPECT_FALSE(read(deep + std::string(100, ']')));
}

TEST(JsonString, Escapes) {
  EXPECT_EQ(json_string("a\tb"), "\"a\\u0009b\"");
  EXPECT_EQ(json_string("q\"b\\\x1f\x7f\u00e9"), "\"q\\\"b\\\\\\u001f\x7f\u00e9\"");
}

TEST_F(DecodeTest, PathTexts) {
  using path::row::Hop;
  using path::row::HopKind;
  using path::automaton::Dir;
  ObjectId n1 = ObjectId::make(Tag::NODE, 1), n2 = ObjectId::make(Tag::NODE, 2), n3 = ObjectId::make(Tag::NODE, 3);
  ObjectId e5 = ObjectId::make(Tag::STMT, 5), e6 = ObjectId::make(Tag::STMT, 6);
  // The path has two hops: e5 is a stored edge taken forward with predicate ids_[4], and e6 is a
  // virtual subject edge taken backward.
  path::row::Path p{{n1, n2, n3},
                    {Hop{e5, ids_[4].as_i64(), HopKind::Stored, Dir::Forward},
                     Hop{e6, path::row::virtual_pred_id(HopKind::Subject), HopKind::Subject, Dir::Backward}}};
  // Node and statement ids print as IRIs. The stored predicate prints as its IRI and the virtual
  // one as its system IRI. Forward becomes "out" and Backward becomes "in".
  EXPECT_EQ(decode(SqlValue::text(p.to_json()), Dom::path(false)),
            some(Value::str("{\"nodes\":[\"urn:quarnel:node:1\",\"urn:quarnel:node:2\",\"urn:quarnel:node:3\"],"
                            "\"edges\":[{\"eid\":\"urn:quarnel:stmt:5\",\"p\":\"http://ex/p\",\"dir\":\"out\"},"
                            "{\"eid\":\"urn:quarnel:stmt:6\",\"p\":\"urn:quarnel:sys:subject\",\"dir\":\"in\"}]}")));
  // Dom::path(true) reverses the path: nodes and edges come in the opposite order, and each edge's
  // direction flips, so e6 becomes out and e5 in.
  EXPECT_EQ(decode(SqlValue::text(p.to_json()), Dom::path(true)),
            some(Value::str("{\"nodes\":[\"urn:quarnel:node:3\",\"urn:quarnel:node:2\",\"urn:quarnel:node:1\"],"
                            "\"edges\":[{\"eid\":\"urn:quarnel:stmt:6\",\"p\":\"urn:quarnel:sys:subject\",\"dir\":\"out\"},"
                            "{\"eid\":\"urn:quarnel:stmt:5\",\"p\":\"http://ex/p\",\"dir\":\"in\"}]}")));
  path::row::Path single{{n1}, {}};
  EXPECT_EQ(decode(SqlValue::text(single.to_json()), Dom::path(true)),
            some(Value::str("{\"nodes\":[\"urn:quarnel:node:1\"],\"edges\":[]}")));
  // a node that is a stored term is written as its lexical form, escaped for JSON
  path::row::Path lit{{ids_[3]}, {}};
  EXPECT_EQ(decode(SqlValue::text(lit.to_json()), Dom::path(false)),
            some(Value::str("{\"nodes\":[\"a string longer than seven\"],\"edges\":[]}")));
  // Malformed path JSON fails with its text quoted and escaped.
  EXPECT_EQ(decode(SqlValue::text("{\"nodes\":x}"), Dom::path(false)),
            Decoded("invalid query: bad path_json \"{\\\"nodes\\\":x}\""));
  // A node id with no term row fails the same way an unknown term cell does.
  path::row::Path unknown{{ObjectId::make(Tag::IRI, 77)}, {}};
  EXPECT_EQ(decode(SqlValue::text(unknown.to_json()), Dom::path(false)), Decoded("invalid query: unknown term id IRI:77"));
}

// A decoder made for a write transaction keeps the terms it reads to itself and never adds them to
// cache_. A read decoder fills cache_, and a later write decoder may still be served from cache_.
TEST_F(DecodeTest, SharedCacheOnlyOutsideWriteTransactions) {
  CountingExec counting(*db_);
  ObjectId a = ids_[0];
  {
    Decoder w = decoder(true);
    ASSERT_TRUE(w.term(counting, a));
    ASSERT_TRUE(w.term(counting, a));
    EXPECT_EQ(counting.queries, 1);  // the second from the decoder's own terms
    EXPECT_EQ(cache_.size(), 0u);
  }
  {
    Decoder r = decoder(false);
    auto v1 = r.term(counting, ids_[1]);  // its datatype IRI is read and cached too
    ASSERT_TRUE(v1);
    // This adds one query for the typed term and one for its datatype IRI to the first query: 1 +
    // 2 = 3. Both terms go into cache_, which grows from 0 to 2.
    EXPECT_EQ(counting.queries, 3);
    EXPECT_EQ(cache_.size(), 2u);
  }
  {
    Decoder w = decoder(true);
    auto v = w.term(counting, ids_[1]);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value::typed("x", "urn:my:dt"));
    EXPECT_EQ(counting.queries, 3);  // served by the shared cache
    EXPECT_EQ(cache_.size(), 2u);
  }
  // inline identifiers never touch a cache or the store
  Decoder r = decoder(false);
  ASSERT_TRUE(r.term(counting, ObjectId::make(Tag::NODE, 4)));
  EXPECT_EQ(counting.queries, 3);
  EXPECT_EQ(cache_.size(), 2u);
}

TEST_F(DecodeTest, SyntheticTermsWithoutLookup) {
  ObjectId s = ObjectId(0x4000000000000000ULL + 16 * 1 + 0);
  // The id s is in the synthetic map, so it resolves to its IRI without any query.
  synthetic_ = {{ObjectId(0x4000000000000000ULL), Value::iri("urn:absent:0")}, {s, Value::iri("urn:absent:1")}};
  CountingExec counting(*db_);
  Decoder d = decoder();
  auto v = d.term(counting, s);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Value::iri("urn:absent:1"));
  EXPECT_EQ(counting.queries, 0);
}

// A requested capacity of zero becomes one, so the second put evicts the first: ObjectId(16) is
// gone and only ObjectId(32) remains.
TEST(TermCache, CapacityZeroHoldsOne) {
  TermCache cache(0);
  EXPECT_EQ(cache.capacity(), 1u);
  cache.put(ObjectId(16), Value::iri("a"));
  cache.put(ObjectId(32), Value::iri("b"));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.get(ObjectId(16)));
  EXPECT_EQ(cache.get(ObjectId(32)), Value::iri("b"));
}

}  // namespace
}  // namespace qn_exec::decode
