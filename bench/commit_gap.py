"""How long a `transact` call takes to return once its commit is visible to other connections.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/commit_gap.py [people]

A signal (Ctrl-C) that arrives in that stretch is raised as the call returns, on a transaction
that stands; the shorter the stretch, the rarer that is. For calls of 1,000, 10,000, 100,000
and 500,000 asserts, the social graph of `people` persons (default 12,000: about 500,000
asserts) is loaded into a new file in calls of that size. Meanwhile a second thread reads the
file's last transaction number through Python's sqlite3 in a tight loop, and notes the moment
each call's transaction appears; the gap is the time from that moment to the call's return.
Printed per size: the median and the largest gap, the median call, and the largest gap as a
share of its call.

Not a test: it prints figures and checks nothing.
"""

import json
import os
import sqlite3
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_bench import batches, person_ops  # noqa: E402

import random  # noqa: E402

from quarnel._native import Native  # noqa: E402

PEOPLE = int(sys.argv[1]) if len(sys.argv) > 1 else 12_000


def last_t(con):
    row = con.execute("SELECT max(t) FROM tx").fetchone()
    return row[0] or 0


def gaps_for(folder, size):
    path = os.path.join(folder, f"gap{size}.qdb")
    db = Native(path)
    db.call("transact", '{"ops": []}')  # creates the file and its log before the watcher opens it
    watcher = sqlite3.connect(f"file:{path}?mode=ro", uri=True, check_same_thread=False)
    seen = {}
    stop = threading.Event()

    def watch():
        known = last_t(watcher)
        while not stop.is_set():
            t = last_t(watcher)
            if t != known:
                seen[t] = time.perf_counter()
                known = t
            time.sleep(0.0001)  # lets the calling thread take the interpreter back at once

    thread = threading.Thread(target=watch)
    thread.start()
    gaps, calls = [], []
    for ops in batches(person_ops(0, PEOPLE, random.Random(5)), size):
        text = json.dumps({"ops": ops})
        start = time.perf_counter()
        answer = db.call("transact", text)
        returned = time.perf_counter()
        t = json.loads(answer)["t"]
        time.sleep(0.002)  # the watcher's note of `t` is due by now
        if t in seen:
            gaps.append(max(returned - seen[t], 0.0))
            calls.append(returned - start)
    stop.set()
    thread.join()
    watcher.close()
    return gaps, calls


def main():
    sys.setswitchinterval(0.0001)
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for size in (1_000, 10_000, 100_000, 500_000):
            gaps, calls = gaps_for(folder, size)
            worst = max(range(len(gaps)), key=lambda i: gaps[i])
            rows.append((f"calls of {size} asserts ({len(gaps)} calls)", statistics.median(gaps) * 1e3,
                         gaps[worst] * 1e3, statistics.median(calls) * 1e3, gaps[worst] / calls[worst]))
    print(f"{PEOPLE} people; gap = from the commit visible to the call's return")
    print(f"{'':40} {'median gap':>12} {'max gap':>12} {'median call':>12} {'max/call':>9}")
    for name, med, top, call, share in rows:
        print(f"{name:40} {med:9.2f} ms {top:9.2f} ms {call:9.1f} ms {share:9.3f}")


if __name__ == "__main__":
    main()
