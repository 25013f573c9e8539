"""SPARQL: a query that names a term the store does not hold answers however many readers of
terms it has.

Such a term (a tagged string, an ill-typed literal, a cast past 64 bits) reaches every reader of
the term table; a query of a few dozen comparisons, IN items, FILTERs or OPTIONALs beside it
answers as the same query does over a store that holds the term.
"""

import pytest

from conftest import Db
from test_sparql_named_terms import PREFIX
PEOPLE = ('v:a v:p 1 ; v:q 1 ; v:age 30 ; v:name "Ann" ; v:city "Ann" . '
          'v:b v:p 2 ; v:q 3 ; v:age 40 ; v:name "Bob" ; v:city "Rome" .')
KINDS = 'v:s3 v:q "77" . v:s3 v:p "1"^^xsd:boolean . v:s4 v:p 5 .'
TOP = "9223372036854775808"


def ors(n):
    return " || ".join(["xsd:integer(?o) = ?o2"] * n)


def plain_ors(n):
    return " || ".join(["?o = ?o2"] * n)


def filters(n):
    return " ".join("FILTER(?o <= ?o2 + %d)" % i for i in range(n))


def optionals(n):
    return " ".join("OPTIONAL { ?s%d v:age ?a%d FILTER(?a%d > ?a) }" % (i, i, i) for i in range(n))


def date_ors(n):
    return " ".join('FILTER(xsd:integer(?o) != "x%d"^^xsd:date || xsd:integer(?o) = ?q)' % i for i in range(n))


def date_items(n):
    return ", ".join('"x%d"^^xsd:date, ?q, xsd:double("%d")' % (i, i) for i in range(n))


def tagged_or(n):
    return " || ".join(["STR(?x) = ?nm"] * (n - 1) + ['LANG(?x) = "fr" && STRLEN(?x) = 4 && STRSTARTS(?nm, "B")'])


def casts(n):
    return " && ".join('?x != xsd:integer("%d")' % (int(TOP) + i) for i in range(n))


# (name, data, the terms the store does not hold, the query with %s for the length, lengths,
# the subjects or values it finds)
CASES = [
    ("cast-or", PEOPLE, ['"chat"@fr'],
     'SELECT ?s { ?s v:p ?o ; v:q ?o2 FILTER(?o != "chat"@fr && (%s)) }', ors, [20, 40, 200], ["a"]),
    ("plain-or", PEOPLE, ['"chat"@fr'],
     'SELECT ?s { ?s v:p ?o ; v:q ?o2 FILTER(?o != "chat"@fr && (%s)) }', plain_ors, [40, 200], ["a"]),
    ("in", PEOPLE, ['"x"@en'],
     'SELECT ?s { ?s v:name ?nm ; v:city ?c FILTER(?nm != "x"@en && ?nm IN (%s, "Ann")) }',
     lambda n: ", ".join(["?c"] * n), [40, 200], ["a"]),
    ("filters", PEOPLE, ['"x"@en'],
     'SELECT ?s { ?s v:p ?o ; v:q ?o2 FILTER(?o != "x"@en) %s }', filters, [100, 200], ["a", "b"]),
    ("optionals", PEOPLE, ['"x"@en'],
     'SELECT ?s { ?s v:age ?a FILTER(?a != "x"@en) %s }', optionals, [40], ["a", "b"]),
    ("ill-typed-or", KINDS, ['"x%d"^^xsd:date' % i for i in range(200)],
     "SELECT ?s { ?s v:p ?o OPTIONAL { ?s v:q ?q } %s }", date_ors, [16, 200], ["s3", "s4"]),
    ("ill-typed-in", KINDS, ['"x%d"^^xsd:date' % i for i in range(200)],
     "SELECT ?s { ?s v:p ?o OPTIONAL { ?s v:q ?q } FILTER(xsd:integer(?o) IN (%s)) }", date_items, [16, 200],
     ["s3", "s4"]),
    # The term itself reaches the readers, which find its row beside the stored ones.
    ("values", PEOPLE, ['"chat"@fr'],
     'SELECT ?s { VALUES ?x { "chat"@fr "Ann" } ?s v:name ?nm FILTER(%s) }', tagged_or, [40, 200], ["a", "b"]),
    ("wide-casts", "", ['"%d"^^xsd:integer' % (int(TOP) + i) for i in range(10)],
     'SELECT ?l { VALUES (?l ?d) { ("%s" xsd:integer) ("1" xsd:integer) } BIND(STRDT(?l, ?d) AS ?x) FILTER(%%s) }'
     % TOP, casts, [10], ["1"]),
]


def shown(term):
    return term["iri"].rsplit(":", 1)[1] if isinstance(term, dict) and "iri" in term else term


def found(db, text):
    """The one column of a query's rows, IRIs by their local names."""
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return sorted(shown(v) for r in out["rows"] for v in r.values())


def store(path, data, held):
    """A store of `data`, holding `held` as objects of a subject no query reads."""
    db = Db(path)
    kept = " ".join("v:zz v:keep %s ." % t for t in held)
    if data or kept:
        db.call("sparql", {"text": PREFIX + "INSERT DATA { %s %s }" % (data, kept)})
    return db


@pytest.mark.parametrize("name,data,terms,text,part,lengths,want", CASES, ids=[c[0] for c in CASES])
def test_many_readers_beside_a_term_the_store_does_not_hold(tmp_path, name, data, terms, text, part, lengths, want):
    unheld = store(tmp_path / "unheld.qdb", data, [])
    held = store(tmp_path / "held.qdb", data, terms)
    for n in lengths:
        query = text % part(n)
        assert found(unheld, query) == want, (name, n)
        assert found(held, query) == want, (name, n)


@pytest.mark.parametrize("held", [[], ['"chat"@fr']], ids=["unheld", "held"])
def test_an_update_of_many_readers_beside_a_term_the_store_does_not_hold(tmp_path, held):
    db = store(tmp_path / "u.qdb", PEOPLE, held)
    where = '?s v:p ?o ; v:q ?o2 FILTER(?o != "chat"@fr && (%s))' % ors(60)
    out = db.call("sparql", {"text": PREFIX + "INSERT { ?s v:hit true } WHERE { %s }" % where})
    assert out["kind"] == "update", out
    assert found(db, "SELECT ?s { ?s v:hit true }") == ["a"]


def test_a_table_of_many_terms_the_store_does_not_hold(tmp_path):
    # Every row of the table is read by its identifier among all of them.
    db = store(tmp_path / "t.qdb", PEOPLE, [])
    terms = " ".join(['"w%d"@fr' % i for i in range(10_000)] + ['"Ann"', '"x"@en'])
    text = 'SELECT (COUNT(*) AS ?n) { VALUES ?x { %s } FILTER(LANG(?x) != "en" && STRLEN(?x) = %%d) }' % terms
    for length, n in [(2, 10), (3, 91), (5, 9_000), (1, 0)]:
        assert db.call("sparql", {"text": PREFIX + text % length})["rows"] == [{"n": n}], length
