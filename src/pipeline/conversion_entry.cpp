#include "pipeline/conversion_entry.h"

#include <new>

#include "core/check.h"
#include "core/checked.h"
#include "core/display_text.h"
#include "output/publication.h"
#include "pipeline/driver.h"
#include "pipeline/format_detection.h"
#include "platform/helpers.h"

namespace ravlin {

namespace {

constexpr size_t kDigestChunk = 64 * 1024;
constexpr std::string_view kOpenStep = "open the input file";
constexpr std::string_view kStatStep = "stat the input file";
constexpr std::string_view kReadStep = "read the input file";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Adds a refusal the caller has built; Failed once it is in.
Status refuse(ReportCollector& collector, const Result<Report>& built) {
  if (!built.ok()) return built.error();
  RV_TRY(collector.addReport(*built));
  return Error::Failed;
}

// Advice for an input file that could not be opened or read. Publication's
// advice is for outputs: a missing input has no parent directory to create.
constexpr Direction kMissingInput[] = {{
    "Check the input's name",
    "There is no file at that path: check its spelling and the directory you run the conversion from.",
}};
constexpr Direction kInputPath[] = {{
    "Check the input's path",
    "A part of the path before the file's name is not a directory.",
}};
constexpr Direction kInputIsDirectory[] = {{"Name a file", "That path is a directory: name the document inside it."}};
constexpr Direction kInputPermissions[] = {{
    "Check the permissions",
    "Your user may not read that file: check its permissions.",
}};
constexpr Direction kInputNotRegular[] = {{
    "Name a regular file",
    "That path is a device, a pipe or a socket: to convert what a program writes, pass its output as the "
    "input's bytes (on the command line, pipe it in and give - as the INPUT).",
}};

std::span<const Direction> inputDirections(Error error) {
  switch (error) {
    case Error::FileNotFound: return kMissingInput;
    case Error::NotDir: return kInputPath;
    case Error::IsDir: return kInputIsDirectory;
    case Error::AccessDenied:
    case Error::PermissionDenied: return kInputPermissions;
    case Error::NotRegularFile: return kInputNotRegular;
    default: return {};
  }
}

Status refuseFileStep(Arena& arena, ReportCollector& collector, std::string_view step, std::string_view path,
                      Error error) {
  Result<Report> built = reportFileOperationFailed(arena, step, path, error);
  if (built.ok() && !inputDirections(error).empty()) built->directions = inputDirections(error);
  return refuse(collector, built);
}

Status boundBytesInput(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                       ReportCollector& collector, ConversionInput& input) {
  RV_TRY_ASSIGN(std::string_view name, displayText(arena, settings.input));
  RV_TRY(checkDestination(arena, fs, settings, name, nullptr, collector));
  std::span<const uint8_t> bytes = settings.inputBytes;
  uint64_t limit = settings.limits.max_input_bytes;
  if (bytes.size() > limit) {
    return refuse(collector, reportInputTooLarge(arena, settings.input, settings.input, bytes.size(), limit));
  }
  blake3Hex(bytes.data(), bytes.size(), input.digest);
  input.source = InputSource::memory(bytes, name);
  return kOk;
}

// Hashes the first `size` bytes of `file` through one fixed buffer. A file
// that ends early (it shrank since it was measured) is hashed as far as it
// goes.
Status digestFile(Arena& arena, const FileSystem& fs, FileHandle file, uint64_t size, std::string_view path,
                  ReportCollector& collector, char digest[kDigestHexLength]) {
  Blake3Hasher hasher;
  uint8_t chunk[kDigestChunk];
  uint64_t offset = 0;
  while (offset < size) {
    uint64_t remaining = size - offset;
    size_t want = remaining < kDigestChunk ? static_cast<size_t>(remaining) : kDigestChunk;
    size_t got = 0;
    while (got < want) {
      Result<size_t> read = fs.readAt(fs.context, file, offset + got, chunk + got, want - got);
      if (!read.ok()) return refuseFileStep(arena, collector, kReadStep, path, read.error());
      RV_CHECK(*read <= want - got);
      if (*read == 0) break;
      got += *read;
    }
    if (got == 0) break;
    hasher.update(chunk, got);
    offset += got;
  }
  hasher.finishHex(digest);
  return kOk;
}

// Whether the conversion reads a path input whole whatever comes next: its
// content chooses the format, or the format "from" or the extension names
// has a built reader that takes its input whole (and "to" refuses nothing).
// Follows chooseFormat and the driver without reporting anything.
bool needsWholeFile(const ConversionSettings& settings) {
  const FormatInfo* named = nullptr;
  if (settings.from.present) {
    named = findFormat(settings.from.text);
    if (named == nullptr) return false;
  } else {
    named = findFormatByExtension(fileExtension(pathBaseName(settings.input)));
    if (named == nullptr) return true;
  }
  if (settings.to.present && settings.to.text != outputFormatNames()[0]) return false;
  const ReaderDescriptor* reader = findReaderDescriptor(named->format);
  return reader != nullptr && reader->read != nullptr && reader->wholeInput;
}

// One piece of a file read whole: its bytes, and the first failure met.
struct ReadPiece {
  uint8_t* buffer;
  uint64_t offset;
  size_t length;
  Error failure;
};

struct PieceReads {
  const SourceFile* file;
  ReadPiece* pieces;
};

void readPiece(void* context, size_t index) {
  auto& reads = *static_cast<PieceReads*>(context);
  ReadPiece& piece = reads.pieces[index];
  size_t filled = 0;
  while (filled < piece.length) {
    Result<size_t> read = reads.file->readAt(reads.file->context, piece.offset + filled, piece.buffer + filled,
                                              piece.length - filled);
    piece.failure = read.ok() ? (*read == 0 ? Error::Unexpected : Error::None) : read.error();
    if (piece.failure != Error::None) return;
    RV_CHECK(*read <= piece.length - filled);
    filled += *read;
  }
}

// A large file is read in pieces on idle cores: the system copies the
// bytes, and gives the buffer its fresh pages, on all of them at once.
constexpr size_t kMinReadPiece = size_t{2} << 20;
constexpr size_t kMaxReadPieces = 8;

// Reads the `file.size` bytes of `file` into `arena` (nothing for size 0).
// A failed read, or an end before the measured size (Unexpected), is
// reported for `shownName`; of pieces read side by side, the first piece's
// failure, as a read from the start would meet it.
Result<std::span<const uint8_t>> readWholeFile(Arena& arena, const SourceFile& file, std::string_view shownName,
                                               ReportCollector& collector) {
  if (file.size == 0) return std::span<const uint8_t>{};
  size_t length;
  if (!tryNarrow(file.size, &length)) return Error::OutOfMemory;
  uint8_t* buffer = arena.allocateArray<uint8_t>(length);
  if (buffer == nullptr) return Error::OutOfMemory;
  size_t count = file.concurrentReads ? length / kMinReadPiece : 1;
  if (count < 1) count = 1;
  if (count > kMaxReadPieces) count = kMaxReadPieces;
  ReadPiece pieces[kMaxReadPieces];
  // Pieces of whole pages, the last one taking the rest.
  const size_t share = count == 1 ? length : (length / count) & ~size_t{4095};
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * share;
    pieces[i] = ReadPiece{buffer + at, at, i + 1 == count ? length - at : share, Error::None};
  }
  PieceReads reads{&file, pieces};
  runTasks(count, count - 1, readPiece, &reads);
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].failure == Error::None) continue;
    arena.releaseBlock(buffer, length);
    return refuseFileStep(arena, collector, kReadStep, shownName, pieces[i].failure);
  }
  return std::span<const uint8_t>{buffer, length};
}

// Opens, measures, bounds and digests a path input. A file the conversion
// reads whole anyway is read once here and digested from memory, so that the
// digest covers exactly the bytes converted. On failure the file is closed
// again.
Status boundPathInput(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                      ReportCollector& collector, ConversionInput& input) {
  std::string_view path = settings.input;
  // Allocated before the open, so that running out of memory leaves nothing
  // to close.
  void* memory = arena.allocate(sizeof(InputFile), alignof(InputFile));
  if (memory == nullptr) return Error::OutOfMemory;
  Result<FileHandle> opened = fs.openRead(fs.context, path);
  if (!opened.ok()) return refuseFileStep(arena, collector, kOpenStep, path, opened.error());
  auto* file = new (memory) InputFile{ReadableFile{&fs, *opened}, true};
  input.file = file;
  input.inputPath = path;

  Status bounded = [&]() -> Status {
    RV_TRY_ASSIGN(std::string_view name, displayText(arena, pathBaseName(path)));
    if (settings.destination == OutputDestination::Path) {
      Result<FileIdentity> identity = fs.fileIdentity(fs.context, file->readable.handle);
      if (!identity.ok()) return refuseFileStep(arena, collector, kStatStep, path, identity.error());
      input.identity = *identity;
      input.hasIdentity = true;
      RV_TRY(checkDestination(arena, fs, settings, name, &input.identity, collector));
    }
    Result<uint64_t> size = fs.fileSize(fs.context, file->readable.handle);
    if (!size.ok()) return refuseFileStep(arena, collector, kStatStep, path, size.error());
    uint64_t limit = settings.limits.max_input_bytes;
    if (*size > limit) return refuse(collector, reportInputTooLarge(arena, path, pathBaseName(path), *size, limit));
    SourceFile source{&readFileAt, &file->readable, *size, fs.concurrentReads};
    if (needsWholeFile(settings)) {
      RV_TRY_ASSIGN(input.loadedBytes, readWholeFile(arena, source, path, collector));
      input.loaded = true;
      blake3Hex(input.loadedBytes.data(), input.loadedBytes.size(), input.digest);
    } else {
      RV_TRY(digestFile(arena, fs, file->readable.handle, *size, path, collector, input.digest));
    }
    input.source = InputSource::openFile(source, name);
    return kOk;
  }();
  if (!bounded.ok()) closeConversionInput(input);
  return bounded;
}

// Chooses the source format from "from", the extension or the content, then
// checks the output format.
Result<const FormatInfo*> chooseFormat(Arena& arena, const ConversionSettings& settings,
                                       ReportCollector& collector, ConversionInput& input) {
  std::string_view sourceName = input.source.name;
  const FormatInfo* format = nullptr;
  if (settings.from.present) {
    format = findFormat(settings.from.text);
    if (format == nullptr) {
      RV_TRY(reportUnknownFormat(arena, collector, settings.from.text, FormatRole::input, inputFormatNames(),
                                 sourceName));
      return Error::Failed;
    }
  } else {
    // The raw name, not its shown form: an extension the table knows is
    // ASCII either way, but the test belongs to the name as given.
    std::string_view rawName = input.source.isFile ? pathBaseName(settings.input) : settings.input;
    const FormatInfo* byExtension = findFormatByExtension(fileExtension(rawName));
    if (byExtension != nullptr && input.source.isFile) {
      format = byExtension;  // a named file is trusted unread
    } else {
      RV_TRY_ASSIGN(std::span<const uint8_t> bytes, loadInputBytes(arena, input, collector));
      SignatureKind kind = sniffSignature(bytes);
      const FormatInfo* bySignature = signatureFormat(kind);
      if (byExtension == nullptr) {
        if (bySignature == nullptr) return refuse(collector, reportUndetectableFormat(arena, sourceName));
        format = bySignature;
      } else if (bySignature == nullptr || bySignature == byExtension || kind == SignatureKind::zip_without_marker ||
                 kind == SignatureKind::encrypted_package) {
        // An unmarked ZIP or an encrypted package is only a guess at docx;
        // the name is better evidence.
        format = byExtension;
      } else {
        RV_TRY_ASSIGN(Report note,
                      reportExtensionMismatch(arena, sourceName, byExtension->format, bySignature->format));
        RV_TRY(collector.addReport(note));
        format = bySignature;
      }
    }
  }
  std::string_view to = settings.to.present ? settings.to.text : outputFormatNames()[0];
  if (to != outputFormatNames()[0]) {
    RV_TRY(reportUnknownFormat(arena, collector, to, FormatRole::output, outputFormatNames(), sourceName));
    return Error::Failed;
  }
  return format;
}

}  // namespace

Result<ChosenInput> prepareConversionInput(Arena& arena, const FileSystem& fs, const ConversionSettings& settings,
                                           ReportCollector& collector) {
  ChosenInput chosen;
  ConversionInput& input = chosen.input;
  if (settings.inputKind == InputKind::Bytes) {
    RV_TRY(boundBytesInput(arena, fs, settings, collector, input));
  } else {
    RV_TRY(boundPathInput(arena, fs, settings, collector, input));
  }
  Result<const FormatInfo*> format = chooseFormat(arena, settings, collector, input);
  if (!format.ok()) {
    closeConversionInput(input);
    return format.error();
  }
  chosen.format = *format;
  return chosen;
}

Result<std::span<const uint8_t>> loadInputBytes(Arena& arena, ConversionInput& input, ReportCollector& collector) {
  if (!input.source.isFile) return input.source.bytes;
  if (input.loaded) return input.loadedBytes;
  RV_TRY_ASSIGN(input.loadedBytes, readWholeFile(arena, input.source.file, input.source.name, collector));
  input.loaded = true;
  return input.loadedBytes;
}

void closeConversionInput(ConversionInput& input) {
  InputFile* file = input.file;
  if (file == nullptr || !file->open) return;
  file->open = false;
  const FileSystem& fs = *file->readable.fs;
  // Nothing was written through the handle: a failed close loses nothing.
  (void)fs.closeFile(fs.context, file->readable.handle);
}

std::string_view pathBaseName(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  std::string_view trimmed = path.substr(0, end);
  size_t last = trimmed.find_last_of("/\\");
  std::string_view name = last == std::string_view::npos ? trimmed : trimmed.substr(last + 1);
  // A drive alone ("C:", "C:\").
  if (trimmed.size() == 2 && trimmed[1] == ':' &&
      ((trimmed[0] >= 'A' && trimmed[0] <= 'Z') || (trimmed[0] >= 'a' && trimmed[0] <= 'z'))) {
    return {};
  }
  // A share alone ("\\server\share"): two components after the leading
  // backslashes. A path led by "//" is an ordinary absolute path here.
  if (trimmed.starts_with("\\\\")) {
    std::string_view rest = trimmed.substr(2);
    size_t split = rest.find_first_of("/\\");
    if (split == std::string_view::npos || rest.find_first_of("/\\", split + 1) == std::string_view::npos) {
      return {};
    }
  }
  return name;
}

}  // namespace ravlin
