/*
 * Shared checks for the fuzz targets. A failing check prints the broken condition and aborts.
 * checkResult reads a bridge result through its exports. It parses the reports JSON into a
 * ReportSummary and the manifest into JsonValue trees held in one Arena. It then compares status,
 * exit class, digests and limits with the caller's Expectation. Canonical JSON is tested by
 * parsing the text and writing it again. withZipChecksums rewrites ZIP headers and CRCs so that
 * mutated entries get past the ZIP layer. parseWithCmark feeds Markdown to cmark-gfm, and
 * resultFingerprint flattens a result into one string so two results can be compared.
 */
#include "fuzz_support.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/digest.h"
#include "core/json_value.h"
#include "core/json_writer.h"

namespace ravlin::fuzz {

// Prints "file:line: property broken: condition" and then at most 4096 bytes of the detail. A
// 10000-byte detail shows its first 4096 bytes followed by "...", and an empty detail prints no
// detail line.
void fail(const char* file, int line, const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  if (!detail.empty()) {
    // Bounded: the detail may be a whole reports text.
    const size_t shown = detail.size() < 4096 ? detail.size() : 4096;
    std::fprintf(stderr, "  detail: %.*s%s\n", static_cast<int>(shown), detail.data(),
                 shown < detail.size() ? "..." : "");
  }
  std::abort();
}

// A null pointer gives an empty view whatever the size, so callers may pass an unset length with a
// null pointer. The uint64_t size is narrowed to size_t as it stands.
std::string_view bytesView(const uint8_t* data, uint64_t size) {
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data), static_cast<size_t>(size)};
}

namespace {

// Scans the members in order, so with duplicate keys the first one wins. Any value that is not an
// object has no members and gives null.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (object.tag != JsonTag::Object) return nullptr;
  for (uint32_t i = 0; i < object.count; ++i) {
    if (object.members[i].key == key) return &object.members[i].value;
  }
  return nullptr;
}

// Gives an empty view both when the key is absent and when its value is not a string. Callers
// therefore treat both cases like an empty string.
std::string_view stringMember(const JsonValue& object, std::string_view key) {
  const JsonValue* v = member(object, key);
  return v != nullptr && v->tag == JsonTag::String ? v->string : std::string_view{};
}

// Parses a JSON text the engine wrote; null only when memory ran out.
const JsonValue* parseCanonical(Arena& arena, std::string_view text, const char* what) {
  // The canonical check parses into its own arena. The second parse puts the tree in the caller's
  // arena, so the returned pointer lives as long as that arena. Any failure other than out of
  // memory aborts through FUZZ_CHECK.
  if (!checkCanonicalText(text, what)) return nullptr;
  auto parsed = parseJsonValue(arena, text, UINT32_MAX, kJsonMaxDepth);
  if (!parsed.ok() && parsed.error() == Error::OutOfMemory) return nullptr;
  FUZZ_CHECK(parsed.ok(), text);
  return *parsed;
}

// Any word not listed gives -1, which summarizeReports rejects. An absent "exit_class" reads as
// empty and also gives -1.
int exitClassValue(std::string_view word) {
  if (word == "conversion") return RAVLIN_EXIT_CONVERSION;
  if (word == "usage") return RAVLIN_EXIT_USAGE;
  if (word == "limit") return RAVLIN_EXIT_LIMIT;
  return -1;
}

// An empty text passes, so callers check the length against kDigestHexLength first.
bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// highestErrorClass starts at the conversion class. It is only compared when at least one error
// report was counted.
struct ReportSummary {
  uint32_t errors = 0;
  int highestErrorClass = RAVLIN_EXIT_CONVERSION;
  bool invalidRequest = false;
  bool outOfMemory = false;
  bool truncated = false;
  uint32_t total = 0;
};

// Every report must be an object with a non-empty code, a known severity and exit class, and an
// integer count of at least 1; otherwise the run aborts. Only reports with severity "error" count
// towards errors and the highest exit class. The three flags are set wherever their code appears,
// whatever its severity.
ReportSummary summarizeReports(const JsonValue& reports, std::string_view text) {
  FUZZ_CHECK(reports.tag == JsonTag::Array, text);
  ReportSummary s;
  s.total = reports.count;
  for (uint32_t i = 0; i < reports.count; ++i) {
    const JsonValue& r = reports.items[i];
    FUZZ_CHECK(r.tag == JsonTag::Object, text);
    const std::string_view code = stringMember(r, "code");
    const std::string_view severity = stringMember(r, "severity");
    const int exitClass = exitClassValue(stringMember(r, "exit_class"));
    FUZZ_CHECK(!code.empty(), text);
    FUZZ_CHECK(severity == "note" || severity == "warning" || severity == "error", text);
    FUZZ_CHECK(exitClass >= 0, text);
    const JsonValue* count = member(r, "count");
    FUZZ_CHECK(count != nullptr && count->tag == JsonTag::Integer && count->integer >= 1, text);
    if (severity == "error") {
      ++s.errors;
      if (exitClass > s.highestErrorClass) s.highestErrorClass = exitClass;
    }
    if (code == "bridge.invalid-request") s.invalidRequest = true;
    if (code == "core.out-of-memory") s.outOfMemory = true;
    if (code == "core.reports-truncated") s.truncated = true;
  }
  return s;
}

// The manifest's "<side>.digest.value".
std::string_view recordedDigest(const JsonValue& manifest, std::string_view side) {
  // Any missing step (side, "digest" or "value") gives an empty view. The caller's length check
  // then fails.
  const JsonValue* record = member(manifest, side);
  if (record == nullptr) return {};
  const JsonValue* digest = member(*record, "digest");
  if (digest == nullptr) return {};
  return stringMember(*digest, "value");
}

// A file that cannot be opened aborts. Reading goes on in 4096-byte chunks until fread returns 0,
// so a read error ends the read just as end of file does.
std::string readWholeFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(file != nullptr, path);
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

// The published artifact has the digest its manifest records and parses;
// the manifest is published beside it, the same bytes as the result's.
void checkPublished(const std::string& path, std::string_view recorded, std::string_view manifest) {
  // The file's bytes must hash to the manifest's recorded artifact digest. The
  // "<path>.ravlin.json" file beside it must hold exactly the manifest text, and the artifact must
  // go through parseWithCmark.
  const std::string bytes = readWholeFile(path);
  char digest[kDigestHexLength];
  blake3Hex(bytes.data(), bytes.size(), digest);
  FUZZ_CHECK(recorded == std::string_view(digest, kDigestHexLength), path);
  FUZZ_CHECK(readWholeFile(path + ".ravlin.json") == manifest, manifest);
  parseWithCmark(bytes);
}

}  // namespace

// Copies `text`, dropping the sign of a "-0" token outside strings when the next character is ',',
// ']', '}' or the end of the text. For example, [-0,-0.5,"-0"] becomes [0,-0.5,"-0"], and {"a":-0}
// becomes {"a":0}.
std::string withoutNegativeZeros(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // An escape is copied as a pair, so an escaped quote such as \" does not end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += c;
        out += text[++i];
        continue;
      }
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
               (i + 2 == text.size() || text[i + 2] == ',' || text[i + 2] == ']' || text[i + 2] == '}')) {
      continue;  // "-0" as a whole number token: the sign goes
    }
    out += c;
  }
  return out;
}

// Parses the text, writes it again with the canonical writer and compares the two. Out of memory
// at the parse, the write or the finish returns false instead of aborting. Any other failure
// aborts.
bool checkCanonicalText(std::string_view text, const char* what) {
  Arena arena;
  auto parsed = parseJsonValue(arena, text, UINT32_MAX, kJsonMaxDepth);
  if (!parsed.ok() && parsed.error() == Error::OutOfMemory) return false;
  FUZZ_CHECK(parsed.ok(), text);
  CanonicalJsonWriter writer(arena);
  Status written = writeCanonicalValue(writer, **parsed);
  if (written.error() == Error::OutOfMemory) return false;
  FUZZ_CHECK(written.ok(), what);
  auto again = writer.finishJsonText();
  if (!again.ok() && again.error() == Error::OutOfMemory) return false;
  FUZZ_CHECK(again.ok(), what);
  // A difference is accepted only when it is exactly the negative-zero gap. The re-encoded text
  // must equal `text` with each "-0" token written as "0".
  if (*again != text) FUZZ_CHECK(*again == withoutNegativeZeros(text), text);
  return true;
}

// Walks the ZIP central directory from the end record. Each entry's local header gets the
// directory's method, and its sizes unless bit 3 of its flags is set. The name is copied across
// when both lengths agree. The CRC-32 of the decoded data is written into both headers whenever
// the data decodes completely.
std::string withZipChecksums(std::string_view bytes) {
  std::string out(bytes);
  auto u16 = [&](size_t at) -> uint32_t {
    return static_cast<uint8_t>(out[at]) | (uint32_t{static_cast<uint8_t>(out[at + 1])} << 8);
  };
  auto u32 = [&](size_t at) -> uint64_t { return u16(at) | (uint64_t{u16(at + 2)} << 16); };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // A text under 22 bytes cannot hold the end record. rfind takes the last signature, so an
  // earlier copy inside entry data is passed over.
  const size_t end = out.size() < 22 ? std::string::npos : out.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > out.size()) return out;
  // The entry count is read at offset 10 of the end record, and the directory's start at offset
  // 16.
  const uint64_t count = u16(end + 10);
  uint64_t p = u32(end + 16);
  for (uint64_t i = 0; i < count; ++i) {
    // The walk stops at the first directory record that runs past the buffer or lacks its
    // signature. That record and every later one stay as they were.
    if (p + 46 > out.size() || u32(p) != 0x02014b50) break;
    const uint32_t method = u16(p + 10);
    const uint64_t compressed = u32(p + 20);
    const uint64_t local = u32(p + 42);
    // Each directory record has 46 fixed bytes and then its name, extra and comment. A record with
    // a 5-byte name and no extra or comment puts the next record at p + 51.
    const uint64_t next = p + 46 + u16(p + 28) + u16(p + 30) + u16(p + 32);
    // The local header offset comes from the directory record. A target without a local signature
    // is left alone, and only its CRC step is skipped.
    if (local + 30 <= out.size() && u32(local) == 0x04034b50) {
      // The headers agree, as the ZIP reader requires; the directory's
      // record wins.
      const uint32_t nameLength = u16(p + 28);
      out[local + 8] = out[p + 10];
      out[local + 9] = out[p + 11];
      if ((u16(local + 6) & 8) == 0) {
        put32(local + 18, static_cast<uint32_t>(compressed));
        put32(local + 22, static_cast<uint32_t>(u32(p + 24)));
      }
      if (u16(local + 26) == nameLength && p + 46 + nameLength <= out.size() &&
          local + 30 + nameLength <= out.size()) {
        // memmove allows the two ranges to overlap within the same buffer. The name is copied only
        // when the lengths match, so the data offset does not move.
        std::memmove(&out[local + 30], &out[p + 46], nameLength);
      }
      // The data start uses the local header's own name and extra lengths, since these are what a
      // reader follows.
      const uint64_t data = local + 30 + u16(local + 26) + u16(local + 28);
      if (data + compressed <= out.size()) {
        const auto* in = reinterpret_cast<const Bytef*>(out.data() + data);
        uLong crc = crc32(0, nullptr, 0);
        // A stored entry's CRC always counts as known. A deflated one counts only when its stream
        // reaches its end, and any other method keeps its CRC.
        bool known = method == 0;
        if (method == 0) {
          crc = crc32(crc, in, static_cast<uInt>(compressed));
        } else if (method == 8) {
          // Inflated in pieces, at most 64 MiB: what the targets' limits let through.
          z_stream z{};
          // A window of -15 selects raw deflate with no zlib header, as ZIP entries store it.
          if (inflateInit2(&z, -15) == Z_OK) {
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(compressed);
            Bytef piece[16384];
            uint64_t total = 0;
            for (;;) {
              z.next_out = piece;
              z.avail_out = sizeof piece;
              const int rc = inflate(&z, Z_NO_FLUSH);
              const uInt produced = static_cast<uInt>(sizeof piece - z.avail_out);
              crc = crc32(crc, piece, produced);
              total += produced;
              if (rc == Z_STREAM_END) {
                known = true;
                break;
              }
              // Inflation stops on an error or when a buffer error makes no progress. It also
              // stops past 64 MiB of output, and in every such case the CRCs are not rewritten.
              if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && produced == 0) || total > (64u << 20)) {
                break;
              }
            }
            inflateEnd(&z);
          }
        }
        if (known) {
          // The CRC goes at offset 16 of the directory record and offset 14 of the local header.
          put32(p + 16, static_cast<uint32_t>(crc));
          put32(local + 14, static_cast<uint32_t>(crc));
        }
      }
    }
    p = next;
  }
  return out;
}

namespace {

// 16 KiB is the longest line parseWithCmark will hand to cmark-gfm.
constexpr size_t kMostParsedLine = size_t{16} << 10;

}  // namespace

namespace {

// The document cmark-gfm reads from `markdown` with the table and
// strikethrough extensions, and autolink where asked; null when memory ran
// out. The caller frees it and the parser.
cmark_node* parseGfm(std::string_view markdown, bool autolinks, cmark_parser** parser) {
  // The static initializer registers the core extensions once per process, before the first parser
  // looks them up.
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  FUZZ_CHECK(*parser != nullptr, "");
  // A missing extension aborts. Autolink is skipped when `autolinks` is false, which gives the
  // plain parse used for comparison.
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    if (!autolinks && std::string_view(name) == "autolink") continue;
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    FUZZ_CHECK(extension != nullptr, name);
    cmark_parser_attach_syntax_extension(*parser, extension);
  }
  cmark_parser_feed(*parser, markdown.data(), markdown.size());
  cmark_node* document = cmark_parser_finish(*parser);
  FUZZ_CHECK(document != nullptr, markdown);
  return document;
}

// Every text of the document, in order.
std::string textOf(cmark_node* document) {
  // Adds each text node's literal and a newline for every other node entered, except emphasis and
  // strong. For example, "a *b* c" yields "a b c" with no break, while a link starts on its own
  // line.
  std::string text;
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev != CMARK_EVENT_ENTER) continue;
    if (cmark_node_get_type(node) == CMARK_NODE_TEXT) {
      text += cmark_node_get_literal(node);
    } else if (cmark_node_get_type(node) != CMARK_NODE_EMPH && cmark_node_get_type(node) != CMARK_NODE_STRONG) {
      text += '\n';
    }
  }
  cmark_iter_free(iter);
  return text;
}

// The text of every link that goes where its text says: an autolink's.
std::vector<std::string> autolinkTexts(cmark_node* document) {
  std::vector<std::string> texts;
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* link = cmark_iter_get_node(iter);
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(link) != CMARK_NODE_LINK) continue;
    cmark_node* child = cmark_node_first_child(link);
    if (child == nullptr || cmark_node_next(child) != nullptr || cmark_node_get_type(child) != CMARK_NODE_TEXT) continue;
    const std::string_view url = cmark_node_get_url(link);
    const std::string text = cmark_node_get_literal(child);
    if (url == text || url == "http://" + text || url == "mailto:" + text) texts.push_back(text);
  }
  cmark_iter_free(iter);
  return texts;
}

}  // namespace

void parseWithCmark(std::string_view markdown) {
  // cmark-gfm reads and renders a table row in time that grows with the
  // square of its cells: a row of a few thousand (a span of a thousand
  // columns takes a few bytes of HTML) would take the fuzzer's whole
  // timeout.
  for (size_t at = 0; at < markdown.size();) {
    // The last line needs no newline; its end is the end of the text. For example, a line of 16385
    // bytes returns before any parse.
    size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    if (end - at > kMostParsedLine) return;
    at = end + 1;
  }
  cmark_parser* parser = nullptr;
  cmark_node* document = parseGfm(markdown, true, &parser);
  // The HTML is rendered with the parser's extensions, so table and strikethrough nodes render as
  // well. It is freed with cmark's own allocator, which allocated it.
  char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  FUZZ_CHECK(html != nullptr, markdown);
  cmark_get_default_mem_allocator()->free(html);
  const std::vector<std::string> links = autolinkTexts(document);
  cmark_node_free(document);
  cmark_parser_free(parser);
  // The second, plain parse is needed only when autolinks were found.
  if (links.empty()) return;
  // A link GitHub finds in the text shows text the Markdown holds without
  // it: no escape's backslash, no "<" and nothing of the text around
  // taken into the address.
  document = parseGfm(markdown, false, &parser);
  // Each autolink text must appear somewhere in the plain text of the same Markdown.
  const std::string text = textOf(document);
  cmark_node_free(document);
  cmark_parser_free(parser);
  for (const std::string& link : links) {
    FUZZ_CHECK(text.find(link) != std::string::npos, "the link " + link + " in\n" + std::string(markdown));
  }
}

std::string resultFingerprint(const BridgeResult* result) {
  std::string out =
      std::to_string(ravlin_py_result_status(result)) + " " + std::to_string(ravlin_py_result_exit_class(result));
  using Export = const uint8_t* (*)(const BridgeResult*, uint64_t*);
  for (Export text : {ravlin_py_result_reports_json, ravlin_py_result_manifest_json, ravlin_py_result_source_format,
                      ravlin_py_result_output_format, ravlin_py_result_artifact, ravlin_py_result_artifact_name}) {
    uint64_t len = UINT64_MAX;
    const uint8_t* p = text(result, &len);
    out += len == UINT64_MAX ? "\n<none>" : "\n" + std::to_string(len) + ":";
    if (len != UINT64_MAX) out += bytesView(p, len);
  }
  const uint64_t count = ravlin_py_result_resource_count(result);
  for (uint64_t i = 0; i < count; ++i) {
    ResourceView view{};
    // A resource the bridge refuses to give is skipped. Its name and digest are added with no
    // separator between them.
    if (ravlin_py_result_resource(result, i, &view) != 0) continue;
    out += "\n";
    out += bytesView(view.name, view.name_len);
    out += bytesView(view.digest, view.digest_len);
  }
  return out;
}

void checkResult(const BridgeResult* result, const Expectation& expectation) {
  const uint32_t status = ravlin_py_result_status(result);
  const uint32_t exitClass = ravlin_py_result_exit_class(result);
  // The status must not exceed the rejected value and the exit class must not exceed the limit
  // class.
  FUZZ_CHECK(status <= RAVLIN_REJECTED, "");
  FUZZ_CHECK(exitClass <= RAVLIN_EXIT_LIMIT, "");

  uint64_t reportsLen = 0;
  const uint8_t* reportsPtr = ravlin_py_result_reports_json(result, &reportsLen);
  FUZZ_CHECK(reportsPtr != nullptr, "");
  const std::string_view reportsText = bytesView(reportsPtr, reportsLen);

  // RAVLIN_FUZZ_SHOW=1 prints every result: for checking what seeds reach.
  static const bool show = std::getenv("RAVLIN_FUZZ_SHOW") != nullptr;
  if (show) {
    std::fprintf(stderr, "status %u exit class %u reports %.*s\n", status, exitClass,
                 static_cast<int>(reportsText.size() < 2000 ? reportsText.size() : 2000), reportsText.data());
  }

  Arena arena;
  const JsonValue* reports = parseCanonical(arena, reportsText, "reports JSON");
  if (reports == nullptr) return;  // the checker itself ran out of memory
  const ReportSummary summary = summarizeReports(*reports, reportsText);

  uint64_t len = 0;
  const uint8_t* manifest = ravlin_py_result_manifest_json(result, &len);
  // The length is used only when a manifest pointer came back.
  const std::string_view manifestText = bytesView(manifest, manifest != nullptr ? len : 0);
  if (show && manifest != nullptr) {
    std::fprintf(stderr, "manifest %.*s\n", static_cast<int>(manifestText.size()), manifestText.data());
  }
  uint64_t artifactLen = UINT64_MAX;
  const uint8_t* artifact = ravlin_py_result_artifact(result, &artifactLen);
  const bool hasArtifact = artifactLen != UINT64_MAX;  // the length is set only for an answer
  const std::string_view artifactText = bytesView(artifact, hasArtifact ? artifactLen : 0);
  const uint64_t resources = ravlin_py_result_resource_count(result);
  ResourceView view{};
  // Asking for the resource at index `resources`, one past the last, must answer 1.
  FUZZ_CHECK(ravlin_py_result_resource(result, resources, &view) == 1, "");

  FUZZ_CHECK(resources <= expectation.maxResources, reportsText);
  // Input longer than the caller's limit must fail. The failure shows either an "input-too-large"
  // report or, with no error kept, the truncation note.
  if (expectation.inputBytes != nullptr && expectation.inputLen > expectation.maxInputBytes) {
    FUZZ_CHECK(status == RAVLIN_FAILED, reportsText);
    FUZZ_CHECK(reportsText.find("\"code\":\"core.input-too-large\"") != std::string_view::npos ||
                   (summary.errors == 0 && summary.truncated),
               reportsText);
  }

  switch (status) {
    case RAVLIN_REJECTED:
      FUZZ_CHECK(expectation.mayReject, reportsText);
      FUZZ_CHECK(exitClass == RAVLIN_EXIT_USAGE, reportsText);
      // A rejection carries exactly one report, the invalid-request one, and no manifest,
      // artifact, resources or source format.
      FUZZ_CHECK(summary.total == 1 && summary.invalidRequest, reportsText);
      FUZZ_CHECK(manifest == nullptr && !hasArtifact && resources == 0, reportsText);
      FUZZ_CHECK(ravlin_py_result_source_format(result, &len) == nullptr, reportsText);
      return;
    case RAVLIN_FAILED:
      FUZZ_CHECK(!summary.invalidRequest, reportsText);
      // The error report may itself have been dropped under max_reports_total;
      // only the truncation note then tells of it, and the exit class is the
      // engine's choice.
      FUZZ_CHECK(summary.errors > 0 || summary.truncated, reportsText);
      // With errors kept, the exit class must equal the highest error class. An out-of-memory
      // report must then be the only report.
      if (summary.errors > 0) FUZZ_CHECK(static_cast<int>(exitClass) == summary.highestErrorClass, reportsText);
      if (summary.outOfMemory) {
        FUZZ_CHECK(summary.total == 1 && exitClass == RAVLIN_EXIT_CONVERSION, reportsText);
      }
      FUZZ_CHECK(manifest == nullptr && !hasArtifact && resources == 0, reportsText);
      return;
    default:
      break;
  }

  // Converted.
  FUZZ_CHECK(exitClass == RAVLIN_EXIT_CONVERSION, reportsText);
  FUZZ_CHECK(summary.errors == 0 && !summary.invalidRequest, reportsText);
  FUZZ_CHECK(manifest != nullptr, reportsText);
  FUZZ_CHECK(ravlin_py_result_source_format(result, &len) != nullptr, reportsText);
  FUZZ_CHECK(ravlin_py_result_output_format(result, &len) != nullptr, reportsText);
  const JsonValue* root = parseCanonical(arena, manifestText, "manifest");
  if (root == nullptr) return;
  FUZZ_CHECK(root->tag == JsonTag::Object, manifestText);
  FUZZ_CHECK(stringMember(*root, "schema") == "orvex.ravlin.artifact-manifest", manifestText);
  const std::string_view artifactDigest = recordedDigest(*root, "artifact");
  const std::string_view sourceDigest = recordedDigest(*root, "source");
  FUZZ_CHECK(artifactDigest.size() == kDigestHexLength && isLowerHex(artifactDigest), manifestText);
  FUZZ_CHECK(sourceDigest.size() == kDigestHexLength && isLowerHex(sourceDigest), manifestText);
  // When the caller knows the input bytes, the manifest's source digest must be their BLAKE3 hex.
  if (expectation.inputBytes != nullptr) {
    char digest[kDigestHexLength];
    blake3Hex(expectation.inputBytes, expectation.inputLen, digest);
    FUZZ_CHECK(sourceDigest == std::string_view(digest, kDigestHexLength), manifestText);
  }

  if (expectation.output == Expectation::Output::path) FUZZ_CHECK(!hasArtifact, manifestText);
  if (expectation.output == Expectation::Output::memory) FUZZ_CHECK(hasArtifact, manifestText);
  // With no in-memory artifact there are no resources. When the path is known, the published file
  // and its manifest are checked instead.
  if (!hasArtifact) {
    FUZZ_CHECK(resources == 0, manifestText);
    if (expectation.outputPath != nullptr) checkPublished(expectation.outputPath, artifactDigest, manifestText);
    return;
  }
  // The memory artifact must fit maxOutputBytes and hash to the manifest's artifact digest.
  FUZZ_CHECK(artifactText.size() <= expectation.maxOutputBytes, manifestText);
  char digest[kDigestHexLength];
  blake3Hex(artifactText.data(), artifactText.size(), digest);
  FUZZ_CHECK(artifactDigest == std::string_view(digest, kDigestHexLength), manifestText);
  FUZZ_CHECK(ravlin_py_result_artifact_name(result, &len) != nullptr, manifestText);
  // Every resource index below the count must answer 0, with a non-empty name and a lower-hex
  // digest of full length.
  for (uint64_t i = 0; i < resources; ++i) {
    FUZZ_CHECK(ravlin_py_result_resource(result, i, &view) == 0, manifestText);
    FUZZ_CHECK(view.name != nullptr && view.name_len > 0, manifestText);
    FUZZ_CHECK(view.digest_len == kDigestHexLength && isLowerHex(bytesView(view.digest, view.digest_len)),
               manifestText);
  }
  parseWithCmark(artifactText);
}

}  // namespace ravlin::fuzz
