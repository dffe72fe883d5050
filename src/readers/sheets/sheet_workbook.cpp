/*
 * Keeps a workbook's custom number formats by id in `scratch`, and answers a lookup with the
 * custom format or else the built-in one.
 */
#include "readers/sheets/sheet_workbook.h"

namespace ravlin {

SheetWorkbook::SheetWorkbook(ReaderInput& in)
    : input(in),
      scratch(in.arena->backing()),
      partArena(in.arena->backing()),
      rowArena(in.arena->backing()),
      strings(&scratch),
      styleFormats(&scratch) {
  numberFormats.bind(&scratch, randomHashSeed());
}

Status SheetWorkbook::setNumberFormat(uint32_t id, SheetNumberFormat format) {
  // The code is read from a part released before the cells are shown.
  RV_TRY_ASSIGN(format.code, copyText(scratch, format.code));
  // The code is copied before the lookup, so a replaced format's code also lives in `scratch`; a
  // repeated id keeps the last format set.
  if (SheetNumberFormat* known = numberFormats.find(id)) {
    *known = format;
    return kOk;
  }
  return numberFormats.insert(id, format).status();
}

SheetNumberFormat SheetWorkbook::numberFormat(uint32_t id) const {
  const SheetNumberFormat* custom = numberFormats.find(id);
  // Custom formats shadow the built-in ones, so a workbook can redefine a built-in id.
  return custom != nullptr ? *custom : builtinFormat(id);
}

}  // namespace ravlin
