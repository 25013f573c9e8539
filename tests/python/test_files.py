"""What a database leaves on disk once its handles are released, and how a copy is made."""

import gc
import os
import shutil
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


def test_a_copy_never_overwrites_a_file(tmp_path):
    path = tmp_path / "live.qdb"
    db = Db(path)
    fill(db, 3)
    (tmp_path / "taken").write_text("mine")
    cases = [
        ({"path": str(path)}, "is the database itself"),
        ({"path": str(tmp_path / "." / "live.qdb")}, "is the database itself"),
        ({"path": str(path) + "-wal"}, "exists already"),
        ({"path": str(tmp_path / "taken")}, "exists already"),
        ({"path": ""}, "names no file"),
        ({"path": 5}, "`path` must be a string"),
        ({}, "`path` must be a string"),
        ({"path": str(tmp_path / "new.qdb"), "into": "x"}, "unknown member \"into\" of backup"),
    ]
    for args, why in cases:
        err = db.fails("backup", args)
        assert err["code"] == "InvalidArgument" and why in err["message"], args
    assert (tmp_path / "taken").read_text() == "mine"
    assert sorted(os.listdir(tmp_path)) == ["live.qdb", "live.qdb-shm", "live.qdb-wal", "taken"]
