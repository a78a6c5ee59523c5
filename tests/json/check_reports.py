#!/usr/bin/env python3
"""Checks dxe-host JSON reports against docs/report.schema.json with an
outside validator (python3-jsonschema, JSON Schema 2020-12).

    check_reports.py SCHEMA REPORT.json...

Prints each report's violations, with the path to the member, and exits 1 when
any report breaks the schema (2 when the schema or a file cannot be read)."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("check_reports: python3-jsonschema is not installed (cmake/install-deps.sh)", file=sys.stderr)
    sys.exit(2)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.exceptions.SchemaError) as e:
        print(f"check_reports: {argv[1]}: {e}", file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    for path in argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{path}: not a JSON document: {e}")
            failed = True
            continue
        for error in sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path)):
            where = "/".join(str(p) for p in error.absolute_path) or "(the report)"
            print(f"{path}: {where}: {error.message[:300]}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
