#!/usr/bin/env python3
"""Lists the firmware sources (common/, security/, hotplug/, launch/ and their
subfolders) of a compile database, one a line, for the analysis targets.
Usage: firmware-sources.py BUILD_DIR SOURCE_DIR"""
import json
import os
import sys

build, source = sys.argv[1], os.path.realpath(sys.argv[2])
folders = ("common", "security", "hotplug", "launch")
seen = set()
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, source)
    if relative.split(os.sep)[0] in folders and path not in seen:
        seen.add(path)
        print(path)
