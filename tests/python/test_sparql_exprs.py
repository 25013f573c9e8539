"""SPARQL EXISTS over the outer row, long IN lists and deeply nested expressions: each query
with its data and its exact answer."""

import pytest

PREFIX = "PREFIX : <x:> PREFIX xsd: <http://www.w3.org/2001/XMLSchema#> "
XSD = "http://www.w3.org/2001/XMLSchema#"


def term(x):
    return x if isinstance(x, dict) else {"iri": "x:" + x}


def load(db, triples):
    if triples:
        db.transact([{"op": "assert", "s": term(s), "p": term(p), "o": o} for s, p, o in triples])


def rows(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return out["rows"]


def z(*names):
    return [{"z": term(n)} for n in names]


# :a :R :c, and :c and :d are the two :B.
EDGE = [("a", "R", term("c")), ("c", "type", term("B")), ("d", "type", term("B")), ("c", "q", term("x"))]
# The outer ?z ranges over :x and :d; :c has :q :x.
REACH = [("a", "R", term("c")), ("c", "q", term("x")), ("x", "type", term("B")), ("d", "type", term("B"))]

EXISTS_CASES = [
    # (name, data, query, answer); rows are compared in the order ORDER BY ?z gives.
    ("the outer variable in a filter", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e FILTER(?e = ?z) } } ORDER BY ?z", z("c")),
    ("the outer variable in a filter, negated", EDGE,
     "SELECT ?z { ?z :type :B FILTER NOT EXISTS { :a :R ?e FILTER(?e = ?z) } } ORDER BY ?z", z("d")),
    ("the outer variable in the pattern", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?z } } ORDER BY ?z", z("c")),
    ("the outer variable in a bind", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e BIND(?z AS ?w) FILTER(?w = ?e) } } ORDER BY ?z", z("c")),
    ("the outer variable in a nested group's filter", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { { :a :R ?e FILTER(?e = ?z) } } } ORDER BY ?z", z("c")),
    ("the outer variable in a subquery that does not project it", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { SELECT ?e { :a :R ?e FILTER(?e = ?z) } } } ORDER BY ?z", z("c")),
    ("the outer variable in a nested EXISTS", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e FILTER EXISTS { ?e :q ?x FILTER(?e = ?z) } } } ORDER BY ?z",
     z("c")),
    ("the outer variable in an OPTIONAL's filter", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e OPTIONAL { ?e :q ?v FILTER(?e = ?z) } FILTER(BOUND(?v)) } }"
     " ORDER BY ?z", z("c")),
    # With ?z put in, the OPTIONAL finds nothing and leaves the row of :a :R :c standing.
    ("the outer variable in an OPTIONAL's pattern", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e OPTIONAL { ?e :q ?z } } } ORDER BY ?z", z("c", "d")),
    ("the outer variable in an OPTIONAL's pattern, negated", EDGE,
     "SELECT ?z { ?z :type :B FILTER NOT EXISTS { :a :R ?e OPTIONAL { ?e :q ?z } } } ORDER BY ?z", []),
    ("the outer variable in a MINUS", REACH,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e MINUS { ?e :q ?z } } } ORDER BY ?z", z("d")),
    ("EXISTS as a value", EDGE,
     "SELECT ?z (EXISTS { :a :R ?e FILTER(?e = ?z) } AS ?b) { ?z :type :B } ORDER BY ?z",
     [{"z": term("c"), "b": True}, {"z": term("d"), "b": False}]),
    # MINUS does not put the left row into its right side: the filter there sees ?z unbound.
    ("a MINUS keeps its own scope", REACH,
     "SELECT ?z { ?z :type :B MINUS { :a :R ?e FILTER(?e = ?z) } } ORDER BY ?z", z("d", "x")),
    ("an outer variable the row leaves unbound stays unbound inside", EDGE,
     "SELECT ?z { ?z :type :B OPTIONAL { ?z :n ?n } FILTER NOT EXISTS { :a :R ?e FILTER(?e = ?n) } } ORDER BY ?z",
     z("c", "d")),
]


@pytest.mark.parametrize("name, data, query, answer", EXISTS_CASES, ids=[c[0] for c in EXISTS_CASES])
def test_exists_reads_the_outer_row(db, name, data, query, answer):
    load(db, data)
    assert rows(db, query) == answer
