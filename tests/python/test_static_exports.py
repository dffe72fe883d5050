"""The exports that answer without a conversion: version, interface version,
runtime values and the capabilities text."""

import ctypes
import json
import unittest

import ravlin
from support import lib

# name, extensions, primary extension, seekable input, written
FORMATS = [
    ("text", ["txt", "text"], None, False, False),
    ("markdown", ["md", "markdown"], "md", False, True),
    ("csv", ["csv", "tsv"], None, False, False),
    ("docx", ["docx", "docm"], None, True, False),
    ("rtf", ["rtf"], None, False, False),
    ("xlsx", ["xlsx", "xlsm"], None, True, False),
    ("odt", ["odt"], None, True, False),
    ("pptx", ["pptx", "pptm", "ppsx", "ppsm"], None, True, False),
    ("html", ["html", "htm"], None, False, False),
    ("asciidoc", ["adoc", "asciidoc"], None, False, False),
    ("rst", ["rst"], None, False, False),
    ("ods", ["ods"], None, True, False),
    ("odp", ["odp"], None, True, False),
    ("epub", ["epub"], None, True, False),
    ("pdf", ["pdf"], None, True, False),
    ("doc", ["doc"], None, True, False),
    ("xls", ["xls"], None, True, False),
    ("ppt", ["ppt", "pps", "pot"], None, True, False),
    ("xlsb", ["xlsb"], None, True, False),
]

# In limit-id order, which is not key order.
LIMITS = [
    ("max_input_bytes", 536870912),
    ("max_depth", 256),
    ("max_archive_entries", 4096),
    ("max_entry_uncompressed", 268435456),
    ("max_total_uncompressed", 1073741824),
    ("max_compression_ratio", 200),
    ("max_entry_name_bytes", 1024),
    ("max_xml_depth", 256),
    ("max_scan_chunk_bytes", 1048576),
    ("max_manifest_bytes", 16777216),
    ("max_plugin_data_bytes", 4194304),
    ("max_manifest_depth", 64),
    ("max_report_samples", 4),
    ("max_reports_total", 16384),
    ("max_resources", 256),
    ("max_resource_bytes", 134217728),
    ("max_nodes", 16777216),
    ("max_facet_rows", 1048576),
    ("max_decoded_text_bytes", 268435456),
    ("max_output_bytes", 536870912),
    ("max_lowering_alternatives", 8),
    ("max_lowering_work", 67108864),
]
HARD_CAPS = [("max_depth", 4096), ("max_xml_depth", 4096), ("max_lowering_alternatives", 64)]


def expected_capabilities():
    rows = [
        {
            "extensions": extensions,
            "format": name,
            "plugin_id": "orvex.ravlin." + name,
            "primary_extension": primary,
            "read": True,
            "seekable_input": seekable,
            "text_writer": True if written else None,
            "write": written,
        }
        for name, extensions, primary, seekable, written in FORMATS
    ]
    document = {
        "default_output_format": "markdown",
        "formats": rows,
        "hard_caps": dict(HARD_CAPS),
        "limits": dict(LIMITS),
        "schema": 1,
        "version": "0.3.7",
    }
    return json.dumps(document, separators=(",", ":")).encode()


def static_text(export):
    """The text, plus the byte just past its end, read from the library."""
    length = ctypes.c_uint64(0)
    pointer = getattr(lib(), export)(ctypes.byref(length))
    raw = ctypes.string_at(pointer, length.value + 1)
    return raw[:-1], raw[-1:]


class StaticExportsTest(unittest.TestCase):
    def test_static_texts_are_exact_and_zero_terminated(self):
        for export, expected in (
            ("ravlin_py_ravlin_version", b"0.3.7"),
            ("ravlin_py_capabilities", expected_capabilities()),
        ):
            with self.subTest(export=export):
                text, after = static_text(export)
                self.assertEqual(text, expected)
                self.assertEqual(after, b"\0")

    def test_static_texts_with_null_out_len_are_null(self):
        for export in ("ravlin_py_ravlin_version", "ravlin_py_capabilities"):
            with self.subTest(export=export):
                self.assertIsNone(getattr(lib(), export)(None))

    def test_interface_and_runtime_values(self):
        self.assertEqual(lib().ravlin_py_abi_version(), 65536)
        info = (ctypes.c_uint32 * 4)(7, 7, 7, 7)
        lib().ravlin_py_runtime_info(ctypes.cast(info, ctypes.POINTER(ravlin._native.RuntimeInfo)))
        self.assertEqual(list(info), [1, 0, 64, 2])
        lib().ravlin_py_runtime_info(None)  # must not crash

    def test_python_wrappers(self):
        self.assertEqual(ravlin.version(), "0.3.7")
        self.assertEqual(ravlin.abi_version(), 65536)
        self.assertEqual(ravlin.runtime_info(), (1, 0, 64, 2))
        self.assertEqual(ravlin.capabilities_json(), expected_capabilities())
        self.assertEqual(list(ravlin.capabilities()["limits"]), [name for name, _ in LIMITS])


if __name__ == "__main__":
    unittest.main()
