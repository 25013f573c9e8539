"""Error messages name what the user wrote, in the JSON form of the request or in the query's
own words, and say what to do where there is one thing to do; a refused call writes nothing."""

import json

import pytest

from conftest import V, Db, iri, utc_text

SYS = "urn:quarnel:sys:"
ELLIPSIS = "\u2026"
AS_OF = f"AS OF takes a transaction number, datetime('{ELLIPSIS}') or a parameter holding either, not "
VALID_AT = f"VALID AT takes date('{ELLIPSIS}'), datetime('{ELLIPSIS}') or a parameter holding a date or a datetime, not "


# A name a megabyte long, and how every message quotes it.
LONG = "x" * 1_000_000
CUT = "x" * 100 + ELLIPSIS
LENGTH = " (1000000 characters)"

# An integer of 100000 digits, quoted cut short as a text is; its negative counts the minus sign.
# A request holds it as a JSON number where the string INT (or NEG) stands.
NINES = "9" * 100_000
NINES_CUT, NINES_LENGTH = "9" * 100 + ELLIPSIS, " (100000 characters)"
NEG_CUT, NEG_LENGTH = "-" + "9" * 99 + ELLIPSIS, " (100001 characters)"
INT, NEG = "<nines>", "<-nines>"


def op(name, **members):
    return dict(op=name, **members)


def assertion(s, p, o):
    return op("assert", s=s, p=p, o=o)


# Statements every case starts from: v:age holds only integers, v:email is unique, and two
# nodes made by Cypher, the first (urn:quarnel:node:1) with a relationship to the second.
SETUP = [
    ("transact", {"ops": [assertion(iri("age"), {"iri": SYS + "valueType"}, {"iri": SYS + "INT"}),
                          assertion(iri("email"), {"iri": SYS + "unique"}, True),
                          assertion(iri("bob"), iri("name"), "Bob"),
                          assertion(iri("bob"), iri("age"), 41)]}),
    ("cypherWrite", {"text": "CREATE (:A)-[:R]->(:B)"}),
]


def transact(*ops, **options):
    return ("transact", dict({"ops": list(ops)}, **({"options": options} if options else {})))


def cypher(text, **params):
    return ("cypher", {"text": text, "params": params})


def write(text):
    return ("cypherWrite", {"text": text})


def sparql(text):
    return ("sparql", {"text": text})


def error(code, message):
    return {"code": code, "message": message}


def nines(name, args):
    return name, None, json.dumps(args).replace(f'"{INT}"', NINES).replace(f'"{NEG}"', "-" + NINES)


MESSAGES = [
    (write("MATCH (a:A) DELETE a"),
     error("DeleteConnectedNode", 'cannot delete node with elementId "urn:quarnel:node:1": it still has 1 relationship(s); '
                                  "DETACH DELETE deletes them with it")),
    (transact(op("upsert", p=iri("name"), o="Ann")),
     error("NotUniquePredicate", 'ops[0]: predicate {"iri":"urn:quarnel:v:name"} is not unique: upsert needs it flagged '
                                 "sys:unique true")),
    (transact(assertion(iri("carol"), iri("age"), "old")),
     error("ValueTypeMismatch", 'ops[0]: value type mismatch on {"iri":"urn:quarnel:v:age"}: expected '
                                '{"iri":"urn:quarnel:sys:INT"}, got "old"')),
    # A text too long to sit inside its identifier is named from the transaction that refused it.
    (transact(assertion(iri("carol"), iri("age"), "a great age indeed")),
     error("ValueTypeMismatch", 'ops[0]: value type mismatch on {"iri":"urn:quarnel:v:age"}: expected '
                                '{"iri":"urn:quarnel:sys:INT"}, got "a great age indeed"')),
    (write("MATCH (n:A) SET n.age = 'old'"),
     error("ValueTypeMismatch", 'value type mismatch on {"iri":"urn:quarnel:v:age"}: expected {"iri":"urn:quarnel:sys:INT"}, '
                                'got "old"')),
    (write("MATCH (n:A) SET n.age = 'a great age indeed'"),
     error("ValueTypeMismatch", 'value type mismatch on {"iri":"urn:quarnel:v:age"}: expected {"iri":"urn:quarnel:sys:INT"}, '
                                'got "a great age indeed"')),
    # A flag set in the same call names the predicate the call interned.
    (transact(assertion(iri("rank"), {"iri": SYS + "valueType"}, {"iri": SYS + "BOOL"}),
              assertion(iri("bob"), iri("rank"), 3)),
     error("ValueTypeMismatch", 'ops[1]: value type mismatch on {"iri":"urn:quarnel:v:rank"}: expected '
                                '{"iri":"urn:quarnel:sys:BOOL"}, got 3')),
    (transact(op("supersede", eid=1, patch={"p": iri("age")})),
     error("InvalidPatch", 'ops[0]: invalid patch: "p" cannot change: supersede changes only o, validFrom and validTo')),
    # Every term the store's checks refuse is named in its JSON form, a long text cut short.
    (transact(assertion(iri("bob"), "name", "Bob")),
     error("InvalidTerm", 'ops[0]: invalid term in Predicate position: a predicate must be an IRI, not "name"')),
    (transact(assertion(iri("bob"), {"bnode": 3}, "Bob")),
     error("InvalidTerm", 'ops[0]: invalid term in Predicate position: a predicate must be an IRI, not {"bnode":3}')),
    (transact(assertion(iri("bob"), 1.5, "Bob")),
     error("InvalidTerm", "ops[0]: invalid term in Predicate position: a predicate must be an IRI, not 1.5")),
    (transact(assertion(iri("bob"), {"lex": "x", "datatype": "urn:dt\0"}, "Bob")),
     error("InvalidTerm", 'ops[0]: invalid term in Predicate position: a predicate must be an IRI, not '
                          '{"datatype":"urn:dt\\u0000","lex":"x"}')),
    (transact(assertion("x" * 1_000_000, iri("name"), "Bob")),
     error("InvalidTerm", 'ops[0]: invalid term in Subject position: a literal cannot be a subject: "' + "x" * 100 +
                          ELLIPSIS + '" (1000000 characters)')),
    (transact(assertion(iri("carol"), iri("age"), "é" * 5000)),
     error("ValueTypeMismatch", 'ops[0]: value type mismatch on {"iri":"urn:quarnel:v:age"}: expected '
                                '{"iri":"urn:quarnel:sys:INT"}, got "' + "é" * 100 + ELLIPSIS + '" (5000 characters)')),
    (transact(assertion({"iri": "urn:" + "a" * 200 + " b"}, iri("name"), "x")),
     error("InvalidTerm", 'ops[0]: invalid term in Subject position: "urn:' + "a" * 96 + ELLIPSIS +
                          '" (206 characters) is not an absolute IRI: it holds a space')),
    (transact(assertion({"iri": "urn:x y"}, iri("name"), "x")),
     error("InvalidTerm", 'ops[0]: invalid term in Subject position: "urn:x y" is not an absolute IRI: it holds a space')),
    (transact(assertion(iri("bob"), iri("knows"), {"iri": "bob"})),
     error("InvalidTerm", 'ops[0]: invalid term in Object position: "bob" is not an absolute IRI: it does not start with a '
                          "scheme and a colon, such as urn: or http:")),
    (transact(assertion(iri("bob"), iri("knows"), {"iri": "urn:a|b"})),
     error("InvalidTerm", 'ops[0]: invalid term in Object position: "urn:a|b" is not an absolute IRI: it holds `|`')),
    # A literal holds what a query could write again: an absolute IRI as its datatype and a
    # well-formed language tag, whichever operation writes it.
    *[(transact(assertion(iri("bob"), iri("code"), {"lex": "1", "datatype": dt})),
       error("InvalidTerm", "ops[0]: invalid term in Object position: a literal's datatype must be an absolute IRI ("
                            + fault + "): " + json.dumps({"datatype": dt, "lex": "1"}, separators=(",", ":"))))
      for dt, fault in [("a b", "it does not start with a scheme and a colon, such as urn: or http:"),
                        ("urn:a b", "it holds a space"), ("dt", "it does not start with a scheme and a colon, such as urn: or http:"),
                        ("", "it does not start with a scheme and a colon, such as urn: or http:"),
                        ("urn:a<b", "it holds `<`"), ("urn:dt\0", "it holds a control character")]],
    *[(transact(assertion(iri("bob"), iri("nick"), {"lex": "x", "lang": lang})),
       error("InvalidTerm", "ops[0]: invalid term in Object position: a language tag must be letters, then groups of `-` "
                            "and letters or digits, such as en-GB: " + json.dumps({"lang": lang, "lex": "x"},
                                                                                  separators=(",", ":"))))
      for lang in ["en us", "", "e\0", "en-", "-en", "en--gb", "1en", "en_gb"]],
    (transact(op("create", s=iri("bob"), p=iri("code"), o={"lex": "1", "datatype": "urn:a b"})),
     error("InvalidTerm", "ops[0]: invalid term in Object position: a literal's datatype must be an absolute IRI (it holds "
                          'a space): {"datatype":"urn:a b","lex":"1"}')),
    (transact(op("upsert", p=iri("email"), o={"lex": "x", "lang": "en us"})),
     error("InvalidTerm", "ops[0]: invalid term in Object position: a language tag must be letters, then groups of `-` and "
                          'letters or digits, such as en-GB: {"lang":"en us","lex":"x"}')),
    (transact(op("supersede", eid=3, patch={"o": {"lex": "1", "datatype": "dt"}})),
     error("InvalidTerm", "ops[0]: invalid term in Object position: a literal's datatype must be an absolute IRI (it does "
                          'not start with a scheme and a colon, such as urn: or http:): {"datatype":"dt","lex":"1"}')),
    (transact(assertion({"node": 2**60 - 1}, iri("name"), "x")),
     error("InvalidTerm", "ops[0]: invalid term in Subject position: node number 1152921504606846975 is too large: numbers "
                          "stop at 1152921504606846974")),
    # Valid-time bounds as the request wrote them.
    (transact(op("assert", s=iri("bob"), p=iri("shift"), o=1, validFrom="2024-02-01", validTo="2024-01-01")),
     error("InvalidInterval", "ops[0]: invalid valid-time interval [2024-02-01, 2024-01-01)")),
    (transact(op("create", s=iri("bob"), p=iri("shift"), o=1, validFrom="2024-02-01T10:00:00+01:00",
                 validTo=1704067200000)),
     error("InvalidInterval", "ops[0]: invalid valid-time interval [2024-02-01T10:00:00+01:00, 1704067200000)")),
    (write("CREATE ()-[:R {validFrom: date('2024-02-01'), validTo: date('2024-01-01')}]->()"),
     error("InvalidInterval", "invalid valid-time interval [2024-02-01, 2024-01-01)")),
    (write("CREATE ()-[:R {validFrom: datetime('2024-02-01T10:00:00Z'), validTo: datetime('2024-02-01T10:00:00Z')}]->()"),
     error("InvalidInterval", "invalid valid-time interval [2024-02-01T10:00:00.000Z, 2024-02-01T10:00:00.000Z)")),
    # A statement that never was, or that this transaction retracted, by the number given.
    (transact(op("supersede", eid=999, patch={"o": 1})), error("NotLive", "ops[0]: statement 999 does not exist")),
    (transact(op("confirm", eid=999)), error("NotLive", "ops[0]: statement 999 does not exist")),
    (transact(op("addToGraph", eid=999, graph=iri("g"))), error("NotLive", "ops[0]: statement 999 does not exist")),
    (transact(op("retract", eid=3), op("confirm", eid=3)),
     error("NotLive", "ops[1]: statement 3 was retracted earlier in this transaction")),
    # An error of one operation names its place in `ops`, in `with` too.
    (transact(op("newNode"), op("cypher", text="RETURN 1 / 0")),
     error("Eval", "ops[1]: Cypher evaluation error: division by zero")),
    (transact(op("newNode"), op("newNode", s=iri("bob"))), error("InvalidArgument", 'ops[1]: unknown member "s" of newNode')),
    (("with", {"ops": [op("newNode"), op("newNode"), {"op": 5}], "queries": []}),
     error("InvalidArgument", "ops[2]: an operation needs an `op`")),
    (("with", {"ops": [op("newNode"), assertion(iri("bob"), iri("knows"), {"iri": "bob"})], "queries": []}),
     error("InvalidTerm", 'ops[1]: invalid term in Object position: "bob" is not an absolute IRI: it does not start with a '
                          "scheme and a colon, such as urn: or http:")),
    (transact(op("retract", eid=1), maxCascade=-5), error("InvalidArgument", "maxCascade must be a non-negative integer")),
    (cypher("USE VALID AT '2024-01-31' MATCH (n) RETURN n"), error("Parse", "Cypher parse error at 1:14: " + VALID_AT + "`'2024-01-31'`")),
    (cypher("USE VALID AT 5 MATCH (n) RETURN n"), error("Parse", "Cypher parse error at 1:14: " + VALID_AT + "`5`")),
    (cypher("USE VALID AT $v MATCH (n) RETURN n", v=5), error("Eval", "Cypher evaluation error: " + VALID_AT + "$v holding Integer")),
    (cypher("USE AS OF -1 MATCH (n) RETURN n"), error("Parse", "Cypher parse error at 1:11: " + AS_OF + "`-1`")),
    (cypher("USE AS OF 1.5 MATCH (n) RETURN n"), error("Parse", "Cypher parse error at 1:11: " + AS_OF + "`1.5`")),
    (cypher("USE AS OF date('2024-01-01') MATCH (n) RETURN n"),
     error("Parse", "Cypher parse error at 1:11: " + AS_OF + "`date('2024-01-01')`")),
    (cypher("USE AS OF $t RETURN 1", t="x"), error("Eval", "Cypher evaluation error: " + AS_OF + "$t holding String")),
    (cypher("USE HISTORY MATCH (s:Statement)-[:`sys:predicate`]->(k) RETURN k"),
     error("Unsupported", "unsupported: relationship type `sys:predicate`: a part of a statement is read as a property of a "
                          ":Statement node s, s.`sys:predicate`")),
    (cypher("RETURN substring('abc', 'x')"),
     error("Eval", "Cypher evaluation error: substring() takes an Integer as its second argument, not String")),
    (sparql("INSERT DATA { <x y> v:p 1 }"),
     error("Parse", "Sparql parse error at 1:15: expected `}`, found `<`: `<x y>` is not an IRI: it holds a space")),
    # An IRI reference holding a space says so wherever the space falls.
    (sparql("SELECT * { <urn:a b> ?p ?o }"),
     error("Parse", "Sparql parse error at 1:12: expected a graph pattern or `}`, found `<`: `<urn:a b>` is not an IRI: it "
                    "holds a space")),
    (sparql("SELECT * { ?s ?p <urn:a b> }"),
     error("Parse", "Sparql parse error at 1:18: expected an object, found `<`: `<urn:a b>` is not an IRI: it holds a space")),
    (sparql("SELECT * { ?s ?p ?o FILTER(?o = <urn:a b>) }"),
     error("Parse", "Sparql parse error at 1:33: expected an expression, found `<`: `<urn:a b>` is not an IRI: it holds a "
                    "space")),
    (("with", {"ops": [], "queries": [{"op": "cypher", "text": "CREATE (:X)"}]}),
     error("Unsupported", "unsupported: CREATE on a read-only view: the writes of with go in its ops")),
    (("with", {"ops": [], "queries": [{"op": "sparql", "text": "INSERT DATA { v:a v:b 1 }"}]}),
     error("Unsupported", "unsupported: update in the queries of with: the writes of with go in its ops")),
    (("with", {"ops": [], "queries": [{"op": "cypherWrite", "text": "CREATE (:X)"}]}),
     error("InvalidArgument", 'cypherWrite in the queries of with: the writes of with go in its ops, a Cypher write as an '
                              'operation "cypher"')),
    (sparql("SELECT (COALESCE(" + ", ".join(["?x"] * 10000) + ") AS ?y) {}"),
     error("Unsupported", "unsupported: COALESCE of 10000 arguments: it takes at most 1000")),
    # Arguments that are not JSON: where, and what was expected, in the request's own terms.
    (("transact", None, "{test: 1}"),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 2: expected a member name in double quotes or `}`, "
                              "found `test`")),
    (("transact", None, '{"ops": [\n  {"op": "assert",, "s": 1}]}'),
     error("InvalidArgument", "arguments are not JSON: at line 2, column 19: expected a member name in double quotes, "
                              "found `,`")),
    (("sparql", None, '{"text": "SELECT * {}" "view": 1}'),
     error("InvalidArgument", 'arguments are not JSON: at line 1, column 24: expected `,` or `}`, found `"view"`')),
    (("transact", None, '{"ops": [1 2]}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 12: expected `,` or `]`, found `2`")),
    (("transact", None, '{"ops": [], "options": }'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 24: expected a value, found `}`")),
    (("transact", None, '{"ops": []} x'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 13: expected the end of the text, found `x`")),
    (("transact", None, '{"ops": [], "options": {"dryRun": tru}}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 35: expected a value, found `tru`")),
    (("transact", None, '{"ops": ['),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 10: expected a value or `]`, found the end of the "
                              "text")),
    (("sparql", None, '{"text": "SELECT\n"}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 17: a string holds the control character U+000A: "
                              "write it as \\n")),
    (("sparql", None, '{"text": "\\x"}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 11: `\\x` is no escape: a string takes \\\" \\\\ "
                              "\\/ \\b \\f \\n \\r \\t and \\u with four hex digits")),
    (("sparql", None, '{"text": "\\ud800"}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 11: `\\ud800` is the first half of a surrogate pair: "
                              "`\\uDC00` to `\\uDFFF` must follow")),
    (("sparql", None, '{"text": "é'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 10: the string that starts here has no closing `\"`")),
    (("transact", None, '{"ops": [], "x": 1e999}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 18: the number 1e999 is too large for a 64-bit float")),
    (("transact", None, '{"ops": [], "x": -}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 19: expected a digit after `-`, found `}`")),
    # Every text the caller wrote is quoted cut short, a megabyte name as a short one.
    ((LONG, {}), error("InvalidArgument", f'unknown operation "{CUT}"{LENGTH}')),
    (transact(op("newNode", **{LONG: 1})), error("InvalidArgument", f'ops[0]: unknown member "{CUT}"{LENGTH} of newNode')),
    (transact({"op": LONG}), error("InvalidArgument", f'ops[0]: unknown transaction operation "{CUT}"{LENGTH}')),
    (transact(op("newNode"), **{LONG: 1}), error("InvalidArgument", f'unknown transaction option "{CUT}"{LENGTH}')),
    (("sparql", {"text": "SELECT * {}", "view": {"kind": LONG}}), error("InvalidArgument", f'unknown view kind "{CUT}"{LENGTH}')),
    (("sparql", {"text": "SELECT * {}", "view": {"kind": "k" * 100}}),
     error("InvalidArgument", 'unknown view kind "' + "k" * 100 + '"')),
    (("sparql", {"text": "SELECT * {}", "view": {"kind": "k" * 101}}),
     error("InvalidArgument", 'unknown view kind "' + "k" * 100 + ELLIPSIS + '" (101 characters)')),
    (cypher(f"RETURN {LONG}(1)"), error("Unsupported", f"unsupported: function `{CUT}`{LENGTH}")),
    (cypher(f"RETURN {LONG}"), error("Parse", f"Cypher parse error at 1:8: variable `{CUT}`{LENGTH} is not defined")),
    (cypher(f"RETURN ${LONG}"), error("Parse", f"Cypher parse error at 1:8: missing parameter `${CUT}`{LENGTH}")),
    (cypher(f"RETURN 1 {LONG}"), error("Parse", f"Cypher parse error at 1:10: unexpected `{CUT}`{LENGTH}")),
    (cypher(f"CALL {LONG}()"), error("Unsupported", f"unsupported: procedure `{CUT}`{LENGTH}")),
    (write(f"MERGE (n:A {{{LONG}: null}})"), error("Eval", f"Cypher evaluation error: MERGE property `{CUT}`{LENGTH} must not be null")),
    (cypher(f"RETURN date('{LONG}')"), error("Eval", f"Cypher evaluation error: invalid date '{CUT}'{LENGTH}")),
    (sparql(f"SELECT * {{ ?s {LONG}:p ?o }}"), error("Parse", f"Sparql parse error at 1:15: prefix `{CUT}:`{LENGTH} not found")),
    (sparql(f"SELECT * {{ ?s ?p ?o }} {LONG}"),
     error("Parse", f"Sparql parse error at 1:23: expected the end of the query, found `{CUT}`{LENGTH}")),
    (sparql(f"SELECT * {{ <urn:{LONG} b> ?p ?o }}"),
     error("Parse", f"Sparql parse error at 1:12: expected a graph pattern or `}}`, found `<`: `<urn:{'x' * 95}{ELLIPSIS}`"
                    " (1000008 characters) is not an IRI: it holds a space")),
    (sparql(f"SELECT * {{ ?s ?p ?o FILTER(<urn:{LONG}>(?o)) }}"),
     error("Unsupported", f"unsupported: urn:{'x' * 96}{ELLIPSIS} (1000004 characters)")),
    # A number as it was written, not as the float it was read as.
    (transact(assertion({"node": 2**64}, iri("name"), "x")),
     error("InvalidArgument", 'ops[0]: {"node":18446744073709551616} is not a term')),
    # The limit counts the statement retracted: with 0 no retraction is allowed.
    (transact(op("retract", eid=3), maxCascade=0),
     error("CascadeLimitExceeded", "ops[0]: cascade from statement 3 exceeds the limit of 0 statements")),
    (("transact", None, '{"ops": [], "options": ' + LONG + '}'),
     error("InvalidArgument", f"arguments are not JSON: at line 1, column 24: expected a value, found `{CUT}`{LENGTH}")),
    (("transact", None, '{"ops": []\0}'),
     error("InvalidArgument", "arguments are not JSON: at line 1, column 11: expected `,` or `}`, found the control character "
                              "U+0000")),
]


@pytest.mark.parametrize("call, expected", MESSAGES, ids=[row[1]["message"][:60] for row in MESSAGES])
def test_message_names_what_was_written(db, call, expected):
    for name, args in SETUP:
        db.call(name, args)
    before = db.call("events")
    assert db.fails(*call) == expected
    assert db.call("events") == before


@pytest.mark.parametrize("options, expected", [
    ({LONG: 1}, f'unknown option "{CUT}"{LENGTH}'),
    ({NINES: "x"}, f"option {NINES_CUT}{NINES_LENGTH} must be a non-negative integer"),
])
def test_an_open_option_is_quoted_cut_short(tmp_path, options, expected):
    with pytest.raises(RuntimeError) as e:
        Db(tmp_path / "x.qdb", json.dumps(options))
    assert json.loads(str(e.value)[len("quarnel:"):]) == error("InvalidArgument", expected)


def test_a_retracted_statement_is_named_with_its_retraction(db):
    eid = db.transact([assertion(iri("bob"), iri("name"), "Bob")])["asserted"][0]
    gone = db.transact([op("retract", eid=eid)])
    before = db.call("events")
    for refused in (op("confirm", eid=eid), op("supersede", eid={"stmt": eid}, patch={"o": "Rob"}),
                    op("addToGraph", eid=eid, graph=iri("g"))):
        assert db.fails("transact", {"ops": [op("newNode"), refused]}) == error(
            "NotLive", f"ops[1]: statement {eid} was retracted by transaction {gone['t']} at {utc_text(gone['instant'])}")
    assert db.call("events") == before


def test_a_node_iri_past_the_last_node_number_is_a_plain_iri(db):
    # Node numbers stop below 2^60 - 1; the IRI of any larger number names no node.
    for n in (2**60 - 2, 2**60 - 1, 2**60):
        db.transact([assertion({"iri": f"urn:quarnel:node:{n}"}, iri("name"), "x")])
    subjects = [t["s"] for t in db.call("triples", {"p": iri("name")})]
    assert subjects == [{"node": 2**60 - 2}, {"iri": "urn:quarnel:node:1152921504606846975"},
                        {"iri": "urn:quarnel:node:1152921504606846976"}]


def test_a_damaged_file_says_what_to_do(tmp_path):
    path = tmp_path / "damaged.qdb"
    db = Db(path)
    db.transact([assertion(iri(f"s{i}"), iri("name"), "x" * 200) for i in range(2000)])
    del db
    data = bytearray(path.read_bytes())
    page = 4096
    data[2 * page:len(data) - page] = b"\xa5" * (len(data) - 3 * page)
    path.write_bytes(bytes(data))
    with pytest.raises(RuntimeError) as e:
        Db(path).call("triples", {"p": iri("name")})
    err = json.loads(str(e.value)[len("quarnel:"):])
    assert err["code"] == "Sqlite"
    assert err["message"].endswith("; the file is damaged: restore it from a copy made with backup "
                                   "(PRAGMA integrity_check in another SQLite program lists the damage)")


# An update names the terms it wrote, though its rollback takes them: v:newp, v:zz and the
# system terms exist in no committed state here.
@pytest.mark.parametrize("text, expected", [
    ('INSERT DATA { v:newp sys:valueType sys:INT . v:x v:newp "s" }',
     error("ValueTypeMismatch", 'value type mismatch on {"iri":"urn:quarnel:v:newp"}: expected '
                                '{"iri":"urn:quarnel:sys:INT"}, got "s"')),
    ("INSERT DATA { v:zz sys:unique true . v:a v:zz 1 . v:b v:zz 1 }",
     error("UniqueViolation", 'unique violation on {"iri":"urn:quarnel:v:zz"}: value 1 is already held by '
                              '{"iri":"urn:quarnel:v:a"}')),
])
def test_an_update_names_the_terms_it_wrote(db, text, expected):
    assert db.fails(*sparql(text)) == expected
    assert db.call("events") == []
    assert db.call("sparql", {"text": "ASK { ?s ?p ?o }"})["value"] is False


XSD = "http://www.w3.org/2001/XMLSchema#"
RDF_LANG = "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString"
NUMBER = "1" + "0" * 4999

# Statements and flags named as the caller knows them, a parameter by what it holds, a missing
# member as missing, and every long text cut short; each from the statements of SETUP.
SAID = [
    # The statements by number and the flag by name with its predicate.
    (transact(assertion(iri("carol"), iri("name"), "Bob"), assertion(iri("name"), {"iri": SYS + "unique"}, True)),
     error("SchemaConflict", 'ops[1]: setting sys:unique on {"iri":"urn:quarnel:v:name"} conflicts with live statements 3, 8')),
    (transact(assertion(iri("bob"), iri("age"), 42), assertion(iri("age"), {"iri": SYS + "cardinality"}, {"iri": SYS + "one"})),
     error("SchemaConflict", 'ops[1]: setting sys:cardinality on {"iri":"urn:quarnel:v:age"} conflicts with live statements '
                             "4, 8")),
    (transact(assertion(iri("name"), {"iri": SYS + "valueType"}, {"iri": SYS + "INT"})),
     error("SchemaConflict", 'ops[0]: setting sys:valueType on {"iri":"urn:quarnel:v:name"} conflicts with live statements 3')),
    # A zoned date is no instant of valid time; as a string it is a string.
    (cypher("USE VALID AT $d MATCH (n) RETURN n", d={"lex": "2024-03-01Z", "datatype": XSD + "date"}),
     error("Eval", "Cypher evaluation error: " + VALID_AT + "$d holding a date with a zone; a valid time takes a date "
                   "without a zone, or a datetime")),
    (cypher("USE VALID AT $d MATCH (n) RETURN n", d="2024-03-01Z"),
     error("Eval", "Cypher evaluation error: " + VALID_AT + "$d holding String")),
    *[(("cypherWrite", {"text": "CREATE ({p: $x})", "params": {"x": x}}),
       error("Eval", "Cypher evaluation error: a map cannot be stored as a property value; of the term forms a parameter "
                     'is read as a value only as {"$int": "' + ELLIPSIS + '"} or as {"lex": "' + ELLIPSIS + '", "datatype": "'
                     + ELLIPSIS + '"} of xsd:date or xsd:dateTime'))
      for x in [{"lex": "1.5", "datatype": XSD + "decimal"}, {"lex": "x", "lang": "en"}, {"iri": "urn:x"}]],
    (("cypherWrite", {"text": "CREATE ({p: $x})", "params": {"x": {"a": 1}}}),
     error("Eval", "Cypher evaluation error: a map cannot be stored as a property value")),
    # A language tag takes no other datatype, and a bad one is shown as it was written.
    *[(transact(op(o_p, **({"s": iri("bob")} if o_p != "upsert" else {}), p=iri("nick"),
                   o={"lex": "x", "lang": "en", "datatype": dt})),
       error("InvalidTerm", "ops[0]: invalid term in Object position: a literal with a language tag takes no datatype other "
                            "than rdf:langString: " + json.dumps({"datatype": dt, "lang": "en", "lex": "x"},
                                                                 separators=(",", ":"))))
      for o_p in ["assert", "create", "upsert"] for dt in [XSD + "string", "urn:dt"]],
    (transact(assertion(iri("bob"), iri("nick"), {"lex": "x", "lang": "en_US"})),
     error("InvalidTerm", "ops[0]: invalid term in Object position: a language tag must be letters, then groups of `-` "
                          'and letters or digits, such as en-GB: {"lang":"en_US","lex":"x"}')),
    (transact(op("supersede", eid=3, patch={"o": {"lex": "x", "lang": "EN_us"}})),
     error("InvalidTerm", "ops[0]: invalid term in Object position: a language tag must be letters, then groups of `-` "
                          'and letters or digits, such as en-GB: {"lang":"EN_us","lex":"x"}')),
    # A member not given is missing, not of the wrong type.
    *[((name, args), error("InvalidArgument", message)) for name, args, message in [
        ("sparql", {}, "`text` is required"),
        ("cypher", {"text": None}, "`text` is required"),
        ("cypherWrite", {}, "`text` is required"),
        ("backup", {}, "`path` is required"),
        ("path", {"start": iri("bob")}, "`path` is required"),
        ("transact", {}, "`ops` is required"),
        ("with", {"queries": []}, "`ops` is required"),
        ("with", {"ops": []}, "`queries` is required"),
        ("transact", {"ops": [op("cypher")]}, "ops[0]: `text` is required"),
        ("transact", {"ops": [op("supersede", eid=3)]}, "ops[0]: `patch` is required"),
        ("sparql", {"text": 5}, "`text` must be a string"),
        ("transact", {"ops": [op("supersede", eid=3, patch=[])]}, "ops[0]: `patch` must be an object"),
    ]],
    # A procedure's columns are known before any row is read.
    (cypher("CALL db.labels() YIELD nope RETURN nope"),
     error("Parse", "Cypher parse error at 1:24: db.labels yields only `label`, not `nope`")),
    (cypher("CALL db.propertyKeys() YIELD label AS k RETURN k"),
     error("Parse", "Cypher parse error at 1:30: db.propertyKeys yields only `propertyKey`, not `label`")),
    # Long texts cut short.
    (sparql(f"SELECT * {{ <{LONG}> ?p ?o }}"),
     error("Parse", f"Sparql parse error at 1:12: relative IRI <{CUT}>{LENGTH} with no BASE")),
    (sparql(f"SELECT * {{ <urn:{LONG}%zz> ?p ?o }}"),
     error("Parse", f"Sparql parse error at 1:12: invalid IRI: `urn:{'x' * 96}{ELLIPSIS}` (1000007 characters) contains a "
                    "malformed percent escape")),
    (sparql(f"PREFIX e: <urn:{LONG}%> SELECT * {{ ?s ?p ?o }}"),
     error("Parse", f"Sparql parse error at 1:11: invalid IRI: `urn:{'x' * 96}{ELLIPSIS}` (1000005 characters) contains a "
                    "malformed percent escape")),
    *[(sparql(text), error("Parse", "Sparql parse error: invalid time IRI <urn:quarnel:qn:asOf/" + "a" * 80 + ELLIPSIS +
                                    "> (1000020 characters): not a valid time IRI"))
      for text in [f"SELECT * FROM <urn:quarnel:qn:asOf/{'a' * 1_000_000}> {{ ?s ?p ?o }}",
                   f"SELECT * {{ SERVICE <urn:quarnel:qn:asOf/{'a' * 1_000_000}> {{ ?s ?p ?o }} }}"]],
    (("transact", None, '{"ops": [], "options": {"maxCascade": ' + NUMBER + '.5}}'),
     error("InvalidArgument", f"arguments are not JSON: at line 1, column 39: the number {NUMBER[:100]}{ELLIPSIS} "
                              "(5002 characters) is too large for a 64-bit float")),
]


@pytest.mark.parametrize("call, expected", SAID, ids=[row[1]["message"][:60] for row in SAID])
def test_message_says_what_the_caller_passed(db, call, expected):
    test_message_names_what_was_written(db, call, expected)


# An integer too long for any number type, in JSON or in a query, wherever a message quotes it.
NO_TERM = " is not a term"
LONG_INTEGERS = [
    (nines("triples", {"s": {"node": INT}}), error("InvalidArgument", f'{{"node":{NINES_CUT}}}{NINES_LENGTH}{NO_TERM}')),
    (nines("triples", {"s": {"node": NEG}}), error("InvalidArgument", f'{{"node":{NEG_CUT}}}{NEG_LENGTH}{NO_TERM}')),
    # Its length joins those of the texts cut beside it.
    (nines("triples", {"s": [LONG, INT]}),
     error("InvalidArgument", f'["{CUT}",{NINES_CUT}] (1000000 and 100000 characters){NO_TERM}')),
    (nines("triples", {"view": {"validAt": NEG}}),
     error("InvalidArgument", f"time {NEG_CUT}{NEG_LENGTH} is not an integer of milliseconds")),
    (nines("transact", {"ops": [assertion(iri("bob"), iri("age"), 1) | {"validFrom": INT}]}),
     error("InvalidArgument", f"ops[0]: time {NINES_CUT}{NINES_LENGTH} is not an integer of milliseconds")),
    (nines("transact", {"ops": [op("retract", eid=INT)]}),
     error("InvalidArgument", f"ops[0]: {NINES_CUT}{NINES_LENGTH} is not a statement id")),
    (nines("transact", {"ops": [op("retract", eid={"stmt": INT})]}),
     error("InvalidArgument", f'ops[0]: {{"stmt":{NINES_CUT}}}{NINES_LENGTH} is not a statement id')),
    (nines("cypher", {"text": "RETURN $x", "params": {"x": INT}}),
     error("InvalidArgument", f"{NINES_CUT}{NINES_LENGTH} does not fit a 64-bit integer")),
    (nines("cypher", {"text": "RETURN $x", "params": {"x": [1, NEG]}}),
     error("InvalidArgument", f"{NEG_CUT}{NEG_LENGTH} does not fit a 64-bit integer")),
    (cypher(f"USE AS OF -{NINES} MATCH (n) RETURN n"),
     error("Parse", f"Cypher parse error at 1:11: {AS_OF}`{NEG_CUT}`{NEG_LENGTH}")),
    (cypher(f"USE AS OF date('{NINES}') MATCH (n) RETURN n"),
     error("Parse", f"Cypher parse error at 1:11: {AS_OF}`date('{NINES_CUT}')`{NINES_LENGTH}")),
    (cypher(f"USE AS OF ${NINES} MATCH (n) RETURN n", **{NINES: -5}),
     error("Eval", f"Cypher evaluation error: {AS_OF}${NINES_CUT}{NINES_LENGTH} holding -5")),
    (cypher(f"MATCH (a)-[*1..{NINES}]->(b) RETURN b"),
     error("Parse", f"Cypher parse error at 1:12: `{NINES_CUT}`{NINES_LENGTH} is out of range for a path length")),
    # Cut past 100 characters, a minus sign counted, and whole up to them.
    *[(("triples", {"s": {"node": n}}), error("InvalidArgument", shown + NO_TERM)) for n, shown in [
        (10**99, '{"node":1' + "0" * 99 + "}"),
        (10**100, '{"node":1' + "0" * 99 + ELLIPSIS + "} (101 characters)"),
        (-10**99, '{"node":-1' + "0" * 98 + ELLIPSIS + "} (101 characters)"),
    ]],
]


@pytest.mark.parametrize("call, expected", LONG_INTEGERS, ids=[row[1]["message"][:60] for row in LONG_INTEGERS])
def test_a_long_integer_is_quoted_cut_short(db, call, expected):
    test_message_names_what_was_written(db, call, expected)


def whole_cut(value):
    """How a message quotes a list or object long for its many parts (more than 100 characters of
    brackets, commas and colons): its first 100 characters, an ellipsis and its length, once."""
    whole = json.dumps(value, separators=(",", ":"))
    return whole if len(whole) <= 100 else whole[:100] + ELLIPSIS + f" ({len(whole)} characters)"


ONES = [1] * 100_000
RESERVED = {"iri": SYS + LONG}
RESERVED_SHOWN = f"<{SYS}{'x' * 84}{ELLIPSIS}> (1000016 characters)"
XSD_INTEGER = "^^<http://www.w3.org/2001/XMLSchema#integer>"
# A graph name, a term and a list quoted whole no more: the long texts of a term cut one by one,
# a list or object long for its many parts cut as a whole.
LONG_TERMS = [
    *[(nines("transact", {"ops": [op(name, eid=1, graph=INT)]}),
       error("InvalidGraphName", f'ops[0]: invalid graph name: "{NINES_CUT}"{NINES_LENGTH}{XSD_INTEGER}'))
      for name in ("addToGraph", "removeFromGraph")],
    (nines("transact", {"ops": [op("createGraph", graph=INT)]}),
     error("InvalidGraphName", f'ops[0]: invalid graph name: "{NINES_CUT}"{NINES_LENGTH}{XSD_INTEGER}')),
    *[(transact(op(name, eid=1, graph=LONG)), error("InvalidGraphName", f'ops[0]: invalid graph name: "{CUT}"{LENGTH}'))
      for name in ("addToGraph", "removeFromGraph")],
    (transact(op("createGraph", graph=LONG)), error("InvalidGraphName", f'ops[0]: invalid graph name: "{CUT}"{LENGTH}')),
    (transact(op("addToGraph", eid=1, graph=RESERVED)),
     error("InvalidGraphName", f"ops[0]: invalid graph name: {RESERVED_SHOWN}")),
    (transact(op("createGraph", graph=RESERVED)), error("InvalidGraphName", f"ops[0]: invalid graph name: {RESERVED_SHOWN}")),
    *[(sparql(text % f"<{SYS}{LONG}>"), error("InvalidGraphName", f"invalid graph name: {RESERVED_SHOWN}"))
      for text in ["CREATE GRAPH %s", "INSERT DATA { GRAPH %s { v:a v:b v:c } }",
                   "INSERT { GRAPH %s { ?s v:b v:c } } WHERE { ?s v:name ?n }"]],
    (sparql(f"DROP GRAPH <urn:{LONG}>"),
     error("GraphNotFound", f"graph not found: <urn:{'x' * 96}{ELLIPSIS}> (1000004 characters)")),
    (("triples", {"s": [10 ** 400 - 1] * 1000}),
     error("InvalidArgument", f"[{'9' * 99}{ELLIPSIS} (401001 characters){NO_TERM}")),
    (("triples", {"s": ONES}), error("InvalidArgument", whole_cut(ONES) + NO_TERM)),
    (("triples", {"s": {"m": ONES}}), error("InvalidArgument", whole_cut({"m": ONES}) + NO_TERM)),
    (transact(op("retract", eid=ONES)), error("InvalidArgument", f"ops[0]: {whole_cut(ONES)} is not a statement id")),
    (("triples", {"view": {"kind": "asOf", "instant": ONES}}),
     error("InvalidArgument", f"{whole_cut(ONES)} is not a time")),
    # a reserved IRI, a variable, a blank node label and a patch member
    (transact(assertion(iri("bob"), {"iri": SYS + LONG}, 1)),
     error("ReservedNamespace", f"ops[0]: reserved namespace: {SYS}{'x' * 84}{ELLIPSIS} (1000016 characters)")),
    (write(f"CREATE ({{`{SYS}{LONG}`: 1}})"),
     error("ReservedNamespace", f"reserved namespace: {SYS}{'x' * 84}{ELLIPSIS} (1000016 characters)")),
    *[(sparql(text.replace("X", LONG)), error("Parse", f"Sparql parse error at 1:{at}: variable ?{CUT}{LENGTH} {what}"))
      for text, at, what in [
          ("SELECT ?X ?X { ?s v:p ?X }", 1_000_010, "is projected twice"),
          ("SELECT * { ?s v:p ?X BIND(1 AS ?X) }", 1_000_031, "is already in scope"),
          ("SELECT ?X { ?s v:p ?o } GROUP BY ?s", 8, "is neither grouped nor aggregated"),
          ("SELECT * { VALUES (?X ?X) { (1 2) } }", 1_000_022, "appears twice in VALUES")]],
    (sparql(f"INSERT DATA {{ _:{LONG} v:p 1 }} ; INSERT DATA {{ _:{LONG} v:p 2 }}"),
     error("Parse", f"Sparql parse error at 1:1000042: blank node label `_:{CUT}`{LENGTH} is used in an earlier operation")),
    (transact(op("supersede", eid=3, patch={LONG: 1})),
     error("InvalidPatch", f'ops[0]: invalid patch: "{CUT}"{LENGTH} cannot change: supersede changes only o, validFrom and '
                           "validTo")),
    # whole up to 100 characters between its parts, and long for a few long parts it keeps its shape
    (("triples", {"s": [1] * 99}), error("InvalidArgument", "[" + ",".join(["1"] * 99) + "]" + NO_TERM)),
    (("triples", {"s": [1] * 100}), error("InvalidArgument", "[" + "1," * 49 + "1" + ELLIPSIS + " (201 characters)" + NO_TERM)),
    (("triples", {"s": [LONG, LONG, 1]}),
     error("InvalidArgument", f'["{CUT}","{CUT}",1] (1000000 and 1000000 characters){NO_TERM}')),
]


@pytest.mark.parametrize("call, expected", LONG_TERMS, ids=[row[1]["message"][:60] for row in LONG_TERMS])
def test_a_long_term_or_value_is_quoted_cut_short(db, call, expected):
    test_message_names_what_was_written(db, call, expected)


def test_an_unknown_yield_is_refused_on_an_empty_database(db):
    assert db.fails("cypher", {"text": "CALL db.labels() YIELD nope RETURN nope"}) == error(
        "Parse", "Cypher parse error at 1:24: db.labels yields only `label`, not `nope`")
    assert db.call("cypher", {"text": "CALL db.labels() YIELD label RETURN label"})["rows"] == []


def test_a_language_tag_with_its_own_datatype_is_kept(db):
    db.transact([assertion(iri("bob"), iri("nick"), {"lex": "Bobby", "lang": "EN-gb", "datatype": RDF_LANG})])
    rows = db.call("sparql", {"text": "SELECT ?o { v:bob v:nick ?o }"})["rows"]
    assert rows == [{"o": {"lex": "Bobby", "lang": "en-gb"}}]
