"""Dates with a zone keep it, and dates and date-times pass as Cypher parameters: each case with
its data and its exact answer."""

import pytest

from test_sparql_faults import PREFIX, XSD

DATE = XSD + "date"
DATETIME = XSD + "dateTime"


def d(lex):
    return {"lex": lex, "datatype": DATE}


def dt(lex):
    return {"lex": lex, "datatype": DATETIME}


def sparql(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    if out["kind"] == "update":
        return out["report"]
    return out["rows"] if out["kind"] == "select" else out["value"]


def objects(db, s="a"):
    return sorted((t["o"]["lex"] for t in db.call("triples", {"s": {"iri": "x:" + s}})))


# Four spellings of three dates: Z and +00:00 name one zone.
ZONES = 'INSERT DATA { :a :p "2024-01-31Z"^^xsd:date, "2024-01-31"^^xsd:date, "2024-01-31+01:00"^^xsd:date, ' \
        '"2024-01-31+00:00"^^xsd:date }'
# Dates without a zone, and with zones on either side of them.
ORDERED = 'INSERT DATA { :a :p "2024-02-01"^^xsd:date, "2024-01-31"^^xsd:date, "2024-01-31Z"^^xsd:date, ' \
          '"2024-01-30+01:00"^^xsd:date, "2024-01-31-05:00"^^xsd:date }'

SPARQL_CASES = [
    # (name, update, query, answer)
    ("each zone is its own value", ZONES, "SELECT ?o { :a :p ?o } ORDER BY STR(?o)",
     [{"o": d("2024-01-31")}, {"o": d("2024-01-31+01:00")}, {"o": d("2024-01-31Z")}]),
    ("a date without a zone does not match a zoned one", 'INSERT DATA { :b :p "2024-01-31-05:00"^^xsd:date }',
     'ASK { :b :p "2024-01-31"^^xsd:date }', False),
    ("a zoned date matches itself", 'INSERT DATA { :b :p "2024-01-31-05:00"^^xsd:date }',
     'ASK { :b :p "2024-01-31-05:00"^^xsd:date }', True),
    ("+00:00 matches Z", 'INSERT DATA { :b :p "2024-01-31Z"^^xsd:date }',
     'ASK { :b :p "2024-01-31+00:00"^^xsd:date }', True),
    ("= holds for the same day and zone only", ZONES,
     'SELECT ?o { :a :p ?o FILTER(?o = "2024-01-31+00:00"^^xsd:date) }', [{"o": d("2024-01-31Z")}]),
    ("= of a date without a zone", ZONES,
     'SELECT ?o { :a :p ?o FILTER(?o = "2024-01-31"^^xsd:date) }', [{"o": d("2024-01-31")}]),
    ("!= between zones", ZONES,
     'SELECT ?o { :a :p ?o FILTER(?o != "2024-01-31Z"^^xsd:date) } ORDER BY STR(?o)',
     [{"o": d("2024-01-31")}, {"o": d("2024-01-31+01:00")}]),
    # 2024-01-30 starts somewhere from 01-29T10:00Z to 01-30T14:00Z; 2024-01-30+01:00 starts within
    ("a zoned date orders against one without where 14 hours decide", ORDERED,
     'SELECT ?o { :a :p ?o FILTER(?o > "2024-01-30"^^xsd:date) } ORDER BY ?o',
     [{"o": d("2024-01-31")}, {"o": d("2024-02-01")}, {"o": d("2024-01-31Z")}, {"o": d("2024-01-31-05:00")}]),
    ("zoned dates order among themselves by the instant they start", ORDERED,
     'SELECT ?o { :a :p ?o FILTER(?o < "2024-01-31Z"^^xsd:date) } ORDER BY ?o', [{"o": d("2024-01-30+01:00")}]),
    ("ORDER BY puts dates first, then zoned dates by the instant they start", ORDERED,
     "SELECT ?o { :a :p ?o } ORDER BY ?o",
     [{"o": d("2024-01-31")}, {"o": d("2024-02-01")}, {"o": d("2024-01-30+01:00")}, {"o": d("2024-01-31Z")},
      {"o": d("2024-01-31-05:00")}]),
    ("DATATYPE and STR", 'INSERT DATA { :a :p "2024-01-31+00:00"^^xsd:date }',
     "SELECT (DATATYPE(?o) AS ?t) (STR(?o) AS ?s) { :a :p ?o }", [{"t": {"iri": DATE}, "s": "2024-01-31Z"}]),
    ("a zoned date in a VALUES row", ZONES,
     'SELECT ?o { VALUES ?o { "2024-01-31+01:00"^^xsd:date } :a :p ?o }', [{"o": d("2024-01-31+01:00")}]),
    ("DISTINCT keeps each zone", ZONES + ' ; INSERT DATA { :b :p "2024-01-31"^^xsd:date, "2024-01-31Z"^^xsd:date }',
     "SELECT (COUNT(DISTINCT ?o) AS ?n) { ?s :p ?o }", [{"n": 3}]),
]


@pytest.mark.parametrize("name, update, query, answer", SPARQL_CASES, ids=[c[0] for c in SPARQL_CASES])
def test_sparql_zoned_dates(db, name, update, query, answer):
    sparql(db, update)
    assert sparql(db, query) == answer


def test_a_write_of_a_zoned_date_is_never_taken_for_an_existing_one(db):
    first = sparql(db, ZONES)
    assert len(first["asserted"]) == 3 and first["existing"] == []
    again = sparql(db, 'INSERT DATA { :a :p "2024-01-31-05:00"^^xsd:date, "2024-01-31"^^xsd:date }')
    assert len(again["asserted"]) == 1 and len(again["existing"]) == 1
    assert objects(db) == ["2024-01-31", "2024-01-31+01:00", "2024-01-31-05:00", "2024-01-31Z"]


def test_json_terms_keep_the_zone(db):
    ops = [{"op": "assert", "s": {"iri": "x:a"}, "p": {"iri": "x:p"}, "o": d(lex)}
           for lex in ("2024-01-31", "2024-01-31-00:00", "2024-01-31+14:00")]
    db.transact(ops)
    assert objects(db) == ["2024-01-31", "2024-01-31+14:00", "2024-01-31Z"]
    # A zone beyond 14 hours is no date at all: the text is kept as written.
    db.transact([{"op": "assert", "s": {"iri": "x:b"}, "p": {"iri": "x:p"}, "o": d("2024-01-31+14:01")}])
    assert objects(db, "b") == ["2024-01-31+14:01"]
    # Looked up as written, in either spelling of the zone.
    for lex, found in (("2024-01-31+00:00", True), ("2024-01-31Z", True), ("2024-01-31+01:00", False)):
        got = db.call("triples", {"s": {"iri": "x:a"}, "o": d(lex)})
        assert [t["o"] for t in got] == ([d("2024-01-31Z")] if found else []), lex


V = "urn:quarnel:v:"


def vi(name):
    return {"iri": V + name}


def people(db):
    """a: d = 2024-01-31, since = 2024-05-01T02:00:00+02:00; b: d = 2024-01-31Z, when = a local
    2024-05-01T00:00:00; c: role lead from 2024-01-01."""
    db.transact([
        {"op": "assert", "s": vi("a"), "p": vi("name"), "o": "a"},
        {"op": "assert", "s": vi("a"), "p": vi("d"), "o": d("2024-01-31")},
        {"op": "assert", "s": vi("a"), "p": vi("since"), "o": dt("2024-05-01T02:00:00+02:00")},
        {"op": "assert", "s": vi("b"), "p": vi("name"), "o": "b"},
        {"op": "assert", "s": vi("b"), "p": vi("d"), "o": d("2024-01-31Z")},
        {"op": "assert", "s": vi("b"), "p": vi("when"), "o": dt("2024-05-01T00:00:00")},
        {"op": "assert", "s": vi("c"), "p": vi("role"), "o": "lead", "validFrom": "2024-01-01"},
    ])


CYPHER_CASES = [
    # (name, text, params, rows)
    ("a date parameter is a Date", "RETURN $p = date('2024-06-01') AS x, $p AS p", {"p": d("2024-06-01")},
     [[True, "2024-06-01"]]),
    ("a zoned datetime parameter is a DateTime", "RETURN $p = datetime('2024-05-01T00:00:00Z') AS x, $p AS p",
     {"p": dt("2024-05-01T02:00:00+02:00")}, [[True, "2024-05-01T02:00:00.000+02:00"]]),
    ("a datetime parameter without a zone is a LocalDateTime",
     "RETURN $p = localdatetime('2024-05-01T00:00:00') AS x", {"p": dt("2024-05-01T00:00:00")}, [[True]]),
    ("a plain string stays a string", "RETURN $p = date('2024-06-01') AS x, $p AS p", {"p": "2024-06-01"},
     [[False, "2024-06-01"]]),
    ("a zoned date reads as its text", "RETURN $p AS p", {"p": d("2024-01-31+00:00")}, [["2024-01-31Z"]]),
    ("other datatypes stay maps", "RETURN $p.lex AS p", {"p": {"lex": "5", "datatype": XSD + "int"}}, [["5"]]),
    ("in a list", "RETURN [x IN $p | x.year] AS y", {"p": [d("2024-06-01"), dt("2023-01-01T00:00:00Z")]},
     [[[2024, 2023]]]),
    ("WHERE n.d = $d", "MATCH (n) WHERE n.d = $d RETURN n.name AS n", {"d": d("2024-01-31")}, [["a"]]),
    ("a stored zoned date reads as its text", "MATCH (n {name: 'b'}) RETURN n.d AS d", {}, [["2024-01-31Z"]]),
    ("and matches as its text", "MATCH (n) WHERE n.d = '2024-01-31Z' RETURN n.name AS n", {}, [["b"]]),
    ("and matches as its text after WITH", "MATCH (n) WITH * WHERE n.d = '2024-01-31Z' RETURN n.name AS n", {},
     [["b"]]),
    ("and matches a zoned date parameter", "MATCH (n) WHERE n.d = $d RETURN n.name AS n",
     {"d": d("2024-01-31+00:00")}, [["b"]]),
    ("WHERE n.since = $t, the same instant at another offset", "MATCH (n) WHERE n.since = $t RETURN n.name AS n",
     {"t": dt("2024-05-01T00:00:00Z")}, [["a"]]),
    ("WHERE n.when = $t without a zone", "MATCH (n) WHERE n.when = $t RETURN n.name AS n",
     {"t": dt("2024-05-01T00:00:00")}, [["b"]]),
    ("USE VALID AT $d", "USE VALID AT $d MATCH (n {role: 'lead'}) RETURN count(n) AS c", {"d": d("2024-06-01")},
     [[1]]),
    ("USE VALID AT $d before", "USE VALID AT $d MATCH (n {role: 'lead'}) RETURN count(n) AS c",
     {"d": d("2023-06-01")}, [[0]]),
    ("USE VALID AT $t with a datetime", "USE VALID AT $t MATCH (n {role: 'lead'}) RETURN count(n) AS c",
     {"t": dt("2024-01-01T00:00:00+01:00")}, [[0]]),
    ("USE VALID AT date($d) of a string", "USE VALID AT date($d) MATCH (n {role: 'lead'}) RETURN count(n) AS c",
     {"d": "2024-01-01"}, [[1]]),
    ("USE VALID AT datetime($t) of a string",
     "USE VALID AT datetime($t) MATCH (n {role: 'lead'}) RETURN count(n) AS c", {"t": "2023-12-31T23:00:00-01:00"},
     [[1]]),
    ("USE AS OF $t with a datetime", "USE AS OF $t MATCH (n) RETURN count(n) AS c",
     {"t": dt("2000-01-01T00:00:00Z")}, [[0]]),
    ("USE AS OF datetime($t)", "USE AS OF datetime($t) MATCH (n {role: 'lead'}) RETURN count(n) AS c",
     {"t": "2999-01-01T00:00:00Z"}, [[1]]),
]


@pytest.mark.parametrize("name, text, params, want", CYPHER_CASES, ids=[c[0] for c in CYPHER_CASES])
def test_cypher_dates(db, name, text, params, want):
    people(db)
    assert db.call("cypher", {"text": text, "params": params})["rows"] == want


CYPHER_ERRORS = [
    # (name, text, params, code, message)
    ("a date parameter that is no date", "RETURN $p", {"p": d("2024-02-30")}, "InvalidArgument",
     '"2024-02-30" is not a date'),
    ("a datetime parameter that is no datetime", "RETURN $p", {"p": dt("2024-02-01")}, "InvalidArgument",
     '"2024-02-01" is not a date-time'),
    ("VALID AT a plain string", "USE VALID AT $p RETURN 1", {"p": "2024-06-01"}, "Eval",
     "Cypher evaluation error: VALID AT takes date('\u2026'), datetime('\u2026') or a parameter holding a date or a datetime, not $p holding String"),
    ("AS OF a date parameter", "USE AS OF $p RETURN 1", {"p": d("2024-06-01")}, "Eval",
     "Cypher evaluation error: AS OF takes a transaction number, datetime('\u2026') or a parameter holding either, not $p holding Date"),
    ("AS OF date($p)", "USE AS OF date($p) RETURN 1", {"p": "2024-06-01"}, "Parse", None),
    ("date($p) of no date", "USE VALID AT date($p) RETURN 1", {"p": "2024-13-01"}, "Eval",
     "Cypher evaluation error: invalid date '2024-13-01'"),
]


@pytest.mark.parametrize("name, text, params, code, message", CYPHER_ERRORS, ids=[c[0] for c in CYPHER_ERRORS])
def test_cypher_date_errors(db, name, text, params, code, message):
    err = db.fails("cypher", {"text": text, "params": params})
    assert err["code"] == code, err
    if message is not None:
        assert err["message"] == message
