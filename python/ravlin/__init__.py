"""ravlin: convert documents to Markdown with the ravlin engine.

    import ravlin
    result = ravlin.convert("notes.txt")                   # Markdown in memory
    result = ravlin.convert("table.csv", "out/table.md")   # published as files
    result = ravlin.convert(input_bytes=data, name="notes.txt")

A conversion never raises for a bad document: the result's status, exit class
and reports say what happened. Exceptions are kept for misuse of the API
(ValueError, TypeError), a missing library (LibraryNotFoundError) and an engine
that could not start at all (EngineStartError).
"""

from __future__ import annotations

import ctypes
import os
from collections.abc import Mapping

from . import _native
from ._limits import LIMITS, check_limit
from ._native import LibraryNotFoundError

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Optional, Union

    StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = [
    "ConversionResult",
    "EngineStartError",
    "ExitClass",
    "LIMITS",
    "LibraryNotFoundError",
    "Resource",
    "Status",
    "abi_version",
    "capabilities",
    "capabilities_json",
    "convert",
    "runtime_info",
    "version",
]

# The engine this package speaks to; --version tells it without loading the
# library (a test holds it to the engine's own answer).
__version__ = "0.3.7"

OPTIONS_SCHEMA = 1
STRICT_LEVELS = ("off", "content", "structure", "exact")
MAX_NAME_BYTES = 1024

# Status and ExitClass are enums, made on first use: importing enum costs the
# command line more than the conversion of a small file.
_ENUMS: dict = {}


def _enum(name: str):
    made = _ENUMS.get(name)
    if made is None:
        import enum

        members = {"Status": ("CONVERTED", "FAILED", "REJECTED"), "ExitClass": ("CONVERSION", "USAGE", "LIMIT")}
        made = _ENUMS[name] = enum.IntEnum(name, [(m, i) for i, m in enumerate(members[name])], module=__name__)
    return made


def __getattr__(name: str):
    if name in ("Status", "ExitClass"):
        return _enum(name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


class EngineStartError(MemoryError):
    """The engine answered with no result at all (memory or a thread could not be had)."""

    def __init__(self, message: str = "the engine could not start the conversion"):
        super().__init__(message)


class Resource:
    """One media file of a memory output: name, data and digest (BLAKE3-256,
    64 lowercase hexadecimal digits). Read-only."""

    __slots__ = ("name", "data", "digest")

    def __init__(self, name: str, data: bytes, digest: str):
        object.__setattr__(self, "name", name)
        object.__setattr__(self, "data", data)
        object.__setattr__(self, "digest", digest)

    def __setattr__(self, key, value):
        raise AttributeError(f"Resource is read-only: cannot set {key!r}")

    def _key(self):
        return (self.name, self.data, self.digest)

    def __eq__(self, other):
        return self._key() == other._key() if isinstance(other, Resource) else NotImplemented

    def __hash__(self):
        return hash(self._key())

    def __repr__(self) -> str:
        return f"Resource(name={self.name!r}, data=<{len(self.data)} bytes>, digest={self.digest!r})"


def _as_enum(kind: str, value: int):
    try:
        return _enum(kind)(value)
    except ValueError:  # a newer engine may know more values than we do
        return value


def _decode(raw: Optional[bytes]) -> Optional[str]:
    return None if raw is None else raw.decode("utf-8", "surrogateescape")


_STATUS_NAMES = ("converted", "failed", "rejected")
_EXIT_CLASS_NAMES = ("conversion", "usage", "limit")


class ConversionResult:
    """What one conversion produced. Memory outputs carry the artifact and its
    media; path outputs were published as files and leave those None/empty.
    The reports and the manifest are parsed when first read."""

    def __init__(self, answers: _native.Answers):
        self._status = answers.status
        self._exit_class = answers.exit_class
        self.reports_json: bytes = answers.reports_json or b"[]"
        self.manifest_json: Optional[bytes] = answers.manifest_json
        self.source_format = _decode(answers.source_format)
        self.output_format = _decode(answers.output_format)
        self.artifact: Optional[bytes] = answers.artifact
        self.artifact_name = _decode(answers.artifact_name)
        self.resources = [
            Resource(_decode(r.name), r.data, r.digest.decode("ascii")) for r in answers.resources
        ]
        self._reports: Optional[list] = None
        self._manifest: Optional[dict] = None

    @property
    def status(self):
        return _as_enum("Status", self._status)

    @property
    def exit_class(self):
        return _as_enum("ExitClass", self._exit_class)

    @property
    def reports(self) -> list:
        if self._reports is None:
            if self.reports_json == b"[]":
                self._reports = []
            else:
                import json

                self._reports = json.loads(self.reports_json)
        return self._reports

    @property
    def manifest(self) -> Optional[dict]:
        if self._manifest is None and self.manifest_json is not None:
            import json

            self._manifest = json.loads(self.manifest_json)
        return self._manifest

    @property
    def ok(self) -> bool:
        return self._status == 0

    @property
    def status_name(self) -> str:
        return _STATUS_NAMES[self._status] if 0 <= self._status < 3 else str(self._status)

    @property
    def exit_class_name(self) -> str:
        return _EXIT_CLASS_NAMES[self._exit_class] if 0 <= self._exit_class < 3 else str(self._exit_class)

    def __repr__(self) -> str:
        return (
            f"<ConversionResult {self.status_name} exit_class={self.exit_class_name} "
            f"reports={len(self.reports)} source_format={self.source_format!r}>"
        )


def _name_bytes(name: Union[str, bytes]) -> bytes:
    if isinstance(name, bytes):
        return name
    try:
        return name.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return name.encode("utf-8", "surrogatepass")


def _json_text(value: Union[str, bytes]):
    """A text member: a JSON string when it is UTF-8, else the byte-array form
    the engine accepts for names that are not."""
    raw = _name_bytes(value)
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return list(raw)


def _check_name(what: str, name: Union[str, bytes]) -> bytes:
    raw = _name_bytes(name)
    if not 1 <= len(raw) <= MAX_NAME_BYTES:
        raise ValueError(f"{what} must be 1 to {MAX_NAME_BYTES} bytes long, not {len(raw)}")
    bad = [b for b in raw if b < 0x20 or b in (0x2F, 0x5C, 0x7F)]
    if bad:
        raise ValueError(f"{what} {name!r} may not contain control characters, '/' or '\\'")
    return raw


def _default_artifact_name(source: str) -> str:
    base = source.replace("\\", "/").rstrip("/").rsplit("/", 1)[-1]
    stem = base.rsplit(".", 1)[0] if "." in base[1:] else base
    clean = "".join("_" if ord(c) < 0x20 or c == "\x7f" else c for c in stem) or "output"
    while len(_name_bytes(clean)) > MAX_NAME_BYTES - 3:
        clean = clean[:-1]
    return clean + ".md"


def _path_units(what: str, path: StrPath) -> bytes:
    text = os.fsdecode(os.fspath(path))
    if not text:
        raise ValueError(f"{what} is empty")
    if "\0" in text:
        raise ValueError(f"{what} contains a NUL character")
    units = _native.path_units(text)
    if len(units) // 2 > _native.MAX_PATH_UNITS:
        raise ValueError(f"{what} is longer than {_native.MAX_PATH_UNITS} UTF-16 code units")
    return units


# What json.dumps(..., ensure_ascii=False) writes for the characters it escapes.
_JSON_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\b": "\\b", "\f": "\\f"}
_JSON_ESCAPES.update({chr(c): f"\\u{c:04x}" for c in range(0x20) if chr(c) not in _JSON_ESCAPES})


def _json_string(text: str) -> str:
    if any(c in _JSON_ESCAPES for c in text):
        text = "".join(_JSON_ESCAPES.get(c, c) for c in text)
    return '"' + text + '"'


def _json_value(value) -> str:
    """The few kinds an options object holds, written as json.dumps would with
    separators (",", ":") and ensure_ascii=False (json costs the command line
    a large import)."""
    if value is True:
        return "true"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return _json_string(value)
    if isinstance(value, list):
        return "[" + ",".join(_json_value(v) for v in value) + "]"
    return "{" + ",".join(_json_string(k) + ":" + _json_value(v) for k, v in value.items()) + "}"


def build_options(
    *,
    input_name: Optional[Union[str, bytes]],
    artifact_name: Optional[Union[str, bytes]],
    from_format: Optional[str] = None,
    to_format: Optional[str] = None,
    strict: Optional[str] = None,
    limits: Optional[Mapping[str, int]] = None,
    overwrite: bool = False,
    preserve_facets: bool = False,
) -> bytes:
    """The options JSON of one request. A None input_name means a path input,
    a None artifact_name a path output. A bad limit raises ValueError naming
    it."""
    options: dict[str, Any] = {"schema": OPTIONS_SCHEMA}
    options["input"] = {"kind": "path"} if input_name is None else {"kind": "bytes", "name": _json_text(input_name)}
    options["output"] = (
        {"kind": "path"} if artifact_name is None else {"kind": "memory", "artifact_name": _json_text(artifact_name)}
    )
    if from_format is not None:
        options["from"] = _json_text(from_format)
    if to_format is not None:
        options["to"] = _json_text(to_format)
    if strict is not None:
        if strict not in STRICT_LEVELS:
            raise ValueError(f"strict must be one of {', '.join(STRICT_LEVELS)}, not {strict!r}")
        options["strict"] = strict
    if limits:
        for name, value in limits.items():
            check_limit(name, value)
        options["limits"] = dict(limits)
    if overwrite:
        options["overwrite"] = True
    if preserve_facets:
        options["preserve_facets"] = True
    return _json_value(options).encode("utf-8")


def convert(
    input: Optional[StrPath] = None,
    output: Optional[StrPath] = None,
    *,
    input_bytes: Optional[bytes] = None,
    name: Optional[Union[str, bytes]] = None,
    artifact_name: Optional[Union[str, bytes]] = None,
    from_format: Optional[str] = None,
    to_format: Optional[str] = None,
    strict: Optional[str] = None,
    limits: Optional[Mapping[str, int]] = None,
    overwrite: bool = False,
    preserve_facets: bool = False,
) -> ConversionResult:
    """Converts one document.

    The input is either the file at `input` or the document `input_bytes`
    together with its file `name` (whose extension helps detect the format).
    With `output` the Markdown and its media are published under that path
    (an existing file is replaced only with `overwrite`); without it they stay
    in memory in the result, the artifact named `artifact_name` (by default
    the input's stem with ".md").

    `from_format` forces the input format, `to_format` names the output format
    ("markdown"), `strict` refuses conversions that would lose more than a
    level allows ("content", "structure" or "exact"; "off" by default), and
    `limits` overrides resource limits by name (see capabilities()["limits"];
    ravlin.LIMITS also gives the largest value of each): an unknown name, a
    value that is not an int or one outside 1 to that maximum raises
    ValueError naming the limit.
    """
    if (input is None) == (input_bytes is None):
        raise TypeError("give exactly one of input (a path) and input_bytes")
    if input_bytes is not None and not isinstance(input_bytes, (bytes, bytearray, memoryview)):
        raise TypeError(f"input_bytes must be bytes, not {type(input_bytes).__name__}")
    if limits is not None and not isinstance(limits, Mapping):
        raise TypeError(f"limits must be a mapping of names to values, not {type(limits).__name__}")
    request: dict[str, Any] = {}
    if input_bytes is not None:
        if name is None:
            raise TypeError("input_bytes needs a name")
        input_name: Optional[bytes] = _check_name("name", name)
        source = input_name.decode("utf-8", "surrogateescape")
        request["input_bytes"] = bytes(input_bytes)
    else:
        input_name = None
        request["input_path"] = _path_units("input path", input)
        source = os.fsdecode(os.fspath(input))
    if output is None:
        memory_name = _check_name(
            "artifact_name", artifact_name if artifact_name is not None else _default_artifact_name(source)
        )
    else:
        memory_name = None
        request["output_path"] = _path_units("output path", output)
    options = build_options(
        input_name=input_name,
        artifact_name=memory_name,
        from_format=from_format,
        to_format=to_format,
        strict=strict,
        limits=limits,
        overwrite=overwrite,
        preserve_facets=preserve_facets,
    )
    answers = _native.send(options, **request)
    if answers is None:
        raise EngineStartError()
    return ConversionResult(answers)


def capabilities_json() -> bytes:
    """The engine's capabilities as the exact JSON text it returns."""
    text = _native.static_text("ravlin_py_capabilities")
    if text is None:
        raise RuntimeError("the engine returned no capabilities")
    return text


def capabilities() -> dict:
    """Formats, limits with their defaults and hard caps, schema and version."""
    import json

    return json.loads(capabilities_json())


def version() -> str:
    """The engine's version, such as "0.3.7"."""
    text = _native.static_text("ravlin_py_ravlin_version")
    if text is None:
        raise RuntimeError("the engine returned no version")
    return text.decode("ascii")


def abi_version() -> int:
    """The C interface version: major in the high 16 bits, minor in the low."""
    return _native.library().ravlin_py_abi_version()


def runtime_info() -> tuple[int, int, int, int]:
    info = _native.RuntimeInfo()
    _native.library().ravlin_py_runtime_info(ctypes.byref(info))
    return tuple(info.values)
