"""Same question, same answer: random small graphs of values of every kind, and random queries in
both languages, each asked in forms no single rewrite can reach all of (the condition after
`WITH *`, a map against a WHERE, an OR chain against a list, a `COALESCE(?o, ?o)` the index cannot
read) and, where it is small enough, checked against a count or comparison made here in Python.

The test runs a few fixed seeds. To hunt with many more:
    PYTHONPATH=build/python python3 tests/python/test_same_answer.py 1 500
"""

import collections
import itertools
import json
import math
import random
import sys
import tempfile
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import pytest

from quarnel._native import Native

V = "urn:quarnel:v:"
XSD = "http://www.w3.org/2001/XMLSchema#"
TYPE = {"iri": "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"}
PREFIX = "PREFIX v: <%s> PREFIX xsd: <%s> " % (V, XSD)


def iri(name):
    return {"iri": V + name}


def typed(lex, datatype):
    return {"lex": lex, "datatype": XSD + datatype}


# Stored values: the statement object as `transact` takes it.
STORED = [
    1, typed("1.0", "double"), typed("1.0", "decimal"), typed("-0.0", "double"), 0,
    typed("NaN", "double"), typed("INF", "double"), typed("-INF", "double"),
    2**53, 2**53 + 1, -(2**53 + 1), typed("9007199254740992.0", "double"),
    typed(str(2**63 + 1), "integer"), typed(str(-(2**63) - 3), "integer"), 2**63 - 1,
    typed("7.0000000000000000001", "decimal"), 7, 2, -3, 2.5, typed("2.50", "decimal"),
    "1", "1.0", "NaN", "Al", "al", {"lex": "1", "lang": "en"}, {"lex": "Al", "lang": "en"}, True,
]
# Values SPARQL still compares wrongly (integers beyond 64 bits): the SPARQL queries read them
# only once that mend lands, and the strict xfail below says when.
SP_OPEN = [typed(str(2**63 + 1), "integer"), typed(str(-(2**63) - 3), "integer")]
SP_STORED = [o for o in STORED if o not in SP_OPEN]
# Lists, written through Cypher since a list is one value there.
LISTS = [[1, 2], [2, 1.0], [], ["a", None], [1], [[1], 2]]
# Cypher constants: text, and the same value as a parameter where JSON can carry it.
CY_CONST = [
    ("1", 1), ("1.0", 1.0), ("0", 0), ("-0.0", -0.0), ("0.0 / 0.0", None),
    ("toFloat('Infinity')", None), ("-toFloat('Infinity')", None), ("9007199254740993", 2**53 + 1),
    ("9007199254740992", 2**53), ("9007199254740992.0", 2.0**53), ("-9007199254740993", -(2**53 + 1)),
    ("9223372036854775807", 2**63 - 1), ("7", 7), ("7.0", 7.0), ("2.5", 2.5), ("-3", -3), ("2", 2),
    ("'1'", "1"), ("'Al'", "Al"), ("'NaN'", "NaN"), ("true", True), ("null", None), ("[1, 2]", [1, 2]),
    ("[1]", [1]),
]
CY_OPS = ["=", "<>", "<", "<=", ">", ">="]
# Times of each kind, stored under `t` (one value a node) and on `S` relationships under `w`,
# and the constants a map or a WHERE compares them with: text, and the typed parameter.
TIMES = [typed("2024-06-01T10:00:00Z", "dateTime"), typed("2024-06-01T10:00:00", "dateTime"),
         typed("2024-06-01T12:00:00+02:00", "dateTime"), typed("2024-06-01T05:00:00-05:00", "dateTime"),
         typed("2024-06-01T10:00:00.001Z", "dateTime"), typed("2024-06-01", "date"),
         typed("2024-06-01+01:00", "date"), "2024-06-01T10:00:00Z", "2024-06-01+01:00", 1]
TIME_CONST = [
    ("datetime('2024-06-01T10:00:00Z')", typed("2024-06-01T10:00:00Z", "dateTime")),
    ("datetime('2024-06-01T12:00:00+02:00')", typed("2024-06-01T12:00:00+02:00", "dateTime")),
    ("localdatetime('2024-06-01T10:00:00')", typed("2024-06-01T10:00:00", "dateTime")),
    ("localdatetime('2024-06-01T12:00:00')", typed("2024-06-01T12:00:00", "dateTime")),
    ("datetime('2024-06-01T10:00:00.001Z')", typed("2024-06-01T10:00:00.001Z", "dateTime")),
    ("date('2024-06-01')", typed("2024-06-01", "date")), ("'2024-06-01+01:00'", typed("2024-06-01+01:00", "date")),
    ("'2024-06-01T10:00:00Z'", "2024-06-01T10:00:00Z"),
]
# What a property map is compared with: every scalar constant, the empty list and every time.
MAP_CONST = [k for k in CY_CONST if not k[0].startswith("[")] + [("[]", [])] + TIME_CONST
# SPARQL constants: text and its value for the reference comparison (None: not a number).
SP_CONST = [
    ("1", 1), ("1.0", Fraction(1)), ("1.0e0", 1.0), ("-0.0e0", -0.0), ("0", 0),
    ('"NaN"^^xsd:double', math.nan), ('"INF"^^xsd:double', math.inf), ('"-INF"^^xsd:double', -math.inf),
    ("9007199254740993", 2**53 + 1), ("-9007199254740993", -(2**53 + 1)), ("9007199254740992", 2**53),
    ("9007199254740992.0e0", 2.0**53), ('"%d"^^xsd:integer' % (2**63 + 1), 2**63 + 1),
    ("9223372036854775807", 2**63 - 1), ("7", 7), ("7.0000000000000000001", None),
    ("2.5", Fraction(5, 2)), ("2.5e0", 2.5), ("-3", -3), ('"1"', None), ('"1"@en', None), ('"Al"', None),
]
SP_CONST_OPEN = {'"%d"^^xsd:integer' % (2**63 + 1)}
SP_CONST = [c for c in SP_CONST if c[0] not in SP_CONST_OPEN]
SP_OPS = ["=", "!=", "<", "<=", ">", ">="]


class Store:
    def __init__(self, path):
        self.native = Native(str(path), None)

    def call(self, op, args):
        """The answer, or ("error", code) for a refused call."""
        try:
            return json.loads(self.native.call(op, json.dumps(args)))
        except RuntimeError as e:
            text = str(e)
            assert text.startswith("quarnel:"), text
            return ("error", json.loads(text[len("quarnel:"):])["code"])


def build(path, rnd):
    """A random graph in `path`: returns the store and the `R` edges as (from, to, edge id)."""
    db = Store(path)
    n = rnd.randint(5, 9)
    ops = []
    for i in range(n):
        s = iri("n%d" % i)
        ops.append({"op": "assert", "s": s, "p": iri("name"), "o": "n%d" % i})
        ops.append({"op": "assert", "s": s, "p": TYPE, "o": iri(rnd.choice(["Person", "Thing"]))})
        count = rnd.choice([0, 1, 1, 1, 2, 3])
        for o in rnd.sample(STORED, count):
            ops.append({"op": "assert", "s": s, "p": iri("x"), "o": o})
        if count <= 1:
            ops.append({"op": "assert", "s": s, "p": TYPE, "o": iri("Single")})
        for o in rnd.sample(SP_STORED, rnd.choice([0, 1, 1, 2])):
            ops.append({"op": "assert", "s": s, "p": iri("z"), "o": o})
        if rnd.random() < 0.6:
            ops.append({"op": "assert", "s": s, "p": iri("y"), "o": rnd.choice(STORED)})
    edges = set()
    for _ in range(rnd.randint(n, 2 * n)):
        edges.add((rnd.randrange(n), rnd.randrange(n)))
    for a, b in sorted(edges):
        ops.append({"op": "assert", "s": iri("n%d" % a), "p": iri("R"), "o": iri("n%d" % b)})
    # what no node without a label may be: statements with properties and a hop of their own, a
    # transaction at the end of a relationship, the subject of a system statement alone
    for k in rnd.sample(range(1, 4 * n), 2):
        ops.append({"op": "assert", "s": {"stmt": k}, "p": iri("x"), "o": rnd.choice(STORED)})
        ops.append({"op": "assert", "s": {"stmt": k}, "p": iri("T"), "o": iri("n%d" % rnd.randrange(n))})
    ops.append({"op": "assert", "s": iri("n%d" % rnd.randrange(n)), "p": iri("T"), "o": {"tx": 1}})
    ops.append({"op": "assert", "s": iri("y"), "p": {"iri": "urn:quarnel:sys:isEdge"}, "o": False})
    out = db.call("transact", {"ops": ops})
    assert "report" in out or "t" in out, out
    # a transaction at the end of an `R` statement is a value, never a node a pattern binds
    out = db.call("transact", {"ops": [{"op": "assert", "s": iri("n0"), "p": iri("R"), "o": {"tx": 1}}]})
    assert "report" in out or "t" in out, out
    for i in rnd.sample(range(n), 2):
        db.call("cypherWrite", {"text": "MATCH (a {name: $a}) SET a.l = $l", "params": {"a": "n%d" % i, "l": rnd.choice(LISTS)}})
    for _ in range(3):
        a, b = rnd.randrange(n), rnd.randrange(n)
        w = rnd.choice([1, 1.0, 2.5, "1", -0.0, 2**53 + 1])
        db.call("cypherWrite", {"text": "MATCH (a {name: $a}), (b {name: $b}) CREATE (a)-[:S {w: $w, l: $l}]->(b)",
                                "params": {"a": "n%d" % a, "b": "n%d" % b, "w": w, "l": rnd.choice(LISTS)}})
    return db, n, sorted(edges)


def integral(v):
    if isinstance(v, list):
        return [integral(x) for x in v]
    return int(v) if isinstance(v, float) and v.is_integer() else v


def canon(answer, ordered=False, group=False):
    """Rows in a form that compares value kinds exactly (1, 1.0 and -0.0 stay apart)."""
    if isinstance(answer, tuple):
        return answer
    if group:
        # 1 and 1.0 (and 0 and -0.0) fall into one group, shown as whichever the group met first:
        # the rows reach it in no fixed order
        answer = {"rows": [[integral(r[0])] + r[1:] for r in answer["rows"]]}
    rows = answer["rows"]
    if answer.get("kind") == "ask":
        return rows
    texts = [json.dumps(r, sort_keys=True) for r in rows]
    return texts if ordered else sorted(texts)


# --- Cypher -------------------------------------------------------------------------------

def cy_atom(rnd):
    key = rnd.choice(["x", "x", "x", "y", "l"])
    c, _ = rnd.choice(CY_CONST)
    pick = rnd.random()
    if pick < 0.55:
        op = rnd.choice(CY_OPS)
        return ("n.%s %s %s" % (key, op, c)) if rnd.random() < 0.7 else ("%s %s n.%s" % (c, op, key))
    if pick < 0.75:
        items = [rnd.choice(CY_CONST)[0] for _ in range(rnd.randint(1, 4))]
        return "n.%s IN [%s]" % (key, ", ".join(items))
    if pick < 0.85:
        return "n.%s IS %sNULL" % (key, rnd.choice(["", "NOT "]))
    return "n.%s STARTS WITH %s" % (key, rnd.choice(["'1'", "'A'", "'N'", "1"]))


def cy_cond(rnd):
    pick = rnd.random()
    if pick < 0.5:
        return cy_atom(rnd)
    if pick < 0.7:
        return "%s AND %s" % (cy_atom(rnd), cy_atom(rnd))
    if pick < 0.9:
        return "(%s OR %s)" % (cy_atom(rnd), cy_atom(rnd))
    return "NOT (%s)" % cy_atom(rnd)


def cypher_cases(rnd, n, edges):
    """(name, {form: (op, query, params, ordered)}) groups whose forms must answer alike."""
    cond = cy_cond(rnd)
    ret = "n.name, n.x, n.y"
    yield "where", {
        "where": ("cypher", "MATCH (n) WHERE %s RETURN %s" % (cond, ret), None, False),
        "with": ("cypher", "MATCH (n) WITH * WHERE %s RETURN %s" % (cond, ret), None, False),
        "value": ("cypher", "MATCH (n) WITH n, (%s) AS t WHERE t RETURN %s" % (cond, ret), None, False),
        "label": ("cypher", "MATCH (n:Person) WHERE %s RETURN %s UNION ALL MATCH (n:Thing) WITH * WHERE %s RETURN %s"
                  % (cond, ret, cond, ret), None, False),
        "write": ("cypherWrite", "MATCH (n) WHERE %s RETURN %s" % (cond, ret), None, False),
    }
    items = [rnd.choice(CY_CONST)[0] for _ in range(rnd.randint(1, 5))]
    key = rnd.choice(["x", "y"])
    ors = " OR ".join("n.%s = %s" % (key, c) for c in items)
    yield "in", {
        "in": ("cypher", "MATCH (n) WHERE n.%s IN [%s] RETURN n.name" % (key, ", ".join(items)), None, False),
        "or": ("cypher", "MATCH (n) WHERE %s RETURN n.name" % ors, None, False),
        "or_with": ("cypher", "MATCH (n) WITH * WHERE %s RETURN n.name" % ors, None, False),
    }
    # a list in a map still answers apart from a list that comes from the row (strict xfail below)
    c, p = rnd.choice([k for k in CY_CONST if not k[0].startswith("[")])
    forms = {
        "map": ("cypher", "MATCH (n:Single {x: %s}) RETURN n.name" % c, None, False),
        "where": ("cypher", "MATCH (n:Single) WHERE n.x = %s RETURN n.name" % c, None, False),
        "with": ("cypher", "MATCH (n:Single) WITH * WHERE n.x = %s RETURN n.name" % c, None, False),
        "unwind": ("cypher", "UNWIND [%s] AS w MATCH (n:Single {x: w}) RETURN n.name" % c, None, False),
    }
    if p is not None:
        forms["param"] = ("cypher", "MATCH (n:Single {x: $v}) RETURN n.name", {"v": p}, False)
    yield "map", forms
    forms = {
        "map": ("cypher", "MATCH (n {x: %s}) RETURN n.name" % c, None, False),
        "unwind": ("cypher", "UNWIND [%s] AS w MATCH (n {x: w}) RETURN n.name" % c, None, False),
        "later": ("cypher", "MATCH (n) WITH * MATCH (n {x: %s}) RETURN n.name" % c, None, False),
    }
    if p is not None:
        forms["param"] = ("cypher", "MATCH (n {x: $v}) RETURN n.name", {"v": p}, False)
    yield "map-many", forms
    key = rnd.choice(["x", "y", "l"])
    order = "n.%s%s, n.name" % (key, rnd.choice(["", " DESC"]))
    page = ("SKIP %d " % rnd.randint(1, 2) if rnd.random() < 0.3 else "") + "LIMIT %d" % rnd.randint(1, 4)
    cond = cy_cond(rnd) if rnd.random() < 0.5 else "true"
    yield "order", {
        "where": ("cypher", "MATCH (n) WHERE %s RETURN n.name, n.%s ORDER BY %s %s" % (cond, key, order, page), None, True),
        "with": ("cypher", "MATCH (n) WITH * WHERE %s WITH * ORDER BY %s %s RETURN n.name, n.%s"
                 % (cond, order, page, key), None, True),
        "unlimited": ("cypher", "MATCH (n) WITH * WHERE %s WITH * ORDER BY %s WITH collect([n.name, n.%s]) AS all "
                      "UNWIND all AS r WITH r %s RETURN r[0], r[1]" % (cond, order, key, page), None, True),
    }
    cond = cy_cond(rnd)
    key = rnd.choice(["x", "y"])
    for agg in ["count(*)", "count(DISTINCT n.%s)" % key, "n.%s, count(*)" % key, "count(n.%s)" % key,
                "sum(size(n.name))"]:
        yield "group" if "," in agg else "agg", {
            "where": ("cypher", "MATCH (n) WHERE %s RETURN %s" % (cond, agg), None, False),
            "with": ("cypher", "MATCH (n) WITH * WHERE %s RETURN %s" % (cond, agg), None, False),
        }
    cond = "%s OR r.w = %s OR r.l = %s" % (cy_cond(rnd), rnd.choice(CY_CONST)[0], rnd.choice(CY_CONST)[0])
    yield "rel", {
        "where": ("cypher", "MATCH (n)-[r:S]->(m) WHERE %s RETURN n.name, m.name, r.w, r.l" % cond, None, False),
        "with": ("cypher", "MATCH (n)-[r:S]->(m) WITH * WHERE %s RETURN n.name, m.name, r.w, r.l" % cond, None, False),
    }
    c, p = rnd.choice([k for k in CY_CONST if not k[0].startswith("[")])
    forms = {
        "map": ("cypher", "MATCH (n)-[r:S {w: %s}]->(m) RETURN n.name, m.name" % c, None, False),
        "where": ("cypher", "MATCH (n)-[r:S]->(m) WHERE r.w = %s RETURN n.name, m.name" % c, None, False),
        "with": ("cypher", "MATCH (n)-[r:S]->(m) WITH * WHERE r.w = %s RETURN n.name, m.name" % c, None, False),
    }
    if p is not None:
        forms["param"] = ("cypher", "MATCH (n)-[r:S {w: $v}]->(m) RETURN n.name, m.name", {"v": p}, False)
    yield "rel-map", forms
    # a condition on both ends of a hop, and one that a later OPTIONAL MATCH must not move
    cn, cm = cy_cond(rnd), cy_cond(rnd).replace("n.", "m.")
    yield "hop", {
        "where": ("cypher", "MATCH (n)-[:R]->(m) WHERE %s AND %s RETURN n.name, m.name" % (cn, cm), None, False),
        "with": ("cypher", "MATCH (n)-[:R]->(m) WITH * WHERE %s AND %s RETURN n.name, m.name" % (cn, cm), None, False),
        "split": ("cypher", "MATCH (n) WHERE %s MATCH (n)-[:R]->(m) WHERE %s RETURN n.name, m.name" % (cn, cm), None, False),
    }
    yield "optional", {
        "where": ("cypher", "MATCH (n) OPTIONAL MATCH (n)-[:R]->(m) WHERE %s RETURN n.name, m.name" % cm, None, False),
        "with": ("cypher", "MATCH (n) OPTIONAL MATCH (n)-[:R]->(m) WITH n, CASE WHEN %s THEN m END AS m "
                 "WITH n, collect(m) AS ms UNWIND CASE WHEN size(ms) = 0 THEN [null] ELSE ms END AS m "
                 "RETURN n.name, m.name" % cm, None, False),
    }
    items = [p for _, p in CY_CONST if p is not None]
    lst = rnd.sample(items, rnd.randint(1, 4))
    key = rnd.choice(["x", "y"])
    yield "in-param", {
        "param": ("cypher", "MATCH (n) WHERE n.%s IN $l RETURN n.name" % key, {"l": lst}, False),
        "unwind": ("cypher", "UNWIND $l AS v WITH collect(v) AS l MATCH (n) WITH * WHERE n.%s IN l RETURN n.name" % key,
                   {"l": lst}, False),
    }
    c, p = rnd.choice([k for k in CY_CONST if k[1] is not None])
    op = rnd.choice(CY_OPS)
    key = rnd.choice(["x", "y", "l"])
    yield "param-where", {
        "const": ("cypher", "MATCH (n) WHERE n.%s %s %s RETURN n.name" % (key, op, c), None, False),
        "param": ("cypher", "MATCH (n) WHERE n.%s %s $v RETURN n.name" % (key, op), {"v": p}, False),
        "with": ("cypher", "MATCH (n) WITH * WHERE n.%s %s $v RETURN n.name" % (key, op), {"v": p}, False),
    }
    cm = cy_cond(rnd).replace("n.", "m.")
    yield "exists", {
        "exists": ("cypher", "MATCH (n) WHERE EXISTS { (n)-[:R]->(m) WHERE %s } RETURN n.name" % cm, None, False),
        "join": ("cypher", "MATCH (n)-[:R]->(m) WHERE %s RETURN DISTINCT n.name" % cm, None, False),
        "count": ("cypher", "MATCH (n) OPTIONAL MATCH (n)-[:R]->(m) WITH n, m WHERE %s WITH n, count(m) AS k "
                  "WHERE k > 0 RETURN n.name" % cm, None, False),
    }
    # lists past the lengths where lookups change their form
    items = [rnd.choice(CY_CONST)[0] if rnd.random() < 0.3 else str(rnd.randint(100, 400)) for _ in range(rnd.randint(60, 150))]
    key = rnd.choice(["x", "y"])
    yield "long-in", {
        "in": ("cypher", "MATCH (n) WHERE n.%s IN [%s] RETURN n.name" % (key, ", ".join(items)), None, False),
        "with": ("cypher", "MATCH (n) WITH * WHERE n.%s IN [%s] RETURN n.name" % (key, ", ".join(items)), None, False),
        "or": ("cypher", "MATCH (n) WITH * WHERE %s RETURN n.name" % " OR ".join("n.%s = %s" % (key, i) for i in items),
               None, False),
    }
    values = [p for _, p in CY_CONST if not isinstance(p, list)] + list(range(100, 400))
    lst = [rnd.choice(values) for _ in range(rnd.randint(200, 600))]
    yield "long-rows", {
        "map": ("cypher", "UNWIND $l AS w MATCH (n:Single {x: w}) RETURN n.name, w", {"l": lst}, False),
        "where": ("cypher", "UNWIND $l AS w MATCH (n:Single) WHERE n.x = w RETURN n.name, w", {"l": lst}, False),
        "with": ("cypher", "UNWIND $l AS w MATCH (n:Single) WITH * WHERE n.x = w RETURN n.name, w", {"l": lst}, False),
    }
    # whether a variable-length pattern with no other hold on its ends runs, and what it answers,
    # does not depend on where its WHERE stands
    cm = cy_cond(rnd).replace("n.", "m.")
    lo, hi = rnd.choice([(1, 1), (1, 2), (0, 2), (2, 3)])
    arrow = rnd.choice(["->", "-"])
    yield "varlength", {
        "where": ("cypher", "MATCH (n)-[:R*%d..%d]%s(m) WHERE %s RETURN n.name, count(*)" % (lo, hi, arrow, cm), None, False),
        "with": ("cypher", "MATCH (n)-[:R*%d..%d]%s(m) WITH * WHERE %s RETURN n.name, count(*)" % (lo, hi, arrow, cm),
                 None, False),
        "bound": ("cypher", "MATCH (n) WITH n MATCH (n)-[:R*%d..%d]%s(m) WITH * WHERE %s RETURN n.name, count(*)"
                  % (lo, hi, arrow, cm), None, False),
    }
    # counted per element by the database and added up per value of its property
    pattern = rnd.choice(["(n)-[:R]->(m)", "(n:Person)-[:R]->(m:Thing)", "(:Person)-[:R]->(m)", "(m)"])
    key = rnd.choice(["x", "y", "l", "name"])
    yield "group", {
        "db": ("cypher", "MATCH %s RETURN m.%s AS k, count(*) AS c ORDER BY c DESC, k" % (pattern, key), None, True),
        "with": ("cypher", "MATCH %s WITH * RETURN m.%s AS k, count(*) AS c ORDER BY c DESC, k" % (pattern, key),
                 None, True),
        "node": ("cypher", "MATCH %s WITH m, count(*) AS c WITH m.%s AS k, c RETURN k, sum(c) AS c ORDER BY c DESC, k"
                 % (pattern, key), None, True),
    }
    cond = cy_cond(rnd)
    yield "distinct", {
        "where": ("cypher", "MATCH (n) WHERE %s RETURN DISTINCT n.x" % cond, None, False),
        "with": ("cypher", "MATCH (n) WITH * WHERE %s WITH DISTINCT n.x AS x RETURN x" % cond, None, False),
    }


def add_times(db, n, rnd):
    """Gives some nodes one time under `t`, and adds `S` relationships whose `w` is a time."""
    ops = [{"op": "assert", "s": iri("n%d" % i), "p": iri("t"), "o": rnd.choice(TIMES)}
           for i in range(n) if rnd.random() < 0.8]
    out = db.call("transact", {"ops": ops})
    assert "report" in out or "t" in out, out
    for _ in range(3):
        db.call("cypherWrite", {"text": "MATCH (a {name: $a}), (b {name: $b}) CREATE (a)-[:S {w: $w}]->(b)",
                                "params": {"a": "n%d" % rnd.randrange(n), "b": "n%d" % rnd.randrange(n),
                                           "w": rnd.choice(TIMES)}})


def map_cases(rnd):
    """A property map answers as its WHERE equality, in every pattern it stands in: the map
    written, given as a parameter and taken from the row, against the WHERE before and after
    `WITH *` (a node holding several values of `x` is left out: there a map asks for one of
    them and a WHERE for the whole list)."""
    key, label = rnd.choice([("x", ":Single"), ("t", ""), ("t", ":Person"), ("y", "")])
    c, p = rnd.choice(TIME_CONST if key == "t" and rnd.random() < 0.7 else MAP_CONST)
    shapes = [
        ("(n%s {%s: %%s})" % (label, key), "(n%s)" % label, "n.%s" % key, "n.name"),
        ("(m)-[:R]->(n%s {%s: %%s})" % (label, key), "(m)-[:R]->(n%s)" % label, "n.%s" % key, "m.name, n.name"),
        ("(n%s {%s: %%s})-[:R]-(m)" % (label, key), "(n%s)-[:R]-(m)" % label, "n.%s" % key, "m.name, n.name"),
        ("(n)-[r:S {w: %s}]->(m)", "(n)-[r:S]->(m)", "r.w", "n.name, m.name"),
    ]
    mapped, plain, prop, ret = rnd.choice(shapes)
    forms = {
        "map": ("cypher", "MATCH %s RETURN %s" % (mapped % c, ret), None, False),
        "where": ("cypher", "MATCH %s WHERE %s = %s RETURN %s" % (plain, prop, c, ret), None, False),
        "with": ("cypher", "MATCH %s WITH * WHERE %s = %s RETURN %s" % (plain, prop, c, ret), None, False),
        "unwind": ("cypher", "UNWIND [%s] AS w MATCH %s RETURN %s" % (c, mapped % "w", ret), None, False),
    }
    if p is not None:
        forms["param"] = ("cypher", "MATCH %s RETURN %s" % (mapped % "$v", ret), {"v": p}, False)
        forms["param-where"] = ("cypher", "MATCH %s WHERE %s = $v RETURN %s" % (plain, prop, ret), {"v": p}, False)
    yield "map-eq", forms
    optional = "MATCH (k) WHERE k.name IN ['n0', 'n1'] OPTIONAL MATCH "
    forms = {
        "map": ("cypher", optional + "%s RETURN k.name, %s" % (mapped % c, ret), None, False),
        "where": ("cypher", optional + "%s WHERE %s = %s RETURN k.name, %s" % (plain, prop, c, ret), None, False),
        "unwind": ("cypher", "UNWIND [%s] AS w " % c + optional + "%s RETURN k.name, %s" % (mapped % "w", ret),
                   None, False),
    }
    if p is not None:
        forms["param"] = ("cypher", optional + "%s RETURN k.name, %s" % (mapped % "$v", ret), {"v": p}, False)
    yield "map-eq-optional", forms


def trail_ends(edges, start, lo, hi, directed):
    """(end, hops) of every walk of lo..hi hops from `start` that uses no edge twice (a self-loop
    is one edge, whichever way round it is read)."""
    out = []

    def step(node, used, hops):
        if lo <= hops:
            out.append((node, hops))
        if hops == hi:
            return
        for k, (a, b) in enumerate(edges):
            if k in used:
                continue
            if a == node:
                step(b, used | {k}, hops + 1)
            elif not directed and b == node:
                step(a, used | {k}, hops + 1)

    step(start, frozenset(), 0)
    return out


def trails(edges, start, lo, hi, directed):
    """Ends of every trail of lo..hi hops from `start`."""
    return sorted(json.dumps(["n%d" % e]) for e, _ in trail_ends(edges, start, lo, hi, directed))


def shortest_trails(edges, start, hi, directed):
    """For each end within `hi` hops: (fewest hops, number of trails of that many hops)."""
    best = {}
    for e, hops in trail_ends(edges, start, 1, hi, directed):
        h, k = best.get(e, (hops, 0))
        if hops < h:
            best[e] = (hops, 1)
        elif hops == h:
            best[e] = (h, k + 1)
    return best


def path_checks(rnd, n, edges):
    """(query, want) pairs: path patterns against an enumeration here."""
    a = rnd.randrange(n)
    lo, hi = rnd.choice([(1, 1), (1, 2), (1, 3), (2, 3), (0, 2), (3, 3)])
    directed = rnd.random() < 0.7
    arrow = "->" if directed else "-"
    ends = trails(edges, a, lo, hi, directed)
    # no end held by anything but the path: every node starts a search
    yield ("MATCH (a)-[:R*%d..%d]%s(b) RETURN a.name, b.name" % (lo, hi, arrow),
           sorted(json.dumps(["n%d" % s, json.loads(e)[0]]) for s in range(n) for e in trails(edges, s, lo, hi, directed)))
    yield ("MATCH (a)-[:R]->(b) RETURN a.name, b.name", sorted(json.dumps(["n%d" % x, "n%d" % y]) for x, y in edges))
    yield ("MATCH (a {name: 'n%d'})-[:R*%d..%d]%s(b) RETURN b.name" % (a, lo, hi, arrow), ends)
    yield ("MATCH (a)-[:R*%d..%d]%s(b) WHERE a.name = 'n%d' RETURN count(*)" % (lo, hi, arrow, a),
           [json.dumps([len(ends)])])
    # fixed hops: two different relationships, each either way round unless directed
    yield ("MATCH (a {name: 'n%d'})-[:R]%s()-[:R]%s(b) RETURN b.name" % (a, arrow, arrow), trails(edges, a, 2, 2, directed))
    yield ("MATCH (a {name: 'n%d'})-[:R]%s(b) RETURN b.name" % (a, arrow), trails(edges, a, 1, 1, directed))
    # shortest paths are trails too: both ends one node, self-loops, ends left open
    b = rnd.choice([a] + list(range(n)))
    hi = rnd.randint(1, 5)
    best = shortest_trails(edges, a, hi, directed)
    found = best.get(b)
    yield ("MATCH p = shortestPath((a {name: 'n%d'})-[:R*1..%d]%s(b {name: 'n%d'})) RETURN length(p)"
           % (a, hi, arrow, b), [json.dumps([found[0]])] if found else [])
    yield ("MATCH p = allShortestPaths((a {name: 'n%d'})-[:R*..%d]%s(b {name: 'n%d'})) RETURN length(p), count(*)"
           % (a, hi, arrow, b), [json.dumps(list(found))] if found else [])
    yield ("MATCH (a {name: 'n%d'}), (b {name: 'n%d'}) WITH * MATCH p = shortestPath((a)-[:R*1..%d]%s(b)) "
           "RETURN length(p)" % (a, b, hi, arrow), [json.dumps([found[0]])] if found else [])
    yield ("MATCH p = shortestPath((a {name: 'n%d'})-[:R*1..%d]%s(b)) RETURN b.name, length(p)" % (a, hi, arrow),
           sorted(json.dumps(["n%d" % e, h]) for e, (h, _) in best.items()))
    yield ("MATCH p = allShortestPaths((a {name: 'n%d'})-[:R*..%d]%s(b)) RETURN b.name, length(p), count(*)"
           % (a, hi, arrow), sorted(json.dumps(["n%d" % e, h, k]) for e, (h, k) in best.items()))


# --- SPARQL -------------------------------------------------------------------------------

NUMERIC = {"integer": "int", "decimal": "dec", "double": "dbl", "float": "dbl"}


def number(term):
    """The value of a numeric term of the answer (int, Fraction or float), else None."""
    if isinstance(term, bool):
        return None
    if isinstance(term, int):
        return term
    if isinstance(term, float):
        return term
    if isinstance(term, dict) and term.get("datatype", "").startswith(XSD):
        kind = NUMERIC.get(term["datatype"][len(XSD):])
        lex = term["lex"]
        if kind == "int":
            return int(lex)
        if kind == "dec":
            # past 18 digits a decimal may compare at the precision of a double
            digits = Decimal(lex).as_tuple().digits
            return Fraction(Decimal(lex)) if len(digits) <= 18 else None
        if kind == "dbl":
            return {"NaN": math.nan, "INF": math.inf, "-INF": -math.inf}.get(lex, None) if lex in ("NaN", "INF", "-INF") \
                else float(lex)
    return None


def exact(x):
    return Fraction(x) if isinstance(x, float) and math.isfinite(x) else x


def compare(a, op, b):
    """Numbers compare by their exact values, so 2^53 + 1 stays above the double 2^53; NaN
    compares false except by !=."""
    a, b = exact(a), exact(b)
    return {"=": a == b, "!=": a != b, "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


def sparql_cases(rnd):
    c, cv = rnd.choice(SP_CONST)
    op = rnd.choice(SP_OPS)
    key = "z"
    sel = "SELECT ?s ?o { ?s v:%s ?o FILTER(%%s) }" % key
    yield "filter", {
        "plain": ("sparql", sel % ("?o %s %s" % (op, c)), None, False),
        "coalesce": ("sparql", sel % ("COALESCE(?o, ?o) %s %s" % (op, c)), None, False),
        "flipped": ("sparql", sel % ("%s %s ?o" % (c, {"<": ">", ">": "<", "<=": ">=", ">=": "<="}.get(op, op))),
                    None, False),
        "bind": ("sparql", "SELECT ?s ?o { ?s v:%s ?o BIND(?o %s %s AS ?t) FILTER(?t) }" % (key, op, c), None, False),
    }, (op, cv)
    (lo, _), (hi, _) = rnd.choice(SP_CONST), rnd.choice(SP_CONST)
    lop, hop = rnd.choice([">", ">="]), rnd.choice(["<", "<="])
    page = "ORDER BY %s?o ?s LIMIT %d" % (rnd.choice(["", "DESC"]), rnd.randint(1, 5))
    if "DESC" in page:
        page = "ORDER BY DESC(?o) ?s LIMIT %d" % rnd.randint(1, 5)
    yield "range", {
        "plain": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(?o %s %s && ?o %s %s) } %s" % (lop, lo, hop, hi, page), None, True),
        "coalesce": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(COALESCE(?o, ?o) %s %s && COALESCE(?o, ?o) %s %s) } %s"
                     % (lop, lo, hop, hi, page), None, True),
        "half": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(?o %s %s) FILTER(?o %s %s) } %s" % (lop, lo, hop, hi, page), None, True),
    }, None
    items = [rnd.choice(SP_CONST)[0] for _ in range(rnd.randint(1, 5))]
    neg = rnd.random() < 0.3
    yield "in", {
        "in": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(?o %sIN (%s)) }" % ("NOT " if neg else "", ", ".join(items)), None, False),
        "or": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(%s(%s)) }"
               % ("!" if neg else "", " || ".join("?o = %s" % i for i in items)), None, False),
        "coalesce": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(COALESCE(?o, ?o) %sIN (%s)) }"
                     % ("NOT " if neg else "", ", ".join(items)), None, False),
    }, None
    items = [rnd.choice(SP_CONST)[0] if rnd.random() < 0.3 else str(rnd.randint(100, 400)) for _ in range(rnd.randint(60, 150))]
    yield "long-in", {
        "in": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(?o IN (%s)) }" % ", ".join(items), None, False),
        "coalesce": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(COALESCE(?o, ?o) IN (%s)) }" % ", ".join(items), None, False),
        "or": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(%s) }" % " || ".join("?o = %s" % i for i in items), None, False),
    }, None
    c, _ = rnd.choice(SP_CONST)
    op = rnd.choice(SP_OPS)
    yield "exists", {
        "exists": ("sparql", "SELECT ?s { ?s a v:Person FILTER EXISTS { ?s v:z ?o FILTER(?o %s %s) } }" % (op, c), None, False),
        "join": ("sparql", "SELECT DISTINCT ?s { ?s a v:Person . ?s v:z ?o FILTER(?o %s %s) }" % (op, c), None, False),
    }, None
    c, _ = rnd.choice(SP_CONST)
    op = rnd.choice(SP_OPS)
    yield "not-exists", {
        "not-exists": ("sparql", "SELECT ?s { ?s a v:Person FILTER NOT EXISTS { ?s v:z ?o FILTER(?o %s %s) } }"
                       % (op, c), None, False),
        "minus": ("sparql", "SELECT ?s { ?s a v:Person MINUS { ?s v:z ?o FILTER(?o %s %s) } }" % (op, c), None, False),
        "optional": ("sparql", "SELECT ?s { ?s a v:Person OPTIONAL { ?s v:z ?o FILTER(?o %s %s) } FILTER(!BOUND(?o)) }"
                     % (op, c), None, False),
    }, None
    items = list(dict.fromkeys(rnd.choice(SP_CONST)[0] for _ in range(rnd.randint(1, 4))))
    yield "values", {
        "values": ("sparql", "SELECT ?s ?o { ?s v:z ?o VALUES ?o { %s } }" % " ".join(items), None, False),
        "filter": ("sparql", "SELECT ?s ?o { ?s v:z ?o FILTER(%s) }" % " || ".join("sameTerm(?o, %s)" % i for i in items),
                   None, False),
    }, None
    yield "count", {
        "group": ("sparql", "SELECT ?o (COUNT(*) AS ?c) { ?s v:z ?o FILTER(?o %s %s) } GROUP BY ?o" % (op, c), None, False),
        "coalesce": ("sparql", "SELECT ?o (COUNT(*) AS ?c) { ?s v:z ?o FILTER(COALESCE(?o, ?o) %s %s) } GROUP BY ?o"
                     % (op, c), None, False),
    }, None
    page = "LIMIT %d" % rnd.randint(1, 6)
    desc = rnd.random() < 0.5
    yield "order-all", {
        "plain": ("sparql", "SELECT ?s ?o { ?s v:z ?o } ORDER BY %s ?s %s" % ("DESC(?o)" if desc else "?o", page),
                  None, True),
        "coalesce": ("sparql", "SELECT ?s ?o { ?s v:z ?o } ORDER BY %s ?s %s"
                     % ("DESC(COALESCE(?o, ?o))" if desc else "COALESCE(?o, ?o)", page), None, True),
    }, None
    yield "sp-distinct", {
        "distinct": ("sparql", "SELECT DISTINCT ?o { ?s v:z ?o }", None, False),
        "group": ("sparql", "SELECT ?o { ?s v:z ?o } GROUP BY ?o", None, False),
    }, None
    # ?o + 1 is unbound for every object that is not a number, and such a row joins every ?r
    yield "computed-join", {
        "bind": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(?o + 1 AS ?r) ?t v:z ?r }", None, False),
        "if": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(IF(true, ?o + 1, 5) AS ?r) ?t v:z ?r }", None, False),
        "coalesce": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(COALESCE(?o + 1, ?zz) AS ?r) ?t v:z ?r }", None, False),
        "sub-select": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(?o + 1 AS ?r) { SELECT ?t ?r { ?t v:z ?r } } }",
                       None, False),
        "filter": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o . ?t v:z ?r "
                   "FILTER(!isNumeric(?o) || ?o + 1 = ?r || (?o != ?o && ?r != ?r)) }", None, False),
    }, None
    yield "exists-outer", {
        "exists": ("sparql", "SELECT DISTINCT ?s ?o { ?s v:z ?o FILTER EXISTS { ?t v:z ?w FILTER(?w %s ?o) } }" % op, None, False),
        "join": ("sparql", "SELECT DISTINCT ?s ?o { ?s v:z ?o . ?t v:z ?w FILTER(?w %s ?o) }" % op, None, False),
        "not-not": ("sparql", "SELECT DISTINCT ?s ?o { ?s v:z ?o FILTER NOT EXISTS { FILTER NOT EXISTS "
                    "{ ?t v:z ?w FILTER(?w %s ?o) } } }" % op, None, False),
    }, None


def run_seed(seed, workdir):
    """Every difference found with this seed, as readable strings."""
    rnd = random.Random(seed)
    db, n, edges = build(Path(workdir) / ("s%d.qdb" % seed), rnd)
    # drawn apart, so that the other groups of a seed stay as they were
    apart = random.Random(-1 - seed)
    add_times(db, n, apart)
    found = []
    groups = []
    for _ in range(3):
        groups += [(name, forms, None) for name, forms in cypher_cases(rnd, n, edges)]
        groups += list(sparql_cases(rnd))
    for _ in range(8):
        groups += [(name, forms, None) for name, forms in map_cases(apart)]
    for name, forms, check in groups:
        answers = {}
        for form, (op, text, params, ordered) in forms.items():
            args = {"text": (PREFIX + text) if op == "sparql" else text}
            if params is not None:
                args["params"] = params
            answers[form] = canon(db.call(op, args), ordered, name in ("group", "distinct"))
        first = next(iter(answers.values()))
        if any(a != first for a in answers.values()):
            found.append("seed %d %s: %s" % (seed, name, json.dumps(
                {f: [forms[f][1], answers[f]] for f in forms}, indent=1)))
        if check is not None and isinstance(answers["coalesce"], list):
            op, cv = check
            if cv is None:
                continue
            # rows with a numeric object must be exactly those the XPath comparison keeps
            text = forms["coalesce"][1]
            every = db.call("sparql", {"text": PREFIX + text.split("FILTER")[0] + "}"})["rows"]
            want = sorted(json.dumps(r, sort_keys=True) for r in every
                          if number(r["o"]) is not None and compare(number(r["o"]), op, cv))
            got = sorted(r for r in answers["coalesce"] if number(json.loads(r)["o"]) is not None)
            if got != want:
                found.append("seed %d reference: %s\n got %s\n want %s" % (seed, text, got, want))
    for text, want in path_checks(rnd, n, edges):
        got = canon(db.call("cypher", {"text": text}))
        if got != want:
            found.append("seed %d paths: %s\n got %s\n want %s\n edges %s" % (seed, text, got, want, edges))
    return found


def test_same_question_same_answer(tmp_path):
    found = []
    for seed in range(20):
        found += run_seed(seed, tmp_path)
    assert not found, "\n".join(found)


def store(tmp_path, triples):
    db = Store(tmp_path / "open.qdb")
    term = lambda t: t if isinstance(t, dict) else iri(t)  # noqa: E731 - a statement or TYPE as is
    db.call("transact", {"ops": [{"op": "assert", "s": term(s), "p": term(p), "o": o} for s, p, o in triples]})
    return db


def rows(answer):
    return canon(answer)


OPEN = [
    # integers beyond 64 bits compare exactly
    ("sparql", [("a", "x", typed(str(2**63 + 1), "integer")), ("b", "x", 2**63 - 1)],
     ["SELECT ?s { ?s v:x ?o FILTER(?o > 9223372036854775807) }",
      "SELECT ?s { ?s v:x ?o FILTER(COALESCE(?o, ?o) > 9223372036854775807) }"],
     [{"s": iri("a")}]),
]


REACH = [("a", "name", "a"), ("a", "R", iri("b")), ("b", "R", iri("a")), ("b", "R", iri("b")),
         ("b", "R", {"tx": 1}), ("b", "R", {"stmt": 1}), ("b", "x", 5), ("a", TYPE, iri("T")),
         ("b", TYPE, iri("T")), ({"stmt": 1}, TYPE, iri("T")), ({"stmt": 1}, "R", iri("a"))]


# a transaction at the end of an `R` statement beside a relationship between two nodes; in
# TX_BOTH also at its start (a path still passes through such a transaction: not mended)
TX_ENDS = [("a", "name", "a"), ("b", "name", "b"), ("b", "x", 3), ("a", "R", iri("b")), ("a", "R", {"tx": 1}),
           ({"tx": 1}, "x", 3)]
TX_BOTH = TX_ENDS + [({"tx": 1}, "R", iri("b"))]


# `a` holds 18 times at +02:00, `b` the same clock times without a zone, two hours earlier
LONG_TIMES = ([("a", "name", "a"), ("b", "name", "b")]
              + [("a", "t", typed("2024-06-01T%02d:00:00+02:00" % (h + 2), "dateTime")) for h in range(18)]
              + [("b", "t", typed("2024-06-01T%02d:00:00" % h, "dateTime")) for h in range(18)])


CASES = [
    # NaN compares false with every number, except by !=
    ("sparql", [("a", "x", typed("NaN", "double")), ("b", "x", typed("INF", "double")), ("c", "x", 1)],
     ["SELECT ?s { ?s v:x ?o FILTER(?o > 0) }", "SELECT ?s { ?s v:x ?o FILTER(COALESCE(?o, ?o) > 0) }"],
     [{"s": iri("b")}, {"s": iri("c")}]),
    ("sparql", [("a", "x", typed("NaN", "double")), ("b", "x", typed("INF", "double")), ("c", "x", 1)],
     ['SELECT ?s { ?s v:x ?o FILTER(?o != "NaN"^^xsd:double) }',
      'SELECT ?s { ?s v:x ?o FILTER(COALESCE(?o, ?o) != "NaN"^^xsd:double) }'],
     [{"s": iri("a")}, {"s": iri("b")}, {"s": iri("c")}]),
    # the index range keeps an integer of magnitude 2^53 + 1
    ("sparql", [("a", "x", 2**53 + 1), ("b", "x", -(2**53 + 1)), ("e", "x", 5)],
     ["SELECT ?s { ?s v:x ?o FILTER(?o <= 9007199254740993) }",
      "SELECT ?s { ?s v:x ?o FILTER(COALESCE(?o, ?o) <= 9007199254740993) }"],
     [{"s": iri("a")}, {"s": iri("b")}, {"s": iri("e")}]),
    # an undirected pattern takes a self-loop once, whatever its length
    ("cypher", [("a", "name", "a"), ("a", "R", iri("a")), ("a", "R", iri("b")), ("b", "name", "b")],
     ["MATCH (a {name: 'a'})-[:R]-(b) RETURN b.name", "MATCH (a {name: 'a'})-[:R*1..1]-(b) RETURN b.name",
      "MATCH (a {name: 'a'})-[:R*1]-(b) WITH * RETURN b.name"],
     [["a"], ["b"]]),
    ("cypher", [("a", "name", "a"), ("a", "R", iri("a")), ("a", "R", iri("b")), ("b", "name", "b")],
     ["MATCH (a {name: 'a'})-[:R*1..2]-(b) RETURN b.name", "MATCH (a {name: 'a'})-[:R*1..2]-(b) WITH * RETURN b.name"],
     [["a"], ["b"], ["b"]]),
    ("cypher", [("a", "name", "a"), ("a", "R", iri("a"))],
     ["MATCH p = (a {name: 'a'})-[:R*0..3]-(b) RETURN length(p)"],
     [[0], [1]]),
    # a shortest path is a trail too: over one self-loop both readings are one path, and the
    # way back over the relationship that led out is no path
    ("cypher", [("a", "name", "a"), ("a", "R", iri("a"))],
     ["MATCH p = allShortestPaths((a {name: 'a'})-[:R*1..15]-(b {name: 'a'})) RETURN length(p)",
      "MATCH p = shortestPath((a {name: 'a'})-[:R*1..15]-(b {name: 'a'})) RETURN length(p)",
      "MATCH (a {name: 'a'}) MATCH p = allShortestPaths((a)-[:R*]-(a)) RETURN length(p)",
      "MATCH p = (a {name: 'a'})-[:R*1..1]-(b {name: 'a'}) RETURN length(p)"],
     [[1]]),
    ("cypher", [("a", "name", "a"), ("a", "R", iri("b")), ("b", "name", "b")],
     ["MATCH p = shortestPath((a {name: 'a'})-[:R*1..15]-(b {name: 'a'})) RETURN length(p)",
      "MATCH p = allShortestPaths((a {name: 'a'})-[:R*1..15]-(b {name: 'a'})) RETURN length(p)",
      "MATCH p = (a {name: 'a'})-[:R*1..4]-(b {name: 'a'}) RETURN length(p)"],
     []),
    ("cypher", [("a", "name", "a"), ("a", "R", iri("b")), ("b", "name", "b")],
     ["MATCH p = shortestPath((a {name: 'a'})-[:R*]-(b)) RETURN b.name, length(p)",
      "MATCH p = allShortestPaths((a {name: 'a'})-[:R*]-(b)) RETURN b.name, length(p)"],
     [["b", 1]]),
    # a reach counted by the database meets a cycle, a self-loop, a transaction object, a literal
    # and a statement (statement 1, labelled T, with a hop of its own): a labelled end must be a
    # node, an unlabelled one a node or a statement, never a transaction or a literal
    ("cypher", REACH,
     ["MATCH (p)-[:R*1..2]->(f:T) WHERE p.name = 'a' RETURN count(*)",
      "MATCH (p)-[:R*1..2]->(f:T) WHERE p.name = 'a' WITH * RETURN count(*)",
      "MATCH (p:T)-[:R*1..2]->(f:T) WHERE p.name = 'a' RETURN count(*) AS n ORDER BY n",
      "MATCH (p {name: 'a'})-[:R*1..2]->(f:T) RETURN count(*)"],
     [[3]]),
    ("cypher", REACH,
     ["MATCH (p)-[:R*1..3]->(f) WHERE p.name = 'a' RETURN count(*)",
      "MATCH (p)-[:R*1..3]->(f) WHERE p.name = 'a' WITH * RETURN count(*)"],
     [[7]]),
    ("cypher", REACH,
     ["MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'a' RETURN count(*), count(DISTINCT f), min(f.name)",
      "MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'a' WITH * RETURN count(*), count(DISTINCT f), min(f.name)"],
     [[5, 2, "a"]]),
    ("cypher", REACH,
     ["MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'a' WITH f, count(*) AS n RETURN f.name, n",
      "MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'a' WITH * RETURN f.name, count(*)"],
     [["a", 3], [None, 2]]),
    ("cypher", REACH,
     ["MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'none' RETURN count(*)",
      "MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'none' WITH * RETURN count(*)",
      "OPTIONAL MATCH (p)-[:R*1..3]->(f:T) WHERE p.name = 'none' RETURN count(*) - 1"],
     [[0]]),
    # a node pattern never binds a transaction, whatever holds the node and wherever the WHERE is
    ("cypher", TX_BOTH,
     ["MATCH (n)-[:R]->(m) RETURN n.name, m.name", "MATCH (n)-[:R]->(m) WITH * RETURN n.name, m.name",
      "MATCH (n {name: 'a'})-[:R]->(m) RETURN n.name, m.name", "MATCH (n)-[r]->(m) RETURN n.name, m.name",
      "MATCH (m)<-[:R]-(n) RETURN n.name, m.name", "MATCH (n)-[:R]->(m {x: 3}) RETURN n.name, m.name",
      "MATCH (n)-[:R]->(m) WHERE m.x = 3 RETURN n.name, m.name",
      "MATCH (n)-[:R]->(m) WITH * WHERE m.x = 3 RETURN n.name, m.name"],
     [["a", "b"]]),
    ("cypher", TX_ENDS,
     ["MATCH (n)-[:R*1..2]->(m) RETURN n.name, m.name", "MATCH (n {name: 'a'})-[:R*]->(m) RETURN n.name, m.name",
      "MATCH (n {name: 'a'})-[:R*]->(m) WITH * RETURN n.name, m.name"],
     [["a", "b"]]),
    ("cypher", TX_BOTH,
     ["MATCH (n)-[:R]->(m) WHERE m.x = 3 RETURN count(*)", "MATCH (n)-[:R]->(m) WITH * WHERE m.x = 3 RETURN count(*)",
      "MATCH (n)-[:R]->(m) RETURN count(*)", "MATCH (n)-[:R]-(m) WHERE n.name = 'a' RETURN count(m)"],
     [[1]]),
    ("cypher", TX_ENDS,
     ["MATCH (n)-[:R*]->(m) WHERE m.x = 3 RETURN count(*)", "MATCH (n)-[:R*]->(m) WITH * WHERE m.x = 3 RETURN count(*)",
      "MATCH (n)-[:R*]->(m) RETURN count(*)"],
     [[1]]),
    ("cypher", TX_BOTH, ["MATCH (n) RETURN n.name", "MATCH (n) WHERE n.x = 3 OR n.name = 'a' RETURN n.name"],
     [["a"], ["b"]]),
    # a variable-length pattern whose ends nothing else holds runs from every node, wherever its
    # WHERE stands
    ("cypher", [("a", "name", "a"), ("b", "name", "b"), ("c", "name", "c"), ("c", "x", 3), ("a", "R", iri("b")),
                ("b", "R", iri("c")), ("c", "R", iri("c"))],
     ["MATCH (n)-[:R*]->(m) WHERE m.x = 3 RETURN n.name, count(*)",
      "MATCH (n)-[:R*]->(m) WITH * WHERE m.x = 3 RETURN n.name, count(*)",
      "MATCH (n)-[:R*]->(m) WITH n, m WHERE m.x = 3 RETURN n.name, count(*)",
      "MATCH (n) WITH n MATCH (n)-[:R*]->(m) WHERE m.x = 3 RETURN n.name, count(*)"],
     [["a", 2], ["b", 2], ["c", 1]]),
    ("cypher", [("a", "name", "a"), ("b", "name", "b"), ("a", "R", iri("b")), ("b", "R", iri("b"))],
     ["MATCH (n)-[:R*0..]-(m) RETURN n.name, m.name", "MATCH (n) MATCH (n)-[:R*0..]-(m) RETURN n.name, m.name"],
     [["a", "a"], ["a", "b"], ["a", "b"], ["b", "b"], ["b", "b"], ["b", "a"], ["b", "a"]]),
    # a path back to its own start: each trail once, from every node
    ("cypher", [("a", "name", "a"), ("b", "name", "b"), ("a", "R", iri("b")), ("b", "R", iri("a")), ("b", "R", iri("b"))],
     ["MATCH (n)-[:R*]->(n) RETURN n.name", "MATCH (n)-[:R*]->(n) WITH * WHERE n.name <> 'c' RETURN n.name",
      "MATCH (n)-[:R*]->(n) WHERE n.name <> 'c' RETURN n.name", "MATCH (n) WITH n MATCH (n)-[:R*]->(n) RETURN n.name"],
     [["a"], ["a"], ["b"], ["b"], ["b"], ["b"]]),
    # two paths that only bind each other's ends: one of them starts from every node
    ("cypher", [("a", "name", "a"), ("b", "name", "b"), ("a", "R", iri("b")), ("b", "R", iri("a")), ("b", "R", iri("b"))],
     ["MATCH (n)-[:R*]->(m), (m)-[:R*]->(n) RETURN count(*)",
      "MATCH (n)-[:R*]->(m), (m)-[:R*]->(n) WITH * WHERE n.name <> 'c' RETURN count(*)",
      "MATCH (n)-[:R*]->(m), (m)-[:R*]->(n) WHERE n.name <> 'c' RETURN count(*)",
      "MATCH (n) WITH n MATCH (n)-[:R*]->(m), (m)-[:R*]->(n) RETURN count(*)"],
     [[8]]),
    ("cypher", [("a", "name", "a"), ("a", "R", iri("b"))],
     ["MATCH p = (n)-[:R*]->(m)-[:R*0..1]->(k) RETURN n.name, length(p)",
      "MATCH p = (n)-[:R*]->(m)-[:R*0..1]->(k) WITH * WHERE true RETURN n.name, length(p)"],
     [["a", 1]]),
    # a list in a property map answers alike whether written or taken from the row
    ("cypher", [("a", "name", "a"), ("a", "x", 1)],
     ["MATCH (n {x: [1]}) RETURN n.name", "UNWIND [[1]] AS w MATCH (n {x: w}) RETURN n.name",
      "MATCH (n {x: $w}) RETURN n.name"],
     [["a"]]),
    # lists from rows that differ only in a time's offset are matched apart, as written they are:
    # each finds the time stored at its instant, and a local time at that clock finds nothing
    # a long list of times: each zoned time equals those at its instant, never a local one
    ("cypher", LONG_TIMES,
     ["MATCH (n {t: [%s]}) RETURN n.name" % ", ".join("datetime('2024-06-01T%02d:00:00Z')" % h for h in range(18)),
      "UNWIND [[%s]] AS w MATCH (n {t: w}) RETURN n.name"
      % ", ".join("datetime('2024-06-01T%02d:00:00Z')" % h for h in reversed(range(18))),
      "MATCH (n {t: [%s]}) RETURN n.name" % ", ".join("datetime('2024-06-01T%02d:00:00+05:00')" % (h + 5)
                                                       for h in range(18))],
     [["a"]]),
    ("cypher", LONG_TIMES,
     ["MATCH (n {t: [%s]}) RETURN n.name" % ", ".join("localdatetime('2024-06-01T%02d:00:00')" % h for h in range(18)),
      "UNWIND [[%s]] AS w MATCH (n {t: w}) RETURN n.name"
      % ", ".join("localdatetime('2024-06-01T%02d:00:00')" % h for h in reversed(range(18)))],
     [["b"]]),
    ("cypher", LONG_TIMES,
     ["MATCH (n {t: [%s]}) RETURN n.name" % ", ".join("datetime('2024-06-01T%02d:00:00Z')" % h for h in range(17)),
      "MATCH (n {t: [%s]}) RETURN n.name" % ", ".join("localdatetime('2024-06-01T%02d:00:00')" % (h + 2)
                                                       for h in range(18))],
     []),
    ("cypher", [("a", "name", "a"), ("a", "t", typed("2020-01-01T10:00:00+01:00", "dateTime"))],
     ["UNWIND [[datetime('2020-01-01T10:00:00+01:00')], [datetime('2020-01-01T09:00:00Z')], "
      "[localdatetime('2020-01-01T10:00:00')], [localdatetime('2020-01-01T09:00:00')]] AS w "
      "MATCH (n {t: w}) RETURN n.name",
      "MATCH (n {t: [datetime('2020-01-01T10:00:00+01:00')]}) RETURN n.name UNION ALL "
      "MATCH (n {t: [datetime('2020-01-01T09:00:00Z')]}) RETURN n.name UNION ALL "
      "MATCH (n {t: [localdatetime('2020-01-01T10:00:00')]}) RETURN n.name UNION ALL "
      "MATCH (n {t: [localdatetime('2020-01-01T09:00:00')]}) RETURN n.name"],
     [["a"], ["a"]]),
]


@pytest.mark.parametrize("language, triples, texts, want", CASES)
def test_answers(tmp_path, language, triples, texts, want):
    answers_alike(tmp_path, language, triples, texts, want)


# A list in a property map asks the key to hold exactly the list's elements, each in any stored
# form equal to it; nodes by name and the values of their `x`, one statement each.
LIST_NODES = {
    "one": [1], "two": [1, 2], "float": [1.0], "mixed": [1, "a"], "none": [],
    "long": [typed("1.0000000000000000001", "decimal")], "tagged": [1, {"lex": "a", "lang": "en"}],
    "many": list(range(100, 200)), "words": ["w%d" % i for i in range(80)] + [{"lex": "v", "lang": "en"}],
    "halves": [typed("0.5", "decimal"), 1.5, typed("2.50", "decimal"), 3],
    # long enough for the set-based test: decimals and texts stored in forms no list names
    "long-mixed": [typed("0.5", "decimal"), typed("2.50", "decimal"), typed("12.0", "double")] + list(range(13, 30))
    + [{"lex": "v", "lang": "en"}, "w", typed("x", V + "custom"), typed(str(2**64), "integer")],
}
LIST_MAPS = [
    ([1], ["float", "long", "one"]),
    ([1, 2], ["two"]),
    ([2, 1], ["two"]),
    ([1, 1], ["float", "long", "one"]),
    (["a", 1], ["mixed", "tagged"]),
    ([], []),
    ([None], []),
    ([None, 1], []),
    ([[1]], []),
    # long lists, with repeats and with every kind of term that reads as an element
    ([1, 2, 2.0, 1.0] * 300, ["two"]),
    (list(range(199, 99, -1)) * 3, ["many"]),
    (list(range(100, 199)), []),
    (list(range(100, 201)), []),
    (["w%d" % i for i in range(80)] + ["v"] * 50, ["words"]),
    (["w%d" % i for i in range(80)], []),
    ([0.5, 1.5, 2.5, 3.0, 3, 2.5], ["halves"]),
    ([0.5, 1.5, 2.5], []),
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x", str(2**64)], ["long-mixed"]),
    ([2.5, 0.5, 12.0] + list(range(29, 12, -1)) * 2 + ["x", "w", "v", str(2**64)], ["long-mixed"]),
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x"], []),
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x", str(2**64), 31], []),
    ([0.5, 2.5] + list(range(13, 30)) + ["v", "w", "x", str(2**64)], []),
]


@pytest.mark.parametrize("w, want", LIST_MAPS)
def test_list_in_map(tmp_path, w, want):
    db = store(tmp_path, [(n, "name", n) for n in LIST_NODES] + [(n, "x", x) for n, xs in LIST_NODES.items() for x in xs])
    written = json.dumps(w)
    texts = ["MATCH (n {x: %s}) RETURN n.name" % written, "MATCH (n {x: $w}) RETURN n.name",
             "UNWIND [%s] AS w MATCH (n {x: w}) RETURN n.name" % written,
             # beside a row that takes the batched join, in one MATCH
             "UNWIND [%s, 'b'] AS w MATCH (n {x: w}) RETURN n.name" % written]
    got = [sorted(r[0] for r in db.call("cypher", {"text": t, "params": {"w": w}})["rows"]) for t in texts]
    assert got == [want] * len(texts)


def test_list_from_rows_keeps_each_rows_matches(tmp_path):
    # rows with equal lists are matched together, each still with its own node and its own row
    # of nulls
    db = store(tmp_path, [("one", "name", "one"), ("one", "x", 1), ("two", "name", "two"), ("two", "x", 1),
                          ("two", "x", 2), ("none", "name", "none"), ("one", "R", iri("two")),
                          ("one", "R", iri("none"))])
    got = db.call("cypher", {"text": "UNWIND ['one', 'two', 'none'] AS nm MATCH (m {name: nm}) "
                                     "UNWIND [[1], [1, 2], [1]] AS w OPTIONAL MATCH (m)-[:R]-(n {x: w}) "
                                     "RETURN nm, w, n.name"})
    assert rows(got) == rows({"rows": [
        ["one", [1], None], ["one", [1, 2], "two"], ["one", [1], None],
        ["two", [1], "one"], ["two", [1, 2], None], ["two", [1], "one"],
        ["none", [1], "one"], ["none", [1, 2], None], ["none", [1], "one"]]})


@pytest.mark.xfail(strict=True, reason="open: each form gives a different or a wrong answer")
@pytest.mark.parametrize("language, triples, texts, want", OPEN)
def test_still_open(tmp_path, language, triples, texts, want):
    answers_alike(tmp_path, language, triples, texts, want)


def answers_alike(tmp_path, language, triples, texts, want):
    db = store(tmp_path, triples)
    args = [{"text": PREFIX + t} if language == "sparql" else {"text": t, "params": {"w": [1]}} for t in texts]
    got = [rows(db.call(language, a)) for a in args]
    if want is None:
        want = got[0]
    assert got == [rows({"rows": want})] * len(texts)


if __name__ == "__main__":
    first, count = int(sys.argv[1]), int(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        for seed in range(first, first + count):
            for line in run_seed(seed, work):
                print(line, flush=True)
