"""CONCAT over large stored values beside the same text built in Python, on one file in one run.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/concat_bench.py [size:copies ...]

The file holds one string of `size` bytes. For each case (default 100000:101, 1000000:101,
1000000:301 and 1000000:1001) it runs, each in a process of its own under a bound of 4 GiB of
address space so that its peak is its own and a runaway case cannot take the machine,

    ours:  SELECT (STRLEN(CONCAT(?b, ?b, ... copies times)) AS ?c) { ?s :p ?b }
    plain: SELECT ?b { ?s :p ?b }, then the length of "".join([b] * copies) in Python

and prints the time and the growth of the peak resident memory of each, the answer's size and
the ratios ours / plain. A result past 1000000000 bytes is refused: for that case ours prints
the error's message and plain is not run.

Not a test: it prints the figures and checks only that both give the same length.
"""

import json
import os
import subprocess
import sys
import tempfile

CASES = [tuple(int(x) for x in a.split(":")) for a in sys.argv[1:]] or [
    (100_000, 101), (1_000_000, 101), (1_000_000, 301), (1_000_000, 1_001)]
LIMIT_BYTES = 4 << 30
LENGTH_LIMIT = 1_000_000_000

CASE = r"""
import json, resource, sys, time
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[4]), int(sys.argv[4])))
from quarnel._native import Native

path, kind, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
db = Native(path, '{"readers": 0}')
if kind == "ours":
    text = "SELECT (STRLEN(CONCAT(" + ", ".join(["?b"] * copies) + ")) AS ?c) { ?s <urn:quarnel:v:p> ?b }"
else:
    text = "SELECT ?b { ?s <urn:quarnel:v:p> ?b }"
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
try:
    rows = json.loads(db.call("sparql", json.dumps({"text": text})))["rows"]
    answer = rows[0]["c"] if kind == "ours" else len("".join([rows[0]["b"]] * copies))
except RuntimeError as e:
    answer = str(e)
spent = time.perf_counter() - start
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps([answer, spent, grown]))
"""


def run(path, kind, copies):
    proc = subprocess.run([sys.executable, "-c", CASE, path, kind, str(copies), str(LIMIT_BYTES)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        return "failed: " + proc.stderr.strip().splitlines()[-1], 0.0, 0
    return json.loads(proc.stdout)


def main():
    with tempfile.TemporaryDirectory() as work:
        paths = {}
        for size, _ in CASES:
            if size in paths:
                continue
            path = paths[size] = os.path.join(work, "concat_%d.qdb" % size)
            from quarnel._native import Native
            Native(path, None).call("transact", json.dumps({"ops": [
                {"op": "assert", "s": {"iri": "urn:quarnel:v:s"}, "p": {"iri": "urn:quarnel:v:p"},
                 "o": "x" * size}]}))
        print("load %.1f" % os.getloadavg()[0])
        for size, copies in CASES:
            mb = size * copies / 1e6
            ours, ours_s, ours_b = run(paths[size], "ours", copies)
            if not isinstance(ours, int):
                print("%8d x %5d (%7.1f MB): ours %.2f s, peak +%.0f MB: %s" % (size, copies, mb, ours_s, ours_b / 1e6, ours))
                assert size * copies > LENGTH_LIMIT, ours
                continue
            plain, plain_s, plain_b = run(paths[size], "plain", copies)
            assert ours == plain == size * copies, (ours, plain)
            print("%8d x %5d (%7.1f MB): ours %.2f s, peak +%.0f MB; plain %.2f s, peak +%.0f MB; "
                  "ratio time %.2f, memory %.2f; ours' peak / answer %.2f"
                  % (size, copies, mb, ours_s, ours_b / 1e6, plain_s, plain_b / 1e6, ours_s / plain_s,
                     ours_b / max(plain_b, 1), ours_b / (size * copies)))


if __name__ == "__main__":
    main()
