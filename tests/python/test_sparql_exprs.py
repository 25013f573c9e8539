"""SPARQL EXISTS over the outer row, long IN lists and deeply nested expressions: each query
with its data and its exact answer."""

import pytest

from test_sparql_faults import PREFIX, XSD, load, term
from test_sparql_faults import select as rows


def z(*names):
    return [{"z": term(n)} for n in names]


# :a :R :c, and :c and :d are the two :B.
EDGE = [("a", "R", term("c")), ("c", "type", term("B")), ("d", "type", term("B")), ("c", "q", term("x"))]
# The outer ?z ranges over :x and :d; :c has :q :x.
REACH = [("a", "R", term("c")), ("c", "q", term("x")), ("x", "type", term("B")), ("d", "type", term("B"))]

EXISTS_CASES = [
    # (name, data, query, answer); rows are compared in the order ORDER BY ?z gives.
    ("the outer variable in a filter", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e FILTER(?e = ?z) } } ORDER BY ?z", z("c")),
    ("the outer variable in a filter, negated", EDGE,
     "SELECT ?z { ?z :type :B FILTER NOT EXISTS { :a :R ?e FILTER(?e = ?z) } } ORDER BY ?z", z("d")),
    ("the outer variable in the pattern", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?z } } ORDER BY ?z", z("c")),
    ("the outer variable in a bind", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e BIND(?z AS ?w) FILTER(?w = ?e) } } ORDER BY ?z", z("c")),
    ("the outer variable in a nested group's filter", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { { :a :R ?e FILTER(?e = ?z) } } } ORDER BY ?z", z("c")),
    ("the outer variable in a subquery that does not project it", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { SELECT ?e { :a :R ?e FILTER(?e = ?z) } } } ORDER BY ?z", z("c")),
    ("the outer variable in a nested EXISTS", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e FILTER EXISTS { ?e :q ?x FILTER(?e = ?z) } } } ORDER BY ?z",
     z("c")),
    ("the outer variable in an OPTIONAL's filter", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e OPTIONAL { ?e :q ?v FILTER(?e = ?z) } FILTER(BOUND(?v)) } }"
     " ORDER BY ?z", z("c")),
    # With ?z put in, the OPTIONAL finds nothing and leaves the row of :a :R :c standing.
    ("the outer variable in an OPTIONAL's pattern", EDGE,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e OPTIONAL { ?e :q ?z } } } ORDER BY ?z", z("c", "d")),
    ("the outer variable in an OPTIONAL's pattern, negated", EDGE,
     "SELECT ?z { ?z :type :B FILTER NOT EXISTS { :a :R ?e OPTIONAL { ?e :q ?z } } } ORDER BY ?z", []),
    ("the outer variable in a MINUS", REACH,
     "SELECT ?z { ?z :type :B FILTER EXISTS { :a :R ?e MINUS { ?e :q ?z } } } ORDER BY ?z", z("d")),
    ("EXISTS as a value", EDGE,
     "SELECT ?z (EXISTS { :a :R ?e FILTER(?e = ?z) } AS ?b) { ?z :type :B } ORDER BY ?z",
     [{"z": term("c"), "b": True}, {"z": term("d"), "b": False}]),
    # MINUS does not put the left row into its right side: the filter there sees ?z unbound.
    ("a MINUS keeps its own scope", REACH,
     "SELECT ?z { ?z :type :B MINUS { :a :R ?e FILTER(?e = ?z) } } ORDER BY ?z", z("d", "x")),
    ("an outer variable the row leaves unbound stays unbound inside", EDGE,
     "SELECT ?z { ?z :type :B OPTIONAL { ?z :n ?n } FILTER NOT EXISTS { :a :R ?e FILTER(?e = ?n) } } ORDER BY ?z",
     z("c", "d")),
]


@pytest.mark.parametrize("name, data, query, answer", EXISTS_CASES, ids=[c[0] for c in EXISTS_CASES])
def test_exists_reads_the_outer_row(db, name, data, query, answer):
    load(db, data)
    assert rows(db, query) == answer


def lit(lex, datatype):
    return {"lex": lex, "datatype": XSD + datatype}


# Values of every kind an IN list meets, on :v.
KINDS = [
    ("int1", 1), ("int7", 7), ("dbl1", lit("1.0", "double")), ("dec25", lit("2.5", "decimal")),
    ("dbl25", lit("2.5", "double")), ("negzero", lit("-0.0", "double")), ("nan", lit("NaN", "double")),
    ("big", lit(str(2 ** 60), "integer")), ("str", "w5"), ("lang", {"lex": "w5", "lang": "en"}),
    ("iri", term("w5")), ("date", lit("2024-01-02T03:04:05Z", "dateTime")), ("yes", True), ("s999", "w999"),
]


def mixed_items():
    """1,000 items of every kind: integers, decimals, doubles, strings, IRIs and the odd one."""
    items = [str(i) for i in range(0, 500, 2)]
    items += [f"{i}.5" for i in range(250)]
    items += [f"'w{i}'" for i in range(0, 1000, 4)]
    items += [f":w{i}" for i in range(240)]
    items += ["'-0.0'^^xsd:double", "'2024-01-02T03:04:05Z'^^xsd:dateTime", f"{2 ** 60}", "true",
              "'w5'@en", "'w6'@en", "1.0e0", "'x'@de", "false", ":none"]
    assert len(items) == 1000
    return items


def subjects(db, cond):
    return sorted(r["s"]["iri"] for r in rows(db, f"SELECT ?s {{ ?s :v ?o FILTER({cond}) }}"))


def test_long_in_lists_answer_as_their_short_parts(db):
    load(db, [(s, "v", o) for s, o in KINDS])
    items = mixed_items()
    for needle in ["?o", "COALESCE(?o, ?o)", "STR(?o)", "?o + 0"]:
        whole = subjects(db, f"{needle} IN ({', '.join(items)})")
        parts = set()
        for i in range(0, len(items), 40):
            parts.update(subjects(db, f"{needle} IN ({', '.join(items[i:i + 40])})"))
        assert whole == sorted(parts), needle
        negated = subjects(db, f"{needle} NOT IN ({', '.join(items)})")
        assert set(whole).isdisjoint(negated), needle
    # The exact answers of the plain needle.
    want = ["x:big", "x:date", "x:dbl1", "x:dbl25", "x:dec25", "x:int1", "x:iri", "x:lang", "x:negzero", "x:yes"]
    assert subjects(db, f"?o IN ({', '.join(items)})") == want


IN_CASES = [
    ("a constant in 1,000 integers", "1 IN ({})".format(", ".join(str(i) for i in range(1000))), True),
    ("a constant not in 1,000 integers", "1000 IN ({})".format(", ".join(str(i) for i in range(1000))), False),
    ("a string in 1,000 strings", "'w999' IN ({})".format(", ".join(f"'w{i}'" for i in range(1000))), True),
    ("a decimal in 1,000 decimals", "999.5 IN ({})".format(", ".join(f"{i}.5" for i in range(1000))), True),
    ("an integer not in 1,000 decimals", "2 NOT IN ({})".format(", ".join(f"{i}.5" for i in range(1000))), True),
]


@pytest.mark.parametrize("name, expr, answer", IN_CASES, ids=[c[0] for c in IN_CASES])
def test_long_lists_of_constants(db, name, expr, answer):
    assert rows(db, f"SELECT ({expr} AS ?e) {{}}") == [{"e": answer}]


def test_str_in_a_thousand_strings(db):
    load(db, [(f"s{i}", "v", term(f"w{i}") if i % 2 else f"w{i}") for i in range(20)])
    strings = ", ".join(f"'x:w{i}'" for i in range(0, 1000, 3)) + ", " + ", ".join(f"'w{i}'" for i in range(667))
    got = rows(db, f"SELECT ?s {{ ?s :v ?o FILTER(STR(?o) IN ({strings})) }} ORDER BY ?s")
    # Odd subjects hold IRIs (their string is the IRI), even ones plain strings.
    want = sorted(f"x:s{i}" for i in range(20) if (i % 2 == 0 or i % 3 == 0))
    assert [r["s"]["iri"] for r in got] == sorted(want, key=lambda s: s)


def nested_if(depth):
    e = "?s"
    for i in range(depth):
        e = f"IF({e}, ?s, {i})"
    return e


def nested_if_answer(s, depth):
    v = s
    for i in range(depth):
        v = s if v else i
    return v


MIXED = [("a", "k", 0), ("b", "k", 1), ("c", "k", 4), ("d", "k", "x"), ("e", "k", ""), ("f", "k", lit("0.0", "decimal")),
         ("g", "k", lit("NaN", "double")), ("h", "k", True), ("i", "k", False), ("j", "k", {"lex": "a", "lang": "en"}),
         ("l", "k", term("w")), ("m", "k", lit("-0.0", "double")), ("o", "k", lit("2.5", "decimal"))]


def if_chain(depth):
    """The nested IF written as one bind per level: no expression holds another."""
    binds = " ".join(f"BIND(IF(?v{i}, ?s, {i}) AS ?v{i + 1})" for i in range(depth))
    return f"BIND(?s AS ?v0) {binds} BIND(?v{depth} AS ?v) BIND((?v{depth} = ?s) AS ?e)"


@pytest.mark.parametrize("depth", range(3, 9))
def test_nested_if(db, depth):
    load(db, MIXED)
    nested = rows(db, f"SELECT ?n ?v ?e {{ ?n :k ?s BIND({nested_if(depth)} AS ?v)"
                      f" BIND(({nested_if(depth)} = ?s) AS ?e) }} ORDER BY ?n")
    assert nested == rows(db, f"SELECT ?n ?v ?e {{ ?n :k ?s {if_chain(depth)} }} ORDER BY ?n")
    ints = {r["n"]["iri"]: r for r in nested if r["n"]["iri"] in ("x:a", "x:b", "x:c")}
    for name, s_val in (("x:a", 0), ("x:b", 1), ("x:c", 4)):
        v = nested_if_answer(s_val, depth)
        assert ints[name] == {"n": term(name[2:]), "v": v, "e": v == s_val}


def bind_chain(n):
    binds = " ".join(f"BIND(?s{i - 1} + 1 AS ?s{i})" for i in range(1, n + 1))
    return f"SELECT ?s{n} {{ BIND(1 AS ?s0) {binds} }}"


def test_a_chain_of_binds(db):
    assert rows(db, bind_chain(400)) == [{"s400": 401}]
    err = db.fails("sparql", {"text": PREFIX + bind_chain(600)})
    assert err["code"] == "Unsupported"
    assert "nested more deeply than SQLite's parser allows" in err["message"]


def test_a_long_sum_reads_each_operand_once(db):
    load(db, [("a", "k", 2), ("b", "k", lit("2.5", "decimal")), ("c", "k", "x"), ("d", "k", lit("NaN", "double"))])
    n = 100
    nested = rows(db, "SELECT ?n ?x { ?n :k ?o BIND((" + " + ".join(["?o"] * n) + ") AS ?x) } ORDER BY ?n")
    binds = " ".join(f"BIND(?x{i - 1} + ?o AS ?x{i})" for i in range(2, n + 1))
    chained = rows(db, f"SELECT ?n ?x {{ ?n :k ?o BIND(?o AS ?x1) {binds} BIND(?x{n} AS ?x) }} ORDER BY ?n")
    assert nested == chained
    assert nested[0] == {"n": term("a"), "x": 200}
    assert nested[2] == {"n": term("c")}
