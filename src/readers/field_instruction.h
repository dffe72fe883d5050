// The instruction of a Word HYPERLINK field, as the DOCX and DOC readers
// meet it between a field's begin and its separator.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

struct HyperlinkInstruction {
  std::string_view url;     // a view into the instruction
  std::string_view anchor;  // the \l argument: a bookmark in the document
  bool hasUrl = false;
  bool hasAnchor = false;
};

// HYPERLINK "url" with its switches: \l "bookmark" names an anchor in the
// document, \o "tip" and \t "frame" take an argument that is no target, \m
// and \n take none. Tokens are quoted or end at a space or tab. False when
// the instruction is no hyperlink (the keyword is case-sensitive), names no
// target, or a quote never closes.
bool parseHyperlinkInstruction(std::string_view instruction, HyperlinkInstruction& out);

// Appends the link destination: the url, then "#" and the anchor when there
// is one (so \l "top" alone gives "#top"). OutOfMemory.
[[nodiscard]] Status appendHyperlinkTarget(ByteBuffer& out, const HyperlinkInstruction& link);

}  // namespace ravlin
