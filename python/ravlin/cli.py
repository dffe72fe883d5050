"""The ravlin command line.

Exit status: 0 converted, 1 the conversion failed, 2 usage error (a bad command
line or a request the engine refused as usage), 3 a resource limit stopped it,
130 interrupted.

Every run imports this module, so it keeps to what a conversion needs: the
arguments are parsed here rather than by argparse, and json is imported only
to read reports there are any of.
"""

from __future__ import annotations

import os
import sys

import ravlin
from ravlin._limits import LIMITS, MAXIMA, check_limit

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Optional, Sequence

EXIT_CONVERTED = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_LIMIT = 3
EXIT_INTERRUPTED = 130

# A bare --strict is the gentlest refusal: stop only when content would be dropped.
BARE_STRICT = "content"
STDIN_NAME = "stdin.txt"
STDOUT = "-"

USAGE = "usage: ravlin [OPTIONS] INPUT [-o OUTPUT]"


def _limits_help() -> str:
    width = max(len(name) for name, _, _ in LIMITS)
    rows = [f"  {name:<{width}}  {default:>10}  {most}" for name, default, most in LIMITS]
    return "\n".join([f"  {'NAME':<{width}}  {'default':>10}  largest value"] + rows)


HELP = f"""{USAGE}

Convert a document to GitHub-flavoured Markdown. Without -o, or with -o -,
the Markdown goes to standard output. With -o OUTPUT the Markdown is
published at OUTPUT, its images beside it and its manifest as
OUTPUT.ravlin.json; missing directories of OUTPUT are created. Reports go to
standard error.

  INPUT                the document to convert; - reads standard input
  -o, --output OUTPUT  where to write the Markdown (- for standard output)
  --from FORMAT        read INPUT as FORMAT instead of detecting its format
  --to FORMAT          the output format (only markdown)
  --strict[=LEVEL]     refuse to convert when the Markdown would lose more
                       than LEVEL allows: content (the meaning of a bare
                       --strict), structure or exact; off by default
  --limit NAME=VALUE   set a resource limit to a whole number from 1 to its
                       largest value below (repeatable)
  --overwrite          replace existing output files
  --preserve-facets    keep the source details Markdown cannot show in the
                       manifest
  --json               print the reports as JSON on standard error
  -h, --help           show this help and exit
  --version            print the version and exit

Resource limits:
{_limits_help()}

Exit status: 0 converted, 1 the conversion failed, 2 usage error, 3 a
resource limit stopped it, 130 interrupted.
"""


class UsageError(Exception):
    """A command line that cannot be run; the message says why."""


class _OutputError(Exception):
    """The output's directory could not be made ready."""


class Invocation:
    """A parsed command line."""

    def __init__(self):
        self.input: Optional[str] = None
        self.output: Optional[str] = None
        self.from_format: Optional[str] = None
        self.to_format: Optional[str] = None
        self.strict: Optional[str] = None
        self.limits: dict = {}
        self.overwrite = False
        self.preserve_facets = False
        self.json = False
        self.action: Optional[str] = None  # "help" or "version"


_VALUED = {"--from": "FORMAT", "--to": "FORMAT", "--limit": "NAME=VALUE", "--output": "OUTPUT", "-o": "OUTPUT"}
_FLAGS = {"--overwrite", "--preserve-facets", "--json", "--strict", "--help", "-h", "--version"}


def _limit(text: str) -> tuple:
    name, equals, value = text.partition("=")
    if not equals or not name:
        raise UsageError(f"--limit takes NAME=VALUE, not {text!r}")
    if name not in MAXIMA:
        raise UsageError(f"unknown limit {name!r}; the limits are: {', '.join(MAXIMA)}")
    if not value.isascii() or not value.isdigit():
        raise UsageError(f"limit {name} takes a whole number, not {value!r}")
    try:
        check_limit(name, int(value))
    except ValueError as error:
        raise UsageError(str(error)) from None
    return name, int(value)


def parse_args(argv: Sequence[str], need_input: bool = True) -> Invocation:
    """The command line as an Invocation; UsageError for one that cannot run.
    --help and --version win over anything else on the line."""
    got = Invocation()
    positional = []
    args = list(argv)
    i = 0
    while i < len(args):
        arg = args[i]
        i += 1
        if arg == "--":
            positional.extend(args[i:])
            break
        if arg == "-" or not arg.startswith("-"):
            positional.append(arg)
            continue
        if arg.startswith("--"):
            name, equals, attached = arg.partition("=")
        elif arg.startswith("-o") and len(arg) > 2:
            name, equals, attached = "-o", "=", arg[2:]
        else:
            name, equals, attached = arg, "", ""
        if name in ("--help", "-h", "--version"):
            if equals:
                raise UsageError(f"{name} takes no value")
            got.action = got.action or ("version" if name == "--version" else "help")
            continue
        if name == "--strict":
            if equals and attached not in ravlin.STRICT_LEVELS:
                raise UsageError(f"--strict takes {', '.join(ravlin.STRICT_LEVELS)}, not {attached!r}")
            # The level must be attached, so that "--strict INPUT" keeps its input.
            got.strict = attached if equals else BARE_STRICT
            continue
        if name in _FLAGS:
            if equals:
                raise UsageError(f"{name} takes no value")
            setattr(got, name[2:].replace("-", "_"), True)
            continue
        if name not in _VALUED:
            raise UsageError(f"unknown option {name}")
        if not equals:
            if i == len(args):
                raise UsageError(f"{name} needs {_VALUED[name]}")
            attached = args[i]
            i += 1
        if name == "--limit":
            limit, value = _limit(attached)
            got.limits[limit] = value
        elif name in ("-o", "--output"):
            got.output = attached
        elif name == "--from":
            got.from_format = attached
        else:
            got.to_format = attached
    if got.action or (not need_input and not positional):
        return got
    if not positional:
        raise UsageError("missing INPUT, the document to convert")
    if len(positional) > 1:
        raise UsageError(f"one INPUT at a time, not {len(positional)}: {' '.join(positional)}")
    got.input = positional[0]
    return got


# --------------------------------------------------------------- reports

# What the error names in reports mean, as the operating system's messages say it.
ERROR_WORDS = {
    "FileNotFound": "no such file or directory",
    "NotDir": "a part of the path is not a directory",
    "IsDir": "it is a directory",
    "AccessDenied": "permission denied",
    "PermissionDenied": "operation not permitted",
    "ReadOnlyFileSystem": "read-only file system",
    "NoSpaceLeft": "no space left on the device",
    "DiskQuota": "disk quota exceeded",
    "FileTooBig": "file too large",
    "PathAlreadyExists": "it already exists",
    "NameTooLong": "file name too long",
    "SymLinkLoop": "too many levels of symbolic links",
    "NotRegularFile": "not a regular file",
    "FileBusy": "the file is busy",
    "InputOutput": "input/output error",
    "TooManyOpenFiles": "too many open files",
    "CrossDevice": "the paths are on different devices",
    "Unsupported": "not supported by the file system",
    "SystemResources": "the system is out of resources",
    "Unexpected": "the file ended before its measured size",
    "Unknown": "an unknown error",
}

_INPUT_STEPS = ("open the input file", "stat the input file", "read the input file")

# Advice for failed file steps where the engine's, chosen by the error alone,
# does not fit: a missing input has no parent directory to create.
_INPUT_ADVICE = {
    "FileNotFound": ("Check the input's name",
                     "There is no file at that path: check its spelling and the directory you run ravlin from."),
    "NotDir": ("Check the input's path", "A part of the path before the file's name is not a directory."),
    "IsDir": ("Name a file", "That path is a directory: name the document inside it."),
    "AccessDenied": ("Check the permissions", "Your user may not read that file: check its permissions."),
    "PermissionDenied": ("Check the permissions", "Your user may not read that file: check its permissions."),
    "NotRegularFile": ("Name a regular file",
                       "That path is a device, a pipe or a socket: to convert what a program writes, pipe it "
                       "into ravlin and give - as the INPUT."),
}
_OUTPUT_ADVICE = {
    "IsDir": ("Name the Markdown file",
              "That path is a directory: give -o the path of the file to write, such as a name ending in .md "
              "inside it."),
}


def _in_words(text: str) -> str:
    """Error names between backquotes ("`FileNotFound`") as words."""
    for name, words in ERROR_WORDS.items():
        text = text.replace(f"`{name}`", words).replace(f"({name})", f"({words})")
    return text


def _error_name(text: str) -> Optional[str]:
    """The last name between backquotes in `text`, when it is an error name."""
    end = text.rfind("`")
    start = text.rfind("`", 0, end) if end > 0 else -1
    name = text[start + 1 : end] if start >= 0 else ""
    return name if name in ERROR_WORDS else None


_SAFE = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-")


def shell_quote(arg: str) -> str:
    """`arg` as a POSIX shell reads it back (shlex.quote, without its import)."""
    if arg and all(c in _SAFE for c in arg):
        return arg
    return "'" + arg.replace("'", "'\"'\"'") + "'"


def suggested_command(command: Sequence[str], invocation: Optional[Invocation]) -> list:
    """The engine's suggested command made pasteable: the user's own command
    line, with the engine's options applied, the input and output as typed."""
    if invocation is None or invocation.input is None or not command or command[0] != "ravlin":
        return list(command)
    got = invocation
    # The engine names the input by its base name, which may begin with "-":
    # it goes, and the path as typed takes its place.
    rest = list(command[1:])
    name = STDIN_NAME if got.input == "-" else os.path.basename(got.input.rstrip("/"))
    for i in range(len(rest) - 1, -1, -1):
        if rest[i] == name and (i == 0 or rest[i - 1] not in _VALUED):
            del rest[i]
            break
    try:
        engine = parse_args(rest, need_input=False)
    except UsageError:
        return list(command)
    if engine.input is not None:
        return list(command)
    args = ["ravlin"]
    from_format = engine.from_format or got.from_format
    to_format = engine.to_format or got.to_format
    if from_format is not None:
        args += ["--from", from_format]
    if to_format is not None:
        args += ["--to", to_format]
    strict = engine.strict or got.strict
    if strict is not None:
        args.append(f"--strict={strict}")
    for name, value in {**got.limits, **engine.limits}.items():
        args += ["--limit", f"{name}={value}"]
    if engine.overwrite or got.overwrite:
        args.append("--overwrite")
    if got.preserve_facets:
        args.append("--preserve-facets")
    output = engine.output if engine.output is not None else got.output
    if output is not None:
        args += ["-o", output]
    if got.input.startswith("-") and got.input != "-":
        args.append("--")
    args.append(got.input)
    return args


def _wrap(text: str, indent: str, width: int) -> list:
    lines, line = [], indent
    for word in text.split():
        if len(line) > len(indent) and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = indent
        line += (" " if len(line) > len(indent) else "") + word
    if len(line) > len(indent):
        lines.append(line)
    return lines


def _terminal_width() -> int:
    try:
        return max(40, min(100, os.get_terminal_size(sys.stderr.fileno()).columns))
    except (OSError, ValueError, AttributeError):
        return 100


def format_report(report: dict, invocation: Optional[Invocation] = None, width: int = 100) -> str:
    """One report as a person reads it: its headline, what happened, what it
    means, and each direction with the command to run."""
    code = report.get("code", "")
    headline = f"{report.get('severity', 'error')}: {report.get('title', '')} [{code}]"
    if report.get("count", 1) > 1:
        headline += f", {report['count']} times"
    if report.get("loss"):
        headline += f", {report['loss']} loss"
    problem = report.get("problem", "")
    directions = list(report.get("directions", []))
    samples = report.get("samples") or [{}]
    if code == "core.file-operation-failed" and samples[0].get("kind") == "path":
        # Name the file, as typed, and say what went wrong in words.
        step, path = samples[0].get("operation", ""), samples[0].get("path", "")
        error = _error_name(problem)
        words = ERROR_WORDS.get(error, error or "")
        problem = f"I could not {step} `{path}`: {words}."
        advice = (_INPUT_ADVICE if step in _INPUT_STEPS else _OUTPUT_ADVICE).get(error)
        if advice:
            directions = [{"title": advice[0], "explanation": advice[1]}]
    lines = [headline]
    for text in (problem, report.get("consequence", "")):
        if text:
            lines += _wrap(_in_words(text), "  ", width)
    for direction in directions:
        title, explanation = direction.get("title", ""), direction.get("explanation", "")
        lines += _wrap(f"{title}: {explanation}" if explanation else title, "  ", width)
        if direction.get("command"):
            lines.append("      " + " ".join(shell_quote(a) for a in suggested_command(direction["command"],
                                                                                         invocation)))
        if "replacement" in direction:
            lines.append("  replacement: " + direction["replacement"])
    return "\n".join(lines)


def exit_status(result: ravlin.ConversionResult) -> int:
    if result.ok:
        return EXIT_CONVERTED
    if result._status == 2 or result._exit_class == 1:
        return EXIT_USAGE
    if result._exit_class == 2:
        return EXIT_LIMIT
    return EXIT_FAILED


# --------------------------------------------------------------- running


def _say(message: str) -> None:
    sys.stderr.write(f"ravlin: {message}\n")
    sys.stderr.flush()


def _write_stdout(data: bytes) -> None:
    try:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        # The reader went away; keep the interpreter from complaining at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())


def _make_parents(output: str) -> list:
    """Creates the missing directories of `output`'s parent, as mkdir -p would;
    returns those it created, outermost first."""
    parent = os.path.dirname(output)
    missing = []
    while parent and not os.path.isdir(parent):
        missing.append(parent)
        up = os.path.dirname(parent)
        if up == parent:
            break
        parent = up
    made = []
    for directory in reversed(missing):
        try:
            os.mkdir(directory)
        except FileExistsError:
            if not os.path.isdir(directory):
                _remove_made(made)
                raise UsageError(f"cannot create the directory {directory} for {output}: a file is in the way")
            continue
        except OSError as error:
            _remove_made(made)
            raise _OutputError(f"cannot create the directory {directory} for {output}: "
                               f"{(error.strerror or str(error)).lower()}")
        made.append(directory)
    return made


def _remove_made(made: list) -> None:
    """Removes the directories this run created, innermost first, as long as
    they are still empty."""
    for directory in reversed(made):
        try:
            os.rmdir(directory)
        except OSError:
            break


def _state(path: str):
    try:
        st = os.lstat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_mtime_ns, st.st_size)


def _run_engine(arguments: dict):
    """ravlin.convert on a thread of its own, so that Ctrl-C reaches this one
    (a call into the library cannot be interrupted)."""
    import _thread

    done = _thread.allocate_lock()
    done.acquire()
    box = {}

    def work():
        try:
            box["result"] = ravlin.convert(**arguments)
        except BaseException as error:  # handed to the main thread
            box["error"] = error
        finally:
            done.release()

    _thread.start_new_thread(work, ())
    done.acquire()
    if "error" in box:
        raise box["error"]
    return box["result"]


def _interrupted(watched: Sequence[str], before: list) -> int:
    changed = [path for path, state in zip(watched, before) if _state(path) != state]
    if not watched:
        _say("interrupted; nothing was written")
    elif not changed:
        _say("interrupted; nothing was published")
    else:
        _say(f"interrupted; already published: {', '.join(changed)}")
    # The engine's thread may still be working: end the process without
    # waiting for it (nothing of the Markdown went to standard output yet).
    os._exit(EXIT_INTERRUPTED)


def run(invocation: Invocation) -> int:
    got = invocation
    if got.action == "help":
        sys.stdout.write(HELP)
        return EXIT_CONVERTED
    if got.action == "version":
        sys.stdout.write(f"ravlin {ravlin.__version__}\n")
        return EXIT_CONVERTED

    to_stdout = got.output is None or got.output == STDOUT
    watched: list = []
    made: list = []
    if not to_stdout:
        if os.path.isdir(got.output):
            raise UsageError(f"-o {got.output} is a directory: name the Markdown file to write, such as "
                             f"{os.path.join(got.output, 'document.md')}")
        try:
            made = _make_parents(got.output)
        except _OutputError as error:
            _say(str(error))
            return EXIT_FAILED
        watched = [got.output, got.output + ".ravlin.json"]
    before = [_state(path) for path in watched]
    try:
        if got.input == "-":
            source = {"input_bytes": sys.stdin.buffer.read(), "name": STDIN_NAME}
        else:
            source = {"input": got.input}
        result = _run_engine(dict(
            output=None if to_stdout else got.output,
            from_format=got.from_format,
            to_format=got.to_format,
            strict=got.strict,
            limits=got.limits,
            overwrite=got.overwrite,
            preserve_facets=got.preserve_facets,
            **source,
        ))
    except KeyboardInterrupt:
        return _interrupted(watched, before)
    except ValueError as error:
        _remove_made(made)
        raise UsageError(str(error)) from None
    except (ravlin.LibraryNotFoundError, ravlin.EngineStartError) as error:
        _remove_made(made)
        _say(str(error))
        return EXIT_FAILED
    if not result.ok:
        _remove_made(made)

    try:
        if got.json:
            sys.stderr.flush()
            sys.stderr.buffer.write(result.reports_json + b"\n")
            sys.stderr.buffer.flush()
        elif result.reports_json != b"[]":
            width = _terminal_width()
            sys.stderr.write("".join(format_report(r, got, width) + "\n" for r in result.reports))
            sys.stderr.flush()
        if result.ok and result.artifact is not None:
            _write_stdout(result.artifact)
            if result.resources:
                _say(f"{len(result.resources)} media file(s) were not written; use -o FILE to publish them")
    except KeyboardInterrupt:
        if to_stdout and result.ok:
            _say("interrupted while writing the Markdown to standard output")
            return EXIT_INTERRUPTED
        return _interrupted(watched, before)
    return exit_status(result)


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        try:
            invocation = parse_args(sys.argv[1:] if argv is None else argv)
            return run(invocation)
        except UsageError as error:
            sys.stderr.write(f"{USAGE}\nravlin: {error}\nTry 'ravlin --help' for more information.\n")
            return EXIT_USAGE
    except KeyboardInterrupt:
        _say("interrupted; nothing was published")
        return EXIT_INTERRUPTED
