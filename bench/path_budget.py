"""The memory and time a path search takes to meet its state budget.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/path_budget.py [sizes]

`sizes` is a comma-separated list of node counts (default 20,30,40,50). For each, a complete
directed graph of that many nodes (every ordered pair joined by one `L` relationship) is
loaded, and `MATCH p = (a {id: 0})-[*]-(b) RETURN p LIMIT 1` asks for its trails under the
default budget of 1,000,000 search states, which the search exceeds (PathLimitExceeded) after a
few hops. Each size runs in a process of its own, which reports its peak resident size (the
kernel's VmHWM, which starts afresh with the process image) before and after the query.

Not a test: it prints the outcome, the seconds of the query and the peak sizes. There is no
plain-SQL side: the figure of interest is how far the peak grows past the loaded database.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

from quarnel._native import Native

V = "urn:quarnel:v:"
QUERY = "MATCH p = (a {id: 0})-[*]-(b) RETURN p LIMIT 1"


def hwm_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def child(n):
    with tempfile.TemporaryDirectory() as tmp:
        db = Native(os.path.join(tmp, "g.qdb"), None)
        node = lambda i: {"iri": V + "n%d" % i}  # noqa: E731
        ops = [{"op": "assert", "s": node(i), "p": {"iri": V + "id"}, "o": i} for i in range(n)]
        ops += [{"op": "assert", "s": node(i), "p": {"iri": V + "L"}, "o": node(j)}
                for i in range(n) for j in range(n) if i != j]
        db.call("transact", json.dumps({"ops": ops}))
        before = hwm_mb()
        t0 = time.perf_counter()
        try:
            db.call("cypher", json.dumps({"text": QUERY}))
            outcome = "answered"
        except RuntimeError as e:
            outcome = json.loads(str(e)[len("quarnel:"):])["code"]
        seconds = time.perf_counter() - t0
        print(json.dumps({"n": n, "outcome": outcome, "seconds": seconds, "before_mb": before, "peak_mb": hwm_mb()}))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(int(sys.argv[2]))
        return
    sizes = [int(s) for s in (sys.argv[1] if len(sys.argv) > 1 else "20,30,40,50").split(",")]
    print("%6s  %-18s %9s %12s %10s" % ("nodes", "outcome", "seconds", "loaded MB", "peak MB"))
    for n in sizes:
        out = subprocess.run([sys.executable, __file__, "--child", str(n)], capture_output=True, text=True, check=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        print("%6d  %-18s %9.2f %12.0f %10.0f" % (r["n"], r["outcome"], r["seconds"], r["before_mb"], r["peak_mb"]))


if __name__ == "__main__":
    main()
