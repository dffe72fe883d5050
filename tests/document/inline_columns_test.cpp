// The inline payload column and the text span list keep small forms of what
// documents mostly hold; whatever is appended, set or cut, they must read
// back exactly as plain arrays would.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "document/document.h"
#include "document/kinds.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// The columns against plain arrays of what was put in.
struct Model {
  Arena arena;
  InlineColumns nodes{&arena};
  std::vector<uint8_t> kinds;
  std::vector<uint32_t> payloads;

  void append(InlineKind kind, uint32_t payload) {
    ASSERT_TRUE(nodes.append(kind, payload, kNone, 1).ok());
    kinds.push_back(static_cast<uint8_t>(kind));
    payloads.push_back(payload);
  }
  // The payload the next word gets when the builder makes its span now.
  uint32_t nextWord() const { return nodes.nextTextPayload(); }

  void expectSame() const {
    ASSERT_EQ(nodes.size(), kinds.size());
    for (uint32_t i = 0; i < kinds.size(); ++i) {
      ASSERT_EQ(static_cast<uint8_t>(nodes.kind(i)), kinds[i]) << i;
      ASSERT_EQ(nodes.payload(i), payloads[i]) << "node " << i;
    }
    // A walk from every start reads the words' payloads too.
    for (uint32_t first : {0u, 1u, 63u, 64u, 65u, static_cast<uint32_t>(kinds.size() / 2)}) {
      if (first > kinds.size()) continue;
      TextPayloadWalk walk(nodes, first);
      for (uint32_t i = first; i < kinds.size(); ++i) {
        if (kinds[i] == static_cast<uint8_t>(InlineKind::text)) {
          ASSERT_EQ(walk.next(i), payloads[i]) << i;
        }
      }
    }
  }
};

TEST(InlinePayloads, KindsTellWhichPayloadsAreKept) {
  for (const InlineKindRow& row : inlineKindTable()) {
    const bool kept = row.payloadClass != PayloadClass::none && row.payloadClass != PayloadClass::text;
    EXPECT_EQ(InlinePayloads::keepsPayload(static_cast<uint8_t>(row.kind)), kept) << inlineKindName(row.kind);
  }
}

TEST(InlinePayloads, WordsAndSpacesCostNoPayloadArray) {
  Model m;
  for (int i = 0; i < 100000; ++i) {
    m.append(InlineKind::text, m.nextWord());
    m.append(i % 7 == 0 ? InlineKind::soft_break : InlineKind::space, 0);
  }
  // A link keeps its own payload and does not change the form.
  m.append(InlineKind::link, 12345);
  m.append(InlineKind::text, m.nextWord());
  EXPECT_EQ(m.nodes.payloads().denseData(), nullptr);
  // A byte of kind and 24 bytes per 64 nodes, with the lists' spare room
  // and the arena's chunks: with an array of payloads, over 7 bytes a node.
  EXPECT_LT(m.arena.bytesHeld(), m.kinds.size() * 4);
  m.expectSame();
}

TEST(InlinePayloads, ShiftsFollowSpansMadeBetweenWords) {
  Model m;
  m.append(InlineKind::text, 3);  // three metadata strings came first
  m.append(InlineKind::space, 0);
  m.append(InlineKind::text, 4);
  for (int i = 0; i < 200; ++i) m.append(InlineKind::space, 0);
  m.append(InlineKind::text, 9);  // more spans in between
  m.append(InlineKind::text, 10);
  m.append(InlineKind::text, 2);  // out of order, as a filter's copy may be
  m.append(InlineKind::text, 3);
  EXPECT_EQ(m.nodes.payloads().denseData(), nullptr);
  m.expectSame();
}

TEST(InlinePayloads, APayloadNoRuleGivesTurnsTheColumnIntoAnArray) {
  Model m;
  for (int i = 0; i < 100; ++i) m.append(InlineKind::text, m.nextWord());
  m.append(InlineKind::space, 7);  // hand-made and invalid, kept as given
  ASSERT_NE(m.nodes.payloads().denseData(), nullptr);
  m.append(InlineKind::text, 1000);
  m.expectSame();

  Model unknown;
  unknown.append(InlineKind::text, 0);
  unknown.append(static_cast<InlineKind>(200), 0);
  EXPECT_NE(unknown.nodes.payloads().denseData(), nullptr);
  unknown.expectSame();

  // Words each out of order, past the bound on shifts.
  Model scattered;
  for (uint32_t i = 0; i < 2000; ++i) scattered.append(InlineKind::text, (i * 7919) % 5000);
  EXPECT_NE(scattered.nodes.payloads().denseData(), nullptr);
  scattered.expectSame();
}

TEST(InlinePayloads, SetKindAndSetPayloadKeepEveryOtherNode) {
  Model m;
  for (int i = 0; i < 300; ++i) {
    m.append(InlineKind::text, m.nextWord());
    m.append(InlineKind::space, 0);
    if (i % 10 == 0) m.append(InlineKind::code, static_cast<uint32_t>(i));
  }
  // A kept payload changes in place; a kind between payload-free kinds too.
  ASSERT_TRUE(m.nodes.setPayload(2, 77).ok());
  m.payloads[2] = 77;
  ASSERT_TRUE(m.nodes.setKind(1, InlineKind::soft_break).ok());
  m.kinds[1] = static_cast<uint8_t>(InlineKind::soft_break);
  ASSERT_TRUE(m.nodes.setPayload(3, m.payloads[3]).ok());  // a word's own payload
  EXPECT_EQ(m.nodes.payloads().denseData(), nullptr);
  m.expectSame();
  // A word that stops being one moves every later rank: the array keeps them.
  ASSERT_TRUE(m.nodes.setKind(0, InlineKind::space).ok());
  m.kinds[0] = static_cast<uint8_t>(InlineKind::space);
  EXPECT_NE(m.nodes.payloads().denseData(), nullptr);
  m.expectSame();
}

TEST(InlinePayloads, RandomOperationsReadBackAsArrays) {
  const InlineKind kinds[] = {InlineKind::text, InlineKind::text,  InlineKind::text, InlineKind::space,
                              InlineKind::space, InlineKind::soft_break, InlineKind::link, InlineKind::emphasis,
                              InlineKind::note, InlineKind::quote};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Model m;
    uint32_t spans = 0;
    for (int step = 0; step < 600; ++step) {
      const uint32_t roll = rng() % 100;
      if (roll < 3 && !m.kinds.empty()) {
        const uint32_t keep = rng() % static_cast<uint32_t>(m.kinds.size() + 1);
        m.nodes.truncate(keep);
        m.kinds.resize(keep);
        m.payloads.resize(keep);
        continue;
      }
      if (roll < 5) ++spans;  // a span made between words
      const InlineKind kind = kinds[rng() % std::size(kinds)];
      uint32_t payload = 0;
      if (kind == InlineKind::text) {
        payload = seed % 4 == 0 && roll < 8 ? rng() % 50 : spans++;
      } else if (InlinePayloads::keepsPayload(static_cast<uint8_t>(kind))) {
        payload = rng() % 1000;
      } else if (seed % 5 == 0 && roll == 99) {
        payload = 1;  // invalid, but kept
      }
      m.append(kind, payload);
    }
    SCOPED_TRACE(seed);
    m.expectSame();
  }
}

TEST(InlinePayloads, BulkAppendsCountWordsFromTheNextPayload) {
  // Runs of every length around the 16-kind reads and the 64-node groups,
  // each after a node of a kind a bulk append never holds: the reads that
  // reach back before a short run must leave it out. The same runs again
  // with the words told (up to 64 nodes), which must split across groups.
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told);
    Model m;
    m.append(InlineKind::text, 5);
    std::mt19937 rng(7);
    for (const uint32_t length : {1u, 2u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 150u, 1u, 7u, 3u, 64u, 40u, 64u}) {
      m.append(InlineKind::strong, 0);
      ASSERT_TRUE(m.nodes.append(InlineKind::space, 0, kNone, 1).ok());  // makes room past the commit
      m.kinds.push_back(static_cast<uint8_t>(InlineKind::space));
      m.payloads.push_back(0);
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(m.nodes.spare(), length));
      InlineColumns::Tail tail = m.nodes.tail();
      ASSERT_EQ(tail.payload, nullptr);
      uint32_t next = m.nextWord();
      uint64_t words = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t roll = rng() % 3;
        const InlineKind kind = roll == 0 ? InlineKind::text : roll == 1 ? InlineKind::space : InlineKind::soft_break;
        tail.kind[k] = static_cast<uint8_t>(kind);
        if (kind == InlineKind::text && k < 64) words |= uint64_t{1} << k;
        m.kinds.push_back(static_cast<uint8_t>(kind));
        m.payloads.push_back(kind == InlineKind::text ? next++ : 0);
      }
      if (told && n <= 64) {
        m.nodes.commitWords(n, words);
      } else {
        m.nodes.commit(n);
      }
      SCOPED_TRACE(length);
      m.expectSame();
    }
  }
}

TEST(InlinePayloads, ACommitInSlicesLeavesTheColumnOfOneWalk) {
  // A column standing at `start` nodes (a payload-keeping node among them,
  // whose rank the new groups must carry on) takes `count` words, spaces
  // and soft breaks in one commit, cut into `slices` on up to `helpers`
  // helpers once the commit holds `minCount` nodes, and the same commit as
  // one walk: both read back as the arrays do, rank for rank, and take the
  // next nodes alike.
  struct Case {
    uint32_t start;
    uint32_t count;
    uint32_t minCount;
    uint32_t slices;
    size_t helpers;
  };
  const Case cases[] = {
      {0, 64 * 8, 64 * 8, 4, 0},            // at a group's start: slices only
      {0, 64 * 8, 64 * 8 + 1, 4, 0},        // just under the threshold: one walk
      {5, 64 * 8, 64 * 8, 4, 0},            // the head finishes the first group
      {63, 64 * 8 + 1, 100, 3, 0},          // a head of one node
      {64, 64 * 5 - 1, 100, 4, 2},          // the last group partial
      {10, 54, 1, 4, 0},                    // the head is the whole commit
      {10, 55, 1, 4, 0},                    // one node past it: one slice
      {100, 64 * 3 + 17, 1, 64, 0},         // more slices wanted than groups
      {7, 20000, 1000, 16, 3},              // groups unevenly over the slices
      {64 * 3, 64 * 70 + 33, 64 * 70, 7, 3},
      {1, 3000, 2999, 99, 3},               // more slices asked than there can be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " count " << c.count << " slices " << c.slices
                                    << " helpers " << c.helpers);
    for (const bool wordsOnly : {false, true}) {
      Model sliced;
      Model walked;
      std::mt19937 rng(c.start * 31 + c.count);
      const auto kindAt = [&](uint32_t i) {
        const uint32_t roll = wordsOnly ? 0 : rng() % 4;
        if (i == c.start / 2 && i < c.start) return InlineKind::code;
        return roll < 2 ? InlineKind::text : roll == 2 ? InlineKind::space : InlineKind::soft_break;
      };
      for (uint32_t i = 0; i < c.start; ++i) {
        const InlineKind kind = kindAt(i);
        for (Model* m : {&sliced, &walked}) {
          m->append(kind, kind == InlineKind::text ? m->nextWord() : kind == InlineKind::code ? 9 : 0);
        }
      }
      for (Model* m : {&sliced, &walked}) ASSERT_TRUE(m->nodes.reserveBulk(c.start + c.count).ok());
      uint32_t next = sliced.nextWord();
      for (uint32_t k = 0; k < c.count; ++k) {
        const InlineKind kind = kindAt(c.start + k);
        for (Model* m : {&sliced, &walked}) {
          m->nodes.tail().kind[k] = static_cast<uint8_t>(kind);
          m->kinds.push_back(static_cast<uint8_t>(kind));
          m->payloads.push_back(kind == InlineKind::text ? next : 0);
        }
        next += kind == InlineKind::text;
      }
      sliced.nodes.commit(c.count, InlinePayloads::CommitSplit{c.minCount, c.slices, c.helpers});
      walked.nodes.commit(c.count);
      for (Model* m : {&sliced, &walked}) {
        ASSERT_EQ(m->nodes.nextTextPayload(), next);
        m->expectSame();
      }
      const InlinePayloads& a = sliced.nodes.payloads();
      const InlinePayloads& b = walked.nodes.payloads();
      for (uint32_t i = 0; i <= c.start + c.count; ++i) ASSERT_EQ(a.textRank(i), b.textRank(i)) << i;
      // The next nodes find the groups' counts where the walk leaves them.
      for (Model* m : {&sliced, &walked}) {
        m->append(InlineKind::code, 11);
        m->append(InlineKind::text, m->nextWord());
        m->append(InlineKind::link, 12);
        m->expectSame();
      }
    }
  }
}

TEST(InlinePayloadsDeathTest, ACommitInSlicesStopsAtAKindNoBulkAppendHolds) {
  EXPECT_DEATH(
      {
        Arena arena;
        InlineColumns nodes(&arena);
        if (!nodes.reserveBulk(64 * 10).ok()) return;
        for (uint32_t k = 0; k < 64 * 10; ++k) nodes.tail().kind[k] = static_cast<uint8_t>(InlineKind::space);
        nodes.tail().kind[64 * 7 + 3] = static_cast<uint8_t>(InlineKind::strong);
        nodes.commit(64 * 10, InlinePayloads::CommitSplit{1, 4, 0});
      },
      "others");
}

TEST(InlinePayloads, AFailedArrayLeavesTheColumnAsItWas) {
  // Enough words that the array is a block of its own; the first run counts
  // the allocations the words take, the second fails at the next one.
  int64_t setup = 0;
  for (int run = 0; run < 2; ++run) {
    testing::FailingAllocator failing(run == 0 ? -1 : setup);
    Arena arena(failing.allocator());
    InlineColumns nodes(&arena);
    for (uint32_t i = 0; i < 20000; ++i) ASSERT_TRUE(nodes.append(InlineKind::text, i, kNone, 1).ok());
    if (run == 0) {
      setup = failing.allocations();
      continue;
    }
    EXPECT_EQ(nodes.append(InlineKind::space, 9, kNone, 1).error(), Error::OutOfMemory);
    EXPECT_EQ(nodes.setKind(0, InlineKind::code).error(), Error::OutOfMemory);
    EXPECT_EQ(nodes.setPayload(5, 4).error(), Error::OutOfMemory);
    EXPECT_EQ(nodes.size(), 20000u);
    EXPECT_EQ(nodes.kind(0), InlineKind::text);
    EXPECT_EQ(nodes.payload(5), 5u);
    EXPECT_EQ(nodes.payloads().denseData(), nullptr);
  }
}

TEST(TextSpanList, LongLengthsReadBackWhereverTheyAreSet) {
  Arena arena;
  TextSpanList spans(&arena);
  std::vector<TextRef> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const uint32_t roll = rng() % 100;
    const uint32_t length = roll < 10 ? 255 + rng() % 100000 : (roll < 12 ? 254 + rng() % 3 : rng() % 40);
    const TextRef ref{static_cast<uint32_t>(rng()), length};
    if (roll < 20 && !model.empty()) {
      const size_t i = rng() % model.size();
      ASSERT_TRUE(spans.set(i, ref).ok());
      model[i] = ref;
    } else if (roll < 22) {
      const size_t keep = rng() % (model.size() + 1);
      spans.truncate(keep);
      model.resize(keep);
    } else {
      ASSERT_TRUE(spans.push(ref).ok());
      model.push_back(ref);
    }
  }
  ASSERT_EQ(spans.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(spans[i], model[i]) << i;
}

TEST(TextSpanList, BulkAppendsWriteOffsetsAndLengthsPastTheEnd) {
  Arena arena;
  TextSpanList spans(&arena);
  ASSERT_TRUE(spans.push(TextRef{0, 300}).ok());
  ASSERT_TRUE(spans.reserve(10).ok());
  ASSERT_GE(spans.longSpare(), 2u);
  spans.setTailOffset(1, 300);
  spans.setLengthUnchecked(1, 4);
  spans.setTailOffset(2, 304);
  spans.setLengthUnchecked(2, 1000);
  spans.setLengthUnchecked(0, 310);  // the first span grew as a word merged into it
  spans.commit(2);
  EXPECT_EQ(spans[0], (TextRef{0, 310}));
  EXPECT_EQ(spans[1], (TextRef{300, 4}));
  EXPECT_EQ(spans[2], (TextRef{304, 1000}));
}

// Offsets are kept as 16 bits past their group's first span while they
// reach, and as whole ones once one does not: either way each reads back as
// it was written, whatever pushes, sets, bulk appends and truncations came
// before.
TEST(TextSpanList, OffsetsReadBackGroupedOrWhole) {
  struct Case {
    const char* name;
    uint32_t farEvery;  // one push in this many lands far away (0: none)
    bool wideAtEnd;
  };
  const Case cases[] = {
      {"words one after another", 0, false},
      {"now and then a span far past its group", 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    TextSpanList spans(&arena);
    std::vector<TextRef> model;
    std::mt19937 rng(11);
    uint32_t pool = 0;
    for (int step = 0; step < 40000; ++step) {
      const uint32_t roll = rng() % 1000;
      if (roll < 3 && !model.empty()) {
        const size_t keep = model.size() - rng() % std::min<size_t>(model.size(), 600);
        spans.truncate(keep);
        model.resize(keep);
        // The pool goes back with the spans.
        pool = model.empty() ? 0 : model.back().offset + model.back().length;
        continue;
      }
      if (roll < 20 && !model.empty()) {
        // A run's last word merging with the next: it moves to the pool's end.
        const size_t i = model.size() - 1;
        const TextRef moved{pool, model[i].length + 3};
        ASSERT_TRUE(spans.set(i, moved).ok());
        model[i] = moved;
        pool += moved.length;
        continue;
      }
      if (roll < 200) {
        // Bulk appends of words that follow one another, as room allows.
        const size_t count = 1 + rng() % 700;
        if (!spans.takesShortRun(pool, count, count * 254)) {
          ASSERT_TRUE(spans.widen().ok());
        }
        ASSERT_TRUE(spans.reserve(spans.size() + count).ok());
        for (size_t k = 0; k < count; ++k) {
          const TextRef ref{pool, static_cast<uint32_t>(1 + rng() % 20)};
          spans.setTailOffset(spans.size() + k, ref.offset);
          spans.setLengthUnchecked(spans.size() + k, ref.length);
          model.push_back(ref);
          pool += ref.length;
        }
        spans.commit(count);
        continue;
      }
      const bool far = c.farEvery != 0 && rng() % c.farEvery == 0;
      if (far) pool += 70000;
      const TextRef ref{pool, static_cast<uint32_t>(rng() % 40)};
      ASSERT_TRUE(spans.push(ref).ok());
      model.push_back(ref);
      pool += ref.length;
    }
    EXPECT_EQ(spans.wide(), c.wideAtEnd);
    ASSERT_EQ(spans.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(spans[i], model[i]) << i;
    const TextSpanView view = spans.view();
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(view[i], model[i]) << i;
  }
}

// The room a run of words following one another may take: at its edge the
// last offset lies just within its group's reach, one byte more would not.
TEST(TextSpanList, RoomForWordsEndsAtTheGroupsReach) {
  Arena arena;
  TextSpanList spans(&arena);
  ASSERT_TRUE(spans.push(TextRef{1000, 10}).ok());
  EXPECT_EQ(spans.contiguousRoom(1010), TextSpanList::kReach - 10);
  EXPECT_EQ(spans.contiguousRoom(1000 + TextSpanList::kReach), 0u);
  EXPECT_EQ(spans.contiguousRoom(999), 0u);
  // The 255 spans that fill the group, 254 bytes each, reach 254 * 254
  // bytes past the first of them.
  constexpr uint64_t kBytes = 255 * 254;
  EXPECT_TRUE(spans.takesShortRun(1000 + 1019, 255, kBytes));
  EXPECT_FALSE(spans.takesShortRun(1000 + 1020, 255, kBytes));
  EXPECT_TRUE(spans.takesShortRun(1000 + 1020, 254, kBytes));
  // Fewer bytes in all than that reach no further than they are.
  EXPECT_TRUE(spans.takesShortRun(1000 + 60000, 255, 5535));
  EXPECT_FALSE(spans.takesShortRun(1000 + 60000, 255, 5536));
  // A push past the reach makes the offsets whole; one within it does not.
  ASSERT_TRUE(spans.push(TextRef{1000 + TextSpanList::kReach, 1}).ok());
  EXPECT_FALSE(spans.wide());
  ASSERT_TRUE(spans.push(TextRef{1000 + TextSpanList::kReach + 1, 1}).ok());
  EXPECT_TRUE(spans.wide());
  EXPECT_EQ(spans[0], (TextRef{1000, 10}));
  EXPECT_EQ(spans[1], (TextRef{1000 + TextSpanList::kReach, 1}));
  EXPECT_EQ(spans[2], (TextRef{1000 + TextSpanList::kReach + 1, 1}));
}

}  // namespace
}  // namespace ravlin
