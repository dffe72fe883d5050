// The object context of one PDF read: the cross-reference table, the cache
// of resolved objects, decoded object streams, the merged trailer and the
// budgets that keep a hostile file's work in proportion to its size. Every
// layer of the PDF reader reaches objects through resolvePdfObject and
// pdfDictLookup.
//
// Nothing here adds reports: failures are Malformed, LimitExceeded or
// OutOfMemory, and a LimitExceeded leaves in `limitHit` which bound it met,
// so that the reader can name it: a setting through its LimitId, a fixed
// cap by its words and value, without suggesting a --limit that does not
// exist.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/limits.h"
#include "core/result.h"
#include "core/vec.h"
#include "readers/pdf/pdf_lexer.h"
#include "readers/pdf/pdf_parser.h"
#include "readers/pdf/pdf_value.h"
#include "readers/pdf/pdf_xref_table.h"

namespace ravlin {

// The bounds a PDF read can meet. The first four are settings a user can
// raise with --limit; the others are fixed.
enum class PdfBound : uint8_t {
  none = 0,
  max_depth,                // nesting of arrays and dictionaries
  max_total_uncompressed,   // all decoded stream bytes of the read together
  max_entry_uncompressed,   // one Flate stage
  max_compression_ratio,    // one Flate stage, against its input
  xref_sections,            // 64 sections in the /Prev chain
  xref_entries,             // 2,097,152 cross-reference entries
  xref_subsection_rows,     // 2,097,152 rows in one subsection
  xref_subsections,         // 4096 subsections in one classic table
  xref_index_elements,      // 128 elements of a stream's /Index
  stream_filters,           // 4 filters on one stream
};

struct PdfBoundInfo {
  // The limit's name for a setting ("max_depth"); words for a fixed bound
  // ("cross-reference sections").
  std::string_view name;
  bool setting;         // raised with --limit NAME=...
  LimitId limit;        // the setting (for limitExceeded and its report); unused otherwise
  uint64_t fixedValue;  // the fixed bound's value; 0 for settings
};
const PdfBoundInfo& pdfBoundInfo(PdfBound bound);

struct PdfLimitHit {
  PdfBound bound = PdfBound::none;
  uint64_t value = 0;  // the bound's value at the time
  // A value of the setting that is sure to get past it, when the stage can
  // tell from what it read (0 when it cannot).
  uint64_t need = 0;
};

inline constexpr uint32_t kPdfMaxXrefEntries = 0x200000;
inline constexpr uint32_t kPdfMaxResolveDepth = 32;
inline constexpr uint32_t kPdfMaxRefChain = 32;

// One decoded object stream: its bytes (kept for the whole read, since the
// objects parsed from it may be views into them) and its header, read once.
struct PdfObjectStream {
  std::string_view data;
  uint64_t first = 0;
  const int64_t* offsets = nullptr;  // the second integer of each header pair
  uint64_t count = 0;                // /N
  Error failure = Error::None;        // the stream could not be used
  uint64_t tableSize = 0;             // the table's size when it failed
};

// "n g obj" found by scanning the file rather than through a table.
struct PdfObjectHead {
  uint32_t number = 0;
  uint64_t offset = 0;  // where the object number begins
};

// The object context of one read, passed by reference to every operation of
// the object layer. Not copyable; lives as long as the read.
struct PdfDocument {
  // `arena` receives every value, cache entry and decoded object stream and
  // must outlive the document; `input` is the whole file.
  PdfDocument(Arena& arena, std::string_view input, const Limits& limits, HashSeed seed = randomHashSeed());
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // --- What the reader's other layers read.
  Arena& arena;
  std::string_view input;
  Limits limits;
  // Sections loaded so far, newest first; the first entry added for a
  // number wins.
  PdfXrefTable xref;
  Vec<PdfDictEntry> trailer;  // merged: the newest section's keys first
  // The last filter decodePdfStream met and does not decode; empty if none.
  std::string_view unsupportedFilter;
  // The bound the last LimitExceeded met.
  PdfLimitHit limitHit;
  // Bytes delivered by decodePdfStream so far, against max_total_uncompressed.
  uint64_t decodedTotal = 0;

  // --- The object layer's own state.
  void noteLimit(PdfBound bound, uint64_t value, uint64_t need = 0) { limitHit = {bound, value, need}; }
  // Sets `*added` when the merged trailer did not have the key yet.
  Status addTrailerKey(std::string_view key, bool* added);
  bool sectionLoaded(uint64_t offset) const;
  // The first "endstream" at or after `from`, from an index of all of them
  // built on first use; the input's size when there is none.
  Result<uint64_t> nextEndstream(uint64_t from);
  // Counts bytes read by the resolver's parses; false once the total passes
  // what disjoint objects could need (parseSpent from then on).
  bool chargeParse(uint64_t bytes);
  // Every "n g obj" head of the file, in file order, from a scan made on
  // first use. Files whose offsets no longer match their objects (edited
  // after writing, line endings converted) are read through these.
  Result<std::span<const PdfObjectHead>> objectHeads();
  // The offset of the last head for `number`; none when the file has none.
  Result<std::optional<uint64_t>> lastObjectHead(uint32_t number);
  // Objects were found by scanning: the cross-reference table was rebuilt,
  // or an offset it gave led elsewhere.
  bool repaired = false;
  bool parseSpent() const;
  uint64_t parseWork() const { return parseWork_; }

  Arena scratch;  // the parser's working stacks
  PdfParseStacks parseStacks;
  Vec<uint64_t> loadedSections;
  Vec<PdfValue> resolved;  // by PdfXrefEntry::slot
  HashMap<uint32_t, uint32_t, U32KeyHash> objectStreamIndex;  // number to objectStreams index
  Vec<PdfObjectStream> objectStreams;
  uint64_t objectStreamBytes = 0;
  uint32_t resolveDepth = 0;
  // Failures that depend on the moment (a cycle met, the depth bound) rather
  // than on the object; a resolution that saw one is not cached as failed.
  uint64_t momentaryFailures = 0;

 private:
  HashMap<std::string_view, uint8_t, BytesKeyHash> trailerKeys_;
  Vec<uint64_t> endstreams_;
  bool endstreamsIndexed_ = false;
  Vec<PdfObjectHead> heads_;
  HashMap<uint32_t, uint64_t, U32KeyHash> lastHead_;
  bool headsIndexed_ = false;
  uint64_t parseWork_ = 0;
};

struct PdfIndirectObject {
  PdfValue value;
  uint64_t number = 0;
};

// Reads "n g obj", one value and, when the keyword "stream" follows a
// dictionary, the stream's extent. With `expected` set, a head naming
// another object is Malformed before the value is read. Errors: Malformed,
// LimitExceeded, OutOfMemory.
Result<PdfIndirectObject> parseIndirectObject(PdfDocument& doc, PdfLexer& lexer,
                                              std::optional<uint32_t> expected = std::nullopt);

// The lexer stands just after the keyword "stream" (its bytes are the
// file). The extent comes from /Length (references followed) when
// "endstream" stands where it ends, else from the first "endstream" after
// the start. Leaves the lexer after "endstream". Malformed when there is no
// "endstream"; OutOfMemory.
Result<PdfValue> parseStreamBody(PdfDocument& doc, PdfLexer& lexer, PdfDict dict);

// The object with that number, parsed once and cached: null when no section
// lists it. A failure is cached too (unless it came from a cycle or the
// depth bound, which depend on the path that led there), so asking again
// costs nothing. Malformed for a cycle, more than 32 nested resolutions, an
// object stream inside an object stream, and every structural fault;
// LimitExceeded; OutOfMemory.
Result<PdfValue> resolvePdfObject(PdfDocument& doc, uint32_t number);

// The first entry with the key, references followed (at most 32 in a row,
// else Malformed); null counts as absent. Errors of resolvePdfObject pass up.
Result<std::optional<PdfValue>> pdfDictLookup(PdfDocument& doc, PdfDict entries, std::string_view key);

// Follows references from `value` (at most 32 in a row, else Malformed).
Result<PdfValue> pdfFollowRefs(PdfDocument& doc, PdfValue value);

}  // namespace ravlin
