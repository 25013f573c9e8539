"""ORDER BY over stored numbers beside the same sort written by hand in SQL, on one file in one
run.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/order_bench.py [count]

The file holds `count` subjects (default 50000), each with one number: mostly doubles, with
decimals, integers and a few doubles at -2^63 among them. It times, median of 9,

    ours:  SELECT ?s ?o { ?s v:p ?o } ORDER BY ?o LIMIT 10              (and DESC(?o))
    plain: the statement rows of v:p, sorted by the number in the term table or the integer
           in the identifier, the first 10, read by Python's sqlite3 from the same file

and prints both and the ratio ours / plain. Every row's sort key is computed either way; ours
decodes the ten rows' terms, plain returns the raw identifiers. Not a test: it checks only that
both return ten rows.
"""

import json
import os
import sqlite3
import statistics
import sys
import tempfile
import time

from quarnel._native import Native

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
V = "urn:quarnel:v:"
XSD = "http://www.w3.org/2001/XMLSchema#"


def number(i):
    if i % 1000 == 0:
        return -9.223372036854775808e18
    if i % 10 == 1:
        return {"lex": "%d.25" % (i % 977), "datatype": XSD + "decimal"}
    if i % 10 == 2:
        return i % 1013
    return (i * 7919 % 10007) / 7.0


def median_s(fn):
    times = []
    for _ in range(9):
        start = time.perf_counter()
        n = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), n


def main():
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "order.qdb")
        db = Native(path, None)
        for at in range(0, COUNT, 5000):
            db.call("transact", json.dumps({"ops": [
                {"op": "assert", "s": {"iri": V + "s%d" % i}, "p": {"iri": V + "p"}, "o": number(i)}
                for i in range(at, min(at + 5000, COUNT))]}))
        plain = sqlite3.connect(path)
        p = plain.execute("SELECT id FROM term WHERE lex = ?", (V + "p",)).fetchone()[0] * 16
        print("load %.1f, %d subjects" % (os.getloadavg()[0], COUNT))
        for desc in (False, True):
            key = "DESC(?o)" if desc else "?o"
            text = "SELECT ?s ?o { ?s <%sp> ?o } ORDER BY %s LIMIT 10" % (V, key)
            sql = ("SELECT t.s, t.o FROM triple AS t LEFT JOIN term AS d ON d.id = t.o >> 4 AND (t.o & 15) != 5"
                   " WHERE t.p = ? AND t.t_ret IS NULL ORDER BY COALESCE(d.num, t.o >> 4)" + (" DESC" if desc else "") + " LIMIT 10")
            ours_s, ours_n = median_s(lambda: len(json.loads(db.call("sparql", json.dumps({"text": text})))["rows"]))
            plain_s, plain_n = median_s(lambda: len(plain.execute(sql, (p,)).fetchall()))
            assert ours_n == plain_n == 10, (ours_n, plain_n)
            print("ORDER BY %-8s LIMIT 10: ours %.3f s, plain %.3f s, ours / plain %.2f" % (key, ours_s, plain_s, ours_s / plain_s))


if __name__ == "__main__":
    main()
