// The XLSB record layer on any bytes: records walked to the end of the
// stream, each payload read as the readers read it (wide strings, RK
// numbers), with the cursor's promises checked: every record lies inside the
// stream, the position only moves forward and never passes the end, and a
// failed read moves nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/arena.h"
#include "core/utf.h"
#include "core/vec.h"
#include "fuzz_support.h"
#include "core/byte_cursor.h"
#include "readers/ooxml/xlsb_records.h"
#include "readers/sheets/binary_cells.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlin;
  Arena arena;
  ByteCursor stream(std::span<const uint8_t>(data, size));
  for (;;) {
    const uint64_t before = stream.position;
    const XlsbRecord record = nextXlsbRecord(stream);
    FUZZ_CHECK(stream.position <= stream.size, "");
    if (!record.present) {
      FUZZ_CHECK(stream.atEnd(), "");
      break;
    }
    FUZZ_CHECK(stream.position > before, "every record moves the stream");
    FUZZ_CHECK(record.payload.data() >= data && record.payload.data() + record.payload.size() <= data + size, "");
    FUZZ_CHECK(record.payload.data() + record.payload.size() == data + stream.position, "");

    // Wide strings at the offsets the readers use.
    for (uint64_t at : {0, 1, 2, 8, 12}) {
      ByteCursor cursor(record.payload);
      if (!cursor.skip(at)) break;
      ByteBuffer text(&arena);
      const uint64_t start = cursor.position;
      Status read = appendXlsbWideString(cursor, text);
      if (read.ok()) {
        FUZZ_CHECK(isValidUtf8(text.view()), "decoded text is UTF-8");
        FUZZ_CHECK(cursor.position > start && cursor.position <= cursor.size, "");
      } else {
        FUZZ_CHECK(read.error() == Error::Malformed || read.error() == Error::OutOfMemory, "");
        FUZZ_CHECK(cursor.position == start && text.empty(), "a failed read moves nothing");
      }
      text.release();
    }
    if (record.payload.size() >= 12) (void)decodeRkNumber(loadU32(record.payload, 8));
  }
  return 0;
}
