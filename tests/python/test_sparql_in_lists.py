"""SPARQL IN and NOT IN: a list answers as the OR of its items' equalities, whatever its length.

Lists of thousands of integers at and past the ends of 64 bits answer exactly (two integers that
share a double stay apart; beside a double an integer past 64 bits compares as its double), and
a short list answers as the same items padded past the length at which a list travels as arrays,
and as the `||` chain of its equalities, over values of every kind.
"""

import pytest

from conftest import iri
from test_sparql_named_terms import PREFIX, XSD, dec, load

TOP, LOW = 2 ** 63, -2 ** 63


def big(n):
    return {"$int": str(n)}


def dbl(lex):
    return {"lex": lex, "datatype": XSD + "double"}


def subjects(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return sorted(r["s"]["iri"].rsplit(":", 1)[1] for r in out["rows"] if "s" in r)


# The stored numbers, each with what it is to `=`: an exact integer, or the double it denotes.
NUMBERS = {
    "top": TOP, "top1": TOP + 1, "top_1": TOP - 1, "far": 2 ** 70, "low": LOW, "low1": LOW - 1, "low_1": LOW + 1,
    "mid": 2 ** 61 + 3, "mid1": 2 ** 61 + 4, "small": 5, "neg": -7,
    "d_top": float(TOP), "d_low": float(LOW), "d_mid": float(2 ** 61), "d_half": 2.5, "dec5": 5.0,
}
STORED = {
    "top": big(TOP), "top1": big(TOP + 1), "top_1": TOP - 1, "far": big(2 ** 70), "low": big(LOW),
    "low1": big(LOW - 1), "low_1": LOW + 1, "mid": big(2 ** 61 + 3), "mid1": big(2 ** 61 + 4), "small": 5, "neg": -7,
    "d_top": dbl("9.223372036854775808E18"), "d_low": dbl("-9.223372036854775808E18"),
    "d_mid": dbl("2.305843009213693952E18"), "d_half": dbl("2.5E0"), "dec5": dec("5.0"),
}
OTHERS = [("text", "p", "9223372036854775808"), ("flag", "p", True)]


def equal(stored, item):
    """`=` of two numbers: integers exactly; an integer past 64 bits beside a double as its double."""
    def num(v, other):
        if isinstance(v, int) and isinstance(other, float) and not LOW <= v < TOP:
            return float(v)
        return v
    return num(stored, item) == num(item, stored)


# The lists: integers past both ends, between 2^60 and 2^63, next to small integers, decimals,
# doubles and strings. Each holds a few of the stored values and many that only share a double
# with one.
RANGES = [
    [TOP + k for k in range(-500, 2500)] + [2 ** 70 + k for k in range(-3, 4)],
    [LOW - k for k in range(-500, 2500)],
    [2 ** 61 + k for k in range(-1000, 2000)] + [k for k in range(-20, 20)],
]


@pytest.fixture
def numbers(db):
    load(db, [(name, "p", o) for name, o in STORED.items()] + OTHERS)
    return db


@pytest.mark.parametrize("items", RANGES, ids=["past 2^63", "below -2^63", "from 2^60"])
def test_long_lists_at_the_ends_of_64_bits(numbers, items):
    # beside the integers: a string and a boolean that are stored, two decimals and a double
    listed = ", ".join([str(n) for n in items] + ['"9223372036854775808"', "true", "2.5", "5.0",
                                                  "9.223372036854775808E18"])
    want = sorted([name for name, v in NUMBERS.items() if any(equal(v, n) for n in items + [2.5, 5.0, float(TOP)])]
                  + ["text", "flag"])
    assert subjects(numbers, f"SELECT ?s {{ ?s v:p ?o FILTER(?o IN ({listed})) }}") == want
    everything = set(NUMBERS) | {name for name, _, _ in OTHERS}
    assert subjects(numbers, f"SELECT ?s {{ ?s v:p ?o FILTER(?o NOT IN ({listed})) }}") == sorted(everything - set(want))
    # a slice of the list against the chain of its equalities, which nothing reads together
    part = [str(n) for n in items[400:700]] + ["2.5"]
    assert subjects(numbers, f"SELECT ?s {{ ?s v:p ?o FILTER(?o IN ({', '.join(part)})) }}") == subjects(
        numbers, f"SELECT ?s {{ ?s v:p ?o FILTER({' || '.join('?o = ' + n for n in part)}) }}")


# Values of every kind, one per subject; u binds no value.
MIXED = [
    ("one", "p", 1), ("one_dec", "p", dec("1.0")), ("one_dbl", "p", dbl("1.0E0")), ("zero", "p", 0),
    ("neg_zero", "p", dbl("-0.0E0")), ("nan", "p", dbl("NaN")), ("inf", "p", dbl("INF")), ("ninf", "p", dbl("-INF")),
    ("odd53", "p", 2 ** 53 + 1), ("dbl53", "p", dbl("9.007199254740992E15")), ("top_1", "p", TOP - 1),
    ("top", "p", big(TOP)), ("d_top", "p", dbl("9.223372036854775808E18")), ("low1", "p", big(LOW - 1)),
    ("str1", "p", "1"), ("str_a", "p", "a"), ("day", "p", {"lex": "2024-01-31", "datatype": XSD + "date"}),
    ("node", "p", iri("one")), ("yes", "p", True), ("u", "q", 1),
]
ITEMS = ("1, 1.0, -0.0e0, 'NaN'^^xsd:double, 'INF'^^xsd:double, 9007199254740993, 9.007199254740992E15, \"1\", "
         "9223372036854775807, 9223372036854775808, -9223372036854775809, 2.5, <urn:quarnel:v:one>, true, "
         "'2024-01-31'^^xsd:date")
# Seventy integers no value equals, so the padded list travels as arrays.
PADDED = ITEMS + ", " + ", ".join(str(10 ** 6 + k) for k in range(70))
NEEDLES = ["?o", "(?o + 0)", "(?o / 1)", "STR(?o)", "COALESCE(?o, ?o)", "xsd:integer(STR(?o))"]
FRAMES = [
    "SELECT ?s { ?s ?p ?any OPTIONAL { ?s v:p ?o } FILTER(%s) }",
    "SELECT ?s { ?s ?p ?any OPTIONAL { ?s v:p ?o FILTER(%s) } FILTER(BOUND(?o)) }",
    "SELECT ?s { { ?s v:p ?o FILTER(%s) } UNION { ?s v:q ?o FILTER(%s) } }",
]


@pytest.mark.parametrize("needle", NEEDLES)
@pytest.mark.parametrize("frame", FRAMES, ids=["filter", "optional", "union"])
def test_short_and_long_lists_answer_alike(db, needle, frame):
    load(db, MIXED)
    items = [i.strip() for i in ITEMS.split(", ")]
    chain = "(" + " || ".join(f"{needle} = {i}" for i in items) + ")"

    def ask(cond):
        return subjects(db, frame.replace("%s", cond))

    short, long_ = ask(f"{needle} IN ({ITEMS})"), ask(f"{needle} IN ({PADDED})")
    assert short == long_ == ask(chain)
    not_short, not_long = ask(f"{needle} NOT IN ({ITEMS})"), ask(f"{needle} NOT IN ({PADDED})")
    assert not_short == not_long == ask(f"!{chain}")


def test_numbers_of_a_short_list_answer_exactly(db):
    load(db, MIXED)
    got = subjects(db, "SELECT ?s { ?s v:p ?o FILTER(?o IN (1, 9007199254740993, 9223372036854775808, -0.0e0)) }")
    assert got == sorted(["one", "one_dec", "one_dbl", "zero", "neg_zero", "odd53", "top", "d_top"])
    got = subjects(db, "SELECT ?s { ?s v:p ?o FILTER(?o NOT IN (1, 9223372036854775807, 'INF'^^xsd:double)) }")
    assert got == sorted(["zero", "neg_zero", "nan", "ninf", "odd53", "dbl53", "top", "d_top", "low1", "str1", "str_a",
                          "day", "node", "yes"])


# A needle of mixed kinds from a table of constants, alone and joined with stored values: one
# variable bound by two sides, which keep only the rows where both hold the same term.
TABLE = ("VALUES (?s ?o) { (v:a 1) (v:b 1.0) (v:c \"1\") (v:d 9223372036854775808) (v:e 'NaN'^^xsd:double) "
         "(v:f UNDEF) (v:g -9223372036854775809) (v:h 9.223372036854775808E18) (v:i <urn:quarnel:v:one>) "
         "(v:one_dbl 1.0E0) (v:top 9223372036854775808) }")


@pytest.mark.parametrize("frame", [
    "SELECT ?s { %t FILTER(%s) }",
    "SELECT ?s { ?s v:p ?o %t FILTER(%s) }",
    "SELECT ?s { ?s v:p ?o OPTIONAL { %t } FILTER(%s) }",
], ids=["table", "joined", "optional"])
def test_lists_over_a_needle_of_mixed_kinds(db, frame):
    load(db, MIXED)
    items = [i.strip() for i in ITEMS.split(", ")]
    chain = "(" + " || ".join(f"?o = {i}" for i in items) + ")"

    def ask(cond):
        return subjects(db, frame.replace("%t", TABLE).replace("%s", cond))

    assert ask(f"?o IN ({ITEMS})") == ask(f"?o IN ({PADDED})") == ask(chain)
    assert ask(f"?o NOT IN ({ITEMS})") == ask(f"?o NOT IN ({PADDED})") == ask(f"!{chain}")


@pytest.mark.parametrize("needle", ["STR(?o)", "LCASE(STR(?o))"])
def test_a_long_list_of_strings_beside_a_computed_string(db, needle):
    # tens of thousands of texts, past SQLite's limit on parameters were each its own
    load(db, MIXED)
    texts = ['"1"', '"a"', '"true"'] + ['"t%d"' % k for k in range(40000)]
    want = ["one", "str1", "str_a", "u", "yes"]
    assert subjects(db, f"SELECT ?s {{ ?s ?p ?o FILTER({needle} IN ({', '.join(texts)})) }}") == want
    assert subjects(db, f"SELECT ?s {{ ?s ?p ?o FILTER({needle} IN ({', '.join(texts[:3])})) }}") == want
    rest = sorted({name for name, _, _ in MIXED} - set(want))
    assert subjects(db, f"SELECT ?s {{ ?s ?p ?o FILTER({needle} NOT IN ({', '.join(texts)})) }}") == rest


def dt(lex):
    return {"lex": lex, "datatype": XSD + "dateTime"}


# The same instant in two zones, another instant, one without a zone, a date and a text.
MOMENTS = [("utc", "p", dt("2024-01-31T12:00:00Z")), ("paris", "p", dt("2024-01-31T13:00:00+01:00")),
           ("later", "p", dt("2024-01-31T12:00:01Z")), ("local", "p", dt("2024-01-31T12:00:00")),
           ("day", "p", {"lex": "2024-01-31", "datatype": XSD + "date"}), ("text", "p", "2024-01-31T12:00:00Z"),
           ("u", "q", 1)]


@pytest.mark.parametrize("frame", [
    "SELECT ?s { ?s v:p ?o FILTER(%s) }",
    "SELECT ?s { ?s ?p ?any OPTIONAL { ?s v:p ?o } FILTER(%s) }",
], ids=["filter", "optional"])
def test_lists_of_date_times_answer_as_their_equalities(db, frame):
    load(db, MOMENTS)
    items = ["'2024-01-31T11:00:00-01:00'^^xsd:dateTime", "'2024-01-31T12:00:00'^^xsd:dateTime", "1",
             "'2024-01-31'^^xsd:date"]
    others = ["'2020-01-01T00:00:%02d.%03dZ'^^xsd:dateTime" % (k // 1000, k % 1000) for k in range(40000)]
    chain = "(" + " || ".join(f"?o = {i}" for i in items) + ")"

    def ask(cond):
        return subjects(db, frame % cond)

    want = ask(chain)
    assert want and ask(f"?o IN ({', '.join(items)})") == ask(f"?o IN ({', '.join(items + others)})") == want
    assert ask(f"?o NOT IN ({', '.join(items)})") == ask(f"?o NOT IN ({', '.join(others + items)})") == ask(f"!{chain}")
