// The media registry: embedded media stored once per name, and image link
// targets bound to the medium whose name is their url, whichever of the two
// comes first.
#include "document/media_registry.h"

#include "core/checked.h"
#include "core/digest.h"

namespace ravlin {
namespace {

uint32_t findSlot(const DocumentBuilder& b, std::string_view name) {
  const uint32_t* slot = b.mediaNames.find(name);
  return slot == nullptr ? kNone : *slot;
}

Result<uint32_t> addSlot(DocumentBuilder& b, std::string_view name) {
  RV_TRY_ASSIGN(std::string_view key, copyText(b.scratch, name));
  RV_TRY_ASSIGN(uint32_t slot, pushRecord(b.mediaSlots, MediaNameSlot{}));
  if (auto inserted = b.mediaNames.insert(key, slot); !inserted.ok()) {
    b.mediaSlots.pop();
    return inserted.error();
  }
  return slot;
}

// Resources a reader appended to the Document directly (or that were there
// before binding) count as registered for the name lookup, first one wins,
// as a scan of the resource list in order would find them.
Status indexNewResources(DocumentBuilder& b) {
  const Document& doc = *b.document;
  while (b.mediaIndexed < doc.mediaResources.size()) {
    uint32_t index = b.mediaIndexed;
    std::string_view name = doc.text(doc.mediaResources[index].name);
    uint32_t slot = findSlot(b, name);
    if (slot == kNone) {
      RV_TRY_ASSIGN(slot, addSlot(b, name));
    }
    if (b.mediaSlots[slot].resource == kNone) b.mediaSlots[slot].resource = index;
    b.mediaIndexed = index + 1;
  }
  return kOk;
}

}  // namespace

Status trackImage(DocumentBuilder& b, uint32_t target) {
  Document& doc = *b.document;
  RV_CHECK(target < doc.linkTargets.size());
  RV_TRY(indexNewResources(b));
  std::string_view url = doc.text(doc.linkTargets[target].url);
  uint32_t slotIndex = findSlot(b, url);
  if (slotIndex == kNone) {
    RV_TRY_ASSIGN(slotIndex, addSlot(b, url));
  }
  RV_TRY_ASSIGN(uint32_t link, pushRecord(b.imageLinks, ImageLink{target, kNone}));

  MediaNameSlot& slot = b.mediaSlots[slotIndex];
  LinkTarget& t = doc.linkTargets[target];
  if (slot.resource != kNone) t.resource = slot.resource;
  if (slot.firstImage == kNone) {
    slot.firstImage = link;
    slot.chainResource = t.resource;
    slot.chainUniform = true;
  } else {
    b.imageLinks[slot.lastImage].next = link;
    if (t.resource != slot.chainResource) slot.chainUniform = false;
  }
  slot.lastImage = link;
  return kOk;
}

void bindImageTargets(DocumentBuilder& b, std::string_view name, uint32_t resource) {
  uint32_t slotIndex = findSlot(b, name);
  if (slotIndex == kNone) return;
  MediaNameSlot& slot = b.mediaSlots[slotIndex];
  // A repeated registration of a name would otherwise walk its images again
  // each time.
  if (slot.firstImage == kNone || (slot.chainUniform && slot.chainResource == resource)) return;
  Document& doc = *b.document;
  for (uint32_t link = slot.firstImage; link != kNone; link = b.imageLinks[link].next) {
    doc.linkTargets[b.imageLinks[link].target].resource = resource;
  }
  slot.chainResource = resource;
  slot.chainUniform = true;
}

Result<uint32_t> addMediaResource(DocumentBuilder& b, std::string_view name, std::string_view data,
                                  std::string_view mime) {
  RV_CHECK(!name.empty());
  RV_CHECK(!data.empty());
  RV_TRY(indexNewResources(b));
  uint32_t slot = findSlot(b, name);
  if (slot != kNone && b.mediaSlots[slot].resource != kNone) {
    uint32_t known = b.mediaSlots[slot].resource;
    bindImageTargets(b, name, known);
    return known;
  }

  Document& doc = *b.document;
  if (doc.mediaResources.size() >= b.limits.max_resources) {
    return treeLimitExceeded(b, LimitId::max_resources, uint64_t{doc.mediaResources.size()} + 1);
  }
  if (!byteBudgetAllows(b.resourceBytes, data.size(), b.limits.max_resource_bytes)) {
    return treeLimitExceeded(b, LimitId::max_resource_bytes, addSaturating<uint64_t>(b.resourceBytes, data.size()));
  }
  // Data ranges are 32-bit whatever the limit says.
  if (!byteBudgetAllows(doc.resourceData.size(), data.size(), kMaxAddressableBytes)) {
    return limitExceeded(b, LimitId::max_resource_bytes);
  }

  MediaResource resource;
  RV_TRY_ASSIGN(resource.name, storeText(b, name));
  resource.data = {static_cast<uint32_t>(doc.resourceData.size()), static_cast<uint32_t>(data.size())};
  RV_TRY(doc.resourceData.append(data));
  RV_TRY_ASSIGN(resource.mime, storeText(b, mime));
  resource.kind = MediaResourceKind::embedded;
  blake3Hex(data.data(), data.size(), resource.digest);
  RV_TRY_ASSIGN(uint32_t index, pushRecord(doc.mediaResources, resource));
  b.resourceBytes += data.size();

  if (slot == kNone) {
    RV_TRY_ASSIGN(slot, addSlot(b, name));
  }
  b.mediaSlots[slot].resource = index;
  b.mediaIndexed = index + 1;
  bindImageTargets(b, name, index);
  return index;
}

}  // namespace ravlin
