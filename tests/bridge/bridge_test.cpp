/*
 * Drives the Python bridge's C entry points from C++. Each test fills a BridgeRequest whose option
 * pointer aims into a Request's own string, calls ravlin_py_convert or convertWithAllocator, reads
 * the handle through the ravlin_py_result_* accessors and then frees it. The tests check several
 * things: the library's exported symbol set, the bounds of request path decoding, and that results
 * from separate threads, or freed on other threads, stay independent. They also check that a
 * thread's cache leaves its first use after one call, and that failing each allocation in turn
 * gives either a null handle or a consistent out-of-memory result, with no leaked blocks.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/result.h"
#include "ravlin.h"
#include "support/failing_allocator.h"

namespace ravlin {
namespace {

// Owns the option text that raw points into, so a Request must outlive every call given &raw; a
// copy would carry raw's pointers to the original's string.
struct Request {
  std::string options;
  std::vector<uint8_t> input;
  // Value-initialized, so every field the constructor leaves alone starts zero or null:
  // input_bytes stays null with length 0 unless a test sets it.
  BridgeRequest raw{};
  explicit Request(std::string text) : options(std::move(text)) {
    raw.options_json = reinterpret_cast<const uint8_t*>(options.data());
    raw.options_len = options.size();
  }
};

// A null reports pointer becomes the text <null>, so a comparison fails with a readable value
// instead of building a string from null.
std::string reportsOf(const BridgeResult* r) {
  uint64_t len = 0;
  const uint8_t* p = ravlin_py_result_reports_json(r, &len);
  return p == nullptr ? std::string("<null>") : std::string(reinterpret_cast<const char*>(p), len);
}

// Bytes in under the name a.txt, artifact a.md in memory; with no input bytes set, the tests
// expect status 0 and no reports.
constexpr std::string_view kBytesToMemory =
    R"({"schema":1,"input":{"kind":"bytes","name":"a.txt"},"output":{"kind":"memory","artifact_name":"a.md"}})";

// Lists the library's dynamic, defined symbols with nm and keeps the global ones; comparing whole
// sets fails on an extra export as well as on a missing one.
TEST(Bridge, ExportsExactlyTheSixteenFunctions) {
  std::string command = std::string("nm -D --defined-only ") + RAVLIN_SHARED_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto space = s.rfind(' ');
    // In nm's 64-bit layout the type letter sits at index 17, after 16 address digits and a space;
    // only upper-case (global) letters are kept.
    std::string type = s.size() > 17 ? s.substr(17, 1) : "";
    if (type == "T" || type == "D" || type == "B" || type == "R" || type == "W" || type == "V")
      names.insert(s.substr(space + 1));
  }
  // pclose gives nm's exit status, which must be 0 for the collected set to mean anything.
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {
      "ravlin_py_convert",           "ravlin_py_result_free",           "ravlin_py_result_status",
      "ravlin_py_result_exit_class", "ravlin_py_result_reports_json",   "ravlin_py_result_manifest_json",
      "ravlin_py_result_source_format", "ravlin_py_result_output_format", "ravlin_py_result_artifact",
      "ravlin_py_result_artifact_name", "ravlin_py_result_resource_count", "ravlin_py_result_resource",
      "ravlin_py_capabilities",      "ravlin_py_ravlin_version",        "ravlin_py_runtime_info",
      "ravlin_py_abi_version"};
  EXPECT_EQ(names, expected);
}

// Bounds of decodeRequestPath: 32768 units pass and 32769 fail, and a zero length, a null pointer
// and an embedded NUL are each refused.
TEST(Bridge, RequestPathTable) {
  Arena arena;
  std::vector<uint16_t> max(32768, 'a');
  std::vector<uint16_t> over(32769, 'a');
  const uint16_t nul[] = {'a', 0, 'b'};
  const uint16_t lone[] = {'a', 0xDC80};
  EXPECT_EQ(decodeRequestPath(arena, max.data(), max.size())->size(), 32768u);
  EXPECT_EQ(decodeRequestPath(arena, over.data(), over.size()).error(), Error::InvalidRequest);
  EXPECT_EQ(decodeRequestPath(arena, max.data(), 0).error(), Error::InvalidRequest);
  EXPECT_EQ(decodeRequestPath(arena, nullptr, 1).error(), Error::InvalidRequest);
  EXPECT_EQ(decodeRequestPath(arena, nul, 3).error(), Error::InvalidRequest);
  // A lone low surrogate is kept, written in the three-byte UTF-8 pattern: 0xDC80 splits into
  // 1101, 110010 and 000000, giving ED B2 80.
  EXPECT_EQ(*decodeRequestPath(arena, lone, 2), "a\xED\xB2\x80");
}

// One valid and one rejected request run at once: distinct handles, status 0 with no reports
// against status 2 with bridge.invalid-request.
TEST(Bridge, TwoConversionsFromTwoThreadsAreIndependent) {
  BridgeResult* results[2] = {nullptr, nullptr};
  Request a{std::string(kBytesToMemory)};
  Request b{"{}"};
  std::thread t1([&] { results[0] = ravlin_py_convert(&a.raw); });
  std::thread t2([&] { results[1] = ravlin_py_convert(&b.raw); });
  t1.join();
  t2.join();
  ASSERT_NE(results[0], nullptr);
  ASSERT_NE(results[1], nullptr);
  EXPECT_NE(results[0], results[1]);
  EXPECT_EQ(ravlin_py_result_status(results[0]), 0u);
  EXPECT_EQ(ravlin_py_result_status(results[1]), 2u);
  EXPECT_EQ(reportsOf(results[0]), "[]");
  EXPECT_NE(reportsOf(results[1]).find("bridge.invalid-request"), std::string::npos);
  ravlin_py_result_free(results[0]);
  ravlin_py_result_free(results[1]);
}

// A result outlives the thread that asked for it (and that thread's
// worker): it is read and freed on another thread, and a large conversion's
// memory, held by the worker's cache, goes with the last of them.
TEST(Bridge, ResultsOutliveTheirCallingThread) {
  std::string csv = "a,b\n";
  for (int i = 0; i < 20000; ++i) csv += std::to_string(i) + ",word " + std::to_string(i * 7) + "\n";
  Request request{R"({"schema":1,"input":{"kind":"bytes","name":"t.csv"},"output":{"kind":"memory","artifact_name":"t.md"}})"};
  request.raw.input_bytes = reinterpret_cast<const uint8_t*>(csv.data());
  request.raw.input_bytes_len = csv.size();
  BridgeResult* results[3] = {};
  // All three conversions run on a thread that has ended before any result is read.
  std::thread([&] {
    for (BridgeResult*& r : results) r = ravlin_py_convert(&request.raw);
  }).join();
  std::string artifacts[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(results[i], nullptr);
    ASSERT_EQ(ravlin_py_result_status(results[i]), 0u) << reportsOf(results[i]);
    uint64_t len = 0;
    const uint8_t* p = ravlin_py_result_artifact(results[i], &len);
    artifacts[i].assign(reinterpret_cast<const char*>(p), len);
  }
  EXPECT_GT(artifacts[0].size(), csv.size());
  EXPECT_EQ(artifacts[0], artifacts[1]);
  EXPECT_EQ(artifacts[0], artifacts[2]);
  // Freed out of order, one on another thread, so the last free happens away from the thread that
  // made the results.
  ravlin_py_result_free(results[1]);
  std::thread([&] { ravlin_py_result_free(results[0]); }).join();
  ravlin_py_result_free(results[2]);
}

// A thread's first call ends its cache's first use whatever becomes of
// it, a rejection included: later conversions move and trim no pages.
TEST(Bridge, TheFirstCallEndsTheFirstUseOfTheCache) {
  std::thread([] {
    Request rejected{"{}"};
    BridgeResult* first = ravlin_py_convert(&rejected.raw);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ravlin_py_result_status(first), 2u);
    ravlin_py_result_free(first);
    Request request{std::string(kBytesToMemory)};
    BridgeResult* next = ravlin_py_convert(&request.raw);
    ASSERT_NE(next, nullptr);
    // The cache belongs to this thread; counts() shows that the rejected first call already ended
    // its first use.
    ASSERT_NE(next->cache, nullptr);
    EXPECT_FALSE(next->cache->counts().inFirstUse);
    ravlin_py_result_free(next);
  }).join();
}

// Failing every allocation from the n-th on walks each out-of-memory path:
// the call gives a null handle (memory ran out before the result was
// consistent) or a consistent result; nothing leaks either way.
TEST(Bridge, OutOfMemoryAtEveryAllocation) {
  bool sawFixedReport = false;
  bool sawNull = false;
  for (int64_t n = 0;; ++n) {
    // Fails allocation n and every one after it; liveBlocks then counts what is still held once
    // the result is freed.
    testing::FailingAllocator failing(n);
    Request request{std::string(kBytesToMemory)};
    BridgeResult* result = convertWithAllocator(failing.allocator(), &request.raw);
    if (result == nullptr) {
      sawNull = true;
    } else {
      std::string reports = reportsOf(result);
      if (reports.find("core.out-of-memory") != std::string::npos) {
        sawFixedReport = true;
        // Status 1, exit class 0 and no manifest mark the fixed out-of-memory result, whose
        // reports must equal this text exactly.
        EXPECT_EQ(ravlin_py_result_status(result), 1u);
        EXPECT_EQ(ravlin_py_result_exit_class(result), 0u);
        uint64_t len = 0;
        EXPECT_EQ(ravlin_py_result_manifest_json(result, &len), nullptr);
        EXPECT_EQ(reports,
                  R"([{"code":"core.out-of-memory","consequence":"The conversion stopped. No path output was )"
                  R"(published; for a direct stream, Conversion.stream records whether the caller received )"
                  R"(nothing, a prefix, or the complete artifact.","count":1,"directions":[{"explanation":)"
                  R"("Close other programs or run the conversion on a machine with more available memory. If )"
                  R"(the input is unusually large, converting it in smaller pieces may also work.","title":)"
                  R"("Free memory or shrink the input"}],"exit_class":"conversion","problem":"I ran out of )"
                  R"(memory while converting this document.","samples":[],"severity":"error","title":"OUT OF )"
                  R"(MEMORY"}])");
      }
      freeBridgeResult(result);
    }
    EXPECT_EQ(failing.liveBlocks(), 0) << "leak with allocation " << n << " failing";
    // failed() stays false once n passes the call's last allocation, which ends the walk; the
    // bound below stops a loop that never gets there.
    if (!failing.failed()) break;  // the whole call ran without reaching allocation n
    ASSERT_LT(n, 10000);
  }
  // Over the whole walk both outcomes must occur, not just one of them.
  EXPECT_TRUE(sawNull);
  EXPECT_TRUE(sawFixedReport);
}

}  // namespace
}  // namespace ravlin
