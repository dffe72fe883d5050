/*
 * Tests the CSV and TSV reader by reading text inputs and turning the built document back into
 * plain rows, then comparing those rows, the report groups and the errors with what each case
 * expects. CsvRun ties one input and source name to a ReaderRun. readCsvTable runs it, and
 * readTable seals and validates the builder's tree, then walks table, head, body and rows, with
 * readRow reading each row's cells. For random inputs, modelCsv applies the format one byte at a
 * time to give the expected rows, widths and line-break counts. expectPiecesReadAlike compares
 * reads split into pieces with a one-thread read through describeRead. The allocation tests use a
 * failing allocator and an allocator that counts the large blocks given back.
 */
#include "readers/text/csv_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/document.h"
#include "document/seal.h"
#include "document/validate.h"
#include "support/failing_allocator.h"
#include "support/reader_run.h"

namespace ravlin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Keeps the source name in a member and hands that member to useBytes with the text. The name's
// extension steers the separator choice, as the .tsv cases below show.
struct CsvRun : testing::ReaderRun {
  CsvRun(std::string text, std::string sourceName, const Limits& lim = Limits{},
         const Allocator& backing = generalAllocator())
      : ReaderRun(lim, backing), name(std::move(sourceName)) {
    useBytes(std::move(text), name);
  }
  // The first overload reads by the reader's default path. The second goes through readCsvSplit
  // with a given split, which the piece tests and the list-sizing test use.
  Status run() { return readCsv(input); }
  Status run(const BulkReadSplit& split) { return readCsvSplit(input, split); }

  std::string name;
};

// What a read built, as plain data. Cell texts join words with one space per
// space node.
struct Table {
  bool built = false;  // a table block exists
  uint32_t columns = 0;
  bool hasHead = false;
  bool hasBody = false;
  Rows rows;  // the head row first
  // Sums the counts of every csv.ragged-row group, so one group that counts three rows gives 3.
  uint32_t raggedNotes = 0;
  uint32_t lineBreaks = 0;  // the count of the cell-line-breaks note
};

// Returns one row's cell texts in order. It checks that each cell spans one row and one column,
// keeps the default alignment and holds exactly one plain block. Text inlines add their text, and
// any other inline must be a space, which adds one ' '. So the inlines text "x", space, text "y"
// read as "x y".
std::vector<std::string> readRow(const Document& doc, uint32_t row) {
  std::vector<std::string> cells;
  EXPECT_EQ(doc.blocks.kind(row), BlockKind::table_row);
  BlockChildren children = listBlockChildren(doc, row);
  while (!children.done()) {
    const BlockNodeView cell = viewBlockNode(doc, children.take());
    EXPECT_EQ(cell.kind, BlockKind::table_cell);
    EXPECT_EQ(cell.cell.row_span, 1u);
    EXPECT_EQ(cell.cell.col_span, 1u);
    EXPECT_EQ(cell.cell.alignment, ColumnAlignment::default_);
    EXPECT_EQ(cell.content.count, 1u);  // one plain leaf
    const BlockNodeView leaf = viewBlockNode(doc, cell.content.first);
    EXPECT_EQ(leaf.kind, BlockKind::plain);
    std::string text;
    // A leaf's inlines form one contiguous range that starts at first and runs for count nodes.
    for (uint32_t i = leaf.inlines.first; i < leaf.inlines.first + leaf.inlines.count; ++i) {
      const InlineNodeView v = viewInlineNode(doc, i);
      if (v.kind == InlineKind::text) {
        text += doc.text(v.text);
      } else {
        EXPECT_EQ(v.kind, InlineKind::space);
        text += ' ';
      }
    }
    cells.push_back(text);
  }
  return cells;
}

// Reads a successful run's tree after sealing and validating it: nothing or
// one table of a head (one row) and at most one body.
Table readTable(CsvRun& r) {
  Table t;
  // Sealing comes first: it yields the view whose root range is read below, and validation then
  // checks that view against the run's own limits.
  Result<DocumentView> view = sealDocument(*r.builder);
  EXPECT_TRUE(view.ok());
  EXPECT_TRUE(validateDocument(*view, r.limits).ok());
  // Reports are scanned before the tree, so a document with no blocks still yields its note
  // counts. The line-break note must be the final group, and every other group must be a
  // ragged-row note.
  for (size_t g = 0; g < r.collector.groupCount(); ++g) {
    const Report& rep = r.collector.group(g).report;
    if (rep.code == "csv.cell-line-breaks") {
      EXPECT_EQ(g + 1, r.collector.groupCount()) << "added last, once";
      t.lineBreaks = rep.count;
      continue;
    }
    EXPECT_EQ(rep.code, "csv.ragged-row");
    t.raggedNotes += rep.count;
  }
  // An empty root range means the reader built no table, as for empty input. The Table then stays
  // unbuilt with zero columns.
  if (view->root.count == 0) return t;
  EXPECT_EQ(view->root.count, r.doc.blocks.size());
  const BlockNodeView table = viewBlockNode(r.doc, view->root.first);
  EXPECT_EQ(table.kind, BlockKind::table);
  EXPECT_EQ(table.content.count + 1, r.doc.blocks.size());  // the only top-level block
  t.built = true;
  // The column count comes from the table's column range, not from any row, so ragged rows do not
  // change it.
  t.columns = table.columns.count;
  for (uint32_t i = 0; i < table.columns.count; ++i) {
    EXPECT_EQ(r.doc.columnAlignments[table.columns.first + i], ColumnAlignment::default_);
  }
  // Sections must come as one head and then at most one body. A second head, a second body, or a
  // body with no head before it fails the expectations. The head's single row becomes rows[0].
  BlockChildren sections = listBlockChildren(r.doc, table.index);
  while (!sections.done()) {
    const uint32_t section = sections.take();
    const BlockKind kind = r.doc.blocks.kind(section);
    BlockChildren rows = listBlockChildren(r.doc, section);
    if (kind == BlockKind::table_head) {
      EXPECT_FALSE(t.hasHead || t.hasBody);
      t.hasHead = true;
      EXPECT_FALSE(rows.done());
      t.rows.push_back(readRow(r.doc, rows.take()));
      EXPECT_TRUE(rows.done()) << "the head holds one row";
    } else {
      EXPECT_EQ(kind, BlockKind::table_body);
      EXPECT_TRUE(t.hasHead && !t.hasBody);
      t.hasBody = true;
      while (!rows.done()) t.rows.push_back(readRow(r.doc, rows.take()));
    }
  }
  return t;
}

// Runs one read with the default name "data.csv". On failure it prints the error name and the
// input and returns an empty Table, so the caller's checks fail on built.
Table readCsvTable(const std::string& text, const std::string& name = "data.csv") {
  CsvRun r(text, name);
  Status s = r.run();
  EXPECT_TRUE(s.ok()) << errorName(s.error()) << " for " << ::testing::PrintToString(text);
  if (!s.ok()) return {};
  return readTable(r);
}

// Each case gives the input, the source name, the expected rows with the head first, the head's
// width, the ragged-row count and the count of line breaks inside quoted fields. For
// "a,b\n1,2,3\n4\n" the head has 2 fields, while the rows with 3 and 1 fields differ, so ragged is
// 2.
TEST(CsvReader, BuildsTheTableOfCommonInputs) {
  struct Case {
    std::string input;
    std::string name;
    Rows rows;
    uint32_t columns;
    uint32_t ragged;
    uint32_t lineBreaks = 0;
  };
  // A quote is special only at a field's start. For "\"a\"b\"c\",d" the section holds a and closes
  // at the next quote; then b, quote, c and quote are plain bytes, giving ab"c". A tab is chosen
  // as separator when the first record's line has a tab and no comma, or when the name ends in the
  // exact suffix ".tsv". "d.TSV" and "tsv" keep the comma.
  const Case cases[] = {
      {"a,b\n1,2\n", "d.csv", {{"a", "b"}, {"1", "2"}}, 2, 0},
      {"a,b\r\n1,2\r\n3,4", "d.csv", {{"a", "b"}, {"1", "2"}, {"3", "4"}}, 2, 0},
      {"name,place\n\"Smith, J\",\"Paris, FR\"\n", "d.csv", {{"name", "place"}, {"Smith, J", "Paris, FR"}}, 2, 0},
      // Line breaks inside quotes stay in the field and read as white space,
      // each counted once (CR LF is one).
      {"\"x\ny\",z\n\"p\r\nq\",r", "d.csv", {{"x y", "z"}, {"p q", "r"}}, 2, 0, 2},
      {"h\n\"a\r\rb\n\"\"\nc\"", "d.csv", {{"h"}, {"a b \" c"}}, 1, 0, 4},
      {"\"say \"\"hi\"\"\",b", "d.csv", {{"say \"hi\"", "b"}}, 2, 0},
      // A quote opens a section only where its field begins; anywhere else
      // it is an ordinary byte, also after a closed section.
      {"note,height\nsay \"hi\" now,\"5'10\"\"\"\nBob,5'10\"", "d.csv",
       {{"note", "height"}, {"say \"hi\" now", "5'10\""}, {"Bob", "5'10\""}}, 2, 0},
      {"a\"b\"c,\"x\"\"y\"", "d.csv", {{"a\"b\"c", "x\"y"}}, 2, 0},
      {"\"a\"b\"c\",d", "d.csv", {{"ab\"c\"", "d"}}, 2, 0},
      {"a, \"b,c\"\n1,2,3", "d.csv", {{"a", " \"b", "c\""}, {"1", "2", "3"}}, 3, 0},
      {"x\"\ny,\"z\"", "d.csv", {{"x\""}, {"y", "z"}}, 1, 1},
      {"\"\",x\n\"\"\"\",\"a,\"\"b\"\"\nc\"", "d.csv", {{"", "x"}, {"\"", "a,\"b\" c"}}, 2, 0, 1},
      {"a,\n,\n", "d.csv", {{"a", ""}, {"", ""}}, 2, 0},
      {"a, ,b\n", "d.csv", {{"a", " ", "b"}}, 3, 0},
      {"\"abc\"", "d.csv", {{"abc"}}, 1, 0},
      // Ragged rows stay as read; the table keeps the head's width.
      {"a,b\n1,2,3\n4\n", "d.csv", {{"a", "b"}, {"1", "2", "3"}, {"4"}}, 2, 2},
      // Empty lines give no row, before the first record too.
      {"\n\na,b\n\n1,2\n\n", "d.csv", {{"a", "b"}, {"1", "2"}}, 2, 0},
      {"a\r\rb", "d.csv", {{"a"}, {"b"}}, 1, 0},
      {"x\r\n\r\ny", "d.csv", {{"x"}, {"y"}}, 1, 0},
      // The separator.
      {"a;b\n1;2", "d.csv", {{"a;b"}, {"1;2"}}, 1, 0},
      {"a\tb,c\n", "d.csv", {{"a b", "c"}}, 2, 0},
      {"a\tb\n1,2\t3", "d.csv", {{"a", "b"}, {"1,2", "3"}}, 2, 0},
      {"a,b\tc\n1,2", "d.tsv", {{"a,b", "c"}, {"1,2"}}, 2, 1},
      {"a,b\tc", ".tsv", {{"a,b", "c"}}, 2, 0},
      {"a,b\tc", "d.TSV", {{"a", "b c"}}, 2, 0},
      {"a,b\tc", "tsv", {{"a", "b c"}}, 2, 0},
      {"\"a,b\"\tc", "d.csv", {{"a,b c"}}, 1, 0},  // quotes are not considered for the choice
      // The choice reads the first record's line: past leading empty lines,
      // and up to a lone CR.
      {"\r\n\na\tb\n1\t2", "d.csv", {{"a", "b"}, {"1", "2"}}, 2, 0},
      {"a\tb\r1,2\t3", "d.csv", {{"a", "b"}, {"1,2", "3"}}, 2, 0},
      // One byte order mark is not content.
      {"\xEF\xBB\xBFname,age\n", "d.csv", {{"name", "age"}}, 2, 0},
      {"\xEF\xBB\xBF\"a\",b", "d.csv", {{"a", "b"}}, 2, 0},
      {"\xEF\xBB\xBF\xEF\xBB\xBF,x", "d.csv", {{"\xEF\xBB\xBF", "x"}}, 2, 0},
      {"\xC3\xA9t\xC3\xA9,\xE2\x82\xAC\n", "d.csv", {{"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}}, 2, 0},
  };
  // A body exists only when there is more than one row, since the first row always goes to the
  // head.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input) + " as " + c.name);
    const Table t = readCsvTable(c.input, c.name);
    EXPECT_TRUE(t.built);
    EXPECT_TRUE(t.hasHead);
    EXPECT_EQ(t.hasBody, c.rows.size() > 1);
    EXPECT_EQ(t.rows, c.rows);
    EXPECT_EQ(t.columns, c.columns);
    EXPECT_EQ(t.raggedNotes, c.ragged);
    EXPECT_EQ(t.lineBreaks, c.lineBreaks);
  }
}

// Input that is empty, or that holds only a byte order mark, builds no table. Input of only line
// breaks builds a table with no sections and one column, which matches the width of 1 that
// modelCsv gives when it finds no record.
TEST(CsvReader, BuildsNothingForEmptyInputAndAnEmptyTableForLineBreaks) {
  for (const std::string in : {"", "\xEF\xBB\xBF"}) {
    const Table t = readCsvTable(in);
    EXPECT_FALSE(t.built) << ::testing::PrintToString(in);
  }
  // CR LF is one break, then LF, then a lone CR: three empty lines and no record.
  const Table t = readCsvTable("\r\n\n\r");
  EXPECT_TRUE(t.built);
  EXPECT_FALSE(t.hasHead || t.hasBody);
  EXPECT_EQ(t.columns, 1u);
}

// Checks every field of a reader report. There must be exactly one direction, with no command and
// no replacement, the conversion exit class, no location and no samples. The loss grade is
// compared only when hasLoss is set, and it defaults to Structural.
void expectReport(const Report& rep, const char* code, const char* title, const char* problem,
                  const char* consequence, const char* directionTitle, const char* explanation, Severity severity,
                  bool hasLoss, uint32_t count, LossGrade grade = LossGrade::Structural) {
  EXPECT_EQ(rep.code, code);
  EXPECT_EQ(rep.title, title);
  EXPECT_EQ(rep.problem, problem);
  EXPECT_EQ(rep.consequence, consequence);
  ASSERT_EQ(rep.directions.size(), 1u);
  EXPECT_EQ(rep.directions[0].title, directionTitle);
  EXPECT_EQ(rep.directions[0].explanation, explanation);
  EXPECT_FALSE(rep.directions[0].hasCommand);
  EXPECT_FALSE(rep.directions[0].hasReplacement);
  EXPECT_EQ(rep.severity, severity);
  EXPECT_EQ(rep.hasLoss, hasLoss);
  if (hasLoss) {
    EXPECT_EQ(rep.loss, grade);
  }
  EXPECT_EQ(rep.exitClass, ExitClass::Conversion);
  EXPECT_FALSE(rep.hasLocation);
  EXPECT_TRUE(rep.samples.empty());
  EXPECT_EQ(rep.count, count);
}

// The consequence text shared by the reports that stop a read.
constexpr const char* kStopped = "The conversion stopped and no output file was created.";

TEST(CsvReader, RefusesInvalidUtf8) {
  // Each input must fail as Malformed before any block is built and leave exactly one report
  // group.
  for (const std::string in : {"a,\xC3(", "\xFE" "a", "ok\n\xF4\x90\x80\x80"}) {
    CsvRun r(in, "d.csv");
    EXPECT_EQ(r.run().error(), Error::Malformed) << ::testing::PrintToString(in);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
    ASSERT_EQ(r.collector.groupCount(), 1u);
    expectReport(r.collector.group(0).report, "csv.invalid-utf8", "THE INPUT IS NOT VALID UTF-8",
                 "This file contains bytes that are not valid UTF-8. It may be in a legacy spreadsheet export "
                 "encoding.",
                 kStopped, "Convert the encoding first",
                 "Re-export the data as UTF-8 CSV, or convert it \xE2\x80\x94 for example with `iconv -f "
                 "windows-1252 -t utf-8` \xE2\x80\x94 and run ravlin on the result.",
                 Severity::Error, false, 1);
  }
}

// NUL bytes are refused like invalid UTF-8, with the reader's code; the
// problem says what the bytes look like (the text reader's tests hold the
// full texts).
TEST(CsvReader, RefusesNulBytes) {
  // Places a NUL after each byte of a short CSV text. The problem text must mention UTF-16 for
  // this input, and NUL bytes for the other input.
  static constexpr char kLittle[] = "a\0,\0b\0\n\0" "1\0,\0" "2\0";
  // Subtracting one drops the literal's terminator. Building the strings from an explicit length
  // keeps the embedded NULs that a plain character-pointer constructor would stop at.
  const std::string little(kLittle, sizeof kLittle - 1);
  for (const std::string& in : {little, std::string("a,b\n1,\0", 8)}) {
    CsvRun r(in, "d.csv");
    EXPECT_EQ(r.run().error(), Error::Malformed) << ::testing::PrintToString(in);
    EXPECT_EQ(r.doc.blocks.size(), 0u);
    ASSERT_EQ(r.collector.groupCount(), 1u);
    const Report& rep = r.collector.group(0).report;
    EXPECT_EQ(rep.code, "csv.invalid-utf8");
    EXPECT_EQ(rep.consequence, kStopped);
    EXPECT_EQ(rep.problem.find("UTF-16") != std::string_view::npos, in == little) << rep.problem;
    EXPECT_EQ(rep.problem.find("NUL bytes") != std::string_view::npos, in != little) << rep.problem;
  }
}

// In "a,b\n1,2,3\n\"open" the ragged row read before the quote leaves its note as the first group.
// So the unterminated-quote report is always the last group, whether there are one or two groups.
TEST(CsvReader, StopsAtAnUnterminatedQuote) {
  // The ragged note of a row read before the quote stays with the error.
  for (const std::string in : {"\"abc", "a,\"b\nc,d\n", "a\n\"x\"\"", "a,b\n1,2,3\n\"open"}) {
    CsvRun r(in, "d.csv");
    EXPECT_EQ(r.run().error(), Error::Malformed) << ::testing::PrintToString(in);
    const size_t groups = r.collector.groupCount();
    ASSERT_GE(groups, 1u);
    EXPECT_EQ(r.collector.group(0).report.code, groups == 2 ? "csv.ragged-row" : "csv.unterminated-quote");
    expectReport(r.collector.group(groups - 1).report, "csv.unterminated-quote", "A QUOTED FIELD NEVER ENDS",
                 "A field opens with a double quote that is never closed, so the rest of the file is one endless "
                 "field.",
                 kStopped, "Fix the quote",
                 "Find the unbalanced double quote \xE2\x80\x94 it is usually in the last row the file was edited "
                 "in \xE2\x80\x94 and close or remove it. A literal quote inside a quoted field is written "
                 "doubled: \"\".",
                 Severity::Error, false, 1);
  }
}

TEST(CsvReader, NotesEachRaggedRowInOneGroup) {
  // The head has width 3. "1,2", "1,2,3,4" and "5" differ from it, while the empty line gives no
  // row, so one group counts 3.
  CsvRun r("a,b,c\n1,2\n1,2,3\n1,2,3,4\n\n5\n", "d.csv");
  ASSERT_TRUE(r.run().ok());
  ASSERT_EQ(r.collector.groupCount(), 1u);
  expectReport(r.collector.group(0).report, "csv.ragged-row", "ROW WIDTH DIFFERS FROM THE HEADER",
               "A row has a different number of fields than the first row.",
               "The row was kept as-is; the rendered table pads or truncates its columns to stay rectangular.",
               "Check the source data",
               "Check the source data for missing or extra separators in that row if the table looks wrong.",
               Severity::Note, true, 3);
}

TEST(CsvReader, NotesLineBreaksInFieldsOnceWithTheirCount) {
  // The count is 5: "1\n2" gives 1, "3\r\n4" gives 1 because CR LF counts once, and "5\r6\n\n7"
  // gives 3 for its CR and two LFs.
  CsvRun r("a,b\n\"1\n2\",\"3\r\n4\"\n\"5\r6\n\n7\",x\n", "d.csv");
  ASSERT_TRUE(r.run().ok());
  ASSERT_EQ(r.collector.groupCount(), 1u);
  expectReport(r.collector.group(0).report, "csv.cell-line-breaks", "LINE BREAKS IN FIELDS BECAME SPACES",
               "A quoted field holds a line break, and a GFM table cell is a single line.",
               "Each line break inside a quoted field became a space in its cell; the text was kept.",
               "Keep the source if the lines matter",
               "A GFM table cell is one line. Keep the CSV file if the line structure inside those fields "
               "matters; the text itself is intact in the table.",
               Severity::Note, true, 5, LossGrade::Presentation);
}

// Each limit must end the read with the builder's own error and no report group, so the reader
// adds no report of its own for limits.
TEST(CsvReader, PassesBuilderLimitsThrough) {
  struct Case {
    Limits limits;
    Error error;
  };
  // Twelve nodes cannot hold the tree this input needs, and six bytes cannot hold its decoded
  // text, which is 20 letters.
  Limits fewNodes;
  fewNodes.max_nodes = 12;
  Limits littleText;
  littleText.max_decoded_text_bytes = 6;
  Limits shallow;
  shallow.max_depth = 4;  // table, head, row, cell: the cell's leaf is one too deep
  const Case cases[] = {{fewNodes, Error::LimitExceeded}, {littleText, Error::LimitExceeded},
                        {shallow, Error::DepthLimitExceeded}};
  for (const Case& c : cases) {
    CsvRun r("alpha,beta\ngamma,delta\n", "d.csv", c.limits);
    EXPECT_EQ(r.run().error(), c.error);
    EXPECT_EQ(r.collector.groupCount(), 0u);
  }
}

// failAt walks the allocation indices from 0 until one run succeeds. Every earlier index must end
// as OutOfMemory. liveBlocks is checked after the inner scope closes, so the run has been
// destroyed and must have released every block. Some index below 400 must succeed.
TEST(CsvReader, ReturnsOutOfMemoryAtEveryAllocation) {
  // Long quoted fields with doubled quotes go through the field buffer.
  std::string text = "id,quote,note\n";
  // Row i holds a quoted field of i*20 q's followed by two doubled quotes, so the longest field
  // holds 5980 q's plus x and the quotes.
  for (int i = 0; i < 300; ++i) {
    text += std::to_string(i) + ",\"" + std::string(static_cast<size_t>(i * 20), 'q') + "\"\"x\"\"\",plain\n";
  }
  bool succeeded = false;
  for (int64_t failAt = 0; failAt < 400 && !succeeded; ++failAt) {
    testing::FailingAllocator failing(failAt);
    {
      CsvRun r(text, "d.csv", Limits{}, failing.allocator());
      Status s = r.run();
      succeeded = s.ok();
      if (!succeeded) {
        EXPECT_EQ(s.error(), Error::OutOfMemory) << "allocation " << failAt;
      }
    }
    EXPECT_EQ(failing.liveBlocks(), 0);
  }
  EXPECT_TRUE(succeeded);
}

// Counts the large blocks given back to the general allocator: a list
// outgrowing its block gives the old one back.
struct OutgrownBlocks {
  int64_t count = 0;
  // Passes this as the context, so give can find the counter.
  Allocator allocator{&take, &give, this};
  static void* take(void*, size_t size, size_t align) { return generalAllocator().allocate(size, align); }
  static void give(void* context, void* ptr, size_t size, size_t align) {
    // Only releases larger than Arena::kLargeThreshold are counted, so ordinary small arena
    // traffic does not count as outgrowing.
    static_cast<OutgrownBlocks*>(context)->count += size > Arena::kLargeThreshold;
    generalAllocator().release(ptr, size, align);
  }
};

// Read on the builder's own path, a table's lists are sized from the input
// once: none of them outgrows its first block.
TEST(CsvReader, SizesItsListsFromTheInputOnce) {
  struct Case {
    const char* name;
    const char* head;
    const char* row;
  };
  const Case cases[] = {
      {"words and numbers", "id,name,note\n", "17,Ada Lovelace,a  few   spaced words here\n"},
      {"quoted separators and line breaks", "a,b\r\n", "\"x, y\",\"one\r\ntwo \"\"three\"\"\"\r\n"},
      {"tabs", "a\tb\tc\n", "1\ttwo words\t3\n"},
      {"empty cells", "a,b,c,d\n", ",,,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.head;
    // 40000 repeats of each row make the table's lists grow far past any small first block.
    for (int i = 0; i < 40000; ++i) text += c.row;
    OutgrownBlocks outgrown;
    CsvRun r(text, "d.csv", Limits{}, outgrown.allocator);
    // Reads as one piece on one thread, which is the builder's own path that the comment above
    // names.
    ASSERT_TRUE(r.run(BulkReadSplit{UINT64_MAX, 1, 0}).ok());
    EXPECT_EQ(outgrown.count, 0);
  }
}

// --- against a byte-by-byte model of the format

struct ModelResult {
  bool unterminated = false;
  Rows rows;
  uint32_t width = 0;
  uint32_t lineBreaks = 0;  // kept by quoted sections
};

// Runs of TAB, LF, CR and space read back as one space.
std::string collapseSpace(const std::string& s) {
  std::string out;
  bool inSpace = false;
  for (char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space && !inSpace) out += ' ';
    if (!space) out += c;
    inSpace = space;
  }
  return out;
}

// The format's rules applied one byte at a time, without views or tables.
ModelResult modelCsv(const std::string& in, char sep) {
  ModelResult m;
  std::vector<std::string> row;
  std::string field;
  bool pending = false;
  bool first = true;
  auto endField = [&] {
    row.push_back(collapseSpace(field));
    field.clear();
  };
  auto endRecord = [&] {
    if (!pending && field.empty() && row.empty()) return;
    endField();
    if (first) m.width = static_cast<uint32_t>(row.size());
    first = false;
    m.rows.push_back(row);
    row.clear();
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '"' && !pending) {
      for (++i;; ++i) {
        if (i == in.size()) {
          m.unterminated = true;
          return m;
        }
        if (in[i] != '"') {
          // Counts each LF, and each CR not followed by LF, so CR LF counts once. Every byte still
          // goes into the field, and collapseSpace later turns it into a space.
          m.lineBreaks += in[i] == '\n' || (in[i] == '\r' && (i + 1 == in.size() || in[i + 1] != '\n'));
          field += in[i];
        } else if (i + 1 < in.size() && in[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          break;
        }
      }
      pending = true;
    } else if (c == sep) {
      endField();
      pending = false;
    } else if (c == '\r' || c == '\n') {
      // CR LF ends one record, and a lone CR or a lone LF each end one too.
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      endRecord();
      pending = false;
    } else {
      field += c;
      pending = true;
    }
  }
  endRecord();
  if (first) m.width = 1;
  return m;
}

TEST(CsvReader, AgreesWithAByteByByteModelOnRandomInputs) {
  // The long piece gives runs that cross the scanner's 16-byte steps.
  const char* const pieces[] = {"a",  "bc", ",", ",", "\t", "\"", "\"\"", "\r", "\n", "\r\n", " ", "\xC3\xA9",
                                "0123456789abcdefghijk"};
  std::mt19937 rng(20240611);
  int unterminated = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string in;
    // Lengths run from 0 to 23 pieces, so empty input occurs and must build no table.
    const int length = static_cast<int>(rng() % 24);
    for (int k = 0; k < length; ++k) in += pieces[rng() % std::size(pieces)];
    const bool tsv = rng() % 4 == 0;
    char sep = ',';
    if (tsv) {
      sep = '\t';
    } else {
      // The first record's line runs from the first byte that is not CR or LF up to the next CR or
      // LF, or to the end. If it has a tab and no comma, the separator becomes the tab, as the
      // reader chooses for a .csv name.
      size_t start = in.find_first_not_of("\r\n");
      std::string line = start == std::string::npos ? "" : in.substr(start, in.find_first_of("\r\n", start) - start);
      if (line.find(',') == std::string::npos && line.find('\t') != std::string::npos) sep = '\t';
    }
    const ModelResult want = modelCsv(in, sep);
    SCOPED_TRACE(::testing::PrintToString(in) + (tsv ? " as tsv" : ""));
    CsvRun r(in, tsv ? "t.tsv" : "t.csv");
    Status s = r.run();
    // For an unterminated quote only the error is checked, since the model stops at that quote.
    if (want.unterminated) {
      ++unterminated;
      EXPECT_EQ(s.error(), Error::Malformed);
      continue;
    }
    ASSERT_TRUE(s.ok()) << errorName(s.error());
    const Table t = readTable(r);
    EXPECT_EQ(t.built, !in.empty());
    EXPECT_EQ(t.rows, want.rows);
    if (t.built) {
      EXPECT_EQ(t.columns, want.width);
    }
    // Only rows after the first are counted, each whose field count differs from the first
    // record's width.
    uint32_t ragged = 0;
    for (size_t i = 1; i < want.rows.size(); ++i) ragged += want.rows[i].size() != want.width;
    EXPECT_EQ(t.raggedNotes, ragged);
    EXPECT_EQ(t.lineBreaks, want.lineBreaks);
  }
  // Makes sure that more than 100 of the 3000 inputs end unterminated, so both outcomes are
  // checked.
  EXPECT_GT(unterminated, 100);  // both outcomes are exercised
}


// --- the body in pieces

constexpr BulkReadSplit kOneThread{UINT64_MAX, 1, 0};

// Reads `text` on one thread and in pieces of every split of `splits`:
// each must leave exactly what the one-thread read leaves.
void expectPiecesReadAlike(const std::string& text, const std::string& name, const Limits& limits = Limits{}) {
  // describeRead turns a run and its status into text, so a whole read and a split read are
  // compared as strings, errors included.
  CsvRun whole(text, name, limits);
  const Status s = whole.run(kOneThread);
  const std::string want = testing::describeRead(whole, s);
  // Four piece counts times two helper counts give eight split reads per text.
  for (uint32_t pieces : {2u, 3u, 7u, 64u}) {
    for (size_t helpers : {size_t{0}, size_t{3}}) {
      CsvRun split(text, name, limits);
      // Odd piece counts commit the inline nodes in slices however few.
      const uint64_t sliced = pieces % 2 == 1 ? 0 : InlinePayloads::kMinSlicedCommit;
      const Status got = split.run(BulkReadSplit{0, pieces, helpers, sliced});
      EXPECT_EQ(testing::describeRead(split, got), want) << pieces << " pieces, " << helpers << " helpers";
    }
  }
}

TEST(CsvReader, ReadsInPiecesAsOnOneThread) {
  std::string wide = "h\n";
  for (int row = 0; row < 6; ++row) {
    // The head "h" has one column and each row has 130 fields, so every data row is ragged and the
    // rows are long.
    for (int col = 0; col < 130; ++col) wide += (col == 0 ? "" : ",") + std::to_string(row * col);
    wide += "\n";
  }
  std::string longWords = "a,b\n";
  for (int row = 0; row < 12; ++row) {
    longWords += std::string(static_cast<size_t>(200 + row * 20), 'w') + " x," +
                 std::string(static_cast<size_t>(300), 'v') + "\n";
  }
  std::string quoted = "id,text\n";
  for (int row = 0; row < 40; ++row) {
    quoted += std::to_string(row) + ",\"line\none, \"\"two\"\"\r\nthree\"\n";
  }
  // A field joined in the buffer past what a piece may hold there.
  std::string bigField = "a,b\n1,2\n3,\"";
  // Each repeat is four bytes that read back as three, "xy" and one quote, so the field holds
  // 900000 bytes.
  for (int i = 0; i < 300000; ++i) bigField += "xy\"\"";
  bigField += "\"\n4,5\n6,7\n";
  const std::string cases[] = {
      "a,b\n1,2\n3,4\n5,6\n7,8\n9,10\n11,12\n13,14",
      "a,b\r\n1,2\r\n3,4\r\n5,6\r\n\r\n7,8\r\n",
      "a\r1\r2\r3\r4\r5\n6\n7",
      "a,b\n1,2,3\n4\n5,6\n7\n\n8,9,10,11\n, \n \t x  y ,\n",
      "a,b\n1,\"open\n2,3\n4,5\n6,7\n",  // a quote that never closes
      "a,b\n1,2\n3,\"x\n\n\n\n\n\ny\"\n5,6\n7,8\n",
      wide,
      longWords,
      quoted,
      bigField,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 80)));
    expectPiecesReadAlike(text, "d.csv");
  }
  // A TSV input with a quoted field that holds a line break, read in pieces the same way.
  expectPiecesReadAlike("a\tb\n1\t2\n3\t4\n\"5\n\"\t6\n7\t8\n", "d.tsv");
}

TEST(CsvReader, ReadsRandomInputsInPiecesAsOnOneThread) {
  const char* const pieces[] = {"a", "bc", ",", ",", "\t", "\"", "\"\"", "\r", "\n", "\n", "\r\n", " ", "\xC3\xA9",
                                "0123456789abcdefghijk"};
  std::mt19937 rng(20261215);
  for (int iteration = 0; iteration < 400; ++iteration) {
    // The fixed prefix gives a head and a body row before the random tail, so the split reads have
    // rows to divide.
    std::string in = "x,y\n1,2\n";
    const int length = static_cast<int>(rng() % 80);
    for (int k = 0; k < length; ++k) in += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(in));
    expectPiecesReadAlike(in, "t.csv");
  }
}

TEST(CsvReader, MeetsLimitsInPiecesAsOnOneThread) {
  std::string text = "alpha,beta\n";
  for (int row = 0; row < 30; ++row) text += "gamma delta,epsilon\n";
  // 280 nodes in all: the last two fit exactly and miss by one.
  for (uint64_t nodes : {20u, 60u, 121u, 150u, 199u, 280u, 279u}) {
    Limits limits;
    limits.max_nodes = nodes;
    SCOPED_TRACE(nodes);
    expectPiecesReadAlike(text, "d.csv", limits);
  }
  // The same text under decoded-text limits, from one that the head row alone exceeds to ones that
  // let more rows fit.
  for (uint64_t bytes : {40u, 250u, 500u}) {
    Limits limits;
    limits.max_decoded_text_bytes = bytes;
    SCOPED_TRACE(bytes);
    expectPiecesReadAlike(text, "d.csv", limits);
  }
  Limits shallow;
  shallow.max_depth = 5;  // table, body, row, cell: the leaf is one too deep
  expectPiecesReadAlike(text, "d.csv", shallow);
}

TEST(CsvReader, ReturnsOutOfMemoryAtEveryAllocationInPieces) {
  std::string text = "id,quote,note\n";
  for (int i = 0; i < 60; ++i) {
    text += std::to_string(i) + ",\"" + std::string(static_cast<size_t>(i * 7), 'q') + "\"\"x\"\"\",plain\n";
  }
  CsvRun whole(text, "d.csv");
  // The expected description comes from an unlimited one-thread read with the general allocator,
  // and every failing index must end either out of memory or with this description.
  const std::string want = testing::describeRead(whole, whole.run(kOneThread));
  // A failure may fall on the pieces' own path, which then leaves them to
  // the builder's: the read either ends out of memory or as on one thread.
  testing::expectEachAllocationFailureEndsAlike(
      [](ReaderInput& in) { return readCsvSplit(in, BulkReadSplit{0, 5, 0}); }, text, "d.csv", want);
}

}  // namespace
}  // namespace ravlin
