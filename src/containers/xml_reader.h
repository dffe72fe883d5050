// The XML pull parser every package reader reads its parts with. The caller
// asks for one event at a time and keeps its own state. Small and defensive:
// it works on bytes already in memory, hands out views of them wherever it
// can, resolves namespaces, bounds element nesting by max_xml_depth, refuses
// document type declarations outright (so no entity is ever expanded), and
// refuses text, values and names that are not UTF-8, so that nothing it
// returns can break the document tree.
//
// It is not a validating or fully conforming processor. It accepts "<" and
// ">" in quoted values, "]]>" in text, "--" in comments, text outside the
// root element and more than one root; names are not checked against the XML
// grammar beyond their delimiters; repeated attributes are not detected. The
// XML declaration's encoding is not read: the input is taken as UTF-8.
//
// Usage:
//   XmlReader reader;
//   initXmlReader(reader, arena, bytes, limits.max_xml_depth);
//   for (;;) {
//     RV_TRY_ASSIGN(XmlEvent event, nextXmlEvent(reader));
//     if (event.kind == XmlEventKind::end_of_input) break;
//     ...
//   }
//   deinitXmlReader(reader);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/hash_map.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

// The namespace the "xml" prefix is bound to without a declaration.
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
// Attributes per start tag, namespace declarations not counted.
inline constexpr uint32_t kMaxXmlAttributes = 64;

struct XmlName {
  std::string_view ns;     // the namespace URI; empty for none
  std::string_view local;  // the name without its prefix
};

struct XmlAttribute {
  // An unprefixed attribute has no namespace, whatever the default namespace.
  XmlName name;
  // Character and entity references decoded.
  std::string_view value;
};

enum class XmlEventKind : uint8_t {
  start_element = 0,
  end_element = 1,
  text = 2,
  end_of_input = 3,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  // start_element and end_element.
  XmlName name;
  // start_element: the element's attributes in document order, namespace
  // declarations left out. Valid until the next nextXmlEvent call.
  std::span<const XmlAttribute> attributes;
  // start_element: written with a trailing "/". No end_element follows.
  bool selfClosing = false;
  // text: the bytes between markup, or a CDATA section's content (never
  // decoded); references decoded otherwise. Whitespace-only text, text
  // outside the root and a byte-order mark are text like any other, and
  // consecutive texts are not merged.
  std::string_view text;
};

// One in-scope namespace declaration.
struct NamespaceBinding {
  std::string_view prefix;  // empty for the default namespace
  std::string_view uri;     // the decoded value, possibly empty
  uint32_t depth = 0;       // of the declaring element; 1 for the root
  // Bookkeeping for constant-time lookup: the prefix's number, and the
  // binding of the same prefix this one hides (kNoXmlBinding when none).
  uint32_t prefixId = 0;
  uint32_t shadowed = 0;
};
inline constexpr uint32_t kNoXmlBinding = UINT32_MAX;

// The parser's state for one part. Set up with initXmlReader, used by one
// caller on one thread, released with deinitXmlReader. Readers over
// different parts share nothing and may be open at the same time. Callers
// read `position` and `depth` only.
struct XmlReader {
  XmlReader() = default;
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  Arena* arena = nullptr;
  // The part's bytes; the caller keeps them alive while names and texts are
  // in use.
  std::string_view input;
  // The next byte to read: just after the markup or text of the last event.
  uint64_t position = 0;
  uint32_t maxDepth = 1;
  // Open elements.
  uint32_t depth = 0;
  // An element has started: a part that ends before one is no XML document.
  bool rooted = false;
  // The name of every open element, innermost last.
  Vec<XmlName> elements;
  // In-scope declarations, innermost last.
  Vec<NamespaceBinding> bindings;
  // The attribute list of the element last started, reused.
  Vec<XmlAttribute> attributes;

  // Namespace lookup in constant time under any number of declarations:
  // each distinct prefix gets a number (0 is the default namespace), and
  // prefixes holds, per number, the innermost binding of that prefix and
  // its URI (a null data pointer while the prefix is unbound).
  struct PrefixState {
    uint32_t top = kNoXmlBinding;
    std::string_view uri;
  };
  Vec<PrefixState> prefixes;
  HashMap<std::string_view, uint32_t, BytesKeyHash> prefixIds;
  bool prefixIdsBound = false;
  // Recently resolved prefixes, tried before the map: a part uses a handful
  // of prefixes over and over. Filled by lookups too, hence mutable.
  struct PrefixCacheSlot {
    std::string_view prefix;
    uint32_t id = 0;
  };
  static constexpr uint32_t kPrefixCacheSlots = 16;
  mutable PrefixCacheSlot prefixCache[kPrefixCacheSlots];
};

// Prepares `reader` to read `input` from its first byte, with nesting bounded
// by `maxDepth` (max_xml_depth, 1 to 4096; 0 is a programming error). Lists
// come from `arena`; nothing is allocated yet. The reader must be new or
// released by deinitXmlReader (a reader holding lists is a programming
// error); a released reader may be set up again, on another part.
void initXmlReader(XmlReader& reader, Arena& arena, std::string_view input, uint32_t maxDepth);

// Gives the reader's lists back to its arena. Names and texts already handed
// out stay valid (they live in the input or the arena). Releasing twice is
// harmless.
void deinitXmlReader(XmlReader& reader);

// The next event, or:
//  - DoctypeRefused: any "<!" other than a comment or a CDATA section;
//  - DepthLimitExceeded: a start tag that is not self-closing while maxDepth
//    elements are open (a self-closing one is never tested);
//  - Malformed: an unterminated processing instruction, comment, CDATA
//    section or tag; an empty tag or name; an attribute without "=" or a
//    quoted value; more than 64 attributes; an empty prefix or local part;
//    an unbound prefix; an end tag at depth 0 or with another local name
//    (the prefix is not compared); the end of input with elements open or
//    before any element (nothing, text alone, or a declaration); a
//    bad character or entity reference; bytes that are not UTF-8 in text, a
//    value or a name;
//  - OutOfMemory.
// end_of_input repeats on every later call. After an error the reader is not
// used again.
[[nodiscard]] Result<XmlEvent> nextXmlEvent(XmlReader& reader);

// What scanXmlRun passed over: an "&", a byte above 0x7F.
inline constexpr unsigned kXmlRunAmp = 1;
inline constexpr unsigned kXmlRunHigh = 2;

// The first `stop` byte in [p, limit), or limit, found as the parser finds
// the end of a text or a value; `seen` collects kXmlRunAmp and kXmlRunHigh
// for the bytes before it (the text then needs decoding or validating).
const char* scanXmlRun(const char* p, const char* limit, char stop, unsigned* seen);

// Moves `reader` on to `position` (from its position to the input's end;
// otherwise a programming error), past markup the caller read itself. The
// bytes skipped must be whole elements, each closed where it opened and
// declaring no namespace, and whitespace: the reader's depth and scope
// then stand as they would after reading them.
void resumeXmlReaderAt(XmlReader& reader, uint64_t position);

// Called just after the start_element of an element that is not
// self-closing (depth at least 1; 0 is a programming error): reads events up
// to and including that element's end_element. Errors: those of
// nextXmlEvent, or Malformed at end_of_input.
[[nodiscard]] Status skipXmlSubtree(XmlReader& reader);

// The first element of the XML document `xml`, read with a reader of its
// own (lists in `arena`, given back) that stops there. Not found when the
// document ends without one: text alone, or nothing, which is no XML
// document. The name's texts live in `xml` and `arena`. Errors: those of
// nextXmlEvent before the first start tag.
struct XmlRoot {
  bool found = false;
  XmlName name;
};
[[nodiscard]] Result<XmlRoot> readXmlRoot(Arena& arena, std::string_view xml, uint32_t maxDepth);

// For a reader that nextXmlEvent stopped with DepthLimitExceeded: the
// deepest nesting the part reaches, counting the elements open at the stop,
// found by scanning its markup from there to its end; `cap` + 1 once it
// goes past `cap`. Markup that breaks off ends the scan. What max_xml_depth
// the part needs.
uint32_t xmlDepthNeeded(const XmlReader& reader, uint32_t cap);
// The same for a whole part, whichever reader stopped on it: the deepest
// nesting of `xml`'s markup, `cap` + 1 once it goes past `cap`.
uint32_t xmlDepthOf(std::string_view xml, uint32_t cap);

// The namespace `prefix` stands for at this point: "xml" always gives
// kXmlNamespace; otherwise the innermost binding of the prefix; with none,
// the empty prefix gives the empty URI and any other prefix nothing.
std::optional<std::string_view> lookupNamespace(const XmlReader& reader, std::string_view prefix);

// Whether `name` is `local` in namespace `ns`, byte for byte.
inline bool isXmlName(const XmlName& name, std::string_view ns, std::string_view local) {
  return name.local == local && name.ns == ns;
}

// `bytes` with every reference replaced: "&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;", "&#" decimal ";" and "&#x" (or "&#X") hexadecimal ";" (digits as
// parseInteger reads them: a leading "+" and "_" between digits allowed).
// New in `arena` (empty input: empty view, nothing allocated). Errors:
// Malformed for an "&" without ";" among the next 11 bytes, another name (case
// counts), an empty or bad number, a code point of 0, a surrogate or above
// U+10FFFF; OutOfMemory.
[[nodiscard]] Result<std::string_view> decodeXmlText(Arena& arena, std::string_view bytes);

}  // namespace ravlin
