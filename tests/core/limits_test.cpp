#include "core/limits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "core/formats.h"
#include "core/json_value.h"

namespace ravlin {
namespace {

Result<Limits> decode(std::string_view text) {
  static Arena arena;
  auto parsed = parseJsonValue(arena, text, 1 << 20, 16);
  EXPECT_TRUE(parsed.ok()) << text;
  return decodeLimits(*parsed);
}

TEST(Limits, DecodeTable) {
  struct Case {
    std::string_view json;
    bool accepted;
  };
  const Case cases[] = {
      {"null", true},
      {"{}", true},
      {R"({"max_depth":4096})", true},
      {R"({"max_depth":4097})", false},
      {R"({"max_depth":0})", false},
      {R"({"max_depth":-1})", false},
      {R"({"max_depth":"8"})", false},
      {R"({"max_depth":8.0})", false},
      {R"({"max_depth":1e1})", false},
      {R"({"max_xml_depth":4097})", false},
      {R"({"max_lowering_alternatives":64})", true},
      {R"({"max_lowering_alternatives":65})", false},
      {R"({"max_nodes":4294967295})", true},
      {R"({"max_nodes":4294967296})", false},
      {R"({"max_input_bytes":9223372036854775807})", true},
      {R"({"max_input_bytes":9223372036854775808})", false},
      {R"({"max_media_files":1})", false},
      {R"({"MAX_DEPTH":1})", false},
      {"[]", false},
      {"5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.json).ok(), c.accepted) << c.json;
}

TEST(Limits, DecodedValuesReplaceDefaultsById) {
  auto limits = decode(R"({"max_output_bytes":7,"max_report_samples":9})");
  ASSERT_TRUE(limits.ok());
  EXPECT_EQ(limitValue(*limits, LimitId::max_output_bytes), 7u);
  EXPECT_EQ(limits->max_report_samples, 9u);
  EXPECT_EQ(limits->max_depth, 256u);
  // Every default equals its table entry.
  Limits defaults;
  for (uint32_t i = 0; i < kLimitCount; ++i) {
    auto id = static_cast<LimitId>(i);
    EXPECT_EQ(limitValue(defaults, id), limitInfo(id).fallback) << limitInfo(id).name;
  }
}

// The largest value a request may give each limit is what decoding lets
// through, and a suggestion never passes it or the component's ceiling.
TEST(Limits, MaximaAndSuggestions) {
  for (uint32_t i = 0; i < kLimitCount; ++i) {
    const auto id = static_cast<LimitId>(i);
    const LimitInfo& info = limitInfo(id);
    const uint64_t most = limitMaximum(id);
    SCOPED_TRACE(std::string(info.name));
    EXPECT_EQ(most, info.hardCap != 0 ? info.hardCap : info.bits == 32 ? 4294967295u : 9223372036854775807u);
    EXPECT_EQ(suggestedLimit(id, most), most);
  }
  struct Case {
    LimitId id;
    uint64_t value, ceiling, suggestion;
  };
  const Case cases[] = {
      {LimitId::max_nodes, 16777216, UINT64_MAX, 33554432},
      {LimitId::max_nodes, 3000000000u, UINT64_MAX, 4294967295u},  // 32 bits
      {LimitId::max_depth, 3000, UINT64_MAX, 4096},                 // the hard cap
      {LimitId::max_depth, 256, UINT64_MAX, 4096},                  // a capped limit: the cap at once
      {LimitId::max_xml_depth, 256, UINT64_MAX, 4096},
      {LimitId::max_lowering_alternatives, 2, UINT64_MAX, 64},
      {LimitId::max_depth, 256, 1000, 1000},                        // no more than the ceiling
      {LimitId::max_depth, 4096, UINT64_MAX, 4096},
      {LimitId::max_decoded_text_bytes, 268435456, 4294967295u, 536870912},
      {LimitId::max_decoded_text_bytes, 3000000000u, 4294967295u, 4294967295u},
      {LimitId::max_decoded_text_bytes, 9000000000u, 4294967295u, 9000000000u},  // past the ceiling already
      {LimitId::max_input_bytes, 9223372036854775807u, UINT64_MAX, 9223372036854775807u},
      {LimitId::max_input_bytes, 5000000000000000000u, UINT64_MAX, 9223372036854775807u},
      {LimitId::max_output_bytes, 1, UINT64_MAX, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggestedLimit(c.id, c.value, c.ceiling), c.suggestion) << limitInfo(c.id).name << " " << c.value;
  }
}

// A reader that said how far it got is given the value its whole input
// needs at that rate, with a quarter more, so that one retry is enough.
TEST(Limits, SuggestionsScaleWithWhatWasRead) {
  struct Case {
    LimitId id;
    uint64_t value, ceiling, read, size, suggestion;
    uint64_t used = 0;  // what the refused step asked for, when said
  };
  const Case cases[] = {
      {LimitId::max_nodes, 16777216, UINT64_MAX, 10000000, 100000000, 209715200},  // ten times, and a quarter
      {LimitId::max_nodes, 1000, UINT64_MAX, 333, 1000, 3755},                     // rounded up
      {LimitId::max_nodes, 1000, UINT64_MAX, 900, 1000, 2000},                     // at least twice
      {LimitId::max_nodes, 1000, UINT64_MAX, 0, 1000, 2000},                       // nothing read: twice
      {LimitId::max_nodes, 1000, UINT64_MAX, 1000, 1000, 2000},                    // stopped at the end
      {LimitId::max_nodes, 16777216, UINT64_MAX, 1, 9223372036854775807u, 4294967295u},  // 32 bits
      {LimitId::max_decoded_text_bytes, 268435456, 4294967295u, 1, 1u << 30, 4294967295u},  // the ceiling
      {LimitId::max_input_bytes, 9000000000000000000u, UINT64_MAX, 1, 9223372036854775807u,
       9223372036854775807u},  // a product past 64 bits
      {LimitId::max_nodes, 5, UINT64_MAX, 2, 200, 750, 6},  // the use asked for, not the limit
      {LimitId::max_resource_bytes, 1000, UINT64_MAX, 1, UINT64_MAX, limitMaximum(LimitId::max_resource_bytes),
       UINT64_MAX},  // a product past 128 bits with the margin
  };
  for (const Case& c : cases) {
    LimitHit hit{true, c.id, c.value, c.ceiling, c.read, c.size};
    hit.used = c.used;
    EXPECT_EQ(suggestedLimit(hit), c.suggestion) << limitInfo(c.id).name << " " << c.value << " " << c.read;
  }
}

TEST(Limits, ParserDepthNeverExceedsItsCap) {
  Limits l;
  l.max_manifest_depth = 4294967295u;
  EXPECT_EQ(parserDepthLimit(l), 4096u);
  l.max_manifest_depth = 7;
  EXPECT_EQ(parserDepthLimit(l), 7u);
}

// The capabilities text is one literal; it must say what the tables say.
TEST(Capabilities, LiteralMatchesTheTables) {
  std::string s = R"({"default_output_format":"markdown","formats":[)";
  bool first = true;
  for (const FormatInfo& f : formatTable()) {
    if (!first) s += ',';
    first = false;
    s += R"({"extensions":[)";
    for (size_t i = 0; i < f.extensions.size(); ++i) {
      if (i) s += ',';
      s += '"' + std::string(f.extensions[i]) + '"';
    }
    s += R"(],"format":")" + std::string(f.format) + R"(","plugin_id":")" + std::string(f.pluginId) +
         R"(","primary_extension":)" +
         (f.primaryExtension.empty() ? std::string("null") : '"' + std::string(f.primaryExtension) + '"') +
         R"(,"read":)" + (f.read ? "true" : "false") + R"(,"seekable_input":)" +
         (f.seekableInput ? "true" : "false") + R"(,"text_writer":)" +
         (f.textWriter < 0 ? "null" : f.textWriter ? "true" : "false") + R"(,"write":)" +
         (f.write ? "true" : "false") + "}";
  }
  s += R"(],"hard_caps":{)";
  first = true;
  for (uint32_t i = 0; i < kLimitCount; ++i) {
    const LimitInfo& info = limitInfo(static_cast<LimitId>(i));
    if (info.hardCap == 0) continue;
    if (!first) s += ',';
    first = false;
    s += '"' + std::string(info.name) + "\":" + std::to_string(info.hardCap);
  }
  s += R"(},"limits":{)";
  for (uint32_t i = 0; i < kLimitCount; ++i) {
    const LimitInfo& info = limitInfo(static_cast<LimitId>(i));
    if (i) s += ',';
    s += '"' + std::string(info.name) + "\":" + std::to_string(info.fallback);
  }
  s += R"(},"schema":1,"version":"0.3.7"})";
  EXPECT_EQ(std::string(capabilitiesText()), s);
  EXPECT_EQ(capabilitiesText().data()[capabilitiesText().size()], '\0');
  EXPECT_EQ(formatTable().size(), kFormatCount);
  for (const FormatInfo& f : formatTable()) EXPECT_EQ(f.pluginId, "orvex.ravlin." + std::string(f.format));
}

}  // namespace
}  // namespace ravlin
