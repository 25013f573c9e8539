import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import threading

import pytest

import quarnel._native as native
from quarnel._native import Native

from conftest import error_of


def test_module_exports_only_native():
    assert native.__all__ == ["Native"]
    assert Native.__module__ == "quarnel._native"
    assert Native.__doc__.startswith("The native database handle exported to Python")
    # The documentation it points at is where it says.
    assert "docs/reference.md" in Native.__doc__
    assert (pathlib.Path(__file__).parents[2] / "docs" / "reference.md").is_file()
    assert "Raises `RuntimeError`" in Native.call.__doc__
    with pytest.raises(TypeError):
        class Sub(Native):  # noqa: F841 - the type cannot be subclassed
            pass


@pytest.mark.parametrize("options", [None, "", "null", "{}"])
def test_open_with_defaults(tmp_path, options):
    db = Native(str(tmp_path / "a.qdb"), options) if options is not None else Native(str(tmp_path / "a.qdb"))
    info = json.loads(db.call("info", ""))
    assert info == {"path": str(tmp_path / "a.qdb"), "pathMaxHops": 15, "readers": 4}


@pytest.mark.parametrize("options, message", [
    ("[]", "options must be an object"),
    ('"x"', "options must be an object"),
    ('{"readers": -1}', "option readers must be a non-negative integer"),
    ('{"readers": 2.0}', "option readers must be a non-negative integer"),
    ('{"Readers": 1}', 'unknown option "Readers"'),
    ('{"zeta": 1, "readers": -1}', "option readers must be a non-negative integer"),
    # Only a non-negative integer is a count, however long it is written.
    ('{"busyTimeoutMs": -' + "9" * 400 + "}", "option busyTimeoutMs must be a non-negative integer"),
    ('{"termCacheCapacity": 1' + "0" * 30 + ".0}", "option termCacheCapacity must be a non-negative integer"),
    ('{"pathMaxHops": 1e30}', "option pathMaxHops must be a non-negative integer"),
    ('{"pathMaxHops": 1e400}',
     "bad options: at line 1, column 17: the number 1e400 is too large for a 64-bit float"),
    *[(json.dumps({"readers": n}), "option readers must be at most 1024") for n in (1025, 2**64, 10**399)],
])
def test_open_rejects_bad_options(tmp_path, options, message):
    with pytest.raises(RuntimeError) as e:
        Native(str(tmp_path / "db"), options)
    assert error_of(e) == {"code": "InvalidArgument", "message": message}


# A count past 2^64 - 1, however long, asks for no less than the largest, as 2^64 - 1 does.
@pytest.mark.parametrize("n", [2**64 - 1, 2**64, 10**30, 10**399])
def test_open_options_past_64_bits_are_the_largest_that_apply(tmp_path, n):
    options = {"pathMaxHops": n, "busyTimeoutMs": n, "termCacheCapacity": n}
    db = Native(str(tmp_path / "a.qdb"), json.dumps(options))
    assert json.loads(db.call("info", ""))["pathMaxHops"] == 4294967295
    db.call("transact", json.dumps({"ops": [{"op": "assert", "s": {"iri": "urn:x:a"}, "p": {"iri": "urn:x:p"}, "o": 1}]}))
    assert [t["o"] for t in json.loads(db.call("triples", "{}"))] == [1]


def test_open_refuses_a_path_that_names_no_database_file(tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    for path, shown, why in [
        (f"{tmp_path}/x.qdb/", f"{tmp_path}/x.qdb/", "is not a file name"),  # SQLite would open x.qdb
        (f"{folder}/", f"{folder}/", "is not a file name"),
        (f"{tmp_path}/a\0b.qdb", f"{tmp_path}/a\\0b.qdb", "holds a NUL byte"),
    ]:
        with pytest.raises(RuntimeError) as e:
            Native(path)
        assert error_of(e) == {"code": "InvalidArgument", "message": f'database path "{shown}" {why}'}, path
    assert os.listdir(tmp_path) == ["folder"] and os.listdir(folder) == []


def test_options_that_are_not_json(tmp_path):
    for text in ["{", '{"a": "\\""']:
        with pytest.raises(RuntimeError) as e:
            Native(str(tmp_path / "db"), text)
        err = error_of(e)
        assert err["code"] == "InvalidArgument"
        assert err["message"].startswith("bad options: ")


def test_options_are_exactly_one_json_value(tmp_path):
    for text in ['{}\x00{"readers": -1}', '{"readers": 1}\x00', '{} {}']:
        with pytest.raises(RuntimeError) as e:
            Native(str(tmp_path / "db"), text)
        err = error_of(e)
        assert err["code"] == "InvalidArgument" and err["message"].startswith("bad options: "), text


def test_argument_types(tmp_path):
    with pytest.raises(TypeError):
        Native(str(tmp_path / "db"), 5)
    with pytest.raises(TypeError):
        Native(5)
    with pytest.raises(TypeError):
        Native()
    db = Native(str(tmp_path / "db"))
    with pytest.raises(TypeError):
        db.call("info", None)
    with pytest.raises(TypeError):
        db.call(1, "")
    assert json.loads(db.call(op="info", args=""))["readers"] == 4


def test_readers_zero_reads_on_the_writer(tmp_path):
    db = Native(str(tmp_path / "db"), '{"readers": 0}')
    assert json.loads(db.call("info", ""))["readers"] == 0


def test_dispatch_errors(db):
    assert db.fails("Info") == {"code": "InvalidArgument", "message": 'unknown operation "Info"'}
    err = db.fails("nope", raw="{")
    assert err["code"] == "InvalidArgument" and err["message"].startswith("arguments are not JSON: ")
    assert db.fails("info", raw=" ")["message"].startswith("arguments are not JSON: ")
    assert db.call("info", [1, 2])["pathMaxHops"] == 15
    assert db.call("optimize") is None


def test_arguments_are_exactly_one_json_value(db):
    ops = json.dumps({"ops": [{"op": "assert", "s": {"iri": "urn:x:s"}, "p": {"iri": "urn:x:p"}, "o": 1}]})
    for op, raw in [("info", '{}\x00garbage'), ("info", '{} {}'), ("transact", ops + '\x00{"ops":"x"'),
                    ("transact", ops + "\x00")]:
        err = db.fails(op, raw=raw)
        assert err["code"] == "InvalidArgument" and err["message"].startswith("arguments are not JSON: "), raw
    assert db.call("triples", {"s": {"iri": "urn:x:s"}}) == []


def test_deep_nesting_is_refused_not_a_crash(db):
    err = db.fails("triples", raw="[" * 100000)
    assert err["code"] == "InvalidArgument"
    assert err["message"].startswith("arguments are not JSON: ")


def test_threads_share_one_handle(db):
    errors = []

    def work(i):
        try:
            for k in range(20):
                db.transact([{"op": "assert", "s": {"iri": f"urn:x:{i}"}, "p": {"iri": "urn:x:p"}, "o": k}])
                db.call("triples", {"s": {"iri": f"urn:x:{i}"}})
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    events = db.call("events", {"since": 0})
    assert sorted({e["t"] for e in events}) == list(range(1, 121))
    assert len(db.call("triples", {"p": {"iri": "urn:x:p"}})) == 120


INTERRUPTED = """
import json, signal, subprocess, sys, time
from quarnel._native import Native

db = Native(sys.argv[1], json.dumps({"busyTimeoutMs": 60000}))
db.call("cypherWrite", json.dumps({"text": "UNWIND range(1, 400) AS i CREATE (:N {i: i})"}))
before = db.call("events", json.dumps({"since": 0}))

def args_of(spec):
    if "assertions" not in spec:
        return json.dumps(spec)
    ops = ['{"op":"assert","s":{"iri":"urn:x:s%d"},"p":{"iri":"urn:x:p"},"o":%d}' % (i, i)
           for i in range(spec["assertions"])]
    if spec.get("badFirst"):
        ops[0] = '{"op":"bogus"}'
    return '{"ops":[' + ",".join(ops) + ']}'

HOLD = "import sqlite3, sys, time\\nc = sqlite3.connect(sys.argv[1], isolation_level=None)\\n" \\
       "c.execute('BEGIN IMMEDIATE')\\nprint(flush=True)\\ntime.sleep(60)"

def alarm(*_):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, alarm)
for op, spec, delay, locked in json.loads(sys.argv[2]):
    text = args_of(spec)
    holder = None
    if locked:  # another process holds the write lock
        holder = subprocess.Popen([sys.executable, "-c", HOLD, sys.argv[1]], stdout=subprocess.PIPE)
        holder.stdout.readline()
    signal.setitimer(signal.ITIMER_REAL, delay)
    started = time.monotonic()
    try:
        db.call(op, text)
        outcome = "finished"
    except KeyboardInterrupt:
        outcome = "interrupted"
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(json.dumps([op, str(spec)[:60], outcome, time.monotonic() - started - delay]), flush=True)
    if holder:
        holder.kill()
        holder.wait()
print(json.dumps(before == db.call("events", json.dumps({"since": 0}))))
"""

LONG_CALLS = [
    ("cypher", {"text": "MATCH (a:N), (b:N), (c:N), (d:N) RETURN count(*)"}, 1.0, False),
    ("sparql", {"text": "SELECT (COUNT(*) AS ?n) WHERE { ?a ?p ?o . ?b ?q ?r . ?c ?x ?y . ?d ?u ?w }"}, 1.0, False),
    ("cypherWrite", {"text": "MATCH (a:N), (b:N), (c:N), (d:N) WITH count(*) AS k CREATE (:Done {k: k})"}, 1.0, False),
    ("sparql", {"text": "INSERT { <urn:x:done> <urn:x:n> ?n } WHERE { "
                        "SELECT (COUNT(*) AS ?n) WHERE { ?a ?p ?o . ?b ?q ?r . ?c ?x ?y . ?d ?u ?w } }"}, 1.0, False),
    # building and walking lists of forty million elements
    ("cypher", {"text": "RETURN reduce(s = 0, x IN range(1, 40000000) | s + x)"}, 1.0, False),
    ("cypher", {"text": "RETURN size([x IN range(1, 40000000) WHERE x % 2 = 0 | x * 2])"}, 1.0, False),
    ("cypher", {"text": "RETURN any(x IN range(1, 40000000) WHERE x < 0)"}, 1.0, False),
    # waiting for the write lock, far shorter than the busy timeout
    ("cypherWrite", {"text": "CREATE (:Z)"}, 1.0, True),
    # reading and applying the arguments of a large transaction (about 40 MB of JSON); with a
    # bad first operation, the signal comes while the text is still being read (reading it takes
    # about 0.3 s on an idle machine, so the signal comes well before that)
    ("transact", {"assertions": 600000}, 1.0, False),
    ("transact", {"assertions": 600000, "badFirst": True}, 0.1, False),
]


def test_a_signal_stops_a_long_call_and_nothing_is_written(tmp_path):
    # SIGALRM's handler raises KeyboardInterrupt, as Ctrl-C's does: each call must end with it
    # soon after the signal, and none may have written anything.
    proc = subprocess.run([sys.executable, "-c", INTERRUPTED, str(tmp_path / "long.qdb"), json.dumps(LONG_CALLS)],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(lines) == len(LONG_CALLS) + 1, proc.stdout
    for op, spec, outcome, late in lines[:-1]:
        assert outcome == "interrupted", (op, spec)
        assert late < 2.0, (op, spec, late)
    assert lines[-1] is True


def test_a_path_that_cannot_be_a_database_is_named_with_the_reason(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("not a database\n" * 200)
    unreadable = tmp_path / "locked.qdb"
    Native(str(unreadable))
    unreadable.chmod(0)
    cases = [
        (tmp_path, "it is a directory"),
        (tmp_path / "no" / "such.qdb", f"it does not exist, and neither does its directory {tmp_path / 'no'}"),
        (text, "it is not a database file"),
    ]
    if os.geteuid() != 0:  # the superuser reads any file
        cases.append((unreadable, "it cannot be read (permission denied)"))
    for path, why in cases:
        with pytest.raises(RuntimeError) as e:
            Native(str(path))
        err = error_of(e)
        assert err["code"] == "Sqlite", path
        assert f"cannot open database file {path}: {why}" in err["message"]


def test_a_long_path_is_named_cut_short(tmp_path):
    def shown(path):
        return str(path)[:100] + "\u2026" + f" ({len(str(path))} characters)"

    # A file name longer than the folder takes: nothing is made, and the message says why.
    too_long = tmp_path / ("n" * 300 + ".qdb")
    with pytest.raises(RuntimeError) as e:
        Native(str(too_long))
    assert error_of(e) == {"code": "Sqlite", "message": f"sqlite: cannot open database file {shown(too_long)}: "
                                                        "it cannot be created (file name too long) (code 14)"}
    assert list(tmp_path.iterdir()) == []
    # A database of another program's, under a long name.
    foreign = tmp_path / ("f" * 200 + ".db")
    with sqlite3.connect(foreign) as other:
        other.execute("CREATE TABLE t(x)")
    other.close()
    with pytest.raises(RuntimeError) as e:
        Native(str(foreign))
    assert error_of(e) == {"code": "ForeignFile", "message": f"{shown(foreign)} is not a quarnel database"}
