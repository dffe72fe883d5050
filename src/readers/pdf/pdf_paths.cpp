/*
 * Collects straight segments from path operators in a fixed array of up to 64 per path. paintPath
 * then files the flat ones into the page's horizontal and vertical rule lists and clears the path.
 * At the end of a page, detectRuledGrid clusters those rules into column and row boundaries. reset
 * empties everything for the next page.
 */
#include "readers/pdf/pdf_paths.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace ravlin {

namespace {

// Two points: a rule's largest thickness, its least length, and the largest gap between positions
// joined into one cluster.
constexpr double kRuleSlack = 2;

// The midpoint on the cross axis, so a slightly slanted rule counts at its middle.
double axisPosition(const PdfSegment& s, bool horizontal) {
  return horizontal ? (s.y1 + s.y2) / 2 : (s.x1 + s.x2) / 2;
}

}  // namespace

void PdfPathState::reset() {
  horizontal.clear();
  vertical.clear();
  clearPath();
  ruleOverflow = false;
}

// The first point after a clear only sets the current point. Segments past kPdfMaxPathSegments are
// dropped.
void addLineSegment(PdfPathState& path, double x, double y) {
  if (path.hasPoint && path.segmentCount < kPdfMaxPathSegments) {
    path.segments[path.segmentCount++] = PdfSegment{path.x, path.y, x, y};
  }
  path.x = x;
  path.y = y;
  path.hasPoint = true;
}

// Negative width or height only reverses the edges, which paintPath measures by absolute
// difference.
void addRectanglePath(PdfPathState& path, double x, double y, double width, double height) {
  const PdfSegment edges[4] = {
      {x, y, x + width, y},
      {x, y + height, x + width, y + height},
      {x, y, x, y + height},
      {x + width, y, x + width, y + height},
  };
  for (const PdfSegment& e : edges) {
    if (path.segmentCount < kPdfMaxPathSegments) path.segments[path.segmentCount++] = e;
  }
  path.x = x;
  path.y = y;
  path.hasPoint = true;
}

Status paintPath(PdfPathState& path) {
  for (uint32_t i = 0; i < path.segmentCount && !path.ruleOverflow; ++i) {
    // Both lists are counted before each segment, so a page holds at most kPdfMaxPageRules rules.
    // After overflow, later paints still clear their path but add nothing.
    if (path.horizontal.size() + path.vertical.size() >= kPdfMaxPageRules) {
      path.ruleOverflow = true;
      break;
    }
    const PdfSegment& s = path.segments[i];
    const double dx = std::fabs(s.x2 - s.x1);
    const double dy = std::fabs(s.y2 - s.y1);
    // NaN compares false everywhere and is never a rule.
    if (dy <= kRuleSlack && dx > kRuleSlack) {
      RV_TRY(path.horizontal.push(s));
    } else if (dx <= kRuleSlack && dy > kRuleSlack) {
      RV_TRY(path.vertical.push(s));
    }
  }
  path.clearPath();
  return kOk;
}

Status clusterRules(Arena& scratch, std::span<const PdfSegment> rules, bool horizontal, double extent,
                    Vec<double>& out) {
  Vec<double> positions(&scratch);
  RV_TRY(positions.reserve(rules.size()));
  for (const PdfSegment& r : rules) positions.pushUnchecked(axisPosition(r, horizontal));
  std::sort(positions.begin(), positions.end());
  // Rules are few (at most kPdfMaxPageRules a page), so each kept centre
  // may look at all of them.
  size_t i = 0;
  while (i < positions.size()) {
    size_t j = i + 1;
    double sum = positions[i];
    while (j < positions.size() && positions[j] - positions[j - 1] <= kRuleSlack) sum += positions[j++];
    const double centre = sum / static_cast<double>(j - i);
    i = j;
    double least = HUGE_VAL, greatest = -HUGE_VAL;
    for (const PdfSegment& r : rules) {
      // Only rules within two points of the centre count toward the span.
      if (std::fabs(axisPosition(r, horizontal) - centre) > kRuleSlack) continue;
      const double a = horizontal ? r.x1 : r.y1;
      const double b = horizontal ? r.x2 : r.y2;
      least = std::min({least, a, b});
      greatest = std::max({greatest, a, b});
    }
    // With extent 500, a cluster whose rules cover 380 is kept, since that reaches 350.
    if (greatest - least >= 0.7 * extent) RV_TRY(out.push(centre));
  }
  positions.release();
  return kOk;
}

Status detectRuledGrid(PdfPathState& path, Arena& scratch, uint32_t page, Vec<PdfRuledGrid>& grids,
                       Vec<double>& boundaries) {
  if (path.horizontal.size() <= 2 || path.vertical.size() <= 2) return kOk;
  auto extentOf = [](std::span<const PdfSegment> rules, bool horizontal) {
    double least = HUGE_VAL, greatest = -HUGE_VAL;
    for (const PdfSegment& r : rules) {
      const double a = horizontal ? r.x1 : r.y1;
      const double b = horizontal ? r.x2 : r.y2;
      least = std::min({least, a, b});
      greatest = std::max({greatest, a, b});
    }
    return greatest - least;
  };
  const double width = extentOf(path.horizontal.span(), true);
  const double height = extentOf(path.vertical.span(), false);
  // Written negated so that a NaN extent also returns.
  if (!(width > kRuleSlack) || !(height > kRuleSlack)) return kOk;
  // Column positions are appended first and row positions after, the layout PdfRuledGrid
  // describes.
  const size_t first = boundaries.size();
  RV_TRY(clusterRules(scratch, path.vertical.span(), false, height, boundaries));
  const size_t columns = boundaries.size() - first;
  RV_TRY(clusterRules(scratch, path.horizontal.span(), true, width, boundaries));
  const size_t rows = boundaries.size() - first - columns;
  // Fewer than three boundaries either way is no grid, and its appended positions are removed.
  if (columns < 3 || rows < 3 || first > UINT32_MAX) {
    boundaries.truncate(first);
    return kOk;
  }
  return grids.push(PdfRuledGrid{static_cast<uint32_t>(first), static_cast<uint32_t>(columns),
                                 static_cast<uint32_t>(rows), page});
}

}  // namespace ravlin
