// A read's result as text, for tests and fuzz targets that compare two
// reads which must agree.
#pragma once

#include <string>

#include "core/report.h"
#include "core/result.h"
#include "document/builder.h"
#include "document/document.h"

namespace ravlin::testing {

// Everything a read left that a later stage reads: the status, every node,
// span, pool byte and cell record, the builder's last word and depth, the
// limit hit, and the report groups with their counts.
std::string describeRead(const Document& doc, const DocumentBuilder& builder, const ReportCollector& collector,
                         Status status);

}  // namespace ravlin::testing
