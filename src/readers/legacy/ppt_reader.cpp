// The document stream is copied out of the compound file once and read in
// place; no record tree is built. The "Current User" stream says whether
// the presentation is encrypted and where its newest edit lies. From that
// edit the persist directories (the newest entry of each object wins, so a
// fast-saved file gives each slide's live version only) lead to the
// document and its slide lists, and each slide is read in list order: the
// text of its drawing, where the shapes' text boxes keep their own text or
// refer to the slide list's, then its notes. A file whose edits cannot be
// followed is walked whole in stream order instead.
//
// Within a range, records are walked as a flat sequence: a container's
// header is stepped over and its children follow, so no nesting depth is
// kept. Each text atom becomes headings and paragraphs by the role of the
// text header before it, or of the title placeholder that holds it.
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
#include <optional>
#include <utility>

#include "containers/compound_file.h"
#include "core/byte_cursor.h"
#include "core/checked.h"
#include "document/builder.h"
#include "document/reader_helpers.h"
#include "readers/legacy/legacy_container.h"
#include "readers/legacy/legacy_text.h"

namespace ravlin {

namespace {

constexpr std::string_view kPlugin = "orvex.ravlin.ppt";

// Record types of [MS-PPT] that the reader acts on.
enum : uint16_t {
  kDocument = 0x03E8,
  kSlide = 0x03EE,
  kSlideAtom = 0x03EF,
  kNotes = 0x03F0,
  kNotesAtom = 0x03F1,
  kSlidePersistAtom = 0x03F3,
  kMainMaster = 0x03F8,
  kPlaceholderAtom = 0x0BC3,  // a shape's placeholder type, in its client data
  kHandout = 0x0FC9,
  kSlideListWithText = 0x0FF0,
  kUserEditAtom = 0x0FF5,
  kPersistDirectoryAtom = 0x1772,
  kOutlineTextRefAtom = 0x0F9E,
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
  kShapeContainer = 0xF004,
};

// The instances of a SlideListWithText: slides, masters, notes pages.
constexpr uint16_t kSlideListInstance = 0;
constexpr uint16_t kMasterListInstance = 1;
constexpr uint16_t kNotesListInstance = 2;

// The header tokens of the "Current User" stream.
constexpr uint32_t kPlainToken = 0xE391C05F;
constexpr uint32_t kEncryptedToken = 0xF3D1C4DF;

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

constexpr Direction kCheckSlides[] = {{
    "Check the slides",
    "Open the presentation to see what those slides hold; export it as .pptx or PDF to keep their content.",
}};

constexpr std::string_view kStreams[] = {"PowerPoint Document"};
constexpr std::string_view kCurrentUser[] = {"Current User"};
constexpr LegacyContainerTexts kContainer = {
    "ppt.not-a-compound-file",
    "NOT A READABLE POWERPOINT FILE",
    kCheckFile,
    kStreams,
    "ppt.missing-document-stream",
    "THE POWERPOINT DOCUMENT STREAM IS MISSING",
    "The compound file opens but has no readable PowerPoint Document stream, so it is not a presentation.",
    kReexport,
    kCurrentUser};

constexpr LegacyLossTexts kProjection = {
    "ppt.presentation-projection", "A PRESENTATION LOSES THE MOST",
    "A slide deck is a spatial, animated medium, and this projection keeps only its text: titles, body text, and "
    "speaker notes.",
    "Positioning, animation, transitions, images, charts, and non-text shapes are absent from the output.",
    kKeepSource, Severity::Warning, LossGrade::Dropped};

constexpr LegacyLossTexts kSlidesWithoutText = {
    "ppt.slides-without-text", "SLIDES WITHOUT TEXT",
    "Some slides gave no text: they hold only pictures, charts or shapes, or keep their text where this reader "
    "does not find it.",
    "Those slides are absent from the output.", kCheckSlides, Severity::Warning, LossGrade::Dropped};

// --- the text walk

// How a walk over a range of records treats what it meets.
enum class Walk : uint8_t {
  stream,  // the whole stream in order, masters passed over
  slide,   // one slide: its drawing, outline references resolved
  list,    // texts of the slide list, read for a slide
  notes,   // one notes page: its notes text only
};

struct PptReader {
  PptReader(ReaderInput& in, Arena& scratch)
      : input(in), b(*in.builder), text(&scratch), fields(&scratch), listHeaders(&scratch), listUsed(&scratch) {}
  ReaderInput& input;
  DocumentBuilder& b;
  ByteBuffer text;         // the current atom's text
  Vec<uint32_t> fields;    // character positions of its field placeholders
  TextRole role = TextRole::other;
  uint32_t slides = 0;  // the slide titles are of (titles met so far, in a walk of the stream)
  uint32_t notes = kNone;
  bool notesOpen = false;
  bool titleShape = false;  // the shape being read is a title placeholder
  uint64_t pieces = 0;      // headings and paragraphs made so far
  uint32_t slideContainers = 0;  // slides met by a walk of the stream
  // The current slide's texts in the slide list: where each text header
  // starts, and whether a reference has read it.
  Vec<uint64_t> listHeaders;
  Vec<uint8_t> listUsed;
  uint64_t listEnd = 0;
};

bool isTrimmed(char c) { return c == ' ' || c == '\x0B' || c == '\0'; }

void closeNotes(PptReader& r) {
  if (!r.notesOpen) return;
  closeBlock(r.b, r.notes);
  r.notesOpen = false;
}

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
  ++r.pieces;
  return kOk;
}

Status emitText(PptReader& r) {
  if (r.role != TextRole::notes) closeNotes(r);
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

// The title placeholders of a slide (and of a master, were one read):
// title, centred title, vertical title.
bool isTitlePlaceholder(uint8_t type) { return type == 0x01 || type == 0x0D || type == 0x0F || type == 0x11; }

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

// A cursor over [begin, end) of the stream.
ByteCursor rangeCursor(std::span<const uint8_t> stream, uint64_t begin, uint64_t end) {
  ByteCursor cursor(stream.first(static_cast<size_t>(std::min<uint64_t>(end, stream.size()))));
  cursor.position = std::min(begin, cursor.size);
  return cursor;
}

Status walkText(PptReader& r, std::span<const uint8_t> stream, uint64_t begin, uint64_t end, Walk how);

// The text an outline reference of the current slide names: its
// `index`-th text in the slide list, each read once.
Status emitListText(PptReader& r, std::span<const uint8_t> stream, uint32_t index) {
  if (index >= r.listHeaders.size() || r.listUsed[index] != 0) return kOk;
  r.listUsed[index] = 1;
  const uint64_t end = index + 1 < r.listHeaders.size() ? r.listHeaders[index + 1] : r.listEnd;
  return walkText(r, stream, r.listHeaders[index], end, Walk::list);
}

// The records of [begin, end) as a flat sequence: a container's header is
// stepped over and its children follow, so that text in nested shapes and
// groups is met in drawing order without a stack.
Status walkText(PptReader& r, std::span<const uint8_t> stream, uint64_t begin, uint64_t end, Walk how) {
  ByteCursor cursor = rangeCursor(stream, begin, end);
  uint64_t skipUntil = 0;
  for (;;) {
    const uint64_t at = cursor.position;
    const PptRecord record = nextPptRecord(cursor);
    if (!record.present) break;
    if (at < skipUntil) continue;
    if (record.container) {
      if (how == Walk::stream) {
        if (record.type == kSlide) r.slideContainers = addSaturating(r.slideContainers, 1u);
        if (isMaster(record, cursor)) skipUntil = std::min<uint64_t>(cursor.size, cursor.position + record.length);
      }
      // Each shape says afresh whether it is a title and what its text is.
      if (record.type == kShapeContainer && how == Walk::slide) {
        r.titleShape = false;
        r.role = TextRole::other;
      }
      continue;
    }
    switch (record.type) {
      case kPlaceholderAtom:
        if (how == Walk::slide && record.payload.size() >= 5) r.titleShape = isTitlePlaceholder(record.payload[4]);
        break;
      case kOutlineTextRefAtom:
        if (how == Walk::slide && record.payload.size() >= 4) {
          RV_TRY(emitListText(r, stream, loadU32(record.payload, 0)));
        }
        break;
      case kTextHeaderAtom:
        if (record.payload.size() < 4) break;
        r.role = roleOfType(loadU32(record.payload, 0));
        // A title placeholder's text is the slide's title whatever type its
        // header gives it.
        if (r.titleShape && r.role != TextRole::notes) r.role = TextRole::title;
        if (how == Walk::stream && r.role == TextRole::title) r.slides = addSaturating(r.slides, 1u);
        break;
      case kTextCharsAtom:
      case kTextBytesAtom:
        // A notes page also holds its slide number and header prompts.
        if (how == Walk::notes && r.role != TextRole::notes) break;
        RV_TRY(collectFields(r, cursor));
        if (record.type == kTextCharsAtom) {
          RV_TRY(decodeText(r, record.payload, 2, [&](std::span<const uint8_t> units) {
            return utf16leToUtf8Append(r.text, units);
          }));
        } else {
          RV_TRY(decodeText(r, record.payload, 1, [&](std::span<const uint8_t> bytes) {
            return appendWindows1252(r.text, bytes);
          }));
        }
        RV_TRY(emitText(r));
        break;
      default:
        break;
    }
  }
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

// --- the edit chain

// The atom of type `type` at `offset`, or one marked not present.
PptRecord atomAt(std::span<const uint8_t> stream, uint64_t offset, uint16_t type) {
  ByteCursor cursor = rangeCursor(stream, offset, stream.size());
  PptRecord record = nextPptRecord(cursor);
  if (record.container || record.type != type) record.present = false;
  return record;
}

// One persist object: its id, its offset in the stream, and the edit that
// wrote it (0 the newest).
struct PersistEntry {
  uint32_t id = 0;
  uint32_t offset = 0;
  uint32_t edit = 0;
};

// What the newest edit says about the presentation.
struct EditChain {
  Vec<PersistEntry> persist;  // by id, the newest offset of each
  Vec<uint8_t> taken;         // per persist entry: already read
  uint32_t documentRef = 0;
  bool found = false;      // the current edit was read
  bool encrypted = false;  // it names a cryptography session
};

// Follows the edits from the current one back to the first. A fast save
// appends an edit with a persist directory of the objects it replaced, so
// the newest offset of each id is the live one. Offsets of earlier edits
// must decrease, which ends the chain on any input, and each directory must
// lie wholly before its edit and before the directories read so far, so
// that no byte of a directory is read twice.
Status readEditChain(std::span<const uint8_t> stream, uint32_t currentEdit, EditChain& chain) {
  uint64_t at = currentEdit;
  uint64_t below = currentEdit;  // where the directories read so far start
  for (uint32_t edit = 0;; ++edit) {
    const PptRecord user = atomAt(stream, at, kUserEditAtom);
    if (!user.present || user.payload.size() < 28) break;
    if (edit == 0) {
      chain.found = true;
      chain.documentRef = loadU32(user.payload, 16);
      chain.encrypted = user.payload.size() >= 32 && loadU32(user.payload, 28) != 0;
    }
    const uint64_t directoryAt = loadU32(user.payload, 12);
    const PptRecord directory = atomAt(stream, directoryAt, kPersistDirectoryAtom);
    below = std::min(below, at);
    if (directory.present && directoryAt + 8 + directory.payload.size() <= below) {
      below = directoryAt;
      ByteCursor entries(directory.payload);
      uint32_t word;
      while (entries.readU32(&word)) {
        const uint32_t first = word & 0xFFFFF;
        uint32_t offset;
        for (uint32_t k = 0; k < (word >> 20) && entries.readU32(&offset); ++k) {
          RV_TRY(chain.persist.push({first + k, offset, edit}));
        }
      }
    }
    const uint32_t previous = loadU32(user.payload, 8);
    if (previous == 0 || previous >= at) break;
    at = previous;
  }
  std::sort(chain.persist.begin(), chain.persist.end(), [](const PersistEntry& a, const PersistEntry& b) {
    return a.id != b.id ? a.id < b.id : a.edit < b.edit;
  });
  size_t kept = 0;
  for (const PersistEntry& entry : chain.persist) {
    if (kept == 0 || chain.persist[kept - 1].id != entry.id) chain.persist[kept++] = entry;
  }
  chain.persist.truncate(kept);
  RV_TRY(chain.taken.resize(kept));
  return kOk;
}

// The container of type `type` that persist object `id` is: the range of
// its children, or none. Each object is handed out once, so that a list
// naming one slide many times cannot make its text read as often.
std::optional<std::pair<uint64_t, uint64_t>> persistContainer(std::span<const uint8_t> stream, EditChain& chain,
                                                               uint32_t id, uint16_t type) {
  const PersistEntry* found = std::lower_bound(chain.persist.begin(), chain.persist.end(), id,
                                               [](const PersistEntry& e, uint32_t key) { return e.id < key; });
  if (found == chain.persist.end() || found->id != id) return std::nullopt;
  uint8_t& taken = chain.taken[static_cast<size_t>(found - chain.persist.begin())];
  if (taken != 0) return std::nullopt;
  taken = 1;
  ByteCursor cursor = rangeCursor(stream, found->offset, stream.size());
  const PptRecord record = nextPptRecord(cursor);
  if (!record.present || !record.container || record.type != type) return std::nullopt;
  return std::make_pair(cursor.position, std::min<uint64_t>(cursor.size, cursor.position + record.length));
}

// One entry of a slide list: the slide's persist object, its id, and the
// range of its texts in the list.
struct ListEntry {
  uint32_t persistRef = 0;
  uint32_t id = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The direct children of [begin, end), each stepped over whole; a child
// that claims to run past the end is cut there and ends the walk.
template <class Visit>
Status forEachChild(std::span<const uint8_t> stream, uint64_t begin, uint64_t end, Visit&& visit) {
  ByteCursor cursor = rangeCursor(stream, begin, end);
  while (cursor.remaining() >= 8) {
    const PptRecord record = nextPptRecord(cursor);
    const uint64_t childBegin = record.container ? cursor.position : cursor.position - record.payload.size();
    const uint64_t childEnd = std::min<uint64_t>(cursor.size, childBegin + record.length);
    RV_TRY(visit(record, childBegin, childEnd));
    cursor.position = childEnd;
  }
  return kOk;
}

Status readSlideList(std::span<const uint8_t> stream, uint64_t begin, uint64_t end, Vec<ListEntry>& out) {
  return forEachChild(stream, begin, end, [&](const PptRecord& record, uint64_t, uint64_t childEnd) -> Status {
    if (!record.container && record.type == kSlidePersistAtom && record.payload.size() >= 16) {
      return out.push({loadU32(record.payload, 0), loadU32(record.payload, 12), childEnd, childEnd});
    }
    if (!out.empty()) out.back().end = childEnd;
    return kOk;
  });
}

// Where the current slide's texts start in the slide list.
Status indexListTexts(PptReader& r, std::span<const uint8_t> stream, const ListEntry& entry) {
  r.listHeaders.clear();
  r.listUsed.clear();
  r.listEnd = entry.end;
  const auto visit = [&](const PptRecord& record, uint64_t childBegin, uint64_t) -> Status {
    if (record.container || record.type != kTextHeaderAtom) return kOk;
    RV_TRY(r.listHeaders.push(childBegin - 8));
    return r.listUsed.push(0);
  };
  return forEachChild(stream, entry.begin, entry.end, visit);
}

// Each slide of the slide list in order: the text of its drawing (an
// outline reference reads the slide list's text), or the slide list's
// texts when the drawing has none, then its notes. Slides that give no
// text are counted.
Status readSlides(PptReader& r, std::span<const uint8_t> stream, EditChain& chain,
                  std::span<const ListEntry> slides, Vec<ListEntry>& notes, uint32_t& withoutText) {
  std::sort(notes.begin(), notes.end(), [](const ListEntry& a, const ListEntry& b) { return a.id < b.id; });
  uint32_t ordinal = 0;
  for (const ListEntry& slide : slides) {
    r.slides = ++ordinal;
    r.role = TextRole::other;
    r.titleShape = false;
    const uint64_t before = r.pieces;
    RV_TRY(indexListTexts(r, stream, slide));
    const auto range = persistContainer(stream, chain, slide.persistRef, kSlide);
    uint32_t notesRef = 0;
    if (range) {
      const PptRecord atom = atomAt(stream, range->first, kSlideAtom);
      if (atom.present && atom.payload.size() >= 20) notesRef = loadU32(atom.payload, 16);
      RV_TRY(walkText(r, stream, range->first, range->second, Walk::slide));
    }
    if (r.pieces == before) {
      r.titleShape = false;
      RV_TRY(walkText(r, stream, slide.begin, slide.end, Walk::list));
    }
    if (r.pieces == before) withoutText = addSaturating(withoutText, 1u);
    if (notesRef != 0) {
      const ListEntry* page = std::lower_bound(notes.begin(), notes.end(), notesRef,
                                               [](const ListEntry& e, uint32_t key) { return e.id < key; });
      if (page != notes.end() && page->id == notesRef) {
        if (const auto notesRange = persistContainer(stream, chain, page->persistRef, kNotes)) {
          r.titleShape = false;
          RV_TRY(walkText(r, stream, notesRange->first, notesRange->second, Walk::notes));
        }
      }
    }
    closeNotes(r);
  }
  return kOk;
}

// The presentation read through its edit chain. False (nothing read) when
// the chain, the document or its slide list cannot be found: the caller
// then walks the stream as a whole.
Result<bool> readByEdits(PptReader& r, std::span<const uint8_t> stream, EditChain& chain,
                         uint32_t& withoutText) {
  if (!chain.found) return false;
  const auto document = persistContainer(stream, chain, chain.documentRef, kDocument);
  if (!document) return false;
  Vec<ListEntry> slides(r.text.arena());
  Vec<ListEntry> notes(r.text.arena());
  RV_TRY(forEachChild(stream, document->first, document->second,
                      [&](const PptRecord& record, uint64_t begin, uint64_t end) -> Status {
                        if (!record.container || record.type != kSlideListWithText) return kOk;
                        if (record.instance == kSlideListInstance) return readSlideList(stream, begin, end, slides);
                        if (record.instance == kNotesListInstance) return readSlideList(stream, begin, end, notes);
                        return kOk;
                      }));
  if (slides.empty()) return false;
  RV_TRY(readSlides(r, stream, chain, slides.span(), notes, withoutText));
  return true;
}

// The "Current User" stream: whether it marks the document as encrypted,
// and where the current edit is (none when the stream is absent or short).
struct CurrentUser {
  bool encrypted = false;
  std::optional<uint32_t> currentEdit;
};

CurrentUser readCurrentUser(std::span<const uint8_t> bytes) {
  CurrentUser user;
  if (bytes.size() < 20) return user;
  const uint32_t token = loadU32(bytes, 12);
  user.encrypted = token == kEncryptedToken;
  if (token == kPlainToken) user.currentEdit = loadU32(bytes, 16);
  return user;
}

}  // namespace

Status readPpt(ReaderInput& input) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  Arena scratch(input.arena->backing());
  RV_TRY_ASSIGN(LegacyMainStream main, openLegacyMainStream(input, scratch, kContainer));
  const std::span<const uint8_t> stream = main.bytes;
  // Without a readable "Current User" stream the stream is walked whole.
  std::span<const uint8_t> currentUserBytes;
  if (const CompoundFileEntry* entry = findCompoundStream(main.file.entries, kCurrentUser[0])) {
    Result<std::span<const uint8_t>> read = readLegacyStream(input, main.file, scratch, *entry);
    if (read.ok()) {
      currentUserBytes = *read;
    } else if (read.error() != Error::Malformed) {
      return read.error();
    }
  }
  const CurrentUser user = readCurrentUser(currentUserBytes);
  EditChain chain{Vec<PersistEntry>(&scratch), Vec<uint8_t>(&scratch)};
  if (user.currentEdit) RV_TRY(readEditChain(stream, *user.currentEdit, chain));
  if (user.encrypted || chain.encrypted || hasCryptSession(stream)) {
    return reportLegacyFatal(input, "ppt.encryption-refused", "THE PRESENTATION IS ENCRYPTED",
                             "The document stream carries a cryptography session, and ravlin never attempts "
                             "decryption.",
                             kDecrypt);
  }
  RV_TRY(reportLegacyLoss(input, kProjection, 1));
  PptReader r(input, scratch);
  uint32_t withoutText = 0;
  RV_TRY_ASSIGN(const bool read, readByEdits(r, stream, chain, withoutText));
  if (!read) {
    RV_TRY(walkText(r, stream, 0, stream.size(), Walk::stream));
    closeNotes(r);
    // Without the slide list, a walk that found no text at all counts the
    // slides it passed.
    if (r.pieces == 0) withoutText = r.slideContainers;
  }
  if (withoutText != 0) RV_TRY(reportLegacyLoss(input, kSlidesWithoutText, withoutText));
  return kOk;
}

}  // namespace ravlin
