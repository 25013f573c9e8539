"""SET, REMOVE and MERGE end to end: the statements each clause writes, as the transaction
report lists them, the rows it returns, and the history the writes leave behind."""

import pytest

from conftest import iri

TYPE = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
DAY = 86400000


def write(db, text, params=None, **options):
    """The rows of a Cypher write and its report without the fields that vary per run."""
    out = db.cypher_write(text, params, **options)
    report = out["report"]
    return out["rows"], {k: report[k] for k in ("asserted", "existing", "retracted", "superseded")}


def rep(asserted=(), existing=(), retracted=(), superseded=()):
    return {"asserted": list(asserted), "existing": list(existing),
            "retracted": [{"eid": e, "kind": k} for e, k in retracted],
            "superseded": [{"old": o, "new": n} for o, n in superseded]}


def rows(db, text, view=None):
    args = {"text": text}
    if view is not None:
        args["view"] = view
    return db.call("cypher", args)["rows"]


def error(db, text, params=None):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    return db.fails("cypherWrite", args)


@pytest.fixture
def ann(db):
    """ann (eids 1-5): a Person named Ann, age 30, tags a and b; she knows bob (6), and that
    relationship has since = 2020 (7). All in transaction 1."""
    db.transact([
        {"op": "assert", "s": iri("ann"), "p": TYPE, "o": iri("Person")},
        {"op": "assert", "s": iri("ann"), "p": iri("name"), "o": "Ann"},
        {"op": "assert", "s": iri("ann"), "p": iri("age"), "o": 30},
        {"op": "assert", "s": iri("ann"), "p": iri("tag"), "o": "a"},
        {"op": "assert", "s": iri("ann"), "p": iri("tag"), "o": "b"},
        {"op": "assert", "s": iri("ann"), "p": iri("knows"), "o": iri("bob"), "as": "k"},
        {"op": "assert", "s": {"ref": "k"}, "p": iri("since"), "o": 2020},
    ])
    return db


ANN = "MATCH (n {name: 'Ann'}) "
KNOWS = "MATCH ({name: 'Ann'})-[r:knows]->() "


@pytest.mark.parametrize("text, result, report", [
    # a single value that replaces another supersedes it (8 the new age, 9 its sys:supersedes)
    (ANN + "SET n.age = 31 RETURN n.age", [[31]], rep([8, 9], superseded=[(3, 8)], retracted=[(3, "supersede")])),
    # the value it already holds: the statement is reused
    (ANN + "SET n.age = 30 RETURN n.age", [[30]], rep(existing=[3])),
    # one of several values: kept, the others retracted
    (ANN + "SET n.tag = 'a' RETURN n.tag", [["a"]], rep(existing=[4], retracted=[(5, "explicit")])),
    # a list keeps exactly its elements
    (ANN + "SET n.tag = ['b', 'c'] RETURN n.tag", [[["b", "c"]]],
     rep([8], existing=[5], retracted=[(4, "explicit")])),
    # a value beside two others: both retracted, the new one asserted
    (ANN + "SET n.tag = 'z' RETURN n.tag", [["z"]], rep([8], retracted=[(4, "explicit"), (5, "explicit")])),
    # a key the node lacks
    (ANN + "SET n.city = 'Oslo', n.validFrom = 5 RETURN n.city, n.validFrom", [["Oslo", 5]], rep([8, 9])),
    # null, the empty list and REMOVE all remove every value
    (ANN + "SET n.tag = null RETURN n.tag", [[None]], rep(retracted=[(4, "explicit"), (5, "explicit")])),
    (ANN + "SET n.tag = [] RETURN n.tag", [[None]], rep(retracted=[(4, "explicit"), (5, "explicit")])),
    (ANN + "REMOVE n.tag RETURN n.tag, n.age", [[None, 30]], rep(retracted=[(4, "explicit"), (5, "explicit")])),
    # a property of a relationship is one of its statement
    (KNOWS + "SET r.since = 2021 RETURN r.since", [[2021]], rep([8, 9], superseded=[(7, 8)], retracted=[(7, "supersede")])),
    # replace: map keys in byte order, then every other property goes; labels and relationships stay
    (ANN + "SET n = {tag: 'a', age: 30} RETURN labels(n), properties(n)",
     [[["Person"], {"age": 30, "tag": "a"}]], rep(existing=[3, 4], retracted=[(5, "explicit"), (2, "explicit")])),
    (ANN + "SET n = null RETURN properties(n)", [[{}]],
     rep(retracted=[(2, "explicit"), (3, "explicit"), (4, "explicit"), (5, "explicit")])),
    (ANN + "SET n += {name: null, city: 'Oslo'} RETURN properties(n)",
     [[{"age": 30, "city": "Oslo", "tag": ["a", "b"]}]], rep([8], retracted=[(2, "explicit")])),
    (ANN + "SET n += null RETURN n.name", [["Ann"]], rep()),
    # a relationship keeps its own statement: only its properties go
    (KNOWS + "SET r = {} RETURN properties(r), type(r)", [[{}, "knows"]], rep(retracted=[(7, "explicit")])),
    # labels: an existing one is reused; REMOVE skips a label the store never saw, and the
    # RETURN of the same statement sees the label gone
    (ANN + "SET n:Admin:Person RETURN labels(n)", [[["Admin", "Person"]]], rep([8], existing=[1])),
    (ANN + "REMOVE n:Person:Never RETURN labels(n)", [[[]]], rep(retracted=[(1, "explicit")])),
    # SET of a label takes the pseudo-label's name as an ordinary one
    (ANN + "SET n:Statement RETURN labels(n)", [[["Person", "Statement"]]], rep([8])),
    # a null entity does nothing, without evaluating the value
    ("OPTIONAL MATCH (n:Missing) SET n.p = 1 / 0, n:L, n += {a: 1} REMOVE n.p, n:L RETURN n", [[None]], rep()),
])
def test_set_and_remove(ann, text, result, report):
    assert write(ann, text) == (result, report)


def test_set_keeps_the_old_value_in_the_history(ann):
    write(ann, ANN + "SET n.age = 31")
    assert rows(ann, ANN + "RETURN n.age") == [[31]]
    assert rows(ann, ANN + "RETURN n.age", {"kind": "asOf", "tx": 1}) == [[30]]
    assert rows(ann, "USE AS OF 1 " + ANN + "RETURN n.age") == [[30]]


def test_set_of_a_valid_time_bound_supersedes_the_relationship(ann):
    # the relationship 6 with its property 7 becomes 8 with 9; the new r is the new statement
    out, report = write(ann, KNOWS + "SET r.validFrom = date('2024-01-01') RETURN r.validFrom, elementId(r)")
    assert report == rep([8, 9, 10], superseded=[(6, 8), (7, 9)], retracted=[(6, "supersede"), (7, "supersede")])
    assert out == [["2024-01-01T00:00:00.000Z", "urn:quarnel:stmt:8"]]
    [stmt] = ann.call("triples", {"p": iri("knows")})
    assert (stmt["eid"], stmt["validFrom"], stmt["validTo"]) == (8, 19723 * DAY, None)
    # REMOVE makes the bound unbounded the same way, on the statement the SET left in r
    out, report = write(ann, KNOWS + "SET r.validTo = datetime('2025-01-01T12:00:00+02:00') REMOVE r.validFrom "
                             "RETURN r.validFrom, r.validTo, r.since, elementId(r)")
    assert out == [[None, "2025-01-01T10:00:00.000Z", 2020, "urn:quarnel:stmt:15"]]
    assert report["superseded"] == [{"old": 8, "new": 11}, {"old": 9, "new": 12}, {"old": 11, "new": 15},
                                    {"old": 12, "new": 16}]
    [stmt] = ann.call("triples", {"p": iri("knows")})
    assert (stmt["eid"], stmt["validFrom"], stmt["validTo"]) == (15, None, 20089 * DAY + 10 * 3600000)
    # in a map the time names are the same bounds, moved together by one supersession: a start
    # past the old end holds only with the new end
    out, report = write(ann, KNOWS + "SET r += {validFrom: date('2026-01-01'), validTo: null, since: 2021} "
                             "RETURN r.validFrom, r.validTo, r.since, keys(r), elementId(r)")
    assert out == [["2026-01-01T00:00:00.000Z", None, 2021, ["since"], "urn:quarnel:stmt:19"]]
    assert report["superseded"] == [{"old": 15, "new": 19}, {"old": 16, "new": 20}, {"old": 20, "new": 23}]
    [stmt] = ann.call("triples", {"p": iri("knows")})
    assert (stmt["eid"], stmt["validFrom"], stmt["validTo"]) == (19, 20454 * DAY, None)
    assert ann.call("triples", {"p": iri("validFrom")}) == []
    # on a node the time names are ordinary keys
    assert write(ann, ANN + "SET n.validFrom = 5 REMOVE n.validFrom RETURN n.validFrom")[0] == [[None]]


@pytest.mark.parametrize("text, code, message", [
    (KNOWS + "SET r.txAdded = 1", "Unsupported", "unsupported: SET of txAdded (transaction time is read-only)"),
    (KNOWS + "REMOVE r.txRetracted", "Unsupported", "unsupported: REMOVE of txRetracted (transaction time is read-only)"),
    (KNOWS + "SET r.validFrom = 5", "Eval", "Cypher evaluation error: validFrom must be a date or a datetime, got Integer"),
    ("WITH [1] AS x SET x.p = 1", "Eval", "Cypher evaluation error: cannot set a property on a List"),
    ("WITH [1] AS x REMOVE x.k", "Eval", "Cypher evaluation error: cannot remove a property from this value"),
    ("WITH {a: 1} AS x SET x += {b: 2}", "Eval", "Cypher evaluation error: cannot set properties on a Map"),
    ("WITH [1] AS x SET x:L", "Eval", "Cypher evaluation error: cannot set a label on this value"),
    (ANN + "SET n = 5", "Eval", "Cypher evaluation error: SET needs a map, got Integer"),
    (ANN + "SET n += 'x'", "Eval", "Cypher evaluation error: SET needs a map, got String"),
    (ANN + "MATCH (m) WHERE m <> n SET n = m", "Unsupported", "unsupported: SET x = <node or relationship>"),
    (ANN + "SET n.p = {a: 1}", "Eval", "Cypher evaluation error: a map cannot be stored as a property value"),
    (ANN + "SET n.p = [1, null]", "Eval", "Cypher evaluation error: a property list must not contain null, lists or maps"),
    # the store's own refusals pass through: a literal as a subject, an empty valid time
    ("WITH 5 AS x SET x.p = 1", "InvalidTerm", "invalid term in Subject position: a literal cannot be a subject: 5"),
    (KNOWS + "SET r.validFrom = date('2020-01-01'), r.validTo = date('2019-01-01')", "InvalidPatch",
     "invalid patch: empty interval"),
])
def test_set_and_remove_errors_write_nothing(ann, text, code, message):
    assert error(ann, text) == {"code": code, "message": message}
    assert len(ann.call("triples", {})) == 7
    assert ann.transact([])["t"] == 2


def test_an_unresolvable_key_fails_at_its_position(ann):
    err = error(ann, ANN + "REMOVE n.`1x:k`")
    assert err["code"] == "Parse"
    assert err["message"] == "Cypher parse error at 1:34: `1x:k` is neither a declared CURIE nor an absolute IRI"


def test_set_in_transact_and_with(ann):
    r = ann.transact([
        {"op": "cypher", "text": ANN + "SET n.age = n.age + 1 RETURN n.age"},
        {"op": "cypher", "text": ANN + "SET n.age = n.age + 1 RETURN n.age"},
        {"op": "assert", "s": iri("ann"), "p": iri("city"), "o": "Oslo"},
    ])
    assert [x["rows"] for x in r["results"][:2]] == [[[31]], [[32]]]
    assert r["superseded"] == [{"old": 3, "new": 8}, {"old": 8, "new": 10}]
    # a failing operation later in the list rolls the SETs back
    ann.fails("transact", {"ops": [
        {"op": "cypher", "text": ANN + "SET n.age = 99"},
        {"op": "cypher", "text": ANN + "SET n.age = 1 / 0"},
    ]})
    assert rows(ann, ANN + "RETURN n.age") == [[32]]
    # inside `with` the queries read the speculative writes, and nothing stays
    out = ann.call("with", {"ops": [{"op": "cypher", "text": ANN + "SET n.age = 7 REMOVE n:Person"}],
                            "queries": [{"op": "cypher", "text": ANN + "RETURN n.age, labels(n)"}]})
    assert out == {"results": [{"columns": ["n.age", "labels(n)"], "rows": [[7, []]]}]}
    assert rows(ann, ANN + "RETURN n.age, labels(n)") == [[32, ["Person"]]]


def test_dry_run_leaves_nothing(ann):
    out, report = write(ann, ANN + "SET n.age = 31 RETURN n.age", dryRun=True)
    assert out == [[31]] and report["superseded"] == [{"old": 3, "new": 8}]
    assert rows(ann, ANN + "RETURN n.age") == [[30]]


def test_set_under_cardinality_one_lets_the_store_replace_the_value(ann):
    ann.transact([{"op": "assert", "s": iri("age"), "p": {"iri": "urn:quarnel:sys:cardinality"},
                   "o": {"iri": "urn:quarnel:sys:one"}}])
    # no supersession: the assertion retires the old value with the kind "cardinality"
    assert write(ann, ANN + "SET n.age = 31 RETURN n.age") == ([[31]], rep([9], retracted=[(3, "cardinality")]))


def test_set_leaves_an_entity_object_of_an_unflagged_key_alone(ann):
    # ann knows bob: a relationship, not a value of the key `knows`
    assert write(ann, ANN + "SET n.knows = 1 RETURN n.knows") == ([[1]], rep([8]))
    assert len(ann.call("triples", {"p": iri("knows")})) == 2


UNIQUE = {"op": "assert", "s": iri("email"), "p": {"iri": "urn:quarnel:sys:unique"}, "o": True}
PERSON = "MERGE (p:Person {email: 'ann', name: $name}) ON CREATE SET p.new = true ON MATCH SET p.seen = true "


def test_merge_on_a_unique_key_is_an_upsert(db):
    db.transact([UNIQUE])
    # created: the key (2, reused by the second assertion), the label, the name, then ON CREATE
    assert write(db, PERSON + "RETURN p.new, p.seen, elementId(p)", {"name": "A"}) == (
        [[True, None, "urn:quarnel:node:1"]], rep([2, 3, 4, 5]))
    # found: nothing new of the pattern, then ON MATCH
    assert write(db, PERSON + "RETURN p.new, p.seen, elementId(p)", {"name": "A"}) == (
        [[True, True, "urn:quarnel:node:1"]], rep([6], existing=[2, 3, 4]))
    # another name joins the found node; the key still finds it
    assert write(db, PERSON + "RETURN p.name", {"name": "B"}) == ([[["A", "B"]]], rep([7], existing=[2, 3, 6]))
    assert rows(db, "MATCH (p:Person) RETURN count(p)") == [[1]]


def test_merge_takes_the_first_unique_key_in_written_order(db):
    db.transact([UNIQUE, {"op": "assert", "s": iri("x"), "p": iri("email"), "o": "x"}])
    text = "MERGE (n {a: 1, email: 'x'}) RETURN elementId(n)"
    # only email is unique: it finds x and gives it a = 1
    assert write(db, text, dryRun=True) == ([["urn:quarnel:v:x"]], rep([3], existing=[2]))
    # with `a` unique too, `a` decides first: a new node, which may not take x's email
    db.transact([{**UNIQUE, "s": iri("a")}])
    err = error(db, text)
    assert err["code"] == "UniqueViolation"


@pytest.mark.parametrize("text, params, message", [
    ("MERGE (n {email: null})", None, "MERGE property `email` must not be null"),
    ("MERGE (m {k: 1})-[:T {since: null}]->(n {k: 1})", None, "MERGE property `since` must not be null"),
    ("MERGE (n $props)", {"props": {"email": []}}, "a unique MERGE key must not be null"),
    ("MERGE (n $props)", {"props": {"email": None}}, "a unique MERGE key must not be null"),
    ("MERGE (n:Statement {email: 'a'})", None, None),
])
def test_merge_errors_write_nothing(db, text, params, message):
    db.transact([UNIQUE])
    err = error(db, text, params)
    if message is None:
        assert err == {"code": "Unsupported", "message": "unsupported: the implicit label Statement in a write clause"}
    else:
        assert err == {"code": "Eval", "message": "Cypher evaluation error: " + message}
    assert db.transact([])["t"] == 2


def test_merge_path_variable_on_a_unique_key(db):
    db.transact([UNIQUE])
    [[path, n]] = write(db, "MERGE p = (n {email: 'x'}) RETURN p, n")[0]
    assert path == {"nodes": [n], "relationships": []}


def test_merge_in_transact_sees_the_flag_set_before_it(db):
    r = db.transact([UNIQUE, {"op": "cypher", "text": "UNWIND [1, 2] AS i MERGE (n:L {email: 'q'}) RETURN elementId(n)"}])
    assert r["results"][1]["rows"] == [["urn:quarnel:node:1"], ["urn:quarnel:node:1"]]
    # upserts and MERGE find the same holder of a key
    r = db.transact([{"op": "upsert", "p": iri("email"), "o": "q"}])
    assert r["results"] == [{"node": 1}]
    # inside `with` the queries see what MERGE created, and nothing stays
    merge = "MERGE (n:L {email: 'w'}) ON CREATE SET n.c = 1"
    out = db.call("with", {"ops": [{"op": "cypher", "text": merge}, {"op": "cypher", "text": merge}],
                           "queries": [{"op": "cypher", "text": "MATCH (n:L) RETURN n.email, n.c ORDER BY n.email"}]})
    assert out["results"][0]["rows"] == [["q", None], ["w", 1]]
    assert rows(db, "MATCH (n:L) RETURN n.email") == [["q"]]


def test_merge_matches_or_creates(db):
    text = "UNWIND [1, 2] AS i MERGE (n:L {k: 1}) ON CREATE SET n.c = i ON MATCH SET n.m = i RETURN elementId(n), i"
    # the second row finds what the first created: (n, L), (n, k), (n, c), then (n, m)
    assert write(db, text) == ([["urn:quarnel:node:1", 1], ["urn:quarnel:node:1", 2]], rep([1, 2, 3, 4]))
    assert rows(db, "MATCH (n:L) RETURN n.c, n.m") == [[1, 2]]
    # run again, it only matches: m is superseded by each row in turn
    assert write(db, text)[1]["superseded"] == [{"old": 4, "new": 5}, {"old": 5, "new": 7}]
    assert rows(db, "MATCH (n:L) RETURN n.c, n.m") == [[1, 2]]


def test_merge_of_a_relationship_pattern_is_idempotent(db):
    text = ("MERGE p = (a:L {k: 1})-[r:T]->(b:L {k: 2}) ON CREATE SET r.new = true ON MATCH SET r.seen = true "
            "RETURN a.k, b.k, r.new, r.seen, length(p)")
    assert write(db, text) == ([[1, 2, True, None, 1]], rep([1, 2, 3, 4, 5, 6]))
    assert write(db, text) == ([[1, 2, True, True, 1]], rep([7]))
    assert rows(db, "MATCH (n:L) RETURN count(n)") == [[2]]
    # one match per incoming row: each row only runs ON MATCH
    out, report = write(db, "UNWIND [1, 2] AS i MERGE (a:L {k: 1})-[r:T]->(b:L {k: 2}) ON MATCH SET r.n = i "
                            "RETURN i, r.n")
    assert out == [[1, 2], [2, 2]] and report["superseded"] == [{"old": 8, "new": 9}]


@pytest.mark.parametrize("text, name", [
    ("MATCH (n {email: 'x'}) MERGE (n:L {email: 'x'}) ON CREATE SET n.c = 1", "n"),
    ("MATCH (n {email: 'x'}) MERGE (n {k: 1})", "n"),
    ("MATCH (n {email: 'x'}) MERGE (n:L)", "n"),
    ("MATCH (n {email: 'x'}) MERGE (m:L)-[:T]->(n:L)", "n"),
    ("MATCH (n {email: 'x'}) WITH n AS m MERGE (m {k: 1})", "m"),
])
def test_merge_refuses_to_add_to_a_bound_node(db, text, name):
    # as CREATE does: MERGE of a bound node creates nothing, so it cannot add labels or
    # properties to it either, and nothing runs
    db.transact([UNIQUE, {"op": "assert", "s": iri("x"), "p": iri("email"), "o": "x"}])
    column = text.rindex("(" + name) + 2
    assert error(db, text) == {"code": "Parse", "message": "Cypher parse error at 1:%d: variable `%s` is already "
                                                           "bound; labels and properties cannot be added" % (column, name)}
    assert db.transact([])["t"] == 2


def test_merge_of_an_id_never_takes_the_keys_road(db):
    db.transact([UNIQUE])
    out, _ = write(db, "MERGE (n {`@id`: 'urn:quarnel:v:y', email: 'y'}) RETURN elementId(n)")
    assert out == [["urn:quarnel:v:y"]]


def test_merge_between_bound_nodes(ann):
    text = ("MATCH (a {name: 'Ann'})-[:knows]->(b) MERGE (a)-[r:%s]->(b) ON CREATE SET r.new = true "
            "ON MATCH SET r.seen = true RETURN r.since, r.new, r.seen")
    assert write(ann, text % "knows") == ([[2020, None, True]], rep([8]))
    # no such relationship: one is created between the bound nodes, whose identity stays
    assert write(ann, text % "likes") == ([[None, True, None]], rep([9, 10]))
    assert rows(ann, "MATCH (a)-[:likes]->(b) RETURN elementId(a), elementId(b)") == [
        ["urn:quarnel:v:ann", "urn:quarnel:v:bob"]]


def test_a_literal_under_rdf_type_is_a_property_every_reader_sees(db):
    # the key is written as any other; only an IRI under `rdf:type` is a label
    write(db, "CREATE (:A {uid: 1, `rdf:type`: 'x'})")
    read = "MATCH (n:A) RETURN properties(n), n.`rdf:type`, keys(n), labels(n), n {.*}"
    assert rows(db, read) == [[{"rdf:type": "x", "uid": 1}, "x", ["rdf:type", "uid"], ["A"],
                               {"rdf:type": "x", "uid": 1}]]
    assert ["rdf:type"] in rows(db, "CALL db.propertyKeys()")
    assert rows(db, "CALL db.labels()") == [["A"]]
    # a replacing SET removes it as it does any other property, and keeps the label
    write(db, "MATCH (n:A) SET n = {uid: 2}")
    assert rows(db, read) == [[{"uid": 2}, None, ["uid"], ["A"], {"uid": 2}]]
    assert ["rdf:type"] not in rows(db, "CALL db.propertyKeys()")
