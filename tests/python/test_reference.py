"""The examples of docs/reference.md run as one program, in order, and the examples written
inline in README.md and the reference run as written, so the docs never show what the system
does not do."""

import json
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).parents[2]
REFERENCE = ROOT / "docs" / "reference.md"
README = ROOT / "README.md"


def test_reference_examples_run(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", REFERENCE.read_text(encoding="utf-8"), re.S)
    assert blocks
    scope = {"path": str(tmp_path / "ref.qdb")}
    for n, block in enumerate(blocks):
        exec(compile(block, f"{REFERENCE.name} example {n + 1}", "exec"), scope)


def normalized(path):
    return " ".join(path.read_text(encoding="utf-8").split())


def rows(answer):
    return [[r.get(v) for v in answer["vars"]] for r in answer["rows"]]


# (document, the text it shows, operation, arguments, what the call answers or its error).
# Each text must stand in its document, so an edit of one side fails here until the other follows.
DATA = "INSERT DATA { v:a v:n 1 . v:b v:n 2 . v:s v:p v:o }"
INLINE = [
    (README, '`COALESCE(STRLEN("ab"), "x")` is `2`',
     "sparql", {"text": 'SELECT (COALESCE(STRLEN("ab"), "x") AS ?r) {}'}, lambda a: rows(a) == [[2]]),
    (README, '`COALESCE(1 < 2, "x")` is `true`', "sparql", {"text": 'SELECT (COALESCE(1 < 2, "x") AS ?r) {}'},
     lambda a: rows(a) == [[True]]),
    (README, "`COALESCE(?o, ?o < 3)` is `?o` when it is bound", "sparql",
     {"text": "SELECT ?r { ?s v:n ?o BIND(COALESCE(?o, ?o < 3) AS ?r) } ORDER BY ?r"}, lambda a: rows(a) == [[1], [2]]),
    (README, '`COALESCE(?o, STRLEN(?o))` ("an expression mixing stored terms and computed values")', "sparql",
     {"text": "SELECT ?r { ?s v:n ?o BIND(COALESCE(?o, STRLEN(?o)) AS ?r) }"},
     {"code": "Unsupported", "message": "unsupported: an expression mixing stored terms and computed values"}),
    (README, '`COALESCE(?o, "no such text")` ("an expression mixing stored terms and constant strings")', "sparql",
     {"text": 'SELECT ?r { ?s v:n ?o BIND(COALESCE(?o, "no such text") AS ?r) }'},
     {"code": "Unsupported", "message": "unsupported: an expression mixing stored terms and constant strings"}),
    (README, '`COALESCE(IRI("x:a"), 1)`', "sparql", {"text": 'SELECT (COALESCE(IRI("x:a"), 1) AS ?r) {}'},
     {"code": "Unsupported", "message": "unsupported: an expression mixing computed IRIs and constant numbers"}),
    (README, '`COALESCE(?name, "none")` answers', "sparql",
     {"text": 'SELECT ?r { ?s v:n ?o OPTIONAL { ?s v:name ?name } BIND(COALESCE(?name, "none") AS ?r) }'},
     lambda a: rows(a) == [["none"], ["none"]]),
    (README, "`99999999999999999999 + 1` is `1.0E20`", "sparql", {"text": "SELECT (99999999999999999999 + 1 AS ?r) {}"},
     lambda a: rows(a) == [[{"lex": "1.0E20", "datatype": "http://www.w3.org/2001/XMLSchema#double"}]]),
    (README, '`DESCRIBE` is refused ("DESCRIBE")', "sparql", {"text": "DESCRIBE <urn:x>"},
     {"code": "Unsupported", "message": "unsupported: DESCRIBE"}),
    (README, '`isTRIPLE` ("isTRIPLE")', "sparql", {"text": "SELECT * { ?s ?p ?o FILTER(isTRIPLE(?o)) }"},
     {"code": "Unsupported", "message": "unsupported: isTRIPLE"}),
    (README, '`SUBJECT(<<( :s :p :o )>>)`, are refused ("TRIPLE")', "sparql",
     {"text": "SELECT ?s { BIND(SUBJECT(<<( v:s v:p v:o )>>) AS ?s) }"}, {"code": "Unsupported", "message": "unsupported: TRIPLE"}),
    (README, "`?e sys:subject ?s`", "sparql", {"text": "SELECT ?s { ?e sys:predicate v:p ; sys:subject ?s }"},
     lambda a: rows(a) == [[{"iri": "urn:quarnel:v:s"}]]),
    (README, '`FILTER(?x = "a")` is false and `FILTER(?x != "a")` true', "sparql",
     {"text": 'SELECT ?x ?y { ?x v:n ?n OPTIONAL { ?y v:n ?n FILTER(?n = "a") } FILTER(?n != "a") }'},
     lambda a: len(a["rows"]) == 2 and all("y" not in r for r in a["rows"])),
    (README, 'also under `!( )`', "sparql", {"text": 'SELECT ?x { ?x v:n ?n FILTER(!(?n < "a")) }'}, lambda a: a["rows"] == []),
    (README, '`BIND(?x < "a" AS ?r)` leaves `?r` unbound', "sparql", {"text": 'SELECT ?x ?r { ?x v:n ?n BIND(?n < "a" AS ?r) }'},
     lambda a: len(a["rows"]) == 2 and all("r" not in r for r in a["rows"])),
    (README, '`?r rdf:reifies <<( :s :p :o )>>` answers the statement', "sparql",
     {"text": "SELECT ?r { ?r rdf:reifies <<( v:s v:p v:o )>> }"}, lambda a: list(rows(a)[0][0]) == ["stmt"]),
    (README, '(`?r rdf:reifies ?t` is refused, "rdf:reifies without triple term")', "sparql",
     {"text": "SELECT ?r ?t { ?r rdf:reifies ?t }"}, {"code": "Unsupported", "message": "unsupported: rdf:reifies without triple term"}),
    (README, '`FOREACH` is refused ("FOREACH")', "cypherWrite", {"text": "FOREACH (x IN [1] | CREATE (:F))"},
     {"code": "Unsupported", "message": "unsupported: FOREACH"}),
    (README, "`EXPLAIN` and `PROFILE` are not known (a parse error)", "cypher", {"text": "EXPLAIN RETURN 1"},
     lambda e: e["code"] == "Parse"),
    (README, "`SET n.e = []` removes the property, so `n.e` reads back `null`", "cypherWrite",
     {"text": "CREATE (n:E {e: 1}) SET n.e = [] RETURN n.e"}, lambda a: a["rows"] == [[None]]),
    (README, "which differs from the number in `elementId(n)`", "cypherWrite",
     {"text": "CREATE (n:E) RETURN id(n) AS i, elementId(n) AS e"}, lambda a: not a["rows"][0][1].endswith(":" + str(a["rows"][0][0]))),
    (README, "read-only statement through `cypherWrite` (`RETURN 1`)", "cypherWrite", {"text": "RETURN 1"},
     lambda a: a["rows"] == [[1]] and a["report"]["t"] > 0 and a["report"]["asserted"] == []),
    (README, "an empty SPARQL update each commit a transaction", "sparql", {"text": ""},
     lambda a: a["kind"] == "update" and a["report"]["t"] > 0),
    (README, "never existed, answers `false`", "transact", {"ops": [{"op": "retract", "eid": 99999}]},
     lambda a: a["results"] == [False]),
    (REFERENCE, "A plain string (`VALID AT '2024-01-31'`) and an integer after `VALID AT` are refused", "cypher",
     {"text": "USE VALID AT 5 MATCH (n) RETURN n"}, lambda e: e["code"] == "Parse" and "not an integer" in e["message"]),
    (REFERENCE, "as in `MATCH (n) USE ...` or `MATCH (n) VALID AT ...`, it is a parse error", "cypher",
     {"text": "MATCH (n) VALID AT date('2024-01-31') RETURN n"}, lambda e: e["code"] == "Parse"),
    (REFERENCE, "or of a `CALL { }` body", "cypher",
     {"text": "CALL { USE AS OF 0 MATCH (n) RETURN count(n) AS k } RETURN k"}, lambda a: a["rows"] == [[0]]),
    (REFERENCE, "the start of the statement, of a `UNION` branch", "cypher",
     {"text": "RETURN 1 AS k UNION USE HISTORY RETURN 2 AS k"}, lambda a: sorted(a["rows"]) == [[1], [2]]),
    (REFERENCE, '"CREATE on a read-only view: writes go through cypherWrite or transact"', "cypher", {"text": "CREATE (:X)"},
     {"code": "Unsupported", "message": "unsupported: CREATE on a read-only view: writes go through cypherWrite or transact"}),
    (REFERENCE, "a `range()` of more than 50000000 elements", "cypher", {"text": "RETURN size(range(1, 100000000)) AS n"},
     {"code": "Eval", "message": "Cypher evaluation error: range() of more than 50000000 elements"}),
    (REFERENCE, 'another fails with `Unsupported` "update on a non-current view"', "cypherWrite",
     {"text": "RETURN 1", "view": {"kind": "history"}}, {"code": "Unsupported", "message": "unsupported: update on a non-current view"}),
]


@pytest.mark.parametrize("doc, shown, op, args, expected", INLINE, ids=[row[1][:50] for row in INLINE])
def test_inline_examples_run_as_written(db, doc, shown, op, args, expected):
    assert " ".join(shown.split()) in normalized(doc), f"{doc.name} no longer shows {shown!r}"
    db.call("sparql", {"text": DATA})
    try:
        answer = db.call(op, args)
    except RuntimeError as e:
        answer = json.loads(str(e)[len("quarnel:"):])
    assert expected(answer) if callable(expected) else answer == expected, answer


def bad(message, code="InvalidArgument"):
    return {"code": code, "message": message}


ASSERT = {"op": "assert", "s": {"iri": "urn:x:s"}, "p": {"iri": "urn:x:p"}, "o": 1}
# (operation, arguments, the error): every member an operation does not take, or of the wrong type.
REFUSED = [
    ("sparql", {"text": "SELECT * {}", "veiw": {}}, bad('unknown member "veiw" of sparql')),
    ("sparql", {"text": "SELECT * {}", "op": "sparql"}, bad('unknown member "op" of sparql')),
    ("cypher", {"text": "RETURN 1", "param": {}}, bad('unknown member "param" of cypher')),
    ("triples", [1], bad("arguments must be an object")),
    ("triples", {"view": 7}, bad("`view` must be an object")),
    ("triples", {"view": {"kind": 7}}, bad("`kind` must be a string")),
    ("triples", {"view": {"kind": "now", "validat": 1}}, bad('unknown member "validat" of view')),
    ("events", {"since": "x"}, bad("`since` must be a non-negative integer")),
    ("events", {"since": -1}, bad("`since` must be a non-negative integer")),
    ("path", {"start": {"iri": "urn:x:s"}, "path": "v:p", "maxHops": 2.5}, bad("`maxHops` must be a non-negative integer")),
    ("path", {"start": {"iri": "urn:x:s"}, "path": "v:p", "mode": 1}, bad("`mode` must be a string")),
    ("path", {"start": {"iri": "urn:x:nobody"}, "path": "+"}, bad("Path parse error at 1:1: expected a predicate, found `+`", "Parse")),
    ("path", {"start": {"iri": "urn:x:nobody"}, "path": ""}, bad("Path parse error at 1:1: unexpected end of path", "Parse")),
    ("values", {"s": {"iri": "urn:x:s"}, "key": {"iri": "urn:x:p"}, "keys": 1}, bad('unknown member "keys" of values')),
    ("transact", {"ops": [], "option": {}}, bad('unknown member "option" of transact')),
    ("transact", {"ops": [dict(ASSERT, vaildFrom=1)]}, bad('unknown member "vaildFrom" of assert')),
    ("transact", {"ops": [dict(ASSERT, onExisting=True)]}, bad("`onExisting` must be a string")),
    ("transact", {"ops": [dict(ASSERT, **{"as": 1})]}, bad("`as` must be a string")),
    ("transact", {"ops": [{"op": "retract", "eid": 1, "graph": {"iri": "urn:x:g"}}]}, bad('unknown member "graph" of retract')),
    ("transact", {"ops": [dict(ASSERT, s={"iri": "urn:x y"})]},
     bad('invalid term in Value position: not an absolute IRI: "urn:x y"', "InvalidTerm")),
    ("transact", {"ops": [dict(ASSERT, o={"iri": "not an iri"})]},
     bad('invalid term in Value position: not an absolute IRI: "not an iri"', "InvalidTerm")),
    ("triples", {"o": {"iri": "urn:<x>"}}, bad('invalid term in Value position: not an absolute IRI: "urn:<x>"', "InvalidTerm")),
    ("with", {"ops": [], "queries": [], "view": {}}, bad('unknown member "view" of with')),
    ("with", {"ops": [], "queries": [{"op": "graphs", "sinse": 1}]}, bad('unknown member "sinse" of graphs')),
    ("cypherWrite", {"text": "RETURN 1", "view": {"kind": "asOf", "tx": 1}},
     bad("unsupported: update on a non-current view", "Unsupported")),
    ("cypherWrite", {"text": "RETURN 1", "view": {"validAt": 5}}, bad("unsupported: update on a non-current view", "Unsupported")),
    ("cypherWrite", {"text": "RETURN 1", "parms": {}}, bad('unknown member "parms" of cypherWrite')),
]


@pytest.mark.parametrize("op, args, error", REFUSED, ids=[row[2]["message"][:40] for row in REFUSED])
def test_refused_arguments(db, op, args, error):
    before = db.call("events")
    assert db.fails(op, args) == error
    assert db.call("events") == before


def test_bad_options_are_argument_errors(tmp_path):
    from quarnel._native import Native
    for options, message in [({"readers": 1025}, "option readers must be at most 1024"),
                             ({"readers": -1}, "option readers must be a non-negative integer")]:
        with pytest.raises(RuntimeError) as e:
            Native(str(tmp_path / "o.qdb"), json.dumps(options))
        assert json.loads(str(e.value)[len("quarnel:"):]) == {"code": "InvalidArgument", "message": message}


def test_a_lock_held_past_the_busy_timeout_names_the_option(tmp_path):
    import subprocess
    import sys
    from conftest import Db
    path = tmp_path / "busy.qdb"
    db = Db(path, json.dumps({"busyTimeoutMs": 0}))
    # Another process: locks of one process never block each other.
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sqlite3, sys; c = sqlite3.connect(sys.argv[1], isolation_level=None); "
         "c.execute('BEGIN IMMEDIATE'); print('held', flush=True); sys.stdin.read()", str(path)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        err = db.fails("transact", {"ops": [ASSERT]})
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    assert err["code"] == "Sqlite" and err["message"].startswith("sqlite: database is locked")
    assert err["message"].endswith("another connection held the lock longer than the open option busyTimeoutMs allows")
