#!/usr/bin/env python3
"""The transcript reader on made-up serial transcripts: what counts as a passing
run, and that no line, however cut or garbled, makes it fail to read."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transcript as tr  # noqa: E402

GOOD_CHECKS = "".join("check %s: pass\r\n" % name for name in tr.EXPECTED_CHECKS)
GOOD = "U-Boot 2023.01\r\n" + GOOD_CHECKS + "%d passed, 0 failed\r\n" % len(tr.EXPECTED_CHECKS)


class Judge(unittest.TestCase):
    CASES = [
        ("a complete passing run", GOOD, []),
        ("a failed check", GOOD.replace("check app.own_volume: pass", "check app.own_volume: FAIL no file system")
         .replace("%d passed, 0 failed" % len(tr.EXPECTED_CHECKS), "%d passed, 1 failed" % (len(tr.EXPECTED_CHECKS) - 1)),
         ["1 check(s) failed: app.own_volume"]),
        ("an expected check missing", GOOD.replace("check start.quillon-boot-driver: pass\r\n", "")
         .replace("%d passed" % len(tr.EXPECTED_CHECKS), "%d passed" % (len(tr.EXPECTED_CHECKS) - 1)),
         ["expected check line missing: start.quillon-boot-driver"]),
        ("no closing line (a hang)", GOOD_CHECKS, ['no closing "N passed, N failed" line']),
        ("a closing line that does not add up", GOOD.replace("%d passed" % len(tr.EXPECTED_CHECKS), "99 passed"),
         ["closing line says 99 passed, 0 failed; the transcript shows %d and 0" % len(tr.EXPECTED_CHECKS)]),
        ("nothing at all", "", ["expected check line missing: " + n for n in tr.EXPECTED_CHECKS]
         + ['no closing "N passed, N failed" line']),
    ]

    def test_cases(self):
        for name, text, want in self.CASES:
            with self.subTest(name):
                self.assertEqual(tr.judge(text), want)


class OutsideLines(unittest.TestCase):
    """Lines cut by the serial port or mixed with the firmware's own output."""
    LINES = [
        "variable before ConIn 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0x7 7fff040",  # cut inside a byte pair
        "variable before ConIn 8BE4DF61-93CA 0x7 7fff0400",
        "variable before ConIn 8BE4DF61-93CA-11D2-AA0D-00E098032B8C absent",
        "answer security.state",
        "check : pass",
        "check x: maybe",
        "\x1b[6n8** Unable to read file ubootefi.var **",
        "\x00\xff garbage \ufffd",
        "12 passed, 0 failed trailing",
    ]

    def test_no_line_is_misread(self):
        for line in self.LINES:
            with self.subTest(line):
                self.assertEqual(tr.variables(line, "before"), [])
                self.assertEqual(tr.answers(line), {})
                self.assertEqual(tr.checks(line), [])
                self.assertIsNone(tr.summary_line(line))

    def test_well_formed_lines_are_read(self):
        text = ("variable before ConIn 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0x7 7fff0400\r\n"
                "variable before db D719B2CB-3D3A-4596-A3BC-DAD00E67656F absent 0x800000000000000E\r\n"
                "variable before Empty 8BE4DF61-93CA-11D2-AA0D-00E098032B8C 0x6 -\r\n"
                "answer security.state 0x0\r\nanswer security.state 0x1\r\n")
        self.assertEqual(tr.variables(text, "before"), [
            ("ConIn", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", 7, bytes.fromhex("7fff0400")),
            ("db", "D719B2CB-3D3A-4596-A3BC-DAD00E67656F", None, None),
            ("Empty", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", 6, b"")])
        self.assertEqual(tr.answers(text), {"security.state": "0x0"})


if __name__ == "__main__":
    unittest.main()
