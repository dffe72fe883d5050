/*
 * Checks `parseDecimal` and `parseInteger` against fixed expectations. A table runs each text
 * through four integer widths at once. Single cases follow in bases 16, 2 and 10, plus one
 * compile-time parse. `show` turns each optional result into text, so one row compares every width
 * with plain string equality.
 */
#include "core/parse_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ravlin {
namespace {

// What the decimal parse makes of a text, as the value's digits or "none",
// in four widths at once.
struct Case {
  std::string_view text;
  // Expected result per width, as decimal digits, or "none" when the parse must fail for that
  // width.
  std::string u8;
  std::string u32;
  std::string i32;
  std::string i64;
};

template <class T>
std::string show(std::string_view text) {
  std::optional<T> v = parseDecimal<T>(text);
  // The cast to `int64_t` gives one `to_string` overload for every width passed to `show`. All of
  // their values fit, e.g. 4294967295 from `uint32_t`.
  return v ? std::to_string(static_cast<int64_t>(*v)) : "none";
}

TEST(ParseInt, DecimalTable) {
  const Case cases[] = {
      {"0", "0", "0", "0", "0"},
      {"42", "42", "42", "42", "42"},
      {"+7", "7", "7", "7", "7"},
      {"-7", "none", "none", "-7", "-7"},
      {"007", "7", "7", "7", "7"},
      {"1_000", "none", "1000", "1000", "1000"},
      // Pinned: runs of "_" between digits are allowed; "_" first or last,
      // or right after the sign, is not; a sign alone is no number; "-0" is
      // zero in every width.
      {"1__0", "10", "10", "10", "10"},
      {"_1", "none", "none", "none", "none"},
      {"1_", "none", "none", "none", "none"},
      {"+_1", "none", "none", "none", "none"},
      {"+", "none", "none", "none", "none"},
      {"-", "none", "none", "none", "none"},
      {"-0", "0", "0", "0", "0"},
      {"", "none", "none", "none", "none"},
      {" 1", "none", "none", "none", "none"},
      {"1 ", "none", "none", "none", "none"},
      {"1.0", "none", "none", "none", "none"},
      {"0x10", "none", "none", "none", "none"},
      {"1e3", "none", "none", "none", "none"},
      {"++1", "none", "none", "none", "none"},
      {"255", "255", "255", "255", "255"},
      {"256", "none", "256", "256", "256"},
      {"4294967295", "none", "4294967295", "none", "4294967295"},
      {"4294967296", "none", "none", "none", "4294967296"},
      {"2147483647", "none", "2147483647", "2147483647", "2147483647"},
      {"-2147483648", "none", "none", "-2147483648", "-2147483648"},
      {"-2147483649", "none", "none", "none", "-2147483649"},
      {"9223372036854775807", "none", "none", "none", "9223372036854775807"},
      {"-9223372036854775808", "none", "none", "none", "-9223372036854775808"},
      {"9223372036854775808", "none", "none", "none", "none"},
      {"99999999999999999999999", "none", "none", "none", "none"},
  };
  // Each row's text is streamed into the failure message, so a failing row can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(show<uint8_t>(c.text), c.u8) << c.text;
    EXPECT_EQ(show<uint32_t>(c.text), c.u32) << c.text;
    EXPECT_EQ(show<int32_t>(c.text), c.i32) << c.text;
    EXPECT_EQ(show<int64_t>(c.text), c.i64) << c.text;
  }
}

TEST(ParseInt, OtherBases) {
  EXPECT_EQ(parseInteger<uint32_t>("1F", 16), 31u);
  EXPECT_EQ(parseInteger<uint32_t>("1f", 16), 31u);
  EXPECT_EQ(parseInteger<uint32_t>("10FFFF", 16), 0x10FFFFu);
  EXPECT_EQ(parseInteger<uint32_t>("FFFFFFFF", 16), 0xFFFFFFFFu);
  // Nine hex digits are one past 32 bits, so the parse fails instead of wrapping.
  EXPECT_EQ(parseInteger<uint32_t>("100000000", 16), std::nullopt);
  EXPECT_EQ(parseInteger<uint32_t>("1G", 16), std::nullopt);
  // '2' is no digit in base 2, so the whole text fails.
  EXPECT_EQ(parseInteger<uint32_t>("12", 2), std::nullopt);
  EXPECT_EQ(parseInteger<uint64_t>("18446744073709551615", 10), UINT64_MAX);
  // One past `UINT64_MAX` must give nullopt, not wrap to 0.
  EXPECT_EQ(parseInteger<uint64_t>("18446744073709551616", 10), std::nullopt);
  // `static_assert` requires `parseDecimal` to work in a constant expression; -32768 has a
  // magnitude one past `INT16_MAX`.
  static_assert(parseDecimal<int16_t>("-32768") == INT16_MIN);
}

}  // namespace
}  // namespace ravlin
