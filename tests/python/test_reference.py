"""The examples of docs/reference.md run as one program, in order, and the examples written
inline in README.md and the reference run as written, so the docs never show what the system
does not do."""

import json
import pathlib
import re

import pytest

from conftest import V

ROOT = pathlib.Path(__file__).parents[2]
REFERENCE = ROOT / "docs" / "reference.md"
README = ROOT / "README.md"


def test_reference_examples_run(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", REFERENCE.read_text(encoding="utf-8"), re.S)
    assert blocks
    scope = {"path": str(tmp_path / "ref.qdb")}
    for n, block in enumerate(blocks):
        exec(compile(block, f"{REFERENCE.name} example {n + 1}", "exec"), scope)


def normalized(path):
    return " ".join(path.read_text(encoding="utf-8").split())


def rows(answer):
    return [[r.get(v) for v in answer["vars"]] for r in answer["rows"]]


# (document, the text it shows, operation, arguments, what the call answers or its error).
# Each text must stand in its document, so an edit of one side fails here until the other follows.
DATA = "INSERT DATA { v:a v:n 1 . v:b v:n 2 . v:s v:p v:o }"
INLINE = [
    (README, '`COALESCE(STRLEN("ab"), "x")` is `2`',
     "sparql", {"text": 'SELECT (COALESCE(STRLEN("ab"), "x") AS ?r) {}'}, lambda a: rows(a) == [[2]]),
    (README, '`COALESCE(1 < 2, "x")` is `true`', "sparql", {"text": 'SELECT (COALESCE(1 < 2, "x") AS ?r) {}'},
     lambda a: rows(a) == [[True]]),
    (README, "`COALESCE(?o, ?o < 3)` is `?o` when it is bound", "sparql",
     {"text": "SELECT ?r { ?s v:n ?o BIND(COALESCE(?o, ?o < 3) AS ?r) } ORDER BY ?r"}, lambda a: rows(a) == [[1], [2]]),
    (README, '`COALESCE(?o, STRLEN(?o))` ("an expression mixing stored terms and computed values")', "sparql",
     {"text": "SELECT ?r { ?s v:n ?o BIND(COALESCE(?o, STRLEN(?o)) AS ?r) }"},
     {"code": "Unsupported", "message": "unsupported: an expression mixing stored terms and computed values"}),
    (README, '`COALESCE(?o, "no such text")` ("an expression mixing stored terms and constant strings")', "sparql",
     {"text": 'SELECT ?r { ?s v:n ?o BIND(COALESCE(?o, "no such text") AS ?r) }'},
     {"code": "Unsupported", "message": "unsupported: an expression mixing stored terms and constant strings"}),
    (README, '`COALESCE(IRI(STR(?o)), 1)`', "sparql",
     {"text": "SELECT ?r { ?s v:n ?o BIND(COALESCE(IRI(STR(?o)), 1) AS ?r) }"},
     {"code": "Unsupported", "message": "unsupported: an expression mixing computed IRIs and constant numbers"}),
    (README, '`COALESCE(?name, "none")` answers', "sparql",
     {"text": 'SELECT ?r { ?s v:n ?o OPTIONAL { ?s v:name ?name } BIND(COALESCE(?name, "none") AS ?r) }'},
     lambda a: rows(a) == [["none"], ["none"]]),
    (README, "`BIND(1 + 1 AS ?s) ?s v:p* ?o` answers `?o = 2`", "sparql",
     {"text": "SELECT ?o { BIND(1 + 1 AS ?s) ?s v:p* ?o }"}, lambda a: rows(a) == [[2]]),
    (README, '`BIND(IRI(STR(v:s)) AS ?s) ?s v:p+ ?o` what `v:s v:p+ ?o` answers', "sparql",
     {"text": "SELECT ?o { BIND(IRI(STR(v:s)) AS ?s) ?s v:p+ ?o }"}, lambda a: rows(a) == [[{"iri": "urn:quarnel:v:o"}]]),
    (README, '`BIND(2.5e0 * 2 AS ?s) ?s v:p+ ?o` answers nothing', "sparql",
     {"text": "SELECT ?o { BIND(2.5e0 * 2 AS ?s) ?s v:p+ ?o }"}, lambda a: rows(a) == []),
    (README, '`BIND(2.5e0 * 2 AS ?s) ?s v:p* ?o` is refused ("a zero-length path from a computed value that the store '
     'does not hold")', "sparql", {"text": "SELECT ?o { BIND(2.5e0 * 2 AS ?s) ?s v:p* ?o }"},
     {"code": "Unsupported", "message": "unsupported: a zero-length path from a computed value that the store does not hold"}),
    (README, "`99999999999999999999 + 1` is `1.0E20`", "sparql", {"text": "SELECT (99999999999999999999 + 1 AS ?r) {}"},
     lambda a: rows(a) == [[{"lex": "1.0E20", "datatype": "http://www.w3.org/2001/XMLSchema#double"}]]),
    (README, '`DESCRIBE` is refused ("DESCRIBE")', "sparql", {"text": "DESCRIBE <urn:x>"},
     {"code": "Unsupported", "message": "unsupported: DESCRIBE"}),
    (README, '`isTRIPLE` ("isTRIPLE")', "sparql", {"text": "SELECT * { ?s ?p ?o FILTER(isTRIPLE(?o)) }"},
     {"code": "Unsupported", "message": "unsupported: isTRIPLE"}),
    (README, '`SUBJECT(<<( v:s v:p v:o )>>)`, are refused ("TRIPLE")', "sparql",
     {"text": "SELECT ?s { BIND(SUBJECT(<<( v:s v:p v:o )>>) AS ?s) }"}, {"code": "Unsupported", "message": "unsupported: TRIPLE"}),
    (README, "`?e sys:subject ?s`", "sparql", {"text": "SELECT ?s { ?e sys:predicate v:p ; sys:subject ?s }"},
     lambda a: rows(a) == [[{"iri": "urn:quarnel:v:s"}]]),
    (README, '`FILTER(?x = "a")` is false and `FILTER(?x != "a")` true', "sparql",
     {"text": 'SELECT ?x ?y { ?x v:n ?n OPTIONAL { ?y v:n ?n FILTER(?n = "a") } FILTER(?n != "a") }'},
     lambda a: len(a["rows"]) == 2 and all("y" not in r for r in a["rows"])),
    (README, 'also under `!( )`', "sparql", {"text": 'SELECT ?x { ?x v:n ?n FILTER(!(?n < "a")) }'}, lambda a: a["rows"] == []),
    (README, '`BIND(?x < "a" AS ?r)` leaves `?r` unbound', "sparql", {"text": 'SELECT ?x ?r { ?x v:n ?n BIND(?n < "a" AS ?r) }'},
     lambda a: len(a["rows"]) == 2 and all("r" not in r for r in a["rows"])),
    (README, '`?r rdf:reifies <<( v:s v:p v:o )>>` answers the statement', "sparql",
     {"text": "SELECT ?r { ?r rdf:reifies <<( v:s v:p v:o )>> }"}, lambda a: list(rows(a)[0][0]) == ["stmt"]),
    (README, '(`?r rdf:reifies ?t` is refused, "rdf:reifies without triple term")', "sparql",
     {"text": "SELECT ?r ?t { ?r rdf:reifies ?t }"}, {"code": "Unsupported", "message": "unsupported: rdf:reifies without triple term"}),
    (README, '`FOREACH` is refused ("FOREACH")', "cypherWrite", {"text": "FOREACH (x IN [1] | CREATE (:F))"},
     {"code": "Unsupported", "message": "unsupported: FOREACH"}),
    (README, "`EXPLAIN` and `PROFILE` are not known (a parse error)", "cypher", {"text": "EXPLAIN RETURN 1"},
     lambda e: e["code"] == "Parse"),
    (README, "`SET n.e = []` removes the property, so `n.e` reads back `null`", "cypherWrite",
     {"text": "CREATE (n:E {e: 1}) SET n.e = [] RETURN n.e"}, lambda a: a["rows"] == [[None]]),
    (README, "which differs from the number in `elementId(n)`", "cypherWrite",
     {"text": "CREATE (n:E) RETURN id(n) AS i, elementId(n) AS e"}, lambda a: not a["rows"][0][1].endswith(":" + str(a["rows"][0][0]))),
    (README, "read-only statement through `cypherWrite` (`RETURN 1`)", "cypherWrite", {"text": "RETURN 1"},
     lambda a: a["rows"] == [[1]] and a["report"]["t"] > 0 and a["report"]["asserted"] == []),
    (README, "an empty SPARQL update each commit a transaction", "sparql", {"text": ""},
     lambda a: a["kind"] == "update" and a["report"]["t"] > 0),
    (README, "never existed, answers `false`", "transact", {"ops": [{"op": "retract", "eid": 99999}]},
     lambda a: a["results"] == [False]),
    (REFERENCE, "A plain string (`VALID AT '2024-01-31'`) and an integer after `VALID AT` are refused", "cypher",
     {"text": "USE VALID AT 5 MATCH (n) RETURN n"}, lambda e: e["code"] == "Parse" and e["message"].endswith(", not `5`")),
    (REFERENCE, "as in `MATCH (n) USE ...` or `MATCH (n) VALID AT ...`, it is a parse error", "cypher",
     {"text": "MATCH (n) VALID AT date('2024-01-31') RETURN n"}, lambda e: e["code"] == "Parse"),
    (REFERENCE, "or of a `CALL { }` body", "cypher",
     {"text": "CALL { USE AS OF 0 MATCH (n) RETURN count(n) AS k } RETURN k"}, lambda a: a["rows"] == [[0]]),
    (REFERENCE, "the start of the statement, of a `UNION` branch", "cypher",
     {"text": "RETURN 1 AS k UNION USE HISTORY RETURN 2 AS k"}, lambda a: sorted(a["rows"]) == [[1], [2]]),
    (REFERENCE, '"CREATE on a read-only view: writes go through cypherWrite or transact"', "cypher", {"text": "CREATE (:X)"},
     {"code": "Unsupported", "message": "unsupported: CREATE on a read-only view: writes go through cypherWrite or transact"}),
    (REFERENCE, "a `range()` of more than 50000000 elements", "cypher", {"text": "RETURN size(range(1, 100000000)) AS n"},
     {"code": "Eval", "message": "Cypher evaluation error: range() of more than 50000000 elements"}),
    (REFERENCE, 'another fails with `Unsupported` "update on a non-current view"', "cypherWrite",
     {"text": "RETURN 1", "view": {"kind": "history"}}, {"code": "Unsupported", "message": "unsupported: update on a non-current view"}),
]


@pytest.mark.parametrize("doc, shown, op, args, expected", INLINE, ids=[row[1][:50] for row in INLINE])
def test_inline_examples_run_as_written(db, doc, shown, op, args, expected):
    assert " ".join(shown.split()) in normalized(doc), f"{doc.name} no longer shows {shown!r}"
    db.call("sparql", {"text": DATA})
    try:
        answer = db.call(op, args)
    except RuntimeError as e:
        answer = json.loads(str(e)[len("quarnel:"):])
    assert expected(answer) if callable(expected) else answer == expected, answer


def sparql(text):
    return ("sparql", {"text": text})


def cypher(text):
    return ("cypher", {"text": text})


def write(text):
    return ("cypherWrite", {"text": text})


def refused(code, message=None):
    """An error with this code whose message holds `message`, when one is given."""
    return lambda e: e.get("code") == code and (message is None or message in e["message"])


def select(*expected):
    return lambda a: rows(a) == [list(row) for row in expected]


def ask(value):
    return lambda a: a == {"kind": "ask", "value": value}


def answers(*expected):
    return lambda a: a["rows"] == [list(row) for row in expected]


XSD = "http://www.w3.org/2001/XMLSchema#"
GRAPHS = "INSERT DATA { GRAPH v:g { v:s v:p v:o } }"
BNODE = "INSERT DATA { _:b v:p 1 }"
EDGE = "CREATE (:A {age: 1})-[:R]->(:B {age: 2})"
# (the text README.md shows, calls that set up an empty database, the call it shows, what that
# call answers or its error). Each call runs the text shown, or a query that holds it whole.
README_RUNS = [
    ('`INSERT DATA { GRAPH v:g { v:s v:p v:o } }`, `ASK { v:s v:p v:o }` is true', [sparql(GRAPHS)],
     sparql("ASK { v:s v:p v:o }"), ask(True)),
    ("after `DELETE DATA { GRAPH v:g { v:s v:p v:o } }` the statement stays in the default graph",
     [sparql(GRAPHS), sparql("DELETE DATA { GRAPH v:g { v:s v:p v:o } }")], sparql("ASK { v:s v:p v:o }"), ask(True)),
    ("after `DELETE DATA { v:s v:p v:o }`, `ASK { GRAPH v:g { v:s v:p v:o } }` is false",
     [sparql(GRAPHS), sparql("DELETE DATA { v:s v:p v:o }")], sparql("ASK { GRAPH v:g { v:s v:p v:o } }"), ask(False)),
    ("`DELETE { ?s v:p ?o } INSERT { GRAPH v:g { ?s v:p ?o } } WHERE { ?s v:p ?o }` moves each statement into `v:g` "
     "as it is, with its annotations and its other graphs",
     [sparql("INSERT DATA { GRAPH v:h { v:s v:p v:o } } ; INSERT DATA { << v:s v:p v:o >> v:by v:me }"),
      sparql("DELETE { ?s v:p ?o } INSERT { GRAPH v:g { ?s v:p ?o } } WHERE { ?s v:p ?o }")],
     sparql("SELECT ?g ?who { GRAPH ?g { v:s v:p v:o } << v:s v:p v:o >> v:by ?who } ORDER BY ?g"),
     select([{"iri": V + "g"}, {"iri": V + "me"}], [{"iri": V + "h"}, {"iri": V + "me"}])),
    ("`SELECT ?g FROM v:g { GRAPH ?g { ?s ?p ?o } }` finds the triples of `v:h` too",
     [sparql("INSERT DATA { GRAPH v:g { v:a v:p 1 } GRAPH v:h { v:b v:p 2 } }")],
     sparql("SELECT ?g FROM v:g { GRAPH ?g { ?s ?p ?o } }"), lambda a: {"iri": V + "h"} in [r["g"] for r in a["rows"]]),
    ("after `INSERT DATA { _:b v:p 1 }`, `CONSTRUCT { ?s v:q ?o } WHERE { ?s v:p ?o }` answers "
     "`<urn:quarnel:bnode:1> v:q 1`", [sparql(BNODE)], sparql("CONSTRUCT { ?s v:q ?o } WHERE { ?s v:p ?o }"),
     lambda a: a["triples"] == [{"s": {"iri": "urn:quarnel:bnode:1"}, "p": {"iri": V + "q"},
                                 "o": {"lex": "1", "datatype": XSD + "integer"}}]),
    ("the reifier of `<< v:s v:p v:o >>` is the statement itself", [sparql("INSERT DATA { << v:s v:p v:o >> v:by v:me }")],
     sparql("SELECT ?r { ?r v:by v:me ; sys:subject v:s ; sys:predicate v:p ; sys:object v:o }"),
     lambda a: len(a["rows"]) == 1 and list(a["rows"][0]["r"]) == ["stmt"]),
    ("a named reifier `~ v:r` is refused", [], sparql("INSERT DATA { v:s v:p v:o ~ v:r }"), refused("Unsupported")),
    ('`"01"^^xsd:integer` reads back as `1`', [sparql('INSERT DATA { v:a v:n "01"^^xsd:integer }')],
     sparql("SELECT ?x { v:a v:n ?x }"), select([1])),
    ('so `DISTINCT` merges `"01"` and `"1"` and `STR(?x)` gives `"1"`',
     [sparql('INSERT DATA { v:a v:n "01"^^xsd:integer . v:b v:n "1"^^xsd:integer }')],
     sparql("SELECT DISTINCT (STR(?x) AS ?t) { ?s v:n ?x }"), select(["1"])),
    ("`1.5 + 1` is `2.5E0`", [], sparql("SELECT (1.5 + 1 AS ?r) {}"), select([2.5])),
    ('`"1"^^xsd:int` is not a number', [], sparql('SELECT (isNumeric("1"^^xsd:int) AS ?r) {}'), select([False])),
    ("`xsd:float` casts are refused", [], sparql('SELECT (xsd:float("1") AS ?r) {}'), refused("Unsupported")),
    ('`UCASE("chat"@fr)` is `"CHAT"`', [], sparql('SELECT (UCASE("chat"@fr) AS ?r) {}'), select(["CHAT"])),
    ('`REGEX("abc", "a.c", "q")` is true', [], sparql('SELECT (REGEX("abc", "a.c", "q") AS ?r) {}'), select([True])),
    ("`SELECT * { VALUES ?v { 1 } ?v v:p? ?v }` has the row `?v = 1` over an empty store", [],
     sparql("SELECT * { VALUES ?v { 1 } ?v v:p? ?v }"), lambda a: a["rows"] == [{"v": 1}]),
    ('`INSERT DATA { v:a v:p "2024-01-31Z"^^xsd:date, "2024-01-30+01:00"^^xsd:date }`, '
     '`FILTER(?o > "2024-01-30"^^xsd:date)` keeps the first and drops the second',
     [sparql('INSERT DATA { v:a v:p "2024-01-31Z"^^xsd:date, "2024-01-30+01:00"^^xsd:date }')],
     sparql('SELECT ?o { v:a v:p ?o FILTER(?o > "2024-01-30"^^xsd:date) }'),
     lambda a: a["rows"] == [{"o": {"lex": "2024-01-31Z", "datatype": XSD + "date"}}]),
    ('`"abc"^^xsd:date > "2024-02-01Z"^^xsd:date` is an error', [],
     sparql('SELECT ("abc"^^xsd:date > "2024-02-01Z"^^xsd:date AS ?r) {}'), lambda a: a["rows"] == [{}]),
    ("(`BIND(1 + 1 AS ?r) ?s v:q ?r` finds the integer 2, not `2.0` or `2.0E0`)",
     [sparql("INSERT DATA { v:a v:q 2 . v:b v:q 2.0 . v:c v:q 2.0E0 }")],
     sparql("SELECT ?s { BIND(1 + 1 AS ?r) ?s v:q ?r }"), lambda a: a["rows"] == [{"s": {"iri": V + "a"}}]),
    ("`9007199254740993 = 9.007199254740992E15` and `9223372036854775807 = 9.223372036854775808E18` are false", [],
     sparql("SELECT (9007199254740993 = 9.007199254740992E15 AS ?r) (9223372036854775807 = 9.223372036854775808E18 AS ?s) {}"),
     select([False, False])),
    ('`9223372036854775809 = 9.223372036854775808E18` is true, and so is '
     '`xsd:integer("9223372036854775807") + 1 = 9223372036854775809`', [],
     sparql('SELECT (9223372036854775809 = 9.223372036854775808E18 AS ?r) '
            '(xsd:integer("9223372036854775807") + 1 = 9223372036854775809 AS ?s) {}'), select([True, True])),
    ('`xsd:integer("1.5")` is `1`', [], sparql('SELECT (xsd:integer("1.5") AS ?r) {}'), select([1])),
    ('over `1` and `"x"`, `SUM(?x)` is `1`', [], sparql('SELECT (SUM(?x) AS ?r) { VALUES ?x { 1 "x" } }'), select([1])),
    ('over `"x"` alone `SUM(?x)` and `AVG(?x)` are `0`', [],
     sparql('SELECT (SUM(?x) AS ?r) (AVG(?x) AS ?a) { VALUES ?x { "x" } }'), lambda a: a["rows"] == [{"r": 0, "a": 0}]),
    ('`REGEX(?iri, "^http")` is true for `<http://e/a>`', [],
     sparql('SELECT ?iri { VALUES ?iri { <http://e/a> } FILTER(REGEX(?iri, "^http")) }'), select([{"iri": "http://e/a"}])),
    ('`UCASE(<http://e/a>)` is `"HTTP://E/A"`', [], sparql("SELECT (UCASE(<http://e/a>) AS ?r) {}"), select(["HTTP://E/A"])),
    ("`STRLEN(5)` is `1`", [], sparql("SELECT (STRLEN(5) AS ?r) {}"), select([1])),
    ('`CONCAT(5, "!")` is `"5!"`', [], sparql('SELECT (CONCAT(5, "!") AS ?r) {}'), select(["5!"])),
    ("`STR(?b)` of a stored blank node is its `urn:quarnel:bnode:` IRI", [sparql(BNODE)],
     sparql("SELECT (STR(?b) AS ?r) { ?b v:p 1 }"), select(["urn:quarnel:bnode:1"])),
    ("a `DELETE ... WHERE` removes, rows that SPARQL drops",
     [sparql("INSERT DATA { v:a v:link <http://e/a> }"),
      sparql('DELETE { ?s v:link ?o } WHERE { ?s v:link ?o FILTER(REGEX(?o, "^http")) }')],
     sparql("ASK { v:a v:link ?o }"), ask(False)),
    ("`ADD`, `MOVE`, `COPY`, `LOAD`", [], sparql("ADD v:g TO v:h"), refused("Unsupported", "ADD")),
    ("`SERVICE <http://example.org/sparql> { }`", [], sparql("SELECT * { SERVICE <http://example.org/sparql> { } }"),
     refused("Unsupported")),
    ("`?s !v:p ?o`", [], sparql("SELECT * { ?s !v:p ?o }"), refused("Unsupported", "negated property sets")),
    ("`GRAPH ?g { ?s v:p+ ?o }`", [], sparql("SELECT * { GRAPH ?g { ?s v:p+ ?o } }"), refused("Unsupported", "named graph path")),
    ("`?s v:p* ?o`", [], sparql("SELECT * { ?s v:p* ?o }"), refused("Unsupported", "path pattern with no bound endpoint")),
    ("`BNODE`, `UUID`", [], sparql("SELECT (BNODE() AS ?b) {}"), refused("Unsupported", "BNODE")),
    ('`"a"@en--ltr`', [], sparql('SELECT * { BIND("a"@en--ltr AS ?x) }'), refused("Unsupported", "directional language-tagged string")),
    ("the function `TRIPLE`", [], sparql("SELECT (TRIPLE(v:s, v:p, v:o) AS ?t) {}"), refused("Unsupported", "TRIPLE")),
    ("`COUNT(DISTINCT *)`", [], sparql("SELECT (COUNT(DISTINCT *) AS ?n) {}"), refused("Unsupported")),
    ("after `CREATE ()`, `MATCH (n) RETURN count(n)` is 0", [write("CREATE ()")], cypher("MATCH (n) RETURN count(n)"),
     answers([0])),
    ("`SET n.tags = ['red']`, `n.tags` is `'red'`", [], write("CREATE (n:T) SET n.tags = ['red'] RETURN n.tags"),
     answers(["red"])),
    ("`[1, 2, 2]` reads back as two values", [write("CREATE (:T {l: [1, 2, 2]})")],
     cypher("MATCH (n:T) RETURN size(n.l)"), answers([2])),
    ("`RETURN NOT 'a'` fails with `Eval`", [], cypher("RETURN NOT 'a'"), refused("Eval")),
    ("`MATCH (n) RETURN type(n)` over no nodes answers no rows", [], cypher("MATCH (n) RETURN type(n)"), answers()),
    ("`datetime('2015-07-21T21:40:32.142[Europe/Stockholm]')` reads back with `+02:00`", [],
     cypher("RETURN datetime('2015-07-21T21:40:32.142[Europe/Stockholm]')"), lambda a: a["rows"][0][0].endswith("+02:00")),
    ("`datetime('1818-07-21T21:40:32.142[Europe/Stockholm]')` with `+01:12`", [],
     cypher("RETURN datetime('1818-07-21T21:40:32.142[Europe/Stockholm]')"), lambda a: a["rows"][0][0].endswith("+01:12")),
    ("(`MATCH ()-[r]->() MATCH (r) RETURN r` returns the relationship)", [write(EDGE)],
     cypher("MATCH ()-[r]->() MATCH (r) RETURN r"), lambda a: len(a["rows"]) == 1 and a["rows"][0][0]["type"] == "R"),
    ("(`WITH true AS n MATCH (n) RETURN n` has no rows)", [write(EDGE)], cypher("WITH true AS n MATCH (n) RETURN n"), answers()),
    ("`MATCH (a) CREATE (a)`", [write(EDGE)], write("MATCH (a) CREATE (a)"), lambda a: a["report"]["asserted"] == []),
    ("or `MERGE (a)` takes the bound node", [write(EDGE)], write("MATCH (a) MERGE (a)"), lambda a: a["report"]["asserted"] == []),
    ("`MATCH (n) WHERE (n) RETURN n`", [write(EDGE)], cypher("MATCH (n) WHERE (n) RETURN n"), answers()),
    ("`MATCH (n) WHERE n.age RETURN n` over an integer `age` answer no rows", [write(EDGE)],
     cypher("MATCH (n) WHERE n.age RETURN n"), answers()),
    ('`MATCH ()-[r]->() DELETE r RETURN type(r)` fails with `Eval` ("DeletedEntityAccess")', [write(EDGE)],
     write("MATCH ()-[r]->() DELETE r RETURN type(r)"), refused("Eval", "DeletedEntityAccess")),
    ('`MATCH () CREATE () WITH * CREATE ()` fails with `Parse` ("RETURN * has no variables in scope")', [],
     write("MATCH () CREATE () WITH * CREATE ()"), refused("Parse", "RETURN * has no variables in scope")),
    ("`WITH a, b, [a] + collect(n) + [b] AS l` fails with `Parse`", [],
     cypher("UNWIND [1, 2] AS n WITH 1 AS a, 2 AS b, n WITH a, b, [a] + collect(n) + [b] AS l RETURN l"),
     refused("Parse", "a compound expression of grouping keys is ambiguous next to an aggregate")),
    ("`RETURN count(rand())` answers `1`", [], cypher("RETURN count(rand())"), answers([1])),
    ("`ORDER BY me.age + you.age + count(*)` beside `RETURN me.age + you.age, count(*)` sorts", [write(EDGE)],
     cypher("MATCH (me)-->(you) RETURN me.age + you.age, count(*) ORDER BY me.age + you.age + count(*)"), answers([3, 1])),
    ('("function `duration`")', [], cypher("RETURN duration('P1D')"), refused("Unsupported", "function `duration`")),
    ('("datetime() with a map argument")', [], cypher("RETURN datetime({year: 2015})"),
     refused("Unsupported", "datetime() with a map argument")),
    ('("date() is not defined for Map")', [], cypher("RETURN date({year: 2015})"), refused("Eval", "date() is not defined for Map")),
    ("`datetime.fromepoch`", [], cypher("RETURN datetime.fromepoch(1, 0)"), refused("Unsupported")),
    ("`date.transaction()`", [], cypher("RETURN date.transaction()"), refused("Unsupported")),
    ("`[(a)-->(b) | b.name]`", [], cypher("MATCH (a) RETURN [(a)-->(b) | b.name]"), refused("Unsupported")),
    ('the arrow `<-->` ("bidirectional arrow pattern")', [], cypher("MATCH (a)<-->(b) RETURN a"),
     refused("Unsupported", "bidirectional arrow pattern")),
    ('`CALL test.my.proc()` ("procedure `test.my.proc`")', [], cypher("CALL test.my.proc()"),
     refused("Unsupported", "procedure `test.my.proc`")),
    ('`SET a = b` ("SET x = <node or relationship>")', [write(EDGE)], write("MATCH (a), (b) SET a = b"),
     refused("Unsupported", "SET x = <node or relationship>")),
    ('`MATCH (a)-[:T* {year: 1988}]->(b)` ("property maps on variable-length relationships")', [],
     cypher("MATCH (a)-[:T* {year: 1988}]->(b) RETURN a"), refused("Unsupported", "property maps on variable-length relationships")),
    ('`WITH [r1, r2] AS rs MATCH (a)-[rs*]->(b)`, with `Parse` ("variable `rs` is already bound")', [],
     cypher("MATCH ()-[r1]->(), ()-[r2]->() WITH [r1, r2] AS rs MATCH (a)-[rs*]->(b) RETURN a"),
     refused("Parse", "variable `rs` is already bound")),
    ('`RETURN foo(1)` ("function `foo`")', [], cypher("RETURN foo(1)"), refused("Unsupported", "function `foo`")),
    ('`CREATE (a)-[:T*2]->(b)` ("a variable-length relationship in CREATE or MERGE")', [],
     write("CREATE (a)-[:T*2]->(b)"), refused("Unsupported", "a variable-length relationship in CREATE or MERGE")),
    ("`MATCH (p:Person) WHERE p.age >= 70 RETURN p.name, p.age ORDER BY p.age, p.name LIMIT 10`",
     [write("UNWIND range(1, 30) AS i CREATE (:Person {name: 'p' + toString(i % 7), age: 60 + i % 15})")],
     cypher("MATCH (p:Person) WHERE p.age >= 70 RETURN p.name, p.age ORDER BY p.age, p.name LIMIT 10"),
     answers(["p3", 70], ["p4", 70], ["p4", 71], ["p5", 71], ["p5", 72], ["p6", 72], ["p0", 73], ["p6", 73], ["p0", 74],
             ["p1", 74])),
    ("`SET r += {validFrom: date('2023-01-01')}`, moving every bound it names by one supersession", [write(EDGE)],
     write("MATCH ()-[r:R]->() SET r += {validFrom: date('2023-01-01')} RETURN r.validFrom, keys(r)"),
     lambda a: a["rows"] == [["2023-01-01T00:00:00.000Z", []]] and len(a["report"]["superseded"]) == 1),
    ("`ASK { GRAPH v:g { v:s v:p 2 } }` is false",
     [sparql("INSERT DATA { GRAPH v:g { v:s v:p 1 } }"), write("MATCH (n) WHERE elementId(n) = 'urn:quarnel:v:s' SET n.p = 2")],
     sparql("ASK { GRAPH v:g { v:s v:p 2 } }"), ask(False)),
    ("`INSERT DATA { GRAPH v:g { v:s v:p 2 } }`, or `addToGraph` of the new statement, puts it back",
     [sparql("INSERT DATA { GRAPH v:g { v:s v:p 1 } }"), write("MATCH (n) WHERE elementId(n) = 'urn:quarnel:v:s' SET n.p = 2"),
      sparql("INSERT DATA { GRAPH v:g { v:s v:p 2 } }")],
     sparql("ASK { GRAPH v:g { v:s v:p 2 } }"), ask(True)),
    ("`MATCH (n:L {x: 0}) RETURN count(n)` is 1", [write("CREATE (:L {x: [0, 1]})")],
     cypher("MATCH (n:L {x: 0}) RETURN count(n)"), answers([1])),
    ("and `MATCH (n:L) WHERE n.x = 0 RETURN count(n)` is 0", [write("CREATE (:L {x: [0, 1]})")],
     cypher("MATCH (n:L) WHERE n.x = 0 RETURN count(n)"), answers([0])),
] + [
    (f"`{text}`", [], cypher(f"RETURN date({text})"), refused("Eval", f"invalid date {text}"))
    for text in ["'2015-W30-2'", "'2015W302'", "'2015-W30'", "'2015-202'", "'2015202'", "'2015-07'", "'201507'", "'2015'",
                 "'20150721'"]
] + [
    (f"`{text}`", [], cypher(f"RETURN localdatetime({text})"), refused("Eval")) for text in ["'2015T214032'", "'20150721T21:40'"]
] + [
    (f"`{offset}`", [], cypher(f"RETURN datetime('2015-07-21T21:40{offset[1:-1]}')"), refused("Eval"))
    for offset in ["'+0100'", "'+0845'", "'-04'"]
]


@pytest.mark.parametrize("shown, setup, call, expected", README_RUNS, ids=[row[0][:60] for row in README_RUNS])
def test_readme_examples_run_as_written(db, shown, setup, call, expected):
    assert " ".join(shown.split()) in normalized(README), f"README.md no longer shows {shown!r}"
    for op, args in setup:
        db.call(op, args)
    try:
        answer = db.call(*call)
    except RuntimeError as e:
        answer = json.loads(str(e)[len("quarnel:"):])
    assert expected(answer), answer


def bad(message, code="InvalidArgument"):
    return {"code": code, "message": message}


ASSERT = {"op": "assert", "s": {"iri": "urn:x:s"}, "p": {"iri": "urn:x:p"}, "o": 1}
# (operation, arguments, the error): every member an operation does not take, or of the wrong type.
REFUSED = [
    ("sparql", {"text": "SELECT * {}", "veiw": {}}, bad('unknown member "veiw" of sparql')),
    ("sparql", {"text": "SELECT * {}", "op": "sparql"}, bad('unknown member "op" of sparql')),
    ("cypher", {"text": "RETURN 1", "param": {}}, bad('unknown member "param" of cypher')),
    ("triples", [1], bad("arguments must be an object")),
    ("triples", {"view": 7}, bad("`view` must be an object")),
    ("triples", {"view": {"kind": 7}}, bad("`kind` must be a string")),
    ("triples", {"view": {"kind": "now", "validat": 1}}, bad('unknown member "validat" of view')),
    ("events", {"since": "x"}, bad("`since` must be a non-negative integer")),
    ("events", {"since": -1}, bad("`since` must be a non-negative integer")),
    ("path", {"start": {"iri": "urn:x:s"}, "path": "v:p", "maxHops": 2.5}, bad("`maxHops` must be a non-negative integer")),
    ("path", {"start": {"iri": "urn:x:s"}, "path": "v:p", "mode": 1}, bad("`mode` must be a string")),
    ("path", {"start": {"iri": "urn:x:nobody"}, "path": "+"}, bad("Path parse error at 1:1: expected a predicate, found `+`", "Parse")),
    ("path", {"start": {"iri": "urn:x:nobody"}, "path": ""}, bad("Path parse error at 1:1: unexpected end of path", "Parse")),
    ("values", {"s": {"iri": "urn:x:s"}, "key": {"iri": "urn:x:p"}, "keys": 1}, bad('unknown member "keys" of values')),
    ("transact", {"ops": [], "option": {}}, bad('unknown member "option" of transact')),
    ("transact", {"ops": [dict(ASSERT, vaildFrom=1)]}, bad('ops[0]: unknown member "vaildFrom" of assert')),
    ("transact", {"ops": [dict(ASSERT, onExisting=True)]}, bad("ops[0]: `onExisting` must be a string")),
    ("transact", {"ops": [dict(ASSERT, **{"as": 1})]}, bad("ops[0]: `as` must be a string")),
    ("transact", {"ops": [{"op": "retract", "eid": 1, "graph": {"iri": "urn:x:g"}}]}, bad('ops[0]: unknown member "graph" of retract')),
    ("transact", {"ops": [dict(ASSERT, s={"iri": "urn:x y"})]},
     bad('ops[0]: invalid term in Subject position: "urn:x y" is not an absolute IRI: it holds a space', "InvalidTerm")),
    ("transact", {"ops": [dict(ASSERT, o={"iri": "not an iri"})]},
     bad('ops[0]: invalid term in Object position: "not an iri" is not an absolute IRI: it does not start with a scheme '
         'and a colon, such as urn: or http:', "InvalidTerm")),
    ("triples", {"o": {"iri": "urn:<x>"}}, bad('invalid term in Object position: "urn:<x>" is not an absolute IRI: it holds `<`', "InvalidTerm")),
    ("with", {"ops": [], "queries": [], "view": {}}, bad('unknown member "view" of with')),
    ("with", {"ops": [], "queries": [{"op": "graphs", "sinse": 1}]}, bad('unknown member "sinse" of graphs')),
    ("cypherWrite", {"text": "RETURN 1", "view": {"kind": "asOf", "tx": 1}},
     bad("unsupported: update on a non-current view", "Unsupported")),
    ("cypherWrite", {"text": "RETURN 1", "view": {"validAt": 5}}, bad("unsupported: update on a non-current view", "Unsupported")),
    ("cypherWrite", {"text": "RETURN 1", "parms": {}}, bad('unknown member "parms" of cypherWrite')),
]


@pytest.mark.parametrize("op, args, error", REFUSED, ids=[row[2]["message"][:40] for row in REFUSED])
def test_refused_arguments(db, op, args, error):
    before = db.call("events")
    assert db.fails(op, args) == error
    assert db.call("events") == before


def test_bad_options_are_argument_errors(tmp_path):
    from quarnel._native import Native
    for options, message in [({"readers": 1025}, "option readers must be at most 1024"),
                             ({"readers": -1}, "option readers must be a non-negative integer")]:
        with pytest.raises(RuntimeError) as e:
            Native(str(tmp_path / "o.qdb"), json.dumps(options))
        assert json.loads(str(e.value)[len("quarnel:"):]) == {"code": "InvalidArgument", "message": message}


def test_a_lock_held_past_the_busy_timeout_names_the_option(tmp_path):
    import subprocess
    import sys
    from conftest import Db
    path = tmp_path / "busy.qdb"
    db = Db(path, json.dumps({"busyTimeoutMs": 0}))
    # Another process: locks of one process never block each other.
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sqlite3, sys; c = sqlite3.connect(sys.argv[1], isolation_level=None); "
         "c.execute('BEGIN IMMEDIATE'); print('held', flush=True); sys.stdin.read()", str(path)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        err = db.fails("transact", {"ops": [ASSERT]})
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
    assert err["code"] == "Sqlite" and err["message"].startswith("sqlite: database is locked")
    assert err["message"].endswith("another connection held the lock longer than the open option busyTimeoutMs allows")
