import json
import os
import signal
import subprocess
import sys
import textwrap

from conftest import Db, iri

WRITER = textwrap.dedent("""
    import json, sys
    from quarnel._native import Native
    db = Native(sys.argv[1])
    i = 0
    while True:
        ops = [{"op": "assert", "s": {"iri": "urn:x:s%d" % i}, "p": {"iri": "urn:x:p"}, "o": k} for k in range(50)]
        r = json.loads(db.call("transact", json.dumps({"ops": ops})))
        print(r["t"], flush=True)
        i += 1
""")


def test_a_killed_writer_loses_no_committed_transaction(tmp_path):
    path = tmp_path / "crash.qdb"
    env = dict(os.environ)
    proc = subprocess.Popen([sys.executable, "-c", WRITER, str(path)], stdout=subprocess.PIPE, env=env, text=True)
    committed = []
    try:
        for line in proc.stdout:
            committed.append(int(line))
            if len(committed) >= 40:
                break
        proc.send_signal(signal.SIGKILL)
    finally:
        proc.wait()
    db = Db(path)
    seen = {e["t"] for e in db.call("events", {"since": 0})}
    assert set(committed) <= seen
    # transactions are whole: every one seen holds all of its 50 statements
    per_tx = {}
    for t in db.call("triples", {"p": {"iri": "urn:x:p"}}):
        per_tx[t["tAdd"]] = per_tx.get(t["tAdd"], 0) + 1
    assert set(per_tx.values()) == {50}
    assert sorted(per_tx) == list(range(1, len(per_tx) + 1))
    # the file is still writable after the crash
    assert db.transact([{"op": "assert", "s": iri("after"), "p": iri("p"), "o": 1}])["t"] == len(per_tx) + 1
