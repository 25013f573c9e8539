/*
 * Tests Val, the runtime value, and CypherValue, the value a result carries. Val is checked for
 * three-valued equality eq3, comparison cmp3, the total order used by order and sort_vals, the
 * write key key_of, display text, conversion from and to store terms, copy sharing and depth.
 * CypherValue and CypherResult are checked for their JSON text. Numbers get the most cases, near
 * 2^53 and 2^63 where a double cannot hold every integer, along with NaN and ±0.0.
 */
#include "qn-cypher/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "qn-cypher/result.h"

namespace qn_cypher::value {
namespace {

namespace cv = qn_core::value;

Val I(std::int64_t i) { return Val::integer(i); }
Val F(double d) { return Val::flt(d); }
Val S(std::string s) { return Val::str(std::move(s)); }
Val L(ValList v) { return Val::list(std::move(v)); }
Val M(ValMap m) { return Val::map(std::move(m)); }
// stmt_node and rel build from the same Eid number, so stmt_node(5) and rel(5) are equal under
// eq3.
Val stmt_node(std::uint64_t n) { return Val::node(cv::Stmt{qn_core::Eid::from_number(n)}); }
Val rel(std::uint64_t n) { return Val::rel(qn_core::Eid::from_number(n).id()); }
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Turns Tri into text so EXPECT_STREQ prints readable names on failure.
const char* tri_name(Tri t) { return t == Tri::True ? "true" : t == Tri::False ? "false" : "null"; }

TEST(Val, Eq3) {
  struct Case { Val a, b; Tri want; };
  // Integers and floats compare by exact value, so 2^53 + 1 differs from 2^53.0 even though the
  // double nearest to it is 2^53. NaN equals nothing, but against null gives null. A null inside a
  // list makes the result null only when no other element already differs. Datetimes at one
  // instant are equal whatever their offsets, and Node{3} differs from BNode{3}.
  const Case cases[] = {
      {I(1), F(1.0), Tri::True},
      {I(9007199254740993), F(9007199254740992.0), Tri::False},
      {I(9007199254740992), F(9007199254740992.0), Tri::True},
      {F(9.3e18), I(std::numeric_limits<std::int64_t>::max()), Tri::False},
      {I(std::numeric_limits<std::int64_t>::max()), F(9223372036854775808.0), Tri::False},
      {I(std::numeric_limits<std::int64_t>::min()), F(-9223372036854775808.0), Tri::True},
      {I(std::numeric_limits<std::int64_t>::min() + 1), F(-9223372036854775808.0), Tri::False},
      {I(0), F(kNaN), Tri::False},
      {F(kInf), I(std::numeric_limits<std::int64_t>::max()), Tri::False},
      {F(kNaN), F(kNaN), Tri::False},
      {F(kNaN), Val::null(), Tri::Null},
      {Val::null(), Val::null(), Tri::Null},
      {F(0.0), F(-0.0), Tri::True},
      {L({I(1), Val::null()}), L({I(1), I(2)}), Tri::Null},
      {L({I(1), Val::null()}), L({I(2), I(2)}), Tri::False},
      {L({I(1)}), L({I(1), I(2)}), Tri::False},
      {L({}), L({}), Tri::True},
      {M({{"a", I(1)}}), M({{"b", I(1)}}), Tri::False},
      {M({{"a", Val::null()}}), M({{"a", I(1)}}), Tri::Null},
      {S("1"), I(1), Tri::False},
      {L({}), M({}), Tri::False},
      {Val::datetime(3600000, 60), Val::datetime(3600000, 0), Tri::True},
      {stmt_node(5), rel(5), Tri::True},
      {rel(5), stmt_node(6), Tri::False},
      {Val::node(cv::Value::iri("urn:a")), Val::node(cv::Value::iri("urn:a")), Tri::True},
      {Val::node(cv::Node{3}), Val::node(cv::BNode{3}), Tri::False},
  };
  // Indexing rather than a range loop gives each failure its case number.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_STREQ(tri_name(eq3(cases[i].a, cases[i].b)), tri_name(cases[i].want)) << "case " << i;
}

TEST(Val, Cmp3) {
  struct Case { Val a, b; Cmp want; };
  // Values of different kinds compare to Null, as do maps even when empty. A list holding an
  // incomparable pair is Null, and a shorter equal prefix is Less. Datetimes compare by instant:
  // datetime(0, 60) and datetime(0, -120) are both the epoch.
  const Case cases[] = {
      {S("1"), I(1), Cmp::Null},
      {L({I(1), S("a")}), L({I(1), I(2)}), Cmp::Null},
      {L({I(1), I(2)}), L({I(1), I(2), I(0)}), Cmp::Less},
      {Val::date(1), Val::datetime(0, 0), Cmp::Null},
      {I(9007199254740993), I(9007199254740992), Cmp::Greater},
      {I(1), F(kNaN), Cmp::Null},
      {S("ab"), S("abc"), Cmp::Less},
      {Val::boolean(false), Val::boolean(true), Cmp::Less},
      {M({}), M({}), Cmp::Null},
      {Val::datetime(0, 60), Val::datetime(0, -120), Cmp::Equal},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cmp3(cases[i].a, cases[i].b), cases[i].want) << "case " << i;
}

TEST(Val, SortOrderAcrossKinds) {
  ValList items = {Val::null(), I(2), F(1.5), S("b"), Val::boolean(true), L({I(1)}), M({{"k", I(1)}}),
                   F(kNaN), Val::date(0), Val::local_datetime(0), Val::datetime(0, 0), rel(2),
                   Val::node(cv::Value::iri("urn:b")), stmt_node(9), L({I(1), I(0)}),
                   Val::path({Val::node(cv::Node{1})})};
  // sort_vals orders kinds as in want: maps, nodes, relationships, lists, paths, datetimes, local
  // datetimes, dates, strings, booleans, numbers, then NaN, then null last.
  sort_vals(items);
  // Among nodes the statement node precedes the IRI node; among lists [1] precedes [1, 0].
  ValList want = {M({{"k", I(1)}}), stmt_node(9), Val::node(cv::Value::iri("urn:b")), rel(2), L({I(1)}),
                  L({I(1), I(0)}), Val::path({Val::node(cv::Node{1})}), Val::datetime(0, 0),
                  Val::local_datetime(0), Val::date(0), S("b"), Val::boolean(true), F(1.5), I(2), F(kNaN),
                  Val::null()};
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(items[i] == want[i]) << i << ": " << items[i].to_display() << " vs " << want[i].to_display();
}

TEST(Val, OrderKeepsEqualsStableAndMaps) {
  // 1 and 1.0 are equal for sorting: input order stays.
  ValList items = {F(1.0), I(0), I(1), M({{"a", I(2)}}), M({{"a", I(1)}, {"b", I(0)}}), M({{"a", I(1)}})};
  sort_vals(items);
  // Maps sort by keys and then values: {a:1} before {a:1, b:0} before {a:2}. 1.0 and 1 tie, so
  // F(1.0) keeps its place ahead of I(1).
  ValList want = {M({{"a", I(1)}}), M({{"a", I(1)}, {"b", I(0)}}), M({{"a", I(2)}}), I(0), F(1.0), I(1)};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(items[i] == want[i]) << i;
}

// An integer and a float compare by their exact values, in `cmp3` as in `order`, and `eq3`
// finds them equal exactly where the two do; only NaN differs: no answer for `cmp3`, after
// every number for `order`, equal to nothing for `eq3`.
TEST(Val, IntegersAndFloatsCompareExactly) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // kTwo63 is one past INT64_MAX, so I(kMax) is Less although casting it to double gives exactly
  // kTwo63; -kTwo63 is INT64_MIN itself.
  constexpr double kTwo53 = 9007199254740992.0, kTwo63 = 9223372036854775808.0;
  struct Case { Val a, b; Cmp want; };
  const Case cases[] = {
      {I(9007199254740993), F(kTwo53), Cmp::Greater},
      {F(kTwo53), I(9007199254740993), Cmp::Less},
      {I(9007199254740993), F(9007199254740994.0), Cmp::Less},
      {I(9007199254740992), F(kTwo53), Cmp::Equal},
      {I(kMax), F(kTwo63), Cmp::Less},
      {F(kTwo63), I(kMax), Cmp::Greater},
      {I(kMax), F(9223372036854774784.0), Cmp::Greater},  // the double just below 2^63
      {I(kMin), F(-kTwo63), Cmp::Equal},
      {F(-kTwo63), I(kMin), Cmp::Equal},
      {I(kMin + 1), F(-kTwo63), Cmp::Greater},
      {I(1), F(1.5), Cmp::Less},
      {I(2), F(1.5), Cmp::Greater},
      {I(-1), F(-1.5), Cmp::Greater},
      {I(-2), F(-1.5), Cmp::Less},
      {I(0), F(-0.0), Cmp::Equal},
      {I(0), F(-1e-300), Cmp::Greater},
      {I(kMax), F(kInf), Cmp::Less},
      {I(kMin), F(-kInf), Cmp::Greater},
      {F(1e300), I(kMax), Cmp::Greater},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cmp3(cases[i].a, cases[i].b), cases[i].want) << "case " << i;
    EXPECT_EQ(order(cases[i].a, cases[i].b), cases[i].want) << "case " << i;
    // The eq3 answer is derived from the ordering answer, so eq3 must agree with cmp3 and order on
    // every non-NaN pair.
    const Tri equal = cases[i].want == Cmp::Equal ? Tri::True : Tri::False;
    EXPECT_STREQ(tri_name(eq3(cases[i].a, cases[i].b)), tri_name(equal)) << "case " << i;
    // Both argument orders are checked, so eq3 must be symmetric.
    EXPECT_STREQ(tri_name(eq3(cases[i].b, cases[i].a)), tri_name(equal)) << "case " << i;
  }
  EXPECT_EQ(cmp3(I(5), F(kNaN)), Cmp::Null);
  EXPECT_EQ(eq3(I(5), F(kNaN)), Tri::False);
  // order places NaN after every number, even the largest integer and +Infinity, where cmp3 gives
  // Null.
  EXPECT_EQ(order(I(kMax), F(kNaN)), Cmp::Less);
  EXPECT_EQ(order(F(kNaN), F(kInf)), Cmp::Greater);
}

// Numbers about 2^53 and 2^63 of both kinds sort by value, which a long double (64 bits of
// mantissa on this platform) holds exactly for every one of them; equal values keep their order.
TEST(Val, SortOrdersIntegersAndFloatsByValue) {
  // With at least 64 mantissa bits, every int64 and every double converts to long double
  // unchanged, so exact() compares true values.
  static_assert(std::numeric_limits<long double>::digits >= 64);
  const std::int64_t big = 9007199254740992;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  ValList items;
  // 20 rounds of 6 offsets, 4 values each, give 480 entries full of duplicates in scrambled order,
  // plus NaN and -1 for 482.
  for (int round = 0; round < 20; ++round)
    for (std::int64_t d : {3, 1, 2, 0, 5, 4}) {
      items.push_back(I(big + d));
      // big + 1 and big + 3 have no double of their own, so the cast rounds them (big + 1 becomes
      // big), and equal int and float values land side by side.
      items.push_back(F(static_cast<double>(big + d)));
      items.push_back(I(kMax - d));
      // Every kMax - d here casts to 2^63, which lies above each of those integers.
      items.push_back(F(static_cast<double>(kMax - d)));
    }
  items.push_back(F(kNaN));
  items.push_back(I(-1));
  ValList before = items;
  sort_vals(items);
  ASSERT_EQ(items.size(), before.size());
  EXPECT_TRUE(items.front() == I(-1));
  EXPECT_TRUE(items.back() == F(kNaN));
  auto exact = [](const Val& v) {
    return v.kind() == Val::Kind::Int ? static_cast<long double>(v.as_int()) : static_cast<long double>(v.as_float());
  };
  // i + 2 stops short of the last pair, because NaN, which the sort places last, compares false
  // with anything under EXPECT_LE.
  for (std::size_t i = 0; i + 2 < items.size(); ++i)
    EXPECT_LE(exact(items[i]), exact(items[i + 1])) << i << ": " << items[i].to_display() << " then "
                                                    << items[i + 1].to_display();
  std::multiset<std::string> a, b;
  // The kind suffix keeps 3 and 3.0 apart, since key_of gives both "n3"; equal multisets show the
  // sort only reordered.
  for (const Val& v : items) a.insert(key_of(v) + (v.kind() == Val::Kind::Int ? "i" : "f"));
  for (const Val& v : before) b.insert(key_of(v) + (v.kind() == Val::Kind::Int ? "i" : "f"));
  EXPECT_EQ(a, b);

  // 2^53.0 is below 2^53 + 1, so the float moves ahead of both integers.
  ValList three = {I(9007199254740993), F(9007199254740992.0), I(9007199254740993)};
  sort_vals(three);
  EXPECT_TRUE(three[0] == F(9007199254740992.0));
}

TEST(Val, WriteKey) {
  struct Case { Val v; std::string key; };
  // Integral floats and -0.0 key like integers, so numbers that eq3 finds equal share a key. A
  // string's key carries its length ("S3:n-1"), so it cannot pass for a number's key. Each list or
  // map item ends in a comma, and each map key carries its length. stmt_node and rel of one number
  // share "E7", while a plain node keys as V followed by its IRI.
  const Case cases[] = {
      {I(3), "n3"},
      {F(3.0), "n3"},
      {F(-3.0), "n-3"},
      {F(-0.0), "n0"},
      {F(-0.5), "n-0.5"},
      {F(-1e19), "n-1e19"},
      {F(-2.5e-7), "n-2.5e-7"},
      {F(1e16 + 0.0), "n10000000000000000"},
      {F(kNaN), "nNaN"},
      {F(kInf), "ninf"},
      {F(-kInf), "n-inf"},
      {S("n-1"), "S3:n-1"},
      {S("ab"), "S2:ab"},
      {Val::null(), "N"},
      {Val::boolean(false), "Bfalse"},
      {L({I(-1), S("a")}), "[n-1,S1:a,]"},
      {L({}), "[]"},
      {M({{"a", I(-1)}}), "{1:a=n-1,}"},
      {Val::datetime(5, 60), "T5"},
      {Val::local_datetime(5), "L5"},
      {Val::date(-2), "D-2"},
      {stmt_node(7), "E7"},
      {rel(7), "E7"},
      {Val::node(cv::Node{7}), "Vurn:quarnel:node:7"},
      {Val::path({Val::node(cv::Node{1}), rel(2), Val::node(cv::Node{3})}),
       "PVurn:quarnel:node:1,E2,Vurn:quarnel:node:3,;"},
  };
  // to_display labels each failure with the value.
  for (const auto& c : cases) EXPECT_EQ(key_of(c.v), c.key) << c.v.to_display();
}

TEST(Val, DisplayAndFloatText) {
  struct Case { Val v; std::string text; };
  // Integral floats below 1e15 print with ".0", and from 1e15 on without it. Small magnitudes
  // print in plain decimal with no exponent, as the -1.5e-300 case with 299 zeros shows. In lists
  // strings are single-quoted, and maps print their keys sorted.
  const Case cases[] = {
      {F(1e15), "1000000000000000"},
      {F(999999999999999.0), "999999999999999.0"},
      {F(0.1), "0.1"},
      {F(1.5e-7), "0.00000015"},
      // From 1e15 on, the shortest digits that read back as the same double, padded with zeros.
      {F(18446744073709551616.0), "18446744073709552000"},
      {F(-18446744073709551616.0), "-18446744073709552000"},
      {F(2.5e15), "2500000000000000"},
      {F(1e16 + 2), "10000000000000002"},
      {F(1e23), "100000000000000000000000"},
      {F(123456789012345.67), "123456789012345.67"},
      {F(-1.5e-300), "-0." + std::string(299, '0') + "15"},
      {F(-0.0), "-0.0"},
      {F(3), "3.0"},
      {F(kNaN), "NaN"},
      {F(-kInf), "-Infinity"},
      {L({S("a"), I(1), L({S("b")})}), "['a', 1, ['b']]"},
      {M({{"b", S("x")}, {"a", I(1)}}), "{a: 1, b: 'x'}"},
      {Val::datetime(0, 60), "1970-01-01T01:00:00.000+01:00"},
      {Val::datetime(0, 0), "1970-01-01T00:00:00.000Z"},
      {Val::local_datetime(0), "1970-01-01T00:00:00.000"},
      {Val::date(0), "1970-01-01"},
      {rel(4), "urn:quarnel:stmt:4"},
      {Val::path({}), "<path>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_display(), c.text);
}

TEST(Val, FromLiteralAndToTerm) {
  // A leading + and zeros still read as the integer 7.
  EXPECT_TRUE(Val::from_literal(cv::Value::typed("+007", cv::kXsdInteger)) == I(7));
  // Past 64 bits an integer reads as the double nearest to it; a form that is no integer stays text.
  EXPECT_TRUE(Val::from_literal(cv::Value::typed("12345678901234567890", cv::kXsdInteger)) ==
              F(12345678901234567890.0));
  // Too large for int64, so it reads as the nearest double, 1e20.
  EXPECT_TRUE(Val::from_literal(cv::Value::typed("99999999999999999999", cv::kXsdInteger)) == F(1e20));
  // One below INT64_MIN becomes a float, here exactly -2^63, while INT64_MIN itself stays an
  // integer.
  EXPECT_TRUE(Val::from_literal(cv::Value::typed("-009223372036854775809", cv::kXsdInteger)) ==
              F(-9223372036854775808.0));
  EXPECT_TRUE(Val::from_literal(cv::Value::typed("1e20", cv::kXsdInteger)) == S("1e20"));
  EXPECT_TRUE(Val::from_literal(cv::Value::typed("-9223372036854775808", cv::kXsdInteger)) ==
              I(std::numeric_limits<std::int64_t>::min()));
  EXPECT_TRUE(Val::from_literal(cv::Value::lang_str("hi", "en")) == S("hi"));
  // A transaction reads as its number through from_literal but as a node through from_entity.
  EXPECT_TRUE(Val::from_literal(cv::Tx{4}) == I(4));
  EXPECT_TRUE(Val::from_literal(cv::DateTime{10, std::nullopt}) == Val::local_datetime(10));
  EXPECT_TRUE(Val::from_literal(cv::Decimal{"1.25"}) == F(1.25));
  // from_literal gives a node its IRI as text; from_entity keeps it a node, and a plain Int stays
  // an integer.
  EXPECT_TRUE(Val::from_literal(cv::Node{3}) == S("urn:quarnel:node:3"));
  EXPECT_TRUE(Val::from_entity(cv::Node{3}) == Val::node(cv::Node{3}));
  EXPECT_TRUE(Val::from_entity(cv::Int{3}) == I(3));
  EXPECT_TRUE(Val::from_entity(cv::Tx{4}) == Val::node(cv::Tx{4}));

  // datetime keeps its offset, -60, in the term; local_datetime carries none.
  EXPECT_EQ(*Val::datetime(10, -60).to_term(), cv::Value(cv::DateTime{10, std::int16_t{-60}}));
  EXPECT_EQ(*Val::local_datetime(10).to_term(), cv::Value(cv::DateTime{10, std::nullopt}));
  EXPECT_EQ(*I(5).to_term(), cv::Value(cv::Int{5}));
  // Lists and null have no term form, so to_term yields an empty result.
  EXPECT_FALSE(L({}).to_term());
  EXPECT_FALSE(Val::null().to_term());

  // A zoned date reads as its text, equal to that text, and goes back as the date it was; a
  // text grown from it is a plain text.
  const cv::Value zoned = cv::Value::literal("2024-01-31+01:00", cv::kXsdDate, std::nullopt);
  Val read = Val::from_literal(zoned);
  // The zoned date reads as text that remembers its origin, so to_term returns the original
  // literal. After append_text it is an ordinary string.
  EXPECT_TRUE(read.is_zoned_date());
  EXPECT_EQ(value::eq3(read, S("2024-01-31+01:00")), value::Tri::True);
  EXPECT_EQ(*read.to_term(), zoned);
  EXPECT_EQ(*S("2024-01-31+01:00").to_term(), cv::Value::str("2024-01-31+01:00"));
  read.append_text("x");
  EXPECT_FALSE(read.is_zoned_date());
  EXPECT_EQ(*read.to_term(), cv::Value::str("2024-01-31+01:00x"));
}

TEST(Val, CopiesShareTheirPayloadUntilOneChanges) {
  // Changing b copies its list first, so a and its nested list keep their contents; the text and
  // map copies below behave the same way.
  Val a = L({S("x"), L({I(1)})});
  Val b = a;
  b.push_item(I(2));
  b.list_mut()[0] = S("changed");
  EXPECT_EQ(a, L({S("x"), L({I(1)})}));
  EXPECT_EQ(b, L({S("changed"), L({I(1)}), I(2)}));
  Val s = S("ab");
  Val t = s;
  t.append_text("cd");
  EXPECT_EQ(s.as_str(), "ab");
  EXPECT_EQ(t.as_str(), "abcd");
  Val m = M({{"k", I(1)}});
  Val n = m;
  n.map_mut().erase("k");
  EXPECT_EQ(m.as_map().size(), 1u);
  // Moved from: null, and assignable again.
  Val moved = std::move(a);
  // A moved-from Val is null rather than unspecified, and can be assigned again.
  EXPECT_TRUE(a.is_null());  // NOLINT(bugprone-use-after-move)
  a = moved;
  EXPECT_EQ(a, moved);
  // Pins Val's size at 16 bytes.
  EXPECT_EQ(sizeof(Val), 16u);
}

TEST(Val, DepthIsTheNestingOfListsAndMaps) {
  struct Case { Val v; std::uint32_t depth; };
  // Depth counts nested list and map levels. Scalars and nodes are 0 and an empty list is 1; [1,
  // [[]], "x"] is 3, and a path counts as one level.
  const Case cases[] = {
      {I(1), 0},
      {S("text"), 0},
      {Val::node(cv::Node{7}), 0},
      {L({}), 1},
      {L({I(1), L({L({})}), S("x")}), 3},
      {M({{"a", L({M({})})}}), 3},
      {Val::path({Val::node(cv::Node{1})}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.depth(), c.depth) << c.v.to_display();
  Val grown = L({});
  // The pushed [[]] has depth 2, so the outer list becomes 3.
  grown.push_item(L({L({})}));
  EXPECT_EQ(grown.depth(), 3u);
  // The map {k: [[[]]]} has depth 4, which raises the list to 5; the integer appended next leaves
  // it there.
  grown.append_items({M({{"k", L({L({L({})})})}})});
  EXPECT_EQ(grown.depth(), 5u);
  grown.append_items({I(1)});
  EXPECT_EQ(grown.depth(), 5u);
}

TEST(CypherValue, Json) {
  struct Case { CypherValue v; std::string json; };
  // The cv::Node argument is not part of the JSON; only elementId, labels and properties appear.
  NodeValue ann{"urn:quarnel:node:7", {"Person"}, cv::Node{7}, {{"name", std::string("Ann")}}};
  // The relationship's JSON keys come out in sorted order, and its final 0 argument does not
  // appear.
  RelValue knows{"urn:quarnel:stmt:3", "KNOWS", "urn:quarnel:node:7", "urn:quarnel:node:8",
                 {{"since", std::int64_t{2020}}}, 0};
  NodeValue bob{"urn:quarnel:node:8", {}, cv::Node{8}, {}};
  const std::string ann_json =
      R"({"elementId":"urn:quarnel:node:7","labels":["Person"],"properties":{"name":"Ann"}})";
  const std::string bob_json = R"({"elementId":"urn:quarnel:node:8","labels":[],"properties":{}})";
  const std::string knows_json =
      R"({"elementId":"urn:quarnel:stmt:3","endNodeElementId":"urn:quarnel:node:8",)"
      R"("properties":{"since":2020},"startNodeElementId":"urn:quarnel:node:7","type":"KNOWS"})";
  // Integers within ±2^53 print as JSON numbers; past that they become {"$int": "<digits>"}, which
  // a reader holding numbers as doubles cannot round. NaN and Infinity become strings, and map
  // keys come out sorted.
  const Case cases[] = {
      {CypherValue(), "null"},
      {CypherValue(true), "true"},
      {CypherValue(std::int64_t{9007199254740992}), "9007199254740992"},
      {CypherValue(std::int64_t{-9007199254740992}), "-9007199254740992"},
      {CypherValue(std::int64_t{9007199254740993}), R"({"$int":"9007199254740993"})"},
      {CypherValue(std::numeric_limits<std::int64_t>::min()), R"({"$int":"-9223372036854775808"})"},
      {CypherValue(1.5), "1.5"},
      {CypherValue(kNaN), R"("NaN")"},
      {CypherValue(kInf), R"("Infinity")"},
      {CypherValue(std::string("x")), R"("x")"},
      {CypherValue(CypherDate{0}), R"("1970-01-01")"},
      {CypherValue(CypherDateTime{0, 120}), R"("1970-01-01T02:00:00.000+02:00")"},
      {CypherValue(CypherDateTime{0, 0}), R"("1970-01-01T00:00:00.000Z")"},
      {CypherValue(CypherLocalDateTime{0}), R"("1970-01-01T00:00:00.000")"},
      {CypherValue(CypherList{std::int64_t{1}, CypherValue()}), "[1,null]"},
      {CypherValue(CypherMap{{"b", std::int64_t{1}}, {"a", std::int64_t{2}}}), R"({"a":2,"b":1})"},
      {CypherValue(ann), ann_json},
      {CypherValue(knows), knows_json},
      {CypherValue(PathValue{{bob}, {}}), R"({"nodes":[)" + bob_json + R"(],"relationships":[]})"},
      {CypherValue(PathValue{{ann, bob}, {knows}}),
       R"({"nodes":[)" + ann_json + "," + bob_json + R"(],"relationships":[)" + knows_json + "]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_json().dump(), c.json);

  // A CypherResult writes its columns and rows; the std::nullopt third argument adds no key.
  CypherResult r{{"n", "x"}, {{CypherValue(ann), CypherValue(std::int64_t{1})}}, std::nullopt};
  EXPECT_EQ(r.to_json().dump(), R"({"columns":["n","x"],"rows":[[)" + ann_json + ",1]]}");
  const CypherResult empty{{"a"}, {}, std::nullopt};
  EXPECT_EQ(empty.to_json().dump(), R"({"columns":["a"],"rows":[]})");
}

}  // namespace
}  // namespace qn_cypher::value
