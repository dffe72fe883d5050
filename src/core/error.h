// The closed set of error values every operation of the engine may return.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

enum class Error : uint8_t {
  None = 0,
  // Memory and request.
  OutOfMemory,
  InvalidRequest,
  // Input refusals: what readers and stages return after refusing their input.
  Malformed,
  DepthLimitExceeded,
  LimitExceeded,
  Failed,
  InvalidDocument,
  // Canonical JSON writer and parser.
  InvalidState,
  InvalidUtf8,
  NonCanonicalKey,
  InvalidNumber,
  TooDeep,
  TooLarge,
  InvalidJson,
  InvalidRawJson,
  // Options decoding.
  UnexpectedToken,
  DuplicateField,
  UnknownField,
  MissingField,
  Overflow,
  SyntaxError,
  // Lowering and emission.
  InvalidPlan,
  CostOverflow,
  AlternativeLimitExceeded,
  WorkLimitExceeded,
  WriteFailed,
  VersionMismatch,
  OutOfRange,
  // Containers.
  UnsupportedMethod,
  HostileEntryName,
  EncryptedEntry,
  DoctypeRefused,
  Unexpected,
  // File operations.
  FileNotFound,
  NotDir,
  IsDir,
  AccessDenied,
  PermissionDenied,
  ReadOnlyFileSystem,
  NoSpaceLeft,
  DiskQuota,
  FileTooBig,
  PathAlreadyExists,
  NameTooLong,
  SymLinkLoop,
  NotRegularFile,
  FileBusy,
  InputOutput,
  TooManyOpenFiles,
  CrossDevice,
  Unsupported,
  SystemResources,
  Unknown,
};

// The error's name as reports print it ("OutOfMemory", "FileNotFound").
std::string_view errorName(Error error);

}  // namespace ravlin
