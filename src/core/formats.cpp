/*
 * Holds the fixed list of nineteen input formats and the capabilities JSON as one literal.
 * formatTable hands out the rows as a span, findFormat looks a row up by its format name, and
 * capabilitiesText returns the JSON. Every row points into arrays of static storage duration in
 * this file, so spans and pointers taken from them never dangle. The JSON literal has to list the
 * formats in the table's order, with the same extensions in the same order and the same flags.
 */
#include "core/formats.h"

namespace ravlin {

namespace {

using sv = std::string_view;
// Each row's extensions span points at one of these arrays, so they live at namespace scope for
// the program's whole run. The first entry of each array is the format's usual extension; the JSON
// repeats each array in this order.
constexpr sv kTxt[] = {"txt", "text"};
constexpr sv kMd[] = {"md", "markdown"};
constexpr sv kCsv[] = {"csv", "tsv"};
constexpr sv kDocx[] = {"docx", "docm"};
constexpr sv kRtf[] = {"rtf"};
constexpr sv kXlsx[] = {"xlsx", "xlsm"};
constexpr sv kOdt[] = {"odt"};
constexpr sv kPptx[] = {"pptx", "pptm", "ppsx", "ppsm"};
constexpr sv kHtml[] = {"html", "htm"};
constexpr sv kAdoc[] = {"adoc", "asciidoc"};
constexpr sv kRst[] = {"rst"};
constexpr sv kOds[] = {"ods"};
constexpr sv kOdp[] = {"odp"};
constexpr sv kEpub[] = {"epub"};
constexpr sv kPdf[] = {"pdf"};
constexpr sv kDoc[] = {"doc"};
constexpr sv kXls[] = {"xls"};
constexpr sv kPpt[] = {"ppt", "pps", "pot"};
constexpr sv kXlsb[] = {"xlsb"};

// Fields follow FormatInfo's order: name, extensions, plugin id, primary extension, read, seekable
// input, text writer, write. Only markdown has a primary extension ("md"), a text writer (1) and
// write set to true. Every other row writes "" and -1, which the JSON shows as null. Rows with
// seekable input false (text, markdown, csv, rtf, html, asciidoc, rst) are read whole into memory
// first. The array is sized by kFormatCount, so an extra row fails to compile. A missing row would
// be zero-filled silently instead.
constexpr FormatInfo kFormats[kFormatCount] = {
    {"text", kTxt, "orvex.ravlin.text", "", true, false, -1, false},
    {"markdown", kMd, "orvex.ravlin.markdown", "md", true, false, 1, true},
    {"csv", kCsv, "orvex.ravlin.csv", "", true, false, -1, false},
    {"docx", kDocx, "orvex.ravlin.docx", "", true, true, -1, false},
    {"rtf", kRtf, "orvex.ravlin.rtf", "", true, false, -1, false},
    {"xlsx", kXlsx, "orvex.ravlin.xlsx", "", true, true, -1, false},
    {"odt", kOdt, "orvex.ravlin.odt", "", true, true, -1, false},
    {"pptx", kPptx, "orvex.ravlin.pptx", "", true, true, -1, false},
    {"html", kHtml, "orvex.ravlin.html", "", true, false, -1, false},
    {"asciidoc", kAdoc, "orvex.ravlin.asciidoc", "", true, false, -1, false},
    {"rst", kRst, "orvex.ravlin.rst", "", true, false, -1, false},
    {"ods", kOds, "orvex.ravlin.ods", "", true, true, -1, false},
    {"odp", kOdp, "orvex.ravlin.odp", "", true, true, -1, false},
    {"epub", kEpub, "orvex.ravlin.epub", "", true, true, -1, false},
    {"pdf", kPdf, "orvex.ravlin.pdf", "", true, true, -1, false},
    {"doc", kDoc, "orvex.ravlin.doc", "", true, true, -1, false},
    {"xls", kXls, "orvex.ravlin.xls", "", true, true, -1, false},
    {"ppt", kPpt, "orvex.ravlin.ppt", "", true, true, -1, false},
    {"xlsb", kXlsb, "orvex.ravlin.xlsb", "", true, true, -1, false},
};

// One literal, in the table's order; a unit test rebuilds it from the tables
// above so the two cannot drift apart.
constexpr char kCapabilities[] =
    "{\"default_output_format\":\"markdown\",\"formats\":[{\"extensions\":[\"txt\",\"text\"],\"format\":\"text\","
    "\"plugin_id\":\"orvex.ravlin.text\",\"primary_extension\":null,\"read\":true,\"seekable_input\":false,"
    "\"text_writer\":null,\"write\":false},{\"extensions\":[\"md\",\"markdown\"],\"format\":\"markdown\",\"plugin_id\":\"orvex.ravlin.markdown\","
    "\"primary_extension\":\"md\",\"read\":true,\"seekable_input\":false,\"text_writer\":true,\"write\":true},"
    "{\"extensions\":[\"csv\",\"tsv\"],\"format\":\"csv\",\"plugin_id\":\"orvex.ravlin.csv\",\"primary_extension\":null,"
    "\"read\":true,\"seekable_input\":false,\"text_writer\":null,\"write\":false},{\"extensions\":[\"docx\","
    "\"docm\"],\"format\":\"docx\",\"plugin_id\":\"orvex.ravlin.docx\",\"primary_extension\":null,\"read\":true,"
    "\"seekable_input\":true,\"text_writer\":null,\"write\":false},{\"extensions\":[\"rtf\"],\"format\":\"rtf\","
    "\"plugin_id\":\"orvex.ravlin.rtf\",\"primary_extension\":null,\"read\":true,\"seekable_input\":false,"
    "\"text_writer\":null,\"write\":false},{\"extensions\":[\"xlsx\",\"xlsm\"],\"format\":\"xlsx\",\"plugin_id\":\"orvex.ravlin.xlsx\","
    "\"primary_extension\":null,\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false},"
    "{\"extensions\":[\"odt\"],\"format\":\"odt\",\"plugin_id\":\"orvex.ravlin.odt\",\"primary_extension\":null,"
    "\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false},{\"extensions\":[\"pptx\",\"pptm\","
    "\"ppsx\",\"ppsm\"],\"format\":\"pptx\",\"plugin_id\":\"orvex.ravlin.pptx\",\"primary_extension\":null,\"read\":true,"
    "\"seekable_input\":true,\"text_writer\":null,\"write\":false},{\"extensions\":[\"html\",\"htm\"],\"format\":\"html\","
    "\"plugin_id\":\"orvex.ravlin.html\",\"primary_extension\":null,\"read\":true,\"seekable_input\":false,"
    "\"text_writer\":null,\"write\":false},{\"extensions\":[\"adoc\",\"asciidoc\"],\"format\":\"asciidoc\",\"plugin_id\":\"orvex.ravlin.asciidoc\","
    "\"primary_extension\":null,\"read\":true,\"seekable_input\":false,\"text_writer\":null,\"write\":false},"
    "{\"extensions\":[\"rst\"],\"format\":\"rst\",\"plugin_id\":\"orvex.ravlin.rst\",\"primary_extension\":null,"
    "\"read\":true,\"seekable_input\":false,\"text_writer\":null,\"write\":false},{\"extensions\":[\"ods\"],"
    "\"format\":\"ods\",\"plugin_id\":\"orvex.ravlin.ods\",\"primary_extension\":null,\"read\":true,\"seekable_input\":true,"
    "\"text_writer\":null,\"write\":false},{\"extensions\":[\"odp\"],\"format\":\"odp\",\"plugin_id\":\"orvex.ravlin.odp\","
    "\"primary_extension\":null,\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false},"
    "{\"extensions\":[\"epub\"],\"format\":\"epub\",\"plugin_id\":\"orvex.ravlin.epub\",\"primary_extension\":null,"
    "\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false},{\"extensions\":[\"pdf\"],\"format\":\"pdf\","
    "\"plugin_id\":\"orvex.ravlin.pdf\",\"primary_extension\":null,\"read\":true,\"seekable_input\":true,\"text_writer\":null,"
    "\"write\":false},{\"extensions\":[\"doc\"],\"format\":\"doc\",\"plugin_id\":\"orvex.ravlin.doc\",\"primary_extension\":null,"
    "\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false},{\"extensions\":[\"xls\"],\"format\":\"xls\","
    "\"plugin_id\":\"orvex.ravlin.xls\",\"primary_extension\":null,\"read\":true,\"seekable_input\":true,\"text_writer\":null,"
    "\"write\":false},{\"extensions\":[\"ppt\",\"pps\",\"pot\"],\"format\":\"ppt\",\"plugin_id\":\"orvex.ravlin.ppt\","
    "\"primary_extension\":null,\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false},"
    "{\"extensions\":[\"xlsb\"],\"format\":\"xlsb\",\"plugin_id\":\"orvex.ravlin.xlsb\",\"primary_extension\":null,"
    "\"read\":true,\"seekable_input\":true,\"text_writer\":null,\"write\":false}],\"hard_caps\":{\"max_depth\":4096,"
    "\"max_xml_depth\":4096,\"max_lowering_alternatives\":64},\"limits\":{\"max_input_bytes\":536870912,"
    "\"max_depth\":256,\"max_archive_entries\":4096,\"max_entry_uncompressed\":268435456,\"max_total_uncompressed\":1073741824,"
    "\"max_compression_ratio\":200,\"max_entry_name_bytes\":1024,\"max_xml_depth\":256,\"max_scan_chunk_bytes\":1048576,"
    "\"max_manifest_bytes\":16777216,\"max_plugin_data_bytes\":4194304,\"max_manifest_depth\":64,\"max_report_samples\":4,"
    "\"max_reports_total\":16384,\"max_resources\":256,\"max_resource_bytes\":134217728,\"max_nodes\":16777216,"
    "\"max_facet_rows\":1048576,\"max_decoded_text_bytes\":268435456,\"max_output_bytes\":536870912,\"max_lowering_alternatives\":8,"
    "\"max_lowering_work\":67108864},\"schema\":1,\"version\":\"0.3.7\"}";

}  // namespace

// The span is built from the whole array, so its size is always kFormatCount. It stays valid for
// the program's life.
std::span<const FormatInfo> formatTable() { return kFormats; }

// Linear search over the nineteen rows. It compares the exact, case-sensitive format name, not an
// extension, so "md" or "MARKDOWN" finds nothing. The result points into the static table and may
// be kept; an unknown name yields nullptr.
const FormatInfo* findFormat(std::string_view name) {
  for (const FormatInfo& f : kFormats) {
    if (f.format == name) return &f;
  }
  return nullptr;
}

// sizeof counts the literal's terminating NUL, so one is taken off. The view ends at the closing
// brace, while the NUL still follows in memory for callers that pass data() on as a C string. The
// "version" field inside the literal must match kRavlinVersion.
std::string_view capabilitiesText() { return {kCapabilities, sizeof kCapabilities - 1}; }

}  // namespace ravlin
