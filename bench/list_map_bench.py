"""A list in a property map beside the IN test of the same list, on one file in one run.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/list_map_bench.py [nodes] [sizes...]

The file holds `nodes` Person nodes (default 20,000), each with one integer `age` from 1 to
4,999. For each size (default 1,000 and 3,000) it times

    MATCH (n:Person {age: $l}) RETURN count(n)
    MATCH (n:Person) WHERE n.age IN $l RETURN count(n)

with `$l` a list of that many distinct integers, a list of another length each run, so that no
run finds a statement compiled for its length by the one before. Median of five runs each;
the ratio is the map's median over the IN form's. A second file gives every node the age 0
too, and each list starts with 0, so that no node fails the map at its first element (the
IN form then finds no node: each age reads as a list).

Not a test: it prints the times and the ratio, and checks only that the map form finds no node
and the IN form the nodes of the listed ages.
"""

import json
import os
import random
import statistics
import sys
import tempfile
import time

from quarnel._native import Native

NODES = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
SIZES = [int(a) for a in sys.argv[2:]] or [1_000, 3_000]
AGES = 5_000
RUNS = 5
MAP = "MATCH (n:Person {age: $l}) RETURN count(n)"
IN = "MATCH (n:Person) WHERE n.age IN $l RETURN count(n)"


def timed(db, text, items):
    start = time.perf_counter()
    out = json.loads(db.call("cypher", json.dumps({"text": text, "params": {"l": items}})))
    return time.perf_counter() - start, out["rows"][0][0]


def run(work, shared):
    db = Native(os.path.join(work, "list_map_%d.qdb" % shared), None)
    for start in range(0, NODES, 5_000):
        rows = [{"age": [0, 1 + i % (AGES - 1)] if shared else 1 + i % (AGES - 1)}
                for i in range(start, min(NODES, start + 5_000))]
        db.call("cypherWrite", json.dumps({"text": "UNWIND $rows AS r CREATE (:Person {age: r.age})",
                                           "params": {"rows": rows}}))
    rng = random.Random(7)
    print("nodes %d%s, load %.1f" % (NODES, ", each also of age 0" if shared else "", os.getloadavg()[0]))
    for size in SIZES:
        times = {"map": [], "in": []}
        for extra in range(RUNS):
            items = rng.sample(range(1, AGES), size + extra)
            if shared:
                items[0] = 0
            spent, found = timed(db, MAP, items)
            assert found == 0, found
            times["map"].append(spent)
            spent, found = timed(db, IN, items)
            wanted = set(items)
            assert found == (0 if shared else sum(1 for i in range(NODES) if 1 + i % (AGES - 1) in wanted)), found
            times["in"].append(spent)
        m, i = statistics.median(times["map"]), statistics.median(times["in"])
        print("%5d items: map %.3f s, IN %.3f s, ratio %.2f" % (size, m, i, m / i))


def main():
    with tempfile.TemporaryDirectory() as work:
        run(work, False)
        run(work, True)


if __name__ == "__main__":
    main()
