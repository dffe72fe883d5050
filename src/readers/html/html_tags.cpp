/*
 * Maps lower-case tag names to HtmlTag, and each tag to its element kind, through one table of
 * rows sorted by name and indexed by enum value; compile-time checks hold it to that order. Names
 * of up to eight bytes are found through a 256-slot open-addressing table built at compile time
 * from packed names. The three longer names are compared one by one. A tag's name and kind are
 * then read straight from the row at its index, and two switches give the blocks of no kind and
 * the end-tag matching.
 */
#include "readers/html/html_tags.h"

#include <array>

#include "core/check.h"

namespace ravlin {

namespace {

using T = HtmlTag;
using K = HtmlElementKind;

// Row i describes the tag of value i, so htmlTagName and htmlElementKind read a row by index
// without searching.
struct TagRow {
  std::string_view name;
  HtmlTag tag;
  HtmlElementKind kind;
};

// Sorted by name, one row per tag in enum order (the enum is alphabetical).
constexpr TagRow kTags[kHtmlTagCount] = {
    {"a", T::a, K::anchor},
    {"abbr", T::abbr, K::span},
    {"address", T::address, K::other},
    {"area", T::area, K::other},
    {"article", T::article, K::division},
    {"aside", T::aside, K::division},
    {"b", T::b, K::strong},
    {"base", T::base, K::other},
    {"basefont", T::basefont, K::other},
    {"bgsound", T::bgsound, K::other},
    {"blockquote", T::blockquote, K::blockquote},
    {"body", T::body, K::other},
    {"br", T::br, K::other},
    {"caption", T::caption, K::caption},
    {"center", T::center, K::other},
    {"cite", T::cite, K::span},
    {"code", T::code, K::code},
    {"col", T::col, K::other},
    {"colgroup", T::colgroup, K::other},
    {"dd", T::dd, K::other},
    {"del", T::del, K::strike},
    {"details", T::details, K::details},
    {"dialog", T::dialog, K::other},
    {"dir", T::dir, K::other},
    {"div", T::div, K::division},
    {"dl", T::dl, K::other},
    {"dt", T::dt, K::other},
    {"em", T::em, K::emphasis},
    {"embed", T::embed, K::other},
    {"fieldset", T::fieldset, K::other},
    {"figcaption", T::figcaption, K::division},
    {"figure", T::figure, K::division},
    {"footer", T::footer, K::division},
    {"form", T::form, K::other},
    {"frame", T::frame, K::other},
    {"frameset", T::frameset, K::other},
    {"h1", T::h1, K::heading},
    {"h2", T::h2, K::heading},
    {"h3", T::h3, K::heading},
    {"h4", T::h4, K::heading},
    {"h5", T::h5, K::heading},
    {"h6", T::h6, K::heading},
    {"head", T::head, K::other},
    {"header", T::header, K::division},
    {"hgroup", T::hgroup, K::other},
    {"hr", T::hr, K::other},
    {"html", T::html, K::other},
    {"i", T::i, K::emphasis},
    {"iframe", T::iframe, K::other},
    {"img", T::img, K::other},
    {"input", T::input, K::other},
    {"ins", T::ins, K::underline},
    {"kbd", T::kbd, K::code},
    {"keygen", T::keygen, K::other},
    {"legend", T::legend, K::other},
    {"li", T::li, K::list_item},
    {"link", T::link, K::other},
    {"listing", T::listing, K::other},
    {"main", T::main, K::division},
    {"mark", T::mark, K::span},
    {"menu", T::menu, K::list},
    {"meta", T::meta, K::other},
    {"nav", T::nav, K::division},
    {"noscript", T::noscript, K::other},
    {"ol", T::ol, K::list},
    {"optgroup", T::optgroup, K::other},
    {"option", T::option, K::other},
    {"p", T::p, K::paragraph},
    {"param", T::param, K::other},
    {"plaintext", T::plaintext, K::other},
    {"pre", T::pre, K::preformatted},
    {"q", T::q, K::span},
    {"rb", T::rb, K::other},
    {"rp", T::rp, K::other},
    {"rt", T::rt, K::other},
    {"rtc", T::rtc, K::other},
    {"ruby", T::ruby, K::other},
    {"s", T::s, K::strike},
    {"samp", T::samp, K::code},
    {"script", T::script, K::other},
    {"search", T::search, K::other},
    {"section", T::section, K::division},
    {"select", T::select, K::other},
    {"small", T::small, K::span},
    {"source", T::source, K::other},
    {"span", T::span, K::span},
    {"strike", T::strike, K::strike},
    {"strong", T::strong, K::strong},
    {"style", T::style, K::other},
    {"sub", T::sub, K::subscript},
    {"summary", T::summary, K::paragraph},
    {"sup", T::sup, K::superscript},
    {"svg", T::svg, K::other},
    {"table", T::table, K::table},
    {"tbody", T::tbody, K::table_section},
    {"td", T::td, K::table_cell},
    {"template", T::template_, K::other},
    {"tfoot", T::tfoot, K::table_section},
    {"th", T::th, K::table_cell},
    {"thead", T::thead, K::table_section},
    {"title", T::title, K::other},
    {"tr", T::tr, K::table_row},
    {"track", T::track, K::other},
    {"tt", T::tt, K::code},
    {"u", T::u, K::underline},
    {"ul", T::ul, K::list},
    {"wbr", T::wbr, K::other},
    {"xmp", T::xmp, K::other},
};

// Checked at compile time: row i must hold the tag of value i, and names must rise strictly, so no
// name appears twice and a tag added out of alphabetical place fails the build.
constexpr bool tagsSortedAndIndexed() {
  for (uint32_t i = 0; i < kHtmlTagCount; ++i) {
    if (static_cast<uint32_t>(kTags[i].tag) != i) return false;
    if (i > 0 && !(kTags[i - 1].name < kTags[i].name)) return false;
  }
  return true;
}
static_assert(tagsSortedAndIndexed());

// Every name but "blockquote", "figcaption" and "plaintext" fits in eight
// bytes: packed into an integer (first byte lowest, zero-filled) a name is
// found by a search over integers, which costs a few compares instead of a
// string compare each.
constexpr uint64_t packName(std::string_view name) {
  // Byte i fills bits 8i to 8i+7: for "br", 'b' is the lowest byte, 'r' the next, and the six
  // above stay zero. Only names of at most eight bytes are packed, because a ninth byte would be
  // shifted by 64, past the width.
  uint64_t key = 0;
  for (size_t i = 0; i < name.size(); ++i) key |= uint64_t{static_cast<uint8_t>(name[i])} << (8 * i);
  return key;
}

// Names packed into integers, in an open-addressing table of 256 slots
// (under half full): a lookup is a multiply, a shift and one or two
// compares.
constexpr size_t kTagSlots = 256;
// A slot holding this key is empty, and a probe stops at it.
constexpr uint64_t kNoKey = 0;  // no name packs to 0: names are not empty

// The top eight bits of the product give a slot from 0 to 255, matching kTagSlots, and the
// multiply carries the low bytes of short names up into those bits.
constexpr size_t slotOf(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 56); }

struct TagSlot {
  uint64_t key = kNoKey;
  HtmlTag tag = HtmlTag::other;
};

// Linear probing run at compile time: a name whose slot is taken goes to the next free one,
// wrapping past 255. The 108 short names leave most slots empty, so every insert finds a free
// slot.
constexpr std::array<TagSlot, kTagSlots> makeTagSlots() {
  std::array<TagSlot, kTagSlots> slots{};
  for (const TagRow& row : kTags) {
    // These names cannot be packed; findHtmlTag reaches them through kLongNames instead.
    if (row.name.size() > 8) continue;
    size_t i = slotOf(packName(row.name));
    while (slots[i].key != kNoKey) i = (i + 1) % kTagSlots;
    slots[i] = {packName(row.name), row.tag};
  }
  return slots;
}
constexpr auto kTagSlotTable = makeTagSlots();

constexpr HtmlTag kLongNames[] = {T::blockquote, T::figcaption, T::plaintext};

// Holds kLongNames to exactly the rows over eight bytes. The counts must match and each listed
// tag's name must be long, so a long name added to kTags without being listed fails the build
// instead of never being found.
constexpr bool longNamesListed() {
  size_t longer = 0;
  for (const TagRow& row : kTags) longer += row.name.size() > 8 ? 1 : 0;
  if (longer != std::size(kLongNames)) return false;
  for (const HtmlTag tag : kLongNames) {
    if (kTags[static_cast<uint32_t>(tag)].name.size() <= 8) return false;
  }
  return true;
}
static_assert(longNamesListed());

}  // namespace

HtmlTag findHtmlTag(std::string_view lowerName) {
  if (lowerName.size() > 8) {
    for (const HtmlTag tag : kLongNames) {
      if (lowerName == htmlTagName(tag)) return tag;
    }
    return T::other;
  }
  // An empty name would pack to kNoKey, the mark of an empty slot, so it is answered before the
  // probe.
  if (lowerName.empty()) return T::other;
  const uint64_t key = packName(lowerName);
  // The table always keeps empty slots, so each probe meets either its key or an empty slot and
  // the loop ends; a miss returns other.
  for (size_t i = slotOf(key);; i = (i + 1) % kTagSlots) {
    const TagSlot& slot = kTagSlotTable[i];
    if (slot.key == kNoKey) return T::other;
    // A NUL byte packs like the zero fill: the length tells "a" from "a\0".
    if (slot.key == key) return htmlTagName(slot.tag).size() == lowerName.size() ? slot.tag : T::other;
  }
}

// RV_CHECK stops on HtmlTag::other and on any value past it, so callers must pass a known tag.
// htmlElementKind below instead answers other for those values.
std::string_view htmlTagName(HtmlTag tag) {
  const auto i = static_cast<uint32_t>(tag);
  RV_CHECK(i < kHtmlTagCount);
  return kTags[i].name;
}

HtmlElementKind htmlElementKind(HtmlTag tag) {
  const auto i = static_cast<uint32_t>(tag);
  return i < kHtmlTagCount ? kTags[i].kind : HtmlElementKind::other;
}

// Each tag listed has kind other in kTags. Any tag not listed, HtmlTag::other included, answers
// false.
bool isHtmlBlockOfNoKind(HtmlTag tag) {
  switch (tag) {
    case T::address:
    case T::center:
    case T::dialog:
    case T::dd:
    case T::dir:
    case T::dl:
    case T::dt:
    case T::fieldset:
    case T::form:
    case T::hgroup:
    case T::legend:
    case T::listing:
    case T::optgroup:
    case T::option:
    case T::plaintext:
    case T::search:
    case T::select:
    case T::xmp:
      return true;
    default:
      return false;
  }
}

// Tags that share an entry map to the same value. h3 and h5 both give h1, so they compare equal;
// thead maps to itself and never equals tbody.
HtmlTag htmlMatchTag(HtmlTag tag) {
  switch (tag) {
    case T::h2:
    case T::h3:
    case T::h4:
    case T::h5:
    case T::h6:
      return T::h1;
    case T::th:
      return T::td;
    case T::tfoot:
      return T::tbody;
    default:
      return tag;
  }
}

}  // namespace ravlin
