#include "document/inline_payloads.h"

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

void InlinePayloads::commit(const uint8_t* kinds, size_t count) {
  if (dense_) {
    values_.commit(count);
    size_ += count;
    return;
  }
  RV_CHECK(count <= spare());
  for (size_t k = 0; k < count; ++k) {
    const uint32_t i = static_cast<uint32_t>(size_);
    if ((i & 63) == 0) groups_.pushUnchecked(Group{0, 0, texts_, static_cast<uint32_t>(owns_.size())});
    if (kinds[k] == kText) {
      groups_.data()[i >> 6].texts |= uint64_t{1} << (i & 63);
      ++texts_;
    } else {
      RV_CHECK(kinds[k] < kKindLimit && !keepsPayload(kinds[k]));
    }
    ++size_;
  }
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
