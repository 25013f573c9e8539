"""Writes into named graphs: a SPARQL move of a triple into a graph keeps its statement, and no
graph may bear a name of the store's own namespaces."""

import json

import pytest

from conftest import V, iri

SYS = "urn:quarnel:sys:"
IN_GRAPH = {"iri": SYS + "inGraph"}
EDGE = "CREATE (:A {n: 1})-[:R {w: 1, since: 2020}]->(:B {n: 2})"
MOVE = "DELETE { ?a v:R ?b } INSERT { GRAPH v:g { ?a v:R ?b } } WHERE { ?a v:R ?b }"


def live(db):
    return sorted(((t["eid"], t["s"], t["p"], t["o"]) for t in db.call("triples", {})), key=json.dumps)


def sparql(db, text):
    return db.call("sparql", {"text": text})


def edge_statement(db):
    (found,) = [t for t in db.call("triples", {"p": iri("R")})]
    return found


@pytest.fixture
def edge(db):
    db.cypher_write(EDGE)
    return db


def graphs_of(db, eid):
    return sorted(t["o"]["iri"][len(V):] for t in db.call("triples", {"s": {"stmt": eid}, "p": IN_GRAPH}))


# (what runs before, the update, the graphs the relationship's statement is in afterwards, or
# None when the update retracts it). A triple deleted from the default graph and inserted into a
# named one by the same operation is left alone there: the default graph holds it either way.
@pytest.mark.parametrize("before, text, graphs", [
    ([], MOVE, ["g"]),
    (["INSERT { GRAPH v:g { ?a v:R ?b } } WHERE { ?a v:R ?b }"], MOVE, ["g"]),
    (["INSERT { GRAPH v:h { ?a v:R ?b } } WHERE { ?a v:R ?b }"], MOVE, ["g", "h"]),
    (["INSERT { GRAPH v:h { ?a v:R ?b } } WHERE { ?a v:R ?b }"],
     "DELETE { GRAPH v:h { ?a v:R ?b } } INSERT { GRAPH v:g { ?a v:R ?b } } WHERE { ?a v:R ?b }", ["g"]),
    ([], "DELETE { ?a v:R ?b } INSERT { GRAPH ?g { ?a v:R ?b } } WHERE { ?a v:R ?b VALUES ?g { v:g } }", ["g"]),
    ([], "DELETE { ?a v:R ?b } INSERT { ?a v:R ?b . GRAPH v:g { ?a v:R ?b } } WHERE { ?a v:R ?b }", ["g"]),
    # Taking it out of a named graph and inserting it into the default one keeps only the latter.
    (["INSERT { GRAPH v:g { ?a v:R ?b } } WHERE { ?a v:R ?b }"],
     "DELETE { GRAPH v:g { ?a v:R ?b } } INSERT { ?a v:R ?b } WHERE { ?a v:R ?b }", []),
    # An insert that the row leaves out (its graph names no graph) spares nothing.
    ([], 'DELETE { ?a v:R ?b } INSERT { GRAPH ?g { ?a v:R ?b } } WHERE { ?a v:R ?b VALUES ?g { "x" } }', None),
    ([], "DELETE { ?a v:R ?b } INSERT { GRAPH v:g { ?a v:R ?a } } WHERE { ?a v:R ?b }", None),
])
def test_moving_a_triple_into_a_graph_keeps_its_statement(edge, before, text, graphs):
    for step in before:
        sparql(edge, step)
    stmt = edge_statement(edge)
    kept = [t for t in live(edge) if t[2] != IN_GRAPH]
    sparql(edge, text)
    rows = edge.call("cypher", {"text": "MATCH ()-[r:R]->() RETURN r.w, r.since"})["rows"]
    if graphs is None:
        assert edge.call("triples", {"s": {"stmt": stmt["eid"]}}) == []
        assert rows in ([], [[None, None]])
        return
    assert edge_statement(edge) == stmt
    assert rows == [[1, 2020]]
    assert [t for t in live(edge) if t[2] != IN_GRAPH] == kept
    assert graphs_of(edge, stmt["eid"]) == graphs


def test_separate_operations_retract_and_assert_anew(edge):
    # Two operations are two writes: the deletion retracts the statement with its properties.
    stmt = edge_statement(edge)
    s, o = (f"<urn:quarnel:node:{stmt[k]['node']}>" for k in ("s", "o"))
    sparql(edge, f"DELETE DATA {{ {s} v:R {o} }} ; INSERT DATA {{ GRAPH v:g {{ {s} v:R {o} }} }}")
    moved = edge_statement(edge)
    assert moved["eid"] != stmt["eid"]
    assert graphs_of(edge, moved["eid"]) == ["g"]
    assert edge.call("cypher", {"text": "MATCH ()-[r:R]->() RETURN r.w, r.since"})["rows"] == [[None, None]]


def invalid(name, op=None):
    """The refusal of a graph name; `op` numbers the failing operation of a transaction."""
    at = "" if op is None else f"ops[{op}]: "
    return {"code": "InvalidGraphName", "message": f"{at}invalid graph name: <{name}>"}


def transact(*ops):
    return ("transact", {"ops": list(ops)})


def update(text):
    return ("sparql", {"text": text})


ADD = {"op": "addToGraph", "eid": 1}
TIME_IRI = ("Sparql parse error: time IRI <urn:quarnel:qn:history> is not allowed in GRAPH; use SERVICE "
            "<urn:quarnel:qn:history> { \u2026 }")


# Every door that declares a graph or gives it a member refuses a name of the store's own
# namespaces, and writes nothing of the request.
@pytest.mark.parametrize("op, args, error", [
    *[(*transact({"op": "createGraph", "graph": {"iri": name}}), invalid(name, 0))
      for name in (SYS + "g", "urn:quarnel:qn:history", "urn:quarnel:qn:asOf/1")],
    (*transact({"op": "createGraph", "graph": iri("ok")}, {"op": "createGraph", "graph": {"iri": SYS + "g"}}),
     invalid(SYS + "g", 1)),
    (*transact({**ADD, "graph": {"iri": SYS + "g"}}), invalid(SYS + "g", 0)),
    (*transact({**ADD, "graph": {"iri": "urn:quarnel:qn:validAt/2024-01-01"}}),
     invalid("urn:quarnel:qn:validAt/2024-01-01", 0)),
    (*transact({"op": "assert", "s": {"iri": SYS + "g"}, "p": {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"},
                "o": {"iri": SYS + "Graph"}}), invalid(SYS + "g", 0)),
    (*transact({"op": "assert", "s": {"iri": SYS + "g"}, "p": {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"},
                "o": iri("Thing"), "as": "d"},
               {"op": "supersede", "eid": {"ref": "d"}, "patch": {"o": {"iri": SYS + "Graph"}}}), invalid(SYS + "g", 1)),
    (*update("CREATE GRAPH <urn:quarnel:sys:h>"), invalid(SYS + "h")),
    (*update("CREATE SILENT GRAPH <urn:quarnel:sys:h>"), invalid(SYS + "h")),
    (*update("INSERT DATA { GRAPH <urn:quarnel:sys:h> { v:a v:p 1 } }"), invalid(SYS + "h")),
    (*update("INSERT DATA { <urn:quarnel:qn:history> a sys:Graph }"), invalid("urn:quarnel:qn:history")),
    (*update("INSERT { GRAPH ?g { v:a v:p 1 } } WHERE { VALUES ?g { v:ok <urn:quarnel:sys:h> } }"), invalid(SYS + "h")),
    (*update("CREATE GRAPH <urn:quarnel:qn:history>"), {"code": "Parse", "message": TIME_IRI}),
])
def test_reserved_graph_names_are_refused(edge, op, args, error):
    before, events = live(edge), edge.call("events", {"since": 0})
    assert edge.fails(op, args) == error
    assert live(edge) == before
    assert edge.call("events", {"since": 0}) == events
    assert edge.call("graphs", {}) == []


def test_names_beside_the_reserved_ones_still_name_graphs(edge):
    # Only the two namespaces are the store's; a graph of such a name from an older file can
    # still be emptied and dropped.
    names = ["urn:quarnel:system:g", "urn:quarnel:v:sys:g", "urn:quarnel:node:1"]
    edge.transact([{"op": "createGraph", "graph": {"iri": name}} for name in names])
    assert len(edge.call("graphs", {})) == 3
    for op in ("removeFromGraph", "clearGraph", "dropGraph"):
        args = {"op": op, "graph": {"iri": SYS + "g"}}
        if op == "removeFromGraph":
            args["eid"] = 1
        edge.transact([args])
    assert sparql(edge, "DROP SILENT GRAPH <urn:quarnel:sys:h>")["kind"] == "update"


RDF_TYPE = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
GRAPH_CLASS = {"iri": SYS + "Graph"}


def typed_graph(op, s, **more):
    return {"op": op, "s": s, "p": RDF_TYPE, "o": GRAPH_CLASS, **more}


# A statement or a transaction names no graph: typing one sys:Graph is refused through every
# writer as declaring it is (the first two), with nothing written. (Transaction 1 wrote
# statements 1 to 7; the relationship is statement 5.)
@pytest.mark.parametrize("op, args, name", [
    (*transact({"op": "createGraph", "graph": {"stmt": 1}}), ("urn:quarnel:stmt:1", 0)),
    (*transact({"op": "createGraph", "graph": {"tx": 1}}), ("urn:quarnel:tx:1", 0)),
    (*transact(typed_graph("assert", {"stmt": 1})), ("urn:quarnel:stmt:1", 0)),
    (*transact(typed_graph("assert", {"tx": 1})), ("urn:quarnel:tx:1", 0)),
    (*transact(typed_graph("create", {"stmt": 1})), ("urn:quarnel:stmt:1", 0)),
    (*transact(typed_graph("create", {"tx": 1})), ("urn:quarnel:tx:1", 0)),
    # a statement written earlier in the same request
    (*transact({"op": "assert", "s": iri("a"), "p": iri("p"), "o": 1, "as": "a"},
               typed_graph("assert", {"ref": "a"})), ("urn:quarnel:stmt:8", 1)),
    (*transact({"op": "assert", "s": {"stmt": 1}, "p": RDF_TYPE, "o": iri("Thing"), "as": "d"},
               {"op": "supersede", "eid": {"ref": "d"}, "patch": {"o": GRAPH_CLASS}}), ("urn:quarnel:stmt:1", 1)),
    (*update("INSERT DATA { <urn:quarnel:stmt:1> a sys:Graph }"), ("urn:quarnel:stmt:1", None)),
    (*update("INSERT DATA { <urn:quarnel:tx:1> a sys:Graph }"), ("urn:quarnel:tx:1", None)),
    (*update("INSERT { ?s a sys:Graph } WHERE { ?s v:w 1 }"), ("urn:quarnel:stmt:5", None)),
    (*update("INSERT { ?t a sys:Graph } WHERE { VALUES ?t { <urn:quarnel:tx:1> } }"), ("urn:quarnel:tx:1", None)),
    (*update("INSERT DATA { v:a v:p 1 } ; INSERT DATA { <urn:quarnel:stmt:2> a sys:Graph }"),
     ("urn:quarnel:stmt:2", None)),
    ("cypherWrite", {"text": "MATCH ()-[r:R]->() MATCH (s:Statement) WHERE s = r SET s:`urn:quarnel:sys:Graph`"},
     ("urn:quarnel:stmt:5", None)),
    ("cypherWrite", {"text": "CREATE (:`urn:quarnel:sys:Graph` {`@id`: 'urn:quarnel:tx:1'})"},
     ("urn:quarnel:tx:1", None)),
])
def test_a_statement_or_transaction_typed_a_graph_is_refused(edge, op, args, name):
    def state():
        return (edge.call("triples", {"view": {"kind": "history"}}), edge.call("events", {"since": 0}),
                edge.call("graphs", {}))

    before = state()
    assert edge.fails(op, args) == invalid(*name)
    assert state() == before
    assert before[2] == []
