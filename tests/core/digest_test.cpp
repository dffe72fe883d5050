#include "core/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/digest_tree.h"
#include "platform/helpers.h"
#include "support/temp_dir.h"

namespace ravlin {
namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Sizes around every edge the split meets: the empty input, a block, a
// chunk, the batches of chunks hashed together, powers of two of chunks,
// the size where blake3Hex starts to split, and runs that divide unevenly.
const std::vector<size_t>& edgeSizes() {
  static const std::vector<size_t> sizes = [] {
    std::vector<size_t> s = {0, 1, 63, 64, 65, 1023};
    for (size_t chunks : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u,
                          511u, 512u, 1024u, 1025u, 2048u, 3073u, 4096u, 5000u}) {
      for (size_t size : {chunks * kKiB - 1, chunks * kKiB, chunks * kKiB + 1}) s.push_back(size);
    }
    // Uneven splits of several MiB, the last run short or a single byte.
    for (size_t extra : {size_t{1}, size_t{517}, 3 * kKiB + 1, 300 * kKiB}) s.push_back(5 * kMiB + extra);
    s.push_back(6 * kMiB);
    return s;
  }();
  return sizes;
}

std::string randomBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = 0x9e3779b97f4a7c15u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

// What b3sum says of every prefix of `bytes` named in `sizes`, in one run.
std::vector<std::string> b3sumPrefixes(const std::string& bytes, const std::vector<size_t>& sizes) {
  testing::TempDir temp;
  std::string command = "b3sum --no-names";
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = "p" + std::to_string(i);
    temp.write(name, std::string_view(bytes).substr(0, sizes[i]));
    command += " " + (temp / name);
  }
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::vector<std::string> digests;
  char line[80];
  while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) digests.emplace_back(line, kDigestHexLength);
  if (p != nullptr) pclose(p);
  EXPECT_EQ(digests.size(), sizes.size());
  return digests;
}

std::string splitHex(const std::string& bytes, size_t size, size_t taskChunks, size_t helpers) {
  char hex[kDigestHexLength];
  blake3HexSplit(bytes.data(), size, taskChunks, helpers, hex);
  return std::string(hex, kDigestHexLength);
}

// However the buffer is split and however many helpers take part (none
// included), the digest is b3sum's.
TEST(Digest, SplitDigestsMatchB3sum) {
  const std::vector<size_t>& sizes = edgeSizes();
  const std::string bytes = randomBytes(sizes.back());
  const std::vector<std::string> expected = b3sumPrefixes(bytes, sizes);
  ASSERT_EQ(expected.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const size_t size = sizes[i];
    SCOPED_TRACE(size);
    char hex[kDigestHexLength];
    blake3Hex(bytes.data(), size, hex);
    EXPECT_EQ(std::string(hex, kDigestHexLength), expected[i]);
    blake3SerialHex(bytes.data(), size, hex);
    EXPECT_EQ(std::string(hex, kDigestHexLength), expected[i]);
    for (size_t taskChunks : {1u, 2u, 4u, 16u, 64u, 128u, 256u, 4096u}) {
      for (size_t helpers : {0u, 1u, 7u}) {
        EXPECT_EQ(splitHex(bytes, size, taskChunks, helpers), expected[i])
            << taskChunks << " chunks a run, " << helpers << " helpers";
      }
    }
  }
}

// With every core taken no helper starts: the caller hashes every run.
TEST(Digest, SplitDigestWithoutIdleCores) {
  const std::string bytes = randomBytes(6 * kMiB + 5);
  char serial[kDigestHexLength];
  blake3SerialHex(bytes.data(), bytes.size(), serial);
  std::vector<std::unique_ptr<BusyThread>> held;
  for (size_t i = 0; i < usableCores(); ++i) held.push_back(std::make_unique<BusyThread>());
  char hex[kDigestHexLength];
  blake3Hex(bytes.data(), bytes.size(), hex);
  EXPECT_EQ(std::string(hex, kDigestHexLength), std::string(serial, kDigestHexLength));
  EXPECT_EQ(splitHex(bytes, bytes.size(), 16, 7), std::string(serial, kDigestHexLength));
}

}  // namespace
}  // namespace ravlin
