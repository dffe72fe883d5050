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
            (TypeError, dict(input=self.source, limits={"max_depth": "8"})),
            (TypeError, dict(input=self.source, limits={"max_depth": True})),
        ]
        for error, kwargs in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(error):
                    ravlin.convert(**kwargs)


if __name__ == "__main__":
    unittest.main()
