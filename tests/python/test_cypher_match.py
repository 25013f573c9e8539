"""MATCH and OPTIONAL MATCH over stored statements through the `cypher` operation."""

import sqlite3

import pytest

from quarnel._native import Native

from conftest import V, iri

TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"


def rows(db, text, params=None):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    return db.call("cypher", args)["rows"]


def key_asserts(node, key, value):
    """The statements that give `node` the `key` `value`: one per item of a list, none for None."""
    return [{"op": "assert", "s": node, "p": iri(key), "o": one}
            for one in (value if isinstance(value, list) else [] if value is None else [value])]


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
    # a labelled end filters what the search from the other end reaches, on either side
    ("MATCH (a:Person {name: 'Alice'})-[:knows*1..2]->(b:Person) RETURN b.name AS x ORDER BY x",
     [["Bob"], ["Carol"], ["Carol"]]),
    ("MATCH (a:Person)-[:knows*1..2]->(b {name: 'Carol'}) RETURN a.name AS x ORDER BY x",
     [["Alice"], ["Alice"], ["Bob"]]),
    ("MATCH (a:Person)-[:knows*1..2]->(b:Person) RETURN a.name AS a, b.name AS b ORDER BY a, b",
     [["Alice", "Bob"], ["Alice", "Carol"], ["Alice", "Carol"], ["Bob", "Carol"]]),
    ("MATCH (a:Robot)-[:knows*0..2]-(b:Person) RETURN b", []),
    # length 0 holds only the start node; the relationship variable is a list
    ("MATCH p = ({name: 'Alice'})-[r:knows*0..2]->(b) "
     "RETURN b.name, size(r), [n IN nodes(p) | n.name], length(p) ORDER BY length(p), b.name",
     [["Alice", 0, ["Alice"], 0], ["Bob", 1, ["Alice", "Bob"], 1], ["Carol", 1, ["Alice", "Carol"], 1],
      ["Carol", 2, ["Alice", "Bob", "Carol"], 2]]),
    # one segment never repeats a relationship: the two triangles round from Alice
    ("MATCH ({name: 'Alice'})-[:knows*3]-(b) RETURN b.name", [["Alice"], ["Alice"]]),
    # a variable-length step may not reuse the fixed relationship of the same match
    ("MATCH ({name: 'Alice'})-[:knows]->(b)-[s:knows*0..1]-(c) RETURN b.name, c.name ORDER BY b.name, c.name",
     [["Bob", "Bob"], ["Bob", "Carol"], ["Carol", "Bob"], ["Carol", "Carol"]]),
])
def test_variable_length(people, text, expected):
    assert rows(people, text) == expected


# Small graphs with cycles, self-loops and parallel relationships: (from, type, to).
SEGMENT_GRAPHS = {
    "two-cycle": [("a", "T", "b"), ("b", "T", "a")],
    "self-loop": [("a", "T", "a"), ("a", "T", "b")],
    "triangle": [("a", "T", "b"), ("b", "T", "c"), ("c", "T", "a")],
    "back edge": [("a", "T", "b"), ("b", "T", "c"), ("c", "T", "b")],
    "parallel": [("a", "T", "b"), ("a", "T", "b"), ("b", "T", "c")],
    "star": [("a", "T", "b"), ("a", "T", "c"), ("d", "T", "a")],
    "two types": [("a", "T", "b"), ("b", "U", "a"), ("b", "U", "c")],
}


@pytest.mark.parametrize("graph", sorted(SEGMENT_GRAPHS))
def test_segment_ends_are_those_of_its_trails(db, graph):
    # Where the rows are read only as a set, a segment may be searched for its ends rather than
    # for its trails; the ends must be the same. The trails' ends come from a form that counts
    # every trail, so keeps the trail search.
    edges = SEGMENT_GRAPHS[graph]
    names = sorted({n for e in edges for n in (e[0], e[2])})
    db.cypher_write("CREATE " + ", ".join(f"({n} {{name: '{n}'}})" for n in names))
    for s, t, o in edges:
        db.cypher_write(f"MATCH (x {{name: '{s}'}}), (y {{name: '{o}'}}) CREATE (x)-[:{t}]->(y)")
    for types in ("T", "T|U"):
        for rng in ("0..1", "0..2", "1..1", "1..2", "1..3", "..2", "2..3"):
            for left, right in (("-", "->"), ("<-", "-"), ("-", "-")):
                seg = f"{left}[:{types}*{rng}]{right}"
                for start in names:
                    head = f"MATCH (a {{name: '{start}'}}){seg}(b) "
                    trails = {r[0] for r in rows(db, head + "RETURN b.name, count(*)")}
                    what = f"{graph}: {head}"
                    assert {r[0] for r in rows(db, head + "RETURN DISTINCT b.name")} == trails, what
                    assert rows(db, head + "RETURN count(DISTINCT b)") == [[len(trails)]], what
                    near = rows(db, f"MATCH (a {{name: '{start}'}}), (b) WHERE (a){seg}(b) RETURN b.name")
                    assert {r[0] for r in near} == trails, what


@pytest.fixture
def counted(db):
    """Alice knows Bob and Carol, Bob knows Carol, Carol knows Dave. The statement that Alice
    knows Bob is itself a Person named Alice who knows Erin; `score`, flagged as relationship,
    points from Alice to 1 and from Bob to 1.0."""
    knows = iri("knows")
    db.transact([
        *[{"op": "assert", "s": iri(n), "p": {"iri": TYPE}, "o": iri("Person")} for n in ["alice", "bob", "carol"]],
        *[{"op": "assert", "s": iri(n), "p": iri("name"), "o": n.capitalize()}
          for n in ["alice", "bob", "carol", "dave", "erin"]],
        {"op": "assert", "s": iri("alice"), "p": knows, "o": iri("bob"), "as": "ab"},
        {"op": "assert", "s": iri("alice"), "p": knows, "o": iri("carol")},
        {"op": "assert", "s": iri("bob"), "p": knows, "o": iri("carol")},
        {"op": "assert", "s": iri("carol"), "p": knows, "o": iri("dave")},
        {"op": "assert", "s": {"ref": "ab"}, "p": {"iri": TYPE}, "o": iri("Person")},
        {"op": "assert", "s": {"ref": "ab"}, "p": iri("name"), "o": "Alice"},
        {"op": "assert", "s": {"ref": "ab"}, "p": knows, "o": iri("erin")},
        {"op": "assert", "s": iri("score"), "p": {"iri": "urn:quarnel:sys:isEdge"}, "o": True},
        {"op": "assert", "s": iri("alice"), "p": iri("score"), "o": 1},
        {"op": "assert", "s": iri("bob"), "p": iri("score"), "o": 1.0},
    ])
    return db


# Rows read only as a set, or only counted, come back distinct or counted by the database; the
# answer must be the one of the rows read one by one, which `WITH *` (at "|") forces.
@pytest.mark.parametrize("text, expected", [
    # Carol is reached twice; a name-matched statement starts a path (to Erin) as it starts a
    # relationship
    ("MATCH (a {name: 'Alice'})-[:knows*1..2]->(b) | RETURN count(DISTINCT b)", [[4]]),
    ("MATCH (a {name: 'Alice'})-[:knows]->(b) | RETURN count(DISTINCT b)", [[3]]),
    ("MATCH (a:Person {name: 'Alice'})-[:knows]->()-[:knows]->(b) | RETURN count(DISTINCT b)", [[2]]),
    ("MATCH (a {name: 'Nobody'})-[:knows*1..2]->(b) | RETURN count(DISTINCT b)", [[0]]),
    ("OPTIONAL MATCH (a {name: 'Nobody'})-[:knows]->(b) | RETURN count(DISTINCT b)", [[0]]),
    ("MATCH (a {name: 'Alice'})-[:knows*1..2]->(b) | RETURN b.name AS n, count(DISTINCT b) AS c ORDER BY n",
     [["Bob", 1], ["Carol", 1], ["Dave", 1], ["Erin", 1]]),
    ("MATCH (a {name: 'Alice'})-[:knows*1..2]->(b) WHERE b.name <> 'Bob' | RETURN count(DISTINCT b)", [[3]]),
    # the statement that is a Person starts a relationship where a relationship binds it
    ("MATCH (a:Person)-[:knows]->(b) | WITH count(DISTINCT b) AS n RETURN n", [[4]]),
    ("MATCH (a {name: 'Alice'})-[r:knows]->() | RETURN count(DISTINCT r)", [[3]]),
    # 1 and 1.0 are one value
    ("MATCH ()-[:score]->(x) | RETURN count(DISTINCT x)", [[1]]),
    ("MATCH (a:Person)-[:knows]->()-[:knows]->(c) | RETURN DISTINCT c.name AS n ORDER BY n", [["Carol"], ["Dave"]]),
    ("MATCH (a:Person)-[:knows]->(b) WHERE (b)-[:knows]->() | RETURN DISTINCT a.name AS n ORDER BY n",
     [["Alice"], ["Bob"]]),
])
def test_rows_read_as_a_set(counted, text, expected):
    assert rows(counted, text.replace("|", "WITH *")) == expected
    assert rows(counted, text.replace("| ", "")) == expected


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


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n) WHERE n:Person RETURN n.name AS x ORDER BY x", [["Alice"], ["Bob"], ["Carol"]]),
    ("MATCH (n) WHERE NOT n:Person RETURN n.name", [["Dave"]]),
    ("MATCH (n {name: 'Alice'}) RETURN n:Person AS isP, n:Person:Robot, n:`urn:quarnel:v:Person`, n IS NOT Robot",
     [[True, False, True, True]]),
    ("MATCH ({name: 'Alice'})-[r {since: 2020}]->() RETURN r:Statement, r:knows", [[True, False]]),
    ("OPTIONAL MATCH (n:Nobody) RETURN n:Person", [[None]]),
])
def test_label_predicate_reads_stored_labels(people, text, expected):
    assert rows(people, text) == expected


@pytest.mark.parametrize("text, code, message", [
    ("MATCH (n) RETURN n:Person|Robot", "Unsupported", "unsupported: label expression"),
    ("WITH 1 AS x RETURN x:Person", "Eval",
     "Cypher evaluation error: type mismatch: label predicate is not defined for Integer"),
    ("MATCH (n {name: 'Alice'}) RETURN n:`1x:y`", "Parse",
     "Cypher parse error at 1:36: `1x:y` is neither a declared CURIE nor an absolute IRI"),
])
def test_label_predicate_refusals(people, text, code, message):
    assert people.fails("cypher", {"text": text}) == {"code": code, "message": message}


@pytest.fixture
def history(db):
    """Transaction 1: Alice (age 30), Bob and Carol, all Persons; Alice knows Bob (valid
    2020-01-01 to 2022-01-01, since 2020) and Carol (valid from 2023-01-01). Transaction 2
    supersedes Alice's age with 31. Transaction 3 retracts every statement on Carol."""
    first = db.transact([
        *[{"op": "assert", "s": iri(n), "p": {"iri": TYPE}, "o": iri("Person")} for n in ["alice", "bob", "carol"]],
        *[{"op": "assert", "s": iri(n), "p": iri("name"), "o": n.capitalize()} for n in ["alice", "bob", "carol"]],
        {"op": "assert", "s": iri("alice"), "p": iri("age"), "o": 30},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("bob"),
         "validFrom": "2020-01-01", "validTo": "2022-01-01", "as": "ab"},
        {"op": "assert", "s": {"ref": "ab"}, "p": iri("since"), "o": 2020},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("carol"), "validFrom": "2023-01-01",
         "as": "ac"},
    ])
    db.transact([{"op": "supersede", "eid": eid_of(db, "alice", "age"), "patch": {"o": 31}}])
    db.transact([{"op": "retractMatching", "s": iri("carol")}, {"op": "retractMatching", "o": iri("carol")}])
    db.first = first
    return db


def alice(age):
    return {"elementId": V + "alice", "labels": ["Person"], "properties": {"age": age, "name": "Alice"}}


KNOWS_BOB = {"elementId": "urn:quarnel:stmt:8", "type": "knows", "startNodeElementId": V + "alice",
             "endNodeElementId": V + "bob", "properties": {"since": 2020}}
KNOWS_CAROL = {"elementId": "urn:quarnel:stmt:10", "type": "knows", "startNodeElementId": V + "alice",
               "endNodeElementId": V + "carol", "properties": {}}
BOB_TIMES = [KNOWS_BOB, "2020-01-01T00:00:00.000Z", "2022-01-01T00:00:00.000Z", 1]
CAROL_TIMES = [KNOWS_CAROL, "2023-01-01T00:00:00.000Z", None, 1]
AS_OF_1 = {"kind": "asOf", "tx": 1}
AS_OF_2 = {"kind": "asOf", "tx": 2}
RELS = "MATCH (a)-[r:knows]->(b) RETURN r, r.validFrom, r.validTo, r.txAdded ORDER BY b.name"


@pytest.mark.parametrize("text, view, expected", [
    # after the supersession: the old value as of transaction 1, the new one now
    ("MATCH (n {name: 'Alice'}) RETURN n.age", None, [[31]]),
    ("USE AS OF 1 MATCH (n {name: 'Alice'}) RETURN n.age", None, [[30]]),
    ("MATCH (n {name: 'Alice'}) RETURN n.age", AS_OF_1, [[30]]),
    ("MATCH (n {age: 30}) RETURN n.name", None, []),
    ("MATCH (n {age: 30}) RETURN n.name", AS_OF_1, [["Alice"]]),
    # USE inside the statement wins over the view argument
    ("USE AS OF 1 MATCH (n {name: 'Alice'}) RETURN n.age", {"kind": "now"}, [[30]]),
    # whole nodes under each view
    ("MATCH (n {name: 'Alice'}) RETURN n", None, [[alice(31)]]),
    ("USE AS OF 1 MATCH (n {name: 'Alice'}) RETURN n", None, [[alice(30)]]),
    ("MATCH (n {name: 'Alice'}) RETURN n", AS_OF_2, [[alice(31)]]),
    # Carol is gone now, there before transaction 3
    ("MATCH (n:Person) RETURN n.name AS x ORDER BY x", None, [["Alice"], ["Bob"]]),
    ("MATCH (n:Person) RETURN n.name AS x ORDER BY x", AS_OF_2, [["Alice"], ["Bob"], ["Carol"]]),
    ("USE AS OF 2 MATCH (n) WHERE n:Person RETURN n.name AS x ORDER BY x", None, [["Alice"], ["Bob"], ["Carol"]]),
    ("MATCH (n {name: 'Carol'}) RETURN n", AS_OF_2,
     [[{"elementId": V + "carol", "labels": ["Person"], "properties": {"name": "Carol"}}]]),
    # relationships with their own times; valid time from inclusive, to exclusive
    (RELS, None, [BOB_TIMES]),
    (RELS, AS_OF_2, [BOB_TIMES, CAROL_TIMES]),
    ("MATCH ()-[r:knows]->(b) RETURN b.name", {"kind": "now", "validAt": "2021-06-01"}, [["Bob"]]),
    ("MATCH ()-[r:knows]->(b) RETURN b.name", {"kind": "asOf", "tx": 2, "validAt": "2023-06-01"}, [["Carol"]]),
    ("USE AS OF 2 VALID AT date('2023-06-01') MATCH ()-[r:knows]->(b) RETURN b.name", None, [["Carol"]]),
    ("USE VALID AT date('2020-01-01') MATCH ()-[r:knows]->(b) RETURN b.name", None, [["Bob"]]),
    ("USE VALID AT datetime('2021-12-31T23:59:59.999Z') MATCH ()-[r:knows]->(b) RETURN b.name", None, [["Bob"]]),
    ("USE VALID AT date('2022-01-01') MATCH ()-[r:knows]->(b) RETURN b.name", None, []),
    ("USE VALID AT date('2019-12-31') MATCH ()-[r:knows]->(b) RETURN b.name", None, []),
    ("USE HISTORY MATCH (n {name: 'Alice'}) RETURN n.age", None, [[[30, 31]]]),
    # a retraction made later is not known as of an earlier transaction
    ("USE HISTORY MATCH ()-[r:knows]->({name: 'Carol'}) RETURN r.txRetracted", None, [[3]]),
    ("USE AS OF 2 MATCH ()-[r:knows]->({name: 'Carol'}) RETURN r.txRetracted", None, [[None]]),
])
def test_time_travel(history, text, view, expected):
    args = {"text": text}
    if view is not None:
        args["view"] = view
    assert history.call("cypher", args)["rows"] == expected


def test_time_travel_as_of_an_instant(history):
    at = {"kind": "asOf", "instant": history.first["instant"]}
    assert history.call("cypher", {"text": "MATCH (n {name: 'Alice'}) RETURN n", "view": at})["rows"] == [[alice(30)]]


@pytest.mark.parametrize("text, params, expected", [
    ("MATCH (n) WHERE n.age > 35 RETURN n.name", None, [["Bob"]]),
    ("MATCH (n) WHERE 35 >= n.age RETURN n.name", None, [["Alice"]]),
    ("MATCH (n) WHERE n.age >= $a AND n.age < 42.5 RETURN n.name AS x ORDER BY x", {"a": 30}, [["Alice"], ["Bob"]]),
    ("MATCH (n) WHERE n.age = 30.0 RETURN n.name", None, [["Alice"]]),
    # a text that reads like a number, and a property with two values, compare with nothing
    ("MATCH (n) WHERE n.height > 100 RETURN n.name", None, []),
    ("MATCH (n) WHERE n.shoe > 30 RETURN n.name", None, []),
    ("MATCH (n:Person) OPTIONAL MATCH (n)-[:knows]->(m) WHERE m.age > 40 RETURN n.name AS a, m.name ORDER BY a",
     None, [["Alice", "Bob"], ["Bob", None], ["Carol", None]]),
])
def test_where_comparisons(people, text, params, expected):
    people.transact([{"op": "assert", "s": iri("dave"), "p": iri("height"), "o": "180"},
                     {"op": "assert", "s": iri("dave"), "p": iri("shoe"), "o": 44},
                     {"op": "assert", "s": iri("dave"), "p": iri("shoe"), "o": 45}])
    assert rows(people, text, params) == expected


XSD = "http://www.w3.org/2001/XMLSchema#"


@pytest.mark.parametrize("text, params, expected", [
    ("MATCH (n) WHERE n.age = 30 RETURN n.name", None, [["Alice"]]),
    ("MATCH (n:Person) WHERE 42.0 = n.age RETURN n.name", None, [["Bob"]]),
    ("MATCH (n) WHERE n.age = $a RETURN n.name", {"a": 42}, [["Bob"]]),
    ("MATCH (n) WHERE n.age IN [30, 42, null] RETURN n.name AS x ORDER BY x", None, [["Alice"], ["Bob"]]),
    ("MATCH (n) WHERE n.age = null RETURN n.name", None, []),
    ("MATCH (n) WHERE n.age = '30' RETURN n.name", None, []),
    # stored as a decimal, a negative zero, a text with a language, two values
    ("MATCH (n) WHERE n.weight = 5 RETURN n.name", None, [["Carol"]]),
    ("MATCH (n) WHERE n.weight = 0 RETURN n.name", None, [["Dave"]]),
    ("MATCH (n) WHERE n.nick = 'Al' RETURN n.name", None, [["Alice"]]),
    ("MATCH (n) WHERE n.shoe = 44 RETURN n.name", None, []),
    ("MATCH (n) WHERE n.age = 30 OR n.age = 42 RETURN n.name AS x ORDER BY x", None, [["Alice"], ["Bob"]]),
    ("MATCH (n:Person) WHERE NOT n.age = 30 RETURN n.name", None, [["Bob"]]),
    ("MATCH (a:Person)-[:knows]->(b) WHERE a.age = 30 AND b.age = 42 RETURN b.name", None, [["Bob"]]),
    ("MATCH (a)-[:knows]->(b) WHERE b.name = a.name RETURN b.name", None, []),
    # values of the incoming row, all of them listed or not
    ("UNWIND [30, 42.0, null, 7] AS a MATCH (n) WHERE n.age = a RETURN a, n.name", None,
     [[30, "Alice"], [42.0, "Bob"]]),
    ("UNWIND [30, '30', 42] AS a MATCH (n) WHERE a = n.age RETURN a, n.name", None, [[30, "Alice"], [42, "Bob"]]),
    ("UNWIND [[30, 42], [7], null] AS l MATCH (n) WHERE n.age IN l RETURN n.name AS x ORDER BY x", None,
     [["Alice"], ["Bob"]]),
    ("MATCH (n:Person) OPTIONAL MATCH (n)-[:knows]->(m) WHERE m.age = 42 RETURN n.name AS a, m.name ORDER BY a", None,
     [["Alice", "Bob"], ["Bob", None], ["Carol", None]]),
    # a row value matches every stored form of an equal number: the decimal 5.0, the double -0.0 for 0
    ("UNWIND [5, 0, -0.0, 'x', 42.0] AS w MATCH (n {weight: w}) RETURN w, n.name", None,
     [[5, "Carol"], [0, "Dave"], [-0.0, "Dave"]]),
    ("UNWIND [42.0, 2.5, 5.0] AS a MATCH (n:Person {age: a}) RETURN a, n.name", None, [[42.0, "Bob"]]),
    # a match with a row value is distinct over all its elements, anonymous ones too
    ("UNWIND [30] AS a MATCH (n {age: a})-[:knows]->() RETURN count(*)", None, [[2]]),
    ("UNWIND [30] AS a MATCH (n)-[:knows]->() WHERE n.age = a RETURN count(*)", None, [[2]]),
])
def test_where_lookups(people, text, params, expected):
    people.transact([{"op": "assert", "s": iri("carol"), "p": iri("weight"), "o": {"lex": "5.0", "datatype": XSD + "decimal"}},
                     {"op": "assert", "s": iri("dave"), "p": iri("weight"), "o": {"lex": "-0.0", "datatype": XSD + "double"}},
                     {"op": "assert", "s": iri("alice"), "p": iri("nick"), "o": {"lex": "Al", "lang": "en"}},
                     {"op": "assert", "s": iri("dave"), "p": iri("shoe"), "o": 44},
                     {"op": "assert", "s": iri("dave"), "p": iri("shoe"), "o": 45}])
    assert rows(people, text, params) == expected


@pytest.fixture
def numbers(db, tmp_path):
    """Nodes :R whose `v` holds numbers of every stored kind, and values that compare with no number."""
    values = {"a": 1, "b": {"lex": "2.5", "datatype": XSD + "double"}, "c": {"lex": "3.0", "datatype": XSD + "decimal"},
              "d": {"lex": "NaN", "datatype": XSD + "double"}, "e": {"tx": 1}, "f": "5", "g": -1,
              "i": {"lex": "INF", "datatype": XSD + "double"}, "j": None, "k": {"$int": str(2**60)}}
    ops = []
    for name, value in values.items():
        ops += [{"op": "assert", "s": iri(name), "p": {"iri": TYPE}, "o": iri("R")},
                {"op": "assert", "s": iri(name), "p": iri("name"), "o": name},
                {"op": "assert", "s": iri(name), "p": iri("v"), "o": value}]
    ops += [{"op": "assert", "s": iri("h"), "p": {"iri": TYPE}, "o": iri("R")},
            {"op": "assert", "s": iri("h"), "p": iri("name"), "o": "h"},
            {"op": "assert", "s": iri("h"), "p": iri("v"), "o": 6},
            {"op": "assert", "s": iri("h"), "p": iri("v"), "o": 7}]
    db.transact([op for op in ops if op["o"] is not None])
    # A transaction that no write may name yet, as a file may hold it: its identifier is negative.
    big_tx = ((2**59 + 1) * 16 + 4) - 2**64
    db.native = None
    con = sqlite3.connect(tmp_path / "test.qdb")
    with con:
        (eid,), = con.execute("SELECT value * 16 + 3 FROM meta WHERE key = 'next_stmt'")
        con.execute("INSERT INTO triple(eid, s, p, o, t_add) SELECT ?, s.id * 16, p.id * 16, ?, 1 FROM term AS s, term AS p "
                    "WHERE s.tag = 0 AND s.lex = ? AND p.tag = 0 AND p.lex = ?", (eid, big_tx, V + "j", V + "v"))
        con.execute("UPDATE meta SET value = value + 1 WHERE key = 'next_stmt'")
    con.close()
    db.native = Native(str(tmp_path / "test.qdb"), None)
    return db


@pytest.mark.parametrize("where, params, expected", [
    ("n.v >= 3", None, "cik"),  # NaN, a transaction, a text and two values compare with nothing
    ("n.v > 3", None, "ik"),
    ("n.v < 3", None, "abg"),
    ("3 >= n.v", None, "abcg"),
    ("n.v >= 1 AND n.v <= 4", None, "abc"),
    ("n.v > 1 AND n.v < 4", None, "bc"),
    ("2 < n.v AND n.v <= 4.0", None, "bc"),
    ("n.v >= 2.5 AND n.v <= 2.5", None, "b"),
    ("n.v > 2.5 AND n.v <= 3", None, "c"),
    ("n.v >= 3 AND n.v <= 2", None, ""),
    ("n.v >= 1 AND n.v >= 2 AND n.name <> 'k'", None, "bci"),
    ("n.v > 1e300", None, "i"),
    ("n.v < -0.5", None, "g"),
    ("n.v >= 9007199254740991", None, "ik"),
    ("n.v >= 576460752303423489", None, "ik"),
    ("n.v >= $lo AND n.v < $hi", {"lo": 2.5, "hi": 4}, "bc"),
    ("n.v >= $lo", {"lo": None}, ""),
    ("n.v <= $hi AND n.v > 0", {"hi": None}, ""),
    ("n.v >= '4'", None, "f"),
    ("n.v < 0 OR n.v > 5", None, "gik"),
])
def test_where_ranges(numbers, where, params, expected):
    text = "MATCH (n:R) WHERE %s RETURN n.name AS x ORDER BY x"
    got = "".join(r[0] for r in rows(numbers, text % where, params))
    assert got == expected
    # the same condition in a form no lookup takes
    assert "".join(r[0] for r in rows(numbers, text % ("(%s) = true" % where), params)) == expected


@pytest.mark.parametrize("where, expected", [
    ("n.v <= 9007199254740992.0", []),
    ("n.v >= 9007199254740992.0", [["x"]]),
    ("n.v > 9007199254740992.0", [["x"]]),
    ("n.v = 9007199254740992.0", []),
])
def test_where_orders_an_integer_beside_a_float_by_value(db, where, expected):
    # 2^53 + 1 lies above the float 2^53, however close its double comes
    db.transact([{"op": "assert", "s": iri("x"), "p": iri("v"), "o": 2**53 + 1},
                 {"op": "assert", "s": iri("x"), "p": iri("name"), "o": "x"}])
    assert rows(db, "MATCH (n) WHERE %s RETURN n.name" % where) == expected


def test_where_lookup_keeps_the_error_of_a_bad_list(people):
    error = people.fails("cypher", {"text": "MATCH (n) WHERE n.age IN 5 RETURN n"})
    assert "IN" in error["message"] or "list" in error["message"], error


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n) WHERE n.age = 31 RETURN n.name", [["Alice"]]),
    ("MATCH (n) WHERE n.age = 30 RETURN n.name", []),
    ("USE AS OF 1 MATCH (n) WHERE n.age = 30 RETURN n.name", [["Alice"]]),
    ("USE HISTORY MATCH (n) WHERE n.age = 30 RETURN n.name", []),  # both ages: a list is no number
])
def test_where_comparisons_under_views(history, text, expected):
    assert rows(history, text) == expected


def test_label_predicate_sees_labels_set_by_the_statement(people):
    text = ("MATCH (n {name: 'Alice'}) WITH n, n:Admin AS before SET n:Admin "
            "RETURN before, n:Admin, n:Person:Admin")
    assert people.call("cypherWrite", {"text": text})["rows"] == [[False, True, True]]
    assert rows(people, "MATCH (n:Admin) RETURN n.name") == [["Alice"]]


@pytest.fixture
def mixed(db):
    """Nodes :T with a unique `id`, a key `v` of every kind of stored value (none for id 8, two
    values for id 9) and a key `w` that ties; all but id 9 and the custom-typed id 11 are :S too."""
    values = [3, 2.5, "b", {"lex": "a", "lang": "en"}, True,
              {"lex": "2020-01-02", "datatype": XSD + "date"},
              {"lex": "2020-01-01T00:00:00Z", "datatype": XSD + "dateTime"},
              {"lex": "2020-01-01T00:00:00", "datatype": XSD + "dateTime"},
              None, [1, "z"], 3, {"lex": "x", "datatype": V + "custom"},
              {"lex": "NaN", "datatype": XSD + "double"}, -7, "", {"lex": "1e300", "datatype": XSD + "double"}]
    ops = []
    for i, v in enumerate(values):
        n = iri("m%d" % i)
        if i not in (9, 11):
            ops.append({"op": "assert", "s": n, "p": {"iri": TYPE}, "o": iri("S")})
        ops += [{"op": "assert", "s": n, "p": {"iri": TYPE}, "o": iri("T")},
                {"op": "assert", "s": n, "p": iri("id"), "o": i},
                {"op": "assert", "s": n, "p": iri("w"), "o": i % 3}]
        ops += key_asserts(n, "v", v)
        if i:
            ops += [{"op": "assert", "s": iri("m%d" % (i - 1)), "p": iri("knows"), "o": n, "as": "k%d" % i},
                    {"op": "assert", "s": {"ref": "k%d" % i}, "p": iri("since"), "o": i % 4}]
    db.transact(ops)
    db.cypher_write("CREATE (:T:S {id: 20, v: 'c', w: 1}), (:T:S {id: 21, w: 0})")
    return db


@pytest.mark.parametrize("text", [
    "MATCH (p:S) {W} RETURN p.v, p.id ORDER BY p.v, p.id {P}",
    "MATCH (p:S) {W} RETURN p.v AS v, p.id AS id ORDER BY v DESC, id {P}",
    "MATCH (p:S) {W} RETURN p.id, p.w ORDER BY p.w, p.id DESC {P}",
    "MATCH (p:S) {W} RETURN p.id ORDER BY p.w DESC, p.v, p.id {P}",
    "MATCH (p:S) WHERE p.id >= 2 AND p.id < 15 {W} RETURN p.id, p.v ORDER BY p.v DESC, p.id {P}",
    "MATCH (p:S) WHERE p.v > 1 OR p.v IS NULL {W} RETURN p ORDER BY p.v, p.id {P}",
    "MATCH (p:S) {W} WITH p.v AS v, p.id AS id ORDER BY v, id {P} WHERE v IS NOT NULL RETURN v, id",
    # a list value, a custom-typed literal
    "MATCH (p:T) {W} RETURN p.v, p.id ORDER BY p.v, p.id {P}",
    "MATCH (p:T) {W} RETURN p.v, p.id ORDER BY p.v DESC, p.id {P}",
    "MATCH (p:T) {W} RETURN p.id, {k: p.v} AS m ORDER BY m, p.id {P}",  # a map key stays with the projection
    "MATCH (p:S)-[r:knows]->(q) {W} RETURN p.id, r.since ORDER BY r.since DESC, q.v, p.id {P}",
    "MATCH (p:T)-[:knows]-(q) WHERE p.v >= -7 AND p.v < 1e300 {W} RETURN p.id, q.id ORDER BY p.v DESC, q.id, p.id {P}",
])
@pytest.mark.parametrize("page", ["LIMIT 0", "LIMIT 1", "LIMIT 3", "SKIP 2 LIMIT 4", "LIMIT 30", "SKIP $s LIMIT $n"])
def test_order_limit_answers_as_sorting_every_row(mixed, text, page):
    assert_sorts_as_every_row(mixed, text, page, {"n": 5, "s": 1})


def assert_sorts_as_every_row(db, text, page, params):
    # `WITH *` between MATCH and the projection keeps the match from sorting and cutting its rows
    windowed = rows(db, text.replace("{W}", "").replace("{P}", page), params)
    assert windowed == rows(db, text.replace("{W}", "WITH *").replace("{P}", page), params)


@pytest.mark.parametrize("page, message", [
    ("LIMIT $bad", "LIMIT must be an integer, got Float"),
    ("SKIP $neg LIMIT 2", "SKIP must not be negative"),
])
def test_order_limit_errors_as_sorting_every_row(mixed, page, message):
    error = mixed.fails("cypher", {"text": "MATCH (p:T) RETURN p.id ORDER BY p.v " + page,
                                   "params": {"bad": 1.5, "neg": -1}})
    assert message in error["message"], error


@pytest.mark.parametrize("text", [
    "MATCH (p:T)-[:knows]-(q) {W} RETURN p, count(*) AS n ORDER BY n DESC, p LIMIT 3",
    "MATCH (p:T)-[:knows]-(q)-[:knows]-(r) {W} RETURN q AS m, count(*) ORDER BY m",
    "MATCH (p:T), (q:S) {W} RETURN p, count(*) AS n ORDER BY n DESC, p LIMIT 3",  # q is checked per row
    "MATCH (p:T)-[:knows]->(q) {W} WITH p, q, count(*) AS n ORDER BY n, p, q SKIP 2 RETURN p, q, n",
    "MATCH (n) {W} RETURN n, count(*) AS c ORDER BY n",  # every node, checked to be one
    "MATCH (n:Nobody), (p:T) {W} RETURN n, count(*)",
])
def test_group_count_answers_as_counting_every_row(mixed, text):
    # `WITH *` between MATCH and the projection keeps the match from counting its rows itself
    assert rows(mixed, text.replace("{W}", "")) == rows(mixed, text.replace("{W}", "WITH *"))


@pytest.fixture
def kinds(db):
    """Nodes :K (id i) whose `v` holds the values below: numbers of every stored kind equal to 3
    or not, values near 2^53, text, a language-tagged string, a custom type, two statements of
    one value, two values, none. Each knows the next and every third the one after that too,
    so that paths reach nodes twice; id 20 is :K but knows no one."""
    values = [3, 3.0, {"lex": "3.0", "datatype": XSD + "decimal"},
              {"lex": "3.00000000000000000001", "datatype": XSD + "decimal"}, -0.0, 0,
              {"lex": "NaN", "datatype": XSD + "double"}, {"lex": "INF", "datatype": XSD + "double"},
              2**53, 2**53 + 1, "3", {"lex": "3", "lang": "en"}, [3, 3.0], [3, 4], None, {"tx": 1},
              {"lex": "3", "datatype": XSD + "short"}, True, {"lex": "2.5", "datatype": XSD + "decimal"}]
    ops = []
    for i, v in enumerate(values + [None]):
        n = iri("k%d" % (20 if i == len(values) else i))
        ops += [{"op": "assert", "s": n, "p": {"iri": TYPE}, "o": iri("K")},
                {"op": "assert", "s": n, "p": iri("id"), "o": 20 if i == len(values) else i}]
        ops += key_asserts(n, "v", v)
        if 0 < i < len(values):
            ops.append({"op": "assert", "s": iri("k%d" % (i - 1)), "p": iri("knows"), "o": n})
        if i % 3 == 0 and i + 2 < len(values):
            ops.append({"op": "assert", "s": n, "p": iri("knows"), "o": iri("k%d" % (i + 2))})
    db.transact(ops)
    return db


@pytest.mark.parametrize("text", [
    "MATCH (n:K) {W} n.v <> $x RETURN n.id ORDER BY n.id",
    "MATCH (n:K) {W} n.v <> $x AND $x = n.v RETURN n.id",
    "MATCH (n:K) {W} $x <> n.v AND n.id <> 12 RETURN n.id ORDER BY n.id DESC LIMIT 4",
    "MATCH (p:K)-[:knows]->(q:K) {W} p.id = $s AND q.v <> $x RETURN count(DISTINCT q)",
    "MATCH (p:K)-[:knows]->()-[:knows]->(q) {W} p.id = $s AND q.v <> $x RETURN count(DISTINCT q), count(*)",
    "MATCH (p:K)-[:knows*1..3]->(q:K) {W} p.id = $s AND q.v <> $x RETURN count(DISTINCT q)",
    "MATCH (p:K)-[:knows*1..3]->(q) {W} p.id = $s AND q.id <> $s AND q.v = $x RETURN q.id ORDER BY q.id",
    "MATCH (p:K)-[:knows*0..2]-(q:K) {W} q.v <> $x AND p.v = $x RETURN count(DISTINCT q)",
    "MATCH (p:K) OPTIONAL MATCH (p)-[:knows]->(q) {W} q.v <> $x RETURN p.id, q.id ORDER BY p.id, q.id",
    "MATCH (p:K)-[:knows*1..3]->(q) {W} p.v = $x RETURN count(*)",
    "MATCH (p:K)-[:knows*0..2]-(q) {W} q.v = $x AND p.id = $s RETURN q.id, count(*) ORDER BY q.id",
])
@pytest.mark.parametrize("x", [3, 3.0, -0.0, 0, 2.5, 2**53 - 1, 2**53, 2**53 + 1, 1e300])
def test_where_decided_in_the_match_answers_as_in_memory(kinds, text, x):
    # A conjunct `true` leaves the WHERE to memory, lookups and all; `WITH * WHERE` reads every
    # match (which an OPTIONAL MATCH's own WHERE does not mean); the WHERE alone is decided by
    # the match query.
    params = {"x": x, "s": 0}
    decided = rows(kinds, text.replace("{W}", "WHERE"), params)
    assert decided == rows(kinds, text.replace("{W}", "WHERE true AND"), params)
    if "OPTIONAL" not in text:
        assert decided == rows(kinds, text.replace("{W}", "WITH * WHERE"), params)


@pytest.fixture
def ages(db):
    """Nodes :A (id i) whose `age` holds numbers of every stored kind, ties among them, values
    near 2^53 and beyond the inline integers, non-numbers, two values (both or one of them in
    the ranges below) or none; `name` ties every fourth node, and a few nodes have two names."""
    values = [3, 3.0, {"lex": "3.0", "datatype": XSD + "decimal"},
              {"lex": "3.00000000000000000001", "datatype": XSD + "decimal"}, -0.0, 0,
              {"lex": "NaN", "datatype": XSD + "double"}, {"lex": "INF", "datatype": XSD + "double"},
              {"lex": "-INF", "datatype": XSD + "double"}, 2**53, 2**53 + 1, float(2**53), 2**62, -2**62,
              {"lex": "100000000000000000000", "datatype": XSD + "integer"}, "3", [3, 4], [-5, 5], [3, 3.0],
              None, {"lex": "2.5", "datatype": XSD + "decimal"}, True, 70, 70.5, -7, 1e300, 4]
    ops = []
    for i, v in enumerate(values):
        n = iri("a%d" % i)
        ops += [{"op": "assert", "s": n, "p": {"iri": TYPE}, "o": iri("A")},
                {"op": "assert", "s": n, "p": iri("id"), "o": i},
                {"op": "assert", "s": n, "p": iri("name"), "o": "n%d" % (i % 4)}, *key_asserts(n, "age", v)]
    db.transact(ops)
    db.transact([{"op": "assert", "s": iri("a%d" % i), "p": iri("name"), "o": "zz"} for i in (1, 4, 11)])
    db.cypher_write("CREATE (:A {id: 40, age: 3, name: 'n1'}), (:A {id: 41, age: 2.75, name: 'n0'})")
    return db


@pytest.mark.parametrize("text", [
    "MATCH (p:A) WHERE p.age >= $lo AND p.age < $hi {W} RETURN p.id, p.age ORDER BY p.age, p.name, p.id {P}",
    "MATCH (p:A) WHERE p.age > -1 AND p.age <= $hi {W} RETURN p.name, p.id ORDER BY p.age DESC, p.name DESC, p.id {P}",
    "MATCH (p:A) WHERE $lo <= p.age {W} RETURN p.age AS a, p.id AS id ORDER BY a, id {P}",
    "MATCH (p:A) WHERE p.age < $hi AND p.age > $lo {W} RETURN p ORDER BY p.age DESC, p.id {P}",
])
@pytest.mark.parametrize("page", ["LIMIT 0", "LIMIT 1", "LIMIT 3", "SKIP 2 LIMIT 4", "LIMIT 40", "SKIP $s LIMIT $n"])
@pytest.mark.parametrize("lo, hi", [(0, 1e300), (3, 2**53), (2.5, 2**62), (-2**62, 4), (70, 1e301), (5.5, 2**53 + 2), (-1, 2.9)])
def test_order_limit_on_the_range_key_answers_as_sorting_every_row(ages, text, page, lo, hi):
    # The first key is the WHERE range's own key, which the match reads in the key's order
    assert_sorts_as_every_row(ages, text, page, {"n": 5, "s": 1, "lo": lo, "hi": hi})


def test_a_path_steps_through_nodes_alone(db):
    """A transaction at the end of a statement is a value, never a node: a path, typed or not,
    no more steps through it than two relationships meet at it; a flagged predicate's literal
    object is an end of its relationship either way."""
    flagged = iri("F")
    db.transact([
        *[{"op": "assert", "s": iri(f"n{i}"), "p": iri("name"), "o": f"n{i}"} for i in range(4)],
        {"op": "assert", "s": flagged, "p": {"iri": "urn:quarnel:sys:isEdge"}, "o": True},
        {"op": "assert", "s": iri("n0"), "p": iri("R"), "o": {"tx": 1}},
        {"op": "assert", "s": iri("n1"), "p": iri("T"), "o": {"tx": 1}},
        {"op": "assert", "s": iri("n0"), "p": flagged, "o": {"tx": 1}},
        {"op": "assert", "s": iri("n2"), "p": flagged, "o": 5},
        {"op": "assert", "s": iri("n3"), "p": flagged, "o": 5},
        {"op": "assert", "s": iri("n2"), "p": iri("R"), "o": iri("n1")},
        {"op": "assert", "s": iri("n1"), "p": iri("R"), "o": iri("n3")},
    ])
    start = "MATCH (a) WHERE a.name IS NOT NULL MATCH "
    end = " RETURN a.name AS x, b AS y, count(*) AS n"
    # the ends of nodes only: a path never ends at a literal, which a relationship may
    names = lambda found: sorted((x, y["properties"]["name"], n) for x, y, n in found if isinstance(y, dict))  # noqa: E731
    for fixed, var in [("(a)-[]-(m)-[]-(b)", "(a)-[*2..2]-(b)"), ("(a)-[]->(m)-[]->(b)", "(a)-[*2..2]->(b)"),
                       ("(a)-[:R|T|F]-(m)-[:R|T|F]-(b)", "(a)-[:R|T|F*2..2]-(b)"),
                       ("(a)-[:R|T]-(m)-[:R|T]-(b)", "(a)-[:R|T*2]-(b)"),
                       ("(a)-[:R|F]->(m)-[:R|F]->(b)", "(a)-[:R|F*2..2]->(b)")]:
        want = names(rows(db, start + fixed + end))
        assert names(rows(db, start + var + end)) == want
        assert not [r for r in want if r[:2] in (("n0", "n1"), ("n1", "n0"))]
    # through the literal and through n1
    assert ("n2", "n3", 2) in names(rows(db, start + "(a)-[*2..2]-(b)" + end))
    # a SPARQL path reaches the transaction as a term and goes on from it
    found = db.call("sparql", {"text": "SELECT ?x { v:n0 v:R/^v:T ?x }"})["rows"]
    assert found == [{"x": iri("n1")}]


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n:P) RETURN n.name, n.`sys:subject`, n.`sys:predicate`, n.`sys:object`, n.`qn:txAdded` "
     "ORDER BY n.name", [["a", None, None, None, None], ["b", None, None, None, None]]),
    ("MATCH (n:P) WHERE n.`sys:object` = 1 RETURN n.name", []),
    ("MATCH (n:P) WITH * WHERE n.`sys:object` = 1 RETURN n.name", []),
    ("MATCH (n:P) WHERE n.`sys:subject` IS NULL RETURN n.name ORDER BY n.name", [["a"], ["b"]]),
    ("OPTIONAL MATCH (n:P) WHERE n.`sys:object` = 1 RETURN n", [[None]]),
    ("MATCH (n:P {name: 'a'}) RETURN n {.name, .`sys:subject`}", [[{"name": "a", "sys:subject": None}]]),
    ("MATCH (n:P) WHERE n.name = 'a' RETURN n.`sys:object` AS x UNION MATCH (n:P) RETURN n.`sys:subject` AS x",
     [[None]]),
    # A statement's own parts still read.
    ("MATCH (a:P {name: 'a'})-[:K]->(b) MATCH (s:Statement) WHERE s.`sys:subject` = a AND s.`sys:object` = b "
     "RETURN s.`sys:subject`.name, s.`sys:object`.name, elementId(s.`sys:predicate`)", [["a", "b", V + "K"]]),
])
def test_statement_parts_of_a_node_that_is_no_statement_are_null(db, text, expected):
    db.cypher_write("CREATE (:P {name: 'a'})-[:K]->(:P {name: 'b'})")
    assert rows(db, text) == expected


def test_a_flagged_predicate_steps_to_a_literal_at_any_length(db):
    """A predicate flagged `sys:isEdge true` is a relationship whatever its object: a
    variable-length step over it moves to a literal object as one fixed step does, and `*1..1`
    is one step."""
    db.transact([
        {"op": "assert", "s": iri("E"), "p": {"iri": "urn:quarnel:sys:isEdge"}, "o": True},
        {"op": "assert", "s": iri("a"), "p": iri("E"), "o": iri("b")},
        {"op": "assert", "s": iri("b"), "p": iri("E"), "o": 5},
    ])
    ends = lambda found: sorted(repr(r) for r in found)  # noqa: E731
    for fixed, var, want in [
        ("MATCH (x)-[:E]->(y) RETURN count(*)", "MATCH (x)-[:E*1..1]->(y) RETURN count(*)", [[2]]),
        ("MATCH (x)-[:E]->()-[:E]->(z) RETURN z", "MATCH (x)-[:E*2..2]->(z) RETURN z", [[5]]),
        ("MATCH (x)-[:E]->(y) RETURN y", "MATCH (x)-[*1..1]->(y) RETURN y", None),
        ("MATCH (x)-[:E]-(y) RETURN count(*)", "MATCH (x)-[:E*1..1]-(y) RETURN count(*)", [[4]]),
        ("MATCH (x)-[:E]->(y) RETURN y UNION ALL MATCH (x)-[:E]->()-[:E]->(y) RETURN y",
         "MATCH (x)-[:E*1..2]->(y) RETURN y", None),
    ]:
        found = rows(db, var)
        if want is not None:
            assert found == want, var
        assert ends(found) == ends(rows(db, fixed)), var
    # a path read whole keeps its literal end, shortest or not
    for text in ["MATCH p = shortestPath((x)-[:E*]->(y)) WHERE y = 5 RETURN elementId(x), length(p)",
                 "MATCH p = (x)-[:E*]->(y) WHERE y = 5 RETURN elementId(x), length(p)",
                 "MATCH p = shortestPath((x)-[:E*]->(y)) WITH * WHERE y = 5 RETURN elementId(x), length(p)"]:
        assert sorted(rows(db, text)) == [[V + "a", 2], [V + "b", 1]], text
    assert rows(db, "MATCH p = shortestPath((x)-[:E*]->(y)) WHERE elementId(x) = $a RETURN y, nodes(p)[-1], "
                    "length(p) ORDER BY length(p)", {"a": V + "a"})[1][1:] == [5, 2]


# Paths that pass a literal: `a E 5`, `c E 5` and `d E "5"` over a flagged E, `$a` and `$c` bound
# to a and c. Each row: the question with a variable-length pattern, the same asked by fixed
# patterns, and the answer; `{w}` stands where `WITH *` is put for the second asking.
PASSING_A_LITERAL = [
    ("MATCH p = (a)-[:E*]-(y) {w}RETURN length(p), nodes(p)[1], size(nodes(p))",
     "MATCH p = (a)-[:E]-(y) {w}RETURN length(p), nodes(p)[1], size(nodes(p)) "
     "UNION ALL MATCH p = (a)-[:E]-()-[:E]-(y) {w}RETURN length(p), nodes(p)[1], size(nodes(p))",
     [[1, 5, 2], [2, 5, 3]]),
    ("MATCH (x)-[:E*2..2]-(y) {w}WHERE x = a RETURN elementId(y)",
     "MATCH (x)-[:E]-()-[:E]-(y) {w}WHERE x = a RETURN elementId(y)",
     [[V + "c"]]),
    ("MATCH p = (x)-[:E*]-(y) {w}WHERE x = a AND length(p) = 2 RETURN elementId(y), nodes(p)[1], nodes(p)[1] = '5'",
     "MATCH p = (x)-[:E]-()-[:E]-(y) {w}WHERE x = a RETURN elementId(y), nodes(p)[1], nodes(p)[1] = '5'",
     [[V + "c", 5, False]]),
    ("MATCH p = (a)-[r:E*2..2]-(y) {w}RETURN [s IN relationships(p) | elementId(startNode(s))], size(r)",
     "MATCH p = (a)-[r:E]-()-[s:E]-(y) {w}RETURN [s IN relationships(p) | elementId(startNode(s))], 2",
     [[[V + "a", V + "c"], 2]]),
    ("MATCH p = (a)-[:E*]->()<-[:E*]-(z) {w}RETURN length(p), nodes(p)[1], elementId(z)",
     "MATCH p = (a)-[:E]->()<-[:E]-(z) {w}RETURN length(p), nodes(p)[1], elementId(z)",
     [[2, 5, V + "c"]]),
    ("MATCH p = (a)-[:E*0..]-(y) {w}RETURN length(p), size(nodes(p)), nodes(p)[1]",
     "MATCH p = (a) {w}RETURN length(p), size(nodes(p)), nodes(p)[1] "
     "UNION ALL MATCH p = (a)-[:E]-(y) {w}RETURN length(p), size(nodes(p)), nodes(p)[1] "
     "UNION ALL MATCH p = (a)-[:E]-()-[:E]-(y) {w}RETURN length(p), size(nodes(p)), nodes(p)[1]",
     [[0, 1, None], [1, 2, 5], [2, 3, 5]]),
    ("MATCH p = shortestPath((a)-[:E*]-(c)) {w}RETURN length(p), nodes(p)[1]",
     "MATCH p = (a)-[:E]-()-[:E]-(c) {w}RETURN length(p), nodes(p)[1]",
     [[2, 5]]),
    ("MATCH p = (c)-[:E*]-(y) {w}WITH p AS q WHERE q IS NOT NULL RETURN length(q), nodes(q)[1]",
     "MATCH p = (c)-[:E]-(y) {w}WITH p AS q WHERE q IS NOT NULL RETURN length(q), nodes(q)[1] "
     "UNION ALL MATCH p = (c)-[:E]-()-[:E]-(y) {w}WITH p AS q WHERE q IS NOT NULL RETURN length(q), nodes(q)[1]",
     [[1, 5], [2, 5]]),
]


@pytest.mark.parametrize("var, fixed, want", PASSING_A_LITERAL)
def test_a_path_passing_a_literal_keeps_it(db, var, fixed, want):
    db.transact([
        {"op": "assert", "s": iri("E"), "p": {"iri": "urn:quarnel:sys:isEdge"}, "o": True},
        {"op": "assert", "s": iri("a"), "p": iri("E"), "o": 5},
        {"op": "assert", "s": iri("c"), "p": iri("E"), "o": 5},
        {"op": "assert", "s": iri("d"), "p": iri("E"), "o": "5"},
    ])
    bound = "MATCH (a) WHERE elementId(a) = $a MATCH (c) WHERE elementId(c) = $c "
    ask = lambda text, w: sorted(  # noqa: E731
        rows(db, bound + text.replace("{w}", w).replace("UNION ALL ", "UNION ALL " + bound),
             {"a": V + "a", "c": V + "c"}), key=repr)
    assert ask(var, "") == want
    assert ask(var, "WITH * ") == want
    assert ask(fixed, "") == want
    assert ask(fixed, "WITH * ") == want
