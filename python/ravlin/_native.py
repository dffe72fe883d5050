"""Loading libravlin and speaking its C interface through ctypes.

Everything here mirrors include/ravlin.h. The records are checked against the
header's sizes and offsets at import, so a layout slip fails loudly instead of
handing the engine a misplaced pointer.

The command line imports this on every run, so it imports only what a
conversion needs (no dataclasses, pathlib, threading or typing).
"""

from __future__ import annotations

import _thread
import ctypes
import os
from ctypes import POINTER, Structure, byref, c_char_p, c_uint16, c_uint32, c_uint64, c_void_p

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Optional, Sequence, Union

    PathUnits = Union[bytes, Sequence[int]]

LIBRARY_NAME = "libravlin.so"
LIBRARY_ENV = "RAVLIN_LIBRARY"

MAX_OPTIONS_BYTES = 1048576
MAX_PATH_UNITS = 32768


class BridgeRequest(Structure):
    _fields_ = [
        ("options_json", c_void_p),
        ("options_len", c_uint64),
        ("input_bytes", c_void_p),
        ("input_bytes_len", c_uint64),
        ("input_path", c_void_p),
        ("input_path_len", c_uint64),
        ("output_path", c_void_p),
        ("output_path_len", c_uint64),
    ]


class ResourceView(Structure):
    _fields_ = [
        ("name", c_void_p),
        ("name_len", c_uint64),
        ("data", c_void_p),
        ("data_len", c_uint64),
        ("digest", c_void_p),
        ("digest_len", c_uint64),
    ]


class RuntimeInfo(Structure):
    _fields_ = [("values", c_uint32 * 4)]


def _check_layout(record: type, size: int, fields: Sequence[tuple[str, int]]) -> None:
    if ctypes.sizeof(record) != size:
        raise ImportError(f"{record.__name__} is {ctypes.sizeof(record)} bytes, the library expects {size}")
    for name, offset in fields:
        if getattr(record, name).offset != offset:
            raise ImportError(f"{record.__name__}.{name} is at offset {getattr(record, name).offset}, not {offset}")


_check_layout(BridgeRequest, 64, [(name, 8 * i) for i, (name, _) in enumerate(BridgeRequest._fields_)])
_check_layout(ResourceView, 48, [(name, 8 * i) for i, (name, _) in enumerate(ResourceView._fields_)])
_check_layout(RuntimeInfo, 16, [("values", 0)])

_LEN = POINTER(c_uint64)

# Pointers come back as c_void_p (a plain int, or None for null) so that a
# length of 0 never tempts anyone into dereferencing them.
_PROTOTYPES = {
    "ravlin_py_convert": (c_void_p, [POINTER(BridgeRequest)]),
    "ravlin_py_result_free": (None, [c_void_p]),
    "ravlin_py_result_status": (c_uint32, [c_void_p]),
    "ravlin_py_result_exit_class": (c_uint32, [c_void_p]),
    "ravlin_py_result_reports_json": (c_void_p, [c_void_p, _LEN]),
    "ravlin_py_result_manifest_json": (c_void_p, [c_void_p, _LEN]),
    "ravlin_py_result_source_format": (c_void_p, [c_void_p, _LEN]),
    "ravlin_py_result_output_format": (c_void_p, [c_void_p, _LEN]),
    "ravlin_py_result_artifact": (c_void_p, [c_void_p, _LEN]),
    "ravlin_py_result_artifact_name": (c_void_p, [c_void_p, _LEN]),
    "ravlin_py_result_resource_count": (c_uint64, [c_void_p]),
    "ravlin_py_result_resource": (c_uint32, [c_void_p, c_uint64, POINTER(ResourceView)]),
    "ravlin_py_capabilities": (c_void_p, [_LEN]),
    "ravlin_py_ravlin_version": (c_void_p, [_LEN]),
    "ravlin_py_runtime_info": (None, [POINTER(RuntimeInfo)]),
    "ravlin_py_abi_version": (c_uint32, []),
}

# The result exports that hand back a text or byte range, by short name.
RESULT_TEXTS = ("reports_json", "manifest_json", "source_format", "output_format", "artifact", "artifact_name")


class LibraryNotFoundError(OSError):
    """No libravlin.so could be found or loaded."""


def repository_root() -> str:
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))


def candidate_paths() -> list:
    """Where the library is looked for, in order (paths as strings)."""
    chosen = os.environ.get(LIBRARY_ENV)
    if chosen:
        # An explicit choice (a sanitizer build, say) must not quietly fall
        # back to some other build.
        return [chosen]
    here = os.path.dirname(os.path.realpath(__file__))
    return [os.path.join(here, LIBRARY_NAME), os.path.join(repository_root(), "build", LIBRARY_NAME)]


_lock = _thread.allocate_lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library with every export's prototype declared; loaded once."""
    global _library
    with _lock:
        if _library is None:
            _library = _load()
        return _library


def _load() -> ctypes.CDLL:
    tried = candidate_paths()
    for path in tried:
        if not os.path.isfile(path):
            continue
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryNotFoundError(f"could not load {path}: {error}") from error
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        return lib
    where = ", ".join(tried)
    raise LibraryNotFoundError(
        f"{LIBRARY_NAME} not found (looked at {where}); build it with scripts/build or set {LIBRARY_ENV}"
    )


# A range this large is copied out in slices on up to eight threads (as
# many as the process may run on): one thread copies at a fraction of the
# memory's speed, and the new object's fresh pages then fault in one after
# another on that one thread.
SLICED_COPY_BYTES = 8 << 20
_COPY_THREADS = 8
_copying = False  # one sliced copy at a time; others copy on their own thread


def _read(pointer: Optional[int], length: int) -> bytes:
    if not pointer or not length:
        return b""
    if length >= SLICED_COPY_BYTES:
        copied = _read_in_slices(pointer, length)
        if copied is not None:
            return copied
    return ctypes.string_at(pointer, length)


def _slice_threads() -> int:
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return min(_COPY_THREADS, cores)


def _read_in_slices(pointer: int, length: int) -> Optional[bytes]:
    """The bytes at `pointer`, copied by up to _COPY_THREADS threads into a
    new bytes object that no one else sees before it is full; None when
    another sliced copy runs or the interpreter offers no such object."""
    global _copying
    threads = _slice_threads()
    if threads < 2:
        return None
    with _lock:
        if _copying:
            return None
        _copying = True
    try:
        try:
            new_bytes = ctypes.PYFUNCTYPE(ctypes.py_object, c_void_p, ctypes.c_ssize_t)(
                ("PyBytes_FromStringAndSize", ctypes.pythonapi)
            )
        except (AttributeError, OSError):
            return None
        out = new_bytes(None, length)
        target = ctypes.cast(c_char_p(out), c_void_p).value
        # Slices of whole pages, the last one on this thread.
        step = (-(-length // threads) + 4095) & ~4095
        done = []
        for start in range(step, length, step):
            size = min(step, length - start)
            finished = _thread.allocate_lock()
            finished.acquire()

            def copy(start=start, size=size, finished=finished):
                try:
                    ctypes.memmove(target + start, pointer + start, size)
                finally:
                    finished.release()

            try:
                _thread.start_new_thread(copy, ())
            except RuntimeError:
                finished.release()
                ctypes.memmove(target + start, pointer + start, size)
            done.append(finished)
        ctypes.memmove(target, pointer, min(step, length))
        for finished in done:
            finished.acquire()
        return out
    finally:
        with _lock:
            _copying = False


def static_text(export: str) -> Optional[bytes]:
    """Capabilities or version text; None if the library answered null."""
    length = c_uint64(0)
    pointer = getattr(library(), export)(byref(length))
    return None if pointer is None else _read(pointer, length.value)


class ResourceRecord:
    """One media file as the engine hands it over: name, data and digest bytes."""

    __slots__ = ("name", "data", "digest")

    def __init__(self, name: bytes, data: bytes, digest: bytes):
        self.name, self.data, self.digest = name, data, digest

    def __eq__(self, other):
        if not isinstance(other, ResourceRecord):
            return NotImplemented
        return (self.name, self.data, self.digest) == (other.name, other.data, other.digest)

    def __repr__(self) -> str:
        return f"ResourceRecord(name={self.name!r}, data=<{len(self.data)} bytes>, digest={self.digest!r})"


class Handle:
    """One result handle; free it with close() or a with-block."""

    def __init__(self, lib: ctypes.CDLL, pointer: int):
        self._lib = lib
        self.pointer: Optional[int] = pointer

    def __enter__(self) -> "Handle":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        if self.pointer is not None:
            self._lib.ravlin_py_result_free(self.pointer)
            self.pointer = None

    def _live(self) -> int:
        if self.pointer is None:
            raise ValueError("the result has been freed")
        return self.pointer

    def status(self) -> int:
        return self._lib.ravlin_py_result_status(self._live())

    def exit_class(self) -> int:
        return self._lib.ravlin_py_result_exit_class(self._live())

    def text(self, which: str) -> Optional[bytes]:
        """One of RESULT_TEXTS, copied out; None when the engine answers null."""
        length = c_uint64(0)
        pointer = getattr(self._lib, "ravlin_py_result_" + which)(self._live(), byref(length))
        return None if pointer is None else _read(pointer, length.value)

    def resource_count(self) -> int:
        return self._lib.ravlin_py_result_resource_count(self._live())

    def resource(self, index: int) -> Optional[ResourceRecord]:
        view = ResourceView()
        if self._lib.ravlin_py_result_resource(self._live(), index, byref(view)) != 0:
            return None
        return ResourceRecord(
            _read(view.name, view.name_len), _read(view.data, view.data_len), _read(view.digest, view.digest_len)
        )



def path_units(path: Union[str, bytes, os.PathLike]) -> bytes:
    """A path as UTF-16LE code units (bytes). Undecodable file-name bytes were
    turned into lone surrogates by os.fsdecode; they pass through unpaired."""
    text = os.fsdecode(os.fspath(path))
    return text.encode("utf-16-le", "surrogatepass")


def _units_buffer(units: PathUnits):
    if isinstance(units, (bytes, bytearray, memoryview)):
        data = bytes(units)
        if len(data) % 2:
            raise ValueError("UTF-16LE path bytes must come in pairs")
        return (c_uint16 * (len(data) // 2)).from_buffer_copy(data), len(data) // 2
    values = list(units)
    return (c_uint16 * len(values))(*values), len(values)


def _length(name: str, given: Optional[int], available: Optional[int]) -> int:
    if given is None:
        return available or 0
    if available is not None and given > available:
        # A longer length than the buffer would have the engine read past it.
        raise ValueError(f"{name} {given} exceeds the {available} units supplied")
    return given


def start(
    options: Optional[bytes],
    *,
    options_len: Optional[int] = None,
    input_bytes: Optional[bytes] = None,
    input_bytes_len: Optional[int] = None,
    input_path: Optional[PathUnits] = None,
    input_path_len: Optional[int] = None,
    output_path: Optional[PathUnits] = None,
    output_path_len: Optional[int] = None,
) -> Optional[Handle]:
    """Sends one request as given: None is a null pointer, and each length
    defaults to its buffer's size but may be set explicitly (never beyond the
    buffer). Returns the handle, or None when the engine answered null."""
    lib = library()
    keep: list = []  # every buffer the request points into, alive until the call returns
    request = BridgeRequest()

    if options is not None:
        options = bytes(options)
        pointer = c_char_p(options)
        keep.append(pointer)
        request.options_json = ctypes.cast(pointer, c_void_p).value
    request.options_len = _length("options_len", options_len, None if options is None else len(options))

    if input_bytes is not None:
        input_bytes = bytes(input_bytes)
        pointer = c_char_p(input_bytes)
        keep.append(pointer)
        request.input_bytes = ctypes.cast(pointer, c_void_p).value
    request.input_bytes_len = _length(
        "input_bytes_len", input_bytes_len, None if input_bytes is None else len(input_bytes)
    )

    for field_name, units, given in (
        ("input_path", input_path, input_path_len),
        ("output_path", output_path, output_path_len),
    ):
        available = None
        if units is not None:
            buffer, available = _units_buffer(units)
            keep.append(buffer)
            setattr(request, field_name, ctypes.addressof(buffer))
        setattr(request, field_name + "_len", _length(field_name + "_len", given, available))

    pointer = lib.ravlin_py_convert(byref(request))
    del keep
    return None if pointer is None else Handle(lib, pointer)


class Answers:
    """Everything a result handle answers, read before it was freed."""

    def __init__(
        self,
        status: int,
        exit_class: int,
        reports_json: Optional[bytes],
        manifest_json: Optional[bytes],
        source_format: Optional[bytes],
        output_format: Optional[bytes],
        artifact: Optional[bytes],
        artifact_name: Optional[bytes],
        resource_count: int,
        resources: Optional[list] = None,
    ):
        self.status = status
        self.exit_class = exit_class
        self.reports_json = reports_json
        self.manifest_json = manifest_json
        self.source_format = source_format
        self.output_format = output_format
        self.artifact = artifact
        self.artifact_name = artifact_name
        self.resource_count = resource_count
        self.resources = [] if resources is None else resources

    def __repr__(self) -> str:
        return f"Answers(status={self.status}, exit_class={self.exit_class}, resource_count={self.resource_count})"


def read_answers(handle: Handle) -> Answers:
    texts = {which: handle.text(which) for which in RESULT_TEXTS}
    count = handle.resource_count()
    resources = []
    for index in range(count):
        record = handle.resource(index)
        if record is None:
            raise RuntimeError(f"resource {index} of {count} could not be read")
        resources.append(record)
    return Answers(handle.status(), handle.exit_class(), resource_count=count, resources=resources, **texts)


def send(options: Optional[bytes], **request) -> Optional[Answers]:
    """start(), read every answer, free the handle. None for a null handle."""
    handle = start(options, **request)
    if handle is None:
        return None
    with handle:
        return read_answers(handle)
