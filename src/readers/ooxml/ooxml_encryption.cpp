/*
 * Tells a password-protected Office package apart from a damaged archive. isEncryptedOfficePackage
 * compares the first eight bytes with a compound-file signature and reads the whole input only on
 * a match. It then opens the input as a compound file and looks for an "EncryptedPackage" stream.
 * refuseEncryptedOfficePackage turns a true answer into a fatal conversion report. Read or open
 * failures other than OutOfMemory and LimitExceeded answer false, so the caller's own error for
 * the input stands.
 */
#include "readers/ooxml/ooxml_encryption.h"

#include <cstring>

#include "containers/compound_file.h"
#include "containers/zip.h"
#include "document/reader_helpers.h"

namespace ravlin {

namespace {

constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

constexpr Direction kRemoveProtection[] = {{
    "Remove the protection first",
    "Open the file in its native application with its password, remove the password protection, save, and "
    "convert the unprotected copy.",
}};

}  // namespace

Result<bool> isEncryptedOfficePackage(ReaderInput& input) {
  // Input shorter than the signature cannot match, and returning here keeps the eight-byte read
  // inside the source.
  if (input.source.size() < sizeof kCompoundSignature) return false;
  uint8_t head[sizeof kCompoundSignature];
  Result<std::span<const uint8_t>> first = readSourceAt(input.source, 0, head, sizeof head);
  // Only OutOfMemory is passed on; any other read failure means the input is not taken for an
  // encrypted package.
  if (!first.ok()) return first.error() == Error::OutOfMemory ? Result<bool>(Error::OutOfMemory) : false;
  if (std::memcmp(first->data(), kCompoundSignature, sizeof kCompoundSignature) != 0) return false;
  Result<std::span<const uint8_t>> bytes = readWholeInput(input);
  if (!bytes.ok()) return bytes.error() == Error::OutOfMemory ? Result<bool>(Error::OutOfMemory) : false;
  uint64_t entries = 0;
  // `entries` receives the directory's entry count, which the limit report below gives as the
  // value that went over max_archive_entries.
  Result<CompoundFile> file = openCompoundFile(*input.arena, *bytes, input.limits.max_archive_entries, &entries);
  if (file.error() == Error::OutOfMemory) return Error::OutOfMemory;
  // A file the limit stops may well be one: what stands in the way is the
  // limit, not damage.
  if (file.error() == Error::LimitExceeded) {
    return limitExceeded(*input.builder, LimitId::max_archive_entries, entries);
  }
  if (!file.ok()) return false;
  // Only the stream's presence is checked; nothing else in the compound file is read.
  return findCompoundStream(file->entries, "EncryptedPackage") != nullptr;
}

Result<bool> refuseEncryptedOfficePackage(ReaderInput& input, std::string_view code, std::string_view title) {
  RV_TRY_ASSIGN(const bool encrypted, isEncryptedOfficePackage(input));
  if (!encrypted) return false;
  Report r;
  r.code = code;
  r.title = title;
  r.problem =
      "This file is protected with a password: it holds an encrypted package instead of a ZIP archive, and ravlin "
      "does not decrypt documents.";
  r.consequence = "The conversion stopped and no output file was created.";
  r.directions = kRemoveProtection;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  RV_TRY(input.collector->addReport(r));
  return true;
}

}  // namespace ravlin
