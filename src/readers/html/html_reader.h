// The HTML reader: one forward pass of a tolerant tag scanner over a whole
// page in memory, with a small stack of open elements deciding where each
// node goes. Not an HTML5 tree builder, but it repairs what browsers repair
// (optional end tags, text between table rows, lists and tables that lack a
// level) so that every page gives a tree the Document accepts.
#pragma once

#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"
#include "document/reader_input.h"

namespace ravlin {

// A note whose reference a page made to an element of its own (a footnote
// link "#fn1" marked as a note reference), its body set aside.
struct HtmlDeferredNote {
  std::string_view body;           // the element's inner HTML (a copy)
  std::string_view baseDirectory;  // of the page it stood in (a copy)
  uint32_t note = 0;               // reserveNote's index
};

// The notes pages set aside while they are read, built by buildHtmlNotes
// after the last page, so that note bodies follow the main text. Copies
// live in the arena given.
struct HtmlNotes {
  explicit HtmlNotes(Arena* arena) : notes(arena) {}
  Arena* arena() const { return notes.arena(); }
  Vec<HtmlDeferredNote> notes;
};

// For a reader that holds the pictures its pages show (EPUB): `linked`
// registers the picture `url` names as the reader sees fit and says whether
// an image links to it. One that does not (its bytes refused at a limit, or
// damaged) leaves its alternative text alone in its place. An error it
// returns stops the read.
struct HtmlPictures {
  Result<bool> (*linked)(void* context, std::string_view url) = nullptr;
  void* context = nullptr;
};

// Builds the nodes of `page` through `input.builder`, at the builder's
// current position; on success every node it opened is closed again, so a
// caller may read several pages into one builder (the EPUB reader reads one
// per chapter). `baseDirectory` is the page's directory inside an archive:
// relative img src and a href are joined with it (empty: every URL stays as
// written); it must be valid UTF-8, as archive entry names the EPUB reader
// accepts are. Sets no metadata, registers no media, attaches no facet row; the
// head is skipped. Reads `input.arena`, `.builder`, `.collector` and
// `.limits`, never `input.source`.
//
// Returns success (warnings for skipped embedded content, for an element
// left open up to the end of the page, for text moved out of a table);
// Malformed after "html.invalid-utf8" when the page is not UTF-8;
// DepthLimitExceeded after "html.too-deep" when the open elements reach
// max_depth, or from the builder's own depth test; the builder's
// LimitExceeded or OutOfMemory; or a failing addReport's error. After an
// error nodes may still be open: the caller must stop. Its scratch comes
// from a private arena over `input.arena`'s allocator, freed on every path.
[[nodiscard]] Status readHtml(ReaderInput& input, std::string_view page, std::string_view baseDirectory);
// The same, with footnotes: a link marked as a note reference (epub:type
// "noteref", role "doc-noteref", class "footnote-ref") to an element later
// on the same page becomes a note reference, and that element's content
// the note's body, set aside in `notes` instead of the text. `pictures`,
// when not null, decides each image.
[[nodiscard]] Status readHtml(ReaderInput& input, std::string_view page, std::string_view baseDirectory,
                              HtmlNotes* notes, const HtmlPictures* pictures = nullptr);
// Builds the bodies set aside, in order, each as a note body read like a
// page (its back links to the reference dropped), their images decided by
// `pictures` when not null. Errors: readHtml's.
[[nodiscard]] Status buildHtmlNotes(ReaderInput& input, const HtmlNotes& notes,
                                    const HtmlPictures* pictures = nullptr);

// The HTML driver's entry: the whole input (a memory source; a file source
// is a programming error) read by readHtml with an empty base directory,
// its footnotes as notes.
[[nodiscard]] Status readHtmlDocument(ReaderInput& input);

}  // namespace ravlin
