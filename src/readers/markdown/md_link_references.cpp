#include "readers/markdown/md_link_references.h"

#include "core/check.h"

namespace ravlin {

MarkdownLinkReferences::MarkdownLinkReferences(Arena& arena)
    : arena_(arena), bytes_(&arena), entries_(&arena) {}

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

// Of several definitions of a label, the index keeps the first.
Status MarkdownLinkReferences::seal() {
  RV_CHECK(!sealed_);
  sealed_ = true;
  return buildNameIndex(arena_, index_, entries_.size(), [&](size_t i) { return labelOf(i); });
}

std::optional<MarkdownLinkReference> MarkdownLinkReferences::find(std::string_view label) const {
  RV_CHECK(sealed_);
  const uint32_t found = findInNameIndex(index_, label, [&](size_t i) { return labelOf(i); });
  if (found == kNotIndexed) return std::nullopt;
  const Entry& e = entries_[found];
  const std::string_view bytes = bytes_.view();
  return MarkdownLinkReference{bytes.substr(e.offset + e.labelLength, e.destinationLength),
                               bytes.substr(e.offset + e.labelLength + e.destinationLength, e.titleLength)};
}

}  // namespace ravlin
