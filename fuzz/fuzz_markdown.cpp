// Whole Markdown conversions held against cmark-gfm. The input is the
// document itself. Besides the consistency of every result, unless the
// input holds a construct the reader reads differently on purpose:
// - our Markdown and the input, both rendered by cmark-gfm, show the same
//   words (letters, digits and non-ASCII text, in order);
// - rendered, they are the same HTML, but for white space between blocks
//   (GitHub shows our Markdown as it shows the input), unless the input
//   holds a construct the writer renders otherwise on purpose. Asked only
//   where RAVLIN_FUZZ_SAME_HTML=1 (scripts/fuzz --same-html): cmark-gfm
//   reads rare shapes in ways of its own that a run keeps turning up, about
//   one every few minutes, so a long run asks for it and triages what it
//   finds, and the bounded run of every target does not;
// - our Markdown converted again shows the same words once more. (The tests
//   hold real documents to the same bytes; here pathological emphasis may
//   be written with other delimiters the second time.)
// Words besides the HTML: they hold where the HTML may differ, and there
// lost, repeated or reordered text still shows. Emphasis, strong and strike
// and the characters that delimit them part no words:
// "<em>a</em><em>b</em>", "<em>ab</em>" and "a*b*" all show "ab".
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf.h"
#include "fuzz_support.h"
#include "ravlin.h"

namespace {

bool sameHtmlAsked() {
  static const bool asked = [] {
    const char* value = std::getenv("RAVLIN_FUZZ_SAME_HTML");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return asked;
}

// Named as Markdown and read as Markdown: a text that begins like another
// format's signature ("{\rtf", "%PDF-") is still a Markdown document here.
constexpr std::string_view kOptions =
    "{\"schema\":1,\"input\":{\"kind\":\"bytes\",\"name\":\"in.md\"},\"from\":\"markdown\","
    "\"output\":{\"kind\":\"memory\",\"artifact_name\":\"out.md\"}}";

BridgeResult* convert(std::string_view markdown) {
  BridgeRequest request{};
  request.options_json = reinterpret_cast<const uint8_t*>(kOptions.data());
  request.options_len = kOptions.size();
  request.input_bytes = reinterpret_cast<const uint8_t*>(markdown.data());
  request.input_bytes_len = markdown.size();
  return ravlin_py_convert(&request);
}

std::string_view artifactOf(const BridgeResult* result) {
  uint64_t len = 0;
  const uint8_t* p = ravlin_py_result_artifact(result, &len);
  return p == nullptr ? std::string_view() : ravlin::fuzz::bytesView(p, len);
}

// The HTML cmark-gfm makes with the extensions of our dialect and
// autolink, as GitHub shows it: the writer writes an address of the text in
// the form that links it there as the input's text does.
std::string renderHtml(std::string_view markdown) {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  const int options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;
  cmark_parser* parser = cmark_parser_new(options);
  FUZZ_CHECK(parser != nullptr, "");
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    FUZZ_CHECK(extension != nullptr, name);
    cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(parser);
  FUZZ_CHECK(document != nullptr, markdown);
  char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
  FUZZ_CHECK(html != nullptr, markdown);
  std::string out(html);
  cmark_get_default_mem_allocator()->free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// The length of the character reference `s` starts with ("&" name or
// number ";"), 0 when it is none (raw HTML passes a lone "&" through).
size_t referenceLength(std::string_view s) {
  size_t i = 1;
  if (i < s.size() && s[i] == '#') ++i;
  const size_t name = i;
  while (i < s.size() && i < 40 && (isWordByte(static_cast<unsigned char>(s[i])) && s[i] >= 0)) ++i;
  return i > name && i < s.size() && s[i] == ';' ? i + 1 : 0;
}

// True for a tag that only styles the text it holds: one ends where the
// next begins without a gap ("<em>a</em><em>b</em>" shows "ab", as "<em>ab</em>"
// does, and a strike inside a strike shows as one). A link's too: GitHub
// links an address where a "[" left open before it keeps it text in the
// input, and "<a>e</a>xample" shows "example".
bool isStyleTag(std::string_view tag) {
  tag.remove_prefix(tag.size() > 1 && tag[1] == '/' ? 2 : 1);
  return tag == "em" || tag == "strong" || tag == "del" || tag == "a" || tag.starts_with("a ");
}

// The characters that delimit those styles: where one side shows a style
// and the other its delimiters as text ("i<em>b</em>", "i*b*"), the words
// are the same.
bool isStyleDelimiter(unsigned char c) { return c == '*' || c == '_' || c == '~'; }

// The words of the HTML's text: tags dropped with their attributes, the
// references cmark-gfm writes (&amp; &lt; &gt; &quot;) read as the
// punctuation they are, one space between words; styles and their
// delimiters part no words. An ordered list's items
// show their numbers, which the list's start attribute holds.
std::string visibleWords(std::string_view html) {
  std::string words;
  bool gap = false;
  auto word = [&](std::string_view w) {
    if (!words.empty()) words += ' ';
    words += w;
    gap = true;
  };
  std::vector<int64_t> lists;  // the next number of each open list; -1 for bullets
  for (size_t i = 0; i < html.size(); ++i) {
    const auto c = static_cast<unsigned char>(html[i]);
    if (c == '<') {
      const size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      const std::string_view tag = html.substr(i, end - i);
      if (tag.substr(0, 3) == "<ol") {
        int64_t start = 1;
        const size_t at = tag.find("start=\"");
        if (at != std::string_view::npos) start = std::atoll(std::string(tag.substr(at + 7)).c_str());
        lists.push_back(start);
      } else if (tag.substr(0, 3) == "<ul") {
        lists.push_back(-1);
      } else if ((tag == "</ol" || tag == "</ul") && !lists.empty()) {
        lists.pop_back();
      } else if (tag.substr(0, 3) == "<li" && !lists.empty() && lists.back() >= 0) {
        word(std::to_string(lists.back()++));
      }
      i = end;
      if (!isStyleTag(tag)) gap = true;
    } else if (c == '&' && referenceLength(html.substr(i)) != 0) {
      i += referenceLength(html.substr(i)) - 1;
      gap = true;
    } else if (isWordByte(c)) {
      if (gap && !words.empty()) words += ' ';
      gap = false;
      words += static_cast<char>(c);
    } else if (!isStyleDelimiter(c)) {
      gap = true;
    }
  }
  return words;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// The HTML before the first table and before the paragraph right before
// it: cmark-gfm takes a paragraph's last line for a table's header, where
// the reader wants a paragraph of one line, and what the lines before it
// hold then reads differently too (a link left open there closes in the
// header for one and not for the other).
std::string_view beforeTable(std::string_view html) {
  std::string_view before = html.substr(0, html.find("<table>"));
  while (!before.empty() && (before.back() == '\n' || before.back() == ' ')) before.remove_suffix(1);
  if (before.size() >= 4 && before.substr(before.size() - 4) == "</p>") before = before.substr(0, before.rfind("<p>"));
  return before;
}

// True when the words `whole` begin with the words `start`.
bool beginsWithWords(std::string_view start, std::string_view whole) {
  return whole.substr(0, start.size()) == start && (whole.size() == start.size() || start.empty() ||
                                                     whole[start.size()] == ' ');
}

// Control characters other than LF: cmark-gfm takes them into link
// destinations, which CommonMark forbids, and the writer may delimit
// emphasis beside them with "_", which cannot open there.
bool hasControlCharacters(std::string_view markdown) {
  for (char c : markdown) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\n' && b != '\t' && b != 0) || b == 0x7F) return true;
  }
  return false;
}

// A "[^" whose brackets do not balance on its own line: cmark-gfm drops the
// text between it and a "]" on a later line from its rendering. A code span
// or an autolink may hide a "]" of the line: after a backtick or a "<" the
// brackets count as unbalanced.
bool hasNoteLabelOverLines(std::string_view markdown) {
  for (size_t at = markdown.find("[^"); at != std::string_view::npos; at = markdown.find("[^", at + 1)) {
    int depth = 1;
    size_t i = at + 2;
    bool hidden = false;
    for (; i < markdown.size() && markdown[i] != '\n' && depth > 0; ++i) {
      if (markdown[i] == '\\') {
        // A backslash escapes no line end: the line ends there.
        if (i + 1 < markdown.size() && markdown[i + 1] != '\n') ++i;
      } else if (markdown[i] == '`' || markdown[i] == '<') {
        hidden = true;
      } else if (markdown[i] == '[') {
        ++depth;
      } else if (markdown[i] == ']') {
        --depth;
      }
    }
    if ((depth > 0 || hidden) && markdown.find(']', i) != std::string_view::npos) return true;
  }
  return false;
}

// A footnote reference inside a footnote definition: cmark-gfm numbers the
// notes in the order their references stand in the input, definitions
// where they stand; the writer numbers those of the body first. Any "[^"
// after the first definition, but for a definition's own label, counts.
bool hasReferenceInNoteDefinition(std::string_view markdown) {
  size_t firstDefinition = std::string_view::npos;
  for (size_t at = markdown.find("[^"); at != std::string_view::npos; at = markdown.find("[^", at + 1)) {
    size_t lineStart = at;
    while (lineStart > 0 && markdown[lineStart - 1] != '\n') --lineStart;
    bool label = true;
    for (size_t k = lineStart; k < at; ++k) {
      if (markdown[k] != ' ' && markdown[k] != '>') label = false;
    }
    const size_t close = markdown.find(']', at);
    label = label && close != std::string_view::npos && close + 1 < markdown.size() && markdown[close + 1] == ':';
    if (label) {
      if (firstDefinition == std::string_view::npos) firstDefinition = at;
    } else if (firstDefinition != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// A definition whose title stands on the next line, where more text may
// follow it: cmark-gfm then leaves the title's line to the paragraph but
// keeps the title, where CommonMark (and the reader) defines the link
// without one.
bool hasTitleOnNextLine(std::string_view markdown) {
  for (size_t at = markdown.find("]:"); at != std::string_view::npos; at = markdown.find("]:", at + 1)) {
    size_t next = markdown.find('\n', at);
    if (next == std::string_view::npos) return false;
    ++next;
    while (next < markdown.size() && (markdown[next] == ' ' || markdown[next] == '\t')) ++next;
    if (next < markdown.size() && (markdown[next] == '"' || markdown[next] == '\'' || markdown[next] == '(')) {
      return true;
    }
  }
  return false;
}

// `html` without the titles of its links.
std::string withoutTitles(std::string_view html) {
  std::string out;
  size_t i = 0;
  for (size_t at = html.find(" title=\""); at != std::string_view::npos; at = html.find(" title=\"", i)) {
    const size_t end = html.find('"', at + 8);
    if (end == std::string_view::npos) break;
    out += html.substr(i, at - i);
    i = end + 1;
  }
  out += html.substr(i);
  return out;
}

// An escaped quote ending a line: cmark-gfm may take it for the end of a
// definition's title ("[a]: /u "t\"" defines a title "t\"), where
// CommonMark, and the reader, leave the title open and the line a paragraph.
bool hasTitleEndingInEscape(std::string_view markdown) {
  for (std::string_view end : {"\\\"\n", "\\'\n", "\\)\n"}) {
    if (markdown.find(end) != std::string_view::npos) return true;
  }
  return markdown.ends_with("\\\"") || markdown.ends_with("\\'") || markdown.ends_with("\\)");
}

// Constructs the reader reads differently from cmark-gfm by design, in ways
// that change the words shown: lone CR line ends.
//
// NUL too: cmark-gfm replaces it with U+FFFD as we do, but cuts that
// character in half inside the text of an unmatched "[^" label. And "[\^":
// cmark-gfm's note references garble the text around it ("![\^^]y" renders
// "[^^]y]y", "[\^-1]" renders "[^-1]]").
bool comparable(std::string_view markdown) {
  if (hasControlCharacters(markdown) || markdown.find('\0') != std::string_view::npos) return false;
  if (markdown.find("[\\^") != std::string_view::npos) return false;
  return !hasNoteLabelOverLines(markdown) && !hasReferenceInNoteDefinition(markdown) &&
         !hasTitleEndingInEscape(markdown);
}

// Emphasis, strong and strike inside the same show as one, and so do two
// that touch ("<strong>a</strong><strong>b</strong>" is "<strong>ab</strong>"
// to a reader): the writer may write them either way.
std::string sameStylesMerged(std::string_view html) {
  static constexpr std::string_view kStyles[] = {"em", "strong", "del"};
  int depth[3] = {0, 0, 0};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    bool done = false;
    for (size_t k = 0; k < 3 && !done; ++k) {
      const std::string open = "<" + std::string(kStyles[k]) + ">";
      const std::string close = "</" + std::string(kStyles[k]) + ">";
      if (html.substr(i, open.size()) == open) {
        if (depth[k]++ == 0) {
          // Touching the same style just closed: go on inside it.
          if (out.size() >= close.size() && out.compare(out.size() - close.size(), close.size(), close) == 0) {
            out.resize(out.size() - close.size());
          } else {
            out += open;
          }
        }
        i += open.size();
        done = true;
      } else if (html.substr(i, close.size()) == close) {
        if (depth[k] > 0 && --depth[k] == 0) out += close;
        i += close.size();
        done = true;
      }
    }
    if (!done) out += html[i++];
  }
  return out;
}

// The HTML without emphasis and strong and the characters that delimit
// them. cmark-gfm here remembers where a closer found no opener by the
// closer's character and length alone, where CommonMark keys it by whether
// the closer can open too, as the reader does: "**2*n*n*" is
// "**2<em>n</em>n*" to it and "*<em>2<em>n</em>n</em>" to CommonMark. Where
// emphasis pairs otherwise, the rest must still be alike; a strike whose
// tildes the emphasis crosses then pairs otherwise too, and goes with it.
std::string withoutEmphasis(std::string_view html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    bool tag = false;
    for (std::string_view t : {"<em>", "</em>", "<strong>", "</strong>", "<del>", "</del>"}) {
      if (html.substr(i, t.size()) == t) {
        i += t.size();
        tag = true;
        break;
      }
    }
    if (tag) continue;
    if (html[i] != '*' && html[i] != '_' && html[i] != '~') out += html[i];
    ++i;
  }
  return out;
}

// `html` with every note's and note reference's id ("fn-" or "fnref-" and
// the label, up to the closing quote) the same: the id is the note's
// label, which the writer numbers.
std::string withoutNoteIds(std::string_view html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    const bool note = html.substr(i, 3) == "fn-" || html.substr(i, 6) == "fnref-";
    if (!note || (i > 0 && (html[i - 1] != '"' && html[i - 1] != '#'))) {
      out += html[i++];
      continue;
    }
    const size_t quote = html.find('"', i);
    if (quote == std::string_view::npos) {
      out += html.substr(i);
      break;
    }
    out += html[i + 2] == '-' ? "fn-N" : "fnref-N";
    i = quote;
  }
  return out;
}

// `s` with the references cmark-gfm writes in text read.
std::string decodedHtmlText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    bool done = false;
    for (auto [entity, c] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                             {"&quot;", '"'}, {"&#x27;", '\''}}) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size() - 1;
        done = true;
        break;
      }
    }
    if (!done) out += s[i];
  }
  return out;
}

// `url` as cmark-gfm writes it in an href: bytes outside its safe set
// percent-encoded, "&" and "'" as references.
std::string hrefAttribute(std::string_view url) {
  static constexpr std::string_view kSafe = "-_.+!*(),%#@?=;:/$~";
  std::string out;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || kSafe.find(c) != std::string_view::npos) {
      out += c;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// `html` with every link that shows its own address (as an autolink makes
// it: the href the text, or "http://" or "mailto:" and the text) made its
// text. GitHub links no URL in the text of a "[" left open before it, which
// the reader keeps as text and the writer writes to link where GitHub
// would: an address shown whole is alike, linked or not. One that links
// elsewhere than its text (a backslash taken in) still differs.
std::string withoutAddressLinks(std::string_view html) {
  std::string out;
  size_t i = 0;
  for (size_t at = html.find("<a href=\""); at != std::string_view::npos; at = html.find("<a href=\"", at + 1)) {
    const size_t hrefEnd = html.find('"', at + 9);
    if (hrefEnd == std::string_view::npos || html.substr(hrefEnd, 2) != "\">") continue;
    const size_t textEnd = html.find("</a>", hrefEnd + 2);
    if (textEnd == std::string_view::npos) continue;
    const std::string_view text = html.substr(hrefEnd + 2, textEnd - hrefEnd - 2);
    if (text.find('<') != std::string_view::npos) continue;
    const std::string_view href = html.substr(at + 9, hrefEnd - at - 9);
    const std::string shown = hrefAttribute(decodedHtmlText(text));
    if (href != shown && href != "http://" + shown && href != "mailto:" + shown) continue;
    out += html.substr(i, at - i);
    out += text;
    i = textEnd + 4;
    at = textEnd;
  }
  out += html.substr(i);
  return out;
}

// The HTML with white space runs outside <pre> made one space, none kept
// beside a block tag, and what GitHub shows alike made alike: the line
// breaks that end a code block (the writer drops blank lines there, and
// writes an empty block as one empty line), an empty paragraph, the ids
// of notes, links that show their own address, and a space's reference in
// raw HTML (the writer starts a line of a tag's attributes with one where the
// line would start a block), which a browser reads as the space.
std::string normalizeHtml(std::string_view source) {
  std::string spaced(source);
  for (size_t at = spaced.find("&#32;"); at != std::string::npos; at = spaced.find("&#32;", at + 1)) {
    spaced.replace(at, 5, " ");
  }
  const std::string_view html = spaced;
  static constexpr std::string_view kBlockTags[] = {"p", "li", "ul", "ol", "blockquote", "h1", "h2", "h3", "h4",
                                                    "h5", "h6", "pre", "table", "thead", "tbody", "tr", "th", "td",
                                                    "hr", "div", "section", "br"};
  // True when `text` ends with a block tag (at == npos) or has one at `at`.
  const auto blockTagAt = [](std::string_view text, size_t at) {
    if (at == std::string_view::npos) {
      if (text.empty() || text.back() != '>') return false;
      at = text.rfind('<');
      if (at == std::string_view::npos) return false;
    } else if (at >= text.size() || text[at] != '<') {
      return false;
    }
    size_t i = at + 1;
    if (i < text.size() && text[i] == '/') ++i;
    size_t end = i;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])) != 0) ++end;
    const std::string_view name = text.substr(i, end - i);
    for (std::string_view t : kBlockTags) {
      if (name == t) return true;
    }
    return false;
  };
  std::string collapsed;
  for (size_t i = 0; i < html.size();) {
    // A block's "<pre", a code block's or raw HTML's: one in a paragraph's
    // line is raw HTML before Markdown text, whose spaces the reader makes
    // one, as a browser shows them outside it.
    if ((html.substr(i, 5) == "<pre>" || html.substr(i, 5) == "<pre ") && (i == 0 || html[i - 1] == '\n')) {
      size_t end = html.find("</pre>", i);
      end = end == std::string_view::npos ? html.size() : end;
      // Line breaks that end the code show nothing.
      std::string_view code = html.substr(i, end - i);
      const bool closed = code.ends_with("</code>");
      if (closed) code.remove_suffix(7);
      while (!code.empty() && code.back() == '\n') code.remove_suffix(1);
      collapsed += code;
      if (closed) collapsed += "</code>";
      i = end;
    } else if (html[i] == ' ' || html[i] == '\n' || html[i] == '\t' || html[i] == '\r') {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
      ++i;
    } else {
      collapsed += html[i++];
    }
  }
  std::string out;
  for (size_t i = 0; i < collapsed.size(); ++i) {
    if (collapsed[i] == ' ' && (out.empty() || i + 1 == collapsed.size() ||
                                blockTagAt(out, std::string_view::npos) || blockTagAt(collapsed, i + 1))) {
      continue;
    }
    out += collapsed[i];
  }
  // A line break before or after all of a heading's words shows as
  // nothing, and the writer writes none there.
  for (char level = '1'; level <= '6'; ++level) {
    const std::string open = std::string("<h") + level + ">";
    const std::string close = std::string("</h") + level + ">";
    for (const std::string& edge : {open + "<br />", std::string("<br />") + close}) {
      const std::string kept = edge.front() == '<' && edge[1] == 'h' ? open : close;
      for (size_t at = out.find(edge); at != std::string::npos; at = out.find(edge, at)) out.replace(at, edge.size(), kept);
    }
  }
  // An empty paragraph or quote shows nothing, and the writer writes none.
  for (std::string_view empty : {"<p></p>", "<blockquote></blockquote>"}) {
    for (size_t at = out.find(empty); at != std::string::npos; at = out.find(empty)) out.erase(at, empty.size());
  }
  return sameStylesMerged(withoutAddressLinks(withoutNoteIds(out)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view markdown = ravlin::fuzz::bytesView(data, size);
  BridgeResult* result = convert(markdown);
  if (result == nullptr) return 0;
  ravlin::fuzz::Expectation expectation;
  expectation.output = ravlin::fuzz::Expectation::Output::memory;
  expectation.mayReject = false;
  expectation.inputBytes = data;
  expectation.inputLen = size;
  ravlin::fuzz::checkResult(result, expectation);
  if (ravlin_py_result_status(result) != 0) {
    ravlin_py_result_free(result);
    return 0;
  }
  const std::string output(artifactOf(result));
  ravlin_py_result_free(result);
  // Where the reader departs from cmark-gfm on purpose, the Markdown we
  // write (which follows cmark-gfm's reading) need not read back alike
  // either: neither check applies there.
  if (!comparable(markdown) || !ravlin::isValidUtf8(markdown)) return 0;
  const std::string html = renderHtml(output);
  const std::string words = visibleWords(html);

  const std::string inputHtml = renderHtml(markdown);
  const std::string expected = visibleWords(inputHtml);
  if (!contains(inputHtml, "<table>") && !contains(html, "<table>")) {
    FUZZ_CHECK(expected == words, "input:\n" + std::string(markdown) + "\noutput:\n" + output +
                                      "\nexpected words:\n" + expected + "\ngot words:\n" + words);
    if (sameHtmlAsked()) {
      const bool titles = !hasTitleOnNextLine(markdown);
      const std::string expectedHtml = normalizeHtml(titles ? inputHtml : withoutTitles(inputHtml));
      const std::string gotHtml = normalizeHtml(titles ? html : withoutTitles(html));
      const bool alike = expectedHtml == gotHtml || withoutEmphasis(expectedHtml) == withoutEmphasis(gotHtml);
      FUZZ_CHECK(alike, "input:\n" + std::string(markdown) + "\noutput:\n" + output + "\nexpected HTML:\n" +
                            expectedHtml + "\ngot HTML:\n" + gotHtml);
    }
  } else {
    // Tables differ by design where they start and end (a header is a
    // one-line paragraph, every row holds a bar) and how rows split (every
    // outer bar goes; cells past the header's are dropped), and a row can
    // cut a link or an emphasis in two: only the words before the first
    // table and the paragraph before it are compared, one side's beginning
    // the other's.
    const std::string before = visibleWords(beforeTable(inputHtml));
    const std::string got = visibleWords(beforeTable(html));
    FUZZ_CHECK(beginsWithWords(before, got) || beginsWithWords(got, before),
               "input:\n" + std::string(markdown) + "\noutput:\n" + output + "\nexpected words:\n" + expected +
                   "\ngot words:\n" + words);
  }

  BridgeResult* again = convert(output);
  if (again == nullptr) return 0;
  // Out of memory or a limit may stop the second run.
  if (ravlin_py_result_status(again) == 0) {
    const std::string_view second = artifactOf(again);
    FUZZ_CHECK(visibleWords(renderHtml(second)) == words,
               "a second conversion changed the words of:\n" + output + "\ninto:\n" + std::string(second));
  }
  ravlin_py_result_free(again);
  return 0;
}
