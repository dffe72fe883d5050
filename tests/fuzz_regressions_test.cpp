// Cases the fuzz targets in fuzz/ tripped on, kept as plain tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ravlin.h"

namespace {

struct Converted {
  uint32_t status = 0;
  uint32_t exitClass = 0;
  std::string reports;
  bool hasManifest = false;
  bool hasArtifact = false;
};

Converted convertBytes(std::string_view name, std::string_view input, std::string_view limits) {
  const std::string options = std::string(R"({"schema":1,"input":{"kind":"bytes","name":")") + std::string(name) +
                              R"("},"output":{"kind":"memory","artifact_name":"out.md"},"limits":)" +
                              std::string(limits) + "}";
  BridgeRequest request{};
  request.options_json = reinterpret_cast<const uint8_t*>(options.data());
  request.options_len = options.size();
  request.input_bytes = reinterpret_cast<const uint8_t*>(input.data());
  request.input_bytes_len = input.size();
  BridgeResult* result = ravlin_py_convert(&request);
  Converted out;
  if (result == nullptr) {
    ADD_FAILURE() << "null handle";
    return out;
  }
  out.status = ravlin_py_result_status(result);
  out.exitClass = ravlin_py_result_exit_class(result);
  uint64_t len = 0;
  const uint8_t* text = ravlin_py_result_reports_json(result, &len);
  out.reports.assign(reinterpret_cast<const char*>(text), len);
  out.hasManifest = ravlin_py_result_manifest_json(result, &len) != nullptr;
  out.hasArtifact = ravlin_py_result_artifact(result, &len) != nullptr;
  ravlin_py_result_free(result);
  return out;
}

// A note fills the report budget, then the stage that stops the conversion
// reports an error that is only counted. The result must still say failed,
// with the error's exit class, and tell of the dropped group; the fuzz check
// had wrongly demanded a visible error report.
TEST(FuzzRegressions, FailedConversionWhoseErrorReportWasDropped) {
  std::string ragged = "a,b\n1\n";
  for (int i = 0; i < 20; ++i) ragged += "1,2\n";
  struct Case {
    const char* what;
    std::string_view name;
    std::string input;
    std::string_view limits;  // without max_reports_total
    std::string_view note;    // the report that takes the one place
    std::string_view error;   // the one dropped
    uint32_t exitClass;
  };
  const Case cases[] = {
      {"ragged CSV then too many nodes", "a.csv", ragged, R"("max_nodes":16)", "csv.ragged-row", "core.limit-exceeded",
       RAVLIN_EXIT_LIMIT},
      {"a damaged PDF named .csv", "a.csv", "%PDF-1.7\n", R"("max_input_bytes":100)", "core.extension-mismatch",
       "pdf.malformed", RAVLIN_EXIT_CONVERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With room for it, the error is there and sets the exit class...
    const Converted full = convertBytes(c.name, c.input, "{" + std::string(c.limits) + "}");
    EXPECT_EQ(full.status, RAVLIN_FAILED);
    EXPECT_EQ(full.exitClass, c.exitClass);
    EXPECT_NE(full.reports.find("\"code\":\"" + std::string(c.error) + "\""), std::string::npos) << full.reports;

    // ...and with one group allowed, only the note stays.
    const Converted dropped = convertBytes(c.name, c.input, "{" + std::string(c.limits) + R"(,"max_reports_total":1})");
    EXPECT_EQ(dropped.status, RAVLIN_FAILED);
    EXPECT_EQ(dropped.exitClass, c.exitClass);
    EXPECT_EQ(dropped.reports.find("\"severity\":\"error\""), std::string::npos) << dropped.reports;
    EXPECT_EQ(dropped.reports.find("\"code\":\"" + std::string(c.error) + "\""), std::string::npos);
    EXPECT_EQ(dropped.reports.find("\"code\":\"" + std::string(c.note) + "\""), 2u) << dropped.reports;
    EXPECT_NE(dropped.reports.find("\"code\":\"core.reports-truncated\""), std::string::npos) << dropped.reports;
    EXPECT_FALSE(dropped.hasManifest);
    EXPECT_FALSE(dropped.hasArtifact);
  }
}

}  // namespace
