"""What a database leaves on disk once its handles are released, and how a copy is made."""

import gc
import json
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import threading
import time

import pytest

from conftest import Db, iri


def fill(db, n, first=0):
    db.transact([{"op": "assert", "s": iri(f"s{i}"), "p": iri("p"), "o": i} for i in range(first, first + n)])


def count(db):
    return len(db.call("triples", {"p": iri("p")}))


@pytest.mark.parametrize("options", [None, '{"readers": 1}', '{"readers": 0}'])
def test_releasing_the_handle_leaves_the_database_file_alone_and_whole(tmp_path, options):
    path = tmp_path / "a.qdb"
    db = Db(path, options)
    fill(db, 300)
    assert count(db) == 300  # the readers have opened the log too
    assert os.path.exists(f"{path}-wal")
    del db
    gc.collect()
    assert not os.path.exists(f"{path}-wal")
    assert not os.path.exists(f"{path}-shm")
    copy = tmp_path / "copy" / "a.qdb"
    copy.parent.mkdir()
    shutil.copyfile(path, copy)
    assert count(Db(copy)) == 300


COUNT = """
import json, sys
from quarnel._native import Native
print(len(json.loads(Native(sys.argv[1]).call("triples", json.dumps({"p": {"iri": "urn:quarnel:v:p"}})))))
"""


@pytest.mark.parametrize("options", [None, '{"readers": 0}'])
def test_a_copy_taken_while_a_thread_writes_holds_everything_up_to_the_transaction_it_names(tmp_path, options):
    path = tmp_path / "live.qdb"
    db = Db(path, options)
    fill(db, 2000)
    stop = threading.Event()

    def write():
        k = 2000
        while not stop.is_set():
            fill(db, 5, first=k)
            k += 5

    writer = threading.Thread(target=write)
    writer.start()
    try:
        while count(db) < 2100:
            time.sleep(0.01)
        answer = db.call("backup", {"path": str(tmp_path / "copy.qdb")})
        while count(db) < 2400:  # the handle goes on writing after the copy
            time.sleep(0.01)
    finally:
        stop.set()
        writer.join()
    # the copy is one file that opens alone; the original keeps its log
    assert sorted(os.listdir(tmp_path)) == ["copy.qdb", "live.qdb", "live.qdb-shm", "live.qdb-wal"]
    live = db.call("triples", {"p": iri("p")})
    copied = Db(tmp_path / "copy.qdb").call("triples", {"p": iri("p")})
    assert copied == [x for x in live if x["tAdd"] <= answer["t"]]
    assert max(x["tAdd"] for x in copied) == answer["t"]
    # every write of the handle, after the copy too, is in the file for another process
    fill(db, 1, first=10**6)
    seen = subprocess.run([sys.executable, "-c", COUNT, str(path)], capture_output=True, text=True, check=True)
    assert int(seen.stdout) == len(live) + 1


def test_a_copy_never_overwrites_a_file_nor_takes_a_name_the_database_uses(tmp_path):
    path = tmp_path / "live.qdb"
    db = Db(path)
    fill(db, 3)
    (tmp_path / "taken").write_text("mine")
    (tmp_path / "other.qdb-journal").write_text("a journal")
    (tmp_path / "plain").write_text("not a folder")
    (tmp_path / "folder").mkdir()
    live, no_folder = str(path), str(tmp_path / "no" / "copy.qdb")
    cases = [
        (live, f'backup target "{live}" is the database itself'),
        (f"{tmp_path}/./live.qdb", f'backup target "{tmp_path}/./live.qdb" is the database itself'),
        # the database's side files, present or not: SQLite would read the copy as its journal
        (live + "-wal", f'backup target "{live}-wal" is a side file of the database'),
        (live + "-shm", f'backup target "{live}-shm" is a side file of the database'),
        (live + "-journal", f'backup target "{live}-journal" is a side file of the database'),
        (str(tmp_path / "taken"), f'backup target "{tmp_path}/taken" exists already'),
        (str(tmp_path / "folder"), f'backup target "{tmp_path}/folder" is a folder'),
        (f"{tmp_path}/folder/", f'backup target "{tmp_path}/folder/" is not a file name'),
        (f"{tmp_path}/new.qdb/", f'backup target "{tmp_path}/new.qdb/" is not a file name'),
        (str(tmp_path / "other.qdb"),
         f'backup target "{tmp_path}/other.qdb" has a side file "{tmp_path}/other.qdb-journal" already'),
        (no_folder, f'backup folder "{tmp_path}/no" does not exist'),
        (str(tmp_path / "plain" / "copy.qdb"), f'backup folder "{tmp_path}/plain" is not a folder'),
        (str(tmp_path / "a\0b.qdb"), f'backup target "{tmp_path}/a\\0b.qdb" holds a NUL byte'),
        ("", 'backup target "" names no file'),
        (":memory:", 'backup target ":memory:" names no file'),
    ]
    for target, message in cases:
        assert db.fails("backup", {"path": target}) == {"code": "InvalidArgument", "message": message}, target
    for args, message in [({"path": 5}, "`path` must be a string"), ({}, "`path` is required"),
                          ({"path": str(tmp_path / "new.qdb"), "into": "x"}, 'unknown member "into" of backup')]:
        assert db.fails("backup", args) == {"code": "InvalidArgument", "message": message}, args
    assert (tmp_path / "taken").read_text() == "mine"
    assert sorted(os.listdir(tmp_path)) == ["folder", "live.qdb", "live.qdb-shm", "live.qdb-wal",
                                            "other.qdb-journal", "plain", "taken"]
    assert os.listdir(tmp_path / "folder") == []
    # the database still opens in another process, and keeps what it held
    seen = subprocess.run([sys.executable, "-c", COUNT, str(path)], capture_output=True, text=True, check=True)
    assert int(seen.stdout) == 3


def test_a_copy_takes_any_name_with_room_for_its_own_beside_it_and_a_longer_one_is_refused_leaving_nothing(tmp_path):
    db = Db(tmp_path / "live.qdb")
    fill(db, 3)
    copies = tmp_path / "copies"
    copies.mkdir()
    longest = os.pathconf(copies, "PC_NAME_MAX")
    most = longest - len(".part-") - 16  # the copy's own name beside the target must fit
    # about 225 bytes the copy's own name and its journal beside it stop fitting the folder
    for length in [*range(225, most + 3), longest, longest + 1, 300]:
        name = "c" * (length - 4) + ".qdb"
        target = str(copies / name)
        if length <= most:
            assert db.call("backup", {"path": target}) == {"t": 1}, length
            assert os.listdir(copies) == [name], length
            assert count(Db(target)) == 3, length  # opens where it lies: its side files fit too
            gc.collect()
            for leftover in copies.iterdir():
                leftover.unlink()
        else:
            refusal = db.fails("backup", {"path": target})
            assert refusal["code"] == "InvalidArgument", length  # the name is shown cut short, its length after
            assert refusal["message"].endswith(f'" ({len(target)} characters) cannot be created (file name too long)')
            assert os.listdir(copies) == [], length


def test_a_copy_knows_the_database_s_own_names_after_a_change_of_folder(tmp_path, monkeypatch):
    first, other = tmp_path / "first", tmp_path / "other"
    first.mkdir()
    other.mkdir()
    monkeypatch.chdir(first)
    db = Db("b.qdb")  # a relative name, resolved in the folder current at open
    fill(db, 3)
    monkeypatch.chdir(other)
    itself, side = "is the database itself", "is a side file of the database"
    for target, why in [(f"{first}/b.qdb", itself), ("../first/b.qdb", itself), (f"{first}/b.qdb-journal", side),
                        ("../first/b.qdb-journal", side), (f"{first}/b.qdb-wal", side), (f"{first}/b.qdb-shm", side)]:
        assert db.fails("backup", {"path": target}) == {
            "code": "InvalidArgument", "message": f'backup target "{target}" {why}'}, target
    assert sorted(os.listdir(first)) == ["b.qdb", "b.qdb-shm", "b.qdb-wal"]
    # a relative target lies in the folder current now
    assert "t" in db.call("backup", {"path": "b.qdb"})
    assert os.listdir(other) == ["b.qdb"] and count(Db(other / "b.qdb")) == 3
    # the database still opens in another process, and keeps what it held
    seen = subprocess.run([sys.executable, "-c", COUNT, str(first / "b.qdb")], capture_output=True, text=True,
                          check=True)
    assert int(seen.stdout) == 3


def test_of_two_copies_to_one_new_name_at_once_one_is_made_and_kept(tmp_path):
    db = Db(tmp_path / "live.qdb", '{"readers": 4}')
    fill(db, 3000)
    for trial in range(12):
        target = str(tmp_path / f"copy{trial}.qdb")
        start = threading.Barrier(2)
        answers = []

        def copy():
            start.wait()
            try:
                answers.append(db.call("backup", {"path": target}))
            except RuntimeError as e:
                answers.append(json.loads(str(e)[len("quarnel:"):]))

        threads = [threading.Thread(target=copy) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        made = [a for a in answers if "t" in a]
        assert len(made) == 1, answers
        assert [a for a in answers if "t" not in a] == [
            {"code": "InvalidArgument", "message": f'backup target "{target}" exists already'}]
        assert count(Db(target)) == 3000


STOPPED_COPY = """
import json, os, signal, sys, time
from quarnel._native import Native

path, copies = sys.argv[1], sys.argv[2]
db = Native(path)
for k in range(8):
    ops = [{"op": "assert", "s": {"iri": "urn:quarnel:v:s%d" % i}, "p": {"iri": "urn:quarnel:v:p"},
            "o": "x" * 1000 + str(i)} for i in range(k * 1000, (k + 1) * 1000)]
    db.call("transact", json.dumps({"ops": ops}))
took = 1e9
for n in range(3):
    started = time.monotonic()
    db.call("backup", json.dumps({"path": os.path.join(copies, "whole%d.qdb" % n)}))
    took = min(took, time.monotonic() - started)

def stop(*_):
    raise KeyboardInterrupt

signal.signal(signal.SIGALRM, stop)
for n in range(21):
    target = os.path.join(copies, "c%d.qdb" % n)
    signal.setitimer(signal.ITIMER_REAL, took * 0.05 * (n + 1))
    try:
        answer = db.call("backup", json.dumps({"path": target}))
        outcome = "finished"
    except KeyboardInterrupt:
        outcome = "interrupted"
    signal.setitimer(signal.ITIMER_REAL, 0)
    print(json.dumps([target, outcome]), flush=True)
"""


def slowly(disk):
    """The command prefix and environment of a child process whose every sync takes 0.1 s."""
    if disk == "as it is":
        return [], os.environ
    if disk == "slow by preload":
        import quarnel._native
        shim = pathlib.Path(quarnel._native.__file__).parents[2] / "python-tests" / "slow_sync.so"
        if not shim.exists():
            pytest.skip(f"{shim} is built with the tests only")
        return [], dict(os.environ, LD_PRELOAD=str(shim), QN_SLOW_SYNC_US="100000")
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed; the preload slows the syncs without it")
    prefix = [strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=fsync,fdatasync",
              "-e", "inject=fsync,fdatasync:delay_enter=100000"]
    if subprocess.run(prefix + ["true"], capture_output=True).returncode != 0:
        pytest.skip("strace may not trace here")
    return prefix, os.environ


@pytest.mark.parametrize("disk", ["as it is", "slow by preload", "slow by strace"])
def test_a_stopped_copy_leaves_no_file_and_a_copy_left_on_disk_was_answered(tmp_path, disk):
    # SIGALRM's handler raises KeyboardInterrupt, as Ctrl-C's does, at 5 % to 105 % of a copy;
    # with slow syncs most stops land while the copy is synced and takes the target's name
    prefix, env = slowly(disk)
    copies = tmp_path / "copies"
    copies.mkdir()
    proc = subprocess.run(prefix + [sys.executable, "-c", STOPPED_COPY, str(tmp_path / "live.qdb"), str(copies)],
                          capture_output=True, text=True, timeout=300, env=env)
    assert proc.returncode == 0, proc.stderr
    outcomes = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(outcomes) == 21
    for target, outcome in outcomes:
        if outcome == "finished":
            assert count(Db(target)) == 8000, target
        else:
            assert not any(name.startswith(os.path.basename(target)) for name in os.listdir(copies)), target
    assert sum(outcome == "interrupted" for _, outcome in outcomes) >= 3, outcomes


KILLED_COPY = """
import json, sys
from quarnel._native import Native
Native(sys.argv[1]).call("backup", json.dumps({"path": sys.argv[2]}))
"""


def test_a_copy_killed_on_the_way_leaves_nothing_at_the_target_and_a_second_copy_takes_it(tmp_path):
    db = Db(tmp_path / "live.qdb")
    long = "x" * 1_000_000  # some 10 MB, so that a copy takes a while
    db.transact([{"op": "assert", "s": iri(f"s{i}"), "p": iri("p"), "o": long + str(i)} for i in range(10)])
    live = db.call("triples", {"p": iri("p")})
    target = tmp_path / "copy.qdb"
    part = re.compile(r"copy\.qdb\.part-[0-9a-f]{16}(-journal)?")
    for _ in range(5):  # a child that copies faster than it is seen to start is tried again
        child = subprocess.Popen([sys.executable, "-c", KILLED_COPY, str(tmp_path / "live.qdb"), str(target)])
        while child.poll() is None and not any(part.fullmatch(name) for name in os.listdir(tmp_path)):
            pass
        child.kill()
        child.wait()
        if not target.exists():
            break
        target.unlink()
    # nothing at the target: only the copy's own file, under a name of its own
    strays = [name for name in os.listdir(tmp_path) if name.startswith("copy")]
    assert strays and all(part.fullmatch(name) for name in strays), strays
    assert db.call("backup", {"path": str(target)}) == {"t": 1}
    assert Db(target).call("triples", {"p": iri("p")}) == live


def test_a_literal_stored_before_writes_checked_it_still_reads(tmp_path):
    # Files written before literals were checked may hold a datatype that is no IRI or a
    # malformed tag; they read as stored, and only writing such a literal again is refused.
    path = tmp_path / "old.qdb"
    db = Db(path)
    db.transact([{"op": "assert", "s": iri("a"), "p": iri("code"), "o": {"lex": "1", "datatype": "urn:dt"}},
                 {"op": "assert", "s": iri("a"), "p": iri("nick"), "o": {"lex": "x", "lang": "en"}}])
    del db
    gc.collect()
    con = sqlite3.connect(path, isolation_level=None)
    (guard,) = con.execute("SELECT sql FROM sqlite_master WHERE name = 'term_no_update'").fetchone()
    con.execute("BEGIN")
    con.execute("DROP TRIGGER term_no_update")
    con.execute("UPDATE term SET lex = 'a b' WHERE tag = 0 AND lex = 'urn:dt'")
    con.execute("UPDATE term SET lang = 'en us' WHERE lang = 'en'")
    con.execute(guard)
    con.execute("COMMIT")
    con.close()
    db = Db(path)
    assert sorted(json.dumps(t["o"], sort_keys=True) for t in db.call("triples", {"s": iri("a")})) == [
        json.dumps({"datatype": "a b", "lex": "1"}), json.dumps({"lang": "en us", "lex": "x"})]
    rows = db.call("sparql", {"text": "SELECT ?dt ?l { v:a v:code ?c ; v:nick ?n BIND(DATATYPE(?c) AS ?dt) "
                                      "BIND(LANG(?n) AS ?l) }"})["rows"]
    assert rows == [{"dt": {"iri": "a b"}, "l": "en us"}]
    before = db.call("events")
    refused = db.fails("sparql", {"text": "INSERT { v:b v:code ?c } WHERE { v:a v:code ?c }"})
    assert refused["code"] == "InvalidTerm"
    assert db.call("events") == before
    db.transact([{"op": "assert", "s": iri("b"), "p": iri("code"), "o": 2}])
    assert len(db.call("triples", {"p": iri("code")})) == 2
