#!/usr/bin/env python3
"""Finds firmware service and protocol calls whose result is dropped unseen.

The drivers call boot services, runtime services and protocol members through
function pointers (`platform::bs()->InstallProtocolInterface(...)`,
`veto->CheckDevicePath(...)`), where [[nodiscard]] cannot reach. A call of a
CamelCase member through `->` that makes up a whole statement drops its
EFI_STATUS: it must be cast to void with the reason beside it, or examined.

Usage:
  dropped_results.py FILE_OR_FOLDER...   report every dropped result; exit 1 if any
  dropped_results.py --cases FILE        check the matcher against its case table

A case table holds blocks separated by lines "=== dropped N" or "=== kept"
(N: how many dropped calls the block below holds; kept: none).
"""
import os
import re
import sys

MEMBER_CALL = re.compile(r"->\s*([A-Z][A-Za-z0-9_]*)\s*\(")
IDENT_CHAR = re.compile(r"[A-Za-z0-9_]")
BODY_KEYWORDS = ("if", "while", "for", "switch")


def blank_comments_and_literals(text):
    """The text with comments and string/char literals replaced by spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching_open(text, close_at):
    """Index of the bracket that opens the one at close_at, or -1."""
    pairs = {")": "(", "]": "["}
    want = pairs[text[close_at]]
    depth = 0
    for i in range(close_at, -1, -1):
        if text[i] in pairs:
            depth += 1
        elif text[i] in "([":
            depth -= 1
            if depth == 0:
                return i if text[i] == want else -1
    return -1


def receiver_start(text, arrow_at):
    """Start of the postfix expression before the `->` at arrow_at."""
    i = arrow_at
    while True:
        j = i - 1
        while j >= 0 and text[j] in " \t\n":
            j -= 1
        if j < 0:
            return i
        if text[j] in ")]":
            k = matching_open(text, j)
            if k < 0:
                return i
            i = k
            continue
        if IDENT_CHAR.match(text[j]):
            while j >= 0 and IDENT_CHAR.match(text[j]):
                j -= 1
            i = j + 1
            # An identifier continues the chain after `.`, `->` or `::`.
            k = j
            while k >= 0 and text[k] in " \t\n":
                k -= 1
            if k >= 0 and text[k] == ".":
                i = k
                continue
            if k >= 1 and text[k - 1:k + 1] in ("->", "::"):
                i = k - 1
                continue
            return i
        return i


def word_before(text, at):
    j = at - 1
    while j >= 0 and text[j] in " \t\n":
        j -= 1
    end = j + 1
    while j >= 0 and IDENT_CHAR.match(text[j]):
        j -= 1
    return text[j + 1:end], j + 1


def is_dropped(text, start):
    """True when the expression starting at `start` is a whole statement."""
    j = start - 1
    while j >= 0 and text[j] in " \t\n":
        j -= 1
    if j < 0 or text[j] in ";{}":
        return True
    if text[j] == ":" and (j == 0 or text[j - 1] != ":"):
        # After a label or a case, not after the `:` of a conditional expression.
        boundary = max(text.rfind(c, 0, j) for c in ";{}")
        return re.fullmatch(r"\s*(case\b[^?]*|default|[A-Za-z_]\w*)\s*", text[boundary + 1:j]) is not None
    if text[j] == ")":
        k = matching_open(text, j)
        if k < 0:
            return False
        if re.fullmatch(r"\s*void\s*", text[k + 1:j]):
            return False  # (void) cast: dropped on purpose
        word, _ = word_before(text, k)
        return word in BODY_KEYWORDS
    word, _ = word_before(text, j + 1)
    return word in ("else", "do")


def dropped_calls(source):
    """(line, member) of every dropped call in the source text."""
    text = blank_comments_and_literals(source)
    found = []
    for m in MEMBER_CALL.finditer(text):
        start = receiver_start(text, m.start())
        if start == m.start():
            continue  # no receiver: not a call through a pointer
        # Only the outermost call of a chain is the statement.
        close = m.end() - 1
        depth, k = 0, close
        while k < len(text):
            if text[k] == "(":
                depth += 1
            elif text[k] == ")":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        after = text[k + 1:k + 40].lstrip()
        if not after.startswith(";"):
            continue
        if is_dropped(text, start):
            found.append((text.count("\n", 0, m.start()) + 1, m.group(1)))
    return found


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    if name.endswith((".cpp", ".h")):
                        yield os.path.join(root, name)
        else:
            yield path


def check_files(paths):
    count = 0
    for path in sources(paths):
        with open(path, encoding="utf-8") as f:
            for line, member in dropped_calls(f.read()):
                print(f"{path}:{line}: the result of {member} is dropped: "
                      "examine it, or cast it to (void) with the reason beside it")
                count += 1
    return 1 if count else 0


def check_cases(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    failures = 0
    blocks = re.split(r"^=== (dropped \d+|kept)[^\n]*\n", text, flags=re.M)
    for i in range(1, len(blocks), 2):
        header, body = blocks[i], blocks[i + 1]
        want = 0 if header == "kept" else int(header.split()[1])
        got = len(dropped_calls(body))
        if got != want:
            failures += 1
            print(f"FAIL case {i // 2 + 1} ({header}): found {got} dropped\n{body}")
    print(f"{len(blocks) // 2} cases, {failures} failed")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--cases":
        return check_cases(argv[2])
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    return check_files(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
