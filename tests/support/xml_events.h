// The events of an XML part as plain values, in a compact text form for
// table tests, and written back as XML for the round-trip property (shared
// by the unit tests and the XML fuzz target).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/xml_reader.h"
#include "core/arena.h"

namespace ravlin::testing {

struct RecordedAttribute {
  std::string ns;
  std::string local;
  std::string value;
  bool operator==(const RecordedAttribute&) const = default;
};

struct RecordedEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  std::string ns;
  std::string local;
  std::vector<RecordedAttribute> attributes;
  bool selfClosing = false;
  std::string text;
  uint32_t depthAfter = 0;
  bool operator==(const RecordedEvent&) const = default;
};

struct RecordedXml {
  std::vector<RecordedEvent> events;  // end_of_input not included
  Error error = Error::None;          // what ended the reading, if not end_of_input
};

inline RecordedXml recordXml(std::string_view input, uint32_t maxDepth = 256, size_t maxEvents = SIZE_MAX) {
  RecordedXml out;
  Arena arena;
  XmlReader reader;
  initXmlReader(reader, arena, input, maxDepth);
  while (out.events.size() < maxEvents) {
    Result<XmlEvent> next = nextXmlEvent(reader);
    if (!next.ok()) {
      out.error = next.error();
      break;
    }
    const XmlEvent& e = *next;
    if (e.kind == XmlEventKind::end_of_input) break;
    RecordedEvent r;
    r.kind = e.kind;
    r.ns = std::string(e.name.ns);
    r.local = std::string(e.name.local);
    for (const XmlAttribute& a : e.attributes) {
      r.attributes.push_back({std::string(a.name.ns), std::string(a.name.local), std::string(a.value)});
    }
    r.selfClosing = e.selfClosing;
    r.text = std::string(e.text);
    r.depthAfter = reader.depth;
    out.events.push_back(std::move(r));
  }
  deinitXmlReader(reader);
  return out;
}

// "<a>", "<{ns}a {}x=1/>" (self-closing), "</a>", "[text]", and "!Error" at
// the end when reading failed. Names show their namespace in braces when
// they have one.
inline std::string describeXml(const RecordedXml& xml) {
  auto qualified = [](const std::string& ns, const std::string& local) {
    return ns.empty() ? local : "{" + ns + "}" + local;
  };
  std::string s;
  for (const RecordedEvent& e : xml.events) {
    switch (e.kind) {
      case XmlEventKind::start_element:
        s += "<" + qualified(e.ns, e.local);
        for (const RecordedAttribute& a : e.attributes) s += " " + qualified(a.ns, a.local) + "=" + a.value;
        s += e.selfClosing ? "/>" : ">";
        break;
      case XmlEventKind::end_element:
        s += "</" + qualified(e.ns, e.local) + ">";
        break;
      case XmlEventKind::text:
        s += "[" + e.text + "]";
        break;
      case XmlEventKind::end_of_input:
        break;
    }
  }
  if (xml.error != Error::None) s += "!" + std::string(errorName(xml.error));
  return s;
}

inline std::string describeXml(std::string_view input, uint32_t maxDepth = 256) {
  return describeXml(recordXml(input, maxDepth));
}

// Adjacent texts as one, empty ones gone: what survives writing the events
// out again, where nothing separates two texts.
inline std::vector<RecordedEvent> mergedTexts(const std::vector<RecordedEvent>& events) {
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : events) {
    if (e.kind == XmlEventKind::text) {
      if (e.text.empty()) continue;
      if (!out.empty() && out.back().kind == XmlEventKind::text) {
        out.back().text += e.text;
        continue;
      }
    }
    out.push_back(e);
  }
  return out;
}

inline std::string escapeXml(std::string_view text, bool inValue) {
  std::string s;
  for (char c : text) {
    if (c == '&') s += "&amp;";
    else if (c == '<') s += "&lt;";
    else if (inValue && c == '"') s += "&quot;";
    else s += c;
  }
  return s;
}

// The events written as XML that reads back to the same events (texts
// merged): every element and attribute gets a prefix of its own declared on
// its start tag, bound to its namespace (the empty one included), so that
// any local name, one with a ":" too, reads back unchanged.
inline std::string writeXml(const std::vector<RecordedEvent>& events) {
  std::string s;
  for (const RecordedEvent& e : events) {
    switch (e.kind) {
      case XmlEventKind::start_element:
        s += "<e:" + e.local + " xmlns:e=\"" + escapeXml(e.ns, true) + "\"";
        for (size_t i = 0; i < e.attributes.size(); ++i) {
          const RecordedAttribute& a = e.attributes[i];
          const std::string prefix = "a" + std::to_string(i);
          s += " xmlns:" + prefix + "=\"" + escapeXml(a.ns, true) + "\" " + prefix + ":" + a.local + "=\"" +
               escapeXml(a.value, true) + "\"";
        }
        s += e.selfClosing ? "/>" : ">";
        break;
      case XmlEventKind::end_element:
        s += "</e:" + e.local + ">";
        break;
      case XmlEventKind::text:
        s += escapeXml(e.text, false);
        break;
      case XmlEventKind::end_of_input:
        break;
    }
  }
  return s;
}

}  // namespace ravlin::testing
