"""SPARQL: a variable is one RDF term whichever side bound it (several OPTIONALs, a BIND beside
an OPTIONAL, an OPTIONAL over constants), and DISTINCT, GROUP BY and COUNT(DISTINCT) keep
computed numbers apart exactly where their terms differ (2, 2.0E0, 0.0E0 and -0.0E0).

Answers are compared as terms: the integer 2 and the double 2.0 are two answers, and so are
0.0 and -0.0, which Python's == would take for one.
"""

import collections
import math

import pytest

from conftest import V, iri

XSD = "http://www.w3.org/2001/XMLSchema#"
PREFIX = "PREFIX v: <%s> PREFIX xsd: <%s> " % (V, XSD)


def dec(lex):
    return {"lex": lex, "datatype": XSD + "decimal"}


def dbl(lex):
    return {"lex": lex, "datatype": XSD + "double"}


def term(value):
    """A JSON answer value as a term that keeps its datatype and the sign of a zero."""
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("dbl", "nan" if math.isnan(value) else repr(value))
    if isinstance(value, dict):
        if value.get("datatype") == XSD + "double":
            return term(float(value["lex"].replace("INF", "inf")))
        return tuple(sorted((k, term(v)) for k, v in value.items()))
    return (type(value).__name__, value)


def bag(rows):
    return collections.Counter(frozenset((k, term(v)) for k, v in r.items()) for r in rows)


def load(db, triples):
    db.transact([{"op": "assert", "s": iri(s), "p": iri(p), "o": o} for s, p, o in triples])


def answer(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return out["rows"]


A, B, C, D, Z = iri("a"), iri("b"), iri("c"), iri("d"), iri("z")
PQ = [("a", "p", 1), ("b", "p", 2), ("a", "q", 3)]
PQR = PQ + [("b", "r", 4)]
PAIR = [("a", "p", 1), ("b", "p", 2), ("d", "p", 1)]
MIXED = [("a", "p", 1), ("a", "p", 2.0), ("a", "p", dec("1.0"))]
ZEROS = [("a", "p", 0.0), ("a", "p", dbl("-0.0")), ("a", "p", 0), ("a", "p", 1)]

CASES = [
    # one variable bound by two OPTIONALs or a BIND and an OPTIONAL: the row keeps the term of the
    # side that bound it, and an OPTIONAL whose value differs from it leaves the row as it was
    ("double then IRI", PQ,
     "SELECT ?s ?c { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(2.0E0 AS ?c) } OPTIONAL { BIND(v:z AS ?c) } }",
     [{"s": A, "c": 2.0}, {"s": B, "c": Z}]),
    ("boolean then IRI", PQ,
     "SELECT ?s ?c { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(true AS ?c) } OPTIONAL { BIND(v:z AS ?c) } }",
     [{"s": A, "c": True}, {"s": B, "c": Z}]),
    ("IRI then double", PQ,
     "SELECT ?s ?c { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(v:z AS ?c) } OPTIONAL { BIND(2.0E0 AS ?c) } }",
     [{"s": A, "c": Z}, {"s": B, "c": 2.0}]),
    ("decimal then double", PQR,
     "SELECT ?s ?y { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(3.5 AS ?y) } OPTIONAL { ?s v:r ?z BIND(2.0E0 AS ?y) } }",
     [{"s": A, "y": dec("3.5")}, {"s": B, "y": 2.0}]),
    ("their datatypes", PQR,
     "SELECT ?s (DATATYPE(?y) AS ?t) { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(3.5 AS ?y) } "
     "OPTIONAL { ?s v:r ?z BIND(2.0E0 AS ?y) } }",
     [{"s": A, "t": {"iri": XSD + "decimal"}}, {"s": B, "t": {"iri": XSD + "double"}}]),
    ("integer then string", PQR,
     "SELECT ?s ?y { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(?x + 1 AS ?y) } OPTIONAL { ?s v:r ?z BIND('n' AS ?y) } }",
     [{"s": A, "y": 4}, {"s": B, "y": "n"}]),
    ("stored decimal beside an unbound sum", [("c", "n", "x"), ("d", "q", dec("1.5"))],
     "SELECT ?s ?r { v:c v:n 'x' BIND(?x + 1 AS ?r) OPTIONAL { ?s v:q ?r } }",
     [{"s": D, "r": dec("1.5")}]),
    ("stored string beside an unbound sum", [("c", "n", "x"), ("d", "q", "w")],
     "SELECT ?s ?r { v:c v:n 'x' BIND(?x + 1 AS ?r) OPTIONAL { ?s v:q ?r } }",
     [{"s": D, "r": "w"}]),
    # inside an OPTIONAL its own triple binds the variable, whatever an earlier OPTIONAL left
    ("condition sees its own binding", PQ + [("a", "r", "x"), ("a", "r", "y")],
     "SELECT ?s ?o2 { ?s v:p ?o OPTIONAL { ?s v:q ?w BIND(v:z AS ?o2) FILTER(false) } "
     "OPTIONAL { ?s v:r ?o2 FILTER(!BOUND(?o2)) } }",
     [{"s": A}, {"s": B}]),
    ("condition reads the earlier binding", PQ + [("a", "r", "x"), ("b", "r", "y")],
     "SELECT ?s ?o2 { ?s v:p ?o OPTIONAL { ?s v:q ?w BIND(v:z AS ?o2) } "
     "OPTIONAL { ?s v:r ?o3 FILTER(!BOUND(?o2)) } }",
     [{"s": A, "o2": Z}, {"s": B}]),
    # what reads such a variable reads the term each row holds
    ("a test of its kind", PQ,
     "SELECT ?s { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(2.0E0 AS ?c) } OPTIONAL { BIND(v:z AS ?c) } FILTER(isIRI(?c)) }",
     [{"s": B}]),
    ("sameTerm with a constant", PQ,
     "SELECT ?s { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(true AS ?c) } OPTIONAL { BIND(v:z AS ?c) } "
     "FILTER(sameTerm(?c, true)) }",
     [{"s": A}]),
    ("a comparison with a number", PQR,
     "SELECT ?s { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(3.5 AS ?y) } OPTIONAL { ?s v:r ?z BIND(2.0E0 AS ?y) } "
     "FILTER(?y > 3) }",
     [{"s": A}]),
    ("a third side joins the kept term", PQ,
     "SELECT ?s ?c ?k { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(2.0E0 AS ?c) } OPTIONAL { BIND(v:z AS ?c) } "
     "OPTIONAL { BIND(v:z AS ?c) BIND(1 AS ?k) } }",
     [{"s": A, "c": 2.0}, {"s": B, "c": Z, "k": 1}]),
    ("a stored and a computed 3 are one term", PQ,
     "SELECT DISTINCT ?c { ?s v:p ?o OPTIONAL { ?s v:q ?c } OPTIONAL { ?s v:p ?o2 BIND(?o2 + 1 AS ?c) } }",
     [{"c": 3}]),
    # a computed literal is a term like any other
    ("double then language-tagged string", PQ,
     'SELECT ?s ?c { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(2.0E0 AS ?c) } OPTIONAL { BIND(STRLANG("a", "en") AS ?c) } }',
     [{"s": A, "c": 2.0}, {"s": B, "c": {"lex": "a", "lang": "en"}}]),
    ("stored term then typed string", PQ,
     'SELECT ?s ?c { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(?s AS ?c) } OPTIONAL { BIND(STRDT("a", xsd:string) AS ?c) } }',
     [{"s": A, "c": A}, {"s": B, "c": "a"}]),
    ("typed literal then IRI, read", PQ,
     'SELECT ?s (STR(?c) AS ?t) (DATATYPE(?c) AS ?d) { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(STRDT("1", xsd:integer) '
     "AS ?c) } OPTIONAL { BIND(v:z AS ?c) } }",
     [{"s": A, "t": "1", "d": {"iri": XSD + "integer"}}, {"s": B, "t": V + "z"}]),
    ("a path from the kept term", PQ + [("z", "l", A), ("a", "l", B)],
     "SELECT ?s ?c ?y { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(2.0E0 AS ?c) } OPTIONAL { BIND(v:z AS ?c) } ?c v:l+ ?y }",
     [{"s": B, "c": Z, "y": A}, {"s": B, "c": Z, "y": B}]),
    ("a path from the kept stored term", PQ + [("a", "l", B), ("b", "l", C)],
     "SELECT ?s ?y { ?s v:p ?o OPTIONAL { ?s v:q ?x BIND(?s AS ?c) } OPTIONAL { BIND(2.0E0 AS ?c) } ?c v:l+ ?y }",
     [{"s": A, "y": B}, {"s": A, "y": C}]),
    ("a second OPTIONAL that never matches", PQ,
     "SELECT ?s ?y { ?s v:p ?o OPTIONAL { ?s v:l* ?y } OPTIONAL { GRAPH v:nosuch { BIND(2.0E0 AS ?y) } } }",
     [{"s": A, "y": A}, {"s": B, "y": B}]),
    # an OPTIONAL over a constant table of several rows and a constant beside it
    ("VALUES and BIND under OPTIONAL", PAIR,
     "SELECT ?s ?c { ?s v:p ?o OPTIONAL { VALUES ?s { v:a v:b } BIND(5 AS ?c) } }",
     [{"s": A, "c": 5}, {"s": B, "c": 5}, {"s": D}]),
    ("a repeated VALUES row", PAIR,
     "SELECT ?s ?c { ?s v:p ?o OPTIONAL { VALUES ?s { v:d v:d } BIND(5 AS ?c) } }",
     [{"s": A}, {"s": B}, {"s": D, "c": 5}, {"s": D, "c": 5}]),
    ("a sub-select over VALUES", PAIR,
     "SELECT ?s ?c { ?s v:p ?o OPTIONAL { { SELECT ?s (5 AS ?c) { VALUES ?s { v:a v:b } } } } }",
     [{"s": A, "c": 5}, {"s": B, "c": 5}, {"s": D}]),
    # computed numbers of different datatypes are different terms (decimals compute as doubles)
    ("DISTINCT over sums", MIXED,
     "SELECT DISTINCT ?r { v:a v:p ?o BIND(?o + 1 AS ?r) }",
     [{"r": 2}, {"r": 2.0}, {"r": 3.0}]),
    ("DISTINCT in a sub-select", MIXED,
     "SELECT ?r { { SELECT DISTINCT ?r { v:a v:p ?o BIND(?o + 1 AS ?r) } } }",
     [{"r": 2}, {"r": 2.0}, {"r": 3.0}]),
    ("DISTINCT over a sub-select's sums", MIXED,
     "SELECT DISTINCT ?r { { SELECT ?r { v:a v:p ?o BIND(?o + 1 AS ?r) } } }",
     [{"r": 2}, {"r": 2.0}, {"r": 3.0}]),
    ("GROUP BY a sum", MIXED,
     "SELECT ?r (COUNT(*) AS ?n) { v:a v:p ?o BIND(?o + 1 AS ?r) } GROUP BY ?r",
     [{"r": 2, "n": 1}, {"r": 2.0, "n": 1}, {"r": 3.0, "n": 1}]),
    ("COUNT(DISTINCT) of sums", MIXED,
     "SELECT (COUNT(DISTINCT ?r) AS ?n) { v:a v:p ?o BIND(?o + 1 AS ?r) }",
     [{"n": 3}]),
    ("COUNT(DISTINCT) per group", MIXED + [("b", "p", 1), ("b", "p", dec("1.0"))],
     "SELECT ?s (COUNT(DISTINCT ?r) AS ?n) { ?s v:p ?o BIND(?o * 1 AS ?r) } GROUP BY ?s",
     [{"s": A, "n": 3}, {"s": B, "n": 2}]),
    ("equal values stay one", [("a", "p", 1), ("b", "p", 1), ("a", "p", 1.5), ("b", "p", 1.5)],
     "SELECT DISTINCT ?r { ?s v:p ?o BIND(?o + 1 AS ?r) }",
     [{"r": 2}, {"r": 2.5}]),
    ("zeros of both signs", ZEROS,
     "SELECT DISTINCT ?r { v:a v:p ?o BIND(?o * 1 AS ?r) }",
     [{"r": 0.0}, {"r": -0.0}, {"r": 0}, {"r": 1}]),
    ("GROUP BY zeros", ZEROS,
     "SELECT ?r (COUNT(*) AS ?n) { v:a v:p ?o BIND(-?o AS ?r) } GROUP BY ?r",
     [{"r": -0.0, "n": 1}, {"r": 0.0, "n": 1}, {"r": 0, "n": 1}, {"r": -1, "n": 1}]),
    ("COUNT(DISTINCT) of zeros", ZEROS,
     "SELECT (COUNT(DISTINCT ?r) AS ?n) { v:a v:p ?o BIND(?o * 1.0E0 AS ?r) }",
     [{"n": 3}]),
    ("computed doubles that are one term", [("a", "p", 1), ("a", "p", 1.0), ("a", "p", dec("1.0"))],
     "SELECT DISTINCT ?r { v:a v:p ?o BIND(?o * 1.0E0 AS ?r) }",
     [{"r": 1.0}]),
]


# One term, held as a stored term on one row and computed on another: DISTINCT, GROUP BY and
# COUNT(DISTINCT) see it once. Each entry: the stored object, an expression computing the same
# term, and the answer it reads as.
ONE_TERM = [
    ("short string", "x", 'CONCAT("x", "")', "x"),
    ("long string", "a longer string", 'CONCAT("a longer ", "string")', "a longer string"),
    ("double", 2.0, "1.0e0 * 2", 2.0),
    ("decimal product", 2.0, "2 * 1.0", 2.0),
    ("infinity", dbl("INF"), "1e300 * 1e300", dbl("INF")),
    ("zero", 0.0, "0.0E0 * 1", 0.0),
    ("IRI", Z, 'IRI("urn:quarnel:v:z")', Z),
    ("language-tagged string", {"lex": "x", "lang": "en"}, 'STRLANG("x", "en")', {"lex": "x", "lang": "en"}),
    ("integer past the inline range", 2 ** 59, "576460752303423487 + 1", {"$int": str(2 ** 59)}),
    ("large integer", 2 ** 62 + 3, "4611686018427387900 + 7", {"$int": str(2 ** 62 + 3)}),
    ("date", {"lex": "2024-01-31", "datatype": XSD + "date"}, 'STRDT("2024-01-31", xsd:date)',
     {"lex": "2024-01-31", "datatype": XSD + "date"}),
]
ONE_TERM_BODY = "{ ?s v:p ?o OPTIONAL { ?s v:q ?c } OPTIONAL { BIND(%s AS ?c) } }"
ONE_TERM_DATA = [("a", "p", 1), ("b", "p", 2)]


def one_term_cases():
    for name, stored, expr, shown in ONE_TERM:
        data = ONE_TERM_DATA + [("a", "q", stored)]
        body = ONE_TERM_BODY % expr
        yield ("one term: DISTINCT, " + name, data, "SELECT DISTINCT ?c " + body, [{"c": shown}])
        yield ("one term: GROUP BY, " + name, data, "SELECT ?c (COUNT(*) AS ?n) %s GROUP BY ?c" % body,
               [{"c": shown, "n": 2}])
        yield ("one term: COUNT(DISTINCT), " + name, data, "SELECT (COUNT(DISTINCT ?c) AS ?n) " + body, [{"n": 1}])


CASES += list(one_term_cases()) + [
    ("one term: DISTINCT in a sub-select", ONE_TERM_DATA + [("a", "q", "x")],
     "SELECT ?c { { SELECT DISTINCT ?c %s } }" % (ONE_TERM_BODY % 'CONCAT("x", "")'), [{"c": "x"}]),
    ("one term: HAVING over the group", ONE_TERM_DATA + [("a", "q", 2.0)],
     "SELECT ?c %s GROUP BY ?c HAVING(COUNT(*) > 1)" % (ONE_TERM_BODY % "1.0e0 * 2"), [{"c": 2.0}]),
    ("one term: the fallback form", [("s1", "nick", "BOB"), ("s2", "name", "bob")],
     "SELECT DISTINCT ?x { ?s ?p ?o OPTIONAL { ?s v:nick ?x } OPTIONAL { ?s v:name ?n BIND(UCASE(?n) AS ?x) } "
     "FILTER(BOUND(?x)) }", [{"x": "BOB"}]),
    ("one term: reached by a path", ONE_TERM_DATA + [("a", "q", 2.0)],
     "SELECT DISTINCT ?c { ?s v:p ?o OPTIONAL { ?s v:q+ ?c } OPTIONAL { BIND(2 * 1.0 AS ?c) } }", [{"c": 2.0}]),
    # terms that are equal values but two terms stay two
    ("two terms: a string and a tagged one", ONE_TERM_DATA + [("a", "q", "x")],
     "SELECT DISTINCT ?c " + ONE_TERM_BODY % 'STRLANG("x", "en")', [{"c": "x"}, {"c": {"lex": "x", "lang": "en"}}]),
    ("two terms: an integer and a double", ONE_TERM_DATA + [("a", "q", 2)],
     "SELECT (COUNT(DISTINCT ?c) AS ?n) " + ONE_TERM_BODY % "1.0e0 * 2", [{"n": 2}]),
    ("two terms: a string and a number", ONE_TERM_DATA + [("a", "q", "2")],
     "SELECT ?c (COUNT(*) AS ?n) %s GROUP BY ?c" % (ONE_TERM_BODY % "1 + 1"), [{"c": "2", "n": 1}, {"c": 2, "n": 1}]),
    ("two terms: zeros of both signs", ONE_TERM_DATA + [("a", "q", dbl("-0.0"))],
     "SELECT DISTINCT ?c " + ONE_TERM_BODY % "0.0E0 * 1", [{"c": -0.0}, {"c": 0.0}]),
]


@pytest.mark.parametrize("data, text, want", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bindings(db, data, text, want):
    load(db, data)
    assert bag(answer(db, text)) == bag(want)


@pytest.mark.parametrize("data, text, want", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_reference_agrees(data, text, want):
    """The algebra evaluator the seeded test trusts gives these answers too, where it models them."""
    import sparql_algebra as algebra

    triples = algebra.Data([(algebra.term_of_json(iri(s)), algebra.term_of_json(iri(p)), algebra.term_of_json(o))
                            for s, p, o in data])
    try:
        got = algebra.answer(PREFIX + text, triples)
    except algebra.Unmodelled as e:
        pytest.skip("not modelled: %s" % e)
    counted = lambda rows: collections.Counter(frozenset(r.items()) for r in rows)  # noqa: E731
    assert counted(got) == counted([{k: algebra.term_of_json(v) for k, v in r.items()} for r in want])
