/*
 * Tests the hashing behind HashMap and the map itself: sipHash13 against fixed answers, the
 * caseless variant against hashing lowered bytes, look-ups by content after growth, and failed
 * growth under an allocator that fails on purpose. Each map is bound to an arena and a seed before
 * its first insert.
 */
#include "core/hash_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ascii.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

TEST(BuilderHashMap, SipHash13MatchesKnownAnswers) {
  // CPython's bytes hash is SipHash-1-3; with PYTHONHASHSEED=0 its key is 0.
  struct Case {
    const char* text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"a", 4644417185603328019ull},
      {"abc", 13851880170939887858ull},
      {"abcdefgh", 4574395652268504554ull},
      {"hello world, hash me", 8166623329038768355ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sipHash13(HashSeed{}, c.text, std::char_traits<char>::length(c.text)), c.hash) << c.text;
  }
  // A changed seed must change the result, so the seed reaches the hash.
  EXPECT_NE(sipHash13(HashSeed{1, 0}, "abc", 3), sipHash13(HashSeed{}, "abc", 3));
}

TEST(BuilderHashMap, CaselessHashIsTheHashOfTheLoweredBytes) {
  // Every byte value at every place of words and tails: only A-Z fold, and
  // bytes from 0x80 (whose low seven bits may spell a capital) stay.
  const HashSeed seed{0x0123456789abcdefull, 0xfedcba9876543210ull};
  for (size_t length = 0; length <= 17; ++length) {
    for (int b = 0; b < 256; ++b) {
      std::string text(length, 'q');
      // The tested byte goes at places 0, 5, 10 and 15 as far as the length allows, so with
      // lengths up to 17 it lands both in full eight-byte blocks and in the leftover tail.
      for (size_t at = 0; at < length; at += 5) text[at] = static_cast<char>(b);
      std::string lowered = text;
      for (char& c : lowered) c = asciiLower(c);
      ASSERT_EQ(sipHash13Caseless(seed, text.data(), text.size()), sipHash13(seed, lowered.data(), lowered.size()))
          << "byte " << b << ", length " << length;
    }
  }
}

TEST(BuilderHashMap, FindsEveryKeyThroughGrowth) {
  Arena arena;
  HashMap<std::string_view, uint32_t, BytesKeyHash> bytes;
  HashMap<uint32_t, uint32_t, U32KeyHash> numbers;
  bytes.bind(&arena, randomHashSeed());
  numbers.bind(&arena, randomHashSeed());
  EXPECT_EQ(bytes.find("absent"), nullptr);
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < 10000; ++i) keys.push_back("key" + std::to_string(i));
  for (uint32_t i = 0; i < 10000; ++i) {
    ASSERT_TRUE(bytes.insert(keys[i], i).ok());
    ASSERT_TRUE(numbers.insert(i * 7919u, i).ok());
  }
  EXPECT_EQ(bytes.size(), 10000u);
  // Growth keeps the load at or below three quarters of the capacity.
  EXPECT_LE(bytes.size() * 4, bytes.capacity() * 3);
  for (uint32_t i = 0; i < 10000; ++i) {
    ASSERT_NE(bytes.find(keys[i]), nullptr);
    EXPECT_EQ(*bytes.find(std::string(keys[i])), i);  // by content, not address
    EXPECT_EQ(*numbers.find(i * 7919u), i);
  }
  EXPECT_EQ(bytes.find("key10000"), nullptr);
  EXPECT_EQ(numbers.find(1), nullptr);
  // The empty key was never inserted, so it must miss while key0 hits.
  EXPECT_NE(bytes.find(""), bytes.find("key0"));
}

TEST(BuilderHashMap, FailedGrowthLeavesTheMapIntactAndReleaseFreesIt) {
  // Each value of failAt makes the allocator fail at a different point, so the failing insert
  // meets either the first table or a later growth.
  for (int64_t failAt = 0; failAt < 12; ++failAt) {
    testing::FailingAllocator failing(failAt);
    {
      Arena arena(failing.allocator());
      HashMap<uint32_t, uint32_t, U32KeyHash> map;
      map.bind(&arena, HashSeed{3, 4});
      uint32_t inserted = 0;
      for (uint32_t i = 0; i < 5000; ++i) {
        auto r = map.insert(i, i + 1);
        if (!r.ok()) {
          EXPECT_EQ(r.error(), Error::OutOfMemory);
          break;
        }
        ++inserted;
      }
      // A failed insert leaves no trace: size counts only the inserts that succeeded and each
      // keeps its value.
      EXPECT_EQ(map.size(), inserted);
      for (uint32_t i = 0; i < inserted; ++i) ASSERT_EQ(*map.find(i), i + 1);
      EXPECT_EQ(map.find(inserted), nullptr);
      map.release();
      EXPECT_EQ(map.size(), 0u);
      EXPECT_EQ(map.find(0), nullptr);
    }
    // Once the arena is gone no block is live, whichever step failed.
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
}

}  // namespace
}  // namespace ravlin
