/*
 * Maps RTF control-word names to RtfWord values through a hash table built at compile time from
 * one entry list. findEntry hashes a name, probes the table and returns the name's position in
 * kWords. findRtfWord turns that position into a word, with a prefix fallback.
 * isSkippedRtfDestination tests whether the position lies in the list's run of unconverted
 * destinations, so that run's order and length matter.
 */
#include "readers/rtf/rtf_words.h"

#include <array>

namespace ravlin {

namespace {

// A name and its word; an entry's position in kWords is what the hash table stores and what the
// skipped range is counted in.
struct WordEntry {
  std::string_view name;
  RtfWord word;
};

// Every word with a rule. The skipped destinations come after the words
// that act, so that "stylesheet" keeps its own rule.
constexpr WordEntry kWords[] = {
    {"b", RtfWord::b},
    {"i", RtfWord::i},
    {"strike", RtfWord::strike},
    {"super", RtfWord::super},
    {"sub", RtfWord::sub},
    {"nosupersub", RtfWord::nosupersub},
    {"scaps", RtfWord::scaps},
    {"ul", RtfWord::ul},
    {"ulnone", RtfWord::ulnone},
    {"plain", RtfWord::plain},
    {"par", RtfWord::par},
    {"line", RtfWord::line},
    {"tab", RtfWord::tab},
    {"pard", RtfWord::pard},
    {"s", RtfWord::s},
    {"intbl", RtfWord::intbl},
    {"itap", RtfWord::itap},
    {"trowd", RtfWord::trowd},
    {"cellx", RtfWord::cellx},
    {"trhdr", RtfWord::trhdr},
    {"cell", RtfWord::cell},
    {"row", RtfWord::row},
    {"nestcell", RtfWord::nestcell},
    {"nestrow", RtfWord::nestrow},
    {"ls", RtfWord::ls},
    {"ilvl", RtfWord::ilvl},
    {"listtext", RtfWord::listtext},
    {"pntext", RtfWord::pntext},
    {"pn", RtfWord::pn},
    {"pnlvlblt", RtfWord::pnlvlblt},
    {"pnlvlbody", RtfWord::pnlvlbody},
    {"pndec", RtfWord::pndec},
    {"outlinelevel", RtfWord::outlinelevel},
    {"ansicpg", RtfWord::ansicpg},
    {"mac", RtfWord::mac},
    {"pc", RtfWord::pc},
    {"pca", RtfWord::pca},
    {"deff", RtfWord::deff},
    {"f", RtfWord::f},
    {"fcharset", RtfWord::fcharset},
    {"cpg", RtfWord::cpg},
    {"uc", RtfWord::uc},
    {"u", RtfWord::u},
    {"bin", RtfWord::bin},
    {"emdash", RtfWord::emdash},
    {"endash", RtfWord::endash},
    {"lquote", RtfWord::lquote},
    {"rquote", RtfWord::rquote},
    {"ldblquote", RtfWord::ldblquote},
    {"rdblquote", RtfWord::rdblquote},
    {"bullet", RtfWord::bullet},
    {"pict", RtfWord::pict},
    {"object", RtfWord::object},
    {"footnote", RtfWord::footnote},
    {"field", RtfWord::field},
    {"fldinst", RtfWord::fldinst},
    {"fldrslt", RtfWord::fldrslt},
    {"stylesheet", RtfWord::stylesheet},
    // destinations that are not converted
    {"fonttbl", RtfWord::fonttbl},
    {"colortbl", RtfWord::destination},
    {"info", RtfWord::destination},
    {"header", RtfWord::destination},
    {"footer", RtfWord::destination},
    {"headerl", RtfWord::destination},
    {"headerr", RtfWord::destination},
    {"headerf", RtfWord::destination},
    {"footerl", RtfWord::destination},
    {"footerr", RtfWord::destination},
    {"footerf", RtfWord::destination},
    {"themedata", RtfWord::destination},
    {"listtable", RtfWord::destination},
    {"listoverridetable", RtfWord::destination},
    {"generator", RtfWord::destination},
    {"xmlnstbl", RtfWord::destination},
    {"revtbl", RtfWord::destination},
    {"nesttableprops", RtfWord::destination},
    // known, no effect
    {"rtf", RtfWord::accepted},
    {"ansi", RtfWord::accepted},
    {"sectd", RtfWord::accepted},
    {"fs", RtfWord::accepted},
    {"cf", RtfWord::accepted},
    {"cb", RtfWord::accepted},
    {"sa", RtfWord::accepted},
    {"sb", RtfWord::accepted},
    {"sl", RtfWord::accepted},
    {"qc", RtfWord::accepted},
    {"ql", RtfWord::accepted},
    {"qr", RtfWord::accepted},
    {"qj", RtfWord::accepted},
    {"fi", RtfWord::accepted},
    {"li", RtfWord::accepted},
    {"ri", RtfWord::accepted},
    {"lang", RtfWord::accepted},
    {"noproof", RtfWord::accepted},
    {"kerning", RtfWord::accepted},
    {"cs", RtfWord::accepted},
    {"chftn", RtfWord::accepted},
    {"widctlpar", RtfWord::accepted},
    {"nowidctlpar", RtfWord::accepted},
    {"adjustright", RtfWord::accepted},
    {"cgrid", RtfWord::accepted},
    {"slmult", RtfWord::accepted},
    {"lin", RtfWord::accepted},
    {"rin", RtfWord::accepted},
    {"aspalpha", RtfWord::accepted},
    {"aspnum", RtfWord::accepted},
    {"faauto", RtfWord::accepted},
    // font table entries: family, pitch, alternative names
    {"fnil", RtfWord::accepted},
    {"froman", RtfWord::accepted},
    {"fswiss", RtfWord::accepted},
    {"fmodern", RtfWord::accepted},
    {"fscript", RtfWord::accepted},
    {"fdecor", RtfWord::accepted},
    {"ftech", RtfWord::accepted},
    {"fbidi", RtfWord::accepted},
    {"fprq", RtfWord::accepted},
    {"falt", RtfWord::accepted},
    {"panose", RtfWord::accepted},
};

// Linear scan at compile time; used only to anchor the skipped range, so lookups never run it.
constexpr size_t indexOf(std::string_view name) {
  size_t i = 0;
  while (kWords[i].name != name) ++i;
  return i;
}

constexpr size_t kSkippedFirst = indexOf("fonttbl");
// Entries "fonttbl" through "nesttableprops"; the static_assert below checks the last one, so a
// destination added inside the run needs this count raised.
constexpr size_t kSkippedCount = 18;  // "stylesheet" has its own rule

// Slots are chosen by masking with kTableSize - 1, which needs the power of two; staying under
// half full guarantees empty slots, which end every probe.
constexpr size_t kTableSize = 256;   // a power of two above twice the words
// No longer name is in the table, so findEntry rejects one before hashing.
constexpr size_t kLongestWord = 17;  // "listoverridetable"

// Each byte is XORed in and the state multiplied, wrapping at 32 bits; only the low eight bits
// survive the slot mask.
constexpr uint32_t wordHash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// Open addressing, linear probing; slot value is the entry index + 1.
constexpr std::array<uint8_t, kTableSize> buildTable() {
  std::array<uint8_t, kTableSize> table{};
  for (size_t i = 0; i < std::size(kWords); ++i) {
    size_t slot = wordHash(kWords[i].name) & (kTableSize - 1);
    while (table[slot] != 0) slot = (slot + 1) & (kTableSize - 1);
    // Index + 1 so that 0 marks an empty slot; it fits a byte because the assert below keeps the
    // list under 128 entries.
    table[slot] = static_cast<uint8_t>(i + 1);
  }
  return table;
}

constexpr std::array<uint8_t, kTableSize> kTable = buildTable();

static_assert(kWords[kSkippedFirst + kSkippedCount - 1].name == "nesttableprops");
static_assert(std::size(kWords) * 2 < kTableSize);

// Position in kWords of the exact, case-sensitive name, or -1.
int findEntry(std::string_view letters) {
  if (letters.empty() || letters.size() > kLongestWord) return -1;
  size_t slot = wordHash(letters) & (kTableSize - 1);
  // Insertion fills the first empty slot it meets, so an entry with this hash never lies past an
  // empty one.
  while (kTable[slot] != 0) {
    size_t index = kTable[slot] - 1u;
    if (kWords[index].name == letters) return static_cast<int>(index);
    slot = (slot + 1) & (kTableSize - 1);
  }
  return -1;
}

}  // namespace

RtfWord findRtfWord(std::string_view letters) {
  int index = findEntry(letters);
  // An exact entry wins over the prefix rule: "pn" and "pndec" keep their own words, while
  // "pnstart", "trgaph" or a bare "tr" become accepted.
  if (index >= 0) return kWords[index].word;
  if (letters.size() >= 2) {
    std::string_view prefix = letters.substr(0, 2);
    if (prefix == "tr" || prefix == "cl" || prefix == "ts" || prefix == "pn") return RtfWord::accepted;
  }
  return RtfWord::unknown;
}

bool isSkippedRtfDestination(std::string_view letters) {
  // "stylesheet" sits just before the skipped range, keeping its own word in findRtfWord, so it is
  // matched by name here.
  if (letters == "stylesheet") return true;
  int index = findEntry(letters);
  // True for "fonttbl" as well, which has its own word yet lies in the range.
  return index >= 0 && static_cast<size_t>(index) >= kSkippedFirst &&
         static_cast<size_t>(index) < kSkippedFirst + kSkippedCount;
}

}  // namespace ravlin
