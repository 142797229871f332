#!/usr/bin/env bash
# Fails when a test of the given built presets has no time limit of its own.
# The presets' default limit is only a backstop: a test that needs it has
# been given none that fits it.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for p in "$@"; do
  ctest --preset "$p" --show-only=json-v1 | python3 -c '
import json, sys
preset = sys.argv[1]
tests = json.load(sys.stdin)["tests"]
missing = [t["name"] for t in tests
           if not any(prop["name"] == "TIMEOUT" for prop in t.get("properties", []))]
for name in missing:
    print(f"check-test-timeouts: {preset}: test {name} has no TIMEOUT", file=sys.stderr)
print(f"check-test-timeouts: {preset}: {len(tests)} tests, {len(missing)} without a time limit")
sys.exit(1 if missing else 0)
' "$p" || status=1
done
exit $status
