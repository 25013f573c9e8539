import json

import pytest

from conftest import iri

P = iri("p")
EMPTY = {"asserted": [], "existing": [], "retracted": [], "superseded": [], "memberships": [],
         "membershipsRetracted": []}
SUM = "UNWIND $xs AS x RETURN sum(x) AS s"


def test_cypher_write_answers_the_result_with_the_report(db):
    out = db.call("cypherWrite", {"text": SUM, "params": {"xs": [1, 2]}})
    report = out.pop("report")
    assert out == {"columns": ["s"], "rows": [[3]]}
    assert report.pop("instant") > 0
    assert report == {"t": 1, **EMPTY}
    assert db.transact([])["t"] == 2


def test_cypher_operations_answer_in_the_results_of_transact(db):
    r = db.transact([
        {"op": "assert", "s": iri("a"), "p": P, "o": 1, "as": "a"},
        {"op": "cypher", "text": SUM, "params": {"xs": [4, 5]}, "as": "ignored"},
        {"op": "cypher", "text": "RETURN 1 AS one"},
    ])
    first = r["results"][0]["eid"]
    assert r["results"][1:] == [{"columns": ["s"], "rows": [[9]]}, {"columns": ["one"], "rows": [[1]]}]
    # a cypher operation names nothing
    assert r["refs"] == {"a": first} and r["asserted"] == [first]


def test_a_failing_statement_rolls_back_the_whole_list(db):
    err = db.fails("transact", {"ops": [
        {"op": "assert", "s": iri("a"), "p": P, "o": 1},
        {"op": "cypher", "text": "RETURN 1 AS one"},
        {"op": "cypher", "text": "RETURN 7 / 0"},
        {"op": "assert", "s": iri("b"), "p": P, "o": 2},
    ]})
    assert err == {"code": "Eval", "message": "ops[2]: Cypher evaluation error: division by zero"}
    assert db.call("triples", {}) == []
    assert db.transact([])["t"] == 1
    # the same for a statement of its own, which has no place in a list to name
    assert db.fails("cypherWrite", {"text": "RETURN 7 / 0"}) == {"code": "Eval", "message": err["message"][len("ops[2]: "):]}
    assert db.transact([])["t"] == 2


def test_dry_runs_answer_as_a_commit_and_leave_nothing(db):
    dry = db.call("cypherWrite", {"text": "RETURN 2 AS two", "options": {"dryRun": True}})
    assert dry["rows"] == [[2]] and dry["report"]["t"] == 1
    r = db.transact([
        {"op": "assert", "s": iri("a"), "p": P, "o": 1},
        {"op": "cypher", "text": "RETURN 3 AS three"},
    ], dryRun=True)
    assert r["results"][1] == {"columns": ["three"], "rows": [[3]]} and len(r["asserted"]) == 1
    assert db.call("triples", {}) == []
    assert db.call("cypherWrite", {"text": "RETURN 1"})["report"]["t"] == 1


@pytest.mark.parametrize("op, args, message", [
    ("cypherWrite", {}, "`text` is required"),
    ("cypherWrite", {"text": ["RETURN 1"]}, "`text` must be a string"),
    ("cypherWrite", {"text": "RETURN 1", "params": [1]}, "params must be an object"),
    ("cypherWrite", {"text": "RETURN 1", "options": {"dryRun": 1}}, "dryRun must be a boolean"),
    ("transact", {"ops": [{"op": "cypher"}]}, "ops[0]: `text` is required"),
    ("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": P, "o": 1},
                          {"op": "cypher", "text": "RETURN $x", "params": {"x": {"$int": "1x"}}}]},
     'ops[1]: "1x" is not an integer'),
])
def test_bad_arguments_commit_nothing(db, op, args, message):
    assert db.fails(op, args) == {"code": "InvalidArgument", "message": message}
    assert db.call("triples", {}) == []
    assert db.transact([])["t"] == 1


def test_cypher_operation_runs_inside_with(db):
    err = db.fails("with", {"ops": [{"op": "cypher", "text": "RETURN 7 / 0"}], "queries": []})
    assert err["message"].endswith("division by zero")
    out = db.call("with", {"ops": [{"op": "cypher", "text": "RETURN 1"}],
                           "queries": [{"op": "cypher", "text": "RETURN 2 AS two"}]})
    assert out == {"results": [{"columns": ["two"], "rows": [[2]]}]}


# --- CREATE and DELETE ---------------------------------------------------------------------

TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
V = "urn:quarnel:v:"
DAY_2024 = 1704067200000  # 2024-01-01T00:00Z


def write(db, text, params=None, **options):
    out = db.cypher_write(text, params, **options)
    report = out.pop("report")
    del report["instant"], report["t"]
    return out, {k: v for k, v in report.items() if v}


def read(db, text, view=None):
    args = {"text": text}
    if view is not None:
        args["view"] = view
    return db.call("cypher", args)["rows"]


def short(term):
    if isinstance(term, dict) and "iri" in term:
        return "a" if term["iri"] == TYPE else term["iri"].removeprefix(V)
    if isinstance(term, dict) and len(term) == 1:
        return next(iter(term))
    return term


def live(db):
    """The live statements as (s, p, o) with IRIs shortened and nodes as "node"."""
    return sorted((short(t["s"]), short(t["p"]), short(t["o"])) for t in db.call("triples", {}) if t["tRet"] is None)


def test_create_writes_labels_properties_and_a_relationship(db):
    out, report = write(db, "CREATE p = (a:Person:Person {name: 'Ann', tags: ['x', 'x', 'y', null][0..3]})"
                            "<-[r:knows {since: 2020, validFrom: date('2024-01-01'), validTo: null}]-(b) "
                            "RETURN a.name AS name, type(r) AS type, r.since AS since, length(p) AS len, "
                            "startNode(r) = b AS reversed, r.validFrom AS from")
    assert out["columns"] == ["name", "type", "since", "len", "reversed", "from"]
    assert out["rows"] == [["Ann", "knows", 2020, 1, True, "2024-01-01T00:00:00.000Z"]]
    # the repeated label is asserted once; the relationship's valid time is no property
    assert report == {"asserted": [1, 2, 3, 4, 5, 6]}
    assert live(db) == [("node", "a", "Person"), ("node", "knows", "node"), ("node", "name", "Ann"),
                        ("node", "tags", "x"), ("node", "tags", "y"), ("stmt", "since", 2020)]
    [rel] = [t for t in db.call("triples", {}) if t["p"] == iri("knows")]
    assert rel["validFrom"] == DAY_2024 and rel["validTo"] is None


@pytest.mark.parametrize("pattern, found", [
    ("{validFrom: date('2024-01-01')}", True),
    ("{validFrom: datetime('2024-01-01T00:00:00Z')}", True),
    ("{validFrom: date('2024-01-02')}", False),
    ("{validTo: date('2025-01-01')}", True),
    ("{txAdded: 1}", True),
    ("{txAdded: 2}", False),
    ("{txRetracted: 1}", False),
])
def test_relationship_maps_match_the_statements_own_times(db, pattern, found):
    write(db, "CREATE (:P)-[:T {validFrom: date('2024-01-01'), validTo: date('2025-01-01')}]->(:P)")
    rows = db.call("cypher", {"text": f"MATCH ()-[r:T {pattern}]->() RETURN type(r)"})["rows"]
    assert rows == ([["T"]] if found else [])


def test_create_reports_existing_statements_and_makes_relationships_anew(db):
    db.transact([{"op": "assert", "s": iri("ann"), "p": iri("name"), "o": "Ann"}])
    out, report = write(db, "CREATE (a {`@id`: 'urn:quarnel:v:ann', name: 'Ann'}) "
                            "CREATE (a)-[:knows]->(a), (a)-[:knows]->(a) RETURN a.name")
    assert out["rows"] == [["Ann"]]
    assert report == {"asserted": [2, 3], "existing": [1]}
    # a bare node consumes an identifier and writes nothing
    out, report = write(db, "CREATE (n) RETURN n IS NULL AS missing")
    assert out["rows"] == [[False]] and report == {}


def test_create_runs_once_per_incoming_row(db):
    out, report = write(db, "UNWIND $rows AS r CREATE (p:P {k: r.k}) RETURN p.k AS k", {"rows": [{"k": 1}, {"k": 2}]})
    assert out["rows"] == [[1], [2]] and report == {"asserted": [1, 2, 3, 4]}
    assert read(db, "MATCH (p:P) RETURN p.k AS k ORDER BY k") == [[1], [2]]


@pytest.mark.parametrize("text, code, message", [
    ("CREATE (:Statement)", "Unsupported", "unsupported: the implicit label Statement in a write clause"),
    ("CREATE ()-[:r {validFrom: 5}]->()", "Eval", "validFrom must be a date or a datetime, got Integer"),
    ("CREATE ()-[:r {validFrom: date('2024-01-02'), validTo: date('2024-01-01')}]->()", "InvalidInterval", None),
    ("CREATE ({p: {a: 1}})", "Eval", "a map cannot be stored as a property value"),
    ("CREATE ({p: [1, null]})", "Eval", "a property list must not contain null, lists or maps"),
    ("CREATE ({`@id`: 5})", "Eval", "@id must be a string"),
    ("WITH 1 AS x CREATE (x)-[:r]->()", "Eval", "variable is a Integer, not a node"),
    ("OPTIONAL MATCH (x:Nobody) CREATE (x)-[:r]->()", "Eval", "cannot create a relationship on a null node"),
    # the first node was written before the second failed: the statement leaves nothing
    ("CREATE (:A {k: 1}), ({k: {a: 1}})", "Eval", "a map cannot be stored as a property value"),
])
def test_create_errors_leave_nothing(db, text, code, message):
    err = db.fails("cypherWrite", {"text": text})
    assert err["code"] == code
    if message is not None:
        assert err["message"] == (message if code != "Eval" else "Cypher evaluation error: " + message)
    assert db.call("triples", {}) == []


@pytest.fixture
def graph(db):
    """Ann knows Bob (with a property on the relationship), a note mentions Bob, Cy is alone."""
    write(db, "CREATE (a:Person {name: 'Ann'})-[r:knows {since: 2020}]->(b:Person {name: 'Bob'}), "
              "(:Person {name: 'Cy'}), (:Note {about: 1})-[:mentions]->(b)")
    return db


def test_delete_retracts_and_history_keeps_the_node(graph):
    out, report = write(graph, "MATCH (n {name: 'Cy'}) DELETE n RETURN n IS NULL AS gone, n")
    # the deleted node itself can be returned; it has nothing left
    assert out["rows"][0][0] is False and out["rows"][0][1]["properties"] == {}
    assert report == {"retracted": [{"eid": 7, "kind": "explicit"}, {"eid": 8, "kind": "explicit"}]}
    assert read(graph, "MATCH (n:Person) RETURN n.name AS x ORDER BY x") == [["Ann"], ["Bob"]]
    # as of the transaction that created it, Cy is there still
    assert read(graph, "MATCH (n:Person) RETURN n.name AS x ORDER BY x", {"kind": "asOf", "tx": 1}) == [
        ["Ann"], ["Bob"], ["Cy"]]


def test_delete_of_a_connected_node_fails_and_rolls_back(graph):
    before = live(graph)
    err = graph.fails("cypherWrite", {"text": "MATCH (n {name: 'Bob'}) DELETE n"})
    assert err["code"] == "DeleteConnectedNode"
    assert ": it still has 2 relationship(s); " in err["message"]
    assert live(graph) == before
    # deleting the relationships too, in any order and in one clause, succeeds
    _, report = write(graph, "MATCH (n {name: 'Bob'})<-[r]-(m) DELETE n, r, m")
    assert read(graph, "MATCH (n) RETURN n.name") == [["Cy"]]
    assert {r["kind"] for r in report["retracted"]} == {"explicit", "cascade"}


def test_detach_delete_cascades(graph):
    _, report = write(graph, "MATCH (n {name: 'Bob'}) DETACH DELETE n")
    # Bob's label and name, the two relationships, and the property of knows with them
    assert report == {"retracted": [{"eid": 3, "kind": "explicit"}, {"eid": 4, "kind": "explicit"},
                                    {"eid": 5, "kind": "explicit"}, {"eid": 6, "kind": "cascade"},
                                    {"eid": 11, "kind": "explicit"}]}
    assert live(graph) == [("node", "a", "Note"), ("node", "a", "Person"), ("node", "a", "Person"),
                           ("node", "about", 1), ("node", "name", "Ann"), ("node", "name", "Cy")]
    out, report = write(graph, "OPTIONAL MATCH (n:Nobody) DETACH DELETE n RETURN 1 AS one")
    assert out["rows"] == [[1]] and report == {}


def test_the_end_check_counts_only_relationships(db):
    edge = {"iri": "urn:quarnel:sys:isEdge"}
    db.transact([
        {"op": "assert", "s": iri("link"), "p": edge, "o": False},
        {"op": "assert", "s": iri("n"), "p": iri("link"), "o": iri("m")},
        {"op": "assert", "s": iri("m"), "p": iri("link"), "o": iri("n")},
        {"op": "assert", "s": iri("n"), "p": iri("self"), "o": iri("n")},
    ])
    # a predicate flagged as no relationship never counts, a statement to itself counts once
    err = db.fails("cypherWrite", {"text": "MATCH (n) WHERE n.link IS NOT NULL DELETE n"})
    assert err == {"code": "DeleteConnectedNode", "message": err["message"]}
    assert err["message"] == ('cannot delete node with elementId "urn:quarnel:v:n": it still has 1 relationship(s); '
                              "DETACH DELETE deletes them with it")
    _, report = write(db, "MATCH (n)-[r:self]->(n) DELETE r, n")
    assert [r["eid"] for r in report["retracted"]] == [4, 2]


@pytest.mark.parametrize("text, code, message", [
    ("MATCH (n {name: 'Cy'}) DELETE n RETURN n.name", "Eval",
     "Cypher evaluation error: EntityNotFound: DeletedEntityAccess: the entity was deleted in this query"),
    ("MATCH (n {name: 'Cy'}) WITH [n] AS l DELETE l", "Eval", "Cypher evaluation error: cannot delete a List"),
    ("WITH 1 AS x DELETE x", "Eval", "Cypher evaluation error: cannot delete a Integer"),
])
def test_delete_errors(graph, text, code, message):
    before = live(graph)
    assert graph.fails("cypherWrite", {"text": text}) == {"code": code, "message": message}
    assert live(graph) == before


def test_delete_of_a_path_and_of_a_relationship(graph):
    _, report = write(graph, "MATCH ()-[r:knows]->() DELETE r")
    assert sorted(r["kind"] for r in report["retracted"]) == ["cascade", "explicit"]
    _, report = write(graph, "MATCH p = (:Note)-[:mentions]->() DELETE p")
    assert read(graph, "MATCH (n) RETURN n.name AS x ORDER BY x") == [["Ann"], ["Cy"]]


def test_writes_inside_transact_and_with(db):
    r = db.transact([
        {"op": "cypher", "text": "CREATE (:P {k: 1})"},
        {"op": "cypher", "text": "MATCH (n:P) RETURN n.k AS k"},
    ])
    assert r["results"] == [{"columns": [], "rows": []}, {"columns": ["k"], "rows": [[1]]}]
    assert len(r["asserted"]) == 2
    # a failing write rolls back the whole list, the earlier Cypher writes included
    err = db.fails("transact", {"ops": [
        {"op": "cypher", "text": "MATCH (n:P) DETACH DELETE n"},
        {"op": "cypher", "text": "CREATE (:Q)-[:r]->(b) DELETE b"},
    ]})
    assert err["code"] == "DeleteConnectedNode"
    assert read(db, "MATCH (n:P) RETURN n.k") == [[1]]
    # `with` reads its own speculative writes and leaves nothing
    out = db.call("with", {"ops": [{"op": "cypher", "text": "MATCH (n:P) DETACH DELETE n CREATE (:Q {k: 2})"}],
                           "queries": [{"op": "cypher", "text": "MATCH (n) RETURN labels(n), n.k"}]})
    assert out == {"results": [{"columns": ["labels(n)", "n.k"], "rows": [[["Q"], 2]]}]}
    assert read(db, "MATCH (n) RETURN labels(n), n.k") == [[["P"], 1]]


def test_dry_run_of_a_write(db):
    out, report = write(db, "CREATE (:P {k: 1}) RETURN 1 AS one", dryRun=True)
    assert out["rows"] == [[1]] and report == {"asserted": [1, 2]}
    assert db.call("triples", {}) == []


# `a` has no `x`, `b` has one and `c` has no `x` and another label. No key reads as an empty
# list, so a map holding one finds nothing, and a write through it touches nothing.
EMPTY_LIST_WRITES = [
    ("MATCH (n {x: []}) RETURN n.name", None, [], ["a", "b", "c"]),
    ("MATCH (n {x: $l}) DETACH DELETE n", {"l": []}, [], ["a", "b", "c"]),
    ("UNWIND [[]] AS l MATCH (n {x: l}) DETACH DELETE n", None, [], ["a", "b", "c"]),
    ("MATCH (n:Foo {x: []}) SET n.y = 1 RETURN n.name", None, [], ["a", "b", "c"]),
    # MERGE finds nothing and creates a node, which an empty list gives no `x`
    ("MERGE (n:Foo {x: []}) ON CREATE SET n.name = 'new' RETURN n.name", None, [["new"]], ["a", "b", "c", "new"]),
]


@pytest.mark.parametrize("text, params, rows, left", EMPTY_LIST_WRITES)
def test_an_empty_list_in_a_map_matches_no_node(db, text, params, rows, left):
    db.cypher_write("CREATE (:Foo {name: 'a'}), (:Foo {name: 'b', x: 1}), (:Bar {name: 'c'})")
    assert db.cypher_write(text, params)["rows"] == rows
    assert sorted(r[0] for r in db.call("cypher", {"text": "MATCH (n) RETURN n.name"})["rows"]) == left
    assert db.call("cypher", {"text": "MATCH (n) WHERE n.y = 1 RETURN count(n)"})["rows"] == [[0]]


def test_a_zoned_date_is_written_as_a_date(db):
    date = "http://www.w3.org/2001/XMLSchema#date"
    db.cypher_write("CREATE (:P {name: 'p', v: $p})", {"p": {"lex": "2024-01-31+01:00", "datatype": date}})
    # copied from a node it stays a date; a text made from it is a text
    db.cypher_write("MATCH (p:P) CREATE (:Q {name: 'q', v: p.v, w: p.v + ''})")
    got = sorted((t["p"]["iri"], json.dumps(t["o"], sort_keys=True)) for t in db.call("triples", {})
                 if t["p"] in (iri("v"), iri("w")))
    zoned = json.dumps({"lex": "2024-01-31+01:00", "datatype": date}, sort_keys=True)
    assert got == [(iri("v")["iri"], zoned), (iri("v")["iri"], zoned), (iri("w")["iri"], '"2024-01-31+01:00"')]
    # it reads as its text, and a map with the parameter finds it
    assert db.call("cypher", {"text": "MATCH (n {v: $p}) RETURN n.name, n.v",
                              "params": {"p": {"lex": "2024-01-31+01:00", "datatype": date}}})["rows"] == \
        [["p", "2024-01-31+01:00"], ["q", "2024-01-31+01:00"]]


@pytest.mark.parametrize("items", [[1, 2.5, "a"], list(range(40)) + [0.5, "a", "b"] + list(range(39, -1, -1))])
def test_merge_finds_the_list_it_wrote(db, items):
    for _ in range(2):
        db.cypher_write("MERGE (n:L {x: $l})", {"l": items})
    assert db.call("cypher", {"text": "MATCH (n:L) RETURN count(n)"})["rows"] == [[1]]
    # one element more or less is another list
    less = [x for x in items if x != items[len(items) // 2]]
    assert db.call("cypher", {"text": "MATCH (n:L {x: $l}) RETURN count(n)", "params": {"l": less}})["rows"] == [[0]]
    assert db.call("cypher", {"text": "MATCH (n:L {x: $l}) RETURN count(n)", "params": {"l": items + [99]}})["rows"] == [[0]]
