/*
 * Records the length of each Document list, tests whether any length has moved since, and cuts
 * each list back to a recorded length; each of the three walks covers the blocks, the inlines and
 * every side list named by RV_DOCUMENT_SIDE_LISTS.
 */
#include "document/document_lengths.h"

namespace ravlin {

DocumentLengths snapshotLengths(const Document& doc) {
  DocumentLengths s;
  s.blocks = doc.blocks.size();
  s.inlines = doc.inlines.size();
#define RV_TAKE_LENGTH(name) s.name = doc.name.size();
  RV_DOCUMENT_SIDE_LISTS(RV_TAKE_LENGTH)
#undef RV_TAKE_LENGTH
  return s;
}

bool unchangedSince(const Document& doc, const DocumentLengths& s) {
  bool same = doc.blocks.size() == s.blocks && doc.inlines.size() == s.inlines;
// The first differing length leaves `same` false for every later list.
#define RV_COMPARE_LENGTH(name) same = same && doc.name.size() == s.name;
  RV_DOCUMENT_SIDE_LISTS(RV_COMPARE_LENGTH)
#undef RV_COMPARE_LENGTH
  return same;
}

void rollbackDocument(Document& doc, const DocumentLengths& s) {
  doc.blocks.truncate(s.blocks);
  doc.inlines.truncate(s.inlines);
#define RV_TRUNCATE_LIST(name) doc.name.truncate(s.name);
  RV_DOCUMENT_SIDE_LISTS(RV_TRUNCATE_LIST)
#undef RV_TRUNCATE_LIST
}

}  // namespace ravlin
