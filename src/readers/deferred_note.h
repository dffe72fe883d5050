// A note body met during a reader's main pass and built only after it, so
// that note blocks follow the document body (RTF, ODT).
//
// The protocol: where the note occurs, reserveNote, appendNoteRef into the
// open leaf, and push {body, note} in capture order without building the
// body. After the main pass, for each deferred note in order:
// beginNoteBody(builder, note) (the first one fixes where the body ends),
// build the body's blocks at the top level with a fresh parser of the
// reader's own kind, endNoteBody(builder, note). An error of that parse
// ends the reader with it.
#pragma once

#include <cstdint>
#include <span>

namespace ravlin {

struct DeferredNote {
  // A view into the reader's input: not owned, valid while the input is.
  std::span<const uint8_t> body;
  // The index reserveNote returned when the reference was appended.
  uint32_t note = 0;
};

}  // namespace ravlin
