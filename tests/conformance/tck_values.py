"""The TCK's value notation (`(:A {k: 1})`, `[:T]`, `<(:A)-[:T]->()>`, `'text'`, `[1, 2]`,
`{k: 1}`, `1.0`, `NaN`, ...) and the engine's Cypher JSON answers, both read into one
comparable form:

None, booleans, ("int", n), ("float", x), ("str", s), ("list", items), ("map", sorted pairs),
("node", sorted labels, map), ("rel", type, map), ("path", nodes and relationships in order,
each relationship as ("dir", ">" or "<", rel))."""

import math
import re


class NotationError(ValueError):
    pass


_NUM = re.compile(r"-?(?:\d+\.\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?|\d+[eE][+-]?\d+|\d+)")
_NAME = re.compile(r"`[^`]*`|[A-Za-z_][A-Za-z0-9_]*")


def _map(pairs):
    return ("map", tuple(sorted(pairs)))


class _Parser:
    def __init__(self, text):
        self.s, self.i = text, 0

    def ws(self):
        while self.i < len(self.s) and self.s[self.i].isspace():
            self.i += 1

    def peek(self, text):
        self.ws()
        return self.s.startswith(text, self.i)

    def eat(self, text):
        if not self.peek(text):
            raise NotationError(f"expected {text!r} at {self.s[self.i:self.i + 20]!r} in {self.s!r}")
        self.i += len(text)

    def name(self):
        self.ws()
        m = _NAME.match(self.s, self.i)
        if not m:
            raise NotationError(f"expected a name at {self.s[self.i:]!r}")
        self.i = m.end()
        t = m.group(0)
        return t[1:-1] if t.startswith("`") else t

    def value(self):
        self.ws()
        s, i = self.s, self.i
        for word, v in (("null", None), ("true", True), ("false", False), ("NaN", ("float", math.nan)),
                        ("-Infinity", ("float", -math.inf)), ("Infinity", ("float", math.inf)),
                        ("-Inf", ("float", -math.inf)), ("Inf", ("float", math.inf))):
            if s.startswith(word, i) and not (s[i + len(word):i + len(word) + 1].isalnum()):
                self.i += len(word)
                return v
        c = s[i:i + 1]
        if c == "'":
            return self.string()
        if c == "[":
            if re.match(r"\[\s*:", s[i:]):
                return self.rel()
            self.i += 1
            items = []
            while not self.peek("]"):
                items.append(self.value())
                if not self.peek("]"):
                    self.eat(",")
            self.eat("]")
            return ("list", tuple(items))
        if c == "{":
            return self.props()
        if c == "(":
            return self.node()
        if c == "<":
            return self.path()
        m = _NUM.match(s, i)
        if m:
            self.i = m.end()
            t = m.group(0)
            if re.fullmatch(r"-?\d+", t):
                return ("int", int(t))
            return ("float", float(t))
        raise NotationError(f"cannot read {s[i:]!r}")

    def string(self):
        self.eat("'")
        out = []
        while self.s[self.i] != "'":
            c = self.s[self.i]
            if c == "\\":
                nxt = self.s[self.i + 1]
                out.append({"n": "\n", "t": "\t", "r": "\r"}.get(nxt, nxt))
                self.i += 2
            else:
                out.append(c)
                self.i += 1
        self.i += 1
        return ("str", "".join(out))

    def props(self):
        self.eat("{")
        pairs = []
        while not self.peek("}"):
            key = self.name()
            self.eat(":")
            pairs.append((key, self.value()))
            if not self.peek("}"):
                self.eat(",")
        self.eat("}")
        return _map(pairs)

    def labels(self):
        out = []
        while self.peek(":"):
            self.eat(":")
            out.append(self.name())
        return out

    def node(self):
        self.eat("(")
        labels = self.labels()
        props = self.props() if self.peek("{") else _map([])
        self.eat(")")
        return ("node", tuple(sorted(labels)), props)

    def rel(self):
        self.eat("[")
        types = self.labels()
        props = self.props() if self.peek("{") else _map([])
        self.eat("]")
        return ("rel", types[0] if types else None, props)

    def path(self):
        self.eat("<")
        parts = [self.node()]
        while not self.peek(">"):
            if self.peek("<-"):
                self.eat("<-")
                rel = self.rel()
                self.eat("-")
                parts.append(("dir", "<", rel))
            else:
                self.eat("-")
                rel = self.rel()
                self.eat("->")
                parts.append(("dir", ">", rel))
            parts.append(self.node())
        self.eat(">")
        return ("path", tuple(parts))


def parse(text):
    """The comparable form of one cell of the TCK's notation."""
    p = _Parser(text.strip())
    v = p.value()
    p.ws()
    if p.i != len(p.s):
        raise NotationError(f"trailing text in {text!r}")
    return v


def to_param(text):
    """A parameter value in the notation, as the JSON the operation `cypherWrite` takes."""
    def conv(v):
        if v is None or isinstance(v, bool):
            return v
        kind = v[0]
        if kind in ("int", "float", "str"):
            return v[1]
        if kind == "list":
            return [conv(x) for x in v[1]]
        if kind == "map":
            return {k: conv(x) for k, x in v[1]}
        raise NotationError("a graph element cannot be a parameter")
    return conv(parse(text))


_FLOATS = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}


def from_json(value):
    """The comparable form of a value of the engine's Cypher JSON answer."""
    if value is None or isinstance(value, bool):
        return value
    if isinstance(value, int):
        return ("int", value)
    if isinstance(value, float):
        return ("float", value)
    if isinstance(value, str):
        return ("str", value)
    if isinstance(value, list):
        return ("list", tuple(from_json(v) for v in value))
    if "$int" in value and len(value) == 1:
        return ("int", int(value["$int"]))
    if "elementId" in value and "labels" in value:
        return ("node", tuple(sorted(value["labels"])), _props(value["properties"]))
    if "elementId" in value and "type" in value:
        return ("rel", value["type"], _props(value["properties"]))
    if set(value) == {"nodes", "relationships"}:
        nodes, rels = value["nodes"], value["relationships"]
        parts = [from_json(nodes[0])]
        for k, r in enumerate(rels):
            forward = r["startNodeElementId"] == nodes[k]["elementId"] and r["endNodeElementId"] == nodes[k + 1]["elementId"]
            parts.append(("dir", ">" if forward else "<", from_json(r)))
            parts.append(from_json(nodes[k + 1]))
        return ("path", tuple(parts))
    return _props(value)


def _props(obj):
    return _map((k, from_json(v)) for k, v in obj.items())


def equal(expected, actual, unordered_lists=False):
    """Whether an answer value matches the expected one, kind for kind: an integer never
    matches a float, whatever its value. A float matches the same float exactly; the engine
    writes NaN and the infinities as the strings NaN, Infinity and -Infinity, which match
    those floats."""
    if expected is None or isinstance(expected, bool) or actual is None or isinstance(actual, bool):
        return type(expected) is type(actual) and expected == actual
    ek, ak = expected[0], actual[0]
    if ek == "float":
        x = expected[1]
        if ak == "str" and actual[1] in _FLOATS:
            y = _FLOATS[actual[1]]
        elif ak == "float":
            y = actual[1]
        else:
            return False
        return (math.isnan(x) and math.isnan(y)) or x == y
    if ek != ak:
        return False
    if ek in ("int", "str"):
        return expected[1] == actual[1]
    if ek == "list":
        a, b = expected[1], actual[1]
        if len(a) != len(b):
            return False
        if unordered_lists:
            return bag_equal(list(a), list(b), lambda x, y: equal(x, y, True))
        return all(equal(x, y, unordered_lists) for x, y in zip(a, b))
    if ek == "map":
        a, b = dict(expected[1]), dict(actual[1])
        return a.keys() == b.keys() and all(equal(a[k], b[k], unordered_lists) for k in a)
    if ek == "node":
        return expected[1] == actual[1] and equal(expected[2], actual[2])
    if ek == "rel":
        return expected[1] == actual[1] and equal(expected[2], actual[2])
    if ek == "dir":
        return expected[1] == actual[1] and equal(expected[2], actual[2])
    if ek == "path":
        return len(expected[1]) == len(actual[1]) and all(equal(x, y) for x, y in zip(expected[1], actual[1]))
    return False


def bag_equal(expected, actual, eq):
    """Whether two lists hold the same items, in any order, under the equality `eq`."""
    if len(expected) != len(actual):
        return False
    left = list(actual)
    for e in expected:
        for k, a in enumerate(left):
            if eq(e, a):
                del left[k]
                break
        else:
            return False
    return True
