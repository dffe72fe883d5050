#include "readers/epub/epub_chapter.h"

namespace ravlin {

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool endsNameOrTag(char c) { return isXmlSpace(c) || c == '/' || c == '>'; }

// `text` from its first byte past the byte-order mark, white space, XML
// declaration, comments and document type declaration; empty when they
// run to its end or break off.
std::string_view skipProlog(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    size_t close = std::string_view::npos;
    if (text.starts_with("<?")) {
      close = text.find("?>");
      if (close != std::string_view::npos) close += 2;
    } else if (text.starts_with("<!--")) {
      close = text.find("-->", 4);
      if (close != std::string_view::npos) close += 3;
    } else if (text.starts_with("<!")) {
      // A document type declaration may hold an internal subset, whose
      // declarations end in ">" too.
      const size_t subset = text.find_first_of("[>");
      close = subset != std::string_view::npos && text[subset] == '[' ? text.find("]", subset) : subset;
      if (close != std::string_view::npos) close = text.find('>', close);
      if (close != std::string_view::npos) close += 1;
    } else {
      return text;
    }
    if (close == std::string_view::npos) return {};
    text.remove_prefix(close);
  }
}

// `text` without the white space, comments and processing instructions at
// its end.
std::string_view trimTrailingMisc(std::string_view text) {
  for (;;) {
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    size_t open = std::string_view::npos;
    if (text.ends_with("-->")) {
      open = text.rfind("<!--");
    } else if (text.ends_with("?>")) {
      open = text.rfind("<?");
    } else {
      return text;
    }
    if (open == std::string_view::npos) return text;
    text = text.substr(0, open);
  }
}

}  // namespace

std::string_view withoutBrokenMarkup(std::string_view xhtml) {
  const size_t open = xhtml.rfind('<');
  if (open == std::string_view::npos || xhtml.find('>', open) != std::string_view::npos) return xhtml;
  return xhtml.substr(0, open);
}

bool xhtmlChapterWhole(std::string_view xhtml) {
  const std::string_view root = skipProlog(xhtml);
  if (root.size() < 2 || root[0] != '<' || endsNameOrTag(root[1])) return false;
  size_t nameEnd = 1;
  while (nameEnd < root.size() && !endsNameOrTag(root[nameEnd])) ++nameEnd;
  const std::string_view name = root.substr(1, nameEnd - 1);
  const size_t startEnd = root.find('>', nameEnd);
  if (startEnd == std::string_view::npos) return false;
  // A root written as one empty element closes where it opens.
  if (root[startEnd - 1] == '/') return true;
  const std::string_view body = trimTrailingMisc(root.substr(startEnd + 1));
  const size_t lastTag = body.rfind('<');
  if (body.empty() || body.back() != '>' || lastTag == std::string_view::npos) return false;
  std::string_view end = body.substr(lastTag, body.size() - 1 - lastTag);  // "</name" and any white space
  if (!end.starts_with("</")) return false;
  end.remove_prefix(2);
  if (!end.starts_with(name)) return false;
  end.remove_prefix(name.size());
  for (const char c : end) {
    if (!isXmlSpace(c)) return false;
  }
  return true;
}

}  // namespace ravlin
