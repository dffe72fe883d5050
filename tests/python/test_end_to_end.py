"""Plain text and CSV converted end to end, through the Python API and through
the command line, checked against oracles that do not come from the engine:
b3sum for every digest, cmark-gfm for what the Markdown means, manifests
rebuilt here from their rules, and report texts written out in full."""

import html.parser
import io
import json
import os
import subprocess
import sys
import unittest
import zipfile
from typing import NamedTuple, Optional

import ravlin
from ravlin import cli
from support import TempDirTest

B3SUM = "/usr/bin/b3sum"
CMARK_GFM = "cmark-gfm"

# The oracles are not ours to instrument: keep a sanitizer preload away from them.
ORACLE_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def b3sum(data: bytes) -> str:
    done = subprocess.run([B3SUM, "--no-names"], input=data, capture_output=True, check=True, env=ORACLE_ENV)
    return done.stdout.decode().strip()


def canonical(value) -> bytes:
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def manifest(source_name, source_format, source, artifact_name, artifact, reports=(), plugins=None):
    """The manifest a conversion without media, facets or metadata must write."""

    def ref(name, fmt, data):
        return {
            "digest": {"algorithm": "blake3-256", "value": b3sum(data)},
            "format": fmt,
            "name": name,
            "plugin": {"id": "orvex.ravlin." + fmt},
        }

    return canonical(
        {
            "artifact": ref(artifact_name, "markdown", artifact),
            "ast": {"schema": "orvex.ravlin.ast", "version": 2},
            "document_metadata": {},
            "plugins": plugins or {},
            "reports": [{k: v for k, v in r.items() if k != "exit_class"} for r in reports],
            "schema": "orvex.ravlin.artifact-manifest",
            "schema_version": 2,
            "source": ref(source_name, source_format, source),
        }
    )


# ---------------------------------------------------------------- reports


def report(code, title, problem, consequence, direction, severity="error", exit_class="conversion", samples=(),
           loss=None, count=1):
    """One report as a result carries it; `direction` is (title, explanation[, command])."""
    title_, explanation, *command = direction
    entry = {"explanation": explanation, "title": title_}
    if command:
        entry["command"] = command[0]
    out = {
        "code": code,
        "consequence": consequence,
        "count": count,
        "directions": [entry],
        "exit_class": exit_class,
        "problem": problem,
        "samples": list(samples),
        "severity": severity,
        "title": title,
    }
    if loss:
        out["loss"] = loss
    return out


def path_at(path, operation):
    return {"kind": "path", "operation": operation, "path": path}


def read_at(refusal, name):
    """A reader's refusal of the whole input, placed at the input's name."""
    return {**refusal, "samples": [path_at(name, "read the input")]}


def refusals_at(reports, name):
    """`reports` with each error that names no place placed at the input."""
    return [read_at(r, name) if r["severity"] == "error" and not r["samples"] else r for r in reports]


def logical(location):
    return {"kind": "logical", "location": location}


def member(name):
    return {"kind": "archive-member", "member": name}


def at_member(report_, name):
    """`report_` naming the archive member `name` as its one sample."""
    return {**report_, "samples": [member(name)]}


DAMAGED_PART = ("A part inside this archive is damaged: its data is corrupt, cut short or does not match its "
                "checksum, its local header disagrees with the directory, or the archive holds two different copies "
                "of it.")


def damaged_part(refusal, name):
    """A package reader's refusal of an archive that opened but whose part `name` did not read whole: the refusal
    keeps its code, title and consequence, says the part is damaged and names it."""
    return {**at_member(refusal, name), "problem": DAMAGED_PART}


def repacked(data, drop=(), replace=None, damage=()):
    """The package `data` without the entries `drop`, with the parts of `replace` ({name: bytes}) instead of
    theirs, and the entries `damage` stored with one byte changed, so that their checksum fails."""
    replace = replace or {}
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for item in source.infolist():
            if item.filename not in drop:
                target.writestr(item.filename, replace.get(item.filename, source.read(item)),
                                zipfile.ZIP_STORED if item.filename in damage else zipfile.ZIP_DEFLATED)
    packed = bytearray(out.getvalue())
    with zipfile.ZipFile(io.BytesIO(bytes(packed))) as z:
        for name in damage:
            info = z.getinfo(name)
            packed[info.header_offset + 30 + len(info.filename) + len(info.extra) + info.file_size // 2] ^= 0x20
    return bytes(packed)


def missing_part(fmt, consequence, *members, loss="dropped"):
    """The parts of one kind that a package names and its archive lacks."""
    return report(f"{fmt}.missing-part", "A PART OF THE FILE IS MISSING",
                  "The file names a part that its archive does not hold: the file is incomplete.", consequence,
                  ("Re-export the file", "The file is incomplete. Re-save it from the application that made it, or "
                   "get a complete copy, and convert that."), severity="warning", loss=loss, count=len(members),
                  samples=[member(m) for m in members])


def missing_relationships(fmt, consequence, count, *parts):
    """`count` relationship ids that the relationship parts `parts`, which the archive holds, do not name."""
    return report(f"{fmt}.missing-relationship", "LINKS INSIDE THE FILE ARE MISSING",
                  "A part of the file refers to relationship ids that its relationship part does not name: the file "
                  "is incomplete.", consequence,
                  ("Re-export the file", "The file is incomplete. Re-save it from the application that made it, or "
                   "get a complete copy, and convert that."), severity="warning", loss="dropped", count=count,
                  samples=[member(m) for m in parts])


ALL_FORMATS = "   ".join(
    "text markdown csv docx rtf xlsx odt pptx html asciidoc rst ods odp epub pdf doc xls ppt xlsb".split()
)


def input_too_large(name, size, limit):
    """The input's size is the limit that reads it."""
    return report(
        "core.input-too-large", "INPUT EXCEEDS THE SIZE LIMIT",
        f"`{name}` is {size} bytes, which exceeds max_input_bytes ({limit}).",
        "The conversion stopped before reading the whole input, and no output file was created.",
        ("Raise the limit if the input is trusted",
         f"If the file is trusted, retry with --limit max_input_bytes={size} or a larger exact byte count. "
         "The converter may then read and allocate up to that amount; otherwise split or shrink the source.",
         ["ravlin", "--limit", f"max_input_bytes={size}", os.path.basename(name)]),
        exit_class="limit", samples=[path_at(name, "check the input size")])


def output_too_large(artifact_name, limit, size, source):
    """The artifact's whole `size`, measured when the limit stopped it, is the limit that writes it."""
    return report(
        "core.output-too-large", "OUTPUT EXCEEDS THE SIZE LIMIT",
        f"Emitting `{artifact_name}` reached max_output_bytes ({limit}) before the writer finished.",
        "The conversion stopped before accepting another output byte, and no artifact or manifest was published.",
        ("Raise the limit if the output size is expected",
         f"If an artifact this large is expected, retry with --limit max_output_bytes={size} or a larger "
         "exact byte count. The converter may then hold or write up to that amount; otherwise split or shrink "
         "the source document.", ["ravlin", "--limit", f"max_output_bytes={size}", source]),
        exit_class="limit", samples=[path_at(artifact_name, "write the converted artifact")])


def lowering_work_exhausted(source, value, nodes):
    """The document's `nodes` that have a choice, each planned once, are the work a retry needs."""
    return report(
        "core.lowering-limit", "LOWERING STOPPED AT A SAFETY LIMIT",
        f"Planning this conversion exhausted `max_lowering_work` ({value}).",
        "Planning stopped before the writer opened the output, so no artifact was created or replaced.",
        ("Simplify the source or raise only this limit",
         f"If the input and writer plugin are trusted, retry with --limit max_lowering_work={nodes}. "
         "This permits that much planning work or memory; otherwise simplify the source construct.",
         ["ravlin", "--limit", f"max_lowering_work={nodes}", source]),
        exit_class="limit", samples=[logical(source)])


# The limits with a hard cap: a retry is suggested at the cap, as how far past
# the value the input goes is not known.
HARD_CAPS = {"max_depth": 4096, "max_xml_depth": 4096, "max_lowering_alternatives": 64}


def limit_exhausted(source, fmt, name, value, suggestion=None):
    """A reader stopped by a limit the builder recorded: named, with the command that retries at `suggestion`
    (unless given, the cap of a capped limit, else twice the value)."""
    setting = f"{name}={suggestion or HARD_CAPS.get(name, 2 * value)}"
    return report(
        "core.limit-exceeded", "A RESOURCE LIMIT WAS HIT",
        f"Reading `{source}` as {fmt} exhausted `{name}` ({value}).",
        "The conversion stopped and no output file was created.",
        ("Raise the limit if the input is trusted",
         f"If the file is trusted, retry with --limit {setting}. The converter may then use up to that much for "
         "it; otherwise split or shrink the source.",
         ["ravlin", "--limit", setting, source]),
        exit_class="limit", samples=[{"kind": "path", "operation": "read the input", "path": source}])


def output_is_input(path, media_of=None, suggestion=None, source=None):
    if media_of:  # a file in the media folder of `media_of`
        problem = (f"`{path}` is the input file itself, in the media folder of `{media_of}`: publishing `{media_of}` "
                   "puts its pictures there and, with overwrite, deletes those of the output it replaces, and I never "
                   "write over or delete the document I am converting.")
        direction = ("Convert a copy, or choose another output path",
                     "Copy the file out of the media folder and convert the copy, or give -o a path whose media "
                     "folder is another, such as one in another folder.")
    else:
        problem = f"`{path}` is the input file itself, and I never write over the document I am converting."
        # A free name, not the input's with .md (the input itself when it is Markdown).
        direction = ("Choose another output path", "Give -o a path that is not the input; this one is free:",
                     ["ravlin", "-o", suggestion, source])
    return report("core.output-is-input", "THE OUTPUT WOULD REPLACE THE INPUT", problem,
                  "The input is untouched and nothing was written.", direction, exit_class="usage",
                  samples=[{"kind": "path", "operation": "commit the output", "path": path}])


def output_is_a_stream(path, descriptor):
    return report(
        "core.output-is-a-stream", "THE OUTPUT IS A STREAM",
        f"`{path}` leads to descriptor {descriptor} of a process, not to a file: I publish an output by renaming a "
        "new file into its place, which would replace the link and send nothing to the stream.",
        "The link is untouched and nothing was written.",
        ("Keep it in memory or name a file",
         "Convert without an output path, which keeps the Markdown in memory (-o - on the command line sends it "
         "to standard output), and write it to the stream yourself; or give as the output the path of a file whose "
         "manifest (that path with .ravlin.json added) is no such link either."),
        exit_class="usage", samples=[{"kind": "path", "operation": "commit the output", "path": path}])


def strict_refused(source, level):
    problem = {
        "structure": "The conversion would drop content or degrade structure and --strict=structure is set.",
        "exact": "The conversion is not an exact rendering and --strict=exact is set.",
    }[level]
    return report(
        "core.strict-refused", "STOPPED ON DECLARED LOSS", problem,
        "No output was committed. The notes above price exactly what the selected lowering would have lost.",
        ("Review the losses", "Review each note above. Run without --strict to accept the stated losses, "
         "choose a looser grade, or fix the source so the losses disappear."),
        samples=[logical(source)])


def ragged_rows(count):
    return report(
        "csv.ragged-row", "ROW WIDTH DIFFERS FROM THE HEADER",
        "A row has a different number of fields than the first row.",
        "The row was kept as-is; the rendered table pads or truncates its columns to stay rectangular.",
        ("Check the source data",
         "Check the source data for missing or extra separators in that row if the table looks wrong."),
        severity="note", loss="structural", count=count)


def cell_line_breaks(count):
    return report(
        "csv.cell-line-breaks", "LINE BREAKS IN FIELDS BECAME SPACES",
        "A quoted field holds a line break, and a GFM table cell is a single line.",
        "Each line break inside a quoted field became a space in its cell; the text was kept.",
        ("Keep the source if the lines matter",
         "A GFM table cell is one line. Keep the CSV file if the line structure inside those fields matters; "
         "the text itself is intact in the table."),
        severity="note", loss="presentation", count=count)


STOPPED = "The conversion stopped and no output file was created."
CSV_INVALID_UTF8 = report(
    "csv.invalid-utf8", "THE INPUT IS NOT VALID UTF-8",
    "This file contains bytes that are not valid UTF-8. It may be in a legacy spreadsheet export encoding.",
    STOPPED,
    ("Convert the encoding first", "Re-export the data as UTF-8 CSV, or convert it \u2014 for example with "
     "`iconv -f windows-1252 -t utf-8` \u2014 and run ravlin on the result."))
TEXT_INVALID_UTF8 = report(
    "text.invalid-utf8", "THE INPUT IS NOT VALID UTF-8",
    "This file contains bytes that are not valid UTF-8, so I cannot treat it as plain text. It may be in a "
    "legacy encoding such as Latin-1 or Windows-1252, or it may not be a text file at all.",
    STOPPED,
    ("Convert the encoding first", "If the file is text in a legacy encoding, convert it to UTF-8 first \u2014 "
     "for example with `iconv -f windows-1252 -t utf-8` \u2014 and run ravlin on the result. If it is not text, "
     "select its actual format with --from."))
UNTERMINATED_QUOTE = report(
    "csv.unterminated-quote", "A QUOTED FIELD NEVER ENDS",
    "A field opens with a double quote that is never closed, so the rest of the file is one endless field.",
    STOPPED,
    ("Fix the quote", "Find the unbalanced double quote \u2014 it is usually in the last row the file was edited "
     "in \u2014 and close or remove it. A literal quote inside a quoted field is written doubled: \"\"."))


def destination_exists(existing, source, output):
    return report(
        "core.destination-exists", "THE DESTINATION ALREADY EXISTS",
        f"`{existing}` already exists, and I do not replace files unless asked to.",
        "The existing file is untouched and the new conversion was discarded.",
        ("Replace it deliberately", "Re-run with --overwrite to replace the existing artifact and its manifest:",
         ["ravlin", "--overwrite", source, "-o", output]),
        samples=[path_at(existing, "commit the output")])


def stale_sidecar(sidecar, source):
    return report(
        "core.stale-or-invalid-manifest", "STALE OR INVALID MANIFEST",
        f"`{sidecar}` records a digest that does not match the current bytes of `{source}`.",
        "The conversion continued without preservation data; nothing from the manifest was trusted or applied.",
        ("Regenerate or remove the stale sidecar", "Convert again from the original source to refresh both bytes "
         "and digest, or remove the sidecar if the artifact was intentionally edited by hand."),
        severity="warning", samples=[path_at(sidecar, "verify the adjacent manifest")])


def unknown_format(kind, name, source, suggestion=None):
    known = ALL_FORMATS if kind == "input" else "markdown"
    option, fallback = ("--from", "text") if kind == "input" else ("--to", "markdown")
    ending = f" Did you mean `{suggestion}`?" if suggestion else ""
    return report(
        f"core.unknown-{kind}-format", f"UNKNOWN {kind.upper()} FORMAT",
        f"I do not recognize `{name}` as an {kind} format.{ending}",
        f"No output file was created. These are the {kind} formats I know: {known}",
        ("Select the intended format explicitly", "Select the intended format explicitly:",
         ["ravlin", option, suggestion or fallback, source]),
        exit_class="usage")


def undetectable(source):
    return report(
        "core.undetectable-input-format", "CANNOT DETECT INPUT FORMAT",
        f"I cannot tell what format `{source}` is: its extension is not one I know and its content matches no "
        "signature I recognize. I never guess, because converting a misdetected binary produces baffling output.",
        f"No output file was created. These are the input formats I know: {ALL_FORMATS}",
        ("Name the format explicitly", "Name the input format explicitly:", ["ravlin", "--from", "text", source]),
        exit_class="usage")


def extension_mismatch(source, named, found):
    return report(
        "core.extension-mismatch", "EXTENSION AND CONTENT DISAGREE",
        f"The file name says {named}, but the bytes carry a {found} signature.",
        f"Content evidence wins: the file was read as {found}.",
        ("Name the format explicitly",
         "Pass --from if the routing is wrong; renaming the file to its real extension silences this note."),
        severity="note", samples=[logical(source)])


# ---------------------------------------------------------------- two ways in


class Run(NamedTuple):
    exit: int  # the command line's exit status: 0 converted, 1 failed, 2 usage, 3 limit
    reports: list
    artifact: Optional[bytes]  # a memory output's Markdown (standard output for the command line)
    manifest: Optional[bytes]  # only the API returns it


def api_result(result: ravlin.ConversionResult) -> Run:
    if result.ok:
        code = 0
    else:
        code = {ravlin.ExitClass.USAGE: 2, ravlin.ExitClass.LIMIT: 3}.get(result.exit_class, 1)
    return Run(code, result.reports, result.artifact, result.manifest_json)


def via_api(source, output=None, **options) -> Run:
    return api_result(ravlin.convert(source, output, **options))


class CliReports(list):
    """The command line's reports, equal to the engine's but for their
    commands, which are the user's own command line with the engine's
    change made: the program first, then the engine's settings among the
    user's arguments, in their order (the source as typed, not by name)."""

    def __init__(self, reports, program, source_name):
        super().__init__(reports)
        self.program, self.source_name = program, source_name

    def __eq__(self, engine):
        if not isinstance(engine, list) or len(engine) != len(self):
            return False
        for mine, theirs in zip(self, engine):
            mine, theirs = json.loads(json.dumps(mine)), json.loads(json.dumps(theirs))
            typed = [d.pop("command", None) for d in mine["directions"]]
            wanted = [d.pop("command", None) for d in theirs["directions"]]
            if mine != theirs or [c is None for c in typed] != [c is None for c in wanted]:
                return False
            for line, command in zip(typed, wanted):
                if command is None or command[0] != "ravlin":
                    continue
                rest = iter(line[1:])
                settings = [arg for arg in command[1:] if arg != self.source_name]
                if line[0] != self.program or not all(arg in rest for arg in settings):
                    return False
        return True

    __hash__ = None


def via_cli(source, output=None, *, from_format=None, to_format=None, strict=None, limits=None, overwrite=False,
            stdin=b"") -> Run:
    args = ["--json"]
    if from_format:
        args += ["--from", from_format]
    if to_format:
        args += ["--to", to_format]
    if strict:
        args.append(f"--strict={strict}")
    for name, value in (limits or {}).items():
        args += ["--limit", f"{name}={value}"]
    if overwrite:
        args.append("--overwrite")
    args.append(source)
    if output:
        args += ["-o", output]
    done = subprocess.run([sys.executable, "-m", "ravlin", *args], input=stdin, capture_output=True, timeout=120)
    name = "stdin.txt" if source == "-" else os.path.basename(source)
    return Run(done.returncode, CliReports(json.loads(done.stderr), cli.find_program(), name), done.stdout or None,
               None)


RUNNERS = (("api", via_api), ("cli", via_cli))


# ---------------------------------------------------------------- the cases


class HelloWorldTest(TempDirTest):
    HELLO, MARKDOWN = b"Hello world", b"Hello world\n"

    def test_bytes_to_memory(self):
        result = ravlin.convert(input_bytes=self.HELLO, name="a.txt")
        self.assertTrue(result.ok, result.reports)
        self.assertEqual(
            (result.artifact, result.artifact_name, result.source_format, result.output_format, result.reports),
            (self.MARKDOWN, "a.md", "text", "markdown", []),
        )
        self.assertEqual(result.manifest_json, manifest("a.txt", "text", self.HELLO, "a.md", self.MARKDOWN))

        done = subprocess.run([sys.executable, "-m", "ravlin", "-"], input=self.HELLO, capture_output=True, timeout=120)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, self.MARKDOWN, b""))

    def test_path_to_memory(self):
        source = self.write("a.txt", self.HELLO)
        for via, run in RUNNERS:
            with self.subTest(via=via):
                got = run(source)
                self.assertEqual((got.exit, got.reports, got.artifact), (0, [], self.MARKDOWN))
                if got.manifest is not None:
                    self.assertEqual(got.manifest, manifest("a.txt", "text", self.HELLO, "a.md", self.MARKDOWN))

    def test_path_output_publishes_once_unless_overwritten(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                source = self.write(f"{via}/a.txt", self.HELLO)
                out = self.fresh_dir(f"{via}/out")
                target, sidecar = os.path.join(out, "a.md"), os.path.join(out, "a.md.ravlin.json")
                expected = manifest("a.txt", "text", self.HELLO, "a.md", self.MARKDOWN)

                got = run(source, target)
                self.assertEqual((got.exit, got.reports, got.artifact), (0, [], None))
                self.assertEqual(sorted(os.listdir(out)), ["a.md", "a.md.ravlin.json"])
                self.assertEqual(self.read(target), self.MARKDOWN)
                self.assertEqual(self.read(sidecar), expected)
                if got.manifest is not None:
                    self.assertEqual(got.manifest, expected)

                self.write(f"{via}/a.txt", b"Bye")
                got = run(source, target)
                self.assertEqual((got.exit, got.reports), (1, [destination_exists(target, "a.txt", target)]))
                self.assertEqual((self.read(target), self.read(sidecar)), (self.MARKDOWN, expected))

                got = run(source, target, overwrite=True)
                self.assertEqual((got.exit, got.reports), (0, []))
                self.assertEqual(sorted(os.listdir(out)), ["a.md", "a.md.ravlin.json"])
                self.assertEqual(self.read(target), b"Bye\n")
                self.assertEqual(self.read(sidecar), manifest("a.txt", "text", b"Bye", "a.md", b"Bye\n"))

                # A manifest alone is enough to refuse: it would describe another artifact.
                os.remove(target)
                got = run(source, target)
                self.assertEqual((got.exit, got.reports), (1, [destination_exists(sidecar, "a.txt", target)]))
                self.assertEqual(os.listdir(out), ["a.md.ravlin.json"])


    def test_output_is_never_the_input(self):
        # The input by its own name, through a symbolic link, and as the place of the manifest: refused with
        # or without --overwrite, and the input is as it was.
        for via, run in RUNNERS:
            for overwrite in (False, True):
                with self.subTest(via=via, overwrite=overwrite):
                    folder = f"{via}-{overwrite}"
                    notes = self.write(f"{folder}/notes.txt", self.HELLO)
                    os.symlink(notes, os.path.join(self.tmp, folder, "link.md"))
                    sidecar_of = self.write(f"{folder}/x.md.ravlin.json", self.HELLO)
                    here = os.path.join(self.tmp, folder)
                    for output, named, suggestion in ((notes, notes, "notes.md"),
                                                      (os.path.join(here, "link.md"), None, "link-converted.md"),
                                                      (os.path.join(here, "x.md"), sidecar_of, "x-converted.md")):
                        source = sidecar_of if named == sidecar_of else notes
                        got = run(source, output, overwrite=overwrite)
                        self.assertEqual((got.exit, got.reports),
                                         (2, [output_is_input(named or output, None, os.path.join(here, suggestion),
                                                              os.path.basename(source))]))
                    self.assertEqual(self.read(f"{folder}/notes.txt"), self.HELLO)
                    self.assertEqual(self.read(f"{folder}/x.md.ravlin.json"), self.HELLO)
                    self.assertEqual(sorted(os.listdir(os.path.join(self.tmp, folder))),
                                     ["link.md", "notes.txt", "x.md.ravlin.json"])

    def tree(self, folder):
        found = {}
        for top, _, files in os.walk(os.path.join(self.tmp, folder)):
            for name in files:
                with open(os.path.join(top, name), "rb") as f:
                    found[os.path.relpath(os.path.join(top, name), self.tmp)] = f.read()
        return found

    def test_input_among_the_pictures_is_never_replaced(self):
        # A picture an overwrite would delete (the previous output's, which this one does not have), and the
        # place a new picture is renamed to: neither may be the input. The DOCX's picture is text, so that a
        # published picture can be converted in turn.
        with open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "docx", "report.docx"), "rb") as f:
            docx = repacked(f.read(), replace={"word/media/rId22.png": b'<svg xmlns="http://www.w3.org/2000/svg"/>\n'})
        for via, run in RUNNERS:
            source = self.write(f"{via}/report.docx", docx)
            output = os.path.join(self.tmp, via, "report.md")
            self.assertEqual(run(source, output).exit, 0)
            picture = os.path.join(self.tmp, via, "report_media", "image-1.png")
            # The input by its path, then by other names made one by one (a hard link keeps it from being deleted,
            # and is refused all the same).
            for name, link in (("report_media/image-1.png", None), ("report_media/../report_media/image-1.png", None),
                               ("symbolic.svg", os.symlink), ("hard.svg", os.link)):
                if link:
                    link(picture, os.path.join(self.tmp, via, name))
                before = self.tree(via)
                with self.subTest(via=via, picture="previous", name=name):
                    got = run(os.path.join(self.tmp, via, name), output, from_format="text", overwrite=True)
                    self.assertEqual((got.exit, got.reports), (2, [output_is_input(picture, output)]))
                    self.assertEqual(self.tree(via), before)
            for overwrite in (False, True):
                with self.subTest(via=via, picture="new", overwrite=overwrite):
                    folder = f"{via}-{overwrite}"
                    source = self.write(f"{folder}/report_media/image-1.png", docx)
                    got = run(source, os.path.join(self.tmp, folder, "report.md"), from_format="docx",
                              overwrite=overwrite)
                    # (The engine finds this once the document is converted, after its notes.)
                    errors = [r for r in got.reports if r["severity"] == "error"]
                    self.assertEqual((got.exit, errors),
                                     (2, [output_is_input(source, os.path.join(self.tmp, folder, "report.md"))]))
                    self.assertEqual(self.tree(folder), {f"{folder}/report_media/image-1.png": docx})

    def test_a_link_to_a_stream_is_never_replaced(self):
        # An output, or its manifest, that leads to a process's descriptor: renamed over, the link would become
        # a file and the stream would get nothing. (The command line refuses these itself.)
        folder = self.fresh_dir("streams")
        with open(os.path.join(folder, "stream.txt"), "wb") as stream:
            fd = str(stream.fileno())
            source = self.write("notes.txt", self.HELLO)
            os.symlink(f"/proc/self/fd/{fd}", os.path.join(folder, "fd.md"))
            os.symlink("/dev/stdout", os.path.join(folder, "stdout.md"))
            os.symlink(f"/dev/fd/{fd}", os.path.join(folder, "hop"))
            os.symlink("hop", os.path.join(folder, "chain.md"))
            os.symlink(f"/proc/{os.getpid()}/fd/{fd}", os.path.join(folder, "side.md.ravlin.json"))
            os.symlink("/proc/thread-self/fd", os.path.join(folder, "fds"))
            links = {name: os.readlink(os.path.join(folder, name)) for name in os.listdir(folder)
                     if os.path.islink(os.path.join(folder, name))}
            cases = [  # (output, the path refused, its descriptor)
                ("fd.md", "fd.md", fd),
                ("stdout.md", "stdout.md", "1"),
                ("chain.md", "chain.md", fd),
                ("side.md", "side.md.ravlin.json", fd),
                (f"fds/{fd}", f"fds/{fd}", fd),
                (f"/proc/self/fd/{fd}", f"/proc/self/fd/{fd}", fd),
            ]
            for output, named, descriptor in cases:
                for overwrite in (False, True):
                    with self.subTest(output=output, overwrite=overwrite):
                        got = via_api(source, os.path.join(folder, output), overwrite=overwrite)
                        self.assertEqual((got.exit, got.reports),
                                         (2, [output_is_a_stream(os.path.join(folder, named), descriptor)]))
                        self.assertEqual({name: os.readlink(os.path.join(folder, name)) for name in links}, links)
                        self.assertEqual(sorted(os.listdir(folder)), sorted([*links, "stream.txt"]))
        self.assertEqual(self.read("streams/stream.txt"), b"")
        # A link to a file of one's own is replaced as any output is, with overwrite.
        os.symlink("stream.txt", os.path.join(folder, "mine.md"))
        self.assertEqual(via_api(source, os.path.join(folder, "mine.md"), overwrite=True).exit, 0)
        self.assertFalse(os.path.islink(os.path.join(folder, "mine.md")))
        self.assertEqual(self.read("streams/stream.txt"), b"")


class FormatChoiceTest(TempDirTest):
    TABLE = b"| a   | b   |\n| --- | --- |\n| 1   | 2   |\n"
    # RTF has a content signature.
    RTF = b"{\\rtf1 hi}"

    def test_formats_chosen(self):
        # (input name, bytes, options, exit status, report codes, artifact). Every case runs as a file
        # through the API and the command line.
        cases = [
            ("notes.TXT", b"Hello world", {}, 0, [], b"Hello world\n"),
            ("notes.text", b"Hello world", {}, 0, [], b"Hello world\n"),
            ("data.CSV", b"a,b\n1,2\n", {}, 0, [], self.TABLE),
            ("data.tsv", b"a\tb\n1\t2\n", {}, 0, [], self.TABLE),
            # A known extension of a path is believed; its content is never examined.
            ("a.txt", self.RTF, {}, 0, [], b"{\\\\rtf1 hi}\n"),
            # An unknown extension is looked at: an RTF signature.
            ("a.bin", self.RTF, {}, 0, [], b"hi\n"),
            ("a.dat", b"Hello world", {}, 2, ["core.undetectable-input-format"], None),
            ("README", b"Hello world", {}, 2, ["core.undetectable-input-format"], None),
            ("a.dat", b"Hello world", {"from_format": "text"}, 0, [], b"Hello world\n"),
            ("a.txt", b"a,b\n1,2\n", {"from_format": "csv"}, 0, [], self.TABLE),
            ("a.csv", b"a,b\n1,2\n", {"from_format": "text"}, 0, [], b"a,b\n1,2\n"),
            ("a.txt", self.RTF, {"from_format": "rtf"}, 0, [], b"hi\n"),
            ("a.txt", b"hi", {"from_format": "tsv"}, 2, ["core.unknown-input-format"], None),
            ("a.txt", b"hi", {"from_format": "tsv", "to_format": "html"}, 2, ["core.unknown-input-format"], None),
            ("a.txt", b"hi", {"to_format": "Markdown"}, 2, ["core.unknown-output-format"], None),
        ]
        for name, data, options, status, codes, artifact in cases:
            source = self.write(name, data)
            for via, run in RUNNERS:
                with self.subTest(name=name, data=data, options=options, via=via):
                    got = run(source, **options)
                    self.assertEqual(
                        (got.exit, [r["code"] for r in got.reports], got.artifact), (status, codes, artifact)
                    )

    def test_bytes_are_classified_by_content(self):
        # (name, bytes, report codes, artifact)
        cases = [
            ("a.bin", self.RTF, [], b"hi\n"),
            ("a.txt", self.RTF, ["core.extension-mismatch"], b"hi\n"),
            # A ZIP archive naming none of the known members never overrides the name.
            ("a.txt", b"PK\x03\x04 zip", [], b"PK\x03\x04 zip\n"),
            ("a.csv", b"a,b\n1,2\n", [], self.TABLE),
            ("notes", b"Hello world", ["core.undetectable-input-format"], None),
        ]
        for name, data, codes, artifact in cases:
            with self.subTest(name=name, data=data):
                result = ravlin.convert(input_bytes=data, name=name)
                self.assertEqual(([r["code"] for r in result.reports], result.artifact), (codes, artifact))

    def test_report_texts(self):
        rtf_named_txt = ravlin.convert(input_bytes=self.RTF, name="a.txt")
        self.assertEqual(rtf_named_txt.reports[0], extension_mismatch("a.txt", "text", "rtf"))
        self.assertEqual(len(rtf_named_txt.reports), 1)

        source = self.write("a.txt", b"hi")
        cases = [
            ({"from_format": "tsv"}, unknown_format("input", "tsv", "a.txt", suggestion="csv")),
            ({"from_format": "txet"}, unknown_format("input", "txet", "a.txt", suggestion="text")),
            ({"from_format": "PDF"}, unknown_format("input", "PDF", "a.txt")),
            ({"from_format": "tsv", "to_format": "html"}, unknown_format("input", "tsv", "a.txt", suggestion="csv")),
            ({"to_format": "Markdown"}, unknown_format("output", "Markdown", "a.txt", suggestion="markdown")),
            ({"to_format": "html"}, unknown_format("output", "html", "a.txt")),
        ]
        for options, expected in cases:
            for via, run in RUNNERS:
                with self.subTest(options=options, via=via):
                    self.assertEqual(run(source, **options).reports, [expected])
        for via, run in RUNNERS:
            with self.subTest("undetectable", via=via):
                self.assertEqual(run(self.write("notes", b"hi")).reports, [undetectable("notes")])


class CellParser(html.parser.HTMLParser):
    """The cells of the one table cmark-gfm made, as {"thead": rows, "tbody": rows}. Markup inside a cell
    is kept as text, so that a cell that was meant to be literal and was not shows it."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sections, self.section, self.cell, self.outside = {"thead": [], "tbody": []}, None, None, []

    def handle_starttag(self, tag, attrs):
        if tag in self.sections:
            self.section = tag
        elif tag == "tr":
            self.sections[self.section].append([])
        elif tag in ("th", "td"):
            self.cell = []
        elif self.cell is not None:
            self.cell.append(f"<{tag}>")
        elif tag != "table":
            self.outside.append(tag)

    def handle_endtag(self, tag):
        if tag in ("th", "td"):
            self.sections[self.section][-1].append("".join(self.cell))
            self.cell = None
        elif self.cell is not None:
            self.cell.append(f"</{tag}>")

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)
        elif data.strip():
            self.outside.append(data)

    def handle_comment(self, data):
        (self.cell if self.cell is not None else self.outside).append(f"<!--{data}-->")


def gfm_html(markdown: bytes) -> str:
    done = subprocess.run([CMARK_GFM, "-e", "table"], input=markdown, capture_output=True, check=True,
                          env=ORACLE_ENV)
    return done.stdout.decode()


def gfm_table(markdown: bytes):
    parser = CellParser()
    parser.feed(gfm_html(markdown))
    parser.close()
    assert not parser.outside, f"not one table: {parser.outside}"
    return parser.sections["thead"], parser.sections["tbody"]


class CsvTest(TempDirTest):
    def test_tables_mean_what_the_fields_say(self):
        # (name, bytes, header, body rows, reports); cmark-gfm reads the Markdown back.
        cases = [
            ("quoted.csv", b'name,note\r\n"Smith, J","said ""hi""\nthen left"\r\n"a\r\n\r\nb",x\n', ["name", "note"],
             [["Smith, J", 'said "hi" then left'], ["a b", "x"]], [cell_line_breaks(3)]),
            # A quote that does not begin its field is an ordinary byte, as in spreadsheet programs.
            ("mid-field.csv", b'a,b\nx"1,2"y,"",\nsay "hi" now,Bob\nBob,5\'10"\n', ["a", "b", "", ""],
             [['x"1', '2"y', "", ""], ['say "hi" now', "Bob", "", ""], ["Bob", "5'10\"", "", ""]],
             [ragged_rows(1)]),
            ("tabs.tsv", b"a\tb\n1,2\t3\n", ["a", "b"], [["1,2", "3"]], []),
            ("tabs.csv", b"a\tb\n1\t2\n", ["a", "b"], [["1", "2"]], []),
            ("literal.csv",
             b"text,more\n*x*,|\n<b>,a_b_\n`c`,[l](u)\n# h,1. x\n&amp;,- y\n",
             ["text", "more"],
             [["*x*", "|"], ["<b>", "a_b_"], ["`c`", "[l](u)"], ["# h", "1. x"], ["&amp;", "- y"]], []),
            ("ragged.csv", b"a,b\n1,2,3\n4\n\n", ["a", "b", ""], [["1", "2", "3"], ["4", "", ""]],
             [ragged_rows(2)]),
            ("header-only.csv", b"a,b", ["a", "b"], [], []),
            # A byte order mark from a spreadsheet export is not part of the first header cell.
            ("bom.csv", b"\xef\xbb\xbfid,name\n1,x\n", ["id", "name"], [["1", "x"]], []),
        ]
        for name, data, header, body, reports in cases:
            source = self.write(name, data)
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(source)
                    self.assertEqual((got.exit, got.reports), (0, reports))
                    self.assertEqual(gfm_table(got.artifact), ([header], body), got.artifact)

    def test_pipe_table_layout(self):
        result = ravlin.convert(input_bytes=b"a,b\n1,2\n", name="t.csv")
        self.assertEqual(result.artifact, b"| a   | b   |\n| --- | --- |\n| 1   | 2   |\n")
        # A ragged row is a structural note, and the manifest carries it without its exit class.
        data = b"a,b\n1,2,3\n"
        result = ravlin.convert(input_bytes=data, name="t.csv")
        self.assertEqual(result.manifest_json, manifest("t.csv", "csv", data, "t.md", result.artifact,
                                                        reports=[ragged_rows(1)]))

    def test_unreadable_input_is_refused(self):
        cases = [
            ("open.csv", b'a,b\n"1,2\n', UNTERMINATED_QUOTE),
            ("latin1.csv", b"name\nJos\xe9\n", CSV_INVALID_UTF8),
            ("latin1.txt", b"Jos\xe9\n", TEXT_INVALID_UTF8),
        ]
        for name, data, expected in cases:
            source = self.write(name, data)
            out = self.fresh_dir(name + ".out")
            for via, run in RUNNERS:
                with self.subTest(name=name, via=via):
                    got = run(source, os.path.join(out, "x.md"))
                    self.assertEqual((got.exit, got.reports, got.manifest), (1, [read_at(expected, name)], None))
                    self.assertEqual(os.listdir(out), [])


class TextTest(unittest.TestCase):
    def test_paragraphs_and_literal_text(self):
        cases = [
            (b"one\r\ntwo\r\n\r\n \t\r\nthree", "<p>one\ntwo</p>\n<p>three</p>\n"),
            (b"# not a heading\n- nor a list\n1. nor this\n> nor a quote",
             "<p># not a heading\n- nor a list\n1. nor this\n&gt; nor a quote</p>\n"),
            (b"*not emphasis* [no](link) <b>raw</b> `no code` &amp; a_b_",
             "<p>*not emphasis* [no](link) &lt;b&gt;raw&lt;/b&gt; `no code` &amp;amp; a_b_</p>\n"),
        ]
        for data, expected in cases:
            with self.subTest(data=data):
                result = ravlin.convert(input_bytes=data, name="t.txt")
                self.assertEqual(result.reports, [])
                self.assertEqual(gfm_html(result.artifact), expected, result.artifact)


class LimitsAndStrictnessTest(TempDirTest):
    HELLO = ("a.txt", b"Hello world")  # 11 bytes in, 12 bytes of Markdown out
    GRID = ("g.csv", b"a,b\n1,2\n3,4\n")  # a table, its body and six cells: 8 units of lowering work
    RAGGED = ("r.csv", b"a,b\n1,2,3\n")
    LINES = ("l.csv", b'a,b\n"1\n2",3\n')

    def test_boundaries(self):
        # (input, options, exit status, reports given the input path)
        cases = [
            (self.HELLO, {"limits": {"max_input_bytes": 11}}, 0, lambda path: []),
            (self.HELLO, {"limits": {"max_input_bytes": 10}}, 3, lambda path: [input_too_large(path, 11, 10)]),
            (self.HELLO, {"limits": {"max_output_bytes": 12}}, 0, lambda path: []),
            (self.HELLO, {"limits": {"max_output_bytes": 11}}, 3,
             lambda path: [output_too_large("out.md", 11, 12, "a.txt")]),
            (self.GRID, {"limits": {"max_lowering_work": 8}}, 0, lambda path: []),
            (self.GRID, {"limits": {"max_lowering_work": 7}}, 3,
             lambda path: [lowering_work_exhausted("g.csv", 7, 8)]),
            (self.RAGGED, {}, 0, lambda path: [ragged_rows(1)]),
            (self.RAGGED, {"strict": "content"}, 0, lambda path: [ragged_rows(1)]),
            (self.RAGGED, {"strict": "structure"}, 1,
             lambda path: [ragged_rows(1), strict_refused("r.csv", "structure")]),
            (self.RAGGED, {"strict": "exact"}, 1, lambda path: [ragged_rows(1), strict_refused("r.csv", "exact")]),
            (self.HELLO, {"strict": "exact"}, 0, lambda path: []),
            # Line breaks in a field become spaces: a presentation loss, which only exact refuses.
            (self.LINES, {"strict": "structure"}, 0, lambda path: [cell_line_breaks(1)]),
            (self.LINES, {"strict": "exact"}, 1, lambda path: [cell_line_breaks(1), strict_refused("l.csv", "exact")]),
        ]
        for index, ((name, data), options, status, reports) in enumerate(cases):
            source = self.write(f"{index}/{name}", data)
            for via, run in RUNNERS:
                with self.subTest(name=name, options=options, via=via):
                    out = self.fresh_dir(f"{index}/{via}")
                    got = run(source, os.path.join(out, "out.md"), **options)
                    self.assertEqual((got.exit, got.reports), (status, reports(source)))
                    self.assertEqual(sorted(os.listdir(out)), ["out.md", "out.md.ravlin.json"] if status == 0 else [])

    def test_named_limits_and_their_suggestions(self):
        # (input, limit, value, suggestion): each stops the reader; the suggested value, what the whole
        # input needs, counted on past the limit, then converts it.
        cases = [
            (self.HELLO, "max_nodes", 3, 4),  # a paragraph, two words and a space
            (self.HELLO, "max_decoded_text_bytes", 6, 10),  # two words of 5 bytes
            (self.GRID, "max_nodes", 12, 24),  # a table, its head and body, three rows of two cells and leaves
            (("big.csv", b"a,b\n" + b"1,2\n" * 100), "max_nodes", 400, 710),
            (("page.html", b"<p>a</p>" * 100), "max_nodes", 40, 200),
        ]
        for index, ((name, data), limit, value, expected) in enumerate(cases):
            source = self.write(f"{index}/{name}", data)
            fmt = os.path.splitext(name)[1][1:] if name.endswith((".csv", ".html")) else "text"
            for via, run in RUNNERS:
                with self.subTest(name=name, limit=limit, via=via):
                    got = run(source, limits={limit: value})
                    self.assertEqual((got.exit, got.reports), (3, [limit_exhausted(name, fmt, limit, value, expected)]))
                    command = got.reports[0]["directions"][0]["command"]
                    suggested, suggestion = command[command.index("--limit") + 1].split("=")
                    got = run(source, limits={suggested: int(suggestion)})
                    self.assertEqual((got.exit, got.reports), (0, []))

    def test_memory_output_boundary(self):
        for limit, ok in ((12, True), (11, False)):
            with self.subTest(limit=limit):
                result = ravlin.convert(input_bytes=b"Hello world", name="a.txt", limits={"max_output_bytes": limit})
                self.assertEqual(result.ok, ok)
                self.assertEqual(result.reports, [] if ok else [output_too_large("a.md", limit, 12, "a.txt")])
                self.assertEqual(result.artifact, b"Hello world\n" if ok else None)


class SidecarTest(TempDirTest):
    # Preservation data of another reader, as a tool might have left it: not canonical.
    FOREIGN = {"orvex.ravlin.pdf": {"version": 1, "data": {"z": [1, {"y": None, "b": True}], "a": "x"}}}
    CARRIED = {"orvex.ravlin.pdf": {"data": {"a": "x", "z": [1, {"b": True, "y": None}]}, "version": 1}}

    def test_sidecar_trusted_until_the_input_changes(self):
        for via, run in RUNNERS:
            with self.subTest(via=via):
                source = self.write(f"{via}/a.txt", b"Hello world")
                # An earlier run published notes.txt and, beside it, notes.txt.ravlin.json: the sidecar
                # of notes.txt when notes.txt is converted in turn.
                notes = os.path.join(self.tmp, via, "notes.txt")
                sidecar = notes + ".ravlin.json"
                self.assertEqual(run(source, notes).exit, 0)
                with open(sidecar) as f:
                    earlier = json.load(f)
                earlier["plugins"] = self.FOREIGN
                with open(sidecar, "w") as f:
                    json.dump(earlier, f, indent=2)

                got = run(notes, os.path.join(self.tmp, via, "trusted.md"))
                self.assertEqual((got.exit, got.reports), (0, []))
                self.assertEqual(
                    self.read(f"{via}/trusted.md.ravlin.json"),
                    manifest("notes.txt", "text", b"Hello world\n", "trusted.md", b"Hello world\n",
                             plugins=self.CARRIED),
                )

                self.write(f"{via}/notes.txt", b"Hello world, edited\n")
                got = run(notes, os.path.join(self.tmp, via, "stale.md"))
                warning = stale_sidecar(sidecar, "notes.txt")
                self.assertEqual((got.exit, got.reports), (0, [warning]))
                self.assertEqual(
                    self.read(f"{via}/stale.md.ravlin.json"),
                    manifest("notes.txt", "text", b"Hello world, edited\n", "stale.md", b"Hello world, edited\n",
                             reports=[warning]),
                )

                # A bytes input has no place on disk, so it has no sidecar.
                if via == "api":
                    result = ravlin.convert(input_bytes=b"Hello world, edited\n", name="notes.txt")
                    self.assertEqual(result.reports, [])


if __name__ == "__main__":
    unittest.main()
