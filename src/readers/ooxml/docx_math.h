// Office Math (m:oMath, m:oMathPara) as linear TeX: the equation becomes a
// math inline of the open paragraph, display math for an equation
// paragraph, so that its text survives in a form Markdown viewers render.
#pragma once

#include "containers/xml_reader.h"
#include "core/result.h"

namespace ravlin {

struct DocxBodyWalker;

// Reads the m:oMath or m:oMathPara whose start `start` the walker just
// returned, to its end, and appends it to the open paragraph as a math
// inline (display for m:oMathPara). Outside a paragraph, or when nothing
// renders, the equations count as dropped.
[[nodiscard]] Status readDocxMath(DocxBodyWalker &walker, const XmlEvent &start);

}  // namespace ravlin
