/*
 * Exercises the Cypher parser from several sides. Tables of expressions and statements must get
 * through both parsing and conversion by the adapter. Malformed inputs must each give exactly one
 * diagnostic, with an exact message and byte span. Random token soups must never crash. One test
 * guards against exponential backtracking on nested parentheses, and the last checks statement
 * splitting and the spans stored on statements, clauses and nodes.
 */
#include "qn-cypher/syntax/parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qn-cypher/parse/adapter.h"

namespace qn_cypher::syntax {
namespace {

// Expressions of every form, each placed in several clause positions below.
const char* const kExprs[] = {
    "1", "-1", "+1", "0x7F", "0o7", "1.5e-3", "'s'", "\"d\"", "null", "true", "false", "$p", "$0",
    "n", "n.name", "n.`weird key`", "n.count", "[1, 2, 3]", "[]", "{}", "{a: 1, `b`: [n]}",
    "[1, 2][0]", "[1, 2, 3][1..]", "[1, 2, 3][..-1]", "{a: 1}.a", "n{.name, .*, k: 1}",
    "1 + 2 * 3 ^ 2 / 4 % 5 - 6", "-x ^ 2", "(1 + 2) * 3", "NOT a AND b OR c XOR d",
    "a = 1 AND b <> 2", "1 < x <= 10", "x > 1 AND x >= 1", "n.name =~ '(?i)a.*'",
    "n.name STARTS WITH 'a'", "n.name ENDS WITH 'z'", "n.name CONTAINS 'm'", "x IN [1, 2]",
    "x IS NULL", "x IS NOT NULL", "n:Person", "n:Person:Admin", "n IS Person", "NOT n:Person",
    "count(*)", "count(DISTINCT n)", "collect(n.name)", "sum(x) / count(x)", "toUpper(n.name)",
    "coalesce(n.a, n.b, 0)", "db.custom.fn(1)", "size([x IN range(1, 10) WHERE x % 2 = 0 | x * x])",
    "[x IN l WHERE x > 1]", "[x IN l | x.a]", "all(x IN l WHERE x > 0)", "any(x IN l WHERE x IS NULL)",
    "none(x IN l WHERE x = 0)", "single(x IN l WHERE x = 1)", "reduce(s = 0, x IN l | s + x)",
    "CASE WHEN x > 1 THEN 'big' ELSE 'small' END", "CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' END",
    "CASE n.kind WHEN 'a' THEN CASE WHEN true THEN 1 END ELSE 0 END",
    "EXISTS { MATCH (n)-->(m) RETURN m }", "EXISTS { (n)-[:R]->() }", "(n)-[:R]->()", "(n)<-[:R*1..2]-(:L)",
    "NOT (n)--()", "date('2024-01-01')", "datetime({year: 2024})", "n['key']", "l[size(l) - 1]",
    "-9223372036854775808", "exists(n.prop)", "keys(n)", "labels(n)", "type(r)", "id(n) % 2 = 0",
    "[[1, 2], [3]][0][1]", "'a' + 'b'", "1 = 1 = true", "x IN [1] = true",
};

// Whole statements: the clause forms, patterns and the dialect.
const char* const kStatements[] = {
    "MATCH (n) RETURN n",
    "MATCH (n:Person {name: 'A'}) RETURN n.name AS name ORDER BY name DESC SKIP 1 LIMIT 10",
    "MATCH (a)-[r:KNOWS]->(b) RETURN a, r, b",
    "MATCH (a)<-[r:KNOWS|LIKES]-(b) RETURN a",
    "MATCH (a)-[:T*]->(b), (b)-[:U*2..5]-(c) RETURN c",
    "MATCH p = (a)-->(b)-->(c) RETURN p",
    "MATCH p = shortestPath((a:A)-[*..10]->(b:B)) RETURN length(p)",
    "MATCH p = allShortestPaths((a)-[:R*]-(b)) RETURN p",
    "OPTIONAL MATCH (n)-[r]-() RETURN n, count(r)",
    "MATCH (n) OPTIONAL MATCH (n)-->(m) WITH n, collect(m) AS ms WHERE size(ms) > 1 RETURN n",
    "MATCH (n) USING INDEX n:Person(name) WHERE n.name = 'x' RETURN n",
    "MATCH (n), (m) USING JOIN ON n RETURN n, m",
    "MATCH (n) USING SCAN n:Person RETURN n",
    "UNWIND [1, 2, 3] AS x RETURN x",
    "UNWIND $list AS item CREATE (:Item {v: item})",
    "CREATE (n:Person {name: 'A', age: 3})",
    "CREATE (a)-[:KNOWS {since: 2020}]->(b), (c)",
    "CREATE p = (a)-[:R]->(b) RETURN p",
    "MERGE (n:Person {id: $id}) ON CREATE SET n.created = timestamp() ON MATCH SET n.seen = n.seen + 1",
    "MERGE (a)-[r:R]->(b) RETURN r",
    "MATCH (n) SET n.x = 1, n.y = n.x + 1",
    "MATCH (n) SET n = {a: 1}",
    "MATCH (n) SET n += $props",
    "MATCH (n) SET n:Admin:Staff",
    "MATCH (n) SET (n).x = 2",
    "MATCH (n) REMOVE n.x, n:Admin",
    "MATCH (n) DELETE n",
    "MATCH (n) DETACH DELETE n",
    "MATCH (n)-[r]->() DELETE r, n",
    "WITH 1 AS x RETURN x",
    "WITH * RETURN 1",
    "MATCH (n) WITH n ORDER BY n.name LIMIT 5 RETURN n",
    "MATCH (n) WITH DISTINCT n.kind AS k RETURN k",
    "RETURN DISTINCT 1",
    "RETURN *",
    "MATCH (n) RETURN *, n.x AS x",
    "MATCH (n) RETURN n ORDER BY n.a ASC, n.b DESCENDING, n.c ASCENDING, n.d DESC",
    "RETURN 1 SKIP 0 LIMIT 1",
    "RETURN 1 OFFSET 2",
    "CALL db.labels()",
    "CALL db.labels",
    "CALL db.labels() YIELD label",
    "CALL db.labels() YIELD label AS l RETURN l",
    "CALL db.propertyKeys() YIELD propertyKey AS k, other RETURN k",
    "MATCH (a) RETURN a UNION MATCH (b) RETURN b AS a",
    "RETURN 1 AS x UNION ALL RETURN 2 AS x UNION RETURN 3 AS x",
    "MATCH (n) CALL { WITH n MATCH (n)-->(m) RETURN count(m) AS c } RETURN n, c",
    "CALL { MATCH (n) RETURN n } RETURN n",
    "CALL (x) { RETURN x AS y } RETURN y",
    "CALL () { RETURN 1 AS one } RETURN one",
    "CALL { RETURN 1 AS a UNION RETURN 2 AS a } RETURN a",
    "USE AS OF 3 MATCH (n) RETURN n",
    "USE HISTORY MATCH (n) RETURN n.txAdded, n.txRetracted",
    "USE VALID AT datetime('2024-01-01T00:00:00Z') MATCH (n) RETURN n",
    "USE AS OF $tx VALID AT $t MATCH (n) RETURN n",
    "MATCH REPEATABLE ELEMENTS (a)-[*1..3]->(b) RETURN b",
    "MATCH DIFFERENT RELATIONSHIPS (a)-->(b) RETURN b",
    "MATCH (n:Statement) RETURN n.`qn:retractKind`",
    "MATCH (n) WHERE n.name IS NOT NULL AND (n)-[:R]->() RETURN n",
    "MATCH (n) WHERE ALL(x IN n.list WHERE x > 0) RETURN n",
    "MATCH (n) RETURN n.name, CASE WHEN n.age > 18 THEN 'adult' ELSE 'minor' END AS grp",
    "MATCH (n) RETURN count(*) AS c",
    "MATCH (n) WITH n.k AS k, count(*) AS c WHERE c > 1 RETURN k, c ORDER BY c DESC",
    "MATCH (a:A), (b:B) WHERE a.id = b.id CREATE (a)-[:SAME]->(b)",
    "MATCH (a) MERGE (a)-[:HAS]->(b:B {k: 1}) RETURN b",
    "MATCH (n) RETURN n // trailing comment",
    "/* leading */ MATCH (n) RETURN n",
    "MATCH (n)\nWHERE n.x = 1\nRETURN n;",
    "MATCH (n) RETURN n; MATCH (m) RETURN m;",
    "MATCH (`my node`:`My Label`) RETURN `my node`",
    "MATCH (n {a: 1, b: 'x'})-[:R {w: 2.5}]->(m) RETURN m",
    "MATCH (n) RETURN n.x + n.y AS s, n.x * 2 AS d",
    "RETURN [x IN range(0, 10) WHERE x % 2 = 0 | x * 10] AS evens",
    "RETURN reduce(acc = '', s IN ['a', 'b'] | acc + s) AS joined",
    "RETURN {a: {b: {c: 1}}}.a.b.c AS deep",
    "MATCH (n) WHERE n:A OR n:B RETURN n",
    "MATCH (n) WHERE NOT EXISTS { MATCH (n)-->() } RETURN n",
    "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.x = 1 } RETURN n",
    "WITH [1, 2] AS l UNWIND l AS x WITH x WHERE x > 1 RETURN collect(x)",
    "MATCH (a)-[r]->(b) RETURN type(r), startNode(r), endNode(r)",
    "MATCH (n) RETURN n LIMIT $limit",
    "MATCH (n) RETURN n SKIP $s",
    "CREATE (a), (b), (a)-[:R]->(b)",
    "MATCH (a), (b) MERGE (a)-[:R]-(b)",
    "MATCH (n) SET n.list = n.list + [1]",
    "MATCH (n) REMOVE n.`odd key`",
};

TEST(Parser, OrdinaryQueriesParseAndConvert) {
  // Each statement is used as is, and each expression is placed in three positions, so a form that
  // parses in one clause but not in another still fails here.
  std::vector<std::string> texts(std::begin(kStatements), std::end(kStatements));
  for (const char* e : kExprs) {
    texts.push_back(std::string("RETURN ") + e);
    // The WITH names every variable the expressions refer to, so the WHERE position has them all
    // in scope.
    texts.push_back(std::string("MATCH (n) WITH n, l, x, a, b, c, d, r, p WHERE ") + e + " RETURN n");
    // The expression appears twice here: as the only element of the unwound list and as the sort
    // key.
    texts.push_back(std::string("UNWIND [") + e + "] AS v RETURN v AS out ORDER BY " + e);
  }
  // The statements plus three texts per expression must exceed 300, so a table that shrinks too
  // far fails here.
  EXPECT_GT(texts.size(), 300u);
  for (const std::string& t : texts) {
    // parse_range covers the whole text and gives either a converted query or an error, whose
    // message is printed on failure.
    auto q = parse::adapter::parse_range(t, 0, t.size());
    EXPECT_TRUE(q) << t << "\n  -> " << (q ? "" : q.error().message());
  }
}

TEST(Parser, Diagnostics) {
  struct Case {
    std::string_view text;
    const char* message;
    Span span;
  };
  // Spans are half-open byte ranges. In the first case `RETURN` occupies bytes 9 to 15. An input
  // that stops early points an empty span at its own length, as {12, 12} for the 12-byte `RETURN
  // [1, 2`.
  const Case cases[] = {
      {"MATCH (n RETURN n", "expected `)`, found `RETURN`", {9, 15}},
      {"MATCH (n) RETURN n ORDER n", "expected `BY`, found `n`", {25, 26}},
      {"RETURN [1, 2", "unexpected end of input", {12, 12}},
      {"MATCH (a)-[r->(b) RETURN a", "expected `]`, found `-`", {12, 13}},
      {"RETURN 1 AS", "unexpected end of input", {11, 11}},
      {"UNWIND [1] x RETURN x", "expected `AS`, found `x`", {11, 12}},
      {"MERGE (a) ON DELETE SET a.x = 1", "expected `MATCH`, found `DELETE`", {13, 19}},
      {"RETURN CASE WHEN 1 THEN 2", "unexpected end of input", {25, 25}},
      {"RETURN {a 1}", "expected `:`, found `1`", {10, 11}},
      {"FOO BAR", "unexpected `FOO`", {0, 3}},
      {"MATCH (n) RETURN n 1", "unexpected `1`", {19, 20}},
      {"RETURN 'a' 'b'", "unexpected `'b'`", {11, 14}},
      {"RETURN `unterminated", "unterminated quoted identifier", {7, 20}},
      {"RETURN 1 /* open", "unterminated comment", {9, 16}},
      {"RETURN $", "invalid parameter `$`", {7, 8}},
      {"RETURN ~", "unexpected character `~`", {7, 8}},
      {std::string_view("RETURN \0", 8), "unexpected control character U+0000", {7, 8}},
      {"RETURN \u00a7 \u3000+", "unexpected end of input", {14, 14}},
  };
  for (const auto& c : cases) {
    // The NUL case is built with an explicit length, because a C string would end at the NUL. The
    // last case shows that spans count bytes: its 11 characters take 14 bytes.
    auto p = parse(c.text);
    ASSERT_FALSE(p) << c.text;
    // Exactly one diagnostic per input, so none of these inputs may produce follow-on errors.
    ASSERT_EQ(p.error().size(), 1u);
    EXPECT_EQ(p.error()[0].message, c.message) << c.text;
    EXPECT_EQ(p.error()[0].span, c.span) << c.text;
  }
}

// `(` may open a pattern or an expression; nested guesses that fail late must not be retried
// at every level (2^60 attempts here otherwise).
TEST(Parser, NestedPatternGuessesStayLinear) {
  std::string inner = "1";
  // After one round the text is `({k: 1})-[1]`, a parenthesised map minus a one-element list. It
  // reads like a node pattern followed by a relationship until the 1 appears, and every round
  // nests the previous text inside the map.
  for (int i = 0; i < 60; ++i) inner = "({k: " + inner + "})-[1]";
  const std::string text = "RETURN " + inner;
  auto p = parse(text);
  // Only success is checked; a parser that retried each guess at every level would not finish in
  // any useful time.
  ASSERT_TRUE(p) << p.error()[0].message;
}

// Any text parses or fails with an error: token soups of every kind the front end reads.
TEST(Parser, TokenSoupNeverCrashes) {
  // The vocabulary mixes keywords, multi-word phrases, punctuation, an invalid byte, comment
  // openers and the subquery placeholder name that extraction writes.
  const char* const vocab[] = {
      "MATCH", "(", ")", "[", "]", "{", "}", "-", "->", "<-", "--", ":", "::", "A", "n", "*", "..", "1", "2.5",
      "'s'", "$p", ",", "WHERE", "RETURN", "WITH", "AS", "CALL", "UNION", "ALL", "USE", "AS OF", "HISTORY",
      "VALID AT", "date('x')", "EXISTS", "COUNT", "CASE", "WHEN", "THEN", "END", "|", "||", "&", "!", "%", "=",
      "<", ">", "+", "NOT", "AND", "IN", "IS", "NULL", "shortestPath", "REPEATABLE ELEMENTS", "OPTIONAL",
      "MERGE", "ON", "CREATE", "SET", "REMOVE", "DELETE", "UNWIND", "ORDER BY", "LIMIT", "YIELD", "reduce",
      "any", ".", "`q`", "\xff", "/*", "//", "\n", "__qn_sq0", "x", "=~", "+=", "0x", "'\\u12'"};
  // A fixed seed makes the 3000 soups identical on every run, so a failure reproduces.
  std::mt19937 rng(12);
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // Each soup has 0 to 23 pieces. About two in three pieces are followed by a space, so some
    // neighbours run together, as `--` and `>` becoming `-->`.
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) {
      t += vocab[rng() % std::size(vocab)];
      if (rng() % 3) t += ' ';
    }
    // A failing text must still carry a non-empty message once converted with into_core against
    // the same text.
    auto q = parse::adapter::parse_range(t, 0, t.size());
    if (q) ++parsed;
    else EXPECT_FALSE(std::move(q).error().into_core(t).message().empty()) << t;
  }
  // Makes sure the generator yields some valid input, so the success path is exercised as well as
  // the error path.
  EXPECT_GT(parsed, 0);
}

TEST(Parser, StatementsAndSpans) {
  // Leading blanks, the empty statement between `;;` and the final `;` are skipped, leaving two
  // statements.
  auto p = parse("  ; MATCH (n) RETURN n ;; RETURN 2 ;");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->statements.size(), 2u);
  // The statement starts at MATCH on byte 4 and ends after the 18-byte `MATCH (n) RETURN n`,
  // excluding the space and semicolon that follow.
  EXPECT_EQ(p->statements[0].span, (Span{4, 22}));
  const Clause& m = p->statements[0].query.first.clauses[0];
  // The clause covers `MATCH (n)`, bytes 4 to 13, and its node pattern `(n)` covers bytes 10 to
  // 13.
  EXPECT_EQ(m.span, (Span{4, 13}));
  EXPECT_EQ(m.parts[0].elements[0].node.span, (Span{10, 13}));
  // A text holding only a comment and a semicolon parses successfully with no statements.
  auto empty = parse(" /* nothing */ ;");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->statements.empty());
}

}  // namespace
}  // namespace qn_cypher::syntax
