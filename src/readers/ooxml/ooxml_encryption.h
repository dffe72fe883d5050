// Password-protected Office packages. Word, Excel and PowerPoint (and
// LibreOffice) save a protected DOCX, XLSX, XLSB or PPTX not as a ZIP
// archive but as a compound file holding the encrypted package
// ("EncryptedPackage") beside how it was encrypted ("EncryptionInfo").
// Nothing is decrypted: the readers only tell such a file from a damaged
// one, so that the user learns to remove the password rather than to repair
// the file.
#pragma once

#include <string_view>

#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Whether the input is a compound file with an "EncryptedPackage" stream.
// Asked after the input failed to open as a ZIP archive: it reads the first
// eight bytes, and the whole input (kept by readWholeInput) only when they
// are a compound file's signature. A compound file that does not open is
// not one. Errors: OutOfMemory; LimitExceeded, recorded with the builder,
// when its directory holds more entries than max_archive_entries.
[[nodiscard]] Result<bool> isEncryptedOfficePackage(ReaderInput& input);

// When the input is a password-protected package, adds the reader's fatal
// report under `code` and `title` (exit class conversion) and answers true:
// the reader then returns Malformed. Errors: those of
// isEncryptedOfficePackage, or addReport's.
[[nodiscard]] Result<bool> refuseEncryptedOfficePackage(ReaderInput& input, std::string_view code,
                                                        std::string_view title);

}  // namespace ravlin
