"""The package that `pip install . --no-build-isolation` makes, as the README shows: it holds the
module the build made, without the debug information the build keeps for developers."""

import json
import os
import pathlib
import struct
import subprocess
import sys

import quarnel._native as native

ROOT = pathlib.Path(__file__).parents[2]


def section_names(path):
    """The names of the sections of a 64-bit little-endian ELF file."""
    data = pathlib.Path(path).read_bytes()
    assert data[:6] == b"\x7fELF\x02\x01", path
    shoff, = struct.unpack_from("<Q", data, 0x28)
    entsize, count, names_at = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * entsize) for i in range(count)]
    strtab = headers[names_at][4]
    return [data[strtab + h[0]:data.index(b"\0", strtab + h[0])].decode() for h in headers]


def test_pip_installs_the_module_without_debug_information(tmp_path):
    built = pathlib.Path(native.__file__)
    # The module the tests import is the build's own (build/python/quarnel/_native.abi3.so): pip
    # installs from that build, which is up to date, so nothing compiles here.
    env = dict(os.environ, QN_BUILD=str(built.parents[2]), PIP_NO_INDEX="1")
    site = tmp_path / "site"
    proc = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--quiet",
                           "--target", str(site), str(ROOT)], env=env, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    installed = site / "quarnel" / "_native.abi3.so"
    assert sorted(p.name for p in (site / "quarnel").iterdir() if p.name != "__pycache__") == [
        "__init__.py", "_native.abi3.so"]

    assert any(name.startswith(".debug_") for name in section_names(built))
    names = section_names(installed)
    assert not [n for n in names if n.startswith(".debug_") or n == ".symtab"], names
    assert installed.stat().st_size < built.stat().st_size / 2

    # What is installed works on its own.
    run = subprocess.run([sys.executable, "-c", "import json, sys; from quarnel._native import Native; "
                          "print(Native(sys.argv[1]).call('sparql', json.dumps({'text': 'SELECT (CONCAT(1, 2) AS ?c) {}'})))",
                          str(tmp_path / "a.qdb")], env=dict(os.environ, PYTHONPATH=str(site)),
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert json.loads(run.stdout)["rows"] == [{"c": "12"}]
