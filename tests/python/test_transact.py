import json
import math
import sqlite3

import pytest

from conftest import V, Db, iri

P = iri("p")
XSD_DATE = "http://www.w3.org/2001/XMLSchema#date"


def test_empty_transaction(db):
    r = db.transact([])
    assert r["t"] == 1
    assert r["results"] == [] and r["refs"] == {}
    for key in ["asserted", "existing", "retracted", "superseded", "memberships", "membershipsRetracted"]:
        assert r[key] == []


def test_assert_reuse_refs_and_results(db):
    r = db.transact([
        {"op": "assert", "s": iri("a"), "p": P, "o": 1, "as": "first"},
        {"op": "assert", "s": iri("a"), "p": P, "o": 1},
        {"op": "assert", "s": {"ref": "first"}, "p": iri("source"), "o": "doc", "as": "meta"},
    ])
    first, again, about = r["results"]
    assert first["new"] is True and again == {"eid": first["eid"], "new": False}
    assert r["refs"] == {"first": first["eid"], "meta": about["eid"]}
    assert r["asserted"] == [first["eid"], about["eid"]]
    # a statement about a statement: its subject is the statement value
    t = db.call("triples", {"p": iri("source")})[0]
    assert t["s"] == {"stmt": first["eid"]}


def test_reference_errors(db):
    for ops, message in [
        ([{"op": "confirm", "eid": 999, "as": "c"}, {"op": "retract", "eid": {"ref": "c"}}], None),
        ([{"op": "retract", "eid": {"ref": "later"}}, {"op": "assert", "s": iri("a"), "p": P, "o": 1, "as": "later"}],
         'ops[0]: no earlier operation is named "later"'),
        ([{"op": "assert", "p": P, "o": 1}], "ops[0]: `s` is required"),
        ([{"op": "newNode"}, {"op": "retract"}], "ops[1]: `eid` is required"),
        ([{"nop": 1}], "ops[0]: an operation needs an `op`"),
        ([{"op": "Assert"}], 'ops[0]: unknown transaction operation "Assert"'),
        ([{"op": "assert", "s": iri("a"), "p": P, "o": None}], "ops[0]: null is not a term"),
        ([{"op": "assert", "s": iri("a"), "p": P, "o": 1, "onExisting": "Confirm"}], 'ops[0]: unknown onExisting "Confirm"'),
        ([{"op": "supersede", "eid": 1}], "ops[0]: `patch` is required"),
        ([{"op": "supersede", "eid": 1, "patch": []}], "ops[0]: `patch` must be an object"),
    ]:
        err = db.fails("transact", {"ops": ops})
        if message is not None:
            assert err == {"code": "InvalidArgument", "message": message}
        else:
            assert err["code"] == "NotLive"
    assert db.fails("transact", {"ops": {}})["message"] == "`ops` must be a list"
    assert db.fails("transact", {"ops": [], "options": {"dryRun": 1}})["message"] == "dryRun must be a boolean"


def test_failed_operation_commits_nothing(db):
    err = db.fails("transact", {"ops": [
        {"op": "assert", "s": iri("a"), "p": P, "o": 1},
        {"op": "retract", "eid": {"ref": "missing"}},
    ]})
    assert err["code"] == "InvalidArgument"
    assert db.call("triples", {}) == []
    assert db.transact([])["t"] == 1


def test_dry_run_burns_identifiers_and_leaves_nothing(db):
    dry = db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": "x"}], dryRun=True)
    assert dry["t"] == 1 and len(dry["asserted"]) == 1
    assert db.call("triples", {}) == []
    real = db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": "x"}])
    assert real["t"] == 1
    assert real["asserted"][0] > dry["asserted"][0]


def test_retract_and_cascade(db):
    r = db.transact([
        {"op": "assert", "s": iri("a"), "p": P, "o": 1, "as": "base"},
        {"op": "assert", "s": {"ref": "base"}, "p": iri("note"), "o": "n"},
    ])
    base, note = r["asserted"]
    out = db.transact([{"op": "retract", "eid": base}, {"op": "retract", "eid": base}])
    assert out["results"] == [True, False]
    assert out["retracted"] == [{"eid": base, "kind": "explicit"}, {"eid": note, "kind": "cascade"}]
    assert db.fails("transact", {"ops": [{"op": "confirm", "eid": base}]})["code"] == "NotLive"


def test_supersede_and_history(db):
    r = db.transact([{"op": "assert", "s": iri("bob"), "p": iri("age"), "o": 42}])
    old = r["asserted"][0]
    s = db.transact([{"op": "supersede", "eid": old, "patch": {"o": 43, "v_to": 5, "validTo": None}, "as": "n"}])
    new = s["results"][0]["eid"]
    assert s["superseded"] == [{"old": old, "new": new}] and s["refs"] == {"n": new}
    now = db.call("triples", {"s": iri("bob"), "p": iri("age")})
    assert [(t["o"], t["validTo"]) for t in now] == [(43, None)]
    history = db.call("triples", {"s": iri("bob"), "p": iri("age"), "view": {"kind": "history"}})
    assert sorted(t["o"] for t in history) == [42, 43]
    assert db.fails("transact", {"ops": [{"op": "supersede", "eid": new, "patch": {"s": 1}}]})["code"] == "InvalidPatch"


def test_upsert_newnode_meta_and_matching(db):
    db.transact([{"op": "assert", "s": iri("email"), "p": {"iri": "urn:quarnel:sys:unique"}, "o": True}])
    r = db.transact([
        {"op": "upsert", "p": iri("email"), "o": "a@example.org"},
        {"op": "upsert", "p": iri("email"), "o": "a@example.org"},
        {"op": "newNode"}, {"op": "newNode"},
        {"op": "meta", "p": iri("comment"), "o": "loaded"},
    ])
    u1, u2, n1, n2, meta = r["results"]
    assert u1 == u2 and "node" in u1
    assert n2["node"] == n1["node"] + 1
    assert db.call("triples", {"s": {"tx": r["t"]}})[0]["eid"] == meta["eid"]
    assert db.fails("transact", {"ops": [{"op": "upsert", "p": iri("plain"), "o": 1}]})["code"] == "NotUniquePredicate"
    gone = db.transact([{"op": "retractMatching", "p": iri("email")}])["results"][0]
    assert len(gone) == 1
    assert db.transact([{"op": "retractMatching", "o": "never stored anywhere"}])["results"] == [[]]


def test_graph_operations(db):
    r = db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": 1}])
    eid = r["asserted"][0]
    g = iri("g")
    made = db.transact([
        {"op": "createGraph", "graph": g},
        {"op": "addToGraph", "eid": eid, "graph": g},
        {"op": "addToGraph", "eid": eid, "graph": g},
    ])["results"]
    assert made[1]["new"] is True and made[2] == {"eid": made[1]["eid"], "new": False}
    assert db.call("graphs") == [g]
    assert db.call("graphMembers", {"graph": g}) == [eid]
    assert db.call("graphMembers", {"graph": iri("never")}) == []
    assert db.transact([{"op": "removeFromGraph", "eid": eid, "graph": g}])["results"] == [True]
    assert db.call("graphMembers", {"graph": g}) == []
    dropped = db.transact([{"op": "dropGraph", "graph": g}])["results"][0]
    assert dropped == [made[0]["eid"]]
    assert db.fails("transact", {"ops": [{"op": "createGraph", "graph": "text"}]})["code"] == "InvalidGraphName"


def test_with_sees_uncommitted_state_and_rolls_back(db):
    out = db.call("with", {
        "ops": [{"op": "assert", "s": iri("w"), "p": P, "o": "tmp"}],
        "queries": [{"op": "triples", "s": iri("w"), "view": {"kind": "asOf", "tx": 0}},
                    {"op": "values", "s": iri("w"), "key": P}],
    })
    assert [t["o"] for t in out["results"][0]] == ["tmp"]
    assert out["results"][1] == ["tmp"]
    assert db.call("triples", {"s": iri("w")}) == []
    assert db.call("with", {"ops": [], "queries": []}) == {"results": []}
    assert db.fails("with", {"ops": [], "queries": [{"op": "transact"}]})["message"] == \
        "transact in the queries of with: the writes of with go in its ops"
    assert db.fails("with", {"ops": [], "queries": [{}]})["message"] == "a query needs an `op`"
    assert db.fails("with", {"ops": []})["message"] == "`queries` is required"


def test_unique_violation_names_terms_as_written_however_batched(db):
    # The flag, the holder and the second subject in one call or spread over several: the
    # message names the terms in their JSON form, those the failing call wrote itself too.
    value = "m1 " + "x" * 40  # long enough to be a term of its own, not an inline value
    for k, calls in enumerate([[[0, 1, 2]], [[0], [1, 2]], [[0, 1], [2]], [[0], [1], [2]]]):
        email, a, c = iri(f"email{k}"), iri(f"a{k}"), iri(f"c{k}")
        ops = [{"op": "assert", "s": email, "p": {"iri": "urn:quarnel:sys:unique"}, "o": True},
               {"op": "assert", "s": a, "p": email, "o": value},
               {"op": "assert", "s": c, "p": email, "o": value}]
        for batch in calls[:-1]:
            db.transact([ops[i] for i in batch])
        want = {"code": "UniqueViolation",
                "message": f'ops[{len(calls[-1]) - 1}]: unique violation on {{"iri":"{V}email{k}"}}: value "{value}" '
                           f'is already held by {{"iri":"{V}a{k}"}}'}
        last = [ops[i] for i in calls[-1]]
        assert db.fails("transact", {"ops": last}) == want
        assert db.fails("with", {"ops": last, "queries": []}) == want


def test_operations_read_from_the_text_as_they_are_applied(db):
    # The operations are applied as they are read, after one reading of the whole text: what
    # follows them (a syntax error, another member, the options, the list again) decides as
    # it would if the arguments had been read whole first.
    a = json.dumps({"op": "assert", "s": iri("a"), "p": P, "o": 1})
    b = json.dumps({"op": "cypher", "text": "CREATE (:B {x: size($x)})", "params": {"x": [1, [2], {"y": [3]}]}})
    c = json.dumps({"op": "assert", "s": iri("c"), "p": P, "o": {"lex": "2024-01-31", "datatype": XSD_DATE}})
    for raw, error in [
        (f'{{"ops": [{a}, {b}], "x": }}', "arguments are not JSON: "),
        (f'{{"ops": [{a}, {b}]}} ]', "arguments are not JSON: "),
        (f'{{"ops": [{a}, {b}], "other": 1}}', 'unknown member "other" of transact'),
        (f'{{"ops": [{a}, {b}], "options": {{"dryRun": 1}}}}', "dryRun must be a boolean"),
        (f'{{"ops": [{a}, {b}], "ops": 5}}', "`ops` must be a list"),
        (f'{{"ops": [{a}, {b}, 5]}}', "ops[2]: an operation needs an `op`"),
        (f'{{"ops": [{a}, {b}, [{c}]]}}', "ops[2]: an operation needs an `op`"),
    ]:
        err = db.fails("transact", raw=raw)
        assert err["code"] == "InvalidArgument" and err["message"].startswith(error), raw
        assert error.endswith(": ") or err["message"] == error, raw
    dry = json.loads(db.native.call("transact", f'{{"ops": [{a}, {b}], "options": {{"dryRun": true}}}}'))
    assert len(dry["asserted"]) > 1
    assert db.call("triples", {}) == []
    # A text naming the list twice is read with its last list, as any member named twice.
    twice = json.loads(db.native.call("transact", f'{{"ops": [{a}], "ops": [{c}, {b}], "options": null}}'))
    assert len(twice["results"]) == 2
    assert [t["s"] for t in db.call("triples", {"p": P})] == [iri("c")]
    assert db.call("cypher", {"text": "MATCH (n:B) RETURN n.x"})["rows"] == [[3]]


def everything(db):
    """All statements of every state and every transaction, for 'nothing was written'."""
    view = {"view": {"kind": "history"}}
    return db.call("triples", view), db.call("events", {})


UNIQUE = {"op": "assert", "s": iri("email"), "p": {"iri": "urn:quarnel:sys:unique"}, "o": True}


@pytest.mark.parametrize("op, args, message", [
    # Transaction 1 made statements 1 and 2; transaction 2 is the one that fails.
    ("transact", {"ops": [{"op": "assert", "s": {"stmt": 4}, "p": iri("since"), "o": 1999}]},
     "ops[0]: statement 4 does not exist"),
    ("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": iri("about"), "o": {"stmt": 3}}]},
     "ops[0]: statement 3 does not exist"),
    ("transact", {"ops": [{"op": "create", "s": {"stmt": 3}, "p": iri("since"), "o": 1999}]},
     "ops[0]: statement 3 does not exist"),
    ("transact", {"ops": [{"op": "assert", "s": {"tx": 4}, "p": iri("approvedBy"), "o": "mallory"}]},
     "ops[0]: transaction 4 does not exist"),
    ("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": iri("in"), "o": {"tx": 3}}]},
     "ops[0]: transaction 3 does not exist"),
    ("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": iri("in"), "o": {"tx": 0}}]},
     "ops[0]: transaction 0 does not exist"),
    ("transact", {"ops": [{"op": "upsert", "p": iri("email"), "o": {"stmt": 3}}]},
     "ops[0]: statement 3 does not exist"),
    ("transact", {"ops": [{"op": "supersede", "eid": 1, "patch": {"o": {"stmt": 9}}}]},
     "ops[0]: statement 9 does not exist"),
    # The number the failing assertion itself would take.
    ("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": iri("self"), "o": {"stmt": 3}}]},
     "ops[0]: statement 3 does not exist"),
    ("transact", {"ops": [{"op": "assert", "s": {"stmt": 4}, "p": iri("since"), "o": 1999}],
                  "options": {"dryRun": True}},
     "ops[0]: statement 4 does not exist"),
    ("with", {"ops": [{"op": "assert", "s": {"tx": 4}, "p": iri("x"), "o": 1}], "queries": []},
     "ops[0]: transaction 4 does not exist"),
    ("cypherWrite", {"text": "CREATE ({`@id`: 'urn:quarnel:stmt:4', since: 1999})"}, "statement 4 does not exist"),
    ("cypherWrite", {"text": "CREATE ({`@id`: 'urn:quarnel:tx:4', approvedBy: 'mallory'})"},
     "transaction 4 does not exist"),
    ("cypherWrite", {"text": "MERGE ({`@id`: 'urn:quarnel:stmt:4', since: 1999})"}, "statement 4 does not exist"),
    ("sparql", {"text": 'INSERT DATA { <urn:quarnel:stmt:3> v:note "stale" }'}, "statement 3 does not exist"),
    ("sparql", {"text": 'INSERT DATA { v:a v:approvedIn <urn:quarnel:tx:4> }'}, "transaction 4 does not exist"),
    ("sparql", {"text": 'INSERT DATA { v:a v:says <<( <urn:quarnel:stmt:3> v:p 1 )>> }'},
     "statement 3 does not exist"),
    ("sparql", {"text": 'INSERT { ?s v:note "stale" } WHERE { BIND(IRI("urn:quarnel:stmt:5") AS ?s) }'},
     "statement 5 does not exist"),
])
def test_a_write_about_a_statement_or_transaction_not_made_is_refused(db, op, args, message):
    first = db.transact([UNIQUE, {"op": "assert", "s": iri("a"), "p": P, "o": 1}])
    assert (first["t"], first["asserted"]) == (1, [1, 2])
    before = everything(db)
    assert db.fails(op, args) == {"code": "NotLive", "message": message}
    assert everything(db) == before
    # Nothing inherits it: the numbers it named are handed out clean.
    r = db.transact([{"op": "assert", "s": iri("b"), "p": P, "o": 2}])
    assert db.call("triples", {"s": {"stmt": r["asserted"][0]}}) == []
    assert db.call("triples", {"s": {"tx": r["t"]}}) == []


def test_statements_and_transactions_already_given_out_can_be_named(db):
    db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": 1}])  # statement 1, transaction 1
    dry = db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": 2}], dryRun=True)
    assert dry["asserted"] == [2]  # handed out by the dry run, never to be handed out again
    r = db.transact([
        {"op": "assert", "s": iri("b"), "p": P, "o": 3, "as": "made"},        # statement 3
        {"op": "assert", "s": {"stmt": 3}, "p": iri("note"), "o": "same transaction"},
        {"op": "assert", "s": {"stmt": 2}, "p": iri("note"), "o": "dry run"},
        {"op": "assert", "s": {"tx": 2}, "p": iri("approvedBy"), "o": "alice"},  # its own number
        {"op": "assert", "s": {"tx": 1}, "p": iri("approvedBy"), "o": "bob"},
    ])
    assert r["t"] == 2 and r["asserted"] == [3, 4, 5, 6, 7]
    assert db.call("sparql", {"text": "SELECT ?o WHERE { <urn:quarnel:tx:2> v:approvedBy ?o }"})["rows"] == [{"o": "alice"}]


def test_a_file_that_holds_a_statement_about_one_not_made_still_opens_and_reads(tmp_path):
    path = tmp_path / "old.qdb"
    db = Db(path)
    db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": 1}])  # statement 1, transaction 1
    del db
    con = sqlite3.connect(path)
    with con:
        (p, o), = con.execute("SELECT p, o FROM triple WHERE eid = ?", (1 * 16 + 3,))
        # Statement 2 says something about statement 5 and transaction 4, neither of them made.
        con.execute("INSERT INTO triple(eid, s, p, o, t_add) VALUES (?, ?, ?, ?, 1)", (2 * 16 + 3, 5 * 16 + 3, p, o))
        con.execute("INSERT INTO triple(eid, s, p, o, t_add) VALUES (?, ?, ?, ?, 1)", (3 * 16 + 3, 4 * 16 + 4, p, o))
        con.execute("UPDATE meta SET value = 4 WHERE key = 'next_stmt'")
    con.close()
    db = Db(path)
    assert [t["eid"] for t in db.call("triples", {"s": {"stmt": 5}})] == [2]
    assert [t["eid"] for t in db.call("triples", {"s": {"tx": 4}})] == [3]
    assert db.call("sparql", {"text": "SELECT ?s WHERE { ?s v:p 1 } ORDER BY STR(?s)"})["rows"] == [
        {"s": {"stmt": 5}}, {"s": {"tx": 4}}, {"s": {"iri": V + "a"}}]
    assert db.transact([{"op": "assert", "s": iri("b"), "p": P, "o": 2}])["asserted"] == [4]


XSD_DOUBLE = "http://www.w3.org/2001/XMLSchema#double"
XSD_INTEGER = "http://www.w3.org/2001/XMLSchema#integer"
BIG = {"$int": "9223372036854775809"}
LONG = 10**399 + 7  # too long for a 64-bit float
# How a message shows it: cut short, as a long text is.
LONG_CUT = str(LONG)[:100] + "\u2026"
LONG_LENGTH = " (400 characters)"
ZERO = {"lex": "0.0E0", "datatype": XSD_DOUBLE}
NEG_ZERO = {"lex": "-0.0E0", "datatype": XSD_DOUBLE}
ABOUT_TX = "CREATE (:Z {k: 1})-[:about]->({`@id`: 'urn:quarnel:tx:%d'})"
COUNT_AS_OF = "USE AS OF $t MATCH (n) RETURN count(n)"


def stmt0(op, **terms):
    return {"op": op, "s": iri("a"), "p": P, "o": 1, **terms}


def refused(code, message):
    return {"code": code, "message": message}


def live_objects(db, name):
    """The live objects of every statement of the predicate `name`, in a fixed order."""
    return sorted((t["o"] for t in db.call("triples", {"p": iri(name)})), key=json.dumps)


def refused_or_stored(db, op, args, want, read):
    """Makes the call. Where `want` is an error the call fails with it and writes nothing;
    otherwise `read(db, name)` is `want[name]` for each name. Whether the call wrote."""
    before = everything(db)
    if "code" in want:
        assert db.fails(op, args) == want
        assert everything(db) == before
        return False
    db.call(op, args)
    for name, expected in want.items():
        assert read(db, name) == expected, name
    return True


# Each write as the caller meant it, or refused with nothing written. Before each: transaction 1
# holds statement 1, transaction 2 the nodes (:X {m: -0.0, l: [-0.0, 1]}) and (:Y {m: 0.0}).
@pytest.mark.parametrize("op, args, want", [
    # A node named by a transaction is that transaction in every writer.
    ("cypherWrite", {"text": ABOUT_TX % 1}, {"about": [{"tx": 1}]}),
    ("cypherWrite", {"text": "CREATE (n {`@id`: 'urn:quarnel:tx:1'}) SET n.note = 'x'"}, {"note": ["x"]}),
    ("cypherWrite", {"text": "CREATE ({`@id`: 'urn:quarnel:tx:1', note: 'x'})"}, {"note": ["x"]}),
    ("cypherWrite", {"text": ABOUT_TX % 50}, refused("NotLive", "transaction 50 does not exist")),
    ("cypherWrite", {"text": "CREATE ({`@id`: 'urn:quarnel:tx:50'})"}, refused("NotLive", "transaction 50 does not exist")),
    ("cypherWrite", {"text": "CREATE (n {`@id`: 'urn:quarnel:tx:50'}) SET n.note = 'x'"},
     refused("NotLive", "transaction 50 does not exist")),
    # Statement numbers start at 1.
    ("transact", {"ops": [stmt0("assert", s={"stmt": 0})]}, refused("NotLive", "ops[0]: statement 0 does not exist")),
    ("transact", {"ops": [stmt0("assert", o={"stmt": 0})]}, refused("NotLive", "ops[0]: statement 0 does not exist")),
    ("transact", {"ops": [stmt0("create", o={"stmt": 0})]}, refused("NotLive", "ops[0]: statement 0 does not exist")),
    ("transact", {"ops": [{"op": "meta", "p": iri("about"), "o": {"stmt": 0}}]},
     refused("NotLive", "ops[0]: statement 0 does not exist")),
    ("transact", {"ops": [{"op": "supersede", "eid": 1, "patch": {"o": {"stmt": 0}}}]},
     refused("NotLive", "ops[0]: statement 0 does not exist")),
    ("transact", {"ops": [stmt0("assert", s={"stmt": 0})], "options": {"dryRun": True}},
     refused("NotLive", "ops[0]: statement 0 does not exist")),
    ("with", {"ops": [stmt0("assert", o={"stmt": 0})], "queries": []},
     refused("NotLive", "ops[0]: statement 0 does not exist")),
    # 0.0 and -0.0 are two terms: setting one over the other replaces it.
    ("cypherWrite", {"text": "MATCH (x:X) SET x.m = 0.0"}, {"m": [ZERO, ZERO]}),
    ("cypherWrite", {"text": "MATCH (y:Y) SET y.m = -0.0"}, {"m": [NEG_ZERO, NEG_ZERO]}),
    ("cypherWrite", {"text": "MATCH (x:X) SET x += {m: 0.0}"}, {"m": [ZERO, ZERO]}),
    ("cypherWrite", {"text": "MATCH (x:X) CALL (x) { SET x.m = 0.0 }"}, {"m": [ZERO, ZERO]}),
    ("cypherWrite", {"text": "MATCH (x:X) SET x.l = [0.0, 1]"}, {"l": [1, ZERO]}),
    # `$int` holds an integer's text; past 64 bits a term is an xsd:integer, a Cypher value is refused.
    ("transact", {"ops": [stmt0("assert", p=iri("n"), o={"$int": "+012"})]}, {"n": [12]}),
    ("transact", {"ops": [stmt0("assert", p=iri("n"), o={"$int": "-99999999999999999999"})]},
     {"n": [{"lex": "-99999999999999999999", "datatype": XSD_INTEGER}]}),
    ("transact", {"ops": [stmt0("assert", o={"$int": "12x"})]}, refused("InvalidArgument", 'ops[0]: "12x" is not an integer')),
    ("transact", {"ops": [stmt0("assert", o={"$int": "1.5"})]}, refused("InvalidArgument", 'ops[0]: "1.5" is not an integer')),
    ("transact", {"ops": [stmt0("assert", o={"$int": ""})]}, refused("InvalidArgument", 'ops[0]: "" is not an integer')),
    ("cypherWrite", {"text": "CREATE (:N {n: $v})", "params": {"v": {"$int": "99999999999999999999"}}},
     refused("InvalidArgument", '"99999999999999999999" does not fit a 64-bit integer')),
    # A JSON integer is the integer written, however long, as `$int` is; with a fraction or an
    # exponent it is a double. Cypher refuses one past 64 bits as it refuses such an `$int`.
    *[("transact", {"ops": [stmt0("assert", p=iri("n"), o=n)]}, {"n": [{"lex": str(n), "datatype": XSD_INTEGER}]})
      for n in (2**63, 2**63 + 1, 2**64, 10**20 - 1, -2**63 - 1)],
    ("transact", {"ops": [stmt0("assert", p=iri("n"), o=2**63 + 1), stmt0("assert", p=iri("n"), o=BIG)]},
     {"n": [{"lex": "9223372036854775809", "datatype": XSD_INTEGER}]}),
    ("transact", {"ops": [stmt0("assert", p=iri("n"), o=BIG), {"op": "retractMatching", "o": 2**63 + 1}]}, {"n": []}),
    ("transact", {"ops": [stmt0("assert", p=iri("n"), o=1e20)]}, {"n": [{"lex": "1.0E20", "datatype": XSD_DOUBLE}]}),
    # So is one too long for a 64-bit float: stored, matched and refused as one of 300 digits is.
    *[("transact", {"ops": [stmt0("assert", p=iri("n"), o=o) for o in written]},
       {"n": sorted(({"datatype": XSD_INTEGER, "lex": str(n)} for n in stored), key=json.dumps)})
      for written, stored in [([LONG], [LONG]), ([{"$int": str(LONG)}], [LONG]), ([LONG, {"$int": str(LONG)}], [LONG]),
                              ([-LONG], [-LONG]), ([2**64, LONG, -LONG, 2**64, 10**299], [2**64, LONG, -LONG, 10**299])]],
    ("transact", {"ops": [stmt0("assert", p=iri("n"), o=LONG), {"op": "retractMatching", "o": {"$int": str(LONG)}}]},
     {"n": []}),
    ("transact", {"ops": [stmt0("assert", validFrom=LONG)]},
     refused("InvalidArgument", f"ops[0]: time {LONG_CUT}{LONG_LENGTH} is not an integer of milliseconds")),
    ("transact", {"ops": [{"op": "retract", "eid": LONG}]},
     refused("InvalidArgument", f"ops[0]: {LONG_CUT}{LONG_LENGTH} is not a statement id")),
    ("transact", {"ops": [stmt0("assert", o={"node": LONG})]},
     refused("InvalidArgument", f'ops[0]: {{"node":{LONG_CUT}}}{LONG_LENGTH} is not a term')),
    *[(op, args({"text": "CREATE (:N {n: $v})", "params": {"v": v}}),
       refused("InvalidArgument", f"{prefix}{shown} does not fit a 64-bit integer"))
      for op, args, prefix in [("cypherWrite", lambda a: a, ""),
                               ("transact", lambda a: {"ops": [{"op": "cypher", **a}]}, "ops[0]: ")]
      for v, shown in [(LONG, LONG_CUT + LONG_LENGTH), ([1, {"m": -LONG}], f"-{LONG_CUT[:99]}\u2026 (401 characters)"),
                       ({"$int": str(LONG)}, f'"{LONG_CUT}"{LONG_LENGTH}')]],
    # A text of `$int` that is no integer is not one in a Cypher parameter either.
    *[("cypherWrite", {"text": "CREATE (:N {n: $v})", "params": {"v": {"$int": text}}},
       refused("InvalidArgument", f'"{text}" is not an integer')) for text in ("12x", "", "-", "1.5", "1e3", " 1")],
    *[(op, args({"text": "CREATE (:N {n: $v})", "params": {"v": v}}),
       refused("InvalidArgument", f"{prefix}{shown} does not fit a 64-bit integer"))
      for op, args, prefix in [("cypherWrite", lambda a: a, ""),
                               ("transact", lambda a: {"ops": [{"op": "cypher", **a}]}, "ops[0]: ")]
      for v, shown in [(2**63 + 1, "9223372036854775809"), (2**64, "18446744073709551616"),
                       (10**20 - 1, "99999999999999999999"), ([1, -2**63 - 1], "-9223372036854775809")]],
    # Members that are no terms keep their own refusals.
    ("transact", {"ops": [stmt0("assert", validFrom=2**64)]},
     refused("InvalidArgument", "ops[0]: time 18446744073709551616 is not an integer of milliseconds")),
    ("transact", {"ops": [{"op": "retract", "eid": 10**20}]},
     refused("InvalidArgument", "ops[0]: 100000000000000000000 is not a statement id")),
    # A patch takes a term as `assert` and `create` do, a statement named earlier included.
    ("transact", {"ops": [{"op": "create", "s": iri("b"), "p": iri("n"), "o": "x", "as": "r"},
                          {"op": "supersede", "eid": 1, "patch": {"o": {"ref": "r"}}}]},
     {"p": [{"stmt": 8}], "n": ["x"]}),
    ("transact", {"ops": [{"op": "supersede", "eid": 1, "patch": {"o": {"ref": "r"}}}]},
     refused("InvalidArgument", 'ops[0]: no earlier operation is named "r"')),
    ("transact", {"ops": [{"op": "create", "s": iri("b"), "p": iri("n"), "o": "x", "as": "r"},
                          {"op": "supersede", "eid": 1, "patch": {"o": {"ref": "r", "lang": "en"}}}]},
     refused("InvalidArgument", 'ops[1]: unknown member "lang" of a term in "o"')),
    # No transaction has a negative number, however it is written.
    ("cypher", {"text": COUNT_AS_OF, "params": {"t": -5}},
     refused("Eval", "Cypher evaluation error: AS OF takes a transaction number, datetime('\u2026') or a parameter "
                     "holding either, not $t holding -5")),
])
def test_a_write_stores_what_was_meant_or_nothing(db, op, args, want):
    db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": 1}])
    db.cypher_write("CREATE (:X {m: -0.0, l: [-0.0, 1]}), (:Y {m: 0.0})")
    assert (live_objects(db, "m"), live_objects(db, "l")) == ([NEG_ZERO, ZERO], [1, NEG_ZERO])
    wrote = refused_or_stored(db, op, args, want, live_objects)
    # Nothing else changed: no value kept beside the one that replaced it.
    if wrote and "m" not in want and "l" not in want:
        assert (live_objects(db, "m"), live_objects(db, "l")) == ([NEG_ZERO, ZERO], [1, NEG_ZERO])


def test_an_integer_too_long_for_a_float_reads_back_as_written(db):
    for n in (LONG, -LONG):
        term = {"datatype": XSD_INTEGER, "lex": str(n)}
        first, again = (db.call("transact", {"ops": [stmt0("assert", p=iri("n"), o=o)]})
                        for o in (n, {"$int": str(n)}))
        assert (len(first["asserted"]), again["asserted"], again["existing"]) == (1, [], first["asserted"])
        assert [t["o"] for t in db.call("triples", {"p": iri("n"), "o": n})] == [term]
        # SPARQL reads the one term, equal to the integer written in its own text.
        q = f"SELECT ?o (STR(?o) AS ?s) {{ ?x <{V}n> ?o FILTER(?o = {n}) }}"
        assert db.call("sparql", {"text": q})["rows"] == [{"o": term, "s": str(n)}]
        assert db.call("sparql", {"text": f"ASK {{ ?x <{V}n> {n} }}"})["value"] is True
        assert db.call("sparql", {"text": f"ASK {{ ?x <{V}n> {n + 1} }}"})["value"] is False
        db.transact([{"op": "retractMatching", "o": n}])
        assert db.call("triples", {"p": iri("n")}) == []


def test_a_transaction_node_and_a_replaced_zero_read_back_as_written(db):
    db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": 1}])  # transaction 1
    made = db.cypher_write("CREATE (z:Z {k: 1})-[:about]->(t {`@id`: 'urn:quarnel:tx:1'}) "
                           "RETURN properties(z), elementId(t)")
    # A statement that ends at a transaction is no property of its start.
    assert made["rows"] == [[{"k": 1}, "urn:quarnel:tx:1"]]
    # As the statement's object it is the same transaction node.
    part = db.call("cypher", {"text": "MATCH (s:Statement) WHERE elementId(s.`sys:predicate`) = $p "
                                      "RETURN elementId(s.`sys:object`)", "params": {"p": V + "about"}})
    assert part["rows"] == [["urn:quarnel:tx:1"]]
    db.cypher_write("CREATE (:X {m: -0.0})")
    db.cypher_write("MATCH (x:X) SET x.m = 0.0")
    (m,), = db.call("cypher", {"text": "MATCH (x:X) RETURN x.m"})["rows"]
    assert (m, math.copysign(1, m)) == (0.0, 1)


def test_a_nan_set_over_a_nan_is_the_value_already_held(db):
    # NaN is one term whatever the sign of its bits: the second SET keeps the statement it finds.
    db.cypher_write("CREATE (:X {m: 0.0 / 0.0})")
    for nan in ["0.0 / 0.0", "-(0.0 / 0.0)"]:
        report = db.cypher_write("MATCH (x:X) SET x.m = " + nan)["report"]
        assert (report["asserted"], report["retracted"], report["superseded"]) == ([], [], []), nan
    assert live_objects(db, "m") == [{"lex": "NaN", "datatype": XSD_DOUBLE}]


XSD_DECIMAL = "http://www.w3.org/2001/XMLSchema#decimal"
XSD_INT = "http://www.w3.org/2001/XMLSchema#int"
TX1 = "{`@id`: 'urn:quarnel:tx:1'}"
MERGE_REFUSED = ("unsupported: MERGE of the transaction node `urn:quarnel:tx:1`: no pattern binds a transaction, so "
                 "MERGE would write its pattern again on every run; write CREATE, or MATCH ... CREATE")
ABOUT = "WHERE elementId(s.`sys:predicate`) = 'urn:quarnel:v:about' "


def term_op(**terms):
    return {"ops": [{"op": "assert", "s": iri("t"), "p": iri("q"), "o": 1, **terms}]}


# What each call stores, answers or refuses. Before each: transaction 1 holds (t, title,
# "chat"@fr), (t, price, 1.50), (t, code, "5"^^xsd:int) and t's label T; transaction 2 the node
# (:A {name: 'a'}); transaction 3 (:Z {name: 'z'})-[:about]->(transaction 1).
@pytest.mark.parametrize("op, args, want", [
    # A term takes the members of its form and no other.
    ("transact", term_op(o={"lex": "chat", "lnag": "fr"}),
     refused("InvalidArgument", 'ops[0]: unknown member "lnag" of a term in "o"')),
    ("transact", term_op(o={"lex": "5", "datattype": XSD_INTEGER}),
     refused("InvalidArgument", 'ops[0]: unknown member "datattype" of a term in "o"')),
    ("transact", term_op(o={"node": 3, "iri": "urn:x:c"}),
     refused("InvalidArgument", 'ops[0]: a term in "o" holds two forms, "iri" and "node"')),
    ("transact", term_op(s={"iri": "urn:x:a", "x": 1}),
     refused("InvalidArgument", 'ops[0]: unknown member "x" of a term in "s"')),
    ("transact", {"ops": [{"op": "supersede", "eid": 1, "patch": {"o": {"lex": "chat", "lang": "fr", "x": 1}}}]},
     refused("InvalidArgument", 'ops[0]: unknown member "x" of a term in "o"')),
    ("triples", {"p": {"iri": V + "title", "lang": "fr"}},
     refused("InvalidArgument", 'unknown member "lang" of a term in "p"')),
    ("transact", term_op(o={"lex": "chat", "lang": "fr"}), {"q": [{"lex": "chat", "lang": "fr"}]}),
    # No pattern binds a transaction, named by its @id no more than found by a scan.
    ("cypher", {"text": f"MATCH (t {TX1}) RETURN count(t)"}, {"rows": [[0]]}),
    ("cypher", {"text": f"MATCH (a:A) MATCH (t {TX1}) RETURN count(*)"}, {"rows": [[0]]}),
    ("cypher", {"text": f"OPTIONAL MATCH (t {TX1}) RETURN t"}, {"rows": [[None]]}),
    ("cypher", {"text": "MATCH (t) WHERE elementId(t) = 'urn:quarnel:tx:1' RETURN count(t)"}, {"rows": [[0]]}),
    ("cypher", {"text": "MATCH (s {`@id`: 'urn:quarnel:stmt:1'}) RETURN count(s)"}, {"rows": [[1]]}),
    # So a MERGE would never find one it wrote: refused, and CREATE writes it.
    ("cypherWrite", {"text": f"MERGE (z:Z {{name: 'z'}})-[:about]->({TX1})"}, refused("Unsupported", MERGE_REFUSED)),
    ("cypherWrite", {"text": f"MERGE (n {TX1}) SET n.note = 'x'"}, refused("Unsupported", MERGE_REFUSED)),
    ("cypherWrite", {"text": "MATCH (s:Statement) " + ABOUT + "WITH s.`sys:object` AS t MERGE (t)<-[:seen]-(:Y)"},
     refused("Unsupported", MERGE_REFUSED)),
    ("cypherWrite", {"text": "MATCH (z:Z) CREATE (z)-[:about]->({`@id`: 'urn:quarnel:tx:2'})"},
     {"about": [{"tx": 1}, {"tx": 2}]}),
    # Numbers start at 1; an IRI of a number in range names the term, any other is a plain IRI.
    ("transact", term_op(s={"node": 0}),
     refused("InvalidTerm", "ops[0]: invalid term in Subject position: node number 0 is too small: numbers start at 1")),
    ("transact", term_op(o={"bnode": 0}),
     refused("InvalidTerm",
             "ops[0]: invalid term in Object position: blank node number 0 is too small: numbers start at 1")),
    ("transact", term_op(o={"iri": "urn:quarnel:node:0"}), {"q": [{"iri": "urn:quarnel:node:0"}]}),
    ("transact", term_op(o={"iri": "urn:quarnel:tx:0"}), {"q": [{"iri": "urn:quarnel:tx:0"}]}),
    ("transact", term_op(o={"iri": "urn:quarnel:stmt:1"}), {"q": [{"stmt": 1}]}),
    # A statement's parts are no properties to write, in Cypher as in SPARQL.
    ("cypherWrite", {"text": "MATCH (s:Statement) SET s.`sys:object` = 3"},
     refused("ReservedNamespace", "reserved namespace: urn:quarnel:sys:object")),
    ("cypherWrite", {"text": "MATCH (s:Statement) SET s.`sys:subject` = 3"},
     refused("ReservedNamespace", "reserved namespace: urn:quarnel:sys:subject")),
    ("cypherWrite", {"text": "MATCH (s:Statement) SET s += {`qn:txAdded`: 3}"},
     refused("ReservedNamespace", "reserved namespace: urn:quarnel:qn:txAdded")),
    ("cypherWrite", {"text": "MATCH (n:A) REMOVE n.`sys:object`"},
     refused("ReservedNamespace", "reserved namespace: urn:quarnel:sys:object")),
    ("cypherWrite", {"text": "MATCH (n:A) SET n = {`sys:predicate`: 1}"},
     refused("ReservedNamespace", "reserved namespace: urn:quarnel:sys:predicate")),
    ("sparql", {"text": "INSERT DATA { <urn:quarnel:stmt:1> sys:object 3 }"},
     refused("ReservedNamespace", "reserved namespace: urn:quarnel:sys:object")),
    # Cypher holds a language-tagged string, a decimal and an xsd:int as a string, a float and a
    # string, and writes back what it holds.
    ("cypherWrite", {"text": "MATCH (n:T) SET n.title = n.title, n.price = n.price, n.n = n.n"},
     {"title": ["chat"], "price": [1.5], "n": ["5"]}),
])
def test_a_write_stores_what_was_meant_in_the_users_words(db, op, args, want):
    db.transact([{"op": "assert", "s": iri("t"), "p": iri("title"), "o": {"lex": "chat", "lang": "fr"}},
                 {"op": "assert", "s": iri("t"), "p": iri("price"), "o": {"lex": "1.50", "datatype": XSD_DECIMAL}},
                 {"op": "assert", "s": iri("t"), "p": iri("n"), "o": {"lex": "5", "datatype": XSD_INT}},
                 {"op": "assert", "s": iri("t"), "p": {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"},
                  "o": iri("T")}])
    db.cypher_write("CREATE (:A {name: 'a'})")
    db.cypher_write(f"CREATE (:Z {{name: 'z'}})-[:about]->({TX1})")
    before = everything(db)
    if "code" in want:
        assert db.fails(op, args) == want
        assert everything(db) == before
        return
    answer = db.call(op, args)
    if "rows" in want:
        assert answer["rows"] == want["rows"]
        assert everything(db) == before
        return
    for name, objects in want.items():
        assert live_objects(db, name) == objects


DAY_MS = 86400000
T = iri("t")
REL = "MATCH ()-[r:R]->() "
READ_ONLY = "unsupported: SET of %s (transaction time is read-only)"
DAYS_2023, DAYS_2024, DAYS_2030 = 19358 * DAY_MS, 19723 * DAY_MS, 21915 * DAY_MS


def stored(db, name):
    """(s, o, validFrom, validTo) of every live statement of the predicate `name`, in a fixed order."""
    return sorted(((t["s"], t["o"], t["validFrom"], t["validTo"]) for t in db.call("triples", {"p": iri(name)})),
                  key=json.dumps)


def stmt_op(name):
    """An assertion of statement 5 again, which names it `name`."""
    return {**term_op()["ops"][0], "as": name}


def date_param(**beside):
    return {"d": {"lex": "2024-01-01", "datatype": XSD_DATE, **beside}}


# What each call stores or refuses. Before each: transaction 1 holds (:A)-[:R {w: 1}]->(:B) with
# the relationship valid from 2024-01-01 (statement 3, its w statement 4); transaction 2
# statement 5, (t, q, 1). Each want names predicates and their live (s, o, validFrom, validTo).
A, B = {"node": 1}, {"node": 2}
R_2024 = [(A, B, DAYS_2024, None)]
W_ON_3 = [({"stmt": 3}, 1, None, None)]


@pytest.mark.parametrize("op, args, want", [
    # A relationship's times in a map are its times, as `SET r.validFrom` has them: the bounds
    # move by one supersession and its properties move with it (statement 6, w 7)...
    ("cypherWrite", {"text": REL + "SET r += {validFrom: date('2023-01-01')}"},
     {"R": [(A, B, DAYS_2023, None)], "w": [({"stmt": 6}, 1, None, None)], "validFrom": []}),
    ("cypherWrite", {"text": REL + "SET r = {w: 2, validTo: date('2030-01-01')}"},
     {"R": [(A, B, DAYS_2024, DAYS_2030)], "w": [({"stmt": 6}, 2, None, None)], "validTo": []}),
    ("cypherWrite", {"text": REL + "SET r += {validFrom: null}"},
     {"R": [(A, B, None, None)], "w": [({"stmt": 6}, 1, None, None)], "validFrom": []}),
    # ... a bound where it is already moves nothing ...
    ("cypherWrite", {"text": REL + "SET r += {validFrom: date('2024-01-01'), w: 1}"}, {"R": R_2024, "w": W_ON_3}),
    # ... and the transaction times, read-only, refuse the whole item, nothing of it written.
    ("cypherWrite", {"text": REL + "SET r += {txAdded: 7}"}, refused("Unsupported", READ_ONLY % "txAdded")),
    ("cypherWrite", {"text": REL + "SET r = {w: 2, txRetracted: 7}"}, refused("Unsupported", READ_ONLY % "txRetracted")),
    ("cypherWrite", {"text": "CREATE (:C)-[:R {w: 1, txAdded: 7}]->(:C)"},
     refused("Unsupported", "unsupported: CREATE of txAdded (transaction time is read-only)")),
    ("cypherWrite", {"text": "MATCH (a:A), (b:B) MERGE (a)-[:R {txRetracted: 7}]->(b)"},
     refused("Unsupported", "unsupported: CREATE of txRetracted (transaction time is read-only)")),
    ("cypherWrite", {"text": REL + "SET r += {w: 2, validFrom: 7}"},
     refused("Eval", "Cypher evaluation error: validFrom must be a date or a datetime, got Integer")),
    ("cypherWrite", {"text": REL + "SET r += {validFrom: date('2031-01-01'), validTo: date('2030-01-01')}"},
     refused("InvalidPatch", "invalid patch: empty interval")),
    # On a node the time names are ordinary keys.
    ("cypherWrite", {"text": "MATCH (a:A) SET a += {validFrom: 5, txAdded: 6}"},
     {"validFrom": [(A, 5, None, None)], "txAdded": [(A, 6, None, None)]}),
    # A term's "datatype" and "lang" hold text; of another kind they are not taken as absent.
    ("transact", term_op(o={"lex": "5", "datatype": {"iri": XSD_INTEGER}}),
     refused("InvalidArgument", 'ops[0]: member "datatype" of a term in "o" must be a string')),
    ("transact", term_op(o={"lex": "5", "datatype": 5}),
     refused("InvalidArgument", 'ops[0]: member "datatype" of a term in "o" must be a string')),
    ("transact", term_op(o={"lex": "chat", "lang": 5}),
     refused("InvalidArgument", 'ops[0]: member "lang" of a term in "o" must be a string')),
    ("transact", term_op(o={"lex": "chat", "lang": ["fr"]}),
     refused("InvalidArgument", 'ops[0]: member "lang" of a term in "o" must be a string')),
    ("transact", term_op(o={"lex": "chat", "lang": None}),
     refused("InvalidArgument", 'ops[0]: member "lang" of a term in "o" must be a string')),
    ("transact", {"ops": [{"op": "supersede", "eid": 5, "patch": {"o": {"lex": "5", "datatype": None}}}]},
     refused("InvalidArgument", 'ops[0]: member "datatype" of a term in "o" must be a string')),
    ("triples", {"o": {"lex": "chat", "lang": None}},
     refused("InvalidArgument", 'member "lang" of a term in "o" must be a string')),
    # A reference is a form of its own, a statement id has one form, each with nothing beside it.
    ("transact", {"ops": [stmt_op("r"), term_op(o={"iri": "urn:x:c", "ref": "r"})["ops"][0]]},
     refused("InvalidArgument", 'ops[1]: a term in "o" holds two forms, "iri" and "ref"')),
    ("transact", {"ops": [stmt_op("r"), term_op(o={"ref": "r", "lnag": "fr"})["ops"][0]]},
     refused("InvalidArgument", 'ops[1]: unknown member "lnag" of a term in "o"')),
    ("transact", {"ops": [stmt_op("r"), term_op(s={"ref": "r", "stmt": 5})["ops"][0]]},
     refused("InvalidArgument", 'ops[1]: a term in "s" holds two forms, "ref" and "stmt"')),
    ("transact", {"ops": [{"op": "retract", "eid": {"stmt": 5, "node": 1}}]},
     refused("InvalidArgument", 'ops[0]: unknown member "node" of a statement id in "eid"')),
    ("transact", {"ops": [stmt_op("r"), {"op": "retract", "eid": {"ref": "r", "stmt": 5}}]},
     refused("InvalidArgument", 'ops[1]: a statement id in "eid" holds two forms, "ref" and "stmt"')),
    ("transact", {"ops": [stmt_op("r"), term_op(o={"ref": "r"})["ops"][0]]},
     {"q": [(T, 1, None, None), (T, {"stmt": 5}, None, None)]}),
    # A typed Cypher parameter takes nothing beside its form either.
    ("cypherWrite", {"text": "CREATE (:D {d: $d})", "params": date_param(lang="en")},
     refused("InvalidArgument", 'unknown member "lang" of a typed value in parameter "d"')),
    ("cypherWrite", {"text": "CREATE (:D {d: $d})", "params": date_param(x=1)},
     refused("InvalidArgument", 'unknown member "x" of a typed value in parameter "d"')),
    ("cypherWrite", {"text": "CREATE (:D {d: $d})", "params": {"d": {"$int": "5", "x": 1}}},
     refused("InvalidArgument", 'unknown member "x" of a typed value in parameter "d"')),
    ("transact", {"ops": [{"op": "cypher", "text": "CREATE (:D {d: $d})", "params": date_param(**{"$int": "5"})}]},
     refused("InvalidArgument", 'ops[0]: a typed value in parameter "d" holds two forms, "$int" and "lex"')),
    ("cypher", {"text": "RETURN $d", "params": {"d": [{"$int": "5", "x": 1}]}},
     refused("InvalidArgument", 'unknown member "x" of a typed value in parameter "d"')),
    ("cypherWrite", {"text": "CREATE ({d: $d})", "params": date_param()},
     {"d": [({"node": 3}, {"lex": "2024-01-01", "datatype": XSD_DATE}, None, None)]}),
])
def test_a_write_stores_what_was_meant_in_every_form(db, op, args, want):
    db.cypher_write("CREATE (:A)-[:R {w: 1, validFrom: date('2024-01-01')}]->(:B)")
    db.transact([term_op()["ops"][0]])
    assert stored(db, "R") == R_2024 and stored(db, "w") == W_ON_3 and stored(db, "q") == [(T, 1, None, None)]
    refused_or_stored(db, op, args, want, stored)
