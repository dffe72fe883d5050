#include "core/digest_tree.h"

#include <cstdint>
#include <cstring>

#include "core/check.h"
#include "platform/helpers.h"

// The public hasher never hands out the chaining value of a subtree that is
// not the root, so the runs are hashed with the compression functions the
// library uses inside (the same SIMD paths it dispatches to).
extern "C" {
#include <blake3_impl.h>
}

namespace ravlin {

namespace {

constexpr size_t kChunkBytes = BLAKE3_CHUNK_LEN;
constexpr size_t kBlockBytes = BLAKE3_BLOCK_LEN;
constexpr size_t kCvBytes = BLAKE3_OUT_LEN;
// Chunks hashed in one call: several rounds of the widest SIMD path, and
// their chaining values stay small enough for a helper's stack.
constexpr size_t kBatchChunks = 64;
constexpr size_t kMostPairs = (kBatchChunks > kMaxDigestTasks ? kBatchChunks : kMaxDigestTasks) / 2;

// The chaining value of the node whose message block (two child values) is
// `block`; `cv` may be the block's first half.
void parentCv(const uint8_t block[kBlockBytes], uint8_t cv[kCvBytes]) {
  uint32_t words[8];
  std::memcpy(words, IV, sizeof words);
  blake3_compress_in_place(words, block, kBlockBytes, 0, PARENT);
  store_cv_words(cv, words);
}

// The chaining value of one chunk of 1..1024 bytes, the chunk numbered
// `counter`; never the root.
void chunkCv(const uint8_t* input, size_t size, uint64_t counter, uint8_t cv[kCvBytes]) {
  uint32_t words[8];
  std::memcpy(words, IV, sizeof words);
  uint8_t start = CHUNK_START;
  while (size > kBlockBytes) {
    blake3_compress_in_place(words, input, kBlockBytes, counter, start);
    start = 0;
    input += kBlockBytes;
    size -= kBlockBytes;
  }
  uint8_t last[kBlockBytes] = {};
  std::memcpy(last, input, size);
  blake3_compress_in_place(words, last, static_cast<uint8_t>(size), counter, start | CHUNK_END);
  store_cv_words(cv, words);
}

// Writes the chaining values of the 1..kBatchChunks chunks of `input` (the
// last may be short), the first numbered `counter`; returns how many.
size_t chunkCvs(const uint8_t* input, size_t size, uint64_t counter, uint8_t* out) {
  const uint8_t* chunks[kBatchChunks];
  const size_t whole = size / kChunkBytes;
  for (size_t i = 0; i < whole; ++i) chunks[i] = input + i * kChunkBytes;
  if (whole > 0) {
    blake3_hash_many(chunks, whole, kChunkBytes / kBlockBytes, IV, counter, true, 0, CHUNK_START, CHUNK_END, out);
  }
  if (size == whole * kChunkBytes) return whole;
  chunkCv(input + whole * kChunkBytes, size - whole * kChunkBytes, counter + whole, out + whole * kCvBytes);
  return whole + 1;
}

// Joins the chaining values of `count` (2..2 * kMostPairs) neighbouring
// subtrees of one node, left to right, into the node's two children, left
// in cvs[0..64): a level at a time, each pair of neighbours becomes their
// parent and an odd one out moves up unchanged, which is the tree's shape
// when every left side is a power of two.
void condenseToPair(uint8_t* cvs, size_t count) {
  RV_CHECK(count >= 2 && count <= 2 * kMostPairs);
  const uint8_t* pairs[kMostPairs];
  uint8_t parents[kMostPairs * kCvBytes];
  while (count > 2) {
    const size_t pairCount = count / 2;
    for (size_t i = 0; i < pairCount; ++i) pairs[i] = cvs + 2 * i * kCvBytes;
    blake3_hash_many(pairs, pairCount, 1, IV, 0, false, PARENT, 0, 0, parents);
    std::memcpy(cvs, parents, pairCount * kCvBytes);
    if (count % 2 != 0) std::memmove(cvs + pairCount * kCvBytes, cvs + (count - 1) * kCvBytes, kCvBytes);
    count = pairCount + count % 2;
  }
}

// The chaining value of the node covering `size` (at least 1) bytes from
// the chunk numbered `counter`, never the root. Whole batches are complete
// subtrees: each is merged with its left neighbour as soon as both are
// equal in size, since more input follows; the last batch then joins what
// is left from the right, as the tree's right edge does.
void nodeCv(const uint8_t* input, size_t size, uint64_t counter, uint8_t cv[kCvBytes]) {
  uint8_t stack[(BLAKE3_MAX_DEPTH + 1) * kCvBytes];
  size_t depth = 0;
  uint64_t batches = 0;
  uint8_t cvs[kBatchChunks * kCvBytes];
  size_t offset = 0;
  for (;;) {
    const size_t rest = size - offset;
    const size_t take = rest < kBatchChunks * kChunkBytes ? rest : kBatchChunks * kChunkBytes;
    const size_t count = chunkCvs(input + offset, take, counter + offset / kChunkBytes, cvs);
    if (count == 1) {
      std::memcpy(cv, cvs, kCvBytes);
    } else {
      condenseToPair(cvs, count);
      parentCv(cvs, cv);
    }
    offset += take;
    if (offset == size) break;
    std::memcpy(stack + depth * kCvBytes, cv, kCvBytes);
    ++depth;
    ++batches;
    for (uint64_t b = batches; b % 2 == 0; b /= 2) {
      --depth;
      parentCv(stack + (depth - 1) * kCvBytes, stack + (depth - 1) * kCvBytes);
    }
  }
  while (depth > 0) {
    --depth;
    uint8_t block[kBlockBytes];
    std::memcpy(block, stack + depth * kCvBytes, kCvBytes);
    std::memcpy(block + kCvBytes, cv, kCvBytes);
    parentCv(block, cv);
  }
}

struct SplitRun {
  const uint8_t* data;
  size_t size;
  size_t taskBytes;
  uint8_t* cvs;
};

void hashRun(void* context, size_t index) {
  const auto& run = *static_cast<const SplitRun*>(context);
  const size_t offset = index * run.taskBytes;
  const size_t rest = run.size - offset;
  nodeCv(run.data + offset, rest < run.taskBytes ? rest : run.taskBytes, offset / kChunkBytes,
         run.cvs + index * kCvBytes);
}

}  // namespace

void blake3HexSplit(const void* data, size_t size, size_t taskChunks, size_t maxHelpers,
                    char out[kDigestHexLength]) {
  RV_CHECK(taskChunks > 0 && (taskChunks & (taskChunks - 1)) == 0);
  const size_t chunks = size / kChunkBytes + (size % kChunkBytes != 0);
  if (chunks <= taskChunks) {
    // One run is the whole tree: its top node is the root.
    blake3SerialHex(data, size, out);
    return;
  }
  // taskChunks stays below 2 * chunks: no overflow.
  while ((chunks + taskChunks - 1) / taskChunks > kMaxDigestTasks) taskChunks *= 2;
  uint8_t cvs[kMaxDigestTasks * kCvBytes];
  SplitRun run{static_cast<const uint8_t*>(data), size, taskChunks * kChunkBytes, cvs};
  const size_t tasks = (chunks + taskChunks - 1) / taskChunks;
  // The library picks its SIMD path on first use; settled here, before any
  // helper can race to do it.
  (void)blake3_simd_degree();
  runTasks(tasks, maxHelpers, hashRun, &run);
  condenseToPair(cvs, tasks);
  uint8_t root[2 * kCvBytes];
  blake3_compress_xof(IV, cvs, kBlockBytes, 0, PARENT | ROOT, root);
  writeDigestHex(root, out);
}

}  // namespace ravlin
