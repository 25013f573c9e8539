"""Cypher's built-in scalar and temporal functions through the read operation `cypher`."""

import math

import pytest

MAX = 9223372036854775807


def value(db, expr, params=None):
    args = {"text": f"RETURN {expr} AS x"}
    if params is not None:
        args["params"] = params
    out = db.call("cypher", args)
    assert out["columns"] == ["x"]
    assert len(out["rows"]) == 1
    return out["rows"][0][0]


def same(got, want):
    """Equal, and a float where a float is expected (JSON keeps 3.0 apart from 3)."""
    if isinstance(want, float) and math.isnan(want):
        return got == "NaN"
    return got == want and type(got) is type(want)


class Err:
    def __init__(self, message, code="Eval"):
        self.code = code
        self.message = message

    def __repr__(self):
        return f"Err({self.message!r})"


def check(db, expr, want, params=None):
    if isinstance(want, Err):
        args = {"text": f"RETURN {expr} AS x"}
        if params is not None:
            args["params"] = params
        err = db.fails("cypher", args)
        prefix = "Cypher evaluation error: " if want.code == "Eval" else "unsupported: "
        assert err == {"code": want.code, "message": prefix + want.message}, expr
    else:
        got = value(db, expr, params)
        assert same(got, want), f"{expr}: got {got!r}, want {want!r}"


GENERAL = [
    ("size(null)", None),
    ("substring('abc', null)", None),
    ("left(null, 2)", None),
    ("atan2(1, null)", None),
    ("keys(null, 1, 2)", None),
    ("size()", Err("size() takes 1..1 arguments, got 0")),
    ("toString(1, 2)", Err("tostring() takes 1..1 arguments, got 2")),
    ("toInteger('1', 2)", 1),
    ("TOUPPER('abc')", "ABC"),
    ("toUpper(1)", Err("toupper() is not defined for Integer")),
    ("exists(null)", False),
    ("exists()", Err("exists() takes 1..1 arguments, got 0")),
    ("isEmpty('')", True),
    ("isEmpty([])", True),
    ("isEmpty({})", True),
    ("isEmpty(null)", None),
    ("isEmpty(0)", Err("isempty() is not defined for Integer")),
    ("coalesce()", None),
    ("coalesce(null, null)", None),
    ("coalesce(null, 2, 3)", 2),
    ("nullIf(1, 1)", None),
    ("nullIf(1, 2)", 1),
    ("nullIf(1, null)", 1),
    ("head([])", None),
    ("last([1, 2])", 2),
    ("tail([1])", []),
    ("head()", None),
    ("range(1, 3)", [1, 2, 3]),
    ("range(3, 1)", []),
    ("range(10, 0, -3)", [10, 7, 4, 1]),
    ("range(0, 1, 0)", Err("range() step must not be zero")),
    ("range(1, 50000001)", Err("range() of more than 50000000 elements")),
    (f"range({MAX - 1}, {MAX}, 5)", [{"$int": str(MAX - 1)}]),
    ("range(1, 'a')", Err("range() takes an Integer as its second argument, not String")),
    ("range(1, null)", None),
    ("range(1)", Err("range() takes 2..3 arguments, got 1")),
    ("e()", math.e),
    ("pi(1)", math.pi),
    ("randomUuid()", Err("function `randomuuid`", "Unsupported")),
    ("date.statement()", Err("function `date.statement`", "Unsupported")),
]

ENTITIES = [
    ("keys({b: 1, a: 2})", ["a", "b"]),
    ("properties({b: 1, a: 2})", {"a": 2, "b": 1}),
    ("keys(1)", Err("keys() is not defined for Integer")),
    ("labels('x')", Err("labels() is not defined for String")),
    ("type({})", Err("type() is not defined for Map")),
    ("startNode(1)", Err("startnode() is not defined for Integer")),
    ("id('x')", Err("id() is not defined for String")),
    ("elementId([])", Err("elementid() is not defined for List")),
    ("id()", Err("id() takes 1..1 arguments, got 0")),
    ("labels(null)", None),
    ("nodes()", Err("nodes() needs an argument")),
    ("relationships(null)", None),
    ("nodes([])", Err("nodes() is not defined for List")),
]

STRINGS = [
    ("toUpper('straße')", "STRASSE"),
    ("toLower('ΑΣ')", "ας"),
    ("size('héllo')", 5),
    ("size('e\u0301')", 2),
    ("length('😀x')", 2),
    ("reverse('abc')", "cba"),
    ("reverse('aé😀')", "😀éa"),
    ("substring('hello', 1, 3)", "ell"),
    ("substring('héllo', 1, 2)", "él"),
    ("substring('hello', 10)", ""),
    (f"substring('abc', 1, {MAX})", "bc"),
    ("substring('hello', -1)", Err("substring() start must not be negative")),
    ("substring('hello', 0, -1)", Err("substring() length must not be negative")),
    ("left('hello', 10)", "hello"),
    ("right('héllo', 4)", "éllo"),
    ("left('hello', -1)", Err("left() length must not be negative")),
    ("split('a,b,,c', ',')", ["a", "b", "", "c"]),
    ("split(',a', ',')", ["", "a"]),
    ("split('abc', '')", ["a", "b", "c"]),
    ("split('abc', 1)", Err("split() takes a String as its second argument, not Integer")),
    ("replace('aaa', 'aa', 'b')", "ba"),
    ("replace('ab', '', '-')", "-a-b-"),
    # A function of several arguments names the one at fault and what it takes.
    ("substring('abc', 'x')", Err("substring() takes an Integer as its second argument, not String")),
    ("substring('abc', 1, 1.5)", Err("substring() takes an Integer as its third argument, not Float")),
    ("substring(1, 2)", Err("substring() takes a String as its first argument, not Integer")),
    ("right('abc', '1')", Err("right() takes an Integer as its second argument, not String")),
    ("split(1, ',')", Err("split() takes a String as its first argument, not Integer")),
    ("replace('ab', 'a', 1)", Err("replace() takes a String as its third argument, not Integer")),
    ("range('1', 2)", Err("range() takes an Integer as its first argument, not String")),
    ("range(1, 5, 0.5)", Err("range() takes an Integer as its third argument, not Float")),
    ("atan2('1', 1)", Err("atan2() takes a number as its first argument, not String")),
    ("round('x', 1)", Err("round() takes a number as its first argument, not String")),
    ("sin('x')", Err("sin() is not defined for String")),
    ("trim('\u00a0 x\u3000')", "x"),
    ("lTrim('  x ')", "x "),
    ("rTrim(' x  ')", " x"),
]

CONVERSIONS = [
    ("toInteger(' 12 ')", 12),
    ("toInteger('12.9')", 12),
    ("toInteger(true)", 1),
    ("toInteger(9.3e18)", None),
    ("toInteger([1])", Err("tointeger() is not defined for List")),
    ("toIntegerOrNull([1])", None),
    ("toFloat('1e3')", 1000.0),
    ("toFloat('abc')", None),
    ("toFloat(true)", Err("tofloat() is not defined for Boolean")),
    ("toBoolean('TRUE')", True),
    ("toBoolean(' true')", None),
    ("toBoolean(0)", False),
    ("toBoolean(1.0)", Err("toboolean() is not defined for Float")),
    ("toString(1.5)", "1.5"),
    ("toString(2.0 ^ 64)", "18446744073709552000"),
    ("toString(-1e21 / 3)", "-333333333333333300000"),
    ("toString(date('2024-05-01'))", "2024-05-01"),
    ("toString([1])", Err("tostring() is not defined for List")),
    ("toStringOrNull([1])", None),
]

NUMBERS = [
    ("abs(-5)", 5),
    ("abs(-9223372036854775807 - 1)", Err("integer overflow")),
    ("sign(-0.5)", -1),
    ("sign(sqrt(-1))", 0),
    ("round(2.5)", 3.0),
    ("round(-2.5)", -3.0),
    ("round(3.14159, 2)", 3.14),
    ("round(3.14159, 2.0)", 3.0),
    ("round(1.5, 400)", 1.5),
    ("round(123.0, -400)", 0.0),
    ("ceil(1)", 1.0),
    ("floor(-0.5)", -1.0),
    ("sqrt(-1)", math.nan),
    ("isNaN(sqrt(-1))", True),
    ("isNaN(1)", False),
    ("log(0)", "-Infinity"),
    ("atan2(0, 1)", 0.0),
    ("degrees(1)", 57.29577951308232),
]

TEMPORAL = [
    ("date('2024-02-29')", "2024-02-29"),
    ("date('2023-02-29')", Err("invalid date '2023-02-29'")),
    ("date(datetime('2024-05-01T23:30:00-02:00'))", "2024-05-01"),
    ("datetime('2024-05-01T10:00:00')", "2024-05-01T10:00:00.000Z"),
    ("datetime('2024-05-01T10:00:00+02:00')", "2024-05-01T10:00:00.000+02:00"),
    ("datetime('2024-05-01T10:00:00+02:00').epochMillis", 1714550400000),
    ("localdatetime('2024-05-01T10:00:00+02:00')", "2024-05-01T10:00:00.000"),
    ("datetime('2024-05-01T10:00:00[Europe/Berlin]')", "2024-05-01T10:00:00.000+02:00"),
    ("datetime('2024-01-15T10:00:00[Europe/Berlin]')", "2024-01-15T10:00:00.000+01:00"),
    ("datetime('2024-05-01T10:00:00[America/New_York]')", "2024-05-01T10:00:00.000-04:00"),
    ("datetime('2024-05-01T10:00:00Z[Europe/Berlin]')", "2024-05-01T10:00:00.000Z"),
    ("datetime('2024-05-01T10:00:00[Not/AZone]')", Err("invalid datetime '2024-05-01T10:00:00[Not/AZone]'")),
    ("datetime('2024-05-01T10:00:00[../../etc/localtime]')",
     Err("invalid datetime '2024-05-01T10:00:00[../../etc/localtime]'")),
    ("datetime('2024-03-31T02:30:00[Europe/Berlin]')",
     Err("invalid datetime '2024-03-31T02:30:00[Europe/Berlin]'")),
    # occurs twice: the earlier one, before clocks go back
    ("datetime('2024-10-27T02:30:00[Europe/Berlin]')", "2024-10-27T02:30:00.000+02:00"),
    ("datetime('2024-10-27T02:30:00[Europe/Berlin]').epochMillis", 1729989000000),
    ("datetime('2024-05-01T10:00:00[Europe/Berlin')", Err("invalid datetime '2024-05-01T10:00:00[Europe/Berlin'")),
    ("localdatetime('2024-05-01T10:00:00[Not/AZone]')", "2024-05-01T10:00:00.000"),
    ("datetime(date('2024-05-01'))", "2024-05-01T00:00:00.000Z"),
    ("datetime(localdatetime('2024-05-01T10:00:00'))", "2024-05-01T10:00:00.000Z"),
    ("datetime({year: 2024})", Err("datetime() with a map argument", "Unsupported")),
    ("date({year: 2024})", Err("date() is not defined for Map")),
    ("datetime(1)", Err("datetime() is not defined for Integer")),
    ("datetime(null)", None),
    ("date(null)", None),
    ("date('x', 1)", Err("invalid date 'x'")),
]


@pytest.mark.parametrize("expr, want", GENERAL + ENTITIES + STRINGS + CONVERSIONS + NUMBERS + TEMPORAL)
def test_function(db, expr, want):
    check(db, expr, want)


def test_statement_time_is_read_once(db):
    out = db.call("cypher", {"text": "RETURN timestamp() AS t, datetime() AS d, date() AS day, "
                                     "datetime().epochMillis AS m, rand() AS r1, rand() AS r2"})
    t, d, day, m, r1, r2 = out["rows"][0]
    assert m == t
    assert d.endswith("Z")
    assert d.startswith(day)
    assert r1 == r2 and 0 <= r1 < 1


def test_far_date_does_not_wrap_into_another_instant(db):
    # The date lies about 2^58 days out; its midnight in milliseconds does not fit 64 bits.
    far = "date('999999999999999-01-01')"
    assert value(db, far) == "999999999999999-01-01"
    check(db, f"datetime({far})", Err("datetime() date is out of range"))
    check(db, f"localdatetime({far})", Err("localdatetime() date is out of range"))


AS_OF = "AS OF takes a transaction number, datetime('…') or a parameter holding either, not "
VALID_AT = "VALID AT takes date('…'), datetime('…') or a parameter holding a date or a datetime, not "


@pytest.mark.parametrize("text, params, message", [
    ("USE AS OF $t RETURN 1 AS x", {"t": "x"}, AS_OF + "$t holding String"),
    ("USE AS OF $t RETURN 1 AS x", {"t": None}, AS_OF + "$t holding Null"),
    ("USE VALID AT $v RETURN 1 AS x", {"v": 5}, VALID_AT + "$v holding Integer"),
    ("USE AS OF datetime('2024-13-01T00:00:00Z') RETURN 1 AS x", None,
     "invalid datetime '2024-13-01T00:00:00Z'"),
    ("USE VALID AT date('2024-02-30') RETURN 1 AS x", None, "invalid date '2024-02-30'"),
    # midnight of this day lies beyond 64-bit milliseconds: refused, not wrapped to another instant
    ("USE VALID AT date('999999999999999-01-01') RETURN 1 AS x", None, "VALID AT date is out of range"),
    # both parts wrong: the transaction-time part is reported
    ("USE AS OF $t VALID AT $v RETURN 1 AS x", {"t": None, "v": 5},
     AS_OF + "$t holding Null"),
])
def test_time_selection_errors(db, text, params, message):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    assert db.fails("cypher", args) == {"code": "Eval", "message": "Cypher evaluation error: " + message}


@pytest.mark.parametrize("text, params", [
    ("USE AS OF 0 RETURN 1 AS x", None),
    ("USE HISTORY RETURN 1 AS x", None),
    ("USE AS OF $t RETURN 1 AS x", {"t": 12}),
    ("USE VALID AT date('2024-05-01') RETURN 1 AS x", None),
    ("USE AS OF datetime('2024-05-01T02:00:00+02:00') VALID AT datetime('2024-05-01T00:00:00Z') RETURN 1 AS x",
     None),
    ("RETURN 1 AS x UNION USE AS OF 3 RETURN 1 AS x", None),
])
def test_time_selection_runs_its_part(db, text, params):
    args = {"text": text}
    if params is not None:
        args["params"] = params
    assert db.call("cypher", args) == {"columns": ["x"], "rows": [[1]]}
