// The parser's algebra for each node kind and each desugaring, in the printer's compact form,
// and the limits it enforces.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "qn-sparql/syntax/parser.h"

namespace {

using qn_sparql::syntax::Parser;

// The printed algebra with the rdf: and xsd: namespaces abbreviated, or "error: " + message.
std::string algebra(const std::string& text) {
  // Only xsd is declared on each fresh parser. The table still writes rdf: because the regexes
  // below abbreviate both namespaces after printing.
  Parser p;
  EXPECT_TRUE(p.declare_prefix("xsd", "http://www.w3.org/2001/XMLSchema#"));
  std::string out;
  // The query entry is tried first and the update entry only when it fails. When both fail, both
  // messages are joined, so a broken row shows why under each grammar.
  if (auto q = p.parse_query(text)) {
    out = to_string(*q);
  } else if (auto u = p.parse_update(text)) {
    out = to_string(*u);
  } else {
    return "error: " + q.error().message + " | " + u.error().message;
  }
  // Only IRIs whose local name is made of letters are shortened; any other IRI in these namespaces
  // stays in full.
  out = std::regex_replace(out, std::regex("<http://www\\.w3\\.org/2001/XMLSchema#([A-Za-z]+)>"), "xsd:$1");
  out = std::regex_replace(out, std::regex("<http://www\\.w3\\.org/1999/02/22-rdf-syntax-ns#([A-Za-z]+)>"), "rdf:$1");
  return out;
}

struct AlgebraCase {
  // Raw strings keep backslash escapes intact for the parser itself to decode, as the escape rows
  // require.
  const char* text;
  // The expected text uses the rdf: and xsd: short forms that algebra produces; all other IRIs
  // appear in full.
  const char* expected;
};

// Conventions fixed by the table: SELECT * projects variables in order of first appearance. A lone
// IRI in parentheses is a plain bgp triple, while other paths print as path nodes, and chains of |
// and / nest to the left. Filters of a group merge with && and apply over the whole group; a
// filter inside OPTIONAL becomes the leftjoin's condition.
TEST(ParserAlgebra, MatchesTable) {
  // Invented blank nodes are named _:~0, _:~1 in creation order, and their inner triples come
  // before the triple that uses them. An annotation without a reifier gets a fresh blank reifier.
  // With several reifiers, the first annotation block attaches to the last one named and a further
  // block gets a fresh node. << >> as a term reifies through a blank node.
  const AlgebraCase cases[] = {
    {R"(SELECT * WHERE { ?s <x:p> ?o . ?o <x:q> ?z })",
     R"((select (project (?s ?o ?z) (bgp (?s <x:p> ?o) (?o <x:q> ?z)))))"},
    {R"(SELECT ?z ?s WHERE { ?s <x:p> ?o ; <x:q> ?z , ?w })",
     R"((select (project (?z ?s) (bgp (?s <x:p> ?o) (?s <x:q> ?z) (?s <x:q> ?w)))))"},
    {R"(SELECT * WHERE { ?s a ?t })",
     R"((select (project (?s ?t) (bgp (?s rdf:type ?t)))))"},
    {R"(SELECT * { ?s <x:p>/<x:q> ?o . ?o <x:r> ?z })",
     R"((select (project (?s ?o ?z) (join (path ?s (seq <x:p> <x:q>) ?o) (bgp (?o <x:r> ?z))))))"},
    {R"(SELECT * { ?s ^<x:p> ?o })",
     R"((select (project (?s ?o) (path ?s (inv <x:p>) ?o))))"},
    {R"(SELECT * { ?s (<x:p>) ?o })",
     R"((select (project (?s ?o) (bgp (?s <x:p> ?o)))))"},
    {R"(SELECT * { ?s <x:a>|<x:b>|<x:c> ?o })",
     R"((select (project (?s ?o) (path ?s (alt (alt <x:a> <x:b>) <x:c>) ?o))))"},
    {R"(SELECT * { ?s <x:a>/<x:b>/<x:c> ?o })",
     R"((select (project (?s ?o) (path ?s (seq (seq <x:a> <x:b>) <x:c>) ?o))))"},
    {R"(SELECT * { ?s <x:a>* ?o . ?s <x:a>+ ?o . ?s <x:a>? ?o })",
     R"((select (project (?s ?o) (join (join (path ?s (* <x:a>) ?o) (path ?s (+ <x:a>) ?o)) (path ?s (? <x:a>) ?o)))))"},
    {R"(SELECT * { ?s !(<x:a>|^<x:b>) ?o . ?s !a ?o })",
     R"((select (project (?s ?o) (join (path ?s (not <x:a> ^<x:b>) ?o) (path ?s (not rdf:type) ?o)))))"},
    {R"(SELECT * { ?s <x:p> [ <x:q> ?o ] })",
     R"((select (project (?s ?o) (bgp (_:~0 <x:q> ?o) (?s <x:p> _:~0)))))"},
    {R"(SELECT * { [ <x:q> ?o ] <x:p> ?s })",
     R"((select (project (?o ?s) (bgp (_:~0 <x:q> ?o) (_:~0 <x:p> ?s)))))"},
    {R"(SELECT * { ?s <x:p> ( 1 ?x ) })",
     R"((select (project (?s ?x) (bgp (_:~0 rdf:first "1"^^xsd:integer) (_:~0 rdf:rest _:~1) (_:~1 rdf:first ?x) (_:~1 rdf:rest rdf:nil) (?s <x:p> _:~0)))))"},
    {R"(SELECT * { ?s <x:p> [] . _:a <x:p> _:a })",
     R"((select (project (?s) (bgp (?s <x:p> _:~0) (_:a <x:p> _:a)))))"},
    {R"(SELECT * { ?s <x:p> ?o OPTIONAL { ?o <x:q> ?z FILTER(?z > 1) } })",
     R"((select (project (?s ?o ?z) (leftjoin (bgp (?s <x:p> ?o)) (bgp (?o <x:q> ?z)) (> ?z "1"^^xsd:integer)))))"},
    {R"(SELECT * { FILTER(?o) ?s <x:p> ?o OPTIONAL { ?o <x:q> ?z } FILTER(?z) })",
     R"((select (project (?o ?s ?z) (filter (&& ?o ?z) (leftjoin (bgp (?s <x:p> ?o)) (bgp (?o <x:q> ?z)))))))"},
    {R"(SELECT * { { ?s <x:p> ?o } UNION { ?s <x:q> ?o } UNION { ?s <x:r> ?o } })",
     R"((select (project (?s ?o) (union (union (bgp (?s <x:p> ?o)) (bgp (?s <x:q> ?o))) (bgp (?s <x:r> ?o))))))"},
    {R"(SELECT * { GRAPH ?g { ?s ?p ?o } GRAPH <x:g> { ?s ?p ?o } })",
     R"((select (project (?g ?s ?p ?o) (join (graph ?g (bgp (?s ?p ?o))) (graph <x:g> (bgp (?s ?p ?o)))))))"},
    {R"(SELECT * { ?s ?p ?o BIND(?o + 1 AS ?x) ?x <x:p> ?y })",
     R"((select (project (?s ?p ?o ?x ?y) (join (extend (bgp (?s ?p ?o)) ?x (+ ?o "1"^^xsd:integer)) (bgp (?x <x:p> ?y))))))"},
    {R"(SELECT * { ?s ?p ?o MINUS { ?s <x:q> ?z } })",
     R"((select (project (?s ?p ?o) (minus (bgp (?s ?p ?o)) (bgp (?s <x:q> ?z))))))"},
    {R"(SELECT * { VALUES (?a ?b) { (1 UNDEF) (<x:a> "s") } ?a ?p ?b })",
     R"((select (project (?a ?b ?p) (join (values (?a ?b) ("1"^^xsd:integer UNDEF) (<x:a> "s")) (bgp (?a ?p ?b))))))"},
    {R"(SELECT * { SERVICE SILENT <x:svc> { ?s ?p ?o } })",
     R"((select (project (?s ?p ?o) (service silent <x:svc> (bgp (?s ?p ?o))))))"},
    {R"(SELECT * { })",
     R"((select (project () (bgp))))"},
    {R"(SELECT DISTINCT ?s WHERE { ?s ?p ?o } ORDER BY DESC(?o) ?s LIMIT 10 OFFSET 5)",
     R"((select (slice 5 10 (distinct (project (?s) (orderby (bgp (?s ?p ?o)) (desc ?o) (asc ?s)))))))"},
    {R"(SELECT REDUCED ?s WHERE { ?s ?p ?o } OFFSET 3)",
     R"((select (slice 3 _ (reduced (project (?s) (bgp (?s ?p ?o)))))))"},
    {R"(SELECT ?s (COUNT(*) AS ?c) WHERE { ?s ?p ?o } GROUP BY ?s HAVING (COUNT(*) > 1) ORDER BY ?c)",
     R"((select (project (?s ?c) (orderby (extend (filter (> ?~agg1 "1"^^xsd:integer) (group (?s) ((?~agg0 (count *)) (?~agg1 (count *))) (bgp (?s ?p ?o)))) ?c ?~agg0) (asc ?c)))))"},
    {R"(SELECT (SUM(?o) AS ?t) (AVG(DISTINCT ?o) AS ?a) (GROUP_CONCAT(?o; SEPARATOR=", ") AS ?g) (GROUP_CONCAT(?o) AS ?h) WHERE { ?s ?p ?o })",
     R"((select (project (?t ?a ?g ?h) (extend (extend (extend (extend (group () ((?~agg0 (sum ?o)) (?~agg1 (avg distinct ?o)) (?~agg2 (group_concat ?o (separator ", "))) (?~agg3 (group_concat ?o))) (bgp (?s ?p ?o))) ?t ?~agg0) ?a ?~agg1) ?g ?~agg2) ?h ?~agg3))))"},
    {R"(SELECT (COUNT(DISTINCT *) AS ?c) { ?s ?p ?o })",
     R"((select (project (?c) (extend (group () ((?~agg0 (count distinct *))) (bgp (?s ?p ?o))) ?c ?~agg0))))"},
    {R"(SELECT ?x (<x:agg>(DISTINCT ?o) AS ?c) { ?s ?p ?o } GROUP BY (?s AS ?x))",
     R"((select (project (?x ?c) (extend (group (?x) ((?~agg0 (<x:agg> distinct ?o))) (extend (bgp (?s ?p ?o)) ?x ?s)) ?c ?~agg0))))"},
    {R"(SELECT ?k WHERE { ?s ?p ?o } GROUP BY (STR(?s) AS ?k) (LCASE(?o)))",
     R"((select (project (?k) (group (?k ?~grp0) () (extend (extend (bgp (?s ?p ?o)) ?k (STR ?s)) ?~grp0 (LCASE ?o))))))"},
    {R"(SELECT (?a - ?b - ?c AS ?x) (?a / ?b * ?c AS ?y) (?a -1 AS ?z) (-?a AS ?w) (+?a AS ?v) { ?a ?b ?c })",
     R"((select (project (?x ?y ?z ?w ?v) (extend (extend (extend (extend (extend (bgp (?a ?b ?c)) ?x (- (- ?a ?b) ?c)) ?y (* (/ ?a ?b) ?c)) ?z (- ?a "1"^^xsd:integer)) ?w (neg ?a)) ?v (plus ?a)))))"},
    {R"(SELECT * { FILTER(?a != ?b && !BOUND(?c) || ?a NOT IN (1, 2) && ?a IN ()) })",
     R"((select (project () (filter (|| (&& (! (= ?a ?b)) (! (bound ?c))) (&& (! (in ?a "1"^^xsd:integer "2"^^xsd:integer)) (in ?a))) (bgp)))))"},
    {R"(SELECT * { FILTER(NOT EXISTS { ?s ?p ?o } && EXISTS { ?s ?p 1 }) })",
     R"((select (project () (filter (&& (! (exists (bgp (?s ?p ?o)))) (exists (bgp (?s ?p "1"^^xsd:integer)))) (bgp)))))"},
    {R"(SELECT * { FILTER(IF(?a, COALESCE(), COALESCE(?a, 1)) && sameTerm(?a, ?b) && REGEX(?a, "x", "i") && <x:f>(?a, 2) && xsd:integer(?a)) })",
     R"((select (project () (filter (&& (&& (&& (&& (if ?a (coalesce) (coalesce ?a "1"^^xsd:integer)) (sameTerm ?a ?b)) (REGEX ?a "x" "i")) (<x:f> ?a "2"^^xsd:integer)) (xsd:integer ?a)) (bgp)))))"},
    {R"(SELECT * { ?s ?p "x"@en, "y"@en--ltr, "z"^^xsd:string, 1.5, 1e3, true, -2 })",
     R"((select (project (?s ?p) (bgp (?s ?p "x"@en) (?s ?p "y"@en--ltr) (?s ?p "z"^^xsd:string) (?s ?p "1.5"^^xsd:decimal) (?s ?p "1e3"^^xsd:double) (?s ?p "true"^^xsd:boolean) (?s ?p "-2"^^xsd:integer)))))"},
    {R"(SELECT * { ?s ?p <<( ?a ?b "x" )>> . <<( <x:s> <x:p> <x:o> )>> ?p ?o })",
     R"((select (project (?s ?p ?a ?b ?o) (bgp (?s ?p <<( ?a ?b "x" )>>) (<<( <x:s> <x:p> <x:o> )>> ?p ?o)))))"},
    {R"(SELECT * { ?s ?p ?o ~ ?r {| <x:src> ?src |} . ?s ?p ?o {| <x:d> 1 |} })",
     R"((select (project (?s ?p ?o ?r ?src) (bgp (?s ?p ?o) (?r rdf:reifies <<( ?s ?p ?o )>>) (?r <x:src> ?src) (?s ?p ?o) (_:~0 rdf:reifies <<( ?s ?p ?o )>>) (_:~0 <x:d> "1"^^xsd:integer)))))"},
    {R"(SELECT * { << ?s ?p ?o >> <x:src> ?src . << ?a ?b ?c ~ <x:r> >> <x:q> 1 })",
     R"((select (project (?s ?p ?o ?src ?a ?b ?c) (bgp (_:~0 rdf:reifies <<( ?s ?p ?o )>>) (_:~0 <x:src> ?src) (<x:r> rdf:reifies <<( ?a ?b ?c )>>) (<x:r> <x:q> "1"^^xsd:integer)))))"},
    {R"(SELECT * { ?x <x:p> << ?s ?p ?o >> })",
     R"((select (project (?x ?s ?p ?o) (bgp (_:~0 rdf:reifies <<( ?s ?p ?o )>>) (?x <x:p> _:~0)))))"},
    {R"(SELECT * { { SELECT ?s WHERE { ?s ?p ?o } LIMIT 1 } ?s <x:q> ?z })",
     R"((select (project (?s ?z) (join (slice 0 1 (project (?s) (bgp (?s ?p ?o)))) (bgp (?s <x:q> ?z))))))"},
    {R"(SELECT * FROM <x:g1> FROM <x:g1> FROM NAMED <x:n> { ?s ?p ?o })",
     R"((select (from <x:g1> <x:g1> (named <x:n>)) (project (?s ?p ?o) (bgp (?s ?p ?o)))))"},
    {R"(SELECT * FROM <x:g1> { ?s ?p ?o })",
     R"((select (from <x:g1>) (project (?s ?p ?o) (bgp (?s ?p ?o)))))"},
    {R"(SELECT * { ?s ?p ?o } VALUES ?s { <x:a> })",
     R"((select (project (?s ?p ?o) (join (bgp (?s ?p ?o)) (values (?s) (<x:a>))))))"},
    {R"(ASK { ?s ?p ?o })",
     R"((ask (bgp (?s ?p ?o))))"},
    {R"(CONSTRUCT { ?s <x:p> _:b . _:b <x:q> [ <x:r> 1 ] } WHERE { ?s ?p ?o })",
     R"((construct ((?s <x:p> _:b) (_:~0 <x:r> "1"^^xsd:integer) (_:b <x:q> _:~0)) (bgp (?s ?p ?o))))"},
    {R"(CONSTRUCT WHERE { ?s <x:p> ?o })",
     R"((construct ((?s <x:p> ?o)) (bgp (?s <x:p> ?o))))"},
    {R"(DESCRIBE ?s <x:a> WHERE { ?s ?p ?o })",
     R"((describe (?s <x:a>) (bgp (?s ?p ?o))))"},
    {R"(DESCRIBE <x:a>)",
     R"((describe (<x:a>) (bgp)))"},
    {R"(SELECT * { ?s ?p ?o FILTER(?o = <<( <x:a> <x:b> ?c )>>) })",
     R"((select (project (?s ?p ?o) (filter (= ?o (TRIPLE <x:a> <x:b> ?c)) (bgp (?s ?p ?o))))))"},
    {R"(SELECT * { VALUES ?t { <<( <x:a> <x:b> <<( <x:c> a "d" )>> )>> } })",
     R"((select (project (?t) (values (?t) (<<( <x:a> <x:b> <<( <x:c> rdf:type "d" )>> )>>)))))"},
    {R"(INSERT DATA { <x:a> <x:b> <x:c> . GRAPH <x:g> { _:b <x:p> <<( <x:a> <x:b> "l" )>> } })",
     R"((update (insert-data (<x:a> <x:b> <x:c> default) (_:b <x:p> <<( <x:a> <x:b> "l" )>> <x:g>))))"},
    {R"(DELETE DATA { <x:a> <x:b> "c" })",
     R"((update (delete-data (<x:a> <x:b> "c" default))))"},
    {R"(DELETE WHERE { ?s <x:p> ?o . GRAPH ?g { ?s <x:q> ?o } })",
     R"((update (modify (delete (?s <x:p> ?o default) (?s <x:q> ?o ?g)) (insert) (join (bgp (?s <x:p> ?o)) (graph ?g (bgp (?s <x:q> ?o)))))))"},
    {R"(WITH <x:g> DELETE { ?s <x:p> ?o } INSERT { ?s <x:q> ?o . GRAPH <x:h> { ?s <x:r> ?o } } WHERE { ?s <x:p> ?o })",
     R"((update (modify (delete (?s <x:p> ?o <x:g>)) (insert (?s <x:q> ?o <x:g>) (?s <x:r> ?o <x:h>)) (using <x:g>) (bgp (?s <x:p> ?o)))))"},
    {R"(WITH <x:g> DELETE { ?s <x:p> ?o } USING <x:u> USING NAMED <x:n> WHERE { ?s <x:p> ?o })",
     R"((update (modify (delete (?s <x:p> ?o <x:g>)) (insert) (using <x:u> (named <x:n>)) (bgp (?s <x:p> ?o)))))"},
    {R"(INSERT { ?s <x:p> _:n } WHERE { ?s ?p ?o })",
     R"((update (modify (delete) (insert (?s <x:p> _:n default)) (bgp (?s ?p ?o)))))"},
    {R"(LOAD SILENT <x:src> INTO GRAPH <x:g> ; CLEAR GRAPH <x:g> ; DROP ALL ; CREATE SILENT GRAPH <x:g> ; ADD DEFAULT TO GRAPH <x:g> ; MOVE <x:a> TO DEFAULT ; COPY SILENT GRAPH <x:a> TO <x:b> ;)",
     R"((update (load silent <x:src> <x:g>) (clear <x:g>) (drop all) (create silent <x:g>) (add default <x:g>) (move <x:a> default) (copy silent <x:a> <x:b>)))"},
    {R"(PREFIX ex: <x:> INSERT DATA { ex:a ex:b ex:c } ; INSERT DATA { ex:a ex:b ex:d })",
     R"((update (insert-data (<x:a> <x:b> <x:c> default)) (insert-data (<x:a> <x:b> <x:d> default))))"},
    {R"(SELECT * { ?s <x:p> [] ; <x:q> _:b })",
     R"((select (project (?s) (bgp (?s <x:p> _:~0) (?s <x:q> _:b)))))"},
    {R"(SELECT ?s { ?s <x:p> ?o } VALUES ?s { <x:a> })",
     R"((select (project (?s) (join (bgp (?s <x:p> ?o)) (values (?s) (<x:a>))))))"},
    {R"(SELECT (COUNT(?o) AS ?n) { ?s <x:p> ?o } HAVING (?n > 1) ORDER BY DESC(COUNT(?o)))",
     R"((select (project (?n) (orderby (extend (filter (> ?n "1"^^xsd:integer) (group () ((?~agg0 (count ?o)) (?~agg1 (count ?o))) (bgp (?s <x:p> ?o)))) ?n ?~agg0) (desc ?~agg1)))))"},
    {R"(SELECT * { ?s <x:p> ?o . FILTER(?o - (1 - 2) > 0) })",
     R"((select (project (?s ?o) (filter (> (- ?o (- "1"^^xsd:integer "2"^^xsd:integer)) "0"^^xsd:integer) (bgp (?s <x:p> ?o))))))"},
    {R"(SELECT * { ?s <x:p> 1.0e0, -.5, +3 })",
     R"((select (project (?s) (bgp (?s <x:p> "1.0e0"^^xsd:double) (?s <x:p> "-.5"^^xsd:decimal) (?s <x:p> "+3"^^xsd:integer)))))"},
    {R"(SELECT * { ?s <x:p> ?o FILTER(?o > -1 * 2) })",
     R"((select (project (?s ?o) (filter (> ?o (* "-1"^^xsd:integer "2"^^xsd:integer)) (bgp (?s <x:p> ?o))))))"},
    {R"(SELECT * { ?s <x:p> ?o FILTER(?o -1 * 2 > 0) })",
     R"((select (project (?s ?o) (filter (> (- ?o (* "1"^^xsd:integer "2"^^xsd:integer)) "0"^^xsd:integer) (bgp (?s <x:p> ?o))))))"},
    {R"(SELECT * { ?s <x:a>/^<x:b> ?o })",
     R"((select (project (?s ?o) (path ?s (seq <x:a> (inv <x:b>)) ?o))))"},
    {R"(SELECT * { ?s (<x:a>|<x:b>)+ ?o })",
     R"((select (project (?s ?o) (path ?s (+ (alt <x:a> <x:b>)) ?o))))"},
    {R"(SELECT * { ?s !() ?o })",
     R"((select (project (?s ?o) (path ?s (not) ?o))))"},
    {R"(SELECT * { ?s <x:p> ?o {| <x:a> ?x ; <x:b> << ?x ?y ?z >> |} })",
     R"((select (project (?s ?o ?x ?y ?z) (bgp (?s <x:p> ?o) (_:~0 rdf:reifies <<( ?s <x:p> ?o )>>) (_:~0 <x:a> ?x) (_:~1 rdf:reifies <<( ?x ?y ?z )>>) (_:~0 <x:b> _:~1)))))"},
    {R"(SELECT * { ?s <x:p> ?o ~ <x:r1> ~ <x:r2> {| <x:a> 1 |} {| <x:b> 2 |} })",
     R"((select (project (?s ?o) (bgp (?s <x:p> ?o) (<x:r1> rdf:reifies <<( ?s <x:p> ?o )>>) (<x:r2> rdf:reifies <<( ?s <x:p> ?o )>>) (<x:r2> <x:a> "1"^^xsd:integer) (_:~0 rdf:reifies <<( ?s <x:p> ?o )>>) (_:~0 <x:b> "2"^^xsd:integer)))))"},
    {R"(SELECT * { << << ?a ?b ?c >> ?p ?o >> <x:q> 1 })",
     R"((select (project (?a ?b ?c ?p ?o) (bgp (_:~0 rdf:reifies <<( ?a ?b ?c )>>) (_:~1 rdf:reifies <<( _:~0 ?p ?o )>>) (_:~1 <x:q> "1"^^xsd:integer)))))"},
    {R"(SELECT * { ?s <x:p> ?o OPTIONAL { ?o <x:q> ?z } OPTIONAL { ?z <x:r> ?w FILTER(?w) FILTER(?z) } })",
     R"((select (project (?s ?o ?z ?w) (leftjoin (leftjoin (bgp (?s <x:p> ?o)) (bgp (?o <x:q> ?z))) (bgp (?z <x:r> ?w)) (&& ?w ?z)))))"},
    {R"(SELECT * { ?s ?p ?o { ?a ?b ?c } })",
     R"((select (project (?s ?p ?o ?a ?b ?c) (join (bgp (?s ?p ?o)) (bgp (?a ?b ?c))))))"},
    {R"(SELECT * { { } })",
     R"((select (project () (bgp))))"},
    {R"(SELECT ?x { { SELECT (COUNT(*) AS ?c) { ?a ?b ?d } } BIND(?c AS ?x) })",
     R"((select (project (?x) (extend (project (?c) (extend (group () ((?~agg0 (count *))) (bgp (?a ?b ?d))) ?c ?~agg0)) ?x ?c))))"},
    {R"(SELECT * { ?s ?p ?o . ?o ?q ?s . _:x ?p ?o })",
     R"((select (project (?s ?p ?o ?q) (bgp (?s ?p ?o) (?o ?q ?s) (_:x ?p ?o)))))"},
    {R"(SELECT ?o { ?s <x:p> ?o } ORDER BY ?o LIMIT 5)",
     R"((select (slice 0 5 (project (?o) (orderby (bgp (?s <x:p> ?o)) (asc ?o))))))"},
    {R"(SELECT ?o { ?s <x:p> ?o } LIMIT 5 OFFSET 0)",
     R"((select (slice 0 5 (project (?o) (bgp (?s <x:p> ?o))))))"},
    {R"(SELECT (BNODE() AS ?b) (BNODE(?s) AS ?c) (CONCAT() AS ?d) (NOW() AS ?e) (SUBSTR(?s, 1, 2) AS ?f) (TRIPLE(?s, ?s, ?s) AS ?g) (hasLANGDIR(?s) AS ?h) (STRLANGDIR(?s, "en", "ltr") AS ?i) { ?s ?p ?o })",
     R"((select (project (?b ?c ?d ?e ?f ?g ?h ?i) (extend (extend (extend (extend (extend (extend (extend (extend (bgp (?s ?p ?o)) ?b (BNODE)) ?c (BNODE ?s)) ?d (CONCAT)) ?e (NOW)) ?f (SUBSTR ?s "1"^^xsd:integer "2"^^xsd:integer)) ?g (TRIPLE ?s ?s ?s)) ?h (hasLANGDIR ?s)) ?i (STRLANGDIR ?s "en" "ltr")))))"},
    {R"(SELECT * { ?s ?p ?o FILTER(isTRIPLE(?o) && LANGDIR(?o) = "ltr" && SUBJECT(?o) = PREDICATE(?o) && OBJECT(?o) != ?s && hasLANG(?o)) })",
     R"((select (project (?s ?p ?o) (filter (&& (&& (&& (&& (isTRIPLE ?o) (= (LANGDIR ?o) "ltr")) (= (SUBJECT ?o) (PREDICATE ?o))) (! (= (OBJECT ?o) ?s))) (hasLANG ?o)) (bgp (?s ?p ?o))))))"},
    {R"(PREFIX ex: <x:ns/> SELECT * { ex:a\.b ex:%41:c ex:_1. ?s ex:d.e ?o })",
     R"((select (project (?s ?o) (bgp (<x:ns/a.b> <x:ns/%41:c> <x:ns/_1>) (?s <x:ns/d.e> ?o)))))"},
    {R"(PREFIX : <x:> SELECT * { :a :b :c.d })",
     R"((select (project () (bgp (<x:a> <x:b> <x:c.d>)))))"},
    {R"(SELECT * { ?s ?p "tab\there\u00e9\U0001F600", '''multi'line''', """x\ny""" })",
     R"((select (project (?s ?p) (bgp (?s ?p "tab\thereé😀") (?s ?p "multi'line") (?s ?p "x\ny")))))"},
    {R"(SELECT * { ?s ?p <x:\u0041b>, 1.0, .5e-3, 12E+2, 1. })",
     R"((select (project (?s ?p) (bgp (?s ?p <x:Ab>) (?s ?p "1.0"^^xsd:decimal) (?s ?p ".5e-3"^^xsd:double) (?s ?p "12E+2"^^xsd:double) (?s ?p "1"^^xsd:integer)))))"},
    {R"(SELECT * { $s ?p ?o FILTER(?s = $s) })",
     R"((select (project (?s ?p ?o) (filter (= ?s ?s) (bgp (?s ?p ?o))))))"},
    {R"(SELECT * { ?s ?p ?o } # trailing comment)",
     R"((select (project (?s ?p ?o) (bgp (?s ?p ?o)))))"},
    {R"(SELECT * { ?s ?p TRUE, false })",
     R"((select (project (?s ?p) (bgp (?s ?p "true"^^xsd:boolean) (?s ?p "false"^^xsd:boolean)))))"},
  };
  // Modifiers nest as slice over distinct or reduced, over project, over orderby. Each aggregate
  // occurrence gets its own ?~aggN even when identical. GROUP BY expressions without AS get
  // ?~grpN. A sign joins a number only where no operand precedes it: `?a -1` is a subtraction,
  // while `> -1` is a literal.
  for (const auto& c : cases) EXPECT_EQ(algebra(c.text), c.expected) << c.text;
}

struct ErrorCase {
  const char* text;
  // A byte offset from the start of the text, matched exactly against the error's byte_offset.
  std::size_t offset;
  const char* message;
};

// Syntax errors of the query entry: where they point and what they say.
TEST(ParserErrors, PointAtTheOffendingToken) {
  // Offsets point at the offending token. A duplicate binding is blamed on its second occurrence.
  // An ungrouped variable is blamed where the SELECT uses it. A star with GROUP BY is blamed at
  // the star. An arity or placement error is blamed at the function name. A blank label reused
  // across patterns is blamed at the later use. `-1` after LIMIT is read as one token, so the
  // message quotes it whole.
  const ErrorCase cases[] = {
      {"SELECT * WHERE { ?s foo:bar ?o }", 20, "undeclared prefix `foo:`"},
      {"SELECT * { ?s <rel> ?o }", 14, "relative IRI <rel> with no BASE"},
      {"SELECT * { ?s <x:a%zz> ?o }", 14, "invalid IRI: `x:a%zz` contains a malformed percent escape"},
      {"SELECT (1 AS ?x) (2 AS ?x) {}", 23, "variable ?x is already in scope"},
      {"SELECT * { ?s ?p ?o BIND(1 AS ?o) }", 30, "variable ?o is already in scope"},
      {"SELECT (1 AS ?o) { ?s ?p ?o }", 13, "variable ?o is already in scope"},
      {"SELECT ?s ?o { ?s ?p ?o } GROUP BY ?s", 10, "variable ?o is neither grouped nor aggregated"},
      {"SELECT (STR(?o) AS ?x) { ?s ?p ?o } GROUP BY ?s", 7, "variable ?o is neither grouped nor aggregated"},
      {"SELECT * { ?s ?p ?o } GROUP BY ?s", 7, "SELECT * is not allowed with GROUP BY or aggregates"},
      {"SELECT ?s ?s { ?s ?p ?o }", 10, "variable ?s is projected twice"},
      {"SELECT * { FILTER(COUNT(?x)) }", 18, "aggregate not allowed here"},
      {"SELECT (SUM(COUNT(?x)) AS ?c) {}", 12, "aggregate not allowed here"},
      {"SELECT * { FILTER(STRLEN(?a, ?b)) }", 18, "STRLEN takes 1 argument, got 2"},
      {"SELECT * { FILTER(REGEX(?a)) }", 18, "REGEX takes 2 or 3 arguments, got 1"},
      {"SELECT * { FILTER(<x:f>(DISTINCT ?a)) }", 24, "aggregate not allowed here"},
      {"SELECT * { VALUES (?a ?b) { (1) } }", 28, "VALUES row has 1 values for 2 variables"},
      {"SELECT * { VALUES (?a ?a) { } }", 22, "variable ?a appears twice in VALUES"},
      {"SELECT * { VALUES ?a { _:b } }", 23, "expected an IRI, a literal, a triple term or UNDEF, found `_:b`"},
      {"SELECT * { ?s ?p ?o", 19, "expected a graph pattern or `}`, found the end of the text"},
      {"SELECT * { ?s ?p }", 17, "expected an object, found `}`"},
      {"SELECT * { ?s ?p ?o ?a ?b ?c }", 20, "expected `.`, found `?a`"},
      {"SELECT * { ?s ?p ?o . ?a ?b ?c ?d <x:e> ?f . }", 31, "expected `.`, found `?d`"},
      {"SELECT * { ?s ?p \"abc }", 17, "unterminated string"},
      {"SELECT * { ?s ?p \"\\uD800\" }", 18, "character escape is not a Unicode scalar value"},
      {"SELECT * { ?s ?p _:~0 }", 17, "malformed blank node label"},
      {"SELECT * { ?s ?p \"x\"@en--up }", 23, "base direction must be `ltr` or `rtl`"},
      {"SELECT * { ?s <x:p>/<x:q> ?o {| <x:a> 1 |} }", 14, "a property path cannot be annotated"},
      {"SELECT * { ?s ?p ?o } LIMIT 99999999999999999999", 28, "integer out of range"},
      {"SELECT * {} LIMIT -1", 18, "expected an integer, found `-1`"},
      {"INSERT DATA { <x:a> <x:b> <x:c> }", 0, "expected SELECT, CONSTRUCT, DESCRIBE or ASK, found `INSERT`"},
      {"SELECT * { } INSERT", 13, "expected the end of the query, found `INSERT`"},
      {"SELECT * { _:a <x:p> ?v OPTIONAL { _:a <x:q> ?w } }", 35,
       "blank node label `_:a` is used in another basic graph pattern"},
      {"SELECT * { _:a <x:p> ?v . FILTER(true) . [] <x:q> _:a }", 50,
       "blank node label `_:a` is used in another basic graph pattern"},
      {"SELECT * { { _:a <x:p> ?v } UNION { _:a <x:q> ?w } }", 36,
       "blank node label `_:a` is used in another basic graph pattern"},
      {"SELECT * { GRAPH <x:g> { _:a <x:p> ?v } _:a <x:q> ?w }", 40,
       "blank node label `_:a` is used in another basic graph pattern"},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case means no declaration can carry over into the next one.
    Parser p;
    auto r = p.parse_query(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().byte_offset, c.offset) << c.text;
  }
}

TEST(ParserErrors, UpdateRestrictions) {
  // These cover variables and literal subjects in data, blank nodes anywhere in a DELETE, and a
  // label reused by a later operation. A path in a template stops at the `/`. A single trailing
  // semicolon is accepted, so CREATE fails only at the second one (byte 20), while an empty CLEAR
  // fails at its `;`.
  const ErrorCase cases[] = {
      {"INSERT DATA { <x:a> <x:b> }", 26, "expected an object, found `}`"},
      {"INSERT DATA { ?s <x:b> <x:c> }", 14, "variables are not allowed in data"},
      {"INSERT DATA { GRAPH ?g { <x:a> <x:b> <x:c> } }", 20, "variables are not allowed in data"},
      {"INSERT DATA { \"s\" <x:b> <x:c> }", 14, "the subject of data must be an IRI or a blank node"},
      {"DELETE DATA { _:a <x:b> <x:c> }", 14, "blank nodes are not allowed here"},
      {"DELETE DATA { <x:a> <x:b> [] }", 26, "blank nodes are not allowed here"},
      {"DELETE WHERE { ?s <x:b> _:c }", 24, "blank nodes are not allowed here"},
      {"DELETE { ?s <x:b> [] } WHERE { ?s ?p ?o }", 18, "blank nodes are not allowed here"},
      {"INSERT DATA { _:b <x:p> 1 } ; INSERT DATA { _:b <x:p> 2 }", 44,
       "blank node label `_:b` is used in an earlier operation"},
      {"INSERT { ?s <x:p>/<x:q> 1 } WHERE { }", 17, "expected an object, found `/`"},
      {"CLEAR ; ", 6, "expected GRAPH, DEFAULT, NAMED or ALL, found `;`"},
      {"CREATE GRAPH <x:g> ;;", 20, "expected an update operation, found `;`"},
      {"SELECT * { }", 0, "expected an update operation, found `SELECT`"},
  };
  for (const auto& c : cases) {
    Parser p;
    auto r = p.parse_update(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().byte_offset, c.offset) << c.text;
  }
}

// A blank-node label names one node in its basic graph pattern, paths and nested terms
// included; a template with WHERE issues fresh nodes per solution, so its labels may repeat
// across operations; `!` applies to any unary expression.
TEST(Parser, BlankNodeLabelScopesAndRepeatedNot) {
  const std::pair<const char*, bool> cases[] = {  // text, is an update
      {"SELECT * { _:a <x:p> ?v . _:a <x:q>/<x:r> ?w . ?w <x:s> [ <x:t> _:a ] }", false},
      {"SELECT * { ?s ?p ?o FILTER(!!?o) }", false},
      {"SELECT * { ?s ?p ?o FILTER(!!!-?o) }", false},
      {"INSERT { _:b <x:p> ?o } WHERE { ?s <x:p> ?o } ; INSERT { _:b <x:q> ?o } WHERE { ?s <x:p> ?o }", true},
      {"INSERT DATA { _:b <x:p> 1 } ; INSERT { _:b <x:q> ?o } WHERE { ?s <x:p> ?o }", true},
      {"INSERT { ?s <x:p> 1 } WHERE { _:w <x:q> ?s } ; INSERT { ?s <x:p> 1 } WHERE { _:w <x:r> ?s }", true},
  };
  // Success maps to an empty string, so a wrongly refused case prints its message.
  auto error_of = [](const char* text, bool update) -> std::string {
    Parser p;
    if (update) {
      auto u = p.parse_update(text);
      return u ? "" : u.error().message;
    }
    auto q = p.parse_query(text);
    return q ? "" : q.error().message;
  };
  for (const auto& [text, update] : cases) EXPECT_EQ(error_of(text, update), "") << text;
  Parser p;
  auto r = p.parse_query("SELECT * { FILTER(!!?v) }");
  ASSERT_TRUE(r);
  // The two negations are kept as two nested nodes and do not cancel.
  EXPECT_EQ(to_string(*r), "(select (project () (filter (! (! ?v)) (bgp))))");
}

TEST(ParserErrors, EndOfTextExpectsAnyCharacter) {
  Parser p;
  // The text is 12 bytes long, so offset 12 is its end. expects_any marks an error found there,
  // which the parse entry's span_of later moves back to the last non-blank character.
  auto r = p.parse_query("SELECT * {\n\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().expects_any);
  EXPECT_EQ(r.error().byte_offset, 12u);
  // A stray `.` mid-text is an ordinary token error, so the flag stays false.
  auto mid = p.parse_query("SELECT * { ?s ?p ?o . . }");
  ASSERT_FALSE(mid);
  EXPECT_FALSE(mid.error().expects_any);
}

TEST(ParserUpdate, EmptyRequestsAndPrologues) {
  Parser p;
  // Empty text, a lone comment, a bare prologue and a trailing semicolon are all valid updates.
  // Every one is refused as a query, which needs a form keyword.
  for (const char* text : {"", "  # nothing\n", "PREFIX ex: <x:>", "INSERT DATA { <x:a> <x:b> <x:c> } ;"}) {
    EXPECT_TRUE(p.parse_update(text)) << text;
    EXPECT_FALSE(p.parse_query(text)) << text;
  }
  // A later operation sees the prefixes of earlier ones and may add its own.
  auto u = p.parse_update("PREFIX a: <x:a/> INSERT DATA { a:s a:p a:o } ; PREFIX b: <x:b/> DELETE DATA { a:s b:p a:o }");
  ASSERT_TRUE(u) << u.error().message;
  // ex-style prefixes declared in the first operation stay in force for the second, alongside the
  // new b.
  EXPECT_EQ(to_string(*u),
            "(update (insert-data (<x:a/s> <x:a/p> <x:a/o> default)) (delete-data (<x:a/s> <x:b/p> <x:a/o> default)))");
}

TEST(ParserPrefixes, DeclaringAgainReplacesAndTextWins) {
  // Declaring the same name again replaces the namespace, so x:two/ applies to later parses.
  Parser p;
  ASSERT_TRUE(p.declare_prefix("ex", "x:one/"));
  ASSERT_TRUE(p.declare_prefix("ex", "x:two/"));
  auto q = p.parse_query("SELECT * { ex:s ?p ?o }");
  ASSERT_TRUE(q);
  EXPECT_EQ(to_string(*q), "(select (project (?p ?o) (bgp (<x:two/s> ?p ?o))))");
  // A PREFIX in the text overrides the declared namespace for that parse only.
  q = p.parse_query("prefix ex: <x:three/> SELECT * { ex:s ?p ?o }");
  ASSERT_TRUE(q);
  EXPECT_EQ(to_string(*q), "(select (project (?p ?o) (bgp (<x:three/s> ?p ?o))))");
  // Names are case-sensitive.
  EXPECT_FALSE(p.parse_query("SELECT * { EX:s ?p ?o }"));
  // The text's own declarations do not leak into the next parse.
  EXPECT_TRUE(p.parse_query("SELECT * { ex:s ?p ?o }"));
  // After the text-level override, the parser's own declaration x:two/ is the one in force again.
  EXPECT_EQ(to_string(*p.parse_query("SELECT * { ex:s ?p ?o }")), "(select (project (?p ?o) (bgp (<x:two/s> ?p ?o))))");
}

TEST(ParserPrefixes, NamespacesMustBeAbsoluteIris) {
  Parser p;
  // A relative, empty, space-holding, `<`-holding or badly percent-escaped namespace is refused.
  const char* bad[] = {"relative/", "", "x:a b", "x:<", "x:%g0"};
  for (const char* ns : bad) EXPECT_FALSE(p.declare_prefix("ex", ns)) << ns;
  // The error of declare_prefix is compared directly with a string naming the rejected namespace.
  EXPECT_EQ(p.declare_prefix("ex", "no scheme").error(), "`no scheme` has no scheme");
  EXPECT_TRUE(p.declare_prefix("ex", "urn:quarnel:v:"));
}

TEST(ParserBase, ResolvesRelativeReferences) {
  Parser p;
  // The base has a path, parameters and a query, so the cases cover reference resolution. `?y`
  // replaces only the query, `#s` keeps it, and `//g` replaces the authority. Dot segments
  // collapse, and `../../../g` cannot climb above the root. An absolute reference stays unchanged.
  ASSERT_TRUE(p.set_base("http://a/b/c/d;p?q"));
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},     {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g"},           {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"}, {"", "http://a/b/c/d;p?q"},   {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},  {"g;x=1/../y", "http://a/b/c/y"}, {"x:abs", "x:abs"},
  };
  for (const auto& [ref, expected] : cases) {
    auto q = p.parse_query(std::string("SELECT * { ?s ?p <") + ref + "> }");
    ASSERT_TRUE(q) << ref;
    EXPECT_EQ(to_string(*q), std::string("(select (project (?s ?p) (bgp (?s ?p <") + expected + ">))))") << ref;
  }
  // BASE in the text applies, relative to the base in force.
  Parser none;
  auto q = none.parse_query("BASE <http://e/x/> BASE <y/> SELECT * { ?s ?p <z> }");
  ASSERT_TRUE(q);
  EXPECT_EQ(to_string(*q), "(select (project (?s ?p) (bgp (?s ?p <http://e/x/y/z>))))");
}

TEST(ParserQuery, EntriesRefuseTheOtherKind) {
  // Each entry refuses the form keywords of the other kind, ASK and DELETE WHERE included.
  Parser p;
  EXPECT_FALSE(p.parse_update("SELECT * { ?s ?p ?o }"));
  EXPECT_FALSE(p.parse_update("ASK { }"));
  EXPECT_FALSE(p.parse_query("INSERT DATA { <x:a> <x:b> <x:c> }"));
  EXPECT_FALSE(p.parse_query("DELETE WHERE { ?s ?p ?o }"));
}

TEST(ParserQuery, VersionDirective) {
  Parser p;
  // VERSION takes a string in either quote style; a bare number after it is refused.
  EXPECT_TRUE(p.parse_query("VERSION \"1.2\" SELECT * { }"));
  EXPECT_TRUE(p.parse_update("VERSION '1.2' INSERT DATA { }"));
  EXPECT_FALSE(p.parse_query("VERSION 1.2 SELECT * { }"));
}

// Deep nesting is refused with an error instead of exhausting the stack, for every
// recursive construct and for long operator chains.
TEST(ParserLimits, NestingIsBounded) {
  // Builds n copies of open, then mid, then n copies of close.
  auto nest = [](int n, const std::string& open, const std::string& mid, const std::string& close) {
    std::string out;
    for (int i = 0; i < n; ++i) out += open;
    out += mid;
    for (int i = 0; i < n; ++i) out += close;
    return out;
  };
  // Each construct is nested 100000 deep, or chained 100000 times for the flat cases. Chains of
  // +1, OPTIONAL, UNION, FILTER, GROUP BY keys and HAVING conditions are not nested in the text.
  // Yet they are refused with the same message, as the table shows such chains building one
  // algebra level per item.
  const std::vector<std::string> deep = {
      "SELECT * { FILTER(" + nest(100000, "(", "1", ")") + ") }",
      "SELECT * " + nest(100000, "{ ", "", "} "),
      "SELECT * { ?s ?p " + nest(100000, "[ <x:p> ", "1", " ]") + " }",
      "SELECT * { ?s ?p " + nest(100000, "( ", "1", " )") + " }",
      "SELECT * { ?s ?p " + nest(100000, "<<( <x:a> <x:p> ", "1", " )>>") + " }",
      "SELECT * { ?s ?p " + nest(100000, "<< <x:a> <x:p> ", "1", " >>") + " }",
      "SELECT * { ?s " + nest(100000, "(", "<x:p>", ")") + " ?o }",
      "SELECT * { FILTER(" + nest(100000, "STR(", "1", ")") + ") }",
      "SELECT * { FILTER(1" + nest(100000, "+1", "", "") + ") }",
      "SELECT * { FILTER(" + nest(100000, "EXISTS { FILTER(", "1", ") }") + ") }",
      "SELECT * { " + nest(100000, "OPTIONAL { } ", "", "") + "}",
      "SELECT * { {}" + nest(100000, " UNION {}", "", "") + " }",
      "SELECT * { " + nest(100000, "FILTER(1) ", "", "") + "}",
      [] {
        std::string out = "SELECT ";
        // 5000 projected expressions, each bound by its own extend as in the table, are enough to
        // be refused.
        for (int i = 0; i < 5000; ++i) out += "(1 AS ?x" + std::to_string(i) + ") ";
        return out + "{}";
      }(),
      "SELECT * {} GROUP BY " + nest(100000, "(1) ", "", ""),
      "SELECT * {} GROUP BY ?x HAVING " + nest(100000, "(1) ", "", ""),
  };
  Parser p;
  for (const auto& text : deep) {
    auto r = p.parse_query(text);
    ASSERT_FALSE(r) << text.substr(0, 40);
    EXPECT_EQ(r.error().message, "nesting too deep") << text.substr(0, 40);
  }
  // Ordinary depths parse.
  EXPECT_TRUE(p.parse_query("SELECT * { FILTER(" + nest(20, "(", "1", ")") + ") }"));
  EXPECT_TRUE(p.parse_query("SELECT * " + nest(60, "{ ", "", "} ")));
  EXPECT_TRUE(p.parse_query("SELECT * { FILTER(1" + nest(500, "+1", "", "") + ") }"));
  EXPECT_TRUE(p.parse_query("SELECT * { ?s ?p (" + nest(5000, " 1", "", "") + " ) }"));
  EXPECT_TRUE(p.parse_query("SELECT * { " + nest(500, "FILTER(1) OPTIONAL {} ", "", "") + "}"));
}

TEST(ParserThreads, OneParserServesSeveralThreads) {
  // One parser, with its declared prefix, is shared by four threads each parsing 200 times with no
  // locking in the case.
  Parser p;
  ASSERT_TRUE(p.declare_prefix("ex", "x:"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto q = p.parse_query("SELECT ?s (COUNT(*) AS ?c) { ?s ex:p [ ex:q ?o ] } GROUP BY ?s");
        // Every parse must print the same invented names, _:~0 and ?~agg0, so numbering restarts
        // for each parse rather than running on across threads.
        if (q && to_string(*q) ==
                     "(select (project (?s ?c) (extend (group (?s) ((?~agg0 (count *))) (bgp (_:~0 <x:q> ?o) (?s <x:p> "
                     "_:~0))) ?c ?~agg0)))")
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads of 200 parses make 800, so every single parse must have matched.
  EXPECT_EQ(good, 800);
}

}  // namespace
