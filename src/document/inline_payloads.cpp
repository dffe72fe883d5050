#include "document/inline_payloads.h"

#include "platform/helpers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ravlin {

uint32_t InlinePayloads::shiftBefore(uint32_t i) const {
  // The last shift at or before node i; the list ascends by node.
  size_t lo = 0;
  size_t hi = shifts_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (shifts_.data()[mid].node <= i) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? 0 : shifts_.data()[lo - 1].shift;
}

void InlinePayloads::pushUnchecked(uint8_t kind, uint32_t payload) {
  if (dense_) {
    values_.pushUnchecked(payload);
    ++size_;
    return;
  }
  const uint32_t i = static_cast<uint32_t>(size_);
  if ((i & 63) == 0) groups_.pushUnchecked(Group{0, 0, texts_, static_cast<uint32_t>(owns_.size())});
  Group& g = groups_.data()[i >> 6];
  if (kind == kText) {
    if (payload != nextTextPayload()) shifts_.pushUnchecked(Shift{i, payload - texts_});
    g.texts |= uint64_t{1} << (i & 63);
    ++texts_;
  } else if (keepsPayload(kind)) {
    g.owns |= uint64_t{1} << (i & 63);
    owns_.pushUnchecked(payload);
  } else {
    RV_CHECK(kind < kKindLimit && payload == 0);
  }
  ++size_;
}

Status InlinePayloads::reserveFor(size_t count, uint8_t kind, uint32_t payload, const uint8_t* kinds) {
  if (!dense_) {
    const bool misfit = kind >= kKindLimit || (kind == kText && payload != nextTextPayload() && shiftsFull()) ||
                        (kind != kText && !keepsPayload(kind) && payload != 0);
    if (misfit) return makeDense(count, kinds);
  }
  if (dense_) return values_.reserve(count);
  RV_TRY(groups_.reserve((count + 63) / 64));
  if (kind == kText && payload != nextTextPayload()) RV_TRY(shifts_.reserve(shifts_.size() + 1));
  if (keepsPayload(kind)) RV_TRY(owns_.reserve(owns_.size() + 1));
  return kOk;
}

namespace {

// Bit k set where byte k of the `n` (at most 64) kinds at `kinds` is a
// word; `others` gets the bits of kinds that are neither words nor spaces
// nor soft breaks. The `before` bytes ahead of `kinds` are readable: a
// short tail is read as the 16 bytes that end with it.
[[gnu::always_inline]] inline uint64_t wordBits(const uint8_t* kinds, size_t n, size_t before, uint64_t* others) {
  uint64_t words = 0;
  uint64_t rest = 0;
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(InlinePayloads::kText + 2));
  const auto masks = [&](const uint8_t* at, uint32_t* w, uint32_t* r) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    *w = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    *r = static_cast<uint16_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(v, limit), _mm_setzero_si128())));
  };
  for (; k + 16 <= n; k += 16) {
    uint32_t w, r;
    masks(kinds + k, &w, &r);
    words |= uint64_t{w} << k;
    rest |= uint64_t{r} << k;
  }
  if (k < n && before + n >= 16) {
    const size_t tail = n - k;
    uint32_t w, r;
    masks(kinds + n - 16, &w, &r);
    words |= uint64_t{w >> (16 - tail)} << k;
    rest |= uint64_t{r >> (16 - tail)} << k;
    k = n;
  }
#else
  (void)before;
#endif
  for (; k < n; ++k) {
    words |= uint64_t{kinds[k] == InlinePayloads::kText} << k;
    rest |= uint64_t{kinds[k] > InlinePayloads::kText + 2} << k;
  }
  *others = rest;
  return words;
}

}  // namespace

void InlinePayloads::commit(const uint8_t* kinds, size_t count) {
  if (dense_) {
    values_.commit(count);
    size_ += count;
    return;
  }
  RV_CHECK(count <= spare());
  commitGroups(kinds, count, size_);
}

void InlinePayloads::commitGroups(const uint8_t* kinds, size_t count, size_t before) {
  for (size_t k = 0; k < count;) {
    const uint32_t i = static_cast<uint32_t>(size_);
    if ((i & 63) == 0) groups_.pushUnchecked(Group{0, 0, texts_, static_cast<uint32_t>(owns_.size())});
    const size_t take = count - k < 64 - (i & 63) ? count - k : 64 - (i & 63);
    uint64_t others;
    const uint64_t words = wordBits(kinds + k, take, before + k, &others);
    // Bulk appends hold only words, spaces and soft breaks.
    RV_CHECK(others == 0);
    groups_.data()[i >> 6].texts |= words << (i & 63);
    texts_ += countBits(words);
    size_ += take;
    k += take;
  }
}

namespace {

constexpr uint32_t kMaxSlices = 64;

}  // namespace

// A commit cut into slices of whole groups, written past the groups' end.
struct InlinePayloads::SliceRun {
  const uint8_t* kinds;  // the first new group's kinds
  size_t count;          // nodes from there
  size_t before;         // readable kinds ahead of `kinds`
  Group* groups;         // the first new group
  size_t groupCount;
  uint32_t sliceCount;
  uint32_t ownsBefore;
  // Per slice: its words, then the words before it; kinds no bulk append
  // holds.
  uint32_t texts[kMaxSlices];
  uint32_t textsBefore[kMaxSlices];
  bool others[kMaxSlices];

  size_t firstGroup(size_t slice) const { return groupCount * slice / sliceCount; }
};

void InlinePayloads::countSliceTask(void* context, size_t index) {
  SliceRun& run = *static_cast<SliceRun*>(context);
  const size_t last = run.firstGroup(index + 1);
  uint32_t texts = 0;
  uint64_t others = 0;
  // Each group's words before it counted from the slice's start; the
  // second pass adds the words of the slices before.
  for (size_t g = run.firstGroup(index); g < last; ++g) {
    const size_t at = g * 64;
    const size_t take = run.count - at < 64 ? run.count - at : 64;
    uint64_t rest;
    const uint64_t words = wordBits(run.kinds + at, take, run.before + at, &rest);
    others |= rest;
    run.groups[g] = Group{words, 0, texts, run.ownsBefore};
    texts += countBits(words);
  }
  run.texts[index] = texts;
  run.others[index] = others != 0;
}

void InlinePayloads::shiftSliceTask(void* context, size_t index) {
  SliceRun& run = *static_cast<SliceRun*>(context);
  const uint32_t shift = run.textsBefore[index];
  if (shift == 0) return;
  const size_t last = run.firstGroup(index + 1);
  for (size_t g = run.firstGroup(index); g < last; ++g) run.groups[g].textsBefore += shift;
}

InlinePayloads::CommitSplit InlinePayloads::defaultCommitSplit(size_t maxHelpers) {
  return CommitSplit{kMinSlicedCommit, 16, maxHelpers};
}

void InlinePayloads::commit(const uint8_t* kinds, size_t count, const CommitSplit& split) {
  if (dense_ || count < split.minCount || split.slices < 2 || (split.maxHelpers != 0 && idleCores() == 0)) {
    commit(kinds, count);
    return;
  }
  RV_CHECK(count <= spare());
  const size_t start = size_;
  // The group the column stands in is finished first: the slices then
  // begin groups of their own.
  const size_t head = (64 - (size_ & 63)) & 63;
  const size_t first = count < head ? count : head;
  commitGroups(kinds, first, start);
  if (first == count) return;

  SliceRun run;
  run.kinds = kinds + first;
  run.count = count - first;
  run.before = start + first;
  run.groups = groups_.data() + groups_.size();
  run.groupCount = (run.count + 63) / 64;
  const uint32_t slices = split.slices < kMaxSlices ? split.slices : kMaxSlices;
  run.sliceCount = run.groupCount < slices ? static_cast<uint32_t>(run.groupCount) : slices;
  run.ownsBefore = static_cast<uint32_t>(owns_.size());
  runTasks(run.sliceCount, split.maxHelpers, countSliceTask, &run);
  uint32_t texts = texts_;
  for (uint32_t s = 0; s < run.sliceCount; ++s) {
    // Bulk appends hold only words, spaces and soft breaks.
    RV_CHECK(!run.others[s]);
    run.textsBefore[s] = texts;
    texts += run.texts[s];
  }
  runTasks(run.sliceCount, split.maxHelpers, shiftSliceTask, &run);
  groups_.commit(run.groupCount);
  texts_ = texts;
  size_ += run.count;
}

void InlinePayloads::commitWords(size_t count, uint64_t words) {
  RV_CHECK(count <= 64 && (count == 64 || (words >> count) == 0));
  if (dense_) {
    values_.commit(count);
    size_ += count;
    return;
  }
  RV_CHECK(count <= spare());
  if (count == 0) return;
  const uint32_t i = static_cast<uint32_t>(size_);
  if ((i & 63) == 0) groups_.pushUnchecked(Group{0, 0, texts_, static_cast<uint32_t>(owns_.size())});
  const uint32_t room = 64 - (i & 63);
  groups_.data()[i >> 6].texts |= words << (i & 63);
  if (count > room) {
    // The rest opens the next group, after the words the first part took.
    const uint32_t first = texts_ + countBits(words & lowBits(room));
    groups_.pushUnchecked(Group{words >> room, 0, first, static_cast<uint32_t>(owns_.size())});
  }
  texts_ += countBits(words);
  size_ += count;
}

Status InlinePayloads::makeDense(size_t count, const uint8_t* kinds) {
  RV_CHECK(!dense_);
  RV_TRY(values_.reserve(count > size_ ? count : size_));
  for (uint32_t i = 0; i < size_; ++i) values_.pushUnchecked(get(i, kinds[i]));
  dense_ = true;
  groups_.release();
  owns_.release();
  shifts_.release();
  texts_ = 0;
  return kOk;
}

Status InlinePayloads::set(uint32_t i, uint8_t kind, uint32_t value, const uint8_t* kinds) {
  RV_CHECK(i < size_);
  if (!dense_) {
    if (keepsPayload(kind)) {
      owns_.data()[ownRank(i)] = value;
      return kOk;
    }
    if (get(i, kind) == value) return kOk;
    RV_TRY(makeDense(size_, kinds));
  }
  values_.data()[i] = value;
  return kOk;
}

Status InlinePayloads::prepareKindChange(uint32_t i, uint8_t from, uint8_t to, const uint8_t* kinds) {
  RV_CHECK(i < size_);
  if (dense_ || from == to) return kOk;
  // A change between two payload-free kinds, or between two that keep
  // theirs, leaves every rank as it is; any other needs the array.
  const auto freeKind = [](uint8_t k) { return k < kKindLimit && k != kText && !keepsPayload(k); };
  if ((freeKind(from) && freeKind(to)) || (keepsPayload(from) && keepsPayload(to))) return kOk;
  return makeDense(size_, kinds);
}

void InlinePayloads::truncate(size_t count) {
  RV_CHECK(count <= size_);
  if (dense_) {
    values_.truncate(count);
    size_ = count;
    return;
  }
  const uint32_t n = static_cast<uint32_t>(count);
  const uint32_t texts = textRank(n);
  const uint32_t owns = (n & 63) == 0 && (n >> 6) == groups_.size() ? static_cast<uint32_t>(owns_.size()) : ownRank(n);
  groups_.truncate((count + 63) / 64);
  if ((n & 63) != 0) {
    Group& g = groups_.back();
    g.texts &= lowBits(n & 63);
    g.owns &= lowBits(n & 63);
  }
  owns_.truncate(owns);
  size_t keep = shifts_.size();
  while (keep > 0 && shifts_[keep - 1].node >= n) --keep;
  shifts_.truncate(keep);
  texts_ = texts;
  size_ = count;
}

void InlinePayloads::release() {
  values_.release();
  groups_.release();
  owns_.release();
  shifts_.release();
  size_ = 0;
  texts_ = 0;
  dense_ = false;
}

}  // namespace ravlin
