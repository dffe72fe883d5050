// Request and options decoding, and the filling of the result.
#include <cstring>

#include "bridge/result.h"
#include "core/settings.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "pipeline/conversion.h"
#include "ravlin.h"

namespace ravlin {

namespace {

// The same bound the header gives for options_len; it is also handed to the JSON parser as its
// length limit, both here and for number strings.
constexpr uint64_t kMaxOptionsBytes = 1048576;
// decodeRequestPath accepts 1 to this many UTF-16 code units, matching the header.
constexpr uint64_t kMaxPathUnits = 32768;
// Counted in bytes, not characters; validName enforces it for input and artifact names.
constexpr size_t kMaxNameBytes = 1024;
// Valid options nest three levels at most; anything deeper is refused anyway.
constexpr uint32_t kOptionsDepth = 16;

// Takes an Integer or an integral Float within 0..max, for example 255 for one byte of a text
// array or UINT32_MAX for the schema; `out` is written only on success, and every other tag fails.
bool jsonNumberAsU32(const JsonValue& v, uint64_t max, uint64_t* out) {
  if (v.tag == JsonTag::Integer) {
    if (v.integer < 0 || static_cast<uint64_t>(v.integer) > max) return false;
    *out = static_cast<uint64_t>(v.integer);
    return true;
  }
  if (v.tag == JsonTag::Float) {
    // 1.0 and 1e0 count as 1; anything with a fraction does not.
    double d = v.number;
    // Written as a negated test so NaN, for which every comparison is false, fails too, as do
    // negatives and infinity.
    if (!(d >= 0 && d <= static_cast<double>(max))) return false;
    auto whole = static_cast<uint64_t>(d);
    // The cast truncates, so a fraction shows up on the way back: 2.5 becomes 2, and 2.0 differs
    // from 2.5.
    if (static_cast<double>(whole) != d) return false;
    *out = whole;
    return true;
  }
  return false;
}

// A number, or a string holding exactly one JSON number, that is integral
// and within 0..max.
bool decodeIntegerMember(Arena& scratch, const JsonValue& v, uint64_t max, uint64_t* out) {
  // Non-strings go straight to the number check.
  if (v.tag != JsonTag::String) return jsonNumberAsU32(v, max, out);
  std::string_view s = v.string;
  // Only the ends are checked: " 7", "7 ", "+7" and "true" fail here, while "-3" passes but is
  // then refused by the range check, and "1e0" passes and counts as 1.
  if (s.empty() || !(s.front() == '-' || (s.front() >= '0' && s.front() <= '9'))) return false;
  if (!(s.back() >= '0' && s.back() <= '9')) return false;
  // Depth 1 allows a lone scalar, so "[1]" or "{}" inside the string does not decode.
  auto parsed = parseJsonValue(scratch, s, static_cast<uint32_t>(kMaxOptionsBytes), 1);
  return parsed.ok() && jsonNumberAsU32(**parsed, max, out);
}

// A string, or an array of byte values (each decoded like an integer).
bool decodeTextMember(Arena& arena, Arena& scratch, const JsonValue& v, std::string_view* out, Error* error) {
  // A string comes back as a view into the parsed tree, so it lives only as long as the arena that
  // tree was parsed into.
  if (v.tag == JsonTag::String) {
    *out = v.string;
    return true;
  }
  if (v.tag != JsonTag::Array) return false;
  // An empty array gives empty text without allocating.
  if (v.count == 0) {
    *out = {};
    return true;
  }
  // Callers in this file pass scratch for both arenas, so these bytes go away with the tree.
  char* bytes = arena.allocateArray<char>(v.count);
  if (bytes == nullptr) {
    *error = Error::OutOfMemory;
    return false;
  }
  for (uint32_t i = 0; i < v.count; ++i) {
    uint64_t b;
    // A bad element leaves `error` as the caller set it, so it is refused as InvalidRequest; only
    // a failed allocation turns it into OutOfMemory.
    if (!decodeIntegerMember(scratch, v.items[i], 255, &b)) return false;
    bytes[i] = static_cast<char>(b);
  }
  *out = {bytes, v.count};
  return true;
}

// Refuses control bytes, DEL, slash and backslash; every byte from 0x80 up passes, since the text
// is not checked as UTF-8 here.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
  }
  return true;
}

// The views point into scratch; hasName tells a missing or null name apart from an empty one.
struct Endpoint {
  std::string_view kind;
  bool hasName = false;
  std::string_view name;
};

// "input" {"kind", "name"} and "output" {"kind", "artifact_name"}.
Status parseEndpoint(Arena& scratch, const JsonValue& v, std::string_view nameKey, Endpoint* endpoint) {
  // Members may come in any order, a repeated key overwrites the earlier one, and any key other
  // than these two is refused as UnknownField.
  if (v.tag != JsonTag::Object) return Error::InvalidRequest;
  bool hasKind = false;
  Error error = Error::InvalidRequest;
  for (uint32_t i = 0; i < v.count; ++i) {
    const JsonMember& m = v.members[i];
    if (m.key == "kind") {
      if (!decodeTextMember(scratch, scratch, m.value, &endpoint->kind, &error)) return error;
      hasKind = true;
    } else if (m.key == nameKey) {
      if (m.value.tag == JsonTag::Null) continue;
      if (!decodeTextMember(scratch, scratch, m.value, &endpoint->name, &error)) return error;
      endpoint->hasName = true;
    } else {
      return Error::UnknownField;
    }
  }
  // The name is optional here; each kind that needs one checks it.
  return hasKind ? kOk : Error::MissingField;
}

Status parseInputSpec(Arena& scratch, const JsonValue& v, Endpoint* endpoint) { return parseEndpoint(scratch, v, "name", endpoint); }
Status parseOutputSpec(Arena& scratch, const JsonValue& v, Endpoint* endpoint) {
  return parseEndpoint(scratch, v, "artifact_name", endpoint);
}

Status decodeBool(const JsonValue& v, bool* out) {
  if (v.tag != JsonTag::Bool) return Error::InvalidRequest;
  *out = v.boolean;
  return kOk;
}

// The text is decoded in scratch and then copied into `arena`, because scratch is released when
// decodeOptions returns.
Status decodeOptionalText(Arena& arena, Arena& scratch, const JsonValue& v, OptionalText* out) {
  if (v.tag == JsonTag::Null) {
    *out = {};
    return kOk;
  }
  Error error = Error::InvalidRequest;
  std::string_view text;
  if (!decodeTextMember(scratch, scratch, v, &text, &error)) return error;
  RV_TRY_ASSIGN(out->text, copyText(arena, text));
  out->present = true;
  return kOk;
}

// Every refusal comes back as an error other than OutOfMemory.
Status decodeOptions(BridgeResult& result, const BridgeRequest& request, ConversionSettings& settings) {
  Arena& arena = result.requestArena;
  // 1-3: present, bounded, copied, UTF-8.
  if (request.options_json == nullptr || request.options_len > kMaxOptionsBytes) return Error::InvalidRequest;
  auto len = static_cast<size_t>(request.options_len);
  // Copied into the result's arena so the caller may free its buffer once the call returns.
  RV_TRY_ASSIGN(std::string_view options,
                copyText(arena, {reinterpret_cast<const char*>(request.options_json), len}));
  if (!isValidUtf8(options)) return Error::InvalidRequest;

  // 4: the tree and every decoding scratch go when this call ends.
  Arena scratch(arena.backing());
  auto parsed = parseJsonValue(scratch, options, static_cast<uint32_t>(kMaxOptionsBytes), kOptionsDepth);
  // Every parse failure except OutOfMemory becomes InvalidRequest, so only a real allocation
  // failure takes the no-handle path.
  if (!parsed.ok()) return parsed.error() == Error::OutOfMemory ? Error::OutOfMemory : Error::InvalidRequest;
  const JsonValue& root = **parsed;
  if (root.tag != JsonTag::Object) return Error::InvalidRequest;

  bool hasSchema = false;
  uint64_t schema = 0;
  // Input, output and limits are only noted during the loop and decoded after it, once the schema
  // has been checked.
  const JsonValue* input = nullptr;
  const JsonValue* output = nullptr;
  const JsonValue* limits = nullptr;
  // Strictness defaults to "off" when the member is absent.
  std::string_view strict = "off";
  for (uint32_t i = 0; i < root.count; ++i) {
    const JsonMember& m = root.members[i];
    const std::string_view key = m.key;
    // decodeTextMember changes this only for OutOfMemory, so a bad strict value is refused as
    // InvalidRequest.
    Error error = Error::InvalidRequest;
    if (key == "schema") {
      if (!decodeIntegerMember(scratch, m.value, UINT32_MAX, &schema)) return Error::InvalidRequest;
      hasSchema = true;
    } else if (key == "input") {
      input = &m.value;
    } else if (key == "output") {
      output = &m.value;
    } else if (key == "to") {
      RV_TRY(decodeOptionalText(arena, scratch, m.value, &settings.to));
    } else if (key == "from") {
      RV_TRY(decodeOptionalText(arena, scratch, m.value, &settings.from));
    } else if (key == "strict") {
      if (!decodeTextMember(scratch, scratch, m.value, &strict, &error)) return error;
    } else if (key == "limits") {
      limits = &m.value;
    } else if (key == "overwrite") {
      RV_TRY(decodeBool(m.value, &settings.overwrite));
    } else if (key == "preserve_facets") {
      RV_TRY(decodeBool(m.value, &settings.preserveFacets));
    } else {
      return Error::UnknownField;
    }
  }
  // 5: schema.
  if (!hasSchema || input == nullptr || output == nullptr) return Error::MissingField;
  if (schema != 1) return Error::InvalidRequest;

  // 6: input.
  Endpoint in;
  RV_TRY(parseInputSpec(scratch, *input, &in));
  if (in.kind == "path") {
    settings.inputKind = InputKind::Path;
    RV_TRY_ASSIGN(settings.input, decodeRequestPath(arena, request.input_path, request.input_path_len));
  } else if (in.kind == "bytes") {
    if (!in.hasName || !validName(in.name)) return Error::InvalidRequest;
    // A null pointer is accepted only with length 0. The bytes are not copied; the view is valid
    // because ravlin_py_convert waits for the conversion.
    if (request.input_bytes == nullptr && request.input_bytes_len != 0) return Error::InvalidRequest;
    settings.inputKind = InputKind::Bytes;
    settings.inputBytes = {request.input_bytes, static_cast<size_t>(request.input_bytes_len)};
    // For byte input, settings.input holds the given name rather than a path.
    RV_TRY_ASSIGN(settings.input, copyText(arena, in.name));
  } else {
    return Error::InvalidRequest;
  }

  // 7: output.
  Endpoint out;
  RV_TRY(parseOutputSpec(scratch, *output, &out));
  if (out.kind == "memory") {
    // Memory output needs a valid artifact_name; path output ignores the name and takes
    // request.output_path.
    if (!out.hasName || !validName(out.name)) return Error::InvalidRequest;
    settings.destination = OutputDestination::Memory;
    RV_TRY_ASSIGN(settings.output, copyText(arena, out.name));
  } else if (out.kind == "path") {
    settings.destination = OutputDestination::Path;
    RV_TRY_ASSIGN(settings.output, decodeRequestPath(arena, request.output_path, request.output_path_len));
  } else {
    return Error::InvalidRequest;
  }

  // 8: strictness, matched exactly.
  if (strict == "off") settings.strict = StrictLevel::Off;
  else if (strict == "content") settings.strict = StrictLevel::Content;
  else if (strict == "structure") settings.strict = StrictLevel::Structure;
  else if (strict == "exact") settings.strict = StrictLevel::Exact;
  else return Error::InvalidRequest;

  // 9: limits.
  RV_TRY_ASSIGN(settings.limits, decodeLimits(limits));
  return kOk;
}

constexpr Direction kInvalidRequestDirections[] = {{
    "Reinstall the ravlin distribution",
    "The installed Python layer and native bridge disagree; reinstall the package so both come from one release.",
}};

constexpr Report makeInvalidRequestReport() {
  Report r;
  r.code = "bridge.invalid-request";
  r.title = "THE BRIDGE REQUEST IS MALFORMED";
  r.problem = "The request structure or options JSON does not match this bridge's ABI schema.";
  r.consequence = "The conversion did not start, and no output or manifest was created.";
  r.directions = kInvalidRequestDirections;
  r.count = 1;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Usage;
  return r;
}
constexpr Report kInvalidRequestReport = makeInvalidRequestReport();

// Returns kOk so the caller still gets a handle; completed stays false, so the manifest, format
// and artifact exports answer nothing for it.
Status reject(BridgeResult& result) {
  // Decoding may have left texts behind; the rejection owns only its report.
  result.requestArena.releaseAll();
  RV_TRY_ASSIGN(result.reportsJson, writeReportsJson(result.requestArena, {&kInvalidRequestReport, 1}));
  return kOk;
}

// Releasing the output arena also drops the collector's reports, so the static out-of-memory
// report replaces them and every output field is reset.
void setOutOfMemoryResult(BridgeResult& result) {
  result.outputArena.releaseAll();
  result.reports = FinishedReports{&outOfMemoryReport(), 1};
  result.hasManifest = false;
  result.manifestJson = {};
  result.outcome = ConversionOutcome{};
  result.status = 1;
  result.exitClass = 0;
}

}  // namespace

Result<std::string_view> decodeRequestPath(Arena& arena, const uint16_t* units, uint64_t count) {
  // Every check runs before anything is allocated.
  if (units == nullptr || count < 1 || count > kMaxPathUnits) return Error::InvalidRequest;
  auto n = static_cast<size_t>(count);
  // The caller's buffer may be unaligned or go away: copy the units first.
  auto* copy = arena.allocateArray<uint16_t>(n);
  if (copy == nullptr) return Error::OutOfMemory;
  std::memcpy(copy, units, n * sizeof(uint16_t));
  // The copy is converted to WTF-8, which keeps unpaired surrogates instead of refusing them; an
  // embedded NUL is refused only after conversion.
  RV_TRY_ASSIGN(std::string_view path, utf16ToWtf8(arena, copy, n));
  if (path.find('\0') != std::string_view::npos) return Error::InvalidRequest;
  return path;
}

Status decodeRequestAndConvert(BridgeResult& result, const BridgeRequest& request) {
  ConversionSettings settings;
  Status decoded = decodeOptions(result, request, settings);
  // An OutOfMemory status makes the export free the result and return null; every other refusal
  // becomes a rejected handle.
  if (decoded.error() == Error::OutOfMemory) return Error::OutOfMemory;
  if (!decoded.ok()) return reject(result);
  // The first-use cache is set only for a thread's first conversion; the plain cache is passed
  // every time.
  if (result.firstOfCache) settings.firstUseCache = result.cache;
  settings.cache = result.cache;

  // 11-12: the conversion, under its own collector in the output arena.
  ReportCollector collector(result.outputArena, settings.limits.max_report_samples,
                            settings.limits.max_reports_total);
  StreamState stream = StreamState::NotStream;
  ConversionOutcome outcome;
  const FileSystem fs = posixFileSystem();
  DriverResult driven = runConversion(result.outputArena, fs, settings, collector, stream, outcome);
  switch (driven.error) {
    case Error::None:
    case Error::Failed: {
      bool converted = driven.error == Error::None;
      ExitClass exitClass = ExitClass::Conversion;
      // If no error report names an exit class, it stays Conversion.
      if (!converted) (void)collector.highestErrorExitClass(&exitClass);
      result.status = converted ? 0 : 1;
      result.exitClass = static_cast<uint32_t>(exitClass);
      auto finished = collector.finishReports();
      // If finishing the reports fails, the out-of-memory report stands in, while status and exit
      // class stay as set.
      result.reports = finished.ok() ? *finished : FinishedReports{&outOfMemoryReport(), 1};
      if (converted) {
        result.hasManifest = true;
        result.manifestJson = driven.manifestJson;
        result.outcome = outcome;
      }
      break;
    }
    case Error::OutOfMemory:
      setOutOfMemoryResult(result);
      break;
    default:
      // runConversion is relied on to return only None, Failed or OutOfMemory.
      RV_UNREACHABLE();
  }
  result.stream = stream;
  result.statusByte = static_cast<uint8_t>(result.status);
  result.exitClassByte = static_cast<uint8_t>(result.exitClass);
  // Set for both converted and failed runs; the exports check it before answering manifest or
  // artifact calls.
  result.completed = true;

  // 14: the reports JSON; a text that cannot be written fails the call.
  RV_TRY_ASSIGN(result.reportsJson, writeReportsJson(result.requestArena, result.reports.span()));
  return kOk;
}

}  // namespace ravlin
