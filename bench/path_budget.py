"""The memory and time a path search takes to meet its state budget.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/path_budget.py [cases]

`cases` is a comma-separated list of case names (default: all of them). Each case loads a
small graph and runs one search that the default budget of 1,000,000 search states (or the
`pathMaxStates` the case gives) must stop with PathLimitExceeded, or that answers within it:

- `complete20` .. `complete50`: a complete directed graph of that many nodes (every ordered
  pair joined by one `L` relationship); `MATCH p = (a {id: 0})-[*]-(b) RETURN p LIMIT 1` asks
  for its trails, which the search exceeds after a few hops: its states, and the rows that
  carry their paths.
- `sparse-*`: 12 nodes, each with two `R` relationships, to (7i+1) mod 12 and (i+3) mod 12,
  plus a loop on node 0. Few states, but tens of thousands of trails of up to 25 hops each,
  so the cost is the rows and their hops: `sparse-path` is the operation `path` in mode
  trail from node 2, `sparse-path-300k` the same with `pathMaxStates` 300,000,
  `sparse-path-2m` with 2,000,000 (enough for its 65,717 trails and the 1,314,740 nodes of
  their rows),
  `sparse-cypher` the Cypher trails `MATCH p = (a {id: 2})-[:R*]->(b) RETURN p` with
  `pathMaxHops` 30 (the default of 15 stops it at the hop limit).
- `layers`: 13 layers of 4 nodes, every node joined to every node of the next layer, so
  4^12 shortest paths lead to each node of the last layer:
  `MATCH p = allShortestPaths((a {id: 0})-[*]-(b)) RETURN p` with `pathMaxHops` 30.

Each case runs in a process of its own, which reports its peak resident size (the kernel's
VmHWM, which starts afresh with the process image) before and after the query, and the size of
the answer's JSON text.

Not a test: it prints the outcome, the seconds of the query, the peak sizes and the answer's
size. There is no plain-SQL side: the figure of interest is how far the peak grows past the
loaded database.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

from quarnel._native import Native

V = "urn:quarnel:v:"


def node(i):
    return {"iri": V + "n%d" % i}


def ids(n):
    return [{"op": "assert", "s": node(i), "p": {"iri": V + "id"}, "o": i} for i in range(n)]


def edge(i, j, p):
    return {"op": "assert", "s": node(i), "p": {"iri": V + p}, "o": node(j)}


def complete(n):
    return ids(n) + [edge(i, j, "L") for i in range(n) for j in range(n) if i != j]


def sparse():
    return ids(12) + [edge(i, j, "R") for i in range(12) for j in ((7 * i + 1) % 12, (i + 3) % 12)] + [edge(0, 0, "R")]


def layers(width=4, depth=13):
    n = width * depth
    return ids(n) + [edge(layer * width + a, (layer + 1) * width + b, "L")
                     for layer in range(depth - 1) for a in range(width) for b in range(width)]


TRAILS = "MATCH p = (a {id: 0})-[*]-(b) RETURN p LIMIT 1"
SPARSE_PATH = {"start": node(2), "path": "<%sR>*" % V, "mode": "trail"}

# name: (ops, options, operation, arguments)
CASES = {
    **{"complete%d" % n: (lambda n=n: complete(n), None, "cypher", {"text": TRAILS}) for n in (20, 30, 40, 50)},
    "sparse-path": (sparse, None, "path", SPARSE_PATH),
    "sparse-path-300k": (sparse, {"pathMaxStates": 300000}, "path", SPARSE_PATH),
    "sparse-path-2m": (sparse, {"pathMaxStates": 2000000}, "path", SPARSE_PATH),
    "sparse-cypher": (sparse, {"pathMaxHops": 30}, "cypher", {"text": "MATCH p = (a {id: 2})-[:R*]->(b) RETURN p"}),
    "layers": (layers, {"pathMaxHops": 30}, "cypher",
               {"text": "MATCH p = allShortestPaths((a {id: 0})-[*]-(b)) RETURN p"}),
}


def hwm_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def child(name):
    ops, options, op, args = CASES[name]
    with tempfile.TemporaryDirectory() as tmp:
        db = Native(os.path.join(tmp, "g.qdb"), json.dumps(options) if options else None)
        db.call("transact", json.dumps({"ops": ops()}))
        before = hwm_mb()
        t0 = time.perf_counter()
        answer_mb = 0.0
        try:
            answer_mb = len(db.call(op, json.dumps(args))) / 1e6
            outcome = "answered"
        except RuntimeError as e:
            outcome = json.loads(str(e)[len("quarnel:"):])["code"]
        seconds = time.perf_counter() - t0
        print(json.dumps({"case": name, "outcome": outcome, "seconds": seconds, "before_mb": before,
                          "peak_mb": hwm_mb(), "answer_mb": answer_mb}))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(sys.argv[2])
        return
    names = sys.argv[1].split(",") if len(sys.argv) > 1 else list(CASES)
    print("%-17s %-18s %9s %10s %9s %10s" % ("case", "outcome", "seconds", "loaded MB", "peak MB", "answer MB"))
    for name in names:
        out = subprocess.run([sys.executable, __file__, "--child", name], capture_output=True, text=True, check=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        print("%-17s %-18s %9.2f %10.0f %9.0f %10.1f" % (r["case"], r["outcome"], r["seconds"], r["before_mb"],
                                                         r["peak_mb"], r["answer_mb"]))


if __name__ == "__main__":
    main()
