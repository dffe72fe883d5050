"""The ravlin command line: argument handling end to end in a subprocess, and
the mapping from results to output and exit status with the engine stubbed."""

import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import ravlin
from ravlin import _native, cli


def run_cli(*args, stdin=b""):
    return subprocess.run(
        [sys.executable, "-m", "ravlin", *args], input=stdin, capture_output=True, timeout=120, env=os.environ
    )


class CommandLineTest(unittest.TestCase):
    def test_help_and_version(self):
        done = run_cli("--help")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith(b"usage: ravlin"))
        done = run_cli("--version")
        self.assertEqual((done.returncode, done.stdout), (0, b"ravlin 0.3.7\n"))

    def test_usage_errors_exit_2(self):
        for args in (
            (),
            ("a.md", "b.md"),
            ("--bogus", "a.md"),
            ("--limit", "max_depth", "a.md"),
            ("--limit", "max_depth=abc", "a.md"),
            ("--limit", "max_depth=0", "a.md"),
            ("--limit", "max_media_files=5", "a.md"),
            ("--limit", "max_depth=4097", "a.md"),
            ("--strict=Exact", "a.md"),
            ("--strict", "exact", "a.md"),  # the level must be attached with "="
        ):
            with self.subTest(args=args):
                done = run_cli(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, b"")

    def test_refused_conversion_prints_reports(self):
        # An unknown output format is a usage error whatever the engine's readers can do.
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "a.md")
            with open(source, "wb") as f:
                f.write(b"# Title\n")
            done = run_cli("--to", "html", source)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stdout, b"")
            self.assertIn(b"error: ", done.stderr)
            done = run_cli("--json", "--to", "html", source)
            self.assertEqual(done.returncode, 2)
            reports = json.loads(done.stderr)
            self.assertEqual(reports[0]["exit_class"], "usage")


def fake_result(status, exit_class, reports=(), artifact=None):
    reports_json = json.dumps(list(reports), separators=(",", ":")).encode()
    answers = _native.Answers(
        status, exit_class, reports_json, None, None, None, artifact, None if artifact is None else b"a.md", 0
    )
    return ravlin.ConversionResult(answers)


REPORT = {
    "code": "core.destination-exists",
    "consequence": "The existing file is untouched.",
    "count": 3,
    "directions": [
        {
            "command": ["ravlin", "--overwrite", "my file.docx", "-o", "out.md"],
            "explanation": "Re-run with --overwrite:",
            "replacement": "",
            "title": "Replace it deliberately",
        }
    ],
    "exit_class": "conversion",
    "problem": "`out.md` already exists.",
    "samples": [],
    "severity": "error",
    "title": "THE DESTINATION ALREADY EXISTS",
}


class MainTest(unittest.TestCase):
    def run_main(self, argv, result):
        stdout, stderr = io.BytesIO(), io.StringIO()
        fake_stdout = mock.Mock(buffer=stdout)
        with mock.patch.object(ravlin, "convert", return_value=result) as convert, mock.patch.object(
            sys, "stdout", fake_stdout
        ), contextlib.redirect_stderr(stderr):
            code = cli.main(argv)
        return code, convert, stdout.getvalue(), stderr.getvalue()

    def test_arguments_reach_convert(self):
        cases = [
            (["a.docx"], dict(input="a.docx", output=None, strict=None, limits={})),
            (["--strict", "a.docx"], dict(input="a.docx", strict="content")),
            (["a.docx", "--strict"], dict(input="a.docx", strict="content")),
            (["--strict=exact", "a.docx"], dict(strict="exact")),
            (["--", "--strict"], dict(input="--strict", strict=None)),
            (
                ["--from", "docx", "--to", "markdown", "a", "-o", "b.md", "--overwrite", "--preserve-facets"],
                dict(from_format="docx", to_format="markdown", output="b.md", overwrite=True, preserve_facets=True),
            ),
            (
                ["--limit", "max_depth=10", "--limit", "max_input_bytes=9223372036854775807", "a"],
                dict(limits={"max_depth": 10, "max_input_bytes": 2**63 - 1}),
            ),
        ]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                code, convert, _, _ = self.run_main(argv, fake_result(0, 0, artifact=b""))
                self.assertEqual(code, 0)
                kwargs = convert.call_args.kwargs
                self.assertEqual({key: kwargs.get(key) for key in expected}, expected)

    def test_results_become_output_and_exit_status(self):
        cases = [
            (fake_result(0, 0, artifact=b"# T\n"), 0, b"# T\n"),
            (fake_result(1, 0, [REPORT]), 1, b""),
            (fake_result(1, 1, [REPORT]), 2, b""),
            (fake_result(1, 2, [REPORT]), 3, b""),
            (fake_result(2, 1, [REPORT]), 2, b""),
        ]
        for result, expected_code, expected_stdout in cases:
            with self.subTest(status=result.status, exit_class=result.exit_class):
                code, _, stdout, stderr = self.run_main(["in.docx"], result)
                self.assertEqual((code, stdout), (expected_code, expected_stdout))
                if result.reports:
                    self.assertIn("error: THE DESTINATION ALREADY EXISTS [core.destination-exists]", stderr)
                    self.assertIn("occurred 3 times", stderr)
                    self.assertIn("$ ravlin --overwrite 'my file.docx' -o out.md", stderr)
                    self.assertIn("replacement: ", stderr)


if __name__ == "__main__":
    unittest.main()
