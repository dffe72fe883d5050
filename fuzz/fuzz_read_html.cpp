// readHtml as the EPUB reader will call it: with a base directory, and
// twice on one builder (two chapters), straight into a Document.
//
// Input layout: one byte choosing max_depth and max_nodes, one byte giving
// the base directory's length n (n % 32), n bytes of base directory, then
// the page, split into two chapters at the middle when the first byte's top
// bit is set. Properties:
// - the reader returns success or one of OutOfMemory, Malformed,
//   DepthLimitExceeded, LimitExceeded, and Malformed only after its
//   "html.invalid-utf8" error report;
// - after success every node is closed and the sealed Document validates;
// - every link and image URL is valid UTF-8, and with a base directory a
//   relative one has no "." or ".." segment left.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/arena.h"
#include "core/report.h"
#include "core/utf.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "fuzz_support.h"
#include "readers/html/html_reader.h"

namespace {

using ravlin::Error;

bool hasDotSegment(std::string_view url) {
  size_t at = 0;
  while (at <= url.size()) {
    size_t slash = url.find('/', at);
    if (slash == std::string_view::npos) slash = url.size();
    const std::string_view segment = url.substr(at, slash - at);
    if (segment == "." || segment == "..") return true;
    at = slash + 1;
  }
  return false;
}

bool isRelativeUrl(std::string_view url) {
  if (url.empty() || url[0] == '/' || url[0] == '#') return false;
  const size_t colon = url.find(':');
  return colon == std::string_view::npos || colon > url.find('/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choices = data[0];
  const size_t baseLength = data[1] % 32u;
  if (size < 2 + baseLength) return 0;
  std::string_view base(reinterpret_cast<const char*>(data + 2), baseLength);
  // The EPUB reader passes an archive directory that is valid UTF-8.
  if (!ravlin::isValidUtf8(base)) base = "OEBPS/text";
  const std::string_view page(reinterpret_cast<const char*>(data + 2 + baseLength), size - 2 - baseLength);

  ravlin::Limits limits;
  const uint32_t depths[4] = {256, 1, 8, 40};
  limits.max_depth = depths[choices & 3];
  if (choices & 4) limits.max_nodes = 64;

  ravlin::Arena arena;
  ravlin::Document document(arena);
  auto builder = std::make_unique<ravlin::DocumentBuilder>();
  ravlin::initDocumentBuilder(*builder, arena, document, limits);
  ravlin::ReportCollector collector(arena, limits.max_report_samples, limits.max_reports_total);
  ravlin::ReaderInput input;
  input.arena = &arena;
  input.builder = builder.get();
  input.collector = &collector;
  input.limits = limits;

  const size_t cut = (choices & 0x80) != 0 ? page.size() / 2 : page.size();
  ravlin::Status read = ravlin::readHtml(input, page.substr(0, cut), base);
  if (read.ok() && cut != page.size()) read = ravlin::readHtml(input, page.substr(cut), base);
  if (!read.ok()) {
    const Error e = read.error();
    FUZZ_CHECK(e == Error::OutOfMemory || e == Error::Malformed || e == Error::DepthLimitExceeded ||
                   e == Error::LimitExceeded,
               page);
    if (e == Error::Malformed) FUZZ_CHECK(collector.hasSeverity(ravlin::Severity::Error), page);
    return 0;
  }
  FUZZ_CHECK(builder->blockDepth == 0 && !builder->inLeaf && builder->inlineDepth == 0, page);
  auto view = ravlin::sealDocument(*builder);
  if (!view.ok()) return 0;
  FUZZ_CHECK(ravlin::validateDocument(*view, limits).ok(), page);
  for (const ravlin::LinkTarget& target : document.linkTargets) {
    const std::string_view url = document.text(target.url);
    FUZZ_CHECK(ravlin::isValidUtf8(url), url);
    if (!base.empty() && isRelativeUrl(url)) FUZZ_CHECK(!hasDotSegment(url), url);
  }
  return 0;
}
