// The autolink extension's rules, step by step as cmark-gfm takes them: a
// host name's check counts from its second byte and stops one short of the
// inline content's end, and the e-mail scan starts over at a second "@".
// Those details decide links at the edges, so they are kept as they are.
#include "core/gfm_autolinks.h"

#include <cstring>

#include "core/ascii.h"

namespace ravlin {

namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(unsigned char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }
bool isAsciiPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// The inline content as the extension reads it: the text, then (before a
// space) white space and more.
struct Chunk {
  std::string_view text;
  size_t size;  // the text, or the text and two more bytes

  Chunk(std::string_view t, TextEnd after) : text(t), size(t.size() + (after == TextEnd::space ? 2 : 0)) {}
  unsigned char at(size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : ' '; }
};

// A byte a host name may hold besides "_", "." and "-": no white space and
// no punctuation. A byte of a character outside ASCII ends it, at that byte
// or at the next (cmark-gfm takes a character at a time but steps a byte at
// a time), which counts the same; so does NUL, which it reads as U+FFFD.
bool isHostByte(unsigned char c) {
  if (c == 0 || c >= 0x80) return false;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
  return !isAsciiPunct(c);
}

struct DomainCheck {
  size_t length = 0;  // 0: refused
  size_t stop = 0;    // where the check stopped, from `from`
  size_t lastDot = 0; // from `from`; 0: none
};

// The host name at `from` of the chunk; the byte at `from` itself is never
// looked at. Refused when one of its last two labels holds "_", and without
// `allowShort` when it has no ".".
DomainCheck checkDomain(const Chunk& c, size_t from, bool allowShort) {
  DomainCheck r;
  const size_t size = c.size - from;
  size_t i = 1;
  size_t dots = 0;
  size_t underscores1 = 0;  // in the label before the last "."
  size_t underscores2 = 0;  // since the last "."
  for (; i + 1 < size; ++i) {
    const unsigned char b = c.at(from + i);
    if (b == '_') {
      ++underscores2;
    } else if (b == '.') {
      underscores1 = underscores2;
      underscores2 = 0;
      ++dots;
      r.lastDot = i;
    } else if (!isHostByte(b) && b != '-') {
      break;
    }
  }
  r.stop = i;
  if (underscores1 > 0 || underscores2 > 0) return r;
  if (!allowShort && dots == 0) return r;
  r.length = i;
  return r;
}

// The end of the link in the `linkEnd` bytes at `data`: cut at "<", then
// trailing punctuation, ")" without a "(" and "&name;" left out.
size_t trimLinkEnd(const char* data, size_t linkEnd) {
  size_t opening = 0;
  size_t closing = 0;
  for (size_t i = 0; i < linkEnd; ++i) {
    const char c = data[i];
    if (c == '<') {
      linkEnd = i;
      break;
    }
    if (c == '(') ++opening;
    if (c == ')') ++closing;
  }
  while (linkEnd > 0) {
    switch (data[linkEnd - 1]) {
      case ')':
        if (closing <= opening) return linkEnd;
        --closing;
        --linkEnd;
        break;
      case '?':
      case '!':
      case '.':
      case ',':
      case ':':
      case '*':
      case '_':
      case '~':
      case '\'':
      case '"':
        --linkEnd;
        break;
      case ';': {
        if (linkEnd < 2) {
          --linkEnd;
          break;
        }
        size_t newEnd = linkEnd - 2;
        while (newEnd > 0 && isAlpha(static_cast<unsigned char>(data[newEnd]))) --newEnd;
        if (newEnd < linkEnd - 2 && data[newEnd] == '&') {
          linkEnd = newEnd;
        } else {
          --linkEnd;
        }
        break;
      }
      default:
        return linkEnd;
    }
  }
  return linkEnd;
}

// The end of the run a link takes, from `from`: white space or "<".
size_t runEnd(const Chunk& c, size_t from) {
  size_t i = from;
  while (i < c.text.size() && !isAutolinkSpace(static_cast<unsigned char>(c.text[i])) && c.text[i] != '<') ++i;
  return i;
}

// The ASCII letters right before `colon`.
size_t schemeStart(std::string_view text, size_t colon) {
  size_t s = colon;
  while (s > 0 && isAlpha(static_cast<unsigned char>(text[s - 1]))) --s;
  return s;
}

bool knownScheme(std::string_view text, size_t start, size_t colon) {
  const std::string_view scheme = text.substr(start, colon - start);
  return asciiEqualIgnoreCase(scheme, "http") || asciiEqualIgnoreCase(scheme, "https") ||
         asciiEqualIgnoreCase(scheme, "ftp");
}

// "mailto:" or "xmpp:" ends right before the `rewound` bytes that come
// before `at` (the "@"), at most `limit` bytes back, after no letter or
// digit.
bool protocolBefore(std::string_view text, size_t at, size_t rewound, size_t limit, std::string_view protocol) {
  const size_t len = protocol.size();
  if (len > limit - rewound) return false;
  const size_t from = at - rewound - len;
  if (text.substr(from, len) != protocol) return false;
  if (len == limit - rewound) return true;
  return !isAlnum(static_cast<unsigned char>(text[from - 1]));
}

// The byte after "://" may begin a host name: no white space or
// punctuation. A character outside ASCII counts, though it may be
// punctuation (see Autolink::uncertain); so does NUL, which cmark-gfm
// reads as U+FFFD.
bool beginsHost(unsigned char c) { return c >= 0x80 || c == 0 || isHostByte(c); }

}  // namespace

bool triesUrlAt(std::string_view text, size_t colon) {
  if (colon + 3 >= text.size() || text[colon + 1] != '/' || text[colon + 2] != '/') return false;
  if (!beginsHost(static_cast<unsigned char>(text[colon + 3]))) return false;
  return knownScheme(text, schemeStart(text, colon), colon);
}

bool triesWwwAt(std::string_view text, size_t dot) {
  if (dot < 3 || text.substr(dot - 3, 4) != "www.") return false;
  return dot == 3 || opensWww(static_cast<unsigned char>(text[dot - 4]));
}

bool matchUrlAt(std::string_view text, size_t colon, TextEnd after, Autolink* found) {
  const Chunk c(text, after);
  const size_t size = c.size - colon;
  if (size < 4 || c.at(colon + 1) != '/' || c.at(colon + 2) != '/') return false;
  const size_t start = schemeStart(text, colon);
  // Something of a host name after "://", within the inline content.
  if (!knownScheme(text, start, colon) || colon + 3 >= c.size || !beginsHost(c.at(colon + 3))) return false;
  const DomainCheck domain = checkDomain(c, colon + 3, true);
  if (domain.length == 0) return false;
  const size_t run = runEnd(c, colon + 3 + domain.length);
  const size_t linkEnd = trimLinkEnd(text.data() + colon, run - colon);
  if (linkEnd == 0) return false;
  *found = Autolink{static_cast<uint32_t>(start), static_cast<uint32_t>(colon + linkEnd),
                    static_cast<uint32_t>(run), static_cast<uint32_t>(colon), AutolinkKind::url, false};
  const unsigned char first = c.at(colon + 3);
  found->uncertain = first >= 0x80 || first == 0;
  return true;
}

namespace {

// As matchWwwAt, also telling where a refused host name's check stopped.
bool matchWww(const Chunk& c, size_t at, Autolink* found, DomainCheck* domain) {
  if (c.size - at < 4 || c.text.substr(at, 4) != "www.") return false;
  *domain = checkDomain(c, at, false);
  if (domain->length == 0) return false;
  const size_t run = runEnd(c, at + domain->length);
  const size_t linkEnd = trimLinkEnd(c.text.data() + at, run - at);
  if (linkEnd == 0) return false;
  *found = Autolink{static_cast<uint32_t>(at), static_cast<uint32_t>(at + linkEnd), static_cast<uint32_t>(run),
                    static_cast<uint32_t>(at), AutolinkKind::www, false};
  return true;
}

}  // namespace

bool matchWwwAt(std::string_view text, size_t at, TextEnd after, Autolink* found) {
  DomainCheck domain;
  return matchWww(Chunk(text, after), at, found, &domain);
}

bool AutolinkScanner::next(Autolink* found) {
  if (!searched_) {
    linkAhead_ = nextLink(&ahead_);
    searched_ = true;
    gapEnd_ = linkAhead_ ? ahead_.start : text_.size();
  }
  if (nextEmail(found)) return true;
  if (!linkAhead_) return false;
  *found = ahead_;
  pos_ = ahead_.end;
  mailStart_ = ahead_.end;
  mailOffset_ = 0;
  searched_ = false;
  return true;
}

bool AutolinkScanner::nextLink(Autolink* found) {
  const Chunk c(text_, after_);
  for (size_t p = pos_; p < text_.size(); ++p) {
    const char b = text_[p];
    if (b == ':') {
      if (matchUrlAt(text_, p, after_, found)) {
        pos_ = found->end;
        return true;
      }
    } else if (b == 'w' && (p == 0 || opensWww(static_cast<unsigned char>(text_[p - 1])))) {
      // Inside a refused host name only its last label can change the
      // verdict: each other "www." there would be checked to the same end.
      if (p < refusedStop_ && p + 3 != refusedLastDot_) continue;
      DomainCheck domain;
      if (matchWww(c, p, found, &domain)) {
        pos_ = found->end;
        return true;
      }
      if (domain.stop > 0 && p + domain.stop > refusedStop_) {
        refusedStop_ = p + domain.stop;
        refusedLastDot_ = domain.lastDot > 0 ? p + domain.lastDot : 0;
      }
    }
  }
  pos_ = text_.size();
  return false;
}

// The e-mail addresses of the text between links, found as the extension
// looks for them once the links are made: at each "@", back over the local
// part, forward over the host name.
bool AutolinkScanner::nextEmail(Autolink* found) {
  const std::string_view t = text_;
  while (mailStart_ + mailOffset_ < gapEnd_) {
    const size_t remaining = gapEnd_ - mailStart_;
    const size_t from = mailStart_ + mailOffset_;
    const void* hit = std::memchr(t.data() + from, '@', gapEnd_ - from);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
    const size_t maxRewind = at - from;
    bool mailto = true;
    bool xmpp = false;
    size_t rewind = 0;
    for (; rewind < maxRewind; ++rewind) {
      const auto b = static_cast<unsigned char>(t[at - rewind - 1]);
      if (isEmailLocalByte(b)) continue;
      if (b == ':') {
        if (protocolBefore(t, at, rewind, maxRewind, "mailto:")) {
          mailto = false;
          continue;
        }
        if (protocolBefore(t, at, rewind, maxRewind, "xmpp:")) {
          mailto = false;
          xmpp = true;
          continue;
        }
      }
      break;
    }
    if (rewind == 0) {
      mailOffset_ += maxRewind + 1;
      continue;
    }
    const size_t room = remaining - mailOffset_ - maxRewind;  // from the "@" to the gap's end
    size_t linkEnd = 1;
    size_t dots = 0;
    bool again = false;
    for (; linkEnd < room; ++linkEnd) {
      const auto b = static_cast<unsigned char>(t[at + linkEnd]);
      if (isAlnum(b)) continue;
      if (b == '@') {
        // Another "@": the search starts over right after the first.
        again = true;
        break;
      }
      if (b == '.' && linkEnd + 1 < room && isAlnum(static_cast<unsigned char>(t[at + linkEnd + 1]))) {
        ++dots;
      } else if (b == '/' && xmpp) {
        continue;
      } else if (b != '-' && b != '_') {
        break;
      }
    }
    if (again) {
      mailOffset_ += maxRewind + 1;
      continue;
    }
    const auto last = static_cast<unsigned char>(t[at + linkEnd - 1]);
    if (linkEnd < 2 || dots == 0 || (!isAlpha(last) && last != '.')) {
      mailOffset_ += maxRewind + linkEnd;
      continue;
    }
    const size_t scanned = linkEnd;
    linkEnd = trimLinkEnd(t.data() + at, linkEnd);
    if (linkEnd == 0) {
      mailOffset_ += maxRewind + 1;
      continue;
    }
    *found = Autolink{static_cast<uint32_t>(at - rewind), static_cast<uint32_t>(at + linkEnd),
                      static_cast<uint32_t>(at + scanned), static_cast<uint32_t>(at), AutolinkKind::email, mailto};
    mailStart_ = at + linkEnd;
    mailOffset_ = 0;
    return true;
  }
  mailStart_ = gapEnd_;
  mailOffset_ = 0;
  return false;
}

}  // namespace ravlin
