"""The W3C SPARQL evaluation tests: their manifests, and one test run against a fresh database
through the operations `sparql` and `triples`."""

import json
import math
import os
import re
from decimal import Decimal

import results
from rdf import RDF, RDF_REIFIES, XSD, read_file
from results import Solutions, literal

MF = "http://www.w3.org/2001/sw/DataAccess/tests/test-manifest#"
QT = "http://www.w3.org/2001/sw/DataAccess/tests/test-query#"
UT = "http://www.w3.org/2009/sparql/tests/test-update#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
SD = "http://www.w3.org/ns/sparql-service-description#"
ENT = "http://www.w3.org/ns/entailment/"
# Queries are answered over the stored statements and nothing they entail: simple entailment.
REGIMES = {ENT + "Simple"}
KINDS = {"QueryEvaluationTest": "query", "UpdateEvaluationTest": "update", "CSVResultFormatTest": "query"}
TOP = ["sparql10/manifest.ttl", "sparql11/manifest-all.ttl", "sparql12/manifest.ttl"]


class Graph:
    """A manifest's triples indexed by subject and predicate."""

    def __init__(self, quads):
        self.index = {}
        for s, p, o, _ in quads:
            self.index.setdefault(s, {}).setdefault(p[1], []).append(o)

    def all(self, s, p):
        return self.index.get(s, {}).get(p, [])

    def one(self, s, p):
        values = self.all(s, p)
        return values[0] if values else None

    def items(self, head):
        out = []
        while head and head != ("iri", RDF + "nil"):
            out.append(self.one(head, RDF + "first"))
            head = self.one(head, RDF + "rest")
        return out


def _path(term):
    return term[1][len("file://"):] if term and term[0] == "iri" and term[1].startswith("file://") else None


def collect(root):
    """Every evaluation test under the suite folder `root`, as dicts keyed by test id."""
    tests, seen = {}, set()

    def manifest(path):
        if path in seen or not os.path.exists(path):
            return
        seen.add(path)
        g = Graph(read_file(path))
        for s, props in list(g.index.items()):
            for inc in g.items(props.get(MF + "include", [None])[0]):
                manifest(_path(inc))
            for entry in g.items(props.get(MF + "entries", [None])[0]):
                test = _test(g, entry, path, root)
                if test:
                    tests.setdefault(test["id"], test)

    for top in TOP:
        manifest(os.path.join(root, top))
    return tests


def _graph_data(g, node):
    """(graph name, file) of a qt:graphData or ut:graphData object."""
    if node[0] == "iri":
        return node[1], _path(node)
    return g.one(node, RDFS + "label")[1], _path(g.one(node, UT + "graph"))


def _regimes(g, action):
    """The entailment regimes a test may be answered under: an IRI or a list of them."""
    out = []
    for r in g.all(action, SD + "entailmentRegime"):
        out += [t[1] for t in (g.items(r) if r[0] == "bnode" else [r])]
    return out


def _test(g, entry, path, root):
    types = [t[1].rsplit("#", 1)[-1] for t in g.all(entry, RDF + "type")]
    kind = next((KINDS[t] for t in types if t in KINDS), None)
    if kind is None:
        return None
    folder = os.path.relpath(os.path.dirname(path), root)
    name = re.split(r"[#/]", entry[1])[-1]
    action, result = g.one(entry, MF + "action"), g.one(entry, MF + "result")
    test = {"id": f"{folder}#{name}", "kind": kind, "name": g.one(entry, MF + "name")[1],
            "data": [], "graphs": [], "services": [], "result": None, "result_graphs": [],
            "regimes": _regimes(g, action)}
    if kind == "query":
        test["query"] = _path(g.one(action, QT + "query"))
        test["data"] = [_path(d) for d in g.all(action, QT + "data")]
        test["graphs"] = [_graph_data(g, d) for d in g.all(action, QT + "graphData")]
        for sd in g.all(action, QT + "serviceData"):
            test["services"].append((g.one(sd, QT + "endpoint")[1], [_path(d) for d in g.all(sd, QT + "data")]))
        test["result"] = _path(result)
    else:
        test["query"] = _path(g.one(action, UT + "request"))
        test["data"] = [_path(d) for d in g.all(action, UT + "data")]
        test["graphs"] = [_graph_data(g, d) for d in g.all(action, UT + "graphData")]
        if result is not None and result[0] == "bnode":
            test["result_data"] = [_path(d) for d in g.all(result, UT + "data")]
            test["result_graphs"] = [_graph_data(g, d) for d in g.all(result, UT + "graphData")]
        test["result"] = None
    return test


# Loading

def _escape(text):
    return (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
            .replace("\r", "\\r"))


def term_text(term, labels):
    """A term in the syntax of SPARQL's INSERT DATA; blank node labels are renamed into
    `labels` because the data's labels may use characters a query's may not."""
    kind = term[0]
    if kind == "iri":
        return "<" + term[1] + ">"
    if kind == "bnode":
        return "_:" + labels.setdefault(term[1], f"b{len(labels)}")
    if kind == "triple":
        return "<<( " + " ".join(term_text(t, labels) for t in term[1:]) + " )>>"
    if kind == "reified":
        return "<< " + " ".join(term_text(t, labels) for t in term[1][1:]) + " >>"
    out = '"' + _escape(term[1]) + '"'
    if term[3]:
        return out + "@" + term[3]
    if term[2]:
        return out + "^^<" + term[2] + ">"
    return out


def _reified(quads):
    """The data with each blank node that reifies one triple written as that reified triple,
    `<< s p o >>`, in place of its rdf:reifies statement: the store's reifier of a triple is
    its statement. Named reifiers stay as they are."""
    reifies = {}
    for s, p, o, gr in quads:
        if p == RDF_REIFIES and s[0] == "bnode":
            reifies.setdefault(s, set()).add(o)
    single = {b: next(iter(ts)) for b, ts in reifies.items() if len(ts) == 1}
    if not single:
        return quads

    def swap(t):
        # A reifier may stand inside a triple term, and its triple may hold reifiers in turn.
        if t in single:
            return ("reified", swap(single[t]))
        if t[0] == "triple":
            return ("triple",) + tuple(swap(x) for x in t[1:])
        return t
    return [(swap(s), p, swap(o), gr) for s, p, o, gr in quads if not (p == RDF_REIFIES and s in single)]


def insert_data(quads):
    """One INSERT DATA request for the quads, or None when there are none."""
    if not quads:
        return None
    quads = _reified(quads)
    labels, by_graph = {}, {}
    for s, p, o, gr in quads:
        by_graph.setdefault(gr, []).append(" ".join(term_text(t, labels) for t in (s, p, o)) + " .")
    parts = []
    for gr, lines in by_graph.items():
        body = "\n".join(lines)
        parts.append(body if gr is None else f"GRAPH {term_text(gr, labels)} {{\n{body}\n}}")
    return "INSERT DATA {\n" + "\n".join(parts) + "\n}"


def _file_iri(path):
    return "file://" + path


def dataset(test, query_text):
    """The quads the test loads: its default graph data, its named graphs, and the local files
    a query names in FROM and FROM NAMED."""
    quads = []
    for n, path in enumerate(test["data"]):
        quads += [(s, p, o, None if gr is None else gr) for s, p, o, gr in read_file(path, bnode_prefix=f"d{n}_")]
    for n, (name, path) in enumerate(test["graphs"]):
        quads += [(s, p, o, ("iri", name)) for s, p, o, _ in read_file(path, bnode_prefix=f"g{n}_")]
    if test["kind"] == "query":
        base = os.path.dirname(test["query"])
        for n, iri in enumerate(re.findall(r"FROM\s+(?:NAMED\s+)?<([^>]*)>", query_text, re.I)):
            path = os.path.normpath(os.path.join(base, iri[len("file://"):] if iri.startswith("file://") else iri))
            if os.path.isfile(path) and not any(q[3] == ("iri", _file_iri(path)) for q in quads):
                quads += [(s, p, o, ("iri", _file_iri(path))) for s, p, o, _ in read_file(path, bnode_prefix=f"f{n}_")]
    return quads


# Answers into terms

def double_lex(x):
    """The canonical lexical form of an xsd:double, the form the store keeps: `2.5E0`."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "INF" if x > 0 else "-INF"
    sign, digits, exp = Decimal(repr(x)).as_tuple()
    digits = "".join(map(str, digits)).lstrip("0")
    if not digits:
        return ("-" if sign else "") + "0.0E0"
    exp10 = len(digits) - 1 + exp
    return ("-" if sign else "") + digits[0] + "." + (digits[1:].rstrip("0") or "0") + "E" + str(exp10)


def answer_term(value, stmts):
    """A term of a `sparql` SELECT answer (the JSON value form). JSON numbers carry no lexical
    form; they are read in the canonical form the store keeps literals in."""
    if isinstance(value, bool):
        return ("lit", "true" if value else "false", XSD + "boolean", None)
    if isinstance(value, int):
        return ("lit", str(value), XSD + "integer", None)
    if isinstance(value, float):
        return ("lit", double_lex(value), XSD + "double", None)
    if isinstance(value, str):
        return ("lit", value, None, None)
    if "iri" in value:
        return ("iri", value["iri"])
    if "bnode" in value:
        return ("bnode", str(value["bnode"]))
    if "node" in value:
        return ("bnode", "node" + str(value["node"]))
    if "stmt" in value:
        return stmts(value["stmt"])
    if "$int" in value:
        return ("lit", value["$int"], XSD + "integer", None)
    return literal(value["lex"], value.get("datatype"), value.get("lang"))


def construct_term(value):
    """A term of a CONSTRUCT answer."""
    if isinstance(value, str):
        return ("lit", value, None, None)
    if "iri" in value:
        return ("iri", value["iri"])
    if "bnodeLabel" in value:
        return ("bnode", value["bnodeLabel"])
    if "triple" in value:
        t = value["triple"]
        return ("triple", construct_term(t["s"]), construct_term(t["p"]), construct_term(t["o"]))
    return literal(value["lex"], value.get("datatype"), value.get("lang"))


class Failure(Exception):
    """A test's answer differs from the expected one."""


class NotApplicable(Exception):
    """A test needs what the suite's runner cannot give the engine; it is not run."""


class EngineError(Exception):
    def __init__(self, obj):
        super().__init__(f"{obj['code']}: {obj['message']}")
        self.code = obj["code"]


class Db:
    def __init__(self, path):
        from quarnel._native import Native
        self.native = Native(path, json.dumps({"readers": 0}))

    def call(self, op, args):
        try:
            return json.loads(self.native.call(op, json.dumps(args)))
        except RuntimeError as e:
            text = str(e)
            if text.startswith("quarnel:"):
                raise EngineError(json.loads(text[len("quarnel:"):])) from None
            raise


def _statement_terms(db):
    """A resolver from statement numbers to triple terms, reading every statement once."""
    cache = {}

    def resolve(n):
        if not cache:
            for t in db.call("triples", {"view": {"kind": "history"}}):
                cache[t["eid"]] = t
        t = cache.get(n)
        if t is None:
            return ("bnode", f"stmt{n}")
        return ("triple", answer_term(t["s"], resolve), answer_term(t["p"], resolve), answer_term(t["o"], resolve))
    return resolve


IN_GRAPH = ("iri", "urn:quarnel:sys:inGraph")
GRAPH_CLASS = ("iri", "urn:quarnel:sys:Graph")


def _store_quads(db):
    """Every live statement as a quad: the default graph and the named graphs through GRAPH.
    The statements that record graphs and their members are the store's bookkeeping, not data."""
    resolve = _statement_terms(db)

    def quad(row, graph):
        s = answer_term(row["s"], resolve)
        # A statement in subject position is a reifier: a triple term is never a subject.
        if s[0] == "triple":
            s = ("reified", s)
        return (s, answer_term(row["p"], resolve), answer_term(row["o"], resolve), graph)
    out = [quad(row, None) for row in db.call("sparql", {"text": "SELECT ?s ?p ?o { ?s ?p ?o }"})["rows"]]
    for row in db.call("sparql", {"text": "SELECT ?g ?s ?p ?o { GRAPH ?g { ?s ?p ?o } }"})["rows"]:
        out.append(quad(row, answer_term(row["g"], resolve)))
    return [q for q in out if q[1] != IN_GRAPH and q[2] != GRAPH_CLASS]


def _by_graph(quads):
    graphs = {}
    for s, p, o, gr in quads:
        graphs.setdefault(gr, []).append((s, p, o))
    return graphs


def run(test, dbpath):
    """Runs one test; returns None when it passes, else raises Failure or EngineError."""
    with open(test["query"], encoding="utf-8") as f:
        text = f.read()
    if test["regimes"] and not REGIMES.intersection(test["regimes"]):
        raise NotApplicable("needs an entailment regime: " + ", ".join(r.rsplit("/", 1)[-1] for r in test["regimes"]))
    db = Db(dbpath)
    if test["services"]:
        raise Failure("needs a remote SERVICE endpoint")
    load = insert_data(dataset(test, text))
    if load:
        db.call("sparql", {"text": load})
    base = "BASE <" + _file_iri(test["query"]) + ">\n"
    answer = db.call("sparql", {"text": base + text})
    if test["kind"] == "update":
        return _check_update(db, test)
    expected = results.read_result_file(test["result"])
    resolve = _statement_terms(db)
    kind = answer["kind"]
    if isinstance(expected, bool):
        if kind != "ask" or answer["value"] != expected:
            raise Failure(f"expected {expected}, got {answer}")
        return None
    if isinstance(expected, Solutions):
        if kind != "select":
            raise Failure(f"expected solutions, got {kind}")
        rows = [{v: answer_term(val, resolve) for v, val in row.items()} for row in answer["rows"]]
        if test["result"].endswith(".csv"):
            rows = [{v: results.csv_term(t) for v, t in row.items()} for row in rows]
        order = results.order_variables(text) if expected.ordered or re.search(r"ORDER\s+BY", text, re.I) else None
        if not results.solutions_equal(expected.rows, rows, order):
            if results.solutions_equal(expected.rows, rows):
                raise Failure(f"rows out of order: {', '.join(results.show_row(r) for r in rows[:10])}")
            raise Failure("rows: " + results.rows_difference(expected.rows, rows))
        return None
    if kind != "graph":
        raise Failure(f"expected a graph, got {kind}")
    triples = [(construct_term(t["s"]), construct_term(t["p"]), construct_term(t["o"])) for t in answer["triples"]]
    if not results.graphs_equal([q[:3] for q in expected], triples):
        raise Failure("triples: " + results.graphs_difference([q[:3] for q in expected], triples))
    return None


def _check_update(db, test):
    expected = []
    for n, path in enumerate(test.get("result_data", [])):
        expected += read_file(path, bnode_prefix=f"r{n}_")
    for n, (name, path) in enumerate(test["result_graphs"]):
        expected += [(s, p, o, ("iri", name)) for s, p, o, _ in read_file(path, bnode_prefix=f"rg{n}_")]
    # Reifiers read as the store keeps them; each graph is compared as the test states it.
    want, have = _by_graph(_reified(expected)), _by_graph(_store_quads(db))
    # Named graphs first: the default graph of the store differs whenever they hold anything.
    name = lambda gr: "the default graph" if gr is None else "graph " + results.show(gr)
    wrong = [name(gr) + ": " + results.graphs_difference(want.get(gr, []), have.get(gr, []))
             for gr in sorted(set(want) | set(have), key=lambda g: (g is None, str(g)))
             if not results.graphs_equal(want.get(gr, []), have.get(gr, []))]
    if wrong:
        raise Failure("; ".join(wrong))
    return None
