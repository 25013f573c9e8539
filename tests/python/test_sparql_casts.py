"""SPARQL: a cast makes the term it names, the one its written constant and STRDT of the same
text make: an integer of any size, a decimal, a date with its zone.

Each case is asked four ways, the cast of a constant text, the cast of a stored string, the
written constant and STRDT, and every way must give the same exact answers to the readers: the
term itself, DATATYPE, STR, `=`, `!=`, sameTerm, a join with the stored term, COUNT(DISTINCT),
ORDER BY, with DISTINCT and without.
"""

import pytest

from conftest import iri
from test_sparql_named_terms import XSD, bag, dec, load, rows

A, L, H = iri("a"), iri("l"), iri("h")


def typed(lex, local):
    return {"lex": lex, "datatype": XSD + local}


def big(text):
    """An integer past 2^53, as results show it: past 64 bits it is a typed literal."""
    return {"$int": text} if -2 ** 63 <= int(text) < 2 ** 63 else typed(text, "integer")


# far from the integers at the 64-bit edge, also as doubles, which they compare as
FAR, NEAR = big("1" + "0" * 23), big("-1" + "0" * 23)

# name, cast target, text, written constant, the term, a lower and a higher term of its kind
CASES = [
    ("an integer past 64 bits", "integer", "9223372036854775808", "9223372036854775808",
     big("9223372036854775808"), 1, FAR),
    ("a longer integer", "integer", " +099999999999999999999 ", "99999999999999999999",
     big("99999999999999999999"), 1, FAR),
    ("an integer below -2^63", "integer", "-9223372036854775809", "-9223372036854775809",
     big("-9223372036854775809"), NEAR, -1),
    ("an integer that rounds to -2^63", "integer", "-9223372036854776000", "-9223372036854776000",
     big("-9223372036854776000"), NEAR, -1),
    ("-2^63", "integer", "-9223372036854775808", "-9223372036854775808", big("-9223372036854775808"), NEAR, -1),
    ("a decimal past 64 bits truncated", "integer", "-9223372036854775809.9", "-9223372036854775809",
     big("-9223372036854775809"), NEAR, -1),
    ("an integer", "integer", "42", "42", 42, 41, 43),
    ("a decimal", "decimal", "1.50", "1.5", dec("1.5"), 1, 2),
    ("a decimal of an integer text", "decimal", "7", "7.0", dec("7.0"), 6, 8),
    ("a zoned date", "date", "2024-01-31+14:00", '"2024-01-31+14:00"^^xsd:date', typed("2024-01-31+14:00", "date"),
     typed("2024-01-01Z", "date"), typed("2024-12-31Z", "date")),
    ("a date in UTC", "date", "2024-01-31+00:00", '"2024-01-31Z"^^xsd:date', typed("2024-01-31Z", "date"),
     typed("2024-01-01Z", "date"), typed("2024-12-31Z", "date")),
    ("the day of a zoned dateTime", "date", "2024-01-31T23:00:00-05:00", '"2024-01-31-05:00"^^xsd:date',
     typed("2024-01-31-05:00", "date"), typed("2024-01-01Z", "date"), typed("2024-12-31Z", "date")),
    ("a date", "date", "2024-01-31", '"2024-01-31"^^xsd:date', typed("2024-01-31", "date"),
     typed("2024-01-01", "date"), typed("2024-12-31", "date")),
    ("the midnight of a zoned date", "dateTime", "2024-01-31+14:00", '"2024-01-31T00:00:00+14:00"^^xsd:dateTime',
     typed("2024-01-31T00:00:00.000+14:00", "dateTime"), typed("2024-01-01T00:00:00.000Z", "dateTime"),
     typed("2024-12-31T00:00:00.000Z", "dateTime")),
]


def lexical(written):
    return written.split('"')[1] if written.startswith('"') else written


def forms(target, text, written):
    return {
        "cast": 'BIND(xsd:%s("%s") AS ?c)' % (target, text),
        "cast of a stored string": "v:t v:q ?t BIND(xsd:%s(?t) AS ?c)" % target,
        "constant": "BIND(%s AS ?c)" % written,
        "STRDT": 'BIND(STRDT("%s", xsd:%s) AS ?c)' % (lexical(written), target),
    }


def store(db, text, want, low, high):
    load(db, [("a", "p", want), ("l", "p", low), ("h", "p", high), ("t", "q", text), ("m", "r", 0)])


def bodies(target, text, written):
    """Each form binding ?c, alone and under DISTINCT."""
    for name, body in forms(target, text, written).items():
        yield name, body
        yield name + " under DISTINCT", "{ SELECT DISTINCT ?c { %s } }" % body


@pytest.mark.parametrize("target, text, written, want, low, high", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_cast_is_the_term_it_names(db, target, text, written, want, low, high):
    store(db, text, want, low, high)
    shown = want.get("lex", want.get("$int")) if isinstance(want, dict) else str(want)
    readers = [{"c": want, "dt": {"iri": XSD + target}, "str": shown, "eq": True}]
    for name, b in bodies(target, text, written):
        got = rows(db, "SELECT ?c ?dt ?str ?eq { %s BIND(DATATYPE(?c) AS ?dt) BIND(STR(?c) AS ?str) "
                       "BIND(?c = %s AS ?eq) }" % (b, written))
        assert got == readers, name
        assert rows(db, "SELECT ?s { %s ?s v:p ?c }" % b) == [{"s": A}], name
        assert rows(db, "SELECT ?s { %s ?s v:p ?o FILTER(sameTerm(?o, ?c)) }" % b) == [{"s": A}], name
        assert rows(db, "SELECT ?s { %s ?s v:p ?o FILTER(?o = ?c) }" % b) == [{"s": A}], name
        assert bag(rows(db, "SELECT ?s { %s ?s v:p ?o FILTER(?o != ?c) }" % b)) == bag([{"s": L}, {"s": H}]), name
    for name, body in forms(target, text, written).items():
        # one column holding the stored term, its made twin and the terms beside them
        twin = "{ ?s ?pp ?x OPTIONAL { ?s v:p ?c } OPTIONAL { ?s v:r ?m . %s } FILTER(BOUND(?c)) }" % body
        assert rows(db, "SELECT (COUNT(DISTINCT ?c) AS ?n) %s" % twin) == [{"n": 3}], name
        assert [r["c"] for r in rows(db, "SELECT ?c %s ORDER BY ?c" % twin)] == [low, want, want, high], name
        assert [r["c"] for r in rows(db, "SELECT DISTINCT ?c %s ORDER BY DESC(?c)" % twin)] == [high, want, low], name


@pytest.mark.parametrize("target, text, written, want, low, high", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_same_term_as_the_written_constant(db, target, text, written, want, low, high):
    store(db, text, want, low, high)
    for name, b in bodies(target, text, written):
        assert rows(db, "SELECT ?same { %s BIND(sameTerm(?c, %s) AS ?same) }" % (b, written)) == [{"same": True}], name
