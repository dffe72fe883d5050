#include "document/text_spans.h"

namespace ravlin {

namespace {
// Room for this many long lengths comes with the first spans, so that a
// word of 255 bytes or more rarely needs an allocation of its own.
constexpr size_t kLongRoom = 8;
}  // namespace

size_t TextSpanList::firstLongAtOrAfter(size_t span) const {
  size_t lo = 0;
  size_t hi = long_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (long_.data()[mid].span < span) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

uint32_t TextSpanList::longLength(size_t i) const {
  const size_t at = firstLongAtOrAfter(i);
  RV_CHECK(at < long_.size() && long_.data()[at].span == i);
  return long_.data()[at].length;
}

void TextSpanList::putLong(uint32_t span, uint32_t length) {
  const size_t n = long_.size();
  if (n == 0 || long_.data()[n - 1].span < span) {
    long_.pushUnchecked(LongLength{span, length});
    return;
  }
  const size_t lo = firstLongAtOrAfter(span);
  LongLength* at = long_.data() + lo;
  if (lo < n && at->span == span) {
    at->length = length;
    return;
  }
  // A span before the last long one grew long: rare (a word merged after a
  // long metadata string was stored), and the entries after it are few.
  RV_CHECK(long_.spare() != 0);
  std::memmove(static_cast<void*>(at + 1), at, (n - lo) * sizeof(LongLength));
  *at = LongLength{span, length};
  long_.commit(1);
}

Status TextSpanList::reserve(size_t count) {
  RV_TRY(offsets_.reserve(count));
  RV_TRY(lengths_.reserve(count));
  return long_.capacity() < kLongRoom ? long_.reserve(kLongRoom) : kOk;
}

Status TextSpanList::reserveLong(size_t count) {
  if (count > SIZE_MAX - long_.size()) return Error::OutOfMemory;
  return long_.reserve(long_.size() + count);
}

Status TextSpanList::push(TextRef ref) {
  if (offsets_.size() == SIZE_MAX) return Error::OutOfMemory;
  RV_TRY(reserve(offsets_.size() + 1));
  if (ref.length >= kLong && long_.spare() == 0) RV_TRY(reserveLong(1));
  const size_t i = offsets_.size();
  offsets_.pushUnchecked(ref.offset);
  setLengthUnchecked(i, ref.length);
  lengths_.commit(1);
  return kOk;
}

Status TextSpanList::set(size_t i, TextRef ref) {
  RV_CHECK(i < offsets_.size());
  if (ref.length >= kLong && long_.spare() == 0) RV_TRY(reserveLong(1));
  offsets_.data()[i] = ref.offset;
  setLengthUnchecked(i, ref.length);
  return kOk;
}

void TextSpanList::truncate(size_t count) {
  offsets_.truncate(count);
  lengths_.truncate(count);
  size_t keep = long_.size();
  while (keep > 0 && long_.data()[keep - 1].span >= count) --keep;
  long_.truncate(keep);
}

void TextSpanList::release() {
  offsets_.release();
  lengths_.release();
  long_.release();
}

}  // namespace ravlin
