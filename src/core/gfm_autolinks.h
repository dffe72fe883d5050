// The addresses GitHub shows as links in running text. Its autolink
// extension (cmark-gfm) finds, in text that no other construct took:
// - URLs: "http://", "https://" or "ftp://" (any case) right after a byte
//   that is no ASCII letter, then a host name, then everything up to white
//   space or "<";
// - host names that begin with "www." at the start of the text or after
//   white space, "*", "_", "~" or "(", likewise up to white space or "<";
// - e-mail addresses: letters, digits and ".+-_" before the "@" (after
//   "mailto:" or "xmpp:" too), a host name with at least one "." after it.
// A host name whose last two labels hold "_" makes no link. Trailing
// punctuation, a ")" that no "(" in the link opens and an entity-like
// "&name;" at the end are left out.
//
// The writer asks where they lie in a text node so that each one reads as
// a link to exactly that address. The scan reads the text as the extension
// reads raw Markdown: every byte as it stands. It is linear in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ravlin {

enum class AutolinkKind : uint8_t { url, www, email };

struct Autolink {
  uint32_t start = 0;  // the link's text is [start, end)
  uint32_t end = 0;
  // url, www: where the link's run stopped (white space, "<" or the end of
  // the text); [end, scanEnd) is the punctuation left out. email: where
  // the scan of its host name stopped.
  uint32_t scanEnd = 0;
  // url: the ":" of "://"; www: the first "w"; email: the "@".
  uint32_t trigger = 0;
  AutolinkKind kind = AutolinkKind::url;
  // email: the destination is "mailto:" and the text (no "mailto:" or
  // "xmpp:" was written before it).
  bool mailto = false;
  // url: a character outside ASCII (or NUL) follows "://", which GitHub
  // refuses when it is punctuation: only a delimited link is sure.
  bool uncertain = false;
};

// What the extension meets after the text. At the very end of the inline
// content it never looks at a host name's last byte, so that "www.a.b_"
// makes a link there and none before a space.
enum class TextEnd : uint8_t { space, end };

// The links in `text`, in order, one per call of next().
class AutolinkScanner {
 public:
  AutolinkScanner(std::string_view text, TextEnd after) : text_(text), after_(after) {}
  bool next(Autolink* found);

 private:
  bool nextLink(Autolink* found);
  bool nextEmail(Autolink* found);

  std::string_view text_;
  TextEnd after_;
  size_t pos_ = 0;         // where the search for URLs and "www." goes on
  bool searched_ = false;  // `ahead_` holds the next URL or "www." link, if `linkAhead_`
  bool linkAhead_ = false;
  Autolink ahead_;
  size_t gapEnd_ = 0;  // e-mail addresses are looked for in text between those links
  size_t mailStart_ = 0;
  size_t mailOffset_ = 0;
  // The last "www." host name refused for "_" in its last two labels:
  // where its scan stopped and its last ".". A "www." inside it (after a
  // "_") is refused too, unless its own "." is that last one.
  size_t refusedStop_ = 0;
  size_t refusedLastDot_ = 0;
};

// The URL whose "://" begins at `colon`, or false.
bool matchUrlAt(std::string_view text, size_t colon, TextEnd after, Autolink* found);
// The "www." link at `at`, or false. The byte before `at` is not looked at.
bool matchWwwAt(std::string_view text, size_t at, TextEnd after, Autolink* found);

// Whether the extension tries a URL at `colon`: a scheme it knows ends
// there, followed by "//" and a letter or digit. It may still refuse the
// host name.
bool triesUrlAt(std::string_view text, size_t colon);
// Whether it tries "www." ending at `dot`, the byte before it allowing one.
bool triesWwwAt(std::string_view text, size_t dot);

// White space as the extension sees it, and the bytes after which it looks
// for "www.".
constexpr bool isAutolinkSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool opensWww(unsigned char c) {
  return isAutolinkSpace(c) || c == '*' || c == '_' || c == '~' || c == '(';
}
// The bytes of an e-mail address's local part.
constexpr bool isEmailLocalByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '_';
}

}  // namespace ravlin
