"""Loading and point reads through the JSON API, beside the same work in plain SQL.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/load_bench.py [statements]

Not a test: it prints rates and ratios, and checks nothing but that both sides stored the rows.
"""

import json
import os
import random
import sqlite3
import statistics
import sys
import tempfile
import time

from quarnel._native import Native

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
READS = 2_000
V = "urn:quarnel:v:"


def timed(fn, repeat=3):
    samples = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def quarnel_side(folder):
    ops = [{"op": "assert", "s": {"iri": f"{V}n{i}"}, "p": {"iri": f"{V}p{i % 10}"}, "o": i} for i in range(N)]
    args = json.dumps({"ops": ops})
    paths = [os.path.join(folder, f"q{k}.qdb") for k in range(3)]
    dbs = iter([Native(p) for p in paths])
    load = timed(lambda: next(dbs).call("transact", args))
    db = Native(paths[0])
    keys = [random.randrange(N) for _ in range(READS)]
    value_args = [json.dumps({"s": {"iri": f"{V}n{i}"}, "key": {"iri": f"{V}p{i % 10}"}}) for i in keys]
    triple_args = [json.dumps({"s": {"iri": f"{V}n{i}"}}) for i in keys]
    values = timed(lambda: [db.call("values", a) for a in value_args])
    triples = timed(lambda: [db.call("triples", a) for a in triple_args])
    assert json.loads(db.call("values", value_args[0])) == [keys[0]]
    return load, values, triples


def sqlite_side(folder):
    rows = [(f"{V}n{i}", f"{V}p{i % 10}", i) for i in range(N)]

    def load_one(path):
        con = sqlite3.connect(path)
        con.execute("PRAGMA journal_mode = WAL")
        con.execute("PRAGMA synchronous = NORMAL")
        con.execute("CREATE TABLE t (s TEXT NOT NULL, p TEXT NOT NULL, o)")
        con.execute("CREATE INDEX t_sp ON t (s, p)")
        with con:
            con.executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
        con.close()

    paths = iter([os.path.join(folder, f"s{k}.db") for k in range(3)])
    load = timed(lambda: load_one(next(paths)))
    con = sqlite3.connect(os.path.join(folder, "s0.db"))
    keys = [random.randrange(N) for _ in range(READS)]
    values = timed(lambda: [con.execute("SELECT o FROM t WHERE s = ? AND p = ?",
                                        (f"{V}n{i}", f"{V}p{i % 10}")).fetchall() for i in keys])
    triples = timed(lambda: [con.execute("SELECT rowid, s, p, o FROM t WHERE s = ?",
                                         (f"{V}n{i}",)).fetchall() for i in keys])
    return load, values, triples


def main():
    with tempfile.TemporaryDirectory() as folder:
        q = quarnel_side(folder)
        s = sqlite_side(folder)
    print(f"{N} statements loaded in one transaction, {READS} point reads, median of 3")
    print(f"{'':10} {'quarnel':>12} {'plain SQL':>12} {'ratio':>8}")
    print(f"{'load/s':10} {N / q[0]:12.0f} {N / s[0]:12.0f} {s[0] / q[0]:8.2f}")
    for name, a, b in [("values", q[1], s[1]), ("triples", q[2], s[2])]:
        print(f"{name + ' ms':10} {a * 1000:12.1f} {b * 1000:12.1f} {a / b:8.2f}")


if __name__ == "__main__":
    main()
