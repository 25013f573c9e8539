"""The read operation `cypher`: statements that touch no stored graph, their exact results and
their exact errors."""

import pytest

from conftest import iri

BIG = {"$int": "9007199254740993"}
MIN = {"$int": "-9223372036854775808"}


def rows(db, text, params=None):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    return db.call("cypher", args)


def error(db, text, params=None):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    return db.fails("cypher", args)


def single(db, text, params=None):
    out = rows(db, text, params)
    assert len(out["rows"]) == 1 and len(out["columns"]) == 1, out
    return out["rows"][0][0]


@pytest.mark.parametrize("text, value", [
    # arithmetic and concatenation
    ("RETURN 7 / 2", 3),
    ("RETURN -7 / 2", -3),
    ("RETURN -7 % 2", -1),
    ("RETURN 2 ^ 3", 8.0),
    ("RETURN 7.0 / 0", "Infinity"),
    ("RETURN 0.0 / 0.0 = 0.0 / 0.0", False),
    ("RETURN 1 + 0.5", 1.5),
    ("RETURN 'a' + 1", "a1"),
    ("RETURN 1 + 'a'", "1a"),
    ("RETURN 'a' + 1.5", "a1.5"),
    ("RETURN 'x' + 2.0", "x2.0"),
    ("RETURN 'a' + [1]", ["a", 1]),
    ("RETURN [1] + [2, 3]", [1, 2, 3]),
    ("RETURN {a: 1} + [2]", [{"a": 1}, 2]),
    ("RETURN [1] + null", None),
    ("RETURN 9007199254740992 + 1", BIG),
    ("RETURN -9223372036854775807 - 1", MIN),
    # null logic
    ("RETURN true OR null", True),
    ("RETURN null AND false", False),
    ("RETURN null XOR true", None),
    ("RETURN NOT null", None),
    ("RETURN null IS NULL", True),
    ("RETURN null IS NOT NULL", False),
    ("RETURN null = null", None),
    ("RETURN 1 = 1.0", True),
    ("RETURN 9007199254740993 = 9007199254740992.0", False),
    ("RETURN '1' = 1", False),
    ("RETURN [1, null] = [1, 2]", None),
    ("RETURN [1, null] = [2, 2]", False),
    ("RETURN 1 < 'a'", None),
    ("RETURN 1 < 0.0 / 0.0", False),
    ("RETURN [1, 2] < [1, 2, 0]", True),
    ("RETURN 1 IN [1, null]", True),
    ("RETURN 2 IN [1, null]", None),
    ("RETURN null IN []", False),
    ("RETURN 'abc' STARTS WITH ''", True),
    ("RETURN 1 STARTS WITH 'a'", None),
    ("RETURN 'abc' CONTAINS 'bc'", True),
    ("RETURN 'abc' ENDS WITH 'ab'", False),
    # regular expressions match the whole text
    ("RETURN 'abc' =~ 'b'", False),
    ("RETURN 'abc' =~ '.*b.*'", True),
    ("RETURN 'a' =~ 'a|b'", True),
    ("RETURN 'ab' =~ 'a|b'", False),
    ("RETURN 'a' =~ null", None),
    ("RETURN null =~ 1", None),
    # lists, maps, indexing, slicing
    ("RETURN [1, 2, 3][-1]", 3),
    ("RETURN [1, 2, 3][3]", None),
    ("RETURN [1, 2, 3][-4]", None),
    ("RETURN {a: 1}['a']", 1),
    ("RETURN [1, 2, 3][1..]", [2, 3]),
    ("RETURN [1, 2, 3][-2..]", [2, 3]),
    ("RETURN [1, 2, 3][2..1]", []),
    ("RETURN [1, 2, 3][..10]", [1, 2, 3]),
    ("RETURN [1, 2, 3][null..2]", None),
    ("RETURN {a: 1}.b", None),
    ("RETURN null.x", None),
    ("RETURN {b: 'x', a: 1, b: 2}", {"a": 1, "b": 2}),
    ("WITH {a: 1, k: 0} AS m RETURN m{.a, .*, z: 2, k: 1}", {"a": 1, "k": 1, "z": 2}),
    ("WITH {k: 1} AS m, 5 AS v RETURN m{v, .k}", {"k": 1, "v": 5}),
    # CASE, comprehensions, quantifiers, reduce
    ("RETURN CASE WHEN 1 THEN 'a' ELSE 'b' END", "b"),
    ("RETURN CASE null WHEN null THEN 1 END", None),
    ("RETURN CASE 2 WHEN 1 THEN 'one' WHEN 2.0 THEN 'two' END", "two"),
    ("RETURN [x IN [1, 2, 3] WHERE x > 1 | x * 10]", [20, 30]),
    ("RETURN [x IN null | x]", None),
    ("RETURN all(x IN [] WHERE x > 0)", True),
    ("RETURN single(x IN [] WHERE true)", False),
    ("RETURN any(x IN [null, false] WHERE x)", None),
    ("RETURN single(x IN [true, true, null] WHERE x)", False),
    ("RETURN none(x IN [false] WHERE x)", True),
    ("RETURN reduce(s = 0, x IN [1, 2, 3] | s + x)", 6),
    ("RETURN reduce(s = 0, x IN null | s + x)", None),
    ("RETURN reduce(x = 1, x IN [5] | x)", 5),
    ("RETURN EXISTS { UNWIND [1, 2] AS y WITH y WHERE y > 1 RETURN y }", True),
    ("RETURN EXISTS { UNWIND [] AS y RETURN y }", False),
    # floats in results
    ("RETURN -0.0 * 1", -0.0),
    ("RETURN 0.1 + 0.2", 0.30000000000000004),
])
def test_expressions(db, text, value):
    got = single(db, text)
    assert got == value and type(got) is type(value), (got, value)


@pytest.mark.parametrize("text, message", [
    ("RETURN 9223372036854775807 + 1", "integer overflow"),
    ("RETURN -9223372036854775807 - 2", "integer overflow"),
    ("RETURN 4611686018427387904 * 2", "integer overflow"),
    ("RETURN (-9223372036854775807 - 1) / -1", "integer overflow"),
    ("RETURN (-9223372036854775807 - 1) % -1", "integer overflow"),
    ("WITH -9223372036854775807 - 1 AS m RETURN -m", "integer overflow"),
    ("RETURN 7 / 0", "division by zero"),
    ("RETURN 7 % 0", "modulo by zero"),
    ("RETURN false AND 1", "type mismatch: boolean operator is not defined for Integer"),
    ("RETURN 1 AND false", "type mismatch: boolean operator is not defined for Integer"),
    ("RETURN 1 =~ 'a'", "type mismatch: =~ is not defined for Integer and String"),
    ("RETURN 1 IN 1", "type mismatch: IN is not defined for Integer"),
    ("RETURN +true", "type mismatch: unary + is not defined for Boolean"),
    ("RETURN -'a'", "type mismatch: unary - is not defined for String"),
    ("RETURN NOT 1", "type mismatch: NOT is not defined for Integer"),
    ("RETURN [1] - 1", "type mismatch: arithmetic is not defined for List and Integer"),
    ("RETURN (5).x", "type mismatch: property access is not defined for Integer"),
    ("RETURN [1, 2, 3]['a']", "type mismatch: indexing is not defined for List and String"),
    ("RETURN [1, 2, 3][1.5..]", "type mismatch: slice bound is not defined for Float"),
    ("RETURN 'abc'[0..1]", "type mismatch: slicing is not defined for String"),
    ("RETURN [x IN 5 | x]", "type mismatch: list comprehension is not defined for Integer"),
    ("RETURN none(x IN [1] WHERE x)", "type mismatch: quantifier predicate is not defined for Integer"),
    ("RETURN reduce(s = 0, x IN 1 | s)", "type mismatch: reduce is not defined for Integer"),
    ("RETURN 1:Label", "type mismatch: label predicate is not defined for Integer"),
])
def test_evaluation_errors(db, text, message):
    assert error(db, text) == {"code": "Eval", "message": "Cypher evaluation error: " + message}


@pytest.mark.parametrize("pattern", ["(", "a)|(?:.*"])
def test_invalid_regular_expression(db, pattern):
    # The pattern is compiled on its own: an unbalanced one cannot escape the full match.
    e = error(db, "RETURN 'xyz' =~ $p", {"p": pattern})
    assert e["code"] == "Eval"
    assert e["message"].startswith("Cypher evaluation error: invalid regular expression: ")


@pytest.mark.parametrize("text, message", [
    ("RETURN x", "Cypher parse error at 1:8: variable `x` is not defined"),
    ("RETURN $missing", "Cypher parse error at 1:8: missing parameter `$missing`"),
    ("UNWIND [sum(1)] AS x RETURN x",
     "Cypher parse error at 1:9: aggregate function used in a position that does not allow it"),
])
def test_statements_are_checked_before_they_run(db, text, message):
    assert error(db, text) == {"code": "Parse", "message": message}


@pytest.mark.parametrize("text, columns, expected", [
    ("UNWIND [1, 2] AS x UNWIND [10, 20] AS y RETURN x, y", ["x", "y"], [[1, 10], [1, 20], [2, 10], [2, 20]]),
    ("UNWIND [] AS x RETURN x", ["x"], []),
    ("UNWIND null AS x RETURN x", ["x"], []),
    ("UNWIND 5 AS x RETURN x", ["x"], [[5]]),
    ("UNWIND [1, [2, 3]] AS x RETURN x", ["x"], [[1], [[2, 3]]]),
    ("UNWIND [3, 1] AS b UNWIND [2] AS a RETURN *", ["a", "b"], [[2, 3], [2, 1]]),
    ("UNWIND [1] AS b UNWIND [2] AS a RETURN *, a + b AS s", ["a", "b", "s"], [[2, 1, 3]]),
    ("UNWIND [1] AS x RETURN x + 1, x", ["x + 1", "x"], [[2, 1]]),
    ("WITH 1 AS x WITH x + 1 AS y RETURN *", ["y"], [[2]]),
    ("UNWIND [1] AS x WITH x RETURN x", ["x"], [[1]]),
    # a backquoted variable passed on by WITH is still that variable; RETURN names its column as written
    ("UNWIND [1] AS `a b` WITH `a b` WITH `a b`, count(*) AS c RETURN `a b` + c AS s, `a b`",
     ["s", "`a b`"], [[2, 1]]),
    # grouping
    ("UNWIND [2, 1, 2, 3] AS x RETURN x, count(*)", ["x", "count(*)"], [[2, 2], [1, 1], [3, 1]]),
    ("UNWIND [1, 1.0] AS x RETURN x, count(*)", ["x", "count(*)"], [[1, 2]]),
    ("UNWIND [null, 1, null] AS x RETURN x, count(*) AS n", ["x", "n"], [[None, 2], [1, 1]]),
    ("UNWIND [] AS x RETURN count(*)", ["count(*)"], [[0]]),
    ("UNWIND [] AS x RETURN collect(x)", ["collect(x)"], [[[]]]),
    ("UNWIND [] AS x RETURN sum(x), avg(x), min(x), max(x)", ["sum(x)", "avg(x)", "min(x)", "max(x)"],
     [[None, None, None, None]]),
    ("UNWIND [] AS x RETURN x, count(*)", ["x", "count(*)"], []),
    ("UNWIND [1, 2, 3, 4] AS x RETURN x % 2 AS k, sum(x) AS s, collect(x) AS c",
     ["k", "s", "c"], [[1, 4, [1, 3]], [0, 6, [2, 4]]]),
    ("UNWIND [1, 2] AS x RETURN count(*) + x", ["count(*) + x"], [[3]]),
    # DISTINCT
    ("UNWIND [1, 1.0, 2] AS x RETURN DISTINCT x", ["x"], [[1], [2]]),
    ("UNWIND [[1], [1], {a: 1}, {a: 1.0}] AS x RETURN DISTINCT x", ["x"], [[[1]], [{"a": 1}]]),
])
def test_rows(db, text, columns, expected):
    assert rows(db, text) == {"columns": columns, "rows": expected}


@pytest.mark.parametrize("text, expected", [
    ("count(x)", 3), ("count(DISTINCT x)", 2), ("sum(x)", 4.0), ("avg(x)", 4 / 3),
    ("min(x)", 1), ("max(x)", 2), ("collect(x)", [1, 1.0, 2]), ("collect(DISTINCT x)", [1, 2]),
    ("stDev(x)", 0.5773502691896257), ("stDevP(x)", 0.4714045207910317),
    ("percentileDisc(x, 0.5)", 1.0), ("percentileCont(x, 0.5)", 1.0),
])
def test_aggregates_skip_nulls(db, text, expected):
    got = single(db, "UNWIND [1, null, 1.0, 2] AS x RETURN " + text)
    assert got == expected and type(got) is type(expected), (got, expected)


@pytest.mark.parametrize("values, text, expected", [
    ("[2, 4, 4, 4, 5, 5, 7, 9]", "stdev(x)", 2.138089935299395),
    ("[2, 4, 4, 4, 5, 5, 7, 9]", "stdevp(x)", 2.0),
    ("[3]", "stdev(x)", 0.0),
    ("[null]", "stdev(x)", 0.0),
    ("[null]", "count(x)", 0),
    ("[null]", "percentileCont(x, 0.5)", None),
    ("[1, 2]", "sum(x)", 3),
    ("[1, 2.5]", "sum(x)", 3.5),
    ("[1, 2]", "avg(x)", 1.5),
    ("[3, null, 1]", "min(x)", 1),
    ("[1, 'a']", "max(x)", 1),
    ("[1, 'a']", "min(x)", "a"),
    ("[1, 1.0]", "min(x)", 1),
    ("[1, 1.0]", "max(x)", 1.0),
    ("[2, 1, 2]", "collect(DISTINCT x)", [2, 1]),
    ("[1, 2, 3, 4]", "percentileDisc(x, 0)", 1),
    ("[1, 2, 3, 4]", "percentileDisc(x, 0.5)", 2),
    ("[1, 2, 3, 4]", "percentileDisc(x, 0.6)", 3),
    ("[1, 2, 3, 4]", "percentileDisc(x, 1)", 4),
    ("[1, 2, 3, 4]", "percentileCont(x, 0.25)", 1.75),
    ("[1, 2, 3, 4]", "percentileCont(x, 0.5)", 2.5),
    ("[1, 2.0]", "percentileDisc(x, 1)", 2.0),
    # NaN sorts after every number
    ("[0.0 / 0.0, 1.0, 2.0]", "percentileDisc(x, 0)", 1.0),
    ("[0.0 / 0.0, 1.0, 2.0]", "percentileCont(x, 0.5)", 2.0),
    ("[0.0 / 0.0, 1.0, 2.0]", "percentileDisc(x, 1)", "NaN"),
    ("[0.0 / 0.0, 1, 2]", "max(x)", "NaN"),
])
def test_aggregates(db, values, text, expected):
    got = single(db, "UNWIND " + values + " AS x RETURN " + text)
    assert got == expected and type(got) is type(expected), (got, expected)


@pytest.mark.parametrize("text, message", [
    ("UNWIND [9223372036854775807, 1, -5] AS x RETURN sum(x)", "integer overflow"),
    ("UNWIND [9223372036854775807, 1.5, 1] AS x RETURN sum(x)", "integer overflow"),
    ("UNWIND ['a'] AS x RETURN sum(x)", "sum() is not defined for String"),
    ("UNWIND ['a'] AS x RETURN avg(x)", "avg() is not defined for String"),
    ("UNWIND [1] AS x RETURN percentileCont(x, 1.5)", "percentile must be between 0 and 1"),
    ("UNWIND [1] AS x RETURN percentileCont(x, 0.0 / 0.0)", "percentile must be between 0 and 1"),
    ("UNWIND [1] AS x RETURN percentileDisc(x, 0.0 / 0.0)", "percentile must be between 0 and 1"),
    ("UNWIND [1] AS x RETURN percentileCont(x, null)", "percentile needs a number in [0, 1]"),
    ("UNWIND [1] AS x RETURN percentileCont(x)", "percentile needs a number in [0, 1]"),
    ("UNWIND ['a'] AS x RETURN percentileCont(x, 0.5)", "percentilecont() is not defined for String"),
    ("UNWIND [true] AS x RETURN stDev(x)", "stdev() is not defined for Boolean"),
    ("UNWIND [1] AS x RETURN COUNT()", "COUNT() needs an argument"),
])
def test_aggregate_errors(db, text, message):
    assert error(db, text) == {"code": "Eval", "message": "Cypher evaluation error: " + message}


def test_order_by_mixed_kinds_and_nulls(db):
    text = "UNWIND [null, 2, 1.5, 'b', true, [1], {k: 1}, 0.0 / 0.0, 9007199254740993, 9007199254740992.0] AS x "
    asc = rows(db, text + "RETURN x ORDER BY x")["rows"]
    assert [r[0] for r in asc] == [{"k": 1}, [1], "b", True, 1.5, 2, 9007199254740992.0, BIG, "NaN", None]
    desc = rows(db, text + "RETURN x ORDER BY x DESC")["rows"]
    assert [r[0] for r in desc][0] is None and [r[0] for r in desc][-1] == {"k": 1}


def test_order_by_is_stable_and_sees_the_source_row(db):
    out = rows(db, "UNWIND [[1, 'b'], [2, 'a'], [1, 'a'], [2, 'b']] AS p "
                   "RETURN p[1] AS name ORDER BY p[0] DESC")
    assert out["rows"] == [["a"], ["b"], ["b"], ["a"]]
    out = rows(db, "UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY y DESC")
    assert out["rows"] == [[3], [2], [1]]
    out = rows(db, "UNWIND [1, 2, 2, 3, 3, 3] AS x RETURN x, count(*) AS n ORDER BY count(*) DESC, x")
    assert out["rows"] == [[3, 3], [2, 2], [1, 1]]


def test_order_by_survives_numbers_past_2_to_the_53(db):
    big = 9007199254740992
    items = ", ".join(f"{big + d}, {big + d}.0" for d in [3, 1, 2, 0, 5, 4] * 40)
    out = rows(db, f"UNWIND [{items}, -1] AS x RETURN x ORDER BY x")["rows"]
    assert len(out) == 481 and out[0] == [-1]


@pytest.mark.parametrize("tail, params, expected", [
    ("SKIP 1 LIMIT 2", {}, [[2], [3]]),
    ("SKIP $s LIMIT $l", {"s": 2, "l": 2}, [[3], [4]]),
    ("LIMIT 0", {}, []),
    ("SKIP 10", {}, []),
    ("LIMIT 2 + 1", {}, [[1], [2], [3]]),
    ("LIMIT $l", {"l": {"$int": "2"}}, [[1], [2]]),
])
def test_skip_and_limit(db, tail, params, expected):
    assert rows(db, "UNWIND [1, 2, 3, 4] AS x RETURN x ORDER BY x " + tail, params)["rows"] == expected


@pytest.mark.parametrize("tail, params, message", [
    ("SKIP $s", {"s": -1}, "SKIP must not be negative"),
    ("LIMIT $l", {"l": 1.5}, "LIMIT must be an integer, got Float"),
    ("LIMIT $l", {"l": None}, "LIMIT must be an integer, got Null"),
    ("LIMIT null", {}, "LIMIT must be an integer, got Null"),
    ("SKIP $s LIMIT $l", {"s": "a", "l": -1}, "SKIP must be an integer, got String"),
])
def test_skip_and_limit_errors(db, tail, params, message):
    assert error(db, "UNWIND [1] AS x RETURN x " + tail, params) == {
        "code": "Eval", "message": "Cypher evaluation error: " + message}
    # also without rows
    assert error(db, "UNWIND [] AS x RETURN x " + tail, params)["message"].endswith(message)


def test_with_where_runs_after_limit(db):
    out = rows(db, "UNWIND [3, 1, 2] AS x WITH x ORDER BY x LIMIT 2 WHERE x > 1 RETURN x")
    assert out["rows"] == [[2]]
    assert rows(db, "UNWIND [1, 2] AS x WITH x WHERE 1 RETURN x")["rows"] == []
    out = rows(db, "UNWIND [1, 2, 2] AS x WITH x, count(*) AS n WHERE n > 1 RETURN x")
    assert out["rows"] == [[2]]


@pytest.mark.parametrize("text, expected", [
    ("RETURN 1 AS x UNION RETURN 1 AS x", [[1]]),
    ("RETURN 1 AS x UNION ALL RETURN 1 AS x", [[1], [1]]),
    ("RETURN 1 AS x UNION RETURN 1.0 AS x", [[1]]),
    ("UNWIND [1, 2, 1] AS x RETURN x UNION UNWIND [3, 2] AS x RETURN x", [[1], [2], [3]]),
    ("UNWIND [1, 1] AS x RETURN x UNION ALL RETURN 2 AS x", [[1], [1], [2]]),
])
def test_union(db, text, expected):
    assert rows(db, text) == {"columns": ["x"], "rows": expected}


def test_statement_without_return_has_no_columns(db):
    assert rows(db, "UNWIND [1, 2] AS x WITH x") == {"columns": [], "rows": []}


@pytest.mark.parametrize("param, expected", [
    (None, None),
    (True, True),
    (7, 7),
    (-7, -7),
    (9223372036854775807, {"$int": "9223372036854775807"}),
    (1.5, 1.5),
    ("text", "text"),
    ([1, "a", None, [2]], [1, "a", None, [2]]),
    ({"b": 1, "a": {"c": []}}, {"a": {"c": []}, "b": 1}),
    ({"$int": "-9223372036854775808"}, MIN),
    ({"$int": "+12"}, 12),
    ({"$int": 12}, {"$int": 12}),
    ({"iri": "urn:x"}, {"iri": "urn:x"}),
])
def test_parameters_of_every_json_form(db, param, expected):
    got = single(db, "RETURN $p AS p", {"p": param})
    assert got == expected and type(got) is type(expected), (got, expected)


def test_parameter_integers_compute_exactly(db):
    assert single(db, "RETURN $p + 1", {"p": {"$int": "9007199254740993"}}) == {"$int": "9007199254740994"}
    assert single(db, "RETURN $p = $q", {"p": BIG, "q": 9007199254740992.0}) is False


@pytest.mark.parametrize("params, message", [
    ([], "params must be an object"),
    ("x", "params must be an object"),
    ({"p": {"$int": "9223372036854775808"}}, '"9223372036854775808" does not fit a 64-bit integer'),
    # Beyond 64 bits the float nearest would be another number.
    ({"p": 18446744073709551615}, "18446744073709551615 does not fit a 64-bit integer"),
    ({"p": {"$int": ""}}, '"" is not an integer'),
    ({"p": [{"$int": "1x"}]}, '"1x" is not an integer'),
])
def test_bad_parameters(db, params, message):
    assert error(db, "RETURN 1", params) == {"code": "InvalidArgument", "message": message}


def test_text_must_be_a_string(db):
    assert db.fails("cypher", {"text": 5}) == {"code": "InvalidArgument", "message": "`text` must be a string"}


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n) RETURN n", []),
    ("OPTIONAL MATCH (n) RETURN n", [[None]]),
    ("UNWIND [1] AS x RETURN EXISTS { MATCH (n) RETURN n }", [[False]]),
])
def test_graph_patterns_over_an_empty_database(db, text, expected):
    assert rows(db, text)["rows"] == expected


@pytest.mark.parametrize("text, clause", [
    ("CREATE (n)", "CREATE"), ("MATCH (n) DETACH DELETE n", "DETACH DELETE"), ("MERGE (n)", "MERGE"),
])
def test_writes_are_refused_on_a_read_only_view(db, text, clause):
    message = f"unsupported: {clause} on a read-only view: writes go through cypherWrite or transact"
    assert error(db, text) == {"code": "Unsupported", "message": message}


def test_parse_error_has_a_position(db):
    e = error(db, "RETURN 1\nRETURN (")
    assert e["code"] == "Parse" and e["message"].startswith("Cypher parse error at 2:")


def test_cypher_inside_with_sees_no_graph_but_runs(db):
    out = db.call("with", {"ops": [], "queries": [{"op": "cypher", "text": "UNWIND [1, 2] AS x RETURN sum(x) AS s"}]})
    assert out == {"results": [{"columns": ["s"], "rows": [[3]]}]}


def test_a_view_as_of_a_transaction_runs_the_statement(db):
    assert db.call("cypher", {"text": "RETURN 1 AS one", "view": {"kind": "history"}}) == {
        "columns": ["one"], "rows": [[1]]}


@pytest.mark.parametrize("text, value", [
    ("RETURN toUpper('a')", "A"),
    ("RETURN timestamp() = timestamp()", True),
    ("RETURN size([1, 2])", 2),
    ("RETURN id(null)", None),
    ("RETURN keys({b: 1, a: 2})", ["a", "b"]),
    ("RETURN properties({a: 1})", {"a": 1}),
    ("UNWIND [1, 2] AS x RETURN sum(abs(-x))", 3),
])
def test_function_calls(db, text, value):
    got = single(db, text)
    assert got == value and type(got) is type(value), (got, value)


def test_function_errors(db):
    assert error(db, "RETURN keys(1)") == {"code": "Eval", "message": "Cypher evaluation error: keys() is not defined for Integer"}
    assert error(db, "RETURN id(1, 2)") == {
        "code": "Eval", "message": "Cypher evaluation error: id() takes 1..1 arguments, got 2"}


def test_time_selection_of_a_query_part(db):
    assert rows(db, "USE HISTORY RETURN 1 AS x UNION ALL USE AS OF 0 RETURN 2 AS x")["rows"] == [[1], [2]]
    assert error(db, "USE AS OF $t RETURN 1 AS x", {"t": "a"}) == {
        "code": "Eval", "message": "Cypher evaluation error: AS OF takes a transaction number, "
        "datetime('…') or a parameter holding either, not $t holding String"}


def nested(depth, wrap="[acc]", start="[]"):
    """A statement whose value `l` nests `depth` levels deep (the start value is one level)."""
    return f"WITH reduce(acc = {start}, x IN range(1, {depth - 1}) | {wrap}) AS l "


@pytest.mark.parametrize("text", [
    nested(40000) + "RETURN l",
    nested(1001) + "RETURN size(l)",
    nested(1001, wrap="{k: acc}", start="{}") + "RETURN 1",
    # The element is as deep as the bound; the list around it is one level more.
    nested(1000) + "RETURN [l]",
    nested(1000) + "RETURN collect(l)",
])
def test_values_nest_at_most_a_thousand_levels(db, text):
    assert error(db, text) == {"code": "Eval", "message": "Cypher evaluation error: value nests too deeply"}


def test_a_value_at_the_depth_bound_is_walked_on_a_small_stack(db):
    # Every walk over values as deep as allowed (copying, comparing, ordering, key text,
    # grouping, the result and its JSON) runs on a thread of 1 MiB of stack. The two values
    # differ only at their innermost levels, so comparing them goes all the way down.
    import json
    import threading
    text = ("UNWIND [1, 2] AS i "
            "WITH i, reduce(acc = [], x IN range(1, 999) | [acc, x + i]) AS l "
            "WITH DISTINCT l, i ORDER BY l DESC "
            "RETURN i, l, l = l AS same, l < l AS less, count(*) AS n")
    out = {}

    def run():
        try:
            out["text"] = db.native.call("cypher", json.dumps({"text": text}))
        except Exception as e:  # noqa: BLE001 - reported below
            out["error"] = e

    old = threading.stack_size(1 << 20)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert "error" not in out, out["error"]

    def value(i):  # 1000 levels; the JSON module would recurse as deep, so the text is built
        v = "[]"
        for x in range(1, 1000):
            v = f"[{v},{x + i}]"
        return v

    assert out["text"] == ('{"columns":["i","l","same","less","n"],"rows":'
                           f'[[2,{value(2)},true,false,1],[1,{value(1)},true,false,1]]}}')


@pytest.mark.parametrize("text, value", [
    # Appending in a loop: each step costs what it appends (quadratic copying would take minutes).
    ("RETURN size(reduce(s = '', x IN range(1, 200000) | s + 'ab' + x))", 1488895),
    ("RETURN size(reduce(l = [], x IN range(1, 200000) | l + [x, x]))", 400000),
    ("RETURN reduce(l = [], x IN range(1, 200000) | l + x)[-1]", 200000),
])
def test_growing_a_value_in_a_loop(db, text, value):
    assert single(db, text) == value


@pytest.fixture
def escaped_names(db):
    """One node whose key, relationship type and label IRIs differ only in `#` against `%23`."""
    typ = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
    db.transact([
        {"op": "assert", "s": iri("n"), "p": typ, "o": iri("N")},
        {"op": "assert", "s": iri("n"), "p": typ, "o": iri("L%23M")},
        {"op": "assert", "s": iri("n"), "p": iri("x%23y"), "o": 1},
        {"op": "assert", "s": iri("n"), "p": iri("x#y"), "o": 2},
        {"op": "assert", "s": iri("n"), "p": iri("R%23S"), "o": iri("m")},
        {"op": "assert", "s": iri("n"), "p": iri("R#S"), "o": iri("k")},
        {"op": "assert", "s": iri("m"), "p": iri("name"), "o": "m"},
        {"op": "assert", "s": iri("k"), "p": iri("name"), "o": "k"},
    ])
    return db


@pytest.mark.parametrize("text, value", [
    ("MATCH (n:N) RETURN [k IN keys(n) | [k, n[k]]]", [["v:x%23y", 1], ["x#y", 2]]),
    ("MATCH (n:N) RETURN properties(n)", {"v:x%23y": 1, "x#y": 2}),
    ("MATCH (n:N) RETURN [n.`x#y`, n.`v:x%23y`]", [2, 1]),
    ("MATCH (n:N) RETURN labels(n)", ["N", "v:L%23M"]),
    ("MATCH (n:`v:L%23M`) RETURN count(n)", 1),
    ("MATCH (n:`L#M`) RETURN count(n)", 0),
    ("MATCH (:N)-[r]->(m) WITH type(r) AS t, m.name AS m ORDER BY t RETURN collect([t, m])",
     [["R#S", "k"], ["v:R%23S", "m"]]),
    ("MATCH (:N)-[r:`R#S`]->(m) RETURN collect(m.name)", ["k"]),
    ("MATCH (:N)-[r:`v:R%23S`]->(m) RETURN collect(m.name)", ["m"]),
])
def test_escaped_names_read_back_as_names_that_find_them(escaped_names, text, value):
    assert single(escaped_names, text) == value


def test_every_name_read_back_finds_its_own_iri(escaped_names):
    db = escaped_names
    for t in single(db, "MATCH (:N)-[r]->() RETURN collect(type(r))"):
        assert single(db, f"MATCH (:N)-[r:`{t}`]->() RETURN collect(type(r))") == [t]
    for k in single(db, "MATCH (n:N) RETURN keys(n)"):
        assert single(db, f"MATCH (n:N) RETURN [k IN keys(n) WHERE n[k] = n.`{k}` | k]") == [k]
    for label in single(db, "MATCH (n:N) RETURN labels(n)"):
        assert single(db, f"MATCH (n:`{label}`) RETURN count(n)") == 1
