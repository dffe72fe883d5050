/*
 * Flattens everything a read left into one newline-separated text, so two reads agree exactly when
 * their strings are equal. describeRead writes the status name, then every block and inline record
 * by index, every text span, the whole text pool, the table record counts, the builder's final
 * state and each report group.
 */
#include "support/read_dump.h"

#include <string>

namespace ravlin::testing {

std::string describeRead(const Document& doc, const DocumentBuilder& builder, const ReportCollector& collector,
                         Status s) {
  std::string d = s.ok() ? "ok" : std::string(errorName(s.error()));
  d += "\nblocks";
  for (uint32_t i = 0; i < doc.blocks.size(); ++i) {
    const InlineRange in = doc.blocks.inlines(i);
    // Each block is "kind/payload/attrs/first+count/subtree" with raw stored numbers, so two
    // layouts that would print the same tree still differ here.
    d += " " + std::to_string(static_cast<int>(doc.blocks.kind(i))) + "/" + std::to_string(doc.blocks.payload(i)) +
         "/" + std::to_string(doc.blocks.attrs(i)) + "/" + std::to_string(in.first) + "+" +
         std::to_string(in.count) + "/" + std::to_string(doc.blocks.subtreeSize(i));
  }
  d += "\ninlines";
  for (uint32_t i = 0; i < doc.inlines.size(); ++i) {
    d += " " + std::to_string(static_cast<int>(doc.inlines.kind(i))) + "/" + std::to_string(doc.inlines.payload(i)) +
         "/" + std::to_string(doc.inlines.attrs(i)) + "/" + std::to_string(doc.inlines.subtreeSize(i));
  }
  d += "\nspans";
  for (size_t i = 0; i < doc.textSpans.size(); ++i) {
    d += " " + std::to_string(doc.textSpans[i].offset) + "+" + std::to_string(doc.textSpans[i].length);
  }
  d += "\npool " + std::string(doc.textPool.view());
  d += "\ncells " + std::to_string(doc.tableCells.size()) + " bodies " + std::to_string(doc.tableBodies.size());
  d += "\nlast text " + std::to_string(builder.lastText) + " depth " + std::to_string(builder.blockDepth);
  // The limit id appears only when a limit was hit; report counts always carry "x", even a count
  // of 1.
  if (builder.limitHit.known) d += " limit " + std::to_string(static_cast<int>(builder.limitHit.id));
  for (size_t g = 0; g < collector.groupCount(); ++g) {
    d += "\nreport " + std::string(collector.group(g).report.code) + " x" +
         std::to_string(collector.group(g).report.count);
  }
  return d;
}

}  // namespace ravlin::testing
