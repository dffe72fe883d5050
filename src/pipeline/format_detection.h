// Format detection: what an input's leading bytes and embedded names say it
// is, the did-you-mean search over format names, and the reports of the
// format choice. Nothing here touches a file or keeps state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/formats.h"
#include "core/report.h"
#include "core/result.h"

namespace ravlin {

// What the content of an input was recognised as. Only the low four bits
// count; 15 is never produced.
enum class SignatureKind : uint8_t {
  none = 0,
  zip_without_marker = 1,  // a ZIP naming none of the markers: read as docx
  docx = 2,
  xlsx = 3,
  xlsb = 4,
  pptx = 5,
  odt = 6,
  ods = 7,
  odp = 8,
  epub = 9,
  rtf = 10,
  pdf = 11,
  doc = 12,  // also a compound file with none of the known stream names
  xls = 13,
  ppt = 14,
  // A compound file holding a password-protected DOCX, XLSX, XLSB or PPTX:
  // which one only the name tells (docx without one).
  encrypted_package = 15,
};

// Classifies `bytes` by their first bytes and, for ZIP and compound files,
// by marker names found anywhere in them (no archive is parsed). Scans the
// bytes at most eight times; no allocation.
[[nodiscard]] SignatureKind sniffSignature(std::span<const uint8_t> bytes);

// The format a signature gives; null for none. A value of 15 in the low
// four bits is a programming error.
[[nodiscard]] const FormatInfo* signatureFormat(SignatureKind kind);

// sniffSignature's answer when a marker named the format: none for a ZIP or
// compound file that names no known format's member or stream (an encrypted
// OOXML package is a compound file too), which sniffSignature reads as DOCX
// or DOC.
[[nodiscard]] SignatureKind markedSignature(std::span<const uint8_t> bytes);

// The extension of a file name: the bytes after its last "."; empty when
// there is no "." or the name ends with one. A leading "." counts.
[[nodiscard]] std::string_view fileExtension(std::string_view name);

// The format whose extension list holds `extension`, folding only A to Z to
// lower case; null for none (an empty extension included).
[[nodiscard]] const FormatInfo* findFormatByExtension(std::string_view extension);

// The nineteen input format names in table order, and the one output name.
std::span<const std::string_view> inputFormatNames();
std::span<const std::string_view> outputFormatNames();

// The candidate closest to `name` by byte-wise edit distance, provided the
// distance is at most 2; the earliest wins a tie. Points into `candidates`;
// null when there is none. Names and candidates longer than 32 bytes never
// match.
[[nodiscard]] const std::string_view* suggestFormatName(std::string_view name,
                                                        std::span<const std::string_view> candidates);

enum class FormatRole : uint8_t { input = 0, output = 1 };

// Every builder below allocates its texts from `arena` and shows a name or
// path that is not valid UTF-8 with U+FFFD. OutOfMemory is the only error
// of the Report builders; the caller adds the report.

// "core.input-too-large" for the input called `name` (a bytes input's name or
// the input path) of `size` bytes; its direction is the command that retries
// `sourceName` (the name the input goes by) with the size itself as the limit.
[[nodiscard]] Result<Report> reportInputTooLarge(Arena& arena, std::string_view name, std::string_view sourceName,
                                                 uint64_t size, uint64_t limit);

// Builds and adds "core.unknown-input-format" or "core.unknown-output-format"
// for `name`, listing `known` (non-empty) and suggesting the closest of them.
// Returns addReport's result or OutOfMemory; the caller then returns Failed.
[[nodiscard]] Status reportUnknownFormat(Arena& arena, ReportCollector& collector, std::string_view name,
                                         FormatRole role, std::span<const std::string_view> known,
                                         std::string_view sourceName);

// The "core.extension-mismatch" note: the extension said one format, the
// content signature another, and the content was followed.
[[nodiscard]] Result<Report> reportExtensionMismatch(Arena& arena, std::string_view sourceName,
                                                     std::string_view extensionFormat,
                                                     std::string_view signatureFormat);

// "core.undetectable-input-format": no format was named and neither the
// extension nor the content identifies one.
[[nodiscard]] Result<Report> reportUndetectableFormat(Arena& arena, std::string_view sourceName);

// True for a format whose files begin with a signature (ZIP, compound file,
// "{\rtf", "%PDF"): an empty file cannot be one.
[[nodiscard]] bool formatHasSignature(std::string_view format);

// "core.empty-input": `sourceName` has no bytes, so it holds no `format`
// document. An error of class conversion naming the file.
[[nodiscard]] Result<Report> reportEmptyInput(Arena& arena, std::string_view sourceName, std::string_view format);

// True for bytes that read as text, which the text reader takes: valid
// UTF-8 (after a byte order mark), not empty, and no control character but
// tabs, line and page breaks (a binary header such as a ZIP's has some).
[[nodiscard]] bool isPlainText(std::span<const uint8_t> bytes);

// True for text whose first records (up to 16, in the first 64 KiB) all
// split into the same number of fields, two or more, at the separator the
// CSV reader would choose (a comma on the first line, else a tab), quoted
// fields kept whole: a table, which reads as CSV rather than as prose.
[[nodiscard]] bool isDelimitedText(std::span<const uint8_t> bytes);

// "core.signature-mismatch": the reader of `readFormat` refused
// `sourceName`, whose bytes carry the signature of `signatureFormat` (or,
// for "text", are UTF-8 text); its direction is the command that reads it
// as that format.
[[nodiscard]] Result<Report> reportSignatureMismatch(Arena& arena, std::string_view sourceName,
                                                     std::string_view readFormat, std::string_view signatureFormat);

}  // namespace ravlin
