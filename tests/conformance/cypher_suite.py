"""The openCypher TCK: its scenarios, and one scenario run against a fresh database through
the operations `cypherWrite` and `cypher`."""

import json
import os
import re

import tck_values as tv
from gherkin import read_feature
from sparql_suite import Db, EngineError, Failure, NotApplicable

# The engine's error code for each phase at which the TCK expects an error: errors found
# while compiling are parse errors, those found while running are evaluation errors.
PHASE_CODES = {"compile time": {"Parse"}, "runtime": {"Eval"}, "any time": {"Parse", "Eval"}}
KIND_CODES = {"ConstraintVerificationFailed": {"DeleteConnectedNode"}}
# The clauses that write; a query with none of them runs through the read-only operation.
_WRITES = re.compile(r"\b(?:CREATE|MERGE|SET|DELETE|REMOVE|DETACH)\b", re.I)
# What cannot hold a clause: strings, quoted names and comments.
_INERT = re.compile(r"'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\"|`[^`]*`|//[^\n]*|/\*.*?\*/", re.S)


def writes(query):
    """Whether a query has a clause that writes, going by its words outside strings, quoted
    names and comments; a property or label spelled like a clause (`n.set`) counts too, which
    only sends a reading query the writing way."""
    return bool(_WRITES.search(_INERT.sub(" ", query)))


def collect(root):
    """Every scenario of the TCK under `root` (its `tck` folder), keyed by id."""
    out = {}
    for folder, _, files in sorted(os.walk(os.path.join(root, "features"))):
        for name in sorted(files):
            if not name.endswith(".feature"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for sc in read_feature(f.read()):
                    if "@ignore" in sc.tags:
                        continue
                    if sc.id in out:
                        raise ValueError("two scenarios share the id " + sc.id)
                    out[sc.id] = {"id": sc.id, "file": os.path.join(folder, name), "title": sc.title,
                                  "steps": [(s.keyword, s.text, s.doc, s.table) for s in sc.steps]}
    return out


def _snapshot(db):
    """The graph as the TCK counts side effects: nodes, relationships, label names and
    properties (entity, key, value)."""
    nodes = db.call("cypher", {"text": "MATCH (n) RETURN n"})["rows"]
    rels = db.call("cypher", {"text": "MATCH ()-[r]->() RETURN r"})["rows"]
    snap = {"nodes": set(), "relationships": set(), "labels": set(), "properties": set()}
    for (n,) in nodes:
        snap["nodes"].add(n["elementId"])
        snap["labels"].update(n["labels"])
        snap["properties"].update((n["elementId"], k, json.dumps(v, sort_keys=True)) for k, v in n["properties"].items())
    for (r,) in rels:
        snap["relationships"].add(r["elementId"])
        snap["properties"].update((r["elementId"], k, json.dumps(v, sort_keys=True)) for k, v in r["properties"].items())
    return snap


def _effects(before, after):
    out = {}
    for key in before:
        added, removed = len(after[key] - before[key]), len(before[key] - after[key])
        if added:
            out["+" + key] = added
        if removed:
            out["-" + key] = removed
    return out


def _graph_file(root, name):
    with open(os.path.join(root, "graphs", name, name + ".cypher"), encoding="utf-8") as f:
        return f.read()


def _shown(rows, ordered):
    """Rows for a message, the engine's first: an answer in any order is sorted, so that the
    same answer always reads the same."""
    if not ordered:
        rows = sorted(rows, key=lambda r: json.dumps(r, sort_keys=True))
    return json.dumps(rows[:20], sort_keys=True, ensure_ascii=False)


def _compare(step, answer):
    text = step[1]
    table = step[3] or []
    rows = answer["rows"]
    if text.startswith("the result should be empty"):
        if rows:
            raise Failure(f"got {_shown(rows, False)}; expected no rows")
        return
    header, expected = table[0], [[tv.parse(c) for c in row] for row in table[1:]]
    columns = answer["columns"]
    if columns != header:
        raise Failure(f"got the columns {columns}; expected {header}")
    actual = [[tv.from_json(v) for v in row] for row in rows]
    unordered = "ignoring element order for lists" in text
    row_eq = lambda e, a: all(tv.equal(x, y, unordered) for x, y in zip(e, a))
    ordered = "in order" in text
    if ordered:
        ok = len(expected) == len(actual) and all(row_eq(e, a) for e, a in zip(expected, actual))
    else:
        ok = tv.bag_equal(expected, actual, row_eq)
    if not ok:
        raise Failure(f"got {_shown(rows, ordered)}; expected {table[1:][:20]}")


def run(sc, dbpath, root):
    """Runs one scenario; returns None when it passes, else raises Failure or EngineError."""
    db = Db(dbpath)
    params, answer, error, before = {}, None, None, None
    for keyword, text, doc, table in sc["steps"]:
        if text in ("an empty graph", "any graph"):
            continue
        m = re.fullmatch(r"the (\S+) graph", text)
        if m:
            db.call("cypherWrite", {"text": _graph_file(root, m.group(1))})
        elif text.startswith("there exists a procedure"):
            # The engine has no way to register one: the scenario cannot be set up.
            raise NotApplicable("the scenario registers a procedure: " + text)
        elif text.startswith("having executed"):
            db.call("cypherWrite", {"text": doc})
        elif text.startswith("parameters are"):
            params = {row[0]: tv.to_param(row[1]) for row in table}
        elif text.startswith("executing query"):
            before = _snapshot(db)
            try:
                op = "cypherWrite" if writes(doc) else "cypher"
                answer = db.call(op, {"text": doc, "params": params})
            except EngineError as e:
                error = e
        elif text.startswith("executing control query"):
            answer, error = db.call("cypher", {"text": doc, "params": params}), None
        elif text.startswith("the result should be"):
            if error:
                raise error
            _compare((keyword, text, doc, table), answer)
        elif text == "no side effects" or text.startswith("the side effects should be"):
            if error:
                raise error
            want = {row[0]: int(row[1]) for row in (table or [])}
            got = _effects(before, _snapshot(db))
            if want != got:
                raise Failure(f"side effects {json.dumps(got, sort_keys=True)}; expected {json.dumps(want, sort_keys=True)}")
        else:
            m = re.fullmatch(r"an? (\w+) should be raised at (compile time|runtime|any time): (\S+)", text)
            if not m:
                raise Failure("unknown step: " + text)
            if error is None:
                raise Failure(f"the query succeeded; expected {m.group(1)} {m.group(3)}")
            codes = KIND_CODES.get(m.group(1), PHASE_CODES[m.group(2)])
            if error.code not in codes:
                raise Failure(f"{error}; expected {m.group(1)} {m.group(3)} at {m.group(2)} ({'/'.join(sorted(codes))})")
            error = None
    if error:
        raise error
    return None
