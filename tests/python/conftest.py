import collections
import datetime
import json

import pytest

from quarnel._native import Native

V = "urn:quarnel:v:"


def iri(name):
    return {"iri": V + name}


class Db:
    """A Native handle with JSON in and out, for the tests."""

    def __init__(self, path, options=None):
        self.native = Native(str(path), options)

    def call(self, op, args=None):
        return json.loads(self.native.call(op, "" if args is None else json.dumps(args)))

    def fails(self, op, args=None, raw=None):
        """The error object of a call that must fail."""
        with pytest.raises(RuntimeError) as e:
            self.native.call(op, raw if raw is not None else ("" if args is None else json.dumps(args)))
        text = str(e.value)
        assert text.startswith("quarnel:")
        return json.loads(text[len("quarnel:"):])

    def cypher_write(self, text, params=None, **options):
        """The answer of `cypherWrite`: columns, rows and the report."""
        args = {"text": text}
        if params is not None:
            args["params"] = params
        if options:
            args["options"] = options
        return self.call("cypherWrite", args)

    def transact(self, ops, **options):
        args = {"ops": ops}
        if options:
            args["options"] = options
        return self.call("transact", args)


@pytest.fixture
def db(tmp_path):
    return Db(tmp_path / "test.qdb")


def utc_text(ms):
    """An instant in milliseconds as a message names it: 2024-01-31T12:00:00.000Z."""
    at = datetime.datetime.fromtimestamp(ms // 1000, datetime.timezone.utc)
    return at.strftime("%Y-%m-%dT%H:%M:%S.") + f"{ms % 1000:03d}Z"


def error_of(excinfo):
    text = str(excinfo.value)
    assert text.startswith("quarnel:")
    return json.loads(text[len("quarnel:"):])


def shortest_walks(adj, start, end, limit):
    """(hops, number of walks of that many hops) for the fewest hops, 1 to `limit`, that lead
    from `start` to `end`; every walk counted, level by level, with no search of our own."""
    walks = {start: 1}
    for hops in range(1, limit + 1):
        nxt = collections.Counter()
        for u, n in walks.items():
            for v in adj[u]:
                nxt[v] += n
        if nxt[end]:
            return hops, nxt[end]
        walks = nxt
    return None
