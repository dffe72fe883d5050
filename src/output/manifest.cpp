/*
 * Writes the artifact manifest as one canonical JSON object with its members in ascending key
 * order. JSON text made elsewhere (document metadata, facet rows, plugin data) is re-tokenized by
 * RawReplay and fed token by token into the same writer. writeManifest creates a scratch arena on
 * the same backing for display names and unescaped strings, then writeManifestObject calls each
 * section writer in key order. buildManifestMedia pairs each embedded media resource with the next
 * name from naming. mergePluginRecords lets a fresh reader record replace the sidecar's record for
 * that reader, then sorts the records by plugin id.
 */
#include "output/manifest.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/check.h"
#include "core/checked.h"
#include "core/display_text.h"
#include "core/json_writer.h"
#include "core/utf.h"
#include "core/vec.h"
#include "document/document.h"
#include "document/seal.h"

namespace ravlin {

namespace {

// Written as ast.schema and ast.version, and as the manifest's own schema and schema_version.
constexpr std::string_view kManifestSchema = "orvex.ravlin.artifact-manifest";
constexpr std::string_view kAstSchema = "orvex.ravlin.ast";
constexpr int64_t kManifestSchemaVersion = 2;
constexpr int64_t kAstVersion = 2;

// The digest array is not NUL-terminated; the view spans all kDigestHexLength characters.
std::string_view digestText(const char (&digest)[kDigestHexLength]) { return {digest, kDigestHexLength}; }

Status stringMember(CanonicalJsonWriter& w, std::string_view key, std::string_view value) {
  RV_TRY(w.writeKey(key));
  return w.writeString(value);
}

Status integerMember(CanonicalJsonWriter& w, std::string_view key, int64_t value) {
  RV_TRY(w.writeKey(key));
  return w.writeInteger(value);
}

// Names and paths come from the request or the file system and need not be
// UTF-8; the manifest shows them with U+FFFD instead of failing as if a
// reader had produced bad text.
Status nameMember(Arena& arena, CanonicalJsonWriter& w, std::string_view key, std::string_view name) {
  RV_TRY_ASSIGN(std::string_view shown, displayText(arena, name));
  return stringMember(w, key, shown);
}

// ---------------------------------------------------------------------------
// Embedding JSON text made elsewhere.
//
// The text is tokenized once (RFC 8259) and each token is handed to the
// writer, so the embedded value is held to the writer's own rules: nesting
// counts on top of the writer's depth, and the document stays canonical. For
// the texts this system embeds, all made by the canonical writer, the bytes
// come out unchanged.

constexpr bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character, which readHex4 treats as failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a number token that overflowed a double is below 1 in magnitude
// (it underflowed to zero) rather than above the largest double.
bool magnitudeBelowOne(std::string_view number) {
  // Called only for tokens that number() has already checked against the grammar, so each index
  // read here exists.
  size_t i = number[0] == '-' ? 1 : 0;
  int64_t firstDigitExponent;  // decimal exponent of the first significant digit
  if (number[i] != '0') {
    size_t start = i;
    while (i < number.size() && isDigit(number[i])) ++i;
    // The count of integer digits minus one, so "123" gives 2.
    firstDigitExponent = static_cast<int64_t>(i - start) - 1;
  } else {
    ++i;
    // A leading "0" with no fraction gives exponent 0.
    firstDigitExponent = 0;
    if (i < number.size() && number[i] == '.') {
      ++i;
      int64_t zeros = 0;
      while (i < number.size() && number[i] == '0') ++zeros, ++i;
      // "0.001" has two zeros after the point, so its first significant digit is at exponent -3.
      firstDigitExponent = -(zeros + 1);
    }
  }
  while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
  int64_t exponent = 0;
  if (i < number.size()) {
    ++i;
    bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      // Saturate: anything past a billion decides the sign alone.
      if (exponent < 1000000000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // "0.000123e-400" gives -4 + -400 = -404, below one, so it underflowed; "12e400" gives 1 + 400 =
  // 401, so it overflowed.
  return firstDigitExponent + exponent < 0;
}

// Parses with a small state machine and forwards each token to the writer as soon as it is read,
// so a failure midway leaves part of the value already written. Container kinds are kept as one
// bit per level so that closers can be matched and a comma can choose between key and value.
class RawReplay {
 public:
  RawReplay(Arena& scratch, CanonicalJsonWriter& w, std::string_view text) : w_(w), text_(text), buffer_(&scratch) {}
  ~RawReplay() { buffer_.release(); }

  Status run() {
    // valueOrClose and keyOrClose follow '[' and '{' so that empty containers parse; after means a
    // value has just ended.
    enum class Expect : uint8_t { value, valueOrClose, key, keyOrClose, colon, after };
    Expect expect = Expect::value;
    for (;;) {
      skipSpace();
      if (expect == Expect::after) {
        // Once the top-level value ends, only trailing whitespace may remain: "1 2" is rejected.
        if (depth_ == 0) return pos_ == text_.size() ? kOk : Status(Error::InvalidRawJson);
        if (pos_ == text_.size()) return Error::InvalidRawJson;
        char c = text_[pos_++];
        if (c == ',') {
          // "[1,]" fails: after the comma, ']' reaches scalar as a value and is rejected as a
          // number.
          expect = topIsArray() ? Expect::value : Expect::key;
        } else if (c == ']' || c == '}') {
          RV_TRY(close(c));
        } else {
          return Error::InvalidRawJson;
        }
        continue;
      }
      if (pos_ == text_.size()) return Error::InvalidRawJson;
      char c = text_[pos_];
      switch (expect) {
        case Expect::colon:
          if (c != ':') return Error::InvalidRawJson;
          ++pos_;
          expect = Expect::value;
          continue;
        case Expect::keyOrClose:
          if (c == '}') {
            ++pos_;
            RV_TRY(close(c));
            expect = Expect::after;
            continue;
          }
          [[fallthrough]];
        case Expect::key: {
          if (c != '"') return Error::InvalidRawJson;
          RV_TRY_ASSIGN(std::string_view key, readString());
          RV_TRY(w_.writeKey(key));
          expect = Expect::colon;
          continue;
        }
        case Expect::valueOrClose:
          if (c == ']') {
            ++pos_;
            RV_TRY(close(c));
            expect = Expect::after;
            continue;
          }
          [[fallthrough]];
        case Expect::value:
          if (c == '{' || c == '[') {
            ++pos_;
            RV_TRY(open(c == '['));
            expect = c == '[' ? Expect::valueOrClose : Expect::keyOrClose;
            continue;
          }
          RV_TRY(scalar(c));
          expect = Expect::after;
          continue;
        case Expect::after:
          break;
      }
      // Every case either continues or returns; after is handled before the switch.
      RV_UNREACHABLE();
    }
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && isJsonSpace(text_[pos_])) ++pos_;
  }

  // Callers reach this only with depth_ > 0: close checks depth first, and a comma is read only
  // when depth_ != 0.
  bool topIsArray() const { return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

  Status open(bool isArray) {
    // The writer refuses the 4097th level first, so the local stack (sized
    // like the writer's) never overflows.
    RV_TRY(isArray ? w_.beginArray() : w_.beginObject());
    RV_CHECK(depth_ < kJsonMaxDepth);
    // Level 70 uses word 1, bit 6.
    uint64_t bit = uint64_t{1} << (depth_ % 64);
    if (isArray) {
      kinds_[depth_ / 64] |= bit;
    } else {
      kinds_[depth_ / 64] &= ~bit;
    }
    ++depth_;
    return kOk;
  }

  Status close(char c) {
    // A closer of the wrong kind, as in "[1}", or one with nothing open is rejected.
    if (depth_ == 0 || topIsArray() != (c == ']')) return Error::InvalidRawJson;
    --depth_;
    return c == ']' ? w_.endArray() : w_.endObject();
  }

  // Near the end of the text substr returns fewer bytes, so a truncated "tru" fails the
  // comparison.
  Status literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Error::InvalidRawJson;
    pos_ += word.size();
    return kOk;
  }

  Status scalar(char c) {
    switch (c) {
      case '"': {
        RV_TRY_ASSIGN(std::string_view s, readString());
        return w_.writeString(s);
      }
      case 't':
        RV_TRY(literal("true"));
        return w_.writeBool(true);
      case 'f':
        RV_TRY(literal("false"));
        return w_.writeBool(false);
      case 'n':
        RV_TRY(literal("null"));
        return w_.writeNull();
      default:
        return number();
    }
  }

  size_t digitsFrom(size_t i) const {
    while (i < text_.size() && isDigit(text_[i])) ++i;
    return i;
  }

  Status number() {
    size_t start = pos_;
    size_t i = pos_;
    if (i < text_.size() && text_[i] == '-') ++i;
    if (i == text_.size() || !isDigit(text_[i])) return Error::InvalidRawJson;
    // A leading zero takes no further digits: in "01" the '1' is later rejected where a comma or
    // closer is expected.
    i = text_[i] == '0' ? i + 1 : digitsFrom(i);
    bool integral = true;
    if (i < text_.size() && text_[i] == '.') {
      integral = false;
      size_t end = digitsFrom(i + 1);
      // A point needs at least one digit after it: "1." is rejected.
      if (end == i + 1) return Error::InvalidRawJson;
      i = end;
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      integral = false;
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      size_t end = digitsFrom(i);
      if (end == i) return Error::InvalidRawJson;
      i = end;
    }
    pos_ = i;
    std::string_view token = text_.substr(start, i - start);
    // "-0" is what the writer makes of the float -0.0; an integer 0 is "0".
    if (integral && token != "-0") {
      int64_t value;
      // Integers that fit int64 stay integers; 9223372036854775808 does not fit and is written as
      // a float.
      auto r = std::from_chars(token.data(), token.data() + token.size(), value);
      if (r.ec == std::errc{}) return w_.writeInteger(value);
    }
    double value;
    auto r = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars reports both overflow and underflow as out of range. Underflow becomes a zero
    // with the token's sign, and overflow is rejected.
    if (r.ec == std::errc::result_out_of_range) {
      if (!magnitudeBelowOne(token)) return Error::InvalidRawJson;
      value = token[0] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc{} || r.ptr != token.data() + token.size()) {
      return Error::InvalidRawJson;
    }
    return w_.writeFloat(value);
  }

  // Reads the string token at pos_; without escapes it is a view into the
  // text, with escapes a copy in the buffer. The text is valid UTF-8, so
  // only control bytes and escapes need a look.
  Result<std::string_view> readString() {
    RV_CHECK(text_[pos_] == '"');
    size_t i = pos_ + 1;
    size_t runStart = i;
    bool escaped = false;
    // An escaped result lives in buffer_ only until the next readString call, so run hands each
    // key or string to the writer before reading on.
    buffer_.clear();
    for (;;) {
      if (i == text_.size()) return Error::InvalidRawJson;
      auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      // Raw bytes below 0x20 must appear escaped inside a string.
      if (c < 0x20) return Error::InvalidRawJson;
      if (c != '\\') {
        ++i;
        continue;
      }
      escaped = true;
      // Copies the unescaped run before the escape into the buffer.
      RV_TRY(buffer_.append(text_.data() + runStart, i - runStart));
      if (i + 1 == text_.size()) return Error::InvalidRawJson;
      char e = text_[i + 1];
      i += 2;
      char single = 0;
      switch (e) {
        case '"': single = '"'; break;
        case '\\': single = '\\'; break;
        case '/': single = '/'; break;
        case 'b': single = '\b'; break;
        case 'f': single = '\f'; break;
        case 'n': single = '\n'; break;
        case 'r': single = '\r'; break;
        case 't': single = '\t'; break;
        case 'u': {
          int32_t unit = readHex4(i);
          if (unit < 0) return Error::InvalidRawJson;
          i += 4;
          uint32_t codePoint = static_cast<uint32_t>(unit);
          // A surrogate must come as a pair: a lone one has no UTF-8 form,
          // and the parser would refuse the manifest that carried it.
          if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) return Error::InvalidRawJson;
          if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (i + 2 > text_.size() || text_[i] != '\\' || text_[i + 1] != 'u') return Error::InvalidRawJson;
            int32_t low = readHex4(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return Error::InvalidRawJson;
            i += 6;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
          }
          char utf8[4];
          size_t length = encodeUtf8(codePoint, utf8);
          RV_TRY(buffer_.append(utf8, length));
          break;
        }
        default:
          return Error::InvalidRawJson;
      }
      // Only the short escapes set single, and none of them maps to 0.
      if (single != 0) RV_TRY(buffer_.push(single));
      runStart = i;
    }
    std::string_view result;
    if (escaped) {
      RV_TRY(buffer_.append(text_.data() + runStart, i - runStart));
      result = buffer_.view();
    } else {
      // A string without escapes is a view into the text and is not copied.
      result = text_.substr(pos_ + 1, i - pos_ - 1);
    }
    pos_ = i + 1;
    return result;
  }

  int32_t readHex4(size_t at) const {
    // Tests at > size first so that size - at cannot wrap.
    if (at > text_.size() || text_.size() - at < 4) return -1;
    int32_t value = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = hexDigit(text_[at + k]);
      if (d < 0) return -1;
      value = value * 16 + d;
    }
    return value;
  }

  CanonicalJsonWriter& w_;
  std::string_view text_;
  size_t pos_ = 0;
  ByteBuffer buffer_;
  uint32_t depth_ = 0;
  // One bit per nesting level across kJsonMaxDepth / 64 words.
  uint64_t kinds_[kJsonMaxDepth / 64] = {};  // bit set: array
};

// Empty text is InvalidRawJson, and invalid UTF-8 is InvalidUtf8 before any token reaches the
// writer; readString depends on the UTF-8 check.
Status embedRaw(Arena& scratch, CanonicalJsonWriter& writer, std::string_view text) {
  if (text.empty()) return Error::InvalidRawJson;
  if (!isValidUtf8(text)) return Error::InvalidUtf8;
  RawReplay replay(scratch, writer, text);
  return replay.run();
}

// ---------------------------------------------------------------------------
// The manifest's members, in key order.

Status writeFacets(CanonicalJsonWriter& w, Arena& scratch, std::span<const FacetSummary> facets) {
  // Summaries arrive in ascending namespace order, so the namespace keys are already sorted;
  // "rows" is written only when the rows were kept.
  RV_TRY(w.writeKey("facets"));
  RV_TRY(w.beginObject());
  for (const FacetSummary& f : facets) {
    RV_TRY(w.writeKey(f.ns));
    RV_TRY(w.beginObject());
    int64_t count;
    // Stops the process if the count does not fit int64.
    RV_CHECK(tryNarrow(f.count, &count));
    RV_TRY(integerMember(w, "count", count));
    RV_TRY(w.writeKey("digest"));
    RV_TRY(writeDigestJson(w, digestText(f.digest), {}));
    if (!f.rows.empty()) {
      RV_TRY(w.writeKey("rows"));
      RV_TRY(embedRaw(scratch, w, f.rows));
    }
    RV_TRY(w.writeKey("unused"));
    RV_TRY(w.writeBool(f.unused));
    RV_TRY(w.endObject());
  }
  return w.endObject();
}

// Entries follow the document's resource order. Alt is omitted when empty and pixel sizes when 0,
// and the digest scope is "reference" for external resources and "content" for embedded ones.
Status writeMedia(CanonicalJsonWriter& w, Arena& scratch, std::span<const ManifestMediaEntry> media) {
  RV_TRY(w.writeKey("media"));
  RV_TRY(w.beginArray());
  for (const ManifestMediaEntry& m : media) {
    RV_TRY(w.beginObject());
    if (!m.alt.empty()) RV_TRY(stringMember(w, "alt", m.alt));
    RV_TRY(w.writeKey("digest"));
    RV_TRY(writeDigestJson(w, digestText(m.digest), m.external ? "reference" : "content"));
    RV_TRY(stringMember(w, "kind", m.external ? "external" : "embedded"));
    RV_TRY(stringMember(w, "mime", m.mime));
    // Path and source go through nameMember because they may not be UTF-8; alt and mime go to
    // stringMember unchanged.
    RV_TRY(nameMember(scratch, w, "path", m.path));
    if (m.pixelHeight != 0) RV_TRY(integerMember(w, "pixel_height", m.pixelHeight));
    if (m.pixelWidth != 0) RV_TRY(integerMember(w, "pixel_width", m.pixelWidth));
    RV_TRY(nameMember(scratch, w, "source", m.source));
    RV_TRY(w.endObject());
  }
  return w.endArray();
}

// Plugin ids become keys in the given order, so the records must already be sorted, as
// mergePluginRecords leaves them; each version must fit uint32_t.
Status writePlugins(CanonicalJsonWriter& w, Arena& scratch, std::span<const PluginRecord> plugins) {
  RV_TRY(w.writeKey("plugins"));
  RV_TRY(w.beginObject());
  for (const PluginRecord& p : plugins) {
    RV_CHECK(p.version <= std::numeric_limits<uint32_t>::max());
    RV_TRY(w.writeKey(p.pluginId));
    RV_TRY(w.beginObject());
    RV_TRY(w.writeKey("data"));
    RV_TRY(embedRaw(scratch, w, p.data));
    RV_TRY(integerMember(w, "version", static_cast<int64_t>(p.version)));
    RV_TRY(w.endObject());
  }
  return w.endObject();
}

// Keys in ascending order: artifact, ast, document_metadata, facets, media, plugins, reports,
// schema, schema_version, source. Facets and media are omitted when empty; plugins and reports are
// always written, even as empty containers.
Status writeManifestObject(CanonicalJsonWriter& w, Arena& scratch, const ManifestInput& in) {
  RV_TRY(w.beginObject());
  RV_TRY(w.writeKey("artifact"));
  RV_TRY(writeArtifactRefJson(scratch, w, in.artifact));
  RV_TRY(w.writeKey("ast"));
  RV_TRY(w.beginObject());
  RV_TRY(stringMember(w, "schema", kAstSchema));
  RV_TRY(integerMember(w, "version", kAstVersion));
  RV_TRY(w.endObject());
  RV_TRY(w.writeKey("document_metadata"));
  RV_TRY(embedRaw(scratch, w, in.documentMetadata));
  if (!in.facets.empty()) RV_TRY(writeFacets(w, scratch, in.facets));
  if (!in.media.empty()) RV_TRY(writeMedia(w, scratch, in.media));
  RV_TRY(writePlugins(w, scratch, in.plugins));
  RV_TRY(w.writeKey("reports"));
  RV_TRY(w.beginArray());
  for (const Report& r : in.reports) RV_TRY(writeReportJson(r, w, false));
  RV_TRY(w.endArray());
  RV_TRY(stringMember(w, "schema", kManifestSchema));
  RV_TRY(integerMember(w, "schema_version", kManifestSchemaVersion));
  RV_TRY(w.writeKey("source"));
  RV_TRY(writeArtifactRefJson(scratch, w, in.source));
  return w.endObject();
}

}  // namespace

Status writeRawJson(Arena& arena, CanonicalJsonWriter& writer, std::string_view text) {
  return embedRaw(arena, writer, text);
}

// The scope member is omitted when scope is empty, as it is for artifact and facet digests.
Status writeDigestJson(CanonicalJsonWriter& w, std::string_view digest, std::string_view scope) {
  RV_TRY(w.beginObject());
  RV_TRY(stringMember(w, "algorithm", "blake3-256"));
  if (!scope.empty()) RV_TRY(stringMember(w, "scope", scope));
  RV_TRY(stringMember(w, "value", digest));
  return w.endObject();
}

Status writeArtifactRefJson(Arena& arena, CanonicalJsonWriter& w, const ArtifactRef& ref) {
  RV_TRY(w.beginObject());
  RV_TRY(w.writeKey("digest"));
  RV_TRY(writeDigestJson(w, digestText(ref.digest), {}));
  RV_TRY(stringMember(w, "format", ref.format));
  RV_TRY(nameMember(arena, w, "name", ref.name));
  RV_TRY(w.writeKey("plugin"));
  RV_TRY(w.beginObject());
  RV_TRY(stringMember(w, "id", ref.pluginId));
  RV_TRY(w.endObject());
  return w.endObject();
}

Result<std::string_view> writeManifest(Arena& arena, const ManifestInput& input) {
  // Both must be non-empty; empty metadata would also fail in embedRaw.
  RV_CHECK(!input.source.name.empty());
  RV_CHECK(!input.documentMetadata.empty());
  // Replacement names and unescaped strings are needed only while writing.
  Arena scratch(arena.backing());
  // The writer allocates from `arena`, so the returned text lives in `arena` and not in scratch.
  CanonicalJsonWriter w(arena);
  RV_TRY(writeManifestObject(w, scratch, input));
  return w.finishJsonText();
}

Result<std::span<const ManifestMediaEntry>> buildManifestMedia(Arena& arena, const Document& doc,
                                                               std::span<const MediaEntry> media) {
  // One manifest entry per media resource, in the same order.
  const size_t count = doc.mediaResources.size();
  if (count == 0) {
    // A document without media resources must come with no named media.
    RV_CHECK(media.empty());
    return std::span<const ManifestMediaEntry>{};
  }
  ManifestMediaEntry* out = arena.allocateArray<ManifestMediaEntry>(count);
  if (out == nullptr) return Error::OutOfMemory;
  size_t cursor = 0;
  for (size_t i = 0; i < count; ++i) {
    const MediaResource& r = doc.mediaResources[i];
    ManifestMediaEntry e;
    e.source = doc.text(r.name);
    e.mime = doc.text(r.mime);
    e.alt = doc.text(r.alt);
    e.pixelWidth = r.pixel_width;
    e.pixelHeight = r.pixel_height;
    std::memcpy(e.digest, r.digest, kDigestHexLength);
    e.external = r.kind == MediaResourceKind::external;
    if (e.external) {
      // An external resource's path is its source name.
      e.path = e.source;
    } else {
      // Naming gave every embedded resource one entry, in this order.
      RV_CHECK(cursor < media.size());
      e.path = media[cursor++].name;
    }
    out[i] = e;
  }
  // Every named entry must be used: the embedded resources and the media entries must match one
  // for one.
  RV_CHECK(cursor == media.size());
  return std::span<const ManifestMediaEntry>(out, count);
}

Result<std::span<const PluginRecord>> mergePluginRecords(Arena& arena, std::span<const PluginRecord> sidecar,
                                                         std::string_view readerPluginId,
                                                         const CheckedPreservation& fresh) {
  Vec<PluginRecord> list(&arena);
  // Capacity for every sidecar record plus the fresh one.
  RV_TRY(list.reserve(sidecar.size() + 1));
  for (const PluginRecord& r : sidecar) {
    // With a fresh record, the reader's sidecar record is dropped; records of other plugins are
    // kept. Without one, the reader's sidecar record stays.
    if (fresh.present && r.pluginId == readerPluginId) continue;
    RV_TRY(list.push(r));
  }
  if (fresh.present) RV_TRY(list.push(PluginRecord{readerPluginId, fresh.version, fresh.data}));
  // string_view compares as unsigned bytes, a proper prefix first.
  Arena scratch(arena.backing());
  // With this ordering, "a" sorts before "a.b", which sorts before "b". The sort is stable, so
  // records with the same id keep the order they were pushed in.
  RV_TRY(stableSort(scratch, list.span(),
                    [](const PluginRecord& a, const PluginRecord& b) { return a.pluginId < b.pluginId; }));
  return std::span<const PluginRecord>(list.data(), list.size());
}

}  // namespace ravlin
