"""Queries that are valid but large: large constant lists are answered, and what cannot become
one SQLite statement is refused with `Unsupported` in words before anything runs."""

import json
import subprocess
import sys
import time

import pytest

from conftest import iri

P = "<urn:quarnel:v:p>"


@pytest.fixture
def numbered(db):
    """Ten subjects `n0`..`n9`, each with `p` set to its number."""
    db.transact([{"op": "assert", "s": iri(f"n{i}"), "p": iri("p"), "o": i} for i in range(10)])
    return db


def select(db, text):
    out = db.call("sparql", {"text": text})
    assert out["kind"] == "select", out
    return out["rows"]


def test_large_constant_lists_are_answered(numbered):
    values = " ".join(str(i) for i in range(3, 40_003))
    rows = select(numbered, f"SELECT (COUNT(*) AS ?c) {{ ?s {P} ?o VALUES ?o {{ {values} }} }}")
    assert rows == [{"c": 7}]
    # A table of two columns, one of them left unbound in every other row.
    pairs = " ".join(f"({i} {'UNDEF' if i % 2 else i})" for i in range(20_000))
    rows = select(numbered, f"SELECT (COUNT(?b) AS ?c) {{ ?s {P} ?a VALUES (?a ?b) {{ {pairs} }} }}")
    assert rows == [{"c": 5}]

    listed = ", ".join(str(i) for i in range(5, 100_005))
    rows = select(numbered, f"SELECT (COUNT(*) AS ?c) {{ ?s {P} ?o FILTER(?o IN ({listed})) }}")
    assert rows == [{"c": 5}]
    rows = select(numbered, f"SELECT (COUNT(*) AS ?c) {{ ?s {P} ?o FILTER(?o NOT IN ({listed})) }}")
    assert rows == [{"c": 5}]
    # Items of other kinds beside the integers: a double, a string, an IRI, an absent term.
    mixed = listed + ', 1.0e0, "x", <urn:quarnel:v:n0>, <urn:quarnel:v:absent>'
    rows = select(numbered, f"SELECT (COUNT(*) AS ?c) {{ ?s {P} ?o FILTER(?o IN ({mixed})) }}")
    assert rows == [{"c": 6}]
    named = ", ".join(f"<urn:quarnel:v:n{i}>" for i in range(2, 200))
    rows = select(numbered, f"SELECT (COUNT(*) AS ?c) {{ ?s {P} ?o FILTER(?s IN ({named})) }}")
    assert rows == [{"c": 8}]


def test_long_argument_lists_are_answered(numbered):
    # CONCAT of many arguments keeps their order, and an unbound one leaves the result unbound.
    for n in (1_001, 10_000):
        pieces = ["STR(?o)" if i % 3 == 0 else f'"{i % 10}"' for i in range(n)]
        rows = select(numbered, f"SELECT ?o (CONCAT({', '.join(pieces)}) AS ?c) {{ ?s {P} ?o }} ORDER BY ?o")
        assert [r["c"] for r in rows] == ["".join(str(o) if i % 3 == 0 else str(i % 10) for i in range(n))
                                          for o in range(10)]
        rows = select(numbered, f"SELECT (CONCAT({', '.join(pieces)}, ?none) AS ?c) {{ ?s {P} 0 }}")
        assert rows == [{}]


def test_long_conjunctions_compile(numbered):
    # One distinctness condition per pair of relationships: 946 of them.
    numbered.cypher_write("CREATE (a:C)" + "-[:R]->()" * 44)
    text = "MATCH (a:C)" + "-[:R]->()" * 44 + " RETURN count(*) AS n"
    assert numbered.call("cypher", {"text": text})["rows"] == [[1]]


INTEGER = "<http://www.w3.org/2001/XMLSchema#integer>"
REFERENCES = "unsupported: a query that reads one table more than 65535 times (SQLite's limit)"
REFUSED = [
    ("joins", "SELECT * { " + " ".join(f"?s{i} {P} ?o{i} ." for i in range(65)) + " }",
     "unsupported: a query that joins more than 64 tables (SQLite's limit)"),
    # Each sum reads the one below it once, from a row of its own: one subquery in another per sum.
    ("sum", "SELECT (" + " + ".join(["?o"] * 1_000) + f" AS ?x) {{ ?s {P} ?o }}",
     "unsupported: a query nested more deeply than SQLite's parser allows (SQLite's limit)"),
    ("not", "SELECT * { ?s " + P + " ?o FILTER(" + "!" * 1_000 + "BOUND(?o)) }",
     "unsupported: an expression nested more than 1000 levels deep (SQLite's limit)"),
    ("union", "SELECT * { " + " UNION ".join(f"{{ ?s {P} {i} }}" for i in range(1_000)) + " }",
     "unsupported: a union of more than 500 parts (SQLite's limit)"),
    ("columns", "SELECT " + " ".join(f"?v{i}" for i in range(5_000)) + f" {{ ?s {P} ?o }}",
     "unsupported: a query of more than 2000 columns (SQLite's limit)"),
    # Each comparison reads the term table some seventy times.
    ("references", f"SELECT ?s {{ ?s {P} ?o ; {P} ?o2 FILTER(" + " || ".join([f"{INTEGER}(?o) = ?o2 + 0"] * 1_000) + ") }",
     REFERENCES),
    # Each key of stored terms sorts by three terms.
    ("order", f"SELECT ?s {{ ?s {P} ?o }} ORDER BY " + " ".join(["?o"] * 700),
     "unsupported: an ORDER BY of more than 2000 sort terms, each key taking one to four (SQLite's limit)"),
]


@pytest.mark.parametrize("name,text,message", REFUSED, ids=[r[0] for r in REFUSED])
def test_sparql_beyond_sqlite_limits_is_refused_in_words(numbered, name, text, message):
    assert numbered.fails("sparql", {"text": text}) == {"code": "Unsupported", "message": message}


def test_an_update_beyond_sqlite_limits_writes_nothing(numbered):
    text = (f"INSERT {{ ?s {P} -1 }} WHERE {{ ?s {P} ?o ; {P} ?o2 FILTER("
            + " || ".join([f"{INTEGER}(?o) = ?o2 + 0"] * 1_000) + ") }")
    before = numbered.call("events")
    assert numbered.fails("sparql", {"text": text}) == {"code": "Unsupported", "message": REFERENCES}
    assert numbered.call("events") == before


def test_cypher_pattern_too_long_is_refused_at_once(numbered):
    for hops in (65, 1_000, 3_000):
        start = time.monotonic()
        err = numbered.fails("cypher", {"text": "MATCH (a)" + "-[]->()" * hops + " RETURN count(*)"})
        assert err == {"code": "Unsupported",
                       "message": "unsupported: a pattern of more than 64 relationships "
                                  "(SQLite joins at most 64 tables)"}
        assert time.monotonic() - start < 5, hops


ROWS_HELD = """
import json, resource, sys
from quarnel._native import Native

db = Native(sys.argv[1])
db.call("cypherWrite", json.dumps({"text": "UNWIND range(1, 100) AS i CREATE (:N {i: i})"}))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
out = json.loads(db.call("cypher", json.dumps({"text": "MATCH (a:N), (b:N), (c:N) RETURN count(*) AS n"})))
print(json.dumps([out["rows"], (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024]))
"""


def test_a_large_match_holds_its_rows_once(tmp_path):
    # A million rows of three nodes, read into the engine's rows as the query steps, take about
    # 100 MB at their peak; with the query's decoded result held beside them they took over
    # 700 MB. Run apart, so that the peak is this query's alone.
    proc = subprocess.run([sys.executable, "-c", ROWS_HELD, str(tmp_path / "rows.qdb")],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    rows, grown_mib = json.loads(proc.stdout)
    assert rows == [[1_000_000]]
    assert grown_mib < 300, grown_mib
