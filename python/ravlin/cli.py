"""The ravlin command line.

Exit status: 0 converted, 1 the conversion failed, 2 usage error (a bad command
line or a request the engine refused as usage), 3 a resource limit stopped it.
"""

from __future__ import annotations

import argparse
import os
import re
import shlex
import sys
import textwrap
from typing import Optional, Sequence

import ravlin

EXIT_CONVERTED = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_LIMIT = 3

# A bare --strict is the gentlest refusal: stop only when content would be dropped.
BARE_STRICT = "content"
STDIN_NAME = "stdin.txt"
LIMIT_MAX = 2**63 - 1

USAGE = (
    "ravlin [--from FORMAT] [--to FORMAT] [--strict[=LEVEL]] [--limit NAME=VALUE]... "
    "[--overwrite] [--preserve-facets] [--json] INPUT [-o OUTPUT]"
)


class _VersionAction(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the engine's version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            print(f"ravlin {ravlin.version()}")
        except ravlin.LibraryNotFoundError as error:
            parser.exit(EXIT_FAILED, f"ravlin: {error}\n")
        parser.exit(EXIT_CONVERTED)


def _limit(text: str) -> tuple[str, int]:
    match = re.fullmatch(r"([^=]+)=([0-9]+)", text)
    if not match:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE with a whole number, not {text!r}")
    value = int(match.group(2))
    if not 1 <= value <= LIMIT_MAX:
        raise argparse.ArgumentTypeError(f"limit {match.group(1)} must be between 1 and {LIMIT_MAX}")
    return match.group(1), value


class _HelpFormatter(argparse.HelpFormatter):
    def _format_action_invocation(self, action):
        if action.dest == "strict":
            return "--strict[=LEVEL]"
        return super()._format_action_invocation(action)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="ravlin",
        formatter_class=_HelpFormatter,
        usage=USAGE,
        description="Convert a document to Markdown. Without -o the Markdown goes to standard output; "
        "reports go to standard error.",
        epilog="Exit status: 0 converted, 1 conversion failed, 2 usage error, 3 a resource limit was hit.",
        allow_abbrev=False,
    )
    parser.add_argument("input", metavar="INPUT", help='the document to convert; "-" reads standard input')
    parser.add_argument("-o", "--output", metavar="OUTPUT", help="publish the Markdown (and its media) at this path")
    parser.add_argument("--from", dest="from_format", metavar="FORMAT", help="input format, skipping detection")
    parser.add_argument("--to", dest="to_format", metavar="FORMAT", help='output format (only "markdown")')
    parser.add_argument(
        "--strict",
        metavar="LEVEL",
        choices=ravlin.STRICT_LEVELS,
        help="refuse to convert when the Markdown would lose more than LEVEL allows: content (dropped content, "
        f"the meaning of a bare --strict), structure or exact; off by default",
    )
    parser.add_argument(
        "--limit",
        metavar="NAME=VALUE",
        action="append",
        type=_limit,
        default=[],
        help="set a resource limit, e.g. --limit max_input_bytes=1073741824 (repeatable)",
    )
    parser.add_argument("--overwrite", action="store_true", help="replace existing output files")
    parser.add_argument("--preserve-facets", action="store_true", help="keep facet rows in the manifest")
    parser.add_argument("--json", action="store_true", help="print the reports as JSON on standard error")
    parser.add_argument("--version", action=_VersionAction)
    return parser


def _expand_bare_strict(argv: Sequence[str]) -> list[str]:
    # "--strict" takes its level only as "--strict=LEVEL", so that a bare
    # "--strict INPUT" does not swallow the input as its level.
    expanded = []
    for index, arg in enumerate(argv):
        if arg == "--":
            return expanded + list(argv[index:])
        expanded.append(f"--strict={BARE_STRICT}" if arg == "--strict" else arg)
    return expanded


def format_report(report: dict) -> str:
    """One report as a person reads it."""
    lines = [f"{report.get('severity', 'error')}: {report.get('title', '')} [{report.get('code', '')}]"]
    wrap = lambda text, indent: textwrap.fill(  # noqa: E731
        text, width=100, initial_indent=indent, subsequent_indent=indent, break_on_hyphens=False
    )
    for key in ("problem", "consequence"):
        if report.get(key):
            lines.append(wrap(report[key], "  "))
    if report.get("loss"):
        lines.append(f"  loss: {report['loss']}")
    if report.get("count", 1) > 1:
        lines.append(f"  occurred {report['count']} times")
    for direction in report.get("directions", []):
        lines.append(f"  -> {direction.get('title', '')}")
        if direction.get("explanation"):
            lines.append(wrap(direction["explanation"], "     "))
        if direction.get("command"):
            lines.append("     $ " + shlex.join(direction["command"]))
        if "replacement" in direction:
            lines.append("     replacement: " + direction["replacement"])
    return "\n".join(lines)


def exit_status(result: ravlin.ConversionResult) -> int:
    if result.status == ravlin.Status.CONVERTED:
        return EXIT_CONVERTED
    if result.status == ravlin.Status.REJECTED or result.exit_class == ravlin.ExitClass.USAGE:
        return EXIT_USAGE
    if result.exit_class == ravlin.ExitClass.LIMIT:
        return EXIT_LIMIT
    return EXIT_FAILED


def _check_limits(parser: argparse.ArgumentParser, limits: dict) -> None:
    # The engine refuses a bad limit as a malformed request; saying which
    # limit is wrong is kinder.
    if not limits:
        return
    caps = ravlin.capabilities()
    known, hard_caps = caps["limits"], caps["hard_caps"]
    for name, value in limits.items():
        if name not in known:
            parser.error(f"unknown limit {name!r}; the limits are: {', '.join(known)}")
        if name in hard_caps and value > hard_caps[name]:
            parser.error(f"limit {name} cannot exceed {hard_caps[name]}")


def _write_stdout(data: bytes) -> None:
    try:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        # The reader went away; keep the interpreter from complaining at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(_expand_bare_strict(sys.argv[1:] if argv is None else argv))
    limits = dict(args.limit)
    try:
        _check_limits(parser, limits)
        if args.input == "-":
            source = {"input_bytes": sys.stdin.buffer.read(), "name": STDIN_NAME}
        else:
            source = {"input": args.input}
        result = ravlin.convert(
            output=args.output,
            from_format=args.from_format,
            to_format=args.to_format,
            strict=args.strict,
            limits=limits,
            overwrite=args.overwrite,
            preserve_facets=args.preserve_facets,
            **source,
        )
    except ValueError as error:
        parser.error(str(error))
    except (ravlin.LibraryNotFoundError, ravlin.EngineStartError) as error:
        print(f"ravlin: {error}", file=sys.stderr)
        return EXIT_FAILED

    if args.json:
        sys.stderr.flush()
        sys.stderr.buffer.write(result.reports_json + b"\n")
        sys.stderr.buffer.flush()
    else:
        for report in result.reports:
            print(format_report(report), file=sys.stderr)
    if result.ok and result.artifact is not None:
        _write_stdout(result.artifact)
        if result.resources:
            print(
                f"ravlin: {len(result.resources)} media file(s) were not written; use -o to publish them",
                file=sys.stderr,
            )
    return exit_status(result)
