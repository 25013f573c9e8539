"""SPARQL comparisons of numbers at the edges: integers whose doubles round, and NaN.

Every filter runs twice: as written, where index ranges and the ordered merge of inline and
stored numbers may apply, and with `COALESCE(?o, ?o)` in place of `?o`, where none does. Both
must give the stated answer.
"""

import pytest

XSD = "http://www.w3.org/2001/XMLSchema#"
PREFIX = "PREFIX : <x:> PREFIX xsd: <http://www.w3.org/2001/XMLSchema#> "
E53 = 2 ** 53
NAN = {"lex": "NaN", "datatype": XSD + "double"}
INF = {"lex": "INF", "datatype": XSD + "double"}


def load(db, data):
    db.transact([{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:x"}, "o": o} for s, o in data])


def subjects(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return [r["s"]["iri"][2:] for r in out["rows"]]


def both_forms(db, where, tail):
    """The subjects of `?s :x ?o FILTER(where)`, with and without a rewrite that can apply."""
    plain = subjects(db, f"SELECT ?s {{ ?s :x ?o FILTER({where}) }} {tail}")
    opaque = subjects(db, f"SELECT ?s {{ ?s :x ?o FILTER({where.replace('?o', 'COALESCE(?o, ?o)')}) }} {tail}")
    return plain, opaque


# Integers past 2^53 share their doubles with their neighbours (2^53 + 1 rounds to 2^53).
EDGE = [("a", E53 + 1), ("b", -E53 - 1), ("e", 5)]
# Beside them, doubles at and past 2^53 and more integers whose doubles round: in ascending
# order b, dn, e, d = i (equal values), a, d2, i3, big.
EDGE_WIDE = EDGE + [("d", float(E53)), ("dn", -float(E53)), ("d2", float(E53 + 2)), ("i", E53), ("i3", E53 + 3),
                    ("big", {"lex": str(2 ** 60 + 1), "datatype": XSD + "integer"})]


@pytest.mark.parametrize("data, where, tail, answer", [
    (EDGE, "?o = 9007199254740993", "ORDER BY ?s", ["a"]),
    (EDGE, "?o <= 9007199254740993", "ORDER BY ?s", ["a", "b", "e"]),
    (EDGE, "?o >= -9007199254740993", "ORDER BY ?o LIMIT 2", ["b", "e"]),
    (EDGE, "?o < -9007199254740992", "ORDER BY ?s", ["b"]),
    (EDGE, "?o > 9007199254740992", "ORDER BY DESC(?o) LIMIT 1", ["a"]),
    (EDGE_WIDE, "?o >= 9007199254740992", "ORDER BY ?o ?s LIMIT 3", ["d", "i", "a"]),
    (EDGE_WIDE, "?o > 9007199254740992", "ORDER BY DESC(?o) LIMIT 3", ["big", "i3", "d2"]),
    (EDGE_WIDE, "?o <= -9007199254740992", "ORDER BY ?o", ["b", "dn"]),
    (EDGE_WIDE, "?o < 9007199254740993", "ORDER BY DESC(?o) ?s LIMIT 3", ["d", "i", "e"]),
    (EDGE_WIDE, "?o >= 9007199254740993 && ?o <= 9007199254740995", "ORDER BY ?o", ["a", "d2", "i3"]),
    (EDGE_WIDE, "?o >= -9007199254740993", "ORDER BY ?o LIMIT 3", ["b", "dn", "e"]),
    (EDGE_WIDE, "?o = 9007199254740992e0", "ORDER BY ?s", ["d", "i"]),
    (EDGE_WIDE, "?o <= 9007199254740992e0", "ORDER BY DESC(?o) ?s LIMIT 3", ["d", "i", "e"]),
])
def test_integers_whose_doubles_round(db, data, where, tail, answer):
    load(db, data)
    assert both_forms(db, where, tail) == (answer, answer)


NANS = [("n", NAN), ("i", INF), ("one", 1)]
# A list long enough to travel as array parameters.
LONG_LIST = ", ".join(["'NaN'^^xsd:double"] + [str(i) for i in range(1, 100)] + [f"{i}.5" for i in range(30)])


NAN_CASES = [
    ("?o > 0", ["i", "one"]),
    ("?o > 'INF'^^xsd:double", []),
    ("?o >= 'INF'^^xsd:double", ["i"]),
    ("?o <= 'NaN'^^xsd:double", []),
    ("?o < 'NaN'^^xsd:double", []),
    ("?o = 'NaN'^^xsd:double", []),
    ("?o != 'NaN'^^xsd:double", ["i", "n", "one"]),
    ("!(?o > 0)", ["n"]),
    ("!(?o <= 0)", ["i", "n", "one"]),
    ("?o = ?o", ["i", "one"]),
    ("?o != ?o", ["n"]),
    ("?o >= ?o", ["i", "one"]),
    ("?o IN ('NaN'^^xsd:double, 1)", ["one"]),
    (f"?o NOT IN ({LONG_LIST})", ["i", "n"]),
    (f"?o / 1 IN ({LONG_LIST})", ["one"]),
    # Computed values: a double, and a value of any kind beside a stored term.
    ("?o / 1 > 5", ["i"]),
    ("?o / 1 >= ?o / 1", ["i", "one"]),
    ("?o / 1 != ?o / 1", ["n"]),
    ("?o + 0 >= ?o", ["i", "one"]),
    ("?o + 0 > 0", ["i", "one"]),
    ("?o + 0 != ?o + 0", ["n"]),
    ("!(?o + 0 < 5)", ["i", "n"]),
    # The truth value of NaN is false in every kind of column.
    ("?o", ["i", "one"]),
    ("?o / 1", ["i", "one"]),
    ("?o + 0", ["i", "one"]),
]


@pytest.mark.parametrize("where, answer", NAN_CASES, ids=[w if len(w) < 40 else w[:20] + "..." for w, _ in NAN_CASES])
def test_no_comparison_holds_for_nan(db, where, answer):
    load(db, NANS)
    assert both_forms(db, where, "ORDER BY ?s") == (answer, answer)


@pytest.mark.parametrize("computed, answer", [
    ("?p + 0", [("i", "i"), ("n", "n"), ("one", "one")]),
    # a quotient is a double: 1.0E0 is another term than the stored integer 1
    ("?p / 1", [("i", "i"), ("n", "n")]),
    ("?p", [("i", "i"), ("n", "n"), ("one", "one")])])
def test_a_join_matches_nan_with_itself(db, computed, answer):
    # Joins match the same terms, and NaN is the same term as NaN; a stored term meets a
    # computed value here.
    load(db, NANS)
    out = db.call("sparql", {"text": PREFIX + (
        f"SELECT ?s ?t {{ ?s :x ?o {{ SELECT ?t ({computed} AS ?o) {{ ?t :x ?p }} }} }} ORDER BY ?s")})["rows"]
    assert [(r["s"]["iri"][2:], r["t"]["iri"][2:]) for r in out] == answer


def test_nan_in_values_and_aggregates(db):
    load(db, NANS + [("two", 2)])
    out = db.call("sparql", {"text": PREFIX + (
        "SELECT ?s (?o > 0 AS ?pos) (?o / 1 > 5 AS ?big) (?o + 0 = ?o AS ?same) { ?s :x ?o } ORDER BY ?o")})["rows"]
    # NaN still sorts after every number.
    assert [(r["s"]["iri"][2:], r["pos"], r["big"], r["same"]) for r in out] == [
        ("one", True, False, True), ("two", True, False, True), ("i", True, True, True), ("n", False, False, False)]
    avg = "SELECT (AVG(?o) AS ?a) (AVG(?o + 0) AS ?b) (AVG(DISTINCT ?o) AS ?c) {{ ?s :x ?o FILTER({}) }}"
    assert db.call("sparql", {"text": PREFIX + avg.format("?s != :i")})["rows"] == [{"a": NAN, "b": NAN, "c": NAN}]
    assert db.call("sparql", {"text": PREFIX + avg.format("?s IN (:one, :two)")})["rows"] == [
        {"a": 1.5, "b": 1.5, "c": 1.5}]
    assert db.call("sparql", {"text": PREFIX + avg.format("false")})["rows"] == [{"a": 0, "b": 0, "c": 0}]
    # Functions of a number keep NaN a NaN (SQLite's abs reads the text "NaN" as 0).
    funcs = ("SELECT (ABS(?o) AS ?a) (CEIL(?o) AS ?c) (FLOOR(?o) AS ?f) (ROUND(?o) AS ?r) (ABS(-?o) AS ?m)"
             " (xsd:double(STR(?o)) AS ?d) {{ :{} :x ?o }}")
    assert db.call("sparql", {"text": PREFIX + funcs.format("n")})["rows"] == [
        {"a": NAN, "c": NAN, "f": NAN, "r": NAN, "m": NAN, "d": NAN}]
    assert db.call("sparql", {"text": PREFIX + funcs.format("two")})["rows"] == [
        {"a": 2, "c": 2, "f": 2, "r": 2, "m": 2, "d": {"lex": "2.0E0", "datatype": XSD + "double"}}]
