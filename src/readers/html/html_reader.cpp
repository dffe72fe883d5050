// The HTML scanner: one forward pass over the page. Text runs to the next
// "<"; a "<" starts a comment, a declaration, or a tag that runs to the
// next ">" outside a quoted attribute value (a tag the page ends in shows
// nothing, as in browsers); anything else is text. Elements whose content is
// never shown (head matter, scripts, styles, drawings, frames) are skipped
// by a search for their end tag. Every search moves the position forward
// past what it read, or is remembered when it fails, so that the page is
// read a bounded number of times whatever it holds.
#include "readers/html/html_reader.h"

#include <cstring>
#include <new>
#include <optional>

#include "core/check.h"
#include "core/report.h"
#include "core/utf.h"
#include "readers/html/html_attributes.h"
#include "readers/html/html_char_refs.h"
#include "readers/html/html_parser.h"

namespace ravlin {

namespace {

constexpr size_t kNotFound = SIZE_MAX;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(std::string_view run) {
  for (char c : run) {
    if (!isSpace(c)) return false;
  }
  return true;
}

// --- the tag-end search

// The offset of the ">" that ends the tag whose name starts at `from`, as
// an HTML tokenizer finds it; kNotFound when the page ends first. Only a
// quote that opens an attribute value (after "=" and any spaces) hides a
// ">" until the same quote closes it: one inside a name or an unquoted
// value, as in `<p class=it's>`, is a byte like any other.
size_t findTagEnd(std::string_view page, size_t from) {
  const char* const begin = page.data();
  const char* const end = begin + page.size();
  auto space = [](char c) { return isSpace(c) || c == '\f'; };
  const char* s = begin + from;
  while (s != end && !space(*s) && *s != '/' && *s != '>') ++s;  // the tag's name
  for (;;) {
    while (s != end && (space(*s) || *s == '/')) ++s;
    if (s == end) return kNotFound;
    if (*s == '>') return static_cast<size_t>(s - begin);
    // An attribute's name, whose first byte may be "=", and its value if
    // a "=" follows.
    ++s;
    while (s != end && !space(*s) && *s != '/' && *s != '>' && *s != '=') ++s;
    while (s != end && space(*s)) ++s;
    if (s == end || *s != '=') continue;
    ++s;
    while (s != end && space(*s)) ++s;
    if (s == end) return kNotFound;
    if (*s == '"' || *s == '\'') {
      const void* close = std::memchr(s + 1, *s, static_cast<size_t>(end - s - 1));
      if (close == nullptr) return kNotFound;
      s = static_cast<const char*>(close) + 1;
      continue;
    }
    while (s != end && !space(*s) && *s != '>') ++s;
  }
}

// --- skipped elements

bool isNameBoundary(std::string_view page, size_t at) {
  return at >= page.size() || isSpace(page[at]) || page[at] == '>' || page[at] == '/';
}

bool equalsIgnoringCase(const char* written, std::string_view lower) {
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lowerAscii(written[i]) != lower[i]) return false;
  }
  return true;
}

// The offset of the next "</name" (any case, then the end of the name) at
// or after the position; kNotFound when there is none. A failed search is
// remembered per tag, so repeating it costs nothing.
size_t findEndTag(HtmlParser& p, HtmlTag tag) {
  const size_t start = p.position;
  size_t& missingFrom = p.noEndTagFrom[static_cast<uint32_t>(tag)];
  if (start >= missingFrom) return kNotFound;
  const std::string_view name = htmlTagName(tag);
  const std::string_view page = p.page;
  size_t at = start;
  for (;;) {
    const size_t lt = page.find("</", at);
    if (lt == std::string_view::npos || page.size() - lt - 2 < name.size()) break;
    if (equalsIgnoringCase(page.data() + lt + 2, name) && isNameBoundary(page, lt + 2 + name.size())) return lt;
    at = lt + 2;
  }
  missingFrom = start;
  return kNotFound;
}

// The position just past the end tag found at `end`.
size_t pastEndTag(std::string_view page, size_t end) {
  const size_t gt = page.find('>', end);
  return gt == std::string_view::npos ? page.size() : gt + 1;
}

Status skipElement(HtmlParser& p, HtmlTag tag, bool selfClosing) {
  if (tag == HtmlTag::svg || tag == HtmlTag::iframe) RV_TRY(reportHtmlEmbeddedContent(*p.input, tag));
  // A drawing closed in its start tag is empty, as browsers read it.
  if (tag == HtmlTag::svg && selfClosing) return kOk;
  const size_t end = findEndTag(p, tag);
  if (end != kNotFound) {
    p.position = pastEndTag(p.page, end);
    return kOk;
  }
  // "<script src='x'/>" in an XHTML page is an empty element; with no end
  // tag anywhere, taking it for one beats losing the rest of the page.
  if (selfClosing) return kOk;
  p.position = p.page.size();
  return reportHtmlSkippedToEnd(*p.input, htmlTagName(tag));
}

// --- tags

bool belongsToHead(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::head:
    case HtmlTag::title:
    case HtmlTag::meta:
    case HtmlTag::link:
    case HtmlTag::base:
    case HtmlTag::script:
    case HtmlTag::style:
    case HtmlTag::noscript:
    case HtmlTag::template_:
      return true;
    default:
      return false;
  }
}

// The match name of an element the tag table lacks, given on its first
// start tag.
Result<uint32_t> otherName(HtmlParser& p, std::string_view lowerName) {
  if (const uint32_t* known = p.otherNames.find(lowerName)) return *known;
  RV_TRY_ASSIGN(const std::string_view key, copyText(p.scratch, lowerName));
  const auto name = static_cast<uint32_t>(p.nameTop.size());
  RV_TRY(p.nameTop.push(kNone));
  RV_TRY(p.otherNames.insert(key, name).status());
  return name;
}

// --- footnotes

constexpr uint32_t kNoteBodyTaken = 0x80000000u;

// Whether an element of `tag` may be a note's body or a section of notes:
// one the table knows, but none of the parts of description lists, selects
// and ruby text (a page mostly leaves out their end tags, so a search for
// the end tag cannot tell where they end; and a docutils footnote list
// keeps a note's label in a dt and its text in the dd) nor one that holds
// nothing.
bool mayHoldNotes(HtmlTag tag) {
  switch (tag) {
    case HtmlTag::other:
    case HtmlTag::area:
    case HtmlTag::basefont:
    case HtmlTag::bgsound:
    case HtmlTag::colgroup:
    case HtmlTag::dd:
    case HtmlTag::dl:
    case HtmlTag::dt:
    case HtmlTag::embed:
    case HtmlTag::frame:
    case HtmlTag::keygen:
    case HtmlTag::optgroup:
    case HtmlTag::option:
    case HtmlTag::param:
    case HtmlTag::rb:
    case HtmlTag::rp:
    case HtmlTag::rt:
    case HtmlTag::rtc:
    case HtmlTag::ruby:
    case HtmlTag::select:
    case HtmlTag::track:
      return false;
    default:
      return true;
  }
}

// Whether the space-separated list `value` holds `token` (ASCII case
// ignored).
bool hasToken(std::optional<std::string_view> value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    size_t start = 0;
    while (start < rest.size() && isSpace(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !isSpace(rest[end])) ++end;
    const std::string_view word = rest.substr(start, end - start);
    if (word.size() == token.size() && equalsIgnoringCase(word.data(), token)) return true;
    rest.remove_prefix(end);
  }
  return false;
}

// How EPUB and pandoc mark the link to a footnote and the link back.
bool isNoteReference(std::string_view attributes) {
  return hasToken(findRawHtmlAttribute(attributes, "epub:type"), "noteref") ||
         hasToken(findRawHtmlAttribute(attributes, "role"), "doc-noteref") ||
         hasToken(findRawHtmlAttribute(attributes, "class"), "footnote-ref");
}

bool isBackLink(std::string_view attributes) {
  return hasToken(findRawHtmlAttribute(attributes, "role"), "doc-backlink") ||
         hasToken(findRawHtmlAttribute(attributes, "class"), "footnote-back") ||
         hasToken(findRawHtmlAttribute(attributes, "epub:type"), "backlink");
}

// Where the element with id `id` starts after the position (kNotFound when
// none does): a reference to a note whose body is not on the rest of the
// page stays a link.
size_t idFollows(const HtmlParser& p, std::string_view id) {
  for (const char quote : {'"', '\''}) {
    size_t at = p.position;
    for (;;) {
      at = p.page.find(id, at);
      if (at == std::string_view::npos) break;
      const size_t end = at + id.size();
      if (at >= 4 && p.page[at - 1] == quote && end < p.page.size() && p.page[end] == quote &&
          p.page.substr(at - 4, 3) == "id=" && (at == 4 || !isAsciiLetter(p.page[at - 5]))) {
        return at;
      }
      at = end;
    }
  }
  return kNotFound;
}

bool isNotesContainer(std::string_view attributes);

// The start of the first section of notes at or after the position, or
// kNotFound. Remembered until the scan passes it, so the page is searched
// about once.
size_t nextNotesSection(HtmlParser& p) {
  if (p.notesSearchedFrom <= p.position && (p.notesSectionAt == kNotFound || p.notesSectionAt >= p.position)) {
    return p.notesSectionAt;
  }
  p.notesSearchedFrom = p.position;
  p.notesSectionAt = kNotFound;
  const std::string_view page = p.page;
  size_t at = p.position;
  for (;;) {
    const size_t lt = page.find('<', at);
    if (lt == std::string_view::npos) break;
    const size_t gt = page.find('>', lt);
    if (gt == std::string_view::npos) break;
    const std::string_view content = page.substr(lt + 1, gt - lt - 1);
    at = gt + 1;
    if (content.empty() || content.front() == '/' || content.front() == '!') continue;
    size_t nameEnd = 0;
    while (nameEnd < content.size() && !isSpace(content[nameEnd])) ++nameEnd;
    if (nameEnd == 0 || nameEnd > kMaxHtmlTagName || !isNotesContainer(content.substr(nameEnd))) continue;
    char lower[kMaxHtmlTagName];
    for (size_t i = 0; i < nameEnd; ++i) lower[i] = lowerAscii(content[i]);
    const HtmlTag tag = findHtmlTag(std::string_view(lower, nameEnd));
    if (!mayHoldNotes(tag)) continue;
    p.notesSectionAt = lt;
    const size_t saved = p.position;
    p.position = at;
    const size_t end = findEndTag(p, tag);
    p.position = saved;
    p.notesSectionEnd = end == kNotFound ? page.size() : end;
    break;
  }
  return p.notesSectionAt;
}

// Whether the link whose start tag just ended shows only a return arrow,
// as the unmarked link back from a note to its reference does.
bool showsOnlyBackArrow(HtmlParser& p) {
  const size_t end = findEndTag(p, HtmlTag::a);
  if (end == kNotFound) return false;
  std::string_view label = p.page.substr(p.position, end - p.position);
  while (!label.empty() && isSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isSpace(label.back())) label.remove_suffix(1);
  for (const std::string_view arrow : {"\u21a9", "\u21a9\ufe0e", "\u21a9\ufe0f", "&#8617;", "&#x21a9;", "&#x21A9;",
                                       "&#8617;&#65038;", "&larrhk;", "&hookleftarrow;"}) {
    if (label == arrow) return true;
  }
  return false;
}

// A note reference: `<a href="#fn1" epub:type="noteref">1</a>`, its label
// dropped. False when the link is not one, or cannot be one here.
Result<bool> noteReference(HtmlParser& p, std::string_view attributes) {
  const std::optional<std::string_view> href = findRawHtmlAttribute(attributes, "href");
  if (!href || href->size() < 2 || href->front() != '#') return false;
  const std::string_view id = href->substr(1);
  const uint32_t* known = p.noteIds.find(id);
  if (!isNoteReference(attributes)) {
    // An unmarked link is a note reference when its target stands in a
    // section of notes further on.
    if (known != nullptr) {
      if ((*known & kNoteBodyTaken) != 0) return false;
    } else {
      const size_t section = nextNotesSection(p);
      const size_t target = section == kNotFound ? kNotFound : idFollows(p, id);
      if (target == kNotFound || target < section || target > p.notesSectionEnd) return false;
    }
  } else if (known == nullptr && idFollows(p, id) == kNotFound) {
    return false;
  }
  if (p.linkEntry != kNone || collectingCode(p) != nullptr) return false;
  RV_TRY_ASSIGN(const InlineTarget target, ensureHtmlParagraph(p));
  if (target != InlineTarget::leaf) return false;
  uint32_t note;
  if (known != nullptr) {
    note = *known & ~kNoteBodyTaken;
  } else {
    RV_TRY_ASSIGN(note, reserveNote(*p.builder));
    RV_TRY_ASSIGN(const std::string_view key, copyText(p.scratch, id));
    RV_TRY(p.noteIds.insert(key, note).status());
  }
  RV_TRY(appendNoteRef(*p.builder, note));
  RV_TRY(skipElement(p, HtmlTag::a, false));
  return true;
}

// Sets aside the content of the element `tag` whose start tag ends just
// before `start`, as the body of `*known`. Returns the position past its
// end tag, or kNotFound when it has none.
Result<size_t> takeNoteBody(HtmlParser& p, HtmlTag tag, size_t start, uint32_t* known, bool take = true) {
  const size_t saved = p.position;
  p.position = start;
  const size_t end = findEndTag(p, tag);
  p.position = saved;
  if (end == kNotFound) return kNotFound;
  if (!take) return pastEndTag(p.page, end);
  Arena& arena = *p.notes->arena();
  HtmlDeferredNote deferred;
  deferred.note = *known & ~kNoteBodyTaken;
  RV_TRY_ASSIGN(deferred.body, copyText(arena, p.page.substr(start, end - start)));
  RV_TRY_ASSIGN(deferred.baseDirectory, copyText(arena, p.baseDirectory));
  RV_TRY(p.notes->notes.push(deferred));
  *known |= kNoteBodyTaken;
  return pastEndTag(p.page, end);
}

// The note of `id` when it is referenced and its body not yet set aside.
uint32_t* pendingNote(HtmlParser& p, std::optional<std::string_view> id) {
  if (!id) return nullptr;
  uint32_t* known = p.noteIds.find(*id);
  return known == nullptr || (*known & kNoteBodyTaken) != 0 ? nullptr : known;
}

bool isNotesContainer(std::string_view attributes) {
  const std::optional<std::string_view> type = findRawHtmlAttribute(attributes, "epub:type");
  const std::optional<std::string_view> role = findRawHtmlAttribute(attributes, "role");
  return hasToken(type, "footnotes") || hasToken(type, "endnotes") || hasToken(type, "rearnotes") ||
         hasToken(role, "doc-endnotes") || hasToken(role, "doc-footnotes") ||
         hasToken(findRawHtmlAttribute(attributes, "class"), "footnotes");
}

// A section of notes (`<section epub:type="footnotes"><hr/><ol><li
// id="fn1">`): the bodies of the referenced notes in it are set aside, and
// when nothing but them and markup stands in it, the section goes too (its
// rule and list are only the notes' frame). False when it stays.
// Walks the section's notes, setting their bodies aside when `take`;
// whether anything else than they and markup stands in it.
Result<bool> walkNotesContainer(HtmlParser& p, size_t containerEnd, bool take, bool& found) {
  const std::string_view page = p.page;
  size_t at = p.position;
  size_t textFrom = at;
  bool text = false;
  bool inTag = false;
  const auto scanText = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && !text; ++i) {
      if (page[i] == '<') inTag = true;
      else if (page[i] == '>') inTag = false;
      else if (!inTag && !isSpace(page[i])) text = true;
    }
  };
  for (;;) {
    const size_t lt = page.find('<', at);
    if (lt == std::string_view::npos || lt >= containerEnd) break;
    const size_t gt = page.find('>', lt);
    if (gt == std::string_view::npos || gt >= containerEnd) break;
    const std::string_view content = page.substr(lt + 1, gt - lt - 1);
    size_t nameEnd = 0;
    while (nameEnd < content.size() && !isSpace(content[nameEnd]) && content[nameEnd] != '/') ++nameEnd;
    at = gt + 1;
    if (nameEnd == 0 || nameEnd > kMaxHtmlTagName || content.front() == '/' || content.back() == '/') continue;
    uint32_t* known = pendingNote(p, findRawHtmlAttribute(content.substr(nameEnd), "id"));
    if (known == nullptr) continue;
    char lower[kMaxHtmlTagName];
    for (size_t i = 0; i < nameEnd; ++i) lower[i] = lowerAscii(content[i]);
    const HtmlTag bodyTag = findHtmlTag(std::string_view(lower, nameEnd));
    if (!mayHoldNotes(bodyTag)) continue;
    RV_TRY_ASSIGN(const size_t past, takeNoteBody(p, bodyTag, at, known, take));
    if (past == kNotFound || past > containerEnd) break;
    scanText(textFrom, lt);
    textFrom = past;
    at = past;
    found = true;
  }
  scanText(textFrom, containerEnd);
  return text;
}

Result<bool> notesContainer(HtmlParser& p, HtmlTag tag) {
  const size_t containerEnd = findEndTag(p, tag);
  if (containerEnd == kNotFound) return false;
  bool found = false;
  RV_TRY_ASSIGN(const bool text, walkNotesContainer(p, containerEnd, false, found));
  if (text || !found) return false;
  RV_TRY(walkNotesContainer(p, containerEnd, true, found).status());
  p.position = pastEndTag(p.page, containerEnd);
  return true;
}

// The element just started, when its id is that of a referenced note whose
// body is not yet set aside (its content becomes the body), or when it is
// a section of such notes. False otherwise.
Result<bool> noteBody(HtmlParser& p, HtmlTag tag, std::string_view attributes) {
  if (p.noteIds.size() == 0 || !mayHoldNotes(tag)) return false;
  if (isNotesContainer(attributes)) return notesContainer(p, tag);
  uint32_t* known = pendingNote(p, findRawHtmlAttribute(attributes, "id"));
  if (known == nullptr) return false;
  RV_TRY_ASSIGN(const size_t past, takeNoteBody(p, tag, p.position, known));
  if (past == kNotFound) return false;
  p.position = past;
  return true;
}

Status startTag(HtmlParser& p, HtmlTag tag, std::string_view lowerName, std::string_view attributes,
                bool selfClosing) {
  // The head ends at its end tag, at the body, or at the first thing that
  // does not belong in a head, whichever comes first (its end tag is
  // optional).
  if (p.inHead && !belongsToHead(tag)) p.inHead = false;
  switch (tag) {
    case HtmlTag::head:
      if (!selfClosing) p.inHead = true;
      return kOk;
    case HtmlTag::script:
    case HtmlTag::style:
    case HtmlTag::template_:
    case HtmlTag::iframe:
    case HtmlTag::svg:
    case HtmlTag::noscript:
    case HtmlTag::title:
      return skipElement(p, tag, selfClosing);
    // Elements without content or end tag, a column group, which holds
    // only columns, and the parts of a ruby, whose text goes on the line of
    // the text it annotates: nothing to open, where an entry would stay
    // open to the end of the page when the end tag is left out.
    case HtmlTag::meta:
    case HtmlTag::link:
    case HtmlTag::input:
    case HtmlTag::wbr:
    case HtmlTag::source:
    case HtmlTag::col:
    case HtmlTag::colgroup:
    case HtmlTag::base:
    case HtmlTag::area:
    case HtmlTag::basefont:
    case HtmlTag::bgsound:
    case HtmlTag::embed:
    case HtmlTag::frame:
    case HtmlTag::keygen:
    case HtmlTag::param:
    case HtmlTag::track:
    case HtmlTag::rb:
    case HtmlTag::rp:
    case HtmlTag::rt:
    case HtmlTag::rtc:
      return kOk;
    case HtmlTag::br:
      return htmlLineBreak(p);
    case HtmlTag::hr:
      return htmlRule(p);
    case HtmlTag::img:
      return htmlImage(p, attributes);
    case HtmlTag::frameset:
      // Its frames' pages hold the text; anything written inside the frame
      // set itself (a noframes fallback) still converts.
      RV_TRY(reportHtmlEmbeddedContent(*p.input, tag));
      break;
    default:
      break;
  }
  if (selfClosing) return kOk;
  if (tag == HtmlTag::a && p.noteBody && (isBackLink(attributes) || showsOnlyBackArrow(p))) {
    return skipElement(p, tag, false);
  }
  if (p.notes != nullptr) {
    if (tag == HtmlTag::a) {
      RV_TRY_ASSIGN(const bool reference, noteReference(p, attributes));
      if (reference) return kOk;
    }
    RV_TRY_ASSIGN(const bool body, noteBody(p, tag, attributes));
    if (body) return kOk;
  }
  uint32_t name;
  if (tag == HtmlTag::other) {
    RV_TRY_ASSIGN(name, otherName(p, lowerName));
  } else {
    name = static_cast<uint32_t>(htmlMatchTag(tag));
  }
  return openHtmlElement(p, tag, name, attributes);
}

Status endTag(HtmlParser& p, HtmlTag tag, std::string_view lowerName) {
  if (p.inHead) {
    if (tag == HtmlTag::head) p.inHead = false;
    return kOk;
  }
  if (tag != HtmlTag::other) return closeHtmlEndTag(p, static_cast<uint32_t>(htmlMatchTag(tag)), tag == HtmlTag::table);
  const uint32_t* name = p.otherNames.find(lowerName);
  return name == nullptr ? kOk : closeHtmlEndTag(p, *name, false);
}

// `content` is what stands between "<" and ">".
Status processTag(HtmlParser& p, std::string_view content) {
  const bool isEnd = !content.empty() && content[0] == '/';
  if (isEnd) content.remove_prefix(1);
  bool selfClosing = false;
  if (!content.empty() && content.back() == '/') {
    selfClosing = true;
    content.remove_suffix(1);
  }
  size_t start = 0;
  while (start < content.size() && isSpace(content[start])) ++start;
  if (start == content.size()) return kOk;
  size_t end = start;
  while (end < content.size() && !isSpace(content[end]) && content[end] != '=') ++end;
  if (end - start > kMaxHtmlTagName) return kOk;
  char lower[kMaxHtmlTagName];
  for (size_t i = start; i < end; ++i) lower[i - start] = lowerAscii(content[i]);
  const std::string_view name(lower, end - start);
  const HtmlTag tag = findHtmlTag(name);
  if (isEnd) return endTag(p, tag, name);
  return startTag(p, tag, name, content.substr(end), selfClosing);
}

// --- text

Status appendDecoded(HtmlParser& p, std::string_view run) {
  if (run.find('&') == std::string_view::npos) return appendText(*p.builder, run);
  p.text.clear();
  RV_TRY(decodeCharRefs(p.text, run));
  return appendText(*p.builder, p.text.view());
}

Status handleText(HtmlParser& p, std::string_view run) {
  if (HtmlTextCollector* code = collectingCode(p)) return decodeCharRefs(code->text, run);
  const bool blank = isBlank(run);
  if (p.inHead) {
    if (blank) return kOk;
    p.inHead = false;
  }
  if (blank) {
    if (p.leafOpen) return appendText(*p.builder, " ");
    // Kept between words moved out of a table, never before the first.
    if (htmlInTableContext(p) && !p.foster.empty() && !isSpace(p.foster.view().back())) {
      return p.foster.append(" ");
    }
    return kOk;
  }
  RV_TRY_ASSIGN(const InlineTarget target, ensureHtmlParagraph(p));
  if (target == InlineTarget::foster) return decodeCharRefs(p.foster, run);
  return appendDecoded(p, run);
}

// Moves past the end a comment or declaration search found (`close`, of
// `width` bytes), or to the end of the page with a warning when it found
// none.
Status skipPast(HtmlParser& p, size_t close, size_t width, std::string_view what) {
  if (close != std::string_view::npos) {
    p.position = close + width;
    return kOk;
  }
  p.position = p.page.size();
  return reportHtmlSkippedToEnd(*p.input, what);
}

// The offset just past the end of the comment whose text starts at `from`,
// as an HTML tokenizer ends it: at "-->" or "--!>", or at once in
// "<!-->" and "<!--->"; kNotFound when the page ends first.
size_t findCommentEnd(std::string_view page, size_t from) {
  const std::string_view rest = page.substr(from);
  if (rest.starts_with(">")) return from + 1;
  if (rest.starts_with("->")) return from + 2;
  for (size_t at = from;;) {
    const size_t dashes = page.find("--", at);
    if (dashes == std::string_view::npos) return kNotFound;
    const std::string_view after = page.substr(dashes + 2);
    if (after.starts_with(">")) return dashes + 3;
    if (after.starts_with("!>")) return dashes + 4;
    at = dashes + 1;
  }
}

// A tag the page ends inside is no text: a browser drops it, as it drops
// the end of a page cut short in a tag. When a quote that is never closed
// took in the rest of the page (a ">" stands after it), that is said.
Status dropCutTag(HtmlParser& p, std::string_view tag) {
  p.position = p.page.size();
  if (tag.find('>') == std::string_view::npos) return kOk;
  size_t nameEnd = tag[1] == '/' ? 2 : 1;
  const size_t nameStart = nameEnd;
  while (nameEnd < tag.size() && !isSpace(tag[nameEnd]) && tag[nameEnd] != '/' && tag[nameEnd] != '>') ++nameEnd;
  HtmlTag known = HtmlTag::other;
  if (nameEnd - nameStart <= kMaxHtmlTagName) {
    char lower[kMaxHtmlTagName];
    for (size_t i = nameStart; i < nameEnd; ++i) lower[i - nameStart] = lowerAscii(tag[i]);
    known = findHtmlTag(std::string_view(lower, nameEnd - nameStart));
  }
  return reportHtmlUnclosedQuote(*p.input, known == HtmlTag::other ? "tag" : htmlTagName(known));
}

Status scanHtml(HtmlParser& p) {
  const std::string_view page = p.page;
  const size_t n = page.size();
  while (p.position < n) {
    const size_t at = p.position;
    p.tokenStart = at;
    if (page[at] != '<') {
      const void* lt = std::memchr(page.data() + at, '<', n - at);
      const size_t end = lt == nullptr ? n : static_cast<size_t>(static_cast<const char*>(lt) - page.data());
      p.position = end;
      RV_TRY(handleText(p, page.substr(at, end - at)));
      continue;
    }
    const char next = at + 1 < n ? page[at + 1] : '\0';
    if (next == '!' && n - at >= 4 && page[at + 2] == '-' && page[at + 3] == '-') {
      RV_TRY(skipPast(p, findCommentEnd(page, at + 4), 0, "comment"));
      continue;
    }
    if (next == '!' || next == '?') {
      RV_TRY(skipPast(p, page.find('>', at + 2), 1, "declaration"));
      continue;
    }
    // A tag name begins with a letter; "a < b" is text, as in browsers,
    // and so is a "</" that ends the page. "</" before anything else
    // ends at the next ">".
    size_t close;
    if (isAsciiLetter(next)) {
      close = findTagEnd(page, at + 1);
    } else if (next == '/' && n - at > 2) {
      close = isAsciiLetter(page[at + 2]) ? findTagEnd(page, at + 2) : page.find('>', at + 2);
    } else {
      p.position = at + 1;
      RV_TRY(handleText(p, page.substr(at, 1)));
      continue;
    }
    if (close == kNotFound) {
      RV_TRY(dropCutTag(p, page.substr(at)));
      continue;
    }
    p.position = close + 1;
    RV_TRY(processTag(p, page.substr(at + 1, close - at - 1)));
  }
  return closeAllHtmlElements(p);
}

}  // namespace

HtmlParser::HtmlParser(ReaderInput& in) : input(&in), builder(in.builder), scratch(in.arena->backing()) {
  nameTop.bind(&scratch);
  pre.text.bind(&scratch);
  code.text.bind(&scratch);
  foster.bind(&scratch);
  tables.bind(&scratch);
  lists.bind(&scratch);
  text.bind(&scratch);
  values[0].bind(&scratch);
  values[1].bind(&scratch);
  url.bind(&scratch);
  otherNames.bind(&scratch, randomHashSeed());
  noteIds.bind(&scratch, randomHashSeed());
  for (size_t& from : noEndTagFrom) from = SIZE_MAX;
}

HtmlParser::~HtmlParser() = default;

Status HtmlParser::init() {
  maxDepth = input->limits.max_depth < kMaxBuilderDepth ? input->limits.max_depth : kMaxBuilderDepth;
  stack = scratch.allocateArray<HtmlOpenElement>(maxDepth);
  if (stack == nullptr) return Error::OutOfMemory;
  RV_TRY(nameTop.resize(kHtmlTagCount));
  for (uint32_t& top : nameTop) top = kNone;
  return kOk;
}

namespace {

Status readPage(ReaderInput& input, std::string_view page, std::string_view baseDirectory, HtmlNotes* notes,
                bool noteBody, const HtmlPictures* pictures);

// A limit met part way: how far the page is read says what the whole
// input needs. It is built up to the text or tag being handled, and read
// past it; a text the builder refused says where inside it.
ReadPoint htmlReached(const void* parser, const char* refused) {
  const auto& p = *static_cast<const HtmlParser*>(parser);
  return progressInto(p.page, std::min(p.tokenStart, p.position), p.position, refused);
}

// Whether `page`, which its open elements took past max_depth, reads under
// the most max_depth allows: it is read again into a document of its own,
// which is thrown away, with nothing asked of the caller's pictures or
// notes. Another limit it meets leaves the question open, and a higher
// max_depth is worth a try. Error: OutOfMemory.
Result<bool> readsUnderTheDeepestLimit(ReaderInput& input, std::string_view page, std::string_view baseDirectory) {
  Arena arena(input.arena->backing());
  Document document(arena);
  // Off the stack: the builder holds two stacks of kMaxBuilderDepth.
  auto* memory = arena.allocateArray<DocumentBuilder>(1);
  if (memory == nullptr) return Error::OutOfMemory;
  auto* builder = new (memory) DocumentBuilder();
  ReaderInput deepest = input;
  deepest.arena = &arena;
  deepest.builder = builder;
  deepest.limits.max_depth = kMaxBuilderDepth;
  ReportCollector collector(arena, input.limits.max_report_samples, input.limits.max_reports_total);
  deepest.collector = &collector;
  initDocumentBuilder(*builder, arena, document, deepest.limits);
  const Status read = readPage(deepest, page, baseDirectory, nullptr, false, nullptr);
  builder->~DocumentBuilder();
  if (!read.ok() && read.error() == Error::OutOfMemory) return Error::OutOfMemory;
  return read.ok() || read.error() != Error::DepthLimitExceeded;
}

Status readPage(ReaderInput& input, std::string_view page, std::string_view baseDirectory, HtmlNotes* notes,
                bool noteBody, const HtmlPictures* pictures) {
  RV_CHECK(input.arena != nullptr && input.builder != nullptr && input.collector != nullptr);
  if (!isValidUtf8(page)) {
    RV_TRY(reportHtmlInvalidUtf8(input));
    return Error::Malformed;
  }
  // Editors on Windows start pages with a byte order mark; browsers do not
  // show it, and as text it would open a paragraph of its own.
  if (page.size() >= 3 && page.substr(0, 3) == "\xEF\xBB\xBF") page.remove_prefix(3);
  HtmlParser p(input);
  p.page = page;
  p.baseDirectory = baseDirectory;
  p.notes = notes;
  p.noteBody = noteBody;
  p.pictures = pictures;
  RV_TRY(p.init());
  // A note's body is built after its page: the page's progress stands.
  const ReadProgressScope progress(*input.builder,
                                   noteBody ? input.builder->progress : ReadProgress{htmlReached, &p, page.size()});
  const Status scanned = scanHtml(p);
  if (!p.depthRefused) return scanned;
  bool raisable = false;
  if (p.maxDepth < kMaxBuilderDepth) {
    RV_TRY_ASSIGN(raisable, readsUnderTheDeepestLimit(input, page, baseDirectory));
  }
  RV_TRY(reportHtmlTooDeep(input, raisable));
  return Error::DepthLimitExceeded;
}

}  // namespace

Status readHtml(ReaderInput& input, std::string_view page, std::string_view baseDirectory) {
  return readPage(input, page, baseDirectory, nullptr, false, nullptr);
}

Status readHtml(ReaderInput& input, std::string_view page, std::string_view baseDirectory, HtmlNotes* notes,
                const HtmlPictures* pictures) {
  return readPage(input, page, baseDirectory, notes, false, pictures);
}

Status buildHtmlNotes(ReaderInput& input, const HtmlNotes& notes, const HtmlPictures* pictures) {
  DocumentBuilder& b = *input.builder;
  for (const HtmlDeferredNote& note : notes.notes) {
    beginNoteBody(b, note.note);
    RV_TRY(readPage(input, note.body, note.baseDirectory, nullptr, true, pictures));
    endNoteBody(b, note.note);
  }
  return kOk;
}

Status readHtmlDocument(ReaderInput& input) {
  RV_CHECK(!input.source.isFile);
  const std::span<const uint8_t> bytes = input.source.bytes;
  HtmlNotes notes(input.arena);
  Status status = readHtml(input, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {},
                           &notes);
  if (status.ok()) status = buildHtmlNotes(input, notes);
  notes.notes.release();
  return status;
}

}  // namespace ravlin
