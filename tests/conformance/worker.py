"""A worker of run.py: reads one test per line (JSON) from stdin, runs it against a fresh
database in its scratch folder and answers one JSON line: the outcome and its detail."""

import gc
import json
import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import quarnel._native  # noqa: E402,F401 - a worker that cannot load it fails at once
import cypher_suite  # noqa: E402
import run as runner  # noqa: E402
import sparql_suite  # noqa: E402
from sparql_suite import EngineError, Failure, NotApplicable  # noqa: E402


def main():
    suite, scratch = sys.argv[1], sys.argv[2]
    for n, line in enumerate(sys.stdin):
        test = json.loads(line)
        path = os.path.join(scratch, f"t{n}.qdb")
        try:
            if suite == "sparql":
                sparql_suite.run(test, path)
            else:
                cypher_suite.run(test, path, runner.SUITES["cypher"])
            out = {"outcome": "pass"}
        except NotApplicable as e:
            out = {"outcome": runner.NOT_APPLICABLE, "detail": str(e)}
        except EngineError as e:
            out = {"outcome": "error", "detail": str(e)}
        except Failure as e:
            out = {"outcome": "fail", "detail": str(e)}
        except Exception as e:  # a fault of the runner or of the test's files, reported as such
            out = {"outcome": "fail", "detail": "runner: " + "".join(traceback.format_exception_only(e)).strip()}
        # Paths of this checkout would make the lists differ from one machine to the next.
        if "detail" in out:
            out["detail"] = out["detail"].replace(runner.DATA, "$DATA")
        gc.collect()
        for suffix in ("", "-wal", "-shm"):
            try:
                os.remove(path + suffix)
            except FileNotFoundError:
                pass
        sys.stdout.write(json.dumps(out) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
