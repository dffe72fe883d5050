/*
 * Classifies an input's format from its bytes and names it for the reports that use it.
 * sniffSignature matches fixed headers, then searches for marker strings inside ZIP and compound
 * containers. markedSignature drops kinds that name no single format, and signatureFormat maps the
 * rest to a format-table row. Alongside this are extension lookup, case-blind and first match in
 * table order; edit-distance suggestions for mistyped format names; and plain-text and
 * delimited-text tests used once a reader has refused an input. The report builders spell each
 * format problem out in the arena; all but reportUnknownFormat return the Report to the caller,
 * which adds it.
 */
#include "pipeline/format_detection.h"

#include <charconv>
#include <cstring>
#include <initializer_list>

#include "core/ascii.h"
#include "core/check.h"
#include "core/display_text.h"
#include "core/limit_direction.h"
#include "core/utf.h"
#include "core/vec.h"

namespace ravlin {

namespace {

// --- signatures

// An ASCII name as UTF-16LE code units, the way compound-file directory
// entries spell stream names.
template <size_t N>
struct Utf16Name {
  // Two bytes per ASCII character, leaving out the literal's closing NUL, so "Book" (N = 5) takes
  // 8 bytes, with no terminator to end the view early.
  char bytes[2 * (N - 1)];
  // The length is sizeof bytes, so the view covers exactly the encoded name, embedded zero bytes
  // included.
  constexpr std::string_view view() const { return {bytes, sizeof bytes}; }
};
template <size_t N>
constexpr Utf16Name<N> utf16le(const char (&ascii)[N]) {
  // Value-initialised so that constant evaluation sees every element set before it is read.
  Utf16Name<N> out{};
  // Stopping at i + 1 < N skips the literal's NUL; each character goes to an even index, and its
  // zero high byte goes to the odd index after it.
  for (size_t i = 0; i + 1 < N; ++i) {
    out.bytes[2 * i] = ascii[i];
    out.bytes[2 * i + 1] = '\0';
  }
  return out;
}
// Built at compile time so that kCompoundMarkers can hold views into these namespace-scope
// objects, which last as long as the program.
constexpr auto kWordDocumentStream = utf16le("WordDocument");
constexpr auto kPowerPointStream = utf16le("PowerPoint Document");
constexpr auto kWorkbookStream = utf16le("Workbook");
constexpr auto kBookStream = utf16le("Book");
constexpr auto kEncryptedPackageStream = utf16le("EncryptedPackage");

// A byte string searched for anywhere in the input, and the kind it decides when found.
struct Marker {
  std::string_view bytes;
  SignatureKind kind;
};

// Searched in this order, the first found deciding: a DOCX may carry an EPUB
// mimetype in its text, and an XLSB package names workbook.xml in places.
constexpr Marker kZipMarkers[] = {
    {"word/document.xml", SignatureKind::docx},
    {"xl/workbook.bin", SignatureKind::xlsb},
    {"xl/workbook.xml", SignatureKind::xlsx},
    {"ppt/presentation.xml", SignatureKind::pptx},
    {"application/epub+zip", SignatureKind::epub},
    {"application/vnd.oasis.opendocument.text", SignatureKind::odt},
    {"application/vnd.oasis.opendocument.spreadsheet", SignatureKind::ods},
    {"application/vnd.oasis.opendocument.presentation", SignatureKind::odp},
};

// EncryptedPackage comes first, so a compound file holding it counts as encrypted even when other
// stream names also appear; Workbook and Book both give xls.
constexpr Marker kCompoundMarkers[] = {
    {kEncryptedPackageStream.view(), SignatureKind::encrypted_package},
    {kWordDocumentStream.view(), SignatureKind::doc},
    {kPowerPointStream.view(), SignatureKind::ppt},
    {kWorkbookStream.view(), SignatureKind::xls},
    {kBookStream.view(), SignatureKind::xls},
};

// Explicit lengths make the header comparisons use exactly these bytes.
constexpr std::string_view kZipHeader{"PK\x03\x04", 4};
constexpr std::string_view kCompoundHeader{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

// Each marker is searched over the whole text in turn, so the cost grows with the number of
// markers times the input size; the first hit decides.
SignatureKind firstMarker(std::string_view text, std::span<const Marker> markers, SignatureKind otherwise) {
  for (const Marker& m : markers) {
    if (text.find(m.bytes) != std::string_view::npos) return m.kind;
  }
  return otherwise;
}

// Indexed by SignatureKind.
constexpr std::string_view kSignatureFormats[16] = {
    "", "docx", "docx", "xlsx", "xlsb", "pptx", "odt", "ods", "odp", "epub", "rtf", "pdf", "doc", "xls", "ppt", "docx",
};

// Kept in the same order as the driver's descriptors; these names are listed in the
// undetectable-format report and returned by inputFormatNames.
constexpr std::string_view kInputNames[kFormatCount] = {
    "text", "markdown", "csv", "docx", "rtf",  "xlsx", "odt", "pptx", "html", "asciidoc",
    "rst",  "ods",      "odp", "epub", "pdf",  "doc",  "xls", "ppt",  "xlsb",
};
// Markdown is the only output format, so any other "to" value is unknown.
constexpr std::string_view kOutputNames[] = {"markdown"};

// --- suggestions

constexpr size_t kMaxSuggestedName = 32;

// Levenshtein distance over bytes; both texts at most 32 bytes.
uint32_t editDistance(std::string_view a, std::string_view b) {
  // The bound keeps the two row arrays in range, and it lets every distance, at most 32, fit in
  // uint8_t.
  RV_CHECK(a.size() <= kMaxSuggestedName && b.size() <= kMaxSuggestedName);
  // Two rolling rows replace the full matrix; previous holds the row for a's first i - 1 bytes.
  uint8_t previous[kMaxSuggestedName + 1];
  uint8_t current[kMaxSuggestedName + 1];
  // Row zero: turning an empty prefix into b's first j bytes takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<uint8_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<uint8_t>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      // Worked case: "markdwn" against "markdown" ends at 1, a single insertion; "pfd" against
      // "pdf" ends at 2, two replacements.
      uint8_t replace = static_cast<uint8_t>(previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1));
      uint8_t remove = static_cast<uint8_t>(previous[j] + 1);
      uint8_t insert = static_cast<uint8_t>(current[j - 1] + 1);
      uint8_t best = replace < remove ? replace : remove;
      current[j] = insert < best ? insert : best;
    }
    // Only the b.size() + 1 entries in use are copied.
    std::memcpy(previous, current, b.size() + 1);
  }
  // When a is empty the loop never runs, and the result is b.size().
  return previous[b.size()];
}

// --- report texts

constexpr std::string_view kNameSeparator = "   ";
// Shared as the consequence of the empty-input and signature-mismatch reports.
constexpr std::string_view kStoppedNoOutput = "The conversion stopped and no output file was created.";

// Stops at the first failed append and returns its status; parts appended before it stay in the
// buffer.
Status appendAll(ByteBuffer& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) RV_TRY(out.append(part));
  return kOk;
}

// 24 characters hold any uint64_t, which has at most 20 digits, so to_chars cannot fail here; the
// returned view points into the caller's array.
std::string_view decimal(char (&digits)[24], uint64_t value) {
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  RV_CHECK(r.ec == std::errc());
  return {digits, static_cast<size_t>(r.ptr - digits)};
}

// "No output file was created. These are the <role> formats I know: a   b".
Result<std::string_view> knownFormatsText(Arena& arena, std::string_view roleWord,
                                          std::span<const std::string_view> known) {
  ByteBuffer text(&arena);
  RV_TRY(appendAll(text, {"No output file was created. These are the ", roleWord, " formats I know: "}));
  // Separators go only between names: one known name gives no separator.
  for (size_t i = 0; i < known.size(); ++i) {
    if (i > 0) RV_TRY(text.append(kNameSeparator));
    RV_TRY(text.append(known[i]));
  }
  return text.view();
}

// One direction with a four-argument command: ravlin <flag> <format> <source>.
Result<std::span<const Direction>> commandDirection(Arena& arena, std::string_view title,
                                                    std::string_view explanation, std::string_view flag,
                                                    std::string_view format, std::string_view shownSource) {
  // Both arrays live in the arena, so the returned span stays valid after this call.
  auto* command = arena.allocateArray<std::string_view>(4);
  auto* direction = arena.allocateArray<Direction>(1);
  if (command == nullptr || direction == nullptr) return Error::OutOfMemory;
  command[0] = "ravlin";
  command[1] = flag;
  command[2] = format;
  command[3] = shownSource;
  *direction = Direction{title, explanation, true, {command, 4}, false, {}};
  return std::span<const Direction>(direction, 1);
}

// The source's name as reports show it, in the conversion's arena: the
// name may be the request's, which the location must outlive.
Result<std::string_view> shownSourceName(Arena& arena, std::string_view sourceName) {
  // displayText may hand back sourceName itself when nothing needs changing; the pointer test
  // catches that case and copies the name into the arena instead.
  RV_TRY_ASSIGN(std::string_view shown, displayText(arena, sourceName));
  if (shown.data() == sourceName.data()) return copyText(arena, sourceName);
  return shown;
}

// A fixed direction, so the mismatch report needs no allocation for it.
constexpr Direction kMismatchDirections[] = {{
    "Name the format explicitly",
    "Pass --from if the routing is wrong; renaming the file to its real extension silences this note.",
}};

}  // namespace

// Reinterprets the bytes in place; nothing is copied.
SignatureKind sniffSignature(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Inputs under 4 bytes match no header and report none.
  if (text.size() < 4) return SignatureKind::none;
  // A ZIP holding none of the markers becomes zip_without_marker, which markedSignature later
  // turns into none.
  if (text.starts_with(kZipHeader)) return firstMarker(text, kZipMarkers, SignatureKind::zip_without_marker);
  // A compound file with no known stream name falls back to doc; markedSignature rechecks that
  // case.
  if (text.starts_with(kCompoundHeader)) return firstMarker(text, kCompoundMarkers, SignatureKind::doc);
  // RTF and PDF are recognised by their opening bytes alone.
  if (text.starts_with("{\\rtf")) return SignatureKind::rtf;
  if (text.starts_with("%PDF")) return SignatureKind::pdf;
  return SignatureKind::none;
}

SignatureKind markedSignature(std::span<const uint8_t> bytes) {
  SignatureKind kind = sniffSignature(bytes);
  // An encrypted package's bytes do not tell which of the OOXML formats it
  // hides; its reader says it is encrypted.
  if (kind == SignatureKind::zip_without_marker || kind == SignatureKind::encrypted_package) {
    // These kinds do not name one format, so callers that choose a format treat them as carrying
    // no signature.
    return SignatureKind::none;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A doc reached only by the fallback, with no WordDocument stream found, is not reported as doc.
  if (kind == SignatureKind::doc && text.find(kWordDocumentStream.view()) == std::string_view::npos) {
    return SignatureKind::none;
  }
  return kind;
}

const FormatInfo* signatureFormat(SignatureKind kind) {
  // Masking keeps the index below 16, so the check that follows always holds; index 0 means no
  // format.
  uint8_t index = static_cast<uint8_t>(kind) & 0x0F;
  RV_CHECK(index < 16);
  if (index == 0) return nullptr;
  const FormatInfo* format = findFormat(kSignatureFormats[index]);
  RV_CHECK(format != nullptr);
  return format;
}

// Takes the text after the last dot: "report.tar.gz" gives "gz"; "README" and "notes." give an
// empty extension.
std::string_view fileExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// The comparison ignores ASCII case, so "PDF" matches "pdf"; an empty extension matches nothing.
const FormatInfo* findFormatByExtension(std::string_view extension) {
  if (extension.empty()) return nullptr;
  for (const FormatInfo& format : formatTable()) {
    for (std::string_view known : format.extensions) {
      if (asciiEqualIgnoreCase(extension, known)) return &format;
    }
  }
  return nullptr;
}

std::span<const std::string_view> inputFormatNames() { return kInputNames; }
std::span<const std::string_view> outputFormatNames() { return kOutputNames; }

// Names over 32 bytes are never compared, because editDistance would fail its bound check on them.
const std::string_view* suggestFormatName(std::string_view name, std::span<const std::string_view> candidates) {
  if (name.size() > kMaxSuggestedName) return nullptr;
  const std::string_view* best = nullptr;
  // Only a distance of 0, 1 or 2 is suggested; the strict comparison below keeps the earliest
  // candidate on a tie. The returned pointer points into candidates.
  uint32_t bestDistance = 3;  // anything further is no suggestion
  for (const std::string_view& candidate : candidates) {
    if (candidate.size() > kMaxSuggestedName) continue;
    uint32_t distance = editDistance(name, candidate);
    if (distance < bestDistance) {
      best = &candidate;
      bestDistance = distance;
    }
  }
  return best;
}

// `name` appears in the problem text and the location, while `sourceName` goes into the retry
// command.
Result<Report> reportInputTooLarge(Arena& arena, std::string_view name, std::string_view sourceName, uint64_t size,
                                   uint64_t limit) {
  RV_TRY_ASSIGN(std::string_view shown, displayText(arena, name));
  RV_TRY_ASSIGN(std::string_view shownSource, displayText(arena, sourceName));
  char sizeDigits[24];
  char limitDigits[24];
  std::string_view sizeText = decimal(sizeDigits, size);
  ByteBuffer problem(&arena);
  // With size 2000 and limit 1000 the problem reads "`in.pdf` is 2000 bytes, which exceeds
  // max_input_bytes (1000)." for a name in.pdf.
  RV_TRY(appendAll(problem, {"`", shown, "` is ", sizeText, " bytes, which exceeds max_input_bytes (",
                             decimal(limitDigits, limit), ")."}));
  // The size itself is enough: a larger input is refused before it is read.
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                limitRetryDirection(arena, LimitId::max_input_bytes, limit, size,
                                    {"Raise the limit if the input is trusted",
                                     "If the file is trusted, retry with --limit ",
                                     " or a larger exact byte count. The converter may then read and allocate up "
                                     "to that amount; otherwise split or shrink the source."},
                                    shownSource));
  return locatedError("core.input-too-large", "INPUT EXCEEDS THE SIZE LIMIT", problem.view(),
                      "The conversion stopped before reading the whole input, and no output file was created.", shown,
                      "check the input size", directions, ExitClass::Limit);
}

Status reportUnknownFormat(Arena& arena, ReportCollector& collector, std::string_view name, FormatRole role,
                           std::span<const std::string_view> known, std::string_view sourceName) {
  // The list must not be empty, because known[0] is the format the command falls back to when
  // there is no suggestion.
  RV_CHECK(!known.empty());
  bool input = role == FormatRole::input;
  std::string_view roleWord = input ? "input" : "output";
  // The suggestion is computed from the raw name, not from its display form.
  const std::string_view* suggestion = suggestFormatName(name, known);
  RV_TRY_ASSIGN(std::string_view shownName, displayText(arena, name));
  RV_TRY_ASSIGN(std::string_view shownSource, displayText(arena, sourceName));
  ByteBuffer problem(&arena);
  RV_TRY(appendAll(problem, {"I do not recognize `", shownName, "` as an ", roleWord, " format."}));
  if (suggestion != nullptr) RV_TRY(appendAll(problem, {" Did you mean `", *suggestion, "`?"}));
  RV_TRY_ASSIGN(std::string_view consequence, knownFormatsText(arena, roleWord, known));
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                commandDirection(arena, "Select the intended format explicitly",
                                 "Select the intended format explicitly:", input ? "--from" : "--to",
                                 suggestion != nullptr ? *suggestion : known[0], shownSource));
  Report r;
  r.code = input ? "core.unknown-input-format" : "core.unknown-output-format";
  r.title = input ? "UNKNOWN INPUT FORMAT" : "UNKNOWN OUTPUT FORMAT";
  r.problem = problem.view();
  r.consequence = consequence;
  r.directions = directions;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Usage;
  // Unlike the other builders, this one adds the report itself and returns the collector's status.
  return collector.addReport(r);
}

Result<Report> reportExtensionMismatch(Arena& arena, std::string_view sourceName, std::string_view extensionFormat,
                                       std::string_view signatureFormat) {
  // The copied name is stored in the report's location, so it must outlive the request.
  RV_TRY_ASSIGN(std::string_view shown, shownSourceName(arena, sourceName));
  ByteBuffer problem(&arena);
  RV_TRY(appendAll(problem, {"The file name says ", extensionFormat, ", but the bytes carry a ", signatureFormat,
                             " signature."}));
  ByteBuffer consequence(&arena);
  RV_TRY(appendAll(consequence, {"Content evidence wins: the file was read as ", signatureFormat, "."}));
  Report r;
  r.code = "core.extension-mismatch";
  r.title = "EXTENSION AND CONTENT DISAGREE";
  r.problem = problem.view();
  r.consequence = consequence.view();
  r.hasLocation = true;
  r.location = Location::logical(shown);
  r.directions = kMismatchDirections;
  r.count = 1;
  // Only a note, because the conversion goes on in the format the content names.
  r.severity = Severity::Note;
  r.exitClass = ExitClass::Conversion;
  return r;
}

Result<Report> reportUndetectableFormat(Arena& arena, std::string_view sourceName) {
  RV_TRY_ASSIGN(std::string_view shown, displayText(arena, sourceName));
  ByteBuffer problem(&arena);
  RV_TRY(appendAll(problem, {"I cannot tell what format `", shown,
                             "` is: its extension is not one I know and its content matches no signature I "
                             "recognize. I never guess, because converting a misdetected binary produces "
                             "baffling output."}));
  // Every known input format is listed, because no extension or signature narrowed the choice.
  RV_TRY_ASSIGN(std::string_view consequence, knownFormatsText(arena, "input", kInputNames));
  // The command offers --from text as its example.
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                commandDirection(arena, "Name the format explicitly", "Name the input format explicitly:", "--from",
                                 "text", shown));
  Report r;
  r.code = "core.undetectable-input-format";
  r.title = "CANNOT DETECT INPUT FORMAT";
  r.problem = problem.view();
  r.consequence = consequence;
  r.directions = directions;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Usage;
  return r;
}

// An empty input, or one that is only a byte-order mark, is not plain text.
bool isPlainText(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.empty()) return false;
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // Any byte below 0x20 other than tab, LF, CR or form feed rules the text out; DEL (0x7F)
    // passes this test.
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') return false;
  }
  // The remaining bytes must still form valid UTF-8 as a whole.
  return isValidUtf8(text);
}

// Looks at no more than the first 64 KiB and the first 16 records, so large inputs cost a bounded
// amount of work.
bool isDelimitedText(std::span<const uint8_t> bytes) {
  constexpr size_t kWindow = 64 * 1024;
  constexpr uint32_t kRecords = 16;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // cut records that the window ended the text, so the last record seen may be partial.
  const bool cut = text.size() > kWindow;
  if (cut) text = text.substr(0, kWindow);
  // The separator comes from the first line, and a comma is preferred over a tab when both appear.
  const std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
  const char separator = firstLine.find(',') != std::string_view::npos    ? ','
                         : firstLine.find('\t') != std::string_view::npos ? '\t'
                                                                          : '\0';
  if (separator == '\0') return false;
  uint32_t width = 0;
  uint32_t records = 0;
  uint32_t fields = 1;
  bool quoted = false;
  bool fieldStart = true;
  bool inRecord = false;
  // The scan stops once 16 records have been counted.
  for (size_t i = 0; i < text.size() && records < kRecords; ++i) {
    const char c = text[i];
    // Updated for every byte, quoted ones too, so after the loop it tells whether the last byte
    // seen was a line break.
    inRecord = c != '\n' && c != '\r';
    // Inside quotes, separators and line breaks belong to the field; only a quote can end the
    // field.
    if (quoted) {
      if (c != '"') continue;
      // A doubled quote is skipped as one literal quote and keeps the field open.
      if (i + 1 < text.size() && text[i + 1] == '"') {
        ++i;  // a doubled quote stands for one
      } else {
        quoted = false;
      }
      continue;
    }
    // A quote opens a quoted field only at the start of a field; anywhere else it is an ordinary
    // byte.
    if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c == separator) {
      ++fields;
      fieldStart = true;
    } else if (c == '\n' || c == '\r') {
      // CR followed by LF counts as one break.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      // The first record fixes the width, and every later record must match it, so a blank line
      // (one field) after "a,b" rejects the text.
      if (width == 0) width = fields;
      if (fields != width) return false;
      ++records;
      fields = 1;
      fieldStart = true;
    } else {
      fieldStart = false;
    }
  }
  // A last record without its line break counts when the text ends there.
  if (records < kRecords && !cut && !quoted && inRecord) {
    if (fields != width) return false;
    ++records;
  }
  // At least two columns and two records are needed: "a,b\n1,2" passes, with width 2, one record
  // at the break and one at the end.
  return width >= 2 && records >= 2;
}

// Empty table entries are skipped, so an empty format name never counts as having a signature.
bool formatHasSignature(std::string_view format) {
  for (std::string_view name : kSignatureFormats) {
    if (!name.empty() && name == format) return true;
  }
  return false;
}

Result<Report> reportEmptyInput(Arena& arena, std::string_view sourceName, std::string_view format) {
  RV_TRY_ASSIGN(std::string_view shown, shownSourceName(arena, sourceName));
  ByteBuffer problem(&arena);
  // For a.pdf read as pdf this reads "`a.pdf` is empty (0 bytes), so it holds no pdf document."
  RV_TRY(appendAll(problem, {"`", shown, "` is empty (0 bytes), so it holds no ", format, " document."}));
  auto* direction = arena.allocateArray<Direction>(1);
  if (direction == nullptr) return Error::OutOfMemory;
  *direction = Direction{"Check the file",
                         "The file may not have been written completely, or a copy or download stopped before "
                         "it began: convert the complete file."};
  // The location uses the shown name with "read the input", like the reader failures in the
  // driver.
  return locatedError("core.empty-input", "THE INPUT IS EMPTY", problem.view(), kStoppedNoOutput, shown,
                      "read the input", {direction, 1}, ExitClass::Conversion);
}

Result<Report> reportSignatureMismatch(Arena& arena, std::string_view sourceName, std::string_view readFormat,
                                       std::string_view signatureFormat) {
  RV_TRY_ASSIGN(std::string_view shown, shownSourceName(arena, sourceName));
  ByteBuffer problem(&arena);
  // Text carries no signature; its bytes say what it is all the same.
  const bool text = signatureFormat == "text";
  const bool table = signatureFormat == "csv";
  // Read as docx with a pdf signature, this gives "`x` could not be read as docx: its bytes carry
  // a pdf signature, so it looks like a pdf document."
  RV_TRY(appendAll(problem, {"`", shown, "` could not be read as ", readFormat,
                             text    ? ": its bytes are UTF-8 text"
                             : table ? ": its bytes are UTF-8 text in rows of separated fields"
                                     : ": its bytes carry a ",
                             text || table ? "" : signatureFormat, text || table ? "" : " signature",
                             ", so it looks like a ", signatureFormat, " document."}));
  ByteBuffer explanation(&arena);
  RV_TRY(appendAll(explanation, {"If it is a ", signatureFormat, " document, read it as one:"}));
  ByteBuffer title(&arena);
  RV_TRY(appendAll(title, {"Read it as ", signatureFormat}));
  // The direction's command is "ravlin --from <signatureFormat> <shown name>".
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                commandDirection(arena, title.view(), explanation.view(), "--from", signatureFormat, shown));
  return locatedError("core.signature-mismatch", "THE BYTES ARE OF ANOTHER FORMAT", problem.view(), kStoppedNoOutput,
                      shown, "read the input", directions, ExitClass::Conversion);
}

}  // namespace ravlin
