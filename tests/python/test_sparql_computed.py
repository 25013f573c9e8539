"""SPARQL values computed in a query: the string and the datatype of a computed value are those
of the term the query returns for it, IRI() leaves an IRI as it is, zoned dates are equal as they
order, and SUM and AVG of a group without numbers are 0. Each case is a query with its data and
its exact answer; answers are compared as JSON text, so that 2 and 2.0 stay two answers."""

import json

import pytest

from test_sparql_faults import PREFIX, XSD, load, term
from test_sparql_faults import select as rows


def typed(lex, name):
    return {"lex": lex, "datatype": XSD + name}


def dt(name):
    return {"iri": XSD + name}


def date(lex):
    return typed(lex, "date")


# Two zoned dates whose days both start at 2024-01-30T10:00Z, one that starts at midnight UTC,
# a date without zone, and the dateTime of the first two days' start.
DATES = [("a", "d", date("2024-01-31+14:00")), ("b", "d", date("2024-01-30-10:00")),
         ("c", "d", date("2024-01-30Z")), ("n", "d", date("2024-01-30")),
         ("t", "d", typed("2024-01-30T10:00:00Z", "dateTime"))]
D1 = '"2024-01-31+14:00"^^xsd:date'
D2 = '"2024-01-30-10:00"^^xsd:date'
# Strings that a computed number's text could meet.
TEXTS = [("a", "q", "2.5"), ("b", "q", "2.5E0"), ("c", "q", "1.0"), ("d", "q", "1.0E0"), ("e", "q", "Inf"),
         ("f", "q", "INF"), ("g", "q", "NaN"), ("h", "q", "1.0e+21"), ("i", "q", "1.0E21")]
# One subject with a number and a string under different predicates, one with only strings
# under :q, one with a number and a string under :q.
SKIPPED = [("a", "p", 1), ("a", "q", "x"), ("b", "q", "y"), ("b", "q", "z"), ("c", "q", 2), ("c", "q", "w")]


NAN = typed("NaN", "double")
# A variable two OPTIONALs bind, the second beside a double it never binds: its column holds
# values of several kinds, where the text "NaN" must stay a string and NaN a double.
BESIDE_DOUBLE = "OPTIONAL { BIND(%s AS ?c) } OPTIONAL { BIND(2.0E0 * 1 AS ?c) FILTER(false) }"
# Stored twins the computed values could meet: the double NaN and the string "NaN".
NAN_TWINS = [("a", "p", 1), ("t", "q", NAN), ("u", "q", "NaN")]


def s(*names):
    return [{"s": term(n)} for n in names]


def pairs(*names):
    return [{"s": term(a), "t": term(b)} for a, b in names]


STR = "SELECT ?x { BIND(STR(%s) AS ?x) }"
DATATYPE = "SELECT ?x { BIND(DATATYPE(%s) AS ?x) }"

CASES = [
    # (name, data, query, answer)
    # STR of a computed number is the lexical form of the term the query returns for it
    ("STR of a double sum", [], STR % "1.5e0 + 1", [{"x": "2.5E0"}]),
    ("STR of a double constant", [], STR % "1.5e0", [{"x": "1.5E0"}]),
    ("STR of an overflow", [], STR % "1e300 * 1e300", [{"x": "INF"}]),
    ("STR of a negative overflow", [], STR % "-1e300 * 1e300", [{"x": "-INF"}]),
    ("STR of a large double", [], STR % "1e21 * 1", [{"x": "1.0E21"}]),
    ("STR of a small double", [], STR % "1e-7 * 1", [{"x": "1.0E-7"}]),
    ("STR of NaN", [], STR % "0e0 / 0", [{"x": "NaN"}]),
    ("STR of a negative zero", [], STR % "-0.0e0 * 1", [{"x": "-0.0E0"}]),
    ("STR of a quotient of integers", [], STR % "7 / 2", [{"x": "3.5E0"}]),
    ("STR of a whole double", [], STR % "xsd:double(2)", [{"x": "2.0E0"}]),
    ("STR of an integer product", [], STR % "2 * 3", [{"x": "6"}]),
    ("STR of a rounded double", [], STR % "ROUND(2.4e0 * 1)", [{"x": "2.0E0"}]),
    ("STR of a double's absolute value", [], STR % "ABS(-2.5e0 * 1)", [{"x": "2.5E0"}]),
    ("STR of a bound value agrees with the value", [],
     "SELECT ?v ?x ?d { BIND(1.5e0 + 1 AS ?v) BIND(STR(?v) AS ?x) BIND(DATATYPE(?v) AS ?d) }",
     [{"v": 2.5, "x": "2.5E0", "d": dt("double")}]),
    ("STR and DATATYPE of values of several kinds in one column", [],
     "SELECT ?v ?x ?d { VALUES ?c { 1 2 3 4 5 } BIND(IF(?c = 1, 1.5e0 + 1, IF(?c = 2, 2 + 3, IF(?c = 3, 0e0 / 0, "
     "IF(?c = 4, CONCAT(\"a\"), 1 < 2)))) AS ?v) BIND(STR(?v) AS ?x) BIND(DATATYPE(?v) AS ?d) }",
     [{"v": 2.5, "x": "2.5E0", "d": dt("double")}, {"v": 5, "x": "5", "d": dt("integer")},
      {"v": typed("NaN", "double"), "x": "NaN", "d": dt("double")}, {"v": "a", "x": "a", "d": dt("string")},
      {"v": True, "x": "true", "d": dt("boolean")}]),
    ("STR of a stored number times a double", [("a", "p", 2), ("b", "p", typed("2.5", "decimal"))],
     "SELECT ?s ?x { ?s :p ?o BIND(STR(?o * 1.0e0) AS ?x) }",
     [{"s": term("a"), "x": "2.0E0"}, {"s": term("b"), "x": "2.5E0"}]),
    ("GROUP_CONCAT of computed doubles", [("a", "p", 2)],
     "SELECT (GROUP_CONCAT(?o * 1.0e0) AS ?x) { ?s :p ?o }", [{"x": "2.0E0"}]),
    ("CONCAT of a computed double", [], "SELECT ?x { BIND(CONCAT(STR(1.5e0 + 1), \"!\") AS ?x) }",
     [{"x": "2.5E0!"}]),
    # ... so it meets the stored string that is that text, and no other
    ("STR of a double sum joins its text", TEXTS, "SELECT ?s { BIND(STR(1.5e0 + 1) AS ?x) ?s :q ?x }", s("b")),
    ("STR of a whole double joins its text", TEXTS, "SELECT ?s { BIND(STR(1.0e0 * 1) AS ?x) ?s :q ?x }", s("d")),
    ("STR of an overflow joins its text", TEXTS, "SELECT ?s { BIND(STR(1e300 * 1e300) AS ?x) ?s :q ?x }", s("f")),
    ("STR of NaN joins its text", TEXTS, "SELECT ?s { BIND(STR(0e0 / 0) AS ?x) ?s :q ?x }", s("g")),
    ("STR of a large double joins its text", TEXTS, "SELECT ?s { ?s :q ?x FILTER(?x = STR(1e21 * 1)) }", s("i")),
    ("STR of a double sum joins its text from a subquery", TEXTS,
     "SELECT ?s { { SELECT (STR(1.5e0 + 1) AS ?x) {} } ?s :q ?x }", s("b")),
    ("STR of a double sum joins its text in an OPTIONAL", TEXTS,
     "SELECT ?s { BIND(STR(1.5e0 + 1) AS ?x) OPTIONAL { ?s :q ?x } }", s("b")),
    # DATATYPE of a computed value is the datatype of the term returned
    ("DATATYPE of NaN", [], DATATYPE % "0e0 / 0", [{"x": dt("double")}]),
    ("DATATYPE of an overflow", [], DATATYPE % "1e300 * 1e300", [{"x": dt("double")}]),
    ("DATATYPE of a double sum", [], DATATYPE % "1.5e0 + 1", [{"x": dt("double")}]),
    ("DATATYPE of a whole double", [], DATATYPE % "xsd:double(\"2\")", [{"x": dt("double")}]),
    ("DATATYPE of an integer sum", [], DATATYPE % "1 + 1", [{"x": dt("integer")}]),
    ("DATATYPE of a string", [], DATATYPE % "STR(1)", [{"x": dt("string")}]),
    ("DATATYPE of a comparison", [], DATATYPE % "1 < 2", [{"x": dt("boolean")}]),
    ("DATATYPE of a computed IRI", [], DATATYPE % "IRI(\"http://a/b\")", [{}]),
    ("DATATYPE of NaN from a stored double", [("a", "p", typed("NaN", "double"))],
     "SELECT ?x { ?s :p ?o BIND(DATATYPE(?o + 1) AS ?x) }", [{"x": dt("double")}]),
    ("FILTER on the DATATYPE of NaN", [], "SELECT ?v { BIND(0e0 / 0 AS ?v) FILTER(DATATYPE(?v) = xsd:double) }",
     [{"v": typed("NaN", "double")}]),
    # IRI() leaves an IRI as it is and resolves only strings
    ("IRI of a stored IRI", [("a", "p", {"iri": "http://a/b/../c"})],
     "SELECT ?i { ?s :p ?o BIND(IRI(?o) AS ?i) }", [{"i": {"iri": "http://a/b/../c"}}]),
    ("IRI of a stored IRI is the same term", [("a", "p", {"iri": "http://a/b/../c"})],
     "SELECT ?s { ?s :p ?o FILTER(sameTerm(?o, IRI(?o))) }", s("a")),
    ("IRI of a stored IRI joins it", [("a", "p", {"iri": "http://a/b/../c"})],
     "SELECT ?s { :a :p ?o BIND(IRI(?o) AS ?i) ?s :p ?i }", s("a")),
    ("IRI of a stored IRI through COALESCE", [("a", "p", {"iri": "http://a/b/../c"})],
     "SELECT ?i { ?s :p ?o BIND(IRI(COALESCE(?o, ?o)) AS ?i) }", [{"i": {"iri": "http://a/b/../c"}}]),
    ("IRI of an IRI constant", [], "SELECT ?i { BIND(IRI(<http://a/b/../c>) AS ?i) }",
     [{"i": {"iri": "http://a/b/../c"}}]),
    ("IRI of a computed IRI", [], "SELECT ?i { BIND(IRI(IRI(\"http://a/b/../c\")) AS ?i) }",
     [{"i": {"iri": "http://a/c"}}]),
    ("IRI of a string resolves it", [], "SELECT ?i { BIND(IRI(\"http://a/b/../c\") AS ?i) }",
     [{"i": {"iri": "http://a/c"}}]),
    ("IRI of a stored string resolves it", [("a", "p", "http://a/b/../c")],
     "SELECT ?i { ?s :p ?o BIND(IRI(?o) AS ?i) }", [{"i": {"iri": "http://a/c"}}]),
    ("IRI of a stored IRI or string in one column", [("a", "p", {"iri": "http://a/b/../c"}), ("b", "p", "http://a/b/../d")],
     "SELECT ?s ?i { ?s :p ?o BIND(IRI(?o) AS ?i) }",
     [{"s": term("a"), "i": {"iri": "http://a/b/../c"}}, {"s": term("b"), "i": {"iri": "http://a/d"}}]),
    # zoned dates are equal when their days start at the same instant, as they order
    ("= of two zoned date constants", [],
     "SELECT ?eq ?ne ?lt ?le { BIND(%s = %s AS ?eq) BIND(%s != %s AS ?ne) BIND(%s < %s AS ?lt) BIND(%s <= %s AS ?le) }"
     % (D1, D2, D1, D2, D1, D2, D1, D2), [{"eq": True, "ne": False, "lt": False, "le": True}]),
    ("= of two stored zoned dates", DATES,
     "SELECT ?s ?t { ?s :d ?o . ?t :d ?p FILTER(?o = ?p) }",
     pairs(("a", "a"), ("a", "b"), ("b", "a"), ("b", "b"), ("c", "c"), ("n", "n"), ("t", "t"))),
    ("!= of two stored zoned dates", DATES,
     "SELECT ?s ?t { ?s :d ?o . ?t :d ?p FILTER(?o != ?p && STR(?s) < STR(?t)) }",
     pairs(("a", "c"), ("a", "n"), ("a", "t"), ("b", "c"), ("b", "n"), ("b", "t"), ("c", "n"), ("c", "t"),
           ("n", "t"))),
    ("= of stored zoned dates written so no rewrite applies", DATES,
     "SELECT ?s ?t { ?s :d ?o . ?t :d ?p FILTER(COALESCE(?o, ?o) = COALESCE(?p, ?p) && STR(?s) < STR(?t)) }",
     pairs(("a", "b"))),
    ("= of stored zoned dates from two sides of an OPTIONAL", DATES,
     "SELECT ?s ?t { ?s :d ?o OPTIONAL { ?t :d ?p FILTER(?o = ?p && ?s != ?t) } }",
     pairs(("a", "b"), ("b", "a")) + s("c", "n", "t")),
    ("= of a stored zoned date and a constant", DATES, "SELECT ?s { ?s :d ?o FILTER(?o = %s) }" % D2, s("a", "b")),
    ("= of a constant and a stored zoned date", DATES, "SELECT ?s { ?s :d ?o FILTER(%s = ?o) }" % D1, s("a", "b")),
    ("= of a stored zoned date and a constant, negated", DATES,
     "SELECT ?s { ?s :d ?o FILTER(!(?o = %s)) }" % D2, s("c", "n", "t")),
    ("!= of a stored zoned date and a constant", DATES,
     "SELECT ?s { ?s :d ?o FILTER(?o != %s) }" % D1, s("c", "n", "t")),
    ("IN of a stored zoned date", DATES, "SELECT ?s { ?s :d ?o FILTER(?o IN (%s, 5)) }" % D2, s("a", "b")),
    ("= of a zoned date in a later filter", DATES,
     "SELECT ?s { { SELECT ?s ?o { ?s :d ?o } } FILTER(COALESCE(?o, ?o) = %s) }" % D2, s("a", "b")),
    ("sameTerm of zoned dates stays identity", DATES,
     "SELECT ?s { ?s :d ?o FILTER(sameTerm(?o, %s)) }" % D2, s("b")),
    ("a joined zoned date stays identity", DATES, "SELECT ?s { BIND(%s AS ?o) ?s :d ?o }" % D2, s("b")),
    ("zoned dates keep their stored forms", DATES,
     "SELECT ?o { ?s :d ?o FILTER(?o = %s) }" % D2, [{"o": date("2024-01-31+14:00")}, {"o": date("2024-01-30-10:00")}]),
    # SUM and AVG skip what is no number, so a group of no numbers gives 0, as a group of none
    ("SUM and AVG of a group of no numbers", SKIPPED,
     "SELECT ?s (SUM(?x) AS ?sum) (AVG(?x) AS ?avg) { ?s :q ?x } GROUP BY ?s",
     [{"s": term("a"), "sum": 0, "avg": 0}, {"s": term("b"), "sum": 0, "avg": 0},
      {"s": term("c"), "sum": 2, "avg": typed("2.0E0", "double")}]),
    ("SUM and AVG of no numbers without grouping", SKIPPED,
     "SELECT (SUM(?x) AS ?sum) (AVG(?x) AS ?avg) (COUNT(?x) AS ?n) { ?s :q ?x FILTER(!isNumeric(?x)) }",
     [{"sum": 0, "avg": 0, "n": 4}]),
    ("SUM and AVG of no rows", SKIPPED, "SELECT (SUM(?x) AS ?sum) (AVG(?x) AS ?avg) { ?s :nowhere ?x }",
     [{"sum": 0, "avg": 0}]),
    ("SUM DISTINCT of no numbers", SKIPPED,
     "SELECT ?s (SUM(DISTINCT ?x) AS ?sum) (AVG(DISTINCT ?x) AS ?avg) { ?s :q ?x } GROUP BY ?s",
     [{"s": term("a"), "sum": 0, "avg": 0}, {"s": term("b"), "sum": 0, "avg": 0},
      {"s": term("c"), "sum": 2, "avg": typed("2.0E0", "double")}]),
    ("SUM of computed strings", SKIPPED, "SELECT ?s (SUM(STR(?x)) AS ?sum) { ?s :q ?x } GROUP BY ?s",
     [{"s": term("a"), "sum": 0}, {"s": term("b"), "sum": 0}, {"s": term("c"), "sum": 0}]),
    ("SUM of computed doubles and strings", SKIPPED,
     "SELECT ?s (SUM(IF(isNumeric(?x), ?x * 1.0e0, \"n\")) AS ?sum) { ?s :q ?x } GROUP BY ?s",
     [{"s": term("a"), "sum": 0}, {"s": term("b"), "sum": 0}, {"s": term("c"), "sum": typed("2.0E0", "double")}]),
    ("HAVING on the SUM of no numbers", SKIPPED,
     "SELECT ?s { ?s :q ?x } GROUP BY ?s HAVING (SUM(?x) = 0)", s("a", "b")),
    # the text "NaN" is a string beside computed doubles, and NaN a double beside strings
    ("a stored string NaN beside doubles stays a string", [("a", "p", "NaN"), ("b", "p", NAN), ("c", "p", 2)],
     "SELECT ?x ?d { ?s :p ?o BIND(IF(isNumeric(?o), ?o * 1e0, STR(?o)) AS ?x) BIND(DATATYPE(?x) AS ?d) }",
     [{"x": "NaN", "d": dt("string")}, {"x": NAN, "d": dt("double")}, {"x": typed("2.0E0", "double"), "d": dt("double")}]),
    ("the string NaN and NaN are two values", [],
     "SELECT (COUNT(DISTINCT ?x) AS ?n) (COUNT(?x) AS ?all) { VALUES ?k { 0 1 2 } BIND(IF(?k = 0, \"NaN\", 0e0 / 0) AS ?x) }",
     [{"n": 2, "all": 3}]),
    ("DISTINCT keeps the string NaN and NaN apart", [],
     "SELECT DISTINCT ?x { VALUES ?k { 0 1 2 } BIND(IF(?k = 0, \"NaN\", 0e0 / 0) AS ?x) }", [{"x": "NaN"}, {"x": NAN}]),
    ("GROUP BY keeps the string NaN and NaN apart", [],
     "SELECT ?x (COUNT(*) AS ?n) { VALUES ?k { 0 1 2 } BIND(IF(?k = 0, \"NaN\", 0e0 / 0) AS ?x) } GROUP BY ?x",
     [{"x": "NaN", "n": 1}, {"x": NAN, "n": 2}]),
    ("the string NaN is no number and equals itself", [],
     "SELECT ?k ?num ?eq ?true { VALUES ?k { 0 1 } BIND(IF(?k = 0, \"NaN\", 0e0 / 0) AS ?x) "
     "BIND(isNumeric(?x) AS ?num) BIND(?x = ?x AS ?eq) BIND(IF(?x, 1, 0) AS ?true) }",
     [{"k": 0, "num": False, "eq": True, "true": 1}, {"k": 1, "num": True, "eq": False, "true": 0}]),
    ("SUBSTR from or for NaN characters is empty", [],
     "SELECT ?from ?for { BIND(SUBSTR(\"abc\", 0e0 / 0) AS ?from) BIND(SUBSTR(\"abc\", 1, 0e0 / 0) AS ?for) }",
     [{"from": "", "for": ""}]),
    ("CONCAT giving NaN beside a double is a string", NAN_TWINS,
     "SELECT ?c ?d { ?s :p ?o %s BIND(DATATYPE(?c) AS ?d) }" % (BESIDE_DOUBLE % 'CONCAT("Na", "N")'),
     [{"c": "NaN", "d": dt("string")}]),
    ("STR of a stored NaN beside a double is a string", NAN_TWINS,
     "SELECT ?c { ?s :q ?o FILTER(isNumeric(?o)) OPTIONAL { ?s :q ?n BIND(STR(?n) AS ?c) } "
     "OPTIONAL { BIND(2.0E0 * 1 AS ?c) FILTER(false) } }", [{"c": "NaN"}]),
    ("CONCAT giving NaN beside a double joins the string alone", NAN_TWINS,
     "SELECT ?t { ?s :p ?o %s ?t :q ?c }" % (BESIDE_DOUBLE % 'CONCAT("Na", "N")'), [{"t": term("u")}]),
    ("NaN beside a double joins the stored NaN alone", NAN_TWINS,
     "SELECT ?t { ?s :p ?o %s ?t :q ?c }" % (BESIDE_DOUBLE % "0e0 / 0"), [{"t": term("t")}]),
    ("CONCAT giving NaN beside a double filters as a string", NAN_TWINS,
     "SELECT ?t { ?s :p ?o %s ?t :q ?v FILTER(?v = ?c) }" % (BESIDE_DOUBLE % 'CONCAT("Na", "N")'), [{"t": term("u")}]),
]


def text(answer):
    return sorted(json.dumps(r, sort_keys=True) for r in answer)


@pytest.mark.parametrize("name, data, query, answer", CASES, ids=[c[0] for c in CASES])
def test_computed_values(db, name, data, query, answer):
    load(db, data)
    assert text(rows(db, query)) == text(answer)


def test_nan_orders_after_numbers_and_the_string_nan_among_strings(db):
    query = ("SELECT ?x { VALUES ?k { 0 1 2 3 } BIND(IF(?k = 0, \"NaN\", IF(?k = 1, 0e0 / 0, "
             "IF(?k = 2, \"A\", 1e0 * 5))) AS ?x) } ORDER BY %s(?x)")
    want = [typed("5.0E0", "double"), NAN, "A", "NaN"]
    assert [r["x"] for r in rows(db, query % "ASC")] == want
    assert [r["x"] for r in rows(db, query % "DESC")] == want[::-1]


# An update whose template takes the text "NaN" from a column that also holds doubles writes
# and deletes the string, never the double NaN.
@pytest.mark.parametrize("value, written", [('CONCAT("Na", "N")', "NaN"), ("0e0 / 0", NAN)])
def test_an_update_writes_the_nan_its_template_names(db, value, written):
    load(db, [("a", "p", 1), ("a", "q", NAN), ("a", "q", "NaN")])
    where = "WHERE { ?s :p ?o %s }" % (BESIDE_DOUBLE % value)
    db.call("sparql", {"text": PREFIX + "INSERT { ?s :out ?c } " + where})
    assert [t["o"] for t in db.call("triples", {"p": term("out")})] == [written]
    db.call("sparql", {"text": PREFIX + "DELETE { ?s :q ?c } " + where})
    kept = [t["o"] for t in db.call("triples", {"p": term("q")})]
    assert kept == [v for v in (NAN, "NaN") if v != written]
