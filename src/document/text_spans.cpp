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
  if (isWide_) {
    RV_TRY(wide_.reserve(count));
  } else {
    RV_TRY(low_.reserve(count));
    RV_TRY(bases_.reserve((count + kGroup - 1) >> kGroupShift));
  }
  RV_TRY(lengths_.reserve(count));
  return long_.capacity() < kLongRoom ? long_.reserve(kLongRoom) : kOk;
}

Status TextSpanList::reserveLong(size_t count) {
  if (count > SIZE_MAX - long_.size()) return Error::OutOfMemory;
  return long_.reserve(long_.size() + count);
}

Status TextSpanList::widen() {
  if (isWide_) return kOk;
  const size_t n = lengths_.size();
  RV_TRY(wide_.reserve(lengths_.capacity() > n ? lengths_.capacity() : n));
  for (size_t i = 0; i < n; ++i) wide_.pushUnchecked(offset(i));
  isWide_ = true;
  low_.release();
  bases_.release();
  return kOk;
}

bool TextSpanList::reaches(size_t i, uint32_t offset) const {
  // The first span of a group sets its base: a new one any, one that
  // others follow only its own.
  if ((i & (kGroup - 1)) == 0) return i + 1 >= lengths_.size() || offset == this->offset(i);
  const uint32_t base = bases_.data()[i >> kGroupShift];
  return offset >= base && offset - base <= kReach;
}

Status TextSpanList::push(TextRef ref) {
  const size_t i = lengths_.size();
  if (i == SIZE_MAX) return Error::OutOfMemory;
  RV_TRY(prepareOffset(i, ref.offset));
  RV_TRY(reserve(i + 1));
  if (ref.length >= kLong && long_.spare() == 0) RV_TRY(reserveLong(1));
  setTailOffset(i, ref.offset);
  setLengthUnchecked(i, ref.length);
  commit(1);
  return kOk;
}

Status TextSpanList::set(size_t i, TextRef ref) {
  RV_CHECK(i < lengths_.size());
  RV_TRY(prepareOffset(i, ref.offset));
  if (ref.length >= kLong && long_.spare() == 0) RV_TRY(reserveLong(1));
  if (isWide_) {
    wide_.data()[i] = ref.offset;
  } else {
    low_.data()[i] = static_cast<uint16_t>(ref.offset);
    if ((i & (kGroup - 1)) == 0) bases_.data()[i >> kGroupShift] = ref.offset;
  }
  setLengthUnchecked(i, ref.length);
  return kOk;
}

void TextSpanList::truncate(size_t count) {
  if (isWide_) {
    wide_.truncate(count);
  } else {
    low_.truncate(count);
    bases_.truncate((count + kGroup - 1) >> kGroupShift);
  }
  lengths_.truncate(count);
  size_t keep = long_.size();
  while (keep > 0 && long_.data()[keep - 1].span >= count) --keep;
  long_.truncate(keep);
}

void TextSpanList::release() {
  low_.release();
  bases_.release();
  wide_.release();
  lengths_.release();
  long_.release();
  isWide_ = false;
}

}  // namespace ravlin
