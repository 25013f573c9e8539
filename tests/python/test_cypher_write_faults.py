"""Cypher writes keep the graph whole: no write reaches an entity that is gone, a relationship
moved in valid time has one successor that every holder sees, and a row shows one state.
Every write is checked against the history that `triples` reads back."""

import pytest

from conftest import V, iri, utc_text

DAY = 86400000
DELETED = {"code": "Eval",
           "message": "Cypher evaluation error: EntityNotFound: DeletedEntityAccess: the entity was deleted in this query"}


def rows(db, text):
    return db.call("cypher", {"text": text})["rows"]


def write(db, text, params=None):
    out = db.cypher_write(text, params)
    return out["rows"], out["report"]


def history(db, **filters):
    """Every statement, retracted ones too."""
    return db.call("triples", {**filters, "view": {"kind": "history"}})


def hanging(db):
    """Live statements about a statement that is not live, besides the store's own links of a
    supersession: what a write on a dead entity leaves."""
    every = history(db)
    live = {t["eid"] for t in every if t["tRet"] is None}
    return [t for t in every if t["tRet"] is None and not t["p"]["iri"].startswith("urn:quarnel:sys:")
            and any(isinstance(x, dict) and x.get("stmt") is not None and x["stmt"] not in live for x in (t["s"], t["o"]))]


def live_rels(db):
    """(eid, validFrom, validTo, w) of each live R relationship."""
    out = []
    for t in history(db, p=iri("R")):
        if t["tRet"] is not None:
            continue
        w = [p["o"] for p in history(db, s={"stmt": t["eid"]}, p=iri("w")) if p["tRet"] is None]
        out.append((t["eid"], t["validFrom"], t["validTo"], w))
    return out


@pytest.fixture
def ar(db):
    """Transaction 1: (:A {k: 1})-[:R {w: 1}]->(:B)."""
    db.cypher_write("CREATE (:A {k: 1})-[:R {w: 1}]->(:B)")
    return db


R = "MATCH ()-[r:R]->() "


@pytest.mark.parametrize("text", [
    R + "DELETE r SET r.w = 5 RETURN 1",
    R + "DELETE r REMOVE r.w",
    R + "DELETE r SET r.validFrom = date('2020-01-01')",
    R + "DELETE r SET r:L",
    R + "DELETE r SET r = {w: 2}",
    # an alias and a list hold the same relationship
    R + "WITH r, r AS r2, [r] AS rs DELETE r SET r2.w = 5",
    R + "WITH r, [r] AS rs DELETE r SET rs[0].w = 5",
    "MATCH (a:A) DETACH DELETE a SET a.k = 5, a:Q RETURN 1",
    "MATCH (a:A) DETACH DELETE a SET a:Q",
    "MATCH (a:A) DETACH DELETE a SET a += {k: 2}",
    "MATCH (a:A) DETACH DELETE a REMOVE a.k",
    "MATCH (a:A) DETACH DELETE a REMOVE a:A",
    "MATCH (a:A) DETACH DELETE a CREATE (a)-[:X]->(:C)",
    "MATCH (a:A) DETACH DELETE a MERGE (a)-[:X]->(:C)",
    "MATCH (a:A) DETACH DELETE a MERGE (a)",
    # a relationship goes with its node
    "MATCH (a:A)-[r:R]->() DETACH DELETE a SET r.w = 2",
    "MATCH (a:A)-[r:R]->() DETACH DELETE a RETURN r.w",
])
def test_an_entity_deleted_earlier_in_the_statement_is_refused_and_nothing_is_written(ar, text):
    before = history(ar)
    assert ar.fails("cypherWrite", {"text": text}) == DELETED
    assert history(ar) == before
    assert ar.transact([])["t"] == 2


def test_deleting_an_entity_twice_in_one_statement_is_no_fault(ar):
    # an undirected match meets the relationship from both ends; a node's DETACH takes the
    # relationship before the same row deletes it
    for text in [R + "WITH r MATCH (x)-[s:R]-(y) DELETE s", "MATCH (a:A)-[r:R]->() DETACH DELETE a, r",
                 "MATCH (a:A)-[r:R]->(b) UNWIND [1, 2] AS i DETACH DELETE a, r, b"]:
        out = ar.call("with", {"ops": [{"op": "cypher", "text": text}],
                               "queries": [{"op": "cypher", "text": "MATCH ()-[r]->() RETURN count(r)"}]})
        assert out["results"][0]["rows"] == [[0]], text


@pytest.fixture
def gone(ar):
    """Transaction 2 deletes the relationship: it lives on as of transaction 1 and in history."""
    ar.deleted_at = ar.cypher_write(R + "DELETE r")["report"]["instant"]
    return ar


OLD_R = "CALL { USE AS OF 1 MATCH ()-[r:R]->() RETURN r } "


@pytest.mark.parametrize("text", [
    OLD_R + "SET r.w = 2 RETURN r.w",
    "CALL { USE HISTORY MATCH ()-[r:R]->() RETURN r } SET r.w = 2 RETURN r.w",
    OLD_R + "REMOVE r.w",
    OLD_R + "SET r:L",
    OLD_R + "REMOVE r:L",
    OLD_R + "SET r = {}",
    OLD_R + "SET r += {w: 3}",
    OLD_R + "SET r.validFrom = date('2020-01-01')",
    OLD_R + "REMOVE r.validTo",
    OLD_R + "CREATE (r)-[:X]->(:C)",
    OLD_R + "CREATE (:C)-[:X]->(r)",
    OLD_R + "MERGE (r)-[:X]->(:C)",
    OLD_R + "DELETE r",
    OLD_R + "DETACH DELETE r",
    "CALL { USE AS OF 1 MATCH ()-[r:R]->() MATCH (s:Statement) WHERE s = r RETURN s } SET s.w = 2",
])
def test_writes_to_a_relationship_that_is_not_live_fail_with_not_live(gone, text):
    before = history(gone)
    [stmt] = [t["eid"] for t in before if t["p"] == iri("R")]
    err = gone.fails("cypherWrite", {"text": text})
    assert err == {"code": "NotLive",
                   "message": f"statement {stmt} was retracted by transaction 2 at {utc_text(gone.deleted_at)}"}
    assert history(gone) == before
    assert hanging(gone) == []
    # the count the current state answers agrees
    assert rows(gone, R + "RETURN count(r)") == [[0]]


def test_writes_to_a_node_of_an_earlier_time_still_land(gone):
    # a node is not a statement: it lives through what is said about it
    assert write(gone, "CALL { USE AS OF 1 MATCH (a:A) RETURN a } SET a.k = 2 RETURN a.k")[0] == [[2]]


@pytest.fixture
def a_gone(db):
    """Transaction 1: (:A {k: 1})-[:R {w: 1}]->(:B {k: 2}); transaction 2 deletes the A node with
    its relationship: it lives on as of transaction 1 and in history, the B node lives on."""
    db.cypher_write("CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2})")
    db.deleted_at = db.cypher_write("MATCH (n:A) DETACH DELETE n")["report"]["instant"]
    return db


OLD_A = "CALL { USE AS OF 1 MATCH (n:A) RETURN n } "
OLD_B = "CALL { USE AS OF 1 MATCH (n:B) RETURN n } "


@pytest.mark.parametrize("text", [
    OLD_A + "SET n.x = 1",
    OLD_A + "SET n:Ghost",
    OLD_A + "SET n += {x: 1}",
    OLD_A + "SET n = {x: 1}",
    OLD_A + "REMOVE n.k",
    OLD_A + "REMOVE n:A",
    OLD_A + "MATCH (b:B) CREATE (n)-[:S]->(b)",
    OLD_A + "MATCH (b:B) CREATE (b)-[:S]->(n)",
    OLD_A + "MATCH (b:B) MERGE (n)-[:S]->(b)",
    OLD_A + "MERGE (n) ON CREATE SET n.x = 1",
    "CALL { USE HISTORY MATCH (n:A) RETURN n } SET n.x = 1",
    # reached through the end of a relationship of the earlier state
    "CALL { USE AS OF 1 MATCH ()-[r:R]->() RETURN r } WITH startNode(r) AS n SET n.x = 1",
    # the live node of the same row is written first: the refusal takes that back too
    OLD_A + "MATCH (b:B) SET b.x = 1 SET n.x = 1",
    # the statement's own deletions, none of them of A, leave A as gone as it was
    OLD_A + "MATCH (b:B) DETACH DELETE b SET n.x = 1",
    OLD_A + "MATCH (b:B) REMOVE b.k SET n:Ghost",
    # refused as a top-level USE with a write is
    "USE AS OF 1 MATCH (n:A) SET n.x = 1",
])
def test_writes_to_a_node_deleted_since_are_refused_and_nothing_is_written(a_gone, text):
    before = history(a_gone), a_gone.call("events", {"since": 0})
    err = a_gone.fails("cypherWrite", {"text": text})
    if text.startswith("USE"):
        assert err == {"code": "Unsupported",
                       "message": "unsupported: USE with a write clause (writes apply to the current state)"}
    else:
        assert err == {"code": "NotLive", "message": 'node with elementId "urn:quarnel:node:1" was deleted '
                                                     f"by transaction 2 at {utc_text(a_gone.deleted_at)}"}
    assert (history(a_gone), a_gone.call("events", {"since": 0})) == before
    assert rows(a_gone, "MATCH (n) RETURN count(n)") == [[1]]


@pytest.mark.parametrize("last", [
    OLD_B + "SET n.x = 1",
    # the statement wrote before it reached B: its own deletion is not the one that took B
    OLD_B + "MATCH (c:C) DELETE c SET n.x = 1",
])
def test_a_node_deleted_earlier_in_the_transaction_is_refused_as_such(a_gone, last):
    ops = [{"op": "cypher", "text": text} for text in ("CREATE (:C)", "MATCH (n:B) DETACH DELETE n", last)]
    before = history(a_gone), a_gone.call("events", {"since": 0})
    err = a_gone.fails("transact", {"ops": ops})
    assert err == {"code": "NotLive",
                   "message": 'ops[2]: node with elementId "urn:quarnel:node:2" was deleted earlier in this transaction'}
    assert (history(a_gone), a_gone.call("events", {"since": 0})) == before


def said(db, p):
    """(subject, object) of each live statement with predicate `p`, nodes as node:n."""
    def name(t):
        if isinstance(t, dict) and "node" in t:
            return f"node:{t['node']}"
        if isinstance(t, dict) and "iri" in t:
            return t["iri"].removeprefix(V)
        return t
    return sorted((name(t["s"]), name(t["o"])) for t in db.call("triples", {"p": iri(p)}))


@pytest.mark.parametrize("ops, p, stored", [
    # a node of the earlier state that is still live: B
    ([OLD_B + "SET n.x = 1"], "x", [("node:2", 1)]),
    ([OLD_B + "SET n += {x: 1}"], "x", [("node:2", 1)]),
    ([OLD_B + "REMOVE n.k"], "k", []),
    ([OLD_B + "CREATE (n)-[:S]->(:C)"], "S", [("node:2", "node:3")]),
    ([OLD_B + "MERGE (n)-[:S]->(:C)"], "S", [("node:2", "node:3")]),
    # nodes the statement makes, with nothing said about them yet
    (["CREATE (n) SET n.x = 1"], "x", [("node:3", 1)]),
    (["CREATE (n {`@id`: 'urn:x:n'}) SET n.x = 1"], "x", [("urn:x:n", 1)]),
    (["CREATE (n) WITH n MATCH (b:B) MERGE (n)-[:S]->(b)"], "S", [("node:3", "node:2")]),
    # a node the statement found live stays its own after it took away all that was said of it
    (["MATCH (n:B) REMOVE n:B, n.k SET n.x = 1"], "x", [("node:2", 1)]),
    # a node of the current state that a delete of its one relationship left with nothing said
    (["CREATE (:C)-[:T]->()", "MATCH (:C)-[t:T]->(m) DELETE t SET m.x = 1"], "x", [("node:4", 1)]),
    # A, live again through a statement written earlier in the same transaction
    ([{"op": "assert", "s": {"node": 1}, "p": iri("k"), "o": 3}, OLD_A + "SET n.x = 1"], "x", [("node:1", 1)]),
])
def test_writes_to_a_live_node_land(a_gone, ops, p, stored):
    a_gone.transact([op if isinstance(op, dict) else {"op": "cypher", "text": op} for op in ops])
    assert said(a_gone, p) == stored


@pytest.fixture
def bare_end(db):
    """Transaction 1: (:A {k: 1}), and (:L {k: 5})-[:T]->(), whose end node nothing but the
    relationship names."""
    db.cypher_write("CREATE (:A {k: 1}), (:L {k: 5})-[:T]->()")
    return db


PAST_COUNT = "CALL { USE AS OF 1 MATCH (n:A) RETURN count(n) AS c } "
PAST_T = "CALL { USE AS OF 1 MATCH (:L)-[t:T]->(m) RETURN t, m } "
END = "urn:quarnel:node:3"
X = "MATCH (m) WHERE m.x IS NOT NULL RETURN elementId(m), m.x"
SEEN = "MATCH (m:Seen) RETURN elementId(m)"
S = "MATCH (a)-[:S]->(b) RETURN elementId(a), elementId(b)"


# The end node was live when the statement began; deleting its one relationship leaves it with
# nothing said of it, and the statement still writes to it, however it read it.
@pytest.mark.parametrize("text, check, found", [
    ("MATCH (:L)-[t:T]->(m) DELETE t SET m.x = 1", X, [[END, 1]]),
    # read from the current state, in a statement that also reads an earlier one
    (PAST_COUNT + "MATCH (:L)-[t:T]->(m) DELETE t SET m.x = c", X, [[END, 1]]),
    (PAST_COUNT + "MATCH (:L)-[t:T]->(m) DELETE t SET m:Seen", SEEN, [[END]]),
    (PAST_COUNT + "MATCH (:L)-[t:T]->(m) DELETE t SET m += {x: c}", X, [[END, 1]]),
    # read only through an earlier state
    (PAST_T + "DELETE t SET m.x = 1", X, [[END, 1]]),
    (PAST_T + "DELETE t SET m = {x: 1}", X, [[END, 1]]),
    ("CALL { USE HISTORY MATCH (:L)-[t:T]->(m) RETURN t, m } DELETE t SET m:Seen", SEEN, [[END]]),
    ("CALL { USE AS OF 1 MATCH (:L)-->(m) RETURN m } MATCH (l:L) DETACH DELETE l SET m.x = 1", X, [[END, 1]]),
    (PAST_T + "DELETE t WITH m MATCH (a:A) CREATE (m)-[:S]->(a)", S, [[END, "urn:quarnel:node:1"]]),
    (PAST_T + "DELETE t WITH m MATCH (a:A) MERGE (a)-[:S]->(m)", S, [["urn:quarnel:node:1", END]]),
    # a second row reaching the same node after the first row's write
    (PAST_T + "DELETE t WITH m UNWIND [1, 2] AS i SET m.x = i", X, [[END, 2]]),
])
def test_a_node_the_statement_left_bare_stays_writable(bare_end, text, check, found):
    bare_end.cypher_write(text)
    assert rows(bare_end, check) == found
    assert rows(bare_end, "MATCH ()-[t:T]->() RETURN count(t)") == [[0]]


@pytest.mark.parametrize("text, result", [
    # every row of the statement follows the move: the second row moves the successor, and both
    # rows then hold the last one
    (R + "UNWIND [date('2024-01-01'), date('2024-02-01')] AS d SET r.validFrom = d RETURN r.w, r.validFrom",
     [[1, "2024-02-01T00:00:00.000Z"], [1, "2024-02-01T00:00:00.000Z"]]),
    # aliases, lists, maps and paths of the row
    ("MATCH p = ()-[r:R]->() WITH p, r, r AS r2, [r] AS rs, {x: r} AS m SET r.validFrom = date('2020-01-01') "
     "RETURN r.w, r2.w, relationships(p)[0].w, rs[0].w, m.x.w, r2 = r, rs[0] = r, relationships(p)[0] = r",
     [[1, 1, 1, 1, 1, True, True, True]]),
    # a write through an alias lands on the successor
    (R + "WITH r, r AS r2 SET r.validFrom = date('2020-01-01') SET r2.w = 5 RETURN r.w, r2.w", [[5, 5]]),
    (R + "WITH r, r AS r2 SET r.validFrom = date('2020-01-01'), r2.w = 5 RETURN r.w", [[5]]),
    # later clauses: a match on the bound relationship, a subquery importing it
    (R + "SET r.validFrom = date('2020-01-01') WITH r MATCH (a)-[r]->(b) RETURN a.k, r.w", [[1, 1]]),
    (R + "SET r.validFrom = date('2020-01-01') WITH r CALL (r) { RETURN r.w AS w } RETURN w", [[1]]),
    # a subquery that moves the relationship: the enclosing row follows
    (R + "CALL (r) { SET r.validFrom = date('2021-01-01') } RETURN r.w, r.validFrom",
     [[1, "2021-01-01T00:00:00.000Z"]]),
    # MERGE reaching one relationship from two rows moves it once, the second row sets the same bound
    ("MATCH (a:A), (b:B) UNWIND [1, 2] AS i MERGE (a)-[r:R]->(b) ON MATCH SET r.validFrom = date('2021-01-01') "
     "RETURN i, r.w", [[1, 1], [2, 1]]),
])
def test_a_moved_relationship_has_one_successor_every_holder_sees(ar, text, result):
    assert write(ar, text)[0] == result
    [(eid, _, _, w)] = live_rels(ar)
    assert w in ([1], [5])
    assert hanging(ar) == []
    # the superseded statements are retracted as superseded, none is left live
    retracted = [t for t in history(ar, p=iri("R")) if t["tRet"] is not None]
    assert retracted and all(t["retKind"] == "supersede" for t in retracted)
    assert rows(ar, R + "RETURN elementId(r), r.w") == [[f"urn:quarnel:stmt:{eid}", w[0]]]


def test_returned_holders_of_a_moved_relationship_show_the_successor(ar):
    [[r, r2, path, listed]] = write(ar, "MATCH p = ()-[r:R]->() WITH p, r, r AS r2, [r] AS rs "
                                        "SET r.validFrom = date('2020-01-01') RETURN r, r2, p, rs")[0]
    assert r == r2 == path["relationships"][0] == listed[0]
    [(eid, valid_from, _, _)] = live_rels(ar)
    assert r["elementId"] == f"urn:quarnel:stmt:{eid}" and valid_from == 18262 * DAY


@pytest.fixture
def dated(db):
    """A relationship valid from 2020-01-01 with no end."""
    db.cypher_write("CREATE (:A)-[:R {w: 1, validFrom: date('2020-01-01')}]->(:B)")
    return db


@pytest.mark.parametrize("text", [
    R + "SET r.validFrom = r.validFrom",
    R + "SET r.validFrom = date('2020-01-01')",
    R + "SET r.validFrom = datetime('2020-01-01T02:00:00+02:00')",
    R + "REMOVE r.validTo",
    R + "SET r.validTo = null",
    R + "SET r.validTo = r.validTo",
    "MATCH (a:A), (b:B) UNWIND [1, 2] AS i MERGE (a)-[r:R]->(b) ON MATCH SET r.validFrom = date('2020-01-01')",
])
def test_a_bound_set_to_the_value_it_has_is_a_no_op(dated, text):
    before = history(dated)
    out = dated.cypher_write(text + " RETURN elementId(r), r.validFrom")
    [eid] = [t["eid"] for t in before if t["p"] == iri("R")]
    assert {row[0] for row in out["rows"]} == {f"urn:quarnel:stmt:{eid}"}
    assert out["rows"][0][1] == "2020-01-01T00:00:00.000Z"
    report = out["report"]
    assert (report["asserted"], report["retracted"], report["superseded"]) == ([], [], [])
    assert history(dated) == before


def test_a_bound_moved_once_and_set_again_to_its_new_value_moves_once(dated):
    out = dated.cypher_write(R + "SET r.validTo = date('2030-01-01') SET r.validTo = date('2030-01-01') "
                                 "RETURN r.validTo")
    assert out["rows"] == [["2030-01-01T00:00:00.000Z"]]
    assert len(out["report"]["superseded"]) == 2  # the relationship and its property, once
    [(_, valid_from, valid_to, w)] = live_rels(dated)
    assert (valid_from, valid_to, w) == (18262 * DAY, 21915 * DAY, [1])


@pytest.mark.parametrize("merge, count", [
    ("MERGE (n:L {tags: ['a', 'b']})", "MATCH (n:L) RETURN count(n)"),
    ("MERGE (n:L {tags: ['a', 'a']})", "MATCH (n:L) RETURN count(n)"),
    ("MERGE (n:L {tags: [1]})", "MATCH (n:L) RETURN count(n)"),
    ("MERGE (n:L {tags: $tags, k: 1})", "MATCH (n:L) RETURN count(n)"),
    ("UNWIND [['x', 'y']] AS t MERGE (n:L {tags: t})", "MATCH (n:L) RETURN count(n)"),
    ("MERGE (a:A {k: 1})-[r:R {tags: [1]}]->(b:B {k: 2})", "MATCH ()-[r:R]->() RETURN count(r)"),
    ("MERGE (a:A {k: 1})-[r:R {tags: [1, 2.5]}]->(b:B {k: 2})", "MATCH ()-[r:R]->() RETURN count(r)"),
    ("UNWIND [[1, 2]] AS t MERGE (a:A {k: 1})-[r:R {tags: t}]->(b:B {k: 2})", "MATCH ()-[r:R]->() RETURN count(r)"),
])
def test_merge_with_a_list_creates_once(db, merge, count):
    for _ in range(3):
        db.cypher_write(merge, {"tags": ["p", "q"]})
    assert rows(db, count) == [[1]]


def test_merge_with_an_empty_list_creates_each_time(db):
    # an empty list writes nothing, and no key reads back as one: the map finds nothing
    for _ in range(3):
        db.cypher_write("MERGE (n:L {tags: []})")
    assert rows(db, "MATCH (n:L) RETURN count(n), count(n.tags)") == [[3, 0]]


def test_a_list_in_a_pattern_matches_the_key_holding_exactly_its_values(db):
    db.cypher_write("UNWIND [['a', 'b'], ['a', 'b'], ['b'], [1, 2]] AS t MERGE (n:L {tags: t})")
    assert rows(db, "MATCH (n:L) RETURN n.tags ORDER BY elementId(n)") == [[["a", "b"]], ["b"], [[1, 2]]]
    for tags, found in [("['a', 'b']", 1), ("['b', 'a']", 1), ("['a']", 0), ("['b']", 1),
                        ("['a', 'b', 'c']", 0), ("[1.0, 2]", 1), ("[1, 2, 2]", 1), ("[]", 0), ("[null]", 0)]:
        assert rows(db, f"MATCH (n:L {{tags: {tags}}}) RETURN count(n)") == [[found]], tags
    # a node without the key reads it as null, never as the empty list
    db.cypher_write("CREATE (:L)")
    assert rows(db, "MATCH (n:L {tags: []}) RETURN n.tags") == []


@pytest.fixture
def versions(db):
    """Transaction 1: (:N {v: 1})-[:R]->(:M {u: 1}); transaction 2 sets v to 2."""
    db.cypher_write("CREATE (:N {v: 1})-[:R]->(:M {u: 1})")
    db.cypher_write("MATCH (n:N) SET n.v = 2")
    return db


def node(labels, props, eid="urn:quarnel:node:1"):
    return {"elementId": eid, "labels": labels, "properties": props}


OLD_N = "CALL { USE AS OF 1 MATCH (n:N) RETURN n } "


@pytest.mark.parametrize("text, result", [
    # a value out of a subquery of another time shows the state the rest of its row reads
    (OLD_N + "RETURN n, [n], n.v, labels(n)", [[node(["N"], {"v": 2}), [node(["N"], {"v": 2})], 2, ["N"]]]),
    (OLD_N + "SET n.v = 5, n:New RETURN n, n.v, labels(n)",
     [[node(["N", "New"], {"v": 5}), 5, ["N", "New"]]]),
    (OLD_N + "WITH n AS k RETURN k, {k: k}.k.v", [[node(["N"], {"v": 2}), 2]]),
    # what shows a past state is what a part of that time returns
    ("USE AS OF 1 MATCH (n:N) RETURN n, [n], n.v", [[node(["N"], {"v": 1}), [node(["N"], {"v": 1})], 1]]),
    ("USE AS OF 1 CALL { MATCH (n:N) RETURN n } RETURN n", [[node(["N"], {"v": 1})]]),
    # UNION keeps apart what shows apart, and keeps one of what shows alike
    (OLD_N + "RETURN n UNION MATCH (n:N) RETURN n", [[node(["N"], {"v": 2})]]),
    ("USE AS OF 1 MATCH (n:N) RETURN n UNION MATCH (n:N) RETURN n",
     [[node(["N"], {"v": 1})], [node(["N"], {"v": 2})]]),
    ("USE AS OF 1 MATCH (m:M) RETURN m UNION MATCH (m:M) RETURN m", [[node(["M"], {"u": 1}, "urn:quarnel:node:2")]]),
    ("USE AS OF 1 MATCH (n:N) RETURN [n] AS x UNION MATCH (n:N) RETURN [n] AS x",
     [[[node(["N"], {"v": 1})]], [[node(["N"], {"v": 2})]]]),
    ("USE AS OF 1 MATCH (n:N) RETURN n.v AS x UNION MATCH (n:N) RETURN n.v - 1 AS x", [[1]]),
])
def test_one_row_shows_one_state(versions, text, result):
    assert (write(versions, text)[0] if "SET" in text else rows(versions, text)) == result


def test_a_path_of_an_earlier_time_agrees_with_its_nodes(versions):
    [[p, n]] = rows(versions, "USE AS OF 1 MATCH p = (n:N)-[:R]->() RETURN p, n")
    assert p["nodes"][0] == n == node(["N"], {"v": 1})
    [[p, n]] = rows(versions, "CALL { USE AS OF 1 MATCH p = (n:N)-[:R]->() RETURN p, n } RETURN p, n")
    assert p["nodes"][0] == n == node(["N"], {"v": 2})


@pytest.mark.parametrize("value, found", [
    ("date('2020-01-01')", 1),
    ("datetime('2020-01-01T01:00:00+01:00')", 1),
    ("localdatetime('2020-01-01T00:00:00')", 1),
    ("date('2020-01-02')", 0),
    ("datetime('2020-01-01T00:00:01Z')", 0),
])
def test_a_valid_time_bound_compares_alike_in_a_map_and_in_where(dated, value, found):
    assert rows(dated, f"MATCH ()-[r:R {{validFrom: {value}}}]->() RETURN count(r)") == [[found]]
    assert rows(dated, f"MATCH ()-[r:R]->() WHERE r.validFrom = {value} RETURN count(r)") == [[found]]
    assert rows(dated, f"MATCH ()-[r:R]->() WHERE {value} = r.validFrom RETURN count(r)") == [[found]]
    assert rows(dated, f"MATCH ()-[r:R]->() WHERE r.validFrom <> {value} RETURN count(r)") == [[1 - found]]
    assert rows(dated, f"MATCH ()-[r:R]->() RETURN r.validFrom <= {value}, r.validFrom >= {value}") == [
        [True, found == 1]]


def test_an_ordinary_property_named_like_a_bound_compares_as_its_value(db):
    db.cypher_write("CREATE (:X {validFrom: datetime('2020-01-01T00:00:00Z')})")
    assert rows(db, "MATCH (n:X) RETURN n.validFrom = date('2020-01-01'), "
                    "n.validFrom = datetime('2020-01-01T00:00:00Z')") == [[False, True]]
