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
    show("shortest bob to dave",
         call(db, "path", {"start": iri("bob"), "path": "knows+", "mode": "anyShortest", "maxHops": 5}))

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

    # A dry run reports what would happen and leaves nothing behind.
    dry = call(db, "transact", {"ops": [{"op": "assert", "s": iri("eve"), "p": iri("name"), "o": "Eve"}],
                                "options": {"dryRun": True}})
    show("dry run report", dry)
    show("eve after the dry run", call(db, "triples", {"s": iri("eve")}))
    show("events since transaction 1", call(db, "events", {"since": 1}))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tour.qdb")
