#!/usr/bin/env bash
# Usage: library-documented.sh TOVARIN.H LIBTOVARIN.3
# Every function, failure code, level, slot state and callback type that the public header
# declares has its entry in the man page, and the page names no function the header lacks.
# The header documents each function in the comment above it: every parameter by name, and
# for a function that returns a code, its codes; the man page's entry for the function names
# each of those codes too.
set -uo pipefail
header=$1 page=$2
failures=0

declared=$(grep -oE '\b(tovarin_[a-z_]+)\(' "$header" | tr -d '(' | sort -u)
constants=$(grep -oE '\bTOVARIN_(E|LEVEL|SLOT|PHASE)_[A-Z_]+\b' "$header" | sort -u)
types=$(grep -oE '\btovarin_(message|progress|phase_progress)_fn\b' "$header" | sort -u)
# The page writes '\-' for a hyphen and '\e' for a backslash; names need neither.
text=$(sed -e 's/\\-/-/g' "$page")

for name in $declared $constants $types; do
    if ! grep -qE "(^|[^a-z_])$name([^a-z_A-Z]|$)" <<<"$text"; then
        echo "FAIL: $page does not document $name"
        failures=$((failures + 1))
    fi
done
for name in $(grep -oE '\btovarin_[a-z_]+\(' <<<"$text" | tr -d '(' | sort -u); do
    if ! grep -qx "$name" <<<"$declared"; then
        echo "FAIL: $page documents $name, which $header does not declare"
        failures=$((failures + 1))
    fi
done

# Each function's comment in the header, and its entry in the page.
python3 - "$header" "$page" <<'EOF' || failures=$((failures + 1))
import re
import sys

header_path, page_path = sys.argv[1], sys.argv[2]
header = open(header_path).read()
page = open(page_path).read().replace("\\-", "-").splitlines()
faults = []
functions = 0

# An entry runs from its .TP to the next .TP, .SS or .SH; .TQ adds a heading to the same one.
entries = []
for number, line in enumerate(page):
    if line.startswith(".TP"):
        entries.append([])
    elif line.startswith((".SS", ".SH")):
        entries.append(None)
    elif entries and entries[-1] is not None:
        entries[-1].append(line)
entries = [e for e in entries if e]


def entry_of(name):
    """The entry whose heading (its first line, or one after a .TQ) declares `name`."""
    heading = re.compile(rf"\b{name}\(")
    for entry in entries:
        headings = [entry[0]] + [line for i, line in enumerate(entry)
                                 if i > 0 and entry[i - 1].startswith(".TQ")]
        if any(heading.search(line) for line in headings):
            return "\n".join(entry)
    return None


declaration = re.compile(r"(/\*(?:(?!\*/).)*\*/)\s*TOVARIN_API\s+([^;(]*?)\b(tovarin_\w+)\s*"
                         r"\(([^)]*)\)\s*;", re.S)
for comment, result, name, parameters in declaration.findall(header):
    functions += 1
    comment_text = " ".join(line.strip().lstrip("/*").strip() for line in comment.splitlines())
    for parameter in parameters.split(","):
        words = re.findall(r"\w+", parameter)
        if not words or words == ["void"]:
            continue
        if not re.search(rf"(^|\n)\s*\*?\s*{words[-1]}:", comment):
            faults.append(f"{name}: the header's comment does not describe its parameter "
                          f"{words[-1]}")
    if result.split()[-1] == "int" and not re.search(r"\b(Returns|Fails with)\b", comment_text):
        faults.append(f"{name}: the header's comment does not say what it returns")
    codes = sorted(set(re.findall(r"\bTOVARIN_E_[A-Z_]+\b", comment)))
    entry = entry_of(name)
    if entry is None:
        faults.append(f"{name}: the page has no entry for it")
        continue
    for code in codes:
        if not re.search(rf"\b{code}\b", entry):
            faults.append(f"{name}: the header names {code} among its results, its entry in "
                          f"the page does not")

for fault in faults:
    print(f"FAIL: {fault}")
print(f"{functions} functions' comments and entries compared")
sys.exit(1 if faults else 0)
EOF

echo "$(wc -w <<<"$declared") functions, $(wc -w <<<"$constants") constants and the callback types checked"
exit $((failures > 0))
