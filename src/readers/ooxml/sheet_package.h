// What the XLSX and XLSB readers share around their package: opening the
// archive, reading one part with limits named, the shared-string store, and
// the reports both give for the same losses.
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
#include "containers/zip.h"
#include "core/arena.h"
#include "core/hash_map.h"
#include "core/report.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/reader_input.h"
#include "readers/sheets/number_format.h"

namespace ravlin {

inline constexpr std::string_view kReaderStopped = "The conversion stopped and no output file was created.";

// The direction of the reports of sheets that could not be read.
inline constexpr Direction kRecoverSheetsDirections[] = {{
    "Re-export the file",
    "Re-save the workbook from Excel or LibreOffice and convert the fresh copy to recover the missing sheets.",
}};

// The texts of the two readers' own reports, so that the shared code adds
// each under its format's code.
struct SheetReportCodes {
  std::string_view notAnArchive;       // "<fmt>.not-an-archive"
  std::string_view notAnArchiveTitle;  // "NOT A READABLE <FMT> ARCHIVE"
  std::string_view sharedStringMissing;
  std::string_view cellsBeyondColumnLimit;
  std::string_view gridFacetsTruncated;
  std::string_view sheetRepeated;  // "<fmt>.sheet-repeated"
  std::string_view cellLineBreaks;  // "<fmt>.cell-line-breaks"
  std::string_view encryptionRefused;  // "<fmt>.encryption-refused"
  std::string_view stylesUnreadable;   // "<fmt>.styles-unreadable"
  std::string_view stylesProblem;      // that report's problem, naming the styles part
};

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
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// The entry named exactly `name`: read, absent, or damaged (corrupt data,
// a bad header, a failed read). LimitExceeded names the archive limit that
// refused it; OutOfMemory.
[[nodiscard]] Result<PackagePart> readPackagePart(ReaderInput& input, ZipArchive& archive, Arena& arena,
                                                  std::string_view name);

// What an XML error of a part means to a reader: DepthLimitExceeded becomes
// the named limit max_xml_depth (LimitExceeded), OutOfMemory stays, and
// everything else (malformed markup, a document type) is Malformed, the
// part's damage, which the reader tolerates or reports as it decides.
[[nodiscard]] Error xmlPartFailure(ReaderInput& input, Error error);

// Every shared string in one byte buffer, found by index in constant time.
struct SharedStrings {
  explicit SharedStrings(Arena* arena) : bytes(arena), ends(arena) {}
  ByteBuffer bytes;
  Vec<uint64_t> ends;  // where each string ends in `bytes`
  // The table could not be read: it is empty, and cells that refer to it
  // count as missing their text.
  bool damaged = false;

  size_t size() const { return ends.size(); }
  std::string_view at(size_t index) const {
    const uint64_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(bytes.data() + begin, static_cast<size_t>(ends[index] - begin));
  }
  // Ends the string that began after the last one ended.
  Status finishEntry() { return ends.push(bytes.size()); }
  // Drops the bytes of an unfinished entry.
  void dropUnfinished() { bytes.truncate(ends.empty() ? 0 : static_cast<size_t>(ends.back())); }
  void clear() {
    bytes.clear();
    ends.clear();
  }
};

// What both readers keep while they read one workbook, released when they
// return: the reader's state in `scratch`; each part other than the workbook
// in `partArena`, released once read; cell texts in `rowArena`, released at
// a row's end (by XLSX once it holds more than its first chunk).
struct SheetWorkbook {
  explicit SheetWorkbook(ReaderInput& in);
  SheetWorkbook(const SheetWorkbook&) = delete;
  SheetWorkbook& operator=(const SheetWorkbook&) = delete;

  ReaderInput& input;
  Arena scratch;
  Arena partArena;
  Arena rowArena;
  ZipArchive archive;
  SharedStrings strings;
  HashMap<uint32_t, SheetNumberFormat, U32KeyHash> numberFormats;  // custom format id to its format
  Vec<SheetNumberFormat> styleFormats;                             // one per cell format, in order
  RelationshipList relationships;                               // of the workbook part
  bool date1904 = false;
  uint64_t missingStrings = 0;  // cells whose shared string is missing
  uint64_t facetsDropped = 0;   // cells past max_facet_rows
  // The sheet parts read so far, by entry name (in `scratch`): a workbook
  // of a few kilobytes can list thousands of sheets that all name one
  // large part, and each would read it again.
  HashMap<std::string_view, uint8_t, BytesKeyHash> sheetParts;
  uint64_t sheetsRepeated = 0;  // sheets whose part was read for an earlier one
  uint64_t lineBreaks = 0;      // in the texts of the cells shown

  // A custom format, replacing an earlier one of the same id; its code is
  // copied into `scratch`.
  [[nodiscard]] Status setNumberFormat(uint32_t id, SheetNumberFormat format);
  // Format `id`: custom, else built in.
  SheetNumberFormat numberFormat(uint32_t id) const;
  // The format of cell format `style`; general past the last one.
  SheetNumberFormat styleFormat(uint32_t style) const {
    return style < styleFormats.size() ? styleFormats[style] : SheetNumberFormat{};
  }
  XlsxFormatKind styleKind(uint32_t style) const {
    return style < styleFormats.size() ? styleFormats[style].kind : XlsxFormatKind::general;
  }
};

// Reads the workbook's relationship part `entry` into `relationships`. An
// absent or damaged part leaves none; a limit (archive, XML depth) and
// OutOfMemory stop the reader.
[[nodiscard]] Status readWorkbookRelationships(SheetWorkbook& book, std::string_view entry);

// The sheet part the relationship `relationshipId` names, in
// `book.partArena`: absent when there is no such relationship or entry,
// damaged when it does not extract, repeated (and not read) when an
// earlier call got the same part. LimitExceeded (named), OutOfMemory.
[[nodiscard]] Result<PackagePart> readSheetPart(SheetWorkbook& book, std::string_view relationshipId);

// The texts of a loss reported per sheet, located by the sheet's name. The
// consequence names the sheet between its two halves, so that the command
// line shows which sheet lost what (and each sheet is a report of its own).
struct SheetLossTexts {
  std::string_view code;
  std::string_view title;
  std::string_view problem;
  std::string_view consequenceBefore;  // ... "`" sheet "`" ...
  std::string_view consequenceAfter;
  std::span<const Direction> directions;
  LossGrade loss = LossGrade::Dropped;
};

// A warning of `count` such losses (nothing when 0) in the sheet `sheet`.
[[nodiscard]] Status reportSheetLoss(ReaderInput& input, const SheetLossTexts& texts, std::string_view sheet,
                                     uint64_t count);

// "<fmt>.sheet-repeated": `count` sheets (nothing when 0) left out because
// their part was read for an earlier sheet.
[[nodiscard]] Status reportSheetsRepeated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);

// "<fmt>.shared-string-missing": `count` cells whose shared string the table
// does not hold or could not be read.
[[nodiscard]] Status reportSharedStringsMissing(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);
// "<fmt>.styles-unreadable": the styles part is damaged, and every number
// is shown in the general format.
[[nodiscard]] Status reportStylesUnreadable(ReaderInput& input, const SheetReportCodes& codes);

// "<fmt>.cells-beyond-column-limit" for one sheet: `count` cells with
// content past column 1024, located by the sheet's name.
[[nodiscard]] Status reportCellsBeyondColumnLimit(ReaderInput& input, const SheetReportCodes& codes,
                                                  std::string_view sheet, uint64_t count);

// "<fmt>.grid-facets-truncated": with facet rows requested, `count` cells
// past max_facet_rows kept their text but not their facet row.
[[nodiscard]] Status reportGridFacetsTruncated(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);

// "<fmt>.cell-line-breaks": `count` line breaks in cell texts became spaces
// (nothing when 0).
[[nodiscard]] Status reportCellLineBreaks(ReaderInput& input, const SheetReportCodes& codes, uint64_t count);

// A count for a report: at most the u32 a report holds.
inline uint32_t reportCount(uint64_t count) { return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count); }

}  // namespace ravlin
