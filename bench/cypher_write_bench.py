"""Cypher CREATE through `cypherWrite`, beside the same statements through `transact`.

Run after `make build`:
    PYTHONPATH=build/python python3 bench/cypher_write_bench.py [people] [batch] [edges]

The data is the social graph of load_bench.py: `people` persons (default 10,000), each a
Person with a name and an age and about 20 `knows` relationships to people near it in
numbering, each relationship with a `since` property. The Cypher side writes it with

    UNWIND $rows AS r CREATE (:Person {`@id`: r.id, name: r.name, age: r.age})
    UNWIND $rows AS r CREATE ({`@id`: r.a})-[:knows {since: r.since}]->({`@id`: r.b})

in batches of `batch` rows (default 10,000) per call; the plain side runs one `transact` per
batch with the same statements: three `assert`s per person, a `create` and an `assert` on
its reference per relationship. Each side starts on a fresh file; median of three runs.

Then an edge load that finds its endpoints by a property of the incoming row: on a file
holding `people` persons and 100 cities, each with an integer `id` (written beforehand, not
timed), `edges` rows (default: `people`) of [person id, city id] become `livesIn`
relationships through

    UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (c:City {id: r[1]}) CREATE (a)-[:livesIn]->(c)

in batches of `batch` rows, beside one `create` per edge through `transact`.

With QN_BENCH_ONLY=livesIn only the edge load runs.

Not a test: it prints times and the ratio, and checks only that both sides wrote as many
statements.
"""

import json
import os
import random
import statistics
import sys
import tempfile
import time

from quarnel._native import Native

PEOPLE = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
BATCH = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
EDGES = int(sys.argv[3]) if len(sys.argv) > 3 else PEOPLE
CITIES = 100
DEGREE = 20
WINDOW = 60
RUNS = 3
V = "urn:quarnel:v:"
TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"

CREATE_PEOPLE = "UNWIND $rows AS r CREATE (:Person {`@id`: r.id, name: r.name, age: r.age})"
CREATE_KNOWS = "UNWIND $rows AS r CREATE ({`@id`: r.a})-[:knows {since: r.since}]->({`@id`: r.b})"
MATCH_CREATE_LIVES_IN = ("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (c:City {id: r[1]}) "
                         "CREATE (a)-[:livesIn]->(c)")


def graph(rng):
    people = [{"id": f"{V}person{i}", "name": f"Person {i}", "age": 18 + i % 60} for i in range(PEOPLE)]
    knows = []
    for i in range(PEOPLE):
        friends = set()
        while len(friends) < DEGREE and PEOPLE > 1:
            j = i + rng.randint(-WINDOW, WINDOW)
            if j != i and 0 <= j < PEOPLE:
                friends.add(j)
        knows += [{"a": f"{V}person{i}", "b": f"{V}person{j}", "since": 2000 + (i + j) % 25} for j in sorted(friends)]
    return people, knows


def batches(rows):
    return [rows[i:i + BATCH] for i in range(0, len(rows), BATCH)]


def cypher_calls(people, knows):
    return ([json.dumps({"text": CREATE_PEOPLE, "params": {"rows": b}}) for b in batches(people)]
            + [json.dumps({"text": CREATE_KNOWS, "params": {"rows": b}}) for b in batches(knows)])


def transact_calls(people, knows):
    def person_ops(b):
        return [op for p in b for op in (
            {"op": "assert", "s": {"iri": p["id"]}, "p": {"iri": TYPE}, "o": {"iri": V + "Person"}},
            {"op": "assert", "s": {"iri": p["id"]}, "p": {"iri": V + "name"}, "o": p["name"]},
            {"op": "assert", "s": {"iri": p["id"]}, "p": {"iri": V + "age"}, "o": p["age"]})]

    def knows_ops(b):
        return [op for k in b for op in (
            {"op": "create", "s": {"iri": k["a"]}, "p": {"iri": V + "knows"}, "o": {"iri": k["b"]}, "as": "k"},
            {"op": "assert", "s": {"ref": "k"}, "p": {"iri": V + "since"}, "o": k["since"]})]

    return ([json.dumps({"ops": person_ops(b)}) for b in batches(people)]
            + [json.dumps({"ops": knows_ops(b)}) for b in batches(knows)])


def run(path, op, calls):
    db = Native(path, None)
    start = time.perf_counter()
    written = 0
    for args in calls:
        out = json.loads(db.call(op, args))
        written += len((out["report"] if op == "cypherWrite" else out)["asserted"])
    return time.perf_counter() - start, written


def person_iri(i):
    return f"{V}person{i}"


def city_iri(k):
    return f"{V}city{k}"


def prepare_lives_in(path):
    """Persons and cities with their ids and labels, written in one untimed transaction."""
    ops = []
    for i in range(PEOPLE):
        ops += [{"op": "assert", "s": {"iri": person_iri(i)}, "p": {"iri": TYPE}, "o": {"iri": V + "Person"}},
                {"op": "assert", "s": {"iri": person_iri(i)}, "p": {"iri": V + "id"}, "o": i}]
    for k in range(CITIES):
        ops += [{"op": "assert", "s": {"iri": city_iri(k)}, "p": {"iri": TYPE}, "o": {"iri": V + "City"}},
                {"op": "assert", "s": {"iri": city_iri(k)}, "p": {"iri": V + "id"}, "o": k}]
    Native(path, None).call("transact", json.dumps({"ops": ops}))


def lives_in_calls(edges):
    ours = [json.dumps({"text": MATCH_CREATE_LIVES_IN, "params": {"rows": b}}) for b in batches(edges)]
    base = [json.dumps({"ops": [{"op": "create", "s": {"iri": person_iri(a)}, "p": {"iri": V + "livesIn"},
                                 "o": {"iri": city_iri(c)}} for a, c in b]}) for b in batches(edges)]
    return ours, base


def lives_in(tmp, rng):
    edges = [[rng.randrange(PEOPLE), rng.randrange(CITIES)] for _ in range(EDGES)]
    ours_calls, base_calls = lives_in_calls(edges)
    ours, base = [], []
    for i in range(RUNS):
        for name, op, calls, times in (("cypher", "cypherWrite", ours_calls, ours),
                                       ("transact", "transact", base_calls, base)):
            path = f"{tmp}/lives-{name}{i}.qdb"
            prepare_lives_in(path)
            t, n = run(path, op, calls)
            assert n == len(edges), (name, n)
            times.append(t)
    a, b = statistics.median(ours), statistics.median(base)
    print(f"{len(edges)} livesIn edges by id onto {PEOPLE} people, batches of {BATCH}: {a:.2f} s "
          f"UNWIND ... MATCH ... CREATE, {b:.2f} s transact, ratio {a / b:.2f}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        if os.environ.get("QN_BENCH_ONLY") != "livesIn":
            create_graph(tmp)
        lives_in(tmp, random.Random(11))


def create_graph(tmp):
    people, knows = graph(random.Random(7))
    ours_calls, base_calls = cypher_calls(people, knows), transact_calls(people, knows)
    ours, base = [], []
    for i in range(RUNS):
        t, a = run(f"{tmp}/cypher{i}.qdb", "cypherWrite", ours_calls)
        ours.append(t)
        t, b = run(f"{tmp}/transact{i}.qdb", "transact", base_calls)
        base.append(t)
        assert a == b == 3 * len(people) + 2 * len(knows), (a, b)
    a, b = statistics.median(ours), statistics.median(base)
    print(f"{len(people)} people, {len(knows)} knows, batches of {BATCH}: {a:.2f} s cypherWrite, "
          f"{b:.2f} s transact, ratio {a / b:.2f}")


if __name__ == "__main__":
    main()
