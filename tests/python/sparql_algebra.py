"""A small reference for SPARQL SELECT queries: the query text is read into SPARQL's algebra
(translation of group patterns, property paths, aggregates) and evaluated over solution mappings
held in Python, the way the standard defines each operator, with the store's documented
differences (numbers: only integer, decimal and double, decimals computed as doubles; `=` and
`!=` raise no type errors; SUM and AVG skip what is not a number; a zero-length path matches
the term it starts from).

It reads only what the seeded same-answer test writes. Where a query or a value leaves what it
models (an ordering the standard leaves open, a decimal past a double's precision, a function it
does not know), it raises `Unmodelled` and the caller leaves that query out rather than guess.
"""

import functools
import math
import re
from decimal import Decimal
from fractions import Fraction

XSD = "http://www.w3.org/2001/XMLSchema#"


class Unmodelled(Exception):
    """The query or a value in it is beyond what this reference models."""


class ExprError(Exception):
    """An expression error: a FILTER drops the row, a BIND leaves its variable unbound."""


# --- Terms --------------------------------------------------------------------------------
# ("iri", text), ("int", int), ("dec", Fraction), ("dbl", repr of the float), ("str", text),
# ("lang", text, tag in lower case), ("bool", bool), ("lit", lex, datatype) for other typed
# literals, and ("stmt", n) / ("tx", n) / ("other", json) for the store's own terms. Equal tuples
# are the same RDF term: literals are stored in canonical form, so a value stands for its lex.

def dbl(x):
    return ("dbl", repr(float(x)))


def term_of_json(v):
    """The term an answer or a `triples` statement writes as JSON."""
    if isinstance(v, bool):
        return ("bool", v)
    if isinstance(v, int):
        return ("int", v)
    if isinstance(v, float):
        return dbl(v)
    if isinstance(v, str):
        return ("str", v)
    if isinstance(v, dict):
        if "iri" in v:
            return ("iri", v["iri"])
        if "lang" in v:
            return ("lang", v["lex"], v["lang"].lower())
        if "datatype" in v:
            return typed_term(v["lex"], v["datatype"])
        if "$int" in v:
            return ("int", int(v["$int"]))
        if "stmt" in v:
            return ("stmt", v["stmt"])
        if "tx" in v:
            return ("tx", v["tx"])
    return ("other", repr(v))


def typed_term(lex, datatype):
    name = datatype[len(XSD):] if datatype.startswith(XSD) else None
    if name == "integer":
        return ("int", int(lex))
    if name == "decimal":
        return ("dec", Fraction(Decimal(lex)))
    if name == "double":
        return dbl(float(lex))
    if name == "boolean":
        return ("bool", lex in ("true", "1"))
    if name == "string":
        return ("str", lex)
    return ("lit", lex, datatype)


def numeric(t):
    return t is not None and t[0] in ("int", "dec", "dbl")


def value(t):
    """The exact value of a number: int, Fraction, or a float for what is not finite."""
    if t[0] == "dbl":
        f = float(t[1])
        return Fraction(f) if math.isfinite(f) else f
    if t[0] == "int" and not -2**63 <= t[1] < 2**63:
        raise Unmodelled("integer beyond 64 bits")
    return t[1]


def long_decimal(t):
    return t[0] == "dec" and len(decimal_of(t[1]).as_tuple().digits) > 18


def order_of(a, b):
    """-1, 0 or 1 for two numbers, None where one is NaN. The store may compare a decimal of more
    than 18 digits at a double's precision: where that changes the outcome, it is not modelled."""
    va, vb = value(a), value(b)
    if isinstance(va, float) and math.isnan(va) or isinstance(vb, float) and math.isnan(vb):
        return None
    exact = (va > vb) - (va < vb)
    if long_decimal(a) or long_decimal(b):
        fa, fb = float(a[1] if a[0] == "dec" else va), float(b[1] if b[0] == "dec" else vb)
        if ((fa > fb) - (fa < fb)) != exact:
            raise Unmodelled("a long decimal compared at a double's precision")
    return exact


def decimal_of(f):
    return Decimal(f.numerator) / Decimal(f.denominator)


def as_float(t):
    if t[0] == "dec" and value(t) != Fraction(float(t[1])):
        raise Unmodelled("decimal not held exactly by a double")
    return float(t[1])


def is_literal(t):
    return t[0] in ("int", "dec", "dbl", "str", "lang", "bool", "lit")


def text_of(t):
    """The lexical form (STR, GROUP_CONCAT) where it is fixed without guessing."""
    kind = t[0]
    if kind in ("str", "lang"):
        return t[1]
    if kind == "int":
        return str(t[1])
    if kind == "bool":
        return "true" if t[1] else "false"
    if kind == "iri":
        return t[1]
    if kind == "dec":
        s = format(decimal_of(t[1]).normalize(), "f")
        return s if "." in s else s + ".0"
    if kind == "dbl":
        return double_text(float(t[1]))
    raise Unmodelled("lexical form of %r" % (t,))


def double_text(x):
    """The canonical lexical form of a double: the shortest digits that read back as `x`, one
    before the point and at least one after it, and the exponent: 2.5E0, 1.0E21, -0.0E0."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "INF" if x > 0 else "-INF"
    sign = "-" if math.copysign(1, x) < 0 else ""
    if x == 0:
        return sign + "0.0E0"
    d = Decimal(repr(abs(x)))
    digits = "".join(map(str, d.as_tuple().digits)).rstrip("0")
    return "%s%s.%sE%d" % (sign, digits[0], digits[1:] or "0", d.adjusted())


def datatype_of(t):
    """DATATYPE of a term: an IRI has none."""
    names = {"int": "integer", "dec": "decimal", "dbl": "double", "str": "string", "bool": "boolean"}
    if t[0] in names:
        return ("iri", XSD + names[t[0]])
    if t[0] == "lang":
        return ("iri", "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString")
    if t[0] == "lit":
        return ("iri", t[2])
    if t[0] == "iri":
        raise ExprError("DATATYPE of an IRI")
    raise Unmodelled("DATATYPE of %r" % (t,))


# --- Expressions --------------------------------------------------------------------------

def ebv(t):
    kind = t[0]
    if kind == "bool":
        return t[1]
    if kind == "str":
        return t[1] != ""
    if kind in ("int", "dec"):
        return t[1] != 0
    if kind == "dbl":
        f = float(t[1])
        return not (f == 0 or math.isnan(f))
    if kind == "lang":
        raise Unmodelled("effective boolean value of a language-tagged string")
    raise ExprError("no effective boolean value")


def equal(a, b):
    """`=`: numbers by value, other terms by identity (no type error, as the store does)."""
    if numeric(a) and numeric(b):
        return order_of(a, b) == 0
    if a[0] == "lit" or b[0] == "lit":
        raise Unmodelled("= on a literal of another datatype")
    return a == b


def less(a, b):
    if numeric(a) and numeric(b):
        return order_of(a, b) == -1
    if a[0] == b[0] and a[0] in ("str", "bool"):
        return a[1] < b[1]
    if a[0] == b[0] and a[0] in ("lang", "iri", "lit"):
        raise Unmodelled("ordering of %s" % a[0])
    raise ExprError("not comparable")


def compare(op, a, b):
    if op == "=":
        return equal(a, b)
    if op == "!=":
        return not equal(a, b)
    if op == "<":
        return less(a, b)
    if op == ">":
        return less(b, a)
    if op == "<=":
        return less(a, b) or equal(a, b)
    if op == ">=":
        return less(b, a) or equal(a, b)
    raise Unmodelled(op)


def arith(op, a, b):
    if not (numeric(a) and numeric(b)):
        raise ExprError("arithmetic on a term that is no number")
    if a[0] == "int" and b[0] == "int" and op in "+-*":
        r = {"+": a[1] + b[1], "-": a[1] - b[1], "*": a[1] * b[1]}[op]
        if not -2**63 <= r < 2**63:
            raise Unmodelled("integer overflow")
        return ("int", r)
    if op == "/" and (b[0] == "int" or b[0] == "dec") and b[1] == 0:
        raise Unmodelled("division by an exact zero")
    x, y = as_float(a), as_float(b)
    if op == "/" and y == 0:
        raise Unmodelled("division by a zero double")
    for v in (a, b):
        if v[0] == "int" and abs(v[1]) > 2**53:
            raise Unmodelled("integer beyond a double's precision in double arithmetic")
    return dbl({"+": lambda: x + y, "-": lambda: x - y, "*": lambda: x * y, "/": lambda: x / y}[op]())


def cast(name, t):
    """xsd:integer of an integer and xsd:double of a number; other casts are lenient in the
    store's own way (and a decimal computes as a double)."""
    if name == "integer" and t[0] == "int":
        return t
    if name == "double" and numeric(t):
        if t[0] == "int" and abs(t[1]) > 2**53:
            raise Unmodelled("integer beyond a double's precision")
        return dbl(as_float(t))
    raise Unmodelled("cast to %s of %r" % (name, t))


class Ctx:
    def __init__(self, data, outer=None):
        self.data = data
        self.outer = outer or {}


def lookup(mu, ctx, name):
    t = mu.get(name)
    if t is None:
        t = ctx.outer.get(name)
    return t


def ev(e, mu, ctx):
    """The term `e` gives over solution `mu`, or ExprError."""
    kind = e[0]
    if kind == "var":
        t = lookup(mu, ctx, e[1])
        if t is None:
            raise ExprError("unbound")
        return t
    if kind == "const":
        return e[1]
    if kind in ("or", "and"):
        # one operand of the deciding value decides, errors of the others notwithstanding
        decides = kind == "or"
        err = None
        for x in e[1:]:
            try:
                if ebv(ev(x, mu, ctx)) == decides:
                    return ("bool", decides)
            except ExprError as ex:
                err = ex
        if err:
            raise err
        return ("bool", not decides)
    if kind == "not":
        return ("bool", not ebv(ev(e[1], mu, ctx)))
    if kind == "cmp":
        return ("bool", compare(e[1], ev(e[2], mu, ctx), ev(e[3], mu, ctx)))
    if kind == "arith":
        return arith(e[1], ev(e[2], mu, ctx), ev(e[3], mu, ctx))
    if kind == "neg":
        t = ev(e[1], mu, ctx)
        if not numeric(t):
            raise ExprError("negation of no number")
        if t[0] == "dec":
            return dbl(-as_float(t))  # decimals compute as doubles
        if t[0] == "dbl":
            return dbl(-float(t[1]))
        return (t[0], -t[1])
    if kind == "in":
        left = ev(e[2], mu, ctx)
        err = None
        for x in e[3]:
            try:
                if equal(left, ev(x, mu, ctx)):
                    return ("bool", e[1])
            except ExprError as ex:
                err = ex
        if err:
            raise err
        return ("bool", not e[1])
    if kind == "exists":
        inner = dict(ctx.outer)
        inner.update(mu)
        found = bool(evaluate(e[2], Ctx(ctx.data, inner)))
        return ("bool", found == e[1])
    if kind == "call":
        return call(e[1], e[2], mu, ctx)
    raise Unmodelled("expression %s" % kind)


def call(name, args, mu, ctx):
    if name == "BOUND":
        return ("bool", lookup(mu, ctx, args[0][1]) is not None)
    if name == "COALESCE":
        for x in args:
            try:
                return ev(x, mu, ctx)
            except ExprError:
                pass
        raise ExprError("no argument bound")
    if name == "IF":
        return ev(args[1] if ebv(ev(args[0], mu, ctx)) else args[2], mu, ctx)
    vals = [ev(x, mu, ctx) for x in args]
    if name == "SAMETERM":
        return ("bool", vals[0] == vals[1])
    if name == "ISNUMERIC":
        return ("bool", numeric(vals[0]))
    if name in ("ISIRI", "ISURI"):
        return ("bool", vals[0][0] == "iri")
    if name == "ISLITERAL":
        return ("bool", is_literal(vals[0]))
    if name in ("IRI", "URI"):
        # an IRI is itself; of a string, only an absolute IRI written out: resolving and
        # refusing are not modelled
        if vals[0][0] == "iri":
            return vals[0]
        if vals[0][0] == "str" and re.fullmatch(r"[a-z][a-z0-9+.-]*:[^\s<>\"{}|\\^`%./]*", vals[0][1]):
            return ("iri", vals[0][1])
        raise Unmodelled("IRI of %r" % (vals[0],))
    if name == "STR":
        if vals[0][0] in ("iri", "str", "lang", "int", "bool", "dec", "dbl"):
            return ("str", text_of(vals[0]))
        raise Unmodelled("STR of %r" % (vals[0],))
    if name == "DATATYPE":
        return datatype_of(vals[0])
    if name.startswith("xsd:"):
        return cast(name[4:], vals[0])
    raise Unmodelled("function %s" % name)


# --- Algebra ------------------------------------------------------------------------------
# Patterns: ("bgp", [(s, p, o)]) with p a path, ("join", a, b), ("leftjoin", a, b, expr or
# None), ("union", a, b), ("minus", a, b), ("filter", expr, a), ("extend", a, var, expr),
# ("table", vars, rows), ("graph", term, a), ("project", query), ("unit",).
# Paths: ("link", iri), ("inv", p), ("seq", p, q), ("alt", p, q), ("mod", p, "+"|"*"|"?").

def compatible(m1, m2):
    return all(m2.get(k, v) == v for k, v in m1.items())


def merge(m1, m2):
    m = dict(m1)
    m.update(m2)
    return m


def join(left, right):
    return [merge(a, b) for a in left for b in right if compatible(a, b)]


def evaluate(p, ctx):
    """The multiset of solutions, as a list of dicts from variable name to term."""
    kind = p[0]
    if kind == "unit":
        return [{}]
    if kind == "bgp":
        return bgp(p[1], ctx)
    if kind == "join":
        left = evaluate(p[1], ctx)
        if p[2][0] == "bgp":
            # the store starts a path from the term the left side gives, in the data or not;
            # over terms of the data this is the join itself
            return [m for a in left for m in bgp(p[2][1], ctx, a)]
        return join(left, evaluate(p[2], ctx))
    if kind == "leftjoin":
        left, right = evaluate(p[1], ctx), evaluate(p[2], ctx)
        out = []
        for a in left:
            kept = False
            for b in right:
                if compatible(a, b):
                    m = merge(a, b)
                    if p[3] is None or holds(p[3], m, ctx):
                        out.append(m)
                        kept = True
            if not kept:
                out.append(a)
        return out
    if kind == "union":
        return evaluate(p[1], ctx) + evaluate(p[2], ctx)
    if kind == "minus":
        left, right = evaluate(p[1], ctx), evaluate(p[2], ctx)
        return [a for a in left
                if not any(compatible(a, b) and set(a) & set(b) for b in right)]
    if kind == "filter":
        return [m for m in evaluate(p[2], ctx) if holds(p[1], m, ctx)]
    if kind == "extend":
        out = []
        for m in evaluate(p[1], ctx):
            if p[2] in m:
                raise Unmodelled("BIND of a variable already in scope")
            try:
                m = merge(m, {p[2]: ev(p[3], m, ctx)})
            except ExprError:
                pass
            out.append(m)
        return out
    if kind == "table":
        return [dict(r) for r in p[2]]
    if kind == "graph":
        if p[1][0] != "iri" or p[1][1] in ctx.data.graphs:
            raise Unmodelled("GRAPH over a graph that exists, or a graph variable")
        return []
    if kind == "project":
        # a sub-select sees nothing from outside, not even inside EXISTS
        return select(p[1], Ctx(ctx.data))
    raise Unmodelled("pattern %s" % kind)


def holds(e, m, ctx):
    try:
        return ebv(ev(e, m, ctx))
    except ExprError:
        return False


def bgp(triples, ctx, start=None):
    """Matches of the triple patterns, one after another (a join), each path with the ends the
    patterns before it bound; repeated paths wait for an end where another pattern gives one."""
    sols = [dict(start or {})]
    todo = list(triples)
    while todo:
        bound = set().union(*sols) | set(ctx.outer) if sols else set()
        pick = next((t for t in todo if not recursive(t[1]) or fixed(t[0], bound) or fixed(t[2], bound)),
                    todo[0])
        todo.remove(pick)
        s, path, o = pick
        nxt = []
        for m in sols:
            sv, ov = resolve(s, m, ctx), resolve(o, m, ctx)
            for a, b in path_pairs(path, sv, ov, ctx.data):
                got = dict(m)
                if bind(got, s, a) and bind(got, o, b):
                    nxt.append(got)
        sols = nxt
    return sols


def recursive(path):
    return path[0] == "mod" or any(recursive(p) for p in path[1:] if isinstance(p, tuple))


def fixed(node, bound):
    return node[0] == "const" or node[1] in bound


def resolve(node, m, ctx):
    if node[0] == "var":
        return lookup(m, ctx, node[1])
    return node[1]


def bind(m, node, t):
    if node[0] != "var":
        return True
    if node[1] in m:
        return m[node[1]] == t
    m[node[1]] = t
    return True


def path_pairs(path, s, o, data):
    """(start, end) of every match of `path` from `s` to `o` (None: either), with repeats as
    the path's algebra keeps them."""
    kind = path[0]
    if kind == "link":
        return [(a, b) for a, b in data.edges.get(path[1], ())
                if (s is None or a == s) and (o is None or b == o)]
    if kind == "inv":
        return [(a, b) for b, a in path_pairs(path[1], o, s, data)]
    if kind == "alt":
        return path_pairs(path[1], s, o, data) + path_pairs(path[2], s, o, data)
    if kind == "seq":
        out = []
        for a, mid in path_pairs(path[1], s, None, data):
            out += [(a, b) for _, b in path_pairs(path[2], mid, o, data)]
        return out
    if kind == "mod":
        if s is None and o is None:
            # every term of the graph starts one
            return [pair for x in sorted(data.nodes, key=repr) for pair in reach(path[1], x, path[2], data, None)]
        if s is None:
            return [(a, b) for b, a in reach(("inv", path[1]), o, path[2], data, s)]
        return reach(path[1], s, path[2], data, o)
    raise Unmodelled("path %s" % kind)


def reach(step, start, mod, data, end):
    """Distinct ends from `start`: ZeroOrOnePath, ZeroOrMorePath and OneOrMorePath each keep a
    node once."""
    ends = []
    if mod in "*?":
        ends.append(start)
    frontier = [start]
    seen = set()
    while frontier:
        nxt = []
        for x in frontier:
            for _, b in path_pairs(step, x, None, data):
                if b not in seen:
                    seen.add(b)
                    nxt.append(b)
        frontier = [] if mod == "?" else nxt
        for b in nxt:
            if b not in ends:
                ends.append(b)
    return [(start, b) for b in ends if end is None or b == end]


# --- Queries: projection, grouping, aggregates, ordering ----------------------------------

def select(q, ctx):
    sols = evaluate(q["where"], ctx)
    if q["group"] is not None or q["aggregates"]:
        sols = aggregate(q, sols, ctx)
    else:
        for var, expr in q["computed"]:
            sols = extend_all(sols, var, expr, ctx)
    ties = False
    if q["order"]:
        sols, ties = order(sols, q["order"], ctx)
    names = q["vars"]
    if names is not None:
        sols = [{k: v for k, v in m.items() if k in names} for m in sols]
    if q["distinct"]:
        seen, out = set(), []
        for m in sols:
            key = tuple(sorted(m.items()))
            if key not in seen:
                seen.add(key)
                out.append(m)
        sols = out
    if q["limit"] is not None:
        if not q["order"] or ties:
            raise Unmodelled("a LIMIT over rows in no fixed order")
        sols = sols[q["offset"]:q["offset"] + q["limit"]]
    return sols


def extend_all(sols, var, expr, ctx):
    out = []
    for m in sols:
        if var in m:
            raise Unmodelled("a projected expression over a variable in scope")
        try:
            m = merge(m, {var: ev(expr, m, ctx)})
        except ExprError:
            pass
        out.append(m)
    return out


def aggregate(q, sols, ctx):
    keys = q["group"] or []
    groups = {}
    for m in sols:
        key = []
        for e in keys:
            try:
                key.append(ev(e, m, ctx))
            except ExprError:
                key.append(None)
        groups.setdefault(tuple(key), []).append(m)
    if not keys and not groups:
        groups[()] = []
    out = []
    for key, members in groups.items():
        row = {}
        for e, k in zip(keys, key):
            if e[0] == "var" and k is not None:
                row[e[1]] = k
            elif e[0] != "var":
                raise Unmodelled("GROUP BY an expression")
        for var, agg in q["aggregates"]:
            try:
                row[var] = fold(agg, members, ctx)
            except ExprError:
                pass
        out.append(row)
    return out


def fold(agg, members, ctx):
    name, distinct, arg = agg
    if arg == "*":
        if distinct:
            raise Unmodelled("COUNT(DISTINCT *)")
        return ("int", len(members))
    vals = []
    for m in members:
        try:
            vals.append(ev(arg, m, ctx))
        except ExprError:
            pass
    if distinct:
        vals = list(dict.fromkeys(vals))
    if name == "COUNT":
        return ("int", len(vals))
    if name in ("SUM", "AVG"):
        # the store skips what is no number: skipping all of it leaves the sum of nothing
        nums = [v for v in vals if numeric(v)]
        if not nums:
            return ("int", 0)
        if all(v[0] == "int" for v in nums) and name == "SUM":
            total = sum(v[1] for v in nums)
            if not -2**63 <= total < 2**63:
                raise Unmodelled("integer overflow")
            return ("int", total)
        # decimals compute as doubles; a double sum is fixed whatever order the rows come in
        # only where every partial sum is exact
        if len(nums) == 1 and not (nums[0][0] == "dbl" and float(nums[0][1]) == 0) and name == "SUM":
            return dbl(as_float(nums[0]))
        values = [value(v) for v in nums]
        floats = [v for v in values if isinstance(v, float)]
        if floats:
            total = math.nan if math.isnan(sum(floats)) else sum(floats)
        else:
            if any(v.denominator > 1024 or abs(v) > 2**40 for v in map(Fraction, values)):
                raise Unmodelled("a double sum that rounds")
            total = sum(values)
            if total == 0 and any(v[0] == "dbl" for v in nums):
                raise Unmodelled("the sign of a zero sum")
        return dbl(float(total) / len(nums) if name == "AVG" else float(total))
    if name == "GROUP_CONCAT":
        if len(vals) > 1:
            raise Unmodelled("GROUP_CONCAT of several values: their order is open")
        return ("str", "".join(text_of(v) for v in vals))
    raise Unmodelled("aggregate %s" % name)


def order(sols, keys, ctx):
    def key_cmp(a, b):
        if a is None or b is None:
            return (a is not None) - (b is not None)
        if a == b:
            return 0
        if numeric(a) and numeric(b):
            c = order_of(a, b)
            if c is None:
                raise Unmodelled("ordering of NaN")
            return c
        if a[0] == b[0] and a[0] in ("iri", "str"):
            return (a[1] > b[1]) - (a[1] < b[1])
        raise Unmodelled("ordering of %s against %s" % (a[0], b[0]))

    def row_cmp(m1, m2):
        for e, desc in keys:
            a, b = term_or_none(e, m1, ctx), term_or_none(e, m2, ctx)
            c = key_cmp(a, b)
            if c:
                return -c if desc else c
        return 0

    out = sorted(sols, key=functools.cmp_to_key(row_cmp))
    ties = any(row_cmp(x, y) == 0 and x != y for x, y in zip(out, out[1:]))
    return out, ties


def term_or_none(e, m, ctx):
    try:
        return ev(e, m, ctx)
    except ExprError:
        return None


# --- Data ---------------------------------------------------------------------------------

class Data:
    """The statements a query reads: edges by predicate IRI, and the named graphs."""

    def __init__(self, statements, graphs=()):
        self.edges = {}
        self.nodes = set()
        for s, p, o in statements:
            if p[0] == "iri":
                self.edges.setdefault(p[1], []).append((s, o))
            self.nodes |= {s, o}
        self.graphs = set(graphs)


# --- Reading the text ---------------------------------------------------------------------

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<iri><[^<>"{}|^`\\\s]*>)
  | (?P<string>"(?:[^"\\]|\\.)*")
  | (?P<var>[?$][A-Za-z_][A-Za-z_0-9]*)
  | (?P<number>[0-9]+\.?[0-9]*(?:[eE][+-]?[0-9]+)?|\.[0-9]+(?:[eE][+-]?[0-9]+)?)
  | (?P<lang>@[A-Za-z]+(?:-[A-Za-z0-9]+)*)
  | (?P<name>[A-Za-z_][A-Za-z_0-9-]*(?::[A-Za-z_0-9-]*)?|:[A-Za-z_0-9-]*)
  | (?P<punct>&&|\|\||!=|<=|>=|\^\^|[{}().;,*+?/|^!=<>-])
  | (?P<other>.)
""", re.X | re.S)

KEYWORDS = {"SELECT", "DISTINCT", "WHERE", "OPTIONAL", "MINUS", "UNION", "FILTER", "BIND", "AS",
            "VALUES", "GRAPH", "EXISTS", "NOT", "IN", "GROUP", "BY", "ORDER", "DESC", "ASC",
            "LIMIT", "OFFSET", "UNDEF", "PREFIX"}
AGGREGATES = {"COUNT", "SUM", "AVG", "GROUP_CONCAT", "MIN", "MAX", "SAMPLE"}
WORDS = KEYWORDS | AGGREGATES


def tokens(text):
    out = []
    for m in TOKEN.finditer(text):
        kind, tok = m.lastgroup, m.group()
        if kind == "ws":
            continue
        if kind == "other":
            raise Unmodelled("text at %r" % text[m.start():m.start() + 20])
        if kind == "name" and tok.upper() in WORDS:
            tok = tok.upper()
        out.append((kind, tok))
    out.append(("end", ""))
    return out


class Reader:
    def __init__(self, text):
        self.toks = tokens(text)
        self.i = 0
        self.prefixes = {}
        self.aggs = []

    def peek(self, k=0):
        return self.toks[self.i + k][1] if self.i + k < len(self.toks) else None

    def kind(self):
        return self.toks[self.i][0] if self.i < len(self.toks) else None

    def take(self, want=None):
        tok = self.toks[self.i][1]
        if want is not None and tok != want:
            raise Unmodelled("expected %s at %r" % (want, tok))
        self.i += 1
        return tok

    def accept(self, want):
        if self.peek() == want:
            self.i += 1
            return True
        return False

    # query
    def query(self):
        while self.accept("PREFIX"):
            name = self.take()
            self.prefixes[name.rstrip(":")] = self.take()[1:-1]
        q = self.select()
        if self.kind() != "end":
            raise Unmodelled("text after the query: %r" % self.peek())
        return q

    def select(self):
        self.take("SELECT")
        q = {"distinct": self.accept("DISTINCT"), "vars": [], "computed": [], "aggregates": [],
             "group": None, "order": [], "limit": None, "offset": 0}
        if self.accept("*"):
            q["vars"] = None
        while q["vars"] is not None and self.peek() != "{" and self.peek() != "WHERE":
            if self.kind() == "var":
                q["vars"].append(self.take()[1:])
            else:
                self.take("(")
                self.aggs = []
                e = self.expr()
                self.take("AS")
                var = self.take()[1:]
                self.take(")")
                if self.aggs:
                    if e[0] != "agg":
                        raise Unmodelled("an expression over aggregates")
                    q["aggregates"].append((var, e[1]))
                else:
                    q["computed"].append((var, e))
                q["vars"].append(var)
        self.accept("WHERE")
        q["where"] = self.group()
        if self.accept("GROUP"):
            self.take("BY")
            q["group"] = []
            while self.kind() == "var" or self.peek() == "(":
                q["group"].append(self.primary())
        if self.accept("ORDER"):
            self.take("BY")
            while True:
                if self.peek() in ("ASC", "DESC"):
                    desc = self.take() == "DESC"
                    self.take("(")
                    e = self.expr()
                    self.take(")")
                    q["order"].append((e, desc))
                elif self.kind() == "var" or self.peek() == "(" or self.peek(1) == "(":
                    q["order"].append((self.primary(), False))
                else:
                    break
        while self.peek() in ("LIMIT", "OFFSET"):
            word = self.take()
            q["limit" if word == "LIMIT" else "offset"] = int(self.take())
        if q["computed"] and q["aggregates"]:
            raise Unmodelled("computed values beside aggregates")
        return q

    # group graph patterns, translated as the standard's 18.2.2 does
    def group(self):
        self.take("{")
        if self.peek() == "SELECT":
            q = self.select()
            self.take("}")
            return ("project", q)
        g = ("unit",)
        filters = []
        triples = []

        def flush():
            nonlocal g, triples
            if triples:
                g = joined(g, ("bgp", triples))
                triples = []

        while not self.accept("}"):
            word = self.peek()
            if word == "FILTER":
                self.take()
                filters.append(self.constraint())
            elif word == "OPTIONAL":
                self.take()
                flush()
                p = self.group()
                if p[0] == "filter":
                    g = ("leftjoin", g, p[2], p[1])
                else:
                    g = ("leftjoin", g, p, None)
            elif word == "MINUS":
                self.take()
                flush()
                g = ("minus", g, self.group())
            elif word == "BIND":
                self.take()
                flush()
                self.take("(")
                e = self.expr()
                self.take("AS")
                var = self.take()[1:]
                self.take(")")
                g = ("extend", g, var, e)
            elif word == "VALUES":
                self.take()
                flush()
                g = joined(g, self.values())
            elif word == "GRAPH":
                self.take()
                flush()
                name = self.term()
                g = joined(g, ("graph", name[1] if name[0] == "const" else name, self.group()))
            elif word == "{":
                flush()
                p = self.group()
                while self.accept("UNION"):
                    p = ("union", p, self.group())
                g = joined(g, p)
            elif word == ".":
                self.take()
            else:
                self.triples(triples)
        flush()
        if filters:
            # the filters of a group are one filter of their conjunction over all of it
            g = ("filter", ("and",) + tuple(filters), g)
        return g

    def values(self):
        var = self.take()[1:]
        self.take("{")
        rows = []
        while not self.accept("}"):
            if self.accept("UNDEF"):
                rows.append({})
            else:
                rows.append({var: self.term()[1]})
        return ("table", [var], rows)

    def triples(self, out):
        s = self.term()
        while True:
            p = self.path()
            while True:
                o = self.term()
                out.append((s, p, o))
                if not self.accept(","):
                    break
            if not self.accept(";"):
                break
            if self.peek() in (".", "}"):
                break

    def chain(self, operand, ops, node):
        """Operands joined by left-associative operators."""
        e = operand()
        while self.peek() in ops and self.kind() == "punct":
            op = self.take()
            e = node(op, e, operand())
        return e

    def path(self):
        if self.kind() == "var":
            raise Unmodelled("variable predicate")
        return self.chain(self.path_seq, ("|",), lambda op, a, b: ("alt", a, b))

    def path_seq(self):
        return self.chain(self.path_elt, ("/",), lambda op, a, b: ("seq", a, b))

    def path_elt(self):
        if self.accept("^"):
            return ("inv", self.path_elt())
        if self.accept("("):
            p = self.path()
            self.take(")")
        elif self.peek() == "a" and self.kind() == "name":
            self.take()
            p = ("link", "http://www.w3.org/1999/02/22-rdf-syntax-ns#type")
        else:
            t = self.term()
            if t[0] != "const" or t[1][0] != "iri":
                raise Unmodelled("path step %r" % (t,))
            p = ("link", t[1][1])
        if self.peek() in ("+", "*", "?") and self.kind() == "punct":
            p = ("mod", p, self.take())
        return p

    def term(self):
        kind, tok = self.toks[self.i]
        if kind == "var":
            self.i += 1
            return ("var", tok[1:])
        if kind == "iri":
            self.i += 1
            return ("const", ("iri", tok[1:-1]))
        if tok == "-" and self.toks[self.i + 1][0] == "number":
            self.i += 1
            t = self.term()
            return ("const", arith_neg(t[1]))
        if kind == "number":
            self.i += 1
            if "e" in tok.lower():
                return ("const", dbl(float(tok)))
            if "." in tok:
                return ("const", ("dec", Fraction(Decimal(tok))))
            return ("const", ("int", int(tok)))
        if kind == "string":
            self.i += 1
            lex = tok[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            if self.kind() == "lang":
                return ("const", ("lang", lex, self.take()[1:].lower()))
            if self.accept("^^"):
                dt = self.take()
                dt = dt[1:-1] if dt.startswith("<") else self.expand(dt)
                return ("const", typed_term(lex, dt))
            return ("const", ("str", lex))
        if tok in ("true", "false"):
            self.i += 1
            return ("const", ("bool", tok == "true"))
        if kind == "name" and ":" in tok:
            self.i += 1
            return ("const", ("iri", self.expand(tok)))
        raise Unmodelled("term %r" % tok)

    def expand(self, name):
        prefix, local = name.split(":", 1)
        if prefix not in self.prefixes:
            raise Unmodelled("prefix %s" % prefix)
        return self.prefixes[prefix] + local

    # expressions
    def constraint(self):
        if self.peek() in ("EXISTS", "NOT"):
            return self.primary()
        if self.peek() == "(":
            self.take()
            e = self.expr()
            self.take(")")
            return e
        return self.primary()

    def expr(self):
        # long chains of || stay one flat node
        return self.chain(self.and_expr, ("||",), lambda op, a, b: a + (b,) if a[0] == "or" else ("or", a, b))

    def and_expr(self):
        return self.chain(self.rel, ("&&",), lambda op, a, b: a + (b,) if a[0] == "and" else ("and", a, b))

    def rel(self):
        e = self.add_expr()
        if self.peek() in ("=", "!=", "<", ">", "<=", ">=") and self.kind() == "punct":
            op = self.take()
            return ("cmp", op, e, self.add_expr())
        if self.peek() == "IN" or (self.peek() == "NOT" and self.peek(1) == "IN"):
            positive = not self.accept("NOT")
            self.take("IN")
            return ("in", positive, e, self.arglist())
        return e

    def add_expr(self):
        return self.chain(self.mul_expr, ("+", "-"), lambda op, a, b: ("arith", op, a, b))

    def mul_expr(self):
        return self.chain(self.unary, ("*", "/"), lambda op, a, b: ("arith", op, a, b))

    def unary(self):
        if self.accept("!"):
            return ("not", self.unary())
        if self.peek() == "-" and self.toks[self.i + 1][0] != "number":
            self.take()
            return ("neg", self.unary())
        return self.primary()

    def arglist(self):
        self.take("(")
        args = []
        while not self.accept(")"):
            args.append(self.expr())
            self.accept(",")
        return args

    def primary(self):
        kind, tok = self.toks[self.i]
        if tok == "(":
            self.take()
            e = self.expr()
            self.take(")")
            return e
        if tok in ("EXISTS", "NOT"):
            self.take()
            positive = tok == "EXISTS"
            if not positive:
                self.take("EXISTS")
            return ("exists", positive, self.group())
        if tok in AGGREGATES:
            self.take()
            self.take("(")
            distinct = self.accept("DISTINCT")
            arg = "*" if self.accept("*") else self.expr()
            if self.accept(";"):
                raise Unmodelled("aggregate options")
            self.take(")")
            self.aggs.append(tok)
            return ("agg", (tok, distinct, arg))
        if kind == "name" and self.toks[self.i + 1][1] == "(" and tok not in ("true", "false"):
            self.take()
            name = tok if tok.startswith("xsd:") else tok.upper()
            return ("call", name, self.arglist())
        return self.term()


def arith_neg(t):
    if t[0] == "dbl":
        return dbl(-float(t[1]))
    return (t[0], -t[1])


def joined(g, p):
    return p if g == ("unit",) else ("join", g, p)


def answer(text, data):
    """The solutions of the SELECT `text` over `data`: a list of {variable: term}."""
    return select(Reader(text).query(), Ctx(data))
