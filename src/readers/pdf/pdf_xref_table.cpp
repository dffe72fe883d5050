#include "readers/pdf/pdf_xref_table.h"

#include <algorithm>

namespace ravlin {

Status PdfXrefTable::insert(uint32_t number, PdfXrefEntry entry) {
  RV_CHECK(find(number) == nullptr);
  RV_TRY(numbers_.reserve(numbers_.size() + 1));
  entry.present = 1;
  // The array may reach about twice the entries it would then hold, so a
  // scattered number cannot make it large.
  const uint64_t reach = 2 * (uint64_t{numbers_.size()} + 1) + 1024;
  if (number >= dense_.size() && number < reach) {
    const uint64_t grown = std::min<uint64_t>(reach, std::max<uint64_t>(uint64_t{number} + 1, dense_.size() * 3 / 2));
    RV_TRY(dense_.resize(static_cast<size_t>(grown)));
  }
  if (number < dense_.size()) {
    dense_[number] = entry;
  } else {
    RV_TRY(sparse_.insert(number, entry));
  }
  numbers_.pushUnchecked(number);
  return kOk;
}

}  // namespace ravlin
