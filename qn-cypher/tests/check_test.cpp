/*
 * Tests the semantic checks of the Cypher compiler by compiling query text and comparing each
 * result with an expected string. The `outcome` helper runs program::compile with a writable flag
 * and a parameter map, then turns the result into "ok" or into one line holding the error's kind,
 * message, start offset and the source text its span covers. `expect` runs a table of Case rows
 * through `outcome` and labels each failure with its query. The TEST bodies group the rows by
 * area, and the last two build ast trees by hand to reach rules the parser alone does not reach.
 */
#include "qn-cypher/sema/check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <fmt/format.h>

#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/program.h"

namespace qn_cypher {
namespace {

// "ok", or the error's kind, message, start offset and the text its span covers.
std::string outcome(std::string_view text, bool writable = true, value::CypherMap params = {}) {
  // A fresh context for each call, so one case's settings or failure cannot leak into the next.
  program::CompileCtx ctx;
  ctx.writable = writable;
  // The parameter map goes to compile itself, because the missing-parameter checks compare `$name`
  // references against these keys.
  auto r = program::compile(text, params, ctx);
  if (r) return "ok";
  const CypherError& e = r.error();
  // Only two kinds are told apart: anything other than the Syntax alternative is printed as
  // "unsupported".
  const char* kind = std::holds_alternative<CypherError::Syntax>(e) ? "syntax" : "unsupported";
  const auto span = e.span();
  // Errors without a span print no offset and no quoted text.
  if (!span) return fmt::format("{}: {}", kind, e.message());
  // Span offsets are byte positions in `text`, and the length is end minus start. For "MATCH
  // (a)-[r]->(b)-[r]->(c) RETURN a", the second `r` has span {20, 21}, which prints "@20 `r`". An
  // empty span such as {0, 0} prints "@0 ``", as in the REMOVE row.
  return fmt::format("{}: {} @{} `{}`", kind, e.message(), span->start,
                     text.substr(span->start, span->end - span->start));
}

// One table row: the query to compile and the exact string `outcome` must produce for it.
struct Case {
  const char* text;
  const char* expected;
};

// Every row in a table shares the same writable flag and parameters. Streaming `c.text` into the
// failure message shows which query broke, since the rows have no names of their own.
void expect(const std::vector<Case>& cases, bool writable = true, const value::CypherMap& params = {}) {
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, writable, params), c.expected) << c.text;
}

// Rules on reusing variables across and within patterns, and on what CREATE and MERGE may add to
// variables that are already bound.
TEST(Check, PatternBinding) {
  // A node variable may repeat within one pattern, but a relationship variable may not, even
  // across comma-separated parts. A later MATCH may reuse a relationship variable as a node.
  // Adding labels or properties to a bound variable fails in CREATE and MERGE alike, and the error
  // points at the variable's own span.
  expect({
      {"MATCH (a)-[r]->(b)-[r]->(c) RETURN a", "syntax: relationship variable `r` is used twice in one pattern @20 `r`"},
      {"MATCH (a)-[r]->(b), (c)-[r]->(d) RETURN a", "syntax: relationship variable `r` is used twice in one pattern @25 `r`"},
      {"MATCH (a)-->(b)-->(a) RETURN a", "ok"},
      {"MATCH (a)-[r]->(b) MATCH (r)-->(c) RETURN r", "ok"},
      {"MATCH (n) MATCH ()-[n]->() RETURN n",
       "syntax: variable `n` was bound as a node and cannot be used as a relationship @20 `n`"},
      {"MATCH p = (a)-->(b) MATCH (p) RETURN p", "syntax: variable `p` is not a node @27 `p`"},
      {"MATCH p = (a)-->(b) MATCH ()-[p]->() RETURN p",
       "syntax: variable `p` was bound as a node and cannot be used as a relationship @30 `p`"},
      {"MATCH p = (p)-->() RETURN p", "syntax: variable `p` is already bound @6 `p`"},
      {"MATCH (a) MATCH p = (a)-->() RETURN p", "ok"},
      {"MATCH (a) MATCH a = ()-->() RETURN a", "syntax: variable `a` is already bound @16 `a`"},
      {"MATCH (n) CREATE (n)-[:R]->(m)", "ok"},
      {"MATCH (n) CREATE (n:Extra)", "syntax: variable `n` is already bound; labels and properties cannot be added @18 `n`"},
      {"MATCH (n) CREATE (n {k: 1})", "syntax: variable `n` is already bound; labels and properties cannot be added @18 `n`"},
      {"MATCH ()-[r]->() CREATE ()-[r:T]->()", "syntax: variable `r` already declared @28 `r`"},
      {"MATCH (a) MERGE (a)-[:R]->(b)", "ok"},
      {"MATCH (a) MERGE (a:Bar)", "syntax: variable `a` is already bound; labels and properties cannot be added @17 `a`"},
      {"MATCH (a) MERGE (a {k: 1})", "syntax: variable `a` is already bound; labels and properties cannot be added @17 `a`"},
      {"MATCH (a) MERGE (b)-[:R]->(a:Bar)", "syntax: variable `a` is already bound; labels and properties cannot be added @27 `a`"},
      {"WITH 1 AS a MERGE (a {k: 1})", "syntax: variable `a` is already bound; labels and properties cannot be added @19 `a`"},
      {"MERGE (a:L)-[:R]->(a)", "ok"},
      {"CREATE (a)-[:A|B]->(b)", "syntax: a created relationship needs exactly one type @10 `-[:A|B]->`"},
      {"CREATE (a)-[]->(b)", "syntax: a created relationship needs exactly one type @10 `-[]->`"},
      {"CREATE (a)-[:T]-(b)", "syntax: a created relationship needs a direction @10 `-[:T]-`"},
      {"CREATE (a)-[:T*2]->(b)", "unsupported: a variable-length relationship in CREATE or MERGE @14 `*2`"},
      {"CREATE (a:L), (a)-[:R]->(b)", "ok"},
      {"CREATE (a:L), (a:M)", "syntax: variable `a` is already bound; labels and properties cannot be added @15 `a`"},
      {"MATCH (a)-[rs*1..3]->(b) RETURN rs", "ok"},
      {"MATCH (a)-[rs*1..3]->(b) MATCH ()-[rs*2]->() RETURN rs", "syntax: variable `rs` is already bound @35 `rs`"},
      {"MATCH (a)-[rs*1..3]->(b) MATCH ()-[rs]->() RETURN rs", "ok"},
      {"CREATE (a {k: a.x})", "ok"},
      {"CREATE (a {k: b.x})", "syntax: variable `b` is not defined @14 `b`"},
      {"CREATE (a {k: count(*)})",
       "syntax: aggregate function used in a position that does not allow it @14 `count(*)`"},
      {"MATCH (a)-[r {w: $w}]->(b) RETURN r", "syntax: missing parameter `$w` @17 `$w`"},
  });
}

// Write clauses against the read-only flag, and the rules for USE with AS OF, VALID AT and
// HISTORY.
TEST(Check, WritesAndTime) {
  // The same UNION query appears here and in the writable table below with different errors.
  // Read-only mode reports the CREATE, while writable mode reports the missing RETURN in that
  // branch.
  const std::vector<Case> read_only = {
      {"CREATE (n)", "unsupported: CREATE on a read-only view @0 `CREATE (n)`"},
      {"MATCH (n) DETACH DELETE n", "unsupported: DETACH DELETE on a read-only view @10 `DETACH DELETE n`"},
      {"MATCH (n) DELETE n", "unsupported: DELETE on a read-only view @10 `DELETE n`"},
      {"MATCH (n) SET n.k = 1, n.j = 2", "unsupported: SET on a read-only view @14 `n.k = 1`"},
      {"MATCH (n) REMOVE n.k", "unsupported: REMOVE on a read-only view @0 ``"},
      {"MERGE (n:L)", "unsupported: MERGE on a read-only view @0 `MERGE (n:L)`"},
      {"MATCH (n) CALL { CREATE (m) } RETURN n", "unsupported: CREATE on a read-only view @17 `CREATE (m)`"},
      {"MATCH (n) RETURN n UNION MATCH (m) CREATE (m)-[:R]->(:X)",
       "unsupported: CREATE on a read-only view @35 `CREATE (m)-[:R]->(:X)`"},
      {"MATCH (n) CALL { CALL { MATCH (m) DELETE m } RETURN 1 AS one } CREATE (x) RETURN n",
       "unsupported: DELETE on a read-only view @34 `DELETE m`"},
      {"CALL db.labels() YIELD label RETURN label", "ok"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m } RETURN n", "ok"},
  };
  // Compiled with writable = false and no parameters.
  expect(read_only, false);
  // Writable mode: USE is rejected in any branch that also writes, and the error spans the USE
  // clause. A USE inside a CALL subquery that only reads still passes next to an outer CREATE.
  expect({
      {"CREATE (n)", "ok"},
      {"MATCH (n) RETURN n UNION MATCH (m) CREATE (m)-[:R]->(:X)",
       "syntax: each UNION branch must end with RETURN @25 `MATCH (m) CREATE (m)-[:R]->(:X)`"},
      {"USE AS OF 3 CREATE (n)",
       "unsupported: USE with a write clause (writes apply to the current state) @0 `USE AS OF 3`"},
      {"MATCH (n) RETURN n UNION ALL USE VALID AT date('2024-01-01') MATCH (m) CREATE (m) RETURN m",
       "unsupported: USE with a write clause (writes apply to the current state) @29 `USE VALID AT date('2024-01-01')`"},
      {"USE HISTORY MATCH (n) SET n.k = 1",
       "unsupported: USE with a write clause (writes apply to the current state) @0 `USE HISTORY`"},
      {"MATCH (n) CALL { USE AS OF 3 MATCH (m) RETURN m } CREATE (x)", "ok"},
      {"MATCH (n) WHERE EXISTS { CREATE (x) } RETURN n", "unsupported: CREATE inside EXISTS @25 `CREATE (x)`"},
      {"MATCH (n) WHERE EXISTS { MATCH (m) CALL { SET m.k = 1 } RETURN m } RETURN n",
       "unsupported: SET inside EXISTS @46 `m.k = 1`"},
  });
  // Read-only with no parameters, so `$t` and `$v` in USE are reported as missing before any type
  // rule applies.
  expect({
      {"USE AS OF $t MATCH (n) RETURN n", "syntax: missing parameter `$t` @10 `$t`"},
      {"USE VALID AT $v MATCH (n) RETURN n", "syntax: missing parameter `$v` @13 `$v`"},
  }, false);
  // Here t = 1 and v = 2 are supplied. Names are case-sensitive, so `$T` is still missing. `VALID
  // AT $v` passes although v holds an integer, while the literal 5 in the same position is
  // rejected. Only literal arguments are type-checked in these rows.
  expect({
      {"USE AS OF $T MATCH (n) RETURN n", "syntax: missing parameter `$T` @10 `$T`"},
      {"USE AS OF $t VALID AT $v MATCH (n) RETURN n", "ok"},
      {"USE AS OF date('2024-01-01') MATCH (n) RETURN n",
       "syntax: AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not `date('2024-01-01')` @10 `date('2024-01-01')`"},
      {"USE VALID AT 5 MATCH (n) RETURN n", "syntax: VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not `5` @13 `5`"},
      {"USE AS OF 5 VALID AT datetime('2024-01-01T00:00:00Z') MATCH (n) RETURN n", "ok"},
      {"USE HISTORY VALID AT date('2024-01-01') MATCH (n) RETURN n", "ok"},
      {"MATCH (n) CALL { USE VALID AT 1 MATCH (m) RETURN m } RETURN n",
       "syntax: VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not `1` @30 `1`"},
  }, false, {{"t", std::int64_t{1}}, {"v", std::int64_t{2}}});
}

// UNION rules, clause ordering, scope after WITH and UNWIND, and operand checks for DELETE, MERGE,
// SET and REMOVE.
TEST(Check, BranchesAndClauses) {
  expect({
      {"MATCH (n) RETURN n UNION ALL MATCH (n) RETURN n UNION MATCH (n) RETURN n",
       "syntax: UNION and UNION ALL cannot be mixed @0 `MATCH (n) RETURN n UNION ALL MATCH (n) RETURN n UNION MATCH (n) RETURN n`"},
      {"RETURN 1 AS a UNION RETURN 2 AS b",
       "syntax: UNION branches must return the same columns ([\"a\"] vs [\"b\"]) @20 `RETURN 2 AS b`"},
      {"RETURN 1 AS a, 2 AS b UNION RETURN 2 AS b, 1 AS a",
       "syntax: UNION branches must return the same columns ([\"a\", \"b\"] vs [\"b\", \"a\"]) @28 `RETURN 2 AS b, 1 AS a`"},
      {"RETURN 1 AS `a\"\\\n\t\x01\x7f` UNION RETURN 1 AS b",
       "syntax: UNION branches must return the same columns ([\"a\\\"\\\\\\n\\t\\u{1}\\u{7f}\"] vs [\"b\"]) @28 `RETURN 1 AS b`"},
      {"RETURN 1 AS a UNION RETURN 2 AS a UNION RETURN 3 AS a", "ok"},
      {"MATCH (n) RETURN n UNION MATCH (m) RETURN m AS n", "ok"},
      {"RETURN 1 AS a UNION MATCH (n) RETURN x", "syntax: variable `x` is not defined @37 `x`"},
      {"CREATE (n)", "ok"},
      {"MATCH (n) RETURN n CREATE (m)", "syntax: RETURN must be the last clause @17 `n`"},
      {"MATCH (n) RETURN n RETURN x", "syntax: RETURN must be the last clause @17 `n`"},
      {"MATCH (n) WITH n.x AS x RETURN n", "syntax: variable `n` is not defined @31 `n`"},
      {"MATCH (n) WITH n.x AS x WHERE n.y > 1 RETURN x", "ok"},
      {"MATCH (n) WITH n.x AS x WHERE z > 1 RETURN x", "syntax: variable `z` is not defined @30 `z`"},
      {"MATCH (n) WITH n AS m WHERE (m)-->() RETURN m", "ok"},
      {"MATCH (n) WITH n AS m MATCH ()-[m]->() RETURN m",
       "syntax: variable `m` was bound as a node and cannot be used as a relationship @32 `m`"},
      {"MATCH (n) UNWIND [1, 2] AS n RETURN n", "ok"},
      {"UNWIND x AS y RETURN y", "syntax: variable `x` is not defined @7 `x`"},
      {"MATCH (n) UNWIND [1] AS n MATCH ()-[n]->() RETURN n", "ok"},
      {"MATCH (n) DELETE n.x", "ok"},
      {"MATCH p = ()-->() DELETE p, head(nodes(p))", "ok"},
      {"MATCH (n) DELETE 1", "syntax: DELETE needs a node, relationship or path @17 `1`"},
      {"MATCH (n) DELETE [n]", "syntax: DELETE needs a node, relationship or path @17 `[n]`"},
      {"MATCH (n) DELETE n + n", "syntax: DELETE needs a node, relationship or path @17 `n + n`"},
      {"MATCH (n) DELETE n:L", "syntax: DELETE needs a node, relationship or path @17 `n:L`"},
      {"MATCH (n) DELETE m", "syntax: variable `m` is not defined @17 `m`"},
      {"MATCH (n) MERGE (n)", "ok"},
      {"MERGE (a)-[:T]-(b)", "ok"},
      {"MERGE (a)-[:A|B]->(b)", "syntax: MERGE needs exactly one relationship type @9 `-[:A|B]->`"},
      {"MERGE (a)-[:T*2]->(b)", "unsupported: a variable-length relationship in CREATE or MERGE @13 `*2`"},
      {"MATCH (a)-[r]->() MERGE (a)-[r:T]->(b)", "ok"},
      {"MERGE (a:L) ON CREATE SET a.k = b ON MATCH SET a.j = 1", "syntax: variable `b` is not defined @32 `b`"},
      {"MERGE (a:L) ON MATCH SET b.j = 1", "syntax: variable `b` is not defined @25 `b`"},
      {"MATCH (n) SET n = {k: 1}, n += {j: 2}, n:L", "ok"},
      {"MATCH (n) SET m = {k: 1}", "syntax: variable `m` is not defined @14 `m`"},
      {"MATCH (n) SET m += {k: 1}", "syntax: variable `m` is not defined @14 `m`"},
      {"MATCH (n) SET m:L", "syntax: variable `m` is not defined @14 `m`"},
      {"MATCH (n) SET n.k = m", "syntax: variable `m` is not defined @20 `m`"},
      {"MATCH (n) SET n.k = count(*)",
       "syntax: aggregate function used in a position that does not allow it @20 `count(*)`"},
      {"MATCH (n) REMOVE m:L", "syntax: variable `m` is not defined @17 `m`"},
      {"MATCH (n) REMOVE m.k", "syntax: variable `m` is not defined @17 `m`"},
      {"MATCH (n) REMOVE n.k, n:L", "ok"},
  });
}

// Procedure calls and CALL subqueries. Procedure names match without regard to case, and an
// unknown name is reported as unsupported. Outer variables reach a subquery only through `CALL
// (n)` or a leading `WITH n`. A subquery may not return a name that already exists outside it. A
// variable's kind (node or relationship) carries into and out of the subquery.
TEST(Check, SubqueriesAndProcedures) {
  expect({
      {"CALL db.labels() YIELD label RETURN label", "ok"},
      {"CALL DB.LABELS() YIELD label RETURN label", "ok"},
      {"CALL db.propertyKeys() YIELD propertyKey AS k RETURN k", "ok"},
      {"CALL db.relationshipTypes() YIELD relationshipType RETURN relationshipType", "ok"},
      {"CALL db.labels() YIELD label RETURN x", "syntax: variable `x` is not defined @36 `x`"},
      {"CALL db.indexes()", "unsupported: procedure `db.indexes` @0 `CALL db.indexes()`"},
      {"CALL db.labels(x)", "syntax: variable `x` is not defined @15 `x`"},
      {"MATCH (n) CALL (n) { RETURN n.x AS x } RETURN x", "ok"},
      {"MATCH (n) CALL { WITH n RETURN n.x AS x } RETURN x", "ok"},
      {"MATCH (n) CALL { RETURN n.x AS x } RETURN x", "syntax: variable `n` is not defined @24 `n`"},
      {"MATCH (n) CALL (n) { RETURN n } RETURN n",
       "syntax: returned variable `n` shadows a variable of the outer query @28 `n`"},
      {"MATCH (n) CALL (m) { RETURN 1 AS x } RETURN x", "syntax: variable `m` is not defined @16 `m`"},
      {"MATCH (a)-[r]->() CALL (r) { MATCH (r)-->() RETURN 1 AS one } RETURN one", "ok"},
      {"MATCH (n) CALL (n) { MATCH ()-[n]->() RETURN 1 AS one } RETURN one",
       "syntax: variable `n` was bound as a node and cannot be used as a relationship @31 `n`"},
      {"CALL { MATCH (p) RETURN p AS q } MATCH ()-[q]->() RETURN q",
       "syntax: variable `q` was bound as a node and cannot be used as a relationship @43 `q`"},
      {"CALL { CREATE (x) } RETURN 1", "ok"},
      {"MATCH (n) CALL { RETURN 1 AS a UNION RETURN 2 AS b } RETURN a",
       "syntax: UNION branches must return the same columns ([\"a\"] vs [\"b\"]) @37 `RETURN 2 AS b`"},
  });
}

// WITH aliases, duplicate columns, `*`, ORDER BY visibility after aggregation or DISTINCT, and the
// SKIP/LIMIT constant rules.
TEST(Check, Projections) {
  // After grouping or DISTINCT, ORDER BY sees only aliases and projected expressions. An aggregate
  // there must match one in the projection, with the function name matched without regard to case,
  // so COUNT(*) matches count(*). count(n.y) does not match count(DISTINCT n.y). LIMIT must be a
  // non-negative integer built without variables. null passes, and so does a list comprehension
  // whose `x` is local to it.
  expect({
      {"MATCH (n) WITH n.x RETURN 1", "syntax: an expression in WITH needs an alias @15 `n.x`"},
      {"MATCH (n) WITH n RETURN n", "ok"},
      {"MATCH (n) WITH n.x RETURN 1 AS a", "syntax: an expression in WITH needs an alias @15 `n.x`"},
      {"RETURN 1 AS a, 2 AS a", "syntax: duplicate column name `a` @15 `2 AS a`"},
      {"MATCH (a) RETURN *, a", "syntax: duplicate column name `a` @20 `a`"},
      {"MATCH (n) RETURN n.x, n.x", "syntax: duplicate column name `n.x` @22 `n.x`"},
      {"RETURN *", "syntax: RETURN * has no variables in scope @7 `*`"},
      {"WITH * RETURN 1", "syntax: RETURN * has no variables in scope @5 `*`"},
      {"RETURN *, 1 AS a", "ok"},
      {"MATCH (b), (a) WITH * RETURN a, b", "ok"},
      {"WITH 1 AS a, a + 1 AS b RETURN b", "syntax: variable `a` is not defined @13 `a`"},
      {"MATCH (n) WITH n AS m MATCH (m)-[m]->() RETURN m",
       "syntax: variable `m` was bound as a node and cannot be used as a relationship @33 `m`"},
      {"MATCH (n) RETURN n.x, count(*) ORDER BY n.x", "ok"},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY n.y", "syntax: variable `n` is not defined @45 `n`"},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY k", "ok"},
      {"MATCH (n) RETURN n.x, count(*) AS c ORDER BY count(*)", "ok"},
      {"MATCH (n) RETURN n.x, count(*) AS c ORDER BY COUNT(*) + 1", "ok"},
      {"MATCH (n) RETURN n.x AS k, sum(n.y) AS s ORDER BY SUM(n.y) DESC", "ok"},
      {"MATCH (n) RETURN n.x AS k, count(DISTINCT n.y) AS s ORDER BY count(n.y)",
       "syntax: an aggregate in ORDER BY must also appear in the projection @61 `count(n.y)`"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY max(n.y)",
       "syntax: an aggregate in ORDER BY must also appear in the projection @44 `max(n.y)`"},
      {"MATCH (n) RETURN n.x AS k ORDER BY max(n.y)",
       "syntax: aggregate function used in a position that does not allow it @35 `max(n.y)`"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY count(*)",
       "syntax: an aggregate in ORDER BY must also appear in the projection @44 `count(*)`"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY toLower(n.x)", "ok"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY toLower(n.y)", "syntax: variable `n` is not defined @52 `n`"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY [n.y]", "syntax: variable `n` is not defined @45 `n`"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY -k, k.z, k[0], k IS NULL, $p",
       "syntax: missing parameter `$p` @70 `$p`"},
      {"MATCH (n) RETURN n ORDER BY n.y", "ok"},
      {"MATCH (n) RETURN n.x AS k ORDER BY n.y, k", "ok"},
      {"MATCH (n) RETURN n SKIP 1 LIMIT 2", "ok"},
      {"MATCH (n) RETURN n LIMIT -1", "syntax: LIMIT must not be negative @25 `-1`"},
      {"MATCH (n) RETURN n SKIP 1.5", "syntax: SKIP must be an integer @24 `1.5`"},
      {"MATCH (n) RETURN n LIMIT 'x'", "syntax: LIMIT must be an integer @25 `'x'`"},
      {"MATCH (n) RETURN n LIMIT true", "syntax: LIMIT must be an integer @25 `true`"},
      {"MATCH (n) RETURN n LIMIT n.k", "syntax: LIMIT must not depend on variables @25 `n`"},
      {"MATCH (n) RETURN n LIMIT 1 + toInteger(n.k)", "syntax: LIMIT must not depend on variables @39 `n`"},
      {"MATCH (n) RETURN n LIMIT $k", "syntax: missing parameter `$k` @25 `$k`"},
      {"MATCH (n) RETURN n LIMIT null", "ok"},
      {"MATCH (n) RETURN n LIMIT count(*)",
       "syntax: aggregate function used in a position that does not allow it @25 `count(*)`"},
      {"MATCH (n) RETURN n LIMIT [x IN [1] | x][0]", "ok"},
      {"MATCH (n) WITH n SKIP -2 RETURN n", "syntax: SKIP must not be negative @22 `-2`"},
  });
  // Once `k` is supplied, the same LIMIT $k that the table reports as missing compiles.
  EXPECT_EQ(outcome("MATCH (n) RETURN n LIMIT $k", true, {{"k", std::int64_t{1}}}), "ok");
}

// Aggregate placement and nesting, grouping-key ambiguity, pattern expressions, EXISTS bodies,
// unknown functions, and scoping of comprehension and reduce variables.
TEST(Check, Expressions) {
  // A grouping key combined with an aggregate is accepted when it is a bare property or variable.
  // It is rejected as ambiguous when it is a compound expression such as n.x * 2, a function call
  // or a list. Inside a map literal the combination passes. Bare pattern expressions are allowed
  // only in WHERE. A reduce accumulator's own initial value cannot refer to it.
  expect({
      {"RETURN count(count(*))", "syntax: aggregate functions cannot be nested @13 `count(*)`"},
      {"RETURN sum(1 + max(2))", "syntax: aggregate functions cannot be nested @15 `max(2)`"},
      {"MATCH (n) WHERE count(n) > 1 RETURN n",
       "syntax: aggregate function used in a position that does not allow it @16 `count(n)`"},
      {"UNWIND [1] AS x RETURN [y IN [x] | sum(y)]",
       "syntax: aggregate function used in a position that does not allow it @35 `sum(y)`"},
      {"UNWIND [1] AS x RETURN [y IN [x] WHERE count(*) > 0]",
       "syntax: aggregate function used in a position that does not allow it @39 `count(*)`"},
      {"MATCH (n) RETURN n.x * 2 + count(*)",
       "syntax: a compound expression of grouping keys is ambiguous next to an aggregate @17 `n.x * 2`"},
      {"MATCH (n) RETURN count(*) + (n.x * 2)",
       "syntax: a compound expression of grouping keys is ambiguous next to an aggregate @29 `n.x * 2`"},
      {"MATCH (n) RETURN -(1 + (n.x * 2 + count(*))).k",
       "syntax: a compound expression of grouping keys is ambiguous next to an aggregate @24 `n.x * 2`"},
      {"MATCH (n) RETURN n.x + count(*)", "ok"},
      {"MATCH (n) RETURN n + count(*)", "ok"},
      {"MATCH (n) RETURN -count(*)", "ok"},
      {"MATCH (n) RETURN count(*) * 2", "ok"},
      {"MATCH (n) RETURN toInteger(n.x) + count(*)",
       "syntax: a compound expression of grouping keys is ambiguous next to an aggregate @17 `toInteger(n.x)`"},
      {"MATCH (n) RETURN [n.x] + count(*)",
       "syntax: a compound expression of grouping keys is ambiguous next to an aggregate @17 `[n.x]`"},
      {"MATCH (n) RETURN {k: n.x * 2} + count(*)", "ok"},
      {"MATCH (n) RETURN toInteger(1) + count(*)", "ok"},
      {"MATCH (n) RETURN {k: count(*)}", "ok"},
      {"MATCH (n) RETURN [count(*), 1]", "ok"},
      {"MATCH (n) RETURN reduce(s = 0, x IN [1] | s + count(*))", "ok"},
      {"MATCH (n) RETURN all(x IN [1] WHERE count(*) > 0)", "ok"},
      {"MATCH (n) RETURN CASE WHEN n.x THEN count(*) END", "ok"},
      {"MATCH (n) WHERE (n)-->() RETURN n", "ok"},
      {"MATCH (n) WHERE NOT (n)-[:T]->() AND n.x > 1 RETURN n", "ok"},
      {"MATCH (n) RETURN (n)-->()", "syntax: a pattern expression is only allowed in a WHERE predicate @17 `(n)-->()`"},
      {"MATCH (n) WITH n WHERE (n)-->() RETURN n", "ok"},
      {"MATCH (n) SET n.k = exists((n)-->())",
       "syntax: a pattern expression is only allowed in a WHERE predicate @27 `(n)-->()`"},
      {"MATCH (n) WHERE (n)-->(m) RETURN n", "syntax: variable `m` is not defined @23 `m`"},
      {"MATCH (n) WHERE (n)-[r]->() RETURN n", "syntax: variable `r` is not defined @21 `r`"},
      {"MATCH (n) WHERE EXISTS { (n)--() WHERE n.k = 1 } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { (n) } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { (n)--() WHERE (n)--() } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m } RETURN n", "ok"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN q } RETURN n", "syntax: variable `q` is not defined @48 `q`"},
      {"MATCH (n) WHERE EXISTS { MATCH (m) RETURN m } RETURN m", "syntax: variable `m` is not defined @53 `m`"},
      {"RETURN frobnicate(1)", "unsupported: function `frobnicate` @7 `frobnicate(1)`"},
      {"RETURN Frob.Nicate(1)", "unsupported: function `Frob.Nicate` @7 `Frob.Nicate(1)`"},
      {"RETURN toLower('A'), TOLOWER('A') AS b, date.truncate('day', date()) AS c", "ok"},
      {"RETURN [x IN [1] | frobnicate(x)]", "unsupported: function `frobnicate` @19 `frobnicate(x)`"},
      {"MATCH (n) RETURN n{.name, x}", "syntax: variable `x` is not defined @26 `x`"},
      {"MATCH (n) RETURN n{.*, k: m}", "syntax: variable `m` is not defined @26 `m`"},
      {"MATCH (n) RETURN n{.*, k: count(*)}", "ok"},
      {"RETURN $p", "syntax: missing parameter `$p` @7 `$p`"},
      {"RETURN [x IN [1, 2] WHERE x > 1 | x * 2] AS l, x", "syntax: variable `x` is not defined @47 `x`"},
      {"RETURN any(x IN [1] WHERE x = y)", "syntax: variable `y` is not defined @30 `y`"},
      {"RETURN reduce(s = 0, x IN [1] | s + x + t)", "syntax: variable `t` is not defined @40 `t`"},
      {"RETURN reduce(s = s, x IN [1] | s)", "syntax: variable `s` is not defined @18 `s`"},
      {"RETURN [1, 2][0..1], [1][x]", "syntax: variable `x` is not defined @25 `x`"},
      {"RETURN CASE y WHEN 1 THEN 2 END", "syntax: variable `y` is not defined @12 `y`"},
  });
  // Parameter names are case-sensitive: with only `p` supplied, `$P` at offset 11 is reported.
  expect({{"RETURN $p, $P", "syntax: missing parameter `$P` @11 `$P`"}}, true, {{"p", std::int64_t{1}}});
}

// The canonical text that sema::check::shape gives a projected expression.
TEST(Check, CanonicalText) {
  // Compiles with i = 0 so that `$i` resolves, then takes the first item of the last clause of the
  // first single query.
  auto shape_of = [](std::string_view text) {
    auto q = program::compile(text, {{"i", std::int64_t{0}}}, program::CompileCtx{.writable = true});
    // A failed compile is reported with the query text attached.
    EXPECT_TRUE(q) << text;
    // std::get throws if the last clause is not a Return; every case text here ends in RETURN.
    const auto& ret = std::get<ast::Clause::Return>(q->query->singles[0].clauses.back());
    return sema::check::shape(ret.projection.items[0].expression);
  };
  // Variables print as v:name, literals as l:Kind(value), parameters as p:name, and function names
  // in lower case. Binary operators print infix and unary operators prefix, inside parentheses.
  // List literals and IS NULL print as a span placeholder instead. "RETURN [1, 2]" covers bytes 7
  // to 13, giving "#7-13". Floats keep ".0" and use exponent form only for very large or very
  // small magnitudes.
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (n) RETURN n.name", "(v:n).name"},
      {"MATCH (n) RETURN toLower(n.name)", "tolower((v:n).name)"},
      {"MATCH (n) RETURN count(DISTINCT n)", "count(distinct v:n)"},
      {"WITH 1 AS a RETURN a + 1", "(v:a Add l:Int(1))"},
      {"MATCH (n) RETURN -n[$i]", "(Neg (v:n)[p:i])"},
      {"RETURN count(*)", "count(*)"},
      {"RETURN null", "l:Null"},
      {"RETURN true", "l:Bool(true)"},
      {"RETURN 'a\"b\\\\c\\n'", "l:Str(\"a\\\"b\\\\c\\n\")"},
      {"RETURN 1.5", "l:Float(1.5)"},
      {"RETURN 3.0", "l:Float(3.0)"},
      {"RETURN 1e16", "l:Float(1e16)"},
      {"RETURN 1.25e-5", "l:Float(1.25e-5)"},
      {"RETURN 0.0001", "l:Float(0.0001)"},
      {"RETURN 123456789012345.6", "l:Float(123456789012345.6)"},
      {"RETURN atan2(1, 2.5)", "atan2(l:Int(1),l:Float(2.5))"},
      {"RETURN [1, 2]", "#7-13"},
      {"RETURN 1 IS NULL", "#7-16"},
  };
  // Each pair is checked on its own; a mismatch names the query.
  for (const auto& [text, expected] : cases) EXPECT_EQ(shape_of(text), expected) << text;
}

// Trees deeper than any the parser builds: the checks fail instead of recursing further, and
// the walks without an error (aggregate and variable searches, canonical text) stay safe.
TEST(Check, NestingPastTheLimitIsAnError) {
  using namespace ast;
  // The innermost node is `x` at span 40–41, and every Not wrapped around it spans 0–41. That lets
  // the assertions below tell which node a result came from.
  Expr e{ExprKind::Variable{"x"}, Span{40, 41}};
  // kMaxNesting + 10 wrappers, so the tree goes past the limit by a fixed margin.
  for (unsigned i = 0; i < sema::check::kMaxNesting + 10; ++i)
    e = Expr{ExprKind::Unary{UnOp::Not, Box<Expr>(std::move(e))}, Span{0, 41}};
  // `x` is declared, so the only reason left for the check to fail is depth.
  sema::scope::Scope scope;
  scope.declare_value("x");
  // The context is const, yet the test reads its depth afterwards and expects it back at zero
  // after the failed walk.
  const sema::check::CheckCtx ctx;
  // The empty last argument uses default options, so pattern expressions are not allowed here.
  auto r = sema::check::check_expr(e, scope, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "query nests too deeply");
  EXPECT_EQ(ctx.depth, 0u);  // restored on the way out

  // The copy's outermost operand is replaced with count(*), so `deep_agg` is a single Not over an
  // aggregate. `e` holds no aggregate anywhere, so the search must walk its full depth and return
  // false.
  Expr deep_agg = e;
  std::get<ExprKind::Unary>(deep_agg.kind).operand = Expr{ExprKind::CountStar{}, Span{1, 2}};
  EXPECT_TRUE(exec::expr_scan::contains_agg(deep_agg));
  EXPECT_FALSE(exec::expr_scan::contains_agg(e));
  // The free `x` sits at the bottom of the chain, and it is still found past the limit.
  EXPECT_TRUE(sema::check::has_free_var(e));
  // is_const_arg reports the span of the part that is not constant, here the variable's {40, 41}.
  EXPECT_EQ(sema::check::is_const_arg(e), (Span{40, 41}));
  // Past the limit, shape prints the subtree as a span placeholder, here "#0-41", so only a
  // substring is checked.
  EXPECT_NE(sema::check::shape(e).find("(Not #0-41)"), std::string::npos);

  // Within the limit the same shape passes.
  Expr shallow{ExprKind::Variable{"x"}, Span{40, 41}};
  // Uses i + 1 < kMaxNesting, which gives kMaxNesting − 1 wrappers. With the variable that makes
  // kMaxNesting levels, exactly at the limit.
  for (unsigned i = 0; i + 1 < sema::check::kMaxNesting; ++i)
    shallow = Expr{ExprKind::Unary{UnOp::Not, Box<Expr>(std::move(shallow))}, Span{0, 41}};
  // Reuses the same scope and context, which works only because the failed walk above put the
  // depth back to zero.
  EXPECT_TRUE(sema::check::check_expr(shallow, scope, ctx, {}));
}

// The parser only builds pattern predicates that hold a relationship; the rule stands for any
// tree handed to the checks.
TEST(Check, PatternPredicateNeedsARelationship) {
  using namespace ast;
  // A pattern body with one part holding a single node `n` and no relationship.
  ExistsBody::Patterns body;
  body.parts.push_back(PatternPart{.nodes = {NodePat{.variable = Name{"n", Span{1, 2}}}}});
  const Expr e{ExprKind::Exists{Box<ExistsBody>(ExistsBody{std::move(body)})}, Span{0, 3}};
  sema::scope::Scope scope;
  // `n` is bound as a node, so neither an undefined-variable error nor a kind mismatch can fire
  // first.
  scope.set("n", sema::scope::BindingKind::Node);
  // pattern_allowed is set so that the "only allowed in a WHERE predicate" rule does not fire
  // before the relationship rule.
  auto r = sema::check::check_expr(e, scope, sema::check::CheckCtx{}, {.pattern_allowed = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "a pattern predicate needs a relationship");
  // The error carries the whole Exists expression's span {0, 3}, not the node variable's {1, 2}.
  EXPECT_EQ(r.error().span(), (Span{0, 3}));
}

}  // namespace
}  // namespace qn_cypher
