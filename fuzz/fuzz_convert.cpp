// The whole conversion of a bytes input to a memory output, through the C
// interface, with every result checked for consistency.
//
// Input layout: one byte of choices (name, strictness, facets, "from",
// whether to convert twice and compare, and whether to keep the ZIP
// checksums as they came: unless asked to, every ZIP entry gets its true
// checksum first, so that mutated package data reaches the readers), two
// bytes selecting limits, one
// value byte per selected limit, then the document. Small limit values come often,
// so that the refusals and truncations they cause are exercised too, and
// the value a limit's report suggests is tried: the output limit's converts
// to that many bytes, and a tree limit's is not met again.
//
// Built once per format: RAVLIN_FUZZ_FROM is the format's name and
// RAVLIN_FUZZ_NAMES four input names to choose from (its extensions, a name
// without one, another format's), set by fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/limits.h"
#include "fuzz_support.h"
#include "ravlin.h"

#if !defined(RAVLIN_FUZZ_FROM) || !defined(RAVLIN_FUZZ_NAMES)
#error "RAVLIN_FUZZ_FROM and RAVLIN_FUZZ_NAMES name the format under test"
#endif

namespace {

using ravlin::LimitId;

constexpr const char* kNames[4] = {RAVLIN_FUZZ_NAMES};
constexpr const char* kFrom = RAVLIN_FUZZ_FROM;
constexpr const char* kStrict[4] = {"off", "content", "structure", "exact"};

constexpr LimitId kFuzzedLimits[16] = {
    LimitId::max_input_bytes,      LimitId::max_nodes,          LimitId::max_output_bytes,
    LimitId::max_reports_total,    LimitId::max_report_samples, LimitId::max_decoded_text_bytes,
    LimitId::max_depth,            LimitId::max_lowering_work,  LimitId::max_lowering_alternatives,
    LimitId::max_facet_rows,       LimitId::max_manifest_bytes, LimitId::max_manifest_depth,
    LimitId::max_plugin_data_bytes, LimitId::max_scan_chunk_bytes, LimitId::max_resources,
    LimitId::max_entry_name_bytes,
};

// 1..128 one by one, then coarser steps up to about a million.
uint64_t limitFromByte(uint8_t v, LimitId id) {
  uint64_t value = v < 128 ? uint64_t{v} + 1 : uint64_t{v - 127u} * (v - 127u) * 64;
  const uint64_t cap = ravlin::limitInfo(id).hardCap;
  return cap != 0 && value > cap ? cap : value;
}

std::string_view reportsOf(const BridgeResult* result) {
  uint64_t len = 0;
  const uint8_t* json = ravlin_py_result_reports_json(result, &len);
  return json == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(json), len);
}

constexpr std::string_view kOutputTooLarge = "\"code\":\"core.output-too-large\"";

constexpr std::string_view kLimitExceeded = "\"code\":\"core.limit-exceeded\"";

// The value a command in the report of code `code` sets `limit` to, or 0
// when the result has no such report or command.
uint64_t suggestedValue(const BridgeResult* result, std::string_view code, std::string_view limit) {
  const std::string_view reports = reportsOf(result);
  const size_t report = reports.find(code);
  if (report == std::string_view::npos) return 0;
  const std::string command = "\"" + std::string(limit) + "=";
  const size_t at = reports.find(command, report);
  if (at == std::string_view::npos) return 0;
  uint64_t value = 0;
  for (size_t i = at + command.size(); i < reports.size() && reports[i] >= '0' && reports[i] <= '9'; ++i) {
    if (value > UINT64_MAX / 10 - 1) return 0;
    value = value * 10 + static_cast<uint64_t>(reports[i] - '0');
  }
  return value;
}

// `options` with `limit` set to `value`.
std::string withLimit(const std::string& options, std::string_view limit, uint64_t value) {
  std::string out = options;
  const std::string name = "\"" + std::string(limit) + "\":";
  size_t at = out.find(name);
  if (at == std::string::npos) {
    at = out.find("\"limits\":{") + 10;
    out.insert(at, name + std::to_string(value) + (out[at] == '}' ? "" : ","));
    return out;
  }
  at += name.size();
  size_t end = at;
  while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
  out.replace(at, end - at, std::to_string(value));
  return out;
}

// Retries above this many bytes would only slow the fuzzing down.
constexpr uint64_t kMostRetriedOutput = uint64_t{16} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t choices = data[0];
  const unsigned mask = data[1] | (unsigned{data[2]} << 8);
  size_t at = 3;

  std::string options = "{\"schema\":1,\"input\":{\"kind\":\"bytes\",\"name\":\"";
  options += kNames[choices & 3];
  options += "\"},\"output\":{\"kind\":\"memory\",\"artifact_name\":\"out.md\"},\"strict\":\"";
  options += kStrict[(choices >> 2) & 3];
  options += "\"";
  if (choices & 0x10) options += ",\"preserve_facets\":true";
  if (choices & 0x20) {
    options += ",\"from\":\"";
    options += kFrom;
    options += "\"";
  }
  options += ",\"limits\":{";
  ravlin::fuzz::Expectation expectation;
  expectation.output = ravlin::fuzz::Expectation::Output::memory;
  expectation.mayReject = false;
  bool first = true;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    if (at >= size) return 0;
    const LimitId id = kFuzzedLimits[bit];
    if (!first) options += ",";
    first = false;
    options += "\"";
    options += ravlin::limitInfo(id).name;
    options += "\":";
    const uint64_t value = limitFromByte(data[at++], id);
    options += std::to_string(value);
    if (id == LimitId::max_input_bytes) expectation.maxInputBytes = value;
    if (id == LimitId::max_output_bytes) expectation.maxOutputBytes = value;
    if (id == LimitId::max_resources) expectation.maxResources = value;
  }
  options += "}}";

  std::string repaired;
  const uint8_t* input = data + at;
  size_t inputLen = size - at;
  if ((choices & 0x80) == 0) {
    repaired = ravlin::fuzz::withZipChecksums(ravlin::fuzz::bytesView(input, inputLen));
    input = reinterpret_cast<const uint8_t*>(repaired.data());
  }

  BridgeRequest request{};
  request.options_json = reinterpret_cast<const uint8_t*>(options.data());
  request.options_len = options.size();
  request.input_bytes = input;
  request.input_bytes_len = inputLen;

  BridgeResult* result = ravlin_py_convert(&request);
  if (result == nullptr) return 0;  // memory or the thread could not be had
  expectation.inputBytes = input;
  expectation.inputLen = inputLen;
  ravlin::fuzz::checkResult(result, expectation);
  // The output limit's suggestion is the whole artifact's size, known
  // before a byte of it was written: given that limit, the same request
  // converts to exactly that many bytes, or stops at a later limit.
  if (const uint64_t suggested = suggestedValue(result, kOutputTooLarge, "max_output_bytes");
      suggested != 0 && suggested <= kMostRetriedOutput) {
    const std::string retry = withLimit(options, "max_output_bytes", suggested);
    BridgeRequest again = request;
    again.options_json = reinterpret_cast<const uint8_t*>(retry.data());
    again.options_len = retry.size();
    BridgeResult* retried = ravlin_py_convert(&again);
    if (retried != nullptr) {
      uint64_t len = 0;
      ravlin_py_result_artifact(retried, &len);
      if (ravlin_py_result_status(retried) == 0) {
        FUZZ_CHECK(len == suggested, retry);
      } else {
        FUZZ_CHECK(reportsOf(retried).find(kOutputTooLarge) == std::string_view::npos, reportsOf(retried));
      }
      ravlin_py_result_free(retried);
    }
  }
  // A tree limit met is counted through the input: given the value its
  // report suggests, the same request meets that limit no more.
  for (std::string_view limit : {"max_nodes", "max_decoded_text_bytes", "max_facet_rows"}) {
    const uint64_t suggested = suggestedValue(result, kLimitExceeded, limit);
    if (suggested == 0) continue;
    const std::string retry = withLimit(options, limit, suggested);
    BridgeRequest again = request;
    again.options_json = reinterpret_cast<const uint8_t*>(retry.data());
    again.options_len = retry.size();
    BridgeResult* retried = ravlin_py_convert(&again);
    if (retried != nullptr) {
      FUZZ_CHECK(suggestedValue(retried, kLimitExceeded, limit) == 0, reportsOf(retried));
      ravlin_py_result_free(retried);
    }
  }
  if (choices & 0x40) {
    // Equal requests give equal results, byte for byte.
    BridgeResult* again = ravlin_py_convert(&request);
    if (again != nullptr) {
      FUZZ_CHECK(ravlin::fuzz::resultFingerprint(again) == ravlin::fuzz::resultFingerprint(result), "");
      ravlin_py_result_free(again);
    }
  }
  ravlin_py_result_free(result);
  return 0;
}
