"""SPARQL: DISTINCT decides which rows come back, never what a value is to the readers after it;
a term made by STRDT, STRLANG or IRI() is the term it names to every reader; sameTerm finds a
constant the store does not hold.

Each query is held against its twin, the same question asked without DISTINCT (or with the
made term written as its constant), and both against the answer.
"""

import collections
import json

import pytest

from conftest import V, iri

XSD = "http://www.w3.org/2001/XMLSchema#"
PREFIX = "PREFIX v: <%s> PREFIX xsd: <%s> " % (V, XSD)


def dec(lex):
    return {"lex": lex, "datatype": XSD + "decimal"}


def load(db, triples):
    db.transact([{"op": "assert", "s": iri(s) if isinstance(s, str) else s, "p": iri(p),
                  "o": o} for s, p, o in triples])


def rows(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return out["rows"]


def bag(rs):
    def key(v):
        return ("f", repr(v)) if isinstance(v, float) else (type(v).__name__, json.dumps(v, sort_keys=True))
    return collections.Counter(frozenset((k, key(v)) for k, v in r.items()) for r in rs)


A, B, C, D = iri("a"), iri("b"), iri("c"), iri("d")
PRICES = [("a", "price", dec("12.50")), ("b", "cost", 10), ("c", "price", dec("9.99")), ("d", "price", 100)]
# one variable that two OPTIONALs bind: a stored price, or a cost made into one
W = ("{ ?s ?pp ?any OPTIONAL { ?s v:price ?x } OPTIONAL { ?s v:cost ?c BIND(?c * 1.1 AS ?x) } "
     "FILTER(BOUND(?x)) }")
SUB = "{ SELECT DISTINCT ?s ?x WHERE %s }" % W
PLAIN = "{ SELECT ?s ?x WHERE %s }" % W
ZONED = {"lex": "2024-01-31Z", "datatype": XSD + "date"}
# a stored term beside a computed one in one column, each kind of term
TWIN_BODY = "{ ?s v:p ?o OPTIONAL { ?s v:q ?c } OPTIONAL { ?s v:p ?o2 BIND(STR(?o2) AS ?c) } }"
TWIN_DATA = [("a", "p", 1), ("b", "p", 2)]

# name, data, query, twin, answer (a list where the order is fixed)
CASES = [
    ("ordered under DISTINCT", PRICES, "SELECT DISTINCT ?s ?x WHERE %s ORDER BY ?x" % W,
     "SELECT ?s ?x WHERE %s ORDER BY ?x" % W, [C, B, A, D]),
    ("a filter after DISTINCT", PRICES, "SELECT ?s { %s FILTER(?x > 10) }" % SUB,
     "SELECT ?s { %s FILTER(?x > 10) }" % PLAIN, [{"s": A}, {"s": B}, {"s": D}]),
    ("aggregates after DISTINCT", PRICES, "SELECT (MAX(?x) AS ?m) (MIN(?x) AS ?n) { %s }" % SUB,
     "SELECT (MAX(?x) AS ?m) (MIN(?x) AS ?n) { %s }" % PLAIN, [{"m": 100, "n": dec("9.99")}]),
    ("a join after DISTINCT", PRICES, "SELECT ?t { %s ?t v:price ?x }" % SUB,
     "SELECT ?t { %s ?t v:price ?x }" % PLAIN, [{"t": A}, {"t": C}, {"t": D}]),
    ("isNumeric after DISTINCT", PRICES, "SELECT ?s { %s FILTER(isNumeric(?x)) }" % SUB,
     "SELECT ?s { %s FILTER(isNumeric(?x)) }" % PLAIN, [{"s": A}, {"s": B}, {"s": C}, {"s": D}]),
    ("EXISTS after DISTINCT", PRICES, "SELECT ?s { %s FILTER EXISTS { ?t v:price ?x } }" % SUB,
     "SELECT ?s { %s FILTER EXISTS { ?t v:price ?x } }" % PLAIN, [{"s": A}, {"s": C}, {"s": D}]),
    ("MINUS after DISTINCT", PRICES, "SELECT ?s { %s MINUS { ?t v:price ?x } }" % SUB,
     "SELECT ?s { %s MINUS { ?t v:price ?x } }" % PLAIN, [{"s": B}]),
    ("sameTerm after DISTINCT", TWIN_DATA + [("a", "q", {"lex": "a", "lang": "en"})],
     'SELECT ?c { { SELECT DISTINCT ?c %s } FILTER(sameTerm(?c, "a"@en)) }' % TWIN_BODY,
     'SELECT ?c { %s FILTER(sameTerm(?c, "a"@en)) }' % TWIN_BODY, [{"c": {"lex": "a", "lang": "en"}}]),
    ("a large integer after DISTINCT", TWIN_DATA + [("a", "q", 2 ** 59)],
     "SELECT ?c { { SELECT DISTINCT ?c %s } FILTER(sameTerm(?c, %d)) }" % (TWIN_BODY, 2 ** 59),
     "SELECT ?c { %s FILTER(sameTerm(?c, %d)) }" % (TWIN_BODY, 2 ** 59), [{"c": {"$int": str(2 ** 59)}}]),
    ("a zoned date after DISTINCT", TWIN_DATA + [("a", "q", ZONED)],
     'SELECT ?c { { SELECT DISTINCT ?c %s } FILTER(?c = "2024-01-31Z"^^xsd:date) }' % TWIN_BODY,
     'SELECT ?c { %s FILTER(?c = "2024-01-31Z"^^xsd:date) }' % TWIN_BODY, [{"c": ZONED}]),
    ("an IRI is no boolean after DISTINCT", TWIN_DATA + [("a", "q", iri("z"))],
     "SELECT ?c ?r { { SELECT DISTINCT ?c %s } BIND(IF(?c, 1, 0) AS ?r) FILTER(isIRI(?c)) }" % TWIN_BODY,
     "SELECT ?c ?r { %s BIND(IF(?c, 1, 0) AS ?r) FILTER(isIRI(?c)) }" % TWIN_BODY, [{"c": iri("z")}]),
    ("a zoned date orders after the strings under DISTINCT", TWIN_DATA + [("a", "q", ZONED), ("c", "p", "x")],
     "SELECT DISTINCT ?c %s ORDER BY ?c" % TWIN_BODY, "SELECT ?c %s ORDER BY ?c" % TWIN_BODY, ["2", "x", ZONED]),
    # a literal made of its parts is the term it names
    ("STRDT joins the integer", [("a", "p", 2), ("a", "p", 3)],
     'SELECT ?s { BIND(STRDT("2", xsd:integer) AS ?c) ?s v:p ?c }', "SELECT ?s { BIND(2 AS ?c) ?s v:p ?c }",
     [{"s": A}]),
    ("STRDT is the number", [],
     'SELECT ?e ?s ?n ?p { BIND(STRDT("2", xsd:integer) AS ?c) BIND(?c = 2 AS ?e) BIND(sameTerm(?c, 2) AS ?s) '
     'BIND(isNumeric(?c) AS ?n) BIND(?c + 1 AS ?p) }',
     "SELECT ?e ?s ?n ?p { BIND(2 AS ?c) BIND(?c = 2 AS ?e) BIND(sameTerm(?c, 2) AS ?s) "
     "BIND(isNumeric(?c) AS ?n) BIND(?c + 1 AS ?p) }", [{"e": True, "s": True, "n": True, "p": 3}]),
    ("STRDT joins the decimal", [("a", "p", dec("1.5"))],
     'SELECT ?s ?n ?p { BIND(STRDT("1.50", xsd:decimal) AS ?c) ?s v:p ?c BIND(isNumeric(?c) AS ?n) '
     "BIND(?c = 1.5 AS ?p) }",
     "SELECT ?s ?n ?p { BIND(1.5 AS ?c) ?s v:p ?c BIND(isNumeric(?c) AS ?n) BIND(?c = 1.5 AS ?p) }",
     [{"s": A, "n": True, "p": True}]),
    ("STRDT joins the date, boolean and double", [("a", "p", {"lex": "2024-01-31", "datatype": XSD + "date"}),
                                                  ("b", "p", True), ("c", "p", 2.5)],
     'SELECT ?s { VALUES (?l ?t) { ("2024-01-31" xsd:date) ("true" xsd:boolean) ("2.5E0" xsd:double) } '
     "BIND(STRDT(?l, ?t) AS ?c) ?s v:p ?c }",
     'SELECT ?s { VALUES ?c { "2024-01-31"^^xsd:date true 2.5E0 } ?s v:p ?c }', [{"s": A}, {"s": B}, {"s": C}]),
    ("STRDT beside a stored twin", [("a", "p", 1), ("a", "q", 2), ("a", "n", 2)],
     "SELECT ?c ?n { ?s v:p ?o OPTIONAL { ?s v:q ?c } OPTIONAL { ?s v:n ?n BIND(STRDT(STR(?n), xsd:integer) AS ?c) } }",
     "SELECT ?c ?n { ?s v:p ?o OPTIONAL { ?s v:q ?c } OPTIONAL { ?s v:n ?n BIND(?n AS ?c) } }", [{"c": 2, "n": 2}]),
    ("STRLANG is the tagged string", [("a", "p", {"lex": "a", "lang": "en"})],
     'SELECT ?s ?t ?e { BIND(STRLANG("a", "EN") AS ?c) ?s v:p ?c BIND(sameTerm(?c, "a"@en) AS ?t) '
     'BIND(?c = "a"@en AS ?e) }',
     'SELECT ?s ?t ?e { BIND("a"@en AS ?c) ?s v:p ?c BIND(sameTerm(?c, "a"@en) AS ?t) BIND(?c = "a"@en AS ?e) }',
     [{"s": A, "t": True, "e": True}]),
    ("STRLANG beside the constant", [],
     'SELECT ?t ?e { BIND(STRLANG("a", "en") AS ?c) BIND(sameTerm(?c, "a"@en) AS ?t) BIND(?c = "a"@en AS ?e) }',
     'SELECT ?t ?e { BIND("a"@en AS ?c) BIND(sameTerm(?c, "a"@en) AS ?t) BIND(?c = "a"@en AS ?e) }',
     [{"t": True, "e": True}]),
    ("an integer cast past the inline range", [("a", "p", 2 ** 59)],
     'SELECT ?c ?d { v:a v:p ?o BIND(xsd:integer("576460752303423488") AS ?c) BIND(xsd:integer(STR(?o)) AS ?d) }',
     "SELECT ?c ?d { v:a v:p ?o BIND(576460752303423487 + 1 AS ?c) BIND(?o AS ?d) }",
     [{"c": {"$int": str(2 ** 59)}, "d": {"$int": str(2 ** 59)}}]),
    ("a computed literal compares as its term", [("a", "d", {"lex": "2024-01-01T10:00:00Z", "datatype": XSD + "dateTime"})],
     'SELECT ?x { v:a v:d ?d BIND(TIMEZONE(?d) = "PT0S"^^xsd:dayTimeDuration AS ?x) }',
     'SELECT ?x { BIND("PT0S"^^xsd:dayTimeDuration AS ?z) BIND(?z = "PT0S"^^xsd:dayTimeDuration AS ?x) }',
     [{"x": True}]),
    ("a computed IRI is no string of its text", [],
     'SELECT ?x { BIND(IRI("urn:x:a") = STR(IRI("urn:x:a")) AS ?x) }', 'SELECT ?x { BIND(<urn:x:a> = "urn:x:a" AS ?x) }',
     [{"x": False}]),
    # the IRI of a node is the node
    ("IRI() of a node's IRI is the node", [("s2", "q", {"node": 1})],
     'SELECT ?t ?c ?e ?s { BIND(IRI("urn:quarnel:node:1") AS ?c) ?t v:q ?c BIND(?c = <urn:quarnel:node:1> AS ?e) '
     "BIND(sameTerm(?c, <urn:quarnel:node:1>) AS ?s) }",
     "SELECT ?t ?c ?e ?s { BIND(<urn:quarnel:node:1> AS ?c) ?t v:q ?c BIND(?c = <urn:quarnel:node:1> AS ?e) "
     "BIND(sameTerm(?c, <urn:quarnel:node:1>) AS ?s) }",
     [{"t": iri("s2"), "c": {"node": 1}, "e": True, "s": True}]),
    ("IRI() of a stored node's text", [("s2", "q", {"node": 1})],
     "SELECT ?t { ?s v:q ?n BIND(IRI(STR(?n)) AS ?c) ?t v:q ?c FILTER(?c = ?n && sameTerm(?c, ?n)) }",
     "SELECT ?t { ?s v:q ?n BIND(?n AS ?c) ?t v:q ?c }", [{"t": iri("s2")}]),
    ("IRI() of a blank node's IRI is blank", [],
     'SELECT ?b ?i { BIND(isBlank(IRI("urn:quarnel:bnode:1")) AS ?b) BIND(isIRI(IRI("urn:quarnel:bnode:1")) AS ?i) }',
     "SELECT ?b ?i { BIND(isBlank(<urn:quarnel:bnode:1>) AS ?b) BIND(isIRI(<urn:quarnel:bnode:1>) AS ?i) }",
     [{"b": True, "i": False}]),
    ("IRI() shows the node with and without DISTINCT", [("s2", "q", {"node": 1})],
     'SELECT DISTINCT ?c { ?s v:q ?n OPTIONAL { ?s v:q ?c } OPTIONAL { BIND(IRI("urn:quarnel:node:1") AS ?c) } }',
     'SELECT ?c { BIND(IRI("urn:quarnel:node:1") AS ?c) }', [{"c": {"node": 1}}]),
    # a constant the store does not hold
    ("sameTerm with an IRI not held", [], "SELECT ?c { VALUES ?c { v:zz } FILTER(sameTerm(?c, v:zz)) }",
     "SELECT ?c { VALUES ?c { v:zz } }", [{"c": iri("zz")}]),
    ("sameTerm with a double not held", [], "SELECT ?c { VALUES ?c { 2.5E0 } FILTER(sameTerm(?c, 2.5E0)) }",
     "SELECT ?c { VALUES ?c { 2.5E0 } }", [{"c": 2.5}]),
    ("sameTerm with a long string not held", [],
     'SELECT ?c { VALUES ?c { "sixteen bytes..." } FILTER(sameTerm(?c, "sixteen bytes...")) }',
     'SELECT ?c { VALUES ?c { "sixteen bytes..." } }', [{"c": "sixteen bytes..."}]),
    ("sameTerm of a computed large integer", [],
     "SELECT ?s { BIND(sameTerm(576460752303423487 + 1, 576460752303423488) AS ?s) }",
     "SELECT ?s { BIND(576460752303423487 + 1 = 576460752303423488 AS ?s) }", [{"s": True}]),
]


@pytest.mark.parametrize("data, text, twin, want", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_named_terms(db, data, text, twin, want):
    load(db, data)
    got, other = rows(db, text), rows(db, twin)
    if "ORDER BY" in text:
        shown = [r.get("s", r.get("c")) for r in got]
        assert shown == want and [r.get("s", r.get("c")) for r in other] == want
    else:
        assert bag(got) == bag(want) and bag(other) == bag(want)


def test_update_reads_strdt_as_the_integer(db):
    """One update reads one value one way: the FILTER and the template agree on STRDT's term."""
    load(db, [("a", "p", 2), ("a", "p", 3)])
    db.call("sparql", {"text": PREFIX + 'DELETE { ?s v:p ?o } WHERE { ?s v:p ?o FILTER(?o != STRDT("2", xsd:integer)) }'})
    assert [r["o"] for r in rows(db, "SELECT ?o { v:a v:p ?o }")] == [2]
    before = db.call("triples", {})
    db.call("sparql", {"text": PREFIX + 'INSERT { v:a v:p ?c } WHERE { BIND(STRDT("2", xsd:integer) AS ?c) }'})
    assert db.call("triples", {}) == before


NAN, ZERO, NEG_ZERO = ({"lex": lex, "datatype": XSD + "double"} for lex in ("NaN", "0.0E0", "-0.0E0"))
# Each term by the name of the row that holds it.
SPECIAL = '(1 "NaN"^^xsd:double) (2 "0.0E0"^^xsd:double) (3 "-0.0E0"^^xsd:double) (4 "chat"@fr)'


@pytest.mark.parametrize("constant, want", [
    ('"NaN"^^xsd:double', [1]), ('STRDT("NaN", xsd:double)', [1]),
    ('"0.0E0"^^xsd:double', [2]), ('"-0.0E0"^^xsd:double', [3]), ('STRDT("-0.0E0", xsd:double)', [3]),
], ids=["nan", "nan-strdt", "zero", "negative-zero", "negative-zero-strdt"])
def test_same_term_finds_nan_and_signed_zeros(db, constant, want):
    """sameTerm of a double the store does not hold finds that term, NaN itself and each zero
    apart from the other, as a FILTER and as a value; the store that holds every term, and the
    constant joined or bound first, answer the same."""
    for held in (False, True):
        if held:
            load(db, [("h", "p", t) for t in (NAN, ZERO, NEG_ZERO)])
        for text in ["SELECT ?k { VALUES (?k ?x) { %s } FILTER(sameTerm(?x, %s)) }" % (SPECIAL, constant),
                     "SELECT ?k { VALUES (?k ?x) { %s } BIND(sameTerm(?x, %s) AS ?s) FILTER(?s) }" % (SPECIAL, constant),
                     "SELECT ?k { VALUES (?k ?x) { %s } BIND(%s AS ?c) FILTER(sameTerm(?x, ?c)) }" % (SPECIAL, constant),
                     "SELECT ?k { VALUES (?k ?x) { %s } { SELECT (%s AS ?x) {} } }" % (SPECIAL, constant)]:
            assert sorted(r["k"] for r in rows(db, text)) == want, (held, text)
