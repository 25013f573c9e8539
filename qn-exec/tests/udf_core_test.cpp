// The core SQL functions on a real connection: tags and classes, term columns, keys, case
// mapping, regular expressions with their per-thread cache, and the by-key aggregates.

#include <gtest/gtest.h>

#include <thread>

#include "qn-core/codec.h"
#include "qn-exec/tests/udf_fixture.h"
#include "qn-exec/udf.h"
#include "qn-exec/udf_regex.h"

namespace qn_exec::testing {
namespace {

using qn_core::Value;

// Encodes the value and reads its inline id as a signed 64-bit integer. This lets a case name a
// term such as the string "ab" exactly as the SQL functions receive it, without hard-coding its
// number.
std::string id_of(const Value& v) { return std::to_string(qn_core::codec::encode(v).inline_id().as_i64()); }

using Udf = SqlFunctions;

// Each term function takes an integer id and, for most, a second column. A text id, a real id,
// NULL or the reserved tag 15 all give NULL, whatever the second argument.
TEST_F(Udf, TermColumns) {
  // 80 IRI row 5, 49 node 3, 117 integer 7, 22 true, 6 false, 26 STR, 27 LANG_STR, 28 TYPED,
  // 29 DOUBLE, 30 DECIMAL, 15 the reserved tag.
  std::string ab = id_of(Value::str("ab"));
  const Case cases[] = {
      {"qn_kind(NULL)", null()},
      {"qn_kind('80')", null()},
      {"qn_kind(80.0)", null()},
      {"qn_kind(15)", null()},
      {"qn_kind(30)", integer(5)},
      {"qn_kind(80)", integer(2)},
      {"qn_kind(49)", integer(1)},
      {"qn_kind(27)", integer(10)},
      {"qn_kind(28)", integer(11)},
      {"qn_kind(" + ab + ")", integer(9)},
      {"qn_num(117, NULL)", integer(7)},
      {"qn_num(-43, NULL)", integer(-3)},
      {"qn_num(29, 2.5)", real(2.5)},
      {"qn_num(30, 3)", real(3.0)},
      {"qn_num(29, '2.5')", null()},
      {"qn_num(80, 1.0)", null()},
      {"qn_str(80, NULL)", null()},
      {"qn_str(80, 'http://ex/a')", text("http://ex/a")},
      {"qn_str(26, 5)", null()},
      {"qn_str(22, NULL)", text("true")},
      {"qn_str(6, 'ignored')", text("false")},
      {"qn_str(49, NULL)", text("urn:quarnel:node:3")},
      {"qn_str(" + ab + ", NULL)", text("ab")},
      {"qn_str(15, 'x')", null()},
      {"qn_str('49', NULL)", null()},
      {"qn_lang(26, NULL)", text("")},
      {"qn_lang(" + ab + ", NULL)", text("")},
      {"qn_lang(117, 'en')", text("")},
      {"qn_lang(27, 'en')", text("en")},
      {"qn_lang(27, NULL)", null()},
      {"qn_lang(80, 'en')", null()},
      {"qn_lang(49, 'en')", null()},
      {"qn_lang(15, 'en')", null()},
      {"qn_datatype(28, NULL)", null()},
      {"qn_datatype(28, 'urn:my:dt')", text("urn:my:dt")},
      {"qn_datatype(" + ab + ", NULL)", text("http://www.w3.org/2001/XMLSchema#string")},
      {"qn_datatype(27, NULL)", text("http://www.w3.org/1999/02/22-rdf-syntax-ns#langString")},
      {"qn_datatype(117, NULL)", text("http://www.w3.org/2001/XMLSchema#integer")},
      {"qn_datatype(30, NULL)", text("http://www.w3.org/2001/XMLSchema#decimal")},
      {"qn_datatype(80, 'urn:x')", null()},
      {"qn_datatype(35, NULL)", null()},
  };
  // Streaming the expression into the failure message names the case that failed. Without it, the
  // loop reports only the two values.
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// The SQL key functions must give the same bytes as udf::value_key on the matching Value. Keys
// built in SQL then compare equal to keys built in C++.
TEST_F(Udf, KeysMatchTheKeysOfValues) {
  // Wraps the C++ key in a blob so that it compares directly against the SQL result.
  auto key = [](const Value& v) { return blob(udf::value_key(v)); };
  // qn_sortkey keys a DOUBLE whose number is 2 as integer 2, and a DECIMAL 2.5 as a double.
  // qn_vkey keys a bare SQL value under a hint. Text must be exactly an integer to key under hint
  // 5: '12' works and '12 ' does not. A non-integer hint leaves 'x' keyed as a plain string.
  const Case cases[] = {
      {"qn_sortkey(117, NULL, NULL, NULL)", key(Value::integer(7))},
      {"qn_sortkey(80, 'http://ex/a', NULL, NULL)", key(Value::iri("http://ex/a"))},
      {"qn_sortkey(80, NULL, NULL, NULL)", null()},
      {"qn_sortkey(80, 7, NULL, NULL)", null()},
      {"qn_sortkey(29, '2.0E0', 2, NULL)", key(Value::integer(2))},
      {"qn_sortkey(30, '2.5', 2.5, NULL)", key(Value(qn_core::value::Double{2.5}))},
      {"qn_sortkey(27, 'chat', NULL, 'fr')", key(Value::lang_str("chat", "fr"))},
      {"qn_sortkey(15, 'x', NULL, NULL)", null()},
      {"qn_sortkey('117', NULL, NULL, NULL)", null()},
      {"qn_vkind(1.5, 0)", integer(5)},
      {"qn_vkind(3, 'hint')", integer(5)},
      {"qn_vkind('x', 0)", integer(9)},
      {"qn_vkind(x'00', 0)", null()},
      {"qn_vkind(x'0601', 0)", integer(6)},
      {"qn_vkind(x'0602', 0)", null()},
      {"qn_vkey(x'0600', 0)", key(Value::boolean(false))},
      {"qn_vkey(x'0600', 5)", null()},
      {"qn_vkind('x', 7)", integer(7)},
      {"qn_vkind(NULL, 7)", null()},
      {"qn_vkey(7, 6)", blob({6, 1})},
      {"qn_vkey(0, 6)", blob({6, 0})},
      {"qn_vkey(1.5, 6)", null()},
      {"qn_vkey('12', 5)", key(Value::integer(12))},
      {"qn_vkey('12 ', 5)", null()},
      {"qn_vkey('x', 'not a hint')", key(Value::str("x"))},
      {"qn_vkey('http://ex/a', 2)", key(Value::iri("http://ex/a"))},
      {"qn_vkey(NULL, 0)", null()},
      {"qn_vkey(x'01', 0)", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// Case mapping must handle changes in length and position. ß uppercases to two letters, and a
// capital sigma lowercases to the final form only where a word ends. Empty text maps to empty
// text, and non-text gives NULL.
TEST_F(Udf, CaseMappingIsFullUnicode) {
  const Case cases[] = {
      {"qn_ucase('stra\u00dfe')", text("STRASSE")},
      // a capital sigma that ends a word becomes the final sigma U+03C2
      {"qn_lcase('\u039f\u0394\u039f\u03a3')", text("\u03bf\u03b4\u03bf\u03c2")},
      {"qn_lcase('\u03a3\u0391\u03a3 \u039f\u0394\u039f\u03a3')",
       text("\u03c3\u03b1\u03c2 \u03bf\u03b4\u03bf\u03c2")},
      {"qn_ucase('')", text("")},
      {"qn_ucase(5)", null()},
      {"qn_lcase(NULL)", null()},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// The REGEXP operator reaches regexp(pattern, text), while qn_regex takes text, pattern and flags.
// Both give 1 or 0 for a match, and NULL for a bad pattern, a NULL pattern or non-text input.
// Non-text or NULL flags act as no flags. Unknown letters such as q and ! do not stop i from
// applying.
TEST_F(Udf, RegularExpressions) {
  const Case cases[] = {
      {"'baaa' REGEXP 'a+'", integer(1)},
      {"'bbb' REGEXP 'a+'", integer(0)},
      {"regexp('(', 'x')", null()},
      {"regexp(NULL, 'x')", null()},
      {"qn_regex('ABC', 'b', 'i')", integer(1)},
      {"qn_regex('ABC', 'b', NULL)", integer(0)},
      {"qn_regex('ABC', 'b', 5)", integer(0)},
      {"qn_regex('ABC', 'b', 'qi!')", integer(1)},
      {"qn_regex('x', '(', '')", null()},
      {"qn_regex('x', NULL, '')", null()},
      {"qn_regex(5, '5', '')", null()},
      // Unicode classes, in and out of brackets
      {"qn_regex('\u0663', '^\\d$', '')", integer(1)},
      {"qn_regex('\u00e9t\u00e9', '^\\w+$', '')", integer(1)},
      {"qn_regex('\u00e9', '^[\\w]$', '')", integer(1)},
      {"qn_regex('\u00a0', '^\\s$', '')", integer(1)},
      {"qn_regex('\u00e9', '^\\W$', '')", integer(0)},
      {"qn_regex('-', '^\\W$', '')", integer(1)},
      {"qn_regex('x', '^\\D\\S$', '')", integer(0)},
      // the x flag, named groups, multi-line and dot-all
      {"qn_regex('ab', 'a b  # a comment', 'x')", integer(1)},
      {"qn_regex('a b', 'a b', 'x')", integer(0)},
      {"qn_regex('a b', 'a[ ]b', 'x')", integer(1)},
      {"qn_regex('a b', 'a\\ b', 'x')", integer(1)},
      {"qn_regex('a b', '\\Qa b\\E', 'x')", integer(1)},
      {"qn_regex('a b', 'a b', '')", integer(1)},
      {"qn_regex('ab', '(?<first>a)b', '')", integer(1)},
      {"qn_regex('ab', '(?P<first>a)b', '')", integer(1)},
      {"qn_regex('x' || char(10) || 'y', '^y', 'm')", integer(1)},
      {"qn_regex('x' || char(10) || 'y', '^y', '')", integer(0)},
      {"qn_regex('a' || char(10) || 'b', 'a.b', 's')", integer(1)},
      {"qn_regex('a' || char(10) || 'b', 'a.b', '')", integer(0)},
      // a pattern past the compile budget does not compile (it does with a larger one)
      {"qn_regex('x', '\\w{1000}', '')", null()},
      {"qn_regex('x', '\\w{10}', '')", integer(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

// Failed compilations are cached too. Two evaluations of the same unclosed pattern raise the
// counter by one, so a bad pattern repeated across rows compiles once per thread.
TEST_F(Udf, FailedPatternCompilesOncePerThread) {
  std::size_t before = udf::regex_compilations();
  EXPECT_EQ(eval("regexp('[unclosed', 'x')"), null());
  EXPECT_EQ(eval("regexp('[unclosed', 'x')"), null());
  EXPECT_EQ(udf::regex_compilations(), before + 1);
  // Same pattern with other flags, or flags in another order, is another entry.
  EXPECT_EQ(eval("qn_regex('a', 'A', 'im')"), integer(1));
  EXPECT_EQ(eval("qn_regex('a', 'A', 'mi')"), integer(1));
  // The flag string is part of the cache key as written, so 'im' and 'mi' compile separately. That
  // makes three compilations since the count was taken.
  EXPECT_EQ(udf::regex_compilations(), before + 3);
}

// The test runs on a fresh thread so that it starts with an empty per-thread cache. Patterns left
// by the fixture tests on the main thread then cannot affect it.
TEST(UdfRegexCache, EmptiedWholeAboveTheLimit) {
  std::thread t([] {
    for (std::size_t i = 0; i <= udf::kRegexCacheLimit; ++i) {
      ASSERT_TRUE(udf::regex_search("p" + std::to_string(i), "", "p1"));
    }
    // After limit+1 distinct patterns, the cache holds one entry above the limit. The limit is
    // therefore enforced on the next lookup, not when an entry is added.
    EXPECT_EQ(udf::regex_cache_size(), udf::kRegexCacheLimit + 1);
    std::size_t before = udf::regex_compilations();
    // A hit on a held pattern still empties the cache first, so it compiles again.
    EXPECT_EQ(udf::regex_search("p1", "", "p1"), true);
    // A size of 1 shows that the whole cache was cleared, not just one old entry evicted.
    EXPECT_EQ(udf::regex_cache_size(), 1u);
    EXPECT_EQ(udf::regex_compilations(), before + 1);
  });
  // Joining here keeps the thread's assertions inside this test's run.
  t.join();
}

// qn_min_by and qn_max_by return the value from the row whose blob key sorts least or greatest as
// unsigned bytes. Rows with a NULL or non-blob key are passed over, and NULL results when no row
// has a blob key. On equal keys, both functions keep the first row.
TEST_F(Udf, MinAndMaxByKey) {
  // Each call runs over a VALUES list, so the rows arrive in the order written, which the tie
  // cases rely on.
  auto agg = [&](const std::string& fn, const std::string& rows) {
    return eval(fn + "(v, k) FROM (SELECT column1 AS v, column2 AS k FROM (VALUES " + rows + "))");
  };
  EXPECT_EQ(agg("qn_min_by", "(1, NULL), (2, NULL)"), null());
  EXPECT_EQ(agg("qn_max_by", "(1, 'not a blob'), (2, 7)"), null());
  EXPECT_EQ(agg("qn_min_by", "('first', x'05'), ('second', x'05')"), text("first"));
  EXPECT_EQ(agg("qn_max_by", "('first', x'05'), ('second', x'05')"), text("first"));
  // The row with a NULL value and key x'00' does not win, though its key is lowest. The result
  // comes from x'0601', which sorts below x'07'.
  EXPECT_EQ(agg("qn_min_by", "(NULL, x'00'), (3, x'07'), (4, x'0601')"), integer(4));
  EXPECT_EQ(agg("qn_max_by", "(1.5, x'0601'), (2, x'06')"), real(1.5));
  // x'06' is a prefix of x'0601' and so sorts before it, making 2 the minimum.
  EXPECT_EQ(agg("qn_min_by", "(x'aa', x'0601'), (2, x'06')"), integer(2));
  EXPECT_EQ(agg("qn_max_by", "(x'aa', x'ff'), (2, x'06')"), blob({0xAA}));
  // Under signed bytes, x'80' would sort below x'7f'. Unsigned comparison makes it the larger key,
  // so the value is 1.
  EXPECT_EQ(agg("qn_max_by", "(1, x'80'), (2, x'7f')"), integer(1));  // unsigned bytes
  // groups each get a fresh state
  auto rows = db->rows(
      "SELECT g, qn_min_by(v, k) FROM (SELECT column1 AS g, column2 AS v, column3 AS k FROM "
      "(VALUES (1, 'a', x'02'), (1, 'b', x'01'), (2, 'c', x'09'))) GROUP BY g ORDER BY g",
      {});
  // Stops the test before indexing if the query failed or returned the wrong number of groups.
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Group 1 yields 'b' because key x'01' beats x'02'. Group 2 yields its own 'c', not a state
  // carried over from group 1.
  EXPECT_EQ((*rows)[0][1], text("b"));
  EXPECT_EQ((*rows)[1][1], text("c"));
}

}  // namespace
}  // namespace qn_exec::testing
