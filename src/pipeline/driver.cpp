#include "pipeline/driver.h"

#include <cstring>
#include <new>

#include "core/formats.h"
#include "core/json_writer.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/reader_helpers.h"
#include "document/seal.h"
#include "document/tree_filter.h"
#include "document/validate.h"
#include "output/emission.h"
#include "output/facet_rows.h"
#include "output/manifest.h"
#include "output/media_naming.h"
#include "output/metadata_json.h"
#include "output/planner.h"
#include "output/publication.h"
#include "output/sidecar.h"
#include "pipeline/format_detection.h"
#include "platform/allocator.h"
#include "readers/epub/epub_reader.h"
#include "readers/html/html_reader.h"
#include "readers/legacy/doc_reader.h"
#include "readers/legacy/ppt_reader.h"
#include "readers/legacy/xls_reader.h"
#include "readers/markdown/md_reader.h"
#include "readers/markup/asciidoc_reader.h"
#include "readers/markup/rst_reader.h"
#include "readers/odf/odp_reader.h"
#include "readers/odf/ods_reader.h"
#include "readers/odf/odt_reader.h"
#include "readers/ooxml/docx_reader.h"
#include "readers/ooxml/pptx_reader.h"
#include "readers/ooxml/xlsb_reader.h"
#include "readers/ooxml/xlsx_reader.h"
#include "readers/pdf/pdf_reader.h"
#include "readers/rtf/rtf_reader.h"
#include "readers/text/csv_reader.h"
#include "readers/text/text_reader.h"

namespace ravlin {

namespace {

constexpr ReaderDescriptor kDescriptors[kFormatCount] = {
    {"text", "orvex.ravlin.text", readText, 0, true},
    {"markdown", "orvex.ravlin.markdown", readMarkdown, 0, true},
    {"csv", "orvex.ravlin.csv", readCsv, 0, true},
    {"docx", "orvex.ravlin.docx", readDocx, 1, false},
    {"rtf", "orvex.ravlin.rtf", readRtf, 0, true},
    {"xlsx", "orvex.ravlin.xlsx", readXlsx, 0, false},
    {"odt", "orvex.ravlin.odt", readOdt, 0, false},
    {"pptx", "orvex.ravlin.pptx", readPptx, 0, false},
    {"html", "orvex.ravlin.html", readHtmlDocument, 0, true},
    {"asciidoc", "orvex.ravlin.asciidoc", readAsciiDoc, 0, true},
    {"rst", "orvex.ravlin.rst", readRst, 0, true},
    {"ods", "orvex.ravlin.ods", readOds, 1, false},
    {"odp", "orvex.ravlin.odp", readOdp, 0, false},
    {"epub", "orvex.ravlin.epub", readEpub, 1, false},
    {"pdf", "orvex.ravlin.pdf", readPdf, 1, false},
    {"doc", "orvex.ravlin.doc", readDoc, 0, false},
    {"xls", "orvex.ravlin.xls", readXls, 0, false},
    {"ppt", "orvex.ravlin.ppt", readPpt, 0, false},
    {"xlsb", "orvex.ravlin.xlsb", readXlsb, 0, false},
};

// The descriptors follow the format table row by row; the whole-input flag
// is the table's "seekable_input" negated.
bool descriptorsMatchFormats() {
  for (uint32_t i = 0; i < kFormatCount; ++i) {
    const FormatInfo& f = formatTable()[i];
    if (f.format != kDescriptors[i].format || f.pluginId != kDescriptors[i].pluginId ||
        f.seekableInput == kDescriptors[i].wholeInput)
      return false;
  }
  return true;
}

// The base name of a path: its last component ("/" and "\" both separate).
std::string_view baseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

DriverResult stop(Status s) { return DriverResult{s.ok() ? Error::Failed : s.error(), {}}; }

DriverResult stopWithReport(ReportCollector& collector, Result<Report> report) {
  if (!report.ok()) return stop(report.error());
  Status added = collector.addReport(*report);
  return stop(added.ok() ? Status(Error::Failed) : added);
}

// Steps 1 to 9: from the sidecar to a sealed, validated view. The builder
// (two 4096-entry stacks) lives only in this frame.
struct ReadStage {
  DocumentView view;
  CheckedPreservation fresh;
};

// After a reader refused the input: when its bytes carry another format's
// signature, or are text where a binary format was expected, a report
// that says so and gives the command that reads it as that format. A file
// that named its format by its extension is read as that format, so this
// is where a misnamed file is found out; the report goes ahead of the
// reader's refusal, whose advice (repair it, convert its encoding) does not
// fit a file of another format.
Status reportOtherSignature(Arena& arena, const ReaderDescriptor& d, ConversionInput& input,
                            ReportCollector& collector) {
  std::span<const uint8_t> bytes = input.source.bytes;
  if (input.source.isFile) {
    auto loaded = loadInputBytes(arena, input, collector);
    if (!loaded.ok()) return loaded.error() == Error::Failed ? kOk : Status(loaded.error());
    bytes = *loaded;
  }
  const FormatInfo* other = signatureFormat(markedSignature(bytes));
  // RTF is text itself: a damaged one is still not plain text.
  const bool binary = formatHasSignature(d.format) && d.format != "rtf";
  // Text that is a table reads as one.
  std::string_view otherFormat = other != nullptr                   ? other->format
                                 : !binary || !isPlainText(bytes) ? std::string_view()
                                 : isDelimitedText(bytes)         ? std::string_view("csv")
                                                                  : std::string_view("text");
  if (otherFormat.empty() || otherFormat == d.format) return kOk;
  RV_TRY_ASSIGN(Report r, reportSignatureMismatch(arena, input.source.name, d.format, otherFormat));
  return collector.addReportBeforeErrors(r);
}

Result<ReadStage> readAndSeal(Arena& arena, const ReaderDescriptor& d, ConversionInput& input,
                              std::span<const PluginRecord> sidecarPlugins, bool sidecarTrusted,
                              ReportCollector& collector, const Limits& limits, bool preserveFacets,
                              Document& document) {
  DocumentBuilder builder;
  initDocumentBuilder(builder, arena, document, limits);
  // A tree limit met is counted through to the end of the input, so that
  // its report can give the value the whole input needs.
  builder.countPastTreeLimits = true;

  ReaderInput reader;
  reader.arena = &arena;
  reader.builder = &builder;
  reader.collector = &collector;
  reader.limits = limits;
  reader.preserveFacets = preserveFacets;
  reader.source = input.source;
  if (d.wholeInput) {
    auto bytes = loadInputBytes(arena, input, collector);
    if (!bytes.ok()) return bytes.error();
    reader.source = InputSource::memory(*bytes, input.source.name);
  }
  if (d.preservationVersion == 1 && sidecarTrusted) {
    for (const PluginRecord& record : sidecarPlugins) {
      if (record.pluginId != d.pluginId) continue;
      if (record.version == 1) reader.sidecar = SidecarRecord{record.pluginId, record.version, record.data, true};
      break;
    }
  }

  if (reader.source.size() == 0 && formatHasSignature(d.format)) {
    RV_TRY_ASSIGN(Report empty, reportEmptyInput(arena, input.source.name, d.format));
    RV_TRY(collector.addReport(empty));
    return Error::Failed;
  }

  Status read = d.read(reader);
  if (read.ok() && finishTreeCount(builder)) read = Error::LimitExceeded;
  if (!read.ok() && read.error() != Error::OutOfMemory) {
    // A reader's own refusal speaks of the whole input: it names the file,
    // as the core's reports about the input do.
    RV_TRY(collector.placeUnplacedErrors(Location::path(input.source.name, "read the input")));
  }
  if (!read.ok()) {
    switch (read.error()) {
      case Error::Malformed: {
        Status reported =
            reportInputFailure(arena, collector, read.error(), input.source.name, d.format, builder.limitHit);
        if (reported.ok()) reported = reportOtherSignature(arena, d, input, collector);
        return reported.ok() ? Error::Failed : reported.error();
      }
      case Error::DepthLimitExceeded:
      case Error::LimitExceeded: {
        Status reported =
            reportInputFailure(arena, collector, read.error(), input.source.name, d.format, builder.limitHit);
        return reported.ok() ? Error::Failed : reported.error();
      }
      case Error::OutOfMemory:
        return Error::OutOfMemory;
      default:
        RV_UNREACHABLE();
    }
  }

  ReadStage stage;
  if (d.preservationVersion == 0) {
    if (reader.preservation.emitted) {
      RV_TRY_ASSIGN(Report r, reportInvalidPreservation(arena, d.pluginId, 0, Error::VersionMismatch));
      RV_TRY(collector.addReport(r));
      return Error::Failed;
    }
  } else {
    EmittedPreservation emitted{reader.preservation.version, reader.preservation.data,
                                reader.preservation.emitted};
    LimitHit hit;
    auto checked = checkPreservationData(arena, d.preservationVersion, emitted, limits, &hit);
    if (!checked.ok()) {
      if (checked.error() == Error::OutOfMemory) return Error::OutOfMemory;
      // Past a limit the user set, the data is no fault of the reader's:
      // the limit is reported as any other, with the value that takes it.
      if (hit.known) {
        RV_TRY(reportInputFailure(arena, collector, Error::LimitExceeded, input.source.name, d.format, hit));
        return Error::Failed;
      }
      RV_TRY_ASSIGN(Report r, reportInvalidPreservation(arena, d.pluginId, d.preservationVersion, checked.error()));
      RV_TRY(collector.addReport(r));
      return Error::Failed;
    }
    stage.fresh = *checked;
  }

  auto sealed = sealDocument(builder);
  if (!sealed.ok()) return Error::OutOfMemory;
  stage.view = *sealed;
  std::optional<std::span<const PluginRecord>> carried;
  if (sidecarTrusted) carried = sidecarPlugins;
  RV_TRY_ASSIGN(stage.view.preservation, storePreservationEntries(arena, document, carried));

  if (!validateDocument(stage.view, limits).ok()) {
    RV_TRY(collector.addReport(invalidDocumentTreeReport(d.pluginId)));
    return Error::Failed;
  }
  deinitDocumentBuilder(builder);
  return stage;
}

}  // namespace

std::span<const ReaderDescriptor> readerDescriptors() {
  RV_CHECK(descriptorsMatchFormats());
  return kDescriptors;
}

const ReaderDescriptor* findReaderDescriptor(std::string_view format) {
  for (const ReaderDescriptor& d : readerDescriptors()) {
    if (d.format == format) return &d;
  }
  return nullptr;
}

DriverResult runFormatDriver(Arena& arena, const FileSystem& fs, const ReaderDescriptor& d,
                             const ConversionSettings& settings, ConversionInput& input,
                             ReportCollector& collector, StreamState* stream, ConversionOutcome& outcome) {
  RV_CHECK(d.read != nullptr);
  const Limits& limits = settings.limits;

  // 1. Sidecar.
  auto verdict = readSidecarManifest(arena, fs, input.inputPath, input.digestHex(), limits);
  if (!verdict.ok()) return stop(verdict.error());
  // Converting without a sidecar a limit kept out would lose what it
  // preserves: the limit is met, as any other.
  if (verdict->state == SidecarState::pastLimit) {
    return stopWithReport(collector, reportSidecarLimit(arena, *verdict, input.source.name));
  }
  const bool trusted = verdict->state == SidecarState::trusted;
  if (verdict->state == SidecarState::untrusted) {
    auto report = reportSidecarProblem(arena, verdict->problem, input.source.name);
    if (!report.ok()) return stop(report.error());
    Status added = collector.addReport(*report);
    if (!added.ok()) return stop(added);
  }
  std::span<const PluginRecord> sidecarPlugins = trusted ? verdict->plugins : std::span<const PluginRecord>{};

  // 2-9. Document, reader, preservation, seal, validate.
  auto* document = static_cast<Document*>(arena.allocate(sizeof(Document), alignof(Document)));
  if (document == nullptr) return stop(Error::OutOfMemory);
  new (document) Document(arena);
  auto readStage =
      readAndSeal(arena, d, input, sidecarPlugins, trusted, collector, limits, settings.preserveFacets, *document);
  if (!readStage.ok()) return stop(readStage.error());
  const CheckedPreservation fresh = readStage->fresh;
  // The builder copies every byte it keeps, so a loaded input is dead once
  // the Document is sealed; giving it back lowers the peak by its size. A
  // later load would read the file again rather than freed bytes. In a
  // cache's first use an artifact in memory takes its pages over (it starts
  // at about the input's size); for any other destination no block the
  // writer takes fits them, so they go to the system rather than sit idle.
  if (input.loaded && !input.loadedBytes.empty()) {
    // A small input shared a chunk: nothing went back.
    const bool ownBlock = input.loadedBytes.size() > Arena::kLargeThreshold;
    arena.releaseBlock(const_cast<uint8_t*>(input.loadedBytes.data()), input.loadedBytes.size());
    input.loadedBytes = {};
    input.loaded = false;
    if (ownBlock && settings.firstUseCache != nullptr && settings.destination != OutputDestination::Memory) {
      settings.firstUseCache->trimAll();
    }
  }

  // 10. Filters.
  auto filtered = runTreeFilters(arena, settings, input.source.name, d.format, readStage->view, collector);
  if (!filtered.ok()) return stop(filtered.error());
  // The plan keeps a pointer to the view: it lives in the arena.
  auto* view = static_cast<DocumentView*>(arena.allocate(sizeof(DocumentView), alignof(DocumentView)));
  if (view == nullptr) return stop(Error::OutOfMemory);
  *view = *filtered;

  // 11. Destination and media names.
  std::string_view artifactName;
  std::span<const MediaEntry> media;
  switch (settings.destination) {
    case OutputDestination::Path: {
      artifactName = baseName(settings.output);
      auto named = nameMediaResources(arena, settings.output, *document);
      if (!named.ok()) return stop(named.error());
      media = *named;
      break;
    }
    case OutputDestination::Stream:
      artifactName = "stdout";
      break;
    case OutputDestination::Memory: {
      artifactName = settings.output;
      auto named = nameMediaResources(arena, settings.output, *document);
      if (!named.ok()) return stop(named.error());
      media = *named;
      break;
    }
  }

  // 12. Plan.
  PlanResult planned = planLowering(arena, settings, input.source.name, *view, collector);
  if (planned.error != Error::None) return stop(planned.error);
  auto* plan = static_cast<LoweringPlan*>(arena.allocate(sizeof(LoweringPlan), alignof(LoweringPlan)));
  if (plan == nullptr) return stop(Error::OutOfMemory);
  new (plan) LoweringPlan(static_cast<LoweringPlan&&>(planned.plan));
  // The writer reads only the plan's counts: its choices (one per lossy
  // construct) would otherwise stay through emission.
  plan->blockChoices.release();
  plan->inlineChoices.release();

  // 13. Emit. From here every stop discards a staged artifact.
  StagedArtifact staged;
  auto discardStaged = [&] {
    if (staged.present) discardStagedFile(fs, staged.file);
    staged.present = false;
  };
  EmitResult emitted = emitArtifact(arena, fs, settings, input.source.name, artifactName, *view, collector, stream, plan, staged);
  if (emitted.error != Error::None) {
    discardStaged();
    return stop(emitted.error);
  }

  // 14-19. Metadata, media, reports, plugins, facets, manifest.
  std::string_view manifest;
  Status encoded = [&]() -> Status {
    std::string_view metadata;
    {
      auto* writer = static_cast<CanonicalJsonWriter*>(
          arena.allocate(sizeof(CanonicalJsonWriter), alignof(CanonicalJsonWriter)));
      if (writer == nullptr) return Error::OutOfMemory;
      new (writer) CanonicalJsonWriter(arena);
      Status s = writeMetadataJson(arena, *view, view->metadata, *writer, limits.max_manifest_bytes);
      if (s.ok() && (writer->depth() != 0 || writer->expectingValue())) s = Error::InvalidState;
      if (s.ok()) {
        auto text = writer->finishJsonText();
        if (text.ok()) metadata = *text;
        else s = text.error();
      }
      writer->~CanonicalJsonWriter();
      RV_TRY(s);
    }
    std::span<const ManifestMediaEntry> manifestMedia;
    if (settings.destination != OutputDestination::Stream) {
      RV_TRY_ASSIGN(manifestMedia, buildManifestMedia(arena, *document, media));
    }
    RV_TRY_ASSIGN(FinishedReports reports, collector.finishReports());
    RV_TRY_ASSIGN(std::span<const PluginRecord> plugins,
                  mergePluginRecords(arena, sidecarPlugins, d.pluginId, fresh));
    RV_TRY_ASSIGN(std::span<const FacetSummary> facets, writeFacetRows(arena, *view, settings.preserveFacets));
    ManifestInput mi;
    mi.source.name = input.source.name;
    mi.source.format = d.format;
    mi.source.pluginId = d.pluginId;
    std::memcpy(mi.source.digest, input.digest, kDigestHexLength);
    mi.artifact.name = artifactName;
    mi.artifact.format = "markdown";
    mi.artifact.pluginId = "orvex.ravlin.markdown";
    std::memcpy(mi.artifact.digest, emitted.digest, kDigestHexLength);
    mi.documentMetadata = metadata;
    mi.reports = reports.span();
    mi.plugins = plugins;
    mi.media = manifestMedia;
    mi.facets = facets;
    RV_TRY_ASSIGN(manifest, writeManifest(arena, mi));
    return kOk;
  }();
  if (!encoded.ok()) {
    discardStaged();
    if (encoded.error() == Error::OutOfMemory) return stop(Error::OutOfMemory);
    if (encoded.error() == Error::LimitExceeded) {
      return stopWithReport(collector, reportMetadataTooLarge(arena, input.source.name, limits.max_manifest_bytes));
    }
    return stopWithReport(collector, reportManifestEncodingFailed(arena, encoded.error()));
  }

  // 20. Publish.
  Status published = publishOutput(arena, fs, settings, input.source.name, manifest, media,
                                   staged.present ? &staged.file : nullptr, collector,
                                   input.hasIdentity ? &input.identity : nullptr);
  discardStaged();  // after publication this only closes handles
  if (!published.ok()) return stop(published);

  // The node lists are the bulk of a document and nothing reads them any
  // more; giving them back now keeps them out of the caller's copy of the
  // artifact. Media, texts and metadata stay with the result.
  document->blocks.release();
  document->inlines.release();
  document->textSpans.release();

  // 21. Outcome.
  outcome.sourceFormat = d.format;
  outcome.outputFormat = "markdown";
  if (settings.destination == OutputDestination::Memory) {
    outcome.inMemory = true;
    outcome.artifactName = artifactName;
    outcome.artifact = emitted.artifact;
    outcome.media = media;
  }
  return DriverResult{Error::None, manifest};
}

}  // namespace ravlin
