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


def named_objects(tmp_path_factory, folder, stored, key):
    """A database of one node per entry of `stored`, named by it, holding its objects under `key`."""
    from conftest import Db
    db = Db(tmp_path_factory.mktemp(folder) / "test.qdb")
    ops = []
    for name, objects in stored.items():
        ops.append({"op": "assert", "s": iri(name), "p": iri("name"), "o": name})
        ops += [{"op": "assert", "s": iri(name), "p": iri(key), "o": o} for o in objects]
    db.transact(ops)
    return db


@pytest.fixture(scope="module")
def kinds(tmp_path_factory):
    return named_objects(tmp_path_factory, "equal", STORED, "x")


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


# Numbers about 2^53 and 2^63 of both kinds, and integers beyond 64 bits, which read as the
# double nearest to them. Node name -> the objects of its key `v`.
NUMBERS = {
    "one": [1],
    "half": [typed("1.5", "double")],
    "i992": [2**53],
    "f992": [typed("9007199254740992.0", "double")],
    "i993": [2**53 + 1],
    "imax": [{"$int": str(2**63 - 1)}],
    "f2p63": [typed("9223372036854775808.0", "double")],
    "wide63": [typed(str(2**63), "integer")],
    "wide": [typed("99999999999999999999", "integer")],
    "nan": [typed("NaN", "double")],
    "text": ["abc"],
    "none": [],
}


@pytest.fixture(scope="module")
def numbers(tmp_path_factory):
    return named_objects(tmp_path_factory, "numbers", NUMBERS, "v")


BIG = ["i993", "imax", "f2p63", "wide63", "wide"]

# (operator, constant as Cypher text, the same as a parameter, the nodes whose `v` compares so).
# An integer and a float compare by their exact values; an integer beyond 64 bits as its double.
ORDERINGS = [
    (">", "9007199254740992.0", 2.0**53, BIG),
    (">=", "9007199254740992.0", 2.0**53, ["f992", "i992"] + BIG),
    (">", "9007199254740992", 2**53, BIG),
    ("<", "9007199254740993", 2**53 + 1, ["f992", "half", "i992", "one"]),
    ("<=", "9007199254740991.0", 2.0**53 - 1, ["half", "one"]),
    (">", "9223372036854775807", 2**63 - 1, ["f2p63", "wide", "wide63"]),
    ("<", "9223372036854775808.0", 2.0**63, ["f992", "half", "i992", "i993", "imax", "one"]),
    (">=", "9223372036854775808.0", 2.0**63, ["f2p63", "wide", "wide63"]),
    (">", "1", 1, ["f992", "half", "i992"] + BIG),
    ("<=", "1", 1, ["one"]),
    (">", "1.5", 1.5, ["f992", "i992"] + BIG),
    ("<", "1.0e20", 1e20, ["f2p63", "f992", "half", "i992", "i993", "imax", "one", "wide63"]),
    ("=", "1.0e20", 1e20, ["wide"]),
    ("=", "9223372036854775808.0", 2.0**63, ["f2p63", "wide63"]),
    ("=", "9223372036854775807", 2**63 - 1, ["imax"]),
    ("=", "'99999999999999999999'", "99999999999999999999", []),
]


@pytest.mark.parametrize("op, value, param, expected", ORDERINGS)
def test_numbers_compare_by_value_wherever_the_comparison_stands(numbers, op, value, param, expected):
    cond = "n.v %s %s" % (op, value)
    forms = {
        # the match query may take the comparison into its SQL
        "where": "MATCH (n) WHERE %s RETURN n.name" % cond,
        "param": "MATCH (n) WHERE n.v %s $c RETURN n.name" % op,
        # in memory only
        "with_star": "MATCH (n) WITH * WHERE %s RETURN n.name" % cond,
        "with_n": "MATCH (n) WITH n WHERE %s RETURN n.name" % cond,
        "value": "MATCH (n) WITH n, %s AS t WHERE t RETURN n.name" % cond,
        "optional": "MATCH (m {name: 'one'}) OPTIONAL MATCH (n) WHERE %s RETURN n.name" % cond,
        "union": "MATCH (n) WHERE %s RETURN n.name UNION MATCH (n) WHERE n.v IS NULL AND false "
                 "RETURN n.name" % cond,
    }
    got = {form: sorted(r[0] for r in numbers.call("cypher", {"text": text, "params": {"c": param}})["rows"]
                        if r[0] is not None)
           for form, text in forms.items()}
    assert got == {form: sorted(expected) for form in forms}


ASCENDING = ["half", "f992", "i992", "i993", "imax", "f2p63", "wide63", "wide"]


@pytest.mark.parametrize("text, expected", [
    # ties (2^53 and 2.0^53, 2.0^63 and 2^63 read as a double) go by name
    ("MATCH (n) WHERE n.v > 1 RETURN n.name ORDER BY n.v, n.name", ASCENDING),
    ("MATCH (n) WITH * WHERE n.v > 1 RETURN n.name ORDER BY n.v, n.name", ASCENDING),
    ("MATCH (n) WHERE n.v > 1 RETURN n.name ORDER BY n.v DESC, n.name DESC", ASCENDING[::-1]),
    # the match query may sort and cut for the window
    ("MATCH (n) WHERE n.v > 1 RETURN n.name ORDER BY n.v, n.name LIMIT 5", ASCENDING[:5]),
    ("MATCH (n) WHERE n.v > 1 RETURN n.name ORDER BY n.v DESC, n.name DESC LIMIT 4", ASCENDING[::-1][:4]),
    ("MATCH (n) WITH n ORDER BY n.v, n.name LIMIT 5 RETURN n.name", ["text", "one"] + ASCENDING[:3]),
    ("MATCH (n) WITH n ORDER BY n.v, n.name RETURN n.name",
     ["text", "one"] + ASCENDING + ["nan", "none"]),
])
def test_numbers_sort_by_value(numbers, text, expected):
    assert [r[0] for r in numbers.call("cypher", {"text": text})["rows"]] == expected


@pytest.mark.parametrize("text, expected", [
    ("WITH 9007199254740993 AS i, 9007199254740992.0 AS f RETURN i = f, i > f, i >= f, f >= i, i < f, i <= f",
     [False, True, True, False, False, False]),
    ("RETURN 9223372036854775807 < 2.0 ^ 63, 9223372036854775807 >= 2.0 ^ 63", [True, False]),
    ("RETURN -9223372036854775807 - 1 > -2.0 ^ 63, 9007199254740993 > 9007199254740992.5", [False, True]),
    ("RETURN 1 < 1.5, 2 > 1.5, -1 > -1.5, 0 <= -0.0, 0 >= -0.0", [True, True, True, True, True]),
    ("RETURN 9223372036854775807 < toFloat('Infinity'), 1 < 0.0 / 0.0, 1 > 0.0 / 0.0", [True, False, False]),
    ("UNWIND [9007199254740993, 9007199254740992.0, 9007199254740993] AS x WITH x ORDER BY x "
     "RETURN collect(x)", [[2.0**53, {"$int": "9007199254740993"}, {"$int": "9007199254740993"}]]),
    ("UNWIND [9007199254740993, 0.0 / 0.0, 9007199254740992.0, 9007199254740992] AS x WITH x ORDER BY x DESC "
     "RETURN collect(x)", [["NaN", {"$int": "9007199254740993"}, 2.0**53, 9007199254740992]]),
    # min and max, whatever order the rows come in
    ("UNWIND [9007199254740993, 9007199254740992.0] AS x RETURN max(x), min(x)",
     [{"$int": "9007199254740993"}, 2.0**53]),
    ("UNWIND [9007199254740992.0, 9007199254740993] AS x RETURN max(x), min(x)",
     [{"$int": "9007199254740993"}, 2.0**53]),
    ("UNWIND [2.0 ^ 63, 9223372036854775807] AS x RETURN max(x), min(x)",
     [2.0**63, {"$int": "9223372036854775807"}]),
    ("UNWIND [9223372036854775807, 2.0 ^ 63] AS x RETURN max(x), min(x)",
     [2.0**63, {"$int": "9223372036854775807"}]),
    ("UNWIND [[9007199254740993], [9007199254740992.0]] AS x RETURN max(x), min(x)",
     [[{"$int": "9007199254740993"}], [2.0**53]]),
])
def test_integer_and_float_literals_compare_by_value(text, expected, db):
    assert db.call("cypher", {"text": text})["rows"] == [expected]


@pytest.mark.parametrize("order", ["", " DESC"])
def test_stored_min_and_max_do_not_depend_on_row_order(numbers, order):
    text = ("MATCH (n) WHERE n.name IN ['i993', 'f992', 'imax', 'f2p63'] WITH n ORDER BY n.name%s "
            "RETURN max(n.v), min(n.v)" % order)
    assert numbers.call("cypher", {"text": text})["rows"] == [[2.0**63, 2.0**53]]


def test_an_integer_beyond_64_bits_reads_as_its_double(numbers):
    text = ("MATCH (n {name: 'wide'}) RETURN n.v, n.v + 1, n.v > 1, toString(n.v), n.v = 1.0e20, "
            "n.v = '99999999999999999999'")
    assert numbers.call("cypher", {"text": text})["rows"] == [[1e20, 1e20, True, "100000000000000000000", True,
                                                               False]]
    # as SPARQL compares it
    sparql = numbers.call("sparql", {"text": "SELECT ?o WHERE { v:wide v:v ?o FILTER(?o > 1) }"})
    assert len(sparql["rows"]) == 1


# (integer as Cypher text and as a parameter, float as Cypher text and as a parameter or None,
# integer <op> float for each of OPS). `=` and `<>` hold exactly where the order finds the two
# equal, at 2^63 too; NaN equals nothing.
OPS = ["=", "<>", "<=", ">="]
FLIPPED = {"=": "=", "<>": "<>", "<=": ">=", ">=": "<="}
INT_FLOAT_PAIRS = [
    ("9007199254740993", 2**53 + 1, "9007199254740992.0", 2.0**53, [False, True, False, True]),
    ("9007199254740992", 2**53, "9007199254740992.0", 2.0**53, [True, False, True, True]),
    ("-9223372036854775808", -2**63, "-2.0 ^ 63", -2.0**63, [True, False, True, True]),
    ("9223372036854775807", 2**63 - 1, "2.0 ^ 63", 2.0**63, [False, True, True, False]),
    ("0", 0, "0.0 / 0.0", None, [False, True, False, False]),
]


@pytest.fixture(scope="module")
def int_float_pairs(tmp_path_factory):
    stored = {}
    for k, (_, i, _, f, _) in enumerate(INT_FLOAT_PAIRS):
        stored["i%d" % k] = [i]
        stored["f%d" % k] = [typed("NaN", "double") if f is None else f]
    return named_objects(tmp_path_factory, "int_float", stored, "v")


@pytest.mark.parametrize("k", range(len(INT_FLOAT_PAIRS)))
def test_an_integer_and_a_float_are_equal_where_they_order_equal(int_float_pairs, k):
    db = int_float_pairs
    i_text, i_param, f_text, f_param, want = INT_FLOAT_PAIRS[k]
    names = {"i": "i%d" % k, "f": "f%d" % k}

    def row(text, params=None):
        return db.call("cypher", {"text": text, "params": params or {}})["rows"][0]

    def found(text, params=None):
        return {r[0] for r in db.call("cypher", {"text": text, "params": params or {}})["rows"]}

    def ops_of(left, right, flipped=False):
        return "RETURN " + ", ".join("%s %s %s" % (left, FLIPPED[op] if flipped else op, right) for op in OPS)

    got = {
        "literal": row(ops_of(i_text, f_text)),
        "literal flipped": row(ops_of(f_text, i_text, flipped=True)),
        "stored": row("MATCH (i {name: $i}), (f {name: $f}) " + ops_of("i.v", "f.v"), names),
        "stored after WITH": row("MATCH (i {name: $i}), (f {name: $f}) WITH i, f " + ops_of("i.v", "f.v"), names),
    }
    if f_param is not None:
        got["param"] = row(ops_of("$i", "$f"), {"i": i_param, "f": f_param})
    # the stored integer against the float and the stored float against the integer, in the
    # match query and after it
    for where in ("WHERE", "WITH n WHERE"):
        for name, other in (("i", f_text), ("f", i_text)):
            got["stored %s, %s" % (name, where)] = [
                names[name] in found("MATCH (n) %s n.v %s %s RETURN n.name"
                                     % (where, op if name == "i" else FLIPPED[op], other))
                for op in OPS]
    want_all = {form: want for form in got}
    # the stored integer found by the float
    equal = want[OPS.index("=")]
    lookups = {"map literal": ("MATCH (n {v: %s}) RETURN n.name" % f_text, None),
               "IN literal": ("MATCH (n) WHERE n.v IN [%s] RETURN n.name" % f_text, None)}
    if f_param is not None:
        lookups |= {"map param": ("MATCH (n {v: $c}) RETURN n.name", f_param),
                    "IN param": ("MATCH (n) WHERE n.v IN $c RETURN n.name", [f_param]),
                    "= param": ("MATCH (n) WHERE n.v = $c RETURN n.name", f_param),
                    "= param after WITH": ("MATCH (n) WITH * WHERE n.v = $c RETURN n.name", f_param)}
    for form, (text, param) in lookups.items():
        got[form] = names["i"] in found(text, {"c": param})
        want_all[form] = equal
    assert got == want_all
