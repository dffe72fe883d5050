// The document stream is copied out of the compound file once and walked
// twice in place, as a flat sequence of records: a container's header is
// stepped over and its children follow, so no record tree is built and no
// nesting depth is kept. The first walk looks for a cryptography session;
// the second turns each text atom into headings and paragraphs by the role
// of the text header before it.
//
// Masters are passed over: their text is the prompts of empty placeholders
// ("Click to edit Master title style"), which every file made by
// PowerPoint or LibreOffice carries and no presentation means. So are the
// "*" characters that stand in a text for a field (slide number, date,
// footer), which the field's own atom after the text locates.
//
// Memory: the compound file's tables and the stream live in a scratch arena
// released when the reader returns; each atom's text is decoded into one
// reused buffer.
#include "readers/legacy/ppt_reader.h"

#include <algorithm>
#include <charconv>

#include "containers/compound_file.h"
#include "core/checked.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/legacy/legacy_container.h"
#include "readers/legacy/legacy_text.h"
#include "readers/ooxml/byte_cursor.h"

namespace ravlin {

namespace {

constexpr std::string_view kPlugin = "orvex.ravlin.ppt";

// Record types of [MS-PPT] that the reader acts on.
enum : uint16_t {
  kNotes = 0x03F0,
  kNotesAtom = 0x03F1,
  kMainMaster = 0x03F8,
  kHandout = 0x0FC9,
  kSlideListWithText = 0x0FF0,
  kTextHeaderAtom = 0x0F9F,
  kTextCharsAtom = 0x0FA0,
  kTextBytesAtom = 0x0FA8,
  kSlideNumberMCAtom = 0x0FD8,
  kDateTimeMCAtom = 0x0FF7,
  kGenericDateMCAtom = 0x0FF8,
  kHeaderMCAtom = 0x0FF9,
  kFooterMCAtom = 0x0FFA,
  kRtfDateTimeMCAtom = 0x1018,
  kCryptSession10Container = 0x2F14,
};

// The instance of a SlideListWithText that lists the masters' text.
constexpr uint16_t kMasterListInstance = 1;

enum class TextRole : uint8_t { title = 0, body = 1, notes = 2, other = 3 };

// The role of a TextHeaderAtom's text type: 0 title, 1 body, 2 notes, 3 and
// 4 other, 5 body, 6 title (centred), 7 and above other (half and quarter
// bodies are plain text too).
TextRole roleOfType(uint32_t type) {
  if (type >= 7) return TextRole::other;
  return static_cast<TextRole>((0x7E4u >> (2 * type)) & 3);
}

struct PptRecord {
  std::span<const uint8_t> payload;  // empty for a container
  uint64_t length = 0;               // as declared
  uint16_t type = 0;
  uint16_t instance = 0;
  bool container = false;
  bool present = false;
};

// The record at the cursor. A container (version 0xF) is entered: only its
// header is passed, so that its children come next; an atom's payload is
// what is left of its declared length, and the cursor passes it.
PptRecord nextPptRecord(ByteCursor& cursor) {
  PptRecord record;
  if (cursor.remaining() < 8) return record;
  const std::span<const uint8_t> header(cursor.data + cursor.position, 8);
  const uint16_t versionAndInstance = loadU16(header, 0);
  record.type = loadU16(header, 2);
  record.instance = versionAndInstance >> 4;
  record.length = loadU32(header, 4);
  record.present = true;
  cursor.position += 8;
  record.container = (versionAndInstance & 0x000F) == 0x000F;
  if (record.container) return record;
  const uint64_t length = std::min<uint64_t>(record.length, cursor.remaining());
  record.payload = std::span<const uint8_t>(cursor.data + cursor.position, static_cast<size_t>(length));
  cursor.position += length;
  return record;
}

// --- reports

constexpr Direction kCheckFile[] = {{
    "Check the file",
    "Open the file in PowerPoint or LibreOffice to verify it is intact, and check the detected format.",
}};
constexpr Direction kReexport[] = {{
    "Re-export the file",
    "Re-save the presentation from PowerPoint or LibreOffice and convert the fresh copy, or export it as .pptx.",
}};
constexpr Direction kDecrypt[] = {{
    "Decrypt it first",
    "Open the presentation in PowerPoint with its password, save an unencrypted copy, and convert that.",
}};
constexpr Direction kKeepSource[] = {{
    "Keep the source",
    "Keep the source PPT; the visual design exists only there. Run with --strict to stop instead of converting "
    "with these losses.",
}};

constexpr std::string_view kStreams[] = {"PowerPoint Document"};
constexpr LegacyContainerTexts kContainer = {
    "ppt.not-a-compound-file",
    "NOT A READABLE POWERPOINT FILE",
    kCheckFile,
    kStreams,
    "ppt.missing-document-stream",
    "THE POWERPOINT DOCUMENT STREAM IS MISSING",
    "The compound file opens but has no readable PowerPoint Document stream, so it is not a presentation.",
    kReexport};

constexpr LegacyLossTexts kProjection = {
    "ppt.presentation-projection", "A PRESENTATION LOSES THE MOST",
    "A slide deck is a spatial, animated medium, and this projection keeps only its text: titles, body text, and "
    "speaker notes.",
    "Positioning, animation, transitions, images, charts, and non-text shapes are absent from the output.",
    kKeepSource, Severity::Warning, LossGrade::Dropped};

// --- the text walk

struct PptReader {
  PptReader(ReaderInput& in, Arena& scratch) : input(in), b(*in.builder), text(&scratch), fields(&scratch) {}
  ReaderInput& input;
  DocumentBuilder& b;
  ByteBuffer text;         // the current atom's text
  Vec<uint32_t> fields;    // character positions of its field placeholders
  TextRole role = TextRole::other;
  uint32_t slides = 0;  // titles met so far
  uint32_t notes = kNone;
  bool notesOpen = false;
};

bool isTrimmed(char c) { return c == ' ' || c == '\x0B' || c == '\0'; }

// One piece of text between carriage returns, trimmed, as a heading or a
// paragraph; vertical tabs inside it are line breaks.
Status emitPiece(PptReader& r, std::string_view piece) {
  while (!piece.empty() && isTrimmed(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && isTrimmed(piece.back())) piece.remove_suffix(1);
  if (piece.empty()) return kOk;
  // The notes container opens with its first text, so that it is never
  // empty.
  if (r.role == TextRole::notes && !r.notesOpen) {
    const std::string_view classes[] = {"notes"};
    AttributesInput attributes;
    attributes.classes = classes;
    RV_TRY(setAttributes(r.b, attributes));
    RV_TRY_ASSIGN(r.notes, openBlock(r.b, BlockKind::container, 0));
    r.notesOpen = true;
  }
  uint32_t leaf;
  if (r.role == TextRole::title) {
    RV_TRY_ASSIGN(leaf, openHeading(r.b, 2));
    char member[16] = "slide-";
    const auto end = std::to_chars(member + 6, member + sizeof member, r.slides).ptr;
    ProvenanceInput provenance;
    provenance.plugin = kPlugin;
    provenance.member = std::string_view(member, static_cast<size_t>(end - member));
    RV_TRY(attachProvenance(r.b, leaf, provenance));
  } else {
    RV_TRY_ASSIGN(leaf, openLeaf(r.b, BlockKind::paragraph, 0));
  }
  for (size_t start = 0;;) {
    const size_t tab = piece.find('\x0B', start);
    RV_TRY(appendText(r.b, piece.substr(start, tab == std::string_view::npos ? tab : tab - start)));
    if (tab == std::string_view::npos) break;
    RV_TRY(appendHardBreak(r.b));
    start = tab + 1;
  }
  closeBlock(r.b, leaf);
  return kOk;
}

Status emitText(PptReader& r) {
  if (r.role != TextRole::notes && r.notesOpen) {
    closeBlock(r.b, r.notes);
    r.notesOpen = false;
  }
  const std::string_view text = r.text.view();
  for (size_t start = 0;;) {
    const size_t cr = text.find('\r', start);
    RV_TRY(emitPiece(r, text.substr(start, cr == std::string_view::npos ? cr : cr - start)));
    if (cr == std::string_view::npos) return kOk;
    start = cr + 1;
  }
}

// Whether the container whose header `record` is, the cursor just past it,
// holds a master: a main master, a handout, the masters' text list, or the
// notes master (its NotesAtom names no slide, or a master's id).
bool isMaster(const PptRecord& record, const ByteCursor& cursor) {
  switch (record.type) {
    case kMainMaster:
    case kHandout:
      return true;
    case kSlideListWithText:
      return record.instance == kMasterListInstance;
    case kNotes: {
      ByteCursor child = cursor;
      const PptRecord atom = nextPptRecord(child);
      if (!atom.present || atom.container || atom.type != kNotesAtom || atom.payload.size() < 4) return false;
      const uint32_t slide = loadU32(atom.payload, 0);
      return slide == 0 || slide >= 0x80000000u;
    }
    default:
      return false;
  }
}

// The placeholder positions of the fields that follow a text atom, up to
// the next text, header or container, sorted and without repeats.
Status collectFields(PptReader& r, ByteCursor cursor) {
  r.fields.clear();
  for (;;) {
    const PptRecord record = nextPptRecord(cursor);
    if (!record.present || record.container || record.type == kTextHeaderAtom || record.type == kTextCharsAtom ||
        record.type == kTextBytesAtom) {
      break;
    }
    switch (record.type) {
      case kSlideNumberMCAtom:
      case kDateTimeMCAtom:
      case kGenericDateMCAtom:
      case kHeaderMCAtom:
      case kFooterMCAtom:
      case kRtfDateTimeMCAtom:
        if (record.payload.size() >= 4) RV_TRY(r.fields.push(loadU32(record.payload, 0)));
        break;
      default:
        break;
    }
  }
  std::sort(r.fields.begin(), r.fields.end());
  r.fields.truncate(static_cast<size_t>(std::unique(r.fields.begin(), r.fields.end()) - r.fields.begin()));
  return kOk;
}

// Decodes the atom's characters (`width` bytes each) into r.text, leaving
// out the field placeholders.
template <class Decode>
Status decodeText(PptReader& r, std::span<const uint8_t> payload, size_t width, Decode&& decode) {
  r.text.clear();
  size_t from = 0;
  const size_t chars = payload.size() / width;
  for (const uint32_t field : r.fields) {
    if (field >= chars) break;
    RV_TRY(decode(payload.subspan(from * width, (field - from) * width)));
    from = size_t{field} + 1;
  }
  return decode(payload.subspan(from * width));
}

Status readText(PptReader& r, std::span<const uint8_t> stream) {
  ByteCursor cursor(stream);
  uint64_t skipUntil = 0;
  for (;;) {
    const uint64_t at = cursor.position;
    const PptRecord record = nextPptRecord(cursor);
    if (!record.present) break;
    if (at < skipUntil) continue;
    if (record.container) {
      if (isMaster(record, cursor)) skipUntil = std::min<uint64_t>(stream.size(), cursor.position + record.length);
      continue;
    }
    switch (record.type) {
      case kTextHeaderAtom:
        if (record.payload.size() < 4) break;
        r.role = roleOfType(loadU32(record.payload, 0));
        if (r.role == TextRole::title) r.slides = addSaturating(r.slides, 1u);
        break;
      case kTextCharsAtom:
        RV_TRY(collectFields(r, cursor));
        RV_TRY(decodeText(r, record.payload, 2, [&](std::span<const uint8_t> units) {
          return utf16leToUtf8Append(r.text, units);
        }));
        RV_TRY(emitText(r));
        break;
      case kTextBytesAtom:
        RV_TRY(collectFields(r, cursor));
        RV_TRY(decodeText(r, record.payload, 1, [&](std::span<const uint8_t> bytes) {
          return appendWindows1252(r.text, bytes);
        }));
        RV_TRY(emitText(r));
        break;
      default:
        break;
    }
  }
  if (r.notesOpen) closeBlock(r.b, r.notes);
  r.notesOpen = false;
  return kOk;
}

bool hasCryptSession(std::span<const uint8_t> stream) {
  ByteCursor cursor(stream);
  for (;;) {
    const PptRecord record = nextPptRecord(cursor);
    if (!record.present) return false;
    if (record.type == kCryptSession10Container) return true;
  }
}

}  // namespace

Status readPpt(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  Arena scratch(input.arena->backing());
  RV_TRY_ASSIGN(const LegacyMainStream main, openLegacyMainStream(input, scratch, kContainer));
  const std::span<const uint8_t> stream = main.bytes;
  releaseLegacyInput(input);
  if (hasCryptSession(stream)) {
    return reportLegacyFatal(input, "ppt.encryption-refused", "THE PRESENTATION IS ENCRYPTED",
                             "The document stream carries a cryptography session, and ravlin never attempts "
                             "decryption.",
                             kDecrypt);
  }
  RV_TRY(reportLegacyLoss(input, kProjection, 1));
  PptReader r(input, scratch);
  return readText(r, stream);
}

}  // namespace ravlin
