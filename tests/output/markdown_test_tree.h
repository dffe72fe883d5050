// Test trees for the Markdown writer: a small builder front end that makes
// Documents through the DocumentBuilder, and a runner that plans, writes
// and checks that the writer performed exactly the planned degradations.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/report.h"
#include "document/builder.h"
#include "document/seal.h"
#include "document/validate.h"
#include "output/degradation.h"
#include "output/markdown_writer.h"
#include "output/planner.h"

namespace ravlin::testing {

using Fill = std::function<void()>;

// Builds one Document. Every call is checked; a failed builder operation
// fails the test. Note bodies are built after the body, in order.
class Tree {
 public:
  explicit Tree(const Limits& limits = Limits{}) : limits_(limits), arena_(), doc_(arena_) {
    initDocumentBuilder(b_, arena_, doc_, limits_);
  }
  Tree(const Tree&) = delete;

  Arena& arena() { return arena_; }
  Document& doc() { return doc_; }
  DocumentBuilder& builder() { return b_; }
  const Limits& limits() const { return limits_; }

  // --- blocks
  void para(const Fill& f) { leaf(BlockKind::paragraph, f); }
  void plain(const Fill& f) { leaf(BlockKind::plain, f); }
  void term(const Fill& f) { leaf(BlockKind::definition_term, f); }
  void line(const Fill& f) { leaf(BlockKind::line, f); }
  void heading(uint8_t level, const Fill& f, std::string_view id = {}, std::string_view cls = {}) {
    std::string_view classes[1] = {cls};
    if (!id.empty() || !cls.empty()) {
      ok(setAttributes(b_, AttributesInput{id, cls.empty() ? std::span<const std::string_view>{} : classes, {}}));
    }
    auto r = openHeading(b_, level);
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  void code(std::string_view info, std::string_view text) { ok(addCodeBlock(b_, info, text).status()); }
  void raw(std::string_view format, std::string_view text) {
    auto rec = rawRecord(format, text);
    ok(appendBlockNode(b_, BlockKind::raw_block, rec, 1).status());
  }
  void hr() { ok(addTextLeaf(b_, BlockKind::thematic_break, 0).status()); }

  void quote(const Fill& f) { box(BlockKind::quote, 0, f); }
  void list(const ListStyle& style, const Fill& f) {
    auto r = openList(b_, style);
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  void bullets(const Fill& f) { list(ListStyle{}, f); }
  void ordered(int64_t start, const Fill& f, ListDelimiter d = ListDelimiter::period,
               ListNumberStyle s = ListNumberStyle::decimal) {
    list(ListStyle{start, ListKind::ordered, s, d}, f);
  }
  void item(const Fill& f) { box(BlockKind::list_item, 0, f); }
  void dl(const Fill& f) { box(BlockKind::definition_list, 0, f); }
  void entry(const Fill& f) { box(BlockKind::definition_entry, 0, f); }
  void body(const Fill& f) { box(BlockKind::definition_body, 0, f); }
  void figure(const Fill& f) { box(BlockKind::figure, 0, f); }
  void caption(const Fill& f) { box(BlockKind::caption, 0, f); }
  void container(const Fill& f, std::string_view id = {}) {
    if (!id.empty()) ok(setAttributes(b_, AttributesInput{id, {}, {}}));
    box(BlockKind::container, 0, f);
  }
  void extension(const Fill& f) { box(BlockKind::extension, extensionRecord(), f); }
  void lineBlock(const Fill& f) { box(BlockKind::line_block, 0, f); }

  void table(std::vector<ColumnAlignment> aligns, const Fill& f) {
    auto r = openTable(b_, aligns);
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  void head(const Fill& f) { box(BlockKind::table_head, 0, f); }
  void tbody(const Fill& f) {
    auto r = openTableBody(b_);
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  void foot(const Fill& f) { box(BlockKind::table_foot, 0, f); }
  void row(const Fill& f) { box(BlockKind::table_row, 0, f); }
  void cell(const Fill& f, uint32_t rowSpan = 1, uint32_t colSpan = 1) {
    auto r = openTableCell(b_, TableCellRecord{rowSpan, colSpan, ColumnAlignment::default_});
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  // A cell holding one plain block of words.
  void textCell(std::string_view words) {
    cell([&] { plain([&] { t(words); }); });
  }

  // --- inlines
  void t(std::string_view words) { ok(appendText(b_, words)); }
  // One text node with exactly these bytes (the builder's text splits
  // whitespace into space nodes; readers may append nodes directly).
  void tn(std::string_view bytes) {
    auto ref = storeText(b_, bytes);
    ok(ref.status());
    auto span = pushRecord(doc_.textSpans, *ref);
    ok(span.status());
    ok(appendInlineNode(b_, InlineKind::text, *span, 1).status());
  }
  void sp() { ok(appendInlineNode(b_, InlineKind::space, 0, 1).status()); }
  void sb() { ok(appendInlineNode(b_, InlineKind::soft_break, 0, 1).status()); }
  void hb() { ok(appendInlineNode(b_, InlineKind::hard_break, 0, 1).status()); }
  void em(const Fill& f) { span(InlineKind::emphasis, 0, f); }
  void strong(const Fill& f) { span(InlineKind::strong, 0, f); }
  void strike(const Fill& f) { span(InlineKind::strikethrough, 0, f); }
  void underline(const Fill& f) { span(InlineKind::underline, 0, f); }
  void sup(const Fill& f) { span(InlineKind::superscript, 0, f); }
  void quoted(bool dbl, const Fill& f) { span(InlineKind::quote, dbl ? 1 : 0, f); }
  void spanOf(const Fill& f) { span(InlineKind::span, 0, f); }
  void link(std::string_view url, std::string_view title, const Fill& f) {
    auto target = addLinkTarget(b_, url, title);
    ok(target.status());
    span(InlineKind::link, *target, f);
  }
  void image(std::string_view url, std::string_view title, const Fill& f) {
    auto r = openImage(b_, url, title);
    ok(r.status());
    f();
    closeInline(b_, *r);
  }
  void citation(const Fill& f) {
    auto group = pushRecord(doc_.citationGroups, IndexRange{0, 0});
    ok(group.status());
    span(InlineKind::citation, *group, f);
  }
  void inlineExtension(const Fill& f) { span(InlineKind::extension, extensionRecord(), f); }
  void icode(std::string_view text) { ok(addInlineCode(b_, text)); }
  void math(std::string_view text, bool display = false) {
    auto ref = storeText(b_, text);
    ok(ref.status());
    auto rec = pushRecord(doc_.mathRecords, MathRecord{*ref, display ? MathDisplay::display : MathDisplay::inline_math});
    ok(rec.status());
    ok(appendInlineNode(b_, InlineKind::math, *rec, 1).status());
  }
  void iraw(std::string_view format, std::string_view text) {
    ok(appendInlineNode(b_, InlineKind::raw, rawRecord(format, text), 1).status());
  }
  // A reference to a new note whose body `f` builds after the main body.
  uint32_t note(Fill f) {
    auto n = reserveNote(b_);
    ok(n.status());
    ok(appendNoteRef(b_, *n));
    notes_.emplace_back(*n, std::move(f));
    return *n;
  }
  void noteRef(uint32_t n) { ok(appendNoteRef(b_, n)); }
  // A new note that nothing here refers to; its body `f` (given the note)
  // is built after the main body.
  uint32_t unreferencedNote(std::function<void(uint32_t)> f) {
    auto n = reserveNote(b_);
    ok(n.status());
    notes_.emplace_back(*n, [f = std::move(f), note = *n] { f(note); });
    return *n;
  }

  // Builds the pending note bodies, seals and validates.
  DocumentView finish() {
    while (!notes_.empty()) {
      auto [n, f] = std::move(notes_.front());
      notes_.pop_front();
      beginNoteBody(b_, n);
      f();
      endNoteBody(b_, n);
    }
    auto view = sealDocument(b_);
    ok(view.status());
    view_ = *view;
    EXPECT_TRUE(validateDocument(view_, limits_).ok()) << "the test built an invalid tree";
    return view_;
  }

 private:
  void ok(Status s) { ASSERT_TRUE(s.ok()) << errorName(s.error()); }
  void leaf(BlockKind kind, const Fill& f) {
    auto r = openLeaf(b_, kind, 0);
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  void box(BlockKind kind, uint32_t payload, const Fill& f) {
    auto r = openBlock(b_, kind, payload);
    ok(r.status());
    f();
    closeBlock(b_, *r);
  }
  void span(InlineKind kind, uint32_t payload, const Fill& f) {
    auto r = openInline(b_, kind, payload);
    ok(r.status());
    f();
    closeInline(b_, *r);
  }
  uint32_t rawRecord(std::string_view format, std::string_view text) {
    auto f = storeText(b_, format);
    auto x = storeText(b_, text);
    EXPECT_TRUE(f.ok() && x.ok());
    auto rec = pushRecord(doc_.rawRecords, RawRecord{*f, *x});
    EXPECT_TRUE(rec.ok());
    return rec.ok() ? *rec : 0;
  }
  uint32_t extensionRecord() {
    auto owner = storeText(b_, "orvex.ravlin.test");
    auto name = storeText(b_, "widget");
    EXPECT_TRUE(owner.ok() && name.ok());
    auto rec = pushRecord(doc_.extensions, ExtensionRecord{*owner, *name, 1});
    EXPECT_TRUE(rec.ok());
    return rec.ok() ? *rec : 0;
  }

  Limits limits_;
  Arena arena_;
  Document doc_;
  DocumentBuilder b_;
  std::deque<std::pair<uint32_t, Fill>> notes_;
  DocumentView view_;
};

// Heap-allocated: the builder's stacks are too large for a test's frame.
inline std::unique_ptr<Tree> makeTree(const Limits& limits = Limits{}) { return std::make_unique<Tree>(limits); }

struct Written {
  std::string markdown;
  std::string degradations;  // "kind:count" for each kind written, in table order
  std::string reports;       // without a plan: the report codes in the order they were added
  Status status;
  size_t windows = 0;        // windows of the output the writer wrote into
};

inline Status appendToBuffer(void* context, const char* data, size_t size) {
  return static_cast<ByteBuffer*>(context)->append(data, size);
}

// An output into a buffer that offers windows into it, as the memory
// output does, and counts those it handed out.
struct WindowedBuffer {
  ByteBuffer* bytes;
  size_t windows = 0;
  size_t refuseAt = SIZE_MAX;  // this window and every later one fail (the limit, say)
};
inline Status appendToWindowed(void* context, const char* data, size_t size) {
  return static_cast<WindowedBuffer*>(context)->bytes->append(data, size);
}
inline Status reserveInWindowed(void* context, size_t size, char** window) {
  auto* out = static_cast<WindowedBuffer*>(context);
  if (out->windows >= out->refuseAt) return Error::WriteFailed;
  ByteBuffer& bytes = *out->bytes;
  RV_TRY(bytes.reserve(bytes.size() + size));
  *window = bytes.data() + bytes.size();
  bytes.commit(size);
  out->windows += 1;
  return kOk;
}
inline ByteSink windowedSink(WindowedBuffer& out) {
  return ByteSink{appendToWindowed, &out, nullptr, reserveInWindowed};
}

// Where the table writer pads its rows: into a window of the output for
// tables of `windowBytes` and more, with up to `windowHelpers` helpers.
struct WindowHooks {
  uint64_t windowBytes = TableScratch::kWindowTableBytes;
  size_t windowHelpers = TableScratch::kIdleHelpers;
};

// Writes the view without a plan, the writer's memory from `arena` (a
// failing one, say), the output and reports in the tree's arena; `out`
// (optional) receives the Markdown. Sections of `splitBlocks` blocks and
// more have their rows collected in ranges; a document of
// `aheadMinInlines` inlines and more has its plain paragraphs rendered
// ahead (on the calling thread); `window` says which tables are padded into
// windows of the output.
inline Status writeWithArena(Tree& tree, const DocumentView& view, Arena& arena, std::string* markdown = nullptr,
                             uint32_t splitBlocks = TableScratch::kSplitTableBlocks,
                             uint64_t aheadMinInlines = MarkdownWriter::kAheadMinInlines, WindowHooks window = {}) {
  ReportCollector collector(tree.arena(), 4, 16384);
  ByteBuffer out(&tree.arena());
  WindowedBuffer windowed{&out};
  MarkdownWriter w;
  Status s = initMarkdownWriter(w, arena, view, windowedSink(windowed), collector, tree.limits(), nullptr);
  w.table.splitBlocks = splitBlocks;
  w.table.windowBytes = window.windowBytes;
  w.table.windowHelpers = window.windowHelpers;
  w.aheadMinInlines = aheadMinInlines;
  w.aheadHelpers = 0;
  if (s.ok()) s = renderDocument(w);
  if (markdown != nullptr) markdown->assign(out.data(), out.size());
  deinitMarkdownWriter(w);
  return s;
}

// "style-dropped:1 raw-dropped:2" from per-kind counts.
inline std::string describeCounts(const uint32_t* counts) {
  std::string out;
  auto table = degradationTable();
  for (size_t k = 0; k < table.size(); ++k) {
    if (counts[k] == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::string(table[k].name) + ":" + std::to_string(counts[k]);
  }
  return out;
}

// Plans the view, writes it with the plan and checks that every planned
// degradation was rendered. Without a plan the degradations are read back
// from the reports the writer added. Sections of `splitBlocks` blocks and
// more have their rows collected in ranges; a document of `aheadMinInlines`
// inlines and more has its plain paragraphs rendered ahead.
inline Written writeView(Tree& tree, const DocumentView& view, bool withPlan, uint32_t splitBlocks,
                         uint64_t aheadMinInlines, size_t aheadHelpers = 0, WindowHooks window = {}) {
  Arena& arena = tree.arena();
  ReportCollector collector(arena, 4, 16384);
  PlanResult planned;
  LoweringPlan* plan = nullptr;
  if (withPlan) {
    ConversionSettings settings;
    settings.limits = tree.limits();
    planned = planLowering(arena, settings, "test", view, collector);
    EXPECT_EQ(planned.error, Error::None);
    EXPECT_EQ(planned.hasPlan, 1);
    if (planned.hasPlan) plan = &planned.plan;
  }
  ByteBuffer out(&arena);
  WindowedBuffer windowed{&out};
  MarkdownWriter writer;
  Written result;
  Status s = initMarkdownWriter(writer, arena, view, windowedSink(windowed), collector, tree.limits(), plan);
  writer.table.splitBlocks = splitBlocks;
  writer.table.windowBytes = window.windowBytes;
  writer.table.windowHelpers = window.windowHelpers;
  writer.aheadMinInlines = aheadMinInlines;
  writer.aheadHelpers = aheadHelpers;
  if (s.ok()) s = renderDocument(writer);
  deinitMarkdownWriter(writer);
  result.status = s;
  result.markdown.assign(out.data(), out.size());
  result.windows = windowed.windows;
  if (plan != nullptr) {
    EXPECT_TRUE(countsAgree(*plan)) << "planned " << describeCounts(plan->planned) << " rendered "
                                    << describeCounts(plan->rendered);
    result.degradations = describeCounts(plan->rendered);
  } else {
    uint32_t counts[kDegradationKindCount] = {};
    auto table = degradationTable();
    for (size_t g = 0; g < collector.groupCount(); ++g) {
      const Report& r = collector.group(g).report;
      result.reports += std::string(r.code) + ":" + std::to_string(r.count) + " ";
      for (size_t k = 0; k < table.size(); ++k) {
        Report d = describeDegradation(static_cast<DegradationKind>(k));
        if (d.code == r.code) counts[k] += r.count;
      }
    }
    result.degradations = describeCounts(counts);
  }
  return result;
}

// writeView of the finished tree. Every tree is written twice more with
// its plain paragraphs rendered ahead, on the calling thread and on
// helpers where cores are idle: all must write the same.
inline Written writeTree(Tree& tree, bool withPlan = true, uint32_t splitBlocks = TableScratch::kSplitTableBlocks) {
  const DocumentView view = tree.finish();
  Written walked = writeView(tree, view, withPlan, splitBlocks, MarkdownWriter::kAheadMinInlines);
  for (size_t helpers : {size_t{0}, size_t{3}}) {
    const Written ahead = writeView(tree, view, withPlan, splitBlocks, 0, helpers);
    EXPECT_EQ(ahead.markdown, walked.markdown) << "paragraphs rendered ahead, helpers " << helpers;
    EXPECT_EQ(ahead.degradations, walked.degradations) << "paragraphs rendered ahead, helpers " << helpers;
    EXPECT_EQ(ahead.reports, walked.reports) << "paragraphs rendered ahead, helpers " << helpers;
    EXPECT_EQ(ahead.status.error(), walked.status.error()) << "paragraphs rendered ahead, helpers " << helpers;
  }
  return walked;
}

}  // namespace ravlin::testing
