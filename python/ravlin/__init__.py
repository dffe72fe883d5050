"""ravlin: convert documents to Markdown with the ravlin engine.

    import ravlin
    result = ravlin.convert("report.docx")            # Markdown in memory
    result = ravlin.convert("report.docx", "out.md")  # published as files
    result = ravlin.convert(input_bytes=data, name="notes.txt")

A conversion never raises for a bad document: the result's status, exit class
and reports say what happened. Exceptions are kept for misuse of the API
(ValueError, TypeError), a missing library (LibraryNotFoundError) and an engine
that could not start at all (EngineStartError).
"""

from __future__ import annotations

import ctypes
import enum
import json
import os
from dataclasses import dataclass
from typing import Any, Mapping, Optional, Union

from . import _native
from ._native import LibraryNotFoundError

__all__ = [
    "ConversionResult",
    "EngineStartError",
    "ExitClass",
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

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

OPTIONS_SCHEMA = 1
STRICT_LEVELS = ("off", "content", "structure", "exact")
MAX_NAME_BYTES = 1024


class Status(enum.IntEnum):
    CONVERTED = 0
    FAILED = 1
    REJECTED = 2


class ExitClass(enum.IntEnum):
    CONVERSION = 0
    USAGE = 1
    LIMIT = 2


class EngineStartError(MemoryError):
    """The engine answered with no result at all (memory or a thread could not be had)."""

    def __init__(self, message: str = "the engine could not start the conversion"):
        super().__init__(message)


@dataclass(frozen=True)
class Resource:
    """One media file of a memory output."""

    name: str
    data: bytes
    digest: str  # BLAKE3-256, 64 lowercase hexadecimal digits


def _as_enum(kind, value: int):
    try:
        return kind(value)
    except ValueError:  # a newer engine may know more values than we do
        return value


def _decode(raw: Optional[bytes]) -> Optional[str]:
    return None if raw is None else raw.decode("utf-8", "surrogateescape")


class ConversionResult:
    """What one conversion produced. Memory outputs carry the artifact and its
    media; path outputs were published as files and leave those None/empty."""

    def __init__(self, answers: _native.Answers):
        self.status = _as_enum(Status, answers.status)
        self.exit_class = _as_enum(ExitClass, answers.exit_class)
        self.reports_json: bytes = answers.reports_json or b"[]"
        self.reports: list = json.loads(self.reports_json)
        self.manifest_json: Optional[bytes] = answers.manifest_json
        self.manifest: Optional[dict] = None if answers.manifest_json is None else json.loads(answers.manifest_json)
        self.source_format = _decode(answers.source_format)
        self.output_format = _decode(answers.output_format)
        self.artifact: Optional[bytes] = answers.artifact
        self.artifact_name = _decode(answers.artifact_name)
        self.resources = [
            Resource(_decode(r.name), r.data, r.digest.decode("ascii")) for r in answers.resources
        ]

    @property
    def ok(self) -> bool:
        return self.status == Status.CONVERTED

    @property
    def status_name(self) -> str:
        return self.status.name.lower() if isinstance(self.status, Status) else str(int(self.status))

    @property
    def exit_class_name(self) -> str:
        return self.exit_class.name.lower() if isinstance(self.exit_class, ExitClass) else str(int(self.exit_class))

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
    a None artifact_name a path output."""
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
            if not isinstance(name, str):
                raise TypeError(f"limit names are strings, not {name!r}")
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"limit {name} must be an integer, not {value!r}")
        options["limits"] = dict(limits)
    if overwrite:
        options["overwrite"] = True
    if preserve_facets:
        options["preserve_facets"] = True
    return json.dumps(options, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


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
    `limits` overrides resource limits by name (see capabilities()["limits"]).
    """
    if (input is None) == (input_bytes is None):
        raise TypeError("give exactly one of input (a path) and input_bytes")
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
