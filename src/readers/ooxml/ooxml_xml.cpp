/*
 * Offers XML helpers for the OOXML readers: attribute lookup by local name, a white-space test,
 * and a lookahead that answers whether an mc:AlternateContent element has a Fallback child. The
 * lookahead reads through the element with a stack of frames, one for each nested
 * AlternateContent. It caches the answer for every one it closes by start offset, then puts the
 * reader back at the start tag so the caller's walk goes on unchanged.
 */
#include "readers/ooxml/ooxml_xml.h"

#include "core/check.h"
#include "core/vec.h"

namespace ravlin {

// Matches the local name only, in any namespace; the first match wins.
const XmlAttribute* findXmlAttribute(std::span<const XmlAttribute> attributes, std::string_view local) {
  for (const XmlAttribute& a : attributes) {
    if (a.name.local == local) return &a;
  }
  return nullptr;
}

// Only space, tab, CR and LF count, and empty text counts as white space.
bool isXmlWhitespace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

Result<bool> alternateContentHasFallback(XmlReader& reader, uint64_t start, AlternateContentAnswers& answers) {
  if (const uint8_t* known = answers.find(start)) return *known != 0;
  struct Frame {
    uint64_t start;
    uint32_t depth;
    bool fallback;
  };
  Vec<Frame> frames(reader.arena);
  RV_TRY(frames.push(Frame{start, reader.depth, false}));
  bool answer = false;
  while (!frames.empty()) {
    const uint64_t before = reader.position;
    Result<XmlEvent> next = nextXmlEvent(reader);
    if (!next.ok()) {
      frames.release();
      return next.error();
    }
    const XmlEvent& e = *next;
    if (e.kind == XmlEventKind::end_of_input) break;
    if (e.kind == XmlEventKind::start_element && e.name.ns == kMarkupCompatibilityNamespace) {
      // A start tag raises the depth unless it is self-closing, so this is the depth of its
      // parent. A Fallback counts only as a direct child of the innermost open AlternateContent.
      const uint32_t parentDepth = e.selfClosing ? reader.depth : reader.depth - 1;
      if (e.name.local == "Fallback" && frames.back().depth == parentDepth) frames.back().fallback = true;
      if (e.name.local == "AlternateContent" && !e.selfClosing) {
        // A nested frame keeps its own start offset, so its answer is cached as well.
        RV_TRY(frames.push(Frame{before, reader.depth, false}));
      }
    } else if (e.kind == XmlEventKind::end_element && reader.depth + 1 == frames.back().depth) {
      const Frame done = frames.back();
      frames.pop();
      // The outermost frame is the element asked about, so its result is the answer. At end of
      // input before it closes, the answer stays false.
      if (frames.empty()) answer = done.fallback;
      if (answers.find(done.start) == nullptr) RV_TRY(answers.insert(done.start, done.fallback ? 1 : 0));
    }
  }
  frames.release();
  // Back to the start tag: the reader's state after the element's end is
  // its state before the start, and reading the tag again restores the rest.
  reader.position = start;
  Result<XmlEvent> again = nextXmlEvent(reader);
  if (!again.ok()) return again.error();
  // The reread must give the same non-self-closing start tag the caller has just read.
  RV_CHECK(again->kind == XmlEventKind::start_element && !again->selfClosing);
  return answer;
}

}  // namespace ravlin
