// The four phases run over the lines of all pages at once: ruled tables,
// aligned-column tables, the body size, then emission in line order. Lines
// of one page are contiguous (pages are interpreted one after another), so
// a grid looks only at its own page's lines.
#include "readers/pdf/pdf_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/checked.h"
#include "document/builder.h"
#include "readers/pdf/pdf_text_order.h"

namespace ravlin {

namespace {

constexpr uint32_t kMaxRuledCells = 4096;
constexpr double kGridSlack = 2;
constexpr std::string_view kPluginId = "orvex.ravlin.pdf";

// One piece of a table cell: bytes of the collected line texts.
struct CellPiece {
  uint32_t cell = 0;
  uint32_t length = 0;
  uint64_t offset = 0;
};

struct Band {
  double from = 0;
  double to = 0;
};

// A run's x and the line (counted from the first of its block) it is on.
struct RunX {
  double x = 0;
  uint32_t line = 0;
};

struct PdfTable {
  uint32_t firstLine = 0;
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t firstPiece = 0;
  uint32_t pieceCount = 0;
};

// A sign that marks list items (the "o" of word processors' second level
// among them), as the one character of `text`.
bool isBulletSign(std::string_view text) {
  switch (pdfSoleCodePoint(text)) {
    case '-': case '*': case '+': case 'o':
    case 0x00B7: case 0x2013: case 0x2014: case 0x2022: case 0x2023: case 0x2043: case 0x2192: case 0x2219:
    case 0x25A0: case 0x25A1: case 0x25AA: case 0x25AB: case 0x25B6: case 0x25BA: case 0x25CB: case 0x25CF:
    case 0x25E6: case 0x2605: case 0x2713: case 0x2714: case 0x27A2: case 0x27A4:
    case 0xF076: case 0xF0A7: case 0xF0B7: case 0xF0D8: case 0xF0E8: case 0xF0FC:
      return true;
    default:
      return false;
  }
}

struct Layout {
  Layout(ReaderInput& in, const PdfContentState& s, Arena& scratch)
      : input(in), state(s), claimed(&scratch), tables(&scratch), pieces(&scratch), tableAt(&scratch),
        xs(&scratch), bands(&scratch), columns(&scratch), counts(&scratch) {}

  ReaderInput& input;
  const PdfContentState& state;
  Vec<uint8_t> claimed;
  Vec<PdfTable> tables;
  Vec<CellPiece> pieces;
  Vec<uint32_t> tableAt;  // per line: the table whose first line it is
  // Working lists of the aligned-column phase, reused from run to run.
  Vec<RunX> xs;
  Vec<Band> bands;
  Vec<double> columns;
  Vec<uint32_t> counts;

  // The band run x begins in: bands are disjoint, ascending, and every run
  // lies in one.
  uint32_t bandOf(double x) const {
    const Band* at = std::upper_bound(bands.begin(), bands.end(), x, [](double v, const Band& b) { return v < b.from; });
    return at == bands.begin() ? 0 : static_cast<uint32_t>(at - bands.begin() - 1);
  }
  // The column nearest to x; on a tie the lower one.
  uint32_t nearestColumn(double x) const {
    const double* at = std::lower_bound(columns.begin(), columns.end(), x);
    if (at == columns.end()) return static_cast<uint32_t>(columns.size() - 1);
    if (at == columns.begin()) return 0;
    return x - *(at - 1) <= *at - x ? static_cast<uint32_t>(at - columns.begin() - 1)
                                    : static_cast<uint32_t>(at - columns.begin());
  }

  const PdfTextLine& line(size_t i) const { return state.lines[i]; }
  std::string_view text(const PdfTextLine& l) const {
    return state.lineTexts.view().substr(static_cast<size_t>(l.textOffset), l.textLength);
  }
  const PdfStyleRun& run(const PdfTextLine& l, uint32_t r) const { return state.lineRuns[l.firstRun + r]; }

  // The bytes of run `r` of the line, trimmed of TAB and space, as an
  // offset into the line texts.
  CellPiece runPiece(const PdfTextLine& l, uint32_t r) const {
    const uint32_t from = run(l, r).offset;
    const uint32_t to = r + 1 < l.runCount ? run(l, r + 1).offset : l.textLength;
    const std::string_view t = text(l);
    uint32_t a = from, b = to;
    while (a < b && (t[a] == ' ' || t[a] == '\t')) ++a;
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    return CellPiece{0, b - a, l.textOffset + a};
  }
  std::string_view pieceText(const CellPiece& p) const {
    return state.lineTexts.view().substr(static_cast<size_t>(p.offset), p.length);
  }

  // A run of leader dots (a contents line's, drawn dot by dot at the same
  // places on every line) or of nothing: it stands in no column.
  bool isLeader(const PdfTextLine& l, uint32_t r) const {
    std::string_view t = pieceText(runPiece(l, r));
    while (!t.empty()) {
      if (t[0] == '.' || t[0] == '_' || t[0] == ' ') {
        t.remove_prefix(1);
      } else if (t.starts_with("\xC2\xB7") || t.starts_with("\xE2\x80\xA6")) {  // middle dot, ellipsis
        t.remove_prefix(t[0] == '\xC2' ? 2 : 3);
      } else {
        return false;
      }
    }
    return true;
  }

  // A contents line drawn as one string: its text, leader dots and the
  // page number. Each is an entry of its own, never part of a paragraph.
  bool isContentsLine(const PdfTextLine& l) const {
    std::string_view t = text(l);
    size_t end = t.size();
    while (end > 0 && ((t[end - 1] >= '0' && t[end - 1] <= '9') || std::string_view("ivxlcIVXLC").find(t[end - 1]) != std::string_view::npos)) {
      --end;
    }
    if (end == t.size() || end == 0) return false;
    uint32_t dots = 0;
    while (end > 0) {
      if (t[end - 1] == '.' || t[end - 1] == '_') {
        ++dots;
        --end;
      } else if (t[end - 1] == ' ') {
        --end;
      } else if (end >= 2 && t.substr(end - 2, 2) == "\xC2\xB7") {  // middle dot
        ++dots;
        end -= 2;
      } else if (end >= 3 && t.substr(end - 3, 3) == "\xE2\x80\xA6") {  // ellipsis
        dots += 3;
        end -= 3;
      } else {
        break;
      }
    }
    return dots >= 4 && end > 0;
  }

  // A list item's line: its first piece, standing apart from the rest, is a
  // marker; or its text begins with a bullet sign and a space (numbers and
  // letters only count as markers apart: "e.g. this" and the Portuguese
  // "o que" begin no item).
  bool markerApart(const PdfTextLine& l) const {
    return l.runCount >= 2 && isPdfListMarker(pieceText(runPiece(l, 0)));
  }
  // A marker apart that is no sign a table or a bibliography might start a
  // line with (a dash, a plus, a letter o): a list item's for certain.
  bool itemMarkerApart(const PdfTextLine& l) const {
    if (!markerApart(l)) return false;
    const std::string_view m = pieceText(runPiece(l, 0));
    for (const std::string_view sign : {"-", "+", "*", "o", "\xE2\x80\x93", "\xE2\x80\x94"}) {
      if (m == sign) return false;
    }
    return true;
  }
  bool startsWithMarker(const PdfTextLine& l) const {
    if (markerApart(l)) return true;
    const std::string_view t = text(l);
    const size_t space = t.find(' ');
    return space != std::string_view::npos && t[0] != 'o' && isBulletSign(t.substr(0, space));
  }
};

// --- phase 1: ruled tables

Status ruledTables(Layout& L) {
  const PdfContentState& s = L.state;
  const size_t n = s.lines.size();
  for (const PdfRuledGrid& grid : s.grids) {
    const uint32_t columns = grid.columnBoundaries - 1;
    const uint32_t rows = grid.rowBoundaries - 1;
    if (static_cast<uint64_t>(columns) * rows > kMaxRuledCells) continue;
    const double* xb = s.gridBoundaries.data() + grid.first;
    const double* yb = xb + grid.columnBoundaries;
    const double low = yb[0] - kGridSlack, high = yb[grid.rowBoundaries - 1] + kGridSlack;
    // The lines of the grid's page.
    const PdfTextLine* begin = s.lines.begin();
    const PdfTextLine* from = std::lower_bound(begin, s.lines.end(), grid.page,
                                               [](const PdfTextLine& l, uint32_t p) { return l.page < p; });
    const size_t firstPiece = L.pieces.size();
    PdfTable table{kNone, columns, rows, static_cast<uint32_t>(firstPiece), 0};
    uint32_t claimedHere = 0;
    for (size_t i = static_cast<size_t>(from - begin); i < n && L.line(i).page == grid.page; ++i) {
      const PdfTextLine& l = L.line(i);
      if (L.claimed[i] || l.baseline < low || l.baseline > high) continue;
      // The first boundary from the second on at or above the baseline
      // closes its row; with none, the top row.
      const double* above = std::lower_bound(yb + 1, yb + grid.rowBoundaries, l.baseline);
      const uint32_t fromBottom =
          above == yb + grid.rowBoundaries ? rows - 1 : static_cast<uint32_t>(above - (yb + 1));
      const uint32_t row = rows - 1 - fromBottom;
      // A line belongs to the grid when one of its pieces stands in it;
      // its pieces beside the grid then go to the nearest edge column
      // rather than vanish with the line.
      bool inside = false;
      for (uint32_t r = 0; r < l.runCount && !inside; ++r) {
        const double x = L.run(l, r).x;
        inside = x >= xb[0] - kGridSlack && x <= xb[grid.columnBoundaries - 1] + kGridSlack &&
                 L.runPiece(l, r).length > 0;
      }
      if (!inside) continue;
      bool took = false;
      for (uint32_t r = 0; r < l.runCount; ++r) {
        const double x = L.run(l, r).x;
        const double* right = std::lower_bound(xb + 1, xb + grid.columnBoundaries, x);
        const uint32_t column =
            right == xb + grid.columnBoundaries ? columns - 1 : static_cast<uint32_t>(right - (xb + 1));
        CellPiece piece = L.runPiece(l, r);
        if (piece.length == 0) continue;
        piece.cell = row * columns + column;
        RV_TRY(L.pieces.push(piece));
        took = true;
      }
      if (took) {
        L.claimed[i] = 1;
        if (table.firstLine == kNone) table.firstLine = static_cast<uint32_t>(i);
        ++claimedHere;
      }
    }
    if (claimedHere > 1) {
      table.pieceCount = static_cast<uint32_t>(L.pieces.size() - firstPiece);
      RV_TRY(L.tables.push(table));
      continue;
    }
    // One line is no table: it stays text.
    L.pieces.truncate(firstPiece);
    for (size_t i = static_cast<size_t>(from - begin); i < n && L.line(i).page == grid.page; ++i) {
      if (L.line(i).baseline >= low && L.line(i).baseline <= high) L.claimed[i] = 0;
    }
  }
  return kOk;
}

// --- phase 2: aligned columns

// Assigns every run of lines [first, end) to the nearest of L.columns and
// records the table.
Status recordAligned(Layout& L, size_t first, size_t end, bool byBands) {
  const auto columns = static_cast<uint32_t>(L.columns.size());
  PdfTable table{static_cast<uint32_t>(first), columns, static_cast<uint32_t>(end - first),
                 static_cast<uint32_t>(L.pieces.size()), 0};
  for (size_t i = first; i < end; ++i) {
    const PdfTextLine& l = L.line(i);
    for (uint32_t r = 0; r < l.runCount; ++r) {
      if (L.isLeader(l, r)) continue;
      const double x = L.run(l, r).x;
      const uint32_t best = byBands ? L.bandOf(x) : L.nearestColumn(x);
      CellPiece piece = L.runPiece(l, r);
      piece.cell = static_cast<uint32_t>(i - first) * columns + best;
      RV_TRY(L.pieces.push(piece));
    }
    L.claimed[i] = 1;
  }
  table.pieceCount = static_cast<uint32_t>(L.pieces.size() - table.firstPiece);
  return L.tables.push(table);
}

// The columns of lines [first, end) by the extents of their runs: runs
// that overlap on the x axis stand in one column. Right-aligned numbers
// under a left-aligned header (what a spreadsheet prints) begin at
// different x but overlap. Fills L.bands; true when they make a table:
// at least two bands, and every line in at least two of them; `shared`:
// the number of bands every line stands in.
Status findBands(Layout& L, size_t first, size_t end, bool* table, uint32_t* shared) {
  *table = false;
  *shared = 0;
  L.bands.clear();
  for (size_t i = first; i < end; ++i) {
    const PdfTextLine& l = L.line(i);
    for (uint32_t r = 0; r < l.runCount; ++r) {
      const PdfStyleRun& run = L.run(l, r);
      if (!L.isLeader(l, r)) RV_TRY(L.bands.push(Band{run.x, std::max(run.x, run.endX)}));
    }
  }
  std::sort(L.bands.begin(), L.bands.end(), [](const Band& a, const Band& b) { return a.from < b.from; });
  size_t merged = 0;
  for (size_t k = 0; k < L.bands.size(); ++k) {
    if (merged > 0 && L.bands[k].from < L.bands[merged - 1].to) {
      L.bands[merged - 1].to = std::max(L.bands[merged - 1].to, L.bands[k].to);
    } else {
      L.bands[merged++] = L.bands[k];
    }
  }
  L.bands.truncate(merged);
  if (merged < 2) return kOk;
  RV_TRY(L.counts.resize(merged));
  std::fill(L.counts.begin(), L.counts.end(), 0u);
  bool everyLineInTwo = true;
  for (size_t i = first; i < end; ++i) {
    const PdfTextLine& l = L.line(i);
    // Runs go left to right within a line, mostly; count the bands apart
    // from the first run's.
    uint32_t firstBand = kNone;
    bool another = false;
    for (uint32_t r = 0; r < l.runCount; ++r) {
      if (L.isLeader(l, r)) continue;
      const uint32_t band = L.bandOf(L.run(l, r).x);
      if (firstBand == kNone) firstBand = band;
      another = another || band != firstBand;
      // Counted once per line: a band's count reaches the line count when
      // every line stands in it.
      if (L.counts[band] == i - first) ++L.counts[band];
    }
    everyLineInTwo = everyLineInTwo && another;
  }
  *table = everyLineInTwo;
  for (const uint32_t c : L.counts) *shared += c == end - first ? 1 : 0;
  return kOk;
}

Status alignedRun(Layout& L, size_t first, size_t end) {
  if (end - first < 3) return kOk;
  // A list's markers stand in a column of their own, and a list is no
  // table.
  bool allMarkers = true;
  for (size_t i = first; i < end && allMarkers; ++i) allMarkers = L.startsWithMarker(L.line(i));
  if (allMarkers) return kOk;

  const size_t lineCount = end - first;
  double sizes = 0;
  L.xs.clear();
  for (size_t i = first; i < end; ++i) {
    const PdfTextLine& l = L.line(i);
    sizes += l.size;
    for (uint32_t r = 0; r < l.runCount; ++r) {
      if (!L.isLeader(l, r)) RV_TRY(L.xs.push(RunX{L.run(l, r).x, static_cast<uint32_t>(i - first)}));
    }
  }
  const double tolerance = std::max(0.5 * (sizes / static_cast<double>(lineCount)), 4.0);
  std::sort(L.xs.begin(), L.xs.end(), [](const RunX& a, const RunX& b) { return a.x < b.x; });
  // Candidates ascend, so the window of runs within the tolerance of each
  // slides one way; per-line counts tell how many lines it reaches.
  RV_TRY(L.counts.resize(lineCount));
  std::fill(L.counts.begin(), L.counts.end(), 0u);
  size_t low = 0, high = 0, reached = 0;
  L.columns.clear();
  for (size_t k = 0; k < L.xs.size();) {
    size_t j = k + 1;
    double sum = L.xs[k].x;
    while (j < L.xs.size() && L.xs[j].x - L.xs[j - 1].x <= tolerance) sum += L.xs[j++].x;
    const double candidate = sum / static_cast<double>(j - k);
    k = j;
    while (high < L.xs.size() && L.xs[high].x <= candidate + tolerance) {
      if (L.counts[L.xs[high++].line]++ == 0) ++reached;
    }
    while (low < high && L.xs[low].x < candidate - tolerance) {
      if (--L.counts[L.xs[low++].line] == 0) --reached;
    }
    if (reached == lineCount) RV_TRY(L.columns.push(candidate));
  }
  // Columns by extent win when more of them hold every line: right-aligned
  // figures begin wherever their width puts them, and only their extents
  // line up.
  bool bands = false;
  uint32_t shared = 0;
  RV_TRY(findBands(L, first, end, &bands, &shared));
  if (bands && (L.columns.size() < 2 || shared > L.columns.size())) {
    RV_TRY(L.columns.resize(L.bands.size()));
    return recordAligned(L, first, end, true);
  }
  if (L.columns.size() >= 2) return recordAligned(L, first, end, false);
  return kOk;
}

// Marks the columns line `l` has a run in: one that begins within
// `tolerance` of a column's start, or whose extent overlaps that column's
// alone (right-aligned figures under a left-aligned header; a run across
// two columns stands in neither).
void markColumns(const Layout& L, const PdfTextLine& l, const Band* columns, uint32_t count, double tolerance,
                 bool* hit) {
  std::fill(hit, hit + count, false);
  for (uint32_t r = 0; r < l.runCount; ++r) {
    if (L.isLeader(l, r)) continue;
    const PdfStyleRun& run = L.run(l, r);
    const double end = std::max(run.x, run.endX);
    uint32_t overlapped = 0, only = 0;
    for (uint32_t c = 0; c < count; ++c) {
      if (std::fabs(run.x - columns[c].from) <= tolerance) hit[c] = true;
      if (run.x < columns[c].to && columns[c].from < end) ++overlapped, only = c;
    }
    if (overlapped == 1) hit[only] = true;
  }
}

// A line that may be a table row: two runs or more, and a gap of a font
// size at least between two of them. Justified or letter-spaced prose
// places its words apart too, but never that far.
bool mayBeRow(const Layout& L, const PdfTextLine& l) {
  for (uint32_t r = 1; r < l.runCount; ++r) {
    if (L.run(l, r).x - L.run(l, r - 1).endX >= l.size) return true;
  }
  return false;
}

Status alignedTables(Layout& L) {
  constexpr uint32_t kMaxReferenceColumns = 64;
  const size_t n = L.state.lines.size();
  size_t i = 0;
  while (i < n) {
    if (L.claimed[i] || !mayBeRow(L, L.line(i))) {
      ++i;
      continue;
    }
    // A stretch of lines goes on while at least two of its first line's
    // columns stand in every line: where that ends, so does the table, and
    // a list or another table right after it starts a stretch of its own.
    const PdfTextLine& head = L.line(i);
    const double tolerance = std::max(0.5 * head.size, 4.0);
    Band shared[kMaxReferenceColumns];
    uint32_t count = 0;
    for (uint32_t r = 0; r < head.runCount && count < kMaxReferenceColumns; ++r) {
      if (L.isLeader(head, r)) continue;
      const PdfStyleRun& run = L.run(head, r);
      shared[count++] = Band{run.x, std::max(run.x, run.endX)};
    }
    size_t j = i + 1;
    const bool list = L.startsWithMarker(head);
    while (j < n && !L.claimed[j] && L.line(j).page == head.page && mayBeRow(L, L.line(j)) &&
           L.startsWithMarker(L.line(j)) == list) {
      bool hit[kMaxReferenceColumns];
      markColumns(L, L.line(j), shared, count, tolerance, hit);
      uint32_t kept = 0;
      for (uint32_t c = 0; c < count; ++c) {
        if (hit[c]) shared[kept++] = shared[c];
      }
      if (kept < 2) break;
      count = kept;
      ++j;
    }
    RV_TRY(alignedRun(L, i, j));
    i = j;
  }
  return kOk;
}

// --- phase 3: body size (pdfBodySize)

// --- phase 4: emission

// Points to EMU, rounded half away from zero, saturated to 32 bits.
int32_t emu(double points) {
  const double v = points * 12700;
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(std::round(v));
}

Status attachPageProvenance(Layout& L, uint32_t node, const PdfTextLine& line) {
  DocumentBuilder& b = *L.input.builder;
  char member[32] = "page-";
  const auto end = std::to_chars(member + 5, member + sizeof member, uint64_t{line.page} + 1).ptr;
  ProvenanceInput p;
  p.plugin = kPluginId;
  p.member = std::string_view(member, static_cast<size_t>(end - member));
  p.confidence = Confidence::projected;
  RV_TRY(attachProvenance(b, node, p));
  const double pageHeight = line.page < L.state.pageHeights.size() ? L.state.pageHeights[line.page] : 792;
  const double height = line.frameHeight > 0 ? line.frameHeight : pageHeight;
  LayoutInput layout;
  layout.surface_index = line.page;
  layout.x = emu(line.startX);
  layout.y = emu(height - line.baseline - line.size);
  layout.width = 0;
  layout.height = std::max(emu(line.size), 0);
  layout.surface = SurfaceKind::page;
  return attachLayout(b, node, layout);
}

Status emitBlock(Layout& L, bool heading, uint8_t level, std::string_view text, const PdfTextLine& first) {
  if (text.empty()) return kOk;
  DocumentBuilder& b = *L.input.builder;
  RV_TRY_ASSIGN(const uint32_t node, heading ? openHeading(b, level) : openLeaf(b, BlockKind::paragraph, 0));
  RV_TRY(attachPageProvenance(L, node, first));
  RV_TRY(appendText(b, text));
  closeBlock(b, node);
  return kOk;
}

Status emitImages(Layout& L, size_t first, size_t end, Arena& scratch) {
  DocumentBuilder& b = *L.input.builder;
  for (size_t a = first; a < end; ++a) {
    const PdfImageAnchor& anchor = L.state.anchors[a];
    if (anchor.image >= L.state.imagesRegistered) continue;
    RV_TRY_ASSIGN(const std::string_view name, pdfImageName(scratch, anchor.image));
    RV_TRY_ASSIGN(const uint32_t paragraph, openLeaf(b, BlockKind::paragraph, 0));
    RV_TRY_ASSIGN(const uint32_t image, openImage(b, name, {}));
    closeInline(b, image);
    closeBlock(b, paragraph);
  }
  return kOk;
}

Status emitTable(Layout& L, const PdfTable& t, Arena& scratch) {
  DocumentBuilder& b = *L.input.builder;
  Vec<ColumnAlignment> alignments(&scratch);
  RV_TRY(alignments.resize(t.columns));
  RV_TRY_ASSIGN(const uint32_t table, openTable(b, alignments.span()));
  RV_TRY(attachPageProvenance(L, table, L.line(t.firstLine)));
  RV_TRY_ASSIGN(const uint32_t body, openTableBody(b));
  // Pieces in cell order, each cell's in the order they were found.
  Vec<CellPiece> pieces(&scratch);
  RV_TRY(pieces.append(L.pieces.data() + t.firstPiece, t.pieceCount));
  std::stable_sort(pieces.begin(), pieces.end(), [](const CellPiece& a, const CellPiece& c) { return a.cell < c.cell; });
  ByteBuffer cell(&scratch);
  TextCellRoom room;
  const TableCellRecord record{};
  size_t next = 0;
  for (uint32_t row = 0; row < t.rows; ++row) {
    RV_TRY_ASSIGN(const uint32_t rowNode, openBlock(b, BlockKind::table_row, 0));
    for (uint32_t column = 0; column < t.columns; ++column) {
      const uint32_t index = row * t.columns + column;
      cell.clear();
      for (; next < pieces.size() && pieces[next].cell == index; ++next) {
        if (!cell.empty()) RV_TRY(cell.push(' '));
        RV_TRY(cell.append(L.pieceText(pieces[next])));
      }
      RV_TRY(addTextCell(b, record, cell.view(), room));
    }
    closeBlock(b, rowNode);
  }
  closeBlock(b, body);
  closeBlock(b, table);
  return kOk;
}

bool endsSentence(std::string_view text) {
  while (!text.empty() && (text.back() == '"' || text.back() == ')' || text.back() == '\'')) text.remove_suffix(1);
  if (text.size() >= 3 && (text.substr(text.size() - 3) == "\xE2\x80\x9D" || text.substr(text.size() - 3) == "\xE2\x80\x99")) {
    text.remove_suffix(3);
  }
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?' || text.back() == ':');
}

Status emit(Layout& L, double body, Arena& scratch) {
  const PdfContentState& s = L.state;
  const size_t n = s.lines.size();
  size_t cursor = 0;
  ByteBuffer text(&scratch);
  bool pending = false, pendingHeading = false;
  std::optional<double> pendingItemText;  // a list item's: where the text after its marker starts
  bool pendingAlone = false;  // the block is a contents line, which nothing joins
  uint8_t pendingLevel = 0;
  size_t pendingFirst = 0;
  size_t previous = SIZE_MAX;  // the last line that went through classification
  auto flush = [&]() -> Status {
    if (!pending) return kOk;
    pending = false;
    return emitBlock(L, pendingHeading, pendingLevel, text.view(), L.line(pendingFirst));
  };
  for (size_t i = 0; i < n; ++i) {
    size_t until = cursor;
    while (until < s.anchors.size() && s.anchors[until].lineCount <= i) ++until;
    if (until > cursor) {
      RV_TRY(flush());
      RV_TRY(emitImages(L, cursor, until, scratch));
      cursor = until;
    }
    if (L.tableAt[i] != kNone) {
      RV_TRY(flush());
      RV_TRY(emitTable(L, L.tables[L.tableAt[i]], scratch));
    }
    if (L.claimed[i]) continue;
    const PdfTextLine& l = L.line(i);
    const double size = l.size;
    const uint8_t level = pdfHeadingLevel(l, body);
    const bool heading = level != 0;
    const std::string_view lineText = L.text(l);
    const bool contents = L.isContentsLine(l);
    bool joins = false;
    if (pending && previous != SIZE_MAX && heading == pendingHeading && (!heading || level == pendingLevel) &&
        !L.startsWithMarker(l) && !contents && !pendingAlone) {
      const PdfTextLine& p = L.line(previous);
      const double gap = p.baseline - l.baseline;
      // A list item whose marker stands apart goes on in lines indented to
      // its text; a line that starts at the marker or left of it is what
      // follows the list (unless it ends a word the item broke).
      const bool brokenWord = text.back() == '-' && lineText[0] >= 'a' && lineText[0] <= 'z';
      const bool outdented = pendingItemText && !brokenWord && l.startX < *pendingItemText - 0.5 * size;
      if (outdented) {
        joins = false;
      } else if (p.page == l.page) {
        joins = pdfLinesClose(heading, size, gap);
      } else {
        // A paragraph that runs on from the foot of one page to the top of
        // the next: the sentence is unfinished and goes on in lower case.
        joins = !heading && l.page == p.page + 1 && previous + 1 == i && std::fabs(p.size - size) <= 0.5 &&
                !endsSentence(text.view()) && lineText[0] >= 'a' && lineText[0] <= 'z';
      }
    }
    previous = i;
    if (joins) {
      if (text.back() == '-' && lineText[0] >= 'a' && lineText[0] <= 'z') {
        text.pop();
      } else {
        RV_TRY(text.push(' '));
      }
      RV_TRY(text.append(lineText));
      continue;
    }
    RV_TRY(flush());
    text.clear();
    RV_TRY(text.append(lineText));
    pending = true;
    pendingHeading = heading;
    pendingLevel = level;
    pendingFirst = i;
    pendingItemText = L.itemMarkerApart(l) ? std::optional<double>(L.run(l, 1).x) : std::nullopt;
    pendingAlone = contents;
  }
  RV_TRY(flush());
  return emitImages(L, cursor, s.anchors.size(), scratch);
}

}  // namespace

Result<double> pdfBodySize(const PdfContentState& s, Arena& scratch) {
  if (s.lines.empty()) return 12.0;
  Vec<double> sizes(&scratch);
  RV_TRY(sizes.reserve(s.lines.size()));
  for (const PdfTextLine& l : s.lines) sizes.pushUnchecked(l.size);
  const size_t middle = sizes.size() / 2;
  std::nth_element(sizes.begin(), sizes.begin() + middle, sizes.end());
  const double median = sizes[middle];
  sizes.release();
  return median > 0.5 ? median : 12.0;
}

uint8_t pdfHeadingLevel(const PdfTextLine& line, double body) {
  if (line.size >= 1.6 * body) return 1;
  if (line.size >= 1.35 * body) return 2;
  return line.size >= 1.12 * body && line.allBold ? 3 : 0;
}

bool pdfLinesClose(bool heading, double size, double gap) {
  return heading ? gap <= 1.4 * size : gap >= 0 && gap <= 1.7 * std::max(size, 6.0);
}

bool isPdfListMarker(std::string_view text) {
  if (text.empty() || text.size() > 6) return false;
  if (isBulletSign(text)) return true;
  // "1." "12)" "a." "iv)" "(3)"
  std::string_view inner = text;
  if (inner.front() == '(' && inner.back() == ')') {
    inner = inner.substr(1, inner.size() - 2);
  } else if (inner.back() == '.' || inner.back() == ')') {
    inner.remove_suffix(1);
  } else {
    return false;
  }
  if (inner.empty() || inner.size() > 4) return false;
  const bool digits = std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool roman = std::all_of(inner.begin(), inner.end(), [](char c) {
    return c == 'i' || c == 'v' || c == 'x' || c == 'I' || c == 'V' || c == 'X';
  });
  const bool letter = inner.size() == 1 && ((inner[0] >= 'a' && inner[0] <= 'z') || (inner[0] >= 'A' && inner[0] <= 'Z'));
  return (digits && inner.size() <= 3) || roman || letter;
}

Status reconstructPdfLayout(ReaderInput& input, const PdfContentState& state) {
  Arena scratch(input.arena->backing());
  Layout L(input, state, scratch);
  const size_t n = state.lines.size();
  RV_TRY(L.claimed.resize(n));
  RV_TRY(ruledTables(L));
  RV_TRY(alignedTables(L));
  RV_TRY(L.tableAt.resize(n));
  std::fill(L.tableAt.begin(), L.tableAt.end(), kNone);
  for (size_t t = 0; t < L.tables.size(); ++t) {
    uint32_t& at = L.tableAt[L.tables[t].firstLine];
    if (at == kNone) at = static_cast<uint32_t>(t);
  }
  RV_TRY_ASSIGN(const double body, pdfBodySize(state, scratch));
  return emit(L, body, scratch);
}

}  // namespace ravlin
