"""Loading and reading through the JSON API, beside the same work in plain SQL.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/load_bench.py [people] [large] [shapes]

`shapes` is a comma-separated choice of load, social, large, read and memory (default all).

The data is a social graph: `people` persons (default 10,000), each with a name and an age and
about 20 `knows` statements to people near it in numbering, each `knows` statement with a
`since` statement about it. The plain-SQL side stores the same statements in the layout a
person would write for them: a term table (text to id, unique) and a statement table with
(s, p, o) and (o, p, s) indexes, loaded through Python's sqlite3 with the same batches.

Shapes:
- load in batches of 1,000, 10,000 and 100,000 asserts (the first 100,000 asserts of the data);
- load the whole graph of `people` persons in batches of 500,000 asserts;
- 10 batches of 10,000 into a database that already holds `large` statements (default
  1,000,000), beside the same batches into an empty database;
- reads on the whole social graph: `values` (name and age of one person), one hop (`triples`
  for a person's `knows`, then `values` for each friend's name) and `path` (reach over 1..3
  `knows` hops), beside the plain-SQL reads and a recursive CTE;
- memory: the whole graph of `people` persons loaded in batches of 1,000, 10,000, 100,000 and
  500,000 asserts, each load in a process of its own that makes each batch's text only when it sends
  it, so that the process's growth is the loader's own: its peak resident size above the
  size before the database was opened, and the resident size when half the batches were sent
  (a load whose memory grew with the database would show it there).

Not a test: it prints rates and ratios, and checks nothing but that both sides answer alike.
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

PEOPLE = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
LARGE = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
LOAD_ASSERTS = 100_000
DEGREE = 20
WINDOW = 60  # friends are drawn among the people this close in numbering
READS = 500
V = "urn:quarnel:v:"


def iri(name):
    return {"iri": V + name}


def person_ops(first, count, rng):
    """The assert operations for people first .. first + count - 1, person by person."""
    for i in range(first, first + count):
        yield [{"op": "assert", "s": iri(f"person{i}"), "p": iri("name"), "o": f"Person {i}"},
               {"op": "assert", "s": iri(f"person{i}"), "p": iri("age"), "o": 18 + i % 60}]
        friends = set()
        while len(friends) < DEGREE:
            j = i + rng.randint(-WINDOW, WINDOW)
            if j != i and first <= j < first + count:
                friends.add(j)
            elif count <= 2 * WINDOW:
                break
        group = []
        for j in sorted(friends):
            ref = f"k{i}_{j}"
            group.append({"op": "assert", "s": iri(f"person{i}"), "p": iri("knows"), "o": iri(f"person{j}"), "as": ref})
            group.append({"op": "assert", "s": {"ref": ref}, "p": iri("since"), "o": 2000 + (i + j) % 25})
        for k in range(0, len(group), 2):
            yield group[k:k + 2]  # a knows statement and its since statement stay in one batch


def batches(groups, size):
    batch = []
    for g in groups:
        if len(batch) + len(g) > size:
            yield batch
            batch = []
        batch.extend(g)
    if batch:
        yield batch


def take(groups, n):
    out, count = [], 0
    for g in groups:
        if count + len(g) > n:
            break
        out.append(g)
        count += len(g)
    return out


# ---- ours -------------------------------------------------------------------------------

def q_open(path):
    return Native(path)


def q_load(db, ops_batches):
    texts = [json.dumps({"ops": b}) for b in ops_batches]
    start = time.perf_counter()
    for t in texts:
        db.call("transact", t)
    return time.perf_counter() - start


# ---- plain SQL --------------------------------------------------------------------------

def term_text(v):
    if isinstance(v, dict):
        return v["iri"]
    return f"{type(v).__name__}:{v}"


def s_open(path):
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA journal_mode = WAL")
    con.execute("PRAGMA synchronous = NORMAL")
    con.execute("CREATE TABLE IF NOT EXISTS term (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE)")
    con.execute("CREATE TABLE IF NOT EXISTS st (id INTEGER PRIMARY KEY, s INTEGER NOT NULL, "
                "p INTEGER NOT NULL, o INTEGER NOT NULL)")
    con.execute("CREATE INDEX IF NOT EXISTS st_spo ON st (s, p, o)")
    con.execute("CREATE INDEX IF NOT EXISTS st_ops ON st (o, p, s)")
    return con


def s_rows(con, ops):
    """Term texts and statement rows for one batch; statement ids run on from the table's."""
    next_id = (con.execute("SELECT ifnull(max(id), 0) FROM st").fetchone()[0]) + 1
    refs, terms, by_term, by_stmt = {}, [], [], []
    for op in ops:
        p, o = term_text(op["p"]), term_text(op["o"])
        if "ref" in op["s"]:
            by_stmt.append((next_id, refs[op["s"]["ref"]], p, o))
            terms += [p, o]
        else:
            s = term_text(op["s"])
            by_term.append((next_id, s, p, o))
            terms += [s, p, o]
        if "as" in op:
            refs[op["as"]] = next_id
        next_id += 1
    return [(t,) for t in terms], by_term, by_stmt


def s_load(con, ops_batches):
    start = time.perf_counter()
    for ops in ops_batches:
        con.execute("BEGIN IMMEDIATE")
        terms, by_term, by_stmt = s_rows(con, ops)
        con.executemany("INSERT OR IGNORE INTO term (text) VALUES (?)", terms)
        con.executemany("INSERT INTO st VALUES (?1, (SELECT id FROM term WHERE text = ?2), "
                        "(SELECT id FROM term WHERE text = ?3), (SELECT id FROM term WHERE text = ?4))", by_term)
        con.executemany("INSERT INTO st VALUES (?1, ?2, (SELECT id FROM term WHERE text = ?3), "
                        "(SELECT id FROM term WHERE text = ?4))", by_stmt)
        con.execute("COMMIT")
    return time.perf_counter() - start


# ---- shapes -----------------------------------------------------------------------------

def load_shapes(folder, rows):
    groups = take(person_ops(0, PEOPLE * 10, random.Random(1)), LOAD_ASSERTS)
    n = sum(len(g) for g in groups)
    for size in (1_000, 10_000, 100_000):
        ops = list(batches(groups, size))
        q = q_load(q_open(os.path.join(folder, f"load{size}.qdb")), ops)
        s = s_load(s_open(os.path.join(folder, f"load{size}.db")), ops)
        rows.append((f"load {n} asserts, batches of {size}", f"{n / q:.0f}/s", f"{n / s:.0f}/s", q / s))


def social_shape(folder, rows):
    """The whole social graph of `people` persons in batches of 500,000 asserts."""
    ops = list(batches(person_ops(0, PEOPLE, random.Random(4)), 500_000))
    n = sum(len(b) for b in ops)
    q = q_load(q_open(os.path.join(folder, "whole.qdb")), ops)
    s = s_load(s_open(os.path.join(folder, "whole.db")), ops)
    rows.append((f"load {PEOPLE} people ({n} asserts), batches of 500000", f"{n / q:.0f}/s", f"{n / s:.0f}/s", q / s))


def large_shape(folder, rows):
    rng = random.Random(2)
    people = max(LARGE // (2 + 2 * DEGREE), 1)
    base = list(batches(person_ops(0, people, rng), 100_000))
    extra = list(batches(take(person_ops(people, 100_000, rng), 100_000), 10_000))
    n = sum(len(b) for b in extra)
    big_q, big_s = q_open(os.path.join(folder, "big.qdb")), s_open(os.path.join(folder, "big.db"))
    q_fill, s_fill = q_load(big_q, base), s_load(big_s, base)
    stored = big_s.execute("SELECT count(*) FROM st").fetchone()[0]
    rows.append((f"fill {stored} statements, batches of 100000", f"{stored / q_fill:.0f}/s",
                 f"{stored / s_fill:.0f}/s", q_fill / s_fill))
    q_empty = q_load(q_open(os.path.join(folder, "empty.qdb")), extra)
    s_empty = s_load(s_open(os.path.join(folder, "empty.db")), extra)
    q_big, s_big = q_load(big_q, extra), s_load(big_s, extra)
    rows.append((f"{len(extra)} batches of 10000 into empty", f"{n / q_empty:.0f}/s", f"{n / s_empty:.0f}/s",
                 q_empty / s_empty))
    rows.append((f"{len(extra)} batches of 10000 into {stored}", f"{n / q_big:.0f}/s", f"{n / s_big:.0f}/s",
                 q_big / s_big))
    rows.append(("  large / empty", f"{q_big / q_empty:.2f}x", f"{s_big / s_empty:.2f}x", None))
    del big_q
    start = time.perf_counter()
    Native(os.path.join(folder, "big.qdb"))  # statistics are gathered at open when STAT4 is missing
    rows.append(("  open the large file", f"{(time.perf_counter() - start) * 1e3:.0f} ms", "", None))


def timed(fn, repeat=5):
    samples = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


S_VALUE = ("SELECT v.text FROM st JOIN term AS v ON v.id = st.o "
           "WHERE st.s = (SELECT id FROM term WHERE text = ?1) AND st.p = (SELECT id FROM term WHERE text = ?2)")
S_HOP = ("SELECT n.text FROM st AS k JOIN st AS m ON m.s = k.o AND m.p = (SELECT id FROM term WHERE text = ?3) "
         "JOIN term AS n ON n.id = m.o "
         "WHERE k.s = (SELECT id FROM term WHERE text = ?1) AND k.p = (SELECT id FROM term WHERE text = ?2)")
S_TRIPLES = ("SELECT st.id, s.text, p.text, o.text FROM st JOIN term AS s ON s.id = st.s JOIN term AS p ON p.id = st.p "
             "JOIN term AS o ON o.id = st.o "
             "WHERE st.s = (SELECT id FROM term WHERE text = ?1) AND st.p = (SELECT id FROM term WHERE text = ?2) "
             "ORDER BY st.id")
S_REACH = ("WITH RECURSIVE r(n, d) AS (SELECT (SELECT id FROM term WHERE text = ?1), 0 UNION "
           "SELECT st.o, r.d + 1 FROM r JOIN st ON st.s = r.n AND st.p = (SELECT id FROM term WHERE text = ?2) "
           "WHERE r.d < 3) "
           "SELECT t.text, min(d) FROM r JOIN term AS t ON t.id = r.n WHERE d > 0 GROUP BY r.n")


def read_shapes(folder, rows):
    ops = list(batches(person_ops(0, PEOPLE, random.Random(3)), 100_000))
    q, s = q_open(os.path.join(folder, "social.qdb")), s_open(os.path.join(folder, "social.db"))
    q_load(q, ops)
    s_load(s, ops)
    q.call("optimize", "")
    s.execute("ANALYZE")
    stored = s.execute("SELECT count(*) FROM st").fetchone()[0]
    keys = [f"person{random.randrange(PEOPLE)}" for _ in range(READS)]

    # Argument texts are made before the clock starts, as the plain side's parameters are.
    value_args = [(json.dumps({"s": iri(k), "key": iri("name")}), json.dumps({"s": iri(k), "key": iri("age")}))
                  for k in keys]
    triple_args = [json.dumps({"s": iri(k), "p": iri("knows")}) for k in keys]

    def q_values():
        for name, age in value_args:
            q.call("values", name)
            q.call("values", age)

    def s_values():
        for k in keys:
            s.execute(S_VALUE, (V + k, V + "name")).fetchall()
            s.execute(S_VALUE, (V + k, V + "age")).fetchall()

    def q_hop(k):
        friends = json.loads(q.call("triples", json.dumps({"s": iri(k), "p": iri("knows")})))
        return sorted(json.loads(q.call("values", json.dumps({"s": f["o"], "key": iri("name")})))[0] for f in friends)

    def s_hop(k):
        return sorted(r[0] for r in s.execute(S_HOP, (V + k, V + "knows", V + "name")))

    assert q_hop(keys[0]) == [t.split(":", 1)[1] for t in s_hop(keys[0])]
    path_keys = keys[:20]

    def q_path(k):
        return json.loads(q.call("path", json.dumps({"start": iri(k), "path": "knows{1,3}"})))

    def s_path(k):
        return s.execute(S_REACH, (V + k, V + "knows")).fetchall()

    reach = q_path(path_keys[0])
    assert sorted((r["end"]["iri"], r["hops"]) for r in reach) == sorted(s_path(path_keys[0]))
    n_rows = statistics.mean(len(s_path(k)) for k in path_keys)
    tq, ts = timed(q_values), timed(s_values)
    rows.append((f"values: name and age ({stored} statements)", f"{tq / READS * 1e3:.4f} ms",
                 f"{ts / READS * 1e3:.4f} ms", tq / ts))
    tq = timed(lambda: [q.call("triples", a) for a in triple_args])
    ts = timed(lambda: [s.execute(S_TRIPLES, (V + k, V + "knows")).fetchall() for k in keys])
    rows.append((f"triples: a person's knows ({DEGREE} rows)", f"{tq / READS * 1e3:.4f} ms",
                 f"{ts / READS * 1e3:.4f} ms", tq / ts))
    tq = timed(lambda: [q_hop(k) for k in keys])
    ts = timed(lambda: [s_hop(k) for k in keys])
    rows.append((f"one hop: triples + values per friend / join", f"{tq / READS * 1e3:.4f} ms", f"{ts / READS * 1e3:.4f} ms", tq / ts))
    tq = timed(lambda: [q_path(k) for k in path_keys])
    ts = timed(lambda: [s_path(k) for k in path_keys])
    rows.append((f"path reach 1..3 ({n_rows:.0f} rows) / CTE", f"{tq / len(path_keys) * 1e3:.3f} ms",
                 f"{ts / len(path_keys) * 1e3:.3f} ms", tq / ts))


def status_mb(field):
    """A size from /proc/self/status in MB: VmRSS is the resident size now, VmHWM its peak.
    VmHWM belongs to this program's own address space, which exec made new; getrusage's
    ru_maxrss would start from the peak of the process that forked this one."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def rss_mb():
    return status_mb("VmRSS")


def memory_child(side, size, path):
    """Loads the graph in batches of `size` and prints the growth of the process (MB): at its
    peak and when half the batches were sent."""
    total = sum(1 for _ in batches(person_ops(0, PEOPLE, random.Random(5)), size))
    start = rss_mb()
    if side == "quarnel":
        db = q_open(path)
        send = lambda ops: db.call("transact", json.dumps({"ops": ops}))
    else:
        con = s_open(path)
        send = lambda ops: s_load(con, [ops])
    half = None
    for k, ops in enumerate(batches(person_ops(0, PEOPLE, random.Random(5)), size)):
        send(ops)
        if k + 1 == total // 2:
            half = rss_mb() - start
    peak = status_mb("VmHWM") - start
    print(json.dumps({"peak": peak, "half": half if half is not None else peak}))


def memory_shape(folder, rows):
    import subprocess
    for size in (1_000, 10_000, 100_000, 500_000):
        got = {}
        for side in ("quarnel", "sql"):
            path = os.path.join(folder, f"mem{size}.{side}")
            out = subprocess.run([sys.executable, __file__, str(PEOPLE), str(LARGE), "memory-child", side, str(size),
                                  path], check=True, capture_output=True, text=True).stdout
            got[side] = json.loads(out)
        q, s = got["quarnel"], got["sql"]
        rows.append((f"memory: {PEOPLE} people, batches of {size}: peak", f"{q['peak']:.0f} MB", f"{s['peak']:.0f} MB",
                     None))
        rows.append(("  growth at half of the batches", f"{q['half']:.0f} MB", f"{s['half']:.0f} MB", None))


def main():
    if len(sys.argv) > 3 and sys.argv[3] == "memory-child":
        memory_child(sys.argv[4], int(sys.argv[5]), sys.argv[6])
        return
    shapes = sys.argv[3].split(",") if len(sys.argv) > 3 else ["load", "social", "large", "read", "memory"]
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        if "load" in shapes:
            load_shapes(folder, rows)
        if "social" in shapes:
            social_shape(folder, rows)
        if "large" in shapes:
            large_shape(folder, rows)
        if "read" in shapes:
            read_shapes(folder, rows)
        if "memory" in shapes:
            memory_shape(folder, rows)
    print(f"{PEOPLE} people, {READS} point reads, reads median of 5")
    print(f"{'':48} {'quarnel':>14} {'plain SQL':>14} {'ratio':>8}")
    for name, a, b, ratio in rows:
        print(f"{name:48} {a:>14} {b:>14} {'' if ratio is None else f'{ratio:8.2f}':>8}")


if __name__ == "__main__":
    main()
