"""Shared pieces of the Python tests of the C interface."""

import json
import os
import tempfile
import unittest
import zipfile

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


def declared(path):
    """What a package's ZIP directory declares, as an archive limit's
    suggestion reads it: the largest entry, the largest ratio of an entry's
    size to its compressed size (taken as at least 64 bytes), and the sum of
    the sizes (each at least its compressed size)."""
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    return (max(i.file_size for i in infos), max(-(-i.file_size // max(i.compress_size, 64)) for i in infos),
            sum(max(i.file_size, i.compress_size) for i in infos))


def lib():
    return _native.library()


class TempDirTest(unittest.TestCase):
    """A test with a temporary directory of its own, removed afterwards."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read()

    def fresh_dir(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path
