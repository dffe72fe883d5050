#include "readers/legacy/doc_format.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/byte_cursor.h"
#include "core/checked.h"

namespace ravlin {

namespace {

// [offset, offset + length) lies inside `bytes`.
bool inside(std::span<const uint8_t> bytes, uint64_t offset, uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

void fallbackPiece(const DocFib& fib, Vec<DocPiece>& out, bool* fellBack) {
  *fellBack = true;
  out.clear();
  if (fib.fcMin >= fib.fcMac) return;
  DocPiece piece;
  piece.offset = fib.fcMin;
  piece.compressed = !fib.extChar();
  piece.chars = fib.extChar() ? (fib.fcMac - fib.fcMin) >> 1 : fib.fcMac - fib.fcMin;
  out.pushUnchecked(piece);
}

}  // namespace

DocFib readDocFib(std::span<const uint8_t> w) {
  RV_CHECK(w.size() >= kDocFibBytes);
  DocFib fib;
  fib.ident = loadU16(w, 0);
  fib.flags = loadU16(w, 10);
  fib.fcMin = loadU32(w, 24);
  fib.fcMac = loadU32(w, 28);
  fib.ccpText = loadU32(w, 76);
  fib.ccpFtn = loadU32(w, 80);
  fib.ccpHdd = loadU32(w, 84);
  fib.ccpAtn = loadU32(w, 92);
  fib.ccpEdn = loadU32(w, 96);
  fib.ccpTxbx = loadU32(w, 100);
  fib.ccpHdrTxbx = loadU32(w, 104);
  fib.fcStshf = loadU32(w, 162);
  fib.lcbStshf = loadU32(w, 166);
  fib.fcPlcfHdd = loadU32(w, 242);
  fib.lcbPlcfHdd = loadU32(w, 246);
  fib.fcPlcfBteChpx = loadU32(w, 250);
  fib.lcbPlcfBteChpx = loadU32(w, 254);
  fib.fcPlcfBtePapx = loadU32(w, 258);
  fib.lcbPlcfBtePapx = loadU32(w, 262);
  fib.fcClx = loadU32(w, 418);
  fib.lcbClx = loadU32(w, 422);
  // The text-box tables are the 57th and 59th pairs; the spelling table
  // (the 56th) and the text boxes' field table (the 58th) sit before each.
  if (w.size() >= kDocFibTextBoxBytes && loadU16(w, 152) >= 59) {
    fib.fcPlcftxbxTxt = loadU32(w, 602);
    fib.lcbPlcftxbxTxt = loadU32(w, 606);
    fib.fcPlcfHdrtxbxTxt = loadU32(w, 618);
    fib.lcbPlcfHdrtxbxTxt = loadU32(w, 622);
  }
  // The list tables are the 74th and 75th pairs of the FIB's table of
  // offsets, which starts at 154 and gives its own length at 152.
  if (w.size() >= kDocFibListBytes && loadU16(w, 152) >= 75) {
    fib.fcPlfLst = loadU32(w, 738);
    fib.lcbPlfLst = loadU32(w, 742);
    fib.fcPlfLfo = loadU32(w, 746);
    fib.lcbPlfLfo = loadU32(w, 750);
  }
  return fib;
}

Status parseDocPieceTable(const DocFib& fib, std::span<const uint8_t> table, uint64_t streamLength,
                          Vec<DocPiece>& out) {
  // The fallback needs one slot, whatever happens below.
  RV_TRY(out.reserve(out.size() + 1));
  bool fellBack = false;
  if (fib.lcbClx == 0 || !inside(table, fib.fcClx, fib.lcbClx)) {
    fallbackPiece(fib, out, &fellBack);
    return kOk;
  }
  const std::span<const uint8_t> clx = table.subspan(fib.fcClx, fib.lcbClx);
  const uint64_t length = clx.size();
  uint64_t at = 0;
  // Prc entries (property modifiers of fast-saved files) come first.
  while (at < length && clx[at] == 0x01) {
    if (at + 3 > length) {
      fallbackPiece(fib, out, &fellBack);
      return kOk;
    }
    at += 3 + uint64_t{loadU16(clx, at + 1)};
  }
  if (at + 5 > length || clx[at] != 0x02) {
    fallbackPiece(fib, out, &fellBack);
    return kOk;
  }
  const uint64_t plcBytes = loadU32(clx, at + 1);
  if (plcBytes <= 3 || at + 5 + plcBytes > length) {
    fallbackPiece(fib, out, &fellBack);
    return kOk;
  }
  const std::span<const uint8_t> plc = clx.subspan(at + 5, plcBytes);
  if (plcBytes - 4 < 12) return kOk;  // no piece: no text, and no fallback either
  const uint64_t pieces = (plcBytes - 4) / 12;
  const uint64_t descriptors = 4 * (pieces + 1);
  RV_TRY(out.reserve(out.size() + pieces));
  uint64_t spanned = 0;
  for (uint64_t i = 0; i < pieces; ++i) {
    const uint32_t first = loadU32(plc, 4 * i);
    const uint32_t last = loadU32(plc, 4 * (i + 1));
    if (last < first) {
      fallbackPiece(fib, out, &fellBack);
      return kOk;
    }
    const uint32_t fc = loadU32(plc, descriptors + 8 * i + 2);
    DocPiece piece;
    piece.chars = last - first;
    piece.compressed = (fc & 0x40000000u) != 0;
    piece.offset = piece.compressed ? (fc & 0x3FFFFFFFu) >> 1 : fc & 0x3FFFFFFFu;
    spanned = addSaturating(spanned, piece.compressed ? piece.chars : 2 * piece.chars);
    if (spanned > streamLength) {
      fallbackPiece(fib, out, &fellBack);
      return kOk;
    }
    out.pushUnchecked(piece);
  }
  return kOk;
}

namespace {

// The level a style's name gives: "heading N" in any case, N from 1 to 9.
uint8_t levelFromName(std::span<const uint8_t> units) {
  constexpr std::string_view kHeading = "heading ";
  for (size_t i = 0; i < 9; ++i) {
    const uint16_t unit = loadU16(units, 2 * i);
    if (unit > 127) return 0;
    const char c = static_cast<char>(unit);
    if (i < kHeading.size()) {
      if (asciiLower(c) != kHeading[i]) return 0;
    } else if (c >= '1' && c <= '9') {
      return static_cast<uint8_t>(c - '0');
    }
  }
  return 0;
}

// The STSH's header: its number of styles, cbSTDBaseInFile, and where the
// first STD begins. None when unusable.
struct StshHeader {
  uint16_t count = 0;
  uint16_t baseBytes = 0;
  uint64_t first = 0;
};

std::optional<StshHeader> readStshHeader(std::span<const uint8_t> stsh) {
  const uint16_t stshiBytes = loadU16(stsh, 0);
  if (stshiBytes <= 3 || stsh.size() < uint64_t{stshiBytes} + 2) return std::nullopt;
  StshHeader header{loadU16(stsh, 2), loadU16(stsh, 4), uint64_t{stshiBytes} + 2};
  if (header.count < 1 || header.count > 4096 || header.baseBytes <= 3) return std::nullopt;
  return header;
}

// Calls visit(istd, style bytes) for each non-empty STD, in order, until
// one does not fit.
template <typename Visit>
Status forEachStyle(std::span<const uint8_t> stsh, const StshHeader& header, Visit&& visit) {
  const uint64_t length = stsh.size();
  uint64_t at = header.first;
  for (uint16_t istd = 0; istd < header.count; ++istd) {
    at += at & 1;
    if (at + 2 > length) break;
    const uint16_t stdBytes = loadU16(stsh, at);
    at += 2;
    if (stdBytes == 0) continue;
    if (at + stdBytes > length) break;
    RV_TRY(visit(istd, stsh.subspan(at, stdBytes)));
    at += stdBytes;
  }
  return kOk;
}

// Reads the styles of the STSH into out.levels and out.names; false when
// the STSH is unusable (the result is then empty).
Result<bool> readStyles(std::span<const uint8_t> stsh, DocStylesheet& out, Arena& arena) {
  const std::optional<StshHeader> header = readStshHeader(stsh);
  if (!header) return false;
  const uint16_t baseBytes = header->baseBytes;
  RV_TRY(out.levels.resize(header->count));
  RV_TRY(out.names.resize(header->count));
  RV_TRY(forEachStyle(stsh, *header, [&](uint16_t istd, std::span<const uint8_t> style) -> Status {
    const size_t stdBytes = style.size();
    uint8_t level = 0;
    if (stdBytes != 1) {
      const uint16_t sti = loadU16(style, 0) & 0x0FFF;
      if (sti >= 1 && sti <= 9) level = static_cast<uint8_t>(sti);
    }
    if (level == 0 && stdBytes >= size_t{baseBytes} + 20 && loadU16(style, baseBytes) == 9) {
      level = levelFromName(style.subspan(baseBytes + 2u, 18));
    }
    out.levels[istd] = level;
    if (stdBytes < size_t{baseBytes} + 2) return kOk;
    const uint16_t chars = loadU16(style, baseBytes);
    if (chars < 1 || chars > 64 || stdBytes < size_t{baseBytes} + 2 + 2u * chars) return kOk;
    char name[64];
    bool printable = true;
    for (uint16_t i = 0; i < chars && printable; ++i) {
      const uint16_t unit = loadU16(style, baseBytes + 2u + 2u * i);
      printable = unit >= 32 && unit <= 126;
      name[i] = static_cast<char>(unit);
    }
    if (printable) {
      RV_TRY_ASSIGN(out.names[istd], copyText(arena, std::string_view(name, chars)));
    }
    return kOk;
  }));
  return true;
}

void clearStyles(DocStylesheet& out) {
  out.levels.clear();
  out.names.clear();
  out.fcs.clear();
  out.pages.clear();
}

}  // namespace

Status parseDocStylesheet(const DocFib& fib, std::span<const uint8_t> wordDocument, std::span<const uint8_t> table,
                          DocStylesheet& out) {
  clearStyles(out);
  out.wordDocument = wordDocument;
  if (fib.lcbPlcfBtePapx <= 11 || !inside(table, fib.fcPlcfBtePapx, fib.lcbPlcfBtePapx)) return kOk;
  // Without the styles the paragraphs' own properties (their lists) are
  // still found.
  if (fib.lcbStshf > 5 && inside(table, fib.fcStshf, fib.lcbStshf)) {
    RV_TRY_ASSIGN(const bool read, readStyles(table.subspan(fib.fcStshf, fib.lcbStshf), out, *out.names.arena()));
    if (!read) clearStyles(out);
  }
  const std::span<const uint8_t> plc = table.subspan(fib.fcPlcfBtePapx, fib.lcbPlcfBtePapx);
  const uint64_t runs = (plc.size() - 4) / 8;
  RV_TRY(out.fcs.reserve(runs + 1));
  RV_TRY(out.pages.reserve(runs));
  for (uint64_t i = 0; i <= runs; ++i) {
    const uint32_t fc = loadU32(plc, 4 * i);
    if (i != 0 && fc < out.fcs.back()) {
      clearStyles(out);
      return kOk;
    }
    out.fcs.pushUnchecked(fc);
  }
  for (uint64_t i = 0; i < runs; ++i) out.pages.pushUnchecked(loadU32(plc, 4 * (runs + 1) + 4 * i));
  return kOk;
}

std::optional<DocParagraphProperties> findParagraphProperties(const DocStylesheet& styles, uint64_t position,
                                                              size_t* hint) {
  RV_CHECK(styles.propertiesUsable());
  const std::span<const uint32_t> fcs = styles.fcs.span();
  if (position < fcs.front() || position >= fcs.back()) return std::nullopt;
  // The run that holds the position: fcs[low] <= position < fcs[low + 1].
  size_t low = hint != nullptr ? *hint : 0;
  if (low + 1 >= fcs.size() || fcs[low] > position || position >= fcs[low + 1]) {
    low = 0;
    size_t high = fcs.size() - 1;  // fcs[high] > position
    while (high - low > 1) {
      const size_t mid = low + (high - low) / 2;
      if (fcs[mid] <= position) {
        low = mid;
      } else {
        high = mid;
      }
    }
  }
  if (hint != nullptr) *hint = low;
  constexpr uint64_t kPage = 512;
  const uint64_t pageAt = uint64_t{styles.pages[low] & 0x3FFFFFu} * kPage;
  if (!inside(styles.wordDocument, pageAt, kPage)) return std::nullopt;
  const std::span<const uint8_t> page = styles.wordDocument.subspan(pageAt, kPage);
  const uint32_t runs = page[511];
  if (runs < 1 || runs > 29) return std::nullopt;
  for (uint32_t i = 0; i < runs; ++i) {
    const uint32_t end = loadU32(page, 4 * (i + 1));
    if (loadU32(page, 4 * i) > position || position >= end) continue;
    DocParagraphProperties out;
    out.end = end;
    const uint8_t papx = page[4 * (runs + 1) + 13 * i];
    if (papx == 0) return out;
    // The PAPX: a count of words, the style index, the modifiers. A count
    // of zero is followed by the real one.
    const uint32_t cb = page[2u * papx];
    const uint32_t at = 2u * papx + (cb != 0 ? 1u : 2u);
    if (at >= 511) return std::nullopt;
    out.istd = loadU16(page, at);
    const uint32_t bytes = cb != 0 ? 2 * cb - 1 : 2u * page[2u * papx + 1];
    const uint32_t stop = std::min(at + bytes, 511u);
    if (at + 2 < stop) out.grpprl = page.subspan(at + 2, stop - at - 2);
    return out;
  }
  return std::nullopt;
}

namespace {

constexpr uint16_t kSprmDeleted = 0x0800;  // sprmCFRMarkDel
constexpr uint16_t kSprmVanish = 0x083C;   // sprmCFVanish
constexpr uint16_t kSprmStyle = 0x4A30;    // sprmCIstd: the character style
constexpr uint16_t kSprmChangeTabs = 0xC615;  // sprmPChgTabs
constexpr uint16_t kSprmListLevel = 0x260A;   // sprmPIlvl
constexpr uint16_t kSprmListFormat = 0x460B;  // sprmPIlfo

// The operand length of a sprm, by its spra (top three bits); a variable
// one (6) is counted by its first byte, which `grpprl` must hold at `at`.
std::optional<uint32_t> sprmOperandBytes(uint16_t sprm, std::span<const uint8_t> grpprl, size_t at) {
  switch (sprm >> 13) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 4:
    case 5:
      return 2;
    case 3:
      return 4;
    case 7:
      return 3;
    default:
      if (at >= grpprl.size()) return std::nullopt;
      if (sprm == kSprmChangeTabs && grpprl[at] == 255) {
        // Too long for its count byte: the tabs deleted (two positions
        // each), then those added (a position and a descriptor each).
        if (at + 1 >= grpprl.size()) return std::nullopt;
        const uint32_t deleted = grpprl[at + 1];
        const size_t added = at + 2 + 4 * size_t{deleted};
        if (added >= grpprl.size()) return std::nullopt;
        return 3 + 4 * deleted + 3 * uint32_t{grpprl[added]};
      }
      return 1 + uint32_t{grpprl[at]};
  }
}

// Calls visit(sprm, operand) for each whole sprm of `grpprl`, in order; a
// sprm cut short ends the list.
template <typename Visit>
void forEachSprm(std::span<const uint8_t> grpprl, Visit&& visit) {
  for (size_t at = 0; at + 2 <= grpprl.size();) {
    const uint16_t sprm = loadU16(grpprl, at);
    at += 2;
    const std::optional<uint32_t> operand = sprmOperandBytes(sprm, grpprl, at);
    if (!operand || *operand > grpprl.size() - at) break;
    visit(sprm, grpprl.subspan(at, *operand));
    at += *operand;
  }
}

// A sprmCFVanish operand applied over what the style says: 0 and 1 are
// themselves, 0x80 is the style's value, 0x81 its opposite.
bool vanishOver(uint8_t operand, bool style) {
  switch (operand) {
    case 0:
      return false;
    case 1:
      return true;
    case 0x81:
      return !style;
    default:
      return style;
  }
}

constexpr uint8_t kNoVanish = 0xFF;  // the style does not set sprmCFVanish

// The style a style is based on (0x0FFF for none).
constexpr uint16_t kNoBase = 0x0FFF;

uint16_t styleBase(std::span<const uint8_t> style) {
  return style.size() < 6 ? kNoBase : static_cast<uint16_t>(loadU16(style, 2) >> 4);
}

enum class StyleUpx : uint8_t { paragraph, character };

// The paragraph or character UPX of a style, empty when it has none. The
// UPXs follow the name (count, units, NUL): a paragraph style holds
// paragraph then character properties, a character style only character
// ones, a table style table, paragraph and character ones.
std::span<const uint8_t> styleUpx(std::span<const uint8_t> style, uint16_t baseBytes, StyleUpx which) {
  if (style.size() < 6 || style.size() < size_t{baseBytes} + 2) return {};
  const uint32_t kind = loadU16(style, 2) & 0x0F;
  const uint32_t wanted = which == StyleUpx::character ? (kind == 1 ? 1 : kind == 2 ? 0 : kind == 3 ? 2 : 0xFF)
                                                       : (kind == 1 ? 0 : kind == 3 ? 1 : 0xFF);
  const uint32_t upxCount = loadU16(style, 4) & 0x0F;
  size_t at = size_t{baseBytes} + 2 + 2 * size_t{loadU16(style, baseBytes)} + 2;
  for (uint32_t k = 0; k < upxCount; ++k) {
    at += at & 1;
    if (at + 2 > style.size()) break;
    const uint16_t bytes = loadU16(style, at);
    if (bytes > style.size() - at - 2) break;
    if (k == wanted) return style.subspan(at + 2, bytes);
    at += 2 + size_t{bytes};
  }
  return {};
}

// The sprmCFVanish operand that a style's own character properties set.
uint8_t styleVanish(std::span<const uint8_t> style, uint16_t baseBytes) {
  uint8_t vanish = kNoVanish;
  forEachSprm(styleUpx(style, baseBytes, StyleUpx::character),
              [&](uint16_t sprm, std::span<const uint8_t> operand) {
                if (sprm == kSprmVanish) vanish = operand[0];
              });
  return vanish;
}

constexpr uint32_t kNoParent = 0xFFFFFFFF;

// Calls settle(style, parent) for every style index below `bases.size()`,
// each after the style it is based on (`bases` gives it), which is the
// parent; a root, a missing base or a loop gives the parent kNoParent. Every
// chain is walked once. OutOfMemory.
template <typename Settle>
Status settleStyleChains(std::span<const uint16_t> bases, Arena* arena, Settle&& settle) {
  enum : uint8_t { kOpen = 0, kWalking = 1, kSettled = 2 };
  const size_t count = bases.size();
  Vec<uint8_t> state(arena);
  Vec<uint16_t> chain(arena);
  RV_TRY(state.resize(count));
  RV_TRY(chain.reserve(count));
  for (size_t istd = 0; istd < count; ++istd) {
    chain.clear();
    size_t at = istd;
    while (at < count && state[at] == kOpen) {
      state[at] = kWalking;
      chain.pushUnchecked(static_cast<uint16_t>(at));
      at = bases[at];
    }
    uint32_t parent = at < count && state[at] == kSettled ? static_cast<uint32_t>(at) : kNoParent;
    while (!chain.empty()) {
      const uint16_t style = chain.back();
      chain.pop();
      settle(style, parent);
      state[style] = kSettled;
      parent = style;
    }
  }
  return kOk;
}

// Whether a CHPX's properties drop its characters: deleted, or hidden by
// sprmCFVanish over its character style (sprmCIstd), whose own hiding
// `hiddenStyles` gives.
std::optional<DocDropped> droppedBy(std::span<const uint8_t> grpprl, std::span<const uint8_t> hiddenStyles) {
  bool deleted = false;
  uint8_t vanish = kNoVanish;
  bool styleHides = false;
  forEachSprm(grpprl, [&](uint16_t sprm, std::span<const uint8_t> operand) {
    if (sprm == kSprmDeleted && operand[0] != 0) deleted = true;
    if (sprm == kSprmVanish) vanish = operand[0];
    if (sprm == kSprmStyle) {
      const uint16_t istd = loadU16(operand, 0);
      styleHides = istd < hiddenStyles.size() && hiddenStyles[istd] != 0;
    }
  });
  if (deleted) return DocDropped::deleted;
  if (vanishOver(vanish, styleHides)) return DocDropped::hidden;
  return std::nullopt;
}

// The runs of one 512-byte character property page.
Status readChpxPage(std::span<const uint8_t> page, std::span<const uint8_t> hiddenStyles, Vec<DocDroppedRun>& out) {
  const uint32_t crun = page[511];
  if (crun == 0 || 4 * (crun + 1) + crun > 511) return kOk;
  for (uint32_t i = 0; i < crun; ++i) {
    const uint32_t offset = 2 * uint32_t{page[4 * (crun + 1) + i]};
    if (offset == 0 || offset >= 511) continue;
    const uint32_t cb = page[offset];
    if (offset + 1 + cb > 511) continue;
    const std::optional<DocDropped> why = droppedBy(page.subspan(offset + 1, cb), hiddenStyles);
    const uint32_t begin = loadU32(page, 4 * i);
    const uint32_t end = loadU32(page, 4 * (i + 1));
    if (!why || begin >= end) continue;
    RV_TRY(out.push({begin, end, *why}));
  }
  return kOk;
}

// The STSH of `table`, and its header; none when unusable.
std::optional<std::pair<std::span<const uint8_t>, StshHeader>> findStsh(const DocFib& fib,
                                                                        std::span<const uint8_t> table) {
  if (fib.lcbStshf <= 5 || !inside(table, fib.fcStshf, fib.lcbStshf)) return std::nullopt;
  const std::span<const uint8_t> stsh = table.subspan(fib.fcStshf, fib.lcbStshf);
  const std::optional<StshHeader> header = readStshHeader(stsh);
  if (!header) return std::nullopt;
  return std::pair{stsh, *header};
}

}  // namespace

Status parseDocHiddenStyles(const DocFib& fib, std::span<const uint8_t> table, Vec<uint8_t>& out) {
  out.clear();
  const auto found = findStsh(fib, table);
  if (!found) return kOk;
  const std::span<const uint8_t> stsh = found->first;
  const StshHeader header = found->second;
  Vec<uint8_t> own(out.arena());
  Vec<uint16_t> bases(out.arena());
  RV_TRY(own.resize(header.count));
  RV_TRY(bases.resize(header.count));
  // An empty slot sets nothing and has no base.
  for (size_t i = 0; i < header.count; ++i) {
    own[i] = kNoVanish;
    bases[i] = kNoBase;
  }
  RV_TRY(forEachStyle(stsh, header, [&](uint16_t istd, std::span<const uint8_t> style) -> Status {
    own[istd] = styleVanish(style, header.baseBytes);
    bases[istd] = styleBase(style);
    return kOk;
  }));
  RV_TRY(out.resize(header.count));
  return settleStyleChains(bases.span(), out.arena(), [&](uint16_t style, uint32_t parent) {
    const bool below = parent != kNoParent && out[parent] != 0;
    out[style] = (own[style] == kNoVanish ? below : vanishOver(own[style], below)) ? 1 : 0;
  });
}

DocListReference readDocListReference(std::span<const uint8_t> grpprl) {
  DocListReference out;
  forEachSprm(grpprl, [&](uint16_t sprm, std::span<const uint8_t> operand) {
    if (sprm == kSprmListFormat) out.ilfo = loadU16(operand, 0);
    if (sprm == kSprmListLevel) out.ilvl = operand[0];
  });
  return out;
}

Status parseDocStyleLists(const DocFib& fib, std::span<const uint8_t> table, Vec<DocListReference>& out) {
  out.clear();
  const auto found = findStsh(fib, table);
  if (!found) return kOk;
  const std::span<const uint8_t> stsh = found->first;
  const StshHeader header = found->second;
  Vec<uint16_t> bases(out.arena());
  RV_TRY(out.resize(header.count));
  RV_TRY(bases.resize(header.count));
  for (size_t i = 0; i < header.count; ++i) {
    out[i] = DocListReference{};
    bases[i] = kNoBase;
  }
  RV_TRY(forEachStyle(stsh, header, [&](uint16_t istd, std::span<const uint8_t> style) -> Status {
    // A paragraph UPX holds the style index, then the modifiers.
    const std::span<const uint8_t> upx = styleUpx(style, header.baseBytes, StyleUpx::paragraph);
    if (upx.size() > 2) out[istd] = readDocListReference(upx.subspan(2));
    bases[istd] = styleBase(style);
    return kOk;
  }));
  return settleStyleChains(bases.span(), out.arena(), [&](uint16_t style, uint32_t parent) {
    if (parent != kNoParent) out[style] = out[style].over(out[parent]);
  });
}

Status parseDocDroppedRuns(const DocFib& fib, std::span<const uint8_t> wordDocument, std::span<const uint8_t> table,
                           std::span<const uint8_t> hiddenStyles, Vec<DocDroppedRun>& out) {
  const size_t first = out.size();
  if (fib.lcbPlcfBteChpx < 12 || !inside(table, fib.fcPlcfBteChpx, fib.lcbPlcfBteChpx)) return kOk;
  const std::span<const uint8_t> plc = table.subspan(fib.fcPlcfBteChpx, fib.lcbPlcfBteChpx);
  const size_t runs = (plc.size() - 4) / 8;
  for (size_t k = 0; k < runs; ++k) {
    const uint64_t page = uint64_t{loadU32(plc, 4 * (runs + 1) + 4 * k) & 0x3FFFFF} * 512;
    if (!inside(wordDocument, page, 512)) continue;
    RV_TRY(readChpxPage(wordDocument.subspan(page, 512), hiddenStyles, out));
  }
  // Sorted, overlaps cut from the later run (only a damaged file has any),
  // neighbours of one kind joined.
  DocDroppedRun* const begin = out.begin() + first;
  std::sort(begin, out.end(), [](const DocDroppedRun& a, const DocDroppedRun& b) { return a.begin < b.begin; });
  size_t kept = first;
  for (size_t i = first; i < out.size(); ++i) {
    DocDroppedRun run = out[i];
    if (kept > first) {
      DocDroppedRun& previous = out[kept - 1];
      run.begin = std::max(run.begin, previous.end);
      if (run.begin >= run.end) continue;
      if (run.begin == previous.end && run.why == previous.why) {
        previous.end = run.end;
        continue;
      }
    }
    out[kept++] = run;
  }
  out.truncate(kept);
  return kOk;
}

Status DocTextMap::build() {
  RV_TRY(starts_.reserve(pieces_.size()));
  uint64_t at = 0;
  for (const DocPiece& piece : pieces_) {
    starts_.pushUnchecked(at);
    at = addSaturating(at, piece.chars);
  }
  return kOk;
}

bool DocTextMap::holdsText(uint64_t begin, uint64_t end) const {
  size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), begin) - starts_.begin());
  if (k == 0) return false;
  for (--k; k < pieces_.size() && starts_[k] < end; ++k) {
    const DocPiece& piece = pieces_[k];
    const uint64_t from = std::max(begin, starts_[k]) - starts_[k];
    const uint64_t to = std::min(end - starts_[k], piece.chars);
    const uint64_t width = piece.compressed ? 1 : 2;
    for (uint64_t i = from; i < to; ++i) {
      const uint64_t offset = piece.offset + width * i;
      if (!inside(wordDocument_, offset, width)) break;
      const uint32_t c = piece.compressed ? wordDocument_[offset] : loadU16(wordDocument_, offset);
      if (c != 13 && c != 7 && c != 12) return true;
    }
  }
  return false;
}

std::optional<uint32_t> countDocStories(std::span<const uint8_t> table, uint32_t fc, uint32_t lcb,
                                        uint32_t entryBytes, uint32_t first, uint64_t base, uint64_t length,
                                        const DocTextMap& map) {
  if (lcb < 4 || !inside(table, fc, lcb)) return std::nullopt;
  const uint32_t stories = (lcb - 4) / (4 + entryBytes);
  uint32_t count = 0;
  uint64_t ended = 0;
  for (uint32_t i = first; i < stories; ++i) {
    const uint64_t begin = loadU32(table, fc + 4 * i);
    const uint64_t end = std::min<uint64_t>(loadU32(table, fc + 4 * (i + 1)), length);
    if (begin < ended || end <= begin) continue;
    ended = end;
    if (map.holdsText(base + begin, base + end)) ++count;
  }
  return count;
}

}  // namespace ravlin
