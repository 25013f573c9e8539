"""A path search's states and the rows it has found share one budget (option `pathMaxStates`):
a search whose rows would hold more than the budget stands for fails with PathLimitExceeded."""

import collections
import json

import pytest

from conftest import Db, iri, shortest_walks

OVER = "path search exceeds the limit of {} search states"

# Twelve nodes, each with `R` relationships to 7i+1 and i+3 (mod 12), and a loop on node 0.
EDGES = [(i, j) for i in range(12) for j in ((7 * i + 1) % 12, (i + 3) % 12)] + [(0, 0)]


def sparse(tmp_path, options):
    db = Db(tmp_path / ("g%d.qdb" % len(list(tmp_path.iterdir()))), json.dumps(options))
    db.transact([{"op": "assert", "s": iri(f"d{i}"), "p": iri("id"), "o": i} for i in range(12)]
                + [{"op": "assert", "s": iri(f"d{i}"), "p": iri("R"), "o": iri(f"d{j}")} for i, j in EDGES])
    return db


def trails(start):
    """The hop counts of every trail from `start` along the relationships, the empty one too."""
    out = []

    def walk(node, used):
        out.append(len(used))
        for k, (i, j) in enumerate(EDGES):
            if i == node and k not in used:
                walk(j, used | {k})

    walk(start, frozenset())
    return out


def test_the_rows_of_many_long_trails_count_against_the_budget(tmp_path):
    hops = trails(2)
    assert len(hops) == 65717
    # each trail is one search item; its row holds its path, which counts its nodes
    need = len(hops) + sum(h + 1 for h in hops)
    assert need > 1000000
    args = {"start": iri("d2"), "path": "<urn:quarnel:v:R>*", "mode": "trail"}
    assert sparse(tmp_path, {}).fails("path", args) == {"code": "PathLimitExceeded", "message": OVER.format(1000000)}
    assert sparse(tmp_path, {"pathMaxStates": need - 1}).fails("path", args)["code"] == "PathLimitExceeded"
    rows = sparse(tmp_path, {"pathMaxStates": need}).call("path", args)
    assert sorted(r["hops"] for r in rows) == sorted(hops)
    assert all(len(r["path"]["hops"]) == r["hops"] == len(r["path"]["nodes"]) - 1 for r in rows)


@pytest.mark.parametrize("text, answer", [
    # the rows carry their paths: over the budget
    ("MATCH p = ({id: 2})-[:R*]->(b) RETURN p", None),
    ("MATCH p = ({id: 2})-[:R*]->(b) RETURN [n IN nodes(p) | n.id]", None),
    ("MATCH p = ({id: 2})-[:R*]->(b) WITH p RETURN count(*)", None),
    ("MATCH p = ({id: 2})-[:R*]->(b) RETURN count(p)", None),
    ("MATCH ({id: 2})-[r:R*]->(b) RETURN count(r)", None),
    ("MATCH p = ({id: 2})-[:R*]->(b) WITH * RETURN count(*)", None),
    # no path read: the search's items alone, whether the path or the list is named or not
    ("MATCH ({id: 2})-[:R*]->(b) RETURN count(*)", [[65716]]),
    ("MATCH p = ({id: 2})-[:R*]->(b) RETURN count(*)", [[65716]]),
    ("MATCH p = ({id: 2})-[r:R*]->(b) RETURN count(*)", [[65716]]),
    ("MATCH p = ({id: 2})-[r:R*]->(b) WITH b, 1 AS one RETURN sum(one)", [[65716]]),
    ("MATCH p = ({id: 2})-[r:R*]->(b) WITH b WHERE b.id < 12 RETURN count(*)", [[65716]]),
    ("MATCH ({id: 2})-[:R*]->(b) WITH b WHERE b.id < 12 RETURN count(*)", [[65716]]),
    ("OPTIONAL MATCH p = ({id: 2})-[:R*]->(b) RETURN count(b)", [[65716]]),
])
def test_cypher_trails_keep_to_the_budget_with_their_rows(tmp_path, text, answer):
    db = sparse(tmp_path, {"pathMaxHops": 30})
    if answer is None:
        assert db.fails("cypher", {"text": text}) == {"code": "PathLimitExceeded", "message": OVER.format(1000000)}
    else:
        assert db.call("cypher", {"text": text})["rows"] == answer


@pytest.mark.parametrize("unread, read", [
    ("MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(*)", "MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(p)"),
    ("MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(*)", "MATCH p = ({id: 2})-[:R*..4]->(b) WITH p RETURN count(*)"),
    ("MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(*)", "MATCH p = ({id: 2})-[:R*..4]->(b) WITH * RETURN count(*)"),
    ("MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(*)",
     "MATCH p = ({id: 2})-[:R*..4]->(b) CALL { WITH p RETURN length(p) AS k } RETURN count(*)"),
    ("MATCH p = ({id: 2})-[r:R*..4]->(b) RETURN b.id AS e, count(*) ORDER BY e",
     "MATCH p = ({id: 2})-[r:R*..4]->(b) RETURN b.id AS e, count(r) ORDER BY e"),
    ("MATCH ({id: 2})-[:R*..4]->(b) RETURN b.id AS e, b.tag AS t ORDER BY e",
     "MATCH ({id: 2})-[r:R*..4]->(b) WITH b, r RETURN b.id AS e, b.tag AS t ORDER BY e"),
    ("MATCH ({id: 2})-[:R*..4]->(b) RETURN b.id AS e, b.tag AS t ORDER BY e DESC SKIP 4 LIMIT 5",
     "MATCH ({id: 2})-[r:R*..4]->(b) WITH b, r RETURN b.id AS e, b.tag AS t ORDER BY e DESC SKIP 4 LIMIT 5"),
    ("MATCH (x) WHERE x.id < 3 OPTIONAL MATCH (x)-[:R*..2]->(b) WHERE b.id > 8 "
     "RETURN x.id AS s, b.tag AS t, count(*) ORDER BY s",
     "MATCH (x) WHERE x.id < 3 OPTIONAL MATCH (x)-[r:R*..2]->(b) WHERE b.id > 8 WITH x, b, r "
     "RETURN x.id AS s, b.tag AS t, count(*) ORDER BY s"),
    ("MATCH ({id: 2})-[:R*..4]-(b) WHERE b.id % 2 = 0 RETURN b.tag AS t, count(*)",
     "MATCH p = ({id: 2})-[:R*..4]-(b) WHERE b.id % 2 = 0 RETURN b.tag AS t, count(p)"),
    ("MATCH p = ({id: 2})-[:R*..4]-(b) WHERE b.id > 5 RETURN count(*)",
     "MATCH p = ({id: 2})-[:R*..4]-(b) WHERE b.id > 5 AND length(p) > 0 RETURN count(*)"),
    # two segments keep their relationships apart whether or not the path is read
    ("MATCH p = ({id: 2})-[:R*..2]->(b)-[:R*..2]->(c) RETURN count(*)",
     "MATCH p = ({id: 2})-[:R*..2]->(b)-[:R*..2]->(c) RETURN count(p)"),
    ("MATCH p = ({id: 2})-[:R*..2]->(b)-[:R]->(c) RETURN count(*)",
     "MATCH p = ({id: 2})-[:R*..2]->(b)-[:R]->(c) RETURN count(p)"),
    ("OPTIONAL MATCH p = ({id: 99})-[:R*..4]->(b) RETURN count(*)",
     "OPTIONAL MATCH p = ({id: 99})-[:R*..4]->(b) WITH p RETURN count(*)"),
    ("MATCH p = shortestPath(({id: 2})-[:R*]->(b)) RETURN count(*)",
     "MATCH p = shortestPath(({id: 2})-[:R*]->(b)) RETURN count(p)"),
    ("MATCH p = allShortestPaths(({id: 2})-[:R*]-(b)) RETURN count(*)",
     "MATCH p = allShortestPaths(({id: 2})-[:R*]-(b)) RETURN count(p)"),
])
def test_a_path_answers_the_same_whether_or_not_it_is_read(tmp_path, unread, read):
    db = sparse(tmp_path, {})
    # a property of two values, read for each match
    db.transact([{"op": "assert", "s": iri(f"d{i}"), "p": iri("tag"), "o": t} for i in range(12) for t in ("x", "y")])
    want = db.call("cypher", {"text": read})["rows"]
    assert want and want != [[0]] or "99" in read
    assert db.call("cypher", {"text": unread})["rows"] == want


def test_unread_paths_count_every_trail(tmp_path):
    db = sparse(tmp_path, {})
    short = sum(1 for h in trails(2) if 1 <= h <= 4)
    for text in ("MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(*)", "MATCH p = ({id: 2})-[:R*..4]->(b) RETURN count(p)"):
        assert db.call("cypher", {"text": text})["rows"] == [[short]]


def layered(tmp_path, layers):
    """`layers` layers of 4 nodes, each node joined to every node of the next layer: 4^(k-1)
    shortest paths of k hops to each node of layer k."""
    db = Db(tmp_path / f"l{layers}.qdb", '{"pathMaxHops": 30}')
    node = lambda layer, k: iri(f"n{layer}_{k}")  # noqa: E731
    db.transact([{"op": "assert", "s": node(0, 0), "p": iri("id"), "o": 0}]
                + [{"op": "assert", "s": node(layer, a), "p": iri("L"), "o": node(layer + 1, b)}
                   for layer in range(layers - 1) for a in range(4) for b in range(4)])
    adj = {(layer, k): [] for layer in range(layers) for k in range(4)}
    for layer in range(layers - 1):
        for a in range(4):
            for b in range(4):
                adj[(layer, a)].append((layer + 1, b))
                adj[(layer + 1, b)].append((layer, a))
    return db, adj


def test_all_shortest_paths_stop_at_the_budget_with_their_rows(tmp_path):
    text = ("MATCH p = allShortestPaths((a {id: 0})-[*]-(b)) WITH a, b, p WHERE b <> a "
            "RETURN length(p) AS k, count(*) ORDER BY k")
    db, adj = layered(tmp_path, 6)
    want = collections.Counter()
    for end in adj:
        if end != (0, 0):
            hops, walks = shortest_walks(adj, (0, 0), end, 30)
            want[hops] += walks
    assert db.call("cypher", {"text": text})["rows"] == [[k, n] for k, n in sorted(want.items())]
    # 10 layers: 4^8 paths of 9 hops to each node of the last, 3.5 million nodes in all
    db, _ = layered(tmp_path, 10)
    for ret in ("p", "count(*)"):
        assert db.fails("cypher", {"text": "MATCH p = allShortestPaths(({id: 0})-[*]-(b)) RETURN " + ret}) == {
            "code": "PathLimitExceeded", "message": OVER.format(1000000)}
