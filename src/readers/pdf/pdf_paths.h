// Straight path segments and the table grids they draw. Only what could be
// a table rule is kept: horizontal and vertical segments longer than two
// points, from stroked or filled paths; at the end of a page the rules are
// clustered into row and column boundaries.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

inline constexpr uint32_t kPdfMaxPathSegments = 64;
inline constexpr uint32_t kPdfMaxPageRules = 512;

struct PdfSegment {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The path being built and the rules a page has painted so far, all in
// page space.
struct PdfPathState {
  explicit PdfPathState(Arena* arena) : horizontal(arena), vertical(arena) {}

  Vec<PdfSegment> horizontal;
  Vec<PdfSegment> vertical;
  PdfSegment segments[kPdfMaxPathSegments];
  uint32_t segmentCount = 0;
  double x = 0, y = 0;  // the current point
  bool hasPoint = false;
  bool ruleOverflow = false;  // the page reached kPdfMaxPageRules

  // A new page: no rules, no path.
  void reset();
  // n, and what painting leaves: no path, the rules kept.
  void clearPath() {
    segmentCount = 0;
    hasPoint = false;
  }
};

// A ruled grid: boundaries of `columns + 1` x positions and `rows + 1` y
// positions, both ascending, at `first` in PdfContentState::gridBoundaries
// (the x positions first).
struct PdfRuledGrid {
  uint32_t first = 0;
  uint32_t columnBoundaries = 0;  // at least 3
  uint32_t rowBoundaries = 0;     // at least 3
  uint32_t page = 0;
};

// A segment from the current point to (x, y) while the path has room;
// (x, y) becomes the current point either way.
void addLineSegment(PdfPathState& path, double x, double y);

// The four edges of a rectangle while the path has room; (x, y) becomes
// the current point.
void addRectanglePath(PdfPathState& path, double x, double y, double width, double height);

// Keeps the path's horizontal and vertical segments longer than two points
// as rules (until the page holds kPdfMaxPageRules), then clears the path.
// OutOfMemory.
[[nodiscard]] Status paintPath(PdfPathState& path);

// The positions of `rules` on their axis (y of horizontal rules, x of
// vertical ones), clustered where they lie within two points of each other
// in a chain; a cluster is kept when its rules together span at least 0.7
// of `extent` on the other axis. Appends the kept centres, ascending, to
// `out`. `scratch` receives temporary lists. OutOfMemory.
[[nodiscard]] Status clusterRules(Arena& scratch, std::span<const PdfSegment> rules, bool horizontal, double extent,
                                  Vec<double>& out);

// The grid the page's rules draw, if they draw one: more than two rules of
// each direction, spanning more than two points, clustering into at least
// three boundaries each way. Appended to `grids` with its boundaries in
// `boundaries`. OutOfMemory.
[[nodiscard]] Status detectRuledGrid(PdfPathState& path, Arena& scratch, uint32_t page, Vec<PdfRuledGrid>& grids,
                                     Vec<double>& boundaries);

}  // namespace ravlin
