// Real files from LibreOffice and their qpdf rewrites, checked against what
// qpdf itself reads from them (oracle/, written by make_fixtures.sh): every
// cross-reference entry, every object's value, and every decodable stream's
// bytes. The rewrites must also hold the same object graph as the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/json_value.h"
#include "core/utf.h"
#include "pdf_test_support.h"
#include "support/failing_allocator.h"
#include "readers/pdf/pdf_filters.h"

namespace ravlin {
namespace {

using testing::OpenedPdf;
using testing::readFixture;

// Each base file is read as the original (empty suffix) and three rewrites, 12 files in all.
const char* const kFiles[] = {"writer", "sheet", "deck"};
const char* const kVariants[] = {"", "-objstm", "-linear", "-qdf"};

std::vector<std::string> allFixtures() {
  std::vector<std::string> out;
  for (const char* f : kFiles) {
    for (const char* v : kVariants) out.push_back(std::string(f) + v + ".pdf");
  }
  return out;
}

// Lowercase hex, the form the oracle writes after "b:" for binary strings.
std::string hexOf(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// A PDF text string as qpdf shows it after "u:": UTF-16BE after its byte
// order mark, else the bytes themselves (the fixtures hold ASCII only).
std::string textOf(std::string_view b) {
  // Without the FE FF byte-order mark the bytes are returned as they are.
  if (b.size() < 2 || static_cast<uint8_t>(b[0]) != 0xfe || static_cast<uint8_t>(b[1]) != 0xff) return std::string(b);
  std::string out;
  // Reads big-endian 16-bit units after the mark. A trailing odd byte is ignored.
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    uint32_t cp = static_cast<uint8_t>(b[i]) << 8 | static_cast<uint8_t>(b[i + 1]);
    // Joins a high surrogate with the next unit. For example, D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A high surrogate with no unit after it is encoded on its own.
    if (cp >= 0xd800 && cp < 0xdc00 && i + 3 < b.size()) {
      const uint32_t lo = static_cast<uint8_t>(b[i + 2]) << 8 | static_cast<uint8_t>(b[i + 3]);
      cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
      i += 2;
    }
    char buf[4];
    // encodeUtf8's return value is used as the count of bytes to append from buf.
    out.append(buf, encodeUtf8(cp, buf));
  }
  return out;
}

// Our value against qpdf's JSON for it; the first difference, or "".
std::string differs(const PdfValue& v, const JsonValue& j, const std::string& where) {
  auto fail = [&](const std::string& what) { return where + ": " + what + " (ours " + testing::showPdf(v) + ")"; };
  switch (v.tag) {
    case PdfTag::null: return j.tag == JsonTag::Null ? "" : fail("null");
    case PdfTag::boolean: return j.tag == JsonTag::Bool && j.boolean == (v.boolean != 0) ? "" : fail("boolean");
    case PdfTag::integer: return j.tag == JsonTag::Integer && j.integer == v.integer ? "" : fail("integer");
    case PdfTag::real: {
      // A real matches a JSON integer or float within a relative 1e-9. Below magnitude 1 the
      // tolerance is an absolute 1e-9.
      const double want = j.tag == JsonTag::Integer ? static_cast<double>(j.integer) : j.number;
      const bool number = j.tag == JsonTag::Integer || j.tag == JsonTag::Float;
      return number && std::fabs(want - v.real) <= 1e-9 * std::max(1.0, std::fabs(want)) ? "" : fail("real");
    }
    case PdfTag::name:
      return j.tag == JsonTag::String && j.string == "/" + std::string(v.text()) ? "" : fail("name");
    case PdfTag::string: {
      if (j.tag != JsonTag::String) return fail("string");
      // Strings shown as "b:" compare as lowercase hex; every other string must be "u:" text.
      if (j.string.substr(0, 2) == "b:") return j.string.substr(2) == hexOf(v.text()) ? "" : fail("binary string");
      return j.string.substr(0, 2) == "u:" && j.string.substr(2) == textOf(v.text()) ? "" : fail("text string");
    }
    case PdfTag::ref: {
      // References compare as text in the form "N G R".
      const std::string r = std::to_string(v.number) + " " + std::to_string(v.generation) + " R";
      return j.tag == JsonTag::String && j.string == r ? "" : fail("reference");
    }
    case PdfTag::array: {
      if (j.tag != JsonTag::Array || j.count != v.size) return fail("array");
      for (uint32_t i = 0; i < j.count; ++i) {
        std::string d = differs(v.items[i], j.items[i], where + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    case PdfTag::dict:
    case PdfTag::stream: {
      // Keys are gathered into a set, so duplicate keys in our dictionary count once. Then each
      // JSON key, with its leading '/' stripped, must be found by pdfDictGet.
      if (j.tag != JsonTag::Object) return fail("dictionary");
      const PdfDict d = *pdfDictOf(v);
      std::set<std::string> keys;
      for (const PdfDictEntry& e : d) keys.insert(std::string(e.key));
      if (keys.size() != j.count) return fail("key count");
      for (uint32_t i = 0; i < j.count; ++i) {
        const JsonMember& m = j.members[i];
        const std::optional<PdfValue> mine = pdfDictGet(d, m.key.substr(1));
        if (!mine) return fail("no key " + std::string(m.key));
        std::string diff = differs(*mine, m.value, where + std::string(m.key));
        if (!diff.empty()) return diff;
      }
      return "";
    }
  }
  // Reached only for a tag that no case above handles.
  return fail("tag");
}

// Linear scan that returns the first member with this key, or nullptr if there is none.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  for (uint32_t i = 0; i < object.count; ++i) {
    if (object.members[i].key == key) return &object.members[i].value;
  }
  return nullptr;
}

TEST(PdfFixtures, CrossReferenceTablesMatchQpdf) {
  for (const std::string& name : allFixtures()) {
    OpenedPdf pdf(readFixture(name));
    ASSERT_TRUE(pdf.status.ok()) << name << ": " << errorName(pdf.status.error());
    std::istringstream lines(readFixture("oracle/" + name + ".xref"));
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
      unsigned number = 0, generation = 0;
      unsigned long long a = 0, b = 0;
      const PdfXrefEntry* e = nullptr;
      // Uncompressed entries must have kind 0 and the byte offset as their value. Compressed
      // entries must have kind 1, with the object-stream number in the low 32 bits and the index
      // in the high 32 bits: stream 12, index 3 gives 12 | 3 << 32.
      if (std::sscanf(line.c_str(), "%u/%u: uncompressed; offset = %llu", &number, &generation, &a) == 3) {
        e = pdf.doc.xref.find(number);
        ASSERT_NE(e, nullptr) << name << ": " << line;
        EXPECT_EQ(e->kind, 0) << name << ": " << line;
        EXPECT_EQ(e->value, a) << name << ": " << line;
      } else {
        ASSERT_EQ(std::sscanf(line.c_str(), "%u/%u: compressed; stream = %llu, index = %llu", &number, &generation,
                              &a, &b),
                  4)
            << line;
        e = pdf.doc.xref.find(number);
        ASSERT_NE(e, nullptr) << name << ": " << line;
        EXPECT_EQ(e->kind, 1) << name << ": " << line;
        EXPECT_EQ(e->value, a | b << 32) << name << ": " << line;
      }
      ++count;
    }
    // Matching counts show the table holds no entries beyond those the oracle lists.
    EXPECT_EQ(pdf.doc.xref.size(), count) << name;
  }
}

TEST(PdfFixtures, EveryObjectMatchesQpdf) {
  for (const std::string& name : allFixtures()) {
    OpenedPdf pdf(readFixture(name));
    ASSERT_TRUE(pdf.status.ok()) << name;
    const std::string text = readFixture("oracle/" + name + ".json");
    Arena jsonArena;
    Result<const JsonValue*> json = parseJsonValue(jsonArena, text, UINT32_MAX, 64);
    ASSERT_TRUE(json.ok()) << name;
    // The objects sit in the second item of the "qpdf" member, keyed "obj:N", alongside a
    // "trailer" member.
    const JsonValue& objects = member(**json, "qpdf")->items[1];
    size_t checked = 0;
    for (uint32_t i = 0; i < objects.count; ++i) {
      const JsonMember& m = objects.members[i];
      if (m.key.substr(0, 4) != "obj:") continue;
      const auto number = static_cast<uint32_t>(std::stoul(std::string(m.key.substr(4))));
      Result<PdfValue> v = resolvePdfObject(pdf.doc, number);
      ASSERT_TRUE(v.ok()) << name << " " << m.key;
      const JsonValue* value = member(m.value, "value");
      const JsonValue* stream = member(m.value, "stream");
      // For a stream, the oracle's "dict" member is compared with the stream's dictionary.
      if (stream != nullptr) {
        ASSERT_EQ(v->tag, PdfTag::stream) << name << " " << m.key;
        value = member(*stream, "dict");
      }
      ASSERT_NE(value, nullptr) << name << " " << m.key;
      EXPECT_EQ(differs(*v, *value, name + " " + std::string(m.key)), "");
      ++checked;
    }
    // More than ten objects must be checked, so an empty oracle cannot pass.
    EXPECT_GT(checked, 10u) << name;
    // The merged trailer holds what qpdf's does (qpdf shows one section's
    // /Prev, which merging need not keep).
    const JsonValue& trailer = *member(*member(objects, "trailer"), "value");
    for (uint32_t i = 0; i < trailer.count; ++i) {
      const JsonMember& m = trailer.members[i];
      if (m.key == "/Prev") continue;
      const std::optional<PdfValue> mine = pdfDictGet(pdf.doc.trailer.span(), m.key.substr(1));
      ASSERT_TRUE(mine) << name << " trailer " << m.key;
      EXPECT_EQ(differs(*mine, m.value, name + " trailer"), "");
    }
  }
}

TEST(PdfFixtures, StreamsDecodeAsQpdfDecodesThem) {
  for (const std::string& name : allFixtures()) {
    OpenedPdf pdf(readFixture(name));
    ASSERT_TRUE(pdf.status.ok()) << name;
    std::istringstream lines(readFixture("oracle/" + name + ".streams"));
    unsigned number = 0;
    size_t size = 0;
    std::string digest;
    size_t checked = 0;
    // Each oracle line holds an object number, a decoded size and a BLAKE3 hex digest.
    while (lines >> number >> size >> digest) {
      Result<PdfValue> v = resolvePdfObject(pdf.doc, number);
      ASSERT_TRUE(v.ok() && v->tag == PdfTag::stream) << name << " " << number;
      Arena scratch;
      Result<std::string_view> data = decodePdfStream(pdf.doc, *v, scratch);
      ASSERT_TRUE(data.ok()) << name << " " << number << ": " << errorName(data.error());
      EXPECT_EQ(data->size(), size) << name << " " << number;
      char hex[kDigestHexLength];
      blake3Hex(data->data(), data->size(), hex);
      EXPECT_EQ(std::string(hex, kDigestHexLength), digest) << name << " " << number;
      ++checked;
    }
    EXPECT_GT(checked, 1u) << name;
    // Every stream in these fixtures uses only filters that are decoded here.
    EXPECT_TRUE(pdf.doc.unsupportedFilter.empty());
  }
}

// The object graph reachable from /Root, with objects numbered in the
// order a walk over sorted keys meets them, stream dictionaries without
// the keys a rewrite may change (a page tree node's inherited attributes
// too), and stream data as the BLAKE3 of its
// decoded bytes (of its raw bytes where the filter is not decoded here).
std::string graphOf(OpenedPdf& pdf) {
  // ids numbers objects in the order they are first met. order lists them in the same order, so
  // the loop below can process each one once.
  std::map<uint32_t, size_t> ids;
  std::vector<uint32_t> order;
  std::string out;
  auto idOf = [&](uint32_t n) {
    auto [it, fresh] = ids.emplace(n, ids.size());
    if (fresh) order.push_back(n);
    return it->second;
  };
  // Values are written with an explicit stack of pending pieces.
  auto write = [&](const PdfValue& root) {
    // Each stack entry emits its prefix and then its value. A null value emits only closing text,
    // so "]" or ">>" is pushed before the children. Children are pushed in reverse so they pop in
    // order.
    std::vector<std::pair<const PdfValue*, std::string>> stack{{&root, ""}};
    while (!stack.empty()) {
      auto [v, prefix] = stack.back();
      stack.pop_back();
      out += prefix;
      if (v == nullptr) continue;
      switch (v->tag) {
        case PdfTag::ref: out += "#" + std::to_string(idOf(v->number)); break;
        case PdfTag::array:
          out += "[";
          stack.push_back({nullptr, "]"});
          for (uint64_t i = v->size; i-- > 0;) stack.push_back({&v->items[i], " "});
          break;
        case PdfTag::dict:
        case PdfTag::stream: {
          std::vector<const PdfDictEntry*> entries;
          const PdfDict dict = *pdfDictOf(*v);
          for (const PdfDictEntry& e : dict) entries.push_back(&e);
          // Sorting keys makes the output independent of key order in the file.
          std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key < b->key; });
          const std::optional<PdfValue> type = pdfDictGet(dict, "Type");
          const bool pages = type && isPdfName(*type, "Pages");
          out += "<<";
          stack.push_back({nullptr, ">>"});
          for (size_t i = entries.size(); i-- > 0;) {
            const std::string_view key = entries[i]->key;
            // Stream keys that describe the encoding are skipped, since a rewrite may re-encode
            // the data.
            if (v->tag == PdfTag::stream && (key == "Length" || key == "Filter" || key == "DecodeParms")) continue;
            // Linearizing pushes inherited page attributes down to the pages.
            if (pages && (key == "MediaBox" || key == "Resources" || key == "CropBox" || key == "Rotate")) continue;
            stack.push_back({&entries[i]->value, " /" + std::string(key) + " "});
          }
          if (v->tag == PdfTag::stream) {
            Arena scratch;
            Result<std::string_view> data = decodePdfStream(pdf.doc, *v, scratch);
            // Falls back to the raw bytes when decoding fails or a filter was unsupported.
            // Clearing the name afterwards stops it from affecting the next stream.
            std::string_view bytes = data.ok() && pdf.doc.unsupportedFilter.empty() ? *data : v->stream->data;
            pdf.doc.unsupportedFilter = {};
            char hex[kDigestHexLength];
            blake3Hex(bytes.data(), bytes.size(), hex);
            // Only the first 16 hex characters of the digest are kept.
            out += "stream:" + std::string(hex, 16);
          }
          break;
        }
        default: out += testing::showPdf(*v); break;
      }
    }
  };
  const PdfValue root = *pdfDictGet(pdf.doc.trailer.span(), "Root");
  write(root);
  // order grows while this loop writes objects, so every object reached from /Root is written
  // exactly once. A failed resolve ends the string with "error".
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t n = order[i];
    out += "\n" + std::to_string(i) + ": ";
    Result<PdfValue> v = resolvePdfObject(pdf.doc, n);
    if (!v.ok()) return out + "error";
    write(*v);
  }
  return out;
}

TEST(PdfFixtures, RewritesHoldTheSameObjects) {
  for (const char* file : kFiles) {
    OpenedPdf original(readFixture(std::string(file) + ".pdf"));
    // The original is compared with each variant, including itself, so graphOf must also give the
    // same result on repeated runs.
    const std::string expected = graphOf(original);
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 10) << file;
    for (const char* variant : kVariants) {
      OpenedPdf rewritten(readFixture(std::string(file) + variant + ".pdf"));
      EXPECT_EQ(graphOf(rewritten), expected) << file << variant;
    }
  }
}

// The Writer file's pictures: the JPEG is kept as DCT data (not decoded
// here), the PNG became Flate-compressed RGB.
TEST(PdfFixtures, WriterPictures) {
  OpenedPdf pdf(readFixture("writer.pdf"));
  ASSERT_TRUE(pdf.status.ok());
  size_t jpeg = 0, raw = 0;
  // Scans object numbers 1 to 63 for image streams.
  for (uint32_t n = 1; n < 64; ++n) {
    Result<PdfValue> v = resolvePdfObject(pdf.doc, n);
    if (!v.ok() || v->tag != PdfTag::stream) continue;
    const PdfDict d = *pdfDictOf(*v);
    if (!pdfDictGet(d, "Subtype") || !isPdfName(*pdfDictGet(d, "Subtype"), "Image")) continue;
    Arena scratch;
    // Cleared so that the name checked below comes from this decode only.
    pdf.doc.unsupportedFilter = {};
    Result<std::string_view> data = decodePdfStream(pdf.doc, *v, scratch);
    ASSERT_TRUE(data.ok());
    const int64_t w = *pdfDictGetInteger(d, "Width"), h = *pdfDictGetInteger(d, "Height");
    // A DCT image decodes successfully to empty bytes, with its filter reported as unsupported and
    // the raw data starting with FF D8.
    if (isPdfName(*pdfDictGet(d, "Filter"), "DCTDecode")) {
      ++jpeg;
      EXPECT_EQ(pdf.doc.unsupportedFilter, "DCTDecode");
      EXPECT_TRUE(data->empty());
      EXPECT_EQ(v->stream->data.substr(0, 2), "\xff\xd8");
      EXPECT_EQ(w * h, 64 * 48);
    } else {
      ++raw;
      // The Flate image decodes to 3 bytes per pixel.
      EXPECT_EQ(static_cast<int64_t>(data->size()), w * h * 3);
      EXPECT_EQ(w * h, 32 * 32);
    }
  }
  EXPECT_EQ(jpeg, 1u);
  EXPECT_EQ(raw, 1u);
}

// Whichever allocation fails, the failure comes back as OutOfMemory (never
// as a damaged file, never swallowed), and nothing is left allocated.
TEST(PdfFixtures, OutOfMemoryIsAlwaysReported) {
  for (const char* name : {"sheet.pdf", "writer-objstm.pdf", "deck-qdf.pdf"}) {
    const std::string file = readFixture(name);
    // Run n fails the n-th allocation, and the loop ends with the first run in which no allocation
    // failed.
    for (int64_t failAt = 0;; ++failAt) {
      testing::FailingAllocator failing(failAt);
      std::vector<Error> errors;
      {
        Arena arena(failing.allocator());
        PdfDocument doc(arena, file, Limits{});
        Status s = loadPdfXrefChain(doc, *findPdfStartXref(file));
        if (!s.ok()) errors.push_back(s.error());
        for (size_t i = 0; s.ok() && i < doc.xref.numbers().size(); ++i) {
          Result<PdfValue> v = resolvePdfObject(doc, doc.xref.numbers()[i]);
          if (!v.ok()) {
            errors.push_back(v.error());
            continue;
          }
          if (v->tag != PdfTag::stream) continue;
          Arena scratch(failing.allocator());
          Result<std::string_view> data = decodePdfStream(doc, *v, scratch);
          if (!data.ok()) errors.push_back(data.error());
        }
      }
      EXPECT_EQ(failing.liveBlocks(), 0) << name << " " << failAt;
      for (Error e : errors) ASSERT_EQ(e, Error::OutOfMemory) << name << " failing at " << failAt;
      // No injected failure means a complete run, so every earlier failAt covered one of its
      // allocations.
      if (!failing.failed()) {
        EXPECT_TRUE(errors.empty());
        // Every allocation of a full run had its turn to fail.
        EXPECT_EQ(failAt, failing.allocations()) << name;
        EXPECT_GT(failAt, 1) << name;
        break;
      }
      EXPECT_FALSE(errors.empty()) << name << " failing at " << failAt;
    }
  }
}

}  // namespace
}  // namespace ravlin
