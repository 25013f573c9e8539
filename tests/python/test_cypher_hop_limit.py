"""Variable-length and shortest-path patterns against the hop limit (option `pathMaxHops`):
a search the limit cuts short fails with an error naming it, never answers short."""

import pytest

from conftest import Db, iri

CUT = ("path search stopped at the limit of {} hops (option pathMaxHops) with relationships left to follow; "
       "raise pathMaxHops or give the pattern an upper bound within it")


def chain(db, n=40):
    """Nodes c0 .. c(n-1), each with `i` its number, c(k) -next-> c(k+1)."""
    db.transact([{"op": "assert", "s": iri(f"c{k}"), "p": iri("i"), "o": k} for k in range(n)]
                + [{"op": "assert", "s": iri(f"c{k}"), "p": iri("next"), "o": iri(f"c{k + 1}")}
                   for k in range(n - 1)])
    return db


SHORTEST = "MATCH (a {i: 0}), (b {i: 39}) MATCH p = shortestPath((a)-[:next*]->(b)) RETURN length(p)"
ALL_SHORTEST = "MATCH (a {i: 0}), (b {i: 39}) MATCH p = allShortestPaths((a)-[:next*]->(b)) RETURN length(p)"


@pytest.mark.parametrize("text, under_15, under_50", [
    # no upper bound: the limit stands in, and cutting the chain is an error
    ("MATCH ({i: 0})-[*]->(b) RETURN count(b), max(b.i)", None, [[39, 39]]),
    ("MATCH ({i: 0})-[:next*20..]->(b) RETURN count(b), min(b.i)", None, [[20, 20]]),
    (SHORTEST, None, [[39]]),
    (ALL_SHORTEST, None, [[39]]),
    # an upper bound above the limit is honoured up to it, the same way, however large
    ("MATCH ({i: 0})-[:next*1..20]->(b) RETURN count(b)", None, [[20]]),
    ("MATCH ({i: 0})-[:next*1..5000]->(b) RETURN count(b)", None, [[39]]),
    ("MATCH (a {i: 0}), (b {i: 39}) MATCH p = shortestPath((a)-[:next*1..5000]->(b)) RETURN length(p)", None, [[39]]),
    ("MATCH (a {i: 0}), (b {i: 10}) MATCH p = shortestPath((a)-[:next*1..5000]->(b)) RETURN length(p)",
     [[10]], [[10]]),
    # a bound within the limit cuts quietly, as asked
    ("MATCH ({i: 0})-[:next*1..15]->(b) RETURN count(b), max(b.i)", [[15, 15]], [[15, 15]]),
    # a search that ends before the limit has nothing cut
    ("MATCH ({i: 30})-[:next*]->(b) RETURN count(b), max(b.i)", [[9, 39]], [[9, 39]]),
    ("MATCH (a {i: 20}), (b {i: 30}) MATCH p = shortestPath((a)-[:next*]->(b)) RETURN length(p)", [[10]], [[10]]),
    ("MATCH ({i: 39})-[*]-(b) WHERE b.i >= 37 RETURN b.i ORDER BY b.i", None, [[37], [38]]),
])
def test_hop_limit(tmp_path, text, under_15, under_50):
    for limit, expected in ((15, under_15), (50, under_50)):
        db = chain(Db(tmp_path / f"h{limit}.qdb", '{"pathMaxHops": %d}' % limit))
        if expected is None:
            assert db.fails("cypher", {"text": text}) == {"code": "PathLimitExceeded", "message": CUT.format(limit)}
        else:
            assert db.call("cypher", {"text": text})["rows"] == expected


def test_sparql_property_paths_keep_no_hop_limit(tmp_path):
    # They walk nodes, not paths: each node once, however deep, whatever the limit.
    db = chain(Db(tmp_path / "s.qdb", '{"pathMaxHops": 15}'))
    out = db.call("sparql", {"text": "SELECT (COUNT(?b) AS ?n) { v:c0 v:next+ ?b }"})
    assert out["rows"] == [{"n": 39}]


def test_a_search_cut_after_rows_came_in_writes_nothing(tmp_path):
    # Thirty short searches answer first; the long chain's start comes last, so the match has
    # read rows when the cut stops it. The statement's CREATE goes with it.
    db = Db(tmp_path / "w.qdb", '{"pathMaxHops": 15}')
    kind = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
    short = [op for k in range(30) for op in ({"op": "assert", "s": iri(f"s{k}"), "p": kind, "o": iri("S")},
                                              {"op": "assert", "s": iri(f"s{k}"), "p": iri("R"), "o": iri(f"t{k}")})]
    long = [{"op": "assert", "s": iri(f"c{k}"), "p": iri("R"), "o": iri(f"c{k + 1}")} for k in range(20)]
    db.transact(short + long + [{"op": "assert", "s": iri("c0"), "p": kind, "o": iri("S")}])
    before = db.call("events", {"since": 0})
    text = "CREATE (:Mark) WITH 1 AS one MATCH (a:S)-[:R*]->(b) RETURN count(*)"
    assert db.fails("cypherWrite", {"text": text}) == {"code": "PathLimitExceeded", "message": CUT.format(15)}
    assert db.call("events", {"since": 0}) == before
    assert db.call("cypher", {"text": "MATCH (m:Mark) RETURN count(m)"})["rows"] == [[0]]
