"""MATCH and OPTIONAL MATCH over stored statements through the `cypher` operation."""

import pytest

from conftest import V, iri

TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"


def rows(db, text, params=None):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    return db.call("cypher", args)["rows"]


@pytest.fixture
def people(db):
    """Alice knows Bob and Carol (since 2020 for Bob), Bob knows Carol; all three are Persons,
    Dave is a Robot with no relationships."""
    db.transact([
        *[{"op": "assert", "s": iri(n), "p": {"iri": TYPE}, "o": iri(label)}
          for n, label in [("alice", "Person"), ("bob", "Person"), ("carol", "Person"), ("dave", "Robot")]],
        *[{"op": "assert", "s": iri(n), "p": iri("name"), "o": n.capitalize()}
          for n in ["alice", "bob", "carol", "dave"]],
        {"op": "assert", "s": iri("alice"), "p": iri("age"), "o": 30},
        {"op": "assert", "s": iri("bob"), "p": iri("age"), "o": 42},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("bob"), "as": "ab"},
        {"op": "assert", "s": {"ref": "ab"}, "p": iri("since"), "o": 2020},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("carol")},
        {"op": "assert", "s": iri("bob"), "p": iri("knows"), "o": iri("carol")},
    ])
    return db


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n:Person) RETURN n.name AS x ORDER BY x", [["Alice"], ["Bob"], ["Carol"]]),
    ("MATCH (n {age: 42}) RETURN n.name", [["Bob"]]),
    ("MATCH (n:Person) WHERE n.age > 35 OR n.name = 'Carol' RETURN n.name AS x ORDER BY x", [["Bob"], ["Carol"]]),
    ("MATCH (a:Person)-[:knows]->(b) RETURN a.name AS a, b.name AS b ORDER BY a, b",
     [["Alice", "Bob"], ["Alice", "Carol"], ["Bob", "Carol"]]),
    ("MATCH (b)<-[r:knows]-(a {name: 'Alice'}) RETURN b.name, r.since ORDER BY b.name",
     [["Bob", 2020], ["Carol", None]]),
    ("MATCH (a)-[:knows]->(b)-[:knows]->(c) RETURN a.name, b.name, c.name", [["Alice", "Bob", "Carol"]]),
    # the second MATCH is joined to each row of the first
    ("MATCH (a:Person) MATCH (a)-[:knows]->(b) RETURN a.name AS a, count(b) AS n ORDER BY a",
     [["Alice", 2], ["Bob", 1]]),
    # a row-dependent property value
    ("UNWIND [30, 42, 7] AS age MATCH (n {age: age}) RETURN age, n.name", [[30, "Alice"], [42, "Bob"]]),
    ("MATCH (n:Robot) RETURN n.name", [["Dave"]]),
    ("MATCH (n:Nobody) RETURN n", []),
    ("MATCH (n:Person) WHERE (n)-[:knows]->({name: 'Bob'}) RETURN n.name", [["Alice"]]),
    ("MATCH (n) WHERE EXISTS { MATCH (n)<-[:knows]-() } RETURN n.name AS x ORDER BY x", [["Bob"], ["Carol"]]),
])
def test_match(people, text, expected):
    assert rows(people, text) == expected


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n:Person) OPTIONAL MATCH (n)-[r:knows]->(m) RETURN n.name AS a, m.name AS b ORDER BY a, b",
     [["Alice", "Bob"], ["Alice", "Carol"], ["Bob", "Carol"], ["Carol", None]]),
    # a WHERE that rejects every match of a row keeps the row once, with nulls
    ("MATCH (n:Person) OPTIONAL MATCH (n)-[r:knows]->(m) WHERE m.name = 'Bob' "
     "RETURN n.name AS a, m.name AS b, r IS NULL ORDER BY a",
     [["Alice", "Bob", False], ["Bob", None, True], ["Carol", None, True]]),
    # a null correlated variable has no match
    ("OPTIONAL MATCH (x:Nobody) OPTIONAL MATCH (x)-[:knows]->(y) RETURN x, y", [[None, None]]),
    ("OPTIONAL MATCH (x:Nobody) MATCH (x)-[:knows]->(y) RETURN y", []),
])
def test_optional_match(people, text, expected):
    assert rows(people, text) == expected


def test_matched_entities_are_materialized(people):
    [[node, rel, path]] = rows(people, "MATCH p = (a {name: 'Alice'})-[r]->(b {name: 'Bob'}) RETURN a, r, p")
    assert node["labels"] == ["Person"]
    assert node["properties"] == {"name": "Alice", "age": 30}
    assert rel["type"] == "knows" and rel["properties"] == {"since": 2020}
    assert [n["properties"]["name"] for n in path["nodes"]] == ["Alice", "Bob"]
    assert path["relationships"] == [rel]


def test_the_same_relationship_is_not_used_twice(people):
    assert rows(people, "MATCH (a)-[:knows]-(b)-[:knows]-(a) RETURN count(*)") == [[0]]
    assert rows(people, "MATCH (a {name: 'Alice'})-[r]->() MATCH (a)-[s]->() RETURN count(*)") == [[4]]


@pytest.mark.parametrize("text, expected", [
    ("MATCH (a {name: 'Alice'})-[:knows*1..2]->(b) RETURN b.name AS x ORDER BY x", [["Bob"], ["Carol"], ["Carol"]]),
    # length 0 holds only the start node; the relationship variable is a list
    ("MATCH p = ({name: 'Alice'})-[r:knows*0..2]->(b) "
     "RETURN b.name, size(r), [n IN nodes(p) | n.name], length(p) ORDER BY length(p), b.name",
     [["Alice", 0, ["Alice"], 0], ["Bob", 1, ["Alice", "Bob"], 1], ["Carol", 1, ["Alice", "Carol"], 1],
      ["Carol", 2, ["Alice", "Bob", "Carol"], 2]]),
    # a variable-length step may not reuse the fixed relationship of the same match
    ("MATCH ({name: 'Alice'})-[:knows]->(b)-[s:knows*0..1]-(c) RETURN b.name, c.name ORDER BY b.name, c.name",
     [["Bob", "Bob"], ["Bob", "Carol"], ["Carol", "Bob"], ["Carol", "Carol"]]),
])
def test_variable_length(people, text, expected):
    assert rows(people, text) == expected


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n {name: 'Alice'}) RETURN labels(n)", [[["Person"]]]),
    ("MATCH (a {name: 'Alice'})-[r]->(b {name: 'Bob'}) "
     "RETURN type(r), startNode(r).name, endNode(r).name, labels(r)",
     [["knows", "Alice", "Bob", ["Statement"]]]),
    ("MATCH (n {name: 'Dave'}) RETURN labels(n), type(null)", [[["Robot"], None]]),
])
def test_entity_functions_read_the_graph(people, text, expected):
    assert rows(people, text) == expected


def test_type_needs_a_statement(people):
    err = people.fails("cypher", {"text": "MATCH (n {name: 'Carol'}) RETURN type(n)"})
    assert err == {"code": "Eval", "message": "Cypher evaluation error: type() is not defined for Node"}


def test_results_of_a_use_part_are_materialized_as_of_its_time(people):
    [[before]] = rows(people, "MATCH (n {name: 'Alice'}) RETURN n")
    people.transact([{"op": "supersede", "eid": eid_of(people, "alice", "name"), "patch": {"o": "Alicia"}}])
    text = "USE AS OF 1 MATCH (n:Person {name: 'Alice'}) RETURN n, n.name"
    [[node, name]] = rows(people, text)
    assert name == "Alice"
    assert node == before  # labels and properties as of transaction 1, not as of now
    [[now]] = rows(people, "MATCH (n {name: 'Alicia'}) RETURN n")
    assert now["properties"]["name"] == "Alicia"


def eid_of(db, s, p):
    [t] = db.call("triples", {"s": iri(s), "p": iri(p)})
    return t["eid"]
