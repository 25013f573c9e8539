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
    assert db.fails("path", {"start": iri("a")})["message"] == "`path` must be a string"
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
