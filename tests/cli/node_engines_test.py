#!/usr/bin/env python3
"""scripts/node-engines: npm's range forms as the locked packages write them, and the verdict on a
small lock file (which package ranges refuse a Node.js or npm, optional packages aside)."""
import json
import os
import subprocess
import sys
import tempfile
from importlib.machinery import SourceFileLoader

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import check  # noqa: E402

SCRIPT = sys.argv[1]
engines = SourceFileLoader("node_engines", SCRIPT).load_module()

RANGES = [
    # (version, range, accepted)
    ("20.19.0", "^20.19.0 || ^22.13.0 || >=24", True),
    ("20.18.9", "^20.19.0 || ^22.13.0 || >=24", False),
    ("22.12.0", "^20.19.0 || ^22.13.0 || >=24", False),
    ("23.1.0", "^20.19.0 || ^22.13.0 || >=24", False),
    ("24.0.0", "^20.19.0 || ^22.13.0 || >=24", True),
    ("18.19.0", ">= 12.0.0", True),             # a blank after the operator
    ("v20.1.0", ">=v12.22.7", True),             # "v" before either version
    ("21.0.0", "20 || >=22", False),             # a bare major is the whole of it
    ("20.99.1", "20 || >=22", True),
    ("0.3.9", "^0.2.3", False),                  # ^ below 1.0 keeps the minor
    ("0.2.9", "^0.2.3", True),
    ("0.0.4", "^0.0.3", False),
    ("1.3.0", "~1.2.3", False),
    ("1.2.9", "~1.2.3", True),
    ("1.2.0", ">1.2", False),                    # a partial version covers its whole span
    ("1.3.0", ">1.2", True),
    ("1.2.9", "<=1.2", True),
    ("1.3.0", "<=1.2", False),
    ("2.5.0", "1.2 - 2.5", True),
    ("2.6.0", "1.2 - 2.5", False),
    ("5.0.0", "*", True),
    ("5.0.0", "5.x", True),
    ("6.0.0", "5.x", False),
    ("19.0.0", ">=18 <20", True),
    ("20.0.0", ">=18 <20", False),
]
for version, rng, accepted in RANGES:
    check(engines.satisfies(version, rng) == accepted, f"{version} {'in' if accepted else 'not in'} {rng!r}")

lock = {"packages": {
    "": {"name": "ui"},
    "node_modules/a": {"engines": {"node": "^20.19.0 || >=22.12.0"}},
    "node_modules/b": {"engines": {"node": ">=18", "npm": ">=10"}},
    "node_modules/fsevents": {"optional": True, "engines": {"node": ">=99"}},
    "node_modules/c": {"engines": ["node >= 0.4"]},  # the old list form says nothing checkable
}}
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "package-lock.json")
    with open(path, "w") as f:
        json.dump(lock, f)
    for node, npm, code, said in (
            ("v22.12.0", "10.9.0", 0, ""),
            ("v18.19.0", "10.9.0", 1, "node 18.19.0 is refused by the page's locked packages, which need: "
                                      "^20.19.0 || >=22.12.0\n"),
            ("v20.19.0", "9.2.0", 1, "npm 9.2.0 is refused by the page's locked packages, which need: >=10\n")):
        proc = subprocess.run([SCRIPT, path, node, npm], capture_output=True, text=True, timeout=30)
        check((proc.returncode, proc.stdout) == (code, said), f"node {node}, npm {npm}: {proc.returncode} {proc.stdout!r}")
