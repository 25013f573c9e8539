import pytest

from conftest import iri

P = iri("p")


def fill(db):
    first = db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": "one", "validFrom": -1000, "validTo": 1000}])
    second = db.transact([{"op": "assert", "s": iri("a"), "p": P, "o": "two"}])
    return first, second


def test_views(db):
    first, second = fill(db)
    assert sorted(db.call("values", {"s": iri("a"), "key": P})) == ["one", "two"]
    assert db.call("values", {"s": iri("a"), "key": P, "view": {"kind": "asOf", "tx": 1, "instant": None}}) == ["one"]
    assert db.call("values", {"s": iri("a"), "key": P, "view": {"kind": "asOf", "tx": 0}}) == []
    huge = {"kind": "asOf", "tx": 18446744073709551615}
    assert sorted(db.call("values", {"s": iri("a"), "key": P, "view": huge})) == ["one", "two"]
    at = {"kind": "asOf", "instant": first["instant"]}
    assert db.call("values", {"s": iri("a"), "key": P, "view": at}) == ["one"]
    valid = {"kind": "now", "validAt": 5000}
    assert db.call("values", {"s": iri("a"), "key": P, "view": valid}) == ["two"]
    t = [x for x in db.call("triples", {"s": iri("a")}) if x["o"] == "one"][0]
    assert t["validFrom"] == -1000 and t["tRet"] is None and t["retKind"] is None
    assert len(db.call("triples", {"view": None})) == 2


def test_view_errors(db):
    for view, message in [
        ({"kind": "asOf"}, "an asOf view needs exactly one of tx and instant"),
        ({"kind": "asOf", "tx": 1, "instant": 5}, "an asOf view needs exactly one of tx and instant"),
        ({"kind": "asOf", "tx": -1}, "tx must be a non-negative integer"),
        ({"kind": "asOf", "tx": "1"}, "tx must be a non-negative integer"),
        ({"kind": "later"}, 'unknown view kind "later"'),
        ({"kind": "asOf", "instant": 1.5}, "time 1.5 is not an integer of milliseconds"),
        (7, "`view` must be an object"),
        ({"kind": 7}, "`kind` must be a string"),
        ({"kind": "now", "validat": 5}, 'unknown member "validat" of view'),
    ]:
        assert db.fails("triples", {"view": view}) == {"code": "InvalidArgument", "message": message}


def test_read_argument_rules(db):
    fill(db)
    assert db.fails("values", {"s": iri("nobody")}) == {"code": "InvalidArgument", "message": "`key` is required"}
    assert db.call("values", {"s": iri("nobody"), "key": P}) == []
    assert db.call("triples", {"s": None}) != []
    assert db.call("triples", {"o": "never stored anywhere"}) == []
    assert db.fails("triples", {"s": []})["message"] == "[] is not a term"
    events = db.call("events", {})
    assert [e["op"] for e in events] == ["assert", "assert"] and events[0]["kind"] is None
    assert db.call("events", {"since": 1}) == events[1:]


# A count or a limit past 2^64 - 1, however long, asks for no less than the largest: each answers
# as 2^64 - 1 does.
def test_counts_past_64_bits_answer_as_the_largest(db):
    fill(db)
    db.transact([{"op": "assert", "s": iri(a), "p": iri("knows"), "o": iri(b)} for a, b in [("a", "b"), ("b", "c")]])
    path = {"start": iri("a"), "path": "knows+"}
    unbounded = db.call("path", path)
    latest = db.call("triples", {"view": {"kind": "asOf", "tx": 2**64 - 1}})
    assert len(unbounded) == 2 and len(latest) == 4
    for n in [2**64, 10**30, 10**399]:
        assert db.call("events", {"since": n}) == [], n
        assert db.call("path", {**path, "maxHops": n}) == unbounded, n
        assert db.call("triples", {"view": {"kind": "asOf", "tx": n}}) == latest, n
        # A limit on the cascade lets any cascade run: retracting a statement retracts the one about it.
        made = db.transact([{"op": "assert", "s": iri("c"), "p": P, "o": 1, "as": "s"},
                            {"op": "assert", "s": {"ref": "s"}, "p": iri("source"), "o": "doc"}])
        done = db.call("transact", {"ops": [{"op": "retract", "eid": made["asserted"][0]}],
                                    "options": {"maxCascade": n}})
        assert sorted(r["eid"] for r in done["retracted"]) == made["asserted"], n


@pytest.mark.parametrize("op, args, message", [
    *[("events", {"since": n}, "`since` must be a non-negative integer") for n in (-1, -10**399, 2.0, "1", 1e30)],
    *[("path", {"start": iri("a"), "path": "knows+", "maxHops": n}, "`maxHops` must be a non-negative integer")
      for n in (-2**64, -10**399, 1e30)],
    *[("triples", {"view": {"kind": "asOf", "tx": n}}, "tx must be a non-negative integer") for n in (-10**30, 2.0, "1")],
    *[("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": P, "o": 1}], "options": {"maxCascade": n}},
       "maxCascade must be a non-negative integer") for n in (-10**399, 1e30, "5")],
])
def test_a_count_that_is_no_non_negative_integer_is_refused(db, op, args, message):
    fill(db)
    before = db.call("triples", {"view": {"kind": "history"}}), db.call("events", {})
    assert db.fails(op, args) == {"code": "InvalidArgument", "message": message}
    assert (db.call("triples", {"view": {"kind": "history"}}), db.call("events", {})) == before


def test_path_operation(db):
    ops = [{"op": "assert", "s": iri(a), "p": iri("knows"), "o": iri(b)}
           for a, b in [("a", "b"), ("b", "c"), ("c", "a"), ("c", "d")]]
    db.transact(ops)
    reach = db.call("path", {"start": iri("a"), "path": "<urn:quarnel:v:knows>+"})
    assert sorted(r["end"]["iri"] for r in reach) == [f"urn:quarnel:v:{x}" for x in "abcd"]
    assert all(r["path"] is None for r in reach)
    shortest = db.call("path", {"start": iri("a"), "path": "knows+", "mode": "anyShortest"})
    to_d = [r for r in shortest if r["end"] == iri("d")][0]
    assert to_d["hops"] == 3
    assert [n["iri"] for n in to_d["path"]["nodes"]] == [f"urn:quarnel:v:{x}" for x in "abcd"]
    assert {h["dir"] for h in to_d["path"]["hops"]} == {"out"}
    assert all(h["kind"] == "stored" and h["predicate"] == iri("knows") for h in to_d["path"]["hops"])
    assert db.call("path", {"start": iri("a"), "path": "knows", "maxHops": 0}) == []
    assert db.call("path", {"start": iri("nobody"), "path": "knows+"}) == []
    assert db.fails("path", {"start": iri("a"), "path": "knows", "mode": "bad"})["message"] == 'unknown path mode "bad"'
    assert db.fails("path", {"start": iri("a")})["message"] == "`path` is required"
    assert db.fails("path", {"start": iri("a"), "path": "(knows"})["code"] == "Parse"


def test_path_through_statement_parts(db):
    r = db.transact([{"op": "assert", "s": iri("a"), "p": iri("knows"), "o": iri("b")}])
    rows = db.call("path", {"start": iri("a"), "path": "^sys:subject/sys:object", "mode": "trail"})
    assert [r["end"] for r in rows] == [iri("b")]
    kinds = [(h["kind"], h["predicate"]["iri"]) for h in rows[0]["path"]["hops"]]
    assert kinds == [("subject", "urn:quarnel:sys:subject"), ("object", "urn:quarnel:sys:object")]
    assert rows[0]["path"]["nodes"][1] == {"stmt": r["asserted"][0]}


def test_cypher_writes_run_as_operations(db):
    assert db.call("cypherWrite", {"text": "RETURN 1 AS one"})["rows"] == [[1]]
    r = db.transact([{"op": "cypher", "text": "RETURN 1 AS one"}])
    assert r["results"] == [{"columns": ["one"], "rows": [[1]]}]


def test_request_numbers_beyond_the_signed_range(db):
    fill(db)
    assert db.call("events", {"since": 18446744073709551615}) == []
    assert db.fails("triples", {"s": {"node": 1152921504606846976}})["message"] == \
        '{"node":1152921504606846976} is not a term'
    assert db.fails("transact", {"ops": [{"op": "retract", "eid": 1152921504606846977}]})["message"] == \
        "ops[0]: 1152921504606846977 is not a statement id"


# Integers past 2^53, written through Cypher or `transact`: every reader answers `$int`, and
# the answer written back is the same integer. 2^59 and beyond are stored apart from smaller
# ones; past 64 bits an integer is a typed literal.
INTEGERS = [2**53 + 1, -(2**53 + 1), 2**59 - 1, 2**59, -(2**59) - 1, 2**60, 2**62, 2**63 - 1, -(2**63)]


def test_every_reader_gives_one_form_of_a_large_integer(db):
    db.cypher_write("UNWIND $ks AS k CREATE (:N {k: k})", {"ks": [{"$int": str(k)} for k in INTEGERS]})
    db.transact([{"op": "assert", "s": iri("t%d" % i), "p": iri("k"), "o": {"$int": str(k)}}
                 for i, k in enumerate(INTEGERS)])
    want = sorted([str(k) for k in INTEGERS] * 2)
    forms = {
        "cypher": [r[0] for r in db.call("cypher", {"text": "MATCH (n) RETURN n.k"})["rows"]],
        "sparql": [r["o"] for r in db.call("sparql", {"text": "SELECT ?o { ?s <urn:quarnel:v:k> ?o }"})["rows"]],
        "triples": [t["o"] for t in db.call("triples", {"p": iri("k")})],
        "values": db.call("values", {"s": iri("t6"), "key": iri("k")}) * 2,
    }
    assert sorted(v["$int"] for v in forms["cypher"]) == want
    assert sorted(v["$int"] for v in forms["sparql"]) == want
    assert sorted(v["$int"] for v in forms["triples"]) == want
    assert forms["values"] == [{"$int": str(2**62)}] * 2
    # written back, each answer finds its statement again
    for t in db.call("triples", {"p": iri("k")}):
        assert db.call("triples", {"s": t["s"], "p": iri("k"), "o": t["o"]}) == [t]
    # beyond 64 bits the typed literal stays
    huge = {"lex": str(2**64), "datatype": "http://www.w3.org/2001/XMLSchema#integer"}
    db.transact([{"op": "assert", "s": iri("h"), "p": iri("k"), "o": huge}])
    assert db.call("values", {"s": iri("h"), "key": iri("k")}) == [huge]
