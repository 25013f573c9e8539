import pytest

from conftest import iri

P = iri("p")
EMPTY = {"asserted": [], "existing": [], "retracted": [], "superseded": [], "memberships": [],
         "membershipsRetracted": []}
SUM = "UNWIND $xs AS x RETURN sum(x) AS s"


def test_cypher_write_answers_the_result_with_the_report(db):
    out = db.call("cypherWrite", {"text": SUM, "params": {"xs": [1, 2]}})
    report = out.pop("report")
    assert out == {"columns": ["s"], "rows": [[3]]}
    assert report.pop("instant") > 0
    assert report == {"t": 1, **EMPTY}
    assert db.transact([])["t"] == 2


def test_cypher_operations_answer_in_the_results_of_transact(db):
    r = db.transact([
        {"op": "assert", "s": iri("a"), "p": P, "o": 1, "as": "a"},
        {"op": "cypher", "text": SUM, "params": {"xs": [4, 5]}, "as": "ignored"},
        {"op": "cypher", "text": "RETURN 1 AS one"},
    ])
    first = r["results"][0]["eid"]
    assert r["results"][1:] == [{"columns": ["s"], "rows": [[9]]}, {"columns": ["one"], "rows": [[1]]}]
    # a cypher operation names nothing
    assert r["refs"] == {"a": first} and r["asserted"] == [first]


def test_a_failing_statement_rolls_back_the_whole_list(db):
    err = db.fails("transact", {"ops": [
        {"op": "assert", "s": iri("a"), "p": P, "o": 1},
        {"op": "cypher", "text": "RETURN 1 AS one"},
        {"op": "cypher", "text": "RETURN 7 / 0"},
        {"op": "assert", "s": iri("b"), "p": P, "o": 2},
    ]})
    assert err["message"].endswith("division by zero")
    assert db.call("triples", {}) == []
    assert db.transact([])["t"] == 1
    # the same for a statement of its own
    assert db.fails("cypherWrite", {"text": "RETURN 7 / 0"}) == err
    assert db.transact([])["t"] == 2


def test_dry_runs_answer_as_a_commit_and_leave_nothing(db):
    dry = db.call("cypherWrite", {"text": "RETURN 2 AS two", "options": {"dryRun": True}})
    assert dry["rows"] == [[2]] and dry["report"]["t"] == 1
    r = db.transact([
        {"op": "assert", "s": iri("a"), "p": P, "o": 1},
        {"op": "cypher", "text": "RETURN 3 AS three"},
    ], dryRun=True)
    assert r["results"][1] == {"columns": ["three"], "rows": [[3]]} and len(r["asserted"]) == 1
    assert db.call("triples", {}) == []
    assert db.call("cypherWrite", {"text": "RETURN 1"})["report"]["t"] == 1


@pytest.mark.parametrize("op, args, message", [
    ("cypherWrite", {}, "`text` must be a string"),
    ("cypherWrite", {"text": ["RETURN 1"]}, "`text` must be a string"),
    ("cypherWrite", {"text": "RETURN 1", "params": [1]}, "params must be an object"),
    ("cypherWrite", {"text": "RETURN 1", "options": {"dryRun": 1}}, "dryRun must be a boolean"),
    ("transact", {"ops": [{"op": "cypher"}]}, "`text` must be a string"),
    ("transact", {"ops": [{"op": "assert", "s": iri("a"), "p": P, "o": 1},
                          {"op": "cypher", "text": "RETURN $x", "params": {"x": {"$int": "1x"}}}]},
     '"1x" does not fit a 64-bit integer'),
])
def test_bad_arguments_commit_nothing(db, op, args, message):
    assert db.fails(op, args) == {"code": "InvalidArgument", "message": message}
    assert db.call("triples", {}) == []
    assert db.transact([])["t"] == 1


def test_cypher_operation_runs_inside_with(db):
    err = db.fails("with", {"ops": [{"op": "cypher", "text": "RETURN 7 / 0"}], "queries": []})
    assert err["message"].endswith("division by zero")
    out = db.call("with", {"ops": [{"op": "cypher", "text": "RETURN 1"}],
                           "queries": [{"op": "cypher", "text": "RETURN 2 AS two"}]})
    assert out == {"results": [{"columns": ["two"], "rows": [[2]]}]}
