// SPARQL queries end to end over a small store: each query form and graph-pattern form,
// aggregates and modifiers, expressions, property paths, graphs and time IRIs.

#include "qn-exec/exec.h"
#include "qn-sparql/tests/sparql_fixture.h"

namespace qn_sparql::testing {
namespace {

using Rows = std::vector<std::string>;

constexpr std::string_view kInt = "^^<http://www.w3.org/2001/XMLSchema#integer>";
std::string integer(std::int64_t n) { return "\"" + std::to_string(n) + "\"" + std::string(kInt); }

class QueryTest : public SparqlTest {
 protected:
  void SetUp() override {
    SparqlTest::SetUp();
    load(R"(PREFIX x: <x:> INSERT DATA {
      x:alice x:name "Alice" ; x:age 30 ; x:knows x:bob .
      x:bob x:name "Bob" ; x:age 25 ; x:knows x:carol .
      x:carol x:name "Carol" ; x:nick "Caro"@en ; x:knows x:dave .
      x:dave x:name "Dave" .
    })");
  }
};

TEST_F(QueryTest, SelectOverBasicGraphPatterns) {
  EXPECT_EQ(sorted_rows("SELECT ?n WHERE { ?p <x:knows> ?f . ?f <x:name> ?n }"),
            (Rows{"\"Bob\"", "\"Carol\"", "\"Dave\""}));
  EXPECT_EQ(rows("SELECT * { <x:alice> <x:age> ?a }"), Rows{integer(30)});
  EXPECT_EQ(rows("SELECT ?s { ?s <x:name> \"Nobody\" }"), Rows{});
  // A blank node is a variable that is not projected.
  EXPECT_EQ(sorted_rows("SELECT * { _:p <x:knows> ?f . _:p <x:age> 25 }"), Rows{"<x:carol>"});
}

TEST_F(QueryTest, GraphPatternForms) {
  const std::pair<std::string_view, Rows> cases[] = {
      {"SELECT ?n ?a { ?p <x:name> ?n OPTIONAL { ?p <x:age> ?a } } ORDER BY ?n",
       {"\"Alice\" | " + integer(30), "\"Bob\" | " + integer(25), "\"Carol\" | -", "\"Dave\" | -"}},
      {"SELECT ?x { { ?x <x:age> 30 } UNION { ?x <x:name> \"Dave\" } } ORDER BY ?x", {"<x:alice>", "<x:dave>"}},
      {"SELECT ?p { ?p <x:name> ?n MINUS { ?p <x:age> ?a } } ORDER BY ?p", {"<x:carol>", "<x:dave>"}},
      {"SELECT ?p { ?p <x:name> ?n FILTER NOT EXISTS { ?q <x:knows> ?p } }", {"<x:alice>"}},
      {"SELECT ?p { ?p <x:age> ?a FILTER EXISTS { ?p <x:knows> <x:carol> } }", {"<x:bob>"}},
      {"SELECT ?p ?next { ?p <x:age> ?a BIND(?a + 1 AS ?next) } ORDER BY ?next", {"<x:bob> | " + integer(26), "<x:alice> | " + integer(31)}},
      {"SELECT ?p ?n { VALUES ?p { <x:bob> <x:dave> } ?p <x:name> ?n } ORDER BY ?p", {"<x:bob> | \"Bob\"", "<x:dave> | \"Dave\""}},
      {"SELECT ?p ?n { ?p <x:name> ?n { SELECT ?p { ?p <x:age> ?a } ORDER BY DESC(?a) LIMIT 1 } }",
       {"<x:alice> | \"Alice\""}},
      {"SELECT ?n { ?p <x:name> ?n } ORDER BY DESC(?n) LIMIT 2 OFFSET 1", {"\"Carol\"", "\"Bob\""}},
      {"SELECT DISTINCT ?k { ?p <x:knows> ?q . ?q <x:knows> ?k }", {"<x:carol>", "<x:dave>"}},
      {"SELECT ?x { }", {"-"}},
      {"SELECT ?x { ?p <x:age> 30 } VALUES ?x { 1 UNDEF }", {integer(1), "-"}},
      {"SELECT ?p { ?p <x:age> ?a FILTER(?a > 100) } LIMIT 1", {}},
  };
  for (const auto& [text, expected] : cases) {
    auto got = rows(text);
    if (text.find("ORDER BY") == std::string_view::npos) std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << text;
  }
}

// A left solution is removed only by a right solution sharing a variable bound on both sides.
TEST_F(QueryTest, MinusNeedsAVariableBoundOnBothSides) {
  load(R"(INSERT DATA { <x:a> <x:p> 1 . <x:b> <x:q> 2 })");
  EXPECT_EQ(rows("SELECT ?s { ?s <x:p> ?o OPTIONAL { ?s <x:r> ?v } MINUS { <x:b> <x:q> ?v } }"), Rows{"<x:a>"});
  // Bound on both sides and compatible: removed; only one side of a maybe-bound pair: kept.
  EXPECT_EQ(rows("SELECT ?s { ?s <x:p> ?o OPTIONAL { ?s <x:r> ?v } MINUS { ?s <x:p> ?w OPTIONAL { ?s <x:r> ?v } } }"),
            Rows{});
  EXPECT_EQ(rows("SELECT ?s { ?s <x:p> ?o MINUS { ?x <x:q> ?y } }"), Rows{"<x:a>"});
}

TEST_F(QueryTest, AggregatesAndGrouping) {
  EXPECT_EQ(rows("SELECT (COUNT(*) AS ?n) (SUM(?a) AS ?s) (MAX(?a) AS ?m) { ?p <x:age> ?a }"),
            Rows{integer(2) + " | " + integer(55) + " | " + integer(30)});
  EXPECT_EQ(rows("SELECT ?p (COUNT(?f) AS ?n) { ?p <x:name> ?x OPTIONAL { ?p <x:knows> ?f } } GROUP BY ?p "
                 "HAVING (COUNT(?f) = 0)"),
            (Rows{"<x:dave> | " + integer(0)}));
  EXPECT_EQ(rows("SELECT (GROUP_CONCAT(?n; SEPARATOR='+') AS ?all) { SELECT ?n { ?p <x:age> ?a ; <x:name> ?n } ORDER BY ?n }"),
            Rows{"\"Alice+Bob\""});
  // No solution at all still gives one group.
  EXPECT_EQ(rows("SELECT (COUNT(*) AS ?n) { ?p <x:missing> ?a }"), Rows{integer(0)});
}

TEST_F(QueryTest, ExpressionsAndFunctions) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"1 - 2 - 3", integer(-4)},
      {"4 - (2 - 1)", integer(3)},
      {"2 * 3 + 4", integer(10)},
      {"UCASE('straße')", "\"STRASSE\""},
      {"SUBSTR('héllo', 2, 3)", "\"éll\""},
      {"STRLEN('héllo')", integer(5)},
      {"CONCAT('a', 'b', 'c')", "\"abc\""},
      {"IF(1 < 2, 'yes', 'no')", "\"yes\""},
      {"COALESCE(?unbound, 7)", integer(7)},
      {"xsd:integer('12')", integer(12)},
      {"STRAFTER('a-b', '-')", "\"b\""},
      {"REPLACE('aaa', 'a', 'b')", "\"bbb\""},
      {"YEAR('2024-05-06T07:08:09Z'^^xsd:dateTime)", integer(2024)},
      {"NOW()", "\"1970-01-01T00:00:00.000Z\"^^<http://www.w3.org/2001/XMLSchema#dateTime>"},
  };
  for (const auto& [e, expected] : cases)
    EXPECT_EQ(rows("SELECT ?v { BIND(" + std::string(e) + " AS ?v) }"), Rows{expected}) << e;
  // Re-association stays off when another FILTER writes a parenthesised operand.
  EXPECT_EQ(rows("SELECT ?v { ?p <x:age> ?a FILTER(?a - (?a - 1) = 1) BIND(10 - 2 - 3 AS ?v) } LIMIT 1"),
            Rows{integer(5)});
  EXPECT_EQ(sorted_rows("SELECT ?p { ?p <x:name>|<x:nick> ?n FILTER(?n != 'Bob' && LANG(?n) = '') }"),
            (Rows{"<x:alice>", "<x:carol>", "<x:dave>"}));
  EXPECT_EQ(rows("SELECT ?n { ?p <x:nick> ?n FILTER(LANGMATCHES(LANG(?n), 'EN')) }"), Rows{"\"Caro\"@en"});
  EXPECT_EQ(sorted_rows("SELECT ?p { ?p <x:age> ?a FILTER(?a NOT IN (30, 31)) }"), Rows{"<x:bob>"});
}

TEST_F(QueryTest, AskAndConstructRows) {
  EXPECT_EQ(rows("ASK { ?p <x:knows> ?q }"), Rows{"\"true\"^^<http://www.w3.org/2001/XMLSchema#boolean>"});
  EXPECT_EQ(rows("ASK { ?p <x:knows> <x:alice> }"), Rows{});
  EXPECT_EQ(rows("ASK { }"), Rows{"\"true\"^^<http://www.w3.org/2001/XMLSchema#boolean>"});
  // CONSTRUCT rows hold every variable the pattern binds; the template is applied later.
  EXPECT_EQ(sorted_rows("CONSTRUCT { ?q <x:knownBy> ?p } WHERE { ?p <x:knows> ?q . ?q <x:age> ?a }"),
            Rows{"<x:alice> | <x:bob> | " + integer(25)});
}

TEST_F(QueryTest, PropertyPaths) {
  EXPECT_EQ(sorted_rows("SELECT ?x { <x:alice> <x:knows>+ ?x }"), (Rows{"<x:bob>", "<x:carol>", "<x:dave>"}));
  EXPECT_EQ(sorted_rows("SELECT ?x { <x:alice> <x:knows>* ?x }"),
            (Rows{"<x:alice>", "<x:bob>", "<x:carol>", "<x:dave>"}));
  EXPECT_EQ(rows("SELECT ?n { <x:alice> <x:knows>/<x:knows>/<x:name> ?n }"), Rows{"\"Carol\""});
  EXPECT_EQ(rows("SELECT ?x { ?x ^<x:knows> <x:carol> }"), Rows{"<x:dave>"});
  EXPECT_EQ(sorted_rows("SELECT ?x { ?x <x:knows>+ <x:carol> }"), (Rows{"<x:alice>", "<x:bob>"}));
}

// A path whose bound endpoint is bound only by the pattern around its own part.
TEST_F(QueryTest, PathsBoundFromAnEnclosingPattern) {
  EXPECT_EQ(rows("SELECT ?a ?x { ?a <x:age> 25 OPTIONAL { ?a <x:knows>+ ?x } } ORDER BY ?x"),
            (Rows{"<x:bob> | <x:carol>", "<x:bob> | <x:dave>"}));
  EXPECT_EQ(sorted_rows("SELECT ?a { ?a <x:name> ?n FILTER EXISTS { ?a <x:knows>+ <x:dave> } }"),
            (Rows{"<x:alice>", "<x:bob>", "<x:carol>"}));
  EXPECT_EQ(sorted_rows("SELECT ?a { ?a <x:name> ?n FILTER NOT EXISTS { ?a <x:knows>+ ?x } }"), Rows{"<x:dave>"});
  EXPECT_EQ(sorted_rows("SELECT ?a { ?a <x:name> ?n MINUS { ?a <x:knows>+ <x:carol> } }"),
            (Rows{"<x:carol>", "<x:dave>"}));
  EXPECT_EQ(sorted_rows("SELECT ?a ?x { ?a <x:age> 30 { ?a <x:knows>/<x:knows>+ ?x } UNION { ?a <x:name> ?x } }"),
            (Rows{"<x:alice> | \"Alice\"", "<x:alice> | <x:carol>", "<x:alice> | <x:dave>"}));
  // An optional part of several patterns becomes a derived table: it starts from a seed.
  EXPECT_EQ(rows("SELECT ?a ?n { ?a <x:age> ?g OPTIONAL { ?a <x:knows>+ ?x . ?x <x:name> ?n FILTER(?n != 'Dave') } } "
                 "ORDER BY ?a ?n"),
            (Rows{"<x:alice> | \"Bob\"", "<x:alice> | \"Carol\"", "<x:bob> | \"Carol\""}));
  EXPECT_EQ(rows("SELECT ?a ?x { ?a <x:age> 25 OPTIONAL { ?a <x:name> ?n OPTIONAL { ?a <x:knows>+ ?x } } } ORDER BY ?x"),
            (Rows{"<x:bob> | <x:carol>", "<x:bob> | <x:dave>"}));
  EXPECT_EQ(sorted_rows("SELECT ?a { ?a <x:age> ?g FILTER EXISTS { ?a <x:knows>+ ?x . ?x <x:name> 'Dave' } }"),
            (Rows{"<x:alice>", "<x:bob>"}));
  EXPECT_EQ(rows("SELECT ?a ?x { ?a <x:age> 25 { SELECT DISTINCT ?a ?x { ?a <x:knows>+ ?x } } } ORDER BY ?x"),
            (Rows{"<x:bob> | <x:carol>", "<x:bob> | <x:dave>"}));
}

// A triple term is the stored statement with that content; a reifier is its identifier.
TEST_F(QueryTest, TripleTermsAndReifiersNameStatements) {
  auto reifier = rows("SELECT ?r { ?r rdf:reifies <<( <x:alice> <x:knows> <x:bob> )>> }");
  ASSERT_EQ(reifier.size(), 1u);
  ASSERT_TRUE(reifier[0].starts_with("<urn:quarnel:stmt:")) << reifier[0];
  load("INSERT DATA { " + reifier[0] + " <x:source> 'web' }");
  EXPECT_EQ(rows("SELECT ?src { <<( <x:alice> <x:knows> <x:bob> )>> <x:source> ?src }"), Rows{"\"web\""});
  EXPECT_EQ(rows("SELECT ?o { ?r rdf:reifies <<( <x:alice> <x:knows> ?o )>> . ?r <x:source> 'web' }"),
            Rows{"<x:bob>"});
  EXPECT_EQ(rows("SELECT ?o { " + reifier[0] + " rdf:reifies <<( <x:alice> ?p ?o )>> }"), Rows{"<x:bob>"});
  EXPECT_EQ(rows("SELECT ?o { <x:alice> rdf:reifies <<( <x:alice> ?p ?o )>> }"), Rows{});
}

// SQLite's plan of the statement a query compiles into, step by step.
class PlanTest : public SparqlTest {
 protected:
  std::vector<std::string> steps(const std::string& text) {
    std::vector<std::string> out;
    auto plan = prepare(text, env_);
    if (!plan) return {"error: " + plan.error().message()};
    auto prepared = engine_.prepare(plan->as_query()->query, {});
    if (!prepared) return {"error: " + prepared.error().message()};
    auto planned = qn_exec::exec::plan(engine_, store_->writer(), *prepared);
    if (!planned) return {"error: " + planned.error().message()};
    const auto* body = std::get_if<qn_exec::exec::Body::Sql>(&planned->body.node);
    if (!body) return {"error: no SQL"};
    auto r = store_->writer().query("EXPLAIN QUERY PLAN " + body->sql, body->params,
                                    [&](std::span<const qn_core::SqlValue> row) -> qn_core::Result<void> {
                                      if (row.size() >= 4 && row[3].as_text()) out.emplace_back(*row[3].as_text());
                                      return {};
                                    });
    if (!r) return {"error: " + r.error().message()};
    return out;
  }
};

// SQLite plans a statement without its values, so every pattern with a constant predicate and
// object looks alike to it; a class with many members must not drive the join when another
// constant picks one subject.
TEST_F(PlanTest, AClassTestDoesNotDriveAJoinBesideAnotherConstant) {
  std::string data = "PREFIX x: <x:> INSERT DATA {";
  for (int i = 0; i < 200; ++i) data += " x:p" + std::to_string(i) + " a x:Person ; x:id " + std::to_string(i) + " .";
  load(data + " }");
  ASSERT_TRUE(store_->writer().execute_batch("ANALYZE"));
  const std::string text = "SELECT ?p { ?p a <x:Person> ; <x:id> 7 }";
  EXPECT_EQ(rows(text), Rows{"<x:p7>"});
  auto plan = steps(text);
  ASSERT_FALSE(plan.empty());
  // The id pattern is t0; the class test, a probe per row, comes after it.
  EXPECT_TRUE(plan[0].starts_with("SEARCH t0 ")) << plan[0];
  ASSERT_GE(plan.size(), 2u);
  EXPECT_TRUE(plan[1].starts_with("SEARCH t1 EXISTS ")) << plan[1];
}

// The first rows of numbers in order come from the index of inline integers, read in order
// and merged with the stored numbers, so the read stops early; no sort of every match.
TEST_F(PlanTest, ALimitedOrderOverANumericRangeReadsTheIndexInOrder) {
  load(R"(PREFIX x: <x:> INSERT DATA { x:a x:age 70 . x:b x:age 71.5 . x:c x:age 72 . x:d x:age 69 })");
  const std::string text = "SELECT ?p ?a { ?p <x:age> ?a FILTER(?a >= 70) } ORDER BY ?a ?p LIMIT 2";
  EXPECT_EQ(rows(text), (Rows{"<x:a> | " + integer(70), "<x:b> | \"71.5\"^^<http://www.w3.org/2001/XMLSchema#decimal>"}));
  auto plan = steps(text);
  auto has = [&](std::string_view step) {
    return std::any_of(plan.begin(), plan.end(), [&](const std::string& s) { return s.starts_with(step); });
  };
  EXPECT_TRUE(has("MERGE (UNION ALL)"));
  EXPECT_TRUE(has("SEARCH t0 USING COVERING INDEX live_pos (p=? AND o>?)"));
  // The integers' side sorts only the keys after the first; the stored numbers' side sorts.
  const auto left = std::find(plan.begin(), plan.end(), "LEFT");
  const auto right = std::find(left, plan.end(), "RIGHT");
  EXPECT_EQ(std::find(left, right, "USE TEMP B-TREE FOR ORDER BY"), right);
}

class TimeTest : public SparqlTest {};

TEST_F(TimeTest, TimeIrisPickTheStateRead) {
  load("INSERT DATA { <x:a> <x:p> 1 }");
  load("INSERT DATA { <x:a> <x:p> 2 }");
  EXPECT_EQ(sorted_rows("SELECT ?o { <x:a> <x:p> ?o }"), (Rows{integer(1), integer(2)}));
  EXPECT_EQ(rows("SELECT ?o FROM <urn:quarnel:qn:asOf/1> { <x:a> <x:p> ?o }"), Rows{integer(1)});
  EXPECT_EQ(rows("SELECT ?o { SERVICE <urn:quarnel:qn:asOf/1> { <x:a> <x:p> ?o } }"), Rows{integer(1)});
  EXPECT_EQ(rows("SELECT ?o FROM <urn:quarnel:qn:asOf/0> { <x:a> <x:p> ?o }"), Rows{});
  EXPECT_EQ(sorted_rows("SELECT ?o FROM <urn:quarnel:qn:history> { <x:a> <x:p> ?o }"), (Rows{integer(1), integer(2)}));
}

class GraphTest : public SparqlTest {
 protected:
  void SetUp() override {
    SparqlTest::SetUp();
    load("INSERT DATA { <x:a> <x:p> 1 . GRAPH <x:g> { <x:b> <x:p> 2 } GRAPH <x:h> { <x:c> <x:p> 3 } }");
  }
};

TEST_F(GraphTest, GraphsAndDatasets) {
  EXPECT_EQ(sorted_rows("SELECT ?s { ?s <x:p> ?o }"), (Rows{"<x:a>", "<x:b>", "<x:c>"}));
  EXPECT_EQ(rows("SELECT ?s FROM <x:g> { ?s <x:p> ?o }"), Rows{"<x:b>"});
  EXPECT_EQ(sorted_rows("SELECT ?s FROM <x:g> FROM <x:h> { ?s <x:p> ?o }"), (Rows{"<x:b>", "<x:c>"}));
  EXPECT_EQ(rows("SELECT ?s { GRAPH <x:h> { ?s <x:p> ?o } }"), Rows{"<x:c>"});
  EXPECT_EQ(sorted_rows("SELECT ?g ?s { GRAPH ?g { ?s <x:p> ?o } }"), (Rows{"<x:g> | <x:b>", "<x:h> | <x:c>"}));
  EXPECT_EQ(rows("SELECT ?g ?s FROM NAMED <x:h> { GRAPH ?g { ?s <x:p> ?o } }"), Rows{"<x:h> | <x:c>"});
  EXPECT_EQ(rows("SELECT ?s FROM NAMED <x:h> { GRAPH <x:g> { ?s <x:p> ?o } }"), Rows{});
  // The graph variable also used inside the block must name the graph itself.
  EXPECT_EQ(rows("SELECT ?s { GRAPH ?g { ?s <x:p> ?o . ?s <x:p> ?g } }"), Rows{});
  EXPECT_EQ(rows("SELECT ?s FROM <urn:quarnel:node:999> { ?s <x:p> ?o }"), Rows{});
}

TEST_F(GraphTest, ConstructOverBlankNodesOnlyKeepsOneRowPerSolution) {
  auto r = run("CONSTRUCT { _:x <x:q> 1 } WHERE { _:s <x:p> _:o }");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->vars.empty());
  EXPECT_EQ(r->rows.size(), 3u);
}

}  // namespace
}  // namespace qn_sparql::testing
