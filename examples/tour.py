"""A short tour of quarnel against a database file.

Run with `make demo`, or: PYTHONPATH=build/python python3 examples/tour.py /tmp/tour.qdb
"""

import json
import os
import sys

from quarnel._native import Native

V = "urn:quarnel:v:"


def iri(name):
    return {"iri": V + name}


def call(db, op, args=None):
    text = "" if args is None else json.dumps(args)
    return json.loads(db.call(op, text))


def show(title, value):
    print(f"\n== {title}")
    print(json.dumps(value, sort_keys=True))


def main(path):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = Native(path)
    show("opened", call(db, "info"))

    # Transaction 1: three people and who knows whom.
    first = call(db, "transact", {"ops": [
        {"op": "assert", "s": iri("alice"), "p": iri("name"), "o": "Alice"},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("bob"), "as": "ab"},
        {"op": "assert", "s": iri("bob"), "p": iri("knows"), "o": iri("carol")},
        {"op": "assert", "s": iri("carol"), "p": iri("knows"), "o": iri("dave")},
        {"op": "assert", "s": iri("bob"), "p": iri("age"), "o": 42},
    ]})
    show("transaction 1 report", first)

    # Transaction 2: Alice no longer knows Bob; Bob's age is corrected.
    age = call(db, "triples", {"s": iri("bob"), "p": iri("age")})[0]
    second = call(db, "transact", {"ops": [
        {"op": "retract", "eid": first["refs"]["ab"]},
        {"op": "supersede", "eid": age["eid"], "patch": {"o": 43}},
    ]})
    show("transaction 2 report", second)

    show("whom alice knows now", call(db, "values", {"s": iri("alice"), "key": iri("knows")}))
    show("whom alice knew as of transaction 1",
         call(db, "values", {"s": iri("alice"), "key": iri("knows"), "view": {"kind": "asOf", "tx": 1}}))
    show("bob's age over the whole history",
         call(db, "triples", {"s": iri("bob"), "p": iri("age"), "view": {"kind": "history"}}))

    # A named graph holding the acquaintances.
    knows = [t["eid"] for t in call(db, "triples", {"p": iri("knows")})]
    call(db, "transact", {"ops": [{"op": "createGraph", "graph": iri("acquaintances")}] +
                          [{"op": "addToGraph", "eid": e, "graph": iri("acquaintances")} for e in knows]})
    show("graphs", call(db, "graphs"))
    show("members of the acquaintances graph", call(db, "graphMembers", {"graph": iri("acquaintances")}))

    # A path search: everyone Bob reaches through one or more `knows` links.
    show("bob knows+", call(db, "path", {"start": iri("bob"), "path": "knows+", "mode": "reach"}))
    # The search answers one shortest path to every node it reaches; the one to Dave is kept.
    shortest = call(db, "path", {"start": iri("bob"), "path": "knows+", "mode": "anyShortest", "maxHops": 5})
    show("shortest bob to dave", [row for row in shortest if row["end"] == iri("dave")])

    # SPARQL asks the same data questions; `v:` is the vocabulary namespace.
    def sparql(title, text, **args):
        show(f"sparql: {title}\n   {text}", call(db, "sparql", {"text": text, **args}))

    sparql("friends of friends (a join)", "SELECT ?a ?c { ?a v:knows ?b . ?b v:knows ?c } ORDER BY ?a")
    sparql("how many each knows (an aggregate)",
           "SELECT ?who (COUNT(?f) AS ?n) { ?who v:knows ?f } GROUP BY ?who ORDER BY DESC(?n) ?who")
    sparql("everyone bob reaches (a property path)", "SELECT ?x { v:bob v:knows+ ?x } ORDER BY ?x")
    sparql("whom alice knew as of transaction 1",
           "SELECT ?x FROM <urn:quarnel:qn:asOf/1> { v:alice v:knows ?x }")
    sparql("bob's age now and as of transaction 1",
           "SELECT ?now ?then { v:bob v:age ?now SERVICE <urn:quarnel:qn:asOf/1> { v:bob v:age ?then } }")
    sparql("could alice reach dave as of transaction 1?", "ASK FROM <urn:quarnel:qn:asOf/1> { v:alice v:knows+ v:dave }")
    sparql("and now?", "ASK { v:alice v:knows+ v:dave }")

    # Cypher sees the same statements as a property graph and writes them too: every write is
    # a transaction of its own, and nothing it replaces is lost.
    def cypher(title, text, op="cypher", **args):
        out = call(db, op, {"text": text, **args})
        show(f"cypher: {title}\n   {text}", out)
        return out

    made = cypher("people and a friendship, written with Cypher",
                  "CREATE (e:Person {name: 'Erin', age: 29})-[:knows {since: 2021}]->(:Person {name: 'Frank'})",
                  op="cypherWrite")
    cypher("Erin turns 30", "MATCH (p:Person {name: 'Erin'}) SET p.age = 30 RETURN p.age", op="cypherWrite")
    cypher("Erin and whom she knows, now",
           "MATCH (p:Person {name: 'Erin'})-[k:knows]->(f) RETURN p.name, p.age, k.since, f.name")
    cypher("Erin as of the transaction that wrote her",
           f"USE AS OF {made['report']['t']} MATCH (p:Person {{name: 'Erin'}}) RETURN p")
    cypher("Frank leaves", "MATCH (f:Person {name: 'Frank'}) DETACH DELETE f", op="cypherWrite")
    cypher("who Erin knows now", "MATCH (:Person {name: 'Erin'})-[:knows]->(f) RETURN f.name")
    cypher("and as of the transaction that wrote her",
           f"USE AS OF {made['report']['t']} MATCH (:Person {{name: 'Erin'}})-[:knows]->(f) RETURN f.name")

    # A dry run reports what would happen and leaves nothing behind.
    dry = call(db, "transact", {"ops": [{"op": "assert", "s": iri("eve"), "p": iri("name"), "o": "Eve"}],
                                "options": {"dryRun": True}})
    show("dry run report", dry)
    show("eve after the dry run", call(db, "triples", {"s": iri("eve")}))
    show("events since transaction 1", call(db, "events", {"since": 1}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tour.qdb")
