"""Readers of the SPARQL result formats (XML, JSON, TSV, CSV and result sets written as RDF)
and the comparison of solutions and graphs the test suites define: solutions as a bag, or in
order where the query orders them, and graphs up to the renaming of blank nodes."""

import csv
import io
import json
import re
import xml.etree.ElementTree as ET

from rdf import RDF, XSD, read_file, read_turtle

RS = "http://www.w3.org/2001/sw/DataAccess/tests/result-set#"
SRX = "{http://www.w3.org/2005/sparql-results#}"


class Solutions:
    """Variables and rows (dicts from a variable to a term); `ordered` when the file says so."""

    def __init__(self, variables, rows, ordered=False):
        self.variables, self.rows, self.ordered = variables, rows, ordered


def literal(lex, datatype=None, lang=None):
    """A literal term with the RDF 1.1 equivalences folded in: xsd:string and rdf:langString
    are what a plain and a language-tagged literal already are."""
    if lang:
        return ("lit", lex, None, lang.lower())
    if datatype == XSD + "string":
        datatype = None
    return ("lit", lex, datatype, None)


def _srx_term(el):
    tag = el.tag.replace(SRX, "")
    if tag == "uri":
        return ("iri", el.text or "")
    if tag == "bnode":
        return ("bnode", el.text or "")
    if tag == "literal":
        return literal(el.text or "", el.get("datatype"), el.get("{http://www.w3.org/XML/1998/namespace}lang"))
    if tag == "triple":
        parts = {p.tag.replace(SRX, ""): _srx_term(p[0]) for p in el}
        return ("triple", parts["subject"], parts["predicate"], parts["object"])
    raise ValueError("unknown result term " + tag)


def read_srx(text):
    root = ET.fromstring(text)
    boolean = root.find(SRX + "boolean")
    if boolean is not None:
        return boolean.text.strip() == "true"
    variables = [v.get("name") for v in root.iter(SRX + "variable")]
    rows = []
    for result in root.iter(SRX + "result"):
        rows.append({b.get("name"): _srx_term(b[0]) for b in result.findall(SRX + "binding")})
    return Solutions(variables, rows)


def _srj_term(t):
    kind = t["type"]
    if kind == "uri":
        return ("iri", t["value"])
    if kind == "bnode":
        return ("bnode", t["value"])
    if kind in ("literal", "typed-literal"):
        return literal(t["value"], t.get("datatype"), t.get("xml:lang"))
    if kind == "triple":
        v = t["value"]
        return ("triple", _srj_term(v["subject"]), _srj_term(v["predicate"]), _srj_term(v["object"]))
    raise ValueError("unknown result term " + kind)


def read_srj(text):
    doc = json.loads(text)
    if "boolean" in doc:
        return doc["boolean"]
    rows = [{k: _srj_term(v) for k, v in b.items()} for b in doc["results"]["bindings"]]
    return Solutions(doc["head"].get("vars", []), rows)


def _tsv_term(text):
    if not text:
        return None
    quads = read_turtle(f"<x:s> <x:p> {text} .")
    return quads[0][2]


def read_tsv(text):
    lines = text.split("\n")
    variables = [v[1:] for v in lines[0].rstrip("\r").split("\t")]
    rows = []
    for line in lines[1:]:
        if not line:
            continue
        cells = line.rstrip("\r").split("\t")
        rows.append({v: t for v, t in zip(variables, map(_tsv_term, cells)) if t is not None})
    return Solutions(variables, rows)


def _csv_term(cell):
    return ("bnode", cell[2:]) if cell.startswith("_:") else ("csv", cell)


def read_csv(text):
    """CSV results keep only the text of a term; blank nodes stay blank nodes."""
    table = list(csv.reader(io.StringIO(text)))
    variables = table[0]
    rows = [{v: _csv_term(c) for v, c in zip(variables, cells) if c != ""} for cells in table[1:]]
    return Solutions(variables, rows)


def csv_term(term):
    """A term as the CSV results can tell it: a blank node, or the text of anything else."""
    return term if term[0] == "bnode" else ("csv", term[1])


def _from_rdf_result_set(quads):
    by_subject = {}
    for s, p, o, _ in quads:
        by_subject.setdefault(s, {}).setdefault(p[1], []).append(o)
    sets = [s for s, props in by_subject.items() if ("iri", RS + "ResultSet") in props.get(RDF + "type", [])]
    if not sets:
        return None
    props = by_subject[sets[0]]
    if RS + "boolean" in props:
        return props[RS + "boolean"][0][1] == "true"
    variables = [v[1] for v in props.get(RS + "resultVariable", [])]
    rows, indexed = [], []
    for sol in props.get(RS + "solution", []):
        sp = by_subject.get(sol, {})
        row = {}
        for b in sp.get(RS + "binding", []):
            bp = by_subject[b]
            row[bp[RS + "variable"][0][1]] = bp[RS + "value"][0]
        if RS + "index" in sp:
            indexed.append((int(sp[RS + "index"][0][1]), row))
        rows.append(row)
    if indexed and len(indexed) == len(rows):
        return Solutions(variables, [r for _, r in sorted(indexed, key=lambda x: x[0])], ordered=True)
    return Solutions(variables, rows)


def read_result_file(path):
    """Solutions, a boolean, or a list of quads (a graph result), by the file's extension."""
    name = str(path)
    with open(name, encoding="utf-8") as f:
        text = f.read()
    if name.endswith(".srx"):
        return read_srx(text)
    if name.endswith(".srj"):
        return read_srj(text)
    if name.endswith(".tsv"):
        return read_tsv(text)
    if name.endswith(".csv"):
        return read_csv(text)
    quads = read_file(name, bnode_prefix="e")
    result_set = _from_rdf_result_set(quads)
    return quads if result_set is None else result_set


# Comparison

def terms_equal(a, b, bnodes):
    """Term equality under the blank node mapping `bnodes` (expected label -> actual label),
    extended in place when a new pair is met. Literals compare by their lexical forms: `"01"`
    is not `"1"`."""
    if a[0] != b[0]:
        return False
    if a[0] == "bnode":
        if a[1] in bnodes:
            return bnodes[a[1]] == b[1]
        if b[1] in bnodes.values():
            return False
        bnodes[a[1]] = b[1]
        return True
    if a[0] in ("triple", "reified"):
        trial = dict(bnodes)
        if all(terms_equal(x, y, trial) for x, y in zip(a[1:], b[1:])):
            bnodes.update(trial)
            return True
        return False
    return a == b


def _has_bnode(term):
    return term[0] == "bnode" or (term[0] in ("triple", "reified") and any(_has_bnode(t) for t in term[1:]))


def _match_items(expected, actual, match_one, bnodes):
    """Whether the items pair up one to one under one blank node mapping; `match_one` tests a
    pair and extends a mapping. A backtracking search, ground items first."""
    if len(expected) != len(actual):
        return False
    expected = sorted(expected, key=lambda item: sum(_has_bnode(t) for t in item.values() if t))
    used = [False] * len(actual)

    def search(i, mapping):
        if i == len(expected):
            return True
        for j, cand in enumerate(actual):
            if used[j]:
                continue
            trial = dict(mapping)
            if match_one(expected[i], cand, trial):
                used[j] = True
                if search(i + 1, trial):
                    return True
                used[j] = False
                if not any(_has_bnode(t) for t in expected[i].values() if t):
                    return False  # a ground item that matched fits any equal partner
        return False

    return search(0, bnodes)


def _rows_equal(e, a, bnodes):
    if set(e) != set(a):
        return False
    return all(terms_equal(e[v], a[v], bnodes) for v in e)


def solutions_equal(expected, actual, order_vars=None):
    """Bag equality of two lists of rows under one blank node mapping; with `order_vars` (the
    variables an ORDER BY sorts on), the rows' values of those variables must also come in the
    same order."""
    if not _match_items(expected, actual, _rows_equal, {}):
        return False
    if order_vars:
        for e, a in zip(expected, actual):
            for v in order_vars:
                if (v in e) != (v in a) or (v in e and e[v][0] != "bnode" and not terms_equal(e[v], a[v], {})):
                    return False
    return True


def graphs_equal(expected, actual):
    """Isomorphism of two sets of triples (s, p, o), blank nodes renamed consistently."""
    as_rows = lambda triples: [dict(zip("spo", t)) for t in set(triples)]
    return _match_items(as_rows(expected), as_rows(actual), _rows_equal, {})


def order_variables(query):
    """The variables of the outermost ORDER BY clause of a query text, in order."""
    m = None
    for m in re.finditer(r"ORDER\s+BY", query, re.I):
        pass
    if not m:
        return []
    tail = re.split(r"\b(?:LIMIT|OFFSET|VALUES)\b|}", query[m.end():], flags=re.I)[0]
    return list(dict.fromkeys(re.findall(r"[?$](\w+)", tail)))


# Display

def show(term):
    """A term in the short form of Turtle, for messages: `"01"^^xsd:integer`, `<< :s :p :o >>`."""
    kind = term[0]
    if kind == "iri":
        return "<" + term[1] + ">"
    if kind == "bnode":
        return "_:" + term[1]
    if kind == "triple":
        return "<<( " + " ".join(map(show, term[1:])) + " )>>"
    if kind == "reified":
        return "<< " + " ".join(map(show, term[1][1:])) + " >>"
    if kind == "csv":
        return json.dumps(term[1])
    out = json.dumps(term[1], ensure_ascii=False)
    if term[3]:
        return out + "@" + term[3]
    if term[2]:
        return out + "^^" + (("xsd:" + term[2][len(XSD):]) if term[2].startswith(XSD) else "<" + term[2] + ">")
    return out


def show_row(row):
    return "{" + " ".join(f"?{v}={show(row[v])}" for v in sorted(row)) + "}"


def _blank(term):
    """A term with its blank node labels left out, to pair items up in a difference."""
    if term[0] == "bnode":
        return ("bnode",)
    if term[0] in ("triple", "reified"):
        return (term[0],) + tuple(_blank(t) for t in term[1:])
    return term


def difference(expected, actual, show_item):
    """What differs between two bags of items (rows as dicts, triples as tuples), for a
    message: the actual items no expected one accounts for, then the expected items missing,
    blank node labels aside; `show_item` writes one item."""
    key = lambda item: tuple(sorted((k, _blank(t)) for k, t in (item.items() if isinstance(item, dict) else enumerate(item))))
    # Sorted, so that the same answer always reads the same, whatever the order of sets.
    left = {}
    for e in sorted(expected, key=repr):
        left.setdefault(key(e), []).append(e)
    extra = []
    for a in sorted(actual, key=repr):
        bucket = left.get(key(a))
        if bucket:
            bucket.pop()
        else:
            extra.append(a)
    missing = [e for bucket in left.values() for e in bucket]
    if not extra and not missing:
        return f"{len(actual)} items as expected but for how blank nodes are shared"
    parts = []
    if extra:
        parts.append(f"{len(extra)} not expected: " + ", ".join(sorted(map(show_item, extra))[:10]))
    if missing:
        parts.append(f"{len(missing)} missing: " + ", ".join(sorted(map(show_item, missing))[:10]))
    return "; ".join(parts)


def rows_difference(expected, actual):
    return difference(expected, actual, show_row)


def graphs_difference(expected, actual):
    return difference(list(set(expected)), list(set(actual)), lambda t: " ".join(map(show, t)))

