// The package containers on generated Office-like inputs:
// - inflate: MB/s of output decoding a 100 MB raw DEFLATE stream of
//   WordprocessingML, and parts of 4 KB to 512 KB, through inflateBounded
//   (libdeflate) and through the same contract on zlib; then each library
//   alone (zlib, libdeflate, and ISA-L when it is installed);
// - XML: MB/s of the pull parser over a 50 MB WordprocessingML part with
//   namespaces, every event and attribute touched, beside expat with
//   namespace processing on the same bytes;
// - ZIP: opening archives of 1,000 to 16,000 entries and finding every name
//   once: the directory and its index cost O(entries); and the first name
//   the directory lacks, which reads every local header once, from memory
//   and from a file (a window of headers per read).
// The header shows the machine: CPU model, cores and load average.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "containers/inflate.h"
#include "containers/inflate_decoders.h"
#include "containers/xml_reader.h"
#include "containers/zip.h"
#include "core/arena.h"

#include <libdeflate.h>
#if defined(RAVLIN_BENCH_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace ravlin {
namespace {

// --- the machine

std::string cpuModel() {
  // Only the first "model name" line counts; the text after its ": " is returned, and "unknown"
  // when the file can't be read or holds no such line.
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// A namespace-scope initializer runs before main, so the model is in the benchmark library's
// context header for every run; the bool only exists to trigger the call and is never read.
[[maybe_unused]] const bool kContext = [] {
  benchmark::AddCustomContext("cpu_model", cpuModel());
  return true;
}();

// --- inputs

const char* const kWords[] = {"the",     "report",  "of",     "quarterly", "revenue", "and",      "a",
                              "growth",  "in",      "régions", "naïve",    "data",    "to",       "for",
                              "markets", "analysis", "über",   "with",      "is",      "numbers",  "2024",
                              "Zürich",  "on",      "customer", "service",  "€42",     "R&D",      "plan"};

// A Word body as Word writes it: the root declaring the usual thirty-odd
// namespaces, paragraphs with properties, runs with formatting, text with
// xml:space, an escaped "&" now and then, bookmarks, hyperlinks, tables.
std::string makeDocumentXml(size_t bytes) {
  // A fixed seed makes the document, and so every size and ratio the benchmarks report, the same
  // on every run.
  std::mt19937 rng(7);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
      "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\" "
      "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\" "
      "xmlns:wpi=\"http://schemas.microsoft.com/office/word/2010/wordprocessingInk\" "
      "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
      "mc:Ignorable=\"w14 w15 wp14\"><w:body>";
  // Draws n words joined by single spaces; "R&D" is written as "R&amp;D" so the XML stays
  // well-formed and parsers meet an entity reference now and then.
  auto words = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i != 0) s += ' ';
      std::string w = kWords[rng() % std::size(kWords)];
      if (w == "R&D") w = "R&amp;D";
      s += w;
    }
    return s;
  };
  // One w:r element: a quarter of runs (the caller passes rng() % 4 == 0) get bold and size
  // properties, the rest fonts and language; the text holds 2 + rng() % 9, so 2 to 10, words plus
  // a trailing space kept by xml:space.
  auto run = [&](bool bold) {
    std::string s = "<w:r w:rsidRPr=\"00A41B2C\">";
    if (bold) s += "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr>";
    else s += "<w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:lang w:val=\"en-GB\"/></w:rPr>";
    s += "<w:t xml:space=\"preserve\">" + words(2 + static_cast<int>(rng() % 9)) + " </w:t></w:r>";
    return s;
  };
  uint32_t id = 0;
  // The check runs before each paragraph or table, so the result passes the target by up to one of
  // them plus the closing section and root tags.
  while (out.size() < bytes) {
    // kind is 0 to 19: 0 gives a 3×3 table (one time in twenty), 1 a Heading1 paragraph, 2 a
    // bookmark around the runs, 3 an extra hyperlink run; every other value is a plain justified
    // paragraph.
    const uint32_t kind = rng() % 20;
    if (kind == 0) {
      out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
      for (int r = 0; r < 3; ++r) {
        out += "<w:tr w:rsidR=\"00C2D3E4\">";
        for (int c = 0; c < 3; ++c) {
          out += "<w:tc><w:tcPr><w:tcW w:w=\"3005\" w:type=\"dxa\"/></w:tcPr><w:p>" + run(false) + "</w:p></w:tc>";
        }
        out += "</w:tr>";
      }
      out += "</w:tbl>";
      // Tables are emitted without a surrounding w:p, so the paragraph code below is skipped.
      continue;
    }
    out += "<w:p w14:paraId=\"1A2B3C4D\" w14:textId=\"77777777\" w:rsidR=\"00B1C2D3\" w:rsidRDefault=\"00B1C2D3\">";
    out += kind == 1 ? "<w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>"
                     : "<w:pPr><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/><w:jc w:val=\"both\"/></w:pPr>";
    if (kind == 2) {
      // id advances only at the matching bookmarkEnd below, so start and end in one paragraph
      // carry the same number, e.g. w:id="4" and w:name="_Toc4".
      out += "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"_Toc" + std::to_string(id) + "\"/>";
    }
    const int runs = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < runs; ++i) out += run(rng() % 4 == 0);
    // The relationship id cycles through rId0 to rId49; id only moves on bookmarks, so consecutive
    // hyperlinks can share one.
    if (kind == 3) out += "<w:hyperlink r:id=\"rId" + std::to_string(id % 50) + "\" w:history=\"1\">" + run(false) + "</w:hyperlink>";
    if (kind == 2) out += "<w:bookmarkEnd w:id=\"" + std::to_string(id++) + "\"/>";
    out += "</w:p>";
  }
  out += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
  return out;
}

// Built on the first call and kept for the process, so the 50 MB generation happens once and is
// shared by the inflate and XML benchmarks, outside their timed loops.
const std::string& documentXml() {
  static const std::string xml = makeDocumentXml(50'000'000);
  return xml;
}

// Two copies back to back give about 100 MB; the result is never parsed, only compressed, so two
// root elements in a row do no harm.
const std::string& inflatedText() {
  static const std::string text = [] {
    std::string s = documentXml();
    s += documentXml();
    return s;
  }();
  return text;
}

// Raw DEFLATE at zlib's default level, as office suites write their parts.
std::vector<uint8_t> deflateRaw(std::string_view text) {
  // Negative window bits (-15) select raw DEFLATE, with no zlib header or trailer, matching the
  // Raw framing and the -15 the decoders below use.
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so a single deflate call with Z_FINISH can finish the stream;
  // total_out then trims it to the real length.
  std::vector<uint8_t> bytes(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = bytes.data();
  z.avail_out = static_cast<uInt>(bytes.size());
  deflate(&z, Z_FINISH);
  bytes.resize(z.total_out);
  deflateEnd(&z);
  return bytes;
}

const std::vector<uint8_t>& deflatedText() {
  static const std::vector<uint8_t> out = deflateRaw(inflatedText());
  return out;
}

// A fresh output block per decode, as a reader gets: its pages are touched
// for the first time by the decoder, whichever decoder it is.
std::unique_ptr<uint8_t[]> freshOutput(size_t bytes) { return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]); }

// Output bytes times iterations, so the library reports MB/s of decompressed output, not of
// compressed input.
void setOutputBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// --- inflate

// range(0): 1 passes the declared size as the ZIP reader does, 0 passes
// none, as for a PDF stream.
void inflateWhole(benchmark::State& state, InflateDecoder decoder) {
  // expected is the exact decoded size; with range(0) == 1 it is also passed as the size hint,
  // otherwise the hint is 0.
  const auto& in = deflatedText();
  const size_t expected = inflatedText().size();
  const uint64_t hint = state.range(0) != 0 ? expected : 0;
  for (auto _ : state) {
    Arena arena;
    // A new Arena per iteration keeps the decoder's allocation inside the timed loop; the bound is
    // one byte above the known size.
    auto out = inflateBoundedWith(decoder, arena, in, InflateFraming::Raw, expected + 1, hint);
    if (!out.ok() || out->size() != expected) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out->data());
  }
  setOutputBytes(state, expected);
  // ratio is decoded size over compressed size, e.g. 100 MB out of 10 MB in reads as 10.
  state.counters["ratio"] = static_cast<double>(expected) / static_cast<double>(in.size());
}
void BM_InflateBounded(benchmark::State& state) { inflateWhole(state, InflateDecoder::libdeflate); }
void BM_InflateBoundedOnZlib(benchmark::State& state) { inflateWhole(state, InflateDecoder::zlib); }
// Each decoder runs twice, Arg(1) with the declared size and Arg(0) without; real time, in
// milliseconds.
BENCHMARK(BM_InflateBounded)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateBoundedOnZlib)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Parts from a few KB (relationship, style and settings parts, where the
// decoder's set-up counts) to half a MB, with their declared sizes.
void inflateParts(benchmark::State& state, InflateDecoder decoder) {
  // The part is a byte prefix of the document, often cut mid-element, which is harmless since it
  // is only compressed; compression happens once, before the timed loop.
  const std::string part = documentXml().substr(0, static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> in = deflateRaw(part);
  for (auto _ : state) {
    Arena arena;
    // The 1 MiB bound (1 << 20) is above the largest part size, 512000, so no part is cut short by
    // it.
    auto out = inflateBoundedWith(decoder, arena, in, InflateFraming::Raw, 1 << 20, part.size());
    if (!out.ok() || out->size() != part.size()) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out->data());
  }
  setOutputBytes(state, part.size());
}
void BM_InflateBoundedParts(benchmark::State& state) { inflateParts(state, InflateDecoder::libdeflate); }
void BM_InflateBoundedPartsOnZlib(benchmark::State& state) { inflateParts(state, InflateDecoder::zlib); }
BENCHMARK(BM_InflateBoundedParts)->Arg(4000)->Arg(32000)->Arg(128000)->Arg(512000);
BENCHMARK(BM_InflateBoundedPartsOnZlib)->Arg(4000)->Arg(32000)->Arg(128000)->Arg(512000);

// zlib alone: one inflate call into a buffer of the right size.
void BM_InflateZlib(benchmark::State& state) {
  // The same stream and size as inflateWhole, without the arena or the bounded contract, so the
  // difference between them is the wrapper's cost.
  const auto& in = deflatedText();
  const size_t expected = inflatedText().size();
  for (auto _ : state) {
    auto out = freshOutput(expected);
    z_stream z{};
    // Raw DEFLATE again; since the output buffer is exactly expected bytes, one inflate call with
    // Z_FINISH must end in Z_STREAM_END.
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(expected);
    if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != expected) state.SkipWithError("zlib failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.get());
  }
  setOutputBytes(state, expected);
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InflateLibdeflate(benchmark::State& state) {
  const auto& in = deflatedText();
  const size_t expected = inflatedText().size();
  // The decompressor is allocated once, outside the loop, and reused; each call decodes the whole
  // buffer and must fill exactly expected bytes.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    auto out = freshOutput(expected);
    size_t got = 0;
    if (libdeflate_deflate_decompress(d, in.data(), in.size(), out.get(), expected, &got) != LIBDEFLATE_SUCCESS ||
        got != expected) {
      state.SkipWithError("libdeflate failed");
    }
    benchmark::DoNotOptimize(out.get());
  }
  libdeflate_free_decompressor(d);
  setOutputBytes(state, expected);
}
BENCHMARK(BM_InflateLibdeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(RAVLIN_BENCH_ISAL)
void BM_InflateIsal(benchmark::State& state) {
  const auto& in = deflatedText();
  const size_t expected = inflatedText().size();
  // The state lives on the heap and is reset by isal_inflate_init every iteration; ISAL_DEFLATE
  // selects raw DEFLATE, and success also needs the final block reached.
  auto* s = new inflate_state;
  for (auto _ : state) {
    auto out = freshOutput(expected);
    isal_inflate_init(s);
    s->crc_flag = ISAL_DEFLATE;
    s->next_in = const_cast<uint8_t*>(in.data());
    s->avail_in = static_cast<uint32_t>(in.size());
    s->next_out = out.get();
    s->avail_out = static_cast<uint32_t>(expected);
    if (isal_inflate(s) != ISAL_DECOMP_OK || s->block_state != ISAL_BLOCK_FINISH || s->total_out != expected) {
      state.SkipWithError("isa-l failed");
    }
    benchmark::DoNotOptimize(out.get());
  }
  delete s;
  setOutputBytes(state, expected);
}
BENCHMARK(BM_InflateIsal)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// --- XML

void BM_XmlPullParser(benchmark::State& state) {
  const std::string& xml = documentXml();
  uint64_t events = 0;
  for (auto _ : state) {
    Arena arena;
    XmlReader reader;
    // A fresh Arena and reader per pass, so setup is timed along with the parse.
    initXmlReader(reader, arena, xml, 256);
    uint64_t sum = 0;
    // Reset each pass, so the "events" counter reports the count of one pass over the document.
    events = 0;
    for (;;) {
      auto e = nextXmlEvent(reader);
      if (!e.ok()) {
        state.SkipWithError("the parser failed");
        break;
      }
      if (e->kind == XmlEventKind::end_of_input) break;
      ++events;
      // What a reader looks at: the name, each attribute, the text.
      sum += e->name.local.size() + e->name.ns.size() + e->text.size();
      for (const XmlAttribute& a : e->attributes) sum += a.name.local.size() + a.value.size();
    }
    // The reader is torn down before the arena it was given goes out of scope at the end of the
    // iteration.
    deinitXmlReader(reader);
    benchmark::DoNotOptimize(sum);
  }
  setOutputBytes(state, xml.size());
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_XmlPullParser)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same checksum and event count as the pull-parser loop, carried through expat's user-data
// pointer.
struct ExpatCount {
  uint64_t sum = 0;
  uint64_t events = 0;
};

// expat passes attributes as a null-terminated array of name, value pairs, hence the step of two.
void XMLCALL expatStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* c = static_cast<ExpatCount*>(data);
  ++c->events;
  c->sum += std::strlen(name);
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) c->sum += std::strlen(a[0]) + std::strlen(a[1]);
}
void XMLCALL expatEnd(void* data, const XML_Char* name) {
  auto* c = static_cast<ExpatCount*>(data);
  ++c->events;
  c->sum += std::strlen(name);
}
// expat may split one text run over several calls, so this count can differ from the pull parser's
// even on the same bytes.
void XMLCALL expatText(void* data, const XML_Char*, int length) {
  auto* c = static_cast<ExpatCount*>(data);
  ++c->events;
  c->sum += static_cast<uint64_t>(length);
}

// expat with namespace processing (names arrive as "uri local"), the same
// work per event.
void BM_XmlExpat(benchmark::State& state) {
  const std::string& xml = documentXml();
  uint64_t events = 0;
  for (auto _ : state) {
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    ExpatCount count;
    XML_SetUserData(p, &count);
    XML_SetElementHandler(p, expatStart, expatEnd);
    XML_SetCharacterDataHandler(p, expatText);
    // The whole 50 MB is parsed in one call marked final; the size fits the int length expat
    // takes.
    if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat failed");
    }
    XML_ParserFree(p);
    // Only the last pass's count survives, which is the same for every pass.
    events = count.events;
    benchmark::DoNotOptimize(count.sum);
  }
  setOutputBytes(state, xml.size());
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_XmlExpat)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- ZIP

// An archive of `count` stored entries named as a large deck's parts are.
std::string makeArchive(uint32_t count) {
  // Entries are stored (method and CRC fields left zero) with 16-byte data, so each size and name
  // length fits the one low byte written; e.g. entry 5 has a 32-byte name and takes 30 + 32 + 16 =
  // 78 bytes of body.
  std::string body, directory;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = "ppt/slides/_rels/slide" + std::to_string(i) + ".xml.rels";
    const std::string data = "<Relationships/>";
    const auto offset = static_cast<uint32_t>(body.size());
    // Local header: signature, sizes at offsets 18 and 22, name length at 26.
    uint8_t local[30] = {0x50, 0x4b, 0x03, 0x04};
    local[18] = local[22] = static_cast<uint8_t>(data.size());
    local[26] = static_cast<uint8_t>(name.size());
    body.append(reinterpret_cast<const char*>(local), sizeof local);
    body += name + data;
    // Central entry: sizes at 20 and 24, name length at 28, the local header's offset at 42.
    uint8_t central[46] = {0x50, 0x4b, 0x01, 0x02};
    central[20] = central[24] = static_cast<uint8_t>(data.size());
    central[28] = static_cast<uint8_t>(name.size());
    std::memcpy(central + 42, &offset, 4);
    directory.append(reinterpret_cast<const char*>(central), sizeof central);
    directory += name;
  }
  // End record: entry counts at 8 and 10, directory size at 12, directory offset at 16; the counts
  // are 16-bit, which caps count at 65535.
  uint8_t end[22] = {0x50, 0x4b, 0x05, 0x06};
  const auto entries = static_cast<uint16_t>(count);
  const auto size = static_cast<uint32_t>(directory.size());
  const auto offset = static_cast<uint32_t>(body.size());
  std::memcpy(end + 8, &entries, 2);
  std::memcpy(end + 10, &entries, 2);
  std::memcpy(end + 12, &size, 4);
  std::memcpy(end + 16, &offset, 4);
  return body + directory + std::string(reinterpret_cast<const char*>(end), sizeof end);
}

void BM_ZipOpenAndFindAll(benchmark::State& state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::string bytes = makeArchive(count);
  std::vector<std::string> names;
  // Names are built before the timed loop, so only the open and one lookup per entry are measured.
  for (uint32_t i = 0; i < count; ++i) names.push_back("ppt/slides/_rels/slide" + std::to_string(i) + ".xml.rels");
  const InputSource source =
      InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "deck.pptx");
  for (auto _ : state) {
    Arena arena;
    auto archive = openZipArchive(arena, source, count, 1024);
    if (!archive.ok()) {
      state.SkipWithError("open failed");
      break;
    }
    for (const std::string& name : names) benchmark::DoNotOptimize(findZipEntry(*archive, name));
  }
  // Items are entries, so the report reads as entries opened and found per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_ZipOpenAndFindAll)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);

// The context points at a file descriptor; pread takes an absolute offset and leaves the file
// position alone, and a short count is returned as is, with a negative result becoming
// Error::InputOutput.
Result<size_t> preadSource(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
  const ssize_t n = pread(*static_cast<int*>(context), buffer, length, static_cast<off_t>(offset));
  if (n < 0) return Error::InputOutput;
  return static_cast<size_t>(n);
}

// Opens the archive and looks up a name it does not hold: the local header
// of every entry is read once.
void zipFirstMiss(benchmark::State& state, bool fromFile) {
  const auto count = static_cast<uint32_t>(state.range(0));
  const std::string bytes = makeArchive(count);
  // mkstemp replaces the XXXXXX in place and opens the file, so path names the file for the unlink
  // at the end.
  char path[] = "/tmp/ravlin-bench-zip-XXXXXX";
  int fd = -1;
  InputSource source =
      InputSource::memory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "deck.pptx");
  if (fromFile) {
    fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("temporary file");
      return;
    }
    // The source keeps a pointer to fd, which stays in scope until it is closed after the loop.
    source = InputSource::openFile(SourceFile{preadSource, &fd, bytes.size()}, "deck.pptx");
  }
  for (auto _ : state) {
    Arena arena;
    auto archive = openZipArchive(arena, source, count, 1024);
    // "ppt/presentation.xml" is never among the generated names, so a correct lookup yields null;
    // any entry found is treated as an error.
    auto found = archive.ok() ? findZipEntry(*archive, "ppt/presentation.xml") : Result<const ZipEntry*>(nullptr);
    if (!archive.ok() || !found.ok() || *found != nullptr) {
      state.SkipWithError("open or lookup failed");
      break;
    }
  }
  if (fd >= 0) {
    close(fd);
    unlink(path);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
void BM_ZipFirstMissMemory(benchmark::State& state) { zipFirstMiss(state, false); }
void BM_ZipFirstMissFile(benchmark::State& state) { zipFirstMiss(state, true); }
// 65535 is the most the 16-bit entry count in the end record can hold.
BENCHMARK(BM_ZipFirstMissMemory)->Arg(1000)->Arg(16000)->Arg(65535)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZipFirstMissFile)->Arg(1000)->Arg(16000)->Arg(65535)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ravlin
