// The one JSON writer of the engine: compact output, object keys strictly
// ascending by bytes, valid UTF-8 strings, finite numbers, nesting bounded at
// 4096. Equal data always gives equal bytes, hence equal digests.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/arena.h"
#include "core/result.h"
#include "core/vec.h"

namespace ravlin {

inline constexpr uint32_t kJsonMaxDepth = 4096;

struct JsonValue;

struct JsonWriterFrame {
  uint32_t count;          // members or items so far
  uint32_t keyStart;       // key buffer length when the object began
  uint32_t lastKeyOffset;  // where the object's latest key lies in the key buffer
  uint32_t lastKeyLength;
  bool isArray;
};

// Errors: InvalidState (the call does not fit the position), InvalidUtf8,
// NonCanonicalKey, InvalidNumber, TooDeep, OutOfMemory. After OutOfMemory (and
// TooDeep inside an array) the writer may hold a partial token; after the
// others its state is unchanged. Callers abandon a writer after any error.
//
// A large record (it holds every frame): keep it in place, never copy it.
class CanonicalJsonWriter {
 public:
  // Both buffers grow in `arena`.
  explicit CanonicalJsonWriter(Arena& arena);
  CanonicalJsonWriter(const CanonicalJsonWriter&) = delete;
  CanonicalJsonWriter& operator=(const CanonicalJsonWriter&) = delete;
  ~CanonicalJsonWriter() { deinit(); }

  // Checks that a value may start here and writes the "," inside an array.
  // Leaves the expecting-value flag as it is.
  Status prepareValue();
  Status beginObject();
  Status endObject();
  Status beginArray();
  Status endArray();
  Status writeKey(std::string_view key);
  // One JSON string token for `bytes`, escaped; no check, no state change.
  Status writeEscapedString(std::string_view bytes);
  Status writeString(std::string_view text);
  Status writeBool(bool value);
  Status writeInteger(int64_t value);
  Status writeFloat(double value);
  Status writeNull();
  // Callers that write a string by hand (prepareValue, writeEscapedString)
  // clear the expecting-value flag with this afterwards.
  void clearExpectingValue() { expectingValue_ = false; }

  // Checks that exactly one complete value was written and hands over the
  // text; it stays in the arena. The key buffer is released.
  Result<std::string_view> finishJsonText();
  // Releases both buffers (the output only if it was not handed over).
  void deinit();

  uint32_t depth() const { return depth_; }
  bool expectingValue() const { return expectingValue_; }
  std::string_view text() const { return output_.view(); }

 private:
  // The re-encoder keeps its work list in the writer's allocator.
  friend Status writeCanonicalValue(CanonicalJsonWriter& writer, const JsonValue& value);

  Arena* arena_;
  ByteBuffer output_;
  ByteBuffer keys_;
  uint32_t depth_ = 0;
  bool expectingValue_ = true;
  bool handedOver_ = false;
  JsonWriterFrame frames_[kJsonMaxDepth];
};

// Shortest round-trip decimal of a finite double in positional notation
// (never an exponent). `out` needs room for 330 bytes; returns the length.
size_t formatShortestFloat(double value, char* out);

}  // namespace ravlin
