"""`python -m ravlin`: runs the native ravlin program.

The command line is one program, built with the library (build/cli/ravlin);
this module finds it and becomes it, so that the package and the checkout's
./ravlin script behave alike. The program loads the library RAVLIN_LIBRARY
names, as the package does.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys

from ravlin import _native

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Optional, Sequence

PROGRAM_NAME = "ravlin"
EXIT_FAILED = 1


def program_candidates() -> list:
    """Where the program is looked for, in order: beside each library the
    package would load (in that build's cli/), then the checkout's build."""
    places = [os.path.join(os.path.dirname(path), "cli", PROGRAM_NAME) for path in _native.candidate_paths()]
    places.append(os.path.join(_native.repository_root(), "build", "cli", PROGRAM_NAME))
    return list(dict.fromkeys(places))


def find_program() -> Optional[str]:
    for path in program_candidates():
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the program with `argv` (the process's arguments by default).
    Without `argv` this process becomes the program and never returns."""
    program = find_program()
    if program is None:
        message = (f"the command-line program is not built (looked at {', '.join(program_candidates())}); "
                   "build it with scripts/build")
        args = sys.argv[1:] if argv is None else list(argv)
        options = args[:args.index("--")] if "--" in args else args
        if "--json" in options:
            # The program's own form, so that every line under --json is JSON.
            report = {"code": "cli.program-not-built", "consequence": "Nothing was converted.", "count": 1,
                      "directions": [{"explanation": "Build the library and the program with scripts/build.",
                                      "title": "Build the program"}],
                      "exit_class": "conversion", "problem": message, "samples": [], "severity": "error",
                      "title": "THE COMMAND-LINE PROGRAM IS NOT BUILT"}
            sys.stderr.write(json.dumps([report], separators=(",", ":"), ensure_ascii=False) + "\n")
        else:
            sys.stderr.write(f"ravlin: {message}\n")
        return EXIT_FAILED
    if argv is None:
        sys.stdout.flush()
        sys.stderr.flush()
        os.execv(program, [program, *sys.argv[1:]])
    return subprocess.run([program, *argv]).returncode
