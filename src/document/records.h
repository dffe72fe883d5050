// The records the Document's side lists hold. Plain values; texts are
// TextRefs into the Document's text pool, references are 32-bit indices.
#pragma once

#include <cstdint>

namespace ravlin {

inline constexpr uint32_t kNone = 4294967295u;

struct TextRef {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool operator==(const TextRef&) const = default;
};

// {first, count} into one list.
struct IndexRange {
  uint32_t first = 0;
  uint32_t count = 0;
  bool operator==(const IndexRange&) const = default;
};
using BlockRange = IndexRange;
using InlineRange = IndexRange;

// --- attributes

struct Attributes {
  TextRef id;          // {0, 0}: no identifier
  IndexRange classes;  // into Document.classRefs
  IndexRange pairs;    // into Document.attrPairs
};

struct AttrPair {
  TextRef key;  // interned
  TextRef value;
};

// --- block payloads

enum class ListKind : uint8_t { unordered = 0, ordered = 1 };
enum class ListNumberStyle : uint8_t { decimal = 0, lower_alpha, upper_alpha, lower_roman, upper_roman };
enum class ListDelimiter : uint8_t { period = 0, paren, two_parens };

struct ListStyle {
  int64_t start = 1;
  ListKind kind = ListKind::unordered;
  ListNumberStyle style = ListNumberStyle::decimal;
  ListDelimiter delimiter = ListDelimiter::period;
};

enum class ColumnAlignment : uint8_t { default_ = 0, left = 1, center = 2, right = 3 };

// A table's "columns": a range of Document.columnAlignments.
using TableColumns = IndexRange;

struct TableBodyRecord {
  uint32_t row_head_columns = 0;
  uint32_t head_rows = 0;
};

struct TableCellRecord {
  uint32_t row_span = 1;
  uint32_t col_span = 1;
  ColumnAlignment alignment = ColumnAlignment::default_;
};

struct RawRecord {
  TextRef format;
  TextRef text;
};

struct ExtensionRecord {
  TextRef owner;           // non-empty: the plugin id that made it
  TextRef extension_name;  // non-empty
  uint32_t version = 0;
};

// --- inline payloads

enum class MathDisplay : uint8_t { inline_math = 0, display = 1 };
enum class QuoteKind : uint8_t { single = 0, double_ = 1 };
enum class CitationMode : uint8_t { normal = 0, in_text = 1, suppress_author = 2 };

struct MathRecord {
  TextRef text;
  MathDisplay kind = MathDisplay::inline_math;
};

struct LinkTarget {
  TextRef url;    // always stored, may be empty
  TextRef title;  // {0, 0}: none
  uint32_t resource = kNone;  // images only: the media resource whose name is the url
};

struct CitationRecord {
  TextRef id;
  InlineRange prefix;
  InlineRange suffix;
  CitationMode mode = CitationMode::normal;
};

// --- facets

struct FacetLink {
  uint32_t node = 0;
  uint32_t key = 0;
};

// Bit 31 set: an index into inlineFacetLinks; clear: into blockFacetLinks.
using FacetRef = uint32_t;
inline constexpr FacetRef kInlineFacetRefBit = 0x80000000u;

enum class Confidence : uint8_t { exact = 0, projected = 1 };

struct ProvenanceFacet {
  int64_t byte_start = 0;
  int64_t byte_len = 0;
  uint32_t key = 0;
  TextRef plugin;  // non-empty, interned
  TextRef member;  // interned
  TextRef original_geometry;  // interned, empty for none
  Confidence confidence = Confidence::exact;
};

enum class TextDirection : uint8_t { inherit = 0, ltr = 1, rtl = 2 };
enum class StylePropertyKind : uint8_t {
  font_size_emu = 0,
  font_weight,
  italic,
  underline,
  foreground_argb,
  background_argb,
};

struct StyleProperty {
  int64_t value = 0;
  StylePropertyKind kind = StylePropertyKind::font_size_emu;
};

struct StyleFacet {
  uint32_t key = 0;
  TextRef name;
  TextRef role;
  TextRef language;
  IndexRange properties;  // into Document.styleProperties
  TextDirection direction = TextDirection::inherit;
};

enum class SurfaceKind : uint8_t { page = 0, slide = 1, canvas = 2 };

struct LayoutFacet {
  uint32_t key = 0;
  uint32_t surface_index = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t z_order = 0;
  int32_t transform[6] = {1000000, 0, 0, 1000000, 0, 0};  // a b c d e f, millionths
  int32_t column = -1;
  int32_t reading_after = -1;
  SurfaceKind surface = SurfaceKind::page;
};

enum class GridValueType : uint8_t { empty = 0, text, number, boolean, error_value, date };

struct GridFacet {
  uint32_t key = 0;
  TextRef sheet;  // interned
  uint32_t row = 0;
  uint32_t col = 0;
  TextRef formula;
  TextRef cached;
  int32_t row_height = 0;
  int32_t column_width = 0;
  uint16_t merge_rows = 1;
  uint16_t merge_cols = 1;
  GridValueType value_type = GridValueType::empty;
  uint8_t row_hidden = 0;
  uint8_t column_hidden = 0;
};

enum class RevisionKind : uint8_t { insertion = 0, deletion, comment, bookmark };

struct RevisionFacet {
  uint32_t key = 0;
  TextRef author;  // interned
  TextRef timestamp;
  TextRef note;
  RevisionKind kind = RevisionKind::insertion;
};

// --- metadata

enum class MetadataValueTag : uint8_t {
  null = 0,
  boolean = 1,
  integer = 2,
  float_ = 3,
  string = 4,
  inlines = 5,
  blocks = 6,
  map = 7,
  array = 8,
};

struct MetadataValue {
  uint32_t payload = 0;
  MetadataValueTag tag = MetadataValueTag::null;
};

struct MetadataEntry {
  TextRef key;
  uint32_t value = 0;  // into Document.metadataValues
};

// --- media and preservation

enum class MediaResourceKind : uint8_t { embedded = 0, external = 1 };

struct MediaResource {
  TextRef name;  // non-empty: how the source refers to it
  TextRef mime;  // non-empty
  IndexRange data;  // {offset, length} in Document.resourceData
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  TextRef alt;
  MediaResourceKind kind = MediaResourceKind::embedded;
  char digest[64] = {};  // lowercase hex BLAKE3-256 of the data
};

struct PreservationRecord {
  IndexRange name;  // {offset, length} in the text pool: the plugin id
  uint32_t version = 0;
  IndexRange data;  // {offset, length} in Document.preservationData
};

}  // namespace ravlin
