#include "core/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/utf_blocks.h"

namespace ravlin {
namespace {

TEST(Utf8, ValidationTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},        // euro sign, emoji
      {"\xF4\x8F\xBF\xBF", true},                    // U+10FFFF
      {"\xC3\x28", false},                            // bad continuation
      {"\xC0\xAF", false},                            // overlong "/"
      {"\xE0\x80\xAF", false},                        // overlong, three bytes
      {"\xED\xA0\x80", false},                        // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                                // lone continuation
      {"abcdefg\xE2\x82", false},                     // truncated at the end
      {"abcdefgh\xFF", false},                        // after the fast path
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

// Long texts are checked in blocks; a sequence must be judged the same at
// every offset, across block edges and when cut off by the end of the text.
TEST(Utf8, ValidationDoesNotDependOnTheOffset) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
      {"\xED\x9F\xBF", true},      {"\xF4\x8F\xBF\xBF", true}, {"\xE0\xA0\x80", true},
      {"\xC1\xBF", false},          {"\xE0\x9F\xBF", false},     {"\xED\xA0\x80", false},
      {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false}, {"\xF5\x80\x80\x80", false},
      {"\xC3\xA9\xA9", false},      {"\xE2\x82", false},         {"\xF0\x9F\x98", false},
      {"\xBF", false},              {"\xFF", false},
  };
  for (const Case& c : cases) {
    for (size_t before = 0; before <= 70; ++before) {
      for (size_t after : {0, 1, 3, 17, 64}) {
        std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(isValidUtf8(text), c.valid) << "offset " << before << " tail " << after;
      }
    }
  }
}

// Strict UTF-8 decoded a character at a time: the value a sequence carries
// must need all of its bytes and be a Unicode scalar value.
bool referenceValidUtf8(const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint8_t lead = s[i];
    size_t length;
    uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >> 5 == 0x6) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >> 4 == 0xE) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >> 3 == 0x1E) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;  // a continuation byte or F8..FF
    }
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if (s[i + k] >> 6 != 0x2) return false;
      value = value << 6 | (s[i + k] & 0x3Fu);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

struct Utf8Validator {
  const char* name;
  bool (*valid)(const uint8_t* s, size_t size);
};

// isValidUtf8 and each vector path this machine can run, whichever of them
// isValidUtf8 picks.
std::vector<Utf8Validator> utf8Validators() {
  std::vector<Utf8Validator> validators = {
      {"isValidUtf8", [](const uint8_t* s, size_t size) { return isValidUtf8(s, size); }}};
#if defined(RAVLIN_UTF8_SSE2)
  validators.push_back({"sse2", validUtf8Sse2});
#endif
#if defined(RAVLIN_UTF8_AVX2)
  if (cpuHasAvx2()) validators.push_back({"avx2", validUtf8Avx2});
#endif
  return validators;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    out += hex;
  }
  return out;
}

// Every validator gives the reference's answer on `bytes`, which sit in a
// buffer of exactly their size so that reading past them is caught by the
// address sanitizer.
testing::AssertionResult agreeWithReference(const std::vector<Utf8Validator>& validators,
                                            const std::vector<uint8_t>& bytes) {
  const bool expected = referenceValidUtf8(bytes.data(), bytes.size());
  for (const Utf8Validator& v : validators) {
    if (v.valid(bytes.data(), bytes.size()) != expected) {
      return testing::AssertionFailure() << v.name << " says " << (expected ? "invalid" : "valid") << " for "
                                         << bytes.size() << " bytes: " << hexBytes(bytes);
    }
  }
  return testing::AssertionSuccess();
}

// Bytes at the edges of every range the rules distinguish.
const uint8_t kEdgeBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                              0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};

// Every string of up to four edge bytes (E0 A0, ED 9F / ED A0, F0 90,
// F4 8F / F4 90, C0, F5..FF and their truncations among them), alone, at
// the end of the text, ending at or straddling the edges of 16-, 32- and
// 64-byte blocks in the first 64 bytes and past them, and before a 64-byte
// all-ASCII run.
TEST(Utf8, BlockValidatorsAgreeWithTheReferenceOnEdgeSequences) {
  const auto validators = utf8Validators();
  struct Placement {
    size_t edge;   // the sequence ends `past` bytes past this offset (at
    size_t past;   // the start of the text when too short to reach it)
    size_t after;  // ASCII bytes after the sequence
  };
  const Placement placements[] = {{0, 0, 0},   {16, 2, 40}, {32, 1, 40},   {48, 3, 40},  {64, 0, 0},
                                  {64, 0, 64}, {80, 2, 0},  {80, 2, 64},   {96, 3, 40},  {112, 1, 40},
                                  {128, 2, 70}, {192, 0, 64}, {100, 0, 0}};
  for (size_t length = 1; length <= 4; ++length) {
    // One text per placement, its sequence overwritten case after case.
    std::vector<std::vector<uint8_t>> texts;
    std::vector<size_t> starts;
    for (const Placement& p : placements) {
      starts.push_back(std::max(p.edge + p.past, length) - length);
      texts.emplace_back(starts.back(), 'a');
      texts.back().resize(starts.back() + length + p.after, 'b');
    }
    size_t count = 1;
    for (size_t k = 0; k < length; ++k) count *= std::size(kEdgeBytes);
    for (size_t index = 0; index < count; ++index) {
      for (size_t t = 0; t < texts.size(); ++t) {
        for (size_t k = 0, rest = index; k < length; ++k, rest /= std::size(kEdgeBytes)) {
          texts[t][starts[t] + k] = kEdgeBytes[rest % std::size(kEdgeBytes)];
        }
        ASSERT_TRUE(agreeWithReference(validators, texts[t]));
      }
    }
  }
}

// Random text of all sequence lengths, mostly valid, then broken here and
// there: bytes overwritten, dropped or inserted, the text cut short.
TEST(Utf8, BlockValidatorsAgreeWithTheReferenceOnMutatedText) {
  const auto validators = utf8Validators();
  std::mt19937 rng(20240917);
  const uint32_t edgeCodePoints[] = {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  size_t valid = 0;
  size_t invalid = 0;
  for (int round = 0; round < 20000; ++round) {
    const size_t target = rng() % 201;
    std::vector<uint8_t> text;
    while (text.size() < target) {
      uint32_t cp;
      switch (rng() % 6) {
        case 0:
        case 1:
          cp = rng() % 0x80;
          break;
        case 2:
          cp = 0x80 + rng() % (0x800 - 0x80);
          break;
        case 3:
          cp = 0x800 + rng() % (0x10000 - 0x800 - 0x800);
          if (cp >= 0xD800) cp += 0x800;  // past the surrogates
          break;
        case 4:
          cp = 0x10000 + rng() % (0x110000 - 0x10000);
          break;
        default:
          cp = edgeCodePoints[rng() % std::size(edgeCodePoints)];
      }
      char bytes[4];
      const size_t n = encodeUtf8(cp, bytes);
      text.insert(text.end(), bytes, bytes + n);
    }
    if (rng() % 4 == 0) text.resize(target);  // may cut a sequence
    for (int edits = rng() % 4; edits > 0 && !text.empty(); --edits) {
      const size_t at = rng() % text.size();
      const uint8_t byte = rng() % 2 ? kEdgeBytes[rng() % std::size(kEdgeBytes)] : static_cast<uint8_t>(rng());
      switch (rng() % 3) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.erase(text.begin() + static_cast<ptrdiff_t>(at));
          break;
        default:
          text.insert(text.begin() + static_cast<ptrdiff_t>(at), byte);
      }
    }
    (referenceValidUtf8(text.data(), text.size()) ? valid : invalid) += 1;
    ASSERT_TRUE(agreeWithReference(validators, text));
  }
  // Both answers must be common for the comparison to mean anything.
  EXPECT_GT(valid, 4000u) << invalid;
  EXPECT_GT(invalid, 4000u) << valid;
}

TEST(Utf16, ConvertsPairsAndKeepsLoneSurrogates) {
  Arena arena;
  struct Case {
    std::vector<uint16_t> units;
    std::string utf8;
  };
  const Case cases[] = {
      {{'a', '/', 'b'}, "a/b"},
      {{0x00E9}, "\xC3\xA9"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD800}, "\xED\xA0\x80"},               // lone high surrogate
      {{0xDC80, 'x'}, "\xED\xB2\x80x"},          // lone low surrogate
      {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // reversed pair stays two
      {{0xFFFF}, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    auto out = utf16ToWtf8(arena, c.units.data(), c.units.size());
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(std::string(*out), c.utf8);
  }
}

}  // namespace
}  // namespace ravlin
