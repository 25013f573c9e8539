"""CALL subqueries and the catalogue procedures through the `cypher` operation."""

import pytest

from conftest import V, iri

TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
IS_EDGE = "urn:quarnel:sys:isEdge"


def rows(db, text, **args):
    return db.call("cypher", {"text": text, **args})["rows"]


@pytest.fixture
def people(db):
    """Transaction 1: Alice knows Bob (since 2020); Alice and Bob are Persons, Dave a Robot."""
    db.transact([
        *[{"op": "assert", "s": iri(n), "p": {"iri": TYPE}, "o": iri(label)}
          for n, label in [("alice", "Person"), ("bob", "Person"), ("dave", "Robot")]],
        *[{"op": "assert", "s": iri(n), "p": iri("name"), "o": n.capitalize()} for n in ["alice", "bob", "dave"]],
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("bob"), "as": "ab"},
        {"op": "assert", "s": {"ref": "ab"}, "p": iri("since"), "o": 2020},
    ])
    return db


@pytest.mark.parametrize("text, expected", [
    ("UNWIND [1, 2, 3] AS x CALL (x) { RETURN x * 10 AS y } RETURN x, y", [[1, 10], [2, 20], [3, 30]]),
    # the old import form: a leading WITH of plain variables
    ("UNWIND [1, 2] AS x CALL { WITH x RETURN x + 1 AS y } RETURN y", [[2], [3]]),
    ("UNWIND [1, 1, 2] AS x CALL (x) { MATCH (n:Person) RETURN count(n) AS c } RETURN x, c",
     [[1, 2], [1, 2], [2, 2]]),
    # a body with no row keeps the row once, its names null
    ("UNWIND [1, 2] AS x CALL (x) { MATCH (n {k: x}) RETURN n } RETURN x, n", [[1, None], [2, None]]),
    # two body rows for one incoming row, in the body's order
    ("UNWIND [1, 2] AS x CALL (x) { UNWIND [x, x + 10] AS y RETURN y } RETURN x, y",
     [[1, 1], [1, 11], [2, 2], [2, 12]]),
    # a body without RETURN still shapes the rows: one per body row, once when it has none
    ("UNWIND [0, 1, 2] AS x CALL (x) { UNWIND range(1, x) AS i } RETURN x", [[0], [1], [2], [2]]),
    ("OPTIONAL MATCH (n:Nobody) CALL (n) { RETURN n IS NULL AS missing } RETURN missing", [[True]]),
    ("CALL { MATCH (n:Person) RETURN n.name AS name ORDER BY name DESC } RETURN name", [["Bob"], ["Alice"]]),
    ("CALL { RETURN 1 AS v UNION RETURN 1.0 AS v } RETURN v", [[1]]),
    ("CALL { RETURN 1 AS v UNION ALL RETURN 1.0 AS v } RETURN v", [[1], [1.0]]),
    ("CALL { RETURN 2 AS b, 1 AS a } RETURN *", [[1, 2]]),
    ("MATCH (a {name: 'Alice'}) CALL (a) { MATCH (a)-[:knows]->(b) RETURN b.name AS friend } RETURN friend",
     [["Bob"]]),
    # nested bodies
    ("UNWIND [1, 2] AS x CALL (x) { CALL (x) { RETURN x * 2 AS y } RETURN y + 1 AS z } RETURN x, z",
     [[1, 3], [2, 5]]),
])
def test_subqueries(people, text, expected):
    assert rows(people, text) == expected


@pytest.mark.parametrize("values, expected", [
    ("[1, 1.0, 1]", ["1", "1.0", "1"]),
    ("[0.0, -0.0]", ["0.0", "-0.0"]),
    ("[datetime('2024-01-01T00:00:00Z'), datetime('2024-01-01T01:00:00+01:00')]",
     ["2024-01-01T00:00:00.000Z", "2024-01-01T01:00:00.000+01:00"]),
])
def test_read_only_bodies_are_reused_only_for_identical_imports(people, values, expected):
    text = f"UNWIND {values} AS x CALL (x) {{ RETURN toString(x) AS s }} RETURN s"
    assert rows(people, text) == [[s] for s in expected]


def test_a_statement_and_its_relationship_are_distinct_imports(people):
    text = ("MATCH ()-[r:knows]->() MATCH (s:Statement) WHERE s = r "
            "UNWIND [s, r] AS x CALL (x) { RETURN x AS y } RETURN y")
    node, rel = [y for [y] in rows(people, text)]
    assert node["labels"] == ["Statement"] and "type" not in node
    assert rel["type"] == "knows" and rel["startNodeElementId"] == V + "alice"


def test_an_error_of_the_body_ends_the_statement(people):
    err = people.fails("cypher", {"text": "UNWIND [1, 0] AS x CALL (x) { RETURN 1 / x AS y } RETURN y"})
    assert err == {"code": "Eval", "message": "Cypher evaluation error: division by zero"}


def supersede_alice(db):
    [t] = db.call("triples", {"s": iri("alice"), "p": iri("name")})
    db.transact([{"op": "supersede", "eid": t["eid"], "patch": {"o": "Alicia"}}])


def test_values_of_a_subquery_of_another_time_show_the_state_their_row_reads(people):
    [[before]] = rows(people, "MATCH (n {name: 'Alice'}) RETURN n")
    supersede_alice(people)
    [[now]] = rows(people, "MATCH (n {name: 'Alicia'}) RETURN n")
    assert before["properties"]["name"] == "Alice" and now["properties"]["name"] == "Alicia"
    old = "CALL { USE AS OF 1 MATCH (n:Person {name: 'Alice'}) RETURN n } "
    # the body finds the node as of transaction 1; the enclosing part reads it, n.name included
    assert rows(people, old + "RETURN n, n.name") == [[now, "Alicia"]]
    assert rows(people, old + "WITH n AS k RETURN k") == [[now]]
    assert rows(people, old + "RETURN *") == [[now]]
    assert rows(people, old + "RETURN n, count(*) AS c") == [[now, 1]]
    assert rows(people, "MATCH (m {name: 'Alicia'}) " + old + "RETURN m, n") == [[now, now]]
    assert rows(people, "CALL { " + old + "RETURN n } RETURN n") == [[now]]
    # a part of the earlier time returns the earlier state, whatever its subqueries read
    assert rows(people, "USE AS OF 1 CALL { MATCH (n {name: 'Alice'}) RETURN n } RETURN n") == [[before]]
    assert rows(people, "USE AS OF 1 " + old + "RETURN n, n.name") == [[before, "Alice"]]


@pytest.fixture
def catalogue(people):
    """Adds a flagged relationship type with literal objects, a flagged property with node
    objects, a label outside the default namespace and a retracted label."""
    people.transact([
        {"op": "assert", "s": iri("rates"), "p": {"iri": IS_EDGE}, "o": True},
        {"op": "assert", "s": iri("alice"), "p": iri("rates"), "o": 5},
        {"op": "assert", "s": iri("owner"), "p": {"iri": IS_EDGE}, "o": False},
        {"op": "assert", "s": iri("dave"), "p": iri("owner"), "o": iri("bob")},
        {"op": "assert", "s": iri("bob"), "p": {"iri": TYPE}, "o": {"iri": "http://example.org/Pilot"}},
        {"op": "assert", "s": iri("dave"), "p": {"iri": TYPE}, "o": iri("Retired")},
    ])
    [t] = people.call("triples", {"s": iri("dave"), "o": iri("Retired")})
    people.transact([{"op": "retract", "eid": t["eid"]}])
    return people


@pytest.mark.parametrize("text, expected", [
    ("CALL db.labels()", {"columns": ["label"], "rows": [["Person"], ["Robot"], ["http://example.org/Pilot"]]}),
    ("CALL DB.LABELS()", {"columns": ["label"], "rows": [["Person"], ["Robot"], ["http://example.org/Pilot"]]}),
    ("CALL db.relationshipTypes()", {"columns": ["relationshipType"], "rows": [["knows"], ["rates"]]}),
    ("CALL db.propertyKeys()", {"columns": ["propertyKey"], "rows": [["name"], ["owner"], ["since"]]}),
    ("CALL db.labels() YIELD label AS l RETURN l ORDER BY l LIMIT 1", {"columns": ["l"], "rows": [["Person"]]}),
    ("CALL db.labels() YIELD label RETURN count(label) AS n", {"columns": ["n"], "rows": [[3]]}),
    # a lone call answers under the name YIELD gives it
    ("CALL db.relationshipTypes() YIELD relationshipType AS t", {"columns": ["t"], "rows": [["knows"], ["rates"]]}),
    # no YIELD after other clauses: the rows multiply, nothing is bound
    ("MATCH (n:Robot) CALL db.labels() RETURN n.name", {"columns": ["n.name"], "rows": [["Dave"]] * 3}),
])
def test_procedures(catalogue, text, expected):
    assert catalogue.call("cypher", {"text": text}) == expected


def test_procedures_answer_under_the_view(catalogue):
    as_of_1 = {"kind": "asOf", "tx": 1}
    assert rows(catalogue, "CALL db.labels()", view=as_of_1) == [["Person"], ["Robot"]]
    assert rows(catalogue, "CALL db.propertyKeys()", view=as_of_1) == [["name"], ["since"]]
    assert rows(catalogue, "USE AS OF 2 CALL db.labels() YIELD label RETURN label") == [
        ["Person"], ["Retired"], ["Robot"], ["http://example.org/Pilot"]]


def test_unknown_procedure(people):
    err = people.fails("cypher", {"text": "CALL db.indexes()"})
    assert err == {"code": "Unsupported", "message": "unsupported: procedure `db.indexes`"}
    # a YIELD of a column the procedure does not have
    err = people.fails("cypher", {"text": "MATCH (n:Robot) CALL db.labels() YIELD other RETURN count(*) AS c"})
    assert err == {"code": "Parse", "message": "Cypher parse error at 1:40: db.labels yields only `label`, not `other`"}


def write(db, text):
    out = db.call("cypherWrite", {"text": text})
    return out["rows"], out["report"]


@pytest.mark.parametrize("text, result, created", [
    # a writing body runs for every row, without imports too
    ("UNWIND [1, 2] AS x CALL { CREATE (:T) } RETURN count(*) AS c", [[2]], 2),
    # and for every row with the same imported value
    ("UNWIND [1, 1] AS x CALL (x) { CREATE (n:T {v: x}) RETURN n.v AS v } RETURN v", [[1], [1]], 2),
    # a write inside a nested body counts
    ("UNWIND [1, 2] AS x CALL { CALL { CREATE (:T) } RETURN 1 AS one } RETURN count(one) AS c", [[2]], 2),
])
def test_writing_bodies_run_for_every_row(db, text, result, created):
    out, _ = write(db, text)
    assert out == result
    assert rows(db, "MATCH (n:T) RETURN count(n)") == [[created]]


def test_a_reading_body_sees_the_writes_before_it(db):
    out, _ = write(db, "UNWIND [1, 2] AS x CREATE (:T {v: x}) "
                       "WITH x CALL (x) { MATCH (n:T) RETURN count(n) AS c } RETURN x, c")
    # each row's body runs after the whole CREATE clause
    assert out == [[1, 2], [2, 2]]


def test_a_writing_body_is_refused_on_a_read_only_view(db):
    err = db.fails("cypher", {"text": "CALL { CREATE (:T) } RETURN 1 AS one"})
    assert err["code"] == "Unsupported" and err["message"].startswith("unsupported: CREATE on a read-only view")
