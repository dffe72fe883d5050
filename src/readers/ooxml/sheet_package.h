// What the XLSX and XLSB readers share around their package: opening the
// archive, reading one part with limits named, and the workbook's
// relationships to its sheet parts.
//
// Limits: a part refused at an archive limit, or XML nested past
// max_xml_depth, stops the reader with LimitExceeded, recorded through
// limitExceeded() so that the conversion's report names the limit and
// suggests twice its value. Out of memory always propagates.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "containers/opc.h"
#include "containers/package_parts.h"
#include "containers/zip.h"
#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "document/reader_input.h"
#include "readers/sheets/sheet_reports.h"
#include "readers/sheets/sheet_workbook.h"

namespace ravlin {

// Opens the package. A refusal adds "<fmt>.not-an-archive" and returns
// Malformed (hostile names, encrypted entries and unknown methods included;
// a password-protected workbook, which is no ZIP archive, adds
// "<fmt>.encryption-refused" instead), except
// a limit (entry count, name length), which is returned as the named limit
// without that report; OutOfMemory as it is.
[[nodiscard]] Result<ZipArchive> openSheetPackage(ReaderInput& input, Arena& arena, const SheetReportCodes& codes);

// repeated: a sheet part that an earlier sheet of the workbook already
// named, which is not read again.
enum class PartStatus : uint8_t { read = 0, absent = 1, damaged = 2, repeated = 3 };

struct PackagePart {
  PartStatus status = PartStatus::absent;
  std::span<const uint8_t> bytes;  // when read: in `arena`, or a view of a memory input
  // The part a loss of it names: the entry sought, or for a sheet that no
  // relationship locates, the workbook's relationship part when that is
  // damaged; empty when there is none to name.
  std::string_view name;
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// The entry named exactly `name`: read, absent, or damaged (corrupt data,
// a bad header, a failed read). LimitExceeded names the archive limit that
// refused it; OutOfMemory.
[[nodiscard]] Result<PackagePart> readPackagePart(ReaderInput& input, ZipArchive& archive, Arena& arena,
                                                  std::string_view name);

// What an XML error of the part `xml` means to a reader: DepthLimitExceeded
// becomes the named limit max_xml_depth (LimitExceeded, see
// xmlDepthExceeded), OutOfMemory stays, and everything else (malformed
// markup, a document type) is Malformed, the part's damage, which the
// reader tolerates or reports as it decides.
[[nodiscard]] Error xmlPartFailure(ReaderInput& input, Error error, std::string_view xml);

// Refuses the package for its damaged part `part`: "<fmt>.not-an-archive"
// naming it. Returns Malformed, or OutOfMemory.
[[nodiscard]] Error refuseDamagedSheetPart(ReaderInput& input, const SheetReportCodes& codes, std::string_view part);

// What both readers keep of their package while they read one workbook:
// the archive, the workbook part's relationships, the sheet parts already
// read, the parts the workbook names that the archive lacks, and the
// sheets it lists that were not read.
struct PackageWorkbook : SheetWorkbook {
  PackageWorkbook(ReaderInput& in, const SheetReportCodes& reportCodes);

  const SheetReportCodes& codes;
  ZipArchive archive;
  RelationshipList relationships;  // of the workbook part
  std::string_view damagedRelationships;  // that part's name when it is there but is not well-formed
  MissingParts missing;
  uint64_t sheetsListed = 0;
  // Listed and not read, by the reader's places (a sheet left out as
  // repeating an earlier one is not among them).
  CountedLoss sheetsSkipped;
  // Listed and read only up to damage part way through.
  uint64_t sheetsTruncated = 0;
  // The part that kept the first of them (skipped or truncated) out, in the
  // conversion arena.
  std::string_view firstUnread;
  // The sheet parts sought so far, by entry name (in `scratch`), with their
  // PartStatus: a workbook of a few kilobytes can list thousands of sheets
  // that all name one large part, and each would read it again.
  HashMap<std::string_view, uint8_t, BytesKeyHash> sheetParts;
  uint64_t sheetsRepeated = 0;  // sheets whose part was read for an earlier one
};

// Reads the workbook's relationship part `entry` (a name that lives as long
// as the reports) into `relationships`. An absent part or one that is not
// well-formed leaves none (and the sheets unlocated); one that does not
// extract, the only link from the workbook to its sheets, refuses the
// package (refuseDamagedSheetPart). A limit (archive, XML depth) and
// OutOfMemory stop the reader.
[[nodiscard]] Status readWorkbookRelationships(PackageWorkbook& book, std::string_view entry);

// readPackagePart of a part the reader knows by a fixed name, into
// `book.partArena`: when the archive lacks it but the workbook's
// relationships (read before) name it, it is reported missing as `kind`
// (unless null: its absence costs only what a later report counts).
[[nodiscard]] Result<PackagePart> readWorkbookPart(PackageWorkbook& book, std::string_view name,
                                                   const MissingPartKind* kind);

// When cells referred to shared strings that the table does not hold
// (book.missingStrings) because the archive lacks the shared-string part
// `part` that the workbook names, "<fmt>.missing-part" names that part; a
// workbook without text cells loses nothing by its absence.
[[nodiscard]] Status reportMissingSharedStrings(PackageWorkbook& book, std::string_view part);

// The sheet part the relationship `relationshipId` names, in
// `book.partArena` (its name in `book.scratch`): absent when there is no
// such relationship or entry, damaged when it does not extract, repeated
// (and not read) when an earlier call read the same part (one that was
// absent or damaged then is so again, untried, with no name). Without a
// relationship part, that part is reported missing. LimitExceeded (named),
// OutOfMemory.
[[nodiscard]] Result<PackagePart> readSheetPart(PackageWorkbook& book, std::string_view relationshipId);

// Counts a listed sheet that was not read, at `place` (none when null),
// and keeps `part` (none when empty) as what kept it out when it is the
// first. Error: OutOfMemory.
[[nodiscard]] Status skipSheet(PackageWorkbook& book, const Location* place, std::string_view part);

// Reports the sheet `sheet` read only up to damage in its part `part`
// (`texts`: "<fmt>.sheet-truncated") and counts it, keeping `part` as in
// skipSheet. Error: OutOfMemory.
[[nodiscard]] Status truncateSheet(PackageWorkbook& book, const SheetLossTexts& texts, std::string_view sheet,
                                   std::string_view part);

// After the workbook's sheet list: a workbook that listed sheets and read
// none whole, or lost some and read only empty ones, and built nothing, is
// refused (refuseUnreadableSheets with `directions`): it would convert to
// nothing. Otherwise the sheets skipped are reported.
[[nodiscard]] Status finishSheets(PackageWorkbook& book, std::span<const Direction> directions);

}  // namespace ravlin
