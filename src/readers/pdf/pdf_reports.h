// The PDF reader's reports. Texts are static unless a builder below takes
// an arena, whose texts must live as long as the conversion's output.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/arena.h"
#include "core/report.h"
#include "core/result.h"
#include "readers/pdf/pdf_content.h"
#include "readers/pdf/pdf_document.h"

namespace ravlin {

Report pdfNotPdfReport();
Report pdfMalformedReport();
Report pdfEncryptionRefusedReport();
Report pdfLayoutProjectionReport();
Report pdfNoTextReport();
Report pdfUnsupportedFilterReport(std::string_view filterName);
Report pdfUnmappableTextReport(uint32_t count);
Report pdfImagesOmittedReport(uint32_t count);
Report pdfLinksOmittedReport(uint32_t count);
Report pdfPageTreeDamagedReport(uint32_t count);
// The cross-reference table did not lead to the objects; they were found
// by scanning the file.
Report pdfXrefRebuiltReport();

// "pdf.limit" for a bound of the reader that no setting raises: the bound
// is named (unless `bound` is empty), and the advice is to split the
// document.
[[nodiscard]] Result<Report> pdfFixedLimitReport(Arena& arena, std::string_view bound, uint64_t value);

// "pdf.media-limit": `count` images past max_resources or max_resource_bytes
// (`limit`, at `value`, stopped extraction), with `directions`, which must
// live as long as the reports.
[[nodiscard]] Result<Report> pdfMediaLimitReport(Arena& arena, uint32_t count, LimitId limit, uint64_t value,
                                                 std::span<const Direction> directions);

// "pdf.page-content-skipped": the pages (zero-based, ascending) whose
// content was not or not wholly read, for one reason; for a limit, the
// fixed bound that stopped it (a setting ends the read instead).
[[nodiscard]] Result<Report> pdfPageContentSkippedReport(Arena& arena, PdfPageLoss loss,
                                                         std::span<const uint32_t> pages, PdfLimitHit bound);

// `pages` (zero-based, ascending, distinct) as the words a reader reads:
// "page 3", "pages 3, 7-9 and 12", at most 20 ranges and then how many
// more pages.
[[nodiscard]] Status appendPageList(ByteBuffer& out, std::span<const uint32_t> pages);

}  // namespace ravlin
