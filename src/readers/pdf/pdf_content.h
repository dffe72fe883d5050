// The content interpreter: runs each page's content stream and leaves what
// the layout phase needs: text lines with their positions, sizes and
// boldness, the ruled grids drawn on the pages, and the images with the
// point in the text where each was drawn. It is not a renderer: it keeps
// the transformation matrices and the text state, follows form XObjects,
// extracts images, collects straight path segments, and ignores colour,
// clipping, shading and marked content.
//
// One PdfContentState serves the whole read. Everything a page needs only
// while it runs (its content bytes, decoded strings, image data) lives in
// `page`, released after each page; what the layout needs and the caches
// (fonts, forms, images, resource names) live in the read's arena.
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
#include "document/records.h"
#include "readers/pdf/pdf_document.h"
#include "readers/pdf/pdf_font.h"
#include "readers/pdf/pdf_paths.h"
#include "readers/pdf/pdf_text_order.h"
#include "readers/pdf/pdf_value.h"
#include "readers/refused_media.h"

namespace ravlin {

struct DocumentBuilder;

// --- what the layout phase consumes

// One finished line: its text (trimmed, never empty) is `textLength` bytes
// of PdfContentState::lineTexts from `textOffset`, its runs `runCount`
// entries of PdfContentState::lineRuns from `firstRun` (offsets strictly
// increasing, each below the text's length, the first 0).
struct PdfTextLine {
  uint64_t textOffset = 0;
  uint32_t textLength = 0;
  uint32_t firstRun = 0;
  uint32_t runCount = 0;
  uint32_t page = 0;
  double baseline = 0;  // page-space y
  double size = 0;      // the largest effective font size shown on it
  double startX = 0;
  // The page's height in the frame the line was built in (the displayed
  // page turned so that the line runs left to right); 0: the page height.
  double frameHeight = 0;
  bool allBold = false;
  // Its text and runs stand as drawn, left to right on the page, and hold
  // right-to-left characters: the layout puts them into reading order.
  bool asDrawn = false;
};

// An image drawn after `lineCount` lines had been collected.
struct PdfImageAnchor {
  uint32_t image = 0;  // the number of the registered medium, from 0
  uint32_t lineCount = 0;
};

// Why a page's content was not (or not wholly) interpreted.
enum class PdfPageLoss : uint8_t {
  damaged = 0,      // a content stream, font or XObject that cannot be read
  unsupported = 1,  // a content stream in a filter the reader does not decode
  limit = 2,        // a decoding limit of the settings ran out
  work = 3,         // the read's budget of content operations ran out
};
inline constexpr uint32_t kPdfPageLossKinds = 4;

// --- caches

// A font or XObject looked up by its resource name under one dictionary:
// content streams name the same resources over and over.
struct PdfNamedResource {
  uint32_t index = 0;  // into fonts or xobjects; kNone: no usable resource
  Error error = Error::None;
};

enum class PdfXObjectKind : uint8_t { none = 0, image = 1, form = 2, omitted = 3, mediaLimited = 4 };

// One XObject stream, interpreted once however often it is drawn.
struct PdfXObject {
  const PdfStream* stream = nullptr;
  PdfXObjectKind kind = PdfXObjectKind::none;
  Error error = Error::None;  // a form that could not be decoded
  uint32_t image = 0;         // image: the number of its medium
  std::string_view content;   // form: the decoded content
  std::optional<PdfDict> resources;
  double matrix[6] = {1, 0, 0, 1, 0, 0};
};

// What q saves and Q restores: the CTM and the text state. Producers that
// wrap each piece of text in q ... Q set its font inside and rely on Q to
// bring back the font of the text after it.
struct PdfSavedState {
  double ctm[6] = {1, 0, 0, 1, 0, 0};
  PdfFont* font = nullptr;
  double fontSize = 0;
  double leading = 0;
  double charSpacing = 0;
  double wordSpacing = 0;
  double horizontalScale = 1;
};

// One stream being interpreted: the page's content, or a form.
struct PdfStreamFrame {
  PdfLexer lexer;
  std::optional<PdfDict> resources;
  const PdfStream* form = nullptr;  // null for the page
  PdfSavedState saved;  // the state the form found
  uint32_t savedQDepth = 0;
};

// The glyph the open line's text ends with, for an accent drawn apart
// from its letter to join it. Kept as the string that showed it was shown
// (its codes lie in the page's arena, and a line ends with its page), and
// worked out only when an accent comes, which is seldom; or, for a letter
// that took an accent, as placed: its extent along the baseline and where
// its text begins in the line text.
struct PdfGlyphMark {
  const PdfFont* font = nullptr;
  std::string_view codes;
  double x = 0;  // the string runs from x to endX along the baseline
  double endX = 0;
  double y = 0;
  double advance = 0;
  double fontSize = 0;
  double charSpacing = 0;
  double wordSpacing = 0;
  double x0 = 0;  // placed: the glyph's extent
  double x1 = 0;
  uint32_t offset = 0;  // placed: where its text begins
  uint32_t end = 0;     // the line text's size after it
  uint32_t joined = 0;  // bytes of a letter joined under its accent at the string's start
  uint8_t skip = 0;     // the bytes of that letter's code
  uint8_t accent = kPdfNoAccent;  // the string's last code shows this spacing accent
  bool placed = false;
  bool valid = false;
};

// The open line as it stood before a string that showed only a spacing
// accent: when the letter under it comes next, the string is taken back
// and the letter shown with its accent, as if the accent had been drawn
// with it.
struct PdfLineMark {
  uint32_t textSize = 0;
  uint32_t runs = 0;
  uint32_t strings = 0;
  double lineBaseline = 0;
  double lineStartX = 0;
  double stringStartX = 0;
  double lastEndX = 0;
  bool open = false;  // false: the accent began the line
  bool spaceInserted = false;
  bool lastFontHasWidths = false;
  bool drawnBackwards = false;
  bool valid = false;
};

inline constexpr uint32_t kPdfMaxOperands = 16;
inline constexpr uint32_t kPdfMaxSavedStates = 32;
inline constexpr uint32_t kPdfMaxStreamFrames = 8;

// Content operations (tokens) a read may interpret: a base, and more per
// byte of the file. Forms drawing forms, or thousands of pages drawing one
// compressed stream, can multiply a few kilobytes into endless work.
// Legitimate files stay far below this: their content runs to about one
// token per byte of file, a form drawn on every page to a few.
inline constexpr uint64_t kPdfBaseContentWork = uint64_t{1} << 21;
inline constexpr uint64_t kPdfContentWorkPerByte = 16;
inline constexpr uint64_t kPdfReusedContentWorkScale = 8;
// ToUnicode range codes a read may expand in all its fonts together.
inline constexpr uint64_t kPdfBaseCmapWork = uint64_t{1} << 22;
inline constexpr uint64_t kPdfCmapWorkPerByte = 16;

struct PdfContentState {
  // `arena` receives everything that lives for the read; `builder`, when
  // not null, registers extracted images as media as they are found.
  PdfContentState(PdfDocument& doc, Arena& arena, DocumentBuilder* builder, const Limits& limits);
  PdfContentState(const PdfContentState&) = delete;
  PdfContentState& operator=(const PdfContentState&) = delete;

  PdfDocument& doc;
  Arena& arena;
  Arena page;  // released after each page
  DocumentBuilder* builder;
  Limits limits;

  // --- graphics and text state
  double ctm[6] = {1, 0, 0, 1, 0, 0};
  PdfSavedState saved[kPdfMaxSavedStates];
  uint32_t qDepth = 0;
  double tm[6] = {1, 0, 0, 1, 0, 0};   // text matrix
  double tlm[6] = {1, 0, 0, 1, 0, 0};  // text line matrix
  PdfFont* font = nullptr;             // null: the default font
  PdfFont* defaultFont = nullptr;
  double fontSize = 0;
  double leading = 0;
  double charSpacing = 0;
  double wordSpacing = 0;
  double horizontalScale = 1;

  // --- the page as displayed: page space turned by the page's /Rotate
  // and moved so that its media box starts at the origin. Text lines and
  // rules are measured there, and each line along its own baseline.
  double display[6] = {1, 0, 0, 1, 0, 0};
  double displayWidth = 612;
  double displayHeight = 792;

  // --- the open line
  ByteBuffer lineText;
  Vec<PdfStyleRun> lineRunsOpen;
  double lineFontSize = 0;
  double lineBaseline = 0;
  double lineStartX = 0;
  double stringStartX = 0;
  double lastEndX = 0;
  bool spaceInserted = false;
  bool allBold = true;
  bool lineOpen = false;
  bool lastFontHasWidths = false;
  bool drawnBackwards = false;  // a string stood left of the one before it
  uint8_t lineTurns = 0;  // quarter turns from the display frame to the line's
  Vec<PdfShownString> lineStrings;  // noted once the line is drawn backwards
  PdfGlyphMark lastGlyph;
  PdfLineMark beforeAccent;
  PdfBidiWork bidi;  // ordering right-to-left lines

  // --- marked content: a span with /ActualText gives the true text of the
  // glyphs it covers (a producer's fallback glyph for a character its font
  // lacks, a ligature, a hyphen), shown once in place of theirs.
  uint32_t markedDepth = 0;      // open BMC/BDC sections on the page
  uint32_t actualTextDepth = 0;  // the depth of the open span; 0: none
  std::string_view actualText;   // UTF-8, in `page`
  bool actualTextShown = false;

  // --- results, for the layout phase
  Vec<PdfTextLine> lines;
  ByteBuffer lineTexts;
  Vec<PdfStyleRun> lineRuns;
  Vec<double> pageHeights;
  PdfPathState path;
  Vec<PdfRuledGrid> grids;
  Vec<double> gridBoundaries;  // the grids' boundaries, one after another
  Vec<PdfImageAnchor> anchors;
  uint32_t imagesRegistered = 0;
  uint32_t imagesOmitted = 0;   // inline, in an encoding not extracted, or past the media limit
  uint32_t imagesAtMediaLimit = 0;
  LimitId mediaLimit = LimitId::max_resources;  // the limit that stopped extraction
  uint64_t mediaLimitValue = 0;
  RefusedMedia refusedMedia;  // the images past it, for the limits that take them all
  uint64_t unmappable = 0;  // codes no mapping covered
  // What was collected reached a limit of the document it will become
  // (max_decoded_text_bytes for the text, max_nodes for the lines, each of
  // which becomes at least one node): the read stops there.
  std::optional<LimitId> readLimit;
  // What the text and the lines collected may reach: the document's limits,
  // or, for a builder that counts past them, those limits at their defaults
  // at least, so that a lower limit is counted through the layout to the
  // value the document needs, as a default conversion would hold it.
  uint64_t heldTextBound = 0;
  uint64_t heldLinesBound = 0;
  uint32_t pageIndex = 0;

  // --- caches and budgets
  HashMap<uint64_t, uint32_t, U64KeyHash> fontsByIdentity;  // font dictionary -> fonts
  Vec<PdfFont*> fonts;
  HashMap<uint64_t, uint32_t, U64KeyHash> xobjectsByStream;  // PdfStream -> xobjects
  Vec<PdfXObject> xobjects;
  HashMap<std::string_view, PdfNamedResource, BytesKeyHash> names;
  ByteBuffer nameKey;  // the key being looked up
  uint64_t contentWork = 0;  // content tokens the read may still interpret
  // What each token costs: more for a page whose content another page drew
  // already, which real files almost never share, so that a small file
  // whose thousands of pages draw one stream spends the budget sooner.
  uint64_t workScale = 1;
  uint64_t cmapWork = 0;     // ToUnicode range codes it may still expand

  // --- the page being interpreted
  PdfValue operands[kPdfMaxOperands];
  uint32_t operandCount = 0;
  PdfStreamFrame frames[kPdfMaxStreamFrames];
  uint32_t frameCount = 0;
  // Why the page being interpreted stopped early; meaningful when
  // interpretPdfPage failed with anything but OutOfMemory.
  PdfPageLoss pageLoss = PdfPageLoss::damaged;
};

// Sets up what the first page needs (the default font). OutOfMemory.
[[nodiscard]] Status initPdfContentState(PdfContentState& state);

// Sets the displayed frame of the pages that follow: `box` is the media
// box {x0, y0, x1, y1} (x0 < x1, y0 < y1), `turns` its /Rotate in quarter
// turns clockwise.
void setPdfPageFrame(PdfContentState& state, const double* box, uint32_t turns);

// Runs one page's content with its resources. Errors: OutOfMemory, or
// Malformed or LimitExceeded when the page stopped early (a font, form or
// image lookup that failed, the work budget spent), with `pageLoss` saying
// why; what the page drew before that stays collected.
[[nodiscard]] Status interpretPdfPage(PdfContentState& state, std::string_view content,
                                      std::optional<PdfDict> resources, uint32_t page);

// Finishes the open line, if any, into a PdfTextLine. OutOfMemory, or
// LimitExceeded with readLimit set at max_nodes lines.
[[nodiscard]] Status flushTextLine(PdfContentState& state);

// Sets the text of `line` to `text` with its `runs` (offsets into it,
// ascending), both appended to the collected lines' and trimmed of spaces
// at both ends, and its start x. False, changing nothing, when nothing but
// spaces is left. LimitExceeded past 2^32 runs, OutOfMemory.
[[nodiscard]] Result<bool> setPdfLineText(PdfContentState& state, PdfTextLine& line, std::string_view text,
                                          std::span<const PdfStyleRun> runs);

// Td and its relatives: moves the text line matrix by (tx, ty) and starts
// the text matrix there; after a font without widths, a move to the right
// on the same baseline stands for a word space.
[[nodiscard]] Status moveTextPosition(PdfContentState& state, double tx, double ty);

// Tj, ' and ": shows one string with the current font. OutOfMemory, or
// LimitExceeded with readLimit set when the text collected so far would
// pass max_decoded_text_bytes, or the lines max_nodes.
[[nodiscard]] Status showText(PdfContentState& state, std::string_view bytes);
// TJ: strings and position adjustments. Errors as showText.
[[nodiscard]] Status showTextArray(PdfContentState& state, std::span<const PdfValue> elements);

// Do: draws the XObject named `name` in the top frame's resources. An
// image is extracted (once, however often it is drawn) and anchored after
// the lines collected so far; a form is decoded (once) and its index in
// `xobjects` returned for the caller to interpret; kNone otherwise.
// Errors: Malformed and LimitExceeded from the lookups and a form's
// decoding, OutOfMemory.
[[nodiscard]] Result<uint32_t> doXObject(PdfContentState& state, std::string_view name);

// The medium name of registered image `number` (from 0): "pdf-image-" and
// number + 1, in `arena`. OutOfMemory.
[[nodiscard]] Result<std::string_view> pdfImageName(Arena& arena, uint32_t number);

// A key for the name cache: the scope's identity, a kind byte and the name,
// built in state.nameKey.
[[nodiscard]] Status makeNameKey(PdfContentState& state, const void* scope, char kind, std::string_view name);
// Remembers `value` under the key last built by makeNameKey. OutOfMemory.
[[nodiscard]] Status rememberName(PdfContentState& state, PdfNamedResource value);

}  // namespace ravlin
