"""SPARQL: two different integers are never equal, though past 64 bits, or just below -2^63, they
share a double with others; beside a double an integer past 64 bits compares as its double, one
of 64 bits by its exact value. An integer computed past 64 bits (+, -, *, ABS of -2^63) is a
double, equal to the integers that share it. ABS of -2^63 is a number, not an error.

Each query is held against its twin, the same question asked where nothing can fold the
constant: a VALUES cell, the stored term, COALESCE(?x, ?x) or a term made per row.
"""

import itertools

import pytest

from conftest import V, iri
from test_sparql_named_terms import PREFIX, XSD, bag, load, rows


def big(n):
    return {"$int": str(n)}


TOP, LOW = 2 ** 63, -2 ** 63
# c and d share a double, which e's does not reach
ABOVE = [("c", "p", big(TOP + 1)), ("d", "p", big(TOP)), ("e", "p", TOP - 1)]
# a and g share b's double
BELOW = [("a", "p", big(LOW - 1)), ("b", "p", big(LOW)), ("g", "p", big(LOW - 2))]


# the double 2^63, where integers past 64 bits compute
TWO63 = {"lex": "9.223372036854776E18", "datatype": XSD + "double"}


def subjects(*names):
    return [{"x": iri(n)} for n in names]


# c and d share h's double
SHARED = [("c", "p", big(TOP + 1)), ("d", "p", big(TOP)), ("h", "p", float(TOP)), ("k", "p", 1)]
SHARED_BELOW = [("a", "p", big(LOW - 1)), ("b", "p", big(LOW)), ("l", "p", float(LOW))]
# integers computed past 64 bits from the text %s of an integer, and that text
OVERFLOWING = [
    ("xsd:integer(%s) + 1", TOP - 1),
    ("STRDT(%s, xsd:integer) + 1", TOP - 1),
    ("-(xsd:integer(%s))", LOW),
    ("xsd:integer(%s) * 2", 2 ** 62),
    ("ABS(xsd:integer(%s))", LOW),
    ("ABS(STRDT(%s, xsd:integer))", LOW),
]


# name, data, query, twin, answer
CASES = [
    # written constants, and the README's own example
    ("written integers past 64 bits", [],
     'SELECT ?e ?n ?h ?d { BIND("9223372036854775809"^^xsd:integer = 9223372036854775808 AS ?e) '
     'BIND("9223372036854775809"^^xsd:integer != 9223372036854775808 AS ?n) '
     "BIND(99999999999999999999 = 99999999999999999998 AS ?h) "
     'BIND("9223372036854775809"^^xsd:integer = 9.223372036854775808E18 AS ?d) }',
     'SELECT ?e ?n ?h ?d { VALUES (?a ?b ?k ?l ?f) { ("9223372036854775809"^^xsd:integer 9223372036854775808 '
     "99999999999999999999 99999999999999999998 9.223372036854775808E18) } BIND(COALESCE(?a, ?a) = ?b AS ?e) "
     "BIND(COALESCE(?a, ?a) != ?b AS ?n) BIND(COALESCE(?k, ?k) = ?l AS ?h) BIND(COALESCE(?a, ?a) = ?f AS ?d) }",
     [{"e": False, "n": True, "h": False, "d": True}]),
    ("written integers at -2^63", [],
     'SELECT ?e ?l { BIND(-9223372036854775808 = "-9223372036854775809"^^xsd:integer AS ?e) '
     'BIND(-9223372036854775809 < xsd:integer("-9223372036854775808") AS ?l) }',
     'SELECT ?e ?l { VALUES (?a ?b ?s) { (-9223372036854775808 -9223372036854775809 "-9223372036854775808") } '
     "BIND(COALESCE(?a, ?a) = ?b AS ?e) BIND(?b < xsd:integer(?s) AS ?l) }",
     [{"e": False, "l": True}]),
    # stored integers past 64 bits
    ("= a constant past 64 bits", ABOVE, "SELECT ?x { ?x v:p ?q FILTER(?q = 9223372036854775808) }",
     "SELECT ?x { VALUES ?w { 9223372036854775808 } ?x v:p ?q FILTER(?q = COALESCE(?w, ?w)) }", subjects("d")),
    ("= a typed constant past 64 bits", ABOVE, 'SELECT ?x { ?x v:p ?q FILTER(?q = "9223372036854775809"^^xsd:integer) }',
     'SELECT ?x { v:c v:p ?w . ?x v:p ?q FILTER(?q = COALESCE(?w, ?w)) }', subjects("c")),
    ("IN past 64 bits", ABOVE, "SELECT ?x { ?x v:p ?q FILTER(?q IN (9223372036854775808)) }",
     "SELECT ?x { v:d v:p ?w . ?x v:p ?q FILTER(?q IN (COALESCE(?w, ?w))) }", subjects("d")),
    ("NOT IN past 64 bits", ABOVE, "SELECT ?x { ?x v:p ?q FILTER(?q NOT IN (9223372036854775808)) }",
     "SELECT ?x { VALUES ?w { 9223372036854775808 } ?x v:p ?q FILTER(?q NOT IN (?w)) }", subjects("c", "e")),
    ("= of two stored integers past 64 bits", ABOVE,
     "SELECT ?x ?y { ?x v:p ?a . ?y v:p ?b FILTER(?a = ?b && ?x != ?y) }",
     "SELECT ?x ?y { ?x v:p ?a . ?y v:p ?b FILTER(COALESCE(?a, ?a) = ?b && ?x != ?y) }", []),
    ("join on a constant past 64 bits", ABOVE, "SELECT ?x { BIND(9223372036854775808 AS ?o) ?x v:p ?o }",
     "SELECT ?x { VALUES ?o { 9223372036854775808 } ?x v:p ?o }", subjects("d")),
    # made integers past 64 bits
    ("STRDT integers past 64 bits", [],
     'SELECT ?e ?n ?i { BIND(STRDT("9223372036854775809", xsd:integer) = STRDT("9223372036854775808", xsd:integer) AS ?e) '
     'BIND(STRDT("9223372036854775809", xsd:integer) != STRDT("9223372036854775808", xsd:integer) AS ?n) '
     'BIND(STRDT("9223372036854775809", xsd:integer) IN (STRDT("9223372036854775808", xsd:integer)) AS ?i) }',
     'SELECT ?e ?n ?i { VALUES (?l ?k) { ("9223372036854775809" "9223372036854775808") } '
     "BIND(STRDT(?l, xsd:integer) = STRDT(?k, xsd:integer) AS ?e) BIND(STRDT(?l, xsd:integer) != STRDT(?k, xsd:integer) AS ?n) "
     "BIND(STRDT(?l, xsd:integer) IN (STRDT(?k, xsd:integer)) AS ?i) }",
     [{"e": False, "n": True, "i": False}]),
    ("casts past 64 bits made per row", [],
     'SELECT ?l { VALUES (?l ?k) { ("9223372036854775808" "9223372036854775809") ("99999999999999999999" '
     '"100000000000000000000") } FILTER(xsd:integer(?l) = xsd:integer(?k) || STRDT(?l, xsd:integer) = STRDT(?k, xsd:integer)) }',
     "SELECT ?l { VALUES (?l ?k) { (9223372036854775808 9223372036854775809) (99999999999999999999 "
     "100000000000000000000) } FILTER(?l = ?k) }", []),
    ("a stored integer beside a cast of another", ABOVE,
     "SELECT ?x ?y { ?x v:p ?q . ?y v:p ?r FILTER(?q = xsd:integer(STR(?r)) && ?x != ?y) }",
     "SELECT ?x ?y { ?x v:p ?q . ?y v:p ?r FILTER(?q = STRDT(STR(?r), xsd:integer) && ?x != ?y) }", []),
    # the -2^63 end
    ("= -2^63", BELOW, "SELECT ?x { ?x v:p ?q FILTER(?q = -9223372036854775808) }",
     "SELECT ?x { VALUES ?w { -9223372036854775808 } ?x v:p ?q FILTER(?q = COALESCE(?w, ?w)) }", subjects("b")),
    ("IN -2^63 computed", BELOW, "SELECT ?x { ?x v:p ?q FILTER(?q IN (-9223372036854775807 - 1)) }",
     "SELECT ?x { v:b v:p ?w . ?x v:p ?q FILTER(?q IN (COALESCE(?w, ?w))) }", subjects("b")),
    ("sameTerm -2^63 computed", BELOW, "SELECT ?x { ?x v:p ?q FILTER(sameTerm(?q, -9223372036854775807 - 1)) }",
     "SELECT ?x { VALUES ?m { -9223372036854775808 } ?x v:p ?q FILTER(sameTerm(?q, ?m)) }", subjects("b")),
    ("sameTerm -2^63 cast", BELOW,
     'SELECT ?x { ?x v:p ?q FILTER(sameTerm(?q, xsd:integer("-9223372036854775808"))) }',
     'SELECT ?x { VALUES ?l { "-9223372036854775808" } ?x v:p ?q FILTER(sameTerm(?q, STRDT(?l, xsd:integer))) }',
     subjects("b")),
    ("join on -2^63 computed", BELOW, "SELECT ?x { BIND(-9223372036854775807 - 1 AS ?m) ?x v:p ?m }",
     "SELECT ?x { VALUES ?m { -9223372036854775808 } ?x v:p ?m }", subjects("b")),
    ("join on -2^63 cast", BELOW, 'SELECT ?x { BIND(xsd:integer("-9223372036854775808") AS ?m) ?x v:p ?m }',
     'SELECT ?x { VALUES ?l { "-9223372036854775808" } BIND(STRDT(?l, xsd:integer) AS ?m) ?x v:p ?m }', subjects("b")),
    ("sameTerm of a stored -2^63 cast per row", BELOW,
     "SELECT ?x { v:b v:p ?o BIND(xsd:integer(?o) AS ?m) ?x v:p ?q FILTER(sameTerm(?q, ?m)) }",
     "SELECT ?x { v:b v:p ?o BIND(STRDT(STR(?o), xsd:integer) AS ?m) ?x v:p ?q FILTER(sameTerm(?q, ?m)) }",
     subjects("b")),
    ("IN below -2^63", BELOW, "SELECT ?x { ?x v:p ?q FILTER(?q IN (-9223372036854775809)) }",
     "SELECT ?x { v:a v:p ?w . ?x v:p ?q FILTER(?q IN (COALESCE(?w, ?w))) }", subjects("a")),
    ("NOT IN -2^63", BELOW, "SELECT ?x { ?x v:p ?q FILTER(?q NOT IN (-9223372036854775808)) }",
     "SELECT ?x { v:b v:p ?w . ?x v:p ?q FILTER(?q NOT IN (COALESCE(?w, ?w))) }", subjects("a", "g")),
    # ABS of -2^63 is its negation, a double past 64 bits
    ("ABS of -2^63 filters", [("a", "p", 1), ("b", "p", big(LOW))],
     "SELECT ?x { ?x v:p ?o FILTER(ABS(?o) > 0) }",
     "SELECT ?x { ?x v:p ?o FILTER(-(?o) > 0 || ?o > 0) }", subjects("a", "b")),
    # an integer computed past 64 bits is a double, equal to every integer that shares it
    ("= an integer cast and computed past 64 bits", [],
     'SELECT ?e ?n { BIND((xsd:integer("9223372036854775807") + 1) = 9223372036854775808 AS ?e) '
     'BIND((xsd:integer("9223372036854775807") + 1) != 9223372036854775808 AS ?n) }',
     'SELECT ?e ?n { VALUES (?l ?b) { ("9223372036854775807" 9223372036854775808) } '
     "BIND((xsd:integer(?l) + 1) = ?b AS ?e) BIND((xsd:integer(?l) + 1) != ?b AS ?n) }",
     [{"e": True, "n": False}]),
] + [
    ("= " + written, SHARED, "SELECT ?x { ?x v:p ?o FILTER(?o = %s) }" % written,
     'SELECT ?x { VALUES ?l { "%s" } ?x v:p ?o FILTER(?o = %s) }' % (arg, form % "?l"), subjects("c", "d", "h"))
    for form, arg in OVERFLOWING for written in [form % ('"%s"' % arg)]
] + [
    ("IN an integer computed past 64 bits", SHARED,
     'SELECT ?x { ?x v:p ?o FILTER(?o IN (xsd:integer("9223372036854775807") + 1)) }',
     'SELECT ?x { VALUES ?l { "9223372036854775807" } ?x v:p ?o FILTER(?o IN (xsd:integer(?l) + 1)) }',
     subjects("c", "d", "h")),
    ("!= an integer computed past 64 bits", SHARED,
     'SELECT ?x { ?x v:p ?o FILTER(?o != xsd:integer("9223372036854775807") + 1) }',
     'SELECT ?x { VALUES ?l { "9223372036854775807" } ?x v:p ?o FILTER(?o != xsd:integer(?l) + 1) }',
     subjects("k")),
    ("BIND an integer computed past 64 bits, then match", SHARED,
     'SELECT ?x { BIND(xsd:integer("9223372036854775807") + 1 AS ?m) ?x v:p ?o FILTER(?o = ?m) }',
     'SELECT ?x { VALUES ?l { "9223372036854775807" } BIND(xsd:integer(?l) + 1 AS ?m) ?x v:p ?o FILTER(?o = ?m) }',
     subjects("c", "d", "h")),
    ("match, then BIND an integer computed past 64 bits", SHARED,
     'SELECT ?x { ?x v:p ?o BIND(xsd:integer("9223372036854775807") + 1 AS ?m) FILTER(?o = ?m) }',
     'SELECT ?x { ?x v:p ?o VALUES ?l { "9223372036854775807" } BIND(xsd:integer(?l) + 1 AS ?m) FILTER(?o = ?m) }',
     subjects("c", "d", "h")),
    # the double an integer computed past 64 bits is, not the integer; a join asks for the term
    ("sameTerm and join of an integer computed past 64 bits", SHARED,
     'SELECT ?x ?s { ?x v:p ?o FILTER(sameTerm(?o, xsd:integer("9223372036854775807") + 1)) '
     'BIND(xsd:integer("9223372036854775807") + 1 AS ?j) OPTIONAL { ?s v:p ?j } }',
     'SELECT ?x ?s { VALUES ?l { "9223372036854775807" } ?x v:p ?o FILTER(sameTerm(?o, xsd:integer(?l) + 1)) '
     "BIND(xsd:integer(?l) + 1 AS ?j) OPTIONAL { ?s v:p ?j } }",
     [{"x": iri("h"), "s": iri("h")}]),
    ("= an integer computed below -2^63", SHARED_BELOW,
     'SELECT ?x { ?x v:p ?o FILTER(?o = xsd:integer("-9223372036854775808") - 1) }',
     'SELECT ?x { VALUES ?l { "-9223372036854775808" } ?x v:p ?o FILTER(?o = xsd:integer(?l) - 1) }',
     subjects("a", "b", "l")),
    ("ABS of -2^63 is its negation", [("b", "p", big(LOW))],
     'SELECT ?a ?m ?c { v:b v:p ?o . BIND(ABS(?o) AS ?a) BIND(ABS(STRDT("-9223372036854775808", xsd:integer)) AS ?c) '
     "{ SELECT (MAX(ABS(?o)) AS ?m) { ?s v:p ?o } } }",
     'SELECT ?a ?m ?c { v:b v:p ?o BIND(-(?o) AS ?a) BIND(-(?o) AS ?m) VALUES ?l { "-9223372036854775808" } '
     "BIND(-STRDT(?l, xsd:integer) AS ?c) }",
     [{"a": TWO63, "m": TWO63, "c": TWO63}]),
]


@pytest.mark.parametrize("data, text, twin, want", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_wide_integers(db, data, text, twin, want):
    load(db, data)
    assert bag(rows(db, text)) == bag(want)
    assert bag(rows(db, twin)) == bag(want)


# an integer and a double: inside 64 bits by their exact values, past them as the double; and
# whether the integer is <, = and > the double. The double -2^63 is the integer -2^63 and orders
# as it does, above the integers below, though = finds those equal to it as their double.
BESIDE_A_DOUBLE = [(2 ** 53 + 1, "9007199254740993", "9.007199254740992E15", (False, False, True)),
                   (TOP - 1, "9223372036854775807", "9.223372036854775808E18", (True, False, False)),
                   (LOW, "-9223372036854775808", "-9.223372036854775808E18", (False, True, False)),
                   (TOP + 1, "9223372036854775809", "9.223372036854775808E18", (False, True, False)),
                   (LOW - 1, "-9223372036854775809", "-9.223372036854775808E18", (True, True, False))]


def side(n, text, cast):
    """Value `text` written as a constant, a VALUES cell, a BIND, a cast of its text and, in the
    store, the object of v:<n>: (patterns, expression) by name."""
    return {"const": ([], text), "values": (["VALUES ?%s { %s }" % (n, text)], "?" + n),
            "bind": (["BIND(%s AS ?%s)" % (text, n)], "?" + n), "cast": ([], '%s("%s")' % (cast, text)),
            "stored": (["v:%s v:p ?%s ." % (n, n)], "?" + n)}


@pytest.mark.parametrize("number, integer, double, want", BESIDE_A_DOUBLE, ids=[c[1] for c in BESIDE_A_DOUBLE])
def test_integer_beside_a_double(db, number, integer, double, want):
    """In every form, over a store that holds neither term and over one that holds both."""
    lt, eq, gt = want
    for stored in (False, True):
        if stored:
            load(db, [("i", "p", big(number)), ("f", "p", float(double))])
        ints, dbls = side("i", integer, "xsd:integer"), side("f", double, "xsd:double")
        for (fi, (pi, i)), (ff, (pf, f)) in itertools.product(ints.items(), dbls.items()):
            if not stored and "stored" in (fi, ff):
                continue
            got = rows(db, "SELECT * { %s BIND(%s = %s AS ?e) BIND(%s != %s AS ?n) BIND(%s < %s AS ?l) BIND(%s > %s AS ?g) "
                       "BIND(%s <= %s AS ?le) BIND(%s >= %s AS ?ge) }" % ((" ".join(pi + pf),) + (i, f) * 6))
            assert [{k: v for k, v in r.items() if k in "e n l g le ge".split()} for r in got] == [
                {"e": eq, "n": not eq, "l": lt, "g": gt, "le": not gt, "ge": not lt}], (fi, ff)


def test_order_by_abs_of_least_integer(db):
    load(db, [("a", "p", 1), ("b", "p", big(LOW)), ("c", "p", 2)])
    got = rows(db, "SELECT ?x { ?x v:p ?o } ORDER BY DESC(ABS(?o))")
    assert got == subjects("b", "c", "a")


@pytest.mark.parametrize("data, cond, left", [
    (ABOVE, "?q != 9223372036854775808", ["d"]),
    (ABOVE, "?q != COALESCE(?w, ?w)", ["d"]),
    (BELOW, "?q = -9223372036854775808", ["a", "g"]),
    (BELOW, "?q = COALESCE(?w, ?w)", ["a", "g"]),
    (SHARED, '?q != xsd:integer("9223372036854775807") + 1', ["c", "d", "h"]),
    (SHARED, '?q != xsd:integer(?l) + 1', ["c", "d", "h"]),
    (SHARED, '?q = ABS(xsd:integer("-9223372036854775808"))', ["k"]),
    (SHARED, "?q = ABS(xsd:integer(?n))", ["k"]),
], ids=["above", "above-twin", "below", "below-twin", "computed", "computed-twin", "abs", "abs-twin"])
def test_delete_where_integers_apart(db, data, cond, left):
    """The update retracts exactly what its FILTER keeps, ?w, ?l and ?n the values nothing folds."""
    load(db, data)
    w = ('VALUES (?w ?l ?n) { (%s "9223372036854775807" "-9223372036854775808") } '
         % ("-9223372036854775808" if data is BELOW else "9223372036854775808"))
    db.call("sparql", {"text": PREFIX + "DELETE { ?x v:p ?q } WHERE { %s?x v:p ?q FILTER(%s) }" % (w, cond)})
    assert bag(rows(db, "SELECT ?x { ?x v:p ?q }")) == bag(subjects(*left))


def dbl(lex):
    return {"lex": lex, "datatype": XSD + "double"}


def order_forms(values):
    """ORDER BY over (subject, SPARQL term or None for unbound, stored JSON) in every form the
    sort key is built from: the stored term (inside an OPTIONAL, so a subject without a value
    stays unbound), written in VALUES, made per row by STRDT (the literals), and the stored beside the written
    through a UNION. Each form by (data to load, query text with %s for the sort key)."""
    stored = [(s, "p", j) for s, _, j in values if j is not None] + [(s, "k", 0) for s, _, _ in values]
    cells = " ".join("(v:%s %s)" % (s, t or "UNDEF") for s, t, _ in values)

    def parts(t):  # a literal as the lexical form and datatype STRDT takes
        if not t:
            return "UNDEF UNDEF"
        lex, dt = t[1:].split('"^^')
        return '"%s" %s' % (lex, "<%s%s>" % (XSD, dt[4:]) if dt.startswith("xsd:") else dt)

    made = " ".join("(v:%s %s)" % (s, parts(t)) for s, t, _ in values if not t or t.startswith('"'))
    half = len(values) // 2
    split = ("{ ?x v:p ?o FILTER(?x IN (%s)) } UNION { VALUES (?x ?o) { %s } }"
             % (", ".join("v:" + s for s, _, _ in values[:half]),
                " ".join("(v:%s %s)" % (s, t) for s, t, _ in values[half:] if t)))
    return {"stored": (stored, "SELECT ?x { ?x v:k ?k OPTIONAL { ?x v:p ?o } } ORDER BY %s"),
            "values": ([], "SELECT ?x { VALUES (?x ?o) { %s } } ORDER BY %%s" % cells),
            "strdt": ([], "SELECT ?x { VALUES (?x ?t ?d) { %s } BIND(STRDT(?t, ?d) AS ?o) } "
                          "ORDER BY %%s" % made),
            "union": (stored, "SELECT ?x { %s } ORDER BY %%s" % split)}


def assert_groups(got, groups, form):
    """`got` visits the groups in order; the subjects of one group, which tie, in any order."""
    names = [r["x"]["iri"][len(V):] for r in got]
    want = [g for g in groups if any(n in g for n in names)]
    seen = []
    for name in names:
        if not seen or name not in seen[-1][1]:
            seen.append((name, next(g for g in groups if name in g)))
    assert [g for _, g in seen] == want and len(names) == sum(len(g) for g in want), (form, names)


# The double -2^63 is the integer -2^63, as is the decimal: above the integers below it, which
# share its double.
LEAST = [("d", "-9223372036854777000", big(-9223372036854777000)), ("b", "-9.223372036854775808E18", float(LOW)),
         ("a", "-9223372036854775809", big(LOW - 1)), ("e", "-9223372036854775813", big(LOW - 5)),
         ("c", "-9223372036854775807", LOW + 1), ("f", "-9223372036854775808", big(LOW)),
         ("g", "-9223372036854775808.0", {"lex": "-9223372036854775808.0", "datatype": XSD + "decimal"})]
LEAST_GROUPS = [{"d"}, {"a", "e"}, {"b", "f", "g"}, {"c"}]


@pytest.mark.parametrize("desc", [False, True], ids=["asc", "desc"])
def test_order_by_at_least_integer(db, desc):
    kinds = {True: "double", False: "decimal"}
    values = [(s, '"%s"^^xsd:%s' % (t, kinds["E" in t] if "." in t else "integer"), j) for s, t, j in LEAST]
    groups = LEAST_GROUPS[::-1] if desc else LEAST_GROUPS
    for form, (data, text) in order_forms(values).items():
        load(db, data)
        assert_groups(rows(db, text % ("DESC(?o)" if desc else "?o")), groups, form)
    # a range and a LIMIT, where the sort runs on the numbers alone
    got = rows(db, "SELECT ?x { ?x v:p ?o FILTER(?o < 0) } ORDER BY %s LIMIT 10" % ("DESC(?o)" if desc else "?o"))
    assert_groups(got, groups, "limit")
    # MIN and < agree
    least = {"lex": str(LOW - 1), "datatype": XSD + "integer"}
    assert rows(db, "SELECT (MIN(?o) AS ?m) { ?x v:p ?o FILTER(?x IN (v:a, v:b)) }") == [{"m": least}]


# Values of every kind, in the order ORDER BY gives them; the values of one group are equal
# numbers and tie. No subject has an integer below -2^63: those are ordered above.
MIXED = [("u", None, None), ("i", "v:z", iri("z")), ("ninf", '"-INF"^^xsd:double', dbl("-INF")),
         ("ld", '"-9.223372036854775808E18"^^xsd:double', float(LOW)),
         ("li", '"-9223372036854775808"^^xsd:integer', big(LOW)), ("m1", '"-1"^^xsd:integer', -1),
         ("nz", '"-0.0E0"^^xsd:double', dbl("-0.0E0")), ("z", '"0"^^xsd:integer', 0),
         ("one", '"1"^^xsd:integer', 1), ("oned", '"1.0"^^xsd:decimal', {"lex": "1.0", "datatype": XSD + "decimal"}),
         ("onef", '"1.0E0"^^xsd:double', 1.0), ("p53", '"9007199254740992"^^xsd:integer', 2 ** 53),
         ("p53f", '"9.007199254740992E15"^^xsd:double', float(2 ** 53)),
         ("p53i", '"9007199254740993"^^xsd:integer', 2 ** 53 + 1),
         ("top1", '"9223372036854775807"^^xsd:integer', big(TOP - 1)),
         ("top", '"9223372036854775808"^^xsd:integer', big(TOP)),
         ("topn", '"9223372036854775809"^^xsd:integer', big(TOP + 1)),
         ("topf", '"9.223372036854775808E18"^^xsd:double', float(TOP)), ("inf", '"INF"^^xsd:double', dbl("INF")),
         ("nan", '"NaN"^^xsd:double', dbl("NaN")), ("f", '"false"^^xsd:boolean', False),
         ("t", '"true"^^xsd:boolean', True), ("s", '"a"^^xsd:string', "a"), ("s2", '"b"^^xsd:string', "b"),
         ("x", '"x"^^<urn:dt>', {"lex": "x", "datatype": "urn:dt"})]
MIXED_GROUPS = [{"u"}, {"i"}, {"ninf"}, {"ld", "li"}, {"m1"}, {"nz", "z"}, {"one", "oned", "onef"}, {"p53", "p53f"},
                {"p53i"}, {"top1"}, {"top", "topn", "topf"}, {"inf"}, {"nan"}, {"f"}, {"t"}, {"s"}, {"s2"}, {"x"}]


@pytest.mark.parametrize("desc", [False, True], ids=["asc", "desc"])
def test_order_by_mixed_values_holds(db, desc):
    groups = MIXED_GROUPS[::-1] if desc else MIXED_GROUPS
    for form, (data, text) in order_forms(MIXED).items():
        load(db, data)
        assert_groups(rows(db, text % ("DESC(?o)" if desc else "?o")), groups, form)
