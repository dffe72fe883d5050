// The RTF control words the reader acts on, and the lookup that names them.
#pragma once

#include <cstdint>
#include <string_view>

namespace ravlin {

enum class RtfWord : uint8_t {
  unknown = 0,  // no rule knows it: skipped, and the first one is reported
  accepted,     // known, no effect
  destination,  // a destination whose body text is not converted
  // character formatting
  b,
  i,
  strike,
  super,
  sub,
  nosupersub,
  scaps,
  ul,
  ulnone,
  plain,
  // text and breaks
  par,
  line,
  tab,
  emdash,
  endash,
  lquote,
  rquote,
  ldblquote,
  rdblquote,
  bullet,
  uc,
  u,
  bin,
  // paragraph, table and list properties
  pard,
  s,
  intbl,
  itap,
  trowd,
  cellx,
  trhdr,
  cell,
  row,
  nestcell,
  nestrow,
  ls,
  ilvl,
  listtext,
  pntext,
  pn,
  pnlvlblt,
  pnlvlbody,
  pndec,
  outlinelevel,
  // destinations with a meaning
  pict,
  object,
  footnote,
  field,
  fldinst,
  fldrslt,
  stylesheet,
  // code pages and fonts
  ansicpg,
  mac,
  pc,
  pca,
  deff,
  f,
  fcharset,
  cpg,
  fonttbl,
};

// The word a run of ASCII letters names (case-sensitive). Words of two or
// more letters beginning with "tr", "cl", "ts" or "pn" that name nothing
// else are `accepted` (row, cell, table-style and old list properties).
// Constant time: a fixed hash table, no scan.
RtfWord findRtfWord(std::string_view letters);

// The destinations whose body text is not part of the document.
bool isSkippedRtfDestination(std::string_view letters);

}  // namespace ravlin
