"""The write-ahead log and the locks under several processes writing and reading one file.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/wal_bench.py [seconds] [processes]

`processes` worker processes (default 4) share one file holding a single node (:C {n: 0}).
Each runs two threads repeating the write `MATCH (c:C) SET c.n = c.n + 1` through
`cypherWrite` and two repeating the read `MATCH (c:C) RETURN c.n` through `cypher`, for
`seconds` (default 20). Meanwhile this process samples the sizes of the `.qdb`, `-wal` and
`-shm` files every few milliseconds and opens the file again and again with a fresh handle,
timing each open. Beside it, for the same time, the plain operation: the same number of
processes and threads running the write and the read as hand-written SQL through Python's
sqlite3 on a copy of the file, in write-ahead logging mode with the same busy timeout.

It prints the peak and final sizes, the throughput of both sides and its ratio, the writes
that failed (with their messages), and how long the opens took. At the end the counter must
equal the number of writes that succeeded.

Not a test: it prints figures; it checks only that no successful write was lost.

    PYTHONPATH=build/python python3 bench/wal_bench.py mix [seconds] [processes]

The mix: `processes` worker processes (default 3) of eight threads each share one file that
grows: two threads write (`cypherWrite` creating a node with properties, and `transact`
asserting statements), three read with Cypher and three with SPARQL, reads that count and
look up over the growing file, so that some read is always running in every process. This
process prints the size of the `-wal` every 10 seconds, its peak, and the throughput of the
writes and the reads (default 180 seconds).
"""

import json
import multiprocessing as mp
import os
import shutil
import sqlite3
import sys
import tempfile
import threading
import time

from quarnel._native import Native

MIX = len(sys.argv) > 1 and sys.argv[1] == "mix"
ARGS = sys.argv[2:] if MIX else sys.argv[1:]
SECONDS = float(ARGS[0]) if ARGS else (180.0 if MIX else 20.0)
PROCESSES = int(ARGS[1]) if len(ARGS) > 1 else (3 if MIX else 4)
THREADS = 2  # of each kind, per process
WRITE = "MATCH (c:C) SET c.n = c.n + 1"
READ = "MATCH (c:C) RETURN c.n"
MB = 1024 * 1024


def drive(seconds, out, make_write, make_read, failure):
    """Two threads repeating a write and two repeating a read for `seconds`; each thread makes
    its own with `make_write` or `make_read`. Puts the counts and the first failures."""
    writes = failed = reads = 0
    errors = []
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def writer():
        nonlocal writes, failed
        write = make_write()
        while time.monotonic() < stop:
            try:
                write()
                with lock:
                    writes += 1
            except failure as e:
                with lock:
                    failed += 1
                    errors.append(str(e)[:200])

    def reader():
        nonlocal reads
        read = make_read()
        while time.monotonic() < stop:
            read()
            with lock:
                reads += 1

    threads = [threading.Thread(target=writer) for _ in range(THREADS)]
    threads += [threading.Thread(target=reader) for _ in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put((writes, failed, reads, errors[:3]))


def ours(path, seconds, out):
    """One worker process on our side: its threads share one handle."""
    db = Native(path)
    write = json.dumps({"text": WRITE})
    read = json.dumps({"text": READ})
    drive(seconds, out, lambda: lambda: db.call("cypherWrite", write), lambda: lambda: db.call("cypher", read),
          RuntimeError)


def plain(path, seconds, out):
    """The same load as hand-written SQL: one connection per thread, as sqlite3 wants."""

    def make_write():
        con = sqlite3.connect(path, timeout=5.0, isolation_level=None)

        def write():
            try:
                con.execute("BEGIN IMMEDIATE")
                con.execute("UPDATE c SET n = n + 1")
                con.execute("COMMIT")
            except sqlite3.OperationalError:
                if con.in_transaction:
                    con.execute("ROLLBACK")
                raise
        return write

    def make_read():
        con = sqlite3.connect(path, timeout=5.0, isolation_level=None)
        return lambda: con.execute("SELECT n FROM c").fetchall()

    drive(seconds, out, make_write, make_read, sqlite3.OperationalError)


def sizes(path):
    out = []
    for suffix in ("", "-wal", "-shm"):
        try:
            out.append(os.path.getsize(path + suffix))
        except OSError:
            out.append(0)
    return out


def run(worker, path, seconds, open_again):
    """Runs the workers; returns their totals, the peak file sizes and the open times."""
    out = mp.Queue()
    procs = [mp.Process(target=worker, args=(path, seconds, out)) for _ in range(PROCESSES)]
    peak = [0, 0, 0]
    opens = []
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[:] = [max(a, b) for a, b in zip(peak, sizes(path))]
            time.sleep(0.002)

    def reopen():
        while not done.is_set():
            started = time.monotonic()
            handle = open_again(path)
            opens.append(time.monotonic() - started)
            del handle
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    opener = threading.Thread(target=reopen)
    started = time.monotonic()
    for p in procs:
        p.start()
    sampler.start()
    opener.start()
    results = [out.get() for _ in procs]
    for p in procs:
        p.join()
    elapsed = time.monotonic() - started
    done.set()
    sampler.join()
    opener.join()
    totals = [sum(r[i] for r in results) for i in range(3)]
    errors = [e for r in results for e in r[3]]
    return totals, errors, peak, opens, elapsed


def report(name, totals, errors, peak, final, opens, elapsed):
    writes, failed, reads = totals
    print(f"{name}:")
    print(f"  writes {writes} ({writes / elapsed:.0f}/s), failed {failed}; reads {reads} ({reads / elapsed:.0f}/s)")
    for e in errors:
        print(f"    failed write: {e}")
    print(f"  peak  .qdb {peak[0] / MB:.1f} MB  -wal {peak[1] / MB:.1f} MB  -shm {peak[2] / MB:.2f} MB")
    print(f"  final .qdb {final[0] / MB:.1f} MB  -wal {final[1] / MB:.1f} MB  -shm {final[2] / MB:.2f} MB")
    if opens:
        opens = sorted(opens)
        slow = sum(1 for t in opens if t > 1.0)
        print(f"  opens {len(opens)}: median {opens[len(opens) // 2] * 1000:.1f} ms, "
              f"max {opens[-1] * 1000:.1f} ms, over 1 s: {slow}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "wal.qdb")
        seed = Native(path)
        seed.call("cypherWrite", json.dumps({"text": "CREATE (:C {n: 0})"}))
        del seed

        totals, errors, peak, opens, elapsed = run(ours, path, SECONDS, Native)
        final = sizes(path)
        db = Native(path)
        n = json.loads(db.call("cypher", json.dumps({"text": READ})))["rows"][0][0]
        del db
        report("quarnel", totals, errors, peak, final, opens, elapsed)
        print(f"  counter {n}, successful writes {totals[0]}: {'equal' if n == totals[0] else 'DIFFERENT'}")

        plain_path = os.path.join(tmp, "plain.db")
        con = sqlite3.connect(plain_path, isolation_level=None)
        con.execute("PRAGMA journal_mode = WAL")
        con.execute("CREATE TABLE c(n INTEGER)")
        con.execute("INSERT INTO c VALUES (0)")
        con.close()
        p_totals, p_errors, p_peak, p_opens, p_elapsed = run(
            plain, plain_path, SECONDS, lambda p: sqlite3.connect(p, timeout=5.0))
        report("plain SQL", p_totals, p_errors, p_peak, sizes(plain_path), p_opens, p_elapsed)

        for i, kind in ((0, "writes"), (2, "reads")):
            ours_rate, plain_rate = totals[i] / elapsed, p_totals[i] / p_elapsed
            print(f"{kind} per second, quarnel / plain SQL: {ours_rate:.0f} / {plain_rate:.0f} = "
                  f"{ours_rate / plain_rate:.3f}")
        shutil.rmtree(tmp, ignore_errors=True)


MIX_WRITE_CYPHER = "CREATE (:P {k: $k, name: $name, score: $k % 97})"
MIX_READS_CYPHER = ["MATCH (p:P) WHERE p.score = $s RETURN count(p)", "MATCH (p:P {k: $k}) RETURN p.name"]
MIX_READS_SPARQL = ["SELECT (COUNT(*) AS ?n) WHERE { ?s <urn:x:val> ?o FILTER(?o > %d) }",
                    "SELECT ?o WHERE { <urn:x:s%d> <urn:x:val> ?o }"]


def mixed(path, seconds, worker, out):
    """One worker process of the mix: two writers, three Cypher and three SPARQL readers."""
    import random
    db = Native(path)
    counts = {"writes": 0, "reads": 0, "failed": 0}
    errors = []
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def count(kind, n=1):
        with lock:
            counts[kind] += n

    def cypher_writer():
        k = worker * 10**9
        while time.monotonic() < stop:
            k += 1
            try:
                db.call("cypherWrite", json.dumps({"text": MIX_WRITE_CYPHER, "params": {"k": k, "name": f"node {k}"}}))
                count("writes")
            except RuntimeError as e:
                count("failed")
                errors.append(str(e)[:200])

    def sparql_writer():
        k = worker * 10**9
        while time.monotonic() < stop:
            ops = [{"op": "assert", "s": {"iri": f"urn:x:s{k + i}"}, "p": {"iri": "urn:x:val"}, "o": k + i}
                   for i in range(20)]
            k += 20
            try:
                db.call("transact", json.dumps({"ops": ops}))
                count("writes")
            except RuntimeError as e:
                count("failed")
                errors.append(str(e)[:200])

    def cypher_reader():
        rnd = random.Random()
        while time.monotonic() < stop:
            text = rnd.choice(MIX_READS_CYPHER)
            db.call("cypher", json.dumps({"text": text, "params": {"s": rnd.randrange(97),
                                                                  "k": worker * 10**9 + rnd.randrange(1, 1000)}}))
            count("reads")

    def sparql_reader():
        rnd = random.Random()
        while time.monotonic() < stop:
            text = rnd.choice(MIX_READS_SPARQL) % (worker * 10**9 + rnd.randrange(1, 100000))
            db.call("sparql", json.dumps({"text": text}))
            count("reads")

    threads = [threading.Thread(target=f) for f in
               [cypher_writer, sparql_writer] + [cypher_reader] * 3 + [sparql_reader] * 3]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put((counts, errors[:3]))


def mix():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "mix.qdb")
        Native(path)  # creates the file
        out = mp.Queue()
        procs = [mp.Process(target=mixed, args=(path, SECONDS, i, out)) for i in range(PROCESSES)]
        started = time.monotonic()
        for p in procs:
            p.start()
        peak = 0
        next_report = 10.0
        results = []
        while len(results) < PROCESSES:
            wal = sizes(path)[1]
            peak = max(peak, wal)
            at = time.monotonic() - started
            if at >= next_report:
                print(f"  {at:5.0f} s  -wal {wal / MB:6.1f} MB  peak {peak / MB:6.1f} MB  .qdb {sizes(path)[0] / MB:6.1f} MB",
                      flush=True)
                next_report += 10.0
            try:
                results.append(out.get(timeout=0.01))
            except Exception:
                pass
        elapsed = time.monotonic() - started
        for p in procs:
            p.join()
        writes = sum(r[0]["writes"] for r in results)
        reads = sum(r[0]["reads"] for r in results)
        failed = sum(r[0]["failed"] for r in results)
        print(f"mix of {PROCESSES} processes x 8 threads, {elapsed:.0f} s: peak -wal {peak / MB:.1f} MB")
        print(f"  writes {writes} ({writes / elapsed:.0f}/s), failed {failed}; reads {reads} ({reads / elapsed:.0f}/s)")
        for r in results:
            for e in r[1]:
                print(f"    failed write: {e}")


if __name__ == "__main__":
    mp.set_start_method("spawn")
    mix() if MIX else main()
