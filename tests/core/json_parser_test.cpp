// Tests of the bounded JSON parser and canonical re-encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/json_value.h"

namespace ravlin {
namespace {

// The byte limit for tests that check no size: the largest uint32_t, so every text here fits under
// it.
constexpr uint32_t kNoByteLimit = std::numeric_limits<uint32_t>::max();

// Outcome of canonicalize: text holds the re-encoded JSON when error is None and is empty
// otherwise.
struct Canon {
  Error error = Error::None;  // of the parse, or else of the re-encoding
  std::string text;
};

// Parses under the given limits and re-encodes.
Canon canonicalize(std::string_view text, uint32_t byteLimit = kNoByteLimit, uint32_t depthLimit = kJsonMaxDepth) {
  // A fresh arena per call holds the tree and the writer's output; both go away on return, which
  // is why the result is copied into a std::string at the end.
  Arena arena;
  auto parsed = parseJsonValue(arena, text, byteLimit, depthLimit);
  if (!parsed.ok()) return Canon{parsed.error(), {}};
  // writeCanonicalValue feeds the whole tree to this writer before finishJsonText hands back the
  // text; an error from any of the three steps is returned as it is.
  auto writer = std::make_unique<CanonicalJsonWriter>(arena);
  Status st = writeCanonicalValue(*writer, **parsed);
  if (!st.ok()) return Canon{st.error(), {}};
  auto out = writer->finishJsonText();
  if (!out.ok()) return Canon{out.error(), {}};
  return Canon{Error::None, std::string(*out)};
}

// Error::None when the text parses, so the tests compare with None for success.
Error parseError(std::string_view text, uint32_t byteLimit = kNoByteLimit, uint32_t depthLimit = kJsonMaxDepth) {
  Arena arena;
  return parseJsonValue(arena, text, byteLimit, depthLimit).error();
}

// ---------------------------------------------------------------------------
// Byte and depth limits.

TEST(JsonParserLimits, ByteLimit) {
  // The limit counts the whole text: five bytes pass a limit of 5, and the trailing space in the
  // next case makes six.
  EXPECT_EQ(parseError("[1,2]", 5), Error::None);
  EXPECT_EQ(parseError("[1,2] ", 5), Error::TooLarge);
  // Checked before anything else: invalid text one byte over is TooLarge.
  EXPECT_EQ(parseError("[1,2}!", 5), Error::TooLarge);
  EXPECT_EQ(parseError("[1,2}", 5), Error::Malformed);
  // An empty text is within a zero limit but holds no value, hence Malformed; one byte under a
  // zero limit is already too many.
  EXPECT_EQ(parseError("", 0), Error::Malformed);
  EXPECT_EQ(parseError("1", 0), Error::TooLarge);
  EXPECT_EQ(parseError("7", 1), Error::None);
}

// One row of the depth table: the text, the depth limit handed to the parser and the error
// expected.
struct DepthCase {
  const char* text;
  uint32_t depthLimit;
  Error error;
};

TEST(JsonParserLimits, DepthTable) {
  // Depth counts open containers only: a scalar passes even under limit 0, an empty array or
  // object needs 1, and [[1]] needs 2.
  const DepthCase cases[] = {
      {"[[1]]", 2, Error::None},
      {"[[[1]]]", 2, Error::TooDeep},
      {"5", 0, Error::None},
      {"5", 1, Error::None},
      {"\"s\"", 0, Error::None},
      {"[]", 0, Error::TooDeep},
      {"{}", 0, Error::TooDeep},
      {"[]", 1, Error::None},
      {"{\"a\":{\"b\":[]}}", 3, Error::None},
      {"{\"a\":{\"b\":[]}}", 2, Error::TooDeep},
      {"[[],[],[[]]]", 3, Error::None},
      {"[[],[],[[]]]", 2, Error::TooDeep},
      // The depth refusal comes when the container opens, before later text.
      {"[[[", 2, Error::TooDeep},
      {"[[", 2, Error::Malformed},
  };
  for (const DepthCase& c : cases) {
    EXPECT_EQ(parseError(c.text, kNoByteLimit, c.depthLimit), c.error) << c.text << " limit " << c.depthLimit;
  }
}

// The default limit admits exactly these 4096 levels of arrays and refuses a 4097th.
TEST(JsonParserLimits, Depth4096WithoutRecursion) {
  std::string arrays = std::string(4096, '[') + std::string(4096, ']');
  Canon c = canonicalize(arrays);
  ASSERT_EQ(c.error, Error::None);
  // Nested empty arrays have only one spelling, so the canonical text equals the input.
  EXPECT_EQ(c.text, arrays);
  std::string deeper = "[" + arrays + "]";
  EXPECT_EQ(parseError(deeper), Error::TooDeep);

  std::string objects;
  // Each level is an object whose one member holds the next; the 1 at the centre is a scalar and
  // adds no depth, so this is 4096 levels too.
  for (int i = 0; i < 4096; ++i) objects += "{\"k\":";
  objects += "1";
  objects += std::string(4096, '}');
  c = canonicalize(objects);
  ASSERT_EQ(c.error, Error::None);
  EXPECT_EQ(c.text, objects);
  EXPECT_EQ(parseError("[" + objects + "]"), Error::TooDeep);
}

TEST(JsonParserLimitsDeathTest, DepthLimitAbove4096IsAProgrammingError) {
  // The threadsafe style runs the death check in a freshly started copy of the test binary instead
  // of a fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A depth limit above kJsonMaxDepth must end the process; any message is accepted.
  EXPECT_DEATH(parseError("1", 10, kJsonMaxDepth + 1), "");
}

// ---------------------------------------------------------------------------
// Syntax.

TEST(JsonParserSyntax, Malformed) {
  // Each must be Malformed: empty or blank text, unclosed or mismatched brackets, stray commas and
  // colons, unquoted or single-quoted names, number forms JSON lacks, misspelt literals, raw
  // control bytes and bad escapes in strings, trailing text or comments, bytes before the value,
  // and numbers too large for a double.
  const char* cases[] = {
      "",
      " ",
      "\n\t\r ",
      "[",
      "]",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "[1 2]",
      "[1,,2]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{,}",
      "{1:2}",
      "{a:1}",
      "{'a':1}",
      "['a']",
      "[1}",
      "{\"a\":1]",
      "[}",
      "{]",
      "[1]]",
      "{}}",
      "01",
      "-01",
      "00",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "1e+",
      "1E-",
      "1.e5",
      "-.5",
      "0x10",
      "Infinity",
      "-Infinity",
      "NaN",
      "nan",
      "tru",
      "true1",
      "truex",
      "nul",
      "nulll",
      "fals",
      "True",
      "NULL",
      "\"abc",
      "\"\\\"",
      "\"\\",
      "\"a\x01\"",
      "\"\x1f\"",
      "\"\n\"",
      "\"\t\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\U0041\"",
      "\"\\a\"",
      "\"\\'\"",
      "1 2",
      "[] []",
      "{} x",
      "null,",
      "1/",
      "[1]/*c*/",
      "\xef\xbb\xbf"
      "1",
      "1e400",
      "-1e400",
      "1e99999999999999999999",
      "[1e309]",
      "[1,2",
      "{\"a\":1",
      "{\"a\":[}",
  };
  for (const char* text : cases) {
    EXPECT_EQ(parseError(text), Error::Malformed) << "[" << text << "]";
  }
  // Embedded zero byte outside a string.
  EXPECT_EQ(parseError(std::string_view("1\0", 2)), Error::Malformed);
  // The same zero byte inside a string is a raw control byte, which strings refuse as well.
  EXPECT_EQ(parseError(std::string_view("\"a\0\"", 4)), Error::Malformed);
}

TEST(JsonParserSyntax, WhitespaceAround) {
  // Whitespace is accepted before and after the value and around every token; the canonical form
  // drops all of it.
  const char* cases[] = {" 1 ", "\t\n\r 1\r\n", " [ 1 , { \"a\" : 2 } ] ", "{ }", "[ ]", "\"x\"\n"};
  for (const char* text : cases) EXPECT_EQ(parseError(text), Error::None) << text;
  EXPECT_EQ(canonicalize(" [ 1 , { \"a\" : 2 } ] ").text, R"([1,{"a":2}])");
}

TEST(JsonParserSyntax, TreeShape) {
  Arena arena;
  std::string text = R"({"b":[true,false,null,"s",-3,2.5],"a":{}})";
  // Depth limit 8 leaves room for the two levels of containers this text uses.
  auto parsed = parseJsonValue(arena, text, kNoByteLimit, 8);
  ASSERT_TRUE(parsed.ok());
  const JsonValue& root = **parsed;
  ASSERT_EQ(root.tag, JsonTag::Object);
  // count is the number of members for an object and of items for an array.
  ASSERT_EQ(root.count, 2u);
  // Members in text order.
  EXPECT_EQ(root.members[0].key, "b");
  EXPECT_EQ(root.members[1].key, "a");
  EXPECT_EQ(root.members[1].value.tag, JsonTag::Object);
  EXPECT_EQ(root.members[1].value.count, 0u);
  const JsonValue& arr = root.members[0].value;
  ASSERT_EQ(arr.tag, JsonTag::Array);
  ASSERT_EQ(arr.count, 6u);
  EXPECT_EQ(arr.items[0].tag, JsonTag::Bool);
  EXPECT_TRUE(arr.items[0].boolean);
  EXPECT_EQ(arr.items[1].tag, JsonTag::Bool);
  EXPECT_FALSE(arr.items[1].boolean);
  EXPECT_EQ(arr.items[2].tag, JsonTag::Null);
  EXPECT_EQ(arr.items[3].tag, JsonTag::String);
  EXPECT_EQ(arr.items[3].string, "s");
  // A string without escapes is a view of the text itself.
  EXPECT_EQ(arr.items[3].string.data(), text.data() + text.find("s\""));
  // -3 has no fraction or exponent, so it is an Integer; 2.5 has a fraction, so it is a Float.
  EXPECT_EQ(arr.items[4].tag, JsonTag::Integer);
  EXPECT_EQ(arr.items[4].integer, -3);
  EXPECT_EQ(arr.items[5].tag, JsonTag::Float);
  EXPECT_EQ(arr.items[5].number, 2.5);
}

// ---------------------------------------------------------------------------
// Duplicate member names.

TEST(JsonParserDuplicates, Table) {
  struct Case {
    const char* text;
    Error error;
  };
  // Names compare after unescaping, so an escape spelling the same bytes is a duplicate;
  // comparison is case-sensitive, and one name in sibling or nested objects is allowed.
  const Case cases[] = {
      {R"({"a":1,"a":2})", Error::Malformed},        {R"({"a":{"x":1},"b":{"x":2}})", Error::None},
      {R"({"a":1,"\u0061":2})", Error::Malformed},   {R"({"\n":1,"\u000a":2})", Error::Malformed},
      {R"({"":1,"":2})", Error::Malformed},          {R"({"a":1,"A":2})", Error::None},
      {R"({"a":{"a":{"a":1}},"b":1})", Error::None}, {R"({"a":{"b":1,"b":2}})", Error::Malformed},
      {R"([{"a":1},{"a":1}])", Error::None},         {R"({"x":[{"x":1}],"y":{"x":2}})", Error::None},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

// Builds an object of count members named k0, k1 and so on, each valued by its index; for count 2
// that is {"k0":0,"k1":1}, with a final member named extraName valued 0 when extraName is not
// empty.
std::string objectWithMembers(size_t count, const std::string& extraName = "") {
  std::string text = "{";
  char buf[64];
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    std::snprintf(buf, sizeof buf, "\"k%zu\":%zu", i, i);
    text += buf;
  }
  if (!extraName.empty()) text += ",\"" + extraName + "\":0";
  text += "}";
  return text;
}

TEST(JsonParserDuplicates, AcrossTableSizes) {
  // Around the switch from linear look-up to the hash table and its growth.
  for (size_t count : {1, 2, 15, 16, 17, 31, 32, 33, 100, 1000, 5000}) {
    EXPECT_EQ(parseError(objectWithMembers(count)), Error::None) << count;
    // The first, a middle and the last name come back as a new final member.
    for (size_t dup : {size_t{0}, count / 2, count - 1}) {
      EXPECT_EQ(parseError(objectWithMembers(count, "k" + std::to_string(dup))), Error::Malformed)
          << count << " " << dup;
    }
  }
  // Tables of a nested and an outer object at once.
  std::string text = "{";
  // The outer object holds 80 members around a nested object of 40 members named k0 to k39, so
  // both objects are large at the same time.
  for (int i = 0; i < 40; ++i) text += "\"o" + std::to_string(i) + "\":1,";
  text += "\"inner\":" + objectWithMembers(40) + ",";
  for (int i = 40; i < 80; ++i) text += "\"o" + std::to_string(i) + "\":1,";
  // o3 repeats an outer name; k3 exists only inside inner, so the outer object takes it; inner
  // repeated is a duplicate although its first value was an object.
  EXPECT_EQ(parseError(text + "\"o3\":1}"), Error::Malformed);
  EXPECT_EQ(parseError(text + "\"k3\":1}"), Error::None);
  EXPECT_EQ(parseError(text + "\"inner\":1}"), Error::Malformed);
}

TEST(JsonParserDuplicates, HalfMillionMembersIsNotQuadratic) {
  const size_t count = 500000;
  std::string text = objectWithMembers(count);
  auto start = std::chrono::steady_clock::now();
  Arena arena;
  // Depth limit 4 is ample for one flat object; the duplicate parse below shares the 30-second
  // bound.
  auto parsed = parseJsonValue(arena, text, kNoByteLimit, 4);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->count, count);
  EXPECT_EQ(parseError(objectWithMembers(count, "k499999")), Error::Malformed);
  // A quadratic look-up would take minutes; linear time is well under this
  // even under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Names sharing long prefixes.
  std::string prefix(200, 'p');
  // 20000 names share a 200-byte prefix and differ only in their trailing number, so each
  // comparison must read past the prefix to tell two names apart.
  std::string longNames = "{";
  for (size_t i = 0; i < 20000; ++i) {
    if (i > 0) longNames += ",";
    longNames += "\"" + prefix + std::to_string(i) + "\":0";
  }
  EXPECT_EQ(parseError(longNames + "}"), Error::None);
  // The name with 777 after the prefix repeats member 777.
  EXPECT_EQ(parseError(longNames + ",\"" + prefix + "777\":1}"), Error::Malformed);
}

// ---------------------------------------------------------------------------
// Numbers.

struct NumberCase {
  // The text parsed, the kind expected and the expected canonical text, or nullptr where that text
  // is too long to write here and the loop builds it.
  const char* text;
  JsonTag tag;
  const char* canonical;
};

TEST(JsonParserNumbers, Classification) {
  // Integers that fit int64_t stay Integer; one step past either end, a fraction or an exponent
  // makes a Float, even for whole values. Floats come out in plain decimal without an exponent:
  // 9223372036854775808 becomes 9223372036854776000. -0 is Integer and loses its sign, -0.0 keeps
  // it, and underflow becomes 0 or -0 instead of an error.
  const NumberCase cases[] = {
      {"0", JsonTag::Integer, "0"},
      {"-0", JsonTag::Integer, "0"},
      {"7", JsonTag::Integer, "7"},
      {"-12", JsonTag::Integer, "-12"},
      {"9223372036854775807", JsonTag::Integer, "9223372036854775807"},
      {"-9223372036854775808", JsonTag::Integer, "-9223372036854775808"},
      {"9223372036854775808", JsonTag::Float, "9223372036854776000"},
      {"-9223372036854775809", JsonTag::Float, "-9223372036854776000"},
      {"12345678901234567890", JsonTag::Float, "12345678901234567000"},
      {"100000000000000000000000", JsonTag::Float, "100000000000000000000000"},
      {"1.0", JsonTag::Float, "1"},
      {"1e2", JsonTag::Float, "100"},
      {"1E2", JsonTag::Float, "100"},
      {"1e+2", JsonTag::Float, "100"},
      {"100e-2", JsonTag::Float, "1"},
      {"-0.0", JsonTag::Float, "-0"},
      {"0.0", JsonTag::Float, "0"},
      {"-0e5", JsonTag::Float, "-0"},
      {"0e99999999999999999999", JsonTag::Float, "0"},
      {"2.50", JsonTag::Float, "2.5"},
      {"0.1", JsonTag::Float, "0.1"},
      {"1e-7", JsonTag::Float, "0.0000001"},
      {"1.5e300", JsonTag::Float, nullptr},
      {"1e-400", JsonTag::Float, "0"},
      {"-1e-400", JsonTag::Float, "-0"},
      {"2e-324", JsonTag::Float, "0"},
      {"1e-99999999999999999999", JsonTag::Float, "0"},
      {"0.0000000000000000000000000000000000000000000000000000001e-300", JsonTag::Float, "0"},
      {"4.9406564584124654e-324", JsonTag::Float, nullptr},
      {"1.7976931348623157e308", JsonTag::Float, nullptr},
      {"0.30000000000000004", JsonTag::Float, "0.30000000000000004"},
      {"123456789012345678901234567890e-20", JsonTag::Float, "1234567890.1234567"},
  };
  for (const NumberCase& c : cases) {
    Arena arena;
    auto parsed = parseJsonValue(arena, c.text, kNoByteLimit, 1);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ((*parsed)->tag, c.tag) << c.text;
    std::string expected;
    // Builds the three long expansions: 15 then 299 zeros for 1.5e300, 0. then 323 zeros and a 5
    // for the smallest subnormal, and 17 digits then 292 zeros for the largest double.
    if (std::string_view(c.text) == "1.5e300") {
      expected = "15" + std::string(299, '0');
    } else if (std::string_view(c.text) == "4.9406564584124654e-324") {
      expected = "0." + std::string(323, '0') + "5";
    } else if (std::string_view(c.text) == "1.7976931348623157e308") {
      expected = "17976931348623157" + std::string(292, '0');
    } else {
      expected = c.canonical;
    }
    EXPECT_EQ(canonicalize(c.text).text, expected) << c.text;
  }
  Arena arena;
  // The Integer -0 holds plain 0, while the Float -0.0 below keeps the sign bit of its double.
  auto minusZero = parseJsonValue(arena, "-0", 10, 1);
  ASSERT_TRUE(minusZero.ok());
  EXPECT_EQ((*minusZero)->integer, 0);
  // The largest int64_t stays exact as an Integer.
  auto big = parseJsonValue(arena, "9223372036854775807", 100, 1);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ((*big)->integer, std::numeric_limits<int64_t>::max());
  auto floatZero = parseJsonValue(arena, "-0.0", 10, 1);
  ASSERT_TRUE(floatZero.ok());
  EXPECT_TRUE(std::signbit((*floatZero)->number));
}

TEST(JsonParserNumbers, NonFiniteIsMalformed) {
  // A number whose nearest double would be infinite is Malformed, inside an array or as a member
  // value too, and also when spelt as a long run of digits.
  for (const char* text : {"1e400", "-1e400", "1e309", "1.8e308", "[1,1e400]", "{\"a\":-1e999}",
                           "1797693134862315807937289714053034150799341327710293864062106735206412837428560"
                           "6839628478128869718939463393108591908838106744908154587094633516108862566416432"
                           "5394986024609926013436542013106612843303036286962025437089113036099069683744700"
                           "5958553698290098843106720010946398614346128014211046616153017217500272208958480"}) {
    EXPECT_EQ(parseError(text), Error::Malformed) << text;
  }
  // Just below the rounding boundary to infinity: the largest double.
  EXPECT_EQ(canonicalize("1.797693134862315807e308").text, "17976931348623157" + std::string(292, '0'));
}

// ---------------------------------------------------------------------------
// Strings and escapes.

struct StringCase {
  // The JSON token, with its quotes and escapes.
  std::string text;
  std::string bytes;  // the unescaped string
};

TEST(JsonParserStrings, Escapes) {
  const StringCase cases[] = {
      {R"("\u00e9")", "\xc3\xa9"},
      {R"("\u00E9")", "\xc3\xa9"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\u0041\u0042")", "AB"},
      {R"("\u20ac")", "\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
      {R"("\ud800\udc00")", "\xf0\x90\x80\x80"},
      {R"("a\u00e9b")",
       "a\xc3\xa9"
       "b"},
      {R"("\uffff")", "\xef\xbf\xbf"},
      {"\"\xc3\xa9\"", "\xc3\xa9"},
      {R"("x\ny")", "x\ny"},
      {R"("")", ""},
  };
  for (const StringCase& c : cases) {
    Arena arena;
    auto parsed = parseJsonValue(arena, c.text, kNoByteLimit, 1);
    ASSERT_TRUE(parsed.ok()) << c.text;
    ASSERT_EQ((*parsed)->tag, JsonTag::String) << c.text;
    EXPECT_EQ((*parsed)->string, c.bytes) << c.text;
  }
  // Re-encoded as raw UTF-8 bytes, not as escapes.
  EXPECT_EQ(canonicalize(R"("\u00e9")").text, "\"\xc3\xa9\"");
  EXPECT_EQ(canonicalize(R"("\ud83d\ude00\/")").text, "\"\xf0\x9f\x98\x80/\"");
  // Characters below 0x20 stay escaped in lowercase hex unless they have a short form such as \b,
  // while 0x7f is written raw.
  EXPECT_EQ(canonicalize(R"("\u001F\u007f")").text, "\"\\u001f\x7f\"");
}

TEST(JsonParserStrings, LoneSurrogatesAreMalformed) {
  const char* cases[] = {
      R"("\ud800")",       R"("\udc00")",       R"("\udfff")",       R"("\ud800x")",  R"("\ud800\n")",
      R"("\ud800\u0041")", R"("\ud800\ud800")", R"("\udc00\ud800")", R"("\ud800\")",  R"("\ud800\u")",
      R"("\ud800\udc0")",  R"("a\udbffb")",     R"({"\ud800":1})",   R"(["\ude00"])",
  };
  for (const char* text : cases) EXPECT_EQ(parseError(text), Error::Malformed) << text;
}

TEST(JsonParserStrings, RawInvalidUtf8ParsesButDoesNotReencode) {
  // The parser is byte-transparent outside escapes; the writer refuses the
  // bytes when they are re-encoded.
  EXPECT_EQ(parseError("\"\xc3\x28\""), Error::None);
  // Member names are checked as well: a key holding such a byte fails when written.
  EXPECT_EQ(canonicalize("\"\xc3\x28\"").error, Error::InvalidUtf8);
  EXPECT_EQ(canonicalize("{\"\xff\":1}").error, Error::InvalidUtf8);
}

TEST(JsonParserStrings, EscapedCopyLimit) {
  // Exactly 4 MiB once unescaped is accepted; one byte more is not.
  std::string atLimit = "\"\\n" + std::string(kJsonMaxEscapedString - 1, 'a') + "\"";
  Arena arena;
  auto parsed = parseJsonValue(arena, atLimit, kNoByteLimit, 1);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->string.size(), kJsonMaxEscapedString);
  std::string over = "\"\\n" + std::string(kJsonMaxEscapedString, 'a') + "\"";
  EXPECT_EQ(parseError(over), Error::Malformed);
  // The limit is on the unescaped size: a six-byte escape counts as one byte.
  std::string manyEscapes = "\"";
  // These escapes unescape to a quarter of the limit while their text is one and a half times the
  // limit, so the check is on the unescaped size.
  for (size_t i = 0; i < kJsonMaxEscapedString / 4; ++i) manyEscapes += "\\u0041";
  manyEscapes += "\"";
  EXPECT_EQ(parseError(manyEscapes), Error::None);
}

TEST(JsonParserStrings, FiveMebibyteString) {
  // The 16 MiB byte limit admits every 5 MiB text below.
  const uint32_t limit = 16 * 1024 * 1024;
  std::string body(5 * 1024 * 1024, 'x');
  std::string plain = "[\"" + body + "\"]";
  Arena arena;
  auto parsed = parseJsonValue(arena, plain, limit, 2);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->items[0].string.size(), body.size());
  // Not copied: a view of the text.
  EXPECT_EQ((*parsed)->items[0].string.data(), plain.data() + 2);

  std::string escaped = body;
  // One escape in the middle makes the parser copy the string, and a 5 MiB copy is over the escape
  // limit, so the text is refused while its plain twin passes.
  escaped.replace(body.size() / 2, 2, "\\t");
  EXPECT_EQ(parseError("[\"" + escaped + "\"]", limit, 2), Error::Malformed);
  // As a member name too.
  EXPECT_EQ(parseError("{\"" + escaped + "\":1}", limit, 2), Error::Malformed);
  EXPECT_EQ(parseError("{\"" + body + "\":1}", limit, 2), Error::None);
}

// ---------------------------------------------------------------------------
// Re-encoding.

TEST(JsonCanonical, Examples) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Members sort by raw bytes: capitals before lowercase, the empty name first, a prefix before
  // its extensions, bytes from 0x80 after ASCII; nested objects are sorted too and arrays keep
  // their order.
  const Case cases[] = {
      {R"({"b":1,"a":[1.0,"x"]})", R"({"a":[1,"x"],"b":1})"},
      {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {R"({"ab":1,"a":2,"":3,"b":4})", R"({"":3,"a":2,"ab":1,"b":4})"},
      {"{\"\xc3\xa9\":1,\"\x7f\":3,\"z\":2}", "{\"z\":2,\"\x7f\":3,\"\xc3\xa9\":1}"},
      {R"({"z":{"y":1,"x":[{"b":2,"a":1}]},"a":null})", R"({"a":null,"z":{"x":[{"a":1,"b":2}],"y":1}})"},
      {" [ ] ", "[]"},
      {" { } ", "{}"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"("a/b")", R"("a/b")"},
      {R"(["\u0001\b"])", R"(["\u0001\b"])"},
      {"[1, -1, 1.5, -2.5E-3, 1e21]", "[1,-1,1.5,-0.0025,1000000000000000000000]"},
  };
  for (const Case& c : cases) {
    Canon result = canonicalize(c.in);
    ASSERT_EQ(result.error, Error::None) << c.in;
    EXPECT_EQ(result.text, c.out) << c.in;
  }
}

TEST(JsonCanonical, WriterErrorsPassThrough) {
  Arena arena;
  auto parsed = parseJsonValue(arena, "[1]", 10, 2);
  ASSERT_TRUE(parsed.ok());
  // Inside an object where a key is expected, a value is InvalidState.
  auto writer = std::make_unique<CanonicalJsonWriter>(arena);
  ASSERT_TRUE(writer->beginObject().ok());
  EXPECT_EQ(writeCanonicalValue(*writer, **parsed).error(), Error::InvalidState);

  // Members built by hand with equal keys make the writer refuse them.
  JsonMember members[2];
  // The parser refuses duplicate names, so a tree with equal keys can only be built by hand.
  members[0].key = "k";
  members[1].key = "k";
  JsonValue object;
  object.tag = JsonTag::Object;
  object.members = members;
  object.count = 2;
  auto second = std::make_unique<CanonicalJsonWriter>(arena);
  EXPECT_EQ(writeCanonicalValue(*second, object).error(), Error::NonCanonicalKey);

  // A non-finite float built by hand.
  JsonValue nan;
  nan.tag = JsonTag::Float;
  nan.number = std::numeric_limits<double>::quiet_NaN();
  auto third = std::make_unique<CanonicalJsonWriter>(arena);
  EXPECT_EQ(writeCanonicalValue(*third, nan).error(), Error::InvalidNumber);

  // As the value of a member the caller has keyed.
  auto fourth = std::make_unique<CanonicalJsonWriter>(arena);
  ASSERT_TRUE(fourth->beginObject().ok());
  ASSERT_TRUE(fourth->writeKey("data").ok());
  ASSERT_TRUE(writeCanonicalValue(*fourth, **parsed).ok());
  ASSERT_TRUE(fourth->endObject().ok());
  // writeCanonicalValue writes only the value, so the caller's key and closing brace frame it.
  EXPECT_EQ(fourth->text(), R"({"data":[1]})");
}

TEST(JsonCanonical, LargeObjectSorted) {
  // Many members in reverse order come out ascending.
  std::string text = "{";
  // Zero-padded five-digit names make byte order match numeric order, so the expected text is the
  // same members from 00000 upward.
  for (int i = 9999; i >= 0; --i) {
    char buf[32];
    // %s adds a comma after every member but the last, which here is i = 0.
    std::snprintf(buf, sizeof buf, "\"%05d\":%d%s", i, i, i > 0 ? "," : "");
    text += buf;
  }
  text += "}";
  Canon c = canonicalize(text);
  ASSERT_EQ(c.error, Error::None);
  std::string expected = "{";
  for (int i = 0; i < 10000; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\"%05d\":%d%s", i, i, i < 9999 ? "," : "");
    expected += buf;
  }
  expected += "}";
  EXPECT_EQ(c.text, expected);
}

// ---------------------------------------------------------------------------
// Round trips: parse, re-encode, parse again and re-encode give equal bytes.

void expectStableRoundTrip(const std::string& text) {
  Canon first = canonicalize(text);
  ASSERT_EQ(first.error, Error::None) << text;
  Canon second = canonicalize(first.text);
  ASSERT_EQ(second.error, Error::None) << first.text;
  EXPECT_EQ(first.text, second.text) << text;
}

TEST(JsonRoundTrip, Table) {
  // Each must give a first re-encoding that re-encodes to itself, including integers past int64_t
  // that become Floats, exponents near the edges of a double and escaped names that sort before
  // the empty one.
  const char* cases[] = {
      "0",
      "-0",
      "0.0",
      "1.0",
      "1e2",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775809",
      "12345678901234567890",
      "1e300",
      "5e-324",
      "0.1",
      "1e-7",
      "123.456e7",
      "1e22",
      "1e23",
      R"("\u00e9\ud83d\ude00\u0000\t")",
      R"({"b":1,"a":[1.0,"x"]})",
      R"({"b":{"d":[],"c":{}},"a":[[[]]]})",
      R"([null,true,false,"",{},[]])",
      R"({"\u0000":1,"\u0001":2,"":3})",
      R"({"k":[1,2,{"k":[3,{"k":4}]}]})",
      R"(["/","\/","\\","\""])",
  };
  for (const char* text : cases) expectStableRoundTrip(text);
}

// A known gap: the float -0.0 re-encodes as "-0", which parses as the
// integer 0 and re-encodes as "0". Two re-encodings of the same data
// therefore differ in this one case; this test records it until the
// canonical form settles which one wins.
TEST(JsonRoundTrip, NegativeZeroFloatIsNotStable) {
  // Each spelling of a negative-zero float gives -0 on the first pass, which the second pass turns
  // into 0, after which a third pass changes nothing.
  for (const char* text : {"-0.0", "-0e0", "-1e-400", "[-0.0]", "{\"a\":-0.0}"}) {
    Canon first = canonicalize(text);
    ASSERT_EQ(first.error, Error::None) << text;
    EXPECT_NE(first.text.find("-0"), std::string::npos) << text;
    Canon second = canonicalize(first.text);
    ASSERT_EQ(second.error, Error::None);
    EXPECT_EQ(second.text.find("-0"), std::string::npos) << text;
    EXPECT_EQ(canonicalize(second.text).text, second.text) << text;
  }
}

// Generates non-canonical JSON: random whitespace, member order, number
// spellings and string escapes.
class RandomJson {
 public:
  // Every choice comes from one seeded mt19937_64, so a seed gives the same documents on each run.
  explicit RandomJson(uint64_t seed) : rng_(seed) {}

  // depth bounds the nesting: at 0 only scalars are drawn, so a call nests at most depth
  // containers.
  std::string value(int depth) {
    std::string out;
    ws(out);
    int kind = depth > 0 ? pick(10) : pick(6);  // 6 to 9: containers
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += pick(2) ? "true" : "false"; break;
      case 2: out += integer(); break;
      case 3: out += number(); break;
      case 4:
      case 5: out += string(); break;
      case 6:
      case 7: {
        out += "[";
        int n = pick(5);
        for (int i = 0; i < n; ++i) {
          if (i > 0) out += ",";
          out += value(depth - 1);
        }
        ws(out);
        out += "]";
        break;
      }
      default: {
        out += "{";
        int n = pick(6);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
          std::string name;
          std::string raw;
          // Distinct names (compared after unescaping).
          do {
            // Draws again until the unescaped name is new, since names equal after unescaping are
            // duplicates to the parser.
            name = string(&raw);
          } while (std::find(names.begin(), names.end(), raw) != names.end());
          names.push_back(raw);
          if (i > 0) out += ",";
          ws(out);
          out += name;
          ws(out);
          out += ":";
          out += value(depth - 1);
        }
        ws(out);
        out += "}";
        break;
      }
    }
    ws(out);
    return out;
  }

 private:
  // A value from 0 to n - 1.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  void ws(std::string& out) {
    static const char kWs[] = {' ', '\t', '\n', '\r'};
    // Three times in four no whitespace; otherwise zero to two characters.
    int n = pick(4) == 0 ? pick(3) : 0;
    for (int i = 0; i < n; ++i) out += kWs[pick(4)];
  }

  std::string integer() {
    switch (pick(4)) {
      case 0: return std::to_string(static_cast<int64_t>(rng_()));
      case 1: return std::to_string(pick(1000) - 500);
      case 2: return "-0";
      default: return std::to_string(rng_()) + std::to_string(pick(1000));  // often beyond 64 bits
    }
  }

  std::string number() {
    char buf[64];
    switch (pick(5)) {
      case 0: {
        // Random bits read as a double give any finite value; infinities and NaN, which JSON can't
        // spell, become 1.25.
        uint64_t bits = rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = 1.25;
        std::snprintf(buf, sizeof buf, "%.17g", d);
        std::string s = buf;
        // %g may write "inf" or a plain integer; make sure it is a JSON float.
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        return s;
      }
      // Picks 12, 5 and -3, for example, give 12.5e-3.
      case 1: std::snprintf(buf, sizeof buf, "%d.%de%d", pick(100), pick(100), pick(40) - 20); return buf;
      case 2: std::snprintf(buf, sizeof buf, "%dE+%d", pick(100), pick(30)); return buf;
      case 3: return "0.0";  // not -0.0: see JsonRoundTrip.NegativeZeroFloatIsNotStable
      default: std::snprintf(buf, sizeof buf, "%d.%03d", pick(2000) - 1000, pick(1000)); return buf;
    }
  }

  // A JSON string token; `raw` receives its unescaped bytes.
  std::string string(std::string* raw = nullptr) {
    std::string token = "\"";
    std::string bytes;
    // Up to five characters, each from one of five groups: a to d, control characters, two-byte
    // code points, four-byte code points, or the quote, backslash and slash.
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      uint32_t cp;
      switch (pick(5)) {
        case 0: cp = static_cast<uint32_t>('a' + pick(4)); break;
        case 1: cp = static_cast<uint32_t>(pick(0x20)); break;
        case 2: cp = static_cast<uint32_t>(0x80 + pick(0x780)); break;
        case 3: cp = static_cast<uint32_t>(0x10000 + pick(0x100000)); break;
        default: cp = static_cast<uint32_t>("\"\\/"[pick(3)]); break;
      }
      char utf8[4];
      size_t len = encode(cp, utf8);
      bytes.append(utf8, len);
      // Control characters, quote and backslash must be escaped; any other character is escaped
      // one time in three.
      bool mustEscape = cp < 0x20 || cp == '"' || cp == '\\';
      if (mustEscape || pick(3) == 0) {
        const char* shortForm = nullptr;
        switch (cp) {
          case '"': shortForm = "\\\""; break;
          case '\\': shortForm = "\\\\"; break;
          case '/': shortForm = "\\/"; break;
          case '\n': shortForm = "\\n"; break;
          case '\t': shortForm = "\\t"; break;
          default: break;
        }
        if (shortForm != nullptr && pick(2)) {
          token += shortForm;
        } else {
          char buf[16];
          if (cp >= 0x10000) {
            // A code point from 0x10000 goes as a surrogate pair: for 0x1F600, v = 0xF600 gives
            // 0xD83D and 0xDE00.
            uint32_t v = cp - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04X\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
          } else {
            std::snprintf(buf, sizeof buf, pick(2) ? "\\u%04x" : "\\u%04X", cp);
          }
          token += buf;
        }
      } else {
        token.append(utf8, len);
      }
    }
    token += "\"";
    if (raw != nullptr) *raw = bytes;
    return token;
  }

  // cp never falls among the surrogates, since the two-byte group stops at 0x7FF and the four-byte
  // group starts at 0x10000.
  static size_t encode(uint32_t cp, char* out) {
    if (cp < 0x80) {
      out[0] = static_cast<char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }

  std::mt19937_64 rng_;
};

TEST(JsonRoundTrip, RandomDocuments) {
  RandomJson gen(0xc0ffee);
  size_t bytes = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string text = gen.value(5);
    bytes += text.size();
    expectStableRoundTrip(text);
    // An ASSERT inside expectStableRoundTrip ends only that helper, so the loop checks for a fatal
    // failure itself and stops at the first one.
    if (testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(bytes, size_t{500000});  // the generator makes documents of some size
}

TEST(JsonRoundTrip, CanonicalTextIsAFixedPoint) {
  // A canonical text re-encodes to itself.
  RandomJson gen(42);
  for (int i = 0; i < 1000; ++i) {
    Canon first = canonicalize(gen.value(4));
    ASSERT_EQ(first.error, Error::None);
    EXPECT_EQ(canonicalize(first.text).text, first.text);
  }
}

// Random damage to valid documents: every outcome is a clean error or a tree
// whose canonical text parses again.
TEST(JsonParserFuzz, MutatedDocuments) {
  RandomJson gen(9);
  std::mt19937_64 rng(10);
  // Replacement bytes are drawn from this string; sizeof - 1 leaves out its terminating zero.
  const char kBytes[] = "{}[]\",:\\u0123456789abcdefABCDEF.eE+- \t\ntruefalsenull\x01\x7f\xc3\xa9\xff";
  int parsedCount = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = gen.value(4);
    // One to three edits, each replacing, inserting or deleting one byte at a random place.
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      char byte = kBytes[rng() % (sizeof kBytes - 1)];
      switch (rng() % 3) {
        case 0: text[at] = byte; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        default: text.erase(at, 1); break;
      }
    }
    // The generator nests up to 4 containers and the limit is 3, so TooDeep is among the allowed
    // errors.
    Canon first = canonicalize(text, kNoByteLimit, 3);
    if (first.error == Error::None) {
      ++parsedCount;
      Canon second = canonicalize(first.text, kNoByteLimit, 3);
      EXPECT_EQ(second.error, Error::None) << text;
    } else {
      // InvalidUtf8 comes from the writer, when an edit left raw bytes that the parser passed
      // through.
      EXPECT_TRUE(first.error == Error::Malformed || first.error == Error::TooDeep ||
                  first.error == Error::InvalidUtf8)
          << errorName(first.error) << " " << text;
    }
  }
  // Enough mutated texts must still parse for the round-trip branch to be exercised.
  EXPECT_GT(parsedCount, 100);
}

// ---------------------------------------------------------------------------
// Memory.

TEST(JsonParserMemory, FailedParseGivesBackLargeBlocks) {
  Arena arena;
  // An array holding an array of 100001 numbers and an escaped string of 100001 bytes, then the x
  // that fails the parse only after both large parts were built.
  std::string text = "[[";
  for (int i = 0; i < 100000; ++i) text += "1,";
  text += "2],\"\\n" + std::string(100000, 'y') + "\",";
  text += "x]";
  EXPECT_EQ(parseJsonValue(arena, text, kNoByteLimit, 4).error(), Error::Malformed);
  // The large item array and the escaped copy went back; nothing of this size
  // stays in the caller's arena.
  EXPECT_LT(arena.bytesHeld(), size_t{64 * 1024});

  // The same text parsed fine keeps its tree.
  text.replace(text.size() - 2, 1, "3");
  auto parsed = parseJsonValue(arena, text, kNoByteLimit, 4);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)->count, 3u);
  EXPECT_EQ((*parsed)->items[0].count, 100001u);
  EXPECT_EQ((*parsed)->items[1].string.size(), 100001u);
}

}  // namespace
}  // namespace ravlin
