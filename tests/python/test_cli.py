"""The ravlin command line as a person meets it: the native program, run
through the checkout's ./ravlin script (and `python -m ravlin`) in a
subprocess. Its parts are tested on their own in tests/cli/."""

import contextlib
import functools
import io
import json
import os
import random
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

import ravlin
from ravlin import _limits, cli
from support import TempDirTest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(REPO, "ravlin")


def run_script(*args, cwd=None, stdin=b"", env=None):
    return subprocess.run([SCRIPT, *args], input=stdin, capture_output=True, timeout=300, cwd=cwd,
                          env=env or os.environ)


def b3sum(data: bytes) -> str:
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    done = subprocess.run(["/usr/bin/b3sum", "--no-names"], input=data, capture_output=True, check=True, env=env)
    return done.stdout.decode().strip()


def png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def one_pixel_png(red: int, green: int, blue: int) -> bytes:
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(bytes([0, red, green, blue]))
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", pixels) + png_chunk(b"IEND", b"")


def run_module(*args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "ravlin", *args], input=stdin, capture_output=True, timeout=120)


def run_pasted(command_line, cwd):
    """A command as a report printed it, pasted into a shell as it is."""
    return subprocess.run(["bash", "-c", command_line], capture_output=True, timeout=300, cwd=cwd)


def printed_commands(stderr: bytes):
    """The suggested commands in the reports on standard error."""
    return [line.strip() for line in stderr.decode().splitlines() if line.startswith("      ")]


def wait_for_read(process):
    """Until `process` waits in read(0, ...): the command line has started."""
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline:
        with contextlib.suppress(OSError), open(f"/proc/{process.pid}/syscall") as f:
            if f.read().startswith("0 0x0 "):
                return
        time.sleep(0.002)


def checkout_link(directory):
    """A ./ravlin in `directory` that is a link to the checkout's script, as
    a user running it from a checkout types it."""
    link = os.path.join(directory, "ravlin")
    os.symlink(SCRIPT, link)
    return link


def stored(parts):
    """A ZIP archive of (name, bytes) uncompressed, so that no compression
    ratio stops a read first."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in parts:
            z.writestr(name, data)
    return out.getvalue()


def entries(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def nested_xml_packages(depth):
    """(name, bytes) of a package of each XML reader but DOCX, one of its
    parts holding elements nested `depth` deep."""
    import test_epub
    import test_pptx
    import test_sheets

    def odf(kind, body):
        office = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"
        return stored([("mimetype", f"application/vnd.oasis.opendocument.{kind}"),
                       ("content.xml", f'<office:document-content xmlns:office="{office}"><office:body>'
                                       f"<office:{kind}>{body}</office:{kind}></office:body>"
                                       "</office:document-content>")])

    deep = "<x>" * depth + "</x>" * depth
    deck = entries(test_pptx.package(test_pptx.sp(test_pptx.p(test_pptx.r("x")))))
    chapter = [("OEBPS/c.xhtml", test_epub.xhtml("<p>x</p>"))]
    package = test_epub.opf([("c", "c.xhtml")], ["c"])
    container = test_epub.container("OEBPS/content.opf").replace("<rootfiles>", "<rootfiles>" + deep)
    return [
        ("xml.pptx", stored((name, data.replace(b"<p:sldIdLst>", b"<p:sldIdLst>" + deep.encode())
                             if name == "ppt/presentation.xml" else data) for name, data in deck)),
        ("xml.xlsx", stored(entries(test_sheets.xlsx_package([("S", deep)])))),
        ("xml.odt", odf("text", f"<text:p xmlns:text='t'>{deep}</text:p>")),
        ("xml.ods", odf("spreadsheet", deep)),
        ("xml.odp", odf("presentation", deep)),
        ("package.epub", stored(entries(test_epub.book(test_epub.opf([("c", "c.xhtml")], ["c"], metadata=deep),
                                                       chapter)))),
        ("container.epub", stored(entries(test_epub.book(package, chapter, container_xml=container)))),
    ]


def nested_chapter(depth):
    """An EPUB whose chapter nests its elements `depth` deep."""
    import test_epub
    return stored(entries(test_epub.book(test_epub.opf([("c", "c.xhtml")], ["c"]), [
        ("OEBPS/c.xhtml", test_epub.xhtml("<div>" * depth + "x" + "</div>" * depth))])))


class HelpAndVersionTest(unittest.TestCase):
    def test_work_without_the_library(self):
        # A fresh clone: no library is built, and none is built for these.
        env = dict(os.environ, RAVLIN_LIBRARY=os.path.join(tempfile.gettempdir(), "no-such-libravlin.so"))
        done = run_script("--help", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The usage line names the program as it was run.
        self.assertTrue(done.stdout.startswith(f"usage: {SCRIPT} [OPTIONS] INPUT [-o OUTPUT]\n".encode()))
        # It says what the manifest limit bounds: the manifest read beside
        # the input, not the one written.
        self.assertIn(b"max_manifest_bytes bounds the manifest read beside INPUT", done.stdout.replace(b"\n", b" "))
        # The help lists every limit with its default and how far it goes,
        # as the Python layer knows them (which a test holds to the engine).
        rows = [line.split() for line in done.stdout.decode().split("Resource limits:\n")[1].splitlines()[1:]]
        rows = [(row[0], int(row[1]), int(row[2])) for row in rows if len(row) == 3 and row[0].startswith("max_")]
        self.assertEqual(rows, list(_limits.LIMITS))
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
            # The level must be attached with "=".
            (("--strict", "exact", "a.txt"), '--strict takes its level attached with "=": write --strict=exact'),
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
                self.assertIn(b"-o out is a directory: name the Markdown file to write, such as out/notes.md",
                              done.stderr)
                # Only the line that runs instead keeps the user's --overwrite.
                said = [line for line in done.stderr.splitlines() if not line.startswith(b"      ")]
                self.assertNotIn(b"overwrite", b"\n".join(said).replace(b"--help", b""))
                self.assertEqual(printed_commands(done.stderr), [f"{SCRIPT} notes.txt -o out/notes.md {' '.join(extra)}".strip()])
                self.assertEqual(os.listdir(os.path.join(self.tmp, "out")), [])

    def test_a_full_disk_is_told_to_make_space(self):
        # A file may grow to 64 KiB: the Markdown of big.txt does not fit,
        # nor does the picture of pics.docx, which comes after the Markdown
        # and the manifest. A failure leaves no folder the run made: never
        # one that was there before, nor one someone put a file in
        # meanwhile (stopped there by the preloaded library, when the build
        # has it).
        self.write("big.txt", (b"lorem ipsum dolor sit amet " * 10 + b"\n\n") * 1000)
        picture = one_pixel_png(1, 2, 3)
        self.write("pics.docx", pictures_docx(picture[:-12] + png_chunk(b"tEXt", b"k\0" + os.urandom(100_000)) +
                                              picture[-12:]))
        shim = os.environ.get("RAVLIN_PAUSE_SHIM")
        # (input, -o, the report, folders there before, a file someone puts in the media folder once it is made)
        cases = [
            ("big.txt", "out/big.md", "core.writer-output-failed", [], None),
            ("pics.docx", "full/x/y/p.md", "core.file-operation-failed", ["full"], None),
            ("pics.docx", "pre/p.md", "core.file-operation-failed", ["pre", "pre/p_media"], None),
            ("pics.docx", "full/x/y/p.md", "core.file-operation-failed", ["full"], "theirs.txt"),
        ]
        for source, output, code, before, theirs in cases:
            with self.subTest(output=output, before=before, theirs=theirs):
                if theirs is not None and not shim:
                    self.skipTest("needs the build's pause library (RAVLIN_PAUSE_SHIM, set by ctest)")
                for folder in ("out", "full", "pre"):
                    shutil.rmtree(os.path.join(self.tmp, folder), ignore_errors=True)
                for folder in before:
                    os.mkdir(os.path.join(self.tmp, folder))
                media = os.path.join(self.tmp, os.path.dirname(output), "p_media")
                env = dict(os.environ)
                pause = None
                if theirs is not None:
                    pause = tempfile.mkdtemp()
                    self.addCleanup(shutil.rmtree, pause)
                    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), shim) if p)
                    env.update(LD_PRELOAD=preload, RAVLIN_PAUSE_CALL="mkdir", RAVLIN_PAUSE_NAME="p_media",
                               RAVLIN_PAUSE_DIR=pause)

                def small_files():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

                process = subprocess.Popen([SCRIPT, source, "-o", output], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, cwd=self.tmp, env=env, preexec_fn=small_files)
                if pause is not None:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(os.path.join(pause, "paused")) and time.monotonic() < deadline:
                        time.sleep(0.002)
                    with open(os.path.join(media, theirs), "wb") as f:
                        f.write(b"someone else's")
                    open(os.path.join(pause, "go"), "wb").close()
                _, err = process.communicate(timeout=300)
                self.assertEqual(process.returncode, 1, err)
                text = err.decode().replace("\n  ", " ")
                self.assertIn(f"[{code}]", text)
                self.assertIn("Make space or choose another filesystem", text)
                self.assertNotIn("API stream", text)
                left = sorted(os.path.relpath(os.path.join(root, name), self.tmp)
                              for root, folders, names in os.walk(self.tmp) for name in folders + names)
                made = [os.path.relpath(media, self.tmp) + "/" + theirs] if theirs else []
                if theirs:
                    made = ["full/x", "full/x/y", "full/x/y/p_media"] + made
                self.assertEqual(left, sorted(["big.txt", "pics.docx"] + before + made))

    def test_the_input_is_never_replaced(self):
        self.write("notes.txt", b"Hello world\n")
        os.symlink("notes.txt", os.path.join(self.tmp, "link.md"))
        os.link(os.path.join(self.tmp, "notes.txt"), os.path.join(self.tmp, "hard.md"))
        os.mkdir(os.path.join(self.tmp, "sub"))
        # Standard input that is the manifest or a picture of the output.
        self.write("out.md.ravlin.json", b"{}")
        self.write("out_media/image-1.png", one_pixel_png(1, 2, 3))
        os.link(os.path.join(self.tmp, "out_media", "image-1.png"), os.path.join(self.tmp, "hard.png"))
        os.symlink("out_media/image-1.png", os.path.join(self.tmp, "symbolic.png"))
        os.symlink("../notes.txt", os.path.join(self.tmp, "out_media", "notes.png"))

        def files():
            found = {}
            for folder, _, names in os.walk(self.tmp):
                for name in names:
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, self.tmp)] = (os.path.islink(path), f.read())
            return found

        before = files()
        # (INPUT, the file on standard input, -o, the path the report names)
        cases = [
            ("notes.txt", None, "notes.txt", "notes.txt"),
            ("-", "notes.txt", "notes.txt", "notes.txt"),
            ("-", "notes.txt", "link.md", "link.md"),
            ("-", "notes.txt", "hard.md", "hard.md"),
            ("-", "notes.txt", "sub/../notes.txt", "sub/../notes.txt"),
            ("-", "notes.txt", "new/../notes.txt", "new/../notes.txt"),
            ("-", "out.md.ravlin.json", "out.md", "out.md.ravlin.json"),
            ("-", "out_media/image-1.png", "out.md", "out_media/image-1.png"),
            # A picture an overwrite would delete with the output it replaces, by any name.
            ("out_media/image-1.png", None, "out.md", "out_media/image-1.png"),
            ("hard.png", None, "out.md", "out_media/image-1.png"),
            ("symbolic.png", None, "out.md", "out_media/image-1.png"),
            ("-", "hard.png", "out.md", "out_media/image-1.png"),
            ("-", "symbolic.png", "out.md", "out_media/image-1.png"),
            ("notes.txt", None, "out.md", "out_media/notes.png"),
            ("-", "notes.txt", "out.md", "out_media/notes.png"),
        ]
        said = {}
        for source, stdin, output, named in cases:
            for extra in ((), ("--overwrite",), ("--json",)):
                with self.subTest(source=source, stdin=stdin, output=output, extra=extra):
                    with open(os.path.join(self.tmp, stdin or "notes.txt"), "rb") as f:
                        done = subprocess.run([SCRIPT, *extra, source, "-o", output], stdin=f, capture_output=True,
                                              cwd=self.tmp, timeout=300)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertEqual(files(), before)
                    if extra == ("--json",):
                        (report,) = json.loads(done.stderr)
                        self.assertEqual(report["code"], "core.output-is-input")
                        if named.startswith("out_media/"):
                            self.assertEqual(report["problem"],
                                             f"`{named}` is the input file itself, in the media folder of `out.md`: "
                                             "publishing `out.md` puts its pictures there and, with overwrite, "
                                             "deletes those of the output it replaces, and I never write over or "
                                             "delete the document I am converting.")
                            self.assertEqual(report["directions"][0]["title"],
                                             "Convert a copy, or choose another output path")
                        said[source, output] = report
                    else:
                        self.assertIn(b"[core.output-is-input]", done.stderr)
                        self.assertIn(f"`{named}` is the input file itself".encode(), done.stderr)
        # Standard input is refused in the very words the engine refuses a
        # named input in, and the command offered runs: with an input that
        # is Markdown, it does not name the input again.
        commands = [said[source, "notes.txt"]["directions"][0].pop("command") for source in ("-", "notes.txt")]
        self.assertEqual(said["-", "notes.txt"], said["notes.txt", "notes.txt"])
        self.assertEqual(commands, [[SCRIPT, "--json", source, "-o", "notes.md"] for source in ("-", "notes.txt")])
        self.write("notes.md", b"Notes\n")
        for source in ("notes.md", "-"):
            with self.subTest(paste=source), open(os.path.join(self.tmp, "notes.md"), "rb") as f:
                done = subprocess.run([SCRIPT, source, "-o", "notes.md"], stdin=f, capture_output=True,
                                      cwd=self.tmp, timeout=300)
                self.assertEqual(done.returncode, 2, done.stderr)
                (pasted,) = printed_commands(done.stderr)
                self.assertEqual(pasted, f"{SCRIPT} {source} -o notes-converted.md")
                self.assertEqual(run_pasted(pasted + " < notes.md", self.tmp).returncode, 0)
                self.assertEqual(self.read("notes-converted.md"), b"Notes\n")
                for name in ("notes-converted.md", "notes-converted.md.ravlin.json"):
                    os.remove(os.path.join(self.tmp, name))

    def test_an_output_that_is_a_standard_stream_is_written_with_dash_o(self):
        self.write("notes.txt", b"Hello world\n")
        os.symlink("/dev/stdout", os.path.join(self.tmp, "mine"))
        # (-o, the stream it is, where the suggestion sends standard output)
        cases = [
            ("/dev/stdout", "standard output", None),
            ("/dev/fd/1", "standard output", None),
            ("/proc/self/fd/1", "standard output", None),
            ("/proc/thread-self/fd/1", "standard output", None),
            ("mine", "standard output", None),
            ("out.txt", "standard output", None),  # where standard output goes
            ("/dev/stderr", "standard error", "/dev/stderr"),
            ("/proc/self/fd/2", "standard error", "/proc/self/fd/2"),
            ("err.txt", "standard error", "err.txt"),
        ]
        # Standard input, or another descriptor, may be read from, even be
        # the input: no redirection there is offered.
        with open(os.path.join(self.tmp, "notes.txt"), "rb") as notes:
            for output in ("/dev/stdin", f"/dev/fd/{notes.fileno()}"):
                with self.subTest(output=output):
                    done = subprocess.run([SCRIPT, "--json", "notes.txt", "-o", output], stdin=notes,
                                          pass_fds=(notes.fileno(),), capture_output=True, cwd=self.tmp, timeout=300)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    (report,) = json.loads(done.stderr)
                    self.assertEqual(report["code"], "cli.output-is-a-stream")
                    self.assertEqual([d.get("command") for d in report["directions"]], [[SCRIPT, "--help"]])
        self.assertEqual(self.read("notes.txt"), b"Hello world\n")
        dev = sorted(os.listdir("/dev"))
        for output, stream, redirect in cases:
            for extra in ((), ("--overwrite",), ("--json",)):
                with self.subTest(output=output, extra=extra):
                    with open(os.path.join(self.tmp, "out.txt"), "wb") as out, \
                            open(os.path.join(self.tmp, "err.txt"), "wb") as err:
                        done = subprocess.run([SCRIPT, *extra, "notes.txt", "-o", output], stdout=out, stderr=err,
                                              cwd=self.tmp, timeout=300)
                    said = self.read("err.txt")
                    self.assertEqual((done.returncode, self.read("out.txt")), (2, b""), said)
                    self.assertEqual(sorted(os.listdir(self.tmp)), ["err.txt", "mine", "notes.txt", "out.txt"])
                    self.assertTrue(os.path.islink("/dev/stdout"))
                    self.assertEqual(sorted(os.listdir("/dev")), dev)
                    if extra == ("--json",):
                        (report,) = json.loads(said)
                        self.assertEqual(report["code"], "cli.output-is-a-stream")
                        self.assertTrue(report["problem"].startswith(f"-o {output} is {stream}:"), report)
                        command = shlex.join(report["directions"][0]["command"])
                        self.assertEqual(report["directions"][0]["explanation"],
                                         command + (f" > {redirect}" if redirect else ""))
                    else:
                        self.assertIn(f"ravlin: -o {output} is {stream}:".encode(), said)
                        (command,) = printed_commands(said)
                        self.assertNotIn(b"--overwrite", said.replace(b"--help", b"").split(b"\n")[1])
                    self.assertEqual(shlex.split(command.split(" > ")[0]), [SCRIPT, *extra, "notes.txt", "-o", "-"])
                    if redirect is None:
                        pasted = run_pasted(command, self.tmp)
                        self.assertEqual((pasted.returncode, pasted.stdout), (0, b"Hello world\n"), pasted.stderr)


class StandardOutputTest(TempDirTest):
    def test_a_failed_write_is_reported_and_fails(self):
        self.write("notes.txt", b"Hello world\n")
        for extra in ((), ("--json",)):
            with self.subTest(extra=extra), open("/dev/full", "wb") as full:
                done = subprocess.run([SCRIPT, *extra, "notes.txt"], stdout=full, stderr=subprocess.PIPE,
                                      cwd=self.tmp, timeout=300)
                self.assertEqual(done.returncode, 1, done.stderr)
                if extra:
                    (report,) = json.loads(done.stderr)
                    self.assertEqual((report["code"], report["severity"]), ("core.writer-output-failed", "error"))
                    self.assertIn("(no space left on the device)", report["problem"])
                else:
                    text = done.stderr.decode().replace("\n  ", " ")
                    self.assertIn("error: THE WRITER COULD NOT FINISH THE OUTPUT [core.writer-output-failed]", text)
                    self.assertIn("while emitting `stdout` (no space left on the device).", text)
                    self.assertIn("Standard output received none of the Markdown.", text)
        # A file that takes only a part: the report says how much it got.
        paragraph = b"lorem ipsum dolor sit amet " * 10 + b"\n\n"
        self.write("big.txt", paragraph * 1000)
        expected = run_script("big.txt", cwd=self.tmp).stdout

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        with open(os.path.join(self.tmp, "out.md"), "wb") as out:
            done = subprocess.run([SCRIPT, "big.txt"], stdout=out, stderr=subprocess.PIPE, cwd=self.tmp,
                                  preexec_fn=small_files, timeout=300)
        self.assertEqual(done.returncode, 1, done.stderr)
        text = done.stderr.decode().replace("\n  ", " ")
        self.assertIn("(file too large)", text)
        self.assertIn(f"received only the first 65536 of {len(expected)} bytes of the Markdown", text)
        self.assertEqual(self.read("out.md"), expected[:65536])
        # The help and the version are written the same way.
        with open("/dev/full", "wb") as full:
            done = subprocess.run([SCRIPT, "--help"], stdout=full, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual((done.returncode, done.stderr),
                         (1, b"ravlin: cannot write to standard output: no space left on device\n"))

    def test_a_reader_that_goes_away_ends_it_quietly(self):
        # head takes what it wants and leaves; the rest meets a closed pipe.
        self.write("big.txt", (b"lorem ipsum dolor sit amet " * 10 + b"\n\n") * 10000)
        done = subprocess.run(["bash", "-o", "pipefail", "-c", f"'{SCRIPT}' big.txt | head -c 10"],
                              capture_output=True, cwd=self.tmp, timeout=300)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (128 + signal.SIGPIPE, b"lorem ipsu", b""))
        done = subprocess.run(["bash", "-o", "pipefail", "-c", f"'{SCRIPT}' --help | head -c 5"],
                              capture_output=True, cwd=self.tmp, timeout=300)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"usage", b""))

    def test_media_left_out_of_standard_output_are_reported(self):
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            self.write("report.docx", f.read())
        checkout_link(self.tmp)
        # --json writes one JSON array, the note about the media in it.
        done = subprocess.run(["./ravlin", "--json", "report.docx"], capture_output=True, cwd=self.tmp, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = json.loads(done.stderr)
        media = [r for r in reports if r["code"] == "core.media-not-written"]
        self.assertEqual(len(media), 1, reports)
        self.assertEqual((media[0]["severity"], media[0]["loss"]), ("warning", "dropped"))
        self.assertEqual(media[0]["directions"][0]["command"], ["./ravlin", "-o", "report.md", "--json", "report.docx"])
        self.assertIn(b"](report_media/image-1.png)", done.stdout)
        # On a terminal it reads as a report whose command publishes them.
        done = subprocess.run(["./ravlin", "report.docx"], capture_output=True, cwd=self.tmp, timeout=300)
        self.assertIn(b"warning: MEDIA FILES WERE NOT WRITTEN [core.media-not-written]", done.stderr)
        self.assertEqual(printed_commands(done.stderr), ["./ravlin -o report.md report.docx"])
        done = run_pasted("./ravlin -o report.md report.docx", self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "report_media", "image-1.png")))
        # An input whose own name is the Markdown's is never offered as -o.
        os.rename(os.path.join(self.tmp, "report.docx"), os.path.join(self.tmp, "pics.md"))
        done = subprocess.run(["./ravlin", "--from", "docx", "pics.md"], capture_output=True, cwd=self.tmp,
                              timeout=300)
        self.assertEqual(printed_commands(done.stderr), ["./ravlin -o pics-converted.md --from docx pics.md"])
        done = run_pasted("./ravlin -o pics-converted.md --from docx pics.md", self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.tmp, "pics-converted_media", "image-1.png")))


@functools.lru_cache(maxsize=None)
def long_docx():
    """A DOCX of 0.6 MB with one picture and 19 MB of Markdown: past what
    standard output holds in memory, so that it comes through the spool."""
    import test_docx
    picture = ('<w:r><w:drawing><wp:docPr xmlns:wp="urn:wp" descr="p1"/><a:blip xmlns:a="urn:a" r:embed="rId1"/>'
               "</w:drawing></w:r>")
    sentence = "says the same thing again, and again, and once more the same thing."
    body = test_docx.p(picture) + "".join(f"<w:p><w:r><w:t>Paragraph {i} {sentence}</w:t></w:r></w:p>"
                                          for i in range(220_000))
    return test_docx.package(body, [("word/media/p1.png", one_pixel_png(1, 2, 3))], [("rId1", "image", "media/p1.png")])


def wide_csv(rows):
    """A CSV of a few kilobytes whose 5,000-column header pads each of its
    `rows` one-field rows to 30,000 bytes of Markdown."""
    return b"," * 4999 + b"a\n" + b"x\n" * rows


class SpooledOutputTest(TempDirTest):
    """A Markdown too large to hold in memory goes to standard output
    through a spool: a private directory under TMPDIR that the engine
    publishes it to, copied out once the conversion succeeded and removed
    whatever happens."""

    def setUp(self):
        super().setUp()
        self.spools = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.spools, ignore_errors=True)
        self.addCleanup(lambda: self.assertEqual(os.listdir(self.spools), [], "a spool was left behind"))
        self.env = dict(os.environ, TMPDIR=self.spools)
        self.write("long.docx", long_docx())
        self.write("wide.csv", wide_csv(600))

    def run_cli(self, *args, env=None, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        return subprocess.run([SCRIPT, *args], cwd=self.tmp, env=env or self.env, timeout=300, **kwargs)

    def test_the_spooled_markdown_is_the_published_one(self):
        for source, media in (("long.docx", 1), ("wide.csv", 0)):
            with self.subTest(source=source):
                done = self.run_cli("--json", source)
                self.assertEqual(done.returncode, 0, done.stderr)
                stem = source.split(".")[0]
                published = run_script(source, "-o", f"{stem}.md", cwd=self.tmp)
                self.assertEqual(published.returncode, 0, published.stderr)
                self.assertGreater(len(done.stdout), 16 << 20)
                self.assertEqual(done.stdout, self.read(f"{stem}.md"))
                manifest = json.loads(self.read(f"{stem}.md.ravlin.json"))
                self.assertEqual(manifest["artifact"]["digest"]["value"], b3sum(done.stdout))
                # The pictures are linked and said to be left out, as from memory.
                reports = [r for r in json.loads(done.stderr) if r["code"] == "core.media-not-written"]
                self.assertEqual([r["problem"].split(",")[0] for r in reports],
                                 ["The document holds 1 media file"] * media)
                if media:
                    self.assertTrue(done.stdout.startswith(b"![p1](long_media/image-1.png)\n"))
        # The longest name the spool holds (its manifest's name 255 bytes),
        # and one too long for it, which keeps to memory as before.
        for length in (240, 241):
            self.write("w" * length + ".csv", wide_csv(600))
            done = self.run_cli("w" * length + ".csv")
            self.assertEqual((done.returncode, done.stdout), (0, self.read("wide.md")), done.stderr)

    def test_a_spool_that_cannot_be_made_or_filled_is_said_with_what_runs_instead(self):
        self.write("notes.txt", b"Hello world\n")
        missing = os.path.join(self.tmp, "missing")

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        # (TMPDIR, limits of the run, the engine's report before ours, the words of the failure)
        cases = [
            (missing, None, [], "which TMPDIR names, until the conversion succeeds, and I could not make a "
                                "directory there: no such file or directory."),
            (self.spools, small_files, ["core.writer-output-failed"],
             "which TMPDIR names, until the conversion succeeds, and writing there failed"),
        ]
        for tmpdir, limits, engine, words in cases:
            with self.subTest(tmpdir=tmpdir):
                env = dict(self.env, TMPDIR=tmpdir)
                # A small Markdown needs no spool.
                done = self.run_cli("notes.txt", env=env, preexec_fn=limits)
                self.assertEqual((done.returncode, done.stdout), (0, b"Hello world\n"), done.stderr)
                done = self.run_cli("--json", "wide.csv", env=env, preexec_fn=limits)
                self.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
                reports = json.loads(done.stderr)
                self.assertEqual([r["code"] for r in reports if r["severity"] == "error"],
                                 engine + ["cli.stdout-spool-failed"])
                spool = reports[-1]
                self.assertIn(f"Standard output is spooled in `{tmpdir}`, {words}", spool["problem"])
                self.assertEqual(spool["consequence"],
                                 "Standard output received none of the Markdown, and nothing was left in the spool.")
                self.assertEqual(spool["directions"][0]["command"], [SCRIPT, "-o", "wide.md", "--json", "wide.csv"])
                self.assertIn("Set TMPDIR", spool["directions"][1]["explanation"])
                done = self.run_cli(*spool["directions"][0]["command"][1:], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(os.path.getsize(os.path.join(self.tmp, "wide.md")), 18_061_204)
                os.remove(os.path.join(self.tmp, "wide.md"))
                os.remove(os.path.join(self.tmp, "wide.md.ravlin.json"))
        # On a terminal the same words, the path as the user set it.
        done = self.run_cli("wide.csv", env=dict(self.env, TMPDIR=missing))
        text = done.stderr.decode().replace("\n  ", " ")
        self.assertIn("error: STANDARD OUTPUT COULD NOT BE SPOOLED [cli.stdout-spool-failed]", text)
        self.assertIn(f"-o wide.md wide.csv", text)

    def test_a_failed_conversion_leaves_standard_output_as_it_was(self):
        # The user's limit is past what memory holds: the conversion is
        # spooled and stopped there, and the report names the user's limit.
        # Below it, memory stops it as before.
        for limit in (17_000_000, 1_000_000):
            for target, before in (("pipe", b""), ("file", b"kept\n"), ("appended", b"kept\n")):
                with self.subTest(limit=limit, target=target):
                    path = os.path.join(self.tmp, "out.md")
                    with open(path, "wb") as out:
                        out.write(before)
                    with open(path, "ab" if target == "appended" else "r+b") as out:
                        out.seek(0, os.SEEK_END)
                        done = self.run_cli("--limit", f"max_output_bytes={limit}", "wide.csv",
                                            stdout=subprocess.PIPE if target == "pipe" else out)
                    self.assertEqual(done.returncode, 3, done.stderr)
                    text = done.stderr.decode().replace("\n  ", " ")
                    self.assertIn(f"`wide.md` reached max_output_bytes ({limit}) before", text)
                    self.assertIn("--limit max_output_bytes=18061204 wide.csv", text)
                    self.assertEqual(done.stdout if target == "pipe" else self.read("out.md"), before)

    def test_writing_the_spooled_markdown_fails_as_any_write_does(self):
        expected_size = 18_061_204
        # A file that takes only 1 MB more.
        path = os.path.join(self.tmp, "out.md")
        with open(path, "wb") as out:
            out.truncate(expected_size)

        def full_after_1_mb():
            limit = expected_size + 1_000_000
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        with open(path, "r+b") as out:
            out.seek(0, os.SEEK_END)
            done = self.run_cli("wide.csv", stdout=out, preexec_fn=full_after_1_mb)
        self.assertEqual(done.returncode, 1, done.stderr)
        text = done.stderr.decode().replace("\n  ", " ")
        self.assertIn("(file too large)", text)
        self.assertIn(f"received only the first 1000000 of {expected_size} bytes of the Markdown", text)
        with open("/dev/full", "wb") as full:
            done = self.run_cli("wide.csv", stdout=full)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"(no space left on the device).\n  Standard output received none", done.stderr)
        done = self.run_cli("wide.csv", stdout=None, stdin=subprocess.DEVNULL, pass_fds=(),
                            preexec_fn=lambda: os.close(1))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"(standard output is not open for writing)", done.stderr)
        # A file written at its end takes it whole, after what it held.
        with open(path, "wb") as out:
            out.write(b"kept\n")
        with open(path, "ab") as out:
            done = self.run_cli("wide.csv", stdout=out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read(5), b"kept\n")
        self.assertEqual(os.path.getsize(path), 5 + expected_size)
        # A reader that goes away ends it quietly, as from memory.
        done = subprocess.run(["bash", "-o", "pipefail", "-c", f"'{SCRIPT}' wide.csv 2>/dev/null | head -c 5"],
                              capture_output=True, cwd=self.tmp, env=self.env, timeout=300)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (128 + signal.SIGPIPE, b"|    ", b""))

    def test_a_stop_while_writing_standard_output_removes_the_spool(self):
        process = subprocess.Popen([SCRIPT, "wide.csv"], cwd=self.tmp, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        # Once the Markdown arrives it is being copied; the pipe fills and
        # the copy waits for its reader.
        self.assertEqual(process.stdout.read(1), b"|")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        self.assertTrue(err.endswith(b"ravlin: interrupted while writing the Markdown to standard output\n"), err)
        self.assertLess(len(out), 18_061_204)


class LauncherTest(TempDirTest):
    def test_runs_started_together_build_once(self):
        # The checkout's launcher in a scratch checkout, with a CMake that
        # takes its time and, as the real one does, breaks when two
        # configure one build directory at once.
        repo = self.fresh_dir("repo")
        shutil.copy(SCRIPT, os.path.join(repo, "ravlin"))
        install = self.write("repo/scripts/install-deps", b"#!/bin/sh\n")
        cmake = self.write("bin/cmake", b"""#!/bin/sh
log="${0%/*}/log"
case "$1" in
  -S) mkdir "$4/configuring" 2>/dev/null || { echo "CMake Error: file failed to open for writing" >&2; exit 1; }
      echo configure >> "$log"; sleep 1; rmdir "$4/configuring" ;;
  --build) mkdir -p "$2/cli"; printf '#!/bin/sh\\necho "converted $*"\\n' > "$2/cli/ravlin"
      chmod +x "$2/cli/ravlin"; : > "$2/libravlin.so"; echo build >> "$log" ;;
esac
""")
        for path in (install, cmake):
            os.chmod(path, 0o755)
        env = {k: v for k, v in os.environ.items() if k != "RAVLIN_LIBRARY"}
        env["PATH"] = os.path.dirname(cmake) + os.pathsep + env.get("PATH", "")
        runs = [subprocess.Popen([os.path.join(repo, "ravlin"), f"{i}.txt"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env) for i in range(3)]
        for i, run in enumerate(runs):
            out, err = run.communicate(timeout=60)
            self.assertEqual((run.returncode, out), (0, f"converted {i}.txt\n".encode()), err)
        with open(os.path.join(self.tmp, "bin", "log")) as f:
            self.assertEqual(f.read(), "configure\nbuild\n")

    def test_under_json_a_failed_first_build_is_one_line_of_json(self):
        repo = self.fresh_dir("repo")
        shutil.copy(SCRIPT, os.path.join(repo, "ravlin"))
        install = self.write("repo/scripts/install-deps", b"#!/bin/sh\n")
        cmake = self.write("bin/cmake", b"#!/bin/sh\necho 'CMake Error: no compiler' >&2\nexit 1\n")
        for path in (install, cmake):
            os.chmod(path, 0o755)
        env = {k: v for k, v in os.environ.items() if k != "RAVLIN_LIBRARY"}
        env["PATH"] = os.path.dirname(cmake) + os.pathsep + env.get("PATH", "")
        done = subprocess.run([os.path.join(repo, "ravlin"), "--json", "a.txt"], capture_output=True, env=env,
                              timeout=60)
        self.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
        (report,) = json.loads(done.stderr)
        log = os.path.join(repo, "build", "first-build.log")
        self.assertEqual(report["code"], "cli.program-not-built")
        self.assertTrue(report["problem"].endswith(log), report)
        with open(log) as f:
            self.assertIn("CMake Error: no compiler", f.read())


class MessagesTest(TempDirTest):
    def test_outputs_that_cannot_be_published_say_what_works(self):
        self.write("notes.txt", b"Hello world\n")
        checkout_link(self.tmp)
        os.mkfifo(os.path.join(self.tmp, "pipe"))
        cases = [
            (["-o", "nodir/"], "-o nodir/ names a directory: name the Markdown file to write, such as "
                               "nodir/notes.md"),
            (["-o", "/dev/null"], "-o /dev/null is a character device, not a file: -o publishes the Markdown as a "
                                  "file, with its media and manifest beside it.\n  To send the Markdown to /dev/null, "
                                  "write it to standard output:\n      ./ravlin notes.txt > /dev/null"),
            (["--overwrite", "-opipe"], "-o pipe is a named pipe, not a file: -o publishes the Markdown as a file, "
                                        "with its media and manifest beside it.\n  To send the Markdown to pipe, write "
                                        "it to standard output:\n      ./ravlin --overwrite notes.txt > pipe"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = subprocess.run(["./ravlin", *args, "notes.txt"], capture_output=True, cwd=self.tmp,
                                      timeout=300)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(f"ravlin: {message}\n".encode(), done.stderr)
                self.assertNotIn(b"already exists", done.stderr)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["notes.txt", "pipe", "ravlin"])
        done = run_pasted("./ravlin notes.txt > /dev/null", self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_usage_errors_name_the_program_as_it_was_run(self):
        checkout_link(self.tmp)
        done = subprocess.run(["./ravlin", "--bogus", "a.txt"], capture_output=True, cwd=self.tmp, timeout=300)
        self.assertEqual(done.returncode, 2)
        self.assertTrue(done.stderr.startswith(b"usage: ./ravlin [OPTIONS] INPUT [-o OUTPUT]\n"), done.stderr)
        self.assertTrue(done.stderr.endswith(b"\nTry './ravlin --help' for more information.\n"), done.stderr)
        # A misspelt option comes with the line that runs, which does.
        self.write("a.txt", b"words\n")
        done = subprocess.run(["./ravlin", "--overwirte", "a.txt"], capture_output=True, cwd=self.tmp, timeout=300)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"  Did you mean --overwrite?\n", done.stderr)
        self.assertEqual(printed_commands(done.stderr), ["./ravlin --overwrite a.txt"])
        self.assertEqual(run_pasted("./ravlin --overwrite a.txt", self.tmp).stdout, b"words\n")

    def test_a_misnamed_file_leads_with_what_its_bytes_are(self):
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            self.write("report.txt", f.read())
        self.write("notes.doc", b"Plain words.\n")
        checkout_link(self.tmp)
        # Text in rows of separated fields is a table: CSV.
        self.write("table.xlsx", b"region,amount\nNorth,-12.5\nSouth,3\n")
        for name, actual in (("notes.doc", "text"), ("report.txt", "docx"), ("table.xlsx", "csv")):
            with self.subTest(name=name):
                done = subprocess.run(["./ravlin", name], capture_output=True, cwd=self.tmp, timeout=300)
                self.assertEqual(done.returncode, 1)
                first = re.split(r"\n(?=\S)", done.stderr.decode())[0]
                self.assertTrue(first.startswith("error: THE BYTES ARE OF ANOTHER FORMAT"), first)
                self.assertEqual(printed_commands(done.stderr)[0], f"./ravlin --from {actual} {name}")
                done = run_pasted(f"./ravlin --from {actual} {name}", self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)


class JsonTest(TempDirTest):
    def test_every_failure_under_json_is_a_line_of_json_with_what_runs_instead(self):
        self.write("notes.txt", b"Hello world\n")
        self.write("file", b"x")
        os.mkfifo(os.path.join(self.tmp, "pipe"))
        checkout_link(self.tmp)
        # (arguments after --json, exit status, code, argument at fault, the
        # line that runs instead or None for --help, and where the Markdown
        # goes then)
        cases = [
            (["--bogus", "notes.txt"], 2, "cli.unknown-option", 1, None, None),
            (["--overwirte", "notes.txt", "-o", "o1.md"], 2, "cli.unknown-option", 1,
             ["--overwrite", "notes.txt", "-o", "o1.md"], None),
            ([], 2, "cli.missing-input", None, None, None),
            (["notes.txt", "more.txt"], 2, "cli.one-input", 2, ["notes.txt"], None),
            (["--limit", "foo=1", "notes.txt"], 2, "cli.unknown-limit", 2, None, None),
            (["--limit", "max_dpeth=9", "notes.txt"], 2, "cli.unknown-limit", 2,
             ["--limit", "max_depth=9", "notes.txt"], None),
            (["--limit", "max_depth=5000", "notes.txt"], 2, "cli.limit-out-of-range", 2,
             ["--limit", "max_depth=4096", "notes.txt"], None),
            (["--strict=foo", "notes.txt"], 2, "cli.unknown-strict-level", 1, None, None),
            (["--strict=Exact", "notes.txt"], 2, "cli.unknown-strict-level", 1, ["--strict=exact", "notes.txt"],
             None),
            (["--json=yes", "notes.txt"], 2, "cli.option-takes-no-value", 1, ["--json", "notes.txt"], None),
            (["notes.txt", "-o", "nodir/"], 2, "cli.output-is-directory", 3, ["notes.txt", "-o", "nodir/notes.md"],
             None),
            (["notes.txt", "-o", "/dev/null"], 2, "cli.output-not-a-file", 3, ["notes.txt"], "/dev/null"),
            (["notes.txt", "-opipe"], 2, "cli.output-not-a-file", 2, ["notes.txt"], "pipe"),
            (["notes.txt", "-o", "file/x.md"], 2, "cli.output-directory-blocked", None, None, None),
            (["notes.txt", "-o", "/dev/stdout"], 2, "cli.output-is-a-stream", 3, ["notes.txt", "-o", "-"], None),
            # The engine's own refusals were JSON already.
            (["missing.txt"], 1, "core.file-operation-failed", None, None, None),
        ]
        for args, status, code, argument, fixed, redirect in cases:
            with self.subTest(args=args):
                line = ["--json", *args]
                done = subprocess.run(["./ravlin", *line], capture_output=True, cwd=self.tmp, timeout=300)
                self.assertEqual((done.returncode, done.stdout), (status, b""), done.stderr)
                lines = done.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                (report,) = json.loads(lines[0])
                self.assertEqual((report["code"], report["severity"]), (code, "error"))
                self.assertTrue(report["problem"] and report["title"] and report["directions"], report)
                if code.startswith("core."):
                    continue
                self.assertEqual(report["exit_class"], "usage" if status == 2 else "conversion")
                if argument is None:
                    self.assertNotIn("argv", [sample["kind"] for sample in report["samples"]])
                else:
                    self.assertEqual(report["samples"], [{"args": line, "highlight": argument, "kind": "argv"}])
                command = report["directions"][0].get("command")
                if fixed is None:
                    if status == 2:
                        self.assertEqual(report["directions"][-1]["command"], ["./ravlin", "--help"])
                    continue
                self.assertEqual(command, ["./ravlin", "--json", *fixed])
                # Pasted, it runs.
                pasted = shlex.join(command) + (f" > {shlex.quote(redirect)}" if redirect else "")
                self.assertEqual(report["directions"][0]["explanation"], pasted)
                if redirect == "pipe":
                    continue  # nobody reads the pipe
                ran = run_pasted(pasted, self.tmp)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertEqual(json.loads(ran.stderr), [])


    def test_json_gives_the_commands_and_words_the_terminal_gives(self):
        from test_docx import package, p
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "dot.png"), "rb") as f:
            png = f.read()
        pictures = "".join(f'<w:r><w:drawing><wp:docPr xmlns:wp="urn:wp" descr="dot {i}"/>'
                           f'<a:blip xmlns:a="urn:a" r:embed="rId{i}"/></w:drawing></w:r>' for i in (1, 2, 3))
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            report_docx = f.read()
        files = {
            "in/t.csv": b"a,b\n" + b"1,2\n" * 50,
            "o/t.md": b"an earlier conversion\n",
            "in/pics.docx": package(p(pictures), [(f"word/media/{i}.png", png + bytes(i)) for i in (1, 2, 3)],
                                    [(f"rId{i}", "image", f"media/{i}.png") for i in (1, 2, 3)]),
            "in/report.txt": report_docx,
            "in/deep.docx": package(p("<w:r><w:rPr>" + "<w:x>" * 600 + "</w:x>" * 600 + "</w:rPr><w:t>x</w:t></w:r>")),
            "in/deep.md": "".join("  " * i + f"- item{i}\n" for i in range(300)).encode(),
            "in/data.xyz": b"plain words\n",
            "in/notes.txt": b"Hello world\n",
        }
        # (the user's arguments, the report whose command is pasted)
        cases = [
            (["--limit", "max_nodes=20", "in/t.csv", "-o", "o/t.md"], "core.destination-exists"),
            (["--limit", "max_resources=1", "in/pics.docx", "-o", "rj/pics.md"], "docx.media-limit"),
            (["in/report.txt", "-o", "o/r.md"], "core.signature-mismatch"),
            (["in/deep.docx", "-o", "o/deep.md"], "docx.xml-too-deep"),
            (["in/deep.md", "-o", "o/deep-list.md"], "core.depth-limit-exceeded"),
            (["in/data.xyz", "-o", "o/data.md"], "core.undetectable-input-format"),
            (["--from", "txt", "in/notes.txt"], "core.unknown-input-format"),
            (["in/pics.docx"], "core.media-not-written"),
            (["in/missing.txt", "-o", "o/m.md"], None),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                # Each form in a folder of its own, the same files in each.
                runs = {}
                for form in ("text", "json"):
                    folder = os.path.join(self.tmp, "-".join(args).replace("/", "_"), form)
                    for name, data in files.items():
                        self.write(os.path.join(folder, name), data)
                    extra = ["--json"] if form == "json" else []
                    runs[form] = (folder, run_script(*extra, *args, cwd=folder))
                folder, text = runs["text"]
                said = text.stderr.decode()
                reports = json.loads(runs["json"][1].stderr)
                self.assertEqual(runs["json"][1].returncode, text.returncode)
                self.assertEqual([r["code"] for r in reports], re.findall(r"\[([a-z0-9.-]+)\]", said))
                commands = []
                for report in reports:
                    # The same problem, in words, and the same directions.
                    self.assertIn(report["problem"], said.replace("\n  ", " "))
                    for direction in report["directions"]:
                        # (a title the explanation repeats is printed once)
                        self.assertTrue(direction["title"] in said or direction["explanation"] in said, direction)
                        if "command" in direction:
                            commands.append([arg for arg in direction["command"] if arg != "--json"])
                self.assertEqual(commands, [shlex.split(line) for line in printed_commands(text.stderr)])
                for name in ("FileNotFound", "AccessDenied", "NoSpaceLeft", "PathAlreadyExists"):
                    self.assertNotIn(name, runs["json"][1].stderr.decode())
                if code is None:
                    self.assertEqual(commands, [])
                    continue
                # Pasted, the command gets past that report: it converts, or
                # stops at the next thing in the way, whose command does.
                (command,) = [d["command"] for r in reports if r["code"] == code for d in r["directions"]
                              if "command" in d]
                folder = runs["json"][0]
                for _ in range(3):
                    pasted = run_pasted(shlex.join(command), folder)
                    codes = [r["code"] for r in json.loads(pasted.stderr)]
                    self.assertNotIn(code, codes)
                    if pasted.returncode == 0:
                        break
                    (code,) = [r["code"] for r in json.loads(pasted.stderr) if r["severity"] == "error"]
                    (command,) = [d["command"] for r in json.loads(pasted.stderr) for d in r["directions"]
                                  if "command" in d]
                self.assertEqual(pasted.returncode, 0, pasted.stderr)


class ErrorsTest(TempDirTest):
    def test_a_missing_input_is_named_in_words(self):
        done = run_script("nothing here.txt", "-o", "out.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        text = done.stderr.decode()
        self.assertIn("I could not open the input file `nothing here.txt`: no such file or directory.", text)
        self.assertIn("Check the input's name", text)
        self.assertNotIn("FileNotFound", text)
        self.assertNotIn("parent", text)
        # The JSON gives the same advice.
        done = run_script("--json", "nothing here.txt", "-o", "out.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        (report,) = json.loads(done.stderr)
        self.assertEqual([d["title"] for d in report["directions"]], ["Check the input's name"])
        self.assertIn(report["directions"][0]["explanation"], text.replace("\n  ", " "))
        self.assertNotIn("parent", done.stderr.decode())

    def test_every_fatal_report_names_the_file(self):
        fixtures = os.path.join(REPO, "tests", "fixtures")

        def fixture(name):
            with open(os.path.join(fixtures, name), "rb") as f:
                return f.read()

        cases = [
            # (name given, bytes)
            ("cut short.docx", fixture("docx/truncated.docx")),
            ("damaged scan.pdf", b"%PDF-1.7\nno object to rebuild a table from\n%%EOF\n"),
            ("no book.xls", fixture("xls/no-bof.xls")),
            ("prose as sheet.xls", b"plain words, not a workbook\n"),
            ("locked deck.pptx", fixture("pptx/password.pptx")),
            ("no container.epub", fixture("epub/plain.epub")),
            ("no content.odt", fixture("odf/no-content.odt")),
            ("no stream.ppt", fixture("ppt/no-stream.ppt")),
            ("bad sectors.doc", fixture("cfb/difat-fat-outside.cfb")),
        ]
        # An empty file of every format whose files begin with a signature.
        for extension in ("docx", "xlsx", "xlsb", "pptx", "odt", "ods", "odp", "epub", "rtf", "pdf", "doc", "xls",
                          "ppt"):
            cases.append((f"blank {extension}.{extension}", b""))
        for name, data in cases:
            with self.subTest(name=name):
                self.write(os.path.join("in", name), data)
                done = run_script(os.path.join("in", name), "-o", "out.md", cwd=self.tmp)
                self.assertEqual(done.returncode, 1, done.stderr)
                text = done.stderr.decode()
                # A report's lines after its headline are indented.
                blocks = re.split(r"\n(?=\S)", text)
                fatal = [block for block in blocks if block.startswith("error:")]
                self.assertTrue(fatal, text)
                for block in fatal:
                    self.assertIn(name, block)
                if not data:
                    self.assertIn(f"`{name}` is empty (0 bytes)", text)
                    self.assertNotIn("truncated", text)

    def test_suggested_commands_repeat_the_command_line_and_can_be_pasted(self):
        self.write("my notes.txt", b"Hello world\n")
        checkout_link(self.tmp)
        args = ("--strict=content", "my notes.txt", "-o", "out dir/x.md")
        self.assertEqual(run_script(*args, cwd=self.tmp).returncode, 0)
        done = subprocess.run(["./ravlin", *args], capture_output=True, timeout=300, cwd=self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"[core.destination-exists]", done.stderr)
        commands = printed_commands(done.stderr)
        self.assertEqual(commands, ["./ravlin --overwrite --strict=content 'my notes.txt' -o 'out dir/x.md'"])
        self.write("my notes.txt", b"Bye\n")
        done = run_pasted(commands[0], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "out dir/x.md"), "rb") as f:
            self.assertEqual(f.read(), b"Bye\n")

    def test_a_format_suggestion_keeps_the_users_arguments_and_runs(self):
        # From a checkout (./ravlin), with a path that is not the base name,
        # an option before and after the input: the change goes in, the rest stays.
        self.write("sub/data.xyz", b"plain words\n")
        os.mkdir(os.path.join(self.tmp, "work"))
        checkout_link(os.path.join(self.tmp, "work"))
        cases = [
            (["--limit", "max_depth=10", "../sub/data.xyz", "-o", "out.md"], "core.undetectable-input-format",
             "./ravlin --from text --limit max_depth=10 ../sub/data.xyz -o out.md"),
            (["../sub/data.xyz", "--from", "txt", "-o", "out.md"], "core.unknown-input-format",
             "./ravlin ../sub/data.xyz --from text -o out.md"),
        ]
        work = os.path.join(self.tmp, "work")
        for args, code, expected in cases:
            with self.subTest(code=code):
                done = subprocess.run(["./ravlin", *args], capture_output=True, timeout=300, cwd=work)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(f"[{code}]".encode(), done.stderr)
                self.assertEqual(printed_commands(done.stderr), [expected])
                # A direction whose explanation says its title again is printed once.
                self.assertNotIn(b"explicitly: ", done.stderr)
                pasted = run_pasted(expected, work)
                self.assertEqual(pasted.returncode, 0, pasted.stderr)
                with open(os.path.join(work, "out.md"), "rb") as f:
                    self.assertEqual(f.read(), b"plain words\n")
                os.remove(os.path.join(work, "out.md"))
                os.remove(os.path.join(work, "out.md.ravlin.json"))

    def test_a_program_found_through_path_is_shown_by_its_bare_name(self):
        self.write("data.xyz", b"plain words\n")
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        checkout_link(bin_dir)
        on_path = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        elsewhere = dict(os.environ, PATH="/usr/bin:/bin")
        cases = [
            ("ravlin", on_path, "ravlin --from text data.xyz"),
            (os.path.join(bin_dir, "ravlin"), on_path, "ravlin --from text data.xyz"),
            (os.path.join(bin_dir, "ravlin"), elsewhere, os.path.join(bin_dir, "ravlin") + " --from text data.xyz"),
        ]
        for program, env, expected in cases:
            with self.subTest(program=program, path=env["PATH"][:20]):
                done = subprocess.run([program, "data.xyz"], capture_output=True, timeout=300, cwd=self.tmp, env=env)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(printed_commands(done.stderr), [expected])

    def test_advice_to_add_strict_is_left_out_when_strict_was_given(self):
        self.write("pic.rtf", b"{\\rtf1\\ansi Text {\\pict\\pngblip 89504e47}\\par}")
        done = run_script("pic.rtf", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"Run with --strict", done.stderr.replace(b"\n  ", b" "))
        for level in ("--strict", "--strict=structure", "--strict=off"):
            with self.subTest(level=level):
                done = run_script(level, "pic.rtf", cwd=self.tmp)
                self.assertIn(b"[rtf.images-dropped]", done.stderr)
                self.assertNotIn(b"with --strict", done.stderr.replace(b"\n  ", b" "))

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
        self.assertEqual(len(commands), 1, text)
        self.assertRegex(commands[0], f"^{SCRIPT} --limit max_nodes=[0-9]+ prose.txt -o prose.md$")
        self.assertEqual(os.listdir(self.tmp), ["prose.txt"])
        done = run_pasted(commands[0], self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["prose.md", "prose.md.ravlin.json", "prose.txt"])

    def test_the_suggested_limit_gets_through_on_the_first_retry(self):
        # The limit is met a small part of the way in: twice its value would
        # stop again, so the suggestion must come from how far the read got.
        # One file is read on the builder's own path, one in pieces.
        row = b"20261215,north,4.75,\"a quoted, cell\",lorem ipsum dolor\n"
        for rows, limit in ((10_000, 5_000), (80_000, 40_000)):
            with self.subTest(rows=rows):
                name = f"rows{rows}.csv"
                self.write(name, b"day,region,price,note,text\n" + row * rows)
                done = run_script("--limit", f"max_nodes={limit}", name, "-o", f"{name}.md", cwd=self.tmp)
                self.assertEqual(done.returncode, 3, done.stderr)
                commands = printed_commands(done.stderr)
                self.assertEqual(len(commands), 1, done.stderr)
                suggested = int(commands[0].split("max_nodes=")[1].split()[0])
                self.assertGreater(suggested, 4 * limit)
                self.assertIn(f"retry with --limit max_nodes={suggested}.", done.stderr.decode().replace("\n  ", " "))
                done = run_pasted(commands[0], self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                # Not far past what the file needs either.
                done = run_script("--limit", f"max_nodes={suggested * 2 // 3}", name, cwd=self.tmp)
                self.assertEqual(done.returncode, 3, done.stderr)

    def test_a_tiny_tree_limit_is_past_in_one_paste_in_every_reader(self):
        # Met a few nodes or bytes in, the suggestion is what the whole file
        # needs at the rate used so far: doubling 5 took up to 10 pastes.
        from test_docx import package, p
        from test_epub import book, opf, xhtml
        from test_odt import odt
        chapters = [(f"OEBPS/c{i}.xhtml", xhtml("".join(f"<p>Chapter {i}, part {j}, <b>bold</b>.</p>"
                                                         for j in range(30)))) for i in range(8)]
        epub = book(opf(items=[(f"c{i}", f"c{i}.xhtml", "application/xhtml+xml") for i in range(8)],
                        spine=[f"c{i}" for i in range(8)]), chapters)
        inputs = [
            ("t.txt", b"".join(b"Paragraph %d has a few words.\nAnd a second line.\n\n" % i for i in range(200))),
            ("t.csv", b"a,b\n" + b"".join(b"%d,x\n" % i for i in range(50))),
            ("t.tsv", b"name\tvalue\tnote\n" + b"".join(b"row %d\t%d\tsome words\n" % (i, i) for i in range(300))),
            ("t.md", b"# Title\n\n" + b"".join(b"Some *emphasis* and `code` in %d.\n\n- one\n- two\n\n"
                                              b"| a | b |\n|---|---|\n| 1 | 2 |\n\n" % i for i in range(100))),
            ("t.html", b"<html><head><style>p {}</style></head><body>" + b"".join(
                b"<h2>Part %d</h2><p>Text with <b>bold</b> words.</p><ul><li>one</li></ul>" % i for i in range(150))),
            ("t.adoc", b"= Title\n\n" + b"".join(b"== Section %d\n\nSome *strong* text.\n\n* one\n* two\n\n" % i
                                                for i in range(150))),
            ("t.rst", b"Title\n=====\n\n" + b"".join(b"Section %d\n----------\n\nSome *emphasis* text.\n\n- one\n\n" % i
                                                   for i in range(150))),
            ("t.rtf", b"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}" + b"".join(
                b"Paragraph %d with {\\b bold} text.\\par\n" % i for i in range(300)) + b"}"),
            ("t.epub", epub),
            ("t.docx", package("".join(p(f"<w:r><w:t>Paragraph {i} has words.</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                                         "<w:t> Bold.</w:t></w:r>") for i in range(300)))),
            ("t.odt", odt("".join(f'<text:h text:outline-level="2">Part {i}</text:h><text:p>Paragraph {i} has '
                                  "<text:span>a few</text:span> words.</text:p>" for i in range(300)))),
        ]
        for name, data in inputs:
            self.write(name, data)
            for limit, value in (("max_nodes", 5), ("max_nodes", 50), ("max_decoded_text_bytes", 10)):
                with self.subTest(name=name, limit=limit, value=value):
                    done = run_script("--limit", f"{limit}={value}", name, "-o", f"out/{name}.md", cwd=self.tmp)
                    pastes = 0
                    while done.returncode != 0 and pastes < 2:
                        self.assertEqual(done.returncode, 3, done.stderr)
                        commands = printed_commands(done.stderr)
                        self.assertEqual(len(commands), 1, done.stderr)
                        self.assertIn(f" --limit {limit}=", commands[0])
                        done = run_pasted(commands[0], self.tmp)
                        pastes += 1
                    self.assertEqual(done.returncode, 0, done.stderr)
                    os.remove(os.path.join(self.tmp, "out", f"{name}.md"))
                    os.remove(os.path.join(self.tmp, "out", f"{name}.md.ravlin.json"))

    def test_every_limit_report_gives_a_command_that_works_the_first_time(self):
        # (file, its bytes, the user's arguments, report code, exit status)
        from test_docx import package, p
        csv = b"a,b\n" + b"1,2\n" * 50
        cases = [
            # A list level is two levels of the tree: 512 would stop again.
            ("deep.md", "".join("  " * i + f"- item{i}\n" for i in range(300)).encode(), [],
             "core.depth-limit-exceeded", 1),
            ("deep.html", b"<p>" + b"<span>" * 300 + b"deep" + b"</span>" * 300 + b"</p>", [], "html.too-deep", 3),
            ("deep.docx", package(p("<w:r><w:rPr>" + "<w:x>" * 600 + "</w:x>" * 600 + "</w:rPr><w:t>x</w:t></w:r>")),
             [], "docx.xml-too-deep", 3),
            ("big.txt", b"words " * 100, ["--limit", "max_input_bytes=100"], "core.input-too-large", 3),
            ("long.txt", b"words " * 100, ["--limit", "max_output_bytes=100"], "core.output-too-large", 3),
            ("grid.csv", csv, ["--limit", "max_lowering_work=20"], "core.lowering-limit", 3),
            ("nodes.csv", csv, ["--limit", "max_nodes=40"], "core.limit-exceeded", 3),
        ]
        # XML deeper than max_xml_depth, within what it allows, in each of
        # the other XML readers, and a book's chapter deeper than max_depth.
        cases += [(name, data, [], "core.limit-exceeded", 3) for name, data in nested_xml_packages(600)]
        cases.append(("deep.epub", nested_chapter(300), [], "html.too-deep", 3))
        # Archive limits met by a package's own parts: the value comes from
        # what the directory declares of every part still to read, so one
        # paste reads them all (doubling 100 took 9 pastes to a 20 KB part).
        packages = ["docx/report.docx", "xlsx/book.xlsx", "xlsb/book.xlsb", "pptx/deck.pptx", "odf/report-lo.odt",
                    "odf/sheets.ods", "odf/deck.odp", "epub/book2.epub"]
        settings = ["max_entry_uncompressed=100", "max_archive_entries=2", "max_total_uncompressed=100",
                    "max_compression_ratio=1", "max_entry_name_bytes=5"]
        for path in packages:
            with open(os.path.join(REPO, "tests", "fixtures", path), "rb") as f:
                data = f.read()
            fmt = path.rsplit(".", 1)[1]
            code = f"{fmt}.archive-limit" if fmt in ("docx", "epub") else "core.limit-exceeded"
            cases += [(setting.split("=")[0][4:] + "-" + os.path.basename(path), data, ["--limit", setting], code, 3)
                      for setting in settings]
        # So are those of a compound file's own streams (DOC, XLS, PPT): its
        # directory counts them and declares their sizes.
        for path in ["doc/report.doc", "xls/book.xls", "ppt/deck.ppt"]:
            with open(os.path.join(REPO, "tests", "fixtures", path), "rb") as f:
                data = f.read()
            cases += [(setting.split("=")[0][4:] + "-" + os.path.basename(path), data, ["--limit", setting],
                       "core.limit-exceeded", 3) for setting in settings[:3]]
        # The preservation data a reader keeps is held to the limits the
        # user set: a limit, not a fault of the reader.
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            report = f.read()
        cases += [("data-report.docx", report, ["--limit", "max_plugin_data_bytes=10"], "core.limit-exceeded", 3),
                  ("depth-report.docx", report, ["--limit", "max_manifest_depth=1"], "core.limit-exceeded", 3)]
        for name, data, args, code, status in cases:
            with self.subTest(name=name):
                self.write(name, data)
                done = run_script(*args, name, "-o", name + ".md", cwd=self.tmp)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(f"[{code}]".encode(), done.stderr)
                commands = printed_commands(done.stderr)
                self.assertEqual(len(commands), 1, done.stderr)
                self.assertRegex(commands[0], f"^{SCRIPT} --limit [a-z_]+=[0-9]+ {re.escape(name)} -o {name}.md$")
                pasted = run_pasted(commands[0], self.tmp)
                self.assertEqual(pasted.returncode, 0, pasted.stderr)
                self.assertTrue(os.path.exists(os.path.join(self.tmp, name + ".md")))


    def test_a_directory_past_what_is_read_is_named_in_every_package(self):
        # A directory over 64 MiB is a bound of the reader that no limit
        # raises, and the file an archive: neither "not an archive" nor a
        # limit to raise. The files are sparse: only the end is read.
        size = 0x4000001
        for ext in ("docx", "xlsx", "xlsb", "pptx", "odt", "ods", "odp", "epub"):
            with self.subTest(ext=ext):
                with open(os.path.join(self.tmp, f"big.{ext}"), "wb") as f:
                    f.write(b"PK\x03\x04")
                    f.truncate(size)
                    f.seek(size)
                    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, size, 0, 0))
                done = run_script(f"big.{ext}", cwd=self.tmp)
                self.assertEqual(done.returncode, 3, done.stderr)
                text = done.stderr.decode().replace("\n  ", " ")
                self.assertIn(f"THE ARCHIVE'S DIRECTORY IS TOO LARGE [{ext}.archive-limit]", text)
                self.assertIn(f"This file is a ZIP archive, but its central directory takes {size} bytes, more "
                              "than the 67108864 (64 MiB) that ravlin reads of a directory.", text)
                self.assertIn("No --limit value gets past this bound.", text)
                self.assertEqual(printed_commands(done.stderr), [])

    def test_advice_after_a_published_conversion_replaces_what_it_published(self):
        # A conversion that succeeds with a limit warning: the command that
        # raises the limit must get past the output it has just published.
        from test_docx import package, p
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "dot.png"), "rb") as f:
            png = f.read()
        pictures = "".join(f'<w:r><w:drawing><wp:docPr xmlns:wp="urn:wp" descr="dot {i}"/>'
                           f'<a:blip xmlns:a="urn:a" r:embed="rId{i}"/></w:drawing></w:r>' for i in (1, 2, 3))
        self.write("pics.docx", package(p(pictures), [(f"word/media/{i}.png", png + bytes(i)) for i in (1, 2, 3)],
                                        [(f"rId{i}", "image", f"media/{i}.png") for i in (1, 2, 3)]))
        import test_epub
        import test_odt
        import test_pptx
        self.write("pics.pptx", test_pptx.package("".join(
            f'<p:pic><p:nvPicPr><p:cNvPr id="1" name="p{i}"/></p:nvPicPr><p:blipFill><a:blip r:embed="rId{i}"/>'
            f"</p:blipFill></p:pic>" for i in (1, 2, 3)), media=[(f"ppt/media/{i}.png", png + bytes(i)) for i in
                                                                 (1, 2, 3)],
            slide_rels=[(f"rId{i}", "image", f"../media/{i}.png") for i in (1, 2, 3)]))
        self.write("pics.odt", test_odt.odt("".join(
            f'<text:p><draw:frame xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"><draw:image '
            f'xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="Pictures/{i}.png"/></draw:frame></text:p>'
            for i in (1, 2, 3)), [(f"Pictures/{i}.png", png + bytes(i)) for i in (1, 2, 3)]))
        self.write("pics.epub", test_epub.book(
            test_epub.opf([("c", "c.xhtml")] + [(f"i{i}", f"{i}.png", "image/png") for i in (1, 2, 3)], ["c"]),
            [("OEBPS/c.xhtml", test_epub.xhtml("".join(f'<img src="{i}.png"/>' for i in (1, 2, 3))))]
            + [(f"OEBPS/{i}.png", png + bytes(i)) for i in (1, 2, 3)]))
        # Pictures an archive limit refuses: one that does not compress, and
        # one that compresses more than max_compression_ratio allows.
        noise = png + random.Random(7).randbytes(5000)
        flat = png + bytes(100_000)
        self.write("archive.pptx", test_pptx.package("".join(
            f'<p:pic><p:nvPicPr><p:cNvPr id="1" name="p{i}"/></p:nvPicPr><p:blipFill><a:blip r:embed="rId{i}"/>'
            f"</p:blipFill></p:pic>" for i in (1, 2)), media=[("ppt/media/1.png", noise), ("ppt/media/2.png", flat)],
            slide_rels=[(f"rId{i}", "image", f"../media/{i}.png") for i in (1, 2)]))
        self.write("archive.odt", test_odt.odt(
            '<text:p><draw:frame xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"><draw:image '
            'xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="Pictures/flat.png"/></draw:frame></text:p>',
            [("Pictures/flat.png", flat)]))
        self.write("archive.epub", test_epub.book(
            test_epub.opf([("c", "c.xhtml"), ("i", "noise.png", "image/png")], ["c"]),
            [("OEBPS/c.xhtml", test_epub.xhtml('<img src="noise.png"/>')), ("OEBPS/noise.png", noise)]))
        with open(os.path.join(REPO, "tests", "fixtures", "odf", "sheets.ods"), "rb") as f:
            self.write("sheets.ods", f.read())
        with open(os.path.join(REPO, "tests", "fixtures", "pdf", "writer.pdf"), "rb") as f:
            self.write("writer.pdf", f.read())
        # (file, the user's arguments, report code, a setting of the command,
        # the pictures published once it is pasted)
        cases = [
            ("sheets.ods", ["--preserve-facets", "--limit", "max_facet_rows=2"], "ods.facet-limit",
             "max_facet_rows", None),
            ("pics.docx", ["--limit", "max_resources=1"], "docx.media-limit", "max_resources=3", 3),
            ("pics.pptx", ["--limit", "max_resources=1"], "pptx.media-limit", "max_resources=3", 3),
            ("pics.odt", ["--limit", "max_resource_bytes=100"], "odt.media-limit",
             f"max_resource_bytes={3 * len(png) + 6}", 3),
            ("pics.epub", ["--limit", "max_resources=2"], "epub.media-limit", "max_resources=3", 3),
            # The second image is measured, not encoded: the limit takes it
            # whole.
            ("writer.pdf", ["--limit", "max_resource_bytes=1200"], "pdf.media-limit", "max_resource_bytes=4286", 2),
            # An archive limit is raised as far as the refused entries say
            # they need, with the others they would meet next.
            ("archive.pptx", ["--limit", "max_entry_uncompressed=1000"], "pptx.media-limit",
             f"max_entry_uncompressed={len(flat)}", 2),
            ("archive.odt", [], "odt.media-limit", "max_compression_ratio=", 1),
            ("archive.epub", ["--limit", "max_total_uncompressed=4000"], "epub.media-limit",
             f"max_total_uncompressed={4000 + len(noise)}", 1),
        ]
        for name, args, code, setting, _ in cases:
            with self.subTest(name=name):
                done = run_script(name, *args, "-o", f"out/{name.replace('.', '-')}.md", cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(f"[{code}]".encode(), done.stderr)
                (command,) = printed_commands(done.stderr)
                self.assertTrue(command.startswith(f"{SCRIPT} --overwrite "), command)
                self.assertIn(setting, command)
                pasted = run_pasted(command, self.tmp)
                self.assertEqual(pasted.returncode, 0, pasted.stderr)
                self.assertNotIn(f"[{code}]".encode(), pasted.stderr)
        # Every picture is published now.
        for name, _, _, _, pictures in cases[1:]:
            with self.subTest(name=name):
                media = os.path.join(self.tmp, "out", name.replace(".", "-") + "_media")
                self.assertEqual(len(os.listdir(media)), pictures)

    def test_nesting_past_any_limit_is_said_without_a_command(self):
        from test_docx import package, p
        deep_xml = package(p("<w:r><w:rPr>" + "<w:x>" * 5000 + "</w:x>" * 5000 + "</w:rPr><w:t>x</w:t></w:r>"))
        controls = package("<w:sdt><w:sdtContent>" * 300 + p("<w:r><w:t>x</w:t></w:r>")
                           + "</w:sdtContent></w:sdt>" * 300)
        with open(os.path.join(REPO, "tests", "fixtures", "pptx", "deep-slide.pptx"), "rb") as f:
            slide = f.read()
        past_xml = "deeper than 4096 levels, the most the reader follows whatever `max_xml_depth` says"
        cases = [
            # A list 5,000 deep is 10,000 blocks, past the 4096 any max_depth allows.
            ("list.md", b"- " * 5000 + b"x\n", 1, "core.depth-limit-exceeded", "deeper than 4096 levels"),
            ("controls.docx", controls, 3, "docx.xml-too-deep", "256 containers"),
            ("xml.docx", deep_xml, 3, "docx.xml-too-deep", "deeper than 4096 levels"),
            ("slide.pptx", slide, 1, "core.depth-limit-exceeded", "deeper than the reader follows"),
        ]
        # XML past the most max_xml_depth allows, in each XML reader.
        cases += [(name, data, 3, "core.limit-exceeded", past_xml) for name, data in nested_xml_packages(5000)]
        # A page, and a book's chapter, past the most max_depth allows.
        past_html = "deeper than 4096 levels, the most the reader follows whatever `max_depth` says"
        cases += [("deep.html", b"<div>" * 5000 + b"x" + b"</div>" * 5000, 3, "html.too-deep", past_html),
                  ("deep.epub", nested_chapter(5000), 3, "html.too-deep", past_html)]
        most = ["--limit", "max_depth=4096", "--limit", "max_xml_depth=4096"]
        for name, data, status, code, problem in cases:
            with self.subTest(name=name):
                self.write(name, data)
                for limits in ([], most):
                    done = run_script(*limits, name, "-o", name + ".md", cwd=self.tmp)
                    self.assertEqual(done.returncode, status, done.stderr)
                    text = done.stderr.decode().replace("\n  ", " ")
                    self.assertIn(f"[{code}]", text)
                    self.assertIn(problem, text)
                    self.assertIn("No limit raises this bound" if code == "docx.xml-too-deep" and "256" in problem
                                  else "No --limit value gets past this bound", text)
                    self.assertNotIn("--from", text)
                    self.assertEqual(printed_commands(done.stderr), [])


class InterruptTest(TempDirTest):
    def start(self, args, stdin=subprocess.DEVNULL):
        return subprocess.Popen([SCRIPT, *args], cwd=self.tmp, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_ctrl_c_while_reading_standard_input(self):
        for json_line in (False, True):
            with self.subTest(json=json_line):
                args = ["--json"] * json_line + ["-", "-o", "x.md"]
                read, write = os.pipe()
                try:
                    process = self.start(args, stdin=read)
                    wait_for_read(process)
                    process.send_signal(signal.SIGINT)
                    out, err = process.communicate(timeout=60)
                finally:
                    os.close(read)
                    os.close(write)
                self.assertEqual((process.returncode, out), (130, b""), err)
                self.assertEqual(os.listdir(self.tmp), [])
                if not json_line:
                    self.assertEqual(err, b"ravlin: interrupted; nothing was published\n")
                    continue
                # Under --json, one line of JSON: the report, and the command
                # that runs the line again.
                self.assertTrue(err.endswith(b"\n") and err.count(b"\n") == 1, err)
                (report,) = json.loads(err)
                self.assertEqual((report["code"], report["problem"]),
                                 ("cli.interrupted", "interrupted; nothing was published"))
                self.assertEqual(report["directions"][0]["command"], [SCRIPT, *args])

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


    def test_ctrl_c_while_publishing_leaves_nothing_it_made(self):
        paragraph = b"lorem ipsum dolor sit amet " * 20 + b"\n\n"
        self.write("big.txt", paragraph * (30_000_000 // len(paragraph)))
        process = self.start(["--limit", "max_nodes=100000000", "big.txt", "-o", "new/sub/big.md"])
        # Stopped, the process shows what it has done; once it is writing
        # its staged Markdown, Ctrl-C lands there.
        staged = re.compile(r"^\.big\.md\.[0-9a-f]{16}\.[0-9]+\.[0-9]+\.partial$")
        sub = os.path.join(self.tmp, "new", "sub")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            os.kill(process.pid, signal.SIGSTOP)
            _, state = os.waitpid(process.pid, os.WUNTRACED)
            self.assertTrue(os.WIFSTOPPED(state), "the conversion ended before it staged its output")
            names = os.listdir(sub) if os.path.isdir(sub) else []
            if any(staged.match(name) for name in names):
                os.kill(process.pid, signal.SIGINT)
                os.kill(process.pid, signal.SIGCONT)
                break
            os.kill(process.pid, signal.SIGCONT)
            time.sleep(0.001)
        out, err = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out, err), (130, b"", b"ravlin: interrupted; nothing was published\n"))
        self.assertEqual(os.listdir(self.tmp), ["big.txt"])

    def test_an_overwrite_takes_away_the_media_of_what_it_replaces(self):
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            self.write("report.docx", f.read())
        self.write("notes.txt", b"No pictures here.\n")
        for mine in (False, True):
            with self.subTest(mine=mine):
                done = run_script("report.docx", "-o", "out/report.md", "--overwrite", cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(os.listdir(os.path.join(self.tmp, "out", "report_media")), ["image-1.png"])
                if mine:
                    self.write("out/report_media/mine.txt", b"not ravlin's")
                done = run_script("notes.txt", "-o", "out/report.md", "--overwrite", cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                expected = ["report.md", "report.md.ravlin.json"] + (["report_media"] if mine else [])
                self.assertEqual(sorted(os.listdir(os.path.join(self.tmp, "out"))), expected)
                if mine:
                    self.assertEqual(os.listdir(os.path.join(self.tmp, "out", "report_media")), ["mine.txt"])
                    os.remove(os.path.join(self.tmp, "out", "report_media", "mine.txt"))


    def outputs_sharing_a_media_folder(self):
        """out/report.md and out/report.markdown, each with the picture of
        report.docx, which share out/report_media/ (made apart, then put
        side by side)."""
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            self.write("report.docx", f.read())
        for output in ("a/report.md", "b/report.markdown"):
            done = run_script("report.docx", "-o", output, cwd=self.tmp)
            self.assertEqual(done.returncode, 0, done.stderr)
        os.rename(os.path.join(self.tmp, "a"), os.path.join(self.tmp, "out"))
        for name in ("report.markdown", "report.markdown.ravlin.json"):
            os.rename(os.path.join(self.tmp, "b", name), os.path.join(self.tmp, "out", name))

    def assert_whole(self, output):
        """`output` and every file its manifest lists hold the bytes the
        manifest records."""
        with open(os.path.join(self.tmp, output + ".ravlin.json"), "rb") as f:
            manifest = json.load(f)
        with open(os.path.join(self.tmp, output), "rb") as f:
            self.assertEqual(manifest["artifact"]["digest"]["value"], b3sum(f.read()))
        self.assertTrue(manifest["media"])
        for entry in manifest["media"]:
            with open(os.path.join(self.tmp, os.path.dirname(output), entry["path"]), "rb") as f:
                self.assertEqual(entry["digest"]["value"], b3sum(f.read()), entry["path"])

    def test_an_overwrite_keeps_the_media_another_output_lists(self):
        # Replacing report.md with a document without pictures leaves the
        # picture report.markdown links.
        self.outputs_sharing_a_media_folder()
        self.write("notes.txt", b"No pictures here.\n")
        done = run_script("--json", "notes.txt", "-o", "out/report.md", "--overwrite", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        [note] = json.loads(done.stderr)
        self.assertEqual((note["code"], note["severity"]), ("core.media-kept", "note"))
        self.assertEqual(note["problem"], "`out/report_media/image-1.png`, which the previous manifest of "
                         "`out/report.md` listed, is also listed by `out/report.markdown.ravlin.json`, so I did "
                         "not delete it.")
        self.assert_whole("out/report.markdown")

    def test_an_overwrite_never_replaces_the_media_another_output_lists(self):
        # report.md again, from a document whose picture differs, would put
        # its picture where report.markdown's is: nothing changes, and
        # another name, as the report says, works.
        self.outputs_sharing_a_media_folder()
        with zipfile.ZipFile(os.path.join(self.tmp, "report.docx")) as source, \
                zipfile.ZipFile(os.path.join(self.tmp, "other.docx"), "w") as copy:
            for item in source.infolist():
                data = source.read(item)
                copy.writestr(item, one_pixel_png(0, 0, 255) if item.filename.startswith("word/media/") else data)
        before = {name: self.read(os.path.join("out", name)) for name in ("report.md", "report.md.ravlin.json")}
        done = run_script("--json", "other.docx", "-o", "out/report.md", "--overwrite", cwd=self.tmp)
        self.assertEqual(done.returncode, 1, done.stderr)
        [error] = [r for r in json.loads(done.stderr) if r["severity"] == "error"]
        self.assertEqual(error["code"], "core.media-in-the-way")
        self.assertEqual(error["problem"], "`out/report_media/image-1.png` is in the way of a picture of "
                         "`out/report.md`: `out/report.markdown.ravlin.json` lists it too, so I did not replace it.")
        self.assertEqual([d["title"] for d in error["directions"]], ["Give this output a name of its own"])
        self.assertEqual({name: self.read(os.path.join("out", name)) for name in before}, before)
        self.assert_whole("out/report.md")
        self.assert_whole("out/report.markdown")
        done = run_script("other.docx", "-o", "out/report-blue.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_whole("out/report-blue.md")


class PreloadedTest(TempDirTest):
    """Runs of the command line with the build's library for tests
    preloaded (tests/support/syscall_pause.c), beside report.docx."""

    def setUp(self):
        super().setUp()
        self.shim = os.environ.get("RAVLIN_PAUSE_SHIM")
        if not self.shim:
            self.skipTest("needs the build's pause library (RAVLIN_PAUSE_SHIM, set by ctest)")
        with open(os.path.join(REPO, "tests", "fixtures", "docx", "report.docx"), "rb") as f:
            self.write("report.docx", f.read())

    def preloaded(self, **settings):
        preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), self.shim) if p)
        return dict(os.environ, LD_PRELOAD=preload, **settings)


class InterruptInTheCommitTest(PreloadedTest):
    """Ctrl-C, SIGTERM and SIGHUP at one exact step of an overwrite, the
    process stopped there by a preloaded library
    (tests/support/syscall_pause.c): before the commit the previous output
    stays whole; inside it the signal waits until the new output is whole."""

    STOPS = [(signal.SIGINT, b"interrupted"), (signal.SIGTERM, b"terminated (SIGTERM)"),
             (signal.SIGHUP, b"hung up (SIGHUP)")]

    SIGUSR1_BIT = 1 << (signal.SIGUSR1 - 1)

    def setUp(self):
        super().setUp()
        self.write("notes.txt", b"No pictures here.\n")
        done = run_script("report.docx", "-o", "out/report.md", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)

    def files(self):
        tree = {}
        for root, _, names in os.walk(os.path.join(self.tmp, "out")):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    tree[os.path.relpath(os.path.join(root, name), self.tmp)] = f.read()
        return tree

    def pending(self, pid, tid):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/task/{tid}/status") as f:
            for line in f:
                if line.startswith("SigPnd:"):
                    return int(line.split()[1], 16)
        return 0

    def interrupt_at(self, call, name, hold_for=None, signals=(signal.SIGINT,), held=True, ignored=(), options=(),
                     output="out/report.md"):
        """Runs notes.txt over `output`, stopped at `call` on `name`,
        and sends `signals` there, one after the other. With `hold_for`
        (seconds), waits until the stopped thread holds the signal the
        handler sends it (unless not `held`: no handler runs), that long,
        then lets it go on. `ignored`: signals the run starts with ignored,
        as nohup starts it. `options` go before the command's own."""
        pause = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, pause)
        env = self.preloaded(RAVLIN_PAUSE_CALL=call, RAVLIN_PAUSE_NAME=name, RAVLIN_PAUSE_DIR=pause)

        def ignore():
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)
        process = subprocess.Popen([SCRIPT, *options, "notes.txt", "-o", output, "--overwrite"],
                                   cwd=self.tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=ignore)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        paused = os.path.join(pause, "paused")
        deadline = time.monotonic() + 60
        while not os.path.exists(paused) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.002)
        self.assertTrue(os.path.exists(paused), "the run never reached the step")
        with open(paused) as f:
            tid = int(f.read())
        for number in signals:
            process.send_signal(number)
        if hold_for is not None:
            deadline = time.monotonic() + 30
            while held and not self.pending(process.pid, tid) & self.SIGUSR1_BIT and time.monotonic() < deadline:
                self.assertIsNone(process.poll(), "the run ended while it was stopped in its commit")
                time.sleep(0.002)
            self.assertTrue(not held or self.pending(process.pid, tid) & self.SIGUSR1_BIT,
                            "the thread moving the output into place did not hold the interrupt")
            time.sleep(hold_for)
            open(os.path.join(pause, "go"), "wb").close()
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err

    def assert_new_pair_whole(self):
        # The Markdown its manifest describes, and the previous output's
        # picture gone with its folder.
        files = self.files()
        self.assertEqual(sorted(files), ["out/report.md", "out/report.md.ravlin.json"])
        manifest = json.loads(files["out/report.md.ravlin.json"])
        self.assertEqual(manifest["artifact"]["digest"]["value"], b3sum(files["out/report.md"]))
        self.assertEqual(manifest["source"]["name"], "notes.txt")

    def test_a_stop_before_the_commit_keeps_the_previous_output(self):
        before = self.files()
        for number, stopped in self.STOPS:
            with self.subTest(signal=number.name):
                # Waiting for the output directory's lock: nothing replaced yet.
                status, out, err = self.interrupt_at("flock", "", signals=(number,))
                self.assertEqual((status, out, err),
                                 (128 + number, b"", b"ravlin: " + stopped + b"; nothing was published\n"))
                self.assertEqual(self.files(), before)
                self.assertEqual(sorted(os.listdir(os.path.join(self.tmp, "out"))),
                                 ["report.md", "report.md.ravlin.json", "report_media"])

    def test_a_stop_inside_the_commit_waits_for_the_new_output(self):
        manifest = "report.md.ravlin.json"
        # (the call, on the name, to stop at; how long to hold; the signals)
        cases = [
            ("renameat2", ".report.md.ravlin.json.*.retired", 0, (signal.SIGINT,)),  # the previous manifest about to go
            ("renameat", manifest, 0, (signal.SIGINT,)),   # the new manifest about to come
            ("renameat", manifest, 2.5, (signal.SIGINT,)),  # held past the handler's wait for other threads
            ("renameat", manifest, 0, (signal.SIGTERM,)),  # kill, timeout, a service manager
            ("renameat", manifest, 0, (signal.SIGHUP,)),   # the terminal closed
            ("renameat", manifest, 0, (signal.SIGINT, signal.SIGTERM)),  # a second stop while the first is handled
            ("unlinkat", ".image-1.png.*.retired", 0, (signal.SIGINT,)),  # the previous picture about to go
        ]
        for call, name, hold, signals in cases:
            with self.subTest(call=call, name=name, hold=hold, signals=[number.name for number in signals]):
                done = run_script("report.docx", "-o", "out/report.md", "--overwrite", cwd=self.tmp)
                self.assertEqual(done.returncode, 0, done.stderr)
                status, out, err = self.interrupt_at(call, name, hold_for=hold, signals=signals)
                stopped = dict(self.STOPS)[signals[0]]
                self.assertEqual((status, out, err), (128 + signals[0], b"", b"ravlin: " + stopped +
                                                     b"; already published: out/report.md, out/" +
                                                     manifest.encode() + b"\n"))
                self.assert_new_pair_whole()
        # Under --json the same line is a report, whose command runs the
        # line again (it has --overwrite already).
        done = run_script("report.docx", "-o", "out/report.md", "--overwrite", cwd=self.tmp)
        self.assertEqual(done.returncode, 0, done.stderr)
        status, out, err = self.interrupt_at("renameat", "report.md.ravlin.json", hold_for=0, options=["--json"])
        self.assertEqual((status, out), (130, b""), err)
        (report,) = json.loads(err)
        self.assertEqual((report["code"], report["problem"]),
                         ("cli.interrupted", "interrupted; already published: out/report.md, out/report.md.ravlin.json"))
        self.assertEqual(report["directions"][0]["command"],
                         [SCRIPT, "--json", "notes.txt", "-o", "out/report.md", "--overwrite"])

    def test_a_stop_while_output_folders_are_made_removes_them(self):
        # SIGTERM as the last of the three folders -o needs is made.
        status, out, err = self.interrupt_at("mkdir", "t/sub/dir", hold_for=0.2, signals=(signal.SIGTERM,),
                                             held=False, output="t/sub/dir/report.md")
        self.assertEqual((status, out, err), (143, b"", b"ravlin: terminated (SIGTERM); nothing was published\n"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "t")))

    def test_a_hangup_ignored_from_the_start_stays_ignored(self):
        # nohup: the run goes on to the end.
        status, out, err = self.interrupt_at("renameat", "report.md.ravlin.json", hold_for=0.2,
                                             signals=(signal.SIGHUP,), held=False, ignored=(signal.SIGHUP,))
        self.assertEqual((status, out, err), (0, b"", b""))
        self.assert_new_pair_whole()


def pictures_docx(*pictures):
    """A DOCX showing each PNG in order: image-1.png, image-2.png, ... once
    converted."""
    import test_docx
    numbers = range(1, len(pictures) + 1)
    runs = "".join(f'<w:r><w:drawing><wp:docPr xmlns:wp="urn:wp" descr="p{i}"/>'
                   f'<a:blip xmlns:a="urn:a" r:embed="rId{i}"/></w:drawing></w:r>' for i in numbers)
    return test_docx.package(test_docx.p(runs), [(f"word/media/p{i}.png", png) for i, png in zip(numbers, pictures)],
                             [(f"rId{i}", "image", f"media/p{i}.png") for i in numbers])


class KilledPublicationTest(PreloadedTest):
    """A publication killed outright (SIGKILL: no handler, nothing held) at
    each step of its commit, stopped there by the preloaded library; then
    the next publication of the same output, of each kind, finishes or
    undoes what it left."""

    # B (one picture) over A (three): each step, the process stopped before it.
    STEPS = [
        ("renameat2", ".out.md.ravlin.json.*.retired"),  # the previous manifest set aside
        ("renameat", "out.md"),                          # the new Markdown in
        ("renameat", "image-1.png"),                     # B's picture over A's
        ("renameat", "out.md.ravlin.json"),              # the new manifest in
        ("renameat2", ".image-2.png.*.retired"),         # A's second picture set aside
        ("unlinkat", ".image-2.png.*.retired"),          # ... and deleted
        ("renameat2", ".image-3.png.*.retired"),
        ("unlinkat", ".image-3.png.*.retired"),
        ("unlinkat", ".out.md.ravlin.json.*.retired"),   # the previous manifest's record deleted
    ]
    USERS = {"mine.txt": b"not ravlin's", "image-9.png": one_pixel_png(9, 9, 9)}

    def setUp(self):
        super().setUp()
        self.write("A.docx", pictures_docx(one_pixel_png(255, 0, 0), one_pixel_png(0, 255, 0), one_pixel_png(0, 0, 255)))
        self.write("B.docx", pictures_docx(one_pixel_png(1, 2, 3)))
        self.write("none.txt", b"No pictures here.\n")

    def publish(self, source, *options, stop=None):
        """`source` published as out/out.md; with `stop` (call, name),
        killed there. Returns what the run exited with."""
        if stop is None:
            return run_script(source, "-o", "out/out.md", *options, cwd=self.tmp).returncode
        pause = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, pause)
        env = self.preloaded(RAVLIN_PAUSE_CALL=stop[0], RAVLIN_PAUSE_NAME=stop[1], RAVLIN_PAUSE_DIR=pause)
        process = subprocess.Popen([SCRIPT, source, "-o", "out/out.md", *options], cwd=self.tmp, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(pause, "paused")) and process.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.002)
        self.assertIsNone(process.poll(), f"the run never reached {stop}")
        process.kill()
        return process.wait(timeout=60)

    def hidden(self):
        return [os.path.join(root, name) for root, folders, names in os.walk(os.path.join(self.tmp, "out"))
                for name in names + folders if name.startswith(".")]

    def assert_only_what_the_manifest_lists(self, source):
        """Beside out/out.md: its manifest, which lists every picture in
        the media folder but the user's, each whole; nothing hidden."""
        self.assertEqual(self.hidden(), [])
        manifest = json.loads(self.read("out/out.md.ravlin.json"))
        self.assertEqual(manifest["source"]["name"], source)
        self.assertEqual(manifest["artifact"]["digest"]["value"], b3sum(self.read("out/out.md")))
        listed = {entry["path"]: entry["digest"]["value"] for entry in manifest.get("media", [])}
        folder = os.path.join(self.tmp, "out", "out_media")
        beside = sorted(set(os.listdir(folder)) - set(self.USERS)) if os.path.isdir(folder) else []
        self.assertEqual(sorted(listed), ["out_media/" + name for name in beside])
        for path, digest in listed.items():
            self.assertEqual(b3sum(self.read(os.path.join("out", path))), digest, path)
        for name, data in self.USERS.items():
            self.assertEqual(self.read(os.path.join("out", "out_media", name)), data)

    def test_the_next_publication_finishes_what_a_killed_one_left(self):
        # (what was there, options of the killed run, its step) for each
        # kill: B over A at each step of the commit; A published anew,
        # killed with one picture in place.
        kills = [("A.docx", "B.docx", ("--overwrite",), step) for step in self.STEPS]
        kills.append((None, "A.docx", (), ("renameat2", "image-2.png")))
        for before, killed, options, step in kills:
            for following in ("A.docx", "B.docx", "none.txt"):
                with self.subTest(before=before, killed=killed, step=step, following=following):
                    shutil.rmtree(os.path.join(self.tmp, "out"), ignore_errors=True)
                    if before is not None:
                        self.assertEqual(self.publish(before), 0)
                    for name, data in self.USERS.items():
                        self.write(os.path.join("out", "out_media", name), data)
                    self.assertEqual(self.publish(killed, *options, stop=step), -signal.SIGKILL)
                    self.assertNotEqual(self.hidden(), [], "the kill left nothing to finish")
                    self.assertEqual(self.publish(following, "--overwrite"), 0)
                    self.assert_only_what_the_manifest_lists(following)


class SpoolStopTest(PreloadedTest):
    """A spooled conversion stopped where the engine publishes into the
    spool: the spool goes with it, and a kill leaves only a directory that
    says whose it is."""

    def test_a_stop_in_the_spool_removes_it(self):
        self.write("long.docx", long_docx())
        spools = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, spools)
        # (the call and the name to stop at, the signal, what the run says)
        cases = [
            ("mkdir", "long_media", signal.SIGINT, b"ravlin: interrupted; nothing was written\n"),
            # Inside the commit the stop waits for it, then removes it all.
            ("renameat2", "long.md.ravlin.json", signal.SIGTERM,
             b"ravlin: terminated (SIGTERM); nothing was written\n"),
            ("renameat2", "long.md", signal.SIGKILL, b""),
        ]
        for call, name, number, said in cases:
            with self.subTest(call=call, name=name, signal=number.name):
                pause = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, pause)
                env = self.preloaded(RAVLIN_PAUSE_CALL=call, RAVLIN_PAUSE_NAME=name, RAVLIN_PAUSE_DIR=pause,
                                     TMPDIR=spools)
                process = subprocess.Popen([SCRIPT, "long.docx"], cwd=self.tmp, env=env, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                self.addCleanup(lambda: process.poll() is None and process.kill())
                deadline = time.monotonic() + 60
                while not os.path.exists(os.path.join(pause, "paused")) and time.monotonic() < deadline:
                    self.assertIsNone(process.poll(), "the run ended before the step")
                    time.sleep(0.002)
                self.assertTrue(os.path.exists(os.path.join(pause, "paused")), "the run never reached the step")
                process.send_signal(number)
                open(os.path.join(pause, "go"), "wb").close()
                out, err = process.communicate(timeout=60)
                self.assertEqual((process.returncode, out, err), (-number if number == signal.SIGKILL else 128 + number,
                                                                  b"", said))
                left = os.listdir(spools)
                if number == signal.SIGKILL:
                    self.assertEqual(len(left), 1, left)
                    self.assertRegex(left[0], r"^ravlin-stdout-[A-Za-z0-9]{6}$")
                    shutil.rmtree(os.path.join(spools, left[0]))
                else:
                    self.assertEqual(left, [])


class DurableCommitTest(PreloadedTest):
    """The renames, deletions and syncs of a publication in the order the
    process makes them (recorded by the preloaded library): a power cut at
    any point must not leave a manifest beside files that are not what it
    describes."""

    def steps(self, *args):
        """The traced steps of one run, paths relative to the directory."""
        trace = os.path.join(tempfile.mkdtemp(), "trace")
        self.addCleanup(shutil.rmtree, os.path.dirname(trace))
        done = run_script(*args, cwd=self.tmp, env=self.preloaded(RAVLIN_TRACE=trace))
        self.assertEqual(done.returncode, 0, done.stderr)
        base = os.path.realpath(self.tmp)
        with open(trace) as f:
            lines = [line.split() for line in f]
        return [(call, *(os.path.relpath(p, base) for p in paths)) for call, *paths in lines]

    def test_data_then_names_then_the_manifest(self):
        for overwrite in (False, True):
            with self.subTest(overwrite=overwrite):
                steps = self.steps("report.docx", "-o", "new/out/report.md", *(["--overwrite"] if overwrite else []))
                # The previous manifest set aside, the record of what is to be retired.
                retired = [i for i, step in enumerate(steps) if step[0] == "rename" and step[2].endswith(".retired")]
                renames = [i for i, step in enumerate(steps) if step[0] == "rename" and i not in retired]
                manifest = next(i for i in renames if steps[i][2] == "new/out/report.md.ravlin.json")
                self.assertEqual({steps[i][2] for i in renames if i != manifest},
                                 {"new/out/report.md", "new/out/report_media/image-1.png"})
                for i in renames:
                    # The staged file's data before its name.
                    self.assertIn(("fdatasync", steps[i][1]), steps[:i], steps)
                last = max(i for i in renames if i != manifest)
                for folder in ("new/out/report_media", "new/out"):
                    self.assertIn(("fsync", folder), steps[last + 1:manifest], steps)
                self.assertIn(("fsync", "new/out"), steps[manifest + 1:], steps)
                first = min(renames)
                if overwrite:
                    # The previous manifest gone before anything it lists is
                    # replaced; its record once the new one is in place.
                    (aside,) = retired
                    self.assertEqual(steps[aside][1], "new/out/report.md.ravlin.json")
                    self.assertIn(("fsync", "new/out"), steps[aside + 1:first], steps)
                    self.assertIn(("unlink", steps[aside][2]), steps[manifest + 1:], steps)
                else:
                    # The folders -o made are named on the disk before anything goes in them.
                    self.assertIn(("fsync", "."), steps[:first], steps)
                    self.assertIn(("fsync", "new"), steps[:first], steps)


class ModuleTest(TempDirTest):
    def test_python_m_ravlin_runs_the_program(self):
        self.write("notes.txt", b"Hello world\n")
        for run in (run_script, lambda *a, cwd: subprocess.run([sys.executable, "-m", "ravlin", *a], cwd=cwd,
                                                                 capture_output=True, timeout=120)):
            done = run("notes.txt", cwd=self.tmp)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"Hello world\n", b""))
            done = run("--from", "txt", "notes.txt", cwd=self.tmp)
            self.assertEqual(done.returncode, 2)
        self.assertEqual(cli.main(["--version"]), 0)


if __name__ == "__main__":
    unittest.main()
