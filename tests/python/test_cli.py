"""The ravlin command line as a person meets it: run through the checkout's
./ravlin script in a subprocess, and the mapping from results to output and
exit status with the engine stubbed."""

import contextlib
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import ravlin
from ravlin import _native, cli
from support import TempDirTest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(REPO, "ravlin")


def run_script(*args, cwd=None, stdin=b"", env=None):
    return subprocess.run([SCRIPT, *args], input=stdin, capture_output=True, timeout=300, cwd=cwd,
                          env=env or os.environ)


def run_module(*args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "ravlin", *args], input=stdin, capture_output=True, timeout=120)


def run_pasted(command_line, cwd):
    """A command as a report printed it, pasted into a shell at the checkout's script."""
    assert command_line.startswith("ravlin ")
    return subprocess.run(["bash", "-c", f"{SCRIPT} {command_line[len('ravlin '):]}"], capture_output=True,
                          timeout=300, cwd=cwd)


def printed_commands(stderr: bytes):
    """The suggested commands in the reports on standard error."""
    return [line.strip() for line in stderr.decode().splitlines() if line.startswith("      ravlin ")]


class HelpAndVersionTest(unittest.TestCase):
    def test_work_without_the_library(self):
        # A fresh clone: no library is built, and none is built for these.
        env = dict(os.environ, RAVLIN_LIBRARY=os.path.join(tempfile.gettempdir(), "no-such-libravlin.so"))
        done = run_script("--help", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(b"usage: ravlin [OPTIONS] INPUT [-o OUTPUT]\n"))
        # The help says how far each limit goes.
        for row in (b"max_nodes", b"4294967295", b"max_depth", b"4096", b"9223372036854775807"):
            self.assertIn(row, done.stdout)
        done = run_script("--version", env=env)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"ravlin 0.3.7\n", b""))
        # ... and it is the engine's version.
        self.assertEqual(ravlin.__version__, ravlin.version())
        # A conversion without the library says where it looked.
        done = subprocess.run([sys.executable, "-m", "ravlin", "a.txt"], capture_output=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"libravlin.so not found", done.stderr)


class UsageTest(unittest.TestCase):
    def test_bad_command_lines_exit_2_naming_what_is_wrong(self):
        cases = [
            ((), "missing INPUT"),
            (("a.txt", "b.txt"), "one INPUT at a time"),
            (("--bogus", "a.txt"), "unknown option --bogus"),
            (("--from",), "--from needs FORMAT"),
            (("--limit", "max_depth", "a.txt"), "--limit takes NAME=VALUE"),
            (("--limit", "max_depth=abc", "a.txt"), "limit max_depth takes a whole number"),
            (("--limit", "max_depth=0", "a.txt"), "limit max_depth must be from 1 to 4096"),
            (("--limit", "max_media_files=5", "a.txt"), "unknown limit 'max_media_files'"),
            (("--limit", "max_depth=4097", "a.txt"), "limit max_depth must be from 1 to 4096"),
            # 32-bit inside the engine, whatever the capabilities list as hard caps.
            (("--limit=max_nodes=4294967296", "a.txt"), "limit max_nodes must be from 1 to 4294967295"),
            (("--limit", "max_input_bytes=9223372036854775808", "a.txt"),
             "limit max_input_bytes must be from 1 to 9223372036854775807"),
            (("--strict=Exact", "a.txt"), "--strict takes off, content, structure, exact, not 'Exact'"),
            (("--strict", "exact", "a.txt"), "one INPUT at a time"),  # the level must be attached with "="
            (("--overwrite=yes", "a.txt"), "--overwrite takes no value"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = run_module(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertIn(f"ravlin: {message}".encode(), done.stderr)
                self.assertNotIn(b"Traceback", done.stderr)

    def test_the_largest_limits_are_accepted(self):
        source = b"Hello world"
        for name, value in (("max_nodes", 4294967295), ("max_input_bytes", 2**63 - 1), ("max_depth", 4096)):
            with self.subTest(name=name):
                done = run_module("--limit", f"{name}={value}", "-", stdin=source)
                self.assertEqual((done.returncode, done.stdout), (0, b"Hello world\n"), done.stderr)


class OutputTest(TempDirTest):
    def test_missing_directories_of_the_output_are_created(self):
        self.write("table.csv", b"region,amount\nNorth,-12.5\n")
        done = run_script("table.csv", "-o", "out/deeper/table.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "out/deeper/table.md"), "rb") as f:
            self.assertEqual(f.read(), b"| region | amount |\n| ------ | ------ |\n| North  | -12.5  |\n")
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "out/deeper/table.md.ravlin.json")))
        # A conversion that fails leaves no directory of its own behind.
        done = run_script("missing.csv", "-o", "new/dir/table.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "new")))
        # A file in the way of a directory is named.
        self.write("file", b"x")
        done = run_script("table.csv", "-o", "file/table.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"cannot create the directory file for file/table.md: a file is in the way", done.stderr)

    def test_dash_writes_the_markdown_to_standard_output(self):
        self.write("notes.txt", b"Hello world\n")
        done = run_script("notes.txt", "-o", "-", cwd=self.tmp)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"Hello world\n", b""))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["notes.txt"])
        done = run_script("-", "-o", "-", stdin=b"from a pipe", cwd=self.tmp)
        self.assertEqual((done.returncode, done.stdout), (0, b"from a pipe\n"))

    def test_an_output_that_is_a_directory_is_refused_without_overwrite_advice(self):
        self.write("notes.txt", b"Hello world\n")
        os.mkdir(os.path.join(self.tmp, "out"))
        for extra in ((), ("--overwrite",)):
            with self.subTest(extra=extra):
                done = run_script("notes.txt", "-o", "out", *extra, cwd=self.tmp)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"-o out is a directory: name the Markdown file to write, such as out/document.md",
                              done.stderr)
                self.assertNotIn(b"overwrite", done.stderr.replace(b"--help", b""))
                self.assertEqual(os.listdir(os.path.join(self.tmp, "out")), [])

    def test_the_input_is_never_replaced(self):
        notes = self.write("notes.txt", b"Hello world\n")
        done = run_script("notes.txt", "-o", "notes.txt", "--overwrite", cwd=self.tmp)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"[core.output-is-input]", done.stderr)
        self.assertIn(b"`notes.txt` is the input file itself", done.stderr)
        with open(notes, "rb") as f:
            self.assertEqual(f.read(), b"Hello world\n")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["notes.txt"])


class ErrorsTest(TempDirTest):
    def test_a_missing_input_is_named_in_words(self):
        done = run_script("nothing here.txt", "-o", "out.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        text = done.stderr.decode()
        self.assertIn("I could not open the input file `nothing here.txt`: no such file or directory.", text)
        self.assertIn("Check the input's name", text)
        self.assertNotIn("FileNotFound", text)
        self.assertNotIn("parent", text)

    def test_suggested_commands_repeat_the_command_line_and_can_be_pasted(self):
        self.write("my notes.txt", b"Hello world\n")
        args = ("--strict=content", "my notes.txt", "-o", "out dir/x.md")
        self.assertEqual(run_script(*args, cwd=self.tmp).returncode, 0)
        done = run_script(*args, cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"[core.destination-exists]", done.stderr)
        commands = printed_commands(done.stderr)
        self.assertEqual(commands, ["ravlin --strict=content --overwrite -o 'out dir/x.md' 'my notes.txt'"])
        self.write("my notes.txt", b"Bye\n")
        done = run_pasted(commands[0], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "out dir/x.md"), "rb") as f:
            self.assertEqual(f.read(), b"Bye\n")

    def test_a_limit_that_stops_a_reader_is_named_and_the_suggestion_works(self):
        # 60 MB of prose has more nodes than max_nodes allows by default.
        words = b"lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
        paragraph = words * 8 + b"\n\n"
        self.write("prose.txt", paragraph * (60_000_000 // len(paragraph)))
        done = run_script("prose.txt", "-o", "prose.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 3)
        text = done.stderr.decode()
        self.assertIn("error: A RESOURCE LIMIT WAS HIT [core.limit-exceeded]", text)
        self.assertIn("Reading `prose.txt` as text exhausted `max_nodes` (16777216).", text)
        commands = printed_commands(done.stderr)
        self.assertEqual(commands, ["ravlin --limit max_nodes=33554432 -o prose.md prose.txt"])
        self.assertEqual(os.listdir(self.tmp), ["prose.txt"])
        done = run_pasted(commands[0], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["prose.md", "prose.md.ravlin.json", "prose.txt"])


class InterruptTest(TempDirTest):
    def start(self, args, stdin=subprocess.DEVNULL):
        return subprocess.Popen([SCRIPT, *args], cwd=self.tmp, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_ctrl_c_while_reading_standard_input(self):
        read, write = os.pipe()
        try:
            process = self.start(["-", "-o", "x.md"], stdin=read)
            # Once it waits in read(0, ...), the command line has started.
            deadline = time.monotonic() + 30
            while process.poll() is None and time.monotonic() < deadline:
                with contextlib.suppress(OSError), open(f"/proc/{process.pid}/syscall") as f:
                    if f.read().startswith("0 0x0 "):
                        break
                time.sleep(0.002)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=60)
        finally:
            os.close(read)
            os.close(write)
        self.assertEqual((process.returncode, out, err), (130, b"", b"ravlin: interrupted; nothing was published\n"))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_ctrl_c_while_the_engine_converts(self):
        paragraph = b"lorem ipsum dolor sit amet " * 20 + b"\n\n"
        self.write("big.txt", paragraph * (60_000_000 // len(paragraph)))
        process = self.start(["--limit", "max_nodes=100000000", "big.txt", "-o", "big.md"])
        # The engine is at work once its thread and the command line's own are there.
        tasks = f"/proc/{process.pid}/task"
        deadline = time.monotonic() + 30
        while process.poll() is None and time.monotonic() < deadline:
            with contextlib.suppress(OSError):
                if len(os.listdir(tasks)) >= 3:
                    break
            time.sleep(0.002)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out), (130, b""), err)
        self.assertIn(err, (b"ravlin: interrupted; nothing was published\n",
                            b"ravlin: interrupted; already published: big.md, big.md.ravlin.json\n"))


# --------------------------------------------------------------- with the engine stubbed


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
            "command": ["ravlin", "--overwrite", "my file.txt", "-o", "out.md"],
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
            (["a.txt"], dict(input="a.txt", output=None, strict=None, limits={})),
            (["--strict", "a.txt"], dict(input="a.txt", strict="content")),
            (["a.txt", "--strict"], dict(input="a.txt", strict="content")),
            (["--strict=exact", "a.txt"], dict(strict="exact")),
            (["--", "--strict"], dict(input="--strict", strict=None)),
            (["a.txt", "-o", "-"], dict(input="a.txt", output=None)),
            (["a.txt", "-ob.md", "--output=c.md"], dict(output="c.md")),
            (
                ["--from", "csv", "--to=markdown", "a", "-o", "b.md", "--overwrite", "--preserve-facets"],
                dict(from_format="csv", to_format="markdown", output="b.md", overwrite=True, preserve_facets=True),
            ),
            (
                ["--limit", "max_depth=10", "--limit=max_input_bytes=9223372036854775807", "a"],
                dict(limits={"max_depth": 10, "max_input_bytes": 2**63 - 1}),
            ),
        ]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                with tempfile.TemporaryDirectory() as tmp, contextlib.chdir(tmp):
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
                code, _, stdout, stderr = self.run_main(["my file.txt"], result)
                self.assertEqual((code, stdout), (expected_code, expected_stdout))
                if result.reports:
                    self.assertEqual(
                        stderr,
                        "error: THE DESTINATION ALREADY EXISTS [core.destination-exists], 3 times\n"
                        "  `out.md` already exists.\n"
                        "  The existing file is untouched.\n"
                        "  Replace it deliberately: Re-run with --overwrite:\n"
                        "      ravlin --overwrite -o out.md 'my file.txt'\n"
                        "  replacement: \n",
                    )


class FormatReportTest(unittest.TestCase):
    def test_file_steps_name_the_file_in_words_with_advice_that_fits(self):
        def failed(step, path, error, direction):
            return {
                "code": "core.file-operation-failed", "title": "A FILE OPERATION FAILED",
                "problem": f"I could not {step}: the operating system reported `{error}`.",
                "consequence": "The conversion stopped.", "count": 1, "severity": "error",
                "directions": [{"title": direction, "explanation": "Engine advice."}],
                "samples": [{"kind": "path", "operation": step, "path": path}],
            }

        cases = [
            (failed("open the input file", "in put.txt", "FileNotFound", "Create or correct the parent path"),
             "I could not open the input file `in put.txt`: no such file or directory.", "Check the input's name"),
            (failed("open the input file", "docs", "IsDir", "Resolve the reported operating-system error"),
             "I could not open the input file `docs`: it is a directory.", "Name a file"),
            (failed("stage the output file", "out/x.md", "AccessDenied", "Choose a writable location"),
             "I could not stage the output file `out/x.md`: permission denied.", "Choose a writable location"),
            (failed("publish the staged output", "out", "IsDir", "Resolve the reported operating-system error"),
             "I could not publish the staged output `out`: it is a directory.", "Name the Markdown file"),
        ]
        for report, problem, advice in cases:
            with self.subTest(problem=problem):
                text = cli.format_report(report)
                self.assertIn(problem, text)
                self.assertIn(f"  {advice}: ", text)
                self.assertNotIn("`FileNotFound`", text)

    def test_commands_are_quoted_and_keep_the_typed_paths(self):
        invocation = cli.parse_args(["--from", "text", "--limit", "max_depth=10", "../in 'x'.txt", "-o", "a b.md"])
        cases = [
            (["ravlin", "--overwrite", "in 'x'.txt", "-o", "a b.md"],
             "ravlin --from text --limit max_depth=10 --overwrite -o 'a b.md' '../in '\"'\"'x'\"'\"'.txt'"),
            (["ravlin", "--limit", "max_depth=20", "in 'x'.txt"],
             "ravlin --from text --limit max_depth=20 -o 'a b.md' '../in '\"'\"'x'\"'\"'.txt'"),
            (["ravlin", "--from", "csv", "in 'x'.txt"],
             "ravlin --from csv --limit max_depth=10 -o 'a b.md' '../in '\"'\"'x'\"'\"'.txt'"),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                quoted = " ".join(cli.shell_quote(a) for a in cli.suggested_command(command, invocation))
                self.assertEqual(quoted, expected)
        dash = cli.parse_args(["--", "-x.txt"])
        self.assertEqual(cli.suggested_command(["ravlin", "--from", "text", "-x.txt"], dash),
                         ["ravlin", "--from", "text", "--", "-x.txt"])


if __name__ == "__main__":
    unittest.main()
