#!/usr/bin/env python3
"""CPU seconds (user + system) of several commands, run in turn (A B C ... A B C
...) for ROUNDS rounds after one warm-up round, so that a drift of the machine's
speed falls on all of them alike. Writes a JSON object to OUT: for each command
(in the order given) its label, command line, the median and the lowest and
highest CPU seconds, and the median over the rounds of the first command's time
divided by this one's (the pairs are taken round by round). Exits non-zero when a
run fails.

    python3 bench/paired_cpu.py ROUNDS OUT.json COMMANDS.tsv

COMMANDS.tsv holds one command a line: a label, a tab, then the command (split as
a shell splits words, run without a shell, with the folder of COMMANDS.tsv as its
working folder). The first line is the one the others are compared with.
"""
import json
import os
import resource
import shlex
import statistics
import subprocess
import sys

rounds, out, listing = int(sys.argv[1]), sys.argv[2], sys.argv[3]
folder = os.path.dirname(os.path.abspath(listing))
commands = []
for line in open(listing):
    if line.strip():
        label, command = line.rstrip("\n").split("\t", 1)
        commands.append((label, command, shlex.split(command)))


def cpu(words):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(words, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in (0, 1):
        sys.exit("%s exited %d" % (words[0], done.returncode))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


times = [[] for _ in commands]
for round_index in range(rounds + 1):
    for i, (_, _, words) in enumerate(commands):
        t = cpu(words)
        if round_index > 0:
            times[i].append(t)

result = []
for i, (label, command, _) in enumerate(commands):
    ratios = [a / b for a, b in zip(times[0], times[i]) if b > 0]
    result.append({"label": label, "command": command, "median": statistics.median(times[i]),
                   "min": min(times[i]), "max": max(times[i]),
                   "first_over_this": statistics.median(ratios) if ratios else None})
json.dump({"rounds": rounds, "commands": result}, open(out, "w"), indent=1)
for r in result:
    print("%-34s median %.4f s (%.4f-%.4f)  first/this %s" % (
        r["label"], r["median"], r["min"], r["max"],
        "%.2fx" % r["first_over_this"] if r["first_over_this"] else "-"))
