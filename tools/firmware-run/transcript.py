"""Reading the serial transcript of a firmware run. Every reader stays within the
text it is given: lines are split, fields are checked before use, and a line
that does not parse is reported, never guessed at."""
import os
import re

CHECK = re.compile(r"^check (\S+): (pass|FAIL)(?: (.*))?$")
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")
ANSWER = re.compile(r"^answer (\S+) (\S+)$")
VARIABLE = re.compile(r"^variable (\S+) (\S+) ([0-9A-F-]{36}) (?:absent (0x[0-9A-F]+)|0x([0-9A-F]+) (-|(?:[0-9a-f]{2})*))$")

# Checks that must be in every transcript: the run proves nothing without them.
EXPECTED_CHECKS = [
    "app.own_volume",
    "platform.pm_timer_ticks",
    "start.image-security-driver",
    "start.hotplug-padding-driver",
    "start.quillon-boot-driver",
]


def lines(text):
    return [line.rstrip("\r") for line in text.split("\n")]


def checks(text):
    """(name, passed, detail) of every check line, in order."""
    found = []
    for line in lines(text):
        m = CHECK.match(line)
        if m:
            found.append((m.group(1), m.group(2) == "pass", m.group(3) or ""))
    return found


def failed_checks(text):
    return ["check %s: FAIL %s" % (name, detail) for name, ok, detail in checks(text) if not ok]


def summary_line(text):
    for line in lines(text):
        if SUMMARY.match(line):
            return line
    return None


def answers(text):
    """key -> value of every answer line; a key given twice keeps its first value."""
    found = {}
    for line in lines(text):
        m = ANSWER.match(line)
        if m and m.group(1) not in found:
            found[m.group(1)] = m.group(2)
    return found


def variables(text, when):
    """[(name, guid, attributes or None, bytes or None)] of the 'variable WHEN' lines."""
    found = []
    for line in lines(text):
        m = VARIABLE.match(line)
        if not m or m.group(1) != when:
            continue
        if m.group(4) is not None:
            found.append((m.group(2), m.group(3), None, None))
        else:
            data = m.group(6)
            found.append((m.group(2), m.group(3), int(m.group(5), 16), b"" if data == "-" else bytes.fromhex(data)))
    return found


def judge(text):
    """Problems with a transcript: failed checks, a missing or wrong summary, missing checks."""
    problems = []
    found = checks(text)
    names = {name for name, _, _ in found}
    failed = [name for name, ok, _ in found if not ok]
    if failed:
        problems.append("%d check(s) failed: %s" % (len(failed), ", ".join(failed)))
    for name in EXPECTED_CHECKS:
        if name not in names:
            problems.append("expected check line missing: " + name)
    summary = None
    for line in lines(text):
        m = SUMMARY.match(line)
        if m:
            summary = (int(m.group(1)), int(m.group(2)))
    if summary is None:
        problems.append('no closing "N passed, N failed" line')
    else:
        passed = len(found) - len(failed)
        if summary != (passed, len(failed)):
            problems.append("closing line says %d passed, %d failed; the transcript shows %d and %d"
                            % (summary[0], summary[1], passed, len(failed)))
    return problems


