/*
 * Parses the instruction text of a Word HYPERLINK field into a URL and a bookmark anchor, then
 * writes both back as one link target. parseHyperlinkInstruction reads tokens after the keyword
 * with a small state: a \l switch makes the next token the anchor, \o and \t make the next token
 * skipped, and the first remaining token becomes the URL. appendHyperlinkTarget joins the two with
 * "#".
 */
#include "readers/field_instruction.h"

#include "core/ascii.h"

namespace ravlin {

namespace {

// Gives an empty view for empty or all-space text, which then fails the keyword check.
std::string_view trimSpaces(std::string_view text) {
  const char* spaces = " \t\r\n";
  const size_t first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool parseHyperlinkInstruction(std::string_view instruction, HyperlinkInstruction& out) {
  std::string_view text = trimSpaces(instruction);
  constexpr std::string_view kKeyword = "HYPERLINK";
  if (text.size() < kKeyword.size() || text.substr(0, kKeyword.size()) != kKeyword) return false;
  text.remove_prefix(kKeyword.size());
  enum class Expect : uint8_t { anything, anchor, ignored };
  Expect expect = Expect::anything;
  bool any = false;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    std::string_view token;
    bool quoted = false;
    // A quoted token is the text between the quotes, which may be empty; an unclosed quote fails
    // the whole parse.
    if (text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      token = text.substr(i + 1, close - i - 1);
      quoted = true;
      i = close + 1;
    } else {
      size_t end = i;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
      token = text.substr(i, end - i);
      i = end;
    }
    any = true;
    if (expect == Expect::anchor) {
      out.anchor = token;
      out.hasAnchor = true;
      expect = Expect::anything;
    } else if (expect == Expect::ignored) {
      expect = Expect::anything;
    } else if (!quoted && token.size() >= 2 && token[0] == '\\') {
      const char sw = asciiLower(token[1]);
      if (sw == 'l')
        expect = Expect::anchor;
      else if (sw == 'o' || sw == 't')
        expect = Expect::ignored;
    } else if (!out.hasUrl) {
      out.url = token;
      out.hasUrl = true;
    }
  }
  // For example, `HYPERLINK \l "top"` sets only the anchor "top" and returns true, while
  // `HYPERLINK \o "tip"` names no target and returns false.
  return any && (out.hasUrl || out.hasAnchor);
}

Status appendHyperlinkTarget(ByteBuffer& out, const HyperlinkInstruction& link) {
  RV_TRY(out.append(link.url));
  if (link.hasAnchor) {
    RV_TRY(out.push('#'));
    RV_TRY(out.append(link.anchor));
  }
  return kOk;
}

}  // namespace ravlin
