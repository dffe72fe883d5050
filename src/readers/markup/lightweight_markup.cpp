/*
 * Implements the helpers the reStructuredText and AsciiDoc readers share: the UTF-8 check of
 * in-memory input with its ready-built error report, the end-of-read loss reports, line splitting,
 * and small byte-level trimming, width and case helpers. LineWindow draws lines from its
 * LineCursor only as needed and holds at most three, so looking ahead never scans the rest of the
 * text.
 */
#include "readers/markup/lightweight_markup.h"

#include <cstring>

#include "core/check.h"
#include "core/checked.h"
#include "readers/text/byte_order_mark.h"
#include "readers/text/text_encoding.h"

namespace ravlin {

namespace {

constexpr Direction kInvalidUtf8Directions[] = {{
    "Convert the encoding first",
    "Convert the file to UTF-8 and run ravlin on the result.",
}};

}  // namespace

Result<std::string_view> requireMarkupText(ReaderInput& input, std::string_view invalidUtf8Code) {
  RV_CHECK(!input.source.isFile);
  RV_CHECK(input.builder != nullptr && input.collector != nullptr);
  Report invalid;
  invalid.code = invalidUtf8Code;
  invalid.title = "THE INPUT IS NOT VALID UTF-8";
  invalid.problem = "This file contains bytes that are not valid UTF-8.";
  invalid.consequence = "The conversion stopped and no output file was created.";
  invalid.directions = kInvalidUtf8Directions;
  invalid.severity = Severity::Error;
  invalid.exitClass = ExitClass::Conversion;
  // The check is given both the raw bytes and the text without its byte order mark; the returned
  // view starts after the mark, so the first line's markup is seen.
  const std::string_view text = textWithoutByteOrderMark(input.source.bytes);
  RV_TRY(requireUtf8Text(*input.collector, input.source.bytes, text, invalid));
  return text;
}

Status addMarkupLosses(ReportCollector& collector, const MarkupLossTexts& texts, uint32_t tables,
                       uint32_t includes) {
  // One report is reused for both losses: each branch sets every field that differs, so the
  // include warning never carries the table note's values.
  Report r;
  r.hasLoss = true;
  r.exitClass = ExitClass::Conversion;
  if (tables > 0) {
    r.code = texts.tableCode;
    r.title = "TABLES KEPT AS PREFORMATTED TEXT";
    r.problem = texts.tableProblem;
    r.consequence = "Each table is a block of preformatted text with all its cells; it is not a Markdown table.";
    r.directions = texts.tableDirections;
    r.count = tables;
    r.severity = Severity::Note;
    r.loss = LossGrade::Structural;
    RV_TRY(collector.addReport(r));
  }
  if (includes > 0) {
    r.code = texts.includeCode;
    r.title = "INCLUDE DIRECTIVES REFUSED";
    r.problem = texts.includeProblem;
    r.consequence = "The included files' content is absent from the output.";
    r.directions = texts.includeDirections;
    r.count = includes;
    r.severity = Severity::Warning;
    r.loss = LossGrade::Dropped;
    RV_TRY(collector.addReport(r));
  }
  return kOk;
}

bool LineCursor::next(std::string_view* line) {
  if (p_ == end_) return false;
  // A final LF moves p_ to end_, so the next call returns false and no empty last line appears:
  // "a\n" yields only "a". Trailing CRs are stripped, so "a\r\r\n" yields "a".
  const char* lf = static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(end_ - p_)));
  const char* lineEnd = lf != nullptr ? lf : end_;
  const char* start = p_;
  p_ = lf != nullptr ? lf + 1 : end_;
  while (lineEnd != start && lineEnd[-1] == '\r') --lineEnd;
  *line = std::string_view(start, static_cast<size_t>(lineEnd - start));
  return true;
}

LineWindow::LineWindow(std::string_view text) : cursor_(text) { fill(); }

// Tops the window up to three lines, the current one and two ahead.
void LineWindow::fill() {
  while (count_ < 3 && cursor_.next(&lines_[count_])) ++count_;
}

bool LineWindow::advance() {
  // The constructor has already filled the window, so the first call only marks the start and
  // makes lines_[0] current without shifting.
  if (!started_) {
    started_ = true;
    return count_ != 0;
  }
  if (count_ == 0) return false;
  // Shifting drops the current line; fill then reads one more, and count_ reaches 0 only when the
  // text is used up.
  lines_[0] = lines_[1];
  lines_[1] = lines_[2];
  --count_;
  fill();
  return count_ != 0;
}

bool LineWindow::ahead(uint32_t k, std::string_view* line) const {
  RV_CHECK(k >= 1 && k <= 2);
  // count_ includes the current line, so line k exists only when count_ > k: with two lines held,
  // k = 1 succeeds and k = 2 fails.
  if (k >= count_) return false;
  *line = lines_[k];
  return true;
}

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  return trimTrailingSpacesAndTabs(s);
}

std::string_view trimTrailingSpacesAndTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimLeadingSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string_view trimLineSpace(std::string_view s) {
  while (!s.empty() && (isSpaceOrTab(s.front()) || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (isSpaceOrTab(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

uint32_t indentColumns(std::string_view line) {
  uint32_t columns = 0;
  for (char c : line) {
    if (c == ' ') {
      // Saturating, so a huge indent stays at the maximum instead of wrapping to a small width.
      columns = addSaturating(columns, 1u);
    } else if (c == '\t') {
      columns = addSaturating(columns, 4u);
    } else {
      break;
    }
  }
  return columns;
}

size_t countCharacters(std::string_view text) {
  size_t count = 0;
  // Continuation bytes have the form 10xxxxxx: "é" (0xC3 0xA9) counts as one character.
  for (char c : text) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

bool isRepeatedMark(std::string_view s, size_t minimum) {
  // The empty check keeps front() valid when minimum is 0.
  if (s.size() < minimum || s.empty()) return false;
  const char c = s.front();
  if (c == ' ' || isAsciiDigit(c) || isAsciiLetter(c)) return false;
  // With minimum 3, "====" passes and "==-" fails.
  return s.find_first_not_of(c) == std::string_view::npos;
}

std::string_view lowerAsciiInto(std::string_view s, char* out) {
  // Only A to Z move by 32; every other byte, UTF-8 included, is copied unchanged.
  for (size_t i = 0; i < s.size(); ++i) out[i] = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] + 32) : s[i];
  return {out, s.size()};
}

Result<uint32_t> openLink(DocumentBuilder& builder, std::string_view url) {
  // The target's index ties the link inline to its URL; an error from either call is returned
  // unchanged.
  RV_TRY_ASSIGN(uint32_t target, addLinkTarget(builder, url, {}));
  return openInline(builder, InlineKind::link, target);
}

}  // namespace ravlin
