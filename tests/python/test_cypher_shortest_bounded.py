"""shortestPath and allShortestPaths with upper bounds, above and below the hop limit: the answer
is that of the unbounded search wherever the bound allows it, and the hop limit fails only a
search it really cut."""

import collections
import random

import pytest

from conftest import Db, iri, shortest_walks

KIND = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
CUT = ("path search stopped at the limit of {} hops (option pathMaxHops) with relationships left to follow; "
       "raise pathMaxHops or give the pattern an upper bound within it")


def distances(adj, start):
    """Hop distance from `start` to every node it reaches, and for the start itself the length
    of the shortest walk back to it (if any)."""
    dist = {start: 0}
    queue = collections.deque([start])
    while queue:
        u = queue.popleft()
        for v in adj[u]:
            if v not in dist:
                dist[v] = dist[u] + 1
                queue.append(v)
    back = [dist[u] + 1 for u in dist if start in adj[u]]
    out = {v: d for v, d in dist.items() if v != start}
    if back:
        out[start] = min(back)
    return out


@pytest.fixture(scope="module")
def people(tmp_path_factory):
    """2,000 people with `id` their number and 10 `knows` each, all in one transaction."""
    rnd = random.Random(36)
    n = 2000
    adj = collections.defaultdict(list)
    ops = []
    for i in range(n):
        ops.append({"op": "assert", "s": iri(f"p{i}"), "p": KIND, "o": iri("Person")})
        ops.append({"op": "assert", "s": iri(f"p{i}"), "p": iri("id"), "o": i})
        for t in rnd.sample([k for k in range(n) if k != i], 10):
            ops.append({"op": "assert", "s": iri(f"p{i}"), "p": iri("knows"), "o": iri(f"p{t}")})
            adj[i].append(t)
    db = Db(tmp_path_factory.mktemp("people") / "p.qdb")
    db.transact(ops)
    return db, adj


BOUNDS = ["*1..30", "*1..15", "*", "*..10", "*1..200", "*1..5000"]


def test_both_ends_known(people):
    db, adj = people
    dist = distances(adj, 0)
    far = max(dist, key=lambda k: (dist[k], k))
    near = next(k for k in sorted(dist) if dist[k] == 2)
    for b in (far, near):
        for bound in BOUNDS:
            texts = [
                f"MATCH p = shortestPath((a:Person)-[:knows{bound}]->(b:Person)) WHERE a.id = 0 AND b.id = $b "
                "RETURN length(p)",
                # the ends bound by an earlier clause reach the search as one row
                f"MATCH (a:Person {{id: 0}}), (b:Person {{id: $b}}) "
                f"MATCH p = shortestPath((a)-[:knows{bound}]->(b)) RETURN length(p)",
            ]
            for text in texts:
                assert db.call("cypher", {"text": text, "params": {"b": b}})["rows"] == [[dist[b]]], text
            hops, count = shortest_walks(adj, 0, b, 30)
            text = (f"MATCH p = allShortestPaths((a:Person)-[:knows{bound}]->(b:Person)) WHERE a.id = 0 AND b.id = $b "
                    "RETURN count(p), min(length(p)), max(length(p))")
            assert db.call("cypher", {"text": text, "params": {"b": b}})["rows"] == [[count, hops, hops]], text


def test_every_end(people):
    # One search for all ends: with a bound above the hop limit it still ends when the graph
    # does, each person met once however many hops the bound would allow.
    db, adj = people
    dist = distances(adj, 0)
    want = [[len(dist), sum(dist.values()), max(dist.values())]]
    for bound in BOUNDS:
        text = (f"MATCH p = shortestPath((a:Person)-[:knows{bound}]->(b:Person)) WHERE a.id = 0 "
                "RETURN count(p), sum(length(p)), max(length(p))")
        assert db.call("cypher", {"text": text})["rows"] == want, bound
    total = sum(shortest_walks(adj, 0, b, 30)[1] for b in dist)
    text = ("MATCH p = allShortestPaths((a:Person)-[:knows*1..30]->(b:Person)) WHERE a.id = 0 "
            "RETURN count(p), max(length(p))")
    assert db.call("cypher", {"text": text})["rows"] == [[total, max(dist.values())]]


def small_graph(tmp_path):
    """100 people named p0 .. p99, each KNOWS three others."""
    rnd = random.Random(41)
    out = collections.defaultdict(list)
    both = collections.defaultdict(list)
    ops = [{"op": "assert", "s": iri(f"p{i}"), "p": iri("name"), "o": f"p{i}"} for i in range(100)]
    for i in range(100):
        for t in rnd.sample([k for k in range(100) if k != i], 3):
            ops.append({"op": "assert", "s": iri(f"p{i}"), "p": iri("KNOWS"), "o": iri(f"p{t}")})
            out[i].append(t)
            both[i].append(t)
            both[t].append(i)
    db = Db(tmp_path / "s.qdb")
    db.transact(ops)
    return db, out, both


@pytest.mark.parametrize("arrow, bound", [("-", "*..15"), ("-", "*"), ("-", "*1..4"), ("->", "*..15"),
                                          ("->", "*2..30")])
def test_all_shortest_paths_count_every_walk(tmp_path, arrow, bound):
    db, out, both = small_graph(tmp_path)
    adj = both if arrow == "-" else out
    limit = int(bound.split("..")[1]) if ".." in bound and bound.split("..")[1] else 15
    text = ("MATCH (a {name: 'p26'}), (b) WHERE b.name <> 'p26' "
            f"MATCH p = allShortestPaths((a)-[:KNOWS{bound}]{arrow}(b)) "
            "RETURN b.name, count(p), min(length(p)), max(length(p)) ORDER BY b.name")
    if bound.startswith("*2"):
        # allShortestPaths takes a lower bound of 0 or 1 only
        assert db.fails("cypher", {"text": text})["code"] == "Unsupported"
        return
    want = []
    for b in range(100):
        found = shortest_walks(adj, 26, b, limit) if b != 26 else None
        if found:
            want.append([f"p{b}", found[1], found[0], found[0]])
    assert db.call("cypher", {"text": text})["rows"] == sorted(want)
    one = ("MATCH (a {name: 'p26'}), (b {name: 'p41'}) "
           f"MATCH p = allShortestPaths((a)-[:KNOWS{bound}]{arrow}(b)) RETURN count(p)")
    found = shortest_walks(adj, 26, 41, limit)
    assert db.call("cypher", {"text": one})["rows"] == [[found[1] if found else 0]]


def ring(tmp_path, n):
    """Nodes r0 .. r(n-1) with `i` their number, r(k) -next-> r(k+1) and round to r0."""
    db = Db(tmp_path / f"r{n}.qdb")
    db.transact([{"op": "assert", "s": iri(f"r{k}"), "p": iri("i"), "o": k} for k in range(n)]
                + [{"op": "assert", "s": iri(f"r{k}"), "p": iri("next"), "o": iri(f"r{(k + 1) % n}")}
                   for k in range(n)])
    return db


@pytest.mark.parametrize("fn", ["shortestPath", "allShortestPaths"])
def test_hop_limit_only_for_a_search_it_cut(tmp_path, fn):
    every = f"MATCH p = {fn}(({{i: 0}})-[:next*1..30]->(b)) RETURN count(p), max(length(p))"
    ones = [f"MATCH (a {{i: 0}}), (b {{i: $b}}) MATCH p = {fn}((a)-[:next*1..30]->(b)) RETURN length(p)",
            f"MATCH p = {fn}((a {{i: 0}})-[:next*1..30]->(b {{i: $b}})) RETURN length(p)",
            f"MATCH p = {fn}((a)-[:next*1..30]->(b)) WHERE a.i = 0 AND b.i = $b RETURN length(p)"]
    # Round a ring of 12 the search meets every node within the limit of 15: nothing is cut.
    small = ring(tmp_path, 12)
    assert small.call("cypher", {"text": every})["rows"] == [[12, 12]]
    for one in ones:
        assert small.call("cypher", {"text": one, "params": {"b": 0}})["rows"] == [[12]], one
    # Round a ring of 20 the nodes 16 hops on and further lie beyond the limit; a search for an
    # end within it stops there and answers, however the pattern binds that end.
    big = ring(tmp_path, 20)
    assert big.fails("cypher", {"text": every}) == {"code": "PathLimitExceeded", "message": CUT.format(15)}
    for one in ones:
        assert big.fails("cypher", {"text": one, "params": {"b": 17}}) == {
            "code": "PathLimitExceeded", "message": CUT.format(15)}, one
        assert big.call("cypher", {"text": one, "params": {"b": 9}})["rows"] == [[9]], one


def cycle(path, n=20):
    """p0 knows p1 ... p(n-1) knows p0, each named "Pi", all in one transaction."""
    db = Db(path)
    db.transact([{"op": "assert", "s": iri(f"p{k}"), "p": iri("name"), "o": f"P{k}"} for k in range(n)]
                + [{"op": "assert", "s": iri(f"p{k}"), "p": iri("knows"), "o": iri(f"p{(k + 1) % n}")}
                   for k in range(n)])
    return db


SP = "shortestPath((a {name: 'P0'})-[:knows*]->(b))"
# Each way of binding the end of a search round a ring larger than the hop limit, with the rows it
# must give: the search stops at the ends asked for, so only an end beyond the limit fails.
ENDS_BOUND = [
    ("UNWIND ['P1', 'P6'] AS t MATCH p = shortestPath((a {name: 'P0'})-[:knows*]->(b {name: t})) "
     "RETURN t, length(p) ORDER BY t", [["P1", 1], ["P6", 6]]),
    (f"UNWIND ['P1', 'P6'] AS t MATCH p = {SP} WHERE b.name = t RETURN t, length(p) ORDER BY t",
     [["P1", 1], ["P6", 6]]),
    ("MATCH (a {name: 'P0'}) MATCH p = shortestPath((a)-[:knows*]->(b {name: 'P6'})) RETURN length(p)", [[6]]),
    ("MATCH (a {name: 'P0'}) MATCH p = shortestPath((a)-[:knows*]->(b)) WHERE b.name = 'P6' RETURN length(p)",
     [[6]]),
    ("MATCH (x {name: 'P6'}) WITH x.name AS t MATCH p = shortestPath((a {name: 'P0'})-[:knows*]->(b {name: t})) "
     "RETURN t, length(p)", [["P6", 6]]),
    (f"MATCH p = {SP} WHERE elementId(b) = 'urn:quarnel:v:p6' RETURN length(p)", [[6]]),
    (f"MATCH p = {SP} WHERE b.name = 'P6' OR b.name = 'P1' RETURN b.name, length(p) ORDER BY b.name",
     [["P1", 1], ["P6", 6]]),
    # the start narrowed by the WHERE alone, the end bound by the rows
    ("MATCH (b {name: 'P6'}) MATCH p = shortestPath((a)-[:knows*]->(b)) WHERE a.name = 'P0' RETURN length(p)",
     [[6]]),
    # an anonymous end, and one no row reaches
    ("UNWIND ['P3', 'none'] AS t MATCH p = shortestPath((:Thing {name: 'P0'})-[:knows*]->({name: t})) "
     "RETURN t, length(p)", []),
    ("UNWIND ['P3', 'none'] AS t MATCH p = shortestPath(({name: 'P0'})-[:knows*]->({name: t})) "
     "RETURN t, length(p)", [["P3", 3]]),
    ("UNWIND ['P3', 'none'] AS t OPTIONAL MATCH p = shortestPath(({name: 'P0'})-[:knows*]->(b {name: t})) "
     "RETURN t, b.name, length(p) ORDER BY t", [["P3", "P3", 3], ["none", None, None]]),
    ("MATCH p = allShortestPaths((a {name: 'P0'})-[:knows*]->(b)) WHERE b.name IN ['P2', 'P9'] "
     "RETURN b.name, length(p) ORDER BY b.name", [["P2", 2], ["P9", 9]]),
    # the WHERE keeps reading what the ends do not settle
    (f"MATCH p = {SP} WHERE (b.name = 'P6' OR b.name = 'P1') AND length(p) > 2 RETURN b.name", [["P6"]]),
]


@pytest.mark.parametrize("optimized", [False, True])
def test_shortest_stops_at_an_end_however_bound(tmp_path, optimized):
    db = cycle(tmp_path / "c.qdb")
    if optimized:
        db.call("optimize")
    for text, want in ENDS_BOUND:
        assert db.call("cypher", {"text": text})["rows"] == want, text
    # An end beyond the limit still fails, however it is bound.
    for text in [f"MATCH p = {SP} WHERE b.name = 'P17' RETURN length(p)",
                 "UNWIND ['P1', 'P17'] AS t MATCH p = shortestPath((a {name: 'P0'})-[:knows*]->(b {name: t})) "
                 "RETURN length(p)"]:
        assert db.fails("cypher", {"text": text}) == {"code": "PathLimitExceeded", "message": CUT.format(15)}, text


def mixed(path):
    """a L b L s L c, where s is the statement (a L b) with a name and c follows it; b E 5 and
    c E 7 over `E` flagged a relationship; z, whom nothing reaches, has `v` a text where the
    others have numbers, and c has `w` a text where b has a number."""
    db = Db(path)
    db.transact([
        {"op": "assert", "s": iri("E"), "p": {"iri": "urn:quarnel:sys:isEdge"}, "o": True},
        {"op": "assert", "s": iri("a"), "p": iri("L"), "o": iri("b"), "as": "s"},
        {"op": "assert", "s": iri("b"), "p": iri("L"), "o": {"ref": "s"}},
        {"op": "assert", "s": {"ref": "s"}, "p": iri("L"), "o": iri("c")},
        {"op": "assert", "s": iri("b"), "p": iri("E"), "o": 5},
        {"op": "assert", "s": iri("c"), "p": iri("E"), "o": 7},
        *[{"op": "assert", "s": s, "p": iri(k), "o": v} for s, k, v in [
            (iri("a"), "name", "A"), (iri("b"), "name", "B"), ({"ref": "s"}, "name", "S"), (iri("c"), "name", "C"),
            (iri("z"), "name", "Z"), (iri("b"), "v", 1), ({"ref": "s"}, "v", 3), (iri("c"), "v", 2),
            (iri("z"), "v", "x"), (iri("b"), "w", 1), (iri("c"), "w", "x")]],
    ])
    return db


def answer(db, text):
    """The sorted rows of a query, or its error."""
    try:
        return sorted(db.call("cypher", {"text": text})["rows"], key=repr)
    except RuntimeError as e:
        return ("error", str(e))


# Shortest paths from a whose end only the pattern or its WHERE narrows, so that the end is
# matched first: (path, WHERE on the end y, the answer). The same query with the WHERE after a
# `WITH *`, where nothing can be matched ahead of the search, must answer alike.
SP_FROM_A = "shortestPath((a {name: 'A'})-[:%s*]->(y))"
MIXED_ENDS = [
    # a statement at the end
    ("L", "y.name = 'S'", [["S", 2]]),
    ("L", "y.name IN ['S', 'C']", [["C", 3], ["S", 2]]),
    ("L", "elementId(y) = $stmt", [["S", 2]]),
    ("L", "y.v > 2", [["S", 2]]),
    # a literal end the WHERE does not read as a node: no end is matched first
    ("L|E", "y = 5 OR y = 7", [[None, 2], [None, 4]]),
    # a conjunct that fails on z, whom the search never reaches, fails no query
    ("L", "y.v * 2 > 3", [["C", 3], ["S", 2]]),
    # and one that fails on c, whom it reaches, fails both alike
    ("L", "y.w * 2 > 1", None),
    # as does a property read of a literal it reaches
    ("L|E", "y.name IS NULL", None),
]


@pytest.mark.parametrize("types, where, want", MIXED_ENDS)
def test_ends_matched_first_admit_what_the_path_reaches(tmp_path, types, where, want):
    db = mixed(tmp_path / "m.qdb")
    stmt = db.call("cypher", {"text": "MATCH (s:Statement {name: 'S'}) RETURN elementId(s)"})["rows"][0][0]
    where = where.replace("$stmt", "'%s'" % stmt)
    sp = SP_FROM_A % types
    ret = "RETURN CASE WHEN y IN [5, 7] THEN null ELSE y.name END AS n, length(p) AS k"
    forms = [
        "MATCH p = %s WHERE %s %s" % (sp, where, ret),
        "MATCH p = %s WITH * WHERE %s %s" % (sp, where, ret),
        "MATCH p = %s WITH p, y WHERE %s %s" % (sp, where, ret),
    ]
    got = [answer(db, f) for f in forms]
    assert got[0] == got[1] == got[2], forms
    if want is None:
        assert got[0][0] == "error", got[0]
    else:
        assert got[0] == want


# Ends matched first inside OPTIONAL MATCH and UNION, by a property map, and with the other end
# unbound, against the same query with its WHERE after a `WITH *` or the answer itself.
MIXED_FORMS = [
    ("MATCH p = shortestPath((a {name: 'A'})-[:L*]->(y {name: 'S'})) RETURN length(p)",
     "MATCH p = shortestPath((a {name: 'A'})-[:L*]->(y)) WITH * WHERE y.name = 'S' RETURN length(p)"),
    ("MATCH p = shortestPath((x)-[:L*]->(y)) WHERE y.name = 'S' RETURN x.name, length(p)",
     "MATCH p = shortestPath((x)-[:L*]->(y)) WITH * WHERE y.name = 'S' RETURN x.name, length(p)"),
    ("MATCH p = shortestPath((x)-[:L*]->({name: 'C'})) RETURN x.name, length(p)",
     "MATCH p = shortestPath((x)-[:L*]->(y)) WITH * WHERE y.name = 'C' RETURN x.name, length(p)"),
    ("MATCH p = shortestPath((a {name: 'A'})-[:L*]->(y)) WHERE y.name = 'S' RETURN length(p) AS k "
     "UNION ALL MATCH p = shortestPath((a {name: 'A'})-[:L|E*]->(y)) WHERE y = 7 RETURN length(p) AS k",
     "MATCH p = shortestPath((a {name: 'A'})-[:L*]->(y)) WITH * WHERE y.name = 'S' RETURN length(p) AS k "
     "UNION ALL MATCH p = shortestPath((a {name: 'A'})-[:L|E*]->(y)) WITH * WHERE y = 7 RETURN length(p) AS k"),
]


def test_ends_matched_first_in_every_setting(tmp_path):
    db = mixed(tmp_path / "m.qdb")
    for first, written in MIXED_FORMS:
        got = answer(db, first)
        assert got == answer(db, written), first
        assert got and got[0] != "error", first
    # under OPTIONAL MATCH, an end that is a statement, one that is no node and one the path
    # does not reach
    text = ("UNWIND ['S', 'C', 'Z', 'none'] AS t OPTIONAL MATCH p = shortestPath((a {name: 'A'})-[:L*]->(y)) "
            "WHERE y.name = t RETURN t, length(p)")
    assert answer(db, text) == [["C", 3], ["S", 2], ["Z", None], ["none", None]]
    # ends matched first beside a literal end the path reaches, which the map never matches
    assert answer(db, "MATCH p = shortestPath((x)-[:L|E*]->({name: 'C'})) RETURN x.name, length(p)") == [
        ["A", 3], ["B", 2], ["S", 1]]
    # a shortest path read whole ends at the literal, as the variable-length match does
    for text in ["MATCH p = shortestPath((a {name: 'A'})-[:L|E*]->(y)) WHERE y = 5 RETURN length(p), size(nodes(p))",
                 "MATCH p = (a {name: 'A'})-[:L|E*]->(y) WHERE y = 5 RETURN length(p), size(nodes(p))"]:
        assert answer(db, text) == [[2, 3]], text
