"""Fails when a test of the tree carries none of the labels unit, program, tmux, peer.
Arguments: the ctest command and the build folder."""
import json
import subprocess
import sys

KNOWN = {"unit", "program", "tmux", "peer"}

out = subprocess.run([sys.argv[1], "--show-only=json-v1"], cwd=sys.argv[2],
                     capture_output=True, text=True, check=True).stdout
missing = []
for test in json.loads(out)["tests"]:
    labels = set()
    for prop in test.get("properties", []):
        if prop["name"] == "LABELS":
            labels.update(prop["value"])
    if not labels & KNOWN:
        missing.append(test["name"])
for name in missing:
    print("test %s has no label: set_tests_properties(%s PROPERTIES LABELS unit|program|tmux|peer)"
          % (name, name))
sys.exit(1 if missing else 0)
