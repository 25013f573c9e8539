"""SPARQL answers at the edges: each query with its data and its exact answer."""

import json

import pytest

from conftest import V

XSD = "http://www.w3.org/2001/XMLSchema#"
PREFIX = "PREFIX : <x:> PREFIX xsd: <http://www.w3.org/2001/XMLSchema#> "


def term(x):
    return x if isinstance(x, dict) else {"iri": "x:" + x}


def load(db, triples):
    """Statements as (s, p, o) triples, or an update text (for named graphs)."""
    if isinstance(triples, str):
        assert db.call("sparql", {"text": PREFIX + triples})["kind"] == "update"
    elif triples:
        db.transact([{"op": "assert", "s": term(s), "p": term(p), "o": o} for s, p, o in triples])


def select(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] in ("select", "ask"), out
    return out["rows"] if out["kind"] == "select" else out["value"]


BOOKS = [("b1", "title", "T1"), ("b1", "price", 10), ("b2", "title", "T2"), ("b2", "price", 20)]
BIG = [("a", "p", 10), ("e", "p", {"lex": str(2 ** 60), "datatype": XSD + "integer"})]
NAN = {"lex": "NaN", "datatype": XSD + "double"}
COUNTS = [("a", "q", 1), ("b", "q", 1), ("b", "q", 2), ("b", "q", 3), ("c", "q", 1), ("c", "q", 2)]


# A computed ?r that is unbound (?o + 1 of a string) joins every stored ?r.
UNBOUND_R = [("a", "p", "s"), ("b", "q", 1.5), ("c", "q", "hello"), ("d", "q", {"iri": "x:z"})]
ALL_R = [{"s2": {"iri": "x:b"}, "r": 1.5}, {"s2": {"iri": "x:c"}, "r": "hello"}, {"s2": {"iri": "x:d"}, "r": {"iri": "x:z"}}]
# A computed ?r that is bound joins the stored terms equal to it.
BOUND_R = [("a", "p", 1), ("b", "q", 2), ("c", "q", "2"), ("d", "q", 3)]
# An unbound computed ?r beside an OPTIONAL one, and two sides either of which may be unbound.
LEFT_R = [("a", "p", "s"), ("a2", "p", 1), ("b", "q", 1.5), ("c", "q", "hello"), ("e", "q", 2)]
BOTH_R = [("a", "p", "s"), ("a", "q", "w"), ("b", "p", 1)]
GRAPHS = "INSERT DATA { GRAPH :g { :a :b 1 } } ; CREATE GRAPH :e"
COUNTED = [("a", "q", 1), ("a", "q", 2), ("b", "q", 3)]


def bind_chain(n):
    binds = " ".join(f"BIND(?s{i - 1} + ?s{i - 1} AS ?s{i})" for i in range(1, n + 1))
    return f"SELECT ?s{n} {{ BIND(1 AS ?s0) {binds} }}"


CASES = [
    # (name, data, query, answer)
    ("an unbound computed column joined with a stored one", UNBOUND_R,
     "SELECT ?s2 ?r { ?s :p ?o BIND(?o + 1 AS ?r) ?s2 :q ?r } ORDER BY ?s2", ALL_R),
    ("an unbound IF joined with a stored column", UNBOUND_R,
     "SELECT ?s2 ?r { ?s :p ?o BIND(IF(true, ?o + 1, 5) AS ?r) ?s2 :q ?r } ORDER BY ?s2", ALL_R),
    ("an unbound COALESCE joined with a stored column", UNBOUND_R,
     "SELECT ?s2 ?r { ?s :p ?o BIND(COALESCE(?o + 1, ?zz) AS ?r) ?s2 :q ?r } ORDER BY ?s2", ALL_R),
    ("an unbound computed column joined with a sub-select", UNBOUND_R,
     "SELECT ?s2 ?r { ?s :p ?o BIND(?o + 1 AS ?r) { SELECT ?s2 ?r { ?s2 :q ?r } } } ORDER BY ?s2", ALL_R),
    ("a sub-select joined with an unbound computed column", UNBOUND_R,
     "SELECT ?s2 ?r { { SELECT ?s2 ?r { ?s2 :q ?r } } { ?s :p ?o BIND(?o + 1 AS ?r) } } ORDER BY ?s2", ALL_R),
    ("a bound computed column joined with a stored one", BOUND_R,
     "SELECT ?s2 ?r { ?s :p ?o BIND(?o + 1 AS ?r) ?s2 :q ?r } ORDER BY ?s2",
     [{"s2": {"iri": "x:b"}, "r": 2}]),
    ("an unbound computed column beside an OPTIONAL stored one", LEFT_R,
     "SELECT ?s ?t ?r { ?s :p ?o BIND(?o + 1 AS ?r) OPTIONAL { ?t :q ?r } } ORDER BY ?s ?t",
     [{"s": {"iri": "x:a"}, "t": {"iri": "x:b"}, "r": 1.5}, {"s": {"iri": "x:a"}, "t": {"iri": "x:c"}, "r": "hello"},
      {"s": {"iri": "x:a"}, "t": {"iri": "x:e"}, "r": 2}, {"s": {"iri": "x:a2"}, "t": {"iri": "x:e"}, "r": 2}]),
    ("a stored and a computed column either of which may be unbound", BOTH_R,
     "SELECT ?s ?r { { ?s :p ?o OPTIONAL { ?s :q ?r } } { ?s :p ?o BIND(?o + 1 AS ?r) } } ORDER BY ?s",
     [{"s": {"iri": "x:a"}, "r": "w"}, {"s": {"iri": "x:b"}, "r": 2}]),
    ("a graph that does not exist has no solution", GRAPHS, "ASK { GRAPH :nosuch {} }", False),
    ("a graph with a member exists", GRAPHS, "ASK { GRAPH :g {} }", True),
    ("a declared empty graph exists", GRAPHS, "ASK { GRAPH :e {} }", True),
    ("a bind in a graph that does not exist", GRAPHS, "SELECT ?x { GRAPH :nosuch { BIND(1 AS ?x) } }", []),
    ("a bind in a graph that exists", GRAPHS, "SELECT ?x { GRAPH :g { BIND(1 AS ?x) } }", [{"x": 1}]),
    ("an optional in a graph that does not exist", GRAPHS, "SELECT ?o { GRAPH :nosuch { OPTIONAL { :a :b ?o } } }", []),
    ("IRI resolves against the base", [],
     "BASE <http://example.org/dir/> SELECT (IRI('iri') AS ?i) (URI('../up#f') AS ?u) (IRI('x:abs') AS ?a)"
     " (IRI(<http://example.org/dir/k>) AS ?k) {}",
     [{"i": {"iri": "http://example.org/dir/iri"}, "u": {"iri": "http://example.org/up#f"}, "a": {"iri": "x:abs"},
       "k": {"iri": "http://example.org/dir/k"}}]),
    ("IRI of a relative text without a base is unbound", [],
     "SELECT (IRI('iri') AS ?i) (IRI('x:abs') AS ?a) {}", [{"a": {"iri": "x:abs"}}]),
    ("an IF over an aggregate in HAVING", COUNTED,
     "SELECT ?s (COUNT(*) AS ?c) { ?s :q ?o } GROUP BY ?s HAVING(IF(COUNT(*) > 1, true, false))",
     [{"s": {"iri": "x:a"}, "c": 2}]),
    ("an IF over a sum compared in HAVING", COUNTED,
     "SELECT ?s { ?s :q ?o } GROUP BY ?s HAVING(IF(SUM(?o) > 2, 1, 0) = 1) ORDER BY ?s",
     [{"s": {"iri": "x:a"}}, {"s": {"iri": "x:b"}}]),
    ("grouped by an EXISTS decided false", COUNTED,
     "SELECT ?g (COUNT(*) AS ?c) { ?s ?p ?o BIND(EXISTS { <urn:nothing> ?p 1 } AS ?g) } GROUP BY ?g",
     [{"g": False, "c": 3}]),
    ("grouped by a NOT EXISTS decided true", COUNTED,
     "SELECT ?g (COUNT(*) AS ?c) { ?s ?p ?o BIND(NOT EXISTS { <urn:nothing> ?p 1 } AS ?g) } GROUP BY ?g",
     [{"g": True, "c": 3}]),
    ("grouped by a constant over no solutions", [],
     "SELECT ?g (COUNT(*) AS ?c) { ?s :none ?o BIND(2 AS ?g) } GROUP BY ?g", []),
    ("grouped by an unbound variable over no solutions", [],
     "SELECT ?g (COUNT(*) AS ?c) { ?s :none ?o } GROUP BY ?g", []),
    ("ordered by a constant", COUNTED,
     "SELECT ?o { ?s :q ?o BIND(EXISTS { <urn:nothing> ?p 1 } AS ?g) } ORDER BY ?g DESC(?o)", [{"o": 3}, {"o": 2}, {"o": 1}]),
    ("a path in a union under OPTIONAL", [("a", "age", 1), ("a", "S", {"iri": "x:b"}), ("c", "age", 2)],
     "SELECT ?s ?x { ?s :age ?e . OPTIONAL { { ?s :S* ?x } UNION { BIND(1 AS ?x) } } } ORDER BY ?s ?x",
     [{"s": {"iri": "x:a"}, "x": {"iri": "x:a"}}, {"s": {"iri": "x:a"}, "x": {"iri": "x:b"}}, {"s": {"iri": "x:a"}, "x": 1},
      {"s": {"iri": "x:c"}, "x": {"iri": "x:c"}}, {"s": {"iri": "x:c"}, "x": 1}]),
    ("a bind the projection drops", [], "SELECT ?a { BIND(1 AS ?p) }", [{}]),
    ("a bind a subquery's projection drops", [],
     "SELECT ?x { { SELECT ?x { BIND(1 AS ?x) BIND(2 AS ?y) } } }", [{"x": 1}]),
    ("a constant column under a limit", [], "SELECT (1 IN () AS ?e) { } LIMIT 1", [{"e": False}]),
    ("constant columns do not sort by position", [("a", "q", 2), ("b", "q", 1)],
     "SELECT (2 AS ?k) ?s { ?s :q ?o } ORDER BY ?o LIMIT 2", [{"k": 2, "s": {"iri": "x:b"}}, {"k": 2, "s": {"iri": "x:a"}}]),
    ("a chain of binds each reading the one before", [], bind_chain(10), [{"s10": 1024}]),
    ("a bind read by a filter and a later bind", [("a", "q", 2), ("b", "q", 5)],
     "SELECT ?s ?d { ?s :q ?o BIND(?o * 2 AS ?t) BIND(?t + ?t AS ?d) FILTER(?t > 5) }", [{"s": {"iri": "x:b"}, "d": 20}]),
    ("a nested group's filter inside OPTIONAL does not see the outer row", BOOKS,
     "SELECT ?t ?pr { ?b :title ?t OPTIONAL { { ?b :price ?pr FILTER(?t = 'T2') } } } ORDER BY ?t",
     [{"t": "T1"}, {"t": "T2"}]),
    ("the OPTIONAL group's own filter joins on the outer row", BOOKS,
     "SELECT ?t ?pr { ?b :title ?t OPTIONAL { ?b :price ?pr FILTER(?t = 'T2') } } ORDER BY ?t",
     [{"t": "T1"}, {"t": "T2", "pr": 20}]),
    ("distinct ordered by an aggregate it does not project", COUNTS,
     "SELECT DISTINCT ?s { ?s :q ?o } GROUP BY ?s ORDER BY DESC(COUNT(*)) LIMIT 2",
     [{"s": {"iri": "x:b"}}, {"s": {"iri": "x:c"}}]),
    ("distinct ordered by an aggregate", COUNTS,
     "SELECT DISTINCT ?s (COUNT(*) AS ?c) { ?s :q ?o } GROUP BY ?s ORDER BY DESC(COUNT(*)) LIMIT 1",
     [{"s": {"iri": "x:b"}, "c": 3}]),
    ("distinct keeps each projected value where it first sorts",
     COUNTS + [("a", "n", "x"), ("b", "n", "y"), ("c", "n", "x")],
     "SELECT DISTINCT ?n { ?s :q ?o ; :n ?n } GROUP BY ?s ?n ORDER BY DESC(COUNT(*))", [{"n": "y"}, {"n": "x"}]),
    ("aggregates of no solutions", [],
     "SELECT (SUM(?x) AS ?s) (AVG(?x) AS ?a) (GROUP_CONCAT(?x) AS ?g) (COUNT(?x) AS ?c) (MIN(?x) AS ?lo)"
     " (MAX(?x) AS ?hi) (SAMPLE(?x) AS ?any) { ?n :none ?x }",
     [{"s": 0, "a": 0, "g": "", "c": 0}]),
    ("aggregates of solutions a filter removed", [("a", "q", 1)],
     "SELECT (SUM(?x) AS ?s) (AVG(?x) AS ?a) (GROUP_CONCAT(?x) AS ?g) (MAX(?x) AS ?hi) { ?n :q ?x FILTER(?x > 1) }",
     [{"s": 0, "a": 0, "g": ""}]),
    ("grouped aggregates of no solutions have no groups", [],
     "SELECT ?n (SUM(?x) AS ?s) { ?n :none ?x } GROUP BY ?n", []),
    ("the datatype of a cast boolean", [],
     "SELECT (DATATYPE(xsd:boolean('true')) AS ?d) (xsd:boolean('true') AS ?b) {}",
     [{"d": {"iri": XSD + "boolean"}, "b": True}]),
    ("a language-tagged string is true when its text is not empty",
     [("a", "l", {"lex": "x", "lang": "en"}), ("b", "l", {"lex": "", "lang": "en"})],
     "SELECT ?s (IF(?l, 'y', 'n') AS ?stored) (IF('x'@en, 'y', 'n') AS ?c) (IF(''@en, 'y', 'n') AS ?e)"
     " { ?s :l ?l } ORDER BY ?s",
     [{"s": {"iri": "x:a"}, "stored": "y", "c": "y", "e": "n"}, {"s": {"iri": "x:b"}, "stored": "n", "c": "y", "e": "n"}]),
    ("integers too large to be inline are numbers", BIG,
     "SELECT ?x (isNumeric(?o) AS ?n) (?o - 1 AS ?m) { ?x :p ?o FILTER(?o > 5) } ORDER BY ?x",
     [{"x": {"iri": "x:a"}, "n": True, "m": 9}, {"x": {"iri": "x:e"}, "n": True, "m": {"$int": str(2 ** 60 - 1)}}]),
    ("large integers sort among the others", BIG + [("b", "p", 2 ** 59 - 1), ("c", "p", 1.5), ("d", "p", "x")],
     "SELECT ?x { ?x :p ?o } ORDER BY DESC(?o)",
     [{"x": {"iri": "x:d"}}, {"x": {"iri": "x:e"}}, {"x": {"iri": "x:b"}}, {"x": {"iri": "x:a"}}, {"x": {"iri": "x:c"}}]),
    ("sums of large integers", BIG, "SELECT (SUM(?o) AS ?s) (COUNT(?o) AS ?c) { ?x :p ?o }",
     [{"s": {"$int": str(2 ** 60 + 10)}, "c": 2}]),
    ("large integers stay exact where they fit 64 bits", BIG,
     f"SELECT ?x {{ ?x :p ?o FILTER(?o = {2 ** 60 + 1} || ?o + 1 = {2 ** 60 + 1}) }}", [{"x": {"iri": "x:e"}}]),
    ("a sum past 64 bits becomes a double", [],
     "SELECT (SUM(?o) AS ?x) { VALUES ?o { 9223372036854775807 1 } }",
     [{"x": {"lex": "9.223372036854776E18", "datatype": XSD + "double"}}]),
    ("constants past 64 bits compare as numbers", [], "ASK { FILTER(10000000000000000000 > 9) }", True),
    ("NaN and the infinities", [("a", "d", {"lex": "NaN", "datatype": XSD + "double"})],
     "SELECT ('NaN'^^xsd:double AS ?n) (1e0/0 AS ?inf) (-1e0/0 AS ?ninf) (?o + 1 AS ?m) (isNumeric(?o) AS ?num)"
     " (1/0 AS ?err) (IF(?o, 'y', 'n') AS ?ebv) (IF(1e0, 'y', 'n') AS ?one) { :a :d ?o }",
     [{"n": NAN, "inf": {"lex": "INF", "datatype": XSD + "double"}, "ninf": {"lex": "-INF", "datatype": XSD + "double"},
       "m": NAN, "num": True, "ebv": "n", "one": "y"}]),
    ("the separator of a computed literal inside its text", [],
     "SELECT (STRDT('a\\u0001@en', xsd:string) AS ?r) (STRLANG('a\\u0001b', 'EN') AS ?l) (LANG(STRLANG('a\\u0001b', 'en')) AS ?t)"
     " (STRLANG('abc', '') AS ?empty) (STRLANG('abc', 'e n') AS ?bad) {}",
     [{"r": "a\u0001@en", "l": {"lex": "a\u0001b", "lang": "en"}, "t": "en"}]),
    ("text functions see past U+0000", [("a", "t", "nul\u0000z")],
     "SELECT (STRLEN(?s) AS ?n) (SUBSTR(?s, 4) AS ?sub) (STRSTARTS(?s, 'nul\\u0000') AS ?st) (STRENDS(?s, '\\u0000z') AS ?en)"
     " (CONTAINS(?s, '\\u0000') AS ?c) (STRBEFORE(?s, 'z') AS ?b) (STRAFTER(?s, 'l') AS ?af) (REPLACE(?s, 'z', 'y') AS ?r)"
     " (UCASE(?s) AS ?u) (LCASE('NUL\\u0000Z') AS ?lo) (CONCAT(?s, '!') AS ?cc) (STRLEN('x\\u0000yz') AS ?k) { :a :t ?s }",
     [{"n": 5, "sub": "\u0000z", "st": True, "en": True, "c": True, "b": "nul\u0000", "af": "\u0000z", "r": "nul\u0000y",
       "u": "NUL\u0000Z", "lo": "nul\u0000z", "cc": "nul\u0000z!", "k": 4}]),
]


@pytest.mark.parametrize("name, data, query, answer", CASES, ids=[c[0] for c in CASES])
def test_answers(db, name, data, query, answer):
    load(db, data)
    assert select(db, query) == answer


def typed(lex, datatype):
    return {"lex": lex, "datatype": XSD + datatype}


def subjects(*names):
    return [{"s": term(n)} for n in names]


ZERO, NEG_ZERO = typed("0.0E0", "double"), typed("-0.0E0", "double")
# The number two as three terms, zeros of both signs, NaN, a string and a boolean.
TWOS = [("a", "q", 2), ("b", "q", typed("2.0", "decimal")), ("c", "q", typed("2.0E0", "double")), ("e", "p", 1),
        ("f", "q", typed("-0.0E0", "double")), ("g", "q", typed("0.0E0", "double")), ("h", "q", NAN), ("i", "q", "2"),
        ("j", "q", True)]
# One text as a plain string, a language-tagged string and a literal of another datatype.
LITERALS = [("a", "q", "a"), ("b", "q", {"lex": "a", "lang": "en"}), ("c", "q", {"lex": "a", "datatype": "urn:t"})]
# Values IRI() is given: a relative text, a number, a language-tagged string, an IRI.
IRI_ARGS = [("a", "t", "rel"), ("b", "t", 5), ("c", "t", {"lex": "rel", "lang": "en"}), ("d", "t", term("z"))]
# Dates with and without a zone, ill-typed literals of read datatypes, and a literal of another.
DATES = [("a", "d", typed("2024-01-31Z", "date")), ("b", "d", typed("2024-01-30", "date")),
         ("c", "d", typed("2024-01-30+01:00", "date")), ("e", "d", typed("abc", "date")),
         ("f", "d", typed("2024-02-30Z", "date")), ("g", "d", typed("2024-1-31Z", "date")),
         ("h", "d", typed("2024-01-31+14:01", "date")), ("i", "n", typed("abc", "integer")),
         ("j", "n", typed("abd", "integer")), ("k", "n", 5), ("l", "n", typed("abe", "urn:other"))]

TERM_CASES = [
    # (name, data, query, answer): a join and sameTerm match the same term, never another term
    # of the same value; the datatype of the arithmetic decides the term (decimals compute as
    # doubles)
    ("a computed integer joins the stored integer", TWOS, "SELECT ?s { BIND(1 + 1 AS ?r) ?s :q ?r }", subjects("a")),
    ("a computed integer of a stored one", TWOS, "SELECT ?s { ?e :p ?o BIND(?o + 1 AS ?r) ?s :q ?r }", subjects("a")),
    ("a computed integer in IF", TWOS, "SELECT ?s { BIND(IF(true, 1 + 1, 0) AS ?r) ?s :q ?r }", subjects("a")),
    ("a computed integer in COALESCE", TWOS, "SELECT ?s { BIND(COALESCE(?u, 1 + 1) AS ?r) ?s :q ?r }", subjects("a")),
    ("a computed integer from a sub-select", TWOS, "SELECT ?s { { SELECT (1 + 1 AS ?r) {} } ?s :q ?r }", subjects("a")),
    ("a computed integer from a union", TWOS,
     "SELECT ?s { { BIND(1 + 1 AS ?r) } UNION { BIND(1 + 4 AS ?r) } ?s :q ?r }", subjects("a")),
    ("a computed integer under OPTIONAL", TWOS, "SELECT ?s { BIND(1 + 1 AS ?r) OPTIONAL { ?s :q ?r } }", subjects("a")),
    ("a computed integer in MINUS", TWOS,
     "SELECT ?s { ?s :q ?r MINUS { BIND(1 + 1 AS ?r) } FILTER(isNumeric(?r)) } ORDER BY ?s",
     subjects("b", "c", "f", "g", "h")),
    ("a computed double", TWOS, "SELECT ?s { BIND(1.0e0 + 1 AS ?r) ?s :q ?r }", subjects("c")),
    ("a computed decimal is a double", TWOS, "SELECT ?s { BIND(1.5 + 0.5 AS ?r) ?s :q ?r }", subjects("c")),
    ("a decimal constant stays a decimal", TWOS, "SELECT ?s ?r { BIND(2.0 AS ?r) ?s :q ?r }",
     [{"s": term("b"), "r": typed("2.0", "decimal")}]),
    ("a decimal constant no statement holds", TWOS, "SELECT ?r { BIND(3.5 AS ?r) OPTIONAL { ?s :q ?r } }",
     [{"r": typed("3.5", "decimal")}]),
    ("a computed negative zero", TWOS, "SELECT ?s { BIND(-1 * 0.0e0 AS ?r) ?s :q ?r }", subjects("f")),
    ("a computed positive zero", TWOS, "SELECT ?s { BIND(0.0e0 * 1 AS ?r) ?s :q ?r }", subjects("g")),
    ("a computed NaN", TWOS, "SELECT ?s { BIND(0.0e0 / 0 AS ?r) ?s :q ?r }", subjects("h")),
    ("a computed string", TWOS, "SELECT ?s { BIND(STR(1 + 1) AS ?r) ?s :q ?r }", subjects("i")),
    ("a computed boolean", TWOS, "SELECT ?s { BIND(1 < 2 AS ?r) ?s :q ?r }", subjects("j")),
    ("values of several kinds in one column", TWOS,
     "SELECT ?s { VALUES ?k { 1 2 } BIND(IF(?k = 1, 1 + 1, 'x') AS ?r) ?s :q ?r }", subjects("a")),
    ("a computed literal joins by all of its parts", LITERALS,
     "SELECT ?s ?k { VALUES ?k { 1 2 3 } BIND(IF(?k = 1, STRDT('a', <urn:t>), IF(?k = 2, STRLANG('a', 'EN'),"
     " STRDT('a', xsd:string))) AS ?r) ?s :q ?r } ORDER BY ?k",
     [{"s": term("c"), "k": 1}, {"s": term("b"), "k": 2}, {"s": term("a"), "k": 3}]),
    ("sameTerm of a computed and a stored value", TWOS, "SELECT ?s { ?s :q ?r FILTER(sameTerm(1 + 1, ?r)) }",
     subjects("a")),
    ("sameTerm of computed values and constants", [],
     "SELECT (sameTerm(1 + 1, 2.0) AS ?dec) (sameTerm(1 + 1, 2) AS ?int) (sameTerm(1.0e0 + 1, 2) AS ?dbl)"
     " (sameTerm(-1 * 0.0e0, 0.0e0) AS ?zero) (sameTerm(2 * 1, 1 + 1) AS ?two) {}",
     [{"dec": False, "int": True, "dbl": False, "zero": False, "two": True}]),
    ("two sub-selects join by term", [],
     "SELECT ?r { { SELECT (1 + 1 AS ?r) {} } { SELECT (2.0e0 * 1 AS ?r) {} } }", []),
    ("= still compares values", TWOS, "SELECT ?s { ?s :q ?r FILTER(?r = 1 + 1) } ORDER BY ?s", subjects("a", "b", "c")),
    # IRI() takes a simple literal, an xsd:string or an IRI, and makes only valid IRIs
    ("IRI of other kinds of argument is an error", [],
     "BASE <http://ex.org/> SELECT (IRI(1) AS ?a) (IRI(true) AS ?b) (IRI('x'@en) AS ?c) (IRI('2024-01-01'^^xsd:date) AS ?d)"
     " (IRI(1.5e0) AS ?e) (URI(STRDT('y', xsd:string)) AS ?f) {}", [{"f": {"iri": "http://ex.org/y"}}]),
    ("IRI of stored terms", IRI_ARGS,
     "BASE <http://ex.org/> SELECT ?s (IRI(?o) AS ?i) { ?s :t ?o } ORDER BY ?s",
     [{"s": term("a"), "i": {"iri": "http://ex.org/rel"}}, {"s": term("b")}, {"s": term("c")},
      {"s": term("d"), "i": term("z")}]),
    ("IRI of no valid IRI is an error", [],
     "BASE <http://ex.org/> SELECT (IRI('a b') AS ?a) (IRI('%zz') AS ?b) (IRI('a<b>') AS ?c) (IRI('urn:x y') AS ?d)"
     " (IRI('%7A') AS ?e) {}", [{"e": {"iri": "http://ex.org/%7A"}}]),
    ("IRI removes dot segments", [],
     "SELECT (IRI('http://a/b/../c') AS ?a) (URI('http://a/b/./c/..') AS ?b) (IRI('urn:x') AS ?c) {}",
     [{"a": {"iri": "http://a/c"}, "b": {"iri": "http://a/b/"}, "c": {"iri": "urn:x"}}]),
    ("an INSERT stores no invalid IRI", "INSERT { ?i <urn:p> 2 } WHERE { BIND(IRI('urn:x y') AS ?i) }",
     "ASK { ?s <urn:p> 2 }", False),
    # an ill-typed literal compares with nothing (an error, as ordering a number against a
    # string is); zoned dates order by the instant they start, and against a date without a zone
    # where 14 hours decide
    ("an ill-typed date orders against no date", [],
     "SELECT ('abc'^^xsd:date > '2024-02-01Z'^^xsd:date AS ?a) ('2024-02-30Z'^^xsd:date < '2024-03-01Z'^^xsd:date AS ?b)"
     " ('2024-1-31Z'^^xsd:date < '2024-03-01Z'^^xsd:date AS ?c) ('2024-01-31+14:01'^^xsd:date < '2024-03-01'^^xsd:date AS ?d)"
     " ('abc'^^xsd:integer < 'abd'^^xsd:integer AS ?e) ('abc'^^xsd:date = 'abc'^^xsd:date AS ?f)"
     " ('a'^^<urn:other> < 'b'^^<urn:other> AS ?g) {}", [{"f": True, "g": True}]),
    ("a stored ill-typed date is kept by no ordering", DATES,
     "SELECT ?s { ?s :d ?o FILTER(?o > '2024-01-01Z'^^xsd:date || !(?o > '2024-01-01Z'^^xsd:date)) } ORDER BY ?s",
     subjects("a", "b", "c")),
    ("ill-typed literals order against nothing stored", DATES,
     "SELECT ?s ?t { ?s :n ?o . ?t :n ?p FILTER(?o < ?p) }", []),
    ("a literal of another datatype keeps its text order", DATES + [("m", "n", typed("abf", "urn:other"))],
     "SELECT ?s ?t { ?s :n ?o . ?t :n ?p FILTER(?o < ?p) }", [{"s": term("l"), "t": term("m")}]),
    ("zoned dates order by the instant they start", [],
     "SELECT ('2024-02-01+14:00'^^xsd:date < '2024-01-31-14:00'^^xsd:date AS ?a)"
     " ('2024-01-31Z'^^xsd:date > '2024-01-30'^^xsd:date AS ?b) ('2024-01-30+01:00'^^xsd:date > '2024-01-30'^^xsd:date AS ?c)"
     " ('2024-01-30+14:00'^^xsd:date <= '2024-01-30'^^xsd:date AS ?d) ('2024-01-30+14:00'^^xsd:date < '2024-01-30'^^xsd:date AS ?e)"
     " ('2024-01-30'^^xsd:date >= '2024-01-30+14:00'^^xsd:date AS ?f) ('2024-01-30'^^xsd:date < '2024-01-31Z'^^xsd:date AS ?g) {}",
     [{"a": True, "b": True, "d": True, "f": True, "g": True}]),
    ("stored dates with and without a zone", DATES,
     "SELECT ?s ?t { ?s :d ?o . ?t :d ?p FILTER(?o < ?p) } ORDER BY ?s ?t",
     [{"s": term("b"), "t": term("a")}, {"s": term("c"), "t": term("a")}]),
    # 2024-01-30 may start before 2024-01-30Z does, and 2024-01-30+01:00 does
    ("stored dates against a constant", DATES,
     "SELECT ?s { ?s :d ?o FILTER(?o >= '2024-01-30Z'^^xsd:date) } ORDER BY ?s", subjects("a")),
    ("ORDER BY puts zoned dates after dates and literals, by their start", DATES,
     "SELECT ?s { ?s :d ?o } ORDER BY ?o", subjects("b", "h", "f", "g", "e", "c", "a")),
    # a stored zero keeps its sign in arithmetic, as IEEE doubles do: a product keeps it, a
    # negation turns it, a sum with +0 gives +0
    ("a stored negative zero in arithmetic", [("f", "q", typed("-0.0E0", "double")), ("g", "q", typed("0.0E0", "double"))],
     "SELECT ?s (?o * 1 AS ?m) (-?o AS ?n) (?o + 0 AS ?a) (?o * -1 AS ?r) { ?s :q ?o } ORDER BY ?s",
     [{"s": term("f"), "m": NEG_ZERO, "n": ZERO, "a": ZERO, "r": ZERO},
      {"s": term("g"), "m": ZERO, "n": NEG_ZERO, "a": ZERO, "r": NEG_ZERO}]),
    ("a product of a stored negative zero joins that term only", TWOS,
     "SELECT ?s ?t { ?s :q ?o FILTER(sameTerm(?o, '-0.0E0'^^xsd:double)) BIND(?o * 1 AS ?r) ?t :q ?r }",
     [{"s": term("f"), "t": term("f")}]),
]


@pytest.mark.parametrize("name, data, query, answer", TERM_CASES, ids=[c[0] for c in TERM_CASES])
def test_terms(db, name, data, query, answer):
    load(db, data)
    assert select(db, query) == answer


def test_deleting_and_inserting_one_triple_leaves_its_statement(db):
    first = db.transact([
        {"op": "assert", "s": term("a"), "p": term("name"), "o": "Ann", "validFrom": 1000, "as": "ann"},
        {"op": "assert", "s": term("b"), "p": term("name"), "o": "bob", "as": "bob"},
    ])
    ann, bob = first["refs"]["ann"], first["refs"]["bob"]
    db.transact([{"op": "assert", "s": {"stmt": ann}, "p": term("source"), "o": "census"}])
    out = db.call("sparql", {"text": PREFIX + "DELETE { ?s :name ?old } INSERT { ?s :name ?new } WHERE "
                                              "{ ?s :name ?old . VALUES (?old ?new) { ('Ann' 'Ann') ('bob' 'Bob') } }"})
    report = out["report"]
    assert report["retracted"] == [{"eid": bob, "kind": "explicit"}]
    assert ann not in report["asserted"] and len(report["asserted"]) == 1
    names = {t["o"]: t for t in db.call("triples", {"p": term("name")})}
    assert sorted(names) == ["Ann", "Bob"]
    assert names["Ann"]["eid"] == ann and names["Ann"]["validFrom"] == 1000
    rdf = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies>"
    assert select(db, f"SELECT ?src {{ ?r {rdf} <<( :a :name 'Ann' )>> ; :source ?src }}") == [{"src": "census"}]


def test_a_computed_literal_is_stored_as_its_parts(db):
    db.call("sparql", {"text": PREFIX + "INSERT { :a :q ?r . :b :q ?e } WHERE "
                                        "{ BIND(STRDT('a\\u0001@en', xsd:string) AS ?r) BIND(STRLANG('abc', '') AS ?e) }"})
    assert [(t["s"], t["o"]) for t in db.call("triples", {"p": term("q")})] == [({"iri": "x:a"}, "a\u0001@en")]


def test_a_computed_literal_a_write_would_refuse_is_unbound(db):
    # STRDT and STRLANG give no value for a datatype that is no absolute IRI or a malformed tag,
    # so the template passes those triples over and writes the others.
    text = ("INSERT { ?s :q ?r } WHERE { VALUES (?s ?x ?dt ?lang) { (:a '1' 'a b' UNDEF) (:b '1' 'dt' UNDEF) "
            "(:c '1' '' UNDEF) (:d '1' <urn:dt> UNDEF) (:e 'x' UNDEF 'en us') (:f 'x' UNDEF '') (:g 'x' UNDEF 'en-') "
            "(:h 'x' UNDEF 'de-CH-1996') } BIND(IF(BOUND(?dt), STRDT(?x, ?dt), STRLANG(?x, ?lang)) AS ?r) }")
    out = db.call("sparql", {"text": PREFIX + text})
    assert len(out["report"]["asserted"]) == 2
    assert [(t["s"], t["o"]) for t in db.call("triples", {"p": term("q")})] == [
        (term("d"), {"lex": "1", "datatype": "urn:dt"}), (term("h"), {"lex": "x", "lang": "de-ch-1996"})]
    assert select(db, "SELECT (DATATYPE(STRDT('1', 'a b')) AS ?d) (LANG(STRLANG('x', 'e n')) AS ?l) {}") == [{}]


# Recursive paths beside unions, under MINUS and in sequences: the data, the query and every row
# of the answer, in any order.
SEEDED = [("s0", "n", 1), ("s0", "q", -3)]
LINKED = [("a", "n", 1), ("b", "n", 2), ("a", "l", {"iri": "x:b"}), ("a", "q", 7)]
MINUS_DATA = [("a", "n", 1), ("b", "n", 2), ("a", "l", {"iri": "x:b"}), ("c", "n", 3), ("c", "l", {"iri": "x:a"})]
FORK = [("a", "l", {"iri": "x:b"}), ("a", "l", {"iri": "x:c"}), ("b", "n", 1), ("c", "n", 1)]
DIAMOND = [("a", "l", {"iri": "x:b"}), ("a", "l", {"iri": "x:c"}), ("b", "l", {"iri": "x:d"}), ("c", "l", {"iri": "x:d"}),
           ("d", "n", 1)]
S = {"iri": "x:s0"}
A, B, C = ({"iri": "x:" + k} for k in "abc")


def subjects(*names):
    return [{"s": {"iri": "x:" + k}} for k in names]


def minus(path, cond):
    return "SELECT ?s { ?s :n ?n MINUS { %s FILTER(%s) } }" % (path, cond)


PATH_CASES = [
    # (name, data, query, rows)
    ("a union under OPTIONAL seeds only the branch with the path", SEEDED,
     "SELECT ?s ?x { ?s :n ?e . OPTIONAL { { ?s :q* ?x } UNION { BIND(?s AS ?x) } } }",
     [{"s": S}, {"s": S, "x": S}, {"s": S, "x": -3}]),
    ("a filter beside no path reads no seed under OPTIONAL", SEEDED,
     "SELECT ?s ?x { ?s :n ?e . OPTIONAL { { ?s :q+ ?x } UNION { FILTER(BOUND(?s)) BIND(2 AS ?x) } } }",
     [{"s": S, "x": -3}]),
    ("a union beside a join seeds only the branch with the path", LINKED,
     "SELECT ?s ?z { ?s :n ?e { ?s :l* ?t } UNION { BIND(?s AS ?z) } }",
     subjects("a", "a", "a", "b", "b")),
    ("a branch binding the seeded variable in an OPTIONAL reads no seed", LINKED,
     "SELECT ?s ?t ?x { ?s :n ?e { ?s :l+ ?t } UNION { ?t :n ?e2 OPTIONAL { ?s :q ?x } } }",
     [{"s": A, "t": B}, {"s": A, "t": A, "x": 7}, {"s": A, "t": B, "x": 7}]),
    ("MINUS reads the path's start in its filter", MINUS_DATA, minus("?s :l+ ?y", "?s = :a"), subjects("b", "c")),
    ("MINUS binds the path's start", MINUS_DATA, minus("?s :l+ ?y", "BOUND(?s)"), subjects("b")),
    ("MINUS never leaves the path's start unbound", MINUS_DATA, minus("?s :l+ ?y", "!BOUND(?s)"),
     subjects("a", "b", "c")),
    ("MINUS over a zero-or-one path", MINUS_DATA, minus("?s :l? ?y", "?s = :a"), subjects("b", "c")),
    ("MINUS over a zero-or-more path", MINUS_DATA, minus("?s :l* ?y", "BOUND(?s)"), []),
    ("MINUS reads the path's end in its filter", MINUS_DATA, minus("?y :l+ ?s", "?s = :a"), subjects("b", "c")),
    ("MINUS binds the path's end", MINUS_DATA, minus("?y :l+ ?s", "BOUND(?s)"), subjects("c")),
    ("MINUS over a zero-or-more path to the shared end", MINUS_DATA, minus("?y :l* ?s", "?s = :b"), subjects("a", "c")),
    ("MINUS binds beside the path", MINUS_DATA,
     "SELECT ?s { ?s :n ?n MINUS { ?s :l+ ?y BIND(?s AS ?z) FILTER(?z = :c) } }", subjects("a", "b")),
    ("a sequence after a repetition keeps the rows of its join", FORK, "SELECT ?n { :a :l+/:n ?n }", [{"n": 1}, {"n": 1}]),
    ("a sequence after a repetition counts the rows of its join", FORK,
     "SELECT (COUNT(*) AS ?c) (SUM(?n) AS ?sum) { :a :l*/:n ?n }", [{"c": 2, "sum": 2}]),
    ("a repetition in a sequence yields each end once", DIAMOND, "SELECT ?n { :a :l+/:n ?n }", [{"n": 1}]),
    ("a sequence into a repetition", DIAMOND, "SELECT ?d { :a :l/:l+ ?d }", [{"d": {"iri": "x:d"}}] * 2),
    ("an inverse sequence with a repetition", FORK, "SELECT ?a { ?n ^:n/^(:l+) ?a }", [{"a": A}, {"a": A}]),
    ("an alternative with a repetition is a union", FORK, "SELECT ?x { :a :l+|:l ?x }", [{"x": B}, {"x": C}] * 2),
    ("under DISTINCT a sequence answers each row once", FORK, "SELECT DISTINCT ?n { :a :l+/:n ?n }", [{"n": 1}]),
    ("distinct values of a sequence beside a count of its rows", FORK,
     "SELECT (COUNT(DISTINCT ?n) AS ?d) (MAX(?n) AS ?m) (COUNT(?n) AS ?c) { :a :l+/:n ?n }", [{"d": 1, "m": 1, "c": 2}]),
    ("a sequence with two variable ends", FORK, "SELECT ?s ?n { ?s :l+/:n ?n }", [{"s": A, "n": 1}] * 2),
    ("a sequence with two variable ends under DISTINCT", FORK, "SELECT DISTINCT ?s { ?s :l+/:n ?n }", [{"s": A}]),
]


def bag(rows):
    return sorted(json.dumps(r, sort_keys=True) for r in rows)


@pytest.mark.parametrize("name, data, query, rows", PATH_CASES, ids=[c[0] for c in PATH_CASES])
def test_paths_beside_unions_minus_and_sequences(db, name, data, query, rows):
    load(db, data)
    assert bag(select(db, query)) == bag(rows)


# What an OPTIONAL binds is bound only on the rows it matches, whether it reads a statement or
# not; a group whose values are all unbound aggregates as an empty one.
FLAGGED = [("a", "p", 1), ("b", "p", 2), ("a", "q", 3)]
ONLY_A = lambda **kw: [{"s": {"iri": "x:a"}, **kw}, {"s": {"iri": "x:b"}}]  # noqa: E731
NEITHER = [{"s": {"iri": "x:a"}}, {"s": {"iri": "x:b"}}]
DATE = {"lex": "2024-01-01", "datatype": XSD + "date"}
EMPTY_GROUP = {"sm": 0, "av": 0, "g": ""}
LINKED = [("a", "R", {"iri": "x:b"})]
FIVE = typed("5.0E0", "double")
LONG = "x:a and more than an identifier holds"
CHAIN = [("a", "R", {"iri": "x:b"}), ("b", "R", {"iri": "x:c"}), ("c", "R", FIVE), ("d", "S", LONG),
         ("e", "S", {"lex": "x", "lang": "en"}), ("f", "S", {"lex": str(2 ** 60), "datatype": XSD + "integer"})]

OPTIONAL_CASES = [
    # (name, data, query, answer)
    ("a constant bound beside a pattern", FLAGGED,
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { ?s :q ?o2 BIND(5 AS ?x) } } ORDER BY ?s", ONLY_A(x=5)),
    ("a flag counted", FLAGGED,
     "SELECT (COUNT(?x) AS ?c) { ?s :p ?o OPTIONAL { ?s :q ?o2 BIND(true AS ?x) } }", [{"c": 1}]),
    ("constants of every kind", FLAGGED,
     "SELECT ?s ?t ?i ?b ?d { ?s :p ?o OPTIONAL { ?s :q ?o2 BIND('t' AS ?t) BIND(:k AS ?i) BIND(true AS ?b)"
     " BIND('2024-01-01'^^xsd:date AS ?d) } } ORDER BY ?s",
     ONLY_A(t="t", i={"iri": "x:k"}, b=True, d=DATE)),
    ("a constant under a filter that never holds", FLAGGED,
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { ?s :q ?o2 BIND(true AS ?x) FILTER(false) } } ORDER BY ?s", NEITHER),
    ("a constant alone under a filter on the outer row", FLAGGED,
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { BIND(5 AS ?x) FILTER(?o = 1) } } ORDER BY ?s", ONLY_A(x=5)),
    ("a constant in a graph that does not exist", FLAGGED,
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { GRAPH :nosuch { BIND(1 AS ?x) } } } ORDER BY ?s", NEITHER),
    ("a sub-select's projected constant", FLAGGED,
     "SELECT ?s ?z { ?s :p ?o OPTIONAL { { SELECT ?s (1 AS ?z) { ?s :q ?x } } } } ORDER BY ?s", ONLY_A(z=1)),
    ("a value computed from an outer variable", FLAGGED,
     "SELECT ?s ?x ?z { ?s :p ?o OPTIONAL { ?s :q ?x BIND(BOUND(?o) AS ?z) } } ORDER BY ?s", ONLY_A(x=3, z=False)),
    ("a union branch that never matches", FLAGGED,
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { { FILTER(false) BIND(2 AS ?x) } UNION { ?s :nowhere ?x } } } ORDER BY ?s",
     NEITHER),
    ("a union branch that never matches beside one that does", FLAGGED + [("a", "nowhere", 7)],
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { { FILTER(false) BIND(2 AS ?x) } UNION { ?s :nowhere ?x } } } ORDER BY ?s",
     ONLY_A(x=7)),
    ("a constant meeting a variable an earlier OPTIONAL left unbound", FLAGGED + [("c", "r", 4)],
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { ?s :r ?x } OPTIONAL { ?s :q ?o2 BIND(5 AS ?x) } } ORDER BY ?s", ONLY_A(x=5)),
    ("a constant beside a path from the outer row", FLAGGED + [("a", "l", {"iri": "x:b"})],
     "SELECT ?s ?x { ?s :p ?o OPTIONAL { ?s :l+ ?y BIND(5 AS ?x) } } ORDER BY ?s", ONLY_A(x=5)),
    ("aggregates of a group whose values are all unbound", [("a", "p", 1), ("b", "p", 2)],
     "SELECT ?s (SUM(?x) AS ?sm) (AVG(?x) AS ?av) (GROUP_CONCAT(?x) AS ?g) { ?s :p ?o OPTIONAL { ?s :q ?x } }"
     " GROUP BY ?s ORDER BY ?s",
     [{"s": {"iri": "x:a"}, **EMPTY_GROUP}, {"s": {"iri": "x:b"}, **EMPTY_GROUP}]),
    ("aggregates of a group whose values are all unbound beside one bound", [("a", "p", 1), ("b", "p", 2), ("b", "q", 4)],
     "SELECT ?s (SUM(?x) AS ?sm) (GROUP_CONCAT(?x) AS ?g) { ?s :p ?o OPTIONAL { ?s :q ?x } } GROUP BY ?s ORDER BY ?s",
     [{"s": {"iri": "x:a"}, "sm": 0, "g": ""}, {"s": {"iri": "x:b"}, "sm": 4, "g": "4"}]),
    ("a sum skips the unbound values of its group", [("a", "p", 1), ("a", "p", 2), ("a", "q", 10), ("a", "q", 5)],
     "SELECT (SUM(?x) AS ?sm) (COUNT(*) AS ?n) { ?s :p ?o OPTIONAL { ?s :q ?x FILTER(?o = 1) } } GROUP BY ?s",
     [{"sm": 15, "n": 3}]),
    # a computed value at a path's end, which an OPTIONAL may bind too
    ("a computed boolean starts no path of one step or more", LINKED,
     "SELECT * { BIND((1 = 2) AS ?r) OPTIONAL { BIND(2 AS ?r) } ?r :R+ ?u }", []),
    ("a computed boolean is its own zero-length path", LINKED,
     "SELECT * { BIND((1 = 2) AS ?r) OPTIONAL { BIND(2 AS ?r) } ?r :R* ?u }", [{"r": False, "u": False}]),
    ("a computed boolean ends its own zero-length path", LINKED,
     "SELECT * { BIND(isIRI(1) AS ?r) OPTIONAL { BIND(2 AS ?r) } ?u :R* ?r }", [{"r": False, "u": False}]),
    ("a computed boolean alone at a path's start", LINKED,
     "SELECT * { BIND(isIRI(1) AS ?r) ?r :R* ?u }", [{"r": False, "u": False}]),
    ("a computed integer is its own zero-length path", LINKED,
     "SELECT * { BIND(1 + 1 AS ?r) ?r :R* ?u }", [{"r": 2, "u": 2}]),
    ("a computed integer an OPTIONAL binds too", LINKED,
     "SELECT * { BIND(2 AS ?r) OPTIONAL { BIND(1 + 1 AS ?r) } ?r :R* ?u }", [{"r": 2, "u": 2}]),
    # a computed value of any kind starts from its term where the store holds it
    ("a computed IRI starts a path", LINKED,
     "SELECT ?r ?u { BIND(IRI(STR(:a)) AS ?r) ?r :R+ ?u }", [{"r": term("a"), "u": term("b")}]),
    ("a computed IRI is its own zero-length path", LINKED,
     "SELECT ?r ?u { BIND(IRI(STR(:a)) AS ?r) ?r :R* ?u } ORDER BY ?u",
     [{"r": term("a"), "u": term("a")}, {"r": term("a"), "u": term("b")}]),
    ("a computed IRI ends a path", LINKED,
     "SELECT ?r ?u { BIND(IRI(STR(:b)) AS ?r) ?u :R* ?r } ORDER BY ?u",
     [{"r": term("b"), "u": term("a")}, {"r": term("b"), "u": term("b")}]),
    ("a computed IRI starts a sequence", CHAIN,
     "SELECT ?r ?u { BIND(IRI(STR(:a)) AS ?r) ?r :R/:R* ?u } ORDER BY ?u",
     [{"r": term("a"), "u": term("b")}, {"r": term("a"), "u": term("c")}, {"r": term("a"), "u": FIVE}]),
    ("a computed double the store does not hold starts no path of one step or more", LINKED,
     "SELECT ?r ?u { BIND((2.5e0 * 2) AS ?r) ?r :R+ ?u }", []),
    ("a computed double ends a path to a stored one", CHAIN,
     "SELECT ?r ?u { BIND((2.5e0 * 2) AS ?r) ?u :R* ?r } ORDER BY ?u",
     [{"r": FIVE, "u": term(n)} for n in "abc"] + [{"r": FIVE, "u": FIVE}]),
    ("a computed double an OPTIONAL merges with an IRI", CHAIN,
     "SELECT ?r ?u { BIND((2.5e0 * 2) AS ?r) OPTIONAL { BIND(:a AS ?r) } ?u :R+ ?r } ORDER BY ?u",
     [{"r": FIVE, "u": term(n)} for n in "abc"]),
    ("a computed IRI an OPTIONAL merges with an integer", CHAIN,
     "SELECT ?r ?u { BIND(IRI(STR(:b)) AS ?r) OPTIONAL { BIND(2 AS ?r) } ?r :R+ ?u } ORDER BY ?u",
     [{"r": term("b"), "u": term("c")}, {"r": term("b"), "u": FIVE}]),
    ("a computed string ends a path", CHAIN,
     "SELECT ?r ?u { BIND(CONCAT(STR(:a), ' and more than an identifier holds') AS ?r) ?u :S+ ?r }",
     [{"r": LONG, "u": term("d")}]),
    ("a computed language-tagged string ends a path", CHAIN,
     "SELECT ?r ?u { BIND(STRLANG('x', 'en') AS ?r) ?u :S+ ?r }", [{"r": {"lex": "x", "lang": "en"}, "u": term("e")}]),
    ("an integer past the inline range ends a path", CHAIN,
     "SELECT ?r ?u { BIND(%d * 2 AS ?r) ?u :S* ?r } ORDER BY ?u" % 2 ** 59,
     [{"r": {"$int": str(2 ** 60)}, "u": term("f")}, {"r": {"$int": str(2 ** 60)}, "u": {"$int": str(2 ** 60)}}]),
    ("a computed integer from each row", CHAIN + [("c", "n", 9)],
     "SELECT ?r ?u { ?c :n ?n BIND(?n - 7 AS ?r) ?r :R* ?u }", [{"r": 2, "u": 2}]),
    ("a sum of values that are not numbers is the sum of none", [("a", "p", 1), ("a", "q", "x")],
     "SELECT ?s (SUM(?x) AS ?sm) { ?s :p ?o OPTIONAL { ?s :q ?x } } GROUP BY ?s", [{"s": {"iri": "x:a"}, "sm": 0}]),
]


@pytest.mark.parametrize("name, data, query, answer", OPTIONAL_CASES, ids=[c[0] for c in OPTIONAL_CASES])
def test_optional_answers(db, name, data, query, answer):
    load(db, data)
    assert select(db, query) == answer


def test_a_zero_length_path_from_a_computed_value_the_store_does_not_hold_is_refused(db):
    # its one row would end at a value that no identifier stands for
    load(db, LINKED)
    for path in ("*", "?"):
        err = db.fails("sparql", {"text": PREFIX + "SELECT ?r ?u { BIND((2.5e0 * 2) AS ?r) ?r :R%s ?u }" % path})
        assert err == {"code": "Unsupported",
                       "message": "unsupported: a zero-length path from a computed value that the store does not hold"}
