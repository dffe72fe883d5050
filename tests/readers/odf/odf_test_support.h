// Running the OpenDocument readers over fixtures and packages built in the
// test, and looking at what they built.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "document/seal.h"
#include "document/validate.h"
#include "support/reader_run.h"
#include "support/stored_zip.h"
#include "support/tree_text.h"

namespace ravlin::testing {

inline std::string readOdfFixture(std::string_view name) {
  std::ifstream in(std::string(RAVLIN_SOURCE_DIR) + "/tests/fixtures/odf/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline constexpr const char* kOdfNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\"";

// content.xml with `styles` as its automatic styles and `body` inside
// office:body/office:<kind>.
inline std::string odfContent(const std::string& body, const std::string& styles = "",
                              const std::string& kind = "text") {
  return std::string("<office:document-content") + kOdfNamespaces + "><office:automatic-styles>" + styles +
         "</office:automatic-styles><office:body><office:" + kind + ">" + body + "</office:" + kind +
         "></office:body></office:document-content>";
}

// styles.xml holding `styles` as its named styles.
inline std::string odfStylesPart(const std::string& styles) {
  return std::string("<office:document-styles") + kOdfNamespaces + "><office:styles>" + styles +
         "</office:styles></office:document-styles>";
}

// A text style (family text) with the given text properties.
inline std::string textStyle(const std::string& name, const std::string& properties,
                             const std::string& family = "text", const std::string& parent = "") {
  std::string out = "<style:style style:name=\"" + name + "\" style:family=\"" + family + "\"";
  if (!parent.empty()) out += " style:parent-style-name=\"" + parent + "\"";
  return out + "><style:text-properties " + properties + "/></style:style>";
}

using OdfReaderEntry = Status (*)(ReaderInput&);

// A ReaderRun of one OpenDocument reader over one package.
struct OdfRun : ReaderRun {
  OdfRun(OdfReaderEntry reader, const std::string& data, const Limits& lim = Limits{},
         const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing), entry(reader), package(data) {}
  Status run() { return read(entry, package, "t.od"); }

  // ReaderRun's tree (a note reference shows its body), then each note
  // body by its index, those without a reference too.
  std::string tree() {
    std::string out = ReaderRun::tree();
    for (uint32_t i = 0; i < doc.blockRanges.size(); ++i) {
      out += " [^" + std::to_string(i) + "]:" + describeTree(doc, doc.blockRanges[i]);
    }
    return out;
  }

  // Whether what was built (after a failure too) seals and validates.
  bool valid() {
    if (builder->blockDepth != 0 || builder->inLeaf) return false;
    Result<DocumentView> view = sealDocument(*builder);
    return view.ok() && validateDocument(*view, limits).ok();
  }

  // The report groups as code and count.
  std::vector<std::pair<std::string, uint32_t>> reports() const {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (size_t i = 0; i < collector.groupCount(); ++i) {
      const Report& r = collector.group(i).report;
      out.emplace_back(std::string(r.code), r.count);
    }
    return out;
  }

  OdfReaderEntry entry;
  std::string package;
};

// A body of random nestings of `containers` (element names, each opened
// with its `attributes` when listed there), self-closing `leaves` and
// `texts`, closed properly: the places no producer puts the elements the
// walkers treat specially. Built without recursion.
inline std::string randomOdfBody(std::mt19937& rng, const std::vector<std::string>& containers,
                                 const std::vector<std::string>& leaves, const std::vector<std::string>& texts,
                                 const std::vector<std::pair<std::string, std::string>>& attributes) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::string body;
  std::vector<std::string> open;
  for (int step = 0; step < 120; ++step) {
    const size_t roll = pick(10);
    if (roll < 4 && open.size() < 40) {
      const std::string& name = containers[pick(containers.size())];
      std::string attrs;
      for (const auto& [element, value] : attributes) {
        if (element == name && pick(3) != 0) attrs = " " + value;
      }
      body += "<" + name + attrs + ">";
      open.push_back(name);
    } else if (roll < 6 && !open.empty()) {
      body += "</" + open.back() + ">";
      open.pop_back();
    } else if (roll < 8) {
      body += "<" + leaves[pick(leaves.size())] + "/>";
    } else {
      body += texts[pick(texts.size())];
    }
  }
  while (!open.empty()) {
    body += "</" + open.back() + ">";
    open.pop_back();
  }
  return body;
}

// Reads `rounds` packages that `package` makes from random bodies (as
// randomOdfBody makes them): each must build a valid tree or stop at a
// depth limit.
template <class Package>
void expectRandomNestingsValid(OdfReaderEntry entry, uint32_t seed, int rounds, Package package,
                               const std::vector<std::string>& containers, const std::vector<std::string>& leaves,
                               const std::vector<std::string>& texts,
                               const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    const std::string body = randomOdfBody(rng, containers, leaves, texts, attributes);
    OdfRun r(entry, package(body));
    Status s = r.run();
    SCOPED_TRACE(body);
    if (s.ok()) {
      EXPECT_TRUE(r.valid());
    } else {
      EXPECT_EQ(s.error(), Error::DepthLimitExceeded);
    }
  }
}

// Fails each allocation in turn until the read succeeds (the shared loop):
// every failed read ends with OutOfMemory and frees everything, and the
// read needs more than `atLeast` allocations.
inline void expectOutOfMemoryAtEveryAllocation(OdfReaderEntry entry, const std::string& data, int64_t atLeast) {
  EXPECT_GT(readFailingEachAllocation(entry, data, "t.od", 20000), atLeast);
}

}  // namespace ravlin::testing
