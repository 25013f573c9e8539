"""RDF terms and readers for Turtle, TriG, N-Triples, N-Quads and RDF/XML: what the W3C test
manifests, their data and their expected results are written in.

Terms are tuples: ("iri", text), ("bnode", label), ("lit", lexical form, datatype or None,
language or None) and ("triple", s, p, o). A plain literal has the datatype None; a literal
with a language tag keeps None as its datatype too. A quad is (s, p, o, graph) with graph None
for the default graph."""

import re
import urllib.parse
import xml.etree.ElementTree as ET

RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
XSD = "http://www.w3.org/2001/XMLSchema#"
RDF_TYPE = ("iri", RDF + "type")
RDF_FIRST, RDF_REST, RDF_NIL = ("iri", RDF + "first"), ("iri", RDF + "rest"), ("iri", RDF + "nil")
RDF_REIFIES = ("iri", RDF + "reifies")


class SyntaxFault(ValueError):
    pass


def _datatype(iri):
    """A literal's datatype, with xsd:string as no datatype: the two are one literal."""
    return None if iri == XSD + "string" else iri


def resolve(base, ref):
    """`ref` resolved against `base`; urljoin does not know every scheme, so teach it ours."""
    if not base or re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", ref):
        return ref
    scheme = base.split(":", 1)[0]
    if scheme not in urllib.parse.uses_relative:
        urllib.parse.uses_relative.append(scheme)
        urllib.parse.uses_netloc.append(scheme)
    return urllib.parse.urljoin(base, ref)


_ECHAR = {"t": "\t", "b": "\b", "n": "\n", "r": "\r", "f": "\f", '"': '"', "'": "'", "\\": "\\"}


def _unescape(text, string):
    def repl(m):
        e = m.group(0)
        if e[1] in "uU":
            return chr(int(e[2:], 16))
        if string and e[1] in _ECHAR:
            return _ECHAR[e[1]]
        if not string:
            return e[1]  # reserved-character escape of a local name
        raise SyntaxFault("bad escape " + e)
    pattern = r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)" if string else r"\\u[0-9A-Fa-f]{4}|\\U[0-9A-Fa-f]{8}|\\[_~.!$&'()*+,;=/?#@%-]"
    return re.sub(pattern, repl, text)


_PN_CHARS_BASE = (
    "A-Za-z\u00C0-\u00D6\u00D8-\u00F6\u00F8-\u02FF\u0370-\u037D\u037F-\u1FFF\u200C-\u200D"
    "\u2070-\u218F\u2C00-\u2FEF\u3001-\uD7FF\uF900-\uFDCF\uFDF0-\uFFFD\U00010000-\U000EFFFF")
_PN_CHARS_U = _PN_CHARS_BASE + "_"
_PN_CHARS = _PN_CHARS_U + "\\-0-9\u00B7\u0300-\u036F\u203F-\u2040"
_PN_PREFIX = f"[{_PN_CHARS_BASE}](?:[{_PN_CHARS}.]*[{_PN_CHARS}])?"
_PLX = r"%[0-9A-Fa-f]{2}|\\[_~.!$&'()*+,;=/?#@%-]"
_PN_LOCAL = f"(?:[{_PN_CHARS_U}:0-9]|{_PLX})(?:(?:[{_PN_CHARS}.:]|{_PLX})*(?:[{_PN_CHARS}:]|{_PLX}))?"

_TOKENS = re.compile(r"""
  (?P<ws>(?:\s|\#[^\n]*)+)
| (?P<iri><[^<>"{}|^`\\\x00-\x20]*(?:\\u[0-9A-Fa-f]{4}|\\U[0-9A-Fa-f]{8}|[^<>"{}|^`\\\x00-\x20])*>)
| (?P<long>\"\"\"(?:[^"\\]|\\.|"(?!""))*\"\"\"|'''(?:[^'\\]|\\.|'(?!''))*''')
| (?P<str>"(?:[^"\\\n\r]|\\.)*"|'(?:[^'\\\n\r]|\\.)*')
| (?P<lang>@[A-Za-z]+(?:-[A-Za-z0-9]+)*(?:--[A-Za-z]+)?)
| (?P<bnode>_:[""" + _PN_CHARS_U + r"""0-9](?:[""" + _PN_CHARS + r""".]*[""" + _PN_CHARS + r"""])?)
| (?P<num>[+-]?(?:[0-9]+\.[0-9]*[eE][+-]?[0-9]+|\.[0-9]+[eE][+-]?[0-9]+|[0-9]+[eE][+-]?[0-9]+|[0-9]*\.[0-9]+|[0-9]+))
| (?P<pname>(?:""" + _PN_PREFIX + r""")?:(?:""" + _PN_LOCAL + r""")?)
| (?P<punct>\^\^|<<\(|\)>>|<<|>>|\{\||\|\}|[][(){}.,;~])
| (?P<word>[A-Za-z@][A-Za-z0-9-]*)
""", re.X)


def _tokens(text):
    pos, out = 0, []
    while pos < len(text):
        m = _TOKENS.match(text, pos)
        if not m or m.end() == pos:
            raise SyntaxFault(f"unexpected {text[pos:pos + 20]!r}")
        pos = m.end()
        if m.lastgroup != "ws":
            out.append((m.lastgroup, m.group(0)))
    out.append(("eof", ""))
    return out


class _Reader:
    def __init__(self, text, base, trig, bnode_prefix):
        self.toks = _tokens(text)
        self.i = 0
        self.base = base
        self.trig = trig
        self.prefixes = {}
        self.bnodes = {}
        self.bnode_prefix = bnode_prefix
        self.fresh = 0
        self.quads = []
        self.graph = None

    # tokens
    def peek(self, k=0):
        return self.toks[self.i + k]

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def expect(self, text):
        t = self.next()
        if t[1] != text:
            raise SyntaxFault(f"expected {text!r}, found {t[1]!r}")

    def new_bnode(self):
        self.fresh += 1
        return ("bnode", f"{self.bnode_prefix}#{self.fresh}")

    def emit(self, s, p, o):
        self.quads.append((s, p, o, self.graph))

    # grammar
    def document(self):
        while self.peek()[0] != "eof":
            self.statement()
        return self.quads

    def statement(self):
        kind, text = self.peek()
        low = text.lower()
        if kind == "lang" and text in ("@prefix", "@base"):
            self.next()
            self.directive(text[1:])
            self.expect(".")
        elif kind == "lang" and text == "@version":
            self.next()
            self.next()
            self.expect(".")
        elif kind == "word" and low in ("prefix", "base"):
            self.next()
            self.directive(low)
        elif kind == "word" and low == "version":
            self.next()
            self.next()
        elif self.trig and kind == "word" and low == "graph":
            self.next()
            self.graph_block(self.term_simple())
        elif self.trig and text == "{":
            self.graph_block(None)
        elif self.trig and kind in ("iri", "pname", "bnode") and self.peek(1)[1] == "{":
            self.graph_block(self.term_simple())
        elif self.trig and text == "[" and self.peek(1)[1] == "]" and self.peek(2)[1] == "{":
            self.next(), self.next()
            self.graph_block(self.new_bnode())
        else:
            self.triples()
            self.expect(".")

    def directive(self, which):
        if which == "prefix":
            kind, name = self.next()
            if kind != "pname" or not name.endswith(":"):
                raise SyntaxFault("bad prefix " + name)
            self.prefixes[name[:-1]] = self.iri_token(self.next())
        else:
            self.base = self.iri_token(self.next())

    def graph_block(self, name):
        self.expect("{")
        outer, self.graph = self.graph, name
        while self.peek()[1] != "}":
            self.triples()
            if self.peek()[1] == ".":
                self.next()
            elif self.peek()[1] != "}":
                raise SyntaxFault("expected . or } in a graph")
        self.next()
        self.graph = outer

    def triples(self):
        t = self.peek()[1]
        if t == "[":
            self.next()
            if self.peek()[1] == "]":
                self.next()
                subject = self.new_bnode()
            else:
                subject = self.new_bnode()
                self.predicate_objects(subject)
                self.expect("]")
                if self.peek()[1] == ".":
                    return
        else:
            subject = self.term()
        self.predicate_objects(subject)

    def predicate_objects(self, subject):
        while True:
            p = self.verb()
            while True:
                o = self.term()
                self.emit(subject, p, o)
                self.annotation(subject, p, o)
                if self.peek()[1] != ",":
                    break
                self.next()
            if self.peek()[1] != ";":
                return
            while self.peek()[1] == ";":
                self.next()
            if self.peek()[1] in (".", "]", "}", "|}", "eof", ""):
                return

    def annotation(self, s, p, o):
        reifier = None
        while self.peek()[1] in ("~", "{|"):
            if self.next()[1] == "~":
                reifier = self.term_simple() if self.peek()[0] in ("iri", "pname", "bnode") else self.new_bnode()
                self.emit(reifier, RDF_REIFIES, ("triple", s, p, o))
            else:
                if reifier is None:
                    reifier = self.new_bnode()
                    self.emit(reifier, RDF_REIFIES, ("triple", s, p, o))
                self.predicate_objects(reifier)
                self.expect("|}")
                reifier = None

    def verb(self):
        kind, text = self.peek()
        if kind == "word" and text == "a":
            self.next()
            return RDF_TYPE
        return self.term_simple()

    def iri_token(self, tok):
        kind, text = tok
        if kind == "iri":
            return resolve(self.base, _unescape(text[1:-1], True))
        if kind == "pname":
            prefix, local = text.split(":", 1)
            if prefix not in self.prefixes:
                raise SyntaxFault("unknown prefix " + prefix)
            return self.prefixes[prefix] + _unescape(local, False)
        raise SyntaxFault(f"expected an IRI, found {text!r}")

    def term_simple(self):
        kind, text = self.peek()
        if kind == "bnode":
            self.next()
            label = text[2:]
            return ("bnode", self.bnodes.setdefault(label, f"{self.bnode_prefix}{label}"))
        return ("iri", self.iri_token(self.next()))

    def term(self):
        kind, text = self.peek()
        if kind in ("iri", "pname", "bnode"):
            return self.term_simple()
        if kind in ("str", "long"):
            self.next()
            lex = _unescape(text[3:-3] if kind == "long" else text[1:-1], True)
            if self.peek()[0] == "lang":
                return ("lit", lex, None, self.next()[1][1:].lower())
            if self.peek()[1] == "^^":
                self.next()
                return ("lit", lex, _datatype(self.iri_token(self.next())), None)
            return ("lit", lex, None, None)
        if kind == "num":
            self.next()
            dt = "double" if "e" in text.lower() else "decimal" if "." in text else "integer"
            return ("lit", text, XSD + dt, None)
        if kind == "word" and text in ("true", "false"):
            self.next()
            return ("lit", text, XSD + "boolean", None)
        if text == "[":
            self.next()
            node = self.new_bnode()
            if self.peek()[1] != "]":
                self.predicate_objects(node)
            self.expect("]")
            return node
        if text == "(":
            self.next()
            items = []
            while self.peek()[1] != ")":
                items.append(self.term())
            self.next()
            if not items:
                return RDF_NIL
            head = cell = self.new_bnode()
            for k, item in enumerate(items):
                self.emit(cell, RDF_FIRST, item)
                rest = RDF_NIL if k == len(items) - 1 else self.new_bnode()
                self.emit(cell, RDF_REST, rest)
                cell = rest
            return head
        if text == "<<(":
            self.next()
            s, p, o = self.term(), self.verb(), self.term()
            self.expect(")>>")
            return ("triple", s, p, o)
        if text == "<<":
            self.next()
            s, p, o = self.term(), self.verb(), self.term()
            reifier = None
            if self.peek()[1] == "~":
                self.next()
                if self.peek()[0] in ("iri", "pname", "bnode"):
                    reifier = self.term_simple()
            self.expect(">>")
            reifier = reifier or self.new_bnode()
            self.emit(reifier, RDF_REIFIES, ("triple", s, p, o))
            return reifier
        raise SyntaxFault(f"unexpected {text!r}")


def read_turtle(text, base=None, trig=False, bnode_prefix=""):
    """The quads of a Turtle (or, with `trig`, TriG) document. N-Triples and N-Quads read as
    subsets: an N-Quads line's fourth term is taken as its graph."""
    return _Reader(text, base, trig, bnode_prefix).document()


def read_nquads(text, base=None, bnode_prefix=""):
    quads = []
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        r = _Reader(line, base, False, bnode_prefix)
        s, p, o = r.term(), r.verb(), r.term()
        g = r.term() if r.peek()[1] != "." else None
        r.expect(".")
        quads.append((s, p, o, g))
    return quads


def read_rdfxml(text, base=None, bnode_prefix=""):
    """The triples of an RDF/XML document: node and property elements, rdf:about, rdf:ID,
    rdf:nodeID, rdf:resource, rdf:datatype, xml:lang, parseType Resource and property
    attributes; enough for the test suites' result sets and data."""
    root = ET.fromstring(text)
    quads, fresh = [], [0]
    XML = "{http://www.w3.org/XML/1998/namespace}"

    def name(tag):
        return tag[1:].replace("}", "", 1) if tag.startswith("{") else tag

    def bnode(label=None):
        if label is None:
            fresh[0] += 1
            label = f"#{fresh[0]}"
        return ("bnode", bnode_prefix + label)

    def node(el, lang):
        about = el.get(f"{{{RDF}}}about")
        if about is not None:
            subject = ("iri", resolve(base, about))
        elif el.get(f"{{{RDF}}}ID") is not None:
            subject = ("iri", resolve(base, "#" + el.get(f"{{{RDF}}}ID")))
        else:
            subject = bnode(el.get(f"{{{RDF}}}nodeID"))
        if name(el.tag) != RDF + "Description":
            quads.append((subject, RDF_TYPE, ("iri", name(el.tag)), None))
        properties(el, subject, el.get(XML + "lang", lang))
        return subject

    def properties(el, subject, lang):
        for key, value in el.attrib.items():
            k = name(key)
            if k.startswith(RDF) or key.startswith(XML):
                continue
            quads.append((subject, ("iri", k), ("lit", value, None, lang), None))
        for prop in el:
            p = ("iri", name(prop.tag))
            plang = prop.get(XML + "lang", lang)
            resource = prop.get(f"{{{RDF}}}resource")
            node_id = prop.get(f"{{{RDF}}}nodeID")
            if prop.get(f"{{{RDF}}}parseType") == "Resource":
                obj = bnode()
                properties(prop, obj, plang)
            elif resource is not None:
                obj = ("iri", resolve(base, resource))
            elif node_id is not None:
                obj = bnode(node_id)
            elif len(prop):
                obj = node(prop[0], plang)
            else:
                dt = prop.get(f"{{{RDF}}}datatype")
                obj = ("lit", prop.text or "", _datatype(dt), None if dt else plang)
            quads.append((subject, p, obj, None))

    tops = list(root) if name(root.tag) == RDF + "RDF" else [root]
    for el in tops:
        node(el, root.get(XML + "lang"))
    return quads


def read_file(path, base=None, bnode_prefix=""):
    """The quads of a data file, by its extension."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    base = base or "file://" + str(path)
    suffix = str(path).rsplit(".", 1)[-1]
    if suffix == "rdf":
        return read_rdfxml(text, base, bnode_prefix)
    if suffix == "nq":
        return read_nquads(text, base, bnode_prefix)
    return read_turtle(text, base, trig=suffix == "trig", bnode_prefix=bnode_prefix)
