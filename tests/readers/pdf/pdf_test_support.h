// Shared by the PDF object layer's tests: a value printer, a small writer
// of PDF files with classic tables, and fixture loading.
#pragma once

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <memory>

#include <gtest/gtest.h>
#include <zlib.h>

#include "readers/pdf/pdf_document.h"
#include "readers/pdf/pdf_value.h"
#include "readers/pdf/pdf_xref.h"

namespace ravlin::testing {

inline std::string zlibOf(const std::string& s) {
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
                     static_cast<uLong>(s.size())),
            Z_OK);
  out.resize(n);
  return out;
}

// A compact, unambiguous text of a value: strings in parentheses with
// bytes outside printable ASCII as \xNN, names with "/", references "n g R",
// streams "stream<dict>[data]" with the raw data.
inline std::string showPdf(const PdfValue& v) {
  auto bytes = [](std::string_view b) {
    std::string s;
    for (unsigned char c : b) {
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        s += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        s += buf;
      }
    }
    return s;
  };
  switch (v.tag) {
    case PdfTag::null: return "null";
    case PdfTag::boolean: return v.boolean ? "true" : "false";
    case PdfTag::integer: return std::to_string(v.integer);
    case PdfTag::real: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, v.real);
      return "r" + std::string(buf, r.ptr);
    }
    case PdfTag::string: return "(" + bytes(v.text()) + ")";
    case PdfTag::name: return "/" + bytes(v.text());
    case PdfTag::array: {
      std::string s = "[";
      for (const PdfValue& item : v.array()) s += (s.size() > 1 ? " " : "") + showPdf(item);
      return s + "]";
    }
    case PdfTag::dict:
    case PdfTag::stream: {
      std::string s = "<<";
      const PdfDict entries = *pdfDictOf(v);
      for (const PdfDictEntry& e : entries) s += "/" + bytes(e.key) + " " + showPdf(e.value) + " ";
      s += ">>";
      if (v.tag == PdfTag::stream) s = "stream" + s + "[" + bytes(v.stream->data) + "]";
      return s;
    }
    case PdfTag::ref: return std::to_string(v.number) + " " + std::to_string(v.generation) + " R";
  }
  return "?";
}

// Writes objects in the order given, remembers their offsets, and ends with
// a classic table over every object number from 0 to the highest.
class PdfFileWriter {
 public:
  explicit PdfFileWriter(std::string header = "%PDF-1.7\n") : out_(std::move(header)) {}

  uint64_t object(uint32_t number, std::string_view body) {
    const uint64_t at = out_.size();
    offsets_[number] = at;
    out_ += std::to_string(number) + " 0 obj\n" + std::string(body) + "\nendobj\n";
    return at;
  }
  uint64_t stream(uint32_t number, std::string_view dictBody, std::string_view data) {
    return object(number, "<< " + std::string(dictBody) + " >>\nstream\n" + std::string(data) + "\nendstream");
  }
  // Raw bytes, for whatever the helpers do not cover.
  uint64_t raw(std::string_view bytes) {
    const uint64_t at = out_.size();
    out_ += bytes;
    return at;
  }
  uint64_t offsetOf(uint32_t number) const { return offsets_.at(number); }

  // A classic section over the objects written since the last one; returns
  // its offset. Free rows fill the gaps.
  uint64_t table(std::string_view trailer) {
    const uint64_t at = out_.size();
    uint32_t highest = offsets_.empty() ? 0 : offsets_.rbegin()->first;
    out_ += "xref\n0 " + std::to_string(highest + 1) + "\n";
    for (uint32_t n = 0; n <= highest; ++n) {
      auto it = offsets_.find(n);
      char row[24];
      if (it == offsets_.end()) {
        std::snprintf(row, sizeof row, "%010d 65535 f \n", 0);
      } else {
        std::snprintf(row, sizeof row, "%010llu 00000 n \n", static_cast<unsigned long long>(it->second));
      }
      out_ += row;
    }
    offsets_.clear();
    out_ += "trailer\n" + std::string(trailer) + "\n";
    return at;
  }
  std::string finish(uint64_t startxref) {
    return out_ + "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  std::map<uint32_t, uint64_t> offsets_;
};

// A file, its object context and the outcome of loading its sections from
// the last startxref.
struct OpenedPdf {
  explicit OpenedPdf(std::string bytes, const Limits& limits = Limits{})
      : file(std::move(bytes)), doc(arena, file, limits) {
    Result<uint64_t> start = findPdfStartXref(file);
    status = start.ok() ? loadPdfXrefChain(doc, *start) : Status(start.error());
  }
  // Resolves `number` and prints it, or names the error.
  std::string show(uint32_t number) {
    Result<PdfValue> v = resolvePdfObject(doc, number);
    return v.ok() ? showPdf(*v) : std::string(errorName(v.error()));
  }
  Arena arena;
  std::string file;
  PdfDocument doc;
  Status status;
};

inline std::string readFixture(const std::string& relative) {
  std::ifstream f(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/pdf/" + relative, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace ravlin::testing
