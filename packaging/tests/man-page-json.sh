#!/usr/bin/env bash
# Usage: man-page-json.sh MAN-PAGE
# Every JSON object the rendered page shows ({"event":...} and the like) is valid JSON.
set -uo pipefail
page=$1
MANWIDTH=200 man -l "$page" 2>/dev/null | col -bx | python3 -c '
import json, re, sys
text = sys.stdin.read()
objects = re.findall(r"\{\"[^{}]*(?:\{[^{}]*\}[^{}]*)*\}", text)
bad = []
for found in objects:
    try:
        json.loads(found)
    except ValueError as error:
        bad.append(f"{found}: {error}")
for line in bad:
    print("FAIL: not JSON:", line)
if not objects:
    print("FAIL: no JSON object found in the page")
    sys.exit(1)
print(f"{len(objects)} JSON objects, {len(bad)} invalid")
sys.exit(1 if bad else 0)
'
