"""The examples of docs/reference.md run as one program, in order, so the reference never
shows what the system does not do."""

import pathlib
import re

REFERENCE = pathlib.Path(__file__).parents[2] / "docs" / "reference.md"


def test_reference_examples_run(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", REFERENCE.read_text(encoding="utf-8"), re.S)
    assert blocks
    scope = {"path": str(tmp_path / "ref.qdb")}
    for n, block in enumerate(blocks):
        exec(compile(block, f"{REFERENCE.name} example {n + 1}", "exec"), scope)
