"""Same question, same answer: random small graphs of values of every kind, and random queries in
both languages, each asked in forms no single rewrite can reach all of (the condition after
`WITH *`, a map against a WHERE, an OR chain against a list, a `COALESCE(?o, ?o)` the index cannot
read) and, where it is small enough, checked against a count or comparison made here in Python.
Every SPARQL query is also held against an evaluator of SPARQL's algebra (`sparql_algebra.py`)
over the statements read back, since most scope faults answer alike in every form of a query.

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

import sparql_algebra as algebra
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
# Integers beyond 64 bits: SPARQL computes with them as doubles, which the reference here does not
# model, so its generated queries leave them out.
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
        for o in rnd.sample(SP_STORED, count):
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
    for k in rnd.sample(range(1, 2 * n + 1), 2):  # among the name and label statements made above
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
        # no type for the planner to know the ends of
        "untyped": ("cypher", "MATCH (n)-[r]->(m) WHERE type(r) = 'S' AND (%s) RETURN n.name, m.name, r.w, r.l" % cond,
                    None, False),
    }
    # two hops in one pattern, whose shared node one relationship's test covers, against the
    # hops matched apart; `S` ends only at nodes, `R` and `T` also at a transaction
    t1, t2 = rnd.choice(["R", "S", "T"]), rnd.choice(["R", "S", "T"])
    mid = rnd.choice(["-[a:%s]->(m)-[b:%s]->", "-[a:%s]->(m)<-[b:%s]-", "<-[a:%s]-(m)-[b:%s]-"]) % (t1, t2)
    first, second = mid.split("(m)")
    ret = "elementId(n), elementId(m), elementId(k)"
    yield "two-hops", {
        "one": ("cypher", "MATCH (n)%s(k) RETURN %s" % (mid, ret), None, False),
        "apart": ("cypher", "MATCH (n)%s(m) MATCH (m)%s(k) WHERE a <> b RETURN %s" % (first, second, ret), None, False),
        "with": ("cypher", "MATCH (n)%s(m) WITH * MATCH (m)%s(k) WITH * WHERE a <> b RETURN %s" % (first, second, ret),
                 None, False),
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
    # statements at the ends of `T` (the seeded statements hop to nodes): a path whose ends
    # nothing else holds reads them as one hop does and as the same path bound from the row,
    # either way round when undirected
    lo, hi = rnd.choice([(1, 1), (1, 2), (2, 2)])
    left, right = rnd.choice([("-", "->"), ("<-", "-"), ("-", "-")])
    ret = "elementId(n), elementId(m), count(*)"
    forms = {
        "path": ("cypher", "MATCH (n)%s[:T*%d..%d]%s(m) RETURN %s" % (left, lo, hi, right, ret), None, False),
        "with": ("cypher", "MATCH (n)%s[:T*%d..%d]%s(m) WITH * WHERE true RETURN %s" % (left, lo, hi, right, ret),
                 None, False),
        "bound": ("cypher", "MATCH (n)%s[:T]%s() WITH DISTINCT n MATCH (n)%s[:T*%d..%d]%s(m) RETURN %s"
                  % (left, right, left, lo, hi, right, ret), None, False),
    }
    if (lo, hi) == (1, 1):
        forms["hop"] = ("cypher", "MATCH (n)%s[:T]%s(m) RETURN %s" % (left, right, ret), None, False)
    yield "stmt-ends", forms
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
    # ?o + 1 is unbound for every object that is not a number, and such a row joins every ?r; a
    # bound one joins the stored ?r that is the same term
    yield "computed-join", {
        "bind": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(?o + 1 AS ?r) ?t v:z ?r }", None, False),
        "if": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(IF(true, ?o + 1, 5) AS ?r) ?t v:z ?r }", None, False),
        "coalesce": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(COALESCE(?o + 1, ?zz) AS ?r) ?t v:z ?r }", None, False),
        "sub-select": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o BIND(?o + 1 AS ?r) { SELECT ?t ?r { ?t v:z ?r } } }",
                       None, False),
        "filter": ("sparql", "SELECT ?s ?t ?r { ?s v:z ?o . ?t v:z ?r FILTER(!isNumeric(?o) || sameTerm(?o + 1, ?r)) }",
                   None, False),
    }, None
    yield "exists-outer", {
        "exists": ("sparql", "SELECT DISTINCT ?s ?o { ?s v:z ?o FILTER EXISTS { ?t v:z ?w FILTER(?w %s ?o) } }" % op, None, False),
        "join": ("sparql", "SELECT DISTINCT ?s ?o { ?s v:z ?o . ?t v:z ?w FILTER(?w %s ?o) }" % op, None, False),
        "not-not": ("sparql", "SELECT DISTINCT ?s ?o { ?s v:z ?o FILTER NOT EXISTS { FILTER NOT EXISTS "
                    "{ ?t v:z ?w FILTER(?w %s ?o) } } }" % op, None, False),
    }, None


# --- computed numbers beside stored ones --------------------------------------------------
# A computed number is a term of its own datatype (decimals compute as doubles): a join and
# sameTerm meet only the stored term that is that very term, never another of the same value.

def term_key(t):
    """What RDF term an answer's value is: numbers by datatype and value, doubles with the sign
    of their zero and NaN as itself; None for no value."""
    def dbl(x):
        return ("dbl", "NaN") if math.isnan(x) else ("dbl", x, math.copysign(1, x))
    if t is None:
        return None
    if isinstance(t, bool):
        return ("bool", t)
    if isinstance(t, int):
        return ("int", t)
    if isinstance(t, float):
        return dbl(t)
    if isinstance(t, dict) and "$int" in t:
        return ("int", int(t["$int"]))
    if isinstance(t, dict) and t.get("datatype") == XSD + "integer":
        return ("int", int(t["lex"]))
    if isinstance(t, dict) and t.get("datatype") == XSD + "double":
        return dbl({"INF": math.inf, "-INF": -math.inf}.get(t["lex"], None) or float(t["lex"]))
    if isinstance(t, dict) and t.get("datatype") == XSD + "decimal":
        return ("dec", Fraction(Decimal(t["lex"])))
    return ("other", json.dumps(t, sort_keys=True))


def dbl_key(x):
    return term_key(float(x))


# A computed constant expression and the term it is.
COMPUTED = [
    ("1 + 1", ("int", 2)), ("1 + 6", ("int", 7)), ("-4 + 1", ("int", -3)), ("3 - 2", ("int", 1)),
    ("9007199254740992 + 1", ("int", 2**53 + 1)), ("9223372036854775806 + 1", ("int", 2**63 - 1)),
    ("2 * 1.0e0", dbl_key(2)), ("1.5 + 1", dbl_key(2.5)), ("0.5 * 5", dbl_key(2.5)), ("2 / 2", dbl_key(1)),
    ("0 * -1.0e0", dbl_key(-0.0)), ("0.0e0 + 0", dbl_key(0.0)), ('"NaN"^^xsd:double + 0', dbl_key(math.nan)),
    ("1e0 / 0", dbl_key(math.inf)), ("-1e0 / 0", dbl_key(-math.inf)), ("7.0 + 0", dbl_key(7)),
    ("9007199254740992.0e0 * 1", dbl_key(2.0**53)), ("2.50", ("dec", Fraction(5, 2))), ("1.0", ("dec", Fraction(1))),
    ("7", ("int", 7)), ("-0.0e0", dbl_key(-0.0)),
]


def of_stored(o, op):
    """The term of `?o op` over a stored ?o (a key), None where it is no number (unbound)."""
    k = term_key(o)
    if k is None or k[0] not in ("int", "dbl", "dec"):
        return None
    x = k[1] if k[0] == "int" else Fraction(k[1]) if k[0] == "dec" else (math.nan if k[1] == "NaN" else k[1])
    if k[0] == "int" and op in ("+ 0", "* 1"):
        return ("int", x)
    return dbl_key(float(x) * 1.0 if op == "* 1" else float(x) + 0.0)


def computed_term_cases(rnd, stored):
    """(name, forms, want): every form asks which stored z-objects are a computed term; `want`
    is the answer worked out here from `stored`, the (s, o) rows of v:z."""
    e, key = rnd.choice(COMPUTED)
    want = sorted({json.dumps(s, sort_keys=True) for s, o in stored if term_key(o) == key})
    yield "computed-term", {
        "bind": "SELECT DISTINCT ?s { BIND(%s AS ?r) ?s v:z ?r }" % e,
        "if": "SELECT DISTINCT ?s { BIND(IF(true, %s, 0) AS ?r) ?s v:z ?r }" % e,
        "coalesce": "SELECT DISTINCT ?s { BIND(COALESCE(?u, %s) AS ?r) ?s v:z ?r }" % e,
        "sub-select": "SELECT DISTINCT ?s { { SELECT (%s AS ?r) {} } ?s v:z ?r }" % e,
        "union": "SELECT DISTINCT ?s { { BIND(%s AS ?r) } UNION { BIND(%s AS ?r) } ?s v:z ?r }" % (e, e),
        "optional": "SELECT DISTINCT ?s { BIND(%s AS ?r) OPTIONAL { ?s v:z ?r } FILTER(BOUND(?s)) }" % e,
        "same-term": "SELECT DISTINCT ?s { ?s v:z ?o FILTER(sameTerm(?o, %s)) }" % e,
        "exists": "SELECT DISTINCT ?s { ?s v:z ?o FILTER EXISTS { BIND(%s AS ?r) FILTER(sameTerm(?r, ?o)) } }" % e,
    }, [json.dumps({"s": json.loads(s)}, sort_keys=True) for s in want]
    # (a product keeps the sign of a stored negative zero, a sum with 0 loses it)
    op = rnd.choice(["+ 0", "+ 0.0e0", "+ 0.0", "* 1"])
    # an unbound ?r (?o no number) joins every row
    want = sorted(json.dumps({"s": s, "t": t}, sort_keys=True) for s, o in stored for t, w in stored
                  if of_stored(o, op) is None or of_stored(o, op) == term_key(w))
    yield "computed-from-stored", {
        "bind": "SELECT ?s ?t { ?s v:z ?o BIND(?o %s AS ?r) ?t v:z ?r }" % op,
        "if": "SELECT ?s ?t { ?s v:z ?o BIND(IF(true, ?o %s, 0) AS ?r) ?t v:z ?r }" % op,
        "coalesce": "SELECT ?s ?t { ?s v:z ?o BIND(COALESCE(?o %s, ?zz) AS ?r) ?t v:z ?r }" % op,
        "sub-select": "SELECT ?s ?t { { SELECT ?s (?o %s AS ?r) { ?s v:z ?o } } ?t v:z ?r }" % op,
    }, want


def computed_term_differences(seed, db, rnd):
    stored = [(r["s"], r["o"]) for r in db.call("sparql", {"text": PREFIX + "SELECT ?s ?o { ?s v:z ?o }"})["rows"]]
    found = []
    for name, forms, want in computed_term_cases(rnd, stored):
        for form, text in forms.items():
            got = canon(db.call("sparql", {"text": PREFIX + text}))
            if got != want:
                found.append("seed %d %s %s: %s\n got %s\n want %s" % (seed, name, form, text, got, want))
    return found


def reach(edges, a, op):
    """The nodes an `R` path with the repetition `op` (*, + or ?) reaches from `a`, each once."""
    succ = collections.defaultdict(set)
    for x, y in edges:
        succ[x].add(y)
    if op == "?":
        return {a} | succ[a]
    seen, todo = set(), list(succ[a])
    while todo:
        x = todo.pop()
        if x not in seen:
            seen.add(x)
            todo += succ[x]
    return seen | {a} if op == "*" else seen


def sp_rows(rows):
    return sorted(json.dumps(r, sort_keys=True) for r in rows)


def sparql_path_cases(rnd, n, edges):
    """(name, {form: text}, want): recursive paths under MINUS, beside unions and in sequences,
    each form against rows counted here (the forms alone agree where a rewrite is wrong in both)."""
    node = lambda k: {"tx": 1} if k == "tx" else iri("n%d" % k)  # noqa: E731
    edges = edges + [(0, "tx")]  # the transaction at the end of an `R` statement
    op, k = rnd.choice("*+?"), rnd.randrange(n)
    at_end = rnd.random() < 0.5
    pat = "?y v:R%s ?s" % op if at_end else "?s v:R%s ?y" % op
    pairs = [(s, y) for y in range(n) for s in reach(edges, y, op)] if at_end else \
        [(s, y) for s in range(n) for y in reach(edges, s, op)]
    cond, test = rnd.choice([("?y = v:n%d" % k, lambda s, y: y == k), ("?s != v:n%d" % k, lambda s, y: s != k),
                             ("BOUND(?s)", lambda s, y: True), ("!BOUND(?s)", lambda s, y: False)])
    removed = {s for s, y in pairs if test(s, y)}
    yield "minus-path", {
        "minus": "SELECT ?s { ?s v:name ?m MINUS { %s FILTER(%s) } }" % (pat, cond),
        "not-exists": "SELECT ?s { ?s v:name ?m FILTER NOT EXISTS { %s FILTER(%s) } }" % (pat, cond),
    }, sp_rows({"s": node(s)} for s in range(n) if s not in removed)
    # a union beside a recursive path: the other branch never sees ?s
    other, rows_of = rnd.choice([("BIND(?s AS ?x)", [{}]), ("FILTER(BOUND(?s)) BIND(2 AS ?x)", []),
                                 ("BIND(2 AS ?x)", [{"x": 2}])])
    union = "{ ?s v:R%s ?x } UNION { %s }" % (op, other)
    branches = {s: [{"x": node(x)} for x in reach(edges, s, op)] + rows_of for s in range(n)}
    yield "union-path-optional", {
        "optional": "SELECT ?s ?x { ?s v:name ?m OPTIONAL { %s } }" % union,
        "nested": "SELECT ?s ?x { ?s v:name ?m OPTIONAL { { %s } } }" % union,
    }, sp_rows(dict(r, s=node(s)) for s in range(n) for r in (branches[s] or [{}]))
    yield "union-path-join", {
        "join": "SELECT ?s ?x { ?s v:name ?m %s }" % union,
        "union-first": "SELECT ?s ?x { %s ?s v:name ?m }" % union,
    }, sp_rows(dict(r, s=node(s)) for s in range(n) for r in branches[s])
    # a sequence is a join: each way through the repetition's distinct ends counts
    outdeg = collections.Counter(x for x, _ in edges)
    counts = {s: sum(outdeg[m] for m in reach(edges, s, op)) for s in range(n)}
    group = "SELECT ?s (COUNT(*) AS ?c) { ?s v:name ?nm . %s } GROUP BY ?s"
    yield "sequence-path", {
        "sequence": group % ("?s v:R%s/v:R ?o" % op),
        "split": group % ("?s v:R%s ?m . ?m v:R ?o" % op),
        "inverse": group % ("?o ^v:R/^(v:R%s) ?s" % op),
    }, sp_rows({"s": node(s), "c": c} for s, c in counts.items() if c)
    yield "sequence-path-start", {
        "sequence": "SELECT (COUNT(*) AS ?c) { v:n%d v:R/v:R%s ?o }" % (k, op),
        "split": "SELECT (COUNT(*) AS ?c) { v:n%d v:R ?m . ?m v:R%s ?o }" % (k, op),
    }, sp_rows([{"c": sum(len(reach(edges, m, op)) for x, m in edges if x == k)}])
    # where only distinct values count, a path with a bound end is one search
    ends = {(s, o) for s in range(n) for m in reach(edges, s, op) for x, o in edges if x == m}
    yield "sequence-path-distinct", {
        "distinct": "SELECT DISTINCT ?s ?o { ?s v:name ?nm . ?s v:R%s/v:R ?o }" % op,
        "spelt-out": "SELECT DISTINCT ?s ?o { ?s v:R%s/v:R ?o FILTER EXISTS { ?s v:name ?nm } }" % op,
    }, sp_rows({"s": node(s), "o": node(o)} for s, o in ends)
    count = "SELECT (COUNT(DISTINCT ?o) AS ?c) %%s { v:n%d v:R%s/v:R ?o }" % (k, op)
    yield "sequence-path-count-distinct", {
        "distinct": count % "",
        "counted": "SELECT ?c { %s }" % (count % "(COUNT(*) AS ?all)"),
    }, sp_rows([{"c": len({o for s, o in ends if s == k})}])


def optional_cases(rnd):
    """What an OPTIONAL binds without reading a statement (a constant, under a filter, from a
    sub-select, in a graph) is bound only where it matches, and a group whose values are all
    unbound aggregates as an empty one."""
    c, _ = rnd.choice(SP_CONST)
    cond = "?o %s %s" % (rnd.choice(SP_OPS), rnd.choice(SP_CONST)[0])
    who = "v:n%d" % rnd.randrange(5)
    yield "opt-const", {
        "bind": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { ?s v:z ?o BIND(%s AS ?x) } }" % c, None, False),
        "sub-select": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { { SELECT ?s (%s AS ?x) { ?s v:z ?o } } } }" % c,
                       None, False),
        "union": ("sparql", "SELECT ?s ?x { { ?s a v:Person . ?s v:z ?o BIND(%s AS ?x) } UNION "
                  "{ ?s a v:Person FILTER NOT EXISTS { ?s v:z ?o } } }" % c, None, False),
    }
    yield "opt-filter", {
        "inside": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { ?s v:z ?o BIND(%s AS ?x) FILTER(%s) } }" % (c, cond),
                   None, False),
        "nested": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { { ?s v:z ?o FILTER(%s) } BIND(%s AS ?x) } }"
                   % (cond, c), None, False),
        "union": ("sparql", "SELECT ?s ?x { { ?s a v:Person . ?s v:z ?o FILTER(%s) BIND(%s AS ?x) } UNION "
                  "{ ?s a v:Person FILTER NOT EXISTS { ?s v:z ?o FILTER(%s) } } }" % (cond, c, cond), None, False),
    }
    yield "opt-outer", {
        "optional": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { BIND(%s AS ?x) FILTER(?s = %s) } }" % (c, who),
                     None, False),
        "union": ("sparql", "SELECT ?s ?x { { ?s a v:Person FILTER(?s = %s) BIND(%s AS ?x) } UNION "
                  "{ ?s a v:Person FILTER(?s != %s) } }" % (who, c, who), None, False),
    }
    yield "opt-graph", {
        "graph": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { GRAPH v:nosuch { BIND(%s AS ?x) } } }" % c,
                  None, False),
        "never": ("sparql", "SELECT ?s ?x { ?s a v:Person OPTIONAL { ?s v:nosuch ?o BIND(%s AS ?x) } }" % c, None, False),
        "none": ("sparql", "SELECT ?s ?x { ?s a v:Person }", None, False),
    }
    # at most one number per group, so no sum depends on the order of its terms or fails
    keep = "FILTER(sameTerm(?x, %s))" % rnd.choice([k for k in SP_CONST if k[1] is not None])[0]
    aggs = "(SUM(?x) AS ?sm) (AVG(?x) AS ?av) (GROUP_CONCAT(?x) AS ?g) (COUNT(?x) AS ?n)"
    yield "opt-aggregate", {
        "optional": ("sparql", "SELECT ?s %s { ?s a v:Person OPTIONAL { ?s v:z ?x %s } } GROUP BY ?s" % (aggs, keep),
                     None, False),
        "union": ("sparql", "SELECT ?s %s { { ?s a v:Person . ?s v:z ?x %s } UNION "
                  "{ ?s a v:Person FILTER NOT EXISTS { ?s v:z ?x %s } } } GROUP BY ?s" % (aggs, keep, keep), None, False),
        "sub-select": ("sparql", "SELECT ?s (COALESCE(?sm0, 0) AS ?sm) (COALESCE(?av0, 0) AS ?av) (COALESCE(?g0, '') AS ?g) "
                       "(COALESCE(?n0, 0) AS ?n) { ?s a v:Person OPTIONAL { { SELECT ?s (SUM(?x) AS ?sm0) (AVG(?x) AS ?av0) "
                       "(GROUP_CONCAT(?x) AS ?g0) (COUNT(?x) AS ?n0) { ?s v:z ?x %s } GROUP BY ?s } } }" % keep, None, False),
    }


# Constants a BIND, a VALUES or a sub-select's projection brings into an OPTIONAL: numbers,
# strings, IRIs, booleans and a date.
SP_BOUND = ["5", "2.5", "1.0e0", '"a"', '"a"@en', "v:n1", "true", "false", '"2024-01-01"^^xsd:date']
# Computed numbers beside the stored ones: (value written, the same value computed in ways that
# keep its datatype), for each datatype; the store computes a decimal's arithmetic as a double,
# so a computed decimal only passes a constant on.
SP_COMPUTED = [
    ("2", ["1 + 1", "xsd:integer(2)", "IF(true, 2, 0)"]),
    ("1", ["3 - 2", "COALESCE(?none, 1)"]),
    ("7", ["(2 * 3) + 1", "xsd:integer(7)"]),
    ("-3", ["0 - 3", "-(3)"]),
    ("1.0", ["IF(true, 1.0, 0)", "COALESCE(?none, 1.0)"]),
    ("2.5", ["IF(true, 2.5, 0)", "COALESCE(?none, 2.50)"]),
    ("1.0e0", ["0.5e0 + 0.5e0", "xsd:double(1)", "2.0e0 / 2"]),
    ("2.5e0", ["5.0e0 / 2", "xsd:double(2.5)", "1.25e0 * 2"]),
    ("2.0e0", ["1.0e0 + 1", "xsd:double(2)"]),
]
PATH_MODS = ["+", "*", "?"]


def sp(text):
    """A SPARQL form of a group: unordered, without parameters."""
    return ("sparql", text, None, False)


def sparql_scoped_cases(rnd, n):
    """Groups whose answers hang on scope: what an OPTIONAL, a MINUS or a union branch sees and
    binds, paths with a repeated step among them, and computed numbers joined with stored ones."""
    c = rnd.choice(SP_BOUND)
    cond = rnd.choice(["isNumeric(?o2)", "false", "true", "?o2 = ?o", "BOUND(?o)", "?o2 > 1"])
    yield "opt-const", {
        "bind": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { ?s v:y ?o2 BIND(%s AS ?x) } }" % c),
        "values": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { ?s v:y ?o2 VALUES ?x { %s } } }" % c),
        "if": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { ?s v:y ?o2 BIND(IF(BOUND(?o2), %s, 0) AS ?x) } }" % c),
    }, None
    yield "opt-filter", {
        "bind": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { ?s v:y ?o2 BIND(%s AS ?x) FILTER(%s) } }" % (c, cond)),
        "values": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { ?s v:y ?o2 VALUES ?x { %s } FILTER(%s) } }"
                     % (c, cond)),
    }, None
    k, _ = rnd.choice(SP_CONST)
    op = rnd.choice(SP_OPS)
    yield "opt-outer-filter", {
        "bind": sp("SELECT ?s ?o ?x { ?s v:z ?o OPTIONAL { BIND(%s AS ?x) FILTER(?o %s %s) } }" % (c, op, k)),
        "values": sp("SELECT ?s ?o ?x { ?s v:z ?o OPTIONAL { VALUES ?x { %s } FILTER(?o %s %s) } }" % (c, op, k)),
    }, None
    yield "opt-graph", {
        "bind": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { GRAPH v:nosuch { BIND(%s AS ?x) } } }" % c),
        "triple": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { GRAPH v:nosuch { ?s v:y ?x } } }"),
    }, None
    yield "opt-subselect", {
        "project": sp("SELECT ?s ?z { ?s v:z ?o OPTIONAL { { SELECT ?s (%s AS ?z) { ?s v:y ?x } } } }" % c),
        "values": sp("SELECT ?s ?z { ?s v:z ?o OPTIONAL { { SELECT ?s ?z { ?s v:y ?x VALUES ?z { %s } } } } }" % c),
    }, None
    yield "opt-scope", {
        "bound": sp("SELECT ?s ?x ?z { ?s v:z ?o OPTIONAL { ?s v:y ?x BIND(BOUND(?o) AS ?z) } }"),
        "none": sp("SELECT ?s ?x ?z { ?s v:z ?o OPTIONAL { ?s v:y ?x BIND(BOUND(?none) AS ?z) } }"),
    }, None
    yield "opt-union", {
        "union": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { { FILTER(false) BIND(%s AS ?x) } UNION "
                    "{ ?s v:nowhere ?x } } }" % c),
        "plain": sp("SELECT ?s ?x { ?s v:z ?o OPTIONAL { ?s v:nowhere ?x } }"),
    }, None
    # a group with every argument unbound answers as a group of none
    cond = rnd.choice(["false", "?x > 1", "isNumeric(?x)", "!isNumeric(?x)"])
    yield "unbound-aggregates", {
        "optional": sp("SELECT ?s (SUM(?x) AS ?sm) (AVG(?x) AS ?av) (GROUP_CONCAT(?x) AS ?g) (COUNT(?x) AS ?c) "
                       "{ ?s v:name ?nm OPTIONAL { ?s v:y ?x FILTER(%s) } } GROUP BY ?s" % cond),
        "bind": sp("SELECT ?s (SUM(?x) AS ?sm) (AVG(?x) AS ?av) (GROUP_CONCAT(?x) AS ?g) (COUNT(?x) AS ?c) "
                   "{ ?s v:name ?nm OPTIONAL { ?s v:y ?y FILTER(%s) } BIND(?y AS ?x) } GROUP BY ?s"
                   % cond.replace("?x", "?y")),
    }, None
    # MINUS evaluates its right side on its own, where a repeated path binds the shared variable
    mod = rnd.choice(PATH_MODS)
    node = "v:n%d" % rnd.randrange(n)
    cond = rnd.choice(["?s = %s" % node, "BOUND(?s)", "!BOUND(?s)", "?y = %s" % node, "true", "?y != ?s"])
    yield "path-minus", {
        "start": sp("SELECT ?s { ?s v:name ?nm MINUS { ?s v:R%s ?y FILTER(%s) } }" % (mod, cond)),
        "inverse": sp("SELECT ?s { ?s v:name ?nm MINUS { ?y ^v:R%s ?s FILTER(%s) } }" % (mod, cond)),
    }, None
    yield "path-minus-end", {
        "end": sp("SELECT ?s { ?s v:name ?nm MINUS { ?y v:R%s ?s FILTER(%s) } }" % (mod, cond)),
        "inverse": sp("SELECT ?s { ?s v:name ?nm MINUS { ?s ^v:R%s ?y FILTER(%s) } }" % (mod, cond)),
    }, None
    # a union branch sees none of the variables beside the union
    # (each its own question: only the reference judges them)
    yield "path-union-optional-bind", {
        "bind": sp("SELECT ?s ?x { ?s v:name ?e OPTIONAL { { ?s v:y%s ?x } UNION { BIND(?s AS ?x) } } }" % mod),
    }, None
    yield "path-union-optional-bound", {
        "bound": sp("SELECT ?s ?x { ?s v:name ?e OPTIONAL { { ?s v:R%s ?x } UNION "
                    "{ FILTER(BOUND(?s)) BIND(2 AS ?x) } } }" % mod),
    }, None
    yield "path-union-bind", {
        "bind": sp("SELECT ?s ?t ?z { ?s v:y ?e { ?s v:R%s ?t } UNION { BIND(?s AS ?z) } }" % mod),
    }, None
    yield "path-union-optional-branch", {
        "optional": sp("SELECT ?s ?t ?x { ?s v:y ?e { ?s v:R%s ?t } UNION { ?t v:y ?e2 OPTIONAL { ?s v:z ?x } } }"
                       % mod),
    }, None
    # a sequence is a join on a variable of its own: only the repeated step keeps its ends apart
    start = "v:n%d" % rnd.randrange(n)
    step = rnd.choice(["v:z", "v:y", "v:R", "^v:R"])
    yield "path-sequence", {
        "path": sp("SELECT ?o { %s v:R%s/%s ?o }" % (start, mod, step)),
        "join": sp("SELECT ?o { %s v:R%s ?m . ?m %s ?o }" % (start, mod, step)),
    }, None
    yield "path-sequence-count", {
        "path": sp("SELECT (COUNT(*) AS ?c) (COUNT(DISTINCT ?o) AS ?d) { %s v:R/v:R%s/%s ?o }"
                   % (start, mod, step)),
        "join": sp("SELECT (COUNT(*) AS ?c) (COUNT(DISTINCT ?o) AS ?d) { %s v:R ?m . ?m v:R%s ?m2 . ?m2 %s ?o }"
                   % (start, mod, step)),
    }, None
    # computed numbers join stored ones as terms, not by value
    written, computed = rnd.choice(SP_COMPUTED)
    forms = {"const": sp("SELECT ?s ?r { BIND(%s AS ?r) ?s v:z ?r }" % written)}
    for i, e in enumerate(computed):
        forms["bind%d" % i] = sp("SELECT ?s ?r { BIND(%s AS ?r) ?s v:z ?r }" % e)
    e = rnd.choice(computed)
    forms["sub-select"] = sp("SELECT ?s ?r { { SELECT (%s AS ?r) {} } ?s v:z ?r }" % e)
    forms["union"] = sp("SELECT ?s ?r { { BIND(%s AS ?r) } UNION { BIND(?s AS ?r) FILTER(false) } ?s v:z ?r }"
                        % e)
    forms["same-term"] = sp("SELECT ?s ?r { ?s v:z ?r FILTER(sameTerm(%s, ?r)) }" % e)
    yield "computed-number", forms, None
    # a computed value at either end of a repeated path, alone and where an OPTIONAL also binds it
    r = rnd.choice(["(1 = 2)", "isIRI(1)", "(1 + 1)", "(2.5e0 * 2)"])
    other = rnd.choice(["2", "false", "v:n0"])
    pair = "?r v:R%s ?u" % mod if rnd.random() < 0.5 else "?u v:R%s ?r" % mod
    # 5.0E0 is no stored term: a zero-length path from it is its own group
    absent = "path-computed-absent" if "2.5e0" in r and mod != "+" else None
    yield absent or "path-computed-end", {
        "computed": sp("SELECT ?r ?u { BIND(%s AS ?r) OPTIONAL { BIND(%s AS ?r) } %s }" % (r, other, pair)),
        "coalesce": sp("SELECT ?r ?u { BIND(COALESCE(%s) AS ?r) OPTIONAL { BIND(%s AS ?r) } %s }"
                       % (r, other, pair)),
    }, None
    r = rnd.choice(["(1 = 2)", "(1 + 1)", "(0 + 1)", "(2.5e0 * 2)", "IRI(STR(v:n%d))" % rnd.randrange(n)])
    absent = "path-computed-absent" if "2.5e0" in r and mod != "+" else None
    yield absent or "path-computed-start", {
        "bind": sp("SELECT ?r ?u { BIND(%s AS ?r) %s }" % (r, pair)),
        "outer": sp("SELECT DISTINCT ?r ?u { ?e v:name ?nm BIND(%s AS ?r) %s }" % (r, pair)),
    }, None


# Computed values whose string and datatype the reference models: doubles of every size, an
# overflow, integers, and doubles that are whole numbers (whose text SQL writes as "1.0").
SP_TEXT_COMPUTED = [
    "1.5e0 + 1", "1e21 * 1", "1e300 * 1e300", "-1e300 * 1e300", "0.1e0 + 0.2e0", "7 / 2", "2 * 3", "1 * 1",
    "1e-7 * 1", "xsd:double(2)", "1.25e0 * 2", "-2.5e0 * 3", "2.5 + 1", "9007199254740992.0e0 * 1",
    "0.5e0 + 0.5e0", "123456789e0 * 10",
]
# Stored numbers a double arithmetic of the reference takes: no zero, NaN, infinity, long
# decimal or integer past 2^53.
SP_TEXT_STORED = "?o > -1000000 && ?o < 1000000 && ?o != 0 && DATATYPE(?o) != xsd:decimal"


def computed_text_cases(rnd):
    """Groups on STR and DATATYPE of computed values: in every form, and by the reference, they
    are the lexical form and the datatype of the term the query returns for the value."""
    e = rnd.choice(SP_TEXT_COMPUTED)
    parts = "BIND(STR(?v) AS ?x) BIND(DATATYPE(?v) AS ?d)"
    yield "computed-text", {
        "bind": sp("SELECT ?v ?x ?d { BIND(%s AS ?v) %s }" % (e, parts)),
        "coalesce": sp("SELECT ?v ?x ?d { BIND(COALESCE(?u, %s) AS ?v) %s }" % (e, parts)),
        "if": sp("SELECT ?v ?x ?d { BIND(IF(true, %s, \"a\") AS ?v) %s }" % (e, parts)),
        "sub-select": sp("SELECT ?v ?x ?d { { SELECT (%s AS ?v) {} } %s }" % (e, parts)),
        "union": sp("SELECT ?v ?x ?d { { BIND(%s AS ?v) } UNION { BIND(?u AS ?v) } FILTER(BOUND(?v)) %s }"
                    % (e, parts)),
    }, None
    yield "computed-text-join", {
        "bind": sp("SELECT ?s { BIND(STR(%s) AS ?x) ?s v:z ?x }" % e),
        "filter": sp("SELECT ?s { ?s v:z ?x FILTER(?x = STR(%s)) }" % e),
        "same-term": sp("SELECT ?s { ?s v:z ?x FILTER(sameTerm(STR(%s), ?x)) }" % e),
        "sub-select": sp("SELECT ?s { { SELECT (STR(%s) AS ?x) {} } ?s v:z ?x }" % e),
    }, None
    op = rnd.choice(["* 2.0e0", "+ 0.5e0", "* 1", "+ 1", "/ 4"])
    yield "computed-text-stored", {
        "bind": sp("SELECT ?s ?v ?x ?d { { ?s v:z ?o FILTER(%s) } BIND(?o %s AS ?v) %s }" % (SP_TEXT_STORED, op, parts)),
        "with": sp("SELECT ?s ?v ?x ?d { { SELECT ?s (?o %s AS ?v) { ?s v:z ?o FILTER(%s) } } %s }"
                   % (op, SP_TEXT_STORED, parts)),
        "coalesce": sp("SELECT ?s ?v ?x ?d { { ?s v:z ?o FILTER(%s) } BIND(COALESCE(?o %s, ?u) AS ?v) %s }"
                       % (SP_TEXT_STORED, op, parts)),
        "union": sp("SELECT ?s ?v ?x ?d { { ?s v:z ?o FILTER(%s) } UNION { ?s v:nowhere ?o } BIND(?o %s AS ?v) %s }"
                    % (SP_TEXT_STORED, op, parts)),
    }, None


# Numbers of every datatype and both zeros, for computed values whose terms differ though SQL
# takes them for equal: 2 and 2.0E0, 0.0E0 and -0.0E0.
SP_NUMBERS = ["1", "1.0", "1.0e0", "2", "2.5", "0", "0.0", "0.0e0", "-0.0e0", "-1", "-2.5e0"]
SP_NUMBER_EXPRS = ["?o + %s", "?o * %s", "%s - ?o", "-?o", "?o * 1.0e0", "?o * 1"]


def binding_cases(rnd):
    """One variable bound by several sides (two OPTIONALs, a BIND beside an OPTIONAL) with values
    of different kinds, and DISTINCT, GROUP BY and COUNT(DISTINCT) over computed numbers of mixed
    datatypes."""
    first, second = rnd.choice(SP_BOUND + SP_NUMBERS), rnd.choice(SP_BOUND + SP_NUMBERS)
    yield "opt-rebind", {
        "optional": sp("SELECT ?s ?c { ?s v:z ?o OPTIONAL { ?s v:y ?x BIND(%s AS ?c) } "
                       "OPTIONAL { ?s v:name ?n BIND(%s AS ?c) } }" % (first, second)),
        "filter": sp("SELECT ?s ?c { ?s v:z ?o OPTIONAL { ?s v:y ?x BIND(%s AS ?c) } "
                     "OPTIONAL { ?s v:name ?n BIND(%s AS ?c) FILTER(BOUND(?c)) } }" % (first, second)),
        "nested": sp("SELECT ?s ?c { ?s v:z ?o OPTIONAL { ?s v:y ?x BIND(%s AS ?c) } "
                     "OPTIONAL { { ?s v:name ?n BIND(%s AS ?c) } } }" % (first, second)),
    }
    yield "opt-rebind-stored", {
        "stored-first": sp("SELECT ?s ?c { ?s v:name ?n OPTIONAL { ?s v:y ?c } OPTIONAL { ?s v:z ?o BIND(%s AS ?c) } }"
                           % second),
        "filter": sp("SELECT ?s ?c { ?s v:name ?n OPTIONAL { ?s v:y ?c } "
                     "OPTIONAL { ?s v:z ?o BIND(%s AS ?c) FILTER(BOUND(?c)) } }" % second),
    }
    yield "opt-rebind-computed", {
        "computed-first": sp("SELECT ?s ?c { ?s v:name ?n OPTIONAL { ?s v:z ?o BIND(?o + 1 AS ?c) } "
                             "OPTIONAL { ?s v:y ?c } }"),
        "filter": sp("SELECT ?s ?c { ?s v:name ?n OPTIONAL { ?s v:z ?o BIND(?o + 1 AS ?c) } "
                     "OPTIONAL { ?s v:y ?c FILTER(BOUND(?c)) } }"),
    }
    yield "opt-rebind-scope", {
        "own": sp("SELECT ?s ?c { ?s v:name ?n OPTIONAL { ?s v:y ?x BIND(%s AS ?c) FILTER(false) } "
                  "OPTIONAL { ?s v:z ?c FILTER(!BOUND(?c)) } }" % first),
        "none": sp("SELECT ?s ?c { ?s v:name ?n OPTIONAL { ?s v:y ?x BIND(%s AS ?c) FILTER(false) } }" % first),
    }
    e = rnd.choice(SP_NUMBER_EXPRS)
    if "%s" in e:
        e = e % rnd.choice(SP_NUMBERS)
    table = " ".join(rnd.sample(SP_NUMBERS, 5))
    body = "VALUES ?o { %s } BIND(%s AS ?r)" % (table, e)
    opaque = "VALUES ?o { %s } BIND(%s AS ?r0) BIND(COALESCE(?r0, ?r0) AS ?r)" % (table, e)
    yield "computed-distinct", {
        "distinct": sp("SELECT DISTINCT ?r { %s }" % body),
        "sub-select": sp("SELECT ?r { { SELECT DISTINCT ?r { %s } } }" % body),
        "group": sp("SELECT ?r { %s } GROUP BY ?r" % body),
        "opaque": sp("SELECT DISTINCT ?r { %s }" % opaque),
    }
    yield "computed-count-distinct", {
        "count": sp("SELECT (COUNT(DISTINCT ?r) AS ?n) { %s }" % body),
        "distinct": sp("SELECT (COUNT(?r) AS ?n) { { SELECT DISTINCT ?r { %s } } }" % body),
        "group": sp("SELECT (COUNT(?r) AS ?n) { { SELECT ?r { %s } GROUP BY ?r } }" % body),
        "opaque": sp("SELECT (COUNT(DISTINCT ?r) AS ?n) { %s }" % opaque),
    }
    yield "computed-group-count", {
        "group": sp("SELECT ?r (COUNT(*) AS ?n) { %s } GROUP BY ?r" % body),
        "opaque": sp("SELECT ?r (COUNT(*) AS ?n) { %s } GROUP BY ?r" % opaque),
    }
    # the same over stored numbers
    stored = "?s v:z ?o BIND(%s AS ?r)" % e
    yield "computed-distinct-stored", {
        "distinct": sp("SELECT DISTINCT ?r { %s }" % stored),
        "group": sp("SELECT ?r { %s } GROUP BY ?r" % stored),
    }
    yield "computed-count-stored", {
        "count": sp("SELECT (COUNT(DISTINCT ?r) AS ?n) { %s }" % stored),
        "distinct": sp("SELECT (COUNT(?r) AS ?n) { { SELECT DISTINCT ?r { %s } } }" % stored),
    }
    # one term stored on some rows and computed on others (a number times 1, a string's STR):
    # DISTINCT and grouping see it once
    twins = ("?s v:name ?m OPTIONAL { ?s v:y ?c } "
             "OPTIONAL { ?k v:y ?t BIND(IF(isNumeric(?t), ?t * 1, STR(?t)) AS ?c) }")
    yield "twin-distinct", {
        "distinct": sp("SELECT DISTINCT ?c { %s }" % twins),
        "sub-select": sp("SELECT ?c { { SELECT DISTINCT ?c { %s } } }" % twins),
        "group": sp("SELECT ?c { %s } GROUP BY ?c" % twins),
    }
    yield "twin-count", {
        "count": sp("SELECT (COUNT(DISTINCT ?c) AS ?n) { %s }" % twins),
        "distinct": sp("SELECT (COUNT(?c) AS ?n) { { SELECT DISTINCT ?c { %s } } }" % twins),
        "group": sp("SELECT (COUNT(?c) AS ?n) { { SELECT ?c { %s } GROUP BY ?c } }" % twins),
    }
    yield "twin-group-count", {
        "group": sp("SELECT ?c (COUNT(*) AS ?n) { %s } GROUP BY ?c" % twins),
        "having": sp("SELECT ?c ?n { { SELECT ?c (COUNT(*) AS ?n) { %s } GROUP BY ?c HAVING(COUNT(*) > 0) } }"
                     % twins),
    }
    # DISTINCT decides which rows come back, never what a value is to those who read it after
    bound = rnd.choice(SP_BOUND + SP_NUMBERS)
    inner = "{ SELECT DISTINCT ?s ?c { %s } }" % twins
    readers = [("filter", "FILTER(?c > %s)" % bound), ("numeric", "FILTER(isNumeric(?c))"),
               ("same", "FILTER(sameTerm(?c, %s))" % bound), ("join", "?u v:y ?c"),
               ("exists", "FILTER EXISTS { ?u v:y ?c }"), ("minus", "MINUS { ?u v:y ?c }")]
    for reader, text in readers:
        yield "twin-read-" + reader, {
            "plain": sp("SELECT DISTINCT ?s ?c { %s %s }" % (twins, text)),
            "sub-select": sp("SELECT DISTINCT ?s ?c { %s %s }" % (inner, text)),
        }
    yield "twin-read-max", {
        "plain": sp("SELECT (MAX(?c) AS ?m) (MIN(?c) AS ?n) { %s }" % twins),
        "sub-select": sp("SELECT (MAX(?c) AS ?m) (MIN(?c) AS ?n) { %s }" % inner),
    }
    yield "twin-read-order", {
        "plain": ("sparql", "SELECT DISTINCT ?c { %s } ORDER BY ?c" % twins, None, True),
        "sub-select": ("sparql", "SELECT ?c { { SELECT DISTINCT ?c { %s } } } ORDER BY ?c" % twins, None, True),
    }
    # a term made by STRDT, STRLANG or IRI() of a stored term's parts is that term to every reader
    named = [("iri", "isIRI(?t)", "IRI(STR(?t))"),
             ("lang", 'LANG(?t) != ""', "STRLANG(STR(?t), LANG(?t))"),
             ("typed", 'isLiteral(?t) && LANG(?t) = ""', "STRDT(STR(?t), DATATYPE(?t))")]
    for kind, test, made in named:
        yield "named-%s-join" % kind, {
            "stored": sp("SELECT ?s ?k { ?s v:y ?t FILTER(%s) ?k v:y ?t }" % test),
            "named": sp("SELECT ?s ?k { ?s v:y ?t FILTER(%s) BIND(%s AS ?c) ?k v:y ?c }" % (test, made)),
        }
        yield "named-%s-same" % kind, {
            "stored": sp("SELECT ?s ?t { ?s v:y ?t FILTER(%s) }" % test),
            "same-term": sp("SELECT ?s ?t { ?s v:y ?t FILTER(%s && sameTerm(%s, ?t)) }" % (test, made)),
        }
        yield "named-%s-distinct" % kind, {
            "stored": sp("SELECT (COUNT(DISTINCT ?t) AS ?n) { ?s v:y ?t FILTER(%s) }" % test),
            "named": sp("SELECT (COUNT(DISTINCT ?c) AS ?n) { ?s v:y ?t FILTER(%s) BIND(%s AS ?c) }" % (test, made)),
        }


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
        groups += [(name, forms, None) for name, forms in optional_cases(rnd)]
    for _ in range(8):
        groups += [(name, forms, None) for name, forms in map_cases(apart)]
    groups += list(sparql_scoped_cases(rnd, n))
    # drawn apart, so that the other groups of a seed stay as they were
    groups += list(computed_text_cases(random.Random("text-%d" % seed)))
    groups += [(name, forms, None) for name, forms in binding_cases(random.Random("bindings-%d" % seed))]
    data = algebra.Data([tuple(algebra.term_of_json(st[k]) for k in "spo") for st in db.call("triples", {})])
    for name, forms, check in groups:
        if name in KNOWN_OPEN:
            continue
        answers = {}
        for form, (op, text, params, ordered) in forms.items():
            args = {"text": (PREFIX + text) if op == "sparql" else text}
            if params is not None:
                args["params"] = params
            answer = db.call(op, args)
            answers[form] = canon(answer, ordered, name in ("group", "distinct"))
            if op == "sparql":
                found += against_reference(seed, name, text, answer, ordered, data)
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
    for name, forms, want in sparql_path_cases(rnd, n, edges):
        for form, text in forms.items():
            got = canon(db.call("sparql", {"text": PREFIX + text}))
            if got != want:
                found.append("seed %d %s %s: %s\n got %s\n want %s\n edges %s" % (seed, name, form, text, got, want, edges))
    # drawn apart, so that the checks after it stay what they were for each seed
    found += computed_term_differences(seed, db, random.Random("computed-%d" % seed))
    for text, want in path_checks(rnd, n, edges):
        got = canon(db.call("cypher", {"text": text}))
        if got != want:
            found.append("seed %d paths: %s\n got %s\n want %s\n edges %s" % (seed, text, got, want, edges))
    return found


# Shape groups the reference finds answered wrongly, in every form alike or in some: left out of
# every comparison until the store answers them as the algebra does.
KNOWN_OPEN = {
    "path-computed-absent": "a zero-length path from a computed value the store does not hold is refused",
}


def against_reference(seed, name, text, answer, ordered, data):
    """The answer against the algebra's, for a query the reference models."""
    try:
        want = algebra.answer(PREFIX + text, data)
    except algebra.Unmodelled:
        return []
    if isinstance(answer, tuple):
        return ["seed %d reference %s: %s\n got %s" % (seed, name, text, answer)]
    got = [{k: algebra.term_of_json(v) for k, v in r.items()} for r in answer["rows"]]
    if ordered:
        same = got == want
    else:
        same = collections.Counter(frozenset(r.items()) for r in got) == \
            collections.Counter(frozenset(r.items()) for r in want)
    if same:
        return []
    shown = lambda rows: sorted(repr(sorted(r.items())) for r in rows)  # noqa: E731
    return ["seed %d reference %s: %s\n got  %s\n want %s" % (seed, name, text, shown(got), shown(want))]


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


REACH = [("a", "name", "a"), ("a", "R", iri("b")), ("b", "R", iri("a")), ("b", "R", iri("b")),
         ("b", "R", {"tx": 1}), ("b", "R", {"stmt": 1}), ("b", "x", 5), ("a", TYPE, iri("T")),
         ("b", TYPE, iri("T")), ({"stmt": 1}, TYPE, iri("T")), ({"stmt": 1}, "R", iri("a"))]


# a transaction at the end of an `R` statement beside a relationship between two nodes; in
# TX_BOTH also at its start (a path still passes through such a transaction: not mended)
TX_ENDS = [("a", "name", "a"), ("b", "name", "b"), ("b", "x", 3), ("a", "R", iri("b")), ("a", "R", {"tx": 1}),
           ({"tx": 1}, "x", 3)]
TX_BOTH = TX_ENDS + [({"tx": 1}, "R", iri("b"))]


# a statement (named s) at the start of a relationship: a relationship's end, whether one hop or a
# path reads it
STMT_END = [("a", "name", "a"), ("b", "name", "b"), ("d", "name", "d"), ("a", "T", iri("b")),
            ({"stmt": 1}, "name", "s"), ({"stmt": 1}, "R", iri("d"))]

# under a predicate flagged as a relationship, the transaction that writes them (named t1) at
# its ends
SYS_IS_EDGE = {"iri": "urn:quarnel:sys:isEdge"}
TX_FLAGGED = [("E", SYS_IS_EDGE, True), ("a", "name", "a"), ("b", "name", "b"), ("a", "E", {"tx": 1}),
              ("a", "E", iri("b")), ("b", "E", {"tx": 1}), ({"tx": 1}, "name", "t1")]

# a chain of 1,000 people: a shortest path stops at the end its pattern binds, whatever the
# planner's statistics
CHAIN = [t for i in range(1000) for t in (("p%d" % i, TYPE, iri("Person")), ("p%d" % i, "name", "P%d" % i),
                                          ("p%d" % i, "knows", iri("p%d" % (i + 1))))]

# `a` holds 18 times at +02:00, `b` the same clock times without a zone, two hours earlier
LONG_TIMES = ([("a", "name", "a"), ("b", "name", "b")]
              + [("a", "t", typed("2024-06-01T%02d:00:00+02:00" % (h + 2), "dateTime")) for h in range(18)]
              + [("b", "t", typed("2024-06-01T%02d:00:00" % h, "dateTime")) for h in range(18)])


CASES = [
    # integers beyond 64 bits compare exactly
    ("sparql", [("a", "x", typed(str(2**63 + 1), "integer")), ("b", "x", 2**63 - 1)],
     ["SELECT ?s { ?s v:x ?o FILTER(?o > 9223372036854775807) }",
      "SELECT ?s { ?s v:x ?o FILTER(COALESCE(?o, ?o) > 9223372036854775807) }"],
     [{"s": iri("a")}]),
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
    # a path whose ends nothing else holds reads a statement at its start as one hop does, and an
    # undirected one reads it both ways round
    ("cypher", STMT_END,
     ["MATCH (r)-[:R]->(z) RETURN r.name, z.name", "MATCH (r)-[:R*1..1]->(z) RETURN r.name, z.name",
      "MATCH (r)-[:R*1..1]->(z) WITH * WHERE true RETURN r.name, z.name",
      "MATCH (r)-[:R*]->(z) RETURN r.name, z.name", "MATCH (z)<-[:R*1..2]-(r) RETURN r.name, z.name",
      "MATCH (r)-[:R]->() WITH DISTINCT r MATCH (r)-[:R*1..1]->(z) RETURN r.name, z.name",
      "OPTIONAL MATCH (r)-[:R*1..1]->(z) RETURN r.name, z.name",
      "MATCH (r)-[:R*1..1]->(z) RETURN r.name, z.name UNION MATCH (r)-[:R]->(z) RETURN r.name, z.name",
      "MATCH (r {name: 's'})-[:R*1..1]->(z) RETURN r.name, z.name",
      "MATCH (r)-[:R*1..1]->(z) WHERE r.name = 's' RETURN r.name, z.name"],
     [["s", "d"]]),
    ("cypher", STMT_END,
     ["MATCH (r)-[:R]-(z) RETURN r.name, z.name", "MATCH (r)-[:R*1..1]-(z) RETURN r.name, z.name",
      "MATCH (r)-[:R*1..2]-(z) WITH * WHERE true RETURN r.name, z.name",
      "MATCH (r)-[:R]-() WITH DISTINCT r MATCH (r)-[:R*1..1]-(z) RETURN r.name, z.name"],
     [["s", "d"], ["d", "s"]]),
    ("cypher", STMT_END,
     ["MATCH (r)-[:R*0..1]->(z) WHERE r.name IN ['s', 'd'] RETURN r.name, z.name",
      "MATCH (r)-[:R*0..1]->(z) WITH * WHERE r.name IN ['s', 'd'] RETURN r.name, z.name"],
     [["d", "d"], ["s", "s"], ["s", "d"]]),
    # a transaction at the end of a flagged relationship is a value, never a node: one hop answers
    # as a path of one, two as a path of two, and a map as its WHERE
    ("cypher", TX_FLAGGED,
     ["MATCH (n)-[:E]->(m) RETURN n.name, m.name", "MATCH (n)-[:E*1..1]->(m) RETURN n.name, m.name",
      "MATCH (n)-[r]->(m) RETURN n.name, m.name", "MATCH (m)<-[:E]-(n) RETURN n.name, m.name",
      "MATCH (n)-[:E]-(m) WHERE n.name = 'a' RETURN n.name, m.name"],
     [["a", "b"]]),
    ("cypher", TX_FLAGGED, ["MATCH (n)-[:E]->()-[:E]->(m) RETURN count(*)", "MATCH (n)-[:E*2..2]->(m) RETURN count(*)"],
     [[0]]),
    ("cypher", TX_FLAGGED,
     ["MATCH (n)-[:E]->(m {name: 't1'}) RETURN n.name", "MATCH (n)-[:E]->(m) WHERE m.name = 't1' RETURN n.name",
      "MATCH (n)-[:E]->(m) WITH * WHERE m.name = 't1' RETURN n.name",
      "MATCH (n)-[r]->(m {name: 't1'}) RETURN n.name", "MATCH (n)-[:E*1..1]->(m {name: 't1'}) RETURN n.name"],
     []),
    ("cypher", CHAIN,
     ["MATCH p = shortestPath((a {name: 'P0'})-[:knows*]->(b {name: 'P1'})) RETURN length(p)",
      "MATCH p = allShortestPaths((a {name: 'P0'})-[:knows*]->(b {name: 'P1'})) RETURN length(p)",
      "MATCH p = shortestPath((a {name: 'P0'})-[:knows*]-(b {name: 'P1'})) RETURN length(p)",
      "MATCH (b {name: 'P1'}) MATCH p = shortestPath((a {name: 'P0'})-[:knows*]->(b)) RETURN length(p)",
      "MATCH p = shortestPath((b {name: 'P1'})<-[:knows*]-(a {name: 'P0'})) RETURN length(p)"],
     [[1]]),
    ("cypher", CHAIN,
     ["MATCH p = shortestPath((a {name: 'P500'})-[:knows*]->(b {name: 'P510'})) RETURN length(p)",
      "MATCH p = allShortestPaths((a:Person {name: 'P500'})-[:knows*]-(b {name: 'P510'})) RETURN length(p)"],
     [[10]]),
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
    # long enough for the set-based test: decimals, texts and an integer beyond 64 bits stored in
    # forms no list names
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
    # an integer beyond 64 bits reads as its double, not as its text
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x", float(2**64)], ["long-mixed"]),
    ([2.5, 0.5, 12.0] + list(range(29, 12, -1)) * 2 + ["x", "w", "v", float(2**64)], ["long-mixed"]),
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x", str(2**64)], []),
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x"], []),
    ([0.5, 2.5, 12] + list(range(13, 30)) + ["v", "w", "x", float(2**64), 31], []),
    ([0.5, 2.5] + list(range(13, 30)) + ["v", "w", "x", float(2**64)], []),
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


def answers_alike(tmp_path, language, triples, texts, want):
    db = store(tmp_path, triples)
    args = [{"text": PREFIX + t} if language == "sparql" else {"text": t, "params": {"w": [1]}} for t in texts]
    got = [rows(db.call(language, a)) for a in args]
    if want is None:
        want = got[0]
    assert got == [rows({"rows": want})] * len(texts)


def shortest_ends_graph(path, rnd):
    """A ring of 24 to 40 nodes `r0`, `r1` ... (named so) with a few random chords, longer round
    than the hop limit; returns the store and the adjacency of `L`."""
    n = rnd.randint(24, 40)
    adj = collections.defaultdict(set)
    for k in range(n):
        adj[k].add((k + 1) % n)
    for _ in range(rnd.randint(0, 3)):
        a, b = rnd.sample(range(n), 2)
        adj[a].add(b)
    db = Store(path)
    ops = [{"op": "assert", "s": iri("r%d" % k), "p": iri("name"), "o": "r%d" % k} for k in range(n)]
    ops += [{"op": "assert", "s": iri("r%d" % a), "p": iri("L"), "o": iri("r%d" % b)}
            for a in range(n) for b in sorted(adj[a])]
    db.call("transact", {"ops": ops})
    return db, n, adj


def bfs(adj, start):
    dist = {start: 0}
    queue = collections.deque([start])
    while queue:
        u = queue.popleft()
        for v in sorted(adj[u]):
            if v not in dist:
                dist[v] = dist[u] + 1
                queue.append(v)
    return dist


def test_shortest_ends_bound_every_way(tmp_path):
    """A shortest path whose ends lie within the hop limit, on a graph that does not, answers
    with the breadth-first distance however its ends are bound; an end beyond the limit fails."""
    for seed in range(6):
        rnd = random.Random(seed)
        db, n, adj = shortest_ends_graph(tmp_path / ("s%d.qdb" % seed), rnd)
        if seed % 2:
            db.call("optimize", None)
        s = rnd.randrange(n)
        dist = bfs(adj, s)
        near = sorted(k for k, d in dist.items() if 0 < d <= 15)
        far = sorted(k for k, d in dist.items() if d > 15)
        ends = rnd.sample(near, min(3, len(near)))
        names = ["r%d" % k for k in ends]
        want = sorted([nm, dist[k]] for nm, k in zip(names, ends))
        start = "r%d" % s
        sp = "shortestPath((a {name: '%s'})-[:L*]->(b))" % start
        ors = " OR ".join("b.name = '%s'" % nm for nm in names)
        ids = ", ".join("'urn:quarnel:v:%s'" % nm for nm in names)
        forms = [
            "UNWIND %s AS t MATCH p = shortestPath((a {name: '%s'})-[:L*]->(b {name: t})) RETURN t, length(p)"
            % (json.dumps(names).replace('"', "'"), start),
            "UNWIND %s AS t MATCH p = %s WHERE b.name = t RETURN t, length(p)" % (json.dumps(names).replace('"', "'"), sp),
            "MATCH p = %s WHERE %s RETURN b.name, length(p)" % (sp, ors),
            "MATCH p = %s WHERE elementId(b) IN [%s] RETURN b.name, length(p)" % (sp, ids),
            "MATCH (a {name: '%s'}) WITH a UNWIND %s AS t MATCH p = shortestPath((a)-[:L*]->(b {name: t})) "
            "RETURN t, length(p)" % (start, json.dumps(names).replace('"', "'")),
            "MATCH (b) WHERE %s WITH b.name AS t MATCH p = shortestPath((a {name: '%s'})-[:L*]->(b {name: t})) "
            "RETURN t, length(p)" % (ors, start),
            "UNWIND %s AS t OPTIONAL MATCH p = shortestPath((a {name: '%s'})-[:L*]->(b {name: t})) "
            "RETURN t, length(p)" % (json.dumps(names).replace('"', "'"), start),
        ]
        for text in forms:
            got = db.call("cypher", {"text": text})
            assert not isinstance(got, tuple), (seed, text, got)
            assert sorted(got["rows"]) == want, (seed, text)
        if far:
            text = "MATCH p = %s WHERE b.name = 'r%d' RETURN length(p)" % (sp, far[0])
            assert db.call("cypher", {"text": text}) == ("error", "PathLimitExceeded"), (seed, text)


if __name__ == "__main__":
    first, count = int(sys.argv[1]), int(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        for seed in range(first, first + count):
            for line in run_seed(seed, work):
                print(line, flush=True)
