#!/usr/bin/env python3
"""CPU seconds (user + system) of RUNS runs of a command, as "BEST MEDIAN"; exits
non-zero when a run fails.

    python3 bench/cpu_times.py RUNS COMMAND [ARG...]
"""
import resource
import subprocess
import sys

runs, command = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s exited %d" % (command[0], done.returncode))
    times.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
times.sort()
print("%.4f %.4f" % (times[0], times[len(times) // 2]))
