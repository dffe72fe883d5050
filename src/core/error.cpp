/*
 * Maps each Error value to its enumerator's own spelling through one switch, so a report's error
 * name is the name used in code.
 */
#include "core/error.h"

namespace ravlin {

std::string_view errorName(Error error) {
  switch (error) {
// RV_NAME stringizes its argument, so each case returns exactly the enumerator's spelling; an
// enumerator added to Error without an RV_NAME line here falls through to the final return.
#define RV_NAME(x) \
  case Error::x:   \
    return #x;
    RV_NAME(None)
    RV_NAME(OutOfMemory)
    RV_NAME(InvalidRequest)
    RV_NAME(Malformed)
    RV_NAME(DepthLimitExceeded)
    RV_NAME(LimitExceeded)
    RV_NAME(Failed)
    RV_NAME(InvalidDocument)
    RV_NAME(InvalidState)
    RV_NAME(InvalidUtf8)
    RV_NAME(NonCanonicalKey)
    RV_NAME(InvalidNumber)
    RV_NAME(TooDeep)
    RV_NAME(TooLarge)
    RV_NAME(InvalidJson)
    RV_NAME(InvalidRawJson)
    RV_NAME(UnexpectedToken)
    RV_NAME(DuplicateField)
    RV_NAME(UnknownField)
    RV_NAME(MissingField)
    RV_NAME(Overflow)
    RV_NAME(SyntaxError)
    RV_NAME(InvalidPlan)
    RV_NAME(CostOverflow)
    RV_NAME(AlternativeLimitExceeded)
    RV_NAME(WorkLimitExceeded)
    RV_NAME(WriteFailed)
    RV_NAME(VersionMismatch)
    RV_NAME(OutOfRange)
    RV_NAME(UnsupportedMethod)
    RV_NAME(HostileEntryName)
    RV_NAME(EncryptedEntry)
    RV_NAME(DoctypeRefused)
    RV_NAME(Unexpected)
    RV_NAME(FileNotFound)
    RV_NAME(NotDir)
    RV_NAME(IsDir)
    RV_NAME(AccessDenied)
    RV_NAME(PermissionDenied)
    RV_NAME(ReadOnlyFileSystem)
    RV_NAME(NoSpaceLeft)
    RV_NAME(DiskQuota)
    RV_NAME(FileTooBig)
    RV_NAME(PathAlreadyExists)
    RV_NAME(NameTooLong)
    RV_NAME(SymLinkLoop)
    RV_NAME(NotRegularFile)
    RV_NAME(FileBusy)
    RV_NAME(InputOutput)
    RV_NAME(TooManyOpenFiles)
    RV_NAME(CrossDevice)
    RV_NAME(Unsupported)
    RV_NAME(SystemResources)
    RV_NAME(Unknown)
#undef RV_NAME
  }
  // Reached only by a value outside the enumerators, such as a uint8_t cast to Error; it reads the
  // same as Error::Unknown in reports.
  return "Unknown";
}

}  // namespace ravlin
