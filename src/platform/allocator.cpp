#include "platform/allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ravlin {

namespace {

// Blocks this large are mapped pages of their own: growing one remaps its
// pages instead of copying them and faulting in fresh ones, which is what
// the columns of a large document do over and over, from their first tens
// of kilobytes on.
constexpr size_t kMapThreshold = 64u << 10;
constexpr size_t kPage = 4096;

// A fresh page costs about as much as copying 4 KiB several times over
// (the kernel zeroes and charges it on first touch), and a large conversion
// touches many times its input. So the pages of released blocks are kept,
// up to a bound, and moved (not copied) under the blocks that are
// allocated or grown next, in this conversion or a later one.
//
// A mapped block is a run of pieces, each a range of one kernel mapping:
// its first fresh mapping and the kept ranges moved into it. The pieces are
// listed in a header at the block's start; the caller's bytes follow it.
constexpr size_t kMaxKeptBytes = size_t{128} << 20;
constexpr size_t kMaxKeptRanges = 256;
// Smaller ranges are returned at once: moving them costs more than the
// faults they save.
constexpr size_t kMinKeptRange = 64u << 10;
constexpr uint32_t kMaxPieces = 31;

struct Piece {
  uint64_t offset;
  uint64_t length;
};

struct MapHeader {
  uint64_t mapped;  // bytes of the whole block, header included
  uint32_t pieceCount;
  uint32_t unused;
  Piece pieces[kMaxPieces];
};
constexpr size_t kHeader = sizeof(MapHeader);
static_assert(kHeader % 16 == 0 && kHeader == 512);

struct KeptRange {
  uintptr_t start;
  size_t length;
};

// The process's kept pages: shared by every thread, as the pages of any
// allocator are.
struct KeptPages {
  std::mutex lock;
  KeptRange ranges[kMaxKeptRanges];
  size_t count = 0;
  size_t bytes = 0;
};

KeptPages& keptPages() {
  static KeptPages kept;
  return kept;
}

size_t pageRound(size_t size) { return (size + kPage - 1) & ~(kPage - 1); }

bool isMapped(size_t size, size_t align) { return size >= kMapThreshold && align <= 16; }

void* mapFresh(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool movePages(uintptr_t from, size_t length, uintptr_t to) {
  void* p = mremap(reinterpret_cast<void*>(from), length, length, MREMAP_MAYMOVE | MREMAP_FIXED,
                   reinterpret_cast<void*>(to));
  return p != MAP_FAILED;
}

// Moves kept ranges under the untouched end [from, mapped) of the block at
// `base`, which its last piece holds, as far as they reach.
void fillFromKept(uintptr_t base, MapHeader& h, uint64_t from) {
  KeptPages& kept = keptPages();
  std::lock_guard<std::mutex> guard(kept.lock);
  while (from < h.mapped && kept.count > 0 && h.pieceCount + 2 <= kMaxPieces) {
    KeptRange& r = kept.ranges[kept.count - 1];
    const size_t take = r.length < h.mapped - from ? r.length : static_cast<size_t>(h.mapped - from);
    if (!movePages(r.start, take, base + from)) return;
    // The last piece splits around the moved range.
    Piece& last = h.pieces[h.pieceCount - 1];
    const uint64_t lastEnd = last.offset + last.length;
    if (last.offset == from) {
      last.length = take;
    } else {
      last.length = from - last.offset;
      h.pieces[h.pieceCount++] = Piece{from, take};
    }
    if (from + take < lastEnd) h.pieces[h.pieceCount++] = Piece{from + take, lastEnd - from - take};
    from += take;
    r.start += take;
    r.length -= take;
    kept.bytes -= take;
    if (r.length < kMinKeptRange) {
      if (r.length > 0) munmap(reinterpret_cast<void*>(r.start), r.length);
      kept.bytes -= r.length;
      --kept.count;
    }
  }
}

// Keeps the pieces of a released block, or returns them to the system.
void keepOrUnmap(uintptr_t base, const MapHeader& h) {
  KeptPages& kept = keptPages();
  std::lock_guard<std::mutex> guard(kept.lock);
  for (uint32_t i = 0; i < h.pieceCount; ++i) {
    const Piece& p = h.pieces[i];
    const bool keep = p.length >= kMinKeptRange && kept.count < kMaxKeptRanges && p.length <= kMaxKeptBytes - kept.bytes;
    if (keep) {
      kept.ranges[kept.count++] = KeptRange{base + p.offset, p.length};
      kept.bytes += p.length;
    } else {
      munmap(reinterpret_cast<void*>(base + p.offset), p.length);
    }
  }
}

void* allocateMapped(size_t size) {
  if (size > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t bytes = pageRound(kHeader + size);
  void* p = mapFresh(bytes);
  if (p == nullptr) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(p);
  MapHeader h{};
  h.mapped = bytes;
  h.pieceCount = 1;
  h.pieces[0] = Piece{0, bytes};
  fillFromKept(base, h, 0);
  std::memcpy(p, &h, sizeof h);
  return static_cast<char*>(p) + kHeader;
}

void releaseMapped(void* ptr) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(ptr) - kHeader;
  MapHeader h;
  std::memcpy(&h, reinterpret_cast<void*>(base), sizeof h);
  keepOrUnmap(base, h);
}

// Grows a mapped block of `oldSize` bytes to hold `size`. One piece grows by
// remapping; several are moved one by one to a fresh mapping of the new
// size, each to its own offset. A block of as many pieces as its header
// lists is copied to a new one instead.
void* reallocateMapped(void* ptr, size_t oldSize, size_t size) {
  if (size > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t bytes = pageRound(kHeader + size);
  uintptr_t base = reinterpret_cast<uintptr_t>(ptr) - kHeader;
  MapHeader h;
  std::memcpy(&h, reinterpret_cast<void*>(base), sizeof h);
  if (bytes <= h.mapped) return ptr;
  const uint64_t oldMapped = h.mapped;
  if (h.pieceCount == kMaxPieces) {
    void* moved = allocateMapped(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, ptr, oldSize);
    releaseMapped(ptr);
    return moved;
  }
  if (h.pieceCount == 1) {
    void* p = mremap(reinterpret_cast<void*>(base), oldMapped, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
    base = reinterpret_cast<uintptr_t>(p);
    h.pieces[0].length = bytes;
  } else {
    void* fresh = mapFresh(bytes);
    if (fresh == nullptr) return nullptr;
    const auto to = reinterpret_cast<uintptr_t>(fresh);
    bool moving = true;
    for (uint32_t i = 0; i < h.pieceCount; ++i) {
      const Piece& p = h.pieces[i];
      moving = moving && movePages(base + p.offset, p.length, to + p.offset);
      if (moving) continue;
      // A move the system refuses (too many mappings, say) leaves the rest
      // to be copied into the fresh pages below them.
      std::memcpy(reinterpret_cast<void*>(to + p.offset), reinterpret_cast<void*>(base + p.offset), p.length);
      munmap(reinterpret_cast<void*>(base + p.offset), p.length);
    }
    base = to;
    h.pieces[h.pieceCount++] = Piece{oldMapped, bytes - oldMapped};
  }
  h.mapped = bytes;
  fillFromKept(base, h, oldMapped);
  std::memcpy(reinterpret_cast<void*>(base), &h, sizeof h);
  return reinterpret_cast<char*>(base) + kHeader;
}

void* gpaAllocate(void*, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (isMapped(size, align)) return allocateMapped(size);
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void gpaRelease(void*, void* ptr, size_t size, size_t align) {
  if (size == 0) size = 1;
  if (isMapped(size, align)) {
    releaseMapped(ptr);
    return;
  }
  std::free(ptr);
}

void* gpaReallocate(void* context, void* ptr, size_t oldSize, size_t newSize, size_t align) {
  if (oldSize == 0) oldSize = 1;
  if (newSize == 0) newSize = 1;
  if (isMapped(oldSize, align) && isMapped(newSize, align)) return reallocateMapped(ptr, oldSize, newSize);
  void* moved = gpaAllocate(context, newSize, align);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, ptr, oldSize < newSize ? oldSize : newSize);
  gpaRelease(context, ptr, oldSize, align);
  return moved;
}

constexpr Allocator kGeneral{gpaAllocate, gpaRelease, nullptr, gpaReallocate};

}  // namespace

const Allocator& generalAllocator() { return kGeneral; }

}  // namespace ravlin
