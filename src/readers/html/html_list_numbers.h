// The numbers a browser shows beside the items of an ordered list, against
// the ones a Markdown list can show: one first number, then one more per
// item. A page can count down (reversed), let an item set its own number
// (value), start below 0, or hold text outside its items that the reader
// gives an item of its own; where the two part, the list's numbers change.
#pragma once

#include <cstdint>
#include <optional>

namespace ravlin {

// The largest first number of a Markdown ordered list: CommonMark reads at
// most nine digits, and no sign.
inline constexpr int64_t kMaxMarkdownListStart = 999999999;

// One open list, fed its items in order. Plain data: it lives in the
// parser's stack of open lists.
struct HtmlListNumbers {
  uint32_t node = 0;  // the list block
  bool ordered = false;
  bool reversed = false;
  bool hasStart = false;
  int64_t start = 1;  // the start attribute, when there is one
  // Set once a page item shows a number the Markdown list cannot.
  bool changed = false;

  // What the items so far say. The Markdown list shows m + i beside its
  // item i, so each page item's number less its index (its offset) must be
  // the same m for all of them.
  uint32_t items = 0;      // Markdown items, the reader's own included
  uint32_t pageItems = 0;  // the li elements among them
  uint32_t firstIndex = 0;
  int64_t offset = 0;  // of the first page item, unless it awaits the count
  // A reversed list without start begins at its number of page items,
  // known at its end; the offset of a later item (all must agree) waits.
  bool firstAwaitsCount = false;
  bool laterWaits = false;
  int64_t laterOffset = 0;
  int64_t last = 0;  // the number of the last page item
  bool lastKnown = false;
};

// An li of the list, with its value attribute if it has one.
void countListPageItem(HtmlListNumbers& list, std::optional<int64_t> value);
// An item the reader adds for what stands in the list outside its items:
// the page shows no number beside it.
void countListAddedItem(HtmlListNumbers& list);
// Once every item is counted: the first number the Markdown list shows,
// the one that keeps the page's numbers where 0 to kMaxMarkdownListStart
// allows, else the nearest. Sets `changed` when some page item will show
// another number than on the page. Unordered lists: 1.
int64_t finishListNumbers(HtmlListNumbers& list);

}  // namespace ravlin
