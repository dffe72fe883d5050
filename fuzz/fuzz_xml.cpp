// The XML pull parser: every event of any bytes.
//
// Input layout: one byte choosing the depth limit (1 to 16, or 256), then
// the part.
//
// Properties, for any bytes:
// - reading ends at end_of_input or in one of the parser's own errors;
// - every text, value, name and namespace handed out is valid UTF-8, every
//   start tag has at most 64 attributes, and the depth never passes the
//   limit, rising by one at each start tag that is not self-closing and
//   falling by one at each end tag;
// - a part read to its end, written back as XML from its events, reads
//   again to the same events (adjacent texts merged; names holding a quote,
//   which only the exact tag reading accepts, are left out of this check);
// - a part stopped by the depth limit needs more than that limit, as
//   xmlDepthNeeded measures it, and as much as xmlDepthOf finds in the whole
//   part; read again under what it needs (up to the hard cap) it meets no
//   depth limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "containers/xml_reader.h"
#include "core/arena.h"
#include "core/utf.h"
#include "fuzz_support.h"
#include "support/xml_events.h"

namespace {

using ravlin::Error;
using ravlin::XmlEventKind;
using ravlin::testing::RecordedEvent;

bool holdsQuote(std::string_view s) { return s.find_first_of("\"'") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t maxDepth = data[0] >= 240 ? 256 : 1 + data[0] % 16;
  const std::string_view part(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto xml = ravlin::testing::recordXml(part, maxDepth, 100000);
  const Error e = xml.error;
  FUZZ_CHECK(e == Error::None || e == Error::Malformed || e == Error::DepthLimitExceeded ||
                 e == Error::DoctypeRefused,
             ravlin::errorName(e));
  uint32_t depth = 0;
  bool quoted = false;
  for (const RecordedEvent& ev : xml.events) {
    FUZZ_CHECK(ravlin::isValidUtf8(ev.ns) && ravlin::isValidUtf8(ev.local) && ravlin::isValidUtf8(ev.text), ev.local);
    FUZZ_CHECK(ev.attributes.size() <= ravlin::kMaxXmlAttributes, ev.local);
    quoted = quoted || holdsQuote(ev.local);
    for (const auto& a : ev.attributes) {
      FUZZ_CHECK(ravlin::isValidUtf8(a.ns) && ravlin::isValidUtf8(a.local) && ravlin::isValidUtf8(a.value), a.local);
      quoted = quoted || holdsQuote(a.local);
    }
    if (ev.kind == XmlEventKind::start_element && !ev.selfClosing) ++depth;
    if (ev.kind == XmlEventKind::end_element) --depth;
    FUZZ_CHECK(ev.depthAfter == depth && depth <= maxDepth, ev.local);
  }
  if (e == Error::DepthLimitExceeded) {
    constexpr uint32_t kCap = 4096;
    ravlin::Arena arena;
    ravlin::XmlReader reader;
    ravlin::initXmlReader(reader, arena, part, maxDepth);
    Error stopped = Error::None;
    for (uint32_t events = 0; stopped == Error::None && events < 200000; ++events) {
      auto event = ravlin::nextXmlEvent(reader);
      if (!event.ok()) stopped = event.error();
      else if (event->kind == XmlEventKind::end_of_input) break;
    }
    if (stopped == Error::DepthLimitExceeded) {
      const uint32_t needed = ravlin::xmlDepthNeeded(reader, kCap);
      FUZZ_CHECK(needed > maxDepth, std::to_string(needed));
      FUZZ_CHECK(ravlin::xmlDepthOf(part, kCap) == needed, std::to_string(needed));
      if (needed <= kCap) {
        const auto again = ravlin::testing::recordXml(part, needed, 100000);
        FUZZ_CHECK(again.error != Error::DepthLimitExceeded, std::to_string(needed));
      }
    }
    ravlin::deinitXmlReader(reader);
  }
  if (e != Error::None || xml.events.size() >= 100000 || quoted) return 0;

  const std::string written = ravlin::testing::writeXml(xml.events);
  const auto again = ravlin::testing::recordXml(written, maxDepth);
  FUZZ_CHECK(again.error == Error::None, written);
  FUZZ_CHECK(ravlin::testing::mergedTexts(xml.events) == ravlin::testing::mergedTexts(again.events), written);
  return 0;
}
