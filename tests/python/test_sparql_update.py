"""SPARQL updates through the `sparql` operation: reports, sequencing, rollback and errors."""

import json

import pytest

from conftest import V, iri

RDF_REIFIES = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#reifies>"
# Transaction 1: a p 1 is statement 1, a q 2 statement 2, its membership of v:g statement 3.
SETUP = "INSERT DATA { v:a v:p 1 . GRAPH v:g { v:a v:q 2 } }"


def update(db, text, **args):
    out = db.call("sparql", {"text": text, **args})
    assert out["kind"] == "update", out
    report = out["report"]
    assert isinstance(report.pop("instant"), int)
    return report


def report(t, asserted=(), retracted=(), memberships=(), memberships_retracted=(), existing=()):
    return {"t": t, "asserted": list(asserted), "existing": list(existing), "superseded": [],
            "retracted": [{"eid": e, "kind": k} for e, k in retracted], "memberships": list(memberships),
            "membershipsRetracted": [{"eid": e, "kind": k} for e, k in memberships_retracted]}


def ordered(triples):
    return sorted(triples, key=json.dumps)


def live(db):
    return ordered((t["s"], t["p"], t["o"]) for t in db.call("triples", {}))


@pytest.fixture
def seeded(db):
    assert update(db, SETUP) == report(1, asserted=[1, 2], memberships=[3])
    return db


@pytest.mark.parametrize("text, expected", [
    ("INSERT DATA { v:b v:p 3 }", report(2, asserted=[4])),
    ("INSERT DATA { v:a v:p 1 }", report(2, existing=[1])),
    ("INSERT DATA { GRAPH v:h { v:a v:p 1 } }", report(2, existing=[1], memberships=[4])),
    ("DELETE DATA { v:a v:p 1 }", report(2, retracted=[(1, "explicit")])),
    ("DELETE DATA { GRAPH v:g { v:a v:q 2 } }", report(2, memberships_retracted=[(3, "explicit")])),
    ("DELETE DATA { v:nobody v:p 1 }", report(2)),
    ("DELETE WHERE { v:a ?p ?o }", report(2, retracted=[(1, "explicit"), (2, "explicit")],
                                          memberships_retracted=[(3, "cascade")])),
    ("DELETE { ?s v:p ?o } INSERT { ?s v:r ?o } WHERE { ?s v:p ?o }",
     report(2, asserted=[4], retracted=[(1, "explicit")])),
    ("INSERT { ?s v:r ?o } WHERE { GRAPH ?g { ?s ?p ?o } }", report(2, asserted=[4])),
    ("WITH v:g DELETE { ?s ?p ?o } WHERE { ?s ?p ?o }", report(2, memberships_retracted=[(3, "explicit")])),
    ("INSERT { ?s v:r ?o } USING v:g WHERE { ?s ?p ?o }", report(2, asserted=[4])),
    ("CREATE GRAPH v:h", report(2, asserted=[4])),
    ("CREATE SILENT GRAPH v:g", report(2, asserted=[4])),
    ("CLEAR GRAPH v:g", report(2, memberships_retracted=[(3, "explicit")])),
    ("DROP GRAPH v:g", report(2, memberships_retracted=[(3, "explicit")])),
    ("DROP SILENT GRAPH v:none", report(2)),
    ("CLEAR NAMED", report(2, memberships_retracted=[(3, "explicit")])),
    ("DROP NAMED", report(2, memberships_retracted=[(3, "explicit")])),
])
def test_each_form_reports_its_transaction(seeded, text, expected):
    assert update(seeded, text) == expected


def test_operations_see_each_other_and_delete_before_inserting(seeded):
    update(seeded, "INSERT DATA { v:b v:p 5 } ; DELETE { ?s v:p ?o } INSERT { ?s v:r ?o } WHERE { ?s v:p ?o }")
    assert live(seeded) == ordered([
        (iri("a"), iri("q"), 2), (iri("a"), iri("r"), 1), (iri("b"), iri("r"), 5),
        ({"stmt": 2}, {"iri": "urn:quarnel:sys:inGraph"}, iri("g"))])
    # Each solution swaps two objects: done row by row, the second row would undo the first.
    update(seeded, "DELETE DATA { v:a v:r 1 . v:b v:r 5 } ; INSERT DATA { v:a v:r 1 . v:b v:r 1 }")
    update(seeded, "DELETE { ?x v:r 1 } INSERT { ?y v:r 1 } WHERE { VALUES (?x ?y) { (v:a v:b) (v:b v:a) } }")
    assert [t for t in live(seeded) if t[1] == iri("r")] == [(iri("a"), iri("r"), 1), (iri("b"), iri("r"), 1)]


def test_a_failing_operation_leaves_nothing(seeded):
    before = live(seeded)
    err = seeded.fails("sparql", {"text": "INSERT DATA { v:z v:p 9 } ; CREATE GRAPH v:h ; CREATE GRAPH v:h"})
    assert err == {"code": "GraphExists", "message": "graph already exists: <urn:quarnel:v:h>"}
    assert live(seeded) == before
    assert update(seeded, "INSERT DATA { v:z v:p 9 }")["t"] == 2  # the failed request took no number


@pytest.mark.parametrize("text, code, message", [
    ("CREATE GRAPH v:g ; CREATE GRAPH v:g", "GraphExists", "graph already exists: <urn:quarnel:v:g>"),
    ("DROP GRAPH v:none", "GraphNotFound", "graph not found: <urn:quarnel:v:none>"),
    ("CLEAR GRAPH v:none", "GraphNotFound", "graph not found: <urn:quarnel:v:none>"),
    ("CREATE GRAPH <urn:quarnel:stmt:1>", "InvalidGraphName", "invalid graph name: <urn:quarnel:stmt:1>"),
    ("DELETE { GRAPH ?g { ?s ?p ?o } } WHERE { ?s ?p ?o }", "Parse",
     "Sparql parse error: graph variable ?g in a template is not bound by the WHERE pattern"),
    ("INSERT DATA { GRAPH <urn:quarnel:qn:history> { v:a v:p 1 } }", "Parse",
     "Sparql parse error: time IRI <urn:quarnel:qn:history> is not allowed in GRAPH; use SERVICE "
     "<urn:quarnel:qn:history> { \u2026 }"),
    ("load <x:y>", "Unsupported", "unsupported: LOAD"),
    ("INSERT DATA { v:a v:p 1 } ; COPY DEFAULT TO v:g", "Unsupported", "unsupported: COPY"),
    ("MOVE DEFAULT TO v:g", "Unsupported", "unsupported: MOVE"),
    ("ADD v:g TO v:h", "Unsupported", "unsupported: ADD"),
    ("DROP ALL", "Unsupported", "unsupported: DROP ALL"),
    ("CLEAR SILENT DEFAULT", "Unsupported", "unsupported: CLEAR DEFAULT"),
    ("INSERT DATA { v:a " + RDF_REIFIES + " v:b }", "Unsupported", "unsupported: rdf:reifies without triple term"),
    ("INSERT DATA { _:r " + RDF_REIFIES + " <<( v:a v:p 1 )>> . _:r " + RDF_REIFIES + " <<( v:a v:p 2 )>> }",
     "Unsupported", "unsupported: reifier of more than one triple"),
    ("DELETE DATA { <urn:quarnel:stmt:2> " + RDF_REIFIES + " <<( v:a v:p 1 )>> }", "Unsupported",
     "unsupported: reifier that is not a statement"),
    # A graph written in the request that names no graph is refused, not left out.
    ("INSERT { GRAPH <urn:quarnel:stmt:1> { v:a v:p 1 } } WHERE {}", "InvalidGraphName",
     "invalid graph name: <urn:quarnel:stmt:1>"),
    ("DELETE DATA { GRAPH <urn:quarnel:tx:1> { v:a v:p 1 } }", "InvalidGraphName", "invalid graph name: <urn:quarnel:tx:1>"),
])
def test_errors(seeded, text, code, message):
    before = live(seeded)
    assert seeded.fails("sparql", {"text": text}) == {"code": code, "message": message}
    assert live(seeded) == before


IN_GRAPH = {"iri": "urn:quarnel:sys:inGraph"}


def member(eid, graph):
    return ({"stmt": eid}, IN_GRAPH, iri(graph))


# A solution whose graph variable holds what cannot name a graph (a literal, a statement, a
# transaction) leaves that one triple out, as an unbound one does; the other solutions, and the
# row's other triples, are still written. Over the seeded data: a p 1 is statement 1, a q 2
# statement 2, its membership of v:g statement 3.
@pytest.mark.parametrize("text, added, removed", [
    ('INSERT { GRAPH ?g { v:a v:p 1 } } WHERE { VALUES ?g { "x" v:g } }', [member(1, "g")], []),
    ("INSERT { GRAPH ?g { v:b v:p 3 } } WHERE { VALUES ?g { <urn:quarnel:stmt:1> <urn:quarnel:tx:1> 2.5 v:h } }",
     [(iri("b"), iri("p"), 3), member(4, "h")], []),
    ("INSERT { GRAPH ?g { v:b v:p 3 } } WHERE { VALUES ?g { UNDEF v:h } }", [(iri("b"), iri("p"), 3), member(4, "h")], []),
    ('INSERT { v:b v:p 3 . GRAPH ?g { v:b v:p 4 } } WHERE { VALUES ?g { "x" } }', [(iri("b"), iri("p"), 3)], []),
    ("DELETE { GRAPH ?g { v:a v:q 2 } } WHERE { VALUES ?g { 5 v:g } }", [], [member(2, "g")]),
    ("DELETE { GRAPH ?g { v:a v:q 2 } } WHERE { VALUES ?g { <urn:quarnel:stmt:2> <urn:quarnel:tx:1> v:g } }",
     [], [member(2, "g")]),
    ('DELETE { GRAPH ?g { v:a v:q 2 } } WHERE { VALUES ?g { "x" } }', [], []),
    # Graphs from stored objects of mixed kinds: only v:h names a graph.
    ("INSERT DATA { v:b v:in v:h } ; INSERT { GRAPH ?o { v:c v:r ?p } } WHERE { VALUES ?s { v:a v:b } ?s ?p ?o }",
     [(iri("b"), iri("in"), iri("h")), (iri("c"), iri("r"), iri("in")), member(5, "h")], []),
    # A graph left out of the deletion does not keep the insertion from writing.
    ('DELETE { GRAPH ?x { v:a v:q 2 } } INSERT { GRAPH ?g { v:a v:q 2 } } WHERE { VALUES (?x ?g) { ("x" v:h) } }',
     [member(2, "h")], []),
    ("INSERT { GRAPH ?g { v:b v:p 3 } } WHERE { OPTIONAL { v:a v:p ?g } }", [], []),
    ("INSERT { GRAPH ?g { v:b v:p 3 } } WHERE { { v:a v:p ?g } UNION { VALUES ?g { v:h } } }",
     [(iri("b"), iri("p"), 3), member(4, "h")], []),
    ("INSERT { GRAPH ?g { v:b v:p 3 } } WHERE { BIND(IRI(\"urn:quarnel:stmt:1\") AS ?g) }", [], []),
])
def test_a_row_whose_graph_names_no_graph_is_left_out(seeded, text, added, removed):
    before = live(seeded)
    update(seeded, text)
    assert live(seeded) == ordered([t for t in before if t not in removed] + added)


def test_updates_only_write_the_current_state(seeded):
    message = {"code": "Unsupported", "message": "unsupported: update on a non-current view"}
    for view in [{"kind": "asOf", "tx": 1}, {"kind": "history"}, {"validAt": 5}]:
        assert seeded.fails("sparql", {"text": "INSERT DATA { v:b v:p 1 }", "view": view}) == message
    query = {"op": "sparql", "text": "INSERT DATA { v:b v:p 1 }"}
    assert seeded.fails("with", {"ops": [], "queries": [query]}) == {
        "code": "Unsupported", "message": "unsupported: update in the queries of with: the writes of with go in its ops"}
    assert (iri("b"), iri("p"), 1) not in live(seeded)


def test_triple_terms_and_reifiers(db):
    update(db, "INSERT DATA { v:a v:says <<( v:b v:p v:c )>> . _:r " + RDF_REIFIES + " <<( v:d v:p v:e )>> . "
               "_:r v:source 'w' }")
    # d p e is statement 1 (reifications first), b p c statement 2.
    assert live(db) == ordered([(iri("d"), iri("p"), iri("e")), (iri("b"), iri("p"), iri("c")),
                               (iri("a"), iri("says"), {"stmt": 2}), ({"stmt": 1}, iri("source"), "w")])
    # A reifier deletes its statement by identifier, and its cascade with it.
    rep = update(db, "DELETE DATA { <urn:quarnel:stmt:1> " + RDF_REIFIES + " <<( v:d v:p v:e )>> }")
    assert rep["retracted"] == [{"eid": 1, "kind": "explicit"}, {"eid": 4, "kind": "cascade"}]


def test_plain_deletion_beside_a_reification_in_another_graph(seeded):
    # The reification removes statement 2 from v:g; the plain triple in the default graph is a
    # deletion of its own and retracts statement 2 itself.
    rep = update(seeded, "DELETE DATA { GRAPH v:g { <urn:quarnel:stmt:2> " + RDF_REIFIES + " <<( v:a v:q 2 )>> } . "
                         "v:a v:q 2 }")
    assert rep["membershipsRetracted"] == [{"eid": 3, "kind": "explicit"}]
    assert rep["retracted"] == [{"eid": 2, "kind": "explicit"}]


def test_reifier_among_several_candidates(db):
    # Statements 1 and 2 hold one content in disjoint valid times; statement 3 points at 2.
    db.transact([
        {"op": "assert", "s": iri("a"), "p": iri("p"), "o": iri("b"), "validFrom": 0, "validTo": 10},
        {"op": "assert", "s": iri("a"), "p": iri("p"), "o": iri("b"), "validFrom": 20, "validTo": 30},
        {"op": "assert", "s": iri("c"), "p": iri("q"), "o": {"stmt": 2}},
    ])
    rep = update(db, "DELETE DATA { <urn:quarnel:stmt:3> " + RDF_REIFIES + " <<( v:c v:q <<( v:a v:p v:b )>> )>> }")
    assert rep["retracted"] == [{"eid": 3, "kind": "explicit"}]


def test_history_keeps_what_an_update_deleted(seeded):
    update(seeded, "DELETE DATA { v:a v:p 1 }")
    assert (iri("a"), iri("p"), 1) not in live(seeded)
    before = seeded.call("triples", {"s": iri("a"), "p": iri("p"), "view": {"kind": "asOf", "tx": 1}})
    assert [t["o"] for t in before] == [1]
    assert seeded.call("events", {"since": 1}) == [{"t": 2, "op": "retract", "eid": 1, "kind": "explicit"}]
