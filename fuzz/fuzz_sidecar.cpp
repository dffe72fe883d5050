// The sidecar trust check and the preservation-data check on arbitrary
// bytes.
//
// Input layout: three bytes choosing max_manifest_bytes, max_manifest_depth
// and max_plugin_data_bytes, then the sidecar text. Properties:
// - a text of max_manifest_bytes or more is past that limit, needing a
//   byte more than it has (oversized when no value takes it), nothing else
//   is oversized;
// - a sidecar past a limit, judged again with that limit at the value it
//   needs, is past it no more: past its depth or data limit, it is then
//   trusted or past another limit (its size says nothing of its text,
//   which is not read past max_manifest_bytes);
// - a trusted sidecar records the input's digest, and every plugin record
//   carries canonical JSON within max_plugin_data_bytes;
// - the warning for an untrusted sidecar writes as reports JSON;
// - preservation data that passes its check is canonical JSON;
// - read as the manifest of a previous output, it lists only single names
//   inside the media folder, each with no digest or a well-formed one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/arena.h"
#include "core/digest.h"
#include "core/limits.h"
#include "core/report.h"
#include "fuzz_support.h"
#include "output/sidecar.h"

namespace {

using ravlin::Arena;
using ravlin::Error;

// The digest of the empty input: the seeds' sidecars record it.
constexpr std::string_view kInputDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
constexpr std::string_view kSidecarPath = "/in/a.md.ravlin.json";

// 0 keeps the default; 1..127 one by one, then coarser, then the widest.
uint32_t sizeFromByte(uint8_t v, uint32_t fallback) {
  if (v == 0) return fallback;
  if (v == 255) return UINT32_MAX;
  return v < 128 ? v : uint32_t{v - 127u} * (v - 127u) * 64;
}

void checkCanonical(std::string_view text) { (void)ravlin::fuzz::checkCanonicalText(text, "sidecar output"); }

// The reports JSON of `report`, which must write.
void checkReport(Arena& arena, const ravlin::Result<ravlin::Report>& report, std::string_view text) {
  if (!report.ok()) {
    FUZZ_CHECK(report.error() == Error::OutOfMemory, text);
    return;
  }
  auto json = ravlin::writeReportsJson(arena, {&*report, 1});
  if (json.ok()) {
    checkCanonical(*json);
  } else {
    FUZZ_CHECK(json.error() == Error::OutOfMemory, text);
  }
}

// A file system holding one file, the text, at every path.
ravlin::FileSystem oneFile(const std::string_view* text) {
  ravlin::FileSystem fs;
  fs.context = const_cast<std::string_view*>(text);
  fs.openRead = [](void*, std::string_view) -> ravlin::Result<ravlin::FileHandle> { return ravlin::FileHandle{0}; };
  fs.readAt = [](void* context, ravlin::FileHandle, uint64_t offset, uint8_t* buffer,
                 size_t length) -> ravlin::Result<size_t> {
    const std::string_view whole = *static_cast<const std::string_view*>(context);
    if (offset >= whole.size()) return size_t{0};
    const size_t n = whole.size() - offset < length ? whole.size() - offset : length;
    std::memcpy(buffer, whole.data() + offset, n);
    return n;
  };
  fs.closeFile = [](void*, ravlin::FileHandle) -> ravlin::Status { return ravlin::kOk; };
  return fs;
}

bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ravlin::Limits limits;
  limits.max_manifest_bytes = sizeFromByte(data[0], limits.max_manifest_bytes);
  limits.max_manifest_depth = data[1] == 0 ? limits.max_manifest_depth : data[1] == 255 ? 5000 : data[1];
  limits.max_plugin_data_bytes = sizeFromByte(data[2], limits.max_plugin_data_bytes);
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  Arena arena;
  auto verdict = ravlin::judgeSidecarText(arena, kSidecarPath, text, kInputDigest, limits);
  if (!verdict.ok()) {
    FUZZ_CHECK(verdict.error() == Error::OutOfMemory, text);
    return 0;
  }
  const bool oversized = text.size() >= limits.max_manifest_bytes;
  if (oversized && verdict->state == ravlin::SidecarState::pastLimit) {
    FUZZ_CHECK(verdict->limit.id == ravlin::LimitId::max_manifest_bytes, text);
    FUZZ_CHECK(verdict->limit.need == text.size() + 1, text);
  } else if (oversized) {
    FUZZ_CHECK(verdict->state == ravlin::SidecarState::untrusted, text);
    FUZZ_CHECK(verdict->problem.reason == ravlin::SidecarReason::oversized, text);
    FUZZ_CHECK(verdict->problem.detail == UINT32_MAX, text);
  }
  if (verdict->state == ravlin::SidecarState::pastLimit) {
    const ravlin::LimitHit& hit = verdict->limit;
    FUZZ_CHECK(hit.need > hit.value && hit.need <= hit.ceiling, text);
    ravlin::Limits raised = limits;
    if (hit.id == ravlin::LimitId::max_manifest_bytes) raised.max_manifest_bytes = static_cast<uint32_t>(hit.need);
    if (hit.id == ravlin::LimitId::max_manifest_depth) raised.max_manifest_depth = static_cast<uint32_t>(hit.need);
    if (hit.id == ravlin::LimitId::max_plugin_data_bytes) raised.max_plugin_data_bytes = static_cast<uint32_t>(hit.need);
    auto again = ravlin::judgeSidecarText(arena, kSidecarPath, text, kInputDigest, raised);
    if (again.ok()) {
      FUZZ_CHECK(again->state != ravlin::SidecarState::pastLimit || again->limit.id != hit.id, text);
      FUZZ_CHECK(hit.id == ravlin::LimitId::max_manifest_bytes || again->state == ravlin::SidecarState::trusted ||
                     again->state == ravlin::SidecarState::pastLimit,
                 text);
    } else {
      FUZZ_CHECK(again.error() == Error::OutOfMemory, text);
    }
    checkReport(arena, ravlin::reportSidecarLimit(arena, *verdict, text.substr(0, 64)), text);
  } else if (verdict->state == ravlin::SidecarState::trusted) {
    FUZZ_CHECK(std::string_view(verdict->artifactDigest, ravlin::kDigestHexLength) == kInputDigest, text);
    for (const ravlin::PluginRecord& plugin : verdict->plugins) {
      FUZZ_CHECK(plugin.data.size() <= limits.max_plugin_data_bytes, text);
      checkCanonical(plugin.data);
    }
  } else {
    FUZZ_CHECK(verdict->state == ravlin::SidecarState::untrusted, text);
    FUZZ_CHECK(oversized || verdict->problem.reason != ravlin::SidecarReason::oversized, text);
    FUZZ_CHECK(verdict->problem.path == kSidecarPath, text);
    // The source name is the input's, which may be any bytes: use the text.
    checkReport(arena, ravlin::reportSidecarProblem(arena, verdict->problem, text.substr(0, 64)), text);
  }

  // The same bytes as the manifest of a previous output of "a.md".
  const ravlin::FileSystem fs = oneFile(&text);
  auto listing = ravlin::listManifestMedia(arena, fs, kSidecarPath, "a_media", limits);
  if (listing.ok()) {
    FUZZ_CHECK(listing->state != ravlin::ListingState::absent, text);
    FUZZ_CHECK(listing->state == ravlin::ListingState::read || listing->media.empty(), text);
    for (const ravlin::ListedMedia& m : listing->media) {
      FUZZ_CHECK(!m.name.empty() && m.name != "." && m.name != ".." && m.name.find('/') == std::string_view::npos,
                 text);
      FUZZ_CHECK(m.digest.empty() || (m.digest.size() == ravlin::kDigestHexLength && isLowerHex(m.digest)), text);
    }
  } else {
    FUZZ_CHECK(listing.error() == Error::OutOfMemory, text);
  }

  // The same bytes as a reader's preservation data, version 1.
  ravlin::EmittedPreservation emitted;
  emitted.version = 1;
  emitted.data = text;
  emitted.emitted = true;
  auto checked = ravlin::checkPreservationData(arena, 1, emitted, limits);
  if (checked.ok()) {
    FUZZ_CHECK(checked->data.size() <= limits.max_plugin_data_bytes, text);
    checkCanonical(checked->data);
  } else {
    const Error e = checked.error();
    FUZZ_CHECK(e == Error::TooLarge || e == Error::TooDeep || e == Error::InvalidJson || e == Error::OutOfMemory,
               text);
  }
  return 0;
}
