#include "readers/markdown/md_link_references.h"

#include <utility>

#include "core/check.h"

namespace ravlin {

namespace {

constexpr uint64_t kTagMask = 0xFFFFFFFF00000000u;
constexpr unsigned kFirstSlotBits = 6;

// A hash's first slot is its top bits: the tag kept in the slot holds them,
// so that growing the index hashes nothing again.
size_t firstSlot(uint64_t hash, unsigned bits) { return static_cast<size_t>(hash >> (64 - bits)); }

}  // namespace

MarkdownLinkReferences::MarkdownLinkReferences(Arena& arena)
    : seed_(randomHashSeed()), bytes_(&arena), entries_(&arena), slots_(&arena) {}

size_t MarkdownLinkReferences::slotOf(std::string_view label, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = hash & kTagMask;
  for (size_t i = firstSlot(hash, slotBits_);; i = (i + 1) & mask) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if ((slot & kTagMask) == tag && labelOf(entries_[(slot & ~kTagMask) - 1]) == label) return i;
  }
}

// Doubles the index (at most three in four slots taken) and places every
// entry again; the entries are distinct, so each takes the first empty
// slot from its own.
Status MarkdownLinkReferences::grow() {
  const unsigned bits = slots_.empty() ? kFirstSlotBits : slotBits_ + 1;
  if (bits > 32) return Error::LimitExceeded;
  Vec<uint64_t> grown(slots_.arena());
  RV_TRY(grown.resize(size_t{1} << bits));
  const size_t mask = grown.size() - 1;
  for (const uint64_t slot : slots_.span()) {
    if (slot == 0) continue;
    size_t i = firstSlot(slot, bits);
    while (grown[i] != 0) i = (i + 1) & mask;
    grown[i] = slot;
  }
  slots_.release();
  slots_ = std::move(grown);
  slotBits_ = bits;
  return kOk;
}

Result<bool> MarkdownLinkReferences::add(std::string_view label, std::string_view destination,
                                         std::string_view title) {
  RV_CHECK(!label.empty());
  const uint64_t hash = sipHash13(seed_, label.data(), label.size());
  size_t at = slots_.empty() ? 0 : slotOf(label, hash);
  if (!slots_.empty() && slots_[at] != 0) return false;
  const size_t adding = label.size() + destination.size() + title.size();
  if (bytes_.size() > UINT32_MAX - adding || entries_.size() >= UINT32_MAX - 1) return Error::LimitExceeded;
  if (4 * (entries_.size() + 1) > 3 * slots_.size()) {
    RV_TRY(grow());
    at = slotOf(label, hash);
  }
  RV_TRY(bytes_.reserve(bytes_.size() + adding));
  RV_TRY(entries_.push(Entry{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(label.size()),
                             static_cast<uint32_t>(destination.size()), static_cast<uint32_t>(title.size())}));
  RV_TRY(bytes_.append(label));
  RV_TRY(bytes_.append(destination));
  RV_TRY(bytes_.append(title));
  slots_[at] = (hash & kTagMask) | entries_.size();
  if (label.size() > longestLabel_) longestLabel_ = static_cast<uint32_t>(label.size());
  return true;
}

std::optional<MarkdownLinkReference> MarkdownLinkReferences::find(std::string_view label) const {
  if (entries_.empty()) return std::nullopt;
  const uint64_t slot = slots_[slotOf(label, sipHash13(seed_, label.data(), label.size()))];
  if (slot == 0) return std::nullopt;
  const Entry& e = entries_[(slot & ~kTagMask) - 1];
  const std::string_view bytes = bytes_.view();
  return MarkdownLinkReference{bytes.substr(e.offset + e.labelLength, e.destinationLength),
                               bytes.substr(e.offset + e.labelLength + e.destinationLength, e.titleLength)};
}

}  // namespace ravlin
