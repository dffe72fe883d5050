"""Shared pieces of the Python tests of the C interface."""

import json

from ravlin import _native

# The one report of a refused request, written out here rather than taken
# from the library so that a drift in either wording or key order shows.
INVALID_REQUEST_REPORT = {
    "code": "bridge.invalid-request",
    "consequence": "The conversion did not start, and no output or manifest was created.",
    "count": 1,
    "directions": [
        {
            "explanation": "The installed Python layer and native bridge disagree; "
            "reinstall the package so both come from one release.",
            "title": "Reinstall the ravlin distribution",
        }
    ],
    "exit_class": "usage",
    "problem": "The request structure or options JSON does not match this bridge's ABI schema.",
    "samples": [],
    "severity": "error",
    "title": "THE BRIDGE REQUEST IS MALFORMED",
}
REJECTION_JSON = json.dumps([INVALID_REQUEST_REPORT], separators=(",", ":"), ensure_ascii=False).encode()

# An empty Markdown document from memory to memory: the smallest request the
# engine accepts.
VALID_INPUT = '{"kind":"bytes","name":"a.md"}'
VALID_OUTPUT = '{"kind":"memory","artifact_name":"a.md"}'


def options(schema="1", input=VALID_INPUT, output=VALID_OUTPUT, extra=""):
    """Options text built by hand, so that cases can hold what json.dumps
    cannot write: repeated members, 1e0, raw bytes."""
    text = '{"schema":%s,"input":%s,"output":%s%s}' % (schema, input, output, extra)
    return text.encode("utf-8", "surrogateescape")


def lib():
    return _native.library()
