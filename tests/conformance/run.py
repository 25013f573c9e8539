#!/usr/bin/env python3
"""Runs the W3C SPARQL evaluation tests and the openCypher TCK against the engine and compares
each outcome with the project's list of tests expected not to pass
(`expected/<suite>.txt`: one line per test, its id, blanks, the reason, " | " and the start of
the outcome it fails with: the error's code and message, or the runner's account of the
difference).

Every test runs in a worker process against a fresh database, so a crash or a hang costs one
test, not the run. A test that needs what the suite, not the engine, lacks (an entailment
regime, a procedure registered by the scenario) is not applicable: it is not run and is
counted apart. The run fails on any unexpected outcome: a failure not on the list, a listed
test that fails with another outcome than the one beside it, a crash, a hang, a listed test
that now passes or is not applicable, or a listed id the suite does not have.

    run.py [--suite sparql|cypher] [--jobs N] [--only REGEX] [--update] [-v]

`--update` rewrites the lists from this run: passing tests leave them, listed tests keep their
reasons and take the outcome of this run, and new failures enter with the reason "fault: " and
the engine's message, to be edited by hand."""

import argparse
import collections
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(os.path.dirname(ROOT), "shared", "testdata")
SUITES = {"sparql": os.path.join(DATA, "w3c-sparql", "sparql"), "cypher": os.path.join(DATA, "opencypher-tck", "tck")}
TIMEOUT = 60.0
ALIGN = 40
# The longest start of an outcome a list records; cut at a word's end.
OUTCOME_LEN = 120
NOT_APPLICABLE = "n/a"

Entry = collections.namedtuple("Entry", "reason outcome")


def require_shared():
    """Whether a missing shared test suite fails the run: QN_REQUIRE_SHARED set to anything but
    nothing or "0", the rule the C++ tests follow too."""
    return os.environ.get("QN_REQUIRE_SHARED", "") not in ("", "0")


def _words(text, limit):
    """`text` with its blanks folded, cut to at most `limit` characters at a word's end."""
    text = " ".join(text.split())
    if len(text) <= limit:
        return text
    cut = text.rfind(" ", 0, limit + 1)
    return text[:cut] if cut > 0 else text[:limit]


def outcome_text(out):
    """The start of an outcome as a list records it."""
    return _words(out.get("detail", ""), OUTCOME_LEN)


def same_outcome(listed, out):
    """Whether a run's outcome starts with the one a list records, word for word."""
    got = " ".join(out.get("detail", "").split())
    return bool(listed) and (got == listed or got.startswith(listed + " "))


def expected_path(suite):
    return os.path.join(HERE, "expected", suite + ".txt")


def read_expected(suite):
    """The list of tests expected not to pass: id -> Entry(reason, outcome)."""
    out = {}
    path = expected_path(suite)
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            test_id, _, rest = line.partition(" ")
            reason, _, outcome = rest.partition(" | ")
            out[test_id] = Entry(reason.strip(), outcome.strip())
    return out


def write_expected(suite, entries):
    path = expected_path(suite)
    header = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            header = [line for line in f if line.startswith("#")]
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(header)
        for k in sorted(entries):
            # A fixed column, so that removing one line never rewrites the others.
            f.write(k.ljust(ALIGN - 2) + "  " + entries[k].reason + " | " + entries[k].outcome + "\n")


def collect(suite):
    sys.path.insert(0, HERE)
    if suite == "sparql":
        import sparql_suite
        return sparql_suite.collect(SUITES[suite])
    import cypher_suite
    return cypher_suite.collect(SUITES[suite])


class Worker:
    """One worker process, restarted after a crash or a hang."""

    def __init__(self, suite, scratch):
        self.suite, self.scratch, self.proc = suite, scratch, None

    def start(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "worker.py"), self.suite, self.scratch],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, bufsize=1)

    def stop(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
            self.proc = None

    def run(self, test, timeout):
        if self.proc is None or self.proc.poll() is not None:
            self.start()
        try:
            self.proc.stdin.write(json.dumps(test) + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                return {"outcome": "hang", "detail": f"no answer within {timeout:.0f} s"}
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                line = self.proc.stdout.readline()
                if line:
                    return json.loads(line)
                err = self.proc.stderr.read()[-2000:]
                code = self.proc.wait()
                self.proc = None
                return {"outcome": "crash", "detail": f"worker ended with {code}: {err}"}


def run_suite(suite, tests, jobs, timeout, verbose):
    queue = list(sorted(tests))
    lock = threading.Lock()
    outcomes = {}

    def loop(scratch):
        w = Worker(suite, scratch)
        try:
            while True:
                with lock:
                    if not queue:
                        return
                    test_id = queue.pop()
                out = w.run(tests[test_id], timeout)
                with lock:
                    outcomes[test_id] = out
                    if verbose:
                        print(f"{test_id}: {out['outcome']} {out.get('detail', '')[:3000]}", flush=True)
        finally:
            w.stop()

    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="qn-conformance-", dir=base) as scratch:
        threads = [threading.Thread(target=loop, args=(os.path.join(scratch, str(k)),)) for k in range(jobs)]
        for k, t in enumerate(threads):
            os.makedirs(os.path.join(scratch, str(k)))
            t.start()
        for t in threads:
            t.join()
    return outcomes


def judge(suite, tests, outcomes, expected):
    """The unexpected outcomes of a run, as lines to print. `tests` are all the suite's tests and
    `expected` its whole list, whichever tests the run chose."""
    bad = []
    for test_id in sorted(outcomes):
        out = outcomes[test_id]
        kind, detail = out["outcome"], out.get("detail", "")
        listed = expected.get(test_id)
        if kind in ("crash", "hang"):
            bad.append(f"{kind.upper()} {test_id}: {detail}")
        elif kind == NOT_APPLICABLE:
            if listed:
                bad.append(f"NOT APPLICABLE {test_id} ({detail}); remove it from expected/{suite}.txt")
        elif kind == "pass":
            if listed:
                bad.append(f"NOW PASSES {test_id} (listed: {listed.reason}); remove it from expected/{suite}.txt")
        elif not listed:
            bad.append(f"NEW FAILURE {test_id}: {detail}")
        elif not same_outcome(listed.outcome, out):
            bad.append(f"FAILS DIFFERENTLY {test_id}: listed with {listed.outcome!r}, got {outcome_text(out)!r}")
    for test_id in sorted(set(expected) - set(tests)):
        bad.append(f"UNKNOWN ID {test_id} in expected/{suite}.txt")
    return bad


def updated(expected, outcomes):
    """The list after a run: listed failures keep their reasons and take this run's outcomes,
    new failures enter as faults, tests the run did not choose keep their lines."""
    entries = {k: v for k, v in expected.items() if k not in outcomes}
    for k, o in outcomes.items():
        if o["outcome"] in ("pass", NOT_APPLICABLE):
            continue
        # " | " opens the outcome, so a new reason must not hold it.
        reason = expected[k].reason if k in expected else "fault: " + _words(o.get("detail", ""), 100).replace(" | ", " / ")
        entries[k] = Entry(reason, outcome_text(o))
    return entries


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--suite", choices=sorted(SUITES), action="append")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--only", help="run only the tests whose id matches this regular expression")
    ap.add_argument("--timeout", type=float, default=TIMEOUT)
    ap.add_argument("--update", action="store_true", help="rewrite the expected-failure lists from this run")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    try:
        import quarnel._native  # noqa: F401 - every worker needs it; say so once, not per test
    except ImportError as e:
        print(f"cannot import quarnel._native (is the build's python folder on PYTHONPATH?): {e}")
        return 1
    failed = False
    for suite in args.suite or sorted(SUITES):
        if not os.path.isdir(SUITES[suite]):
            msg = f"{suite}: skipped, the suite is not at {SUITES[suite]}"
            if require_shared():
                print(msg + " (QN_REQUIRE_SHARED requires it)")
                failed = True
            else:
                print(msg)
            continue
        started = time.monotonic()
        tests = collect(suite)
        expected = read_expected(suite)
        chosen = {k: v for k, v in tests.items() if not args.only or re.search(args.only, k)}
        outcomes = run_suite(suite, chosen, max(1, args.jobs), args.timeout, args.verbose)
        kinds = collections.Counter(o["outcome"] for o in outcomes.values())
        inapt = kinds[NOT_APPLICABLE]
        listed = sum(o["outcome"] not in ("pass", NOT_APPLICABLE) and k in expected for k, o in outcomes.items())
        bad = judge(suite, tests, outcomes, expected)
        if args.update:
            write_expected(suite, updated(expected, outcomes))
            bad = [b for b in bad if b.startswith(("CRASH", "HANG"))]
        for line in bad:
            print(line)
        print(f"{suite}: {len(outcomes) - inapt} run, {kinds['pass']} passed, {listed} expected failures, "
              f"{inapt} not applicable, {len(bad)} unexpected, {time.monotonic() - started:.0f} s")
        failed = failed or bool(bad)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
