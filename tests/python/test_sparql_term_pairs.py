"""SPARQL: two terms that are not the same answer so to every reader, whichever side made them.

A computed IRI that names no node is no node; a literal made by STRDT is the literal it names
even where its lexical form is ill-typed, and then compares with nothing but itself; a made
zoned date compares by its instant; a boolean is no number. Each query is held against its
twin, the same question with the made term written as its constant (or as a stored term), and
both against the answer.
"""

import pytest

from conftest import V, iri
from test_sparql_named_terms import PREFIX, XSD, bag, load, rows

A, B, C = iri("a"), iri("b"), iri("c")
NODES = [("a", "p", {"node": 1}), ("b", "p", {"bnode": 1}), ("c", "p", iri("z"))]
XDATE = {"lex": "x", "datatype": XSD + "date"}
ODD = {"lex": "x", "datatype": V + "dt"}
NAN = {"lex": "NaN", "datatype": XSD + "double"}
DAY = {"lex": "2024-01-31", "datatype": XSD + "date"}
# made through VALUES, so that no step can take the made term for a constant
MADE_X = 'VALUES (?l ?t) { ("x" xsd:date) } BIND(STRDT(?l, ?t) AS ?m)'

# name, data, query, twin, answer
CASES = [
    # a computed IRI that names nothing is another term than every node
    ("!= IRI() beside nodes", NODES, 'SELECT ?s { ?s v:p ?o FILTER(?o != IRI("urn:x:a")) }',
     "SELECT ?s { ?s v:p ?o FILTER(?o != <urn:x:a>) }", [{"s": A}, {"s": B}, {"s": C}]),
    ("!sameTerm IRI() beside nodes", NODES, 'SELECT ?s { ?s v:p ?o FILTER(!sameTerm(?o, IRI("urn:x:a"))) }',
     "SELECT ?s { ?s v:p ?o FILTER(!sameTerm(?o, <urn:x:a>)) }", [{"s": A}, {"s": B}, {"s": C}]),
    ("NOT IN IRI() beside nodes", NODES, 'SELECT ?s { ?s v:p ?o FILTER(?o NOT IN (IRI("urn:x:a"))) }',
     "SELECT ?s { ?s v:p ?o FILTER(?o NOT IN (<urn:x:a>)) }", [{"s": A}, {"s": B}, {"s": C}]),
    ("sameTerm IRI() bound beside nodes", NODES, 'SELECT ?s ?r { ?s v:p ?o BIND(sameTerm(IRI("urn:x:a"), ?o) AS ?r) }',
     "SELECT ?s ?r { ?s v:p ?o BIND(sameTerm(<urn:x:a>, ?o) AS ?r) }",
     [{"s": A, "r": False}, {"s": B, "r": False}, {"s": C, "r": False}]),
    ("IRI() in OPTIONAL beside nodes", NODES,
     'SELECT ?s ?x { ?s v:p ?o OPTIONAL { BIND(IRI("urn:x:a") AS ?x) FILTER(?x != ?o) } }',
     "SELECT ?s ?x { ?s v:p ?o OPTIONAL { BIND(<urn:x:a> AS ?x) FILTER(?x != ?o) } }",
     [{"s": s, "x": {"iri": "urn:x:a"}} for s in (A, B, C)]),
    ("IRI() of a node's IRI not canonical", NODES, 'SELECT ?s { ?s v:p ?o FILTER(?o != IRI("urn:quarnel:node:+1")) }',
     "SELECT ?s { ?s v:p ?o FILTER(?o != <urn:quarnel:node:+1>) }", [{"s": A}, {"s": B}, {"s": C}]),
    ("IRI() of a computed text beside nodes", NODES,
     'SELECT ?s { ?s v:p ?o VALUES ?x { "urn:x:a" } FILTER(?o != IRI(?x) && !sameTerm(IRI(?x), ?o)) }',
     "SELECT ?s { ?s v:p ?o }", [{"s": A}, {"s": B}, {"s": C}]),
    # an ill-typed literal made by STRDT is the literal it names, and nothing else
    ("= STRDT of an ill-typed date", [],
     'SELECT ?e ?n { BIND(STRDT("x", xsd:date) = "x"^^xsd:date AS ?e) BIND(STRDT("x", xsd:date) != "x"^^xsd:date AS ?n) }',
     'SELECT ?e ?n { BIND("x"^^xsd:date = "x"^^xsd:date AS ?e) BIND("x"^^xsd:date != "x"^^xsd:date AS ?n) }',
     [{"e": True, "n": False}]),
    ("!= a made ill-typed date", [("a", "p", XDATE), ("b", "p", 3)],
     "SELECT ?s { %s ?s v:p ?o FILTER(?o != ?m) }" % MADE_X, 'SELECT ?s { ?s v:p ?o FILTER(?o != "x"^^xsd:date) }',
     [{"s": B}]),
    ("IN a made ill-typed date", [("a", "p", XDATE), ("b", "p", 3)],
     "SELECT ?s { %s ?s v:p ?o FILTER(?o IN (?m, 7)) }" % MADE_X,
     'SELECT ?s { ?s v:p ?o FILTER(?o IN ("x"^^xsd:date, 7)) }', [{"s": A}]),
    ("a made ill-typed date beside another datatype", [("t", "p", ODD)],
     'SELECT ?a ?b ?c { v:t v:p ?o %s BIND(?m = ?o AS ?a) BIND(?m = "x"^^v:dt AS ?b) BIND(sameTerm(?m, ?o) AS ?c) }'
     % MADE_X,
     'SELECT ?a ?b ?c { v:t v:p ?o BIND("x"^^xsd:date = ?o AS ?a) BIND("x"^^xsd:date = "x"^^v:dt AS ?b) '
     'BIND(sameTerm("x"^^xsd:date, ?o) AS ?c) }', [{"a": False, "b": False, "c": False}]),
    ("a made ill-typed dateTime finds no other datatype", [("t", "p", ODD)],
     'SELECT ?o { v:t v:p ?o FILTER(?o = STRDT("x", xsd:dateTime)) }',
     'SELECT ?o { v:t v:p ?o FILTER(?o = "x"^^xsd:dateTime) }', []),
    ("a made ill-typed literal does not order", [],
     'SELECT ?a ?b ?c { BIND(STRDT("x", xsd:date) > "5"^^xsd:long AS ?a) '
     'BIND(STRDT("abc", xsd:double) < "x y"^^v:dt AS ?b) BIND(STRDT("abc", xsd:integer) < STRDT("abd", xsd:integer) AS ?c) }',
     'SELECT ?a ?b ?c { BIND("x"^^xsd:date > "5"^^xsd:long AS ?a) BIND("abc"^^xsd:double < "x y"^^v:dt AS ?b) '
     'BIND("abc"^^xsd:integer < "abd"^^xsd:integer AS ?c) }', [{}]),
    # NaN orders with nothing, whoever made the other side
    ("a made number beside NaN", [("t", "p", NAN)],
     'SELECT ?a ?b ?c { v:t v:p ?n BIND(STRDT("1.5", xsd:decimal) < ?n AS ?a) '
     'BIND(STRDT("99999999999999999999", xsd:integer) <= ?n AS ?b) '
     'BIND(STRDT("1.5", xsd:decimal) < STRDT("NaN", xsd:double) AS ?c) }',
     'SELECT ?a ?b ?c { v:t v:p ?n BIND(1.5 < ?n AS ?a) BIND(99999999999999999999 <= ?n AS ?b) '
     'BIND(1.5 < "NaN"^^xsd:double AS ?c) }', [{"a": False, "b": False, "c": False}]),
    # integers at the 64-bit edge are equal exactly
    ("a made integer at the 64-bit edge", [("d", "p", {"$int": "9223372036854775808"}), ("e", "p", 9223372036854775807)],
     'SELECT ?s ?i { ?s v:p ?o BIND(?o = STRDT("9223372036854775807", xsd:integer) AS ?e) '
     'BIND(?o IN (STRDT("9223372036854775808", xsd:integer)) AS ?i) FILTER(?e) }',
     "SELECT ?s ?i { ?s v:p ?o BIND(?o = 9223372036854775807 AS ?e) BIND(?o IN (9223372036854775808) AS ?i) FILTER(?e) }",
     [{"s": iri("e"), "i": False}]),
    # a made zoned date is its instant
    ("made zoned dates compare by instant", [("t", "d", DAY)],
     'SELECT ?e ?l ?g { v:t v:d ?d BIND(STRDT("2024-01-31+14:00", xsd:date) = STRDT("2024-01-30-10:00", xsd:date) AS ?e) '
     'BIND(?d < STRDT("2024-01-31+14:00", xsd:date) AS ?l) BIND(STRDT("2024-01-30-10:00", xsd:date) > ?d AS ?g) }',
     'SELECT ?e ?l ?g { v:t v:d ?d BIND("2024-01-31+14:00"^^xsd:date = "2024-01-30-10:00"^^xsd:date AS ?e) '
     'BIND(?d < "2024-01-31+14:00"^^xsd:date AS ?l) BIND("2024-01-30-10:00"^^xsd:date > ?d AS ?g) }',
     [{"e": True, "l": False, "g": False}]),
    # readers of one term answer one way
    ("an IRI has no truth value", NODES, 'SELECT ?s ?r { ?s v:p ?o BIND(IF(IRI("urn:x:a"), 1, 0) AS ?r) FILTER(IRI("urn:x:a") || true) }',
     "SELECT ?s ?r { ?s v:p ?o BIND(IF(<urn:x:a>, 1, 0) AS ?r) FILTER(<urn:x:a> || true) }",
     [{"s": A}, {"s": B}, {"s": C}]),
    ("truth values of made literals", [],
     'SELECT ?a ?b ?c ?d ?e ?f { BIND(IF(STRDT("yes", xsd:boolean), 1, 0) AS ?a) BIND(IF(STRDT("0.0", xsd:decimal), 1, 0) AS ?b) '
     'BIND(IF(STRDT("-0.0", xsd:decimal), 1, 0) AS ?c) BIND(IF(STRDT("2024-01-31Z", xsd:date), 1, 0) AS ?d) '
     'BIND(IF(STRDT("7", xsd:long), 1, 0) AS ?e) BIND(IF(STRDT("abc", xsd:integer), 1, 0) AS ?f) }',
     'SELECT ?a ?b ?c ?d ?e ?f { BIND(IF("yes"^^xsd:boolean, 1, 0) AS ?a) BIND(IF(0.0, 1, 0) AS ?b) '
     'BIND(IF(-0.0, 1, 0) AS ?c) BIND(IF("2024-01-31Z"^^xsd:date, 1, 0) AS ?d) BIND(IF("7"^^xsd:long, 1, 0) AS ?e) '
     'BIND(IF("abc"^^xsd:integer, 1, 0) AS ?f) }', [{"a": 0, "b": 0, "c": 0, "f": 0}]),
    ("truth values of stored ill-typed literals", [("a", "p", {"lex": "yes", "datatype": XSD + "boolean"}),
                                                  ("b", "p", {"lex": "abc", "datatype": XSD + "integer"}),
                                                  ("c", "p", XDATE)],
     "SELECT ?s ?r { ?s v:p ?o BIND(IF(?o, 1, 0) AS ?r) }",
     "SELECT ?s ?r { ?s v:p ?o BIND(STRDT(STR(?o), DATATYPE(?o)) AS ?m) BIND(IF(?m, 1, 0) AS ?r) }",
     [{"s": A, "r": 0}, {"s": B, "r": 0}, {"s": C}]),
    ("LANG of an IRI is an error", NODES,
     'SELECT ?a ?b { v:c v:p ?o BIND(LANG(IRI("urn:x:a")) AS ?a) BIND(LANG(<urn:x:a>) AS ?b) }',
     "SELECT ?a ?b { v:c v:p ?o BIND(LANG(?o) AS ?a) BIND(LANG(IRI(STR(?o))) AS ?b) }", [{}]),
    ("isNumeric of a boolean and of ill-typed literals", [("a", "p", {"lex": "abc", "datatype": XSD + "integer"}),
                                                         ("b", "p", XDATE)],
     'SELECT ?s ?a ?b ?n { ?s v:p ?o BIND(isNumeric(1 < 2) AS ?a) BIND(isNumeric(xsd:boolean("true")) AS ?b) '
     "BIND(isNumeric(?o) AS ?n) }",
     'SELECT ?s ?a ?b ?n { ?s v:p ?o BIND(isNumeric(true) AS ?a) BIND(isNumeric(false) AS ?b) '
     "BIND(isNumeric(STRDT(STR(?o), DATATYPE(?o))) AS ?n) }",
     [{"s": A, "a": False, "b": False, "n": False}, {"s": B, "a": False, "b": False, "n": False}]),
    ("a computed number is no computed boolean", [],
     'SELECT ?a ?b { BIND(xsd:integer("0") = (1 > 2) AS ?a) BIND(xsd:double("1.0E0") = xsd:boolean("true") AS ?b) }',
     "SELECT ?a ?b { BIND(0 = false AS ?a) BIND(1.0E0 = true AS ?b) }", [{"a": False, "b": False}]),
]


@pytest.mark.parametrize("data, text, twin, want", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_term_pairs(db, data, text, twin, want):
    load(db, data)
    assert bag(rows(db, text)) == bag(want)
    assert bag(rows(db, twin)) == bag(want)


# every ill-typed form of the datatypes the system reads: = finds the term itself, != the rest
ILL_TYPED = [("integer", "abc"), ("integer", "1.0"), ("decimal", "1.2.3"), ("double", "x1"), ("boolean", "yes"),
             ("date", "x"), ("dateTime", "2024-13-45T00:00:00Z")]


@pytest.mark.parametrize("dt, lex", ILL_TYPED, ids=["%s-%s" % c for c in ILL_TYPED])
def test_ill_typed_made_literal_is_itself(db, dt, lex):
    load(db, [("a", "p", {"lex": lex, "datatype": XSD + dt}), ("b", "p", 3)])
    written = '"%s"^^xsd:%s' % (lex, dt)
    for made in ('STRDT("%s", xsd:%s)' % (lex, dt), "?m"):
        where = '?s v:p ?o VALUES (?l) { ("%s") } BIND(STRDT(?l, xsd:%s) AS ?m) ' % (lex, dt)
        for form in (made, written):
            assert rows(db, "SELECT ?s { %s FILTER(?o = %s) }" % (where, form)) == [{"s": A}], form
            assert rows(db, "SELECT ?s { %s FILTER(?o != %s) }" % (where, form)) == [{"s": iri("b")}], form
            assert rows(db, "SELECT ?s { %s FILTER(sameTerm(?o, %s)) }" % (where, form)) == [{"s": A}], form
            got = rows(db, "SELECT ?s { %s VALUES ?w { %s } FILTER(?w = %s) }" % (where, written, form))
            assert bag(got) == bag([{"s": A}, {"s": iri("b")}]), form
        got = rows(db, "SELECT ?e { %s BIND(%s = %s AS ?e) } LIMIT 1" % (where, made, written))
        assert got == [{"e": True}]


@pytest.mark.parametrize("lex", ["99999999999999999999", "9223372036854775808", "1.0", "abc", "5.", ""])
def test_same_term_of_a_made_integer_literal(db, lex):
    for made in ('STRDT("%s", xsd:integer)' % lex, 'STRDT(?l, xsd:integer)'):
        got = rows(db, 'SELECT ?r { VALUES ?l { "%s" } BIND(sameTerm(%s, "%s"^^xsd:integer) AS ?r) }' % (lex, made, lex))
        assert got == [{"r": True}], made


@pytest.mark.parametrize("text, left", [
    ('DELETE { ?s v:p ?o } WHERE { ?s v:p ?o FILTER(?o != IRI("urn:quarnel:v:z")) }', ["c"]),
    ('DELETE { ?s v:p ?o } WHERE { ?s v:p ?o FILTER(?o != STRDT("x", xsd:date)) }', ["d"]),
])
def test_update_deletes_what_its_filter_keeps(db, text, left):
    """The update removes exactly the rows its FILTER keeps: another term is never an error."""
    load(db, NODES + [("d", "p", XDATE), ("e", "p", 3)])
    kept = rows(db, "SELECT ?s { ?s v:p ?o FILTER(%s) }" % text.split("FILTER(", 1)[1].rsplit(") }", 1)[0])
    db.call("sparql", {"text": PREFIX + text})
    remaining = sorted(r["s"]["iri"][len(V):] for r in rows(db, "SELECT ?s { ?s v:p ?o }"))
    assert remaining == left
    assert sorted(r["s"]["iri"][len(V):] for r in kept) == sorted(set("abcde") - set(left))
