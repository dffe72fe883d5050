#include "output/sidecar.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/check.h"
#include "core/display_text.h"
#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/limit_direction.h"
#include "core/utf.h"
#include "core/vec.h"
#include "output/media_naming.h"

namespace ravlin {

namespace {

constexpr std::string_view kManifestSchema = "orvex.ravlin.artifact-manifest";
constexpr int64_t kManifestSchemaVersion = 2;
constexpr size_t kFirstReadChunk = 64 * 1024;

const JsonValue* member(const JsonValue& object, std::string_view key) {
  for (uint32_t i = 0; i < object.count; ++i) {
    if (object.members[i].key == key) return &object.members[i].value;
  }
  return nullptr;
}

bool isObjectWithMembers(const JsonValue* v) { return v != nullptr && v->tag == JsonTag::Object && v->count > 0; }

bool isStringEqual(const JsonValue* v, std::string_view expected) {
  return v != nullptr && v->tag == JsonTag::String && v->string == expected;
}

bool isLowerHexDigest(std::string_view text) {
  if (text.size() != kDigestHexLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The canonical encoding of `value` in `arena`; InvalidJson for anything the
// writer refuses (a string that is not UTF-8, a key twice...).
Result<std::string_view> encodeCanonical(Arena& arena, const JsonValue& value) {
  CanonicalJsonWriter w(arena);
  Status s = writeCanonicalValue(w, value);
  if (s.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (!s.ok()) return Error::InvalidJson;
  auto text = w.finishJsonText();
  if (text.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (!text.ok()) return Error::InvalidJson;
  return *text;
}

// The most containers nested in one another in a JSON text that parses.
uint64_t jsonNesting(std::string_view text) {
  uint64_t depth = 0;
  uint64_t most = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return most;
}

// What max_plugin_data_bytes and max_manifest_depth must be for `text`, one
// of which refused it with `error` (TooLarge or TooDeep): its length or
// that of its canonical encoding, whichever is longer; its nesting, past
// kParserDepthCap when the parser would not follow it. A text that is no
// JSON at all needs its length. Error: OutOfMemory.
Result<uint64_t> preservationNeed(Arena& arena, std::string_view text, Error error) {
  const uint64_t length = text.size();
  if (error == Error::TooLarge && length > UINT32_MAX) return length;
  Arena scratch(arena.backing());
  auto value = parseJsonValue(scratch, text, static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX)),
                              kParserDepthCap);
  if (value.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (error == Error::TooDeep) return value.ok() ? jsonNesting(text) : uint64_t{kParserDepthCap} + 1;
  if (!value.ok()) return length;
  RV_TRY_ASSIGN(std::string_view encoded, encodeCanonical(scratch, **value));
  return std::max<uint64_t>(length, encoded.size());
}

SidecarVerdict untrusted(std::string_view path, SidecarReason reason, uint32_t detail) {
  SidecarVerdict v;
  v.state = SidecarState::untrusted;
  v.problem = SidecarProblem{path, detail, reason};
  return v;
}

struct Checked {
  std::string_view format;
  std::string_view digest;
};

// The members the trust check reads, in the order of their checks; false at
// the first that is missing, of the wrong type or of the wrong value.
bool checkManifestShape(const JsonValue& root, Checked* out) {
  if (root.tag != JsonTag::Object) return false;
  if (!isStringEqual(member(root, "schema"), kManifestSchema)) return false;
  const JsonValue* version = member(root, "schema_version");
  if (version == nullptr || version->tag != JsonTag::Integer || version->integer != kManifestSchemaVersion) {
    return false;
  }
  const JsonValue* artifact = member(root, "artifact");
  if (!isObjectWithMembers(artifact)) return false;
  const JsonValue* format = member(*artifact, "format");
  if (format == nullptr || format->tag != JsonTag::String) return false;
  const JsonValue* digest = member(*artifact, "digest");
  if (!isObjectWithMembers(digest)) return false;
  if (!isStringEqual(member(*digest, "algorithm"), "blake3-256")) return false;
  const JsonValue* value = member(*digest, "value");
  if (value == nullptr || value->tag != JsonTag::String || !isLowerHexDigest(value->string)) return false;
  out->format = format->string;
  out->digest = value->string;
  return true;
}

// The records of "plugins", each data value re-encoded in `scratch`. False
// (invalid) at the first member that breaks a rule. A data value longer
// than max_plugin_data_bytes breaks none: `longest` learns the longest, for
// the caller to judge.
Result<bool> collectPlugins(Arena& scratch, const JsonValue& root, Vec<PluginRecord>& out, uint64_t* longest) {
  const JsonValue* plugins = member(root, "plugins");
  if (plugins == nullptr) return true;
  if (plugins->tag != JsonTag::Object) return false;
  RV_TRY(out.reserve(plugins->count));
  for (uint32_t i = 0; i < plugins->count; ++i) {
    const JsonMember& m = plugins->members[i];
    // The id becomes a key of the next manifest and a text of the Document:
    // it must be UTF-8 now, not fail the conversion later as if a reader
    // had built a bad tree.
    if (!isValidUtf8(m.key)) return false;
    if (!isObjectWithMembers(&m.value)) return false;
    const JsonValue* version = member(m.value, "version");
    if (version == nullptr || version->tag != JsonTag::Integer || version->integer < 0 ||
        version->integer > int64_t{std::numeric_limits<uint32_t>::max()}) {
      return false;
    }
    const JsonValue* data = member(m.value, "data");
    if (data == nullptr) return false;
    auto encoded = encodeCanonical(scratch, *data);
    if (encoded.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (!encoded.ok()) return false;
    *longest = std::max<uint64_t>(*longest, encoded->size());
    RV_TRY(out.push(PluginRecord{m.key, static_cast<uint64_t>(version->integer), *encoded}));
  }
  return true;
}

// Reads the whole sidecar into `buffer`, stopping once max_manifest_bytes
// bytes have arrived. The file is closed before returning.
Status readSidecarBytes(const FileSystem& fs, FileHandle file, uint32_t maxBytes, ByteBuffer& buffer) {
  Status result = kOk;
  uint64_t offset = 0;
  while (buffer.size() < maxBytes) {
    size_t have = buffer.size();
    size_t chunk = have < kFirstReadChunk ? kFirstReadChunk : have;  // doubles the buffer each time
    size_t want = maxBytes - have < chunk ? maxBytes - have : chunk;
    Status grown = buffer.resize(have + want);
    if (!grown.ok()) {
      result = grown;
      break;
    }
    auto got = fs.readAt(fs.context, file, offset, reinterpret_cast<uint8_t*>(buffer.data() + have), want);
    if (!got.ok()) {
      buffer.truncate(have);
      result = got.status();
      break;
    }
    RV_CHECK(*got <= want);
    buffer.truncate(have + *got);
    if (*got == 0) break;
    offset += *got;
  }
  // Nothing was written: a failed close loses nothing.
  (void)fs.closeFile(fs.context, file);
  return result;
}

void appendDecimal(ByteBuffer& out, uint64_t value, Status& status) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  if (status.ok()) status = out.append(digits, static_cast<size_t>(r.ptr - digits));
}

// A sidecar that would be trusted but for limit `id`, which it needs at
// `need` (0: not known).
SidecarVerdict pastLimit(std::string_view path, const Limits& limits, LimitId id, uint64_t need) {
  SidecarVerdict v;
  v.state = SidecarState::pastLimit;
  v.problem = SidecarProblem{path, 0, SidecarReason::invalid};
  v.limit = LimitHit{true, id, limitValue(limits, id), id == LimitId::max_manifest_depth ? kParserDepthCap : UINT32_MAX};
  v.limit.need = need;
  return v;
}

// A sidecar of `size` bytes (0: not known), max_manifest_bytes or more: a
// limit a retry can raise, unless no value of it holds the sidecar.
SidecarVerdict pastManifestBytes(std::string_view path, const Limits& limits, uint64_t size) {
  constexpr uint32_t kMost = std::numeric_limits<uint32_t>::max();
  // A sidecar of exactly max_manifest_bytes bytes is past it.
  if (limits.max_manifest_bytes == kMost || size >= kMost) return untrusted(path, SidecarReason::oversized, kMost);
  return pastLimit(path, limits, LimitId::max_manifest_bytes, size == 0 ? 0 : size + 1);
}

}  // namespace

Result<SidecarVerdict> judgeSidecarText(Arena& arena, std::string_view sidecarPath, std::string_view text,
                                        std::string_view inputDigest, const Limits& limits) {
  RV_CHECK(inputDigest.size() == kDigestHexLength);
  if (text.size() >= limits.max_manifest_bytes) return pastManifestBytes(sidecarPath, limits, text.size());
  // The tree and the re-encoded data stay in scratch until the sidecar is
  // trusted: an untrusted one leaves nothing in the conversion's arena.
  Arena scratch(arena.backing());
  auto root = parseJsonValue(scratch, text, limits.max_manifest_bytes, parserDepthLimit(limits));
  if (root.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (root.error() == Error::TooDeep && limits.max_manifest_depth < kParserDepthCap) {
    // Nested within what the parser follows, the depth is a limit only
    // when the sidecar would be trusted at the depth it needs.
    RV_TRY_ASSIGN(const uint64_t depth, preservationNeed(scratch, text, Error::TooDeep));
    if (depth <= kParserDepthCap) {
      Limits deeper = limits;
      deeper.max_manifest_depth = static_cast<uint32_t>(depth);
      deeper.max_plugin_data_bytes = std::numeric_limits<uint32_t>::max();
      RV_TRY_ASSIGN(const SidecarVerdict at, judgeSidecarText(scratch, sidecarPath, text, inputDigest, deeper));
      if (at.state != SidecarState::trusted) return at;
      return pastLimit(sidecarPath, limits, LimitId::max_manifest_depth, depth);
    }
  }
  if (!root.ok()) return untrusted(sidecarPath, SidecarReason::invalid, 0);

  Checked checked;
  if (!checkManifestShape(**root, &checked)) return untrusted(sidecarPath, SidecarReason::invalid, 0);
  Vec<PluginRecord> plugins(&scratch);
  uint64_t longest = 0;
  RV_TRY_ASSIGN(bool pluginsValid, collectPlugins(scratch, **root, plugins, &longest));
  if (!pluginsValid) return untrusted(sidecarPath, SidecarReason::invalid, 0);
  // Last, so that a sidecar both stale and malformed is called invalid.
  if (checked.digest != inputDigest) return untrusted(sidecarPath, SidecarReason::stale, 0);
  if (longest > limits.max_plugin_data_bytes) {
    // Past the most the limit can be, no retry reads it.
    if (longest > std::numeric_limits<uint32_t>::max()) return untrusted(sidecarPath, SidecarReason::invalid, 0);
    return pastLimit(sidecarPath, limits, LimitId::max_plugin_data_bytes, longest);
  }

  SidecarVerdict v;
  v.state = SidecarState::trusted;
  RV_TRY_ASSIGN(v.artifactFormat, copyText(arena, checked.format));
  std::memcpy(v.artifactDigest, checked.digest.data(), kDigestHexLength);
  if (!plugins.empty()) {
    PluginRecord* records = arena.allocateArray<PluginRecord>(plugins.size());
    if (records == nullptr) return Error::OutOfMemory;
    for (size_t i = 0; i < plugins.size(); ++i) {
      records[i].version = plugins[i].version;
      RV_TRY_ASSIGN(records[i].pluginId, copyText(arena, plugins[i].pluginId));
      RV_TRY_ASSIGN(records[i].data, copyText(arena, plugins[i].data));
    }
    v.plugins = std::span<const PluginRecord>(records, plugins.size());
  }
  return v;
}

Result<SidecarVerdict> readSidecarManifest(Arena& arena, const FileSystem& fs, std::string_view inputPath,
                                           std::string_view inputDigest, const Limits& limits) {
  if (inputPath.empty()) return SidecarVerdict{};
  RV_TRY_ASSIGN(std::string_view path, makeSidecarPath(arena, inputPath));

  auto opened = fs.openRead(fs.context, path);
  if (!opened.ok()) {
    switch (opened.error()) {
      case Error::FileNotFound:
      // An input whose name is too long to take the suffix cannot have a
      // sidecar at all.
      case Error::NameTooLong:
        return SidecarVerdict{};
      case Error::OutOfMemory: return Error::OutOfMemory;
      default: return untrusted(path, SidecarReason::unreadable, static_cast<uint32_t>(opened.error()));
    }
  }
  // Its size, known before it is read, is the value a sidecar past
  // max_manifest_bytes needs.
  if (fs.fileSize != nullptr) {
    const Result<uint64_t> size = fs.fileSize(fs.context, *opened);
    if (size.ok() && *size >= limits.max_manifest_bytes) {
      (void)fs.closeFile(fs.context, *opened);
      return pastManifestBytes(path, limits, *size);
    }
  }
  Arena scratch(arena.backing());
  ByteBuffer bytes(&scratch);
  Status read = readSidecarBytes(fs, *opened, limits.max_manifest_bytes, bytes);
  if (!read.ok()) {
    switch (read.error()) {
      case Error::FileNotFound: return SidecarVerdict{};
      case Error::OutOfMemory: return Error::OutOfMemory;
      default: return untrusted(path, SidecarReason::unreadable, static_cast<uint32_t>(read.error()));
    }
  }
  // Grown since it was measured: how far is not known.
  if (bytes.size() >= limits.max_manifest_bytes) return pastManifestBytes(path, limits, 0);
  return judgeSidecarText(arena, path, bytes.view(), inputDigest, limits);
}

namespace {

// The digest a media entry records: 64 lowercase hexadecimal digits of
// BLAKE3-256, else none.
std::string_view recordedDigest(const JsonValue& entry) {
  const JsonValue* digest = member(entry, "digest");
  if (digest == nullptr || digest->tag != JsonTag::Object) return {};
  if (!isStringEqual(member(*digest, "algorithm"), "blake3-256")) return {};
  const JsonValue* value = member(*digest, "value");
  if (value == nullptr || value->tag != JsonTag::String || !isLowerHexDigest(value->string)) return {};
  return value->string;
}

}  // namespace

Result<MediaListing> listManifestMedia(Arena& arena, const FileSystem& fs, std::string_view path,
                                       std::string_view folderUrl, const Limits& limits) {
  auto opened = fs.openRead(fs.context, path);
  if (!opened.ok()) {
    if (opened.error() == Error::OutOfMemory) return Error::OutOfMemory;
    if (opened.error() == Error::FileNotFound) return MediaListing{};
    return MediaListing{ListingState::unreadable, {}};
  }
  const MediaListing unreadable{ListingState::unreadable, {}};
  Arena scratch(arena.backing());
  ByteBuffer bytes(&scratch);
  Status read = readSidecarBytes(fs, *opened, limits.max_manifest_bytes, bytes);
  if (read.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (!read.ok() || bytes.size() >= limits.max_manifest_bytes) return unreadable;
  auto root = parseJsonValue(scratch, bytes.view(), limits.max_manifest_bytes, parserDepthLimit(limits));
  if (root.error() == Error::OutOfMemory) return Error::OutOfMemory;
  Checked checked;
  if (!root.ok() || !checkManifestShape(**root, &checked)) return unreadable;
  const JsonValue* media = member(**root, "media");
  if (media == nullptr) return MediaListing{ListingState::read, {}};
  if (media->tag != JsonTag::Array) return unreadable;

  Vec<ListedMedia> listed(&arena);
  for (uint32_t i = 0; i < media->count; ++i) {
    const JsonValue& entry = media->items[i];
    if (entry.tag != JsonTag::Object || !isStringEqual(member(entry, "kind"), "embedded")) continue;
    const JsonValue* entryPath = member(entry, "path");
    if (entryPath == nullptr || entryPath->tag != JsonTag::String) continue;
    std::string_view name = entryPath->string;
    if (!name.starts_with(folderUrl) || name.substr(folderUrl.size(), 1) != "/") continue;
    name.remove_prefix(folderUrl.size() + 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
    ListedMedia kept;
    RV_TRY_ASSIGN(kept.name, copyText(arena, name));
    std::string_view digest = recordedDigest(entry);
    if (!digest.empty()) {
      RV_TRY_ASSIGN(kept.digest, copyText(arena, digest));
    }
    RV_TRY(listed.push(kept));
  }
  return MediaListing{ListingState::read, std::span<const ListedMedia>(listed.data(), listed.size())};
}

Result<Report> reportSidecarLimit(Arena& arena, const SidecarVerdict& verdict, std::string_view sourceName) {
  RV_CHECK(verdict.state == SidecarState::pastLimit);
  RV_TRY_ASSIGN(std::string_view path, displayText(arena, verdict.problem.path));
  RV_TRY_ASSIGN(std::string_view source, displayText(arena, sourceName));
  const LimitHit& hit = verdict.limit;
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, hit.value);
  ByteBuffer problem(&arena);
  for (std::string_view piece : {std::string_view("Reading `"), path, std::string_view("`, the manifest beside `"),
                                 source, std::string_view("`, exhausted `"), limitInfo(hit.id).name,
                                 std::string_view("` ("), std::string_view(digits, static_cast<size_t>(written.ptr - digits)),
                                 std::string_view(").")}) {
    RV_TRY(problem.append(piece));
  }
  RV_TRY_ASSIGN(std::span<const Direction> directions,
                limitRetryDirection(arena, hit,
                                    {"Raise the limit if the manifest is trusted",
                                     "If the manifest beside the input is trusted, retry with --limit ",
                                     ": it keeps what an earlier conversion preserved of the source, which a "
                                     "conversion without it would lose."},
                                    sourceName));
  return locatedError("core.limit-exceeded", "A RESOURCE LIMIT WAS HIT", problem.view(),
                      "The conversion stopped and no output file was created.", path,
                      "verify the adjacent manifest", directions, ExitClass::Limit);
}

Result<Report> reportSidecarProblem(Arena& arena, const SidecarProblem& problem, std::string_view sourceName) {
  RV_TRY_ASSIGN(std::string_view path, displayText(arena, problem.path));
  RV_TRY_ASSIGN(std::string_view source, displayText(arena, sourceName));

  Status s = kOk;
  ByteBuffer text(&arena);
  auto add = [&](std::string_view piece) {
    if (s.ok()) s = text.append(piece);
  };
  Direction* direction = arena.allocateArray<Direction>(1);
  if (direction == nullptr) return Error::OutOfMemory;
  *direction = Direction{};
  switch (problem.reason) {
    case SidecarReason::unreadable:
      add("I could not read `");
      add(path);
      add("` while checking `");
      add(source);
      add("` (");
      add(errorName(static_cast<Error>(problem.detail)));
      add(").");
      direction->title = "Make the sidecar readable or remove it";
      direction->explanation =
          "Correct the sidecar's ownership and read permissions. If it is no longer authoritative, remove it and "
          "regenerate the artifact from the original source.";
      break;
    case SidecarReason::oversized:
      add("`");
      add(path);
      add("` reaches max_manifest_bytes (");
      appendDecimal(text, problem.detail, s);
      add(") while checking `");
      add(source);
      add("`.");
      if (problem.detail == std::numeric_limits<uint32_t>::max()) {
        direction->title = "Replace or remove the oversized sidecar";
        direction->explanation =
            "This sidecar exceeds the largest supported manifest limit. Remove it and convert from the original "
            "source, or produce a smaller manifest with only required preservation data.";
      } else {
        uint64_t twice = uint64_t{problem.detail} * 2;
        if (twice > std::numeric_limits<uint32_t>::max()) twice = std::numeric_limits<uint32_t>::max();
        ByteBuffer explanation(&arena);
        Status e = explanation.append("If this sidecar is trusted, retry with --limit max_manifest_bytes=");
        appendDecimal(explanation, twice, e);
        if (e.ok()) e = explanation.append(". Otherwise remove it and regenerate from the original source.");
        RV_TRY(e);
        direction->title = "Raise only the manifest limit or remove the sidecar";
        direction->explanation = explanation.view();
      }
      break;
    case SidecarReason::invalid:
      add("`");
      add(path);
      add("` is not a valid supported ravlin manifest for `");
      add(source);
      add("`.");
      direction->title = "Replace the invalid sidecar";
      direction->explanation =
          "Remove this sidecar and convert again from the original source so ravlin writes the supported schema.";
      break;
    case SidecarReason::stale:
      add("`");
      add(path);
      add("` records a digest that does not match the current bytes of `");
      add(source);
      add("`.");
      direction->title = "Regenerate or remove the stale sidecar";
      direction->explanation =
          "Convert again from the original source to refresh both bytes and digest, or remove the sidecar if the "
          "artifact was intentionally edited by hand.";
      break;
  }
  RV_TRY(s);

  Report r;
  r.code = "core.stale-or-invalid-manifest";
  r.title = "STALE OR INVALID MANIFEST";
  r.problem = text.view();
  r.consequence = "The conversion continued without preservation data; nothing from the manifest was trusted or applied.";
  r.hasLocation = true;
  r.location = Location::path(path, "verify the adjacent manifest");
  r.directions = std::span<const Direction>(direction, 1);
  r.count = 1;
  r.severity = Severity::Warning;
  r.exitClass = ExitClass::Conversion;
  return r;
}

namespace {

// The limit behind `error`, in force and needed; the parser follows no
// nesting deeper than kParserDepthCap, whatever max_manifest_depth says.
LimitHit preservationHit(const Limits& limits, Error error, uint64_t need) {
  const bool bytes = error == Error::TooLarge;
  const LimitId id = bytes ? LimitId::max_plugin_data_bytes : LimitId::max_manifest_depth;
  const uint64_t most = bytes ? limitMaximum(id) : kParserDepthCap;
  LimitHit hit{true, id, limitValue(limits, id), most};
  hit.need = need;
  if (need > most) {
    hit.value = most;
    hit.pastReach = true;
  }
  return hit;
}

}  // namespace

Result<CheckedPreservation> checkPreservationData(Arena& arena, uint32_t dataVersion,
                                                  const EmittedPreservation& emitted, const Limits& limits,
                                                  LimitHit* hit) {
  if (!emitted.emitted) return CheckedPreservation{};
  if (dataVersion == 0 || emitted.version != dataVersion) return Error::VersionMismatch;
  const uint32_t maxBytes = limits.max_plugin_data_bytes;
  // The data is the reader's own: past a limit, what gets it through is
  // worth working out.
  auto refuse = [&](Error error) -> Result<CheckedPreservation> {
    if (hit != nullptr) {
      RV_TRY_ASSIGN(const uint64_t need, preservationNeed(arena, emitted.data, error));
      *hit = preservationHit(limits, error, need);
    }
    return error;
  };
  if (emitted.data.size() > maxBytes) return refuse(Error::TooLarge);
  Arena scratch(arena.backing());
  auto value = parseJsonValue(scratch, emitted.data, maxBytes, parserDepthLimit(limits));
  if (value.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (value.error() == Error::TooDeep) return refuse(Error::TooDeep);
  if (!value.ok()) return Error::InvalidJson;
  RV_TRY_ASSIGN(std::string_view encoded, encodeCanonical(arena, **value));
  // Canonical form can be longer than the text (escapes of control bytes).
  if (encoded.size() > maxBytes) return refuse(Error::TooLarge);
  return CheckedPreservation{emitted.version, encoded, true};
}

}  // namespace ravlin
