// Plain text: one forward pass over the lines, found with memchr. Each line
// goes to the builder whole; the builder splits it into words and spaces.
#include "readers/text/text_reader.h"

#include <cstring>

#include "core/check.h"
#include "core/utf.h"
#include "document/builder.h"
#include "readers/text/readers.h"
#include "readers/text/text_encoding.h"

namespace ravlin {

namespace {

constexpr Direction kInvalidUtf8Directions[] = {{
    "Convert the encoding first",
    "If the file is text in a legacy encoding, convert it to UTF-8 first — for example with `iconv -f "
    "windows-1252 -t utf-8` — and run ravlin on the result. If it is not text, select its actual format with "
    "--from.",
}};

Report invalidUtf8Report() {
  Report r;
  r.code = "text.invalid-utf8";
  r.title = "THE INPUT IS NOT VALID UTF-8";
  r.problem =
      "This file contains bytes that are not valid UTF-8, so I cannot treat it as plain text. It may be in a "
      "legacy encoding such as Latin-1 or Windows-1252, or it may not be a text file at all.";
  r.consequence = "The conversion stopped and no output file was created.";
  r.directions = kInvalidUtf8Directions;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Conversion;
  return r;
}

// Only spaces and TABs: a form feed or a CR left inside the line is content.
bool isBlankLine(const char* p, const char* end) {
  for (; p != end; ++p) {
    if (*p != ' ' && *p != '\t') return false;
  }
  return true;
}

}  // namespace

Status readText(ReaderInput& input) {
  RV_CHECK(!input.source.isFile);
  RV_CHECK(input.builder != nullptr && input.collector != nullptr);
  const std::string_view text = textWithoutByteOrderMark(input.source.bytes);
  RV_TRY(requireUtf8Text(*input.collector, input.source.bytes, text, invalidUtf8Report()));
  if (text.empty()) return kOk;

  DocumentBuilder& builder = *input.builder;
  const char* p = text.data();
  const char* const end = p + text.size();
  uint32_t paragraph = kNone;
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = lf != nullptr ? lf : end;
    // Every trailing CR goes, so CR LF and CR CR LF endings leave no space.
    while (lineEnd != p && lineEnd[-1] == '\r') --lineEnd;
    if (isBlankLine(p, lineEnd)) {
      if (paragraph != kNone) {
        closeBlock(builder, paragraph);
        paragraph = kNone;
      }
    } else {
      if (paragraph == kNone) {
        RV_TRY_ASSIGN(paragraph, openLeaf(builder, BlockKind::paragraph, 0));
      } else {
        // Skipped after a line that ended in white space: its space node
        // already separates the lines.
        RV_TRY(appendSoftBreak(builder));
      }
      RV_TRY(appendText(builder, std::string_view(p, static_cast<size_t>(lineEnd - p))));
    }
    if (lf == nullptr) break;
    p = lf + 1;
  }
  if (paragraph != kNone) closeBlock(builder, paragraph);
  return kOk;
}

}  // namespace ravlin
