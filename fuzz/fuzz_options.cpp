// The request and options decoding, and whatever conversion a decoded
// request then runs, through the internal entry of the C interface.
//
// Input layout: the options JSON, optionally followed by a zero byte and a
// path tail. The tail's first byte says which paths it supplies (bit 0 the
// input path, bit 1 the output path); the rest are UTF-16LE code units, each
// path a file name inside a private temporary directory. Without a tail the
// paths are fixed: an existing input file (with a trusted sidecar beside it)
// and an output file in the same directory.
//
// Properties: every result is consistent (see checkResult); options that
// are not JSON are rejected; a converted path output is published with the
// digest its manifest records.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"
#include "core/arena.h"
#include "core/digest.h"
#include "core/json_value.h"
#include "fuzz_support.h"
#include "platform/allocator.h"

namespace {

constexpr std::string_view kInputText = "Title\n\nSome text, a | b, and *more*.\n\n1,2\n";

struct Workspace {
  std::string dir;
  std::string inputPath;
  std::string outputPath;
};

void writeFile(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file != nullptr, path);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), path);
  std::fclose(file);
}

const Workspace& workspace();

// Removes what a conversion published, keeping the input and its sidecar
// unless `everything`.
void clearOutputs(const Workspace& ws, bool everything = false) {
  DIR* dir = opendir(ws.dir.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!everything && (name == "in.txt" || name == "in.txt.ravlin.json")) continue;
    unlink((ws.dir + "/" + std::string(name)).c_str());
  }
  closedir(dir);
}

const Workspace& workspace() {
  static const Workspace ws = [] {
    Workspace w;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ravlin-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, pattern);
    w.dir = pattern;
    w.inputPath = w.dir + "/in.txt";
    w.outputPath = w.dir + "/out.md";
    writeFile(w.inputPath, kInputText);
    // A sidecar that matches the input, with one plugin's data to carry.
    char digest[ravlin::kDigestHexLength];
    ravlin::blake3Hex(kInputText.data(), kInputText.size(), digest);
    std::string sidecar =
        "{\"artifact\":{\"digest\":{\"algorithm\":\"blake3-256\",\"value\":\"" + std::string(digest, sizeof digest) +
        "\"},\"format\":\"text\"},\"plugins\":{\"orvex.ravlin.html\":{\"data\":{\"k\":[1,\"two\",null]},"
        "\"version\":3}},\"schema\":\"orvex.ravlin.artifact-manifest\",\"schema_version\":2}";
    writeFile(w.inputPath + ".ravlin.json", sidecar);
    return w;
  }();
  // Registered once the workspace exists, so that it runs before the
  // workspace is destroyed.
  static const bool removedAtExit = [] {
    std::atexit([] {
      clearOutputs(workspace(), true);
      rmdir(workspace().dir.c_str());
    });
    return true;
  }();
  (void)removedAtExit;
  return ws;
}

std::vector<uint16_t> utf16(std::string_view text) {
  std::vector<uint16_t> units;
  for (char c : text) units.push_back(static_cast<unsigned char>(c));  // the directory is ASCII
  return units;
}

// The directory, a separator and "f" (never "." or ".."), then the units
// with every "/" replaced: the path cannot leave the directory.
std::vector<uint16_t> tailPath(const Workspace& ws, const uint8_t* bytes, size_t size) {
  std::vector<uint16_t> units = utf16(ws.dir + "/f");
  for (size_t i = 0; i + 1 < size; i += 2) {
    auto unit = static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    units.push_back(unit == '/' ? '_' : unit);
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Workspace& ws = workspace();
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t optionsLen = zero != nullptr ? static_cast<size_t>(zero - data) : size;

  std::vector<uint16_t> inputPath = utf16(ws.inputPath);
  std::vector<uint16_t> outputPath = utf16(ws.outputPath);
  bool fixedOutput = true;
  if (zero != nullptr && optionsLen + 1 < size) {
    const uint8_t* tail = zero + 1;
    const size_t tailLen = size - optionsLen - 1;
    const uint8_t which = tail[0];
    const size_t half = (tailLen - 1) / 2 & ~size_t{1};
    if ((which & 3) == 3) {
      inputPath = tailPath(ws, tail + 1, half);
      outputPath = tailPath(ws, tail + 1 + half, tailLen - 1 - half);
      fixedOutput = false;
    } else if (which & 1) {
      inputPath = tailPath(ws, tail + 1, tailLen - 1);
    } else if (which & 2) {
      outputPath = tailPath(ws, tail + 1, tailLen - 1);
      fixedOutput = false;
    }
  }

  BridgeRequest request{};
  request.options_json = data;
  request.options_len = optionsLen;
  request.input_bytes = reinterpret_cast<const uint8_t*>(kInputText.data());
  request.input_bytes_len = kInputText.size();
  request.input_path = inputPath.data();
  request.input_path_len = inputPath.size();
  request.output_path = outputPath.data();
  request.output_path_len = outputPath.size();

  BridgeResult* result = ravlin::convertWithAllocator(ravlin::generalAllocator(), &request);
  if (result != nullptr) {
    ravlin::fuzz::Expectation expectation;
    expectation.inputBytes = reinterpret_cast<const uint8_t*>(kInputText.data());
    expectation.inputLen = kInputText.size();
    expectation.outputPath = fixedOutput ? ws.outputPath.c_str() : nullptr;
    ravlin::fuzz::checkResult(result, expectation);

    // Options that are not one JSON value cannot be accepted.
    ravlin::Arena arena;
    auto parsed = ravlin::parseJsonValue(arena, {reinterpret_cast<const char*>(data), optionsLen}, UINT32_MAX,
                                         ravlin::kJsonMaxDepth);
    if (!parsed.ok() && parsed.error() == ravlin::Error::Malformed) {
      FUZZ_CHECK(ravlin_py_result_status(result) == RAVLIN_REJECTED, ravlin::fuzz::bytesView(data, optionsLen));
    }
    ravlin::freeBridgeResult(result);
  }
  clearOutputs(ws);
  return 0;
}
