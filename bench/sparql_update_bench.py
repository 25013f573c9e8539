"""SPARQL updates through the JSON API, beside the same writes through `transact`.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/sparql_update_bench.py

Shapes, each on a fresh database file per run, median of five runs:
- insert-data: one `sparql` call with an INSERT DATA of 100,000 triples, beside one
  `transact` call asserting the same 100,000 triples;
- modify: DELETE { ?s p ?o } INSERT { ?s q ?o } WHERE { ?s p ?o } over 10,000 statements,
  beside one `transact` that retracts the same 10,000 statements by their identifiers and
  asserts their replacements.

Not a test: it prints times and ratios, and checks only that both sides made the same writes.
"""

import json
import statistics
import tempfile
import time

from quarnel._native import Native

INSERTS = 100_000
MODIFIED = 10_000
RUNS = 5
V = "urn:quarnel:v:"


def fresh(tmp, name):
    return Native(f"{tmp}/{name}.qdb", None)


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return time.perf_counter() - start, out


def insert_text(n, pred):
    return "INSERT DATA {\n" + "".join(f"<{V}s{i}> <{V}{pred}> {i} .\n" for i in range(n)) + "}"


def assert_ops(n, pred):
    return [{"op": "assert", "s": {"iri": f"{V}s{i}"}, "p": {"iri": V + pred}, "o": i} for i in range(n)]


def load(db, n, pred):
    db.call("transact", json.dumps({"ops": assert_ops(n, pred)}))


def report(name, ours, base):
    a, b = statistics.median(ours), statistics.median(base)
    print(f"{name:12s} sparql {a * 1000:9.1f} ms   transact {b * 1000:9.1f} ms   ratio {a / b:.2f}")


def main():
    bulk = insert_text(INSERTS, "p")
    bulk_ops = json.dumps({"ops": assert_ops(INSERTS, "p")})
    modify = json.dumps({"text": f"DELETE {{ ?s <{V}p> ?o }} INSERT {{ ?s <{V}q> ?o }} WHERE {{ ?s <{V}p> ?o }}"})
    replace = json.dumps({"ops": [{"op": "retract", "eid": i + 1} for i in range(MODIFIED)] + assert_ops(MODIFIED, "q")})
    ours, base, m_ours, m_base = [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        for run in range(RUNS):
            a, b = fresh(tmp, f"a{run}"), fresh(tmp, f"b{run}")
            t, out = timed(lambda: json.loads(a.call("sparql", json.dumps({"text": bulk}))))
            ours.append(t)
            t, ref = timed(lambda: json.loads(b.call("transact", bulk_ops)))
            base.append(t)
            assert len(out["report"]["asserted"]) == len(ref["asserted"]) == INSERTS

            a, b = fresh(tmp, f"c{run}"), fresh(tmp, f"d{run}")
            load(a, MODIFIED, "p")
            load(b, MODIFIED, "p")
            t, out = timed(lambda: json.loads(a.call("sparql", modify)))
            m_ours.append(t)
            t, ref = timed(lambda: json.loads(b.call("transact", replace)))
            m_base.append(t)
            assert len(out["report"]["retracted"]) == len(ref["retracted"]) == MODIFIED
    report("insert-data", ours, base)
    report("modify", m_ours, m_base)


if __name__ == "__main__":
    main()
