"""The README's differences from SPARQL and openCypher and the lists of tests expected to fail
name the same differences: every reason in a list names a difference the README describes,
and every difference the README describes is the reason of some listed test."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run  # noqa: E402

README = os.path.join(run.ROOT, "README.md")
SECTIONS = {"sparql": "Differences from SPARQL 1.1 / RDF 1.2", "cypher": "Differences from openCypher"}
# A test may fail for a fault the lists name as such until it is mended; faults are not
# differences, so the README does not list them.
FAULT = "fault"


def readme_differences(title):
    """The differences a README section describes: (key, text of its item) in order."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert m, f"the README has no section {title!r}"
    return re.findall(r"^- `([a-z0-9-]+)`:?(.*?)(?=^- |^$|\Z)", m.group(1), re.S | re.M)


def list_keys(suite):
    return {entry.reason.split(":")[0].strip() for entry in run.read_expected(suite).values()}


def test_every_reason_is_described_and_every_difference_is_a_reason():
    for suite, title in SECTIONS.items():
        items = readme_differences(title)
        described = [key for key, _ in items]
        assert len(described) == len(set(described)), f"a difference is described twice in {title!r}"
        used = list_keys(suite) - {FAULT}
        assert used - set(described) == set(), f"reasons of expected/{suite}.txt missing from the README"
        assert set(described) - used == set(), f"README differences no test of {suite} shows"
        # an example is a query, a value or a message in code quotes
        assert [key for key, text in items if "`" not in text] == [], f"differences without an example in {title!r}"


def test_list_lines_have_reasons_and_outcomes():
    for suite in SECTIONS:
        for test_id, entry in run.read_expected(suite).items():
            assert re.fullmatch(r"[a-z0-9-]+: \S.*", entry.reason), f"{test_id} in expected/{suite}.txt has no reason"
            assert entry.outcome, f"{test_id} in expected/{suite}.txt has no outcome"
