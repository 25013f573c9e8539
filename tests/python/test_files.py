"""What a database leaves on disk once its handles are released, and how a copy is made."""

import gc
import os
import shutil
import sqlite3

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


def test_a_live_database_copies_through_the_backup_api(tmp_path):
    path = tmp_path / "live.qdb"
    db = Db(path)
    fill(db, 200)
    source = sqlite3.connect(path)
    target = sqlite3.connect(tmp_path / "backup.qdb")
    source.backup(target)
    source.close()
    target.close()
    fill(db, 10, first=200)  # the original stays in use
    assert count(Db(tmp_path / "backup.qdb")) == 200
    assert count(db) == 210
