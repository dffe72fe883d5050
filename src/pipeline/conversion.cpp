#include "pipeline/conversion.h"

namespace ravlin {

namespace {

// No reader is built into the library yet, so every input format is one it
// does not know. This stands until the pipeline proper replaces it.
constexpr Direction kNoReaderDirections[] = {{
    "Use a build with readers",
    "This build of the library has no input readers yet; convert the file with a release that lists the "
    "format among its readers.",
}};

}  // namespace

DriverResult runConversion(Arena&, const ConversionSettings&, ReportCollector& collector, StreamState&,
                           ConversionOutcome&) {
  Report r;
  r.code = "core.unknown-input-format";
  r.title = "UNKNOWN INPUT FORMAT";
  r.problem = "I do not have a reader for this input format.";
  r.consequence = "No output file was created.";
  r.directions = kNoReaderDirections;
  r.severity = Severity::Error;
  r.exitClass = ExitClass::Usage;
  Status s = collector.addReport(r);
  return DriverResult{s.ok() ? Error::Failed : s.error(), {}};
}

}  // namespace ravlin
