"""The reference the seeded same-answer test holds SPARQL answers against: small cases whose answers
follow from the algebra by hand, so a fault in the reference cannot pass for the store's."""

import collections

import pytest

import sparql_algebra as algebra

V = "urn:quarnel:v:"
PREFIX = "PREFIX v: <%s> PREFIX xsd: <http://www.w3.org/2001/XMLSchema#> " % V


def iri(name):
    return {"iri": V + name}


def data(triples):
    return algebra.Data([(algebra.term_of_json(iri(s)), algebra.term_of_json(iri(p)),
                          algebra.term_of_json(o)) for s, p, o in triples])


def rows(answer):
    return collections.Counter(frozenset(r.items()) for r in answer)


def want(rows_json):
    return rows([{k: algebra.term_of_json(v) for k, v in r.items()} for r in rows_json])


def dec(lex):
    return {"lex": lex, "datatype": "http://www.w3.org/2001/XMLSchema#decimal"}


def dbl(lex):
    return {"lex": lex, "datatype": "http://www.w3.org/2001/XMLSchema#double"}


OPT = [("a", "p", 1), ("b", "p", 2), ("a", "q", 3)]
NUMS = [("a", "q", 2), ("b", "q", dec("2.0")), ("c", "q", dbl("2.0E0")), ("e", "p", 1)]
LINKS = [("a", "n", 1), ("b", "n", 2), ("a", "l", iri("b")), ("c", "n", 3), ("c", "l", iri("a"))]
FORK = [("a", "l", iri("b")), ("a", "l", iri("c")), ("b", "n", 1), ("c", "n", 1)]
UNION = [("a", "n", 1), ("b", "n", 2), ("a", "l", iri("b")), ("a", "q", 7)]

CASES = [
    # what an OPTIONAL does not match it does not bind, constants, filters and GRAPH included
    (OPT, "SELECT ?s ?x { ?s v:p ?o OPTIONAL { ?s v:q ?o2 BIND(5 AS ?x) } }",
     [{"s": iri("a"), "x": 5}, {"s": iri("b")}]),
    (OPT, "SELECT ?s ?x { ?s v:p ?o OPTIONAL { ?s v:q ?o2 BIND(true AS ?x) FILTER(false) } }",
     [{"s": iri("a")}, {"s": iri("b")}]),
    (OPT, "SELECT ?s ?x { ?s v:p ?o OPTIONAL { BIND(5 AS ?x) FILTER(?o = 1) } }",
     [{"s": iri("a"), "x": 5}, {"s": iri("b")}]),
    (OPT, "SELECT ?s ?x { ?s v:p ?o OPTIONAL { GRAPH v:nosuch { BIND(1 AS ?x) } } }",
     [{"s": iri("a")}, {"s": iri("b")}]),
    (OPT, "SELECT ?s ?z { ?s v:p ?o OPTIONAL { { SELECT ?s (1 AS ?z) { ?s v:q ?x } } } }",
     [{"s": iri("a"), "z": 1}, {"s": iri("b")}]),
    (OPT, "SELECT ?s ?z { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(BOUND(?o) AS ?z) } }",
     [{"s": iri("a"), "z": False}, {"s": iri("b")}]),
    (OPT, "SELECT ?s ?x { ?s v:p ?o OPTIONAL { { FILTER(false) BIND(2 AS ?x) } UNION { ?s v:nowhere ?x } } }",
     [{"s": iri("a")}, {"s": iri("b")}]),
    (OPT, "SELECT (COUNT(?x) AS ?c) { ?s v:p ?o OPTIONAL { ?s v:q ?o2 BIND(true AS ?x) } }", [{"c": 1}]),
    # computed numbers join as terms
    (NUMS, "SELECT ?s ?r { BIND(1 + 1 AS ?r) ?s v:q ?r }", [{"s": iri("a"), "r": 2}]),
    (NUMS, "SELECT ?s ?r { ?e v:p ?o BIND(?o + 1 AS ?r) ?s v:q ?r }", [{"s": iri("a"), "r": 2}]),
    (NUMS, "SELECT ?s { ?s v:q ?r2 FILTER(sameTerm(1 + 1, ?r2)) }", [{"s": iri("a")}]),
    (NUMS, "SELECT ?s { ?s v:q ?r FILTER(?r = 2) }", [{"s": iri("a")}, {"s": iri("b")}, {"s": iri("c")}]),
    # a union branch sees nothing beside the union
    ([("s0", "n", 1), ("s0", "q", -3)], "SELECT ?s ?x { ?s v:n ?e . OPTIONAL { { ?s v:q* ?x } UNION { BIND(?s AS ?x) } } }",
     [{"s": iri("s0"), "x": iri("s0")}, {"s": iri("s0"), "x": -3}, {"s": iri("s0")}]),
    ([("s0", "n", 1), ("s0", "q", -3)],
     "SELECT ?s ?x { ?s v:n ?e . OPTIONAL { { ?s v:q+ ?x } UNION { FILTER(BOUND(?s)) BIND(2 AS ?x) } } }",
     [{"s": iri("s0"), "x": -3}]),
    (UNION, "SELECT ?s ?z { ?s v:n ?e { ?s v:l* ?t } UNION { BIND(?s AS ?z) } }",
     [{"s": iri("a")}, {"s": iri("a")}, {"s": iri("a")}, {"s": iri("b")}, {"s": iri("b")}]),
    (UNION, "SELECT ?s ?t ?x { ?s v:n ?e { ?s v:l+ ?t } UNION { ?t v:n ?e2 OPTIONAL { ?s v:q ?x } } }",
     [{"s": iri("a"), "t": iri("b")}, {"s": iri("a"), "t": iri("a"), "x": 7}, {"s": iri("a"), "t": iri("b"), "x": 7}]),
    # MINUS takes its right side on its own, where the path binds the shared variable
    (LINKS, "SELECT ?s { ?s v:n ?n MINUS { ?s v:l+ ?y FILTER(?s = v:a) } }", [{"s": iri("b")}, {"s": iri("c")}]),
    (LINKS, "SELECT ?s { ?s v:n ?n MINUS { ?s v:l+ ?y FILTER(BOUND(?s)) } }", [{"s": iri("b")}]),
    (LINKS, "SELECT ?s { ?s v:n ?n MINUS { ?s v:l+ ?y FILTER(!BOUND(?s)) } }",
     [{"s": iri("a")}, {"s": iri("b")}, {"s": iri("c")}]),
    (LINKS, "SELECT ?s { ?s v:n ?n MINUS { ?y v:l* ?s FILTER(?y = v:a) } }", [{"s": iri("c")}]),
    # a sequence keeps the rows of its join; a repeated step keeps each end once
    (FORK, "SELECT ?n { v:a v:l+/v:n ?n }", [{"n": 1}, {"n": 1}]),
    (FORK, "SELECT ?n { v:a v:l/v:n ?n }", [{"n": 1}, {"n": 1}]),
    (FORK + [("b", "l", iri("c"))], "SELECT ?m { v:a v:l+ ?m }", [{"m": iri("b")}, {"m": iri("c")}]),
    (FORK + [("b", "l", iri("c"))], "SELECT ?m { v:a (v:l|v:l) ?m }",
     [{"m": iri("b")}, {"m": iri("c")}, {"m": iri("b")}, {"m": iri("c")}]),
    (FORK, "SELECT ?m { v:a v:l? ?m }", [{"m": iri("a")}, {"m": iri("b")}, {"m": iri("c")}]),
    # a group whose argument is never bound answers as a group of none
    ([("a", "p", 1), ("b", "p", 2)],
     "SELECT ?s (SUM(?x) AS ?sm) (AVG(?x) AS ?av) (GROUP_CONCAT(?x) AS ?g) { ?s v:p ?o OPTIONAL { ?s v:q ?x } } GROUP BY ?s",
     [{"s": iri("a"), "sm": 0, "av": 0, "g": ""}, {"s": iri("b"), "sm": 0, "av": 0, "g": ""}]),
    # a zero-length path holds its start term, computed or stored
    ([("a", "R", iri("b"))], "SELECT * { BIND((1 = 2) AS ?r) OPTIONAL { BIND(2 AS ?r) } ?r v:R+ ?u }", []),
    ([("a", "R", iri("b"))], "SELECT * { BIND((1 = 2) AS ?r) OPTIONAL { BIND(2 AS ?r) } ?r v:R* ?u }",
     [{"r": False, "u": False}]),
    # SUM and AVG skip what is no number: a group of no numbers sums to 0
    ([("a", "p", 1), ("a", "q", "x"), ("b", "q", 2), ("b", "q", "y")],
     "SELECT ?s (SUM(?x) AS ?sm) (AVG(?x) AS ?av) { ?s v:q ?x } GROUP BY ?s",
     [{"s": iri("a"), "sm": 0, "av": 0}, {"s": iri("b"), "sm": 2, "av": dbl("2.0E0")}]),
    # STR of a double is the lexical form of the double, DATATYPE its datatype; an IRI is its
    # own IRI and has no datatype
    ([], 'SELECT ?a ?b ?c ?d ?e { BIND(STR(1.5e0 + 1) AS ?a) BIND(STR(1e21 * 1) AS ?b) '
         'BIND(STR(-0.5e0 * 0.25) AS ?c) BIND(STR(0.1e0 + 0.2e0) AS ?d) BIND(STR(1e300 * 1e300) AS ?e) }',
     [{"a": "2.5E0", "b": "1.0E21", "c": "-1.25E-1", "d": "3.0000000000000004E-1", "e": "INF"}]),
    ([], 'SELECT ?a ?b ?c ?d { BIND(DATATYPE(1.5e0 + 1) AS ?a) BIND(DATATYPE(2 * 3) AS ?b) '
         'BIND(DATATYPE(STR(1)) AS ?c) BIND(DATATYPE(IRI(v:a)) AS ?d) }',
     [{"a": {"iri": "http://www.w3.org/2001/XMLSchema#double"},
       "b": {"iri": "http://www.w3.org/2001/XMLSchema#integer"},
       "c": {"iri": "http://www.w3.org/2001/XMLSchema#string"}}]),
    ([("a", "p", {"iri": "http://a/b/../c"})], "SELECT ?s { ?s v:p ?o FILTER(sameTerm(?o, IRI(?o))) }",
     [{"s": iri("a")}]),
    # EXISTS sees the row it is asked for; NOT EXISTS of NOT EXISTS is EXISTS
    (OPT, "SELECT ?s { ?s v:p ?o FILTER EXISTS { ?t v:q ?w FILTER(?w > ?o) } }", [{"s": iri("a")}, {"s": iri("b")}]),
    (OPT, "SELECT ?s { ?s v:p ?o FILTER NOT EXISTS { FILTER NOT EXISTS { ?s v:q ?w } } }", [{"s": iri("a")}]),
    # ordering with a LIMIT, and errors: a FILTER drops the row, a BIND leaves its variable unbound
    (OPT, "SELECT ?s ?o { ?s ?p ?o } ORDER BY DESC(?o) LIMIT 2", None),
    (OPT + [("c", "p", "x")], "SELECT ?s ?o { ?s v:p ?o } ORDER BY DESC(?o) ?s LIMIT 2", None),
    ([("a", "p", 1), ("b", "p", 3), ("c", "p", 2)], "SELECT ?s { ?s v:p ?o } ORDER BY DESC(?o) LIMIT 2",
     [{"s": iri("b")}, {"s": iri("c")}]),
    ([("a", "p", 1), ("b", "p", "x")], "SELECT ?s ?t { ?s v:p ?o BIND(?o < 2 AS ?t) FILTER(!(?o > 5)) }",
     [{"s": iri("a"), "t": True}]),
]


@pytest.mark.parametrize("triples, text, expected", CASES)
def test_reference_answers(triples, text, expected):
    if expected is None:
        # a variable predicate, or an order the standard leaves open, is not modelled
        with pytest.raises(algebra.Unmodelled):
            algebra.answer(PREFIX + text, data(triples))
        return
    got = algebra.answer(PREFIX + text, data(triples))
    if "ORDER BY" in text:
        assert got == [{k: algebra.term_of_json(v) for k, v in r.items()} for r in expected]
    else:
        assert rows(got) == want(expected)
