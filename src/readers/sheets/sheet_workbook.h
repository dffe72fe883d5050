// What the spreadsheet readers (XLSX, XLSB, XLS) keep while they read one
// workbook: its arenas, the shared-string store and the number formats of
// its cells.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/reader_input.h"
#include "readers/sheets/number_format.h"

namespace ravlin {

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

// Released when the reader returns: the reader's state in `scratch`; each
// part or stretch of the file other than the workbook in `partArena`,
// released once read; cell texts in `rowArena`, released at a row's end
// (by XLSX once it holds more than its first chunk).
struct SheetWorkbook {
  explicit SheetWorkbook(ReaderInput& in);
  SheetWorkbook(const SheetWorkbook&) = delete;
  SheetWorkbook& operator=(const SheetWorkbook&) = delete;

  ReaderInput& input;
  Arena scratch;
  Arena partArena;
  Arena rowArena;
  SharedStrings strings;
  HashMap<uint32_t, SheetNumberFormat, U32KeyHash> numberFormats;  // custom format id to its format
  Vec<SheetNumberFormat> styleFormats;                             // one per cell format, in order
  bool date1904 = false;
  uint64_t missingStrings = 0;  // cells whose shared string is missing
  uint64_t facetsDropped = 0;   // cells past max_facet_rows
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
  NumberFormatKind styleKind(uint32_t style) const {
    return style < styleFormats.size() ? styleFormats[style].kind : NumberFormatKind::general;
  }
};

}  // namespace ravlin
