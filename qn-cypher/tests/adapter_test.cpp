/*
 * Tests the adapter that parses a byte range of query text straight into the `ast` form, by
 * rendering each result and comparing it with an expected string. `convert` parses the whole text
 * with `parse_range`. On success it prints the query with `testing::print`; on failure it returns
 * "ERROR " followed by the message of the converted error. `check` runs a table of such pairs, and
 * most groups are tables: clauses, patterns, expressions, dialect extensions, the reserved
 * placeholder name, parse errors and refusals. The remaining tests look at error variants and
 * spans directly, parse sub-ranges, and exercise the nesting limits, one of them on a thread with
 * a 1 MiB stack.
 */
#include "qn-cypher/parse/adapter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "qn-cypher/tests/print.h"

namespace qn_cypher {
namespace {

// Always parses the full string, from offset 0 to its size. Parse errors render as "Cypher parse
// error at line:column: …" and refusals render as "unsupported: …". The error is moved out of `q`
// because `into_core` is called on an rvalue. The text is passed along so that the converted error
// can report its position.
std::string convert(std::string_view text) {
  auto q = parse::adapter::parse_range(text, 0, text.size());
  if (!q) return "ERROR " + std::string(std::move(q).error().into_core(text).message());
  return testing::print(*q);
}

// One table row: the query text and its expected rendering, or "ERROR " plus the message.
struct Case {
  const char* text;
  const char* tree;
};

// EXPECT rather than ASSERT, so every row runs even after a mismatch. The input text is streamed
// into each failure so that the failing row can be identified.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(convert(c.text), c.tree) << c.text;
}

// In the rendering, clauses are joined by " | ", and each projection item prints as <source text>
// followed by the converted expression. The source text is trimmed, so "RETURN  n.name  " gives
// <n.name>. USING hints disappear. MERGE actions regroup: all ON CREATE items come first, then the
// ON MATCH items in the order written.
TEST(Adapter, Clauses) {
  // Further normalisations: OFFSET prints as SKIP, ASC is dropped, DESCENDING prints as DESC,
  // UNION DISTINCT prints as UNION, and a CALL without parentheses gains (). Only the first
  // statement is converted, and stray semicolons and comments are ignored. A doubled backquote is
  // undone, so `L``x` becomes the label L`x.
  check({
      {"MATCH (n) RETURN n", "MATCH (n) | RETURN <n>n"},
      {"OPTIONAL MATCH (a)-->(b) USING INDEX a:L(k) USING JOIN ON a WHERE a.x = 1 RETURN *",
       "OPTIONAL MATCH (a)-[]->(b) WHERE (Eq a.x 1) | RETURN *"},
      {"UNWIND [1, 2] AS x RETURN x", "UNWIND [1, 2] AS x | RETURN <x>x"},
      {"CREATE (a:P {name: 'A'}), (a)-[:KNOWS]->(b)", "CREATE (a:P {name: 'A'}), (a)-[:KNOWS]->(b)"},
      {"MERGE (a) ON MATCH SET a.x = 1 ON CREATE SET a.y = 2 ON MATCH SET a.z = 3",
       "MERGE (a) oncreate[a.y = 2] onmatch[a.x = 1, a.z = 3]"},
      {"MATCH (n) SET n.k = 1, n = {a: 1}, n += $m, n:A:B", "MATCH (n) | SET n.k = 1, n = {a: 1}, n += $m, n:A:B"},
      {"MATCH (n) REMOVE n.k, n:A:B", "MATCH (n) | REMOVE n.k, n:A:B"},
      {"MATCH (n) DETACH DELETE n", "MATCH (n) | DETACH DELETE n"},
      {"MATCH (n) DELETE n, m", "MATCH (n) | DELETE n, m"},
      {"MATCH (n) WITH DISTINCT n, count(*) AS c WHERE c > 1 RETURN n SKIP 1 LIMIT 2",
       "MATCH (n) | WITH DISTINCT <n>n, <count(*)>count(*) AS c WHERE (Gt c 1) | RETURN <n>n SKIP 1 LIMIT 2"},
      {"RETURN 1 OFFSET 2", "RETURN <1>1 SKIP 2"},
      {"RETURN *, x", "RETURN *, <x>x"},
      {"RETURN  n.name  ", "RETURN <n.name>n.name"},
      {"RETURN 1 + 2 AS three ORDER BY three DESC, x ASC, y DESCENDING",
       "RETURN <1 + 2>(Add 1 2) AS three ORDER BY three DESC, x, y DESC"},
      {"RETURN (1)", "RETURN <(1)>1"},
      {"CALL db.labels", "CALL db.labels()"},
      {"CALL db.labels() YIELD label AS l, x", "CALL db.labels() YIELD label AS l, x"},
      {"CALL Db.Index.fn(1, 'a')", "CALL Db.Index.fn(1, 'a')"},
      {"MATCH (a) RETURN a UNION MATCH (b) RETURN b AS a UNION ALL MATCH (c) RETURN c AS a",
       "MATCH (a) | RETURN <a>a UNION MATCH (b) | RETURN <b>b AS a UNION ALL MATCH (c) | RETURN <c>c AS a"},
      {"RETURN 1 UNION DISTINCT RETURN 2", "RETURN <1>1 UNION RETURN <2>2"},
      {"MATCH (n) RETURN n; MATCH (m) RETURN m", "MATCH (n) | RETURN <n>n"},
      {";; RETURN 1;", "RETURN <1>1"},
      {"// comment\nMATCH /* here */ (n) RETURN n", "MATCH (n) | RETURN <n>n"},
      {"MATCH (`weird name`:`L``x`) RETURN `weird name`", "MATCH (`weird name`:`L`x`) | RETURN <`weird name`>weird name"},
  });
}

// `-->` prints as -[]->, and a bare `*` becomes *1.. with an open upper bound. A single bound n
// means n..n. A missing lower bound becomes 1, while a written lower bound of 0 stays. An inverted
// range such as *5..2 is kept as written. 4294967295 is accepted as a bound; the next value up is
// an error in the Errors table.
TEST(Adapter, Patterns) {
  // A shortestPath relationship without a range gets *1..1, and ALLSHORTESTPATHS is respelled
  // allShortestPaths. `:T|U|:V` loses its inner colon, and parentheses around label alternatives
  // flatten away. Keywords are accepted as a label (MATCH), a map key (return) and a path variable
  // (all).
  check({
      {"MATCH (a)<-[:T]-(b) RETURN a", "MATCH (a)<-[:T]-(b) | RETURN <a>a"},
      {"MATCH (a)-[r:T|U|:V]-(b) RETURN a", "MATCH (a)-[r:T|U|V]-(b) | RETURN <a>a"},
      {"MATCH (a)--(b)<--(c)-->(d) RETURN a", "MATCH (a)-[]-(b)<-[]-(c)-[]->(d) | RETURN <a>a"},
      {"MATCH (a)-[r*]->(b) RETURN a", "MATCH (a)-[r*1..]->(b) | RETURN <a>a"},
      {"MATCH (a)-[r*2]->(b) RETURN a", "MATCH (a)-[r*2..2]->(b) | RETURN <a>a"},
      {"MATCH (a)-[*..3]->(b) RETURN a", "MATCH (a)-[*1..3]->(b) | RETURN <a>a"},
      {"MATCH (a)-[*2..]->(b) RETURN a", "MATCH (a)-[*2..]->(b) | RETURN <a>a"},
      {"MATCH (a)-[*..]->(b) RETURN a", "MATCH (a)-[*1..]->(b) | RETURN <a>a"},
      {"MATCH (a)-[*0]->(b) RETURN a", "MATCH (a)-[*0..0]->(b) | RETURN <a>a"},
      {"MATCH (a)-[*5..2]->(b) RETURN a", "MATCH (a)-[*5..2]->(b) | RETURN <a>a"},
      {"MATCH (a)-[*4294967295]->(b) RETURN a", "MATCH (a)-[*4294967295..4294967295]->(b) | RETURN <a>a"},
      {"MATCH p = shortestPath((a)-[:T]->(b)) RETURN p", "MATCH p = shortestPath((a)-[:T*1..1]->(b)) | RETURN <p>p"},
      {"MATCH p = ALLSHORTESTPATHS((a)-[*]->(b)) RETURN p", "MATCH p = allShortestPaths((a)-[*1..]->(b)) | RETURN <p>p"},
      {"MATCH (n:A:B) RETURN n", "MATCH (n:A:B) | RETURN <n>n"},
      {"MATCH (n:A|B) RETURN n", "MATCH (n:A|B) | RETURN <n>n"},
      {"MATCH (n:(A|B)|C) RETURN n", "MATCH (n:A|B|C) | RETURN <n>n"},
      {"MATCH (n:((A))) RETURN n", "MATCH (n:A) | RETURN <n>n"},
      {"MATCH (n:A|B:C) RETURN n", "MATCH (n:A|B:C) | RETURN <n>n"},
      {"MATCH (n $props) RETURN n", "MATCH (n $props) | RETURN <n>n"},
      {"MATCH (a)-[r $p]->(b) RETURN a", "MATCH (a)-[r $p]->(b) | RETURN <a>a"},
      {"MATCH (n:MATCH {return: 1}) RETURN n", "MATCH (n:MATCH {return: 1}) | RETURN <n>n"},
      {"MATCH all = (a) RETURN all", "MATCH all = (a) | RETURN <all>all"},
  });
}

TEST(Adapter, Expressions) {
  // -9223372036854775808 and -2 become single negative literals, which is why -2^2 renders as (Pow
  // -2 2). -(5), - 1.5 and -x stay Neg nodes. `^` groups from the left. A comparison chain splits
  // into an And of adjacent pairs with the middle operand repeated, but a parenthesised comparison
  // does not split. Missing slice bounds, a missing CASE subject or else, and missing
  // comprehension parts all print as "-". count(*) is respelled lowercase, and count(DISTINCT *)
  // loses its DISTINCT. A bare pattern in WHERE becomes exists(…), while (a) - (b) is a
  // subtraction. any(l), written without IN, stays a function call.
  check({
      {"RETURN null, true, FALSE, 42, 1.5, 'a\\tb', \"q\\\"\", $p, $`odd name`, $0",
       "RETURN <null>null, <true>true, <FALSE>false, <42>42, <1.5>1.5f, <'a\\tb'>'a\tb', <\"q\\\"\">'q\"', <$p>$p, "
       "<$`odd name`>$odd name, <$0>$0"},
      {"RETURN 1_000, 0x1F, 0o17, 017, 0, 1e3, .5, 2.5e-1, 3.0fd",
       "RETURN <1_000>1000, <0x1F>31, <0o17>15, <017>15, <0>0, <1e3>1000f, <.5>0.5f, <2.5e-1>0.25f, <3.0fd>3f"},
      {"RETURN -9223372036854775808, -(5), - 1.5, -x", "RETURN <-9223372036854775808>-9223372036854775808, <-(5)>(Neg 5), <- 1.5>(Neg 1.5f), <-x>(Neg x)"},
      {"RETURN -2^2, 2^3^2, 1 + 2 * 3 - 4 / 5 % 6", "RETURN <-2^2>(Pow -2 2), <2^3^2>(Pow (Pow 2 3) 2), <1 + 2 * 3 - 4 / 5 % 6>(Sub (Add 1 (Mul 2 3)) (Mod (Div 4 5) 6))"},
      {"RETURN a OR b XOR c AND NOT NOT d", "RETURN <a OR b XOR c AND NOT NOT d>(Or a (Xor b (And c (Not (Not d)))))"},
      {"RETURN a < b <= c < d", "RETURN <a < b <= c < d>(And (And (Lt a b) (Le b c)) (Lt c d))"},
      {"RETURN a = b = c, (a < b) < c, a < b AND b < c",
       "RETURN <a = b = c>(And (Eq a b) (Eq b c)), <(a < b) < c>(Lt (Lt a b) c), <a < b AND b < c>(And (Lt a b) (Lt b c))"},
      {"RETURN a <> b, a >= b, a =~ 'x.*', a IN [1], a STARTS WITH 'x', a ENDS WITH 'y', a CONTAINS 'z'",
       "RETURN <a <> b>(Ne a b), <a >= b>(Ge a b), <a =~ 'x.*'>(Regex a 'x.*'), <a IN [1]>(In a [1]), "
       "<a STARTS WITH 'x'>(StartsWith a 'x'), <a ENDS WITH 'y'>(EndsWith a 'y'), <a CONTAINS 'z'>(Contains a 'z')"},
      {"RETURN x IS NULL, x IS NOT NULL, +x", "RETURN <x IS NULL>(IsNull x), <x IS NOT NULL>(IsNotNull x), <+x>(Plus x)"},
      {"MATCH (n) WHERE n:A:B AND NOT n:C AND n IS NOT D RETURN n",
       "MATCH (n) WHERE (And (And n:A:B (Not n:C)) (Not n:D)) | RETURN <n>n"},
      {"RETURN n.a.b, l[0], l[1..2], l[..2], l[1..], n['k']",
       "RETURN <n.a.b>n.a.b, <l[0]>l[0], <l[1..2]>l[1..2], <l[..2]>l[-..2], <l[1..]>l[1..-], <n['k']>n['k']"},
      {"RETURN f(x), db.f.g(1, 2), count(DISTINCT x), COUNT(*), count(DISTINCT *), exists(n.x), collect(x)",
       "RETURN <f(x)>f(x), <db.f.g(1, 2)>db.f.g(1, 2), <count(DISTINCT x)>count(DISTINCT x), <COUNT(*)>count(*), "
       "<count(DISTINCT *)>count(*), <exists(n.x)>exists(n.x), <collect(x)>collect(x)"},
      {"RETURN CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END, CASE WHEN a THEN 1 END",
       "RETURN <CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END>(Case x 1=>'a' 2=>'b' else 'c'), "
       "<CASE WHEN a THEN 1 END>(Case - a=>1 else -)"},
      {"RETURN [x IN l WHERE x > 0 | x * 2], [x IN l], [x IN l | x.a]",
       "RETURN <[x IN l WHERE x > 0 | x * 2]>[x IN l WHERE (Gt x 0) | (Mul x 2)], <[x IN l]>[x IN l WHERE - | -], "
       "<[x IN l | x.a]>[x IN l WHERE - | x.a]"},
      {"RETURN [x IN l WHERE x:A | x]", "RETURN <[x IN l WHERE x:A | x]>[x IN l WHERE x:A | x]"},
      {"RETURN all(x IN l WHERE x > 1), ANY(x IN l WHERE true), none(x IN l WHERE x), Single(x IN l WHERE x)",
       "RETURN <all(x IN l WHERE x > 1)>all(x IN l WHERE (Gt x 1)), <ANY(x IN l WHERE true)>any(x IN l WHERE true), "
       "<none(x IN l WHERE x)>none(x IN l WHERE x), <Single(x IN l WHERE x)>single(x IN l WHERE x)"},
      {"RETURN any(l), all(1)", "RETURN <any(l)>any(l), <all(1)>all(1)"},
      {"RETURN reduce(acc = 0, x IN l | acc + x)", "RETURN <reduce(acc = 0, x IN l | acc + x)>reduce(acc = 0, x IN l | (Add acc x))"},
      {"RETURN {a: 1, a: 2, `b c`: [], match: null}", "RETURN <{a: 1, a: 2, `b c`: [], match: null}>{a: 1, a: 2, `b c`: [], match: null}"},
      {"RETURN n{.a, .*, x, k: 1}", "RETURN <n{.a, .*, x, k: 1}>n{.a, .*, x, k: 1}"},
      {"MATCH (a) WHERE (a)-[:R]->() RETURN a", "MATCH (a) WHERE exists((a)-[:R]->()) | RETURN <a>a"},
      {"MATCH (a) WHERE NOT (a)<--(:B {k: 1}) RETURN a", "MATCH (a) WHERE (Not exists((a)<-[]-(:B {k: 1}))) | RETURN <a>a"},
      {"RETURN (a) - (b), (a)", "RETURN <(a) - (b)>(Sub a b), <(a)>a"},
      {"MATCH (a) WHERE EXISTS { MATCH (a)-->(b) WHERE b.x RETURN b } RETURN a",
       "MATCH (a) WHERE exists{MATCH (a)-[]->(b) WHERE b.x | RETURN <b>b} | RETURN <a>a"},
      {"MATCH (a) WHERE exists { (a)-->(b), (b)-->(c) WHERE c.x } RETURN a",
       "MATCH (a) WHERE exists{MATCH (a)-[]->(b), (b)-[]->(c) WHERE c.x} | RETURN <a>a"},
      {"RETURN count, exists, collect", "RETURN <count>count, <exists>exists, <collect>collect"},
      {"RETURN COUNT(x), Count(*)", "RETURN <COUNT(x)>COUNT(x), <Count(*)>count(*)"},
      {"RETURN date('2024-01-01'), datetime()", "RETURN <date('2024-01-01')>date('2024-01-01'), <datetime()>datetime()"},
      {"RETURN '\\u00e9\\U0001F600'", "RETURN <'\\u00e9\\U0001F600'>'\u00e9\U0001F600'"},
  });
}

// USE AS OF takes a transaction number, a datetime string or a parameter. VALID AT takes a date or
// datetime call or a parameter, and the two may come in either order. HISTORY prints as history,
// and keywords may be written in any case. Each UNION branch keeps its own USE. REPEATABLE
// ELEMENTS sets a flag on MATCH, while DIFFERENT RELATIONSHIPS is accepted and leaves no trace.
TEST(Adapter, DialectExtensions) {
  // A CALL body that starts with WITH over plain variables turns that WITH into the import list,
  // as with CALL () { WITH n … } giving CALL (n). A WITH that renames or filters stays a clause
  // under an empty list, and so does a WITH under an explicit list such as (n) or (x). A USE met
  // after that WITH moves to the front of the body. Import names may be separated without commas.
  // A `}` inside a string does not close the body.
  check({
      {"USE AS OF 5 VALID AT date('2024-01-01') MATCH (n) RETURN n",
       "USE asof=5 valid=date:2024-01-01 | MATCH (n) | RETURN <n>n"},
      {"use history match (n) return n", "USE history | MATCH (n) | RETURN <n>n"},
      {"USE VALID AT $t AS OF 3 RETURN 1", "USE asof=3 valid=$t | RETURN <1>1"},
      {"USE AS OF 1_000 RETURN 1", "USE asof=1000 | RETURN <1>1"},
      {"USE AS OF DATETIME(\"2024-01-01T00:00:00Z\") RETURN 1", "USE asof=datetime:2024-01-01T00:00:00Z | RETURN <1>1"},
      {"USE AS OF $`t x` RETURN 1", "USE asof=$t x | RETURN <1>1"},
      {"USE AS OF datetime('a\\'b\\n') RETURN 1", "USE asof=datetime:a'bn | RETURN <1>1"},
      {"RETURN 1 UNION USE HISTORY RETURN 2 UNION ALL USE AS OF 2 RETURN 3",
       "RETURN <1>1 UNION USE history | RETURN <2>2 UNION ALL USE asof=2 | RETURN <3>3"},
      {"MATCH REPEATABLE ELEMENTS (a)-[*]->(b) RETURN a", "MATCH[repeatable] (a)-[*1..]->(b) | RETURN <a>a"},
      {"OPTIONAL MATCH repeatable elements (a) RETURN a", "OPTIONAL MATCH[repeatable] (a) | RETURN <a>a"},
      {"MATCH DIFFERENT RELATIONSHIPS (a) RETURN a", "MATCH (a) | RETURN <a>a"},
      {"MATCH (n) CALL { WITH n MATCH (n)-[]->(m) RETURN m } RETURN n, m",
       "MATCH (n) | CALL (n) {MATCH (n)-[]->(m) | RETURN <m>m} | RETURN <n>n, <m>m"},
      {"CALL { WITH n AS x RETURN x } RETURN x", "CALL () {WITH <n>n AS x | RETURN <x>x} | RETURN <x>x"},
      {"CALL { WITH n WHERE n.a > 1 RETURN n } RETURN 1", "CALL () {WITH <n>n WHERE (Gt n.a 1) | RETURN <n>n} | RETURN <1>1"},
      {"CALL (n) { WITH n RETURN n } RETURN 1", "CALL (n) {WITH <n>n | RETURN <n>n} | RETURN <1>1"},
      {"CALL () { WITH n RETURN n } RETURN 1", "CALL (n) {RETURN <n>n} | RETURN <1>1"},
      {"CALL (a b) { RETURN a, b } RETURN 1", "CALL (a, b) {RETURN <a>a, <b>b} | RETURN <1>1"},
      {"CALL (`a b`) { RETURN 1 AS x } RETURN x", "CALL (`a b`) {RETURN <1>1 AS x} | RETURN <x>x"},
      {"CALL {RETURN 1} RETURN 1", "CALL () {RETURN <1>1} | RETURN <1>1"},
      {"CALL { CALL { RETURN 1 AS x } RETURN x } RETURN x",
       "CALL () {CALL () {RETURN <1>1 AS x} | RETURN <x>x} | RETURN <x>x"},
      {"CALL (x) { WITH x USE AS OF 3 MATCH (n) RETURN n } RETURN n",
       "CALL (x) {USE asof=3 | WITH <x>x | MATCH (n) | RETURN <n>n} | RETURN <n>n"},
      {"CALL { USE HISTORY MATCH (n) RETURN n } RETURN n", "CALL () {USE history | MATCH (n) | RETURN <n>n} | RETURN <n>n"},
      {"CALL { WITH a, b USE HISTORY RETURN a } RETURN a", "CALL (a, b) {USE history | RETURN <a>a} | RETURN <a>a"},
      {"MATCH (a) WHERE EXISTS { CALL { RETURN 1 AS one } RETURN one } RETURN a",
       "MATCH (a) WHERE exists{CALL () {RETURN <1>1 AS one} | RETURN <one>one} | RETURN <a>a"},
      {"CALL { RETURN 1 AS a } CALL { RETURN 2 AS b } RETURN a, b",
       "CALL () {RETURN <1>1 AS a} | CALL () {RETURN <2>2 AS b} | RETURN <a>a, <b>b"},
      {"CALL { RETURN '}' AS a } RETURN a", "CALL () {RETURN <'}'>'}' AS a} | RETURN <a>a"},
  });
}

// The placeholder name stands for a subquery only where extraction wrote it.
TEST(Adapter, PlaceholderOnlyWhereExtractionWroteIt) {
  // Covers user-written calls to that name: they stay ordinary procedure calls, including after a
  // real subquery, with an overlong number and without parentheses.
  check({
      {"CALL __qn_sq0()", "CALL __qn_sq0()"},
      {"CALL { RETURN 1 AS x } CALL __qn_sq0() RETURN x", "CALL () {RETURN <1>1 AS x} | CALL __qn_sq0() | RETURN <x>x"},
      {"CALL __qn_sq99999999999999999999999()", "CALL __qn_sq99999999999999999999999()"},
      {"CALL __qn_sq7 YIELD x", "CALL __qn_sq7() YIELD x"},
  });
}

TEST(Adapter, Errors) {
  // Forty digits give "invalid integer literal" rather than "too large", and so do 0x with no
  // digits and 09. `_` is refused inside a path length although integers elsewhere accept it.
  // Errors inside a CALL body report positions in the whole text, such as 2:21. Invalid UTF-8 is
  // reported at the column of the offending byte.
  check({
      {"MATCH (n) RETURN n)", "ERROR Cypher parse error at 1:19: unexpected `)`"},
      {"MATCH (n) RETURN", "ERROR Cypher parse error at 1:17: unexpected end of input"},
      {"MATCH (n)\nRETURN x +", "ERROR Cypher parse error at 2:11: unexpected end of input"},
      {"RETURN 'abc", "ERROR Cypher parse error at 1:8: unterminated string literal"},
      {"RETURN 'a\\qb'", "ERROR Cypher parse error at 1:10: invalid escape sequence `\\q`"},
      {"RETURN '\\uD800'", "ERROR Cypher parse error at 1:9: invalid escape sequence `\\uD800`"},
      {"RETURN 1 # 2", "ERROR Cypher parse error at 1:10: unexpected character `#`"},
      {"RETURN \u00e9\u00e9 +", "ERROR Cypher parse error at 1:12: unexpected end of input"},
      {"RETURN count(*) + *", "ERROR Cypher parse error at 1:19: unexpected `*`"},
      {"RETURN f(*)", "ERROR Cypher parse error at 1:10: unexpected `*`"},
      {"", "ERROR Cypher parse error at 1:1: empty query"},
      {" // only a comment\n ; ", "ERROR Cypher parse error at 1:1: empty query"},
      {"RETURN 1; RETURN", "ERROR Cypher parse error at 1:17: unexpected end of input"},
      {"RETURN 9223372036854775808", "ERROR Cypher parse error at 1:8: integer literal is too large"},
      {"RETURN -(9223372036854775808)", "ERROR Cypher parse error at 1:10: integer literal is too large"},
      {"RETURN 9223372036854775807, -9223372036854775809", "ERROR Cypher parse error at 1:29: integer literal is too large"},
      {"RETURN 1234567890123456789012345678901234567890", "ERROR Cypher parse error at 1:8: invalid integer literal"},
      {"RETURN 0x", "ERROR Cypher parse error at 1:8: invalid integer literal"},
      {"RETURN 09", "ERROR Cypher parse error at 1:8: invalid integer literal"},
      {"RETURN 1e999", "ERROR Cypher parse error at 1:8: floating point overflow"},
      {"MATCH (a)-[*4294967296]->(b) RETURN a", "ERROR Cypher parse error at 1:12: `4294967296` is out of range for a path length"},
      {"MATCH (a)-[*1_0]->(b) RETURN a", "ERROR Cypher parse error at 1:12: `1_0` is out of range for a path length"},
      {"MATCH (a)(b) RETURN a", "ERROR Cypher parse error at 1:10: malformed path pattern"},
      {"MATCH (n) USE x RETURN n", "ERROR Cypher parse error at 1:11: USE is only allowed at the start of a query or subquery"},
      {"MATCH (n) USE AS OF 3 RETURN n", "ERROR Cypher parse error at 1:11: USE is only allowed at the start of a query or subquery"},
      {"CALL { RETURN 1", "ERROR Cypher parse error at 1:6: unclosed delimiter `{`"},
      {"CALL{RETURN 1}", "ERROR Cypher parse error at 1:1: subquery too short"},
      {"CALL { RETURN } RETURN 1", "ERROR Cypher parse error at 1:14: unexpected end of input"},
      {"CALL {\n  MATCH (n) RETURN n)\n} RETURN 1", "ERROR Cypher parse error at 2:21: unexpected `)`"},
      {"CALL { } RETURN 1", "ERROR Cypher parse error at 1:7: empty query"},
      {"USE AS OF 1 AS OF 2 RETURN 1", "ERROR Cypher parse error at 1:13: two transaction-time selectors in USE"},
      {"USE HISTORY AS OF 2 RETURN 1", "ERROR Cypher parse error at 1:13: two transaction-time selectors in USE"},
      {"USE VALID AT 1 VALID AT 2 RETURN 1", "ERROR Cypher parse error at 1:16: two VALID AT selectors in USE"},
      {"USE AS OF 99999999999999999999 RETURN 1", "ERROR Cypher parse error at 1:11: integer out of range"},
      {"USE AS OF 1.5 RETURN 1", "ERROR Cypher parse error at 1:11: AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not `1.5`"},
      {"USE AS OF", "ERROR Cypher parse error at 1:10: AS OF needs an argument"},
      {"USE VALID AT x RETURN 1",
       "ERROR Cypher parse error at 1:14: VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not `x`"},
      {"USE AS OF 0x10 RETURN 1", "ERROR Cypher parse error at 1:11: AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not `0x10`"},
      {"USE AS OF -1 RETURN 1", "ERROR Cypher parse error at 1:11: AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not `-1`"},
      {"RETURN \xff", "ERROR Cypher parse error at 1:8: invalid UTF-8 in query text"},
      {"CALL { RETURN '\xff' AS x } RETURN x", "ERROR Cypher parse error at 1:16: invalid UTF-8 in query text"},
  });
}

// Syntax that parses but that the dialect refuses, rendered as "unsupported: " plus the construct.
// Schema commands name their first words in upper case: `create index` gives CREATE INDEX, and a
// lone DROP gives `DROP ` with its trailing space. A backquoted label containing `&` is refused
// like the operator. The MERGE row holds two refused constructs and reports the dynamic
// assignment, not the earlier WHERE. A keyword used as a method name, as in n.foreach(, gives a
// parse error rather than the FOREACH refusal.
TEST(Adapter, Refusals) {
  check({
      {"CALL { RETURN 1 } IN TRANSACTIONS", "ERROR unsupported: CALL { } IN TRANSACTIONS"},
      {"CALL { RETURN 1 } in transactions OF 10 ROWS", "ERROR unsupported: CALL { } IN TRANSACTIONS"},
      {"USE g MATCH (n) RETURN n", "ERROR unsupported: USE GRAPH"},
      {"USE", "ERROR unsupported: USE GRAPH"},
      {"MATCH TRAIL (a)-->(b) RETURN a", "ERROR unsupported: GQL path modes (WALK, TRAIL, SIMPLE, ACYCLIC)"},
      {"CALL (*) { RETURN 1 } RETURN 1", "ERROR unsupported: CALL { } in this position"},
      {"CALL (a, 1) { RETURN 1 } RETURN 1", "ERROR unsupported: CALL { } in this position"},
      {"CALL (count) { RETURN 1 } RETURN 1", "ERROR unsupported: CALL { } in this position"},
      {"CALL p() YIELD x WHERE x > 1", "ERROR unsupported: YIELD \u2026 WHERE"},
      {"CALL p() YIELD *", "ERROR unsupported: YIELD item"},
      {"CALL p() YIELD a.b", "ERROR unsupported: YIELD item"},
      {"MATCH ANY SHORTEST (a)-->(b) RETURN a", "ERROR unsupported: path selector"},
      {"MATCH SHORTEST 2 GROUPS (a)-->(b) RETURN a", "ERROR unsupported: path selector"},
      {"MATCH (n WHERE n.x = 1) RETURN n", "ERROR unsupported: WHERE inside a node pattern"},
      {"MATCH (a)-[r WHERE r.x = 1]-(b) RETURN a", "ERROR unsupported: WHERE inside a relationship pattern"},
      {"MATCH ((a)-->(b)){1,3} RETURN a", "ERROR unsupported: quantified path patterns"},
      {"MATCH ((a)-->(b)) RETURN a", "ERROR unsupported: quantified path patterns"},
      {"MATCH (a)-[:T]->{2}(b) RETURN a", "ERROR unsupported: quantified relationship patterns"},
      {"MATCH (a)-->+(b) RETURN a", "ERROR unsupported: quantified relationship patterns"},
      {"MATCH (x)-->shortestPath((a)-->(b)) RETURN x", "ERROR unsupported: shortestPath inside a longer pattern"},
      {"MATCH shortestPath((a)-->(b)-->(c)) RETURN a", "ERROR unsupported: shortestPath over more than one relationship pattern"},
      {"MATCH (a)-[:A&B]->(b) RETURN a", "ERROR unsupported: label expression with `&`"},
      {"MATCH (a)-[:A:B]->(b) RETURN a", "ERROR unsupported: relationship type conjunction"},
      {"MATCH (a)<-[r]->(b) RETURN a", "ERROR unsupported: bidirectional arrow pattern `<-[]->`"},
      {"MATCH (a)-[*1..2 {k: 1}]-(b) RETURN a", "ERROR unsupported: property maps on variable-length relationships"},
      {"MATCH (n:A&B) RETURN n", "ERROR unsupported: label expression with `&`"},
      {"MATCH (n:`A&B`) RETURN n", "ERROR unsupported: label expression with `&`"},
      {"MATCH (n:%) RETURN n", "ERROR unsupported: label expression with `%`"},
      {"MATCH (n:!A) RETURN n", "ERROR unsupported: label expression with `!`"},
      {"MATCH (n:(A:B)|C) RETURN n", "ERROR unsupported: label expression"},
      {"MATCH (n) SET n:A|B", "ERROR unsupported: label disjunction in SET/REMOVE"},
      {"MATCH (n) REMOVE n:A|B", "ERROR unsupported: label disjunction in SET/REMOVE"},
      {"MATCH (n) SET n[k] = 1", "ERROR unsupported: dynamic property assignment"},
      {"MERGE (n WHERE n.x = 1) ON CREATE SET n[k] = 1", "ERROR unsupported: dynamic property assignment"},
      {"RETURN a || b", "ERROR unsupported: the `||` concatenation operator"},
      {"RETURN x IS :: INTEGER", "ERROR unsupported: IS :: type predicate"},
      {"RETURN x IS NOT TYPED LIST<STRING NOT NULL> | NULL", "ERROR unsupported: IS :: type predicate"},
      {"RETURN x :: INTEGER", "ERROR unsupported: IS :: type predicate"},
      {"RETURN x IS NFC NORMALIZED", "ERROR unsupported: IS :: type predicate"},
      {"MATCH (a) RETURN [(a)-->(b) | b]", "ERROR unsupported: pattern comprehension"},
      {"MATCH (a) RETURN [p = (a)-->(b) WHERE b.x | p]", "ERROR unsupported: pattern comprehension"},
      {"MATCH (a) RETURN COUNT { (a)-->() }", "ERROR unsupported: COUNT { } subquery"},
      {"MATCH (a) RETURN collect { MATCH (a)-->(b) RETURN b }", "ERROR unsupported: COLLECT { } subquery"},
      {"RETURN CASE x WHEN 1, 2 THEN 3 END", "ERROR unsupported: CASE WHEN with several values"},
      {"MATCH (n) WHERE n:A|B RETURN n", "ERROR unsupported: label expression"},
      {"MATCH (n) WHERE n:!A RETURN n", "ERROR unsupported: label expression"},
      {"MATCH (n) WHERE n:% RETURN n", "ERROR unsupported: label expression"},
      {"MATCH (n) WHERE n:A&B RETURN n", "ERROR unsupported: label expression with `&`"},
      {"MATCH (n) FOREACH (x IN [1] | CREATE ())", "ERROR unsupported: FOREACH"},
      {"LOAD CSV FROM 'f' AS line RETURN line", "ERROR unsupported: LOAD CSV"},
      {"create index foo for (n:L) on (n.p)", "ERROR unsupported: schema command `CREATE INDEX`"},
      {"DROP", "ERROR unsupported: schema command `DROP `"},
      {"show databases", "ERROR unsupported: schema command `SHOW DATABASES`"},
      {"RETURN n.foreach(1", "ERROR Cypher parse error at 1:19: unexpected end of input"},
  });
}

// Refusals keep the span of what they name (the shared error drops it, the checks do not).
TEST(Adapter, RefusalSpans) {
  // Local row type that shadows the outer Case, adding the expected bare message and byte span.
  struct Case {
    const char* text;
    const char* message;
    span::Span span;
  };
  // Spans are half-open byte ranges. In "MATCH TRAIL PATH (a)", {6, 16} covers both words of the
  // path mode. In "CALL p() YIELD a, b.c AS d", {18, 26} covers the whole item `b.c AS d`, alias
  // included. {12, 14} covers `*2` in the relationship, and CALL (*) covers the whole subquery,
  // {0, 21}.
  const Case cases[] = {
      {"USE g MATCH (n) RETURN n", "USE GRAPH", {0, 5}},
      {"RETURN a || b", "the `||` concatenation operator", {9, 11}},
      {"CALL { RETURN 1 } IN TRANSACTIONS", "CALL { } IN TRANSACTIONS", {18, 33}},
      {"MATCH (n) FOREACH (x IN [1] | CREATE ())", "FOREACH", {10, 17}},
      {"LOAD CSV FROM 'x' AS l RETURN l", "LOAD CSV", {0, 4}},
      {"DROP INDEX i", "schema command `DROP INDEX`", {0, 4}},
      {"CALL p() YIELD x WHERE x > 1", "YIELD \u2026 WHERE", {23, 28}},
      {"CALL p() YIELD a, b.c AS d", "YIELD item", {18, 26}},
      {"MATCH (n:A|%) RETURN n", "label expression with `%`", {11, 12}},
      {"MATCH (n:A|!B) RETURN n", "label expression with `!`", {11, 13}},
      {"MATCH ANY 2 PATHS (a)-->(b) RETURN a", "path selector", {6, 17}},
      {"MATCH (a)-[:T]->{1,}(b) RETURN a", "quantified relationship patterns", {16, 20}},
      {"MATCH TRAIL PATH (a) RETURN a", "GQL path modes (WALK, TRAIL, SIMPLE, ACYCLIC)", {6, 16}},
      {"RETURN CASE x WHEN 0 THEN 0 WHEN 1, 2 THEN 3 END", "CASE WHEN with several values", {28, 44}},
      {"MATCH (n) RETURN n:A|B", "label expression", {19, 22}},
      {"MATCH (n) RETURN n IS :: INTEGER NOT NULL", "IS :: type predicate", {17, 41}},
      {"CALL (*) { RETURN 1 } RETURN 1", "CALL { } in this position", {0, 21}},
      {"MATCH (a)-[r*2 {k: 1}]->(b) RETURN a", "property maps on variable-length relationships", {12, 14}},
  };
  // Reads the raw error without `into_core`: it is a variant, and the Unsupported alternative's
  // message is the bare construct without the "unsupported: " prefix.
  for (const auto& c : cases) {
    auto q = parse::adapter::parse_range(c.text, 0, std::string_view(c.text).size());
    ASSERT_FALSE(q) << c.text;
    EXPECT_TRUE(std::holds_alternative<CypherError::Unsupported>(q.error())) << c.text;
    EXPECT_EQ(q.error().message(), c.message) << c.text;
    EXPECT_EQ(q.error().span(), c.span) << c.text;
  }
}

// Offsets stay relative to the full text, even inside a subquery body.
TEST(Adapter, SpansAreOffsetsIntoTheWholeText) {
  // MATCH (n) runs from 7 to 16, after `CALL { ` takes bytes 0 to 6. The item `n.name AS x` is
  // 24..35, with the alias included, while its expression `n.name` is 24..30.
  const std::string text = "CALL { MATCH (n) RETURN n.name AS x } RETURN x";
  auto q = parse::adapter::parse_range(text, 0, text.size());
  ASSERT_TRUE(q) << q.error().message();
  const auto& call = std::get<ast::Clause::CallSubquery>(q->singles[0].clauses[0]);
  EXPECT_EQ(call.span, (span::Span{0, 37}));
  const auto& match = std::get<ast::Clause::Match>(call.body->singles[0].clauses[0]);
  EXPECT_EQ(match.span, (span::Span{7, 16}));
  EXPECT_EQ(match.parts[0].nodes[0].span, (span::Span{13, 16}));
  const auto& ret = std::get<ast::Clause::Return>(call.body->singles[0].clauses[1]);
  EXPECT_EQ(ret.projection.items[0].span, (span::Span{24, 35}));
  EXPECT_EQ(ret.projection.items[0].expression.span, (span::Span{24, 30}));
  // Folded and split nodes carry the span of the whole construct.
  const std::string t2 = "RETURN -5, a < b < c";
  auto q2 = parse::adapter::parse_range(t2, 0, t2.size());
  ASSERT_TRUE(q2);
  const auto& items = std::get<ast::Clause::Return>(q2->singles[0].clauses[0]).projection.items;
  // The folded `-5` spans 7..9, minus sign included. The split chain `a < b < c` keeps 11..20, the
  // whole chain, on its top And node.
  EXPECT_EQ(items[0].expression.span, (span::Span{7, 9}));
  EXPECT_EQ(items[1].expression.span, (span::Span{11, 20}));
}

// Bytes outside [start, end) are never read as query text, and offsets still count from the start
// of the whole string.
TEST(Adapter, SubrangeParsesInPlace) {
  const std::string text = "xxx RETURN 1 AS y yyy";
  auto q = parse::adapter::parse_range(text, 4, 17);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(testing::print(*q), "RETURN <1>1 AS y");
  // The range [3, 4) holds a single space. It parses to "empty query", whose span is the range
  // itself rather than the position 1:1 used for whole texts.
  auto empty = parse::adapter::parse_range(text, 3, 4);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "empty query");
  EXPECT_EQ(empty.error().span(), (span::Span{3, 4}));
}

// Each 100000-level input must fail with a diagnostic instead of exhausting the stack. The message
// names the limit that was hit. Parentheses, lists, label negations and EXISTS bodies hit "query
// nests too deeply". Binary chains, property chains, NOT chains and minus chains hit "expression
// nests too deeply". One hundred CALL levels hit "subqueries nest too deeply". The label input
// reports the nesting limit instead of the `!` refusal.
TEST(Adapter, DeepNestingIsADiagnostic) {
  struct Deep {
    std::string text;
    const char* message;
  };
  std::string parens = "RETURN " + std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string lists = "RETURN " + std::string(100000, '[') + std::string(100000, ']');
  std::string chain = "RETURN 1";
  for (int i = 0; i < 100000; ++i) chain += " + 1";
  std::string props = "RETURN n";
  for (int i = 0; i < 100000; ++i) props += ".a";
  std::string nots = "RETURN ";
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  nots += "x";
  std::string minus = "RETURN " + std::string(100000, '-') + "1";
  std::string calls;
  for (int i = 0; i < 100; ++i) calls += "CALL { ";
  calls += "RETURN 1 AS x";
  for (int i = 0; i < 100; ++i) calls += " } RETURN x";
  std::string labels = "MATCH (n:" + std::string(100000, '!') + "A) RETURN n";
  std::string exists = "RETURN ";
  for (int i = 0; i < 1000; ++i) exists += "EXISTS { MATCH (n) WHERE ";
  exists += "true";
  for (int i = 0; i < 1000; ++i) exists += " RETURN 1 }";
  const Deep cases[] = {{parens, "query nests too deeply"}, {lists, "query nests too deeply"},
                        {chain, "expression nests too deeply"}, {props, "expression nests too deeply"},
                        {nots, "expression nests too deeply"}, {minus, "expression nests too deeply"},
                        {calls, "subqueries nest too deeply"}, {labels, "query nests too deeply"},
                        {exists, "query nests too deeply"}};
  for (const auto& c : cases) {
    auto q = parse::adapter::parse_range(c.text, 0, c.text.size());
    ASSERT_FALSE(q) << c.text.substr(0, 40);
    EXPECT_EQ(q.error().message(), c.message) << c.text.substr(0, 40);
  }
  // Just inside the limits still parses.
  std::string ok = "RETURN " + std::string(190, '(') + "1" + std::string(190, ')');
  // A chain of 1 followed by 490 additions is accepted, as are 190 nested parentheses. Both must
  // stay below the limits that the 100000-level inputs above exceed.
  std::string ok_chain = "RETURN 1";
  for (int i = 0; i < 490; ++i) ok_chain += " + 1";
  EXPECT_TRUE(parse::adapter::parse_range(ok, 0, ok.size()));
  EXPECT_TRUE(parse::adapter::parse_range(ok_chain, 0, ok_chain.size()));
}

// The deepest inputs the limits accept, and the first ones past them, parse and convert on a
// thread with 1 MiB of stack (Python's threads get at least that much).
TEST(Adapter, DeepestInputsFitInOneMebibyteOfStack) {
  // Static because the thread body is a captureless lambda passed as a plain function pointer, so
  // it can only reach this vector through static storage. Assignment rather than initialisation
  // refills it on every run.
  static std::vector<std::string> texts;
  texts = {"RETURN " + std::string(190, '(') + "1" + std::string(190, ')'),
           "RETURN " + std::string(390, '[') + std::string(390, ']'),
           "RETURN " + std::string(100000, '(') + "1"};
  // Builds 490-step addition and property chains and 95 nested EXISTS bodies. Appending eleven
  // more additions gives 501, the chain used as just past the expression limit.
  std::string chain = "RETURN 1", props = "RETURN n", exists = "RETURN ";
  for (int i = 0; i < 490; ++i) chain += " + 1", props += ".a";
  for (int i = 0; i < 95; ++i) exists += "EXISTS { MATCH (n) WHERE ";
  exists += "true";
  for (int i = 0; i < 95; ++i) exists += " RETURN 1 }";
  texts.push_back(chain);
  texts.push_back(props);
  texts.push_back(exists);
  texts.push_back(chain + " + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 << 20 bytes is 1048576, one mebibyte.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  // No captures, so the lambda converts to the void* (*)(void*) signature that pthread_create
  // needs. Results are discarded: the test passes if the thread finishes, since a stack overflow
  // would kill the process.
  auto body = [](void*) -> void* {
    for (const std::string& t : texts) (void)parse::adapter::parse_range(t, 0, t.size());
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A subquery body is parsed before the text around it, so each nesting level may use only
// part of the height budget; eight levels still parse.
TEST(Adapter, SubqueryNestingIsBounded) {
  // Wraps `inner` in `levels` CALL bodies. Each level closes with " } RETURN x", so every body
  // must project x.
  auto nested = [](int levels, const std::string& inner) {
    std::string t;
    for (int i = 0; i < levels; ++i) t += "CALL { ";
    t += inner;
    for (int i = 0; i < levels; ++i) t += " } RETURN x";
    return t;
  };
  // Eight levels parse even with an addition in the innermost body, while nine levels are refused
  // by the subquery limit rather than by any expression limit.
  const std::string eight = nested(8, "RETURN 1 + 2 AS x");
  EXPECT_TRUE(parse::adapter::parse_range(eight, 0, eight.size()));
  const std::string nine = nested(9, "RETURN 1 AS x");
  auto q = parse::adapter::parse_range(nine, 0, nine.size());
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message(), "subqueries nest too deeply");
  // 300 additions pass at top level, yet the same chain fails one CALL level down, because the
  // budget left for a body is smaller than the full height allowed at top level.
  std::string chain = "RETURN 1";
  for (int i = 0; i < 300; ++i) chain += " + 1";
  EXPECT_TRUE(parse::adapter::parse_range(chain, 0, chain.size()));
  const std::string in_body = nested(1, chain + " AS x");
  auto deep = parse::adapter::parse_range(in_body, 0, in_body.size());
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "expression nests too deeply");
}

}  // namespace
}  // namespace qn_cypher
