"""CONCAT builds its text in one piece: its answer is the texts of its arguments joined, each
as STR gives it, and unbound when one of them is unbound, whatever the number of arguments and
wherever the call stands."""

import pytest

PREFIX = "PREFIX : <urn:quarnel:v:> PREFIX xsd: <http://www.w3.org/2001/XMLSchema#> "

# Objects of every kind STR reads: plain, language-tagged alike and different, xsd:string,
# numbers, a boolean, a date, an IRI, the empty string, non-ASCII text.
OBJECTS = ['"ab"', '"chat"@fr', '"cat"@en', '"dog"@en', '"xs"^^xsd:string', "5", "-2.5e0", "1.50",
           "true", '"2024-02-29"^^xsd:date', ":iri", '""', '"\u00e9\u00df\u4e2d"']


@pytest.fixture
def mixed(db):
    triples = " ".join(f":s{i} :p {o} ." for i, o in enumerate(OBJECTS))
    # Every other subject has a second value under :q, so that OPTIONAL leaves it unbound.
    triples += " ".join(f" :s{i} :q {OBJECTS[-1 - i]} ." for i in range(0, len(OBJECTS), 2))
    db.call("sparql", {"text": PREFIX + "INSERT DATA { " + triples + " }"})
    return db


def select(db, text):
    out = db.call("sparql", {"text": PREFIX + text})
    assert out["kind"] == "select", out
    return out["rows"]


def joined(row, names):
    """What CONCAT of these variables gives: the STR texts joined, or nothing when one is unbound."""
    if any(f"s{n}" not in row for n in names):
        return None
    return "".join(row[f"s{n}"] for n in names)


# Each pattern binds ?a, and ?b when it can; the projection reads STR of both beside CONCAT.
PATTERNS = {
    "join": "?x :p ?a . ?y :p ?b",
    "optional": "?x :p ?a OPTIONAL { ?x :q ?b }",
    "union": "{ ?x :p ?a } UNION { ?x :q ?a . ?x :p ?b }",
    "bind": "?x :p ?a OPTIONAL { ?x :q ?q } BIND(IF(BOUND(?q), ?q, ?undefined) AS ?b)",
}


@pytest.mark.parametrize("where", PATTERNS.values(), ids=PATTERNS.keys())
def test_concat_joins_what_str_gives(mixed, where):
    rows = select(mixed, "SELECT (STR(?a) AS ?sa) (STR(?b) AS ?sb) (CONCAT(?a, ?b) AS ?ab) (CONCAT(?b, ?a, ?b) AS ?bab)"
                         " (CONCAT(?a) AS ?one) (CONCAT() AS ?none) (CONCAT(?a, 7, ?a) AS ?c7)"
                         " { " + where + " }")
    assert rows and any("sb" not in r for r in rows) == (where != PATTERNS["join"])
    for r in rows:
        assert r.get("ab") == joined(r, "ab"), r
        assert r.get("bab") == joined(r, "bab"), r
        assert r.get("one") == r["sa"], r
        assert r["none"] == ""
        assert r["c7"] == r["sa"] + "7" + r["sa"], r


def test_concat_inside_optional_filter_and_aggregate(mixed):
    # In the filter of an OPTIONAL, over what the OPTIONAL leaves unbound, and grouped on.
    rows = select(mixed, "SELECT (STR(?a) AS ?sa) (STR(?b) AS ?sb) ?c { ?x :p ?a"
                         " OPTIONAL { ?x :q ?b FILTER(STRLEN(CONCAT(?b, ?a)) > 0) } BIND(CONCAT(?b, '|', ?a) AS ?c) }")
    assert len(rows) == len(OBJECTS)
    for r in rows:
        assert r.get("c") == (r["sb"] + "|" + r["sa"] if "sb" in r else None), r
    grouped = select(mixed, "SELECT (CONCAT(STR(COUNT(?a)), '-', 'n') AS ?k)"
                            " { ?x :p ?a } GROUP BY (CONCAT(LANG(?a), '#'))")
    # Language "" (9 objects), "en" (2), "fr" (1), and the IRI, which has no language.
    assert sorted(r["k"] for r in grouped) == ["1-n", "1-n", "2-n", "9-n"]


@pytest.mark.parametrize("n", [2, 999, 1_000, 1_001, 2_500, 10_000])
def test_many_arguments_keep_their_order(mixed, n):
    # Variables of every kind between constants, one SQL call or a chain of them.
    names = ["a", "b"]
    pieces = [f"?{names[i % 2]}" if i % 4 < 2 else f'"{i % 10}"' for i in range(n)]
    rows = select(mixed, f"SELECT (STR(?a) AS ?sa) (STR(?b) AS ?sb) (CONCAT({', '.join(pieces)}) AS ?c)"
                         " { ?x :p ?a OPTIONAL { ?x :q ?b } }")
    assert len(rows) == len(OBJECTS)
    for r in rows:
        if "sb" not in r:
            assert "c" not in r, r
            continue
        want = "".join(r["s" + names[i % 2]] if i % 4 < 2 else str(i % 10) for i in range(n))
        assert r["c"] == want


def test_concat_of_large_values(db):
    # Texts of 10 kB, joined on both sides of the limit of one SQL call.
    big = "x" * 5_000 + "\u00e9" * 2_500
    db.call("transact", {"ops": [{"op": "assert", "s": {"iri": "urn:quarnel:v:s"}, "p": {"iri": "urn:quarnel:v:p"},
                                  "o": big}]})
    for n in (3, 1_001):
        rows = select(db, "SELECT (STRLEN(CONCAT(" + ", ".join(["?b"] * n) + ")) AS ?len)"
                          " (SUBSTR(CONCAT(?b, '|', ?b), 7499, 4) AS ?mid) { ?s :p ?b }")
        assert rows == [{"len": 7_500 * n, "mid": "\u00e9\u00e9|x"}]


def test_concat_past_the_length_limit(db):
    # 1,001 copies of a stored text of 1 MB pass the limit of 1,000,000,000 bytes; an unbound
    # argument beside them leaves the answer unbound instead.
    db.call("transact", {"ops": [{"op": "assert", "s": {"iri": "urn:quarnel:v:s"}, "p": {"iri": "urn:quarnel:v:p"},
                                  "o": "x" * 1_000_000}]})
    copies = ", ".join(["?b"] * 1_001)
    where = " { ?s :p ?b OPTIONAL { ?s :q ?u } }"
    error = db.fails("sparql", {"text": PREFIX + "SELECT (STRLEN(CONCAT(" + copies + ")) AS ?c)" + where})
    assert "may hold at most 1000000000 bytes" in error["message"], error
    assert select(db, "SELECT (STRLEN(CONCAT(" + copies + ", ?u)) AS ?c)" + where) == [{}]
