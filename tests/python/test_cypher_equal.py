"""One equality, one answer: a property map, a WHERE the match may answer from the index, the
same WHERE where the match cannot (after `WITH *`) and the comparison as a value all find the
same nodes, over stored values of every kind."""

import pytest

from conftest import V, iri

XSD = "http://www.w3.org/2001/XMLSchema#"


def typed(lex, datatype):
    return {"lex": lex, "datatype": datatype if ":" in datatype else XSD + datatype}


# Node name -> the objects of its key `x` (none: the key is missing).
STORED = {
    "int1": [1],
    "dbl1": [typed("1.0", "double")],
    "dec1": [typed("1.0", "decimal")],
    "negzero": [typed("-0.0", "double")],
    "zero": [0],
    "nan": [typed("NaN", "double")],
    "inf": [typed("INF", "double")],
    "big1": [2**53 + 1],
    "big0": [2**53],
    "bigdbl": [typed("9007199254740992.0", "double")],
    "longdec": [typed("7.0000000000000000001", "decimal")],
    "huge": [{"$int": str(2**60)}],
    "str1": ["1"],
    "lang1": [{"lex": "1", "lang": "en"}],
    "custom1": [typed("1", V + "custom")],
    "al": [{"lex": "Al", "lang": "en"}],
    "two": [1, 2],
    "none": [],
    # one instant at two zones, and the same clock time without a zone
    "utc": [typed("2024-06-01T10:00:00Z", "dateTime")],
    "local": [typed("2024-06-01T10:00:00", "dateTime")],
    "plus2": [typed("2024-06-01T12:00:00+02:00", "dateTime")],
    "day": [typed("2024-06-01", "date")],
}


@pytest.fixture(scope="module")
def kinds(tmp_path_factory):
    from conftest import Db
    db = Db(tmp_path_factory.mktemp("equal") / "test.qdb")
    ops = []
    for name, objects in STORED.items():
        ops.append({"op": "assert", "s": iri(name), "p": iri("name"), "o": name})
        ops += [{"op": "assert", "s": iri(name), "p": iri("x"), "o": o} for o in objects]
    db.transact(ops)
    return db


def names(db, text, params):
    got = db.call("cypher", {"text": text, "params": params})["rows"]
    return sorted(r[0] for r in got)


# (value as Cypher text, the same value as a parameter or None, the nodes whose `x` equals it).
# `two` holds two values: its `x` reads as a list, which no single value equals; the map form,
# which asks whether the key holds the value, is checked apart below.
CASES = [
    ("1", 1, ["dbl1", "dec1", "int1"]),
    ("1.0", 1.0, ["dbl1", "dec1", "int1"]),
    ("0", 0, ["negzero", "zero"]),
    ("-0.0", -0.0, ["negzero", "zero"]),
    ("0.0 / 0.0", None, []),
    ("toFloat('Infinity')", None, ["inf"]),
    ("7", 7, ["longdec"]),
    ("7.0", 7.0, ["longdec"]),
    ("9007199254740993", 2**53 + 1, ["big1"]),
    ("9007199254740992", 2**53, ["big0", "bigdbl"]),
    ("9007199254740992.0", 2.0**53, ["big0", "bigdbl"]),
    (str(2**60), 2**60, ["huge"]),
    ("toFloat(%d)" % 2**60, float(2**60), ["huge"]),
    # a language-tagged or custom-typed literal reads as its text; a number never does
    ("'1'", "1", ["custom1", "lang1", "str1"]),
    ("'Al'", "Al", ["al"]),
    ("'NaN'", "NaN", []),
    ("'true'", "true", []),
    ("'%d'" % 2**60, str(2**60), []),
    ("'7.0000000000000000001'", None, []),
    ("null", None, []),
    # no key reads as an empty list: one that holds nothing reads as null
    ("[]", [], []),
    # a date-time equals those of any zone at its instant, and never one without a zone
    ("datetime('2024-06-01T10:00:00Z')", typed("2024-06-01T10:00:00Z", "dateTime"), ["plus2", "utc"]),
    ("datetime('2024-06-01T11:00:00+01:00')", typed("2024-06-01T11:00:00+01:00", "dateTime"), ["plus2", "utc"]),
    ("localdatetime('2024-06-01T10:00:00')", typed("2024-06-01T10:00:00", "dateTime"), ["local"]),
    ("localdatetime('2024-06-01T12:00:00')", typed("2024-06-01T12:00:00", "dateTime"), []),
    ("date('2024-06-01')", typed("2024-06-01", "date"), ["day"]),
]


@pytest.mark.parametrize("value, param, expected", CASES)
def test_equality_answers_alike_wherever_it_stands(kinds, value, param, expected):
    forms = {
        "where": "MATCH (n) WHERE n.x = %s RETURN n.name",
        "flipped": "MATCH (n) WHERE %s = n.x RETURN n.name",
        "in": "MATCH (n) WHERE n.x IN [%s, null] RETURN n.name",
        "with": "MATCH (n) WITH * WHERE n.x = %s RETURN n.name",
        "value": "MATCH (n) WITH n, n.x = %s AS eq WHERE eq RETURN n.name",
        "unwind": "UNWIND [%s] AS v MATCH (n) WHERE n.x = v RETURN n.name",
    }
    got = {form: names(kinds, text % value, {}) for form, text in forms.items()}
    # the map form: `two` holds 1 among its values
    holds = sorted(expected + (["two"] if value in ("1", "1.0") else []))
    got["map"] = names(kinds, "MATCH (n {x: %s}) RETURN n.name" % value, {})
    got["map_row"] = names(kinds, "UNWIND [%s] AS v MATCH (n {x: v}) RETURN n.name" % value, {})
    want = {form: expected for form in forms} | {"map": holds, "map_row": holds}
    if param is not None:
        got["param"] = names(kinds, "MATCH (n) WHERE n.x = $v RETURN n.name", {"v": param})
        got["map_param"] = names(kinds, "MATCH (n {x: $v}) RETURN n.name", {"v": param})
        got["in_param"] = names(kinds, "MATCH (n) WHERE n.x IN $l RETURN n.name", {"l": [param]})
        want |= {"param": expected, "map_param": holds, "in_param": expected}
    assert got == want


@pytest.mark.parametrize("text, expected", [
    ("MATCH (n {x: [1, 2]}) RETURN n.name", ["two"]),
    ("MATCH (n {x: [2, 1.0]}) RETURN n.name", ["two"]),
    ("MATCH (n) WHERE n.x = [1, 2] RETURN n.name", ["two"]),
    ("MATCH (n) WITH * WHERE n.x = [1, 2] RETURN n.name", ["two"]),
    ("MATCH (n {x: 2}) RETURN n.name", ["two"]),
    # a list in a map: the key holds exactly its elements, each in any stored form
    ("MATCH (n {x: [1]}) RETURN n.name", ["dbl1", "dec1", "int1"]),
    ("MATCH (n {x: [7]}) RETURN n.name", ["longdec"]),
    ("MATCH (n {x: ['1']}) RETURN n.name", ["custom1", "lang1", "str1"]),
    ("MATCH (n {x: [0.0 / 0.0]}) RETURN n.name", []),
    ("MATCH (n) WHERE n.x = 2 RETURN n.name", []),
    ("MATCH (n) WHERE n.x IS NULL RETURN n.name", ["none"]),
    ("MATCH (n {x: [datetime('2024-06-01T12:00:00+02:00')]}) RETURN n.name", ["plus2", "utc"]),
    ("MATCH (n {x: [localdatetime('2024-06-01T12:00:00')]}) RETURN n.name", []),
])
def test_a_key_with_two_values(kinds, text, expected):
    assert names(kinds, text, {}) == expected
