/*
 * Checks the full and the legacy character reference tables for size, strict name order and value
 * shape, then checks findCharRef and findLegacyCharRef on hits, misses and case.
 */
#include "readers/html/char_refs.h"

#include <gtest/gtest.h>

#include "core/utf.h"

namespace ravlin {
namespace {

TEST(CharRefs, TablesAreSortedCompleteAndValid) {
  EXPECT_EQ(kCharRefsCount, 2125u);
  EXPECT_EQ(kLegacyCharRefsCount, 106u);
  struct Table {
    const CharRef* rows;
    size_t count;
  };
  for (Table t : {Table{kCharRefs, kCharRefsCount}, Table{kLegacyCharRefs, kLegacyCharRefsCount}}) {
    const CharRef* table = t.rows;
    const size_t count = t.count;
    for (size_t i = 0; i < count; ++i) {
      const CharRef& r = table[i];
      // Names run from 2 to 31 bytes and values from 1 to 6 bytes of valid UTF-8.
      EXPECT_GE(r.name().size(), 2u);
      EXPECT_LE(r.name().size(), 31u);
      EXPECT_GE(r.value().size(), 1u);
      EXPECT_LE(r.value().size(), 6u);
      EXPECT_TRUE(isValidUtf8(r.value())) << r.name();
      if (i > 0) {
        // Strict order also rules out a name listed twice.
        EXPECT_LT(table[i - 1].name(), r.name());
      }
      // Every legacy name is also in the full list, with the same value.
      if (table == kLegacyCharRefs) {
        EXPECT_EQ(findCharRef(r.name()), r.value()) << r.name();
      }
    }
  }
}

TEST(CharRefs, Lookups) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> full, legacy;
  };
  // Lookup is case-sensitive: "AMP" is a listed name and "Amp" is not. "notin" is only in the full
  // table, while "not" is in both. The empty name misses.
  const Case cases[] = {
      {"amp", "&", "&"},
      {"auml", "\xC3\xA4", "\xC3\xA4"},
      {"notin", "\xE2\x88\x89", std::nullopt},
      {"not", "\xC2\xAC", "\xC2\xAC"},
      {"Amp", std::nullopt, std::nullopt},
      {"AMP", "&", "&"},
      {"NotNestedGreaterGreater", "\xE2\xAA\xA2\xCC\xB8", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"zzzz", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findCharRef(c.name), c.full) << c.name;
    EXPECT_EQ(findLegacyCharRef(c.name), c.legacy) << c.name;
  }
}

}  // namespace
}  // namespace ravlin
