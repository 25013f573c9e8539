"""The conformance runners' own readers and comparisons: a fault here would pass tests that
fail, or fail tests that pass, so each is checked on the cases the suites lean on."""

import math
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cypher_suite  # noqa: E402
import gherkin  # noqa: E402
import sparql_suite  # noqa: E402
import results  # noqa: E402
import run  # noqa: E402
import tck_values as tv  # noqa: E402
from rdf import RDF, XSD, read_nquads, read_rdfxml, read_turtle  # noqa: E402

EX = "http://example/"


def iri(name):
    return ("iri", EX + name)


def triples(text, **kw):
    return [q[:3] if q[3] is None else q for q in read_turtle(text, **kw)]


def test_turtle_forms():
    got = triples("""
        @prefix : <http://example/> .
        PREFIX x: <http://example/x#>
        @base <http://example/base/> .
        :a :p "s"@EN-gb, 'q\\tq', \"\"\"long "quoted"
        line\"\"\", -1, 1.5, 1e3, true, "7"^^x:t ;
           a x:C ;;
           :q <rel> .
        :b\\.c :p ( :x [ :r 1 ] ) .
    """)
    b = [t for t in got if t[1] == ("iri", EX + "r")][0][0]
    assert got[:8] == [
        (iri("a"), iri("p"), ("lit", "s", None, "en-gb")),
        (iri("a"), iri("p"), ("lit", "q\tq", None, None)),
        (iri("a"), iri("p"), ("lit", 'long "quoted"\n        line', None, None)),
        (iri("a"), iri("p"), ("lit", "-1", XSD + "integer", None)),
        (iri("a"), iri("p"), ("lit", "1.5", XSD + "decimal", None)),
        (iri("a"), iri("p"), ("lit", "1e3", XSD + "double", None)),
        (iri("a"), iri("p"), ("lit", "true", XSD + "boolean", None)),
        (iri("a"), iri("p"), ("lit", "7", EX + "x#t", None)),
    ]
    assert (iri("a"), ("iri", RDF + "type"), ("iri", EX + "x#C")) in got
    assert (iri("a"), iri("q"), ("iri", EX + "base/rel")) in got
    # the collection: two cells, the second holding a blank node with its own statement
    lst = [t for t in got if t[0] == iri("b.c")][0][2]
    assert (lst, ("iri", RDF + "first"), iri("x")) in got
    second = [t for t in got if t[0] == lst and t[1] == ("iri", RDF + "rest")][0][2]
    assert (second, ("iri", RDF + "first"), b) in got
    assert (second, ("iri", RDF + "rest"), ("iri", RDF + "nil")) in got


def test_triple_terms_reifiers_and_graphs():
    got = read_turtle("""
        PREFIX : <http://example/>
        :s :p :o {| :src :w |} .
        << :a :b :c ~ :r >> :q 1 .
        :x :y <<( _:n :b :c )>> .
        GRAPH :g { :s :p :o2 }
        :h { _:n :p :o3 . }
    """, trig=True)
    tt = ("triple", iri("s"), iri("p"), iri("o"))
    ann = [q for q in got if q[1] == ("iri", RDF + "reifies") and q[2] == tt][0][0]
    assert (iri("s"), iri("p"), iri("o"), None) in got
    assert (ann, iri("src"), iri("w"), None) in got
    assert (iri("r"), ("iri", RDF + "reifies"), ("triple", iri("a"), iri("b"), iri("c")), None) in got
    assert (iri("r"), iri("q"), ("lit", "1", XSD + "integer", None), None) in got
    # the reified triple itself is not asserted
    assert not any(q[:3] == (iri("a"), iri("b"), iri("c")) for q in got)
    n = [q for q in got if q[0] == iri("x")][0][2][1]
    assert (iri("s"), iri("p"), iri("o2"), iri("g")) in got
    assert (n, iri("p"), iri("o3"), iri("h")) in got


def test_nquads_and_rdfxml():
    assert read_nquads('<http://example/s> <http://example/p> "v"@en <http://example/g> .\n') == [
        (iri("s"), iri("p"), ("lit", "v", None, "en"), iri("g"))]
    got = read_rdfxml("""<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
                             xmlns:e="http://example/">
        <e:T rdf:about="http://example/a" e:name="A">
          <e:p rdf:resource="b"/>
          <e:q rdf:parseType="Resource"><e:r rdf:datatype="http://example/dt">1</e:r></e:q>
        </e:T></rdf:RDF>""", base="http://example/")
    inner = [t for t in got if t[1] == iri("q")][0][2]
    assert set(got) == {
        (iri("a"), ("iri", RDF + "type"), iri("T"), None),
        (iri("a"), iri("name"), ("lit", "A", None, None), None),
        (iri("a"), iri("p"), iri("b"), None),
        (iri("a"), iri("q"), inner, None),
        (inner, iri("r"), ("lit", "1", EX + "dt", None), None)}


def test_result_formats_agree():
    srx = """<sparql xmlns="http://www.w3.org/2005/sparql-results#"><head><variable name="x"/>
      <variable name="y"/></head><results><result><binding name="x"><bnode>b1</bnode></binding>
      <binding name="y"><literal datatype="http://www.w3.org/2001/XMLSchema#string">v</literal>
      </binding></result><result><binding name="x"><uri>http://example/a</uri></binding></result>
      </results></sparql>"""
    srj = """{"head": {"vars": ["x", "y"]}, "results": {"bindings": [
      {"x": {"type": "bnode", "value": "z"}, "y": {"type": "literal", "value": "v"}},
      {"x": {"type": "uri", "value": "http://example/a"}}]}}"""
    tsv = '?x\t?y\n_:q\t"v"\n<http://example/a>\t\n'
    a, b, c = results.read_srx(srx), results.read_srj(srj), results.read_tsv(tsv)
    for r in (a, b, c):
        assert r.variables == ["x", "y"]
        assert results.solutions_equal(a.rows, r.rows)
    assert results.read_srj('{"head": {}, "boolean": true}') is True
    # CSV keeps only texts, and blank nodes
    csv = results.read_csv("x,y\r\n_:k,v\r\nhttp://example/a,\r\n")
    as_csv = [{v: results.csv_term(t) for v, t in row.items()} for row in a.rows]
    assert results.solutions_equal(csv.rows, as_csv)
    assert not results.solutions_equal(results.read_csv("x,y\r\n_:k,w\r\nhttp://example/a,\r\n").rows, as_csv)


B = ("bnode",)


@pytest.mark.parametrize("expected, actual, same", [
    # blank nodes rename consistently across rows
    ([{"x": ("bnode", "a")}, {"x": ("bnode", "a")}], [{"x": ("bnode", "1")}, {"x": ("bnode", "1")}], True),
    ([{"x": ("bnode", "a")}, {"x": ("bnode", "a")}], [{"x": ("bnode", "1")}, {"x": ("bnode", "2")}], False),
    ([{"x": ("bnode", "a")}, {"x": ("bnode", "b")}], [{"x": ("bnode", "1")}, {"x": ("bnode", "1")}], False),
    # a bag: duplicates count
    ([{"x": iri("a")}], [{"x": iri("a")}, {"x": iri("a")}], False),
    # literals by their lexical forms, numbers too
    ([{"x": ("lit", "01", XSD + "integer", None)}], [{"x": ("lit", "1", XSD + "integer", None)}], False),
    ([{"x": ("lit", "1.0e0", XSD + "double", None)}], [{"x": ("lit", "1.0E0", XSD + "double", None)}], False),
    ([{"x": ("lit", "1", XSD + "integer", None)}], [{"x": ("lit", "1", XSD + "double", None)}], False),
    ([{"x": ("lit", "a", None, "en")}], [{"x": ("lit", "a", None, None)}], False),
    # an unbound variable is not a bound one
    ([{"x": iri("a")}], [{"x": iri("a"), "y": iri("b")}], False),
    # blank nodes inside triple terms
    ([{"t": ("triple", ("bnode", "a"), iri("p"), ("bnode", "a"))}],
     [{"t": ("triple", ("bnode", "5"), iri("p"), ("bnode", "6"))}], False),
    # a reifier is not its triple term, and its blank nodes map like any others
    ([{"r": ("reified", ("triple", iri("s"), iri("p"), iri("o")))}], [{"r": ("triple", iri("s"), iri("p"), iri("o"))}], False),
    ([{"r": ("reified", ("triple", ("bnode", "a"), iri("p"), iri("o"))), "x": ("bnode", "a")}],
     [{"r": ("reified", ("triple", ("bnode", "7"), iri("p"), iri("o"))), "x": ("bnode", "8")}], False),
])
def test_solutions(expected, actual, same):
    assert results.solutions_equal(expected, actual) is same


def test_ordered_solutions_and_graphs():
    rows = [{"n": ("lit", str(k), XSD + "integer", None)} for k in (1, 2, 3)]
    assert results.solutions_equal(rows, rows, ["n"])
    assert not results.solutions_equal(rows, rows[::-1], ["n"])
    assert results.order_variables("SELECT * { ?s ?p ?o } ORDER BY DESC(?o) ?s LIMIT 2") == ["o", "s"]
    cycle = lambda a, b, c: [(("bnode", a), iri("p"), ("bnode", b)), (("bnode", b), iri("p"), ("bnode", c)),
                             (("bnode", c), iri("p"), ("bnode", a))]
    assert results.graphs_equal(cycle("a", "b", "c"), cycle("x", "y", "z"))
    assert not results.graphs_equal(cycle("a", "b", "c"), cycle("x", "y", "y")[:2] + [(("bnode", "y"), iri("p"), ("bnode", "x"))])


def test_tck_notation():
    assert tv.parse("(:B:A {name: 'b', n: [1, 2.5, null]})") == (
        "node", ("A", "B"), ("map", (("n", ("list", (("int", 1), ("float", 2.5), None))), ("name", ("str", "b")))))
    assert tv.parse("<(:A)-[:T {k: -1}]->()<-[:U]-(:C)>") == ("path", (
        ("node", ("A",), ("map", ())), ("dir", ">", ("rel", "T", ("map", (("k", ("int", -1)),)))),
        ("node", (), ("map", ())), ("dir", "<", ("rel", "U", ("map", ()))), ("node", ("C",), ("map", ()))))
    assert tv.parse("'it\\'s'") == ("str", "it's")
    assert tv.parse("{`a b`: true}") == ("map", (("a b", True),))
    assert tv.to_param("[1, {k: 'v'}]") == [1, {"k": "v"}]


@pytest.mark.parametrize("notation, answer, same", [
    ("1", 1, True), ("1", 1.0, False), ("1.0", 1, False), ("2.0", 2.0, True), ("1.5", 1.5, True),
    ("0.30000000000000004", 0.1 + 0.2, True), ("0.30000000000000004", 0.3, False), ("1", True, False),
    ("true", 1, False), ("null", None, True), ("NaN", "NaN", True), ("-Infinity", "-Infinity", True),
    ("'NaN'", "NaN", True), ("2.0", "NaN", False), ("'1'", 1, False),
    ("(:A {k: 1})", {"elementId": "n1", "labels": ["A"], "properties": {"k": 1}}, True),
    ("(:A)", {"elementId": "n1", "labels": ["A", "B"], "properties": {}}, False),
    ("[:T]", {"elementId": "r", "type": "T", "startNodeElementId": "a", "endNodeElementId": "b", "properties": {}}, True),
    ("{a: [1, 2]}", {"a": [1, 2]}, True), ("{a: [1, 2]}", {"a": [2, 1]}, False),
    ("[1.0, {k: 2.0}]", [1.0, {"k": 2}], False), ("(:A {k: 2.0})", {"elementId": "n1", "labels": ["A"], "properties": {"k": 2}}, False),
    ("<(:A)<-[:T]-()>", {"nodes": [{"elementId": "a", "labels": ["A"], "properties": {}},
                                    {"elementId": "b", "labels": [], "properties": {}}],
                          "relationships": [{"elementId": "r", "type": "T", "startNodeElementId": "b",
                                             "endNodeElementId": "a", "properties": {}}]}, True),
    ("<(:A)-[:T]->()>", {"nodes": [{"elementId": "a", "labels": ["A"], "properties": {}},
                                    {"elementId": "b", "labels": [], "properties": {}}],
                          "relationships": [{"elementId": "r", "type": "T", "startNodeElementId": "b",
                                             "endNodeElementId": "a", "properties": {}}]}, False),
])
def test_tck_values(notation, answer, same):
    assert tv.equal(tv.parse(notation), tv.from_json(answer)) is same


def test_unordered_lists():
    assert tv.equal(tv.parse("[1, [2, 3]]"), tv.from_json([[3, 2], 1]), unordered_lists=True)
    assert not tv.equal(tv.parse("[1, 1]"), tv.from_json([1, 2]), unordered_lists=True)
    assert not math.isnan(tv.parse("-Inf")[1])


def test_gherkin_outline_and_background():
    scenarios = gherkin.read_feature('''Feature: Demo1 - A demo
  Background:
    Given an empty graph

  Scenario: [1] Plain
    When executing query:
      """
      RETURN 1 AS x
      """
    Then the result should be, in any order:
      | x |
      | 1 |

  @ignore
  Scenario Outline: [2] Outline
    When executing query:
      """
      RETURN <v> AS x
      """
    Then the result should be, in any order:
      | x   |
      | <v> |

    Examples:
      | v      |
      | 'a\\|b' |
      | 2      |
''')
    assert [s.id for s in scenarios] == ["Demo1[1]", "Demo1[2.1]", "Demo1[2.2]"]
    assert scenarios[1].tags == ["@ignore"]
    first = scenarios[0].steps
    assert [s.text for s in first] == ["an empty graph", "executing query:", "the result should be, in any order:"]
    assert first[1].doc == "RETURN 1 AS x"
    outline = scenarios[1].steps
    assert outline[1].doc == "RETURN 'a|b' AS x"
    assert outline[2].table == [["x"], ["'a|b'"]]


@pytest.mark.parametrize("outcome, detail, listed, verdict", [
    ("pass", "", None, None), ("fail", "rows: 1 missing", "rows: 1 missing", None),
    ("error", "Unsupported: unsupported: function `foo`", "Unsupported: unsupported: function", None),
    ("error", "Parse:  line\n 2", "Parse: line 2", None),
    # a listed test that fails otherwise: another code, another message, a word cut short
    ("error", "Eval: type mismatch", "Parse: type mismatch", "FAILS DIFFERENTLY"),
    ("error", "Unsupported: unsupported: functions", "Unsupported: unsupported: function", "FAILS DIFFERENTLY"),
    ("fail", "rows: 1 missing", "", "FAILS DIFFERENTLY"),
    ("fail", "d", None, "NEW FAILURE"), ("pass", "", "x", "NOW PASSES"),
    ("crash", "", "x", "CRASH"), ("hang", "", None, "HANG"),
    ("n/a", "needs an entailment regime", None, None), ("n/a", "needs an entailment regime", "x", "NOT APPLICABLE"),
])
def test_judge(outcome, detail, listed, verdict):
    expected = {} if listed is None else {"t1": run.Entry("fault: x", listed)}
    bad = run.judge("sparql", {"t1": {}}, {"t1": {"outcome": outcome, "detail": detail}}, expected)
    assert (bad[0].split(" t1")[0] if bad else None) == verdict


def test_judge_sees_the_whole_list():
    # an entry naming no test of the suite is reported, whichever tests the run chose
    bad = run.judge("sparql", {"t1": {}, "t2": {}}, {"t1": {"outcome": "pass"}},
                    {"gone": run.Entry("fault: y", "z"), "t2": run.Entry("fault: x", "rows")})
    assert bad == ["UNKNOWN ID gone in expected/sparql.txt"]


def test_update_keeps_reasons_and_cuts_at_words():
    long = "Unsupported: " + "word " * 40
    entries = run.updated({"t1": run.Entry("lenient: why", "old"), "t3": run.Entry("plain-strings: kept", "o")},
                          {"t1": {"outcome": "fail", "detail": "new  outcome"}, "t2": {"outcome": "error", "detail": long},
                           "t4": {"outcome": "pass"}, "t5": {"outcome": "n/a", "detail": "procedure"},
                           "t6": {"outcome": "error", "detail": "Unsupported: [(a)-->(b) | b.name]"}})
    assert entries["t1"] == run.Entry("lenient: why", "new outcome")
    assert entries["t3"] == run.Entry("plain-strings: kept", "o")
    assert set(entries) == {"t1", "t2", "t3", "t6"}
    # the line's separator stays out of a new reason, the outcome keeps the message whole
    assert " | " not in entries["t6"].reason and entries["t6"].outcome == "Unsupported: [(a)-->(b) | b.name]"
    assert entries["t2"].reason.endswith("word") and entries["t2"].outcome.endswith("word")
    assert run.same_outcome(entries["t2"].outcome, {"detail": long})


@pytest.mark.parametrize("query, writes", [
    ("MATCH (n) RETURN n", False), ("MATCH (n) DETACH DELETE n", True), ("match (n) set n.k = 1", True),
    ("RETURN 'CREATE' AS x, \"MERGE\" AS y", False), ("MATCH (n) WHERE n.`set` = 1 RETURN n.settings", False),
    ("RETURN 1 // REMOVE\n", False), ("MATCH (n) /* DELETE */ RETURN n", False), ("UNWIND [1] AS x CREATE ()", True),
])
def test_writing_queries(query, writes):
    assert cypher_suite.writes(query) is writes


@pytest.mark.parametrize("value, lex", [
    (2.5, "2.5E0"), (1.0, "1.0E0"), (-0.0, "-0.0E0"), (1e20, "1.0E20"), (1.25e-7, "1.25E-7"),
    (123456.0, "1.23456E5"), (0.1, "1.0E-1"), (math.inf, "INF"), (-math.inf, "-INF"), (math.nan, "NaN"),
])
def test_double_answers_read_in_canonical_form(value, lex):
    assert sparql_suite.answer_term(value, None) == ("lit", lex, XSD + "double", None)


def test_reifiers_inside_triple_terms_load_as_reified_triples():
    quads = triples("""
        @prefix : <http://example/> .
        :s5 :p << :s2 :p2 :o2 >> .
        << :a :b << :c :d :e >> >> :q :z .
    """)
    inner = ("triple", iri("s2"), iri("p2"), iri("o2"))
    text = sparql_suite.insert_data([q + (None,) for q in quads])
    assert "_:" not in text
    assert "<http://example/s5> <http://example/p> << <http://example/s2> <http://example/p2> <http://example/o2> >> ." in text
    assert ("<< <http://example/a> <http://example/b> << <http://example/c> <http://example/d> <http://example/e> >> >>"
            " <http://example/q> <http://example/z> .") in text
    swapped = sparql_suite._reified([q + (None,) for q in quads])
    assert (iri("s5"), iri("p"), ("reified", inner), None) in swapped
