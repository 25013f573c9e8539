"""SPARQL: a join on a term made per row (IRI(), STRDT, STRLANG) finds the stored terms it names
and no other, whatever kind of term each side holds; a made term that fails is unbound and joins
with every row. A term made of constants is the constant it names.

Each join is held against its twin, which asks the same question through a FILTER over a cross
product (no join on the made term, so nothing reaches an index by it), over data with a term of
every kind.
"""

import collections
import json

import pytest

from conftest import V, iri

XSD = "http://www.w3.org/2001/XMLSchema#"
PREFIX = "PREFIX v: <%s> PREFIX xsd: <%s> " % (V, XSD)


def typed(lex, dt):
    return {"lex": lex, "datatype": (XSD + dt) if ":" not in dt else dt}


# one term of every kind, as objects of v:ref and v:val
TERMS = [
    {"node": 1}, {"bnode": 1}, iri("x"), iri("nowhere"), 5, 5.0, 2 ** 59, {"$int": "9223372036854775808"},
    typed("1.5", "decimal"), 2.5, typed("NaN", "double"), typed("-0.0", "double"), "x", "a plain string long enough",
    "urn:quarnel:v:x", "urn:quarnel:node:1", {"lex": "a", "lang": "en"}, {"lex": "b", "lang": "en-GB"},
    typed("2024-01-31+14:00", "date"), typed("2024-01-31", "date"), typed("x", "date"), typed("abc", "integer"),
    typed("5", "long"), typed("w", V + "dt"),
]


def load(db):
    ops = []
    for i, t in enumerate(TERMS):
        ops.append({"op": "assert", "s": iri("s%d" % i), "p": iri("ref"), "o": t})
        ops.append({"op": "assert", "s": iri("t%d" % i), "p": iri("val"), "o": t})
    # the subjects among the terms have ages; one subject nothing names has one too
    for k, s in enumerate([{"node": 1}, {"bnode": 1}, iri("x"), iri("lonely")]):
        ops.append({"op": "assert", "s": s, "p": iri("age"), "o": k})
    db.transact(ops)


def rows(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return out["rows"]


def bag(rs):
    return collections.Counter(json.dumps(r, sort_keys=True) for r in rs)


# The twin binds the made term beside the stored one and keeps the pairs that are the same term;
# a made term that fails is unbound and keeps every pair, as an unbound variable joins with any.
def twin(made, pattern, var):
    return "BIND(%s AS ?made) %s FILTER(!BOUND(?made) || sameTerm(?made, %s))" % (made, pattern, var)


IRI_TWIN = twin("IRI(STR(?r))", "?q v:age ?a", "?q")


def lit_twin(made):
    return twin(made, "?t v:val ?m", "?m")


# name, query, twin
CASES = [
    ("IRI() of a text", "SELECT ?s ?q ?a { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?q) ?q v:age ?a }",
     "SELECT ?s ?q ?a { ?s v:ref ?r %s }" % IRI_TWIN),
    ("IRI() joined before the pattern", "SELECT ?s ?q ?a { ?q v:age ?a { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?q) } }",
     "SELECT ?s ?q ?a { ?s v:ref ?r %s }" % IRI_TWIN),
    ("IRI() under OPTIONAL", "SELECT ?s ?a { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?q) OPTIONAL { ?q v:age ?a } }",
     "SELECT ?s ?a { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?made) OPTIONAL { ?q v:age ?a "
     "FILTER(!BOUND(?made) || sameTerm(?made, ?q)) } }"),
    ("IRI() over a UNION",
     'SELECT ?s ?q ?a { { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?q) } UNION { ?s v:val ?r BIND(IRI(CONCAT(STR(?r), "")) AS ?q) } '
     "?q v:age ?a }",
     'SELECT ?s ?q ?a { { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?made) } UNION '
     '{ ?s v:val ?r BIND(IRI(CONCAT(STR(?r), "")) AS ?made) } ?q v:age ?a FILTER(!BOUND(?made) || sameTerm(?made, ?q)) }'),
    ("IRI() under EXISTS", "SELECT ?s { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?q) FILTER EXISTS { ?q v:age ?a } }",
     "SELECT ?s { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?made) FILTER EXISTS { ?q v:age ?a "
     "FILTER(!BOUND(?made) || sameTerm(?made, ?q)) } }"),
    ("STRDT of a term's parts",
     "SELECT ?s ?t ?m { ?s v:val ?o BIND(STRDT(STR(?o), DATATYPE(?o)) AS ?m) ?t v:val ?m }",
     "SELECT ?s ?t ?m { ?s v:val ?o %s }" % lit_twin("STRDT(STR(?o), DATATYPE(?o))")),
    ("STRDT to an integer", "SELECT ?s ?t ?m { ?s v:val ?o BIND(STRDT(STR(?o), xsd:integer) AS ?m) ?t v:val ?m }",
     "SELECT ?s ?t ?m { ?s v:val ?o %s }" % lit_twin("STRDT(STR(?o), xsd:integer)")),
    ("STRDT to a double", "SELECT ?s ?t { ?s v:val ?o BIND(STRDT(STR(?o), xsd:double) AS ?m) ?t v:val ?m }",
     "SELECT ?s ?t { ?s v:val ?o %s }" % lit_twin("STRDT(STR(?o), xsd:double)")),
    ("STRDT to a date", "SELECT ?s ?t { ?s v:val ?o BIND(STRDT(STR(?o), xsd:date) AS ?m) ?t v:val ?m }",
     "SELECT ?s ?t { ?s v:val ?o %s }" % lit_twin("STRDT(STR(?o), xsd:date)")),
    ("STRLANG of a term's parts",
     "SELECT ?s ?t ?m { ?s v:val ?o BIND(STRLANG(STR(?o), LANG(?o)) AS ?m) ?t v:val ?m }",
     "SELECT ?s ?t ?m { ?s v:val ?o %s }" % lit_twin("STRLANG(STR(?o), LANG(?o))")),
    ("STRLANG under OPTIONAL",
     'SELECT ?s ?t { ?s v:val ?o BIND(STRLANG(STR(?o), "EN") AS ?m) OPTIONAL { ?t v:val ?m } }',
     'SELECT ?s ?t { ?s v:val ?o BIND(STRLANG(STR(?o), "EN") AS ?made) OPTIONAL { ?t v:val ?m '
     "FILTER(!BOUND(?made) || sameTerm(?made, ?m)) } }"),
]


@pytest.mark.parametrize("text, twin", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_made_term_join_answers_as_its_twin(db, text, twin):
    load(db)
    got = rows(db, text)
    assert got and bag(got) == bag(rows(db, twin))


def test_made_iri_join_finds_the_terms_it_names(db):
    """The node, the blank node and the IRI are found by their IRIs' texts, also written as
    strings; an IRI nothing holds finds nothing; a text that is no absolute IRI is unbound and
    joins with each of the four ages."""
    load(db)
    got = collections.Counter(r["s"]["iri"] for r in
                              rows(db, "SELECT ?s { ?s v:ref ?r BIND(IRI(STR(?r)) AS ?q) ?q v:age ?a }"))
    named = [{"node": 1}, {"bnode": 1}, iri("x"), "urn:quarnel:v:x", "urn:quarnel:node:1"]
    want = {V + "s%d" % i: 1 if t in named else 0 if t == iri("nowhere") else 4 for i, t in enumerate(TERMS)}
    assert got == {s: n for s, n in want.items() if n}


@pytest.mark.parametrize("made, written", [
    ('STRDT("30", xsd:integer)', "30"),
    ('STRDT("x", xsd:date)', '"x"^^xsd:date'),
    ('STRDT("9223372036854775808", xsd:integer)', '"9223372036854775808"^^xsd:integer'),
    ('STRDT("2024-01-31+14:00", xsd:date)', '"2024-01-31+14:00"^^xsd:date'),
    ('STRDT("1.50", xsd:decimal)', "1.5"),
    ('STRDT("w", v:dt)', '"w"^^v:dt'),
    ('STRLANG("b", "EN-gb")', '"b"@en-gb'),
    ('IRI("urn:quarnel:node:1")', "<urn:quarnel:node:1>"),
    ('IRI("urn:quarnel:v:nowhere-else")', "<urn:quarnel:v:nowhere-else>"),
    ('IRI("x")', "<x>"),
])
def test_made_term_of_constants_is_its_constant(db, made, written):
    """To =, !=, sameTerm, IN, a join and a BIND's value the made term is the written one."""
    load(db)
    base = "BASE <urn:quarnel:v:> " if made == 'IRI("x")' else ""
    for form in ["SELECT ?o { ?s v:val ?o FILTER(?o = %s) }", "SELECT ?o { ?s v:val ?o FILTER(?o != %s) }",
                 "SELECT ?o { ?s v:val ?o FILTER(sameTerm(?o, %s)) }", "SELECT ?o { ?s v:val ?o FILTER(?o NOT IN (%s)) }",
                 "SELECT ?s ?c { BIND(%s AS ?c) OPTIONAL { ?s v:ref ?c } }"]:
        out = db.call("sparql", {"text": base + PREFIX + form % made})
        assert bag(out["rows"]) == bag(db.call("sparql", {"text": base + PREFIX + form % written})["rows"]), form


def test_made_term_that_fails_stays_unbound(db):
    """A bad language tag and a relative IRI without a base name no term: the BIND leaves its
    variable unbound, and a join on it keeps every row."""
    load(db)
    assert rows(db, 'SELECT ?a ?b { BIND(STRLANG("a", "not a tag") AS ?a) BIND(IRI("relative") AS ?b) }') == [{}]
    assert len(rows(db, 'SELECT ?q { BIND(IRI("relative") AS ?q) ?q v:age ?a }')) == 4
