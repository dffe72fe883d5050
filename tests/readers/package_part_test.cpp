// What the package readers cost on an archive whose directory makes a small
// file look large: memory follows the file's size, not what its headers
// claim.
#include <gtest/gtest.h>

#include <string>

#include "readers/epub/epub_reader.h"
#include "readers/ooxml/docx_reader.h"
#include "support/failing_allocator.h"
#include "support/reader_run.h"
#include "support/scripted_file.h"
#include "support/stored_zip.h"

namespace ravlin {
namespace {

using testing::putLittleEndian;

// `count` directory records, each with a short name of its own, all pointing
// at one empty local header whose name is `localNameBytes` bytes long and
// none of theirs. The first name the directory lacks (an EPUB's
// encryption part, a DOCX's content types) makes the reader look at that
// header once for each record.
std::string sharedLongLocalName(uint32_t count, uint16_t localNameBytes) {
  std::string out;
  putLittleEndian(out, 0x04034b50, 4);
  putLittleEndian(out, 20, 2);  // version needed
  out.append(20, '\0');        // flags, method, time, date, CRC-32 and sizes of no data
  putLittleEndian(out, localNameBytes, 2);
  putLittleEndian(out, 0, 2);
  out.append(localNameBytes, 'n');
  const uint64_t directoryOffset = out.size();
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(1000000 + i);
    putLittleEndian(out, 0x02014b50, 4);
    putLittleEndian(out, 20, 2);
    putLittleEndian(out, 20, 2);
    out.append(20, '\0');  // flags, method, time, date, CRC-32 and sizes
    putLittleEndian(out, name.size(), 2);
    out.append(16, '\0');  // extra, comment, disk, attributes, local header at 0
    out += name;
  }
  const uint64_t directorySize = out.size() - directoryOffset;
  putLittleEndian(out, 0x06054b50, 4);
  out.append(4, '\0');  // disk numbers
  putLittleEndian(out, count, 2);
  putLittleEndian(out, count, 2);
  putLittleEndian(out, directorySize, 4);
  putLittleEndian(out, directoryOffset, 4);
  putLittleEndian(out, 0, 2);
  return out;
}

TEST(PackageReaders, ALocalHeaderSharedByEveryEntryCostsAboutTheFileSize) {
  // A 282 KB file of 4,096 records once took 275 MB here as an EPUB or a
  // DOCX: each record's view of the header copied its 64 KiB name. With
  // both budgets raised, 65,535 records would have taken 4 GiB.
  Limits raised;
  raised.max_archive_entries = 65535;
  raised.max_entry_name_bytes = 65535;
  struct Case {
    const char* name;
    Status (*read)(ReaderInput&);
    uint32_t records;
    Limits limits;
    const char* refusal;
  };
  const Case cases[] = {
      {"shared.epub", readEpub, 4096, Limits{}, "epub.missing-container"},
      {"shared.docx", readDocx, 4096, Limits{}, "docx.missing-document-part"},
      {"shared.epub", readEpub, 65535, raised, "epub.missing-container"},
      {"shared.docx", readDocx, 65535, raised, "docx.missing-document-part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.records) + " records");
    testing::ScriptedFile file;
    file.data = sharedLongLocalName(c.records, 65535);
    testing::FailingAllocator counting;
    {
      testing::ReaderRun run(c.limits, counting.allocator());
      run.input.source = InputSource::openFile(file.source(), c.name);
      EXPECT_EQ(c.read(run.input).error(), Error::Malformed);
      EXPECT_EQ(run.codes(), std::vector<std::string>{c.refusal});
    }
    EXPECT_LT(counting.peakBytes(), 3 * file.data.size()) << file.data.size() << " bytes of file";
  }
}

}  // namespace
}  // namespace ravlin
