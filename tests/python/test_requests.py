"""Requests the bridge must accept or refuse.

A refused request answers status 2, exit class 1 and exactly the one
invalid-request report. An accepted one runs the conversion: it may still fail
(an empty input, a missing file), so all that is asserted is that it was not
refused.
"""

import os
import tempfile
import unittest

from ravlin import _native
from support import REJECTION_JSON, VALID_INPUT, VALID_OUTPUT, options

OK, REFUSED = True, False
MAX_OPTIONS = 1048576
MAX_UNITS = 32768
PATH_INPUT = '{"kind":"path"}'
PATH_OUTPUT = '{"kind":"path"}'


def units(text):
    return text.encode("utf-16-le", "surrogatepass")


def name_input(json_name):
    return '{"kind":"bytes","name":%s}' % json_name


def with_extra(extra):
    return options(extra=extra)


class RequestTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        # A file whose name holds the generalized UTF-8 form of an unpaired
        # surrogate, which is what such a path decodes to.
        with open(os.path.join(os.fsencode(cls.dir), b"\xed\xa0\x80.md"), "wb") as f:
            f.write(b"x\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def cases(self):
        d = self.dir
        missing = units(os.path.join(d, "missing.md"))
        out = units(os.path.join(d, "out.md"))
        base = options()
        padded = lambda size: base + b" " * (size - len(base))  # noqa: E731
        long_path = lambda n: units(d + "/" + "a" * (n - len(d) - 1))  # noqa: E731
        return [
            # options text as a whole
            ("minimal", base, {}, OK),
            ("null options", None, {}, REFUSED),
            ("null options with a length", None, {"options_len": 10}, REFUSED),
            ("empty options", b"", {}, REFUSED),
            ("not an object", b"[]", {}, REFUSED),
            ("length shorter than the buffer", base + b"garbage", {"options_len": len(base)}, OK),
            ("exactly the size cap", padded(MAX_OPTIONS), {}, OK),
            ("one byte over the size cap", padded(MAX_OPTIONS + 1), {}, REFUSED),
            ("invalid UTF-8", options(input=name_input('"a\udcff.md"')), {}, REFUSED),
            ("trailing whitespace", base + b" \n\t\r", {}, OK),
            ("trailing second value", base + b" {}", {}, REFUSED),
            ("trailing garbage", base + b"x", {}, REFUSED),
            ("unknown member", with_extra(',"colour":"red"'), {}, REFUSED),
            ("repeated member", with_extra(',"schema":1'), {}, REFUSED),
            ("missing input", b'{"schema":1,"output":%s}' % VALID_OUTPUT.encode(), {}, REFUSED),
            ("missing output", b'{"schema":1,"input":%s}' % VALID_INPUT.encode(), {}, REFUSED),
            ("missing schema", b'{"input":%s,"output":%s}' % (VALID_INPUT.encode(), VALID_OUTPUT.encode()), {}, REFUSED),
            # schema
            ("schema 1.0", options(schema="1.0"), {}, OK),
            ('schema "1"', options(schema='"1"'), {}, OK),
            ("schema 1e0", options(schema="1e0"), {}, OK),
            ("schema 1.5", options(schema="1.5"), {}, REFUSED),
            ("schema 2", options(schema="2"), {}, REFUSED),
            ("schema null", options(schema="null"), {}, REFUSED),
            ("schema true", options(schema="true"), {}, REFUSED),
            # input and output objects
            ("input kind unknown", options(input='{"kind":"file","name":"a.md"}'), {}, REFUSED),
            ("input kind capitalised", options(input='{"kind":"Bytes","name":"a.md"}'), {}, REFUSED),
            ("input without kind", options(input='{"name":"a.md"}'), {}, REFUSED),
            ("input not an object", options(input='"bytes"'), {}, REFUSED),
            ("input with unknown member", options(input='{"kind":"bytes","name":"a.md","size":1}'), {}, REFUSED),
            ("bytes input without name", options(input='{"kind":"bytes"}'), {}, REFUSED),
            ("bytes input with null name", options(input='{"kind":"bytes","name":null}'), {}, REFUSED),
            ("output kind stream", options(output='{"kind":"stream","artifact_name":"a.md"}'), {}, REFUSED),
            ("output with repeated member", options(output='{"kind":"memory","kind":"memory","artifact_name":"a.md"}'), {}, REFUSED),
            ("memory output without artifact name", options(output='{"kind":"memory"}'), {}, REFUSED),
            ("artifact name with slash", options(output='{"kind":"memory","artifact_name":"a/b.md"}'), {}, REFUSED),
            # names (the same rules hold for "name" and "artifact_name")
            ("name of 0 bytes", options(input=name_input('""')), {}, REFUSED),
            ("name of 1 byte", options(input=name_input('"a"')), {}, OK),
            ("name of 1024 bytes", options(input=name_input('"%s.md"' % ("a" * 1021))), {}, OK),
            ("name of 1025 bytes", options(input=name_input('"%s.md"' % ("a" * 1022))), {}, REFUSED),
            ("name of 512 two-byte characters", options(input=name_input('"%s"' % ("é" * 512))), {}, OK),
            ("name of 1025 bytes in characters", options(input=name_input('"%sa"' % ("é" * 512))), {}, REFUSED),
            ("name with slash", options(input=name_input('"a/b.md"')), {}, REFUSED),
            ("name with backslash", options(input=name_input('"a\\\\b.md"')), {}, REFUSED),
            ("name with tab", options(input=name_input('"a\\tb.md"')), {}, REFUSED),
            ("name with 0x1F", options(input=name_input('"a\\u001fb.md"')), {}, REFUSED),
            ("name with 0x7F", options(input=name_input('"a\x7fb.md"')), {}, REFUSED),
            ("name as byte array", options(input=name_input("[97,46,109,100]")), {}, OK),
            ("name as empty byte array", options(input=name_input("[]")), {}, REFUSED),
            ("name as byte array with 256", options(input=name_input("[97,256]")), {}, REFUSED),
            ("name as number", options(input=name_input("5")), {}, REFUSED),
            ("name with escaped surrogate pair", options(input=name_input('"\\ud83d\\ude00.md"')), {}, OK),
            ("name with lone surrogate escape", options(input=name_input('"\\ud800.md"')), {}, REFUSED),
            # strict, formats, flags
            *[("strict %s" % w, with_extra(',"strict":"%s"' % w), {}, OK) for w in ("off", "content", "structure", "exact")],
            ("strict Exact", with_extra(',"strict":"Exact"'), {}, REFUSED),
            ("strict null", with_extra(',"strict":null'), {}, REFUSED),
            ("strict number", with_extra(',"strict":3'), {}, REFUSED),
            ("to null", with_extra(',"to":null'), {}, OK),
            ("to html", with_extra(',"to":"html"'), {}, OK),
            ("from null", with_extra(',"from":null'), {}, OK),
            ("from number", with_extra(',"from":5'), {}, REFUSED),
            ("overwrite true", with_extra(',"overwrite":true'), {}, OK),
            ("overwrite 1", with_extra(',"overwrite":1'), {}, REFUSED),
            ("overwrite null", with_extra(',"overwrite":null'), {}, REFUSED),
            ("preserve_facets false", with_extra(',"preserve_facets":false'), {}, OK),
            ('preserve_facets "true"', with_extra(',"preserve_facets":"true"'), {}, REFUSED),
            # limits
            *[
                ("limits %s" % text, with_extra(',"limits":%s' % text), {}, expected)
                for text, expected in (
                    ("{}", OK),
                    ("null", OK),
                    ('{"max_depth":4096}', OK),
                    ('{"max_depth":4097}', REFUSED),
                    ('{"max_depth":0}', REFUSED),
                    ('{"max_depth":"8"}', REFUSED),
                    ('{"max_depth":8.0}', REFUSED),
                    ('{"max_depth":-1}', REFUSED),
                    ('{"max_lowering_alternatives":64}', OK),
                    ('{"max_lowering_alternatives":65}', REFUSED),
                    ('{"max_nodes":4294967295}', OK),
                    ('{"max_nodes":4294967296}', REFUSED),
                    ('{"max_input_bytes":9223372036854775807}', OK),
                    ('{"max_input_bytes":9223372036854775808}', REFUSED),
                    ('{"max_depth":10,"max_depth":20}', REFUSED),
                    ('{"max_media_files":10}', REFUSED),
                    ('{"MAX_DEPTH":10}', REFUSED),
                    ("[]", REFUSED),
                    ("5", REFUSED),
                )
            ],
            # input bytes
            ("input bytes given", base, {"input_bytes": b"# Title\n"}, OK),
            ("null input bytes with a length", base, {"input_bytes": None, "input_bytes_len": 5}, REFUSED),
            # paths
            ("input path of 1 unit", options(input=PATH_INPUT), {"input_path": units("x")}, OK),
            ("input path missing file", options(input=PATH_INPUT), {"input_path": missing}, OK),
            ("input path null", options(input=PATH_INPUT), {}, REFUSED),
            ("input path null with a length", options(input=PATH_INPUT), {"input_path_len": 5}, REFUSED),
            ("input path of 0 units", options(input=PATH_INPUT), {"input_path": b""}, REFUSED),
            ("input path of 32768 units", options(input=PATH_INPUT), {"input_path": long_path(MAX_UNITS)}, OK),
            ("input path of 32769 units", options(input=PATH_INPUT), {"input_path": long_path(MAX_UNITS + 1)}, REFUSED),
            ("input path holding U+0000", options(input=PATH_INPUT), {"input_path": units(d + "/a\0.md")}, REFUSED),
            (
                "input path with unpaired surrogate",
                options(input=PATH_INPUT),
                {"input_path": units(d + "/\ud800.md")},
                OK,
            ),
            (
                "path input ignores name and bytes",
                options(input='{"kind":"path","name":"a/b"}'),
                {"input_path": missing, "input_bytes_len": 5},
                OK,
            ),
            ("output path", options(output=PATH_OUTPUT), {"output_path": out}, OK),
            ("output path null", options(output=PATH_OUTPUT), {}, REFUSED),
            ("output path of 32769 units", options(output=PATH_OUTPUT), {"output_path": long_path(MAX_UNITS + 1)}, REFUSED),
            (
                "path output ignores artifact name",
                options(output='{"kind":"path","artifact_name":"a/b"}'),
                {"output_path": units(os.path.join(d, "out2.md"))},
                OK,
            ),
            ("memory output ignores output path", base, {"output_path_len": 5}, OK),
        ]

    def test_requests(self):
        for label, opts, request, accepted in self.cases():
            with self.subTest(label):
                answers = _native.send(opts, **request)
                self.assertIsNotNone(answers, "null handle")
                if accepted:
                    self.assertNotEqual(answers.status, 2)
                    self.assertNotEqual(answers.reports_json, REJECTION_JSON)
                else:
                    self.assertEqual((answers.status, answers.exit_class), (2, 1))
                    self.assertEqual(answers.reports_json, REJECTION_JSON)
                    self.assertEqual(
                        (answers.manifest_json, answers.source_format, answers.artifact, answers.resource_count),
                        (None, None, None, 0),
                    )


if __name__ == "__main__":
    unittest.main()
