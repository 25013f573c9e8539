"""SPARQL through the JSON API: the `sparql` read operation, its answers and its refusals."""

import datetime

import pytest

from conftest import V, iri

XSD = "http://www.w3.org/2001/XMLSchema#"
QN = "urn:quarnel:qn:"
DAY = 86_400_000


def ask(db, text, **view):
    args = {"text": text}
    if view:
        args["view"] = view
    return db.call("sparql", args)


def rows(db, text, **view):
    out = ask(db, text, **view)
    assert out["kind"] == "select", out
    return out["rows"]


def refusal(db, text):
    return db.fails("sparql", {"text": text})


@pytest.fixture
def people(db):
    """Four people who know each other, an age each but Dave's, and two transactions:
    the second replaces "alice knows bob" with "alice knows dave"."""
    first = db.transact([
        {"op": "assert", "s": iri("alice"), "p": iri("name"), "o": "Alice"},
        {"op": "assert", "s": iri("bob"), "p": iri("name"), "o": "Bob"},
        {"op": "assert", "s": iri("carol"), "p": iri("name"), "o": "Carol"},
        {"op": "assert", "s": iri("dave"), "p": iri("name"), "o": "Dave"},
        {"op": "assert", "s": iri("alice"), "p": iri("age"), "o": 30},
        {"op": "assert", "s": iri("bob"), "p": iri("age"), "o": 42},
        {"op": "assert", "s": iri("carol"), "p": iri("age"), "o": 25},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("bob"), "as": "ab"},
        {"op": "assert", "s": iri("bob"), "p": iri("knows"), "o": iri("carol")},
        {"op": "assert", "s": iri("carol"), "p": iri("knows"), "o": iri("dave")},
        {"op": "assert", "s": iri("erin"), "p": iri("role"), "o": "intern", "validFrom": 0, "validTo": DAY},
        {"op": "assert", "s": iri("erin"), "p": iri("role"), "o": "lead", "validFrom": DAY},
    ])
    second = db.transact([
        {"op": "retract", "eid": first["refs"]["ab"]},
        {"op": "assert", "s": iri("alice"), "p": iri("knows"), "o": iri("dave")},
    ])
    db.first, db.second = first, second
    return db


SELECTS = [
    # (name, query, expected rows)
    ("bgp ordered", "SELECT ?n { ?p v:name ?n } ORDER BY ?n",
     [{"n": "Alice"}, {"n": "Bob"}, {"n": "Carol"}, {"n": "Dave"}]),
    ("join", "SELECT ?a ?b { ?x v:name ?a ; v:knows ?y . ?y v:name ?b } ORDER BY ?a",
     [{"a": "Alice", "b": "Dave"}, {"a": "Bob", "b": "Carol"}, {"a": "Carol", "b": "Dave"}]),
    ("optional leaves a variable out", "SELECT ?n ?age { ?p v:name ?n OPTIONAL { ?p v:age ?age } } ORDER BY ?n",
     [{"n": "Alice", "age": 30}, {"n": "Bob", "age": 42}, {"n": "Carol", "age": 25}, {"n": "Dave"}]),
    ("union", "SELECT ?x { { v:alice v:knows ?x } UNION { v:bob v:knows ?x } } ORDER BY ?x",
     [{"x": {"iri": V + "carol"}}, {"x": {"iri": V + "dave"}}]),
    ("minus", "SELECT ?n { ?p v:name ?n MINUS { ?p v:age ?a } }", [{"n": "Dave"}]),
    ("not exists", "SELECT ?n { ?p v:name ?n FILTER NOT EXISTS { ?q v:knows ?p } } ORDER BY ?n",
     [{"n": "Alice"}, {"n": "Bob"}]),
    ("exists", "SELECT ?n { ?p v:name ?n FILTER EXISTS { ?p v:knows v:dave } } ORDER BY ?n",
     [{"n": "Alice"}, {"n": "Carol"}]),
    ("bind and expressions", "SELECT ?n ?next { ?p v:name ?n ; v:age ?a BIND(?a + 1 AS ?next) FILTER(?a > 26) } ORDER BY ?n",
     [{"n": "Alice", "next": 31}, {"n": "Bob", "next": 43}]),
    ("values", "SELECT ?p ?n { VALUES ?p { v:bob v:zed } ?p v:name ?n }", [{"p": {"iri": V + "bob"}, "n": "Bob"}]),
    ("subquery", "SELECT ?n { { SELECT ?p { ?p v:age ?a } ORDER BY DESC(?a) LIMIT 1 } ?p v:name ?n }",
     [{"n": "Bob"}]),
    ("aggregates", "SELECT (COUNT(*) AS ?c) (SUM(?a) AS ?s) (MIN(?a) AS ?lo) (MAX(?a) AS ?hi) { ?p v:age ?a }",
     [{"c": 3, "s": 97, "lo": 25, "hi": 42}]),
    ("group by having", "SELECT ?y (COUNT(?x) AS ?c) { ?x v:knows ?y } GROUP BY ?y HAVING (COUNT(?x) > 1)",
     [{"y": {"iri": V + "dave"}, "c": 2}]),
    ("distinct", "SELECT DISTINCT ?y { ?x v:knows ?y } ORDER BY ?y",
     [{"y": {"iri": V + "carol"}}, {"y": {"iri": V + "dave"}}]),
    ("limit offset", "SELECT ?n { ?p v:name ?n } ORDER BY DESC(?n) LIMIT 2 OFFSET 1", [{"n": "Carol"}, {"n": "Bob"}]),
    ("property path", "SELECT ?x { v:bob v:knows+ ?x } ORDER BY ?x",
     [{"x": {"iri": V + "carol"}}, {"x": {"iri": V + "dave"}}]),
    ("sequence path", "SELECT ?n { v:bob v:knows/v:name ?n }", [{"n": "Carol"}]),
    ("inverse path", "SELECT ?n { v:dave ^v:knows/v:name ?n } ORDER BY ?n", [{"n": "Alice"}, {"n": "Carol"}]),
    ("no solutions", "SELECT ?x { ?x v:nothing ?y }", []),
    ("empty solution", "SELECT * { }", [{}]),
]


@pytest.mark.parametrize("name, query, expected", SELECTS, ids=[c[0] for c in SELECTS])
def test_select(people, name, query, expected):
    assert rows(people, query) == expected


def test_select_lists_projected_variables_in_order(people):
    out = ask(people, "SELECT ?age ?n { ?p v:name ?n OPTIONAL { ?p v:age ?age } FILTER(?n = 'Dave') }")
    assert out == {"kind": "select", "vars": ["age", "n"], "rows": [{"n": "Dave"}]}


def test_ask(people):
    assert ask(people, "ASK { v:alice v:knows v:dave }") == {"kind": "ask", "value": True}
    assert ask(people, "ASK { v:alice v:knows v:bob }") == {"kind": "ask", "value": False}
    assert ask(people, "ASK { ?x v:age ?a FILTER(?a > 40) }") == {"kind": "ask", "value": True}


def test_construct(people):
    out = ask(people, 'CONSTRUCT { ?x v:friend ?y . _:n v:says "hi"@EN . ?x v:age ?a } '
                      "WHERE { ?x v:knows ?y ; v:name 'Alice' OPTIONAL { ?x v:age ?a } }")
    assert out == {"kind": "graph", "triples": [
        {"s": {"iri": V + "alice"}, "p": {"iri": V + "friend"}, "o": {"iri": V + "dave"}},
        {"s": {"bnodeLabel": "b0_n"}, "p": {"iri": V + "says"}, "o": {"lex": "hi", "lang": "en"}},
        {"s": {"iri": V + "alice"}, "p": {"iri": V + "age"}, "o": {"lex": "30", "datatype": XSD + "integer"}},
    ]}
    plain = ask(people, "CONSTRUCT { ?p v:label ?n } WHERE { ?p v:name ?n FILTER(?n = 'Bob') }")
    assert plain["triples"] == [{"s": {"iri": V + "bob"}, "p": {"iri": V + "label"}, "o": "Bob"}]
    term = ask(people, "CONSTRUCT { v:x v:claims <<( v:bob v:age 42 )>> } WHERE {}")
    assert term["triples"] == [{"s": {"iri": V + "x"}, "p": {"iri": V + "claims"}, "o": {"triple": {
        "s": {"iri": V + "bob"}, "p": {"iri": V + "age"}, "o": {"lex": "42", "datatype": XSD + "integer"}}}}]


def iso(ms):
    """The xsd:dateTime lexical form of an instant in milliseconds, in UTC."""
    t = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{ms % 1000:03d}Z"


def test_time_iris(people):
    knows = "SELECT ?x {{ v:alice v:knows ?x }}"
    now = [{"x": {"iri": V + "dave"}}]
    before = [{"x": {"iri": V + "bob"}}]
    cases = [
        ("", now),
        (f"FROM <{QN}asOf/1>", before),
        (f"FROM <{QN}asOf/2>", now),
        (f"FROM <{QN}asOf/0>", []),
        (f"FROM <{QN}asOf/{iso(people.first['instant'])}>", before),
        (f"FROM <{QN}asOf/1970-01-01>", []),
        (f"FROM <{QN}asOf/1> FROM <{QN}asOf/1>", before),
    ]
    for dataset, expected in cases:
        assert rows(people, f"SELECT ?x {dataset} {{ v:alice v:knows ?x }}") == expected, dataset
    history = rows(people, f"SELECT ?x FROM <{QN}history> {{ v:alice v:knows ?x }} ORDER BY ?x")
    assert history == [{"x": {"iri": V + "bob"}}, {"x": {"iri": V + "dave"}}]
    # SERVICE changes the time of its own pattern only.
    both = rows(people, f"SELECT ?old ?new {{ v:alice v:knows ?new SERVICE <{QN}asOf/1> {{ v:alice v:knows ?old }} }}")
    assert both == [{"old": {"iri": V + "bob"}, "new": {"iri": V + "dave"}}]
    # Valid time: the transaction time of the request stays.
    role = "SELECT ?r {} {{ v:erin v:role ?r }}"
    assert rows(people, role.format(f"FROM <{QN}validAt/1970-01-01>")) == [{"r": "intern"}]
    assert rows(people, role.format(f"FROM <{QN}validAt/1970-01-03T00:00:00Z>")) == [{"r": "lead"}]
    assert rows(people, role.format(f"FROM <{QN}validAt/1970-01-03> FROM <{QN}asOf/0>")) == []
    # The request's own view is what FROM leaves unset.
    assert rows(people, knows.format(), kind="asOf", tx=1) == before
    assert rows(people, role.format(""), kind="now", validAt=5) == [{"r": "intern"}]


@pytest.mark.parametrize("query, code, message", [
    ("DESCRIBE v:alice", "Unsupported", "unsupported: DESCRIBE"),
    ("SELECT (BNODE() AS ?b) {}", "Unsupported", "unsupported: BNODE"),
    ("SELECT (RAND() AS ?b) {}", "Unsupported", "unsupported: RAND"),
    ("SELECT (MD5('a') AS ?b) {}", "Unsupported", "unsupported: MD5"),
    ("SELECT (isTRIPLE(?x) AS ?b) {}", "Unsupported", "unsupported: isTRIPLE"),
    ("SELECT (<x:f>(1) AS ?b) {}", "Unsupported", "unsupported: x:f"),
    ("SELECT ?x { ?x !v:knows ?y }", "Unsupported", "unsupported: negated property sets"),
    ("SELECT ?x { ?x v:knows+ <<( v:a v:b v:c )>> }", "Unsupported", "unsupported: property path"),
    ("SELECT ?x { GRAPH <x:g> { ?x v:knows+ ?y } }", "Unsupported", "unsupported: named graph path"),
    ("SELECT ?x FROM <x:g> { ?x v:knows+ ?y }", "Unsupported", "unsupported: named graph path"),
    ("SELECT ?x { ?x ?p <<( v:a v:b v:c )>> }", "Unsupported", "unsupported: variable predicate with triple term"),
    ("SELECT ?x { VALUES ?x { <<( v:a v:b v:c )>> } }", "Unsupported", "unsupported: triple term in VALUES"),
    ("SELECT (COUNT(DISTINCT *) AS ?c) { ?x ?p ?o }", "Unsupported", "unsupported: COUNT(DISTINCT *)"),
    ("SELECT DISTINCT ?x { ?x v:age ?a } ORDER BY ?a", "Unsupported",
     "unsupported: ORDER BY non-projected variable with DISTINCT"),
    ("SELECT ?x { SERVICE <http://example.org/sparql> { ?x ?p ?o } }", "Unsupported", "unsupported: SERVICE"),
    ("SELECT ?x { GRAPH ?g { } }", "Unsupported", "unsupported: GRAPH ?g without a triple pattern"),
    ('SELECT ?x { ?x v:says "a"@en--ltr }', "Unsupported", "unsupported: directional language-tagged string"),
    (f"SELECT ?x FROM <{QN}asOf/1> FROM <{QN}history> {{ ?x ?p ?o }}", "Unsupported",
     "unsupported: conflicting time selectors"),
    (f"SELECT ?x FROM <{QN}asOf/x> {{ ?x ?p ?o }}", "Parse",
     f"Sparql parse error: invalid time IRI <{QN}asOf/x>: not a valid time IRI"),
    (f"SELECT ?x {{ GRAPH <{QN}history> {{ ?x ?p ?o }} }}", "Parse",
     f"Sparql parse error: time IRI <{QN}history> is not allowed in GRAPH; use SERVICE <{QN}history> {{ \u2026 }}"),
    ("SELECT ?x FROM <urn:quarnel:stmt:7> { ?x ?p ?o }", "InvalidGraphName",
     "invalid graph name: <urn:quarnel:stmt:7>"),
])
def test_refusals(people, query, code, message):
    assert refusal(people, query) == {"code": code, "message": message}


def test_syntax_errors_point_at_line_and_character_column(people):
    err = refusal(people, "SELECT ?x {\n  ?x v:name 'é' ..\n}")
    assert err["code"] == "Parse"
    assert err["message"].startswith("Sparql parse error at 2:18: "), err
    err = refusal(people, "SELECT ?x { ?x nope:p ?o }")
    assert err["code"] == "Parse"
    assert err["message"].startswith("Sparql parse error at 1:16: "), err


def test_updates_answer_with_their_report_and_refuse_other_views(people):
    out = ask(people, "INSERT DATA { v:zed v:name 'Zed' }")
    assert out["kind"] == "update" and len(out["report"]["asserted"]) == 1, out
    assert rows(people, "SELECT ?n { v:zed v:name ?n }") == [{"n": "Zed"}]
    before = people.call("triples", {})
    assert refusal(people, "INSERT DATA { v:a v:b v:c } ; CLEAR ALL") == {
        "code": "Unsupported", "message": "unsupported: CLEAR ALL"}
    assert people.call("triples", {}) == before
    assert refusal(people, "LOAD <x:y>") == {"code": "Unsupported", "message": "unsupported: LOAD"}
    err = people.fails("sparql", {"text": "INSERT DATA { v:a v:b v:c }", "view": {"kind": "asOf", "tx": 1}})
    assert err == {"code": "Unsupported", "message": "unsupported: update on a non-current view"}
    assert people.call("triples", {}) == before


def test_argument_rules(people):
    assert people.fails("sparql", {}) == {"code": "InvalidArgument", "message": "`text` is required"}
    assert people.fails("sparql", {"text": 5}) == {"code": "InvalidArgument", "message": "`text` must be a string"}


def test_unicode_functions(people):
    out = rows(people, 'SELECT (UCASE("straße") AS ?u) (SUBSTR("héllo", 2, 3) AS ?s) (STRLEN("héllo") AS ?n) '
                       '(LCASE("ÉTÉ") AS ?l) (STRAFTER("añb", "ñ") AS ?a) {}')
    assert out == [{"u": "STRASSE", "s": "éll", "n": 5, "l": "été", "a": "b"}]


def test_arithmetic_keeps_its_grouping(people):
    out = rows(people, "SELECT (1 - 2 - 3 AS ?a) (4 - (2 - 1) AS ?b) (8 / (2 * 2) AS ?c) { FILTER(1 - 2 - 3 = -4) }")
    # Division is done in floating point.
    assert out == [{"a": -4, "b": 3, "c": {"lex": "2.0E0", "datatype": XSD + "double"}}]


def test_minus_needs_a_variable_bound_on_both_sides(db):
    db.transact([
        {"op": "assert", "s": {"iri": "x:a"}, "p": {"iri": "x:p"}, "o": 1},
        {"op": "assert", "s": {"iri": "x:b"}, "p": {"iri": "x:q"}, "o": 2},
    ])
    assert rows(db, "SELECT ?s { ?s <x:p> ?o OPTIONAL { ?s <x:r> ?v } MINUS { <x:b> <x:q> ?v } }") == \
        [{"s": {"iri": "x:a"}}]


def test_paths_bound_by_the_enclosing_pattern(people):
    out = rows(people, "SELECT ?n ?x { ?a v:name ?n OPTIONAL { ?a v:knows+ ?x } FILTER(?n = 'Carol') }")
    assert out == [{"n": "Carol", "x": {"iri": V + "dave"}}]
    out = rows(people, "SELECT ?n { ?a v:name ?n FILTER EXISTS { ?a v:knows+ v:dave } } ORDER BY ?n")
    assert out == [{"n": "Alice"}, {"n": "Bob"}, {"n": "Carol"}]


def test_large_integers_order_and_compare_as_numbers(db):
    big = [2 ** 59, 2 ** 60, 10 ** 19, -(2 ** 62)]
    db.transact([{"op": "assert", "s": {"iri": f"x:n{i}"}, "p": {"iri": "x:v"},
                  "o": {"lex": str(n), "datatype": XSD + "integer"}} for i, n in enumerate(big)])
    out = rows(db, "SELECT ?s { ?s <x:v> ?n } ORDER BY ?n")
    assert [r["s"]["iri"] for r in out] == ["x:n3", "x:n0", "x:n1", "x:n2"]
    assert rows(db, "SELECT ?s { ?s <x:v> ?n FILTER(?n = 1152921504606846976) }") == [{"s": {"iri": "x:n1"}}]
    assert rows(db, "SELECT ?s { ?s <x:v> ?n FILTER(?n > 1152921504606846976) }") == [{"s": {"iri": "x:n2"}}]


def test_datetime_fields_of_years_past_9999(db):
    db.transact([{"op": "assert", "s": {"iri": "x:e"}, "p": {"iri": "x:at"},
                  "o": {"lex": "10000-03-04T05:06:07Z", "datatype": XSD + "dateTime"}}])
    out = rows(db, "SELECT (YEAR(?t) AS ?y) (MONTH(?t) AS ?m) (DAY(?t) AS ?d) (HOURS(?t) AS ?h) { <x:e> <x:at> ?t }")
    assert out == [{"y": 10000, "m": 3, "d": 4, "h": 5}]


def test_now_comes_from_the_database_clock_and_inside_with_from_the_wall_clock(people):
    before = int(datetime.datetime.now(datetime.timezone.utc).timestamp() * 1000)
    out = rows(people, "SELECT (NOW() AS ?t) {}")
    assert out[0]["t"]["datatype"] == XSD + "dateTime"
    answer = people.call("with", {"ops": [], "queries": [{"op": "sparql", "text": "SELECT (NOW() AS ?t) {}"}]})
    lex = answer["results"][0]["rows"][0]["t"]["lex"]
    stamp = datetime.datetime.fromisoformat(lex.replace("Z", "+00:00"))
    assert stamp.timestamp() * 1000 >= before - 1000


def test_queries_inside_with_see_the_speculative_writes(people):
    result = people.call("with", {
        "ops": [{"op": "assert", "s": iri("dave"), "p": iri("knows"), "o": iri("alice")}],
        "queries": [
            {"op": "sparql", "text": "SELECT ?x { v:dave v:knows ?x }"},
            {"op": "sparql", "text": "ASK { v:alice v:knows+ v:alice }"},
        ],
    })["results"]
    assert result == [
        {"kind": "select", "vars": ["x"], "rows": [{"x": {"iri": V + "alice"}}]},
        {"kind": "ask", "value": True},
    ]
    assert rows(people, "SELECT ?x { v:dave v:knows ?x }") == []
    err = people.fails("with", {"ops": [], "queries": [{"op": "sparql", "text": "INSERT DATA { v:a v:b v:c }"}]})
    assert err == {"code": "Unsupported",
                   "message": "unsupported: update in the queries of with: the writes of with go in its ops"}
    assert rows(people, "SELECT ?x { v:a v:b ?x }") == []


def declare_prefix(name, namespace):
    sys = "urn:quarnel:sys:"
    decl = {"iri": "x:decl-" + name}
    return [
        {"op": "assert", "s": {"iri": sys + "db"}, "p": {"iri": sys + "prefix"}, "o": decl},
        {"op": "assert", "s": decl, "p": {"iri": sys + "prefixName"}, "o": name},
        {"op": "assert", "s": decl, "p": {"iri": sys + "prefixIri"}, "o": {"iri": namespace}},
    ]


def test_declared_prefixes_need_no_prefix_clause(db):
    db.transact(declare_prefix("ex", "http://ex.org/") +
                [{"op": "assert", "s": {"iri": "http://ex.org/a"}, "p": {"iri": "http://ex.org/p"}, "o": 1}])
    assert rows(db, "SELECT ?o { ex:a ex:p ?o }") == [{"o": 1}]
    # Inside `with`, a prefix declared by the same request's operations counts too.
    answer = db.call("with", {"ops": declare_prefix("ey", "http://ex.org/"),
                              "queries": [{"op": "sparql", "text": "SELECT ?o { ey:a ey:p ?o }"}]})
    assert answer["results"] == [{"kind": "select", "vars": ["o"], "rows": [{"o": 1}]}]
    assert refusal(db, "SELECT ?o { ey:a ey:p ?o }")["code"] == "Parse"


BUILTINS = [
    ('STR(<x:a>)', "x:a"),
    ('LANG(STRLANG("a", "EN"))', "en"),
    ('DATATYPE("a")', {"iri": XSD + "string"}),
    ('isIRI(<x:a>)', True),
    ('CONCAT("a", "é", "b")', "aéb"),
    ('REGEX("Hello", "^h", "i")', True),
    ('REPLACE("aXbX", "X", "-")', "a-b-"),
    ('CONTAINS("héllo", "él")', True),
    ('STRBEFORE("añb", "ñ")', "a"),
    ('ENCODE_FOR_URI("a b/é")', "a%20b%2F%C3%A9"),
    ('LANGMATCHES("en-GB", "en")', True),
    ('STRLEN("😀a")', 2),
    ('ABS(-3)', 3),
    ('IF(1 > 2, "y", "n")', "n"),
    ('COALESCE(?unbound, 7)', 7),
    ('xsd:integer("12")', 12),
    ('YEAR("2024-02-03T04:05:06Z"^^xsd:dateTime)', 2024),
    ('TZ("2024-02-03T04:05:06+02:00"^^xsd:dateTime)', "+02:00"),
    ('BOUND(?unbound)', False),
]


@pytest.mark.parametrize("expr, value", BUILTINS, ids=[b[0] for b in BUILTINS])
def test_builtin_functions(db, expr, value):
    assert rows(db, f"SELECT ({expr} AS ?r) {{}}") == [{"r": value}]


def test_an_expression_error_leaves_the_variable_unbound(db):
    assert rows(db, "SELECT (1/0 AS ?r) (xsd:integer('x') AS ?s) {}") == [{}]


NUMBERS = [
    # (subject, object): inline integers, doubles, decimals and other kinds beside them
    ("i-5", -5), ("i0", 0), ("i29", 29), ("i30", 30), ("i31", 31), ("i35", 35), ("i36", 36),
    ("ibig", 2 ** 53 + 1), ("itop", 2 ** 59 - 1), ("ilow", -(2 ** 59)),
    ("d29.5", 29.5), ("d30", 30.0), ("d35", 35.0), ("d35.5", 35.5), ("dbig", float(2 ** 53)),
    ("dnan", {"lex": "NaN", "datatype": XSD + "double"}), ("dinf", {"lex": "INF", "datatype": XSD + "double"}),
    ("dminf", {"lex": "-INF", "datatype": XSD + "double"}),
    ("m30.5", {"lex": "30.5", "datatype": XSD + "decimal"}), ("m34.9", {"lex": "34.999", "datatype": XSD + "decimal"}),
    ("tbig", {"lex": str(2 ** 70), "datatype": XSD + "integer"}),
    ("s31", "31"), ("iri", {"iri": "x:31"}), ("b", True),
]


@pytest.mark.parametrize("cond", [
    "?n >= 30", "?n > 30", "?n <= 35", "?n < 35", "30 <= ?n", "35.0 > ?n", "?n = 30", "?n = 30.0", "?n = 35.5",
    "?n >= 30 && ?n <= 35", "?n > 29.5 && ?n < 35.5", "?n >= 30.5 && ?n <= 34.999", "?n >= 31 && ?n <= 30",
    "?n >= 9007199254740992", "?n > 9007199254740992", "?n <= -576460752303423488", "?n >= 576460752303423487",
    "?n >= -1e300", "?n <= 1e300", "?n > 'NaN'^^xsd:double", "?n <= 'INF'^^xsd:double", "?n >= '-INF'^^xsd:double",
])
def test_numeric_filters_keep_the_rows_of_the_plain_comparison(db, cond):
    db.transact([{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:v"}, "o": o} for s, o in NUMBERS])
    # Inside a double negation the comparison is tested row by row, with no index range.
    plain = rows(db, f"SELECT ?s {{ ?s <x:v> ?n FILTER(!(!({cond}))) }} ORDER BY ?s")
    assert rows(db, f"SELECT ?s {{ ?s <x:v> ?n FILTER({cond}) }} ORDER BY ?s") == plain
    assert rows(db, f"SELECT ?s {{ ?s <x:v> ?n FILTER({cond}) ?s <x:v> ?m }} ORDER BY ?s") == plain


def test_numeric_filters_find_the_numbers_between_bounds(db):
    db.transact([{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:v"}, "o": o} for s, o in NUMBERS])
    out = rows(db, "SELECT ?s { ?s <x:v> ?n FILTER(?n >= 30 && ?n <= 35) } ORDER BY ?s")
    assert [r["s"]["iri"][2:] for r in out] == ["d30", "d35", "i30", "i31", "i35", "m30.5", "m34.9"]


@pytest.fixture
def chain(db):
    """a knows b and c, both know d, d knows a and e; the second transaction retracts b-d."""
    edges = {f"{s}{o}": (s, o) for s, o in ["ab", "ac", "bd", "cd", "da", "de"]}
    first = db.transact([{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:k"}, "o": {"iri": "x:" + o},
                          "as": name} for name, (s, o) in edges.items()])
    db.transact([{"op": "retract", "eid": first["refs"]["bd"]}])
    return db


def walk(n):
    return "/".join(["<x:k>"] * n)


@pytest.mark.parametrize("query, expected", [
    (f"ASK {{ <x:a> {walk(2)} <x:d> }}", True),
    (f"ASK {{ <x:a> {walk(3)} <x:a> }}", True),
    (f"ASK {{ <x:a> {walk(4)} <x:c> }}", True),  # a-c-d-a-c: a walk may pass a node twice
    (f"ASK {{ <x:a> {walk(2)} <x:e> }}", False),
    (f"ASK FROM <{QN}asOf/1> {{ <x:b> {walk(2)} <x:a> }}", True),
    (f"ASK {{ <x:b> {walk(2)} <x:a> }}", False),
    (f"ASK {{ ?x {walk(3)} <x:e> }}", True),
    # Before the retraction a reaches a and e by two walks each: slices and counts see all four.
    (f"ASK FROM <{QN}asOf/1> {{ {{ SELECT ?x {{ <x:a> {walk(3)} ?x }} OFFSET 3 }} }}", True),
    (f"ASK FROM <{QN}asOf/1> {{ {{ SELECT (COUNT(*) AS ?n) {{ <x:a> {walk(2)} ?x }} }} FILTER(?n = 2) }}", True),
])
def test_chains_where_only_endpoints_count(chain, query, expected):
    assert ask(chain, query)["value"] is expected


def spelt(s, n, o):
    """The chain of `walk(n)` from s to o as triple patterns through named middle nodes."""
    nodes = [s] + [f"?m{i}" for i in range(1, n)] + [o]
    return " . ".join(f"{nodes[i]} <x:k> {nodes[i + 1]}" for i in range(n))


@pytest.mark.parametrize("template, s, n, o", [
    ("SELECT DISTINCT ?x {{ {c} }}", "<x:a>", 3, "?x"),
    ("SELECT DISTINCT ?x {{ {c} }}", "?x", 2, "<x:a>"),
    ("SELECT DISTINCT ?x {{ {c} }}", "<x:c>", 5, "?x"),
    ("SELECT ?y {{ ?y <x:k> ?z FILTER EXISTS {{ {c} }} }}", "?y", 3, "<x:e>"),
    ("SELECT ?y {{ ?y <x:k> ?z FILTER NOT EXISTS {{ {c} }} }}", "?y", 2, "<x:d>"),
])
def test_chains_answer_as_the_joins_of_their_links(chain, template, s, n, o):
    got = rows(chain, template.format(c=f"{s} {walk(n)} {o}"))
    want = rows(chain, template.format(c=spelt(s, n, o)))
    assert sorted(map(str, got)) == sorted(map(str, want))
    assert got


def test_counting_a_chain_counts_every_walk(chain):
    out = rows(chain, f"SELECT DISTINCT (COUNT(*) AS ?n) FROM <{QN}asOf/1> {{ <x:a> {walk(3)} ?x }}")
    assert out == [{"n": 4}]


@pytest.fixture
def towns(db):
    """Five people in three towns; t1 has two names, t3 none; p5 lives in two towns."""
    lives = [("p1", "t1"), ("p2", "t1"), ("p3", "t2"), ("p4", "t3"), ("p5", "t2"), ("p5", "t1")]
    names = [("t1", "Ash"), ("t1", "Alder"), ("t2", "Birch")]
    db.transact([{"op": "assert", "s": {"iri": "x:" + p}, "p": {"iri": "x:in"}, "o": {"iri": "x:" + t}}
                 for p, t in lives] +
                [{"op": "assert", "s": {"iri": "x:" + t}, "p": {"iri": "x:name"}, "o": n} for t, n in names] +
                [{"op": "assert", "s": {"iri": "x:p1"}, "p": {"iri": "x:age"}, "o": 40}])
    return db


@pytest.mark.parametrize("aggs, where, group, having", [
    ("(COUNT(?p) AS ?n)", "?p <x:in> ?c . ?c <x:name> ?city", "?c ?city", ""),
    ("(COUNT(*) AS ?n)", "?c <x:name> ?city . ?p <x:in> ?c", "?city ?c", ""),
    ("(COUNT(?p) AS ?n) (COUNT(*) AS ?m)", "?p <x:in> ?c . ?c <x:name> ?city", "?c ?city", "HAVING(COUNT(*) > 1)"),
    ("(COUNT(?p) AS ?n)", "?p <x:in> ?c . ?c <x:name> ?city", "?city", ""),
    ("(COUNT(?a) AS ?n)", "?p <x:in> ?c . ?p <x:age> ?a . ?c <x:name> ?city", "?c ?city", ""),
])
def test_counts_over_joins_with_key_patterns(towns, aggs, where, group, having):
    # SUM(1) counts the same rows, grouped after the whole join.
    plain = aggs.replace("COUNT(?p)", "SUM(1)").replace("COUNT(*)", "SUM(1)").replace("COUNT(?a)", "SUM(1)")
    text = "SELECT ?city {} {{ {} }} GROUP BY {} {} ORDER BY ?city"
    assert rows(towns, text.format(aggs, where, group, having)) == rows(towns, text.format(plain, where, group, having))


def test_counts_per_town_and_name(towns):
    out = rows(towns, "SELECT ?city (COUNT(?p) AS ?n) { ?p <x:in> ?c . ?c <x:name> ?city } GROUP BY ?c ?city"
                      " ORDER BY DESC(?n) ?city")
    assert out == [{"city": "Alder", "n": 3}, {"city": "Ash", "n": 3}, {"city": "Birch", "n": 2}]


def test_order_by_stored_terms_of_every_kind(db):
    # In ascending order: IRIs by text, numbers by value (NaN last), booleans, date-times,
    # dates, strings inline or stored, language-tagged strings, other literals.
    ordered = [
        {"iri": "x:alpha"}, {"iri": "x:zeta"},
        {"lex": "-INF", "datatype": XSD + "double"}, -3, 2.5, 7, {"lex": "7.25", "datatype": XSD + "decimal"}, 7.5,
        float(2 ** 53), 2 ** 53 + 1, {"lex": "NaN", "datatype": XSD + "double"},
        False, True,
        {"lex": "2020-01-01T00:00:00Z", "datatype": XSD + "dateTime"},
        {"lex": "2021-01-01T00:00:00+05:00", "datatype": XSD + "dateTime"},
        {"lex": "2019-05-05", "datatype": XSD + "date"},
        "a much longer string", "b", "\u00e9",
        {"lex": "chat", "lang": "fr"}, {"lex": "x", "datatype": "x:t"},
    ]
    db.transact([{"op": "assert", "s": {"iri": f"x:s{i:02}"}, "p": {"iri": "x:v"}, "o": o}
                 for i, o in enumerate(reversed(ordered))])
    expected = [f"x:s{len(ordered) - 1 - i:02}" for i in range(len(ordered))]
    up = rows(db, "SELECT ?s { ?s <x:v> ?v } ORDER BY ?v")
    assert [r["s"]["iri"] for r in up] == expected
    down = rows(db, "SELECT ?s { ?s <x:v> ?v OPTIONAL { ?s <x:w> ?u } } ORDER BY DESC(?v) ?u LIMIT 30")
    assert [r["s"]["iri"] for r in down] == expected[::-1]


# Beside NUMBERS: equal values of different kinds, so ties are broken by the later keys.
TIES = [
    ("j30", 30), ("k30", 30), ("e30", {"lex": "30.0", "datatype": XSD + "decimal"}), ("f30", 30.0),
    ("d30.25", 30.25), ("d-0.5", -0.5), ("i-1", -1), ("d-1e300", -1e300),
    ("t60", {"lex": str(2 ** 60), "datatype": XSD + "integer"}), ("d60", float(2 ** 60)),
    ("tneg", {"lex": str(-(2 ** 61)), "datatype": XSD + "integer"}),
    ("d2**59", float(2 ** 59)), ("d-2**59", -float(2 ** 59)), ("d2**49+.5", 2.0 ** 49 + 0.5),
    ("i2**49", 2 ** 49), ("d2**52", 2.0 ** 52), ("i2**52", 2 ** 52),
]


@pytest.mark.parametrize("cond", [
    "?n >= 30", "?n > -1", "?n <= 35", "?n < 30.25", "?n >= 30 && ?n <= 35", "?n >= -1e300", "?n <= 1e300",
    "?n >= 562949953421312", "?n >= -576460752303423488 && ?n <= 576460752303423487",
])
@pytest.mark.parametrize("order", ["?n", "DESC(?n)", "?n DESC(?s)", "DESC(?n) ?m"])
def test_ordered_numeric_filters_keep_the_order_of_the_plain_comparison(db, cond, order):
    data = NUMBERS + TIES
    db.transact([{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:v"}, "o": o} for s, o in data] +
                [{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:w"}, "o": i % 3} for i, (s, _) in enumerate(data)])
    for limit, offset in [(1, 0), (3, 0), (4, 2), (100, 0), (5, 30)]:
        text = "SELECT ?s ?n ?m {{ ?s <x:v> ?n FILTER({}) ?s <x:w> ?m }} ORDER BY {} LIMIT {} OFFSET {}"
        # Inside a double negation the comparison is tested row by row and the rows are sorted whole.
        plain = rows(db, text.format(f"!(!({cond}))", order, limit, offset))
        assert rows(db, text.format(cond, order, limit, offset)) == plain, (limit, offset)


DOUBLE = "http://www.w3.org/2001/XMLSchema#double"


@pytest.mark.parametrize("expr, expected", [
    ("COALESCE(1 < 2, false)", True),
    ('COALESCE(STRLEN("ab"), "x")', 2),
    ('COALESCE(1/0, "x")', "x"),
    ("COALESCE(1/0, 2.5e0)", 2.5),
    ("COALESCE(STRLEN(?s), 1.5e0)", 1.5),
    ('COALESCE(?s, STRLEN("abc"), "x")', 3),
    ('IF(1 > 2, STRLEN("abc"), "no")', "no"),
    ('IF(1 < 2, STRLEN("abc"), "no")', 3),
    ("IF(1 < 2, 2.0e0, 1)", {"lex": "2.0E0", "datatype": DOUBLE}),
    ('COALESCE(1 < 2, "x")', True),
    ('COALESCE(1 > 2, "x")', False),
    ('COALESCE(?unbound, true, 1)', True),
    ('COALESCE(?unbound, 1/0, 1, true)', 1),
    ('COALESCE(1/0, 1 < 2, 2.5e0)', True),
    ('IF(1 < 2, true, "a text longer than seven")', True),
    ('IF(1 > 2, true, "a text longer than seven")', "a text longer than seven"),
    ('IF(?unbound, true, "no")', None),
    ('IF(1 > 2, true, IF(1 < 2, STRLEN("abc"), 1 < 2))', 3),
    ('STR(COALESCE(1 < 2, "x"))', "true"),
    ('DATATYPE(COALESCE(1 > 2, "x"))', {"iri": XSD + "boolean"}),
    ('DATATYPE(COALESCE(?unbound, STRLEN("x"), true))', {"iri": XSD + "integer"}),
    ('isNumeric(COALESCE(1 < 2, 1))', False),
    ('COALESCE(1 < 2, "x") = true', True),
    ('COALESCE(1 < 2, "x") = (2 > 1)', True),
    ('COALESCE(1 < 2, 3) = 1', False),
    ('COALESCE(1 > 2, "x") < true', True),
    ('sameTerm(COALESCE(1 < 2, "x"), true)', True),
    ('!COALESCE(1 > 2, "x")', True),
])
def test_coalesce_and_if_over_computed_values_and_constants(db, expr, expected):
    assert rows(db, f"SELECT (({expr}) AS ?r) {{}}") == [{"r": expected} if expected is not None else {}]


@pytest.mark.parametrize("expr, error", [
    ('COALESCE(IRI(STR(?s)), 1)', "an expression mixing computed IRIs and constant numbers"),
    ('COALESCE(?o, STRLEN(?o))', "an expression mixing stored terms and computed values"),
    ('COALESCE(?o, "a text longer than seven")', "an expression mixing stored terms and constant strings"),
])
def test_coalesce_refuses_what_shares_no_column_in_true_words(db, expr, error):
    db.transact([{"op": "assert", "s": {"iri": "x:a"}, "p": {"iri": "x:v"}, "o": 1}])
    assert refusal(db, f"SELECT (({expr}) AS ?r) {{ ?s <x:v> ?o }}")["message"] == "unsupported: " + error


def test_a_boolean_beside_stored_terms_and_other_kinds_keeps_its_kind(db):
    long = "a text longer than seven"
    db.transact([{"op": "assert", "s": {"iri": "x:%d" % i}, "p": {"iri": "x:v"}, "o": o}
                 for i, o in enumerate([1, 5, long, True, 2.5])] +
                [{"op": "assert", "s": {"iri": "x:9"}, "p": {"iri": "x:w"}, "o": 0}])
    got = rows(db, "SELECT ?s (COALESCE(?o, ?w < 3) AS ?r) (DATATYPE(?r) AS ?d) "
                   "{ { ?s <x:v> ?o } UNION { ?s <x:w> ?w } } ORDER BY ?s")
    assert [(r["r"], r["d"]["iri"]) for r in got] == [
        (1, XSD + "integer"), (5, XSD + "integer"), (long, XSD + "string"), (True, XSD + "boolean"),
        (2.5, XSD + "double"), (True, XSD + "boolean")]
    # The same through a stored term beside itself, and through IF on the stored term.
    assert rows(db, "SELECT ?s (COALESCE(?o, ?o) AS ?r) { ?s <x:v> ?o } ORDER BY ?s") == \
        [{"s": r["s"], "r": r["r"]} for r in got[:5]]
    got = rows(db, 'SELECT ?s (IF(isNumeric(?o), ?o < 3, "%s") AS ?r) { ?s <x:v> ?o } ORDER BY ?s' % long)
    assert [r["r"] for r in got] == [True, False, long, long, True]
    # Rows meet by value across the kinds the column holds: 1 and true stay apart.
    got = rows(db, 'SELECT ?r (COUNT(*) AS ?n) { ?s <x:v> ?o BIND(IF(?o = 1 || ?o = true, ?o = 1, "%s") AS ?r) } '
                   'GROUP BY ?r ORDER BY ?r' % long)
    assert got == [{"r": False, "n": 1}, {"r": True, "n": 1}, {"r": long, "n": 3}]
    # A computed boolean among numbers joins the stored boolean, not the stored 1.
    assert rows(db, 'SELECT ?s { ?s <x:v> ?o { SELECT (IF(1 < 2, 1 < 2, STRLEN("a")) AS ?o) {} } }') == [{"s": {"iri": "x:3"}}]


@pytest.mark.parametrize("text", ["1", "Al", "true", "2020-01-02", "2020-01-01T00:00:00.000Z", "NaN", "1.5E0", "2.5",
                                  "x:i", "a text longer than seven", str(2 ** 60), "urn:quarnel:tx:1", ""])
def test_a_filter_on_a_text_finds_every_term_of_that_text(db, text):
    objects = [1, "1", {"lex": "1", "lang": "en"}, {"lex": "1", "datatype": "x:t"}, "Al", {"lex": "Al", "lang": "fr"},
               True, {"lex": "2020-01-02", "datatype": XSD + "date"}, {"lex": "true", "datatype": "x:t"},
               {"lex": "2020-01-01T00:00:00Z", "datatype": XSD + "dateTime"}, {"lex": "NaN", "datatype": XSD + "double"},
               {"lex": "1.5", "datatype": XSD + "double"}, {"lex": "2.5", "datatype": XSD + "decimal"},
               {"iri": "x:i"}, "a text longer than seven", {"$int": str(2 ** 60)}, {"tx": 1}, ""]
    db.transact([{"op": "assert", "s": {"iri": "x:s%d" % i}, "p": {"iri": "x:v"}, "o": o} for i, o in enumerate(objects)])
    # COALESCE keeps the filter from bounding the object through the index
    query = 'SELECT ?s { ?s <x:v> ?o FILTER(STR(%s) = "%s") } ORDER BY ?s'
    found = rows(db, query % ("?o", text))
    assert found == rows(db, query % ("COALESCE(?o, ?o)", text))
    assert found


@pytest.mark.parametrize("condition, expected", [
    ("DATATYPE({o}) = xsd:decimal && {o} = 7", ["x:b", "x:c"]),
    ("DATATYPE({o}) = xsd:double && {o} >= 7", ["x:d", "x:e"]),
    ("DATATYPE({o}) = xsd:decimal && {o} > 6 && {o} < 7.5", ["x:b", "x:c"]),
])
def test_a_numeric_filter_of_one_datatype_keeps_its_numbers(db, condition, expected):
    db.transact([{"op": "assert", "s": {"iri": "x:" + s}, "p": {"iri": "x:v"}, "o": o} for s, o in [
        ("a", 7), ("b", {"lex": "7.0", "datatype": XSD + "decimal"}),
        ("c", {"lex": "7.0000000000000000001", "datatype": XSD + "decimal"}),
        ("d", {"lex": "7.0", "datatype": XSD + "double"}), ("e", {"lex": "INF", "datatype": XSD + "double"})]])
    query = "PREFIX xsd: <%s> SELECT ?s { ?s <x:v> ?o FILTER(%s) } ORDER BY ?s"
    got = [r["s"]["iri"] for r in rows(db, query % (XSD, condition.format(o="?o")))]
    assert got == expected
    assert got == [r["s"]["iri"] for r in rows(db, query % (XSD, condition.format(o="COALESCE(?o, ?o)")))]


def test_a_class_test_beside_a_range_an_id_or_a_path_answers_as_the_joined_test(db):
    # The written form may probe the class per row; with the object read through COALESCE, or
    # the class through a variable, the test is a joined pattern again.
    person = {"iri": "x:Person"}
    rdf_type = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
    ages = [30, {"lex": "30.0", "datatype": XSD + "double"}, {"lex": "31.5", "datatype": XSD + "decimal"}, "33",
            {"lex": "-0.0", "datatype": XSD + "double"}, {"lex": "NaN", "datatype": XSD + "double"},
            {"lex": "INF", "datatype": XSD + "double"}, {"$int": str(2 ** 53 + 1)}, {"lex": "32", "lang": "en"},
            None, 35, 34]
    ops = []
    for i, age in enumerate(ages):
        s = {"iri": "x:p%d" % i}
        ops.append({"op": "assert", "s": s, "p": {"iri": "x:id"}, "o": i})
        if age is not None:
            ops.append({"op": "assert", "s": s, "p": {"iri": "x:age"}, "o": age})
        if i % 4 != 3:  # p3, p7 and p11 are of no class
            ops.append({"op": "assert", "s": s, "p": rdf_type, "o": person if i % 4 else {"iri": "x:Agent"}})
        ops.append({"op": "assert", "s": s, "p": {"iri": "x:knows"}, "o": {"iri": "x:p%d" % ((i + 1) % len(ages))}})
    ops.append({"op": "assert", "s": {"iri": "x:p0"}, "p": rdf_type, "o": person})  # p0: Agent and Person
    ops.append({"op": "create", "s": {"iri": "x:p1"}, "p": rdf_type, "o": person})  # p1: twice a Person
    db.transact(ops)
    again = db.transact([{"op": "assert", "s": {"iri": "x:p10"}, "p": rdf_type, "o": person}])["results"][0]
    db.transact([{"op": "retract", "eid": again["eid"]}])  # p10: no longer a Person

    def subjects(text):
        return [r["p"]["iri"][2:] for r in rows(db, "PREFIX : <x:> " + text)]

    cases = [
        ("SELECT ?p {{ ?p a :Person ; :age ?a FILTER({a} >= 30 && {a} <= 35) }} ORDER BY ?p", "?a", ["p0", "p1", "p2"]),
        ("SELECT ?p {{ ?p :age ?a FILTER({a} > 0) ?p a :Person }} ORDER BY DESC(?a) ?p LIMIT 3", "?a", ["p6", "p2", "p0"]),
        ("SELECT ?p {{ ?p a :Person ; :id ?i FILTER({a} = 1) }}", "?i", ["p1"]),
        ("SELECT ?p {{ ?p a :Person ; :id ?i FILTER({a} = 3) }}", "?i", []),
        ("SELECT ?p {{ ?p a :Person ; :id ?i ; :age ?a FILTER({a} >= 5) }} ORDER BY ?p", "?i", ["p5", "p6"]),
    ]
    for text, var, expected in cases:
        opaque = text.format(a="COALESCE(%s, %s)" % (var, var))
        assert subjects(text.format(a=var)) == subjects(opaque) == expected, text
    # a path from a person found by id to the people at its end, each a class test; the
    # sequence is a join of its steps, so p2 is reached two ways
    reach = "SELECT ?p { ?s a :Person ; :id 0 . ?s :knows/:knows?/:knows? ?p . ?p a :Person ; :id ?i FILTER(?i != 0) }"
    joined = ("SELECT ?p { ?s a ?c ; :id 0 . ?s :knows/:knows?/:knows? ?p . ?p a ?c ; :id ?i"
              " FILTER(?i != 0 && ?c = :Person) }")
    assert subjects(reach + " ORDER BY ?p") == subjects(joined + " ORDER BY ?p") == ["p1", "p2", "p2"]
