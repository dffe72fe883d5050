/*
 * Tests the reader helpers: UTF-16LE to UTF-8 conversion, number and date formatting for cells,
 * reading a whole input from memory or from a file, and emitting a table cell paragraph through
 * the document builder. Conversion and formatting results live in an Arena, and each group checks
 * that a starved arena (FailingAllocator built with 0) yields Error::OutOfMemory. File reading
 * uses a ScriptedFile that records each (offset, length) call and can shorten reads, return zero
 * or fail at a chosen call. The cell tests share TableFixture, which opens a table, body and row
 * so that emitCellParagraph has a row to add to.
 */
#include "document/reader_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/utf.h"
#include "support/failing_allocator.h"
#include "support/scripted_file.h"

namespace ravlin {
namespace {

using testing::ScriptedFile;

// Views the string's bytes as uint8_t without copying; the string must outlive the span.
std::span<const uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Converts into a fresh arena and copies the result out before that arena is destroyed.
std::string decodeUtf16(const std::string& bytes) {
  Arena arena;
  ByteBuffer out(&arena);
  EXPECT_TRUE(utf16leToUtf8Append(out, asBytes(bytes)).ok());
  return std::string(out.view());
}

// --- UTF-16LE

TEST(ReaderHelpersUtf16, DecodesUnitsPairsAndUnpairedSurrogates) {
  struct Case {
    std::string utf16le;
    std::string utf8;
  };
  // Each input is built with an explicit length so that embedded zero bytes are kept.
  const Case cases[] = {
      {"", ""},
      {std::string("A\0=\xD8\0\xDE", 6), "A\xF0\x9F\x98\x80"},    // A, U+1F600
      {std::string("=\xD8", 2), "\xEF\xBF\xBD"},                  // high surrogate at the end
      {std::string("\0\xDC", 2), "\xEF\xBF\xBD"},                 // low surrogate alone
      {std::string("=\xD8" "A\0", 4), "\xEF\xBF\xBD" "A"},        // high, then a letter
      {std::string("A\0B", 3), "A"},                              // odd final byte dropped
      {std::string("\0\0", 2), std::string("\0", 1)},             // U+0000 kept
      {std::string("\0\xDE=\xD8", 4), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::string("=\xD8=\xD8\0\xDE", 6), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then a full pair
      {std::string("\xFF\xDB\xFF\xDF", 4), "\xF4\x8F\xBF\xBF"},   // U+10FFFF
      {std::string("\xE9\0\xAC\x20\xFF\xFF", 6), "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
  };
  // PrintToString shows the input bytes when a case fails.
  for (const Case& c : cases) EXPECT_EQ(decodeUtf16(c.utf16le), c.utf8) << ::testing::PrintToString(c.utf16le);
}

// Long random text across the internal chunking: the expected UTF-8 is built
// alongside the input, token by token.
TEST(ReaderHelpersUtf16, LongMixedTextAppendsAfterExistingBytes) {
  // A fixed seed makes the run repeatable.
  std::mt19937 rng(7);
  std::string in;
  std::string expected = "prefix:";
  // Appends one 16-bit code unit, low byte first.
  auto unit = [&](uint32_t u) {
    in.push_back(static_cast<char>(u & 0xFF));
    in.push_back(static_cast<char>(u >> 8));
  };
  auto utf8 = [&](uint32_t cp) {
    char buf[4];
    // encodeUtf8 returns how many bytes it wrote into buf, at most four.
    expected.append(buf, encodeUtf8(cp, buf));
  };
  for (int i = 0; i < 20000; ++i) {
    switch (rng() % 5) {
      case 0:
        unit('a' + rng() % 26);
        // Reads back the low byte just pushed, which is the ASCII letter itself.
        utf8(in[in.size() - 2]);
        break;
      case 1: {  // BMP outside the surrogates
        // The range is 0x80..0xD7FF, so the code point never falls in the surrogate block.
        uint32_t cp = 0x80 + rng() % (0xD800 - 0x80);
        unit(cp);
        utf8(cp);
        break;
      }
      case 2: {  // supplementary, as a pair
        uint32_t cp = 0x10000 + rng() % 0x100000;
        // Surrogate split, for example: U+1F600 minus 0x10000 is 0xF600, giving high 0xD83D and
        // low 0xDE00.
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        utf8(cp);
        break;
      }
      case 3:  // lone low
        unit(0xDC00 + rng() % 0x400);
        utf8(0xFFFD);
        break;
      default:  // lone high, then a letter that must survive
        unit(0xD800 + rng() % 0x400);
        unit('Z');
        utf8(0xFFFD);
        utf8('Z');
        break;
    }
  }
  Arena arena;
  ByteBuffer out(&arena);
  // The prefix checks that conversion appends after existing bytes instead of overwriting them.
  ASSERT_TRUE(out.append(std::string_view("prefix:")).ok());
  ASSERT_TRUE(utf16leToUtf8Append(out, asBytes(in)).ok());
  EXPECT_TRUE(out.view() == expected);
  // Replacement characters keep the output valid UTF-8 even though the input holds lone
  // surrogates.
  EXPECT_TRUE(isValidUtf8(out.view()));
}

TEST(ReaderHelpersUtf16, OutOfMemory) {
  // The starved arena cannot supply the output buffer, so the conversion must report OutOfMemory.
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  ByteBuffer out(&arena);
  std::string in(64, 'a');
  EXPECT_EQ(utf16leToUtf8Append(out, asBytes(in)).error(), Error::OutOfMemory);
}

// --- numbers

std::string general(double v) {
  // Each call gets its own arena, so the text is copied into a std::string before the arena goes
  // out of scope. On failure an empty string comes back after the EXPECT has recorded it.
  Arena arena;
  auto r = formatGeneralNumber(arena, v);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::string(*r) : std::string();
}

TEST(ReaderHelpersNumbers, GeneralFormIsShortestAndPositional) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string text;
  };
  // Output is always positional, never an exponent, so large and tiny values are written out with
  // all their zeros; max, for example, is 17 shortest digits then 292 zeros.
  const Case cases[] = {
      {3, "3"},
      {100, "100"},
      {0.5, "0.5"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1.5, "-1.5"},
      {1e21, "1" + std::string(21, '0')},
      // Shortest digits then zeros, not the exact binary value 99999999999999991611392.
      {1e23, "1" + std::string(23, '0')},
      {1e-7, "0.0000001"},
      {0.0, "0"},
      {-0.0, "-0"},
      {123456789012345680000.0, "123456789012345680000"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {-std::numeric_limits<double>::denorm_min(), "-0." + std::string(323, '0') + "5"},
      {nan, "nan"},
      {-nan, "-nan"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(general(c.value), c.text) << c.text;
}

TEST(ReaderHelpersNumbers, GeneralFormReadsBackExactly) {
  std::mt19937_64 rng(11);
  Arena arena;
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Only finite values are checked for round trips.
    if (!std::isfinite(v)) continue;
    auto text = formatGeneralNumber(arena, v);
    ASSERT_TRUE(text.ok());
    // An exponent anywhere would break the positional rule.
    ASSERT_EQ(text->find_first_of("eE"), std::string_view::npos) << *text;
    double back = 0;
    auto r = std::from_chars(text->data(), text->data() + text->size(), back);
    // The whole text must parse, not just a prefix of it.
    ASSERT_TRUE(r.ec == std::errc{} && r.ptr == text->data() + text->size()) << *text;
    // Bitwise comparison, so -0 and 0 are told apart.
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << *text;
  }
}

TEST(ReaderHelpersNumbers, CellTextByClassAndDateSystem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using C = CellNumberClass;
  struct Case {
    double value;
    C cls;
    bool date1904;
    std::string text;
  };
  // Date serials count days from serial 0 = 1899-12-30, so 60 is 1900-02-28 and 61 is 1900-03-01.
  // The 1904 system adds 1462, so 2957003 + 1462 = 2958465, the last accepted day (9999-12-31).
  // The whole-day count decides: below 1, above that day, or not finite, the value falls back to
  // the general form.
  const Case cases[] = {
      {1234.5, C::general, false, "1234.5"},
      {45000, C::general, true, "45000"},  // the date system only moves dates
      {0.5, C::percent, false, "50%"},
      {0.07, C::percent, false, "7.000000000000001%"},  // the product is not rounded
      {-0.0, C::percent, false, "-0%"},
      {nan, C::percent, false, "nan%"},
      {-inf, C::percent, false, "-inf%"},
      // value × 100 overflows: the finite value still shows its digits.
      {1e307, C::percent, false, "1" + std::string(309, '0') + "%"},
      {1.7e306, C::percent, false, "17" + std::string(307, '0') + "%"},
      // 1900 system.
      {1, C::date, false, "1899-12-31"},
      {60, C::date, false, "1900-02-28"},
      {61, C::date, false, "1900-03-01"},
      {25569, C::date, false, "1970-01-01"},
      {45000, C::date, false, "2023-03-15"},
      {45000.75, C::date, false, "2023-03-15"},
      {2958465, C::date, false, "9999-12-31"},
      {2958465.999, C::date, false, "9999-12-31"},  // the day count decides, not the time
      {std::nextafter(2958466.0, 0.0), C::date, false, "9999-12-31"},
      {2958466, C::date, false, "2958466"},
      {0.5, C::date, false, "0.5"},
      {0, C::date, false, "0"},
      {-3, C::date, false, "-3"},
      {nan, C::date, false, "nan"},
      {inf, C::date, false, "inf"},
      // 1904 system.
      {0, C::date, true, "1904-01-01"},
      {-0.0, C::date, true, "1904-01-01"},
      {-1461, C::date, true, "1899-12-31"},
      {-1462, C::date, true, "-1462"},
      {2957003, C::date, true, "9999-12-31"},
      {2957003.5, C::date, true, "9999-12-31"},
      {2957004, C::date, true, "2957004"},
      {nan, C::date, true, "nan"},
      {-inf, C::date, true, "-inf"},
  };
  Arena arena;
  for (const Case& c : cases) {
    auto text = formatXlsCellNumber(arena, c.value, c.cls, c.date1904);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::string(*text), c.text) << c.text;
    // formatCellNumber takes no date system and must agree with the 1900 cases, so only those are
    // compared.
    if (!c.date1904) {
      auto same = formatCellNumber(arena, c.value, c.cls);
      ASSERT_TRUE(same.ok());
      EXPECT_EQ(*same, *text);
    }
  }
}

// Every accepted serial against a calendar walked one day at a time.
TEST(ReaderHelpersNumbers, SerialDaysMatchDayByDayCalendar) {
  // Serial 0 is 1899-12-30; the walk advances one calendar day per serial.
  uint32_t y = 1899, m = 12, d = 30;
  auto daysIn = [](uint32_t year, uint32_t month) -> uint32_t {
    static const uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule, so 1900 is not a leap year and the walk has no 1900-02-29.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
  };
  for (int64_t serial = 0; serial <= kMaxDateSerial; ++serial) {
    CivilDate got = civilDateFromSerial(serial);
    if (got.year != y || got.month != m || got.day != d) {
      FAIL() << "serial " << serial << ": " << got.year << "-" << got.month << "-" << got.day << ", expected " << y
             << "-" << m << "-" << d;
    }
    if (++d > daysIn(y, m)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  EXPECT_EQ(y, 10000u);  // the walk ended right after 9999-12-31
}

TEST(ReaderHelpersNumbers, DateAndTimeFieldWidths) {
  Arena arena;
  struct DateCase {
    CivilDate date;
    std::string text;
  };
  // Fields are zero-padded to four, two and two digits but never truncated, even for out-of-range
  // values.
  const DateCase dates[] = {
      {{2023, 3, 15}, "2023-03-15"},
      {{1, 2, 3}, "0001-02-03"},
      {{0, 0, 0}, "0000-00-00"},
      {{12345, 123, 4294967295u}, "12345-123-4294967295"},
  };
  for (const DateCase& c : dates) {
    auto text = formatIsoDate(arena, c.date);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::string(*text), c.text);
  }
  struct TimeCase {
    TimeOfDay time;
    std::string text;
  };
  // Times work the same way: at least two digits per field, with wider values printed in full.
  const TimeCase times[] = {
      {{7, 5, 9}, "07:05:09"},
      {{0, 0, 0}, "00:00:00"},
      {{23, 59, 59}, "23:59:59"},
      {{100, 0, 0}, "100:00:00"},
      {{4294967295u, 60, 123}, "4294967295:60:123"},
  };
  for (const TimeCase& c : times) {
    auto text = formatTimeOfDay(arena, c.time);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(std::string(*text), c.text);
  }
}

TEST(ReaderHelpersNumbers, OutOfMemoryIsReturned) {
  testing::FailingAllocator failing(0);
  Arena arena(failing.allocator());
  // Every formatter takes its output from the arena, so each one reports the failure.
  EXPECT_EQ(formatGeneralNumber(arena, 1.5).error(), Error::OutOfMemory);
  EXPECT_EQ(formatPercent(arena, 1.5).error(), Error::OutOfMemory);
  EXPECT_EQ(formatCellNumber(arena, 45000, CellNumberClass::date).error(), Error::OutOfMemory);
  EXPECT_EQ(formatXlsCellNumber(arena, 0.5, CellNumberClass::percent, true).error(), Error::OutOfMemory);
  EXPECT_EQ(formatIsoDate(arena, {2000, 1, 1}).error(), Error::OutOfMemory);
  EXPECT_EQ(formatTimeOfDay(arena, {1, 2, 3}).error(), Error::OutOfMemory);
}

TEST(ReaderHelpersNumbersDeathTest, ClassThreeIsAProgrammingError) {
  Arena arena;
  // An out-of-range class must abort instead of returning an error; the empty pattern accepts any
  // death message.
  EXPECT_DEATH((void)formatCellNumber(arena, 1, static_cast<CellNumberClass>(3)), "");
}

// --- whole input

ReaderInput fileInput(Arena& arena, const ScriptedFile& file) {
  ReaderInput input;
  input.arena = &arena;
  input.source = InputSource::openFile(file.source(), "in.doc");
  return input;
}

std::string asString(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(ReaderHelpersWholeInput, MemorySourceIsReturnedUncopied) {
  std::string bytes = "in memory";
  Arena arena;
  ReaderInput input;
  input.arena = &arena;
  input.source = InputSource::memory(asBytes(bytes), "in.pdf");
  // A memory source is returned as the caller's own bytes: same pointer, nothing cached in
  // wholeInput and nothing taken from the arena.
  auto whole = readWholeInput(input);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->data(), asBytes(bytes).data());
  EXPECT_EQ(whole->size(), bytes.size());
  EXPECT_TRUE(input.wholeInput.empty());
  EXPECT_EQ(arena.bytesHeld(), 0u);
}

TEST(ReaderHelpersWholeInput, ShortReadsLoopAndTheFileIsReadOnce) {
  ScriptedFile file;
  for (int i = 0; i < 5000; ++i) file.data.push_back(static_cast<char>(i * 7));
  // Reads return at most 3, 1, 1000 and 17 bytes in turn; the expected calls show the fifth read
  // taking the remaining 3979.
  file.chunks = {3, 1, 1000, 17};
  Arena arena;
  ReaderInput input = fileInput(arena, file);
  auto first = readWholeInput(input);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(asString(*first), file.data);
  // Each read asks for the rest of the buffer at the current offset.
  const std::vector<std::pair<uint64_t, size_t>> expected = {{0, 5000}, {3, 4997}, {4, 4996}, {1004, 3996}, {1021, 3979}};
  EXPECT_EQ(file.calls, expected);

  // The second call returns the buffer cached in wholeInput without touching the file.
  auto second = readWholeInput(input);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->data(), first->data());
  EXPECT_EQ(file.calls.size(), expected.size());
  EXPECT_EQ(input.wholeInput.data(), first->data());
}

TEST(ReaderHelpersWholeInput, FailedOrShortFileCachesNothing) {
  struct Case {
    const char* name;
    int failAt;
    Error failWith;
    int zeroAt;
    size_t actualBytes;  // what the file really holds; its measured size is 100000
    Error expected;
  };
  // Read failures other than OutOfMemory come back as Malformed, as do a zero-byte read before the
  // end and a file shorter than its measured size. OutOfMemory from the file layer passes through
  // unchanged.
  const Case cases[] = {
      {"first read fails", 0, Error::InputOutput, -1, 100000, Error::Malformed},
      {"later read fails", 2, Error::AccessDenied, -1, 100000, Error::Malformed},
      {"zero bytes before the end", -1, Error::None, 1, 100000, Error::Malformed},
      {"file shrank after it was measured", -1, Error::None, -1, 60000, Error::Malformed},
      {"file layer out of memory", 1, Error::OutOfMemory, -1, 100000, Error::OutOfMemory},
  };
  for (const Case& c : cases) {
    ScriptedFile file;
    file.data.assign(100000, 'x');
    file.chunks = {10, 10, 10};
    file.failAt = c.failAt;
    file.failWith = c.failWith;
    file.zeroAt = c.zeroAt;
    Arena arena;
    // The input is opened before data is cut to actualBytes, so in the shrunk case it still
    // expects 100000 bytes.
    ReaderInput input = fileInput(arena, file);
    file.data.resize(c.actualBytes);
    // Taken after opening, so the check covers only the buffer the read itself allocates.
    size_t heldBefore = arena.bytesHeld();
    auto whole = readWholeInput(input);
    ASSERT_FALSE(whole.ok()) << c.name;
    EXPECT_EQ(whole.error(), c.expected) << c.name;
    EXPECT_TRUE(input.wholeInput.empty()) << c.name;
    EXPECT_EQ(arena.bytesHeld(), heldBefore) << c.name << ": the buffer is given back";
  }
}

TEST(ReaderHelpersWholeInput, EmptyFileAndAllocationFailure) {
  ScriptedFile empty;
  Arena arena;
  ReaderInput input = fileInput(arena, empty);
  // An empty file reads as an empty success without a single read call.
  auto whole = readWholeInput(input);
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->empty());
  EXPECT_TRUE(empty.calls.empty());

  ScriptedFile file;
  file.data = "some bytes";
  testing::FailingAllocator failing(0);
  Arena starved(failing.allocator());
  ReaderInput starvedInput = fileInput(starved, file);
  // The buffer is requested before any read, so the starved arena fails with no file call and
  // nothing cached.
  EXPECT_EQ(readWholeInput(starvedInput).error(), Error::OutOfMemory);
  EXPECT_TRUE(file.calls.empty());
  EXPECT_TRUE(starvedInput.wholeInput.empty());
}

TEST(ReaderHelpersWholeInputDeathTest, FileAboveTheInputLimitIsAProgrammingError) {
  ScriptedFile file;
  file.data = "0123456789";
  Arena arena;
  ReaderInput input = fileInput(arena, file);
  // One byte below the 10-byte file, so readWholeInput aborts instead of returning an error.
  input.limits.max_input_bytes = 9;
  EXPECT_DEATH((void)readWholeInput(input), "");
}

// --- cells

// A Document with a table, its body and one row open, ready for cells.
struct TableFixture {
  // The builder and ReaderInput share the arena and limits, so emitCellParagraph meets the same
  // caps the test sets.
  explicit TableFixture(const Limits& limits = Limits{}) : doc(arena) {
    initDocumentBuilder(builder, arena, doc, limits);
    input.arena = &arena;
    input.builder = &builder;
    input.limits = limits;
  }
  Status openRow() {
    const ColumnAlignment columns[] = {ColumnAlignment::default_, ColumnAlignment::default_};
    // RV_TRY_ASSIGN returns the first failure, and fields not yet assigned stay kNone.
    RV_TRY_ASSIGN(table, openTable(builder, columns));
    RV_TRY_ASSIGN(body, openTableBody(builder));
    RV_TRY_ASSIGN(row, openBlock(builder, BlockKind::table_row, 0));
    return kOk;
  }
  void closeRow() {
    // Closed innermost first, the reverse of the opening order.
    closeBlock(builder, row);
    closeBlock(builder, body);
    closeBlock(builder, table);
  }
  std::string inlineText(uint32_t block) {
    std::string out;
    InlineRange r = doc.blocks.inlines(block);
    for (uint32_t i = r.first; i < r.first + r.count; ++i) {
      InlineNodeView v = viewInlineNode(doc, i);
      // Spaces render as _ so that collapsed whitespace shows in the expected text.
      out += v.kind == InlineKind::space ? std::string("_") : std::string(doc.text(v.text));
    }
    return out;
  }

  Arena arena;
  Document doc;
  DocumentBuilder builder;
  ReaderInput input;
  uint32_t table = kNone, body = kNone, row = kNone;
};

TEST(ReaderHelpersCells, CellsHoldOnePlainLeafAndTheirGrid) {
  TableFixture f;
  ASSERT_TRUE(f.openRow().ok());
  GridInput grid;
  grid.sheet = "Sheet1";
  grid.row = 4;
  grid.col = 2;
  grid.cached = "45000";
  grid.value_type = GridValueType::date;
  ASSERT_TRUE(emitCellParagraph(f.input, "2023-03-15  noon", &grid).ok());
  ASSERT_TRUE(emitCellParagraph(f.input, "", nullptr).ok());
  f.closeRow();
  // Depth is back to zero with no leaf open, so each call closed both its cell and its leaf.
  EXPECT_EQ(f.builder.blockDepth, 0u);
  EXPECT_FALSE(f.builder.inLeaf);

  const BlockKind kinds[] = {BlockKind::table, BlockKind::table_body, BlockKind::table_row, BlockKind::table_cell,
                             BlockKind::plain, BlockKind::table_cell, BlockKind::plain};
  // Each block's subtree size counts itself plus its descendants: a cell holds one plain leaf, so
  // its size is 2.
  const uint32_t subtrees[] = {7, 6, 5, 2, 1, 2, 1};
  ASSERT_EQ(f.doc.blocks.size(), 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(f.doc.blocks.kind(i), kinds[i]) << i;
    EXPECT_EQ(f.doc.blocks.subtreeSize(i), subtrees[i]) << i;
  }
  for (uint32_t cell : {3u, 5u}) {
    TableCellRecord rec = viewBlockNode(f.doc, cell).cell;
    EXPECT_EQ(rec.row_span, 1u);
    EXPECT_EQ(rec.col_span, 1u);
    EXPECT_EQ(rec.alignment, ColumnAlignment::default_);
  }
  // The double space in the input became a single space inline.
  EXPECT_EQ(f.inlineText(4), "2023-03-15_noon");
  // Empty text still produces a leaf, just with no inlines.
  EXPECT_EQ(f.doc.blocks.inlines(6).count, 0u);

  // The grid row belongs to the first cell, not to its leaf or the second cell.
  ASSERT_EQ(f.doc.gridFacets.size(), 1u);
  ASSERT_EQ(f.doc.blockFacetLinks.size(), 1u);
  // Block 3 is the first cell.
  EXPECT_EQ(f.doc.blockFacetLinks[0].node, 3u);
  const GridFacet& g = f.doc.gridFacets[0];
  EXPECT_EQ(g.key, f.doc.blockFacetLinks[0].key);
  EXPECT_EQ(f.doc.text(g.sheet), "Sheet1");
  EXPECT_EQ(f.doc.text(g.cached), "45000");
  EXPECT_EQ(g.row, 4u);
  EXPECT_EQ(g.col, 2u);
  EXPECT_EQ(g.value_type, GridValueType::date);
}

TEST(ReaderHelpersCells, BuilderLimitsArePassedOn) {
  struct Case {
    const char* name;
    Limits limits;
    bool withGrid;
    Error expected;
  };
  auto limits = [](auto set) {
    Limits l;
    set(l);
    return l;
  };
  // Table, body and row take up max_depth 3, so the cell cannot open; 4 lets the cell open but not
  // its leaf. The 3-byte text budget is below the 9 bytes of "some text", and zero facet rows
  // reject the grid.
  const Case cases[] = {
      {"no depth left for the cell", limits([](Limits& l) { l.max_depth = 3; }), false, Error::DepthLimitExceeded},
      {"no depth left for the leaf", limits([](Limits& l) { l.max_depth = 4; }), false, Error::DepthLimitExceeded},
      {"node budget", limits([](Limits& l) { l.max_nodes = 5; }), false, Error::LimitExceeded},
      {"facet rows", limits([](Limits& l) { l.max_facet_rows = 0; }), true, Error::LimitExceeded},
      {"text budget", limits([](Limits& l) { l.max_decoded_text_bytes = 3; }), false, Error::LimitExceeded},
  };
  for (const Case& c : cases) {
    TableFixture f(c.limits);
    ASSERT_TRUE(f.openRow().ok()) << c.name;
    GridInput grid;
    grid.sheet = "S";
    Status s = emitCellParagraph(f.input, "some text", c.withGrid ? &grid : nullptr);
    // Each error comes back from the builder unchanged.
    EXPECT_EQ(s.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ravlin
