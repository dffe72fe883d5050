"""The result exports: their answers for null handles and null arguments, and
results of several conversions at once."""

import ctypes
import threading
import unittest

from ravlin import _native
from support import REJECTION_JSON, lib, options

TEXT_EXPORTS = ["ravlin_py_result_" + name for name in _native.RESULT_TEXTS]
SENTINEL = 0xA5A5A5A5A5A5A5A5


def text_answer(export, handle):
    """(pointer, out_len afterwards) for one text export, out_len primed."""
    length = ctypes.c_uint64(SENTINEL)
    pointer = getattr(lib(), export)(handle, ctypes.byref(length))
    return pointer, length.value


def primed_view():
    view = _native.ResourceView()
    ctypes.memset(ctypes.byref(view), 0x5A, ctypes.sizeof(view))
    return view


class NullAnswersTest(unittest.TestCase):
    def test_null_request_gives_null_handle(self):
        self.assertIsNone(lib().ravlin_py_convert(None))

    def test_null_handle(self):
        self.assertEqual(lib().ravlin_py_result_status(None), 2)
        self.assertEqual(lib().ravlin_py_result_exit_class(None), 0)
        self.assertEqual(lib().ravlin_py_result_resource_count(None), 0)
        view = primed_view()
        before = bytes(view)
        self.assertEqual(lib().ravlin_py_result_resource(None, 0, ctypes.byref(view)), 1)
        self.assertEqual(bytes(view), before)
        for export in TEXT_EXPORTS:
            with self.subTest(export=export):
                self.assertEqual(text_answer(export, None), (None, SENTINEL))
        lib().ravlin_py_result_free(None)  # must not crash

    def test_rejected_handle(self):
        with _native.start(b"{}") as handle:
            self.assertEqual((handle.status(), handle.exit_class()), (2, 1))
            self.assertEqual(handle.text("reports_json"), REJECTION_JSON)
            for export in TEXT_EXPORTS:
                with self.subTest(export=export):
                    self.assertIsNone(getattr(lib(), export)(handle.pointer, None))
                    if export != "ravlin_py_result_reports_json":
                        self.assertEqual(text_answer(export, handle.pointer), (None, SENTINEL))
            self.assertEqual(handle.resource_count(), 0)
            view = primed_view()
            before = bytes(view)
            # index == count (0) is out of range, and a null record is refused
            self.assertEqual(lib().ravlin_py_result_resource(handle.pointer, 0, ctypes.byref(view)), 1)
            self.assertEqual(bytes(view), before)
            self.assertEqual(lib().ravlin_py_result_resource(handle.pointer, 0, None), 1)

    def test_answers_follow_the_status(self):
        # Whatever an accepted request ends in, manifest and formats come only
        # with a conversion, artifact and media only with a memory output.
        with _native.start(options(), input_bytes=b"# Title\n") as handle:
            converted = handle.status() == 0
            self.assertIsNotNone(handle.text("reports_json"))
            for which in ("manifest_json", "source_format", "output_format", "artifact", "artifact_name"):
                with self.subTest(which=which):
                    self.assertEqual(handle.text(which) is not None, converted)
            count = handle.resource_count()
            view = primed_view()
            before = bytes(view)
            self.assertEqual(lib().ravlin_py_result_resource(handle.pointer, count, ctypes.byref(view)), 1)
            self.assertEqual(bytes(view), before)


class ConcurrencyTest(unittest.TestCase):
    def test_two_threads_convert_at_once(self):
        barrier = threading.Barrier(2)
        handles = [None, None]
        errors = []

        def run(slot, text):
            try:
                barrier.wait()
                handles[slot] = _native.start(options(), input_bytes=text)
            except Exception as error:  # surfaced below, not lost in the thread
                errors.append(error)

        threads = [threading.Thread(target=run, args=(i, b"# Doc %d\n" % i)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        try:
            self.assertTrue(all(handles))
            self.assertNotEqual(handles[0].pointer, handles[1].pointer)
            for handle in handles:
                self.assertNotEqual(handle.status(), 2)
                self.assertNotEqual(handle.text("reports_json"), REJECTION_JSON)
            artifacts = [handle.text("artifact") for handle in handles]
            if None not in artifacts:
                self.assertNotEqual(artifacts[0], artifacts[1])
        finally:
            for handle in handles:
                if handle:
                    handle.close()


class SlicedCopyTest(unittest.TestCase):
    """Large ranges are copied out on several threads; every byte must land
    where a one-thread copy puts it, whatever the length."""

    def setUp(self):
        self.saved = _native.SLICED_COPY_BYTES
        _native.SLICED_COPY_BYTES = 1

    def tearDown(self):
        _native.SLICED_COPY_BYTES = self.saved

    def test_copies_match_a_plain_copy(self):
        for length in (1, 4095, 4096, 4097, 3 * 4096, 4 * 4096 + 1, 1 << 20, (1 << 20) + 12345):
            with self.subTest(length=length):
                data = bytes((i * 7 + (i >> 12)) & 0xFF for i in range(length))
                source = ctypes.create_string_buffer(data, length)
                copied = _native._read(ctypes.addressof(source), length)
                self.assertIs(type(copied), bytes)
                self.assertEqual(copied, data)

    def test_copies_at_once_from_several_threads(self):
        # One sliced copy runs at a time; the others copy on their own thread.
        data = [bytes([i]) * ((1 << 20) + i) for i in range(6)]
        sources = [ctypes.create_string_buffer(d, len(d)) for d in data]
        results = [None] * len(data)
        barrier = threading.Barrier(len(data))

        def run(i):
            barrier.wait()
            results[i] = _native._read(ctypes.addressof(sources[i]), len(data[i]))

        threads = [threading.Thread(target=run, args=(i,)) for i in range(len(data))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, data)

    def test_a_large_artifact_arrives_whole(self):
        text = b"".join(b"line %d of a long document\n\n" % i for i in range(20000))
        whole = _native.send(options(), input_bytes=text)
        _native.SLICED_COPY_BYTES = self.saved
        plain = _native.send(options(), input_bytes=text)
        self.assertGreater(len(whole.artifact), 100000)
        self.assertEqual(whole.artifact, plain.artifact)


if __name__ == "__main__":
    unittest.main()
