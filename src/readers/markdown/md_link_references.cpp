#include "readers/markdown/md_link_references.h"

#include "core/check.h"

namespace ravlin {

namespace {

constexpr uint64_t kTagMask = 0xFFFFFFFF00000000u;

// A hash's first slot is its top bits.
size_t firstSlot(uint64_t hash, unsigned bits) { return bits == 0 ? 0 : static_cast<size_t>(hash >> (64 - bits)); }

// Definitions hashed and their slots fetched ahead of the one going in.
constexpr size_t kAhead = 16;

}  // namespace

MarkdownLinkReferences::MarkdownLinkReferences(Arena& arena)
    : seed_(randomHashSeed()), bytes_(&arena), entries_(&arena), slots_(&arena) {}

uint64_t MarkdownLinkReferences::hashOf(const Entry& e) const {
  return sipHash13(seed_, bytes_.data() + e.offset, e.labelLength);
}

size_t MarkdownLinkReferences::slotOf(std::string_view label, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash & kTagMask;
  for (size_t i = firstSlot(hash, slotBits_);; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & kTagMask) == tag && labelOf(entries_[(slot & ~kTagMask) - 1]) == label) return i;
  }
}

Status MarkdownLinkReferences::add(std::string_view label, std::string_view destination, std::string_view title) {
  RV_CHECK(!label.empty() && !sealed_);
  const size_t adding = label.size() + destination.size() + title.size();
  if (bytes_.size() > UINT32_MAX - adding || entries_.size() >= UINT32_MAX - 1) return Error::LimitExceeded;
  RV_TRY(bytes_.reserve(bytes_.size() + adding));
  RV_TRY(entries_.push(Entry{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(label.size()),
                             static_cast<uint32_t>(destination.size()), static_cast<uint32_t>(title.size())}));
  RV_TRY(bytes_.append(label));
  RV_TRY(bytes_.append(destination));
  RV_TRY(bytes_.append(title));
  if (label.size() > longestLabel_) longestLabel_ = static_cast<uint32_t>(label.size());
  return kOk;
}

// At most three in four slots taken. The definitions go in in the order
// they were made, so that a later one of a label finds the first there and
// stays out.
Status MarkdownLinkReferences::seal() {
  RV_CHECK(!sealed_);
  sealed_ = true;
  const size_t n = entries_.size();
  if (n == 0) return kOk;
  unsigned bits = 1;
  while ((size_t{3} << bits) / 4 < n) ++bits;
  RV_TRY(slots_.resize(size_t{1} << bits));
  slotBits_ = bits;
  uint64_t ahead[kAhead];
  for (size_t k = 0; k < n + kAhead; ++k) {
    if (k >= kAhead) {
      const size_t at = k - kAhead;
      const uint64_t hash = ahead[at % kAhead];
      uint64_t& slot = slots_[slotOf(labelOf(entries_[at]), hash)];
      if (slot == 0) slot = (hash & kTagMask) | (at + 1);
    }
    if (k < n) {
      const uint64_t hash = hashOf(entries_[k]);
      ahead[k % kAhead] = hash;
      __builtin_prefetch(slots_.data() + firstSlot(hash, bits));
    }
  }
  return kOk;
}

std::optional<MarkdownLinkReference> MarkdownLinkReferences::find(std::string_view label) const {
  RV_CHECK(sealed_);
  if (entries_.empty()) return std::nullopt;
  const uint64_t slot = slots_[slotOf(label, sipHash13(seed_, label.data(), label.size()))];
  if (slot == 0) return std::nullopt;
  const Entry& e = entries_[(slot & ~kTagMask) - 1];
  const std::string_view bytes = bytes_.view();
  return MarkdownLinkReference{bytes.substr(e.offset + e.labelLength, e.destinationLength),
                               bytes.substr(e.offset + e.labelLength + e.destinationLength, e.titleLength)};
}

}  // namespace ravlin
