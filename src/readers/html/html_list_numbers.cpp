#include "readers/html/html_list_numbers.h"

#include "core/checked.h"

namespace ravlin {

void countListPageItem(HtmlListNumbers& list, std::optional<int64_t> value) {
  // Items are blocks, fewer than 2^32; saturating keeps any count sound.
  const uint32_t index = list.items;
  list.items = addSaturating(list.items, 1u);
  list.pageItems = addSaturating(list.pageItems, 1u);
  const bool first = list.pageItems == 1;
  if (!list.ordered || (list.changed && !first)) return;
  int64_t number = 0;
  if (value) {
    number = *value;
  } else if (first) {
    if (!list.hasStart && list.reversed) {
      list.firstAwaitsCount = true;
      list.firstIndex = index;
      list.lastKnown = false;
      return;
    }
    number = list.hasStart ? list.start : 1;
  } else if (!list.lastKnown || !(list.reversed ? trySub<int64_t>(list.last, 1, &number)
                                                : tryAdd<int64_t>(list.last, 1, &number))) {
    // A count down from the number of items, or past the range of
    // numbers: no Markdown list shows that.
    list.changed = true;
    return;
  }
  list.last = number;
  list.lastKnown = true;
  int64_t offset = 0;
  if (!trySub<int64_t>(number, index, &offset)) {
    // Only near the lowest number, far below what Markdown shows.
    list.changed = true;
    offset = INT64_MIN;
  }
  if (first) {
    list.firstIndex = index;
    list.offset = offset;
  } else if (list.firstAwaitsCount) {
    if (list.laterWaits && list.laterOffset != offset) list.changed = true;
    list.laterWaits = true;
    list.laterOffset = offset;
  } else if (offset != list.offset) {
    list.changed = true;
  }
}

void countListAddedItem(HtmlListNumbers& list) { list.items = addSaturating(list.items, 1u); }

int64_t finishListNumbers(HtmlListNumbers& list) {
  if (!list.ordered) return 1;
  int64_t first = 0;
  if (list.pageItems == 0) {
    // Nothing on the page shows a number: the start stays as near as it can.
    first = list.hasStart ? list.start : 1;
  } else if (list.firstAwaitsCount) {
    first = static_cast<int64_t>(list.pageItems) - static_cast<int64_t>(list.firstIndex);
    if (list.laterWaits && list.laterOffset != first) list.changed = true;
  } else {
    first = list.offset;
  }
  const int64_t shown = first < 0 ? 0 : (first > kMaxMarkdownListStart ? kMaxMarkdownListStart : first);
  if (shown != first && list.pageItems != 0) list.changed = true;
  return shown;
}

}  // namespace ravlin
