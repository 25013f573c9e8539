"""SPARQL: a term made by STRDT, STRLANG, IRI() or a cast answers every reader as the term it
names, written as a constant or read from the store, and DISTINCT changes no answer.

One store holds one term of every kind. Each case takes a reader and one term (or a pair), draws
for each side a form (the written constant, a VALUES cell, the stored term, the made term from
constant arguments, from variables or from the parts of the stored term, another lexical form of
it, a cast of the text, arithmetic past 64 bits that makes a double) and a way the value reaches
the reader (in place, through BIND, COALESCE, a sub-select, DISTINCT or GROUP BY, an OPTIONAL, one
column that holds the stored term on one row and the other form on the next, with or without
DISTINCT), and a use of the reader (BIND, IF, a projection, FILTER, FILTER of its negation, a
FILTER inside OPTIONAL, under DISTINCT or not, and for a comparison of two terms the FILTER of a
DELETE). A join binds the two sides to one variable. The answer is held against the same reader
over the written constants, asked in BIND (a join against sameTerm).

The seeds fix the draw. To hunt with others:
    PYTHONPATH=build/python python3 tests/python/test_made_term_readers.py 100 20
"""

import itertools
import json
import random
import re
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import V, Db, iri

XSD = "http://www.w3.org/2001/XMLSchema#"
PREFIX = "PREFIX v: <%s> PREFIX xsd: <%s> " % (V, XSD)
SEEDS = [1, 2, 3]


class Term:
    """One RDF term in every form it can take.

    `make` is how STRDT, STRLANG or IRI() names it: ("strdt", lexical form, datatype text),
    ("strlang", lexical form, tag) or ("iri", text); `alt` another lexical form (or tag) that
    names the same term, the store holding literals in canonical form. `kind` is what SPARQL
    makes of it: "iri", "num", "bool", "str", "lang", "ill-num", "ill-bool" or "other".
    `computed` are arithmetic that makes the term: (expression with %s for the text of an
    integer, that text)."""

    def __init__(self, name, const, stored, make, kind, alt=None, cast=False, computed=()):
        self.name, self.const, self.stored, self.make, self.kind = name, const, stored, make, kind
        self.alt = alt
        self.cast = cast  # whether SPARQL casts the lexical form to the term's datatype
        self.computed = computed
        self.subject = "v:t_" + name


def literal(name, lex, dt, kind, stored=None, const=None, alt=None, cast=True, computed=()):
    """A typed literal: its constant is "lex"^^dt unless written otherwise."""
    xsd = dt.startswith("xsd:")
    return Term(name, const or '"%s"^^%s' % (lex, dt),
                stored if stored is not None else {"lex": lex, "datatype": (XSD + dt[4:]) if xsd else V + dt[2:]},
                ("strdt", lex, dt), kind, alt, cast and xsd, computed)


def number(name, n, alt):
    """An integer written inline; stored as the JSON number, past 64 bits as its text."""
    stored = n if -2 ** 63 <= n < 2 ** 63 else {"$int": str(n)}
    return literal(name, str(n), "xsd:integer", "num", stored=stored, const=str(n), alt=alt)


def terms(node, bnode, stmt):
    """The table, with the numbers of the node, blank node and statement the store made."""
    def named(name, text, stored):
        return Term(name, "<%s>" % text, stored, ("iri", text), "iri")
    big = 2 ** 63
    return [
        named("node", "urn:quarnel:node:%d" % node, {"node": node}),
        named("bnode", "urn:quarnel:bnode:%d" % bnode, {"bnode": bnode}),
        named("stmt", "urn:quarnel:stmt:%d" % stmt, {"stmt": stmt}),
        named("iri", V + "z", iri("z")),
        # texts that name nothing the store holds
        named("nothing", "urn:x:a", None),
        named("no_node", "urn:quarnel:node:999999", None),
        named("signed_node", "urn:quarnel:node:+%d" % node, None),
        number("int", 7, "+07"),
        number("int59", 2 ** 59 + 1, "0%d" % (2 ** 59 + 1)),
        number("int_neg59", -2 ** 59 - 1, "-0%d" % (2 ** 59 + 1)),
        # at and around both ends of 64 bits, where integers share their doubles
        number("int63max", big - 1, "+%d" % (big - 1)),
        number("int63", big, "+%d" % big),
        number("int63_1", big + 1, "00%d" % (big + 1)),
        number("int64", 2 * big, "+0%d" % (2 * big)),
        number("int_neg63", -big, "-0%d" % big),
        number("int_neg63_1", -big - 1, "-0%d" % (big + 1)),
        number("int_neg63_2", -big - 2, "-00%d" % (big + 2)),
        number("int_huge", 10 ** 20 - 1, "0%d" % (10 ** 20 - 1)),
        # the doubles that integers computed past 64 bits become
        literal("dbl63", "9.223372036854775808E18", "xsd:double", "num", stored=float(big),
                const="9.223372036854775808E18", alt="9223372036854775808e0", computed=[
                    ("(xsd:integer(%s) + 1)", big - 1), ("(STRDT(%s, xsd:integer) + 1)", big - 1),
                    ("(-xsd:integer(%s))", -big), ("(xsd:integer(%s) * 2)", big // 2),
                    ("ABS(xsd:integer(%s))", -big), ("ABS(STRDT(%s, xsd:integer))", -big)]),
        literal("dbl_neg63", "-9.223372036854775808E18", "xsd:double", "num", stored=-float(big),
                const="-9.223372036854775808E18", alt="-0.9223372036854775808E19", computed=[
                    ("(xsd:integer(%s) - 1)", -big), ("(STRDT(%s, xsd:integer) - 2)", -big),
                    ("(-xsd:integer(%s) - 2)", big - 1), ("(xsd:integer(%s) * 2)", -big // 2 - 1)]),
        literal("dec", "1.5", "xsd:decimal", "num", const="1.5", alt="01.50"),
        literal("dec0", "0.0", "xsd:decimal", "num", const="0.0", alt="-0.0"),
        literal("dbl", "2.5E0", "xsd:double", "num", stored=2.5, const="2.5E0", alt="0.25e1"),
        literal("nan", "NaN", "xsd:double", "num"),
        literal("true", "true", "xsd:boolean", "bool", stored=True, const="true", alt="1"),
        literal("false", "false", "xsd:boolean", "bool", stored=False, const="false", alt="0"),
        literal("plain", "ab", "xsd:string", "str", stored="ab", const='"ab"'),
        Term("tagged", '"ab"@en', {"lex": "ab", "lang": "en"}, ("strlang", "ab", "en"), "lang", alt="EN"),
        literal("date", "2024-01-31", "xsd:date", "other"),
        literal("zoned", "2024-01-31+14:00", "xsd:date", "other"),
        literal("zoned_west", "2024-01-30-10:00", "xsd:date", "other"),
        literal("zoned_utc", "2024-01-31Z", "xsd:date", "other", alt="2024-01-31+00:00"),
        literal("datetime", "2024-01-31T10:00:00.000Z", "xsd:dateTime", "other", alt="2024-01-31T10:00:00Z"),
        # ill-typed: the lexical form is none of the type's
        literal("bad_int", "abc", "xsd:integer", "ill-num", cast=False),
        literal("bad_int_dot", "1.0", "xsd:integer", "ill-num", cast=False),
        literal("bad_int_empty", "", "xsd:integer", "ill-num", cast=False),
        literal("bad_dec", "x", "xsd:decimal", "ill-num", cast=False),
        literal("bad_dbl", "abc", "xsd:double", "ill-num", cast=False),
        literal("bad_bool", "yes", "xsd:boolean", "ill-bool", cast=False),
        literal("bad_date", "x", "xsd:date", "other", cast=False),
        literal("bad_datetime", "x", "xsd:dateTime", "other", cast=False),
        literal("long", "5", "xsd:long", "other", cast=False),
        literal("unknown", "x y", "v:dt", "other"),
    ]


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    return open_store(tmp_path_factory.mktemp("made") / "t.qdb")


def open_store(path):
    db = Db(path)
    made = db.cypher_write("CREATE (a:Person {name: 'Ann'})-[r:KNOWS]->(b:Person {name: 'Bob'}) "
                           "RETURN elementId(a), elementId(r)")
    node, stmt = (int(t.rsplit(":", 1)[1]) for t in made["rows"][0])
    db.call("sparql", {"text": PREFIX + "INSERT DATA { v:t_bnode v:p _:b }"})
    bnode = db.call("sparql", {"text": PREFIX + "SELECT ?b { v:t_bnode v:p ?b }"})["rows"][0]["b"]["bnode"]
    table = terms(node, bnode, stmt)
    db.transact([{"op": "assert", "s": iri(t.subject[2:]), "p": iri("p"), "o": t.stored}
                 for t in table if t.stored is not None and t.name != "bnode"])
    # every stored term reads back as one row of its own subject
    for t in table:
        if t.stored is not None:
            assert len(db.call("sparql", {"text": PREFIX + "SELECT ?o { %s v:p ?o }" % t.subject})["rows"]) == 1, t.name
    return db, table


@pytest.fixture(scope="module")
def refs():
    """The reference answers, asked once for all seeds."""
    return {}


# --- the forms of one side -------------------------------------------------------------------

def made_text(t, lex, second):
    fn = {"strdt": "STRDT", "strlang": "STRLANG"}.get(t.make[0])
    return "IRI(%s)" % lex if fn is None else "%s(%s, %s)" % (fn, lex, second)


def quoted(s):
    return json.dumps(s)


def forms_of(t):
    """The forms `t` takes: name -> a function of (side, rnd) giving (patterns, expression)."""
    kind, lex = t.make[0], t.make[1]
    second = t.make[2] if kind == "strdt" else quoted(t.make[2]) if kind == "strlang" else None
    out = {
        "const": lambda i, rnd: ([], t.const),
        "values": lambda i, rnd: (["VALUES ?c%d { %s }" % (i, t.const)], "?c%d" % i),
        "made": lambda i, rnd: ([], made_text(t, quoted(lex), second)),
    }

    def made_var(i, rnd):
        # the arguments as variables the planner cannot read as constants
        pats = ["VALUES ?l%d { %s }" % (i, quoted(lex))] if rnd.random() < 0.5 else ['BIND(%s AS ?l%d)' % (quoted(lex), i)]
        arg = second
        if second is not None and rnd.random() < 0.5:
            pats.append("BIND(%s AS ?d%d)" % (second, i))
            arg = "?d%d" % i
        return pats, made_text(t, "?l%d" % i, arg)
    out["made-var"] = made_var
    if t.alt is not None and kind == "strdt":
        out["const-alt"] = lambda i, rnd: ([], '"%s"^^%s' % (t.alt, second))
        out["made-alt"] = lambda i, rnd: ([], made_text(t, quoted(t.alt), second))
    if t.alt is not None and kind == "strlang":
        out["const-alt"] = lambda i, rnd: ([], '"%s"@%s' % (lex, t.alt))
        out["made-alt"] = lambda i, rnd: ([], made_text(t, quoted(lex), quoted(t.alt)))
    if t.stored is not None:
        out["stored"] = lambda i, rnd: (["%s v:p ?c%d ." % (t.subject, i)], "?c%d" % i)
        part = {"strdt": "DATATYPE", "strlang": "LANG"}.get(kind)
        out["made-stored"] = lambda i, rnd: (
            ["%s v:p ?s%d ." % (t.subject, i)],
            made_text(t, "STR(?s%d)" % i, part and "%s(?s%d)" % (part, i)))
    if t.cast:
        out["cast"] = lambda i, rnd: ([], '%s(%s)' % (second, quoted(rnd.choice([lex, t.alt or lex]))))
    if t.computed:
        def computed(i, rnd):
            form, n = rnd.choice(t.computed)
            return [], form % quoted(str(n))

        def computed_var(i, rnd):
            form, n = rnd.choice(t.computed)
            pats = ["VALUES ?n%d { %s }" % (i, quoted(str(n)))] if rnd.random() < 0.5 else ["BIND(%s AS ?n%d)" % (quoted(str(n)), i)]
            return pats, form % ("?n%d" % i)
        out["computed"] = computed
        out["computed-var"] = computed_var
    return out


CARRIERS = ["inline", "bind", "coalesce", "sub-select", "distinct-sub", "group", "optional", "mixed",
            "distinct-mixed"]


def carry(t, i, carrier, pats, expr):
    """(group elements, expression, tags): how side `i`'s value reaches the reader; `tags` are
    the values ?g<i> takes over the two rows of a mixed column, [None] where there is one row."""
    x = "?x%d" % i
    inner = " ".join(pats + ["BIND(%s AS %s)" % (expr, x)])
    if carrier == "inline":
        return pats, expr, [None]
    if carrier == "bind":
        return [inner], x, [None]
    if carrier == "coalesce":
        return pats + ["BIND(COALESCE(?u%d, %s) AS %s)" % (i, expr, x)], x, [None]
    if carrier == "sub-select":
        return ["{ SELECT (%s AS %s) WHERE { %s } }" % (expr, x, " ".join(pats))], x, [None]
    if carrier == "distinct-sub":
        return ["{ SELECT DISTINCT %s WHERE { %s } }" % (x, inner)], x, [None]
    if carrier == "group":
        return ["{ SELECT %s WHERE { %s } GROUP BY %s }" % (x, inner, x)], x, [None]
    if carrier == "optional":
        return ["OPTIONAL { %s }" % inner], x, [None]
    # one column, the stored term on one row and the other form on the next (a UNION of a
    # stored and a computed column is refused; two OPTIONALs make the same column)
    g = "?g%d" % i
    mixed = ('VALUES %s { "s" "m" } OPTIONAL { %s v:p %s FILTER(%s = "s") } OPTIONAL { %s FILTER(%s = "m") }'
             % (g, t.subject, x, g, inner, g))
    if carrier == "mixed":
        return [mixed], x, ["s", "m"]
    return ["{ SELECT DISTINCT %s WHERE { %s } }" % (x, mixed)], x, [None]


# --- readers ---------------------------------------------------------------------------------

BINARY = {
    "=": "(%s = %s)", "!=": "(%s != %s)", "<": "(%s < %s)", ">": "(%s > %s)", "<=": "(%s <= %s)",
    ">=": "(%s >= %s)", "sameTerm": "sameTerm(%s, %s)", "IN": "(%s IN (%s))", "NOT IN": "(%s NOT IN (%s))",
    # a list of two, the second a term the store holds that is none of the table's
    "IN list": "(%s IN (%s, v:p))", "NOT IN list": "(%s NOT IN (%s, v:p))",
}
# unary readers whose answer is true or false, and those whose answer is a term
TESTS = {"EBV": "%s", "isIRI": "isIRI(%s)", "isBlank": "isBlank(%s)", "isLiteral": "isLiteral(%s)",
         "isNumeric": "isNumeric(%s)"}
VALUES_OF = {"LANG": "LANG(%s)", "DATATYPE": "DATATYPE(%s)", "STR": "STR(%s)"}
CASTS = ["xsd:" + c for c in ["integer", "decimal", "double", "boolean", "string", "date", "dateTime"]]
VALUES_OF.update({c: c + "(%s)" for c in CASTS})
# the two sides bound to one variable, which joins them where they are the same term
JOIN = "join"
READERS = list(BINARY) + [JOIN] + list(TESTS) + list(VALUES_OF)

# how a true-or-false reader is used; the EBV reader only where a truth value is asked for
BOOL_USES = ["bind", "if", "select", "filter", "filter-not", "optional"]
# a comparison of two terms also as the FILTER of a DELETE, which retracts a flag where it holds
PAIR_USES = BOOL_USES + ["delete"]
EBV_USES = ["if", "filter", "filter-not", "optional"]
VALUE_USES = ["bind", "select"]
UNBOUND = "unbound"


def joined(sides):
    """The sides as two groups that bind one variable ?j: a side held in a variable (a stored
    term, a VALUES cell, a carrier's column) binds ?j in its place, any other binds it by BIND."""
    groups = []
    for i, (elements, x, _) in enumerate(sides, 1):
        if re.fullmatch(r"\?\w+", x):
            groups.append(" ".join(re.sub(r"\%s\b" % x, "?j", e) for e in elements))
        else:
            groups.append(" ".join(elements + ["BIND(%s AS ?j)" % x]))
    tags = " ".join("?g%d" % i for i in range(1, len(sides) + 1))
    return "SELECT %s { %s }" % (tags, " ".join("{ %s }" % g for g in groups))


def query(reader, sides, use, distinct):
    """The text of `reader` over `sides`, [(group elements, expression, tags)], used as `use`."""
    if reader == JOIN:
        return joined(sides)
    body = " ".join(e for elements, _, _ in sides for e in elements)
    exprs = [x for _, x, _ in sides]
    e = BINARY[reader] % tuple(exprs) if reader in BINARY else {**TESTS, **VALUES_OF}[reader] % exprs[0]
    tags = " ".join("?g%d" % i for i in range(1, len(sides) + 1))
    d = "DISTINCT " if distinct else ""
    if use == "bind":
        return "SELECT %s?r { %s BIND(%s AS ?r) }" % (d, body, e)
    if use == "if":
        return 'SELECT %s?r { %s BIND(IF(%s, "t", "f") AS ?r) }' % (d, body, e)
    if use == "select":
        return "SELECT %s(%s AS ?r) { %s }" % (d, e, body)
    if use == "filter":
        return "SELECT %s%s { %s FILTER(%s) }" % (d, tags, body, e)
    if use == "filter-not":
        return "SELECT %s%s { %s FILTER(!(%s)) }" % (d, tags, body, e)
    if use == "delete":
        return "DELETE { v:del v:flag ?f } WHERE { v:del v:flag ?f . %s FILTER(%s) }" % (body, e)
    return 'SELECT %s?r { %s OPTIONAL { BIND("kept" AS ?r) FILTER(%s) } }' % (d, body, e)


def answer(db, text, use, tags):
    """What the query says, as a set of one answer per row (a mixed column gives two rows that
    must answer alike): a truth value, a term, UNBOUND, or ("refused", code)."""
    if use == "delete":
        db.transact([{"op": "assert", "s": iri("del"), "p": iri("flag"), "o": 1}])
    try:
        out = db.call("sparql", {"text": PREFIX + text})
    except RuntimeError as e:
        msg = str(e)
        return frozenset([("refused", json.loads(msg[len("quarnel:"):])["code"] if msg.startswith("quarnel:") else msg)])
    if use == "delete":
        left = db.call("sparql", {"text": PREFIX + "ASK { v:del v:flag 1 }"})["value"]
        if left:
            db.call("sparql", {"text": PREFIX + "DELETE DATA { v:del v:flag 1 }"})
        return frozenset([not left])
    rows = out["rows"]
    if use in ("filter", "filter-not", "join"):
        kept = {tuple(r.get("g%d" % (i + 1)) for i in range(len(tags))) for r in rows}
        return frozenset(c in kept for c in itertools.product(*tags))
    if use == "optional":
        return frozenset(r.get("r") == "kept" for r in rows)
    return frozenset(json.dumps(r["r"], sort_keys=True) if "r" in r else UNBOUND for r in rows)


def seen_as(ref, use):
    """The reference answer (one row, asked in BIND or IF) as `use` shows it."""
    (value,) = ref
    truth = {"true": True, "false": False, '"t"': True, '"f"': False}.get(value, value)
    if use in ("filter", "optional", "delete", "join"):
        return frozenset([truth is True])
    if use == "filter-not":
        return frozenset([truth is False])
    if use == "if":
        return frozenset([{True: '"t"', False: '"f"'}.get(truth, truth)])
    if use in ("bind", "select") and value in ('"t"', '"f"'):
        return frozenset([json.dumps(truth)])
    return ref


# --- the table -------------------------------------------------------------------------------

def reference(db, cache, reader, pair):
    """The reader over the written constants, asked in BIND (IF for the bare truth value)."""
    key = (reader, tuple(t.name for t in pair))
    if reader == JOIN:
        return reference(db, cache, "sameTerm", pair)  # a join compares terms
    if key not in cache:
        use = "if" if reader == "EBV" else "bind"
        sides = [([], t.const, [None]) for t in pair]
        text = query(reader, sides, use, False)
        cache[key] = (text, answer(db, text, use, [[None]] * len(pair)))
    return cache[key]


def draw_side(rnd, t, i):
    forms = forms_of(t)
    form = rnd.choice(sorted(forms))
    carriers = [c for c in CARRIERS if t.stored is not None or "mixed" not in c]
    carrier = rnd.choice(carriers)
    pats, expr = forms[form](i, rnd)
    return "%s/%s" % (form, carrier), carry(t, i, carrier, pats, expr)


def one_double(table):
    """The pairs of two numbers that share a double, where comparisons tell integers apart."""
    nums = [t for t in table if t.kind == "num"]
    return [(a, b) for a in nums for b in nums if a is not b and float(a.make[1]) == float(b.make[1])]


def cases(rnd, reader, table, count):
    """`count` drawn cases of `reader`: (pair of terms, names of the forms, sides, use, distinct)."""
    arity = 2 if reader in BINARY or reader == JOIN else 1
    uses = ([JOIN] if reader == JOIN else EBV_USES if reader == "EBV" else PAIR_USES if reader in BINARY
            else BOOL_USES if reader in TESTS else VALUE_USES)
    close = one_double(table)
    for _ in range(count):
        pair = [rnd.choice(table) for _ in range(arity)]
        if arity == 2 and rnd.random() < 0.15:
            pair[1] = pair[0]  # the term against itself
        elif arity == 2 and rnd.random() < 0.2:
            pair = list(rnd.choice(close))
        drawn = [draw_side(rnd, t, i + 1) for i, t in enumerate(pair)]
        yield pair, [d[0] for d in drawn], [d[1] for d in drawn], rnd.choice(uses), rnd.random() < 0.4


def differences(db, table, reader, seed, count, cache):
    found = []
    for pair, names, sides, use, distinct in cases(random.Random("%s-%d" % (reader, seed)), reader, table, count):
        ref_text, ref = reference(db, cache, reader, pair)
        if any(isinstance(a, tuple) for a in ref):
            # nothing to hold the forms against; said once for the pair
            refused = {"reader": reader, "terms": [t.name for t in pair], "forms": ["const/inline"] * len(pair),
                       "use": "bind", "distinct": False, "query": ref_text, "got": sorted(map(str, ref)),
                       "want": ["an answer"], "reference": ref_text}
            if refused not in found:
                found.append(refused)
            continue
        text = query(reader, sides, use, distinct)
        got, want = answer(db, text, use, [s[2] for s in sides]), seen_as(ref, use)
        if got != want:
            found.append({"reader": reader, "terms": [t.name for t in pair], "forms": names, "use": use,
                          "distinct": distinct, "query": text, "got": sorted(map(str, got)),
                          "want": sorted(map(str, want)), "reference": ref_text})
    return found


def shown(found):
    return "\n".join("%s %s %s use=%s%s\n  %s\n  got  %s\n  want %s (%s)" % (
        f["reader"], f["terms"], f["forms"], f["use"], " DISTINCT" if f["distinct"] else "", f["query"],
        f["got"], f["want"], f["reference"]) for f in found)


# drawn cases per reader and seed: pairs need more draws than single terms
COUNT = {2: 240, 1: 90}


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("reader", READERS)
def test_made_form_answers_as_written(store, refs, reader, seed):
    db, table = store
    found = differences(db, table, reader, seed, COUNT[2 if reader in BINARY or reader == JOIN else 1], refs)
    assert not found, "%d differences\n%s" % (len(found), shown(found[:12]))


# --- the written constant against SPARQL's own rules -----------------------------------------

def one(db, text):
    (a,) = answer(db, text, "bind", [[None]])
    return a


def test_constants_follow_sparql(store):
    """What SPARQL asks of every term, over the written constants themselves: the kind tests and
    isNumeric always answer, and one of isIRI, isBlank, isLiteral holds; sameTerm always answers;
    LANG of an IRI is an error; the truth value of an IRI is an error and of an ill-typed number or
    boolean false; a cast makes a literal of the type it names, and a literal cast to its own type
    is itself; two terms are equal or not, never an error, and `!=` is the negation of `=`; two
    integers are equal only where they are one; between numbers `<=` is `<` or `=`, and `>=` is
    `>` or `=` (or, for integers past 64 bits, of one double), but for the double -2^63 beside an
    integer below it."""
    db, table = store
    wrong = []
    for t in table:
        c = t.const
        tests = {k: one(db, "SELECT ?r { BIND(%s(%s) AS ?r) }" % (k, c))
                 for k in ["isIRI", "isBlank", "isLiteral", "isNumeric"]}
        if UNBOUND in tests.values() or sorted(tests[k] for k in ["isIRI", "isBlank", "isLiteral"]) != ["false", "false", "true"]:
            wrong.append((t.name, "kind tests", tests))
        if t.kind.startswith("ill") and tests["isNumeric"] != "false":
            wrong.append((t.name, "isNumeric of an ill-typed literal", tests["isNumeric"]))
        lang = one(db, "SELECT ?r { BIND(LANG(%s) AS ?r) }" % c)
        if (lang == UNBOUND) != (t.kind == "iri"):
            wrong.append((t.name, "LANG", lang))
        ebv = one(db, 'SELECT ?r { BIND(IF(%s, "t", "f") AS ?r) }' % c)
        want = {"iri": UNBOUND, "ill-num": '"f"', "ill-bool": '"f"'}.get(t.kind, ebv)
        if ebv != want:
            wrong.append((t.name, "EBV", ebv))
        for cast in CASTS:
            made = one(db, "SELECT ?r { BIND(DATATYPE(%s(%s)) AS ?r) }" % (cast, c))
            if made not in (UNBOUND, json.dumps({"iri": XSD + cast[4:]})):
                wrong.append((t.name, cast, "makes a literal of another type", made))
        if t.cast:
            itself = one(db, "SELECT ?r { BIND(sameTerm(%s(%s), %s) AS ?r) }" % (t.make[2], c, c))
            if itself != "true":
                wrong.append((t.name, t.make[2], "of its own type", itself))
    for a, b in itertools.product(table, table):
        got = [one(db, "SELECT ?r { BIND(%s AS ?r) }" % (BINARY[r] % (a.const, b.const)))
               for r in ["sameTerm", "=", "!="]]
        if got[0] != json.dumps(a is b) or UNBOUND in got[1:] or got[1] == got[2]:
            wrong.append((a.name, b.name, "sameTerm, =, !=", got))
        if a.kind == b.kind == "num" and a.make[2] == b.make[2] == "xsd:integer" and (got[1] == "true") != (a is b):
            wrong.append((a.name, b.name, "= of two integers", got[1]))
        if a.kind == b.kind == "num":
            order = {r: one(db, "SELECT ?r { BIND(%s AS ?r) }" % (BINARY[r] % (a.const, b.const)))
                     for r in ["<", "<=", ">", ">="]}
            # integers past 64 bits order among themselves as their doubles
            wide = [int(t.make[1]) for t in (a, b) if t.make[2] == "xsd:integer" and not -2 ** 63 <= int(t.make[1]) < 2 ** 63]
            same = got[1] == "true" or (len(wide) == 2 and float(wide[0]) == float(wide[1]))
            # the double -2^63 is the integer -2^63 and orders as it does, above the integers below
            # -2^63 that `=` finds equal to it as their double
            if any(w < -2 ** 63 for w in wide) and any(
                    t.make[2] == "xsd:double" and float(t.make[1]) == -2.0 ** 63 for t in (a, b)):
                same = False
            for wide, narrow in [("<=", "<"), (">=", ">")]:
                if (order[wide] == "true") != (order[narrow] == "true" or same):
                    wrong.append((a.name, b.name, wide, order[wide], narrow, order[narrow], "=", got[1]))
    assert not wrong, "\n".join(map(str, wrong))


if __name__ == "__main__":
    first, n = (int(a) for a in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as work:
        db, table = open_store(Path(work) / "t.qdb")
        refs = {}
        for seed in range(first, first + n):
            for reader in READERS:
                print(shown(differences(db, table, reader, seed, COUNT[2 if reader in BINARY or reader == JOIN else 1],
                                        refs)))
