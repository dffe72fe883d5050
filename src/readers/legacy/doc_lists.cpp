#include "readers/legacy/doc_lists.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/byte_cursor.h"
#include "document/reader_helpers.h"

namespace ravlin {

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr int64_t kNotCounted = INT64_MIN;
constexpr uint8_t kLastLevel = kDocListLevels - 1;

// Number formats (nfc) the model has a style for, and the two that show no number.
constexpr uint8_t kNfcDecimal = 0;
constexpr uint8_t kNfcUpperRoman = 1;
constexpr uint8_t kNfcLowerRoman = 2;
constexpr uint8_t kNfcUpperLetter = 3;
constexpr uint8_t kNfcLowerLetter = 4;
constexpr uint8_t kNfcDecimalZero = 22;  // 01, 02, ...
constexpr uint8_t kNfcBullet = 23;
constexpr uint8_t kNfcNone = 255;

bool inside(std::span<const uint8_t> bytes, uint64_t offset, uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// The number text of a level holds its literal characters and, as units 0
// to 8, where the numbers of those levels go.
bool placeholder(uint16_t unit) { return unit < kDocListLevels; }
bool blank(uint16_t unit) { return unit == 0x20 || unit == 0x09 || unit == 0xA0; }

// What level `level` shows, from its number format and number text.
DocListLevel classify(uint8_t nfc, std::span<const uint8_t> text, uint8_t level) {
  DocListLevel out;
  const size_t units = text.size() / 2;
  size_t holders = 0;
  size_t first = 0;
  size_t last = 0;
  bool literal = false;
  for (size_t i = 0; i < units; ++i) {
    const uint16_t unit = loadU16(text, 2 * i);
    if (placeholder(unit)) {
      if (holders++ == 0) first = i;
      last = i;
    } else if (!blank(unit)) {
      literal = true;
    }
  }
  if (nfc == kNfcBullet) {
    out.marker = DocMarker::bullet;
    return out;
  }
  // Without a number (none as its format, or no place for one) whatever
  // characters the text holds stand as a bullet.
  if (nfc == kNfcNone || holders == 0) {
    out.marker = literal ? DocMarker::bullet : DocMarker::none;
    return out;
  }
  out.marker = DocMarker::number;
  switch (nfc) {
    case kNfcDecimal:
      break;
    case kNfcUpperRoman:
      out.style = ListNumberStyle::upper_roman;
      break;
    case kNfcLowerRoman:
      out.style = ListNumberStyle::lower_roman;
      break;
    case kNfcUpperLetter:
      out.style = ListNumberStyle::upper_alpha;
      break;
    case kNfcLowerLetter:
      out.style = ListNumberStyle::lower_alpha;
      break;
    default:
      out.simplified = true;
      break;
  }
  const auto unitAt = [&](size_t i) { return loadU16(text, 2 * i); };
  if (holders != 1 || unitAt(first) != level) out.simplified = true;
  // The delimiter: the character after the last number, and an opening
  // parenthesis before the first; anything else around them is text the
  // model cannot hold.
  const size_t after = units - last - 1;
  const uint16_t close = after >= 1 ? unitAt(last + 1) : 0;
  const bool opened = first == 1 && unitAt(0) == '(';
  if (close == ')') {
    out.delimiter = opened ? ListDelimiter::two_parens : ListDelimiter::paren;
  }
  const bool plain = (close == '.' && first == 0) || (close == ')' && (first == 0 || opened));
  if (!plain || after != 1) out.simplified = true;
  return out;
}

// The LVL at `at` of `bytes`, for level `level`, into `out`; where the
// next one begins, or none when it does not fit.
std::optional<uint64_t> readLevel(std::span<const uint8_t> bytes, uint64_t at, uint8_t level, DocListLevel& out) {
  // The fixed part (LVLF, 28 bytes), the paragraph and character modifiers,
  // then the number text (a count and UTF-16 units).
  if (!inside(bytes, at, 28)) return std::nullopt;
  const int32_t start = static_cast<int32_t>(loadU32(bytes, at));
  const uint8_t nfc = bytes[at + 4];
  const bool noRestart = (bytes[at + 5] & 0x08) != 0;
  const uint64_t text = at + 28 + bytes[at + 24] + bytes[at + 25];
  if (!inside(bytes, text, 2)) return std::nullopt;
  const uint64_t units = loadU16(bytes, text);
  if (!inside(bytes, text + 2, 2 * units)) return std::nullopt;
  out = classify(nfc, bytes.subspan(text + 2, 2 * units), level);
  out.start = start;
  out.nfc = nfc;
  out.legal = (bytes[at + 5] & 0x04) != 0;
  out.restartBelow = noRestart ? std::min(bytes[at + 26], level) : level;
  out.text = bytes.subspan(text + 2, 2 * units);
  return text + 2 + 2 * units;
}

}  // namespace

Status DocLists::parse(const DocFib& fib, std::span<const uint8_t> table) {
  RV_TRY(parseLists(fib, table));
  RV_TRY(parseOverrides(fib, table));
  RV_TRY(slots_.resize(lists_.size() + lfos_.size()));
  for (uint32_t& slot : slots_) slot = kUnknown;
  return kOk;
}

Status DocLists::parseLists(const DocFib& fib, std::span<const uint8_t> table) {
  if (fib.lcbPlfLst < 2 || !inside(table, fib.fcPlfLst, fib.lcbPlfLst)) return kOk;
  constexpr uint64_t kLstf = 28;
  const int16_t count = static_cast<int16_t>(loadU16(table, fib.fcPlfLst));
  if (count <= 0 || 2 + kLstf * static_cast<uint64_t>(count) > fib.lcbPlfLst) return kOk;
  RV_TRY(lists_.reserve(static_cast<size_t>(count)));
  for (int16_t i = 0; i < count; ++i) {
    lists_.pushUnchecked(List{loadU32(table, fib.fcPlfLst + 2 + kLstf * static_cast<uint64_t>(i)), 0, 0});
  }
  // The levels follow the table, in list order: one for a simple list
  // (fSimpleList), nine for the others.
  uint64_t at = uint64_t{fib.fcPlfLst} + fib.lcbPlfLst;
  for (size_t i = 0; i < lists_.size(); ++i) {
    const bool simple = (table[fib.fcPlfLst + 2 + kLstf * i + 26] & 0x01) != 0;
    const uint8_t levels = simple ? 1 : kDocListLevels;
    const size_t first = levels_.size();
    RV_TRY(levels_.resize(first + levels));
    for (uint8_t k = 0; k < levels; ++k) {
      const std::optional<uint64_t> next = readLevel(table, at, k, levels_[first + k]);
      if (!next) {
        levels_.truncate(first);
        return kOk;
      }
      at = *next;
    }
    lists_[i].firstLevel = static_cast<uint32_t>(first);
    lists_[i].levels = levels;
  }
  return kOk;
}

Status DocLists::parseOverrides(const DocFib& fib, std::span<const uint8_t> table) {
  if (fib.lcbPlfLfo < 4 || !inside(table, fib.fcPlfLfo, fib.lcbPlfLfo)) return kOk;
  const std::span<const uint8_t> plf = table.subspan(fib.fcPlfLfo, fib.lcbPlfLfo);
  constexpr uint64_t kLfo = 16;
  const uint64_t count = loadU32(plf, 0);
  if (count > (plf.size() - 4) / kLfo) return kOk;
  // Lists by their ids, for the overrides to name them.
  struct Named {
    uint32_t lsid;
    uint32_t list;
  };
  Vec<Named> named(lfos_.arena());
  RV_TRY(named.reserve(lists_.size()));
  for (size_t i = 0; i < lists_.size(); ++i) named.pushUnchecked({lists_[i].lsid, static_cast<uint32_t>(i)});
  std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.lsid < b.lsid; });
  RV_TRY(lfos_.reserve(static_cast<size_t>(count)));
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t lsid = loadU32(plf, 4 + kLfo * i);
    const Named* found = std::lower_bound(named.begin(), named.end(), lsid,
                                          [](const Named& n, uint32_t id) { return n.lsid < id; });
    Lfo lfo;
    if (found != named.end() && found->lsid == lsid) lfo.list = found->list;
    lfos_.pushUnchecked(lfo);
  }
  named.release();
  // Each override's data follows, in order: a character position, then
  // per overridden level its start and flags, and a whole level when it
  // replaces the format. Damage leaves the overrides from there unknown.
  uint64_t at = 4 + kLfo * count;
  uint64_t i = 0;
  for (; i < count; ++i) {
    Lfo& lfo = lfos_[i];
    const uint8_t levels = plf[4 + kLfo * i + 12];
    lfo.firstOverride = static_cast<uint32_t>(overrides_.size());
    bool known = inside(plf, at, 4);
    at += 4;
    for (uint8_t k = 0; k < levels && known; ++k) {
      known = inside(plf, at, 8);
      if (!known) break;
      Override o;
      o.start = static_cast<int32_t>(loadU32(plf, at));
      const uint32_t flags = loadU32(plf, at + 4);
      o.level = static_cast<uint8_t>(flags & 0x0F);
      o.startAt = (flags & 0x10) != 0;
      o.formatted = (flags & 0x20) != 0;
      at += 8;
      if (o.formatted) {
        const std::optional<uint64_t> next = readLevel(plf, at, std::min(o.level, kLastLevel), o.format);
        known = next.has_value();
        if (!known) break;
        at = *next;
      }
      // One per level; a level past the last or repeated says nothing.
      bool repeated = false;
      for (uint32_t j = lfo.firstOverride; j < overrides_.size(); ++j) repeated |= overrides_[j].level == o.level;
      if (o.level > kLastLevel || repeated) continue;
      RV_TRY(overrides_.push(o));
      ++lfo.overrides;
    }
    if (!known) {
      overrides_.truncate(lfo.firstOverride);
      lfo.overrides = 0;
      break;
    }
  }
  for (; i < count; ++i) lfos_[i].overridesKnown = false;
  return kOk;
}

Result<int64_t*> DocLists::countersOf(uint32_t stream) {
  uint32_t& slot = slots_[stream];
  if (slot == kUnknown) {
    const size_t first = counters_.size();
    RV_TRY(counters_.resize(first + kDocListLevels));
    for (size_t k = first; k < counters_.size(); ++k) counters_[k] = kNotCounted;
    slot = static_cast<uint32_t>(first);
  }
  return counters_.data() + slot;
}

DocListLevel DocLists::levelFormat(const Lfo& lfo, uint8_t level) const {
  const List& list = lists_[lfo.list];
  DocListLevel format = levels_[list.firstLevel + std::min<uint32_t>(level, list.levels - 1u)];
  for (uint32_t j = lfo.firstOverride; j < lfo.firstOverride + lfo.overrides; ++j) {
    const Override& o = overrides_[j];
    if (o.level != level) continue;
    if (o.formatted) format = o.format;
    if (o.startAt) format.start = o.start;
  }
  if (!lfo.overridesKnown) format.simplified = true;
  return format;
}

Result<std::optional<DocListItem>> DocLists::next(uint16_t ilfo, uint8_t ilvl) {
  if (ilfo == 0 || ilfo > lfos_.size()) return std::optional<DocListItem>{};
  const Lfo& lfo = lfos_[ilfo - 1u];
  if (lfo.list == kUnknown || lists_[lfo.list].levels == 0) return std::optional<DocListItem>{};
  const List& list = lists_[lfo.list];
  DocListItem item;
  item.lfo = ilfo - 1u;
  item.level = std::min(ilvl, kLastLevel);
  item.format = levelFormat(lfo, item.level);
  // An override that changes levels numbers apart from the list.
  item.stream = lfo.overrides != 0 || !lfo.overridesKnown ? static_cast<uint32_t>(lists_.size() + item.lfo)
                                                          : lfo.list;
  RV_TRY_ASSIGN(int64_t* const counters, countersOf(item.stream));
  const uint8_t level = item.level;
  item.number = counters[level] == kNotCounted ? item.format.start : counters[level] + 1;
  counters[level] = item.number;
  for (uint8_t k = level + 1; k < kDocListLevels; ++k) {
    const uint8_t restartBelow = k < list.levels ? levels_[list.firstLevel + k].restartBelow : k;
    if (level < restartBelow) counters[k] = kNotCounted;
  }
  return std::optional<DocListItem>{item};
}

namespace {

Status appendAscii(ByteBuffer& out, std::string_view text) { return out.append(text.data(), text.size()); }

Status appendDecimal(ByteBuffer& out, int64_t value, size_t width) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  for (size_t n = static_cast<size_t>(written.ptr - digits); n < width; ++n) RV_TRY(out.push('0'));
  return out.append(digits, static_cast<size_t>(written.ptr - digits));
}

// Roman numerals, for 1 to 3999.
Status appendRoman(ByteBuffer& out, int64_t value, bool upper) {
  constexpr struct {
    int64_t value;
    std::string_view upper, lower;
  } kSteps[] = {{1000, "M", "m"}, {900, "CM", "cm"}, {500, "D", "d"}, {400, "CD", "cd"}, {100, "C", "c"},
                {90, "XC", "xc"},  {50, "L", "l"},    {40, "XL", "xl"}, {10, "X", "x"},    {9, "IX", "ix"},
                {5, "V", "v"},     {4, "IV", "iv"},   {1, "I", "i"}};
  for (const auto& step : kSteps) {
    for (; value >= step.value; value -= step.value) RV_TRY(appendAscii(out, upper ? step.upper : step.lower));
  }
  return kOk;
}

// Word's letters: a to z, then aa to zz, and so on.
constexpr int64_t kMaxLetters = 26 * 30;
Status appendLetters(ByteBuffer& out, int64_t value, bool upper) {
  const char letter = static_cast<char>((upper ? 'A' : 'a') + (value - 1) % 26);
  for (int64_t n = (value - 1) / 26; n >= 0; --n) RV_TRY(out.push(letter));
  return kOk;
}

// `value` in number format `nfc`; whether that scheme could be followed.
Result<bool> appendNumber(ByteBuffer& out, int64_t value, uint8_t nfc) {
  switch (nfc) {
    case kNfcDecimal:
      RV_TRY(appendDecimal(out, value, 0));
      return true;
    case kNfcDecimalZero:
      RV_TRY(appendDecimal(out, value, 2));
      return true;
    case kNfcUpperRoman:
    case kNfcLowerRoman:
      if (value < 1 || value > 3999) break;
      RV_TRY(appendRoman(out, value, nfc == kNfcUpperRoman));
      return true;
    case kNfcUpperLetter:
    case kNfcLowerLetter:
      if (value < 1 || value > kMaxLetters) break;
      RV_TRY(appendLetters(out, value, nfc == kNfcUpperLetter));
      return true;
    case kNfcNone:
      return true;
    default:
      break;
  }
  RV_TRY(appendDecimal(out, value, 0));
  return false;
}

}  // namespace

Result<bool> DocLists::appendLabel(const DocListItem& item, ByteBuffer& out) {
  const DocListLevel& format = item.format;
  // A bullet has no text worth writing (often a symbol font's private character).
  if (format.marker != DocMarker::number) return format.marker == DocMarker::none;
  const Lfo& lfo = lfos_[item.lfo];
  RV_TRY_ASSIGN(int64_t* const counters, countersOf(item.stream));
  const std::span<const uint8_t> text = format.text;
  const size_t units = text.size() / 2;
  bool exact = true;
  size_t literal = 0;  // the first unit of the literal run not yet written
  for (size_t i = 0; i <= units; ++i) {
    const uint16_t unit = i < units ? loadU16(text, 2 * i) : 0;
    if (i < units && !placeholder(unit)) continue;
    RV_TRY(utf16leToUtf8Append(out, text.subspan(2 * literal, 2 * (i - literal))));
    literal = i + 1;
    if (i == units) break;
    if (unit > item.level) {
      exact = false;  // a level below the item's has no number yet
      continue;
    }
    const uint8_t k = static_cast<uint8_t>(unit);
    const DocListLevel own = k == item.level ? format : levelFormat(lfo, k);
    const int64_t value = counters[k] == kNotCounted ? own.start : counters[k];
    const uint8_t nfc = k != item.level && format.legal ? kNfcDecimal : own.nfc;
    RV_TRY_ASSIGN(const bool followed, appendNumber(out, value, nfc));
    exact = exact && followed;
  }
  return exact;
}

}  // namespace ravlin
