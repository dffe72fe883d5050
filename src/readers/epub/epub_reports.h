// The reports of the EPUB reader. Static texts, except where a report names
// a limit or an archive member: those texts live in the arena passed (or
// must live as long as the reports).
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/zip.h"
#include "core/limits.h"
#include "core/report.h"
#include "core/result.h"
#include "document/reader_input.h"

namespace ravlin {

// Adds the report for a failure of the ZIP layer and returns the error the
// reader returns for it: LimitExceeded names the limit of `refusal` and the
// value it needs ("epub.archive-limit", and both recorded with the
// builder); TooLarge says that the directory is past what is read (the same
// code); HostileEntryName,
// EncryptedEntry, UnsupportedMethod and Malformed give "epub.bad-archive"
// and Malformed; OutOfMemory passes unreported. A failing addReport's error
// is returned instead. A `part` that did not extract (Malformed: damaged)
// is named as the sample of "epub.bad-archive", which then says the part is
// damaged rather than that the file is no archive.
[[nodiscard]] Error reportEpubArchiveFailure(ReaderInput& input, Error error, const ZipRefusal& refusal,
                                             std::string_view part = {});

Report epubDrmRefusedReport();
Report epubMissingContainerReport();
// `member`, the package path the container names, must live as long as
// the reports.
Report epubMissingPackageReport(std::string_view member);
// Located at "META-INF/container.xml": one that is no well-formed XML, and
// one that names no package document.
Report epubMalformedContainerReport();
Report epubContainerWithoutPackageReport();
// `member`, the package path, must live as long as the reports.
Report epubMalformedPackageReport(std::string_view member);
// One chapter whose file ends before its root element closes, at its
// archive path (which must live as long as the reports): those of a book
// merge into one report with their count and paths.
Report epubChapterTruncatedReport(std::string_view member);
// The refusal of a book that built nothing because its chapters broke off:
// at `member`, the first of them; `readEmpty` when others were read whole
// and were empty.
Report epubChaptersUnreadableReport(std::string_view member, bool readEmpty);
// The refusal of a book none of whose chapters the archive holds: one per
// chapter, at its archive path (which must live as long as the reports),
// merging into one report with their count and paths.
Report epubChaptersMissingReport(std::string_view member);
// The refusal of a book whose spine lists no chapter, at `member`, the
// package path.
Report epubNoChapterListedReport(std::string_view member);
// One chapter whose file the archive lacks, at its archive path (which must
// live as long as the reports): those of a book merge into one report with
// their count and paths, added at the end.
Report epubMissingChapterReport(std::string_view member);
// The summaries added once at the end, with their counts.
Report epubSkippedSpineItemReport(uint32_t count);
// Added once each through addCountedLoss, with the pictures' archive paths.
Report epubDamagedImageReport();
Report epubPictureHeldTwiceReport();

}  // namespace ravlin
