/*
 * Tests stream decoding by writing a small file whose object 1 is the stream under test, parsing
 * that object back and running decodePdfStream on it. Each test compares the decoded bytes or
 * error name, the unsupported filter name and the bound that was hit. zlibOf and hexOf build Flate
 * and ASCIIHex inputs, and pngRows builds PNG-predicted rows. The tests cover filter chains,
 * predictor parameters, per-stream budgets and a budget shared across repeated decodes of one
 * document.
 */
#include "readers/pdf/pdf_filters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pdf_test_support.h"
#include "readers/pdf/pdf_document.h"

namespace ravlin {
namespace {

// Deflates at level 9 in a single Z_FINISH call. windowBits 15 writes a zlib header and an
// Adler-32 trailer. -15 writes raw deflate with neither, which the "raw deflate" case uses to show
// both forms are accepted.
std::string zlibOf(const std::string& data, int windowBits = 15) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus slack lets the one Z_FINISH call finish; the string is trimmed to total_out
  // afterwards.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Uppercase, two digits per byte with the high nibble first, so 0x4A becomes "4A". No '>' is
// added, so callers append one where the data should end.
std::string hexOf(const std::string& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// One decode's outcome in string form, so a single EXPECT_EQ checks success and failure alike.
struct Decoded {
  std::string bytes;  // or the error's name
  std::string unsupported;
  PdfBound bound = PdfBound::none;
};

// Decodes the stream `dictBody` / `data`, written as object 1 of a file
// whose object 2 is /FlateDecode.
Decoded decode(const std::string& dictBody, const std::string& data, const Limits& limits = Limits{}) {
  testing::PdfFileWriter w;
  w.object(2, "/FlateDecode");
  // /Length is always data.size(), so each case gets an exact length without stating it. The
  // returned offset of object 1 is where the lexer starts.
  const uint64_t at = w.stream(1, dictBody + " /Length " + std::to_string(data.size()), data);
  // /Size 3 covers objects 0 to 2, so the reference 2 0 R in some cases points at a listed object.
  const std::string file = w.finish(w.table("<< /Size 3 >>"));
  // Decoded bytes go to scratch, apart from the document's own arena.
  Arena arena, scratch;
  PdfDocument doc(arena, file, limits);
  PdfLexer lx{file, at, &arena};
  Result<PdfIndirectObject> object = parseIndirectObject(doc, lx);
  EXPECT_TRUE(object.ok());
  Result<std::string_view> out = decodePdfStream(doc, object->value, scratch);
  Decoded d;
  // On success the decoded bytes are copied out, because the view points into scratch, which dies
  // with this function.
  d.bytes = out.ok() ? std::string(*out) : std::string(errorName(out.error()));
  d.unsupported = std::string(doc.unsupportedFilter);
  d.bound = doc.limitHit.bound;
  return d;
}

TEST(PdfFilters, Chains) {
  const std::string hello = "Hello, filters";
  const std::string z = zlibOf(hello);
  struct Case {
    const char* what;
    std::string dict;
    std::string data;
    std::string expected;
    std::string unsupported;
  };
  // Flipping the low bit of the last byte changes only the Adler-32 trailer, so the deflate data
  // still inflates and only the check value is wrong.
  std::string badAdler = z;
  badAdler.back() ^= 1;
  // Filters apply in array order: [/AHx /Fl] hex-decodes, then inflates. With five filters the
  // data is empty, yet the result is LimitExceeded, so the filter count is checked before any
  // decoding. In "41 4>ignored" the odd final digit 4 becomes 0x40 and bytes after '>' are
  // dropped. Hex with no '>' and with whitespace still decodes. An unsupported filter gives empty
  // bytes and its name, even after earlier filters worked. In ASCII85, z stands for four zero
  // bytes, and two digits give one byte.
  const Case cases[] = {
      {"no filter", "", hello, hello, ""},
      {"null filter", "/Filter null", hello, hello, ""},
      {"empty array", "/Filter []", hello, hello, ""},
      {"flate", "/Filter /FlateDecode", z, hello, ""},
      {"short names", "/Filter [/AHx /Fl]", hexOf(z) + ">", hello, ""},
      {"raw deflate", "/Filter /Fl", zlibOf(hello, -15), hello, ""},
      {"corrupt check value", "/Filter /Fl", badAdler, "Malformed", ""},
      {"not deflate", "/Filter /Fl", "plain text", "Malformed", ""},
      {"five filters", "/Filter [/AHx /AHx /AHx /AHx /AHx]", "", "LimitExceeded", ""},
      {"filter a number", "/Filter 7", hello, "Malformed", ""},
      {"filter element not a name", "/Filter [/AHx 7]", "41>", "Malformed", ""},
      {"unsupported", "/Filter /DCTDecode", "\xff\xd8", "", "DCTDecode"},
      {"unsupported mid-chain", "/Filter [/AHx /LZWDecode /Fl]", "41>", "", "LZWDecode"},
      // References are not followed for /Filter, even to a good name.
      {"filter by reference", "/Filter 2 0 R", z, "Malformed", ""},
      {"ascii hex", "/Filter /ASCIIHexDecode", "41 4>ignored", "A@", ""},
      {"ascii hex without end", "/Filter /AHx", "4 1\n42", "AB", ""},
      {"ascii hex bad byte", "/Filter /AHx", "4X>", "Malformed", ""},
      {"ascii85", "/Filter /ASCII85Decode", "<~87cURD]j7BEbo7~>", "Hello world", ""},
      {"ascii85 z", "/Filter /A85", "z@:E^~>", std::string("\0\0\0\0abc", 7), ""},
      {"ascii85 two digits", "/Filter /A85", "BE~>", "h", ""},
      {"ascii85 no marker", "/Filter /A85", "BE", "h", ""},
      {"ascii85 one digit", "/Filter /A85", "87cURB~>", "Malformed", ""},
      {"ascii85 z in a group", "/Filter /A85", "87z~>", "Malformed", ""},
      {"ascii85 bad byte", "/Filter /A85", "87v~>", "Malformed", ""},
      {"ascii85 nothing", "/Filter /A85", "<~", "", ""},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.dict, c.data);
    EXPECT_EQ(d.bytes, c.expected) << c.what;
    EXPECT_EQ(d.unsupported, c.unsupported) << c.what;
  }
  // Case has no bound field, so the bound for the five-filter chain is checked here with a
  // separate decode.
  EXPECT_EQ(decode("/Filter [/AHx /AHx /AHx /AHx /AHx]", "").bound, PdfBound::stream_filters);
}

// The rows with every PNG filter type, as an encoder would write them.
std::string pngRows(const std::vector<std::string>& rows, size_t bpp) {
  std::string out;
  // The row before the first is all zeros, as PNG prediction needs, so Up, Average and Paeth see b
  // = c = 0 on row 0.
  std::string prev(rows[0].size(), '\0');
  for (size_t r = 0; r < rows.size(); ++r) {
    // Row types cycle through 0 to 4 (None, Sub, Up, Average, Paeth), so ten rows use each type
    // twice.
    const auto type = static_cast<uint8_t>(r % 5);
    const std::string& row = rows[r];
    out += static_cast<char>(type);
    for (size_t j = 0; j < row.size(); ++j) {
      // a is the byte one pixel to the left (bpp bytes back), and c is the same byte in the
      // previous row. Both are 0 within the first pixel.
      const int a = j >= bpp ? static_cast<uint8_t>(row[j - bpp]) : 0;
      const int b = static_cast<uint8_t>(prev[j]);
      const int c = j >= bpp ? static_cast<uint8_t>(prev[j - bpp]) : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      if (type == 3) pred = (a + b) / 2;
      if (type == 4) {
        // Paeth picks whichever of a, b or c is nearest to p = a + b - c, with ties going to a,
        // then b. For example, a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so the prediction is
        // c.
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The residue wraps modulo 256: 5 - 200 becomes 61.
      out += static_cast<char>(static_cast<uint8_t>(row[j]) - pred);
    }
    prev = row;
  }
  return out;
}

TEST(PdfFilters, Predictors) {
  // Every PNG row type over three-byte pixels.
  std::vector<std::string> rows;
  std::string plain;
  for (int r = 0; r < 10; ++r) {
    std::string row;
    // Byte values depend on both row and column, so every row type leaves non-zero residues to
    // undo.
    for (int j = 0; j < 12; ++j) row += static_cast<char>((r * 37 + j * j * 11 + (j % 3) * 90) & 0xff);
    rows.push_back(row);
    plain += row;
  }
  // bpp 3 matches /Colors 3 at the default 8 bits, and /Columns 4 gives 12-byte rows.
  const std::string encoded = pngRows(rows, 3);
  EXPECT_EQ(decode("/Filter /Fl /DecodeParms << /Predictor 15 /Colors 3 /Columns 4 >>", zlibOf(encoded)).bytes,
            plain);
  // Reals count, truncated; /DP stands in for /DecodeParms.
  EXPECT_EQ(decode("/Filter /Fl /DP << /Predictor 12.9 /Colors 3.5 /Columns 4 >>", zlibOf(encoded)).bytes, plain);

  struct Case {
    const char* what;
    std::string dict;
    std::string hex;
    std::string expected;
  };
  // With /Columns 3 a PNG row is a type byte plus 3 bytes. The Up row 02 010101 adds 1 to "abc",
  // giving "bcd", and the partial row 07 is dropped. Predictor 1, no predictor, or a name leaves
  // the type byte in the output. Colors 4 × 16 bits × 2^63-1 columns overflows. Sizes below 2 give
  // one-byte rows: 41 stays 'A', then Up adds 1 to give 'B'. For TIFF with 2 colours, each byte
  // adds the byte two before it, and the trailing 05 passes through as it is.
  const Case cases[] = {
      {"two whole rows, a byte left over", "/Predictor 12 /Columns 3", "00616263 02010101 07", "abcbcd"},
      {"no whole row", "/Predictor 12 /Columns 3", "006162", ""},
      {"row type 5", "/Predictor 12 /Columns 3", "05616263", "Malformed"},
      {"predictor 1", "/Predictor 1 /Columns 3", "00616263", std::string("\0abc", 4)},
      {"predictor absent", "/Columns 3", "00616263", std::string("\0abc", 4)},
      {"predictor a name", "/Predictor /Up", "00616263", std::string("\0abc", 4)},
      {"predictor 7", "/Predictor 7", "00", "Malformed"},
      {"predictor 16", "/Predictor 16", "00", "Malformed"},
      {"sizes past 63 bits", "/Predictor 12 /Colors 4 /BitsPerComponent 16 /Columns 9223372036854775807", "00",
       "Malformed"},
      {"sizes below 2 count as 1", "/Predictor 12 /Colors 0 /BitsPerComponent -3 /Columns /X", "0041 0201",
       "AB"},
      {"tiff", "/Predictor 2 /Colors 2 /Columns 3", "0102 0101 0101 05", "\x01\x02\x02\x03\x03\x04\x05"},
      {"tiff under 8 bits", "/Predictor 2 /BitsPerComponent 4 /Columns 4", "0101", "\x01\x01"},
  };
  for (const Case& c : cases) {
    // The spaces inside the hex strings are skipped as whitespace, and the '>' ends the data.
    EXPECT_EQ(decode("/Filter /AHx /DecodeParms << " + c.dict + " >>", c.hex + ">").bytes, c.expected) << c.what;
  }
  // Parameters by position: the predictor applies after the inflate stage
  // only, and a reference is not followed.
  const std::string rowsOf5 = pngRows({"abcde", "fghij"}, 1);
  // /DecodeParms is matched to /Filter by position: null for /AHx, the predictor for /Fl. The rows
  // use 1 byte per pixel and 5 columns.
  EXPECT_EQ(decode("/Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 5 >>]",
                   hexOf(zlibOf(rowsOf5)) + ">")
                .bytes,
            "abcdefghij");
  // Object 2 is /FlateDecode, not a dictionary, but the reference is not followed anyway. No
  // predictor applies, so the type byte 00 stays.
  EXPECT_EQ(decode("/Filter /AHx /DecodeParms 2 0 R", "0041>").bytes, std::string("\0A", 2));
}

TEST(PdfFilters, DecodingBudgets) {
  // A run of 1000 'x' raw-deflates to at most 64 bytes, which the ASSERT checks. This keeps the
  // ratio budget at its 64-byte floor in the lines below.
  const std::string thousand = zlibOf(std::string(1000, 'x'), -15);
  ASSERT_LE(thousand.size(), 64u);
  Limits limits;
  limits.max_compression_ratio = 10;  // max(size, 64) x 10 = 640 < 1000
  Decoded d = decode("/Filter /Fl", thousand, limits);
  EXPECT_EQ(d.bytes, "LimitExceeded");
  EXPECT_EQ(d.bound, PdfBound::max_compression_ratio);
  limits.max_compression_ratio = 16;  // 1024 is enough
  EXPECT_EQ(decode("/Filter /Fl", thousand, limits).bytes, std::string(1000, 'x'));
  // 999 is one byte short of the output, so the per-entry bound trips even though the ratio allows
  // it.
  limits.max_entry_uncompressed = 999;
  d = decode("/Filter /Fl", thousand, limits);
  EXPECT_EQ(d.bound, PdfBound::max_entry_uncompressed);
  // A limit equal to the output size passes, so the bound is inclusive.
  limits.max_entry_uncompressed = 1000;
  EXPECT_EQ(decode("/Filter /Fl", thousand, limits).bytes, std::string(1000, 'x'));
}

// Every decoded stream counts against one total, so a stream decoded again
// and again (a form drawn on every page) runs into it.
TEST(PdfFilters, CumulativeBudget) {
  // Inflates to 400 bytes, the first contribution to the shared total.
  const std::string data = zlibOf(std::string(400, 'a'));
  testing::PdfFileWriter f;
  const uint64_t a = f.stream(1, "/Filter /Fl /Length " + std::to_string(data.size()), data);
  const uint64_t b = f.stream(2, "/Length 100", std::string(100, 'r'));
  // "414" hex-decodes to two bytes, 0x41 and 0x40. Once the total is at 1000, this pushes it to
  // 1002.
  const uint64_t c = f.stream(3, "/Filter /AHx /Length 3", "414");
  const std::string file = f.finish(f.table("<< >>"));
  Limits limits;
  limits.max_total_uncompressed = 1000;
  Arena arena;
  PdfDocument doc(arena, file, limits);
  // Parses the object at a given offset into the document's arena. Parsing happens before held is
  // recorded, so only decoding is measured below.
  auto streamAt = [&](uint64_t at) {
    PdfLexer lx{file, at, &arena};
    return parseIndirectObject(doc, lx)->value;
  };
  const PdfValue sa = streamAt(a), sb = streamAt(b), sc = streamAt(c);
  const size_t held = arena.bytesHeld();
  Arena page;
  EXPECT_TRUE(decodePdfStream(doc, sa, page).ok());  // 400
  EXPECT_TRUE(decodePdfStream(doc, sb, page).ok());  // 500: raw data counts too
  EXPECT_TRUE(decodePdfStream(doc, sa, page).ok());  // 900
  EXPECT_TRUE(decodePdfStream(doc, sb, page).ok());  // 1000: exactly at the limit
  Result<std::string_view> over = decodePdfStream(doc, sc, page);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), Error::LimitExceeded);
  EXPECT_EQ(doc.limitHit.bound, PdfBound::max_total_uncompressed);
  // Once the total is used up, even a stream that decoded before is refused.
  over = decodePdfStream(doc, sa, page);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(doc.limitHit.bound, PdfBound::max_total_uncompressed);
  // The decoded bytes went to the caller's scratch, not the document.
  EXPECT_EQ(arena.bytesHeld(), held);
}

}  // namespace
}  // namespace ravlin
