"""The Python layer: every request convert() builds is one the engine accepts,
and misuse is caught before the engine is asked."""

import os
import tempfile
import unittest

import ravlin
from support import REJECTION_JSON


class ConvertTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.source = os.path.join(cls.tmp.name, "résumé.notes.md")
        with open(cls.source, "wb") as f:
            f.write(b"# Title\n\nSome *text*.\n")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_requests_are_accepted(self):
        out = os.path.join(self.tmp.name, "out.md")
        cases = [
            ("path to memory", dict(input=self.source), "résumé.notes.md"),
            ("bytes path-like to memory", dict(input=os.fsencode(self.source)), "résumé.notes.md"),
            ("bytes to memory", dict(input_bytes=b"plain\n", name="a.txt"), "a.md"),
            ("bytes named without extension", dict(input_bytes=b"", name="README"), "README.md"),
            ("explicit artifact name", dict(input_bytes=b"x", name="a.txt", artifact_name="b.md"), "b.md"),
            (
                "every option",
                dict(
                    input=self.source,
                    output=out,
                    from_format="markdown",
                    to_format="markdown",
                    strict="exact",
                    limits={"max_depth": 4096, "max_input_bytes": 2**63 - 1},
                    overwrite=True,
                    preserve_facets=True,
                ),
                None,
            ),
        ]
        for label, kwargs, artifact_name in cases:
            with self.subTest(label):
                result = ravlin.convert(**kwargs)
                self.assertNotEqual(result.status, ravlin.Status.REJECTED)
                self.assertNotEqual(result.reports_json, REJECTION_JSON)
                self.assertIsInstance(result.reports, list)
                if result.ok:
                    self.assertEqual(result.exit_class, ravlin.ExitClass.CONVERSION)
                    self.assertEqual(result.output_format, "markdown")
                    self.assertEqual(result.artifact_name, artifact_name)
                    self.assertEqual(result.artifact is None, artifact_name is None)
                else:
                    self.assertTrue(result.reports)
                    self.assertIsNone(result.artifact)

    def test_misuse_is_refused_before_the_engine(self):
        cases = [
            (TypeError, dict()),
            (TypeError, dict(input=self.source, input_bytes=b"x", name="a.md")),
            (TypeError, dict(input_bytes=b"x")),
            (ValueError, dict(input_bytes=b"x", name="dir/a.md")),
            (ValueError, dict(input_bytes=b"x", name="")),
            (ValueError, dict(input_bytes=b"x", name="a.md", artifact_name="b" * 1025)),
            (ValueError, dict(input="")),
            (ValueError, dict(input="a\0b.md")),
            (ValueError, dict(input="x" * 32769)),
            (ValueError, dict(input=self.source, strict="Exact")),
        ]
        for error, kwargs in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(error):
                    ravlin.convert(**kwargs)

    def test_arguments_of_the_wrong_type_are_named(self):
        cases = [
            (dict(input_bytes="a,b\n", name="a.csv"), "input_bytes must be bytes, not str"),
            (dict(input_bytes=b"x", name="a.txt", limits=[("max_depth", 5)]), "limits must be a mapping"),
            (dict(input_bytes=b"x", name="a.txt", limits="max_depth=5"), "limits must be a mapping"),
        ]
        for kwargs, message in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(TypeError) as caught:
                    ravlin.convert(**kwargs)
                self.assertIn(message, str(caught.exception))
        # What a bytes-like object is stays accepted.
        for data in (bytearray(b"x"), memoryview(b"x")):
            self.assertEqual(ravlin.convert(input_bytes=data, name="a.txt").artifact, b"x\n")

    def test_bad_limits_raise_value_error_naming_the_limit(self):
        cases = [
            ({"max_depth": "8"}, "limit max_depth must be a whole number, not '8'"),
            ({"max_depth": True}, "limit max_depth must be a whole number, not True"),
            ({"max_depth": 8.0}, "limit max_depth must be a whole number, not 8.0"),
            ({"max_depth": -1}, "limit max_depth must be from 1 to 4096, not -1"),
            ({"max_depth": 0}, "limit max_depth must be from 1 to 4096, not 0"),
            ({"max_depth": 4097}, "limit max_depth must be from 1 to 4096, not 4097"),
            ({"max_nodes": 2**32}, "limit max_nodes must be from 1 to 4294967295, not 4294967296"),
            ({"max_input_bytes": 2**63}, "limit max_input_bytes must be from 1 to 9223372036854775807"),
            ({"max_media_files": 5}, "unknown limit 'max_media_files'; the limits are: max_input_bytes, max_depth"),
            ({7: 5}, "unknown limit 7"),
        ]
        for limits, message in cases:
            with self.subTest(limits=limits):
                with self.assertRaises(ValueError) as caught:
                    ravlin.convert(input_bytes=b"x", name="a.txt", limits=limits)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))

    def test_the_limit_table_is_the_engines(self):
        capabilities = ravlin.capabilities()
        self.assertEqual([(name, default) for name, default, _ in ravlin.LIMITS],
                         list(capabilities["limits"].items()))
        for name, cap in capabilities["hard_caps"].items():
            self.assertEqual(dict((n, m) for n, _, m in ravlin.LIMITS)[name], cap)
        # The largest value is accepted, one more refused as a malformed request: sent raw, past the checks.
        for name, _, most in ravlin.LIMITS:
            for value, accepted in ((most, True), (most + 1, False)):
                with self.subTest(name=name, value=value):
                    options = b'{"schema":1,"input":{"kind":"bytes","name":"a.txt"},' \
                              b'"output":{"kind":"memory","artifact_name":"a.md"},"limits":{"%s":%d}}' % (
                                  name.encode(), value)
                    answers = ravlin._native.send(options, input_bytes=b"Hello")
                    self.assertEqual(answers.reports_json != REJECTION_JSON, accepted, answers.reports_json)

    def test_results_read_lazily_and_values_compare(self):
        result = ravlin.convert(input_bytes=b"a,b\n1,2,3\n", name="t.csv")
        self.assertEqual(result.status, ravlin.Status.CONVERTED)
        self.assertIs(result.status, ravlin.Status.CONVERTED)
        self.assertEqual(result.exit_class, ravlin.ExitClass.CONVERSION)
        self.assertEqual((result.status_name, result.exit_class_name), ("converted", "conversion"))
        self.assertEqual([r["code"] for r in result.reports], ["csv.ragged-row"])
        self.assertEqual(result.manifest["source"]["name"], "t.csv")
        resource = ravlin.Resource("image-1.png", b"data", "ab" * 32)
        self.assertEqual(resource, ravlin.Resource("image-1.png", b"data", "ab" * 32))
        self.assertNotEqual(resource, ravlin.Resource("image-2.png", b"data", "ab" * 32))
        with self.assertRaises(AttributeError):
            resource.name = "x"


if __name__ == "__main__":
    unittest.main()
