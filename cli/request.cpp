#include "cli/request.h"

#include "cli/json.h"
#include "cli/limit_table.h"

namespace ravlin::cli {

namespace {

bool isUtf8(std::string_view s) {
  uint32_t cp = 0;
  for (size_t at = 0; at < s.size();) {
    size_t n = decodeUtf8(s, at, cp);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// A text member: a JSON string when it is UTF-8, else the array of its
// bytes, the form the engine takes for names that are not text.
void jsonText(std::string_view text, std::string& out) {
  if (!isUtf8(text)) {
    out += '[';
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0) out += ',';
      out += std::to_string(static_cast<unsigned char>(text[i]));
    }
    out += ']';
    return;
  }
  appendJsonString(text, out);
}

}  // namespace

bool pathUnits(std::string_view what, std::string_view path, std::vector<uint16_t>& units, std::string& error) {
  units.clear();
  if (path.empty()) {
    error = std::string(what) + " is empty";
    return false;
  }
  for (size_t at = 0; at < path.size();) {
    uint32_t cp = 0;
    size_t n = decodeUtf8(path, at, cp);
    if (n == 0) {
      cp = 0xDC00 | static_cast<unsigned char>(path[at]);
      n = 1;
    }
    at += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  if (units.size() > kMaxPathUnits) {
    error = std::string(what) + " is longer than " + std::to_string(kMaxPathUnits) + " UTF-16 code units";
    return false;
  }
  return true;
}

std::string defaultArtifactName(std::string_view source) {
  std::string base(source);
  for (char& c : base) c = c == '\\' ? '/' : c;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base.erase(0, base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  for (char& c : base) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  if (base.empty()) base = "output";
  // Whole characters only, so that a name that was text stays text.
  while (base.size() > kMaxNameBytes - 3) {
    base.pop_back();
    while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
  }
  return base + ".md";
}

uint64_t limitOf(const Invocation& got, std::string_view name) {
  for (const auto& [known, value] : got.limits) {
    if (known == name) return value;
  }
  const LimitRow* row = findLimit(name);
  return row != nullptr ? row->fallback : 0;
}

void setLimit(Invocation& got, std::string_view name, uint64_t value) {
  for (auto& [known, set] : got.limits) {
    if (known == name) {
      set = value;
      return;
    }
  }
  got.limits.emplace_back(std::string(name), value);
}

uint64_t heldMarkdownLimit(std::optional<uint64_t> inputBytes, uint64_t outputLimit) {
  // Markdown is about as long as a text input, up to three times longer
  // for a CSV table, several times a package's compressed text (DOCX,
  // ODT, EPUB, XLSX: as much as the engine unpacks and holds anyway), and
  // far shorter for a package of pictures. Sixteen times the input, at
  // least 16 MiB and at most 256 MiB, holds nearly every Markdown in
  // memory. One that grows past it stops there, is measured to its end by
  // the engine and converted again, spooled: cheap for a small table
  // padded to gigabytes (padding is measured without being written), but
  // for text a second rendering and a second conversion, which is why the
  // bound is generous. An input past 64 MiB is spooled at once: converting
  // it twice would cost more than the spool does. The spool costs most
  // with pictures, each written and synced (bench/stdout_cost.py), and
  // their Markdown is small: up to that size they stay in memory.
  constexpr uint64_t kSmallMarkdown = uint64_t{16} << 20;
  constexpr uint64_t kLargestHeldMarkdown = uint64_t{256} << 20;
  constexpr uint64_t kLargestHeldInput = uint64_t{64} << 20;
  if (!inputBytes || *inputBytes > kLargestHeldInput) return 0;
  uint64_t held = *inputBytes * 16;
  held = held < kSmallMarkdown ? kSmallMarkdown : held > kLargestHeldMarkdown ? kLargestHeldMarkdown : held;
  return held < outputLimit ? held : outputLimit;
}

std::string buildOptions(const Invocation& got, const std::optional<std::string>& inputName,
                         const std::optional<std::string>& artifactName) {
  std::string out = "{\"schema\":1,\"input\":";
  if (inputName) {
    out += "{\"kind\":\"bytes\",\"name\":";
    jsonText(*inputName, out);
    out += '}';
  } else {
    out += "{\"kind\":\"path\"}";
  }
  out += ",\"output\":";
  if (artifactName) {
    out += "{\"kind\":\"memory\",\"artifact_name\":";
    jsonText(*artifactName, out);
    out += '}';
  } else {
    out += "{\"kind\":\"path\"}";
  }
  if (got.fromFormat) {
    out += ",\"from\":";
    jsonText(*got.fromFormat, out);
  }
  if (got.toFormat) {
    out += ",\"to\":";
    jsonText(*got.toFormat, out);
  }
  if (got.strict) {
    out += ",\"strict\":";
    jsonText(*got.strict, out);
  }
  if (!got.limits.empty()) {
    out += ",\"limits\":{";
    for (size_t i = 0; i < got.limits.size(); ++i) {
      if (i > 0) out += ',';
      jsonText(got.limits[i].first, out);
      out += ':' + std::to_string(got.limits[i].second);
    }
    out += '}';
  }
  if (got.overwrite) out += ",\"overwrite\":true";
  if (got.preserveFacets) out += ",\"preserve_facets\":true";
  out += '}';
  return out;
}

}  // namespace ravlin::cli
