// What the reStructuredText and AsciiDoc readers share: the check of their
// input, lines and their widths, the reports of the losses they count, and
// the closer cache that keeps their inline scanners linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/report.h"
#include "core/result.h"
#include "document/builder.h"
#include "document/reader_input.h"

namespace ravlin {

inline constexpr size_t kNoPosition = static_cast<size_t>(-1);

// The input as text: one leading UTF-8 byte order mark is dropped (an editor
// wrote it; kept, it would hide the first line's markup). Adds the reader's
// "<format>.invalid-utf8" report (`invalidUtf8Code`, a static text) and
// returns Malformed when the bytes are not UTF-8 or hold a NUL, which text
// never does (16-bit text, a binary file); returns the collector's error
// when adding fails. The input must be in memory.
[[nodiscard]] Result<std::string_view> requireMarkupText(ReaderInput& input, std::string_view invalidUtf8Code);

// The texts of the two losses a reader counts while it reads and reports
// once at the end (static, like the directions).
struct MarkupLossTexts {
  std::string_view tableCode;  // "<format>.table-kept-as-text"
  std::string_view tableProblem;
  std::span<const Direction> tableDirections;
  std::string_view includeCode;  // "<format>.include-refused"
  std::string_view includeProblem;
  std::span<const Direction> includeDirections;
};

// Adds the note on `tables` tables kept as the lines they are drawn with
// (a structural loss) and the warning on `includes` include directives
// dropped (a dropped loss), each only when its count is not 0. Returns the
// collector's error.
[[nodiscard]] Status addMarkupLosses(ReportCollector& collector, const MarkupLossTexts& texts, uint32_t tables,
                                     uint32_t includes);

// Lines of a text split at LF, each without its trailing CRs. A final LF
// ends the last line; it does not begin an empty one.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // The next line into `*line`; false at the end.
  bool next(std::string_view* line);

 private:
  const char* p_;
  const char* end_;
};

// The lines of a text with the two lines after the current one in view, for
// titles whose underline (and overline) follow them.
class LineWindow {
 public:
  explicit LineWindow(std::string_view text);
  // Moves to the next line, the first on the first call; false at the end.
  bool advance();
  std::string_view current() const { return lines_[0]; }
  // The line `k` (1 or 2) after the current one; false when there is none.
  bool ahead(uint32_t k, std::string_view* line) const;

 private:
  void fill();
  LineCursor cursor_;
  std::string_view lines_[3];
  uint32_t count_ = 0;  // lines held, the current one first
  bool started_ = false;
};

constexpr bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
// TAB, LF, VT, FF, CR and space.
constexpr bool isAsciiWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trimSpacesAndTabs(std::string_view s);
std::string_view trimTrailingSpacesAndTabs(std::string_view s);
std::string_view trimLeadingSpaces(std::string_view s);
// Spaces, TABs and LFs at both ends (text joined from several lines).
std::string_view trimLineSpace(std::string_view s);

// The columns before the line's first byte that is neither a space nor a
// TAB: 1 for each space, 4 for each TAB (saturating).
uint32_t indentColumns(std::string_view line);

// The characters of valid UTF-8 text: its bytes that begin a sequence.
size_t countCharacters(std::string_view text);

// Whether `s` is at least `minimum` bytes of one byte repeated, that byte
// neither a space, an ASCII digit nor an ASCII letter (an adornment or a
// delimiter line).
bool isRepeatedMark(std::string_view s, size_t minimum);

// The bytes ASCII-lower-cased into `out` (at least s.size() bytes); returns
// the view of them.
std::string_view lowerAsciiInto(std::string_view s, char* out);

// The first position at or after a query where a closing marker stands,
// under a rule that does not depend on the opener. The queries of one scan
// come in rising order, so that the search remembers where it looked and
// every byte is examined about once, whatever the input repeats: a run of
// openers without closers stays linear.
class CloserCache {
 public:
  // The first q >= from where text[q] == first and valid(q), or kNoPosition.
  template <class Valid>
  size_t find(std::string_view text, size_t from, char first, Valid valid);

 private:
  size_t from_ = 0;  // no closer in [from_, at_)
  size_t at_ = 0;
  bool known_ = false;
};

template <class Valid>
size_t CloserCache::find(std::string_view text, size_t from, char first, Valid valid) {
  if (known_ && from >= from_ && (at_ == kNoPosition || from <= at_)) return at_;
  size_t q = from;
  for (;;) {
    q = q < text.size() ? text.find(first, q) : std::string_view::npos;
    if (q == std::string_view::npos) {
      q = kNoPosition;
      break;
    }
    if (valid(q)) break;
    ++q;
  }
  from_ = from;
  at_ = q;
  known_ = true;
  return q;
}

// Opens a link inline to `url` (no title) in the open leaf; the caller
// appends its text and closes it.
[[nodiscard]] Result<uint32_t> openLink(DocumentBuilder& builder, std::string_view url);

}  // namespace ravlin
